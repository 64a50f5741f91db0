// Pictures of the monitoring views for the documentation, taken from the real window against the
// simulator on a real X server: scripts/screenshot-monitor runs this under Xvfb at each screen
// size with VANTRA_SCREENSHOT_DIR set; without it there is nothing to do.

#include "core/controller.h"
#include "monitor/monitor.h"
#include "simulator.h"
#include "support/fake_dialogs.h"
#include "support/test_registry.h"
#include "window/main_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

namespace {

constexpr double BURST = 433.92e6;

QPushButton* button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class TestMonitorScreens : public QObject {
    Q_OBJECT
private slots:
    void pictures() {
        const QString dir = qEnvironmentVariable("VANTRA_SCREENSHOT_DIR");
        if (dir.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("pictures only under an X server, with VANTRA_SCREENSHOT_DIR set");
        const QSize screen = QGuiApplication::primaryScreen()->size();
        const QString suffix = screen.width() >= 1900 ? QString() : QStringLiteral("-1366");
        auto shoot = [&](const QString& name) {
            // Every window painted with what it holds now, before the picture is taken.
            QCoreApplication::processEvents(); // queued replots first
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    w->repaint();
            QVERIFY(QProcess::execute(
                        "import", {"-window", "root", dir + "/" + name + suffix + ".png"}) == 0);
        };

        NrxSimulator sim{SimulatorOptions{}};
        QVERIFY(sim.start());
        FakeDialogs dialogs;
        MainWindow window(sim.address(), {}, false, false, qApp, nullptr);
        window.set_dialogs(&dialogs);
        QSignalSpy finished(&window, &MainWindow::connection_finished);
        QVERIFY(finished.wait(20000));
        SpecAController* c = window.controller();
        QTemporaryDir history;
        QVERIFY(Monitor::of(c)->open_history({}, history.path(), nullptr));
        c->apply_settings({{"center", BURST},
                           {"span", 5e6},
                           {"fstart", BURST - 2.5e6},
                           {"fstop", BURST + 2.5e6}});
        c->apply_device_settings({{"freq", BURST}});
        c->apply_settings({{"rbw", 10e3}});
        LimitMask mask;
        mask.name = QStringLiteral("ISM 433");
        LimitLine upper;
        upper.points = {{BURST - 2.5e6, -70.0}, {BURST - 0.5e6, -70.0}, {BURST - 0.5e6, -50.0},
                        {BURST + 0.5e6, -50.0}, {BURST + 0.5e6, -70.0}, {BURST + 2.5e6, -70.0}};
        mask.lines = {upper};
        c->apply_app_options({{"limit_masks", limit_masks_to_text({mask})}});
        OccupancySettings plan;
        plan.plan = ChannelPlan::regular(BURST - 1.75e6, 500e3, 8);
        plan.noise_riding = true;
        c->apply_app_options({{"occupancy", occupancy_to_text(plan)}});
        QPushButton* open = button(&window, QStringLiteral("Monitor"));
        QVERIFY(open);
        QTest::mouseClick(open, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Monitor::of(c)->history().count("events") >= 3, 30000);
        // Held on a capture that fails, so the picture shows the failing points.
        Monitor* monitor = Monitor::of(c);
        QMetaObject::Connection hold = connect(monitor, &Monitor::verdict_change, this, [&] {
            if (!monitor->results().isEmpty() && !monitor->results()[0].verdict.pass)
                c->set_pause_capture_mode();
        });
        QTRY_VERIFY_WITH_TIMEOUT(c->capture_status() == QLatin1String("pause"), 30000);
        disconnect(hold);
        QTRY_VERIFY_WITH_TIMEOUT(!c->capture_in_flight(), 10000);
        shoot("monitor-panel");
        c->set_continuous_capture_mode();
        c->start_capture();

        QPushButton* log = button(&window, QStringLiteral("Event Log..."));
        QVERIFY(log);
        QTest::mouseClick(log, Qt::LeftButton);
        QWidget* log_window = window.findChild<QWidget*>("event_log");
        QVERIFY(log_window);
        log_window->move(window.geometry().topLeft() + QPoint(260, 120));
        shoot("event-log");
        log_window->close();

        QPushButton* occupancy = button(&window, QStringLiteral("Occupancy..."));
        QVERIFY(occupancy);
        QTest::mouseClick(occupancy, Qt::LeftButton);
        QWidget* occupancy_window = window.findChild<QWidget*>("occupancy_view");
        QVERIFY(occupancy_window);
        occupancy_window->move(window.geometry().topLeft() + QPoint(260, 120));
        shoot("occupancy");
        occupancy_window->close();
        c->set_pause_capture_mode();
    }
};

REGISTER_TEST(TestMonitorScreens);
#include "test_monitor_screens.moc"
