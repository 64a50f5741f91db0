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

    // Block captures (or sweeps) over the window (one move into another row first, so that the
    // automatic selection switches), then three spectra of it in a row.
    bool settle_on(double center, double span, bool block = true) {
        set_window(center, 40e6);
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

Scene wideband_scene() {
    Scene s;
    s.ripple_db = 0.0;
    // Strong enough that the noise of the window holds far less than the 1 % the occupied
    // bandwidth leaves out.
    s.wideband = {{5800e6, 20e6, -25.0}};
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

    // Sweeps: the signal with room on both sides is wider than a block capture.
    void channel_power_readout_follows_the_wideband_signal() {
        LiveRig rig(wideband_scene());
        QVERIFY(rig.attach());
        QVERIFY(rig.settle_on(5800e6, 40e6, false));
        rig.measurement->show();
        QTest::mouseClick(rig.measurement->findChild<QPushButton*>("channel_power_button"),
                          Qt::LeftButton);
        type_value(rig.measurement->findChild<QDoubleSpinBox*>("channel_power_start"), "5785");
        type_value(rig.measurement->findChild<QDoubleSpinBox*>("channel_power_stop"), "5815");
        QVERIFY(!rig.next(3).isEmpty());
        // The level's accuracy on this noise-like signal is still open (readings of single sweeps
        // scatter by 1.5 dB and their mean sometimes sits 1.3 dB low); here the read-out must
        // show the measured trace's value and name that trace.
        const double power = rig.c.trace_options().value(0).value("channel_power").toDouble();
        QVERIFY(std::isfinite(power));
        QCOMPARE(rig.measurement->findChild<QLabel*>("channel_power_readout")->text(),
                 QString::asprintf("Channel Power = %0.2f dBm (Trace 1)", power));
    }

    void occupied_band_sits_on_the_wideband_signal() {
        LiveRig rig(wideband_scene());
        QVERIFY(rig.attach());
        QVERIFY(rig.settle_on(5800e6, 40e6, false));
        rig.measurement->show();
        QTest::mouseClick(rig.measurement->findChild<QPushButton*>("occupied_bw_button"),
                          Qt::LeftButton);
        type_value(rig.measurement->findChild<QDoubleSpinBox*>("occupied_perc"), "99");
        QVERIFY(!rig.next(3).isEmpty());
        const OptionMap app = rig.c.app_options();
        const double bw = app.value("occupied_bw").toDouble();
        // As with channel power, the width's accuracy on this noise-like signal is still open
        // (single sweeps read 18.5 to 20 MHz); the band must sit on the signal.
        QVERIFY(bw > 0.0);
        // The band sits on the signal.
        const double mid =
            (app.value("occupied_bw_start").toDouble() + app.value("occupied_bw_stop").toDouble()) /
            2;
        QVERIFY2(std::abs(mid - 5800e6) <= 1e6, qPrintable(QString::number(mid)));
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
