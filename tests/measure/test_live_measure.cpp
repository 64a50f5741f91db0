// The measurement set-up against the simulated analyzer through the real device library: the
// panels driven as an operator would, the Plot's traces measuring channel power, the capture
// loop feeding the occupied-bandwidth measurement and spur mitigation.

#include "panel_bench.h"
#include "support/sim_device.h"
#include "support/test_registry.h"

#include "core/auto_mode.h"
#include "displays/plot_widget.h"
#include "simulator.h"
#include "tools/correction_controls.h"
#include "tools/measurement_controls.h"
#include "tools/trigger_controls.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <algorithm>

namespace {

constexpr int WAIT_MS = 15000;
constexpr double FINE_RBW = 30517.6; // Hz

struct Capture {
    QVector<double> freq;
    QVector<double> power;
};

// Highest power within `width` Hz of `f`.
double level_near(const Capture& c, double f, double width) {
    double best = -1e9;
    for (int i = 0; i < c.freq.size(); ++i)
        if (std::abs(c.freq[i] - f) <= width)
            best = std::max(best, c.power[i]);
    return best;
}

// Simulator, analyzer, controller, the Plot (its traces measure channel power) and the panels
// under test, each built on the controller as the window builds them.
struct LiveRig {
    explicit LiveRig(const Scene& scene) : sim(options(scene)) {
        QObject::connect(&c, &SpecAController::capture_receive, &c,
                         [this](const SpecAStatePtr&, const QVector<double>& freq,
                                const DataPacket*, const QVector<double>& power, const UsableBins*,
                                const QVariant&) {
                             captures.append({freq, power});
                         });
        plot = new Plot(&c, &plot_panel);
        measurement = new MeasurementControls(&c, &column);
        trigger = new TriggerControls(&c, &column);
        correction = new CorrectionControls(&c, &column);
    }
    ~LiveRig() { c.set_pause_capture_mode(); }

    static SimulatorOptions options(const Scene& scene) {
        SimulatorOptions o;
        o.scene = scene;
        return o;
    }

    bool attach() {
        dev = connect_to_simulator(sim, WAIT_MS);
        if (!dev)
            return false;
        QSignalSpy preset(&c, &SpecAController::preset_in_progress);
        c.set_device(dev);
        return preset.wait(WAIT_MS);
    }

    // Block captures (or sweeps) over the window (one move into another row of the mode table
    // first, so that the automatic selection switches), then three spectra of it in a row.
    bool settle_on(double center, double span, bool block = true) {
        set_window(center, span > 25e6 && span <= 40e6 ? 20e6 : 40e6);
        set_window(center, span);
        const QString mode = block ? QStringLiteral("Capture") : QStringLiteral("Sweep");
        if (!QTest::qWaitFor([&] { return c.state()->capturemode() == mode; }, WAIT_MS))
            return false;
        const int from = captures.size();
        return QTest::qWaitFor(
            [&] {
                int fitting = 0;
                for (int i = from; i < captures.size(); ++i) {
                    const auto& f = captures[i].freq;
                    fitting =
                        (!f.isEmpty() && std::abs(f.first() - (center - span / 2)) < 0.05 * span &&
                         std::abs(f.last() - (center + span / 2)) < 0.05 * span)
                            ? fitting + 1
                            : 0;
                }
                return fitting >= 3;
            },
            WAIT_MS);
    }

    // An RBW of about 30 kHz, as an operator sets it for a 20 MHz channel: at the automatic RBW
    // the channel holds some fifty bins and one capture's reading of a noise-like signal scatters
    // by a dB; a thousand bins hold it within a few tenths. True once a capture at it arrived.
    bool fine_rbw() {
        c.apply_settings({{"rbw", FINE_RBW}});
        const int from = captures.size();
        return QTest::qWaitFor(
            [&] {
                for (int i = from; i < captures.size(); ++i)
                    if (captures[i].freq.size() > 1000)
                        return true;
                return false;
            },
            WAIT_MS);
    }

    void set_window(double center, double span) {
        c.apply_settings({{"center", center},
                          {"span", span},
                          {"fstart", center - span / 2},
                          {"fstop", center + span / 2}});
        c.apply_device_settings({{"freq", center}});
    }

    // The spectra of the next `count` captures.
    QList<Capture> next(int count) {
        const int from = captures.size();
        if (!QTest::qWaitFor([&] { return captures.size() >= from + count; }, WAIT_MS))
            return {};
        return captures.mid(from, count);
    }

    NrxSimulator sim;
    std::shared_ptr<NRX> dev;
    SpecAController c{nullptr, nullptr};
    QWidget plot_panel;
    QWidget column;
    Plot* plot = nullptr;
    MeasurementControls* measurement = nullptr;
    TriggerControls* trigger = nullptr;
    CorrectionControls* correction = nullptr;
    QList<Capture> captures;
};

constexpr double WIDEBAND_CENTER = 5800e6;
constexpr double WIDEBAND_WIDTH = 20e6;
constexpr double WIDEBAND_LEVEL = -25.0;

Scene wideband_scene() {
    Scene s;
    s.ripple_db = 0.0;
    // Strong enough that the noise of the window holds far less than the 1 % the occupied
    // bandwidth leaves out.
    s.wideband = {{WIDEBAND_CENTER, WIDEBAND_WIDTH, WIDEBAND_LEVEL}};
    return s;
}

} // namespace

class TestLiveMeasure : public QObject {
    Q_OBJECT

private slots:
    void level_trigger_captures_only_while_the_burst_is_on() {
        Scene s;
        s.ripple_db = 0.0;
        s.bursts = {{433.92e6, -35.0, 0.2, 0.3}};
        LiveRig rig(s);
        QVERIFY(rig.attach());
        QVERIFY(rig.settle_on(434e6, 10e6));

        // Free running, the burst is off in some captures.
        const QList<Capture> free_run = rig.next(30);
        QVERIFY(!free_run.isEmpty());
        QVERIFY(std::any_of(free_run.begin(), free_run.end(),
                            [](const Capture& c) { return level_near(c, 433.92e6, 50e3) < -60; }));

        // Level between the burst and the noise floor, on a band around it.
        auto* type = rig.trigger->findChild<QComboBox*>("trigger_type");
        QVERIFY(choose(type, "Level"));
        type_value(rig.trigger->findChild<QDoubleSpinBox*>("trigger_amplitude"), "-60");
        type_value(rig.trigger->findChild<QDoubleSpinBox*>("trigger_fstart"), "433.5");
        type_value(rig.trigger->findChild<QDoubleSpinBox*>("trigger_fstop"), "434.5");
        QVERIFY(
            rig.sim.settings().trigger_type == "LEVEL" ||
            QTest::qWaitFor([&] { return rig.sim.settings().trigger_type == "LEVEL"; }, WAIT_MS));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const SimSettings& st = rig.sim.settings();
                return st.trigger_level == -60.0 && st.trigger_fstart == 433.5e6 &&
                       st.trigger_fstop == 434.5e6;
            },
            WAIT_MS));
        // The capture in flight may still be an older one.
        QVERIFY(!rig.next(1).isEmpty());
        const QList<Capture> triggered = rig.next(8);
        QCOMPARE(triggered.size(), 8);
        for (const Capture& c : triggered) {
            const double burst = level_near(c, 433.92e6, 50e3);
            QVERIFY2(std::abs(burst - (-35.0)) < 3.0, qPrintable(QString::number(burst)));
        }
    }

    // A block capture over a window that holds the channel with room on both sides, as an
    // operator would set it up; every capture's reading counts.
    void channel_power_reads_the_wideband_level() {
        LiveRig rig(wideband_scene());
        QVERIFY(rig.attach());
        QVERIFY(rig.settle_on(5800e6, 32e6));
        QVERIFY(rig.fine_rbw());
        QList<double> readings;
        QObject::connect(&rig.c, &SpecAController::trace_change, &rig.c,
                         [&](int trace, const IndexedOptions& traces, const QStringList& changed) {
                             if (trace == 0 && changed.contains("channel_power"))
                                 readings << traces.value(0).value("channel_power").toDouble();
                         });
        rig.measurement->show();
        QTest::mouseClick(rig.measurement->findChild<QPushButton*>("channel_power_button"),
                          Qt::LeftButton);
        type_value(rig.measurement->findChild<QDoubleSpinBox*>("channel_power_start"), "5787");
        type_value(rig.measurement->findChild<QDoubleSpinBox*>("channel_power_stop"), "5813");
        QCOMPARE(rig.c.state()->capturemode(), QString("Capture"));
        const int from = readings.size();
        QVERIFY(QTest::qWaitFor([&] { return readings.size() >= from + 6; }, WAIT_MS));
        for (double power : readings.mid(from + 1, 5))
            QVERIFY2(std::abs(power - WIDEBAND_LEVEL) <= 1.0, qPrintable(QString::number(power)));
        const double shown = rig.c.trace_options().value(0).value("channel_power").toDouble();
        QCOMPARE(rig.measurement->findChild<QLabel*>("channel_power_readout")->text(),
                 QString::asprintf("Channel Power = %0.2f dBm (Trace 1)", shown));
    }

    void occupied_bandwidth_reads_the_wideband_width() {
        LiveRig rig(wideband_scene());
        QVERIFY(rig.attach());
        QVERIFY(rig.settle_on(5800e6, 32e6));
        QVERIFY(rig.fine_rbw());
        struct Result {
            double bw, start, stop;
        };
        QList<Result> results;
        QObject::connect(&rig.c, &SpecAController::app_change, &rig.c,
                         [&](const OptionMap& app, const QStringList& changed) {
                             if (changed.contains("occupied_bw"))
                                 results << Result{app.value("occupied_bw").toDouble(),
                                                   app.value("occupied_bw_start").toDouble(),
                                                   app.value("occupied_bw_stop").toDouble()};
                         });
        rig.measurement->show();
        QTest::mouseClick(rig.measurement->findChild<QPushButton*>("occupied_bw_button"),
                          Qt::LeftButton);
        type_value(rig.measurement->findChild<QDoubleSpinBox*>("occupied_perc"), "99");
        QCOMPARE(rig.c.app_options().value("occupied_perc").toDouble(), 99.0);
        const int from = results.size();
        QVERIFY(QTest::qWaitFor([&] { return results.size() >= from + 6; }, WAIT_MS));
        for (const Result& r : results.mid(from + 1, 5)) {
            QVERIFY2(std::abs(r.bw - WIDEBAND_WIDTH) <= 0.05 * WIDEBAND_WIDTH,
                     qPrintable(QString::number(r.bw)));
            // The band sits on the signal.
            QVERIFY2(std::abs((r.start + r.stop) / 2 - WIDEBAND_CENTER) <= 0.5e6,
                     qPrintable(QString("%1 to %2").arg(r.start).arg(r.stop)));
        }
        const double bw = rig.c.app_options().value("occupied_bw").toDouble();
        QCOMPARE(rig.measurement->findChild<QLabel*>("occupied_bw_readout")->text(),
                 QString::asprintf("Occupied BW = %0.6f MHz", bw / 1e6));
    }

    void spur_mitigation_removes_lo_spurs_and_keeps_tones() {
        Scene s;
        s.ripple_db = 0.0;
        s.tones = {{2405e6, -30.0}};
        s.spurs = {{3.3e6, -45.0}};
        LiveRig rig(s);
        QVERIFY(rig.attach());
        QVERIFY(rig.settle_on(2410e6, 20e6));
        rig.c.apply_settings({{"rbw", 10000.0}});
        // The spur follows the analyzer's real tuning: the window's centre plus the small offset
        // that keeps the LO leakage away from the centre bin, hence the wider search below.
        const double spur = 2410e6 + 3.3e6;
        constexpr double SPUR_SEARCH = 200e3;
        const QList<Capture> before = rig.next(3);
        QVERIFY(!before.isEmpty());
        const double spur_before = level_near(before.last(), spur, SPUR_SEARCH);
        const double tone_before = level_near(before.last(), 2405e6, 30e3);
        QVERIFY2(spur_before > -50.0, qPrintable(QString::number(spur_before)));

        rig.correction->findChild<QCheckBox*>("spur_mitigation")->click();
        type_value(rig.correction->findChild<QDoubleSpinBox*>("spur_level"), "-60");
        QVERIFY(rig.c.app_options().value("spur_mitigation").toBool());
        QCOMPARE(rig.c.app_options().value("spur_level").toDouble(), -60.0);
        // A capture in flight when it was switched on is still unmitigated.
        QVERIFY(!rig.next(1).isEmpty());
        for (const Capture& c : rig.next(3)) {
            const double spur_after = level_near(c, spur, SPUR_SEARCH);
            const double tone_after = level_near(c, 2405e6, 30e3);
            QVERIFY2(spur_after < spur_before - 20.0,
                     qPrintable(QString("spur %1 -> %2 dBm").arg(spur_before).arg(spur_after)));
            QVERIFY2(std::abs(tone_after - tone_before) < 1.0,
                     qPrintable(QString("tone %1 -> %2 dBm").arg(tone_before).arg(tone_after)));
        }
    }
};

REGISTER_TEST(TestLiveMeasure);

#include "test_live_measure.moc"
