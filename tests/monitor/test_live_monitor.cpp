// The monitor on live captures from the simulator: the default scene's burst at 433.92 MHz
// (-35 dBm, on 30 % of every 0.2 s) crosses a -60 dBm mask each time it comes on. The truth is
// read from the captures themselves, apart from the monitor: every capture that shows the burst
// after one that did not is one event, at the burst's frequency to a point.

#include "core/controller.h"
#include "monitor/monitor.h"
#include "simulator.h"
#include "support/sim_device.h"
#include "support/test_registry.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr int WAIT_MS = 20000;
constexpr double BURST = 433.92e6;
constexpr double SPAN = 2e6;

// The simulator, an analyzer attached to a controller with its monitor, and block captures of
// the window around the burst at a 10 kHz RBW.
struct BurstRig {
    explicit BurstRig(const Scene& scene = default_scene()) : sim(options(scene)) {}
    static SimulatorOptions options(const Scene& scene) {
        SimulatorOptions o;
        o.scene = scene;
        return o;
    }
    NrxSimulator sim;
    std::shared_ptr<NRX> dev;
    SpecAController c{nullptr, nullptr};
    Monitor* monitor = new Monitor(&c);

    // True once three captures in a row covered the window.
    bool settle() {
        dev = connect_to_simulator(sim, WAIT_MS);
        if (!dev)
            return false;
        QSignalSpy preset(&c, &SpecAController::preset_in_progress);
        c.set_device(dev);
        if (!preset.wait(WAIT_MS))
            return false;
        c.apply_settings({{"center", BURST},
                          {"span", SPAN},
                          {"fstart", BURST - SPAN / 2},
                          {"fstop", BURST + SPAN / 2}});
        c.apply_settings({{"rbw", 10e3}});
        c.apply_device_settings({{"freq", BURST}});
        int fitting = 0;
        const QMetaObject::Connection watch =
            QObject::connect(&c, &SpecAController::capture_receive,
                             [&](const SpecAStatePtr&, const QVector<double>& f, const DataPacket*,
                                 const QVector<double>&, const UsableBins*, const QVariant&) {
                                 fitting = f.size() > 100 && f.first() < BURST - 0.45 * SPAN &&
                                                   f.last() > BURST + 0.45 * SPAN
                                               ? fitting + 1
                                               : 0;
                             });
        const bool settled = QTest::qWaitFor([&] { return fitting >= 3; }, WAIT_MS);
        QObject::disconnect(watch);
        return settled;
    }
    ~BurstRig() { c.set_pause_capture_mode(); }
};

} // namespace

class TestLiveMonitor : public QObject {
    Q_OBJECT
private slots:
    void every_burst_is_one_event() {
        BurstRig rig;
        SpecAController& c = rig.c;
        Monitor* monitor = rig.monitor;
        QTemporaryDir dir;
        QVERIFY(monitor->open_history({}, dir.path(), nullptr));
        QVERIFY(rig.settle());

        LimitMask mask;
        mask.name = "ism";
        LimitLine line;
        line.points = {{BURST - SPAN, -60.0}, {BURST + SPAN, -60.0}};
        mask.lines = {line};
        c.apply_app_options({{"limit_masks", limit_masks_to_text({mask})}});

        QVector<bool> shown; // per capture: the burst above the mask
        double step = 0.0;
        QVector<double> event_freqs;
        connect(&c, &SpecAController::capture_receive, this,
                [&](const SpecAStatePtr&, const QVector<double>& f, const DataPacket*,
                    const QVector<double>& p, const UsableBins*, const QVariant&) {
                    bool over = false;
                    for (int i = 0; i < f.size(); ++i)
                        over = over || p[i] > -60.0;
                    shown << over;
                    if (f.size() > 1)
                        step = f[1] - f[0];
                });
        connect(monitor, &Monitor::event_logged, this,
                [&](const HistoryEvent& e) { event_freqs << e.freq; });
        auto onsets_in = [&] {
            int n = 0;
            for (int i = 0; i < shown.size(); ++i)
                n += shown[i] && (i == 0 || !shown[i - 1]);
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(onsets_in() >= 8, WAIT_MS * 2);
        c.set_pause_capture_mode();
        QTRY_VERIFY_WITH_TIMEOUT(!c.capture_in_flight(), WAIT_MS);

        const int onsets = onsets_in();
        QCOMPARE(event_freqs.size(), onsets);
        for (double f : event_freqs)
            QVERIFY2(std::abs(f - BURST) <= step, qPrintable(QString::number(f - BURST)));
        QCOMPARE(monitor->history().count("events"), qint64(onsets));
    }

    // A carrier that comes and goes at random (seeded) times, its transmissions written down by
    // the scene's own schedule: each one that begins while the mask judges is one event, stamped
    // within one capture of its start at its frequency to a point; nothing else is an event.
    void every_intermittent_transmission_is_one_event() {
        Scene scene = default_scene();
        scene.bursts.clear();
        SceneIntermittent carrier;
        carrier.freq = BURST + 250e3;
        carrier.level = -40.0;
        carrier.mean_on = 0.4;
        carrier.duty = 0.25;
        carrier.seed = 11;
        scene.intermittent = {carrier};
        BurstRig rig(scene);
        QVERIFY(rig.settle());
        SpecAController& c = rig.c;
        Monitor* monitor = rig.monitor;
        QTemporaryDir dir;
        QVERIFY(monitor->open_history({}, dir.path(), nullptr));
        LimitMask mask;
        LimitLine line;
        line.points = {{BURST - SPAN, -60.0}, {BURST + SPAN, -60.0}};
        mask.lines = {line};
        // Judging starts and ends in a silence that lasts well beyond the next capture, so that
        // no transmission is half inside the judged time however slowly the captures come.
        const double origin = rig.sim.schedule_origin();
        auto in_silence = [&] {
            const double t = rig.sim.scene_time() - origin;
            return !carrier.on_at(t) && carrier.until_next_on(t) >= 0.3;
        };
        QTRY_VERIFY_WITH_TIMEOUT(in_silence(), WAIT_MS);
        c.apply_app_options({{"limit_masks", limit_masks_to_text({mask})}});
        const double judged_from = QDateTime::currentMSecsSinceEpoch() / 1000.0 - origin;
        double step = 0.0, longest_gap = 0.0, last = 0.0;
        connect(&c, &SpecAController::capture_receive, this,
                [&](const SpecAStatePtr&, const QVector<double>& f, const DataPacket*,
                    const QVector<double>&, const UsableBins*, const QVariant&) {
                    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
                    if (last > 0)
                        longest_gap = std::max(longest_gap, now - last);
                    last = now;
                    if (f.size() > 1)
                        step = f[1] - f[0];
                });
        QVector<HistoryEvent> events;
        connect(monitor, &Monitor::event_logged, this, [&](const HistoryEvent& e) { events << e; });
        QTRY_VERIFY_WITH_TIMEOUT(events.size() >= 5, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(in_silence(), WAIT_MS);
        c.set_pause_capture_mode();
        QTRY_VERIFY_WITH_TIMEOUT(!c.capture_in_flight(), WAIT_MS);
        const double judged_to = last - origin;

        // Transmissions under judgement: those that overlap the judged time.
        const auto transmissions = carrier.transmissions(judged_from, judged_to);
        const double slack = longest_gap + 0.05;
        QCOMPARE(events.size(), transmissions.size());
        QCOMPARE(monitor->history().count("events"), qint64(transmissions.size()));
        for (int i = 0; i < transmissions.size(); ++i) {
            const double at = events[i].time_ms / 1000.0 - origin;
            const double began = transmissions[i].first;
            QVERIFY2(at >= began - 0.05 && at <= began + slack,
                     qPrintable(QString("event %1 at %2 s, transmission from %3 s (gap %4 s)")
                                    .arg(i)
                                    .arg(at)
                                    .arg(began)
                                    .arg(longest_gap)));
            QVERIFY(std::abs(events[i].freq - carrier.freq) <= step);
        }
    }

    // The scene's burst is on for 30 % of each 0.2 s. The captures that show it are read from
    // each capture apart from the meter: the channel around the burst is occupied when a point in
    // it stands 20 dB over the capture's median (the burst stands some 80 dB over the noise, so
    // the two rules cannot disagree on a capture), and the meter counts exactly those captures.
    // Its share is of time, within 2 points of the duty cycle: some 16 captures fall in each
    // period, so each period's on-time is known to about one capture's gap at either edge, and
    // the periods of 1500 captures average that to a few tenths of a point. (The share of
    // captures reads 31-33 % here: captures come about 10 % faster while the burst is on.) The
    // neighbours are never occupied.
    void occupancy_of_the_burst_is_its_duty_cycle() {
        BurstRig rig;
        QVERIFY(rig.settle());
        SpecAController& c = rig.c;
        Monitor* monitor = rig.monitor;
        OccupancySettings plan;
        plan.plan = ChannelPlan::regular(BURST - 200e3, 200e3, 3);
        plan.noise_riding = true;
        plan.above_noise = 10.0;
        c.apply_app_options({{"occupancy", occupancy_to_text(plan)}});
        int captures = 0;
        QVector<int> occupied(3, 0);
        connect(&c, &SpecAController::capture_receive, this,
                [&](const SpecAStatePtr&, const QVector<double>& f, const DataPacket*,
                    const QVector<double>& p, const UsableBins*, const QVariant&) {
                    QVector<double> sorted = p;
                    std::sort(sorted.begin(), sorted.end());
                    const double median = sorted.value(sorted.size() / 2);
                    ++captures;
                    for (int ch = 0; ch < 3; ++ch) {
                        const double lo = BURST - 300e3 + ch * 200e3;
                        bool over = false;
                        for (int i = 0; i < f.size(); ++i)
                            over = over || (f[i] >= lo && f[i] < lo + 200e3 && p[i] > median + 20);
                        occupied[ch] += over;
                    }
                });
        // 1500 captures span some 75 periods of the burst.
        QTRY_VERIFY_WITH_TIMEOUT(monitor->occupancy().since_start().value(1).captures >= 1500,
                                 120000);
        c.set_pause_capture_mode();
        QTRY_VERIFY_WITH_TIMEOUT(!c.capture_in_flight(), WAIT_MS);
        const QVector<OccupancyMeter::Interval> all = monitor->occupancy().since_start();
        for (int ch = 0; ch < 3; ++ch) {
            QCOMPARE(all[ch].captures, captures);
            QCOMPARE(all[ch].occupied, occupied[ch]);
        }
        QVERIFY2(std::abs(all[1].share() - 0.3) <= 0.02,
                 qPrintable(QString("%1 (%2 of %3 captures)")
                                .arg(all[1].share())
                                .arg(all[1].occupied)
                                .arg(captures)));
        QCOMPARE(all[0].occupied, 0);
        QCOMPARE(all[2].occupied, 0);
    }
};

REGISTER_TEST(TestLiveMonitor);
#include "test_live_monitor.moc"
