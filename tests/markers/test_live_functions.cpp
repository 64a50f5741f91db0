// The steered peak search against the simulated analyzer: a spur 10 dB above the noise beside a
// strong tone, over some 1300 points of peak-detected noise whose own maxima reach 7 to 9 dB
// above its mean.

#include "markers_tests.h"
#include "support/live_plot_rig.h"

#include "displays/trace.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

const QStringList TYPE_ENABLED{QStringLiteral("type"), QStringLiteral("enabled")};
constexpr double NOISE_FIGURE = 12.0; // dB, the scene's

Scene quiet_scene() {
    Scene s;
    s.noise_figure = NOISE_FIGURE;
    s.ripple_db = 0.0;
    s.iq_dc_offset_dbfs = -120.0;
    return s;
}

SimulatorOptions with_scene(const Scene& scene) {
    SimulatorOptions o;
    o.scene = scene;
    return o;
}

struct FunctionRig : LivePlotRig<MarkerBench> {
    explicit FunctionRig(const Scene& scene) : LivePlotRig<MarkerBench>(with_scene(scene)) {
        bench.controller->apply_app_options(
            {{QStringLiteral("measurement_mode"), QStringLiteral("Analyzer")}});
    }
    // A resolution of 30.5 kHz: over 1300 points in the 40 MHz window.
    void fine() {
        bench.controller->apply_settings({{"rbw", 30517.6}});
        QVERIFY(wait_captures(3));
    }
    double bin_width() const {
        const QVector<double>& f = bench.plot->traces()[0]->freq_range();
        return (f.last() - f.first()) / (f.size() - 1);
    }
};

} // namespace

class LiveFunctionTests : public QObject {
    Q_OBJECT

private slots:
    void next_peak_reaches_a_spur_ten_db_above_the_noise_data();
    void next_peak_reaches_a_spur_ten_db_above_the_noise();
};

void LiveFunctionTests::next_peak_reaches_a_spur_ten_db_above_the_noise_data() {
    // Each run is a fresh draw of the noise.
    QTest::addColumn<int>("run");
    for (int run = 1; run <= 3; ++run)
        QTest::addRow("run %d", run) << run;
}

void LiveFunctionTests::next_peak_reaches_a_spur_ten_db_above_the_noise() {
    // The noise as the trace shows it (its mean power per point, away from the tuning), from a
    // first run of the same window without signals; then a strong tone and a spur 10 dB above
    // that noise.
    double noise = 0.0;
    {
        FunctionRig probe(quiet_scene());
        QVERIFY(probe.attach());
        QVERIFY(probe.settle_on(2980e6, 40e6));
        probe.fine();
        const auto& cap = probe.captures.last();
        double sum = 0.0;
        int m = 0;
        for (int i = 0; i < cap.freq.size(); ++i)
            if (cap.freq[i] > 3002e6 && cap.freq[i] < 3018e6) {
                sum += std::pow(10.0, cap.power[i] / 10.0);
                ++m;
            }
        QVERIFY(m > 100);
        noise = 10.0 * std::log10(sum / m);
    }
    Scene scene = quiet_scene();
    scene.tones.append({2990e6, -40.0});
    scene.tones.append({3007e6, noise + 10.0});
    FunctionRig rig(scene);
    QVERIFY(rig.attach());
    QVERIFY(rig.settle_on(2980e6, 40e6));
    rig.fine();
    const double bin = rig.bin_width();
    rig.bench.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    // The trace runs for a few captures before it is held, as on the bench.
    QVERIFY(rig.wait_captures(4));
    rig.bench.controller->apply_trace_options(0, {QStringLiteral("pause")}, {true});
    rig.bench.set(0, {QStringLiteral("peak")}, {true});
    auto at = [&](double f) {
        return std::abs(rig.bench.option(0, "freq").toDouble() - f) <= 2 * bin;
    };
    auto where = [&] { return QString::number(rig.bench.option(0, "freq").toDouble(), 'f', 0); };
    QVERIFY2(at(2990e6), qPrintable(where()));
    // One press of Next Peak, and one of Next Peak Right from the strong tone: the spur. Nothing
    // below or beyond it stands out: pressing again leaves the marker there.
    rig.bench.set(0, {QStringLiteral("next_peak")}, {true});
    QVERIFY2(at(3007e6), qPrintable(where()));
    rig.bench.set(0, {QStringLiteral("next_peak")}, {true});
    QVERIFY2(at(3007e6), qPrintable(where()));
    rig.bench.set(0, {QStringLiteral("peak")}, {true});
    rig.bench.set(0, {QStringLiteral("peak_right")}, {true});
    QVERIFY2(at(3007e6), qPrintable(where()));
    rig.bench.set(0, {QStringLiteral("peak_right")}, {true});
    QVERIFY2(at(3007e6), qPrintable(where()));
}

int run_live_function_tests(int argc, char** argv) {
    LiveFunctionTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_live_functions.moc"
