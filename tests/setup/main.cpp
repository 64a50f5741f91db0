/*
 * Runs the set-up column's test groups one after another under a single QApplication and returns
 * their summed failure counts, so exit status zero means no failures.
 */
#include "setup_tests.h"

#include "core/types/group.h"

#include <QApplication>
#include <QStandardPaths>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    values::register_types();
    int failures = 0;
    failures += run_column_tests(argc, argv);
    failures += run_frequency_tests(argc, argv);
    failures += run_bandwidth_tests(argc, argv);
    failures += run_amplitude_tests(argc, argv);
    failures += run_centre_tone_tests(argc, argv);
    return failures;
}
