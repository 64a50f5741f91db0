#pragma once
// Entry points of the widget-kit test classes (run one after another by main.cpp) and the small
// helpers they share.

#include <QPoint>
#include <QString>

class QWidget;

int run_look_tests(int argc, char** argv);
int run_input_tests(int argc, char** argv);
int run_gradient_tests(int argc, char** argv);
int run_controller_kit_tests(int argc, char** argv);

// Sends one wheel notch (delta 120 up, -120 down, or any other delta) to the widget's centre.
void send_wheel(QWidget* widget, int delta);
// Folder for images a reviewer looks at; created on demand.
QString artefact_folder();
