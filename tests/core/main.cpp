/*
 * Registers the value types once, with a QCoreApplication in place, then runs the core test
 * classes in turn and returns their summed failures as exit code.
 */
#include "core_tests.h"

#include "core/types/group.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    values::register_types();
    int failures = 0;
    failures += run_state_tests(argc, argv);
    failures += run_defaults_tests(argc, argv);
    failures += run_store_tests(argc, argv);
    failures += run_util_tests(argc, argv);
    failures += run_spectrum_measure_tests(argc, argv);
    failures += run_edit_rules_tests(argc, argv);
    return failures;
}
