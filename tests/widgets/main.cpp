/*
 * Runs the widget test groups one after another under a single QApplication and returns the sum of
 * their results as the exit code, with helpers for wheel input and the image folder.
 */
#include "widget_tests.h"

#include "core/types/group.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QWheelEvent>
#include <QWidget>

void send_wheel(QWidget* widget, int delta) {
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(local, widget->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Delivery is synchronous, so the event can live on the stack and callers can check its effect
    // at once.
    QCoreApplication::sendEvent(widget, &event);
}

QString artefact_folder() {
    const QString folder =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../test-artifacts/widgets");
    QDir().mkpath(folder);
    return folder;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    values::register_types();
    int failures = 0;
    failures += run_look_tests(argc, argv);
    failures += run_input_tests(argc, argv);
    failures += run_gradient_tests(argc, argv);
    failures += run_controller_kit_tests(argc, argv);
    return failures;
}
