/*
 * Runs each registered test object in turn under one QApplication and returns 0 only if no run
 * reported a failure.
 */
#include "test_registry.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTest>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Tests close their windows, which must not end the application.
    app.setQuitOnLastWindowClosed(false);
    QStandardPaths::setTestModeEnabled(true);
    int failures = 0;
    for (const RegisteredTest& test : registered_tests()) {
        std::unique_ptr<QObject> object = test.make();
        failures += QTest::qExec(object.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
