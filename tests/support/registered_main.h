#pragma once
// Test support: the main() of an area whose classes register themselves. GUI thread only.

#include "support/test_registry.h"

#include "core/types/group.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTest>

#include <cstring>
#include <vector>

// Runs every registered class, or with a first argument naming a class that class alone; the
// remaining arguments go to Qt Test. Returns the exit status of the test executable.
inline int run_registered_tests(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QStandardPaths::setTestModeEnabled(true);
    values::register_types();
    const char* only = nullptr;
    std::vector<char*> args(argv, argv + argc);
    if (argc > 1) {
        for (const RegisteredTest& test : registered_tests()) {
            if (std::strcmp(argv[1], test.name) == 0) {
                only = test.name;
                args.erase(args.begin() + 1);
                break;
            }
        }
    }
    int failures = 0;
    for (const RegisteredTest& test : registered_tests()) {
        if (only && std::strcmp(only, test.name) != 0) {
            continue;
        }
        std::unique_ptr<QObject> object = test.make();
        failures += QTest::qExec(object.get(), static_cast<int>(args.size()), args.data());
    }
    return failures == 0 ? 0 : 1;
}
