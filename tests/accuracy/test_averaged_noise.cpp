// Noise read off an averaged trace against physics. The trace's Average mode and the video filter
// average each point's level in dB over the last captures; noise so averaged sits below its mean
// power (2.51 dB for many captures), and what reads it as power must read the mean power all the
// same: the noise marker kTB + noise figure + attenuation, whatever the trace's averaging. Through
// the real window parts (trace, marker) on the simulated analyzer.

#include "support/live_plot_rig.h"
#include "support/test_registry.h"

#include "core/spectrum_measures.h"
#include "core/state.h"
#include "device/resolution.h"
#include "displays/trace.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace {

constexpr double KTB = -174.0;        // dBm/Hz at 290 K
constexpr double NOISE_FIGURE = 12.0; // dB, the scene's
constexpr int ATTENUATION = 20;       // dB, which adds to the noise figure
constexpr double MARKER_AT = 2995e6;  // Hz, away from the tuning frequency
constexpr double NOISE_SPAN = 8e6;    // Hz the noise marker and band power cover

struct NoiseRig : LivePlotRig<PlotBench> {
    NoiseRig() : LivePlotRig<PlotBench>(with_scene(thermal_scene(NOISE_FIGURE))) {}
    OptionMap marker(int m) const { return bench.controller->marker_options().value(m); }
    QString mode() const {
        return QStringLiteral("%1 %2, RBW %3 Hz")
            .arg(bench.controller->state()->capturemode(),
                 bench.controller->plot_options().value("detector").toString())
            .arg(bench.controller->state()->rbw());
    }
};

std::unique_ptr<NoiseRig>& kept() {
    static std::unique_ptr<NoiseRig> rig;
    return rig;
}

} // namespace

class AveragedNoiseTests : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() { kept().reset(); }

    void bias_of_simulated_points_data() {
        QTest::addColumn<QString>("detector");
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("captures");
        for (const char* d : {"Sample", "Average", "Peak"})
            for (int samples : {2, 4})
                for (int captures : {1, 2, 10, 100}) {
                    if (QString(d) == "Sample" && samples > 2)
                        continue;
                    QTest::addRow("%s of %d, %d captures", d, samples, captures)
                        << QString(d) << samples << captures;
                }
    }
    // Points drawn as the detectors make them from unit-mean exponential powers (one of them,
    // their mean, their highest), each averaged in dB over the captures: the mean power of many
    // such points, over the mean power of one capture's, is the bias the noise marker takes
    // back. The draw's scatter is at most one point's relative spread (1) over sqrt(points).
    void bias_of_simulated_points() {
        QFETCH(QString, detector);
        QFETCH(int, samples);
        QFETCH(int, captures);
        namespace sm = spectrum_measures;
        std::mt19937_64 rng(1234 + samples * 1000 + captures);
        std::exponential_distribution<double> exponential(1.0);
        const bool peak = detector == "Peak";
        const int drawn = detector == "Sample" ? 1 : samples;
        auto point = [&] {
            double v = exponential(rng);
            for (int i = 1; i < drawn; ++i)
                v = peak ? std::max(v, exponential(rng)) : v + exponential(rng);
            return peak ? v : v / drawn;
        };
        const int points = 2000000 / std::max(captures, 10) + 20000;
        double averaged = 0.0, single = 0.0;
        for (int p = 0; p < points; ++p) {
            double log_sum = 0.0;
            for (int c = 0; c < captures; ++c)
                log_sum += std::log(point());
            averaged += std::exp(log_sum / captures);
            single += point();
        }
        const double measured = 10.0 * std::log10(averaged / single);
        sm::PointBandwidth bw;
        bw.detector = detector == "Peak"      ? sm::Detector::Peak
                      : detector == "Average" ? sm::Detector::Average
                                              : sm::Detector::Sample;
        if (detector == "Peak")
            bw.peak_samples = samples;
        if (detector == "Average")
            bw.average_samples = samples;
        const double model = sm::log_average_bias_db(bw, captures);
        const double tolerance = 4.0 * 4.343 * std::sqrt(2.0 / points);
        QVERIFY2(std::abs(measured - model) <= tolerance,
                 qPrintable(QString("drawn %1 dB, rule %2 dB, tolerance %3 dB")
                                .arg(measured)
                                .arg(model)
                                .arg(tolerance)));
    }

    void noise_marker_on_averaged_trace_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("span");
        QTest::addColumn<QString>("detector");
        QTest::addColumn<QString>("averaging");
        QTest::addColumn<int>("count");
        const struct {
            const char* name;
            double start, span;
            const char* detector;
        } views[] = {{"20 MHz, peak", 2985e6, 20e6, "Peak"},
                     {"20 MHz, average", 2985e6, 20e6, "Average"},
                     {"20 MHz, sample", 2985e6, 20e6, "Sample"},
                     {"40 MHz, peak", 2980e6, 40e6, "Peak"},
                     {"40 MHz, average", 2980e6, 40e6, "Average"},
                     {"40 MHz, sample", 2980e6, 40e6, "Sample"}};
        for (const auto& v : views) {
            QTest::addRow("%s, clear/write", v.name)
                << v.start << v.span << QString(v.detector) << QString("Clear/Write") << 1;
            for (int count : {1, 2, 10, 100})
                QTest::addRow("%s, average %d", v.name, count)
                    << v.start << v.span << QString(v.detector) << QString("Average") << count;
            QTest::addRow("%s, video 10", v.name)
                << v.start << v.span << QString(v.detector) << QString("Video") << 10;
        }
    }
    void noise_marker_on_averaged_trace() {
        QFETCH(double, start);
        QFETCH(double, span);
        QFETCH(QString, detector);
        QFETCH(QString, averaging);
        QFETCH(int, count);
        if (!kept()) {
            kept() = std::make_unique<NoiseRig>();
            QVERIFY(kept()->attach());
            kept()->bench.controller->apply_app_options(
                {{QStringLiteral("measurement_mode"), QStringLiteral("Analyzer")}});
            kept()->bench.controller->apply_device_settings(
                {{"attenuator", QVariant::fromValue<qlonglong>(ATTENUATION)}});
        }
        NoiseRig& rig = *kept();
        SpecAController* c = rig.bench.controller.get();
        QVERIFY(rig.settle_on(start, span));
        c->apply_settings({{"rbw_auto", false}});
        c->apply_settings({{"rbw", 30517.6}});
        QVERIFY(rig.wait_captures(3));
        // The channel-power band after the window, which moving resets it to.
        c->apply_plot_options(
            {{"detector", detector},
             {"vbw_ratio_filtered", qlonglong(averaging == "Video" ? count : 1)},
             {"channel_power", true},
             {"channel_power_region", values::group({values::real(MARKER_AT - NOISE_SPAN / 2),
                                                     values::real(MARKER_AT + NOISE_SPAN / 2)})}});
        c->apply_trace_options(-1, {QStringLiteral("average")}, {double(count)});
        c->apply_trace_options(
            0, {QStringLiteral("mode")},
            {averaging == "Average" ? QStringLiteral("Average") : QStringLiteral("Clear/Write")});
        c->apply_trace_options(0, {QStringLiteral("clear")}, {true});
        c->apply_marker_options(0, {QStringLiteral("type"), QStringLiteral("enabled")},
                                {QStringLiteral("Normal"), true});
        c->apply_marker_options(
            0,
            {QStringLiteral("freq"), QStringLiteral("function"), QStringLiteral("function_span")},
            {values::real(MARKER_AT), QStringLiteral("Noise"), values::real(NOISE_SPAN)});
        c->apply_marker_options(1,
                                {QStringLiteral("type"), QStringLiteral("enabled"),
                                 QStringLiteral("freq"), QStringLiteral("function"),
                                 QStringLiteral("function_span")},
                                {QStringLiteral("Normal"), true, values::real(MARKER_AT),
                                 QStringLiteral("Band Power"), values::real(NOISE_SPAN)});
        Trace* trace = rig.bench.trace(0);
        const int full = averaging == "Clear/Write" ? 1 : count + 1;
        QTRY_VERIFY_WITH_TIMEOUT(trace->log_averaged_count() >= full, 120000);
        QVERIFY(rig.wait_captures(2));
        const int captures = trace->log_averaged_count();
        const double noise = rig.marker(0).value("function_value").toDouble();
        const double band = rig.marker(1).value("function_value").toDouble();
        const double channel = c->trace_options().value(0).value("channel_power").toDouble();
        const double density = KTB + NOISE_FIGURE + ATTENUATION;
        const double in_band = density + 10.0 * std::log10(NOISE_SPAN);
        qInfo("%s, %d captures averaged in dB: noise marker %+.2f dB, band power %+.2f dB, "
              "channel power %+.2f dB (against kTB + NF + att [+ 10 log(band)])",
              qPrintable(rig.mode()), captures, noise - density, band - in_band, channel - in_band);
        // The scatter: each point's power is the geometric mean of N exponential powers, whose
        // relative spread is sqrt(Gamma(1 + 2/N)^N / Gamma(1 + 1/N)^2N - 1) (1 for one capture),
        // and the marker's mean holds one independent sample per noise bandwidth of its span.
        // Four of those spreads, and half a dB for the simulated floor and the detector's model.
        const double n = captures;
        const double spread = std::sqrt(
            std::exp(n * std::lgamma(1.0 + 2.0 / n) - 2.0 * n * std::lgamma(1.0 + 1.0 / n)) - 1.0);
        const double independent = NOISE_SPAN / resolution::noise_bandwidth(c->state()->rbw());
        const double tolerance = 0.5 + 4.0 * 4.343 * spread / std::sqrt(independent);
        QVERIFY2(std::abs(noise - density) <= tolerance,
                 qPrintable(QString("%1 dBm/Hz against %2, tolerance %3 dB")
                                .arg(noise)
                                .arg(density)
                                .arg(tolerance)));
    }
};

REGISTER_TEST(AveragedNoiseTests);
#include "test_averaged_noise.moc"
