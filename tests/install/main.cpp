#include "install_tests.h"

#include <QCoreApplication>
#include <QStandardPaths>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The user's data folder of an installed program points into the test area, not the home.
    QStandardPaths::setTestModeEnabled(true);
    int failures = 0;
    failures += run_program_folders_tests(argc, argv);
    failures += run_installed_tree_tests(argc, argv);
    return failures;
}
