// The controller against the simulated analyzer through the real device library: attachment,
// the capture loop, block processing, spur mitigation and the saturation warning.

#include "controller_tests.h"
#include "recorder.h"
#include "support/sim_device.h"

#include "device/capture_device.h"

#include "core/auto_mode.h"
#include "simulator.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>

QStringList expected_attachment_sequence(const DeviceProperties& props);

namespace {

constexpr int WAIT_MS = 15000;

Scene quiet_scene() {
    Scene s;
    s.tones = {{2405e6, -30.0}};
    s.spurs = {{3.3e6, -45.0}};
    s.ripple_db = 0.0;
    return s;
}

// A simulator on a free loopback port, an analyzer connected to it through the device library,
// and a controller with a broadcast log.
struct Rig {
    explicit Rig(const Scene& scene = quiet_scene()) : sim(options(scene)) {}

    static SimulatorOptions options(const Scene& scene) {
        SimulatorOptions o;
        o.scene = scene;
        return o;
    }

    // Connects, loads flattening and attaches as the main window does; true once the preset is
    // through.
    bool attach() {
        dev = connect_to_simulator(sim, WAIT_MS);
        if (!dev)
            return false;
        c.set_device(dev);
        return QTest::qWaitFor([&] { return log.entries.contains("preset_in_progress"); }, WAIT_MS);
    }

    bool wait_captures(int count, int timeout = WAIT_MS) {
        const int target = log.captures + count;
        return QTest::qWaitFor([&] { return log.captures >= target; }, timeout);
    }

    // Block captures over [start, start + span]: one window change into another row first, so
    // the automatic selection switches (its first decision only records). The switch is due
    // 50 ms on, but a capture processed meanwhile holds the thread for as long as the machine
    // needs.
    bool to_block(double start, double span) {
        set_window(start, 40e6);
        set_window(start, span);
        return QTest::qWaitFor([&] { return c.state()->capturemode() == "Capture"; }, WAIT_MS);
    }

    void set_window(double start, double span) {
        c.apply_settings({{"center", start + span / 2},
                          {"span", span},
                          {"fstart", start},
                          {"fstop", start + span}});
        c.apply_device_settings({{"freq", start + span / 2}});
    }

    // Until nothing is out or scheduled: while paused, no capture arrives after this by itself.
    bool idle() {
        return QTest::qWaitFor([&] { return !c.capture_in_flight(); }, WAIT_MS);
    }

    // One capture taken while paused (waits out any capture in flight first).
    bool single() {
        if (!idle())
            return false;
        const int before = log.captures;
        c.start_capture(true);
        return QTest::qWaitFor([&] { return log.captures > before; }, WAIT_MS);
    }

    // Waits for `count` console lines containing `text` after line `first`; their arrival times.
    QList<qint64> notices(const QString& text, int first, int count) {
        // Too few arrive only when the wait runs out; the caller's count check says so.
        (void)QTest::qWaitFor([&] { return console.times_of(text, first).size() >= count; },
                              WAIT_MS);
        return console.times_of(text, first);
    }

    NrxSimulator sim;
    std::shared_ptr<NRX> dev;
    ConsoleCapture console;
    SpecAController c{nullptr, nullptr};
    SignalLog log{&c};
};

int peak_index(const QVector<double>& power) {
    return static_cast<int>(std::max_element(power.begin(), power.end()) - power.begin());
}

// An axis of bins that just covers the window from start to stop: its first point less than a
// bin below the start, its last less than a bin above the stop.
bool within_first_bin(const QVector<double>& freq, double start, double stop) {
    if (freq.size() < 2)
        return false;
    const double bin = freq[1] - freq[0];
    return freq.first() <= start + 1e-3 && freq.first() > start - bin &&
           freq.last() >= stop - 1e-3 && freq.last() < stop + bin;
}

QString edges(const QVector<double>& freq) {
    return QString("%1 to %2 Hz")
        .arg(freq.value(0), 0, 'f', 1)
        .arg(freq.value(freq.size() - 1), 0, 'f', 1);
}

// Highest power within `width` Hz of `freq`.
double level_near(const QVector<double>& freq, const QVector<double>& power, double f,
                  double width) {
    double best = -1e9;
    for (int i = 0; i < freq.size(); ++i)
        if (std::abs(freq[i] - f) <= width)
            best = std::max(best, power[i]);
    return best;
}

} // namespace

class TestLive : public QObject {
    Q_OBJECT

private slots:
    void attachment_sequence_end_to_end() {
        Rig rig;
        QVERIFY(rig.attach());
        QCOMPARE(rig.log.entries, expected_attachment_sequence(*rig.dev->properties()));
        QVERIFY(rig.wait_captures(1));
        const int first = rig.log.entries.indexOf("capture_receive");
        QCOMPARE(rig.log.entries.mid(first - 1, 2),
                 (QStringList{"warning_change:saturation", "capture_receive"}));
        // The second start 80 ms after the attachment finds the first sweep running.
        const QString row(45, 'x');
        const int at = rig.console.lines.indexOf("xx INITIATED OVERLAPPING SWEEP ... IGNORED xx");
        QVERIFY(at > 0);
        QCOMPARE(rig.console.lines.at(at - 1), row);
        QCOMPARE(rig.console.lines.at(at + 1), row);
        QCOMPARE(rig.log.last_freq.first(), rig.c.min_freq());
        QCOMPARE(rig.log.last_freq.last(), rig.c.max_freq());
    }

    void loop_runs_while_continuous_and_stops_on_pause() {
        Rig rig;
        QVERIFY(rig.attach());
        QVERIFY(rig.to_block(2400e6, 20e6));
        QVERIFY(rig.wait_captures(3)); // keeps itself going
        rig.c.set_pause_capture_mode();
        // The capture in flight is still processed; then nothing is asked for any more (a loop
        // that kept going would never become idle).
        QVERIFY(rig.idle());
        const int stopped_at = rig.log.captures;
        const qint64 served = rig.sim.blocks_served();

        // A single capture takes exactly one.
        rig.c.start_capture(true);
        QVERIFY(rig.wait_captures(1));
        QVERIFY(rig.idle());
        QCOMPARE(rig.log.captures, stopped_at + 1);
        QCOMPARE(rig.sim.blocks_served(), served + 1);

        // Asking again while one runs: the notice, and still only one capture.
        rig.console.clear();
        rig.c.start_capture(true);
        rig.c.start_capture(true);
        QVERIFY(rig.wait_captures(1));
        QVERIFY(rig.idle());
        QCOMPARE(rig.log.captures, stopped_at + 2);
        QCOMPARE(rig.sim.blocks_served(), served + 2);
        const QString row(54, 'x');
        QCOMPARE(rig.console.lines.mid(0, 3),
                 (QStringList{row, "xx INITIATED OVERLAPPING BLOCK CAPTURE ... IGNORING xx", row}));

        // Continuous again: the loop restarts from the next start.
        rig.c.set_continuous_capture_mode();
        rig.c.start_capture();
        QVERIFY(rig.wait_captures(3));
    }

    void block_spectrum_is_cut_to_the_window() {
        Rig rig;
        QVERIFY(rig.attach());
        QVERIFY(rig.to_block(2400e6, 20e6));
        rig.c.set_pause_capture_mode();
        rig.c.apply_settings({{"rbw", 10000.0}});
        QVERIFY(rig.single());
        const auto& freq = rig.log.last_freq;
        const auto& power = rig.log.last_power;
        QCOMPARE(freq.size(), power.size());
        // The points are the block's bins within the window, on their own frequencies.
        const double bin = (freq.last() - freq.first()) / (freq.size() - 1);
        QVERIFY2(within_first_bin(freq, 2400e6, 2420e6), qPrintable(edges(freq)));
        QVERIFY(rig.log.last_had_packet);
        QVERIFY(rig.log.last_had_bins);
        // The scene's tone lands where it is on the axis, at its level.
        QVERIFY(std::abs(freq[peak_index(power)] - 2405e6) <= bin);
        QVERIFY(std::abs(power[peak_index(power)] - (-30.0)) < 1.5);
    }

    void spur_mitigation_removes_tuning_spurs() {
        Rig rig;
        QVERIFY(rig.attach());
        QVERIFY(rig.to_block(2400e6, 20e6));
        rig.c.set_pause_capture_mode();
        rig.c.apply_settings({{"rbw", 10000.0}});
        // The spur moves with the analyzer's own tuning: the window's centre plus the few bins
        // an I/Q block is tuned away to keep the LO leakage off the centre.
        const DeviceProperties& props = *rig.dev->properties();
        const CaptureGeometry g = capture_geometry(props, "SH", 4);
        const double spur = 2410e6 + 3.3e6 +
                            lo_offset_for(g, samples_for_rbw(g.sample_rate, 10000.0), 2410e6,
                                          props.TUNING_RESOLUTION, props.max_tunable("SH"));

        QVERIFY(rig.single());
        const double spur_before = level_near(rig.log.last_freq, rig.log.last_power, spur, 30e3);
        const double tone_before = level_near(rig.log.last_freq, rig.log.last_power, 2405e6, 30e3);
        QVERIFY(spur_before > -50.0);

        rig.c.apply_app_options({{"spur_mitigation", true}, {"spur_level", -60.0}});
        // Each single capture takes a whole pair (tuned 100 kHz higher, then at the centre) and
        // shows exactly one mitigated spectrum.
        for (int single = 0; single < 2; ++single) {
            const int before = rig.log.captures;
            const qint64 blocks_before = rig.sim.blocks_served();
            QVERIFY(rig.single());
            QCOMPARE(rig.log.captures, before + 1);
            QCOMPARE(rig.sim.blocks_served() - blocks_before, 2);
        }
        const double spur_after = level_near(rig.log.last_freq, rig.log.last_power, spur, 30e3);
        const double tone_after = level_near(rig.log.last_freq, rig.log.last_power, 2405e6, 30e3);
        QVERIFY2(spur_after < spur_before - 20.0,
                 qPrintable(QString("spur %1 -> %2 dBm").arg(spur_before).arg(spur_after)));
        QVERIFY2(std::abs(tone_after - tone_before) < 1.0,
                 qPrintable(QString("tone %1 -> %2 dBm").arg(tone_before).arg(tone_after)));

        // Running continuously, only every second capture is broadcast.
        const qint64 blocks = rig.sim.blocks_served();
        const int captures = rig.log.captures;
        rig.c.set_continuous_capture_mode();
        rig.c.start_capture();
        QVERIFY(rig.wait_captures(4));
        rig.c.set_pause_capture_mode();
        QVERIFY(rig.idle());
        const qint64 served = rig.sim.blocks_served() - blocks;
        const int broadcast = rig.log.captures - captures;
        QVERIFY2(served >= 2 * broadcast && served <= 2 * broadcast + 1,
                 qPrintable(QString("%1 blocks, %2 broadcasts").arg(served).arg(broadcast)));
    }

    // Sweeps ask for the next one before processing, so a single sweep used to end as the
    // unpaired first half and showed nothing at all.
    void single_sweeps_with_spur_mitigation_each_show_one_spectrum() {
        Rig rig;
        QVERIFY(rig.attach());
        rig.set_window(1.0e9, 2.0e9);
        QVERIFY(rig.wait_captures(1));
        QCOMPARE(rig.c.state()->capturemode(), QString("Sweep"));
        rig.c.set_pause_capture_mode();
        rig.c.apply_app_options({{"spur_mitigation", true}});
        // The sweep in flight when the loop paused completes a pair of its own.
        QVERIFY(rig.wait_captures(1));
        int shown = rig.log.captures;
        for (int single = 0; single < 3; ++single) {
            QVERIFY(rig.single());
            QCOMPARE(rig.log.captures, ++shown);
            QCOMPARE(rig.log.last_freq.first(), 1.0e9);
        }
    }

    // A pan of the plot moves the whole window: the next block is drawn on the new axis, with
    // the scene's tone where it is (it used to land on the old fstart/fstop).
    void panned_window_draws_blocks_on_the_new_axis() {
        Rig rig;
        QVERIFY(rig.attach());
        QVERIFY(rig.to_block(2390e6, 20e6));
        // Fine enough to tell the tone from the analyzer's own LO leakage half a megahertz away.
        rig.c.apply_settings({{"rbw", 10000.0}});
        QVERIFY(rig.wait_captures(1));
        rig.c.user_xrange_changed(2398e6, 2408e6);
        QVERIFY(QTest::qWaitFor([&] { return within_first_bin(rig.log.last_freq, 2398e6, 2408e6); },
                                WAIT_MS));
        const auto& freq = rig.log.last_freq;
        const double bin = (freq.last() - freq.first()) / (freq.size() - 1);
        QVERIFY2(std::abs(freq[peak_index(rig.log.last_power)] - 2405e6) <= bin,
                 qPrintable(QString::number(freq[peak_index(rig.log.last_power)])));
    }

    // However the link ends (here the analyzer hangs up) in the narrowest
    // block mode, the loss is reported once and capturing pauses.
    void lost_link_in_block_mode_is_reported_once() {
        Rig rig;
        QVERIFY(rig.attach());
        QVERIFY(rig.to_block(2400e6, 1e6));
        const QVariantList rbws = rig.c.state()->rbw_values();
        QVERIFY(!rbws.isEmpty());
        rig.c.apply_settings({{"rbw", rbws.first().toDouble()}});
        QVERIFY(rig.wait_captures(1));
        QSignalSpy lost(&rig.c, &SpecAController::device_lost);
        rig.sim.hang_up();
        QVERIFY(lost.wait(10000));
        QCOMPARE(rig.c.capture_status(), QString("pause"));
        // A later attempt to capture finds no link and says nothing more.
        rig.c.set_continuous_capture_mode();
        rig.c.start_capture(true);
        QVERIFY(
            QTest::qWaitFor([&] { return rig.console.lines.join("|").contains("FAILED"); }, 5000));
        QCOMPARE(lost.count(), 1);
    }

    void saturation_warning_follows_the_attenuator_data() {
        QTest::addColumn<int>("attenuator");
        QTest::addColumn<bool>("saturated");
        QTest::newRow("0 dB: limit -10 dBm") << 0 << true;
        QTest::newRow("10 dB: limit +10 dBm") << 10 << false;
    }
    void saturation_warning_follows_the_attenuator() {
        QFETCH(int, attenuator);
        QFETCH(bool, saturated);
        Scene scene = quiet_scene();
        scene.tones = {{2405e6, -5.0}};
        Rig rig(scene);
        QVERIFY(rig.attach());
        QVERIFY(rig.to_block(2400e6, 20e6));
        rig.c.set_pause_capture_mode();
        rig.c.apply_device_settings({{"attenuator", attenuator}});
        QVERIFY(rig.single());
        QVERIFY(rig.single()); // the first may have been tuned before the attenuator moved
        QCOMPARE(rig.c.warning_state().value("saturation").toBool(), saturated);
        QVERIFY(rig.log.warnings.size() >= 2);
    }

    void output_path_on_the_connector_drops_captures() {
        Rig rig;
        QVERIFY(rig.attach());
        QVERIFY(rig.to_block(2400e6, 20e6));
        rig.c.set_pause_capture_mode();
        QVERIFY(rig.single());
        rig.c.apply_device_settings({{"iq_output_path", "CONNECTOR"}});
        QVERIFY(rig.idle());
        const int before = rig.log.captures;
        const qint64 served = rig.sim.blocks_served();
        rig.c.start_capture(true);
        // The block is taken and processed, and nothing is shown of it.
        QVERIFY(QTest::qWaitFor(
            [&] { return rig.sim.blocks_served() > served && !rig.c.capture_in_flight(); },
            WAIT_MS));
        QCOMPARE(rig.log.captures, before);
    }

    void failed_sweep_and_inverted_range_leave_the_loop_running() {
        Rig rig;
        QVERIFY(rig.attach());
        QVERIFY(rig.wait_captures(1));
        const double center = rig.c.state()->center(), span = rig.c.state()->span();
        rig.c.user_xrange_changed(3e9, 2e9);
        QVERIFY(rig.wait_captures(1));
        QCOMPARE(rig.c.state()->center(), center);
        QCOMPARE(rig.c.state()->span(), span);
        QVERIFY(!rig.console.lines.filter("IGNORING FREQUENCY RANGE").isEmpty());

        // A window above the analyzer's range leaves nothing to sweep: every sweep fails, is
        // retried after a pause, and the loop picks up once the window is back in range.
        const int first = rig.console.lines.size();
        rig.c.apply_settings({{"center", rig.c.max_freq() + 5e9}, {"span", 4e9}});
        expect_paced_retries(rig.notices("SWEEP FAILED", first, 5));
        rig.c.apply_settings({{"center", center}, {"span", span}});
        QVERIFY(rig.wait_captures(2));
    }

    // Retries come one pause apart, never at once (a refusal comes back at once and would
    // spin). The first failure may follow a start already scheduled, so its gap is not checked.
    static void expect_paced_retries(const QList<qint64>& times) {
        QVERIFY2(times.size() >= 5, qPrintable(QString::number(times.size())));
        for (int i = 2; i < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] >= CAPTURE_RETRY_MS * 8 / 10,
                     qPrintable(QString("failure %1 came %2 ms after the one before")
                                    .arg(i)
                                    .arg(times[i] - times[i - 1])));
    }

    void refused_block_is_retried_after_a_pause() {
        Rig rig;
        QVERIFY(rig.attach());
        QVERIFY(rig.to_block(2400e6, 20e6));
        QVERIFY(rig.wait_captures(1));
        // The library refuses an unknown front-end mode at once, without asking the analyzer.
        const int first = rig.console.lines.size();
        rig.c.apply_device_settings({{"rfe_mode", "XX"}});
        expect_paced_retries(rig.notices("BLOCK CAPTURE FAILED", first, 5));
        rig.c.apply_device_settings({{"rfe_mode", "SH"}});
        QVERIFY(rig.wait_captures(2));
    }

    void reattaching_the_same_analyzer_keeps_it_connected() {
        Rig rig;
        QVERIFY(rig.attach());
        const int attached = rig.log.entries.count("device_change");
        rig.c.set_device(rig.dev);
        QTRY_COMPARE_WITH_TIMEOUT(rig.log.entries.count("device_change"), attached + 1, WAIT_MS);
        QVERIFY(rig.dev->is_connected());
        // Another analyzer (another serial) replaces it and the old one is disconnected.
        auto other = std::make_shared<NRX>(Q7100XProperties(), "Solvane,Q7100X,999,1.0");
        rig.c.set_device(other);
        QVERIFY(!rig.dev->is_connected());
        QTRY_COMPARE_WITH_TIMEOUT(rig.c.dut(), other.get(), WAIT_MS);
    }
};

int run_live_tests(int argc, char** argv) {
    TestLive t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_live.moc"
