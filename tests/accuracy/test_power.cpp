// Powers against physics: the noise floor against kTB + noise figure + attenuation + 10 log(RBW),
// the channel power of a band against the power put into it, and the occupied bandwidth of a
// band-limited signal against its width; in block captures and sweeps.

#include "accuracy_bench.h"
#include "support/test_registry.h"

#include "core/state.h"
#include "device/dsp.h"
#include "device/resolution.h"

#include <cmath>

namespace {

constexpr double KTB = -174.0; // dBm/Hz at 290 K

// Mean power (dBm) of the points from lo to hi.
double mean_power(const Spectrum& s, double lo, double hi) {
    double sum = 0.0;
    int n = 0;
    for (int i = 0; i < s.freq.size(); ++i)
        if (s.freq[i] >= lo && s.freq[i] <= hi) {
            sum += std::pow(10.0, s.power[i] / 10.0);
            ++n;
        }
    return n ? 10.0 * std::log10(sum / n) : std::nan("");
}

// The points from lo to hi, as the channel-power band takes them.
QVector<double> band(const Spectrum& s, double lo, double hi) {
    QVector<double> out;
    for (int i = 0; i < s.freq.size(); ++i)
        if (s.freq[i] >= lo && s.freq[i] <= hi)
            out << s.power[i];
    return out;
}

struct View {
    const char* name;
    double start, stop;
};
// Block captures across the decimation rows, and sweeps above and below 50 MHz.
const View VIEWS[] = {
    {"block 30 MHz, decimation 1", 2400e6, 2430e6},
    {"block 20 MHz, decimation 4", 2400e6, 2420e6},
    {"block 5 MHz, decimation 16", 2400e6, 2405e6},
    {"block 1 MHz, decimation 64", 2400e6, 2401e6},
    {"block 150 kHz, decimation 512", 2400e6, 2400.15e6},
    {"sweep 200 MHz", 2300e6, 2500e6},
    {"sweep below 50 MHz", 10e6, 45e6},
};

} // namespace

class PowerTests : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() { AccuracyBench::release(); }

    void noise_floor_is_thermal_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        QTest::addColumn<double>("rbw");
        QTest::addColumn<int>("attenuation");
        for (const View& v : VIEWS) {
            const double span = v.stop - v.start;
            // A fine and a coarse RBW of the view, at no and at full attenuation.
            for (double rbw : {span / 20000, span / 500})
                for (int att : {0, 30})
                    QTest::addRow("%s, RBW %g Hz, %d dB", v.name, rbw, att)
                        << v.start << v.stop << rbw << att;
        }
    }
    // The average detector (RMS power per point) on an empty input: what is left is the
    // receiver's own noise in the resolution filter's bandwidth.
    void noise_floor_is_thermal() {
        QFETCH(double, start);
        QFETCH(double, stop);
        QFETCH(double, rbw);
        QFETCH(int, attenuation);
        AccuracyBench* shared = AccuracyBench::shared(clean_scene());
        QVERIFY(shared);
        AccuracyBench& bench = *shared;
        bench.view(start, stop, rbw, "Average", attenuation);
        Spectrum s;
        QVERIFY(bench.single(&s));
        QCOMPARE(bench.sim.settings().psfm_gain, QString("HIGH"));
        const double nf = clean_scene().noise_figure + attenuation;
        const double expected = KTB + nf + 10.0 * std::log10(bench.c.state()->rbw());
        const double floor = mean_power(s, s.freq.first(), s.freq.last());
        qInfo("%s, %d dB: floor %.2f dBm, kTB + NF + att + 10 log(RBW) %.2f dBm (%+.2f dB)",
              qPrintable(bench.mode()), attenuation, floor, expected, floor - expected);
        QVERIFY2(std::abs(floor - expected) <= 1.5, qPrintable(QString::number(floor - expected)));
    }

    void channel_power_is_the_power_in_the_band_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        QTest::addColumn<double>("rbw");
        QTest::addColumn<QString>("signal");
        for (const View& v : VIEWS) {
            const double span = v.stop - v.start;
            for (double rbw : {span / 5000, span / 500})
                QTest::addRow("%s, RBW %g Hz, tone", v.name, rbw)
                    << v.start << v.stop << rbw << QString("tone");
            QTest::addRow("%s, RBW %g Hz, band", v.name, span / 5000)
                << v.start << v.stop << span / 5000 << QString("band");
        }
    }
    // A tone or a flat band of a fifth of the view at -40 dBm, with the channel-power band half
    // the view wide around it, as the measurement panel puts it. The signals stand off the
    // centre: an I/Q block's own LO, a few bins above the centre, is removed with its DC offset.
    // A band of noise read through one window scatters by about 1 / sqrt(its width in RBWs):
    // four readings are averaged, as the trace's averaging would, which keeps that near 0.1 dB.
    void channel_power_is_the_power_in_the_band() {
        QFETCH(double, start);
        QFETCH(double, stop);
        QFETCH(double, rbw);
        QFETCH(QString, signal);
        const double span = stop - start;
        const double centre = start + 0.57 * span + 1234.5;
        const double level = -40.0;
        Scene scene = clean_scene();
        if (signal == "tone")
            scene.tones = {{centre, level}};
        else
            scene.wideband = {{centre, span / 5, level}};
        AccuracyBench* shared = AccuracyBench::shared(scene);
        QVERIFY(shared);
        AccuracyBench& bench = *shared;
        bench.c.apply_app_options({{"measurement_mode", QString("Channel Power")}});
        bench.view(start, stop, rbw, "Peak");
        const double noise_bw = resolution::noise_bandwidth(bench.c.state()->rbw());
        const int readings = signal == "tone" ? 1 : 4;
        double sum = 0.0;
        for (int r = 0; r < readings; ++r) {
            Spectrum s;
            QVERIFY(bench.single(&s));
            sum += std::pow(10.0,
                            calculate_channel_power(band(s, centre - span / 4, centre + span / 4),
                                                    s.spacing(), noise_bw) /
                                10.0);
        }
        const double power = 10.0 * std::log10(sum / readings);
        qInfo("%s, %s: channel power %.3f dBm for %.1f dBm (%+.3f dB)", qPrintable(bench.mode()),
              qPrintable(signal), power, level, power - level);
        QVERIFY2(std::abs(power - level) <= 0.5, qPrintable(QString::number(power - level)));
    }

    void occupied_bandwidth_is_the_signal_width_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        for (const View& v : VIEWS)
            QTest::addRow("%s", v.name) << v.start << v.stop;
    }
    // A flat band of a fifth of the view: 99 % of its power lies in 99 % of its width.
    void occupied_bandwidth_is_the_signal_width() {
        QFETCH(double, start);
        QFETCH(double, stop);
        const double span = stop - start;
        const double width = span / 5;
        const double rbw = span / 2000;
        Scene scene = clean_scene();
        scene.wideband = {{start + span / 2, width, -40.0}};
        AccuracyBench* shared = AccuracyBench::shared(scene);
        QVERIFY(shared);
        AccuracyBench& bench = *shared;
        bench.c.apply_app_options({{"measurement_mode", QString("Occupied Bandwidth")}});
        bench.view(start, stop, rbw, "Peak");
        Spectrum s;
        QVERIFY(bench.single(&s));
        const OccupiedBandwidth ob =
            calculate_occupied_bw(s.power, s.freq.last() - s.freq.first(), 99.0);
        const double expected = 0.99 * width;
        qInfo("%s: occupied bandwidth %.6g Hz for %.6g Hz (%+.2f %%)", qPrintable(bench.mode()),
              ob.bandwidth, expected, 100.0 * (ob.bandwidth / expected - 1.0));
        // The resolution filter's skirts widen the edges by about an RBW.
        QVERIFY2(std::abs(ob.bandwidth - expected) <= 0.02 * width + 2 * rbw,
                 qPrintable(QString::number(ob.bandwidth)));
    }
};

REGISTER_TEST(PowerTests);
#include "test_power.moc"
