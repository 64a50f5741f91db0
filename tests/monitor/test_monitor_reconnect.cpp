// Monitoring across two analyzer restarts: the window reconnects by itself, and every burst that
// crossed the mask, before, between and after the outages, is one event in the history. The truth
// is read from the captures the window received, apart from the monitor.

#include "core/controller.h"
#include "core/reconnector.h"
#include "monitor/monitor.h"
#include "simulator.h"
#include "support/fake_dialogs.h"
#include "support/test_registry.h"
#include "window/main_window.h"

#include <QtTest>

namespace {

constexpr double BURST = 433.92e6;
constexpr double SPAN = 2e6;
constexpr double LIMIT = -60.0;

} // namespace

class TestMonitorReconnect : public QObject {
    Q_OBJECT
private slots:
    void no_event_lost_across_restarts() {
        SimulatorOptions options;
        auto sim = std::make_unique<NrxSimulator>(options);
        QVERIFY(sim->start());
        options.control_port = sim->control_port();
        options.data_port = sim->data_port();
        options.discovery_port = sim->discovery_port();
        options.http_port = sim->http_port();

        FakeDialogs dialogs;
        MainWindow window(sim->address(), {}, false, false, qApp, nullptr);
        window.set_dialogs(&dialogs);
        QSignalSpy finished(&window, &MainWindow::connection_finished);
        QVERIFY(finished.wait(20000));
        SpecAController* c = window.controller();
        Monitor* monitor = Monitor::of(c);
        QTemporaryDir dir;
        QVERIFY(monitor->open_history({}, dir.path(), nullptr));
        c->apply_settings({{"center", BURST},
                           {"span", SPAN},
                           {"fstart", BURST - SPAN / 2},
                           {"fstop", BURST + SPAN / 2}});
        c->apply_device_settings({{"freq", BURST}});
        c->apply_settings({{"rbw", 10e3}});
        LimitMask mask;
        LimitLine line;
        line.points = {{BURST - SPAN, LIMIT}, {BURST + SPAN, LIMIT}};
        mask.lines = {line};
        c->apply_app_options({{"limit_masks", limit_masks_to_text({mask})}});

        // The truth: a capture shows the burst when a point under the line stands above it; a
        // capture that shows it after one that did not (or first from a new source) is a burst.
        bool shown_before = false;
        int bursts = 0;
        connect(c, &SpecAController::device_change, this, [&] { shown_before = false; });
        connect(c, &SpecAController::capture_receive, this,
                [&](const SpecAStatePtr&, const QVector<double>& f, const DataPacket*,
                    const QVector<double>& p, const UsableBins*, const QVariant&) {
                    bool shown = false;
                    for (int i = 0; i < f.size(); ++i)
                        shown =
                            shown || (f[i] >= BURST - SPAN && f[i] <= BURST + SPAN && p[i] > LIMIT);
                    bursts += shown && !shown_before;
                    shown_before = shown;
                });

        auto wait_bursts = [&](int more) {
            const int until = bursts + more;
            return QTest::qWaitFor([&] { return bursts >= until; }, 30000);
        };
        QVERIFY(wait_bursts(3));
        for (int restart = 0; restart < 2; ++restart) {
            sim.reset();
            QTRY_VERIFY_WITH_TIMEOUT(window.reconnector()->active(), 10000);
            QSignalSpy restored(window.reconnector(), &Reconnector::restored);
            sim = std::make_unique<NrxSimulator>(options);
            QVERIFY(sim->start());
            QVERIFY(restored.wait(40000));
            QVERIFY(wait_bursts(3));
        }
        c->set_pause_capture_mode();
        QTRY_VERIFY_WITH_TIMEOUT(!c->capture_in_flight(), 10000);
        QCOMPARE(monitor->history().count("events"), qint64(bursts));
        QVERIFY(dialogs.warnings.isEmpty());
    }
};

REGISTER_TEST(TestMonitorReconnect);
#include "test_monitor_reconnect.moc"
