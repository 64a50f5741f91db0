/*
 * Runs the five controller test suites in turn under one QGuiApplication and returns the sum of
 * their failures, so zero means that all passed.
 */
#include "controller_tests.h"

#include "core/types/group.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    values::register_types();
    int failures = 0;
    failures += run_broadcast_tests(argc, argv);
    failures += run_processing_tests(argc, argv);
    failures += run_automode_tests(argc, argv);
    failures += run_live_tests(argc, argv);
    failures += run_spur_pairing_tests(argc, argv);
    return failures;
}
