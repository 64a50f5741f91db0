// Tones against their truth: a tone's level on the point that shows it, wherever it falls between
// bins, and the frequency the axis gives it, across the view of block captures of every decimation
// and of sweeps.

#include "accuracy_bench.h"
#include "support/test_registry.h"

#include <cmath>

namespace {

// The tone's frequency as the points around it tell it: the power-weighted centre of the points
// within `width` Hz of the highest one. The resolution filter is symmetric, so on an honest axis
// this lands on the tone.
double centre_of(const Spectrum& s, int peak, double width) {
    double sum = 0.0, moment = 0.0;
    for (int i = 0; i < s.freq.size(); ++i) {
        if (std::abs(s.freq[i] - s.freq[peak]) > width)
            continue;
        const double p = std::pow(10.0, s.power[i] / 10.0);
        sum += p;
        moment += p * s.freq[i];
    }
    return moment / sum;
}

} // namespace

class ToneTests : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() { AccuracyBench::release(); }

    void tone_reads_its_level_and_frequency_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        QTest::addColumn<double>("rbw");
        QTest::addColumn<double>("at"); // where the tone stands, as a fraction of the view
        // Block captures in every decimation row of the automatic mode, the tone at 10 %, the
        // centre and 90 % of the view, off the bin grid (a third of a kilohertz and change).
        const struct {
            const char* name;
            double start, stop, rbw;
        } views[] = {
            {"block 30 MHz, decimation 1", 2400e6, 2430e6, 30e3},
            {"block 20 MHz, decimation 4", 2400e6, 2420e6, 10e3},
            {"block 10 MHz, decimation 8", 2400e6, 2410e6, 3e3},
            {"block 2 MHz, decimation 32", 2400e6, 2402e6, 1e3},
            {"block 500 kHz, decimation 128", 2400e6, 2400.5e6, 300.0},
            {"block 50 kHz, HDR", 2400e6, 2400.05e6, 100.0},
            {"sweep 200 MHz", 2300e6, 2500e6, 100e3},
            {"sweep 1 GHz", 1500e6, 2500e6, 300e3},
        };
        for (const auto& v : views)
            for (double at : {0.1, 0.5, 0.9})
                QTest::addRow("%s, tone at %d %%", v.name, int(std::lround(at * 100)))
                    << v.start << v.stop << v.rbw << at;
    }
    void tone_reads_its_level_and_frequency() {
        QFETCH(double, start);
        QFETCH(double, stop);
        QFETCH(double, rbw);
        QFETCH(double, at);
        const double tone = start + at * (stop - start) + 333.3;
        const double level = -20.0;
        Scene scene = clean_scene();
        scene.tones = {{tone, level}};
        AccuracyBench* shared = AccuracyBench::shared(scene);
        QVERIFY(shared);
        AccuracyBench& bench = *shared;
        bench.view(start, stop, rbw);
        Spectrum s;
        QVERIFY(bench.single(&s));
        const int peak = s.peak_near(tone, 2 * rbw);
        QVERIFY2(peak >= 0, qPrintable(bench.mode()));
        const double dx = s.spacing();
        const double found = dx < rbw / 2 ? centre_of(s, peak, rbw) : s.freq[peak];
        const double error_points = (found - tone) / dx;
        qInfo("%s: tone %.1f Hz reads %.3f dBm at %.1f Hz (%+.3f points of %.1f Hz)",
              qPrintable(bench.mode()), tone, s.power[peak], found, error_points, dx);
        // Within 0.1 dB wherever the tone falls between bins; the noise, 80 dB and more below,
        // moves it by a thousandth of that.
        QVERIFY2(std::abs(s.power[peak] - level) <= 0.1,
                 qPrintable(QString::number(s.power[peak])));
        // Where several points show the tone (blocks) their centre is the tone's frequency; where
        // one point stands for the whole width (sweeps) the tone lies within that point's width.
        if (dx < rbw / 2)
            QVERIFY2(std::abs(error_points) <= 0.15, qPrintable(QString::number(error_points)));
        else
            QVERIFY2(std::abs(error_points) <= 0.5 + 0.1,
                     qPrintable(QString::number(error_points)));
    }
};

REGISTER_TEST(ToneTests);
#include "test_tones.moc"
