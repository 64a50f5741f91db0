#pragma once
// The whole window connected to a simulator of a written-down scene, as the time views' tests and
// their pictures drive it: sized, counting captures, and the screen saved. GUI thread only.

#include "support/sim_window.h"

#include <QDir>
#include <QScreen>
#include <QSize>
#include <QTest>
#include <QtGlobal>

struct SceneWindow : SimWindow {
    static constexpr int WAIT_MS = 60000;
    bool connected = false;

    // Starts on `scene`, `size` large (an empty size: filling the screen's free area); true once
    // the window shows.
    bool start(const Scene& scene, const QSize& size) {
        SimulatorOptions options;
        options.scene = scene;
        QString error;
        if (!SimWindow::start(options, WAIT_MS, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        connected = true;
        if (size.isEmpty())
            fill_screen();
        else
            window->resize(size);
        return QTest::qWaitFor([this] { return window->isVisible(); }, WAIT_MS);
    }

    void fill_screen() {
        const QRect area = window->screen()->availableGeometry();
        window->move(area.topLeft());
        window->resize(area.size());
    }

    // Waits for `count` more captures; with raw_only, only those that carry a raw block count.
    bool captures(int count, bool raw_only = false) {
        int seen = 0;
        SpecAController* c = controller();
        QMetaObject::Connection k = QObject::connect(
            c, &SpecAController::capture_receive, c,
            [&seen, raw_only](const SpecAStatePtr&, const QVector<double>&, const DataPacket* raw) {
                seen += !raw_only || raw != nullptr;
            });
        const bool ok = QTest::qWaitFor([&] { return seen >= count; }, WAIT_MS);
        QObject::disconnect(k);
        return ok;
    }

    // The whole screen as <dir>/<name>-<screen width>.png.
    void grab_screen(const QString& dir, const QString& name) {
        QScreen* screen = window->screen();
        QDir().mkpath(dir);
        screen->grabWindow(0).save(
            QDir(dir).filePath(QStringLiteral("%1-%2.png").arg(name).arg(screen->size().width())));
    }

    // Destroyed without closing: a closed window asks the application to quit, which every later
    // event loop of the run would obey at once.
    ~SceneWindow() {
        if (connected)
            controller()->set_pause_capture_mode();
        window.reset();
    }
};
