#pragma once
// Test support for the documentation's pictures of the real window on a real X server: where they
// go, which screen size they are of, the buttons a picture's script clicks, and the shot itself.
// GUI thread only.

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QWidget>

// The folder VANTRA_SCREENSHOT_DIR names, or empty when it is not set or the run is not on an X
// server: then there is no picture to take.
inline QString screenshot_dir() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return QString();
    return qEnvironmentVariable("VANTRA_SCREENSHOT_DIR");
}

// A screen narrower than a full-size one is a laptop's.
inline bool laptop_screen() {
    return QGuiApplication::primaryScreen()->size().width() < 1900;
}

// What a picture's name ends in: "-1366" on a laptop screen, nothing on a full-size one.
inline QString screen_suffix() {
    return laptop_screen() ? QStringLiteral("-1366") : QString();
}

// The push button under root that shows text, or nullptr.
inline QPushButton* button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Paints every window with what it holds now (queued replots first), then saves the whole screen
// as `path`; true once the picture is written.
inline bool shoot_screen(const QString& path) {
    QCoreApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->repaint();
    return QProcess::execute("import", {"-window", "root", path}) == 0;
}
