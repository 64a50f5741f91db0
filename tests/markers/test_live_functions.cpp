// The marker functions and the steered peak search against the simulated analyzer, on scenes
// whose truth is written down here: thermal noise of kTB + noise figure + attenuation, a
// wideband signal of known total power, and a spur 10 dB above the noise beside a strong tone
// over some 1300 points of peak-detected noise whose own maxima reach 7 to 9 dB above its mean.

#include "markers_tests.h"
#include "support/live_plot_rig.h"

#include "core/recent_spectra.h"
#include "displays/marker_label.h"
#include "displays/table_widgets.h"
#include "displays/trace.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

const QStringList TYPE_ENABLED{QStringLiteral("type"), QStringLiteral("enabled")};
// Thermal noise at 290 K, dBm/Hz.
constexpr double KTB = -174.0;
constexpr double NOISE_FIGURE = 12.0; // dB, the scene's

struct FunctionRig : LivePlotRig<MarkerBench> {
    explicit FunctionRig(const Scene& scene)
        : LivePlotRig<MarkerBench>(with_scene(scene)), table(bench.controller.get()),
          label(bench.controller.get()) {
        bench.controller->apply_app_options(
            {{QStringLiteral("measurement_mode"), QStringLiteral("Analyzer")}});
    }
    double value(int m) const { return bench.option(m, "function_value").toDouble(); }
    bool has_value(int m) const { return bench.option(m, "function_value").isValid(); }
    // A resolution of 30.5 kHz: over 1300 points in the 40 MHz window.
    void fine() {
        bench.controller->apply_settings({{"rbw", 30517.6}});
        QVERIFY(wait_captures(3));
    }
    double bin_width() const {
        const QVector<double>& f = bench.plot->traces()[0]->freq_range();
        return (f.last() - f.first()) / (f.size() - 1);
    }

    MarkerTable table;
    MarkerLabel label;
};

} // namespace

class LiveFunctionTests : public QObject {
    Q_OBJECT

private slots:
    void noise_marker_reads_thermal_noise_data();
    void noise_marker_reads_thermal_noise();
    void band_power_of_a_wideband_signal_data();
    void band_power_of_a_wideband_signal();
    void next_peak_reaches_a_spur_ten_db_above_the_noise_data();
    void next_peak_reaches_a_spur_ten_db_above_the_noise();
};

void LiveFunctionTests::noise_marker_reads_thermal_noise_data() {
    // A 40 MHz window is a sweep of peak-detected points an RBW apart; a 20 MHz one a block
    // whose points are its bins.
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("span");
    QTest::addColumn<int>("attenuator");
    QTest::addColumn<double>("noise_span");
    QTest::newRow("sweep, 30 dB") << 2980e6 << 40e6 << 30 << 20e6;
    QTest::newRow("sweep, 10 dB") << 2980e6 << 40e6 << 10 << 20e6;
    QTest::newRow("block, 30 dB") << 2985e6 << 20e6 << 30 << 8e6;
}

void LiveFunctionTests::noise_marker_reads_thermal_noise() {
    QFETCH(double, start);
    QFETCH(double, span);
    QFETCH(int, attenuator);
    QFETCH(double, noise_span);
    FunctionRig rig(thermal_scene(NOISE_FIGURE));
    QVERIFY(rig.attach());
    rig.bench.controller->apply_device_settings(
        {{"attenuator", QVariant::fromValue<qlonglong>(attenuator)}});
    QVERIFY(rig.settle_on(start, span));
    rig.fine();
    rig.bench.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    // Off the tuning frequency, over noise alone.
    rig.bench.set(
        0, {QStringLiteral("freq"), QStringLiteral("function"), QStringLiteral("function_span")},
        {values::real(2995e6), QStringLiteral("Noise"), values::real(noise_span)});
    QVERIFY(rig.wait_captures(2));
    QTRY_VERIFY(rig.has_value(0));
    const double truth = KTB + NOISE_FIGURE + attenuator;
    qInfo("noise marker %.2f dBm/Hz, kTB + NF + attenuation %.1f dBm/Hz", rig.value(0), truth);
    QVERIFY2(std::abs(rig.value(0) - truth) < 1.0,
             qPrintable(QString("%1 dBm/Hz against %2").arg(rig.value(0)).arg(truth)));
    // The read-outs say the same.
    QVERIFY2(rig.label.text().contains(QStringLiteral(" dBm/Hz")), qPrintable(rig.label.text()));
    QVERIFY(rig.table.item(1, 5)->text().startsWith(QStringLiteral("Noise -1")));
}

void LiveFunctionTests::band_power_of_a_wideband_signal_data() {
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("span");
    QTest::newRow("sweep") << 2980e6 << 40e6;
    QTest::newRow("block") << 2985e6 << 30e6;
}

void LiveFunctionTests::band_power_of_a_wideband_signal() {
    QFETCH(double, start);
    QFETCH(double, span);
    // 20 MHz of -45 dBm total at 3 GHz; without the attenuator the noise in the band lies some
    // 40 dB below it.
    Scene scene = thermal_scene(NOISE_FIGURE);
    scene.wideband.append({3000e6, 20e6, -45.0});
    FunctionRig rig(scene);
    QVERIFY(rig.attach());
    rig.bench.controller->apply_device_settings(
        {{"attenuator", QVariant::fromValue<qlonglong>(0)}});
    QVERIFY(rig.settle_on(start, span));
    rig.fine();
    rig.bench.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    rig.bench.set(
        0, {QStringLiteral("freq"), QStringLiteral("function"), QStringLiteral("function_span")},
        {values::real(3000e6), QStringLiteral("Band Power"), values::real(24e6)});
    QVERIFY(rig.wait_captures(2));
    QTRY_VERIFY(rig.has_value(0));
    // A band of noise-like signal read in one capture scatters by about 1 / sqrt(its width in
    // RBWs), some 0.2 dB here: four captures' readings are averaged, as an operator reads it.
    double sum = 0.0;
    for (int c = 0; c < 4; ++c) {
        QVERIFY(rig.wait_captures(1));
        sum += std::pow(10.0, rig.value(0) / 10.0);
    }
    const double power = 10.0 * std::log10(sum / 4);
    qInfo("band power %.2f dBm of a -45 dBm signal", power);
    QVERIFY2(std::abs(power - -45.0) < 0.5, qPrintable(QString("%1 dBm against -45").arg(power)));
    QVERIFY(rig.table.item(1, 5)->text().startsWith(QStringLiteral("Band -4")));
}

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
        FunctionRig probe(thermal_scene(NOISE_FIGURE));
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
    Scene scene = thermal_scene(NOISE_FIGURE);
    scene.tones.append({2990e6, -40.0});
    scene.tones.append({3007e6, noise + 10.0});
    FunctionRig rig(scene);
    QVERIFY(rig.attach());
    QVERIFY(rig.settle_on(2980e6, 40e6));
    rig.fine();
    const double bin = rig.bin_width();
    rig.bench.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    // The trace runs before it is held, as on the bench, for as many captures as the search
    // judges a peak on: the fewer captures, the higher the noise's own maxima reach in their
    // mean.
    QVERIFY(rig.wait_captures(RecentSpectra::DEPTH));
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
