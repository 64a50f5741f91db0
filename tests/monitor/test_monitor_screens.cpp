// Pictures of the monitoring views for the documentation, taken from the real window against the
// simulator on a real X server: scripts/screenshot-monitor runs this under Xvfb at each screen
// size with VANTRA_SCREENSHOT_DIR set; without it there is nothing to do.

#include "core/controller.h"
#include "monitor/monitor.h"
#include "simulator.h"
#include "support/screen_shots.h"
#include "support/sim_window.h"
#include "support/test_registry.h"
#include "window/main_window.h"

#include <QPushButton>
#include <QtTest>

namespace {

// Drives the main window against the simulator until there is something to show, then saves
// pictures of the monitor panel, the event log and the occupancy view. The mask and channel plan
// are set through app options around one burst frequency. Capture is held for the panel picture,
// then resumed for the other two windows, which are opened by their buttons and closed again in
// turn.
constexpr double BURST = 433.92e6;

} // namespace

class TestMonitorScreens : public QObject {
    Q_OBJECT
private slots:
    void pictures() {
        const QString dir = screenshot_dir();
        if (dir.isEmpty())
            QSKIP("pictures only under an X server, with VANTRA_SCREENSHOT_DIR set");
        // A failed check leaves only this lambda, so the remaining pictures are still attempted.
        auto shoot = [&](const QString& name) {
            QVERIFY(shoot_screen(dir + "/" + name + screen_suffix() + ".png"));
        };

        SimWindow rig;
        QString error;
        QVERIFY2(rig.start(SimulatorOptions{}, 20000, &error), qPrintable(error));
        MainWindow& window = *rig.window;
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
        // A frequency given twice makes a vertical step: the limit is -70 dBm outside and -50 dBm
        // within 0.5 MHz of the burst.
        upper.points = {{BURST - 2.5e6, -70.0}, {BURST - 0.5e6, -70.0}, {BURST - 0.5e6, -50.0},
                        {BURST + 0.5e6, -50.0}, {BURST + 0.5e6, -70.0}, {BURST + 2.5e6, -70.0}};
        mask.lines = {upper};
        c->apply_app_options({{"limit_masks", limit_masks_to_text({mask})}});
        OccupancySettings plan;
        // Eight 500 kHz channels with centres from -1.75 to +1.75 MHz around the burst cover 4 MHz
        // of the 5 MHz span.
        plan.plan = ChannelPlan::regular(BURST - 1.75e6, 500e3, 8);
        plan.noise_riding = true;
        c->apply_app_options({{"occupancy", occupancy_to_text(plan)}});
        QPushButton* open = button(&window, QStringLiteral("Monitor"));
        QVERIFY(open);
        QTest::mouseClick(open, Qt::LeftButton);
        // Three events give the event log rows to show.
        QTRY_VERIFY_WITH_TIMEOUT(Monitor::of(c)->history().count("events") >= 3, 30000);
        // Held on a capture that fails, so the picture shows the failing points.
        Monitor* monitor = Monitor::of(c);
        // The emptiness check has to come first, since a verdict change may arrive with no results
        // to index.
        QMetaObject::Connection hold = connect(monitor, &Monitor::verdict_change, this, [&] {
            if (!monitor->results().isEmpty() && !monitor->results()[0].verdict.pass)
                c->set_pause_capture_mode();
        });
        QTRY_VERIFY_WITH_TIMEOUT(c->capture_status() == QLatin1String("pause"), 30000);
        // Left connected, this handler would pause capture again at the next failing verdict after
        // the restart below.
        disconnect(hold);
        // Pausing does not recall a capture already under way, so wait for it before taking the
        // picture.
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
        // Closed so that it does not cover the next picture.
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
