/*
 * Registers the value types before any test runs, then runs five groups of tests in turn and
 * returns their summed results.
 */
#include "io_tests.h"

#include "core/types/group.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    values::register_types();
    int failures = 0;
    failures += run_data_export_tests(argc, argv);
    failures += run_settings_file_tests(argc, argv);
    failures += run_playback_tests(argc, argv);
    failures += run_live_recording_tests(argc, argv);
    failures += run_source_tests(argc, argv);
    return failures;
}
