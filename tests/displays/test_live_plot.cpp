// The Plot and its traces fed by the real capture loop: simulated analyzer on a free loopback
// port, our device library, the controller, and the Plot listening as in the window.

#include "displays_tests.h"
#include "support/live_plot_rig.h"

#include "displays/trace.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

namespace {

using Capture = LoggedCapture;

// The simulator shows one clean tone at 2405 MHz.
struct LiveRig : LivePlotRig<> {
    // The base is built from options() before this object exists, which works only because
    // options() is static and touches no member.
    LiveRig() : LivePlotRig(options()) {}

    // With spurs and ripple removed, the strongest bin of a capture can be expected at the tone,
    // so a plain maximum search finds it.
    static SimulatorOptions options() {
        SimulatorOptions o;
        o.scene.tones = {{2405e6, -30.0}};
        o.scene.spurs = {};
        o.scene.ripple_db = 0.0;
        return o;
    }
};

} // namespace

class LivePlotTests : public QObject {
    Q_OBJECT

private slots:
    void trace_shows_the_scene_tone();
    void hold_and_average_modes_over_live_captures();
};

// Trace 0 should hold the last logged capture unchanged, so powers and frequencies are compared
// exactly; only the tone's place and level get a tolerance.
void LivePlotTests::trace_shows_the_scene_tone() {
    LiveRig rig;
    QVERIFY(rig.attach());
    QCOMPARE(rig.bench.plot->active_trace(), std::optional<int>(0));
    QVERIFY(rig.settle_on(2.395e9, 20e6));
    QVERIFY(rig.wait_captures(1));

    const Trace* t = rig.bench.trace(0);
    const Capture& last = rig.captures.last();
    QCOMPARE(t->data(), last.power);
    QCOMPARE(curve_keys(t), last.freq);
    const int peak =
        static_cast<int>(std::max_element(t->data().begin(), t->data().end()) - t->data().begin());
    // n points span n - 1 steps: 5 points across 20 MHz would lie 5 MHz apart.
    const double bin = (last.freq.last() - last.freq.first()) / (last.freq.size() - 1);
    QVERIFY2(std::abs(last.freq[peak] - 2405e6) <= 2 * bin + 1e3,
             qPrintable(QString::number(last.freq[peak])));
    QVERIFY2(std::abs(t->data()[peak] - -30.0) < 3.0, qPrintable(QString::number(t->data()[peak])));
}

// Recomputes hold and average results from the logged captures and compares them with what traces
// 1 to 3 built up while the captures came in.
void LivePlotTests::hold_and_average_modes_over_live_captures() {
    LiveRig rig;
    QVERIFY(rig.attach());
    QVERIFY(rig.settle_on(2.395e9, 20e6));
    SpecAController* c = rig.bench.controller.get();
    QCOMPARE(c->plot_options().value("vbw_ratio_filtered").toInt(), 1);

    // Remembers where the log stood before the modes change, so that mid(first) leaves out earlier
    // captures.
    const int first = rig.captures.size();
    c->apply_trace_options(-1, {"average"}, {values::real(4)});
    c->apply_trace_options(1, {"mode", "pause"}, {"Max Hold", false});
    c->apply_trace_options(2, {"mode", "pause"}, {"Min Hold", false});
    c->apply_trace_options(3, {"mode", "pause"}, {"Average", false});
    // Eight captures are more than the averaging window, so the oldest ones must have dropped out
    // of the mean.
    QVERIFY(rig.wait_captures(8));
    // Capturing stops before the log is read; a later capture would reach the traces but not the
    // expected values.
    c->set_pause_capture_mode();

    const QList<Capture> taken = rig.captures.mid(first);
    const int n = taken.first().power.size();
    for (const Capture& cap : taken)
        QCOMPARE(cap.power.size(), n);
    // Both extremes start from the first capture, so no artificial start value can end up in them.
    QVector<double> max = taken.first().power;
    QVector<double> min = max;
    for (const Capture& cap : taken) {
        for (int i = 0; i < n; ++i) {
            max[i] = std::max(max[i], cap.power[i]);
            min[i] = std::min(min[i], cap.power[i]);
        }
    }
    // Average 4 covers the last five captures.
    QVector<double> mean(n, 0.0);
    // With exactly eight captures this takes indices 3 to 7.
    const QList<Capture> window = taken.mid(taken.size() - 5);
    for (const Capture& cap : window)
        for (int i = 0; i < n; ++i)
            mean[i] += cap.power[i] / 5.0;

    QCOMPARE(rig.bench.trace(1)->data(), max);
    QCOMPARE(rig.bench.trace(2)->data(), min);
    const QVector<double>& avg = rig.bench.trace(3)->data();
    QCOMPARE(avg.size(), n);
    for (int i = 0; i < n; ++i)
        QVERIFY(std::abs(avg[i] - mean[i]) < 1e-9);
    // The noise floor is visibly apart: max hold above the mean above min hold.
    double spread = 0.0;
    // Identical captures would make maximum, minimum and mean equal, and the checks above could
    // not tell the modes apart; an average gap over 1 dB rules that out.
    for (int i = 0; i < n; ++i)
        spread += max[i] - min[i];
    QVERIFY(spread / n > 1.0);
    QCOMPARE(rig.bench.trace(0)->data(), taken.last().power);
}

int run_live_plot_tests(int argc, char** argv) {
    LivePlotTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_live_plot.moc"
