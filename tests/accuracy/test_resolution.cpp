// The resolution filter's width against the RBW set: the -3 dB width of a tone's response is the
// RBW within 10 %, in block captures and sweeps, for RBWs across the lists the analyzer offers.

#include "accuracy_bench.h"
#include "support/test_registry.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// The -3 dB width of the response, from points sampled at offsets (Hz from the tone, power
// relative to the tone's level in dB): where the response, walked out from its highest offset,
// first falls through -3 dB on each side, interpolated between the samples there.
double width_3db(std::vector<std::pair<double, double>> samples) {
    std::sort(samples.begin(), samples.end());
    const auto top =
        std::max_element(samples.begin(), samples.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    const int peak = int(top - samples.begin());
    auto crossing = [&](int step) {
        for (int i = peak; i + step >= 0 && i + step < int(samples.size()); i += step) {
            const auto& a = samples[i];
            const auto& b = samples[i + step];
            if (b.second <= -3.0103 && a.second > -3.0103)
                return a.first + (b.first - a.first) * (a.second + 3.0103) / (a.second - b.second);
        }
        return std::nan("");
    };
    return crossing(1) - crossing(-1);
}

} // namespace

class ResolutionTests : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() { AccuracyBench::release(); }

    void tone_is_rbw_wide_at_3_db_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        QTest::addColumn<double>("rbw");
        const struct {
            const char* name;
            double start, stop;
            QVector<double> rbws;
        } views[] = {
            {"block 30 MHz, decimation 1", 2400e6, 2430e6, {1e3, 30e3, 300e3}},
            {"block 20 MHz, decimation 4", 2400e6, 2420e6, {100.0, 10e3, 100e3}},
            {"block 10 MHz, decimation 8", 2400e6, 2410e6, {300.0, 3e3}},
            {"block 2 MHz, decimation 32", 2400e6, 2402e6, {10.0, 1e3}},
            {"block 150 kHz, decimation 512", 2400e6, 2400.15e6, {6.0, 3e3}},
            {"block 50 kHz, HDR", 2400e6, 2400.05e6, {1.0, 100.0}},
            {"sweep 100 MHz", 2400e6, 2500e6, {1e3, 100e3, 781250.0}},
            {"sweep 1 GHz", 1500e6, 2500e6, {300e3}},
            {"sweep below 50 MHz", 10e6, 45e6, {10e3}},
        };
        for (const auto& v : views)
            for (double rbw : v.rbws)
                QTest::addRow("%s, RBW %g Hz", v.name, rbw) << v.start << v.stop << rbw;
    }
    // Eight strong tones far apart, each a different fraction of a point off the grid: together
    // their points sample the response finely even where a point stands for a whole RBW (sweeps,
    // read with the sample detector so that each point is the response at its own frequency).
    void tone_is_rbw_wide_at_3_db() {
        QFETCH(double, start);
        QFETCH(double, stop);
        QFETCH(double, rbw);
        constexpr int TONES = 8;
        // Together the eight stay far below full scale (-10 dBm at 0 dB attenuation).
        const double level = -40.0;
        const double span = stop - start;
        // The point spacing is found from a first reading; the tones then sit at eighths of it.
        AccuracyBench* shared = AccuracyBench::shared(clean_scene());
        QVERIFY(shared);
        AccuracyBench& bench = *shared;
        bench.view(start, stop, rbw, "Sample");
        Spectrum grid;
        QVERIFY(bench.single(&grid));
        const double dx = grid.spacing();
        QVector<double> tones;
        for (int k = 0; k < TONES; ++k) {
            const double nominal = start + span * (k + 1) / (TONES + 1);
            const double on_grid =
                grid.freq.first() + std::round((nominal - grid.freq.first()) / dx) * dx;
            tones << on_grid + dx * k / TONES;
            bench.sim.scene().tones.append({tones.last(), level});
        }
        Spectrum s;
        QVERIFY(bench.single(&s));
        std::vector<std::pair<double, double>> samples;
        for (double tone : tones)
            for (int i = 0; i < s.freq.size(); ++i)
                if (std::abs(s.freq[i] - tone) <= 1.5 * rbw)
                    samples.push_back({s.freq[i] - tone, s.power[i] - level});
        const double width = width_3db(samples);
        qInfo("%s: -3 dB width %.4g Hz for RBW %.4g Hz (%.3f), points %.4g Hz apart",
              qPrintable(bench.mode()), width, rbw, width / rbw, dx);
        QVERIFY2(std::abs(width / rbw - 1.0) <= 0.10, qPrintable(QString::number(width / rbw)));
    }
};

REGISTER_TEST(ResolutionTests);
#include "test_resolution.moc"
