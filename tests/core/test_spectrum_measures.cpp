// The spectrum measures against scenes whose truth is written down here: noise of a known
// density, flat bands of known power, a Gaussian line of known width, a carrier with a known
// adjacent signal and tones in noise.

#include "core_tests.h"

#include "core/spectrum_measures.h"

#include <QtTest>

#include <cmath>
#include <complex>
#include <random>

using namespace spectrum_measures;

namespace {

constexpr double BIN_HZ = 1000.0;
constexpr double ENBW = 3.77; // bins, a flat-top window's
constexpr int POINTS = 4001;  // 1.000 to 1.004 GHz

struct Scene {
    std::vector<double> freq;
    std::vector<double> power;
    Spectrum spectrum() const { return {freq.data(), power.data(), static_cast<int>(freq.size())}; }
};

std::vector<double> axis() {
    std::vector<double> f(POINTS);
    for (int i = 0; i < POINTS; ++i)
        f[i] = 1e9 + i * BIN_HZ;
    return f;
}

// The flat-top window's coefficients: in the bin domain the window convolves the spectrum with
// a0, -a1/2, a2/2, -a3/2, a4/2 on either side. A tone on bin t gives the kernel times its
// amplitude around t; white noise gives bins correlated exactly as a windowed FFT's are, each
// exponentially distributed in power with mean (a0^2 + sum a_j^2 / 2) = ENBW x a0^2.
const double A[] = {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368};

std::vector<double> kernel() {
    std::vector<double> k(9);
    k[4] = A[0];
    for (int j = 1; j <= 4; ++j)
        k[4 + j] = k[4 - j] = (j % 2 ? -A[j] : A[j]) / 2.0;
    return k;
}

// Windowed FFT bins of white noise of `density` dBm/Hz plus tones (bin, dBm), as power (mW);
// tones sit on their bins and read their own power.
std::vector<double> bins(double density, int count,
                         const std::vector<std::pair<int, double>>& tones, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const std::vector<double> k = kernel();
    const double enbw = [&] {
        double s2 = 0.0;
        for (double c : k)
            s2 += c * c;
        return s2 / (A[0] * A[0]);
    }();
    // Per-bin noise power density x ENBW x bin width once windowed: each white bin carries
    // density x bin width / a0^2.
    const double white = std::pow(10.0, density / 10.0) * BIN_HZ / (A[0] * A[0]) * ENBW / enbw;
    std::vector<std::complex<double>> z(count + 8);
    for (auto& v : z)
        v = std::sqrt(white / 2.0) * std::complex<double>(gauss(rng), gauss(rng));
    for (const auto& [bin, dbm] : tones)
        z[bin + 4] += std::sqrt(std::pow(10.0, dbm / 10.0)) / A[0];
    std::vector<double> power(count);
    for (int i = 0; i < count; ++i) {
        std::complex<double> sum = 0.0;
        for (int j = 0; j < 9; ++j)
            sum += k[j] * z[i + j];
        power[i] = std::norm(sum);
    }
    return power;
}

// Those bins as display points of `k` bins each, combined by `detector` (dBm per point).
Scene points(const std::vector<double>& mw, Detector detector, int k) {
    Scene s{axis(), std::vector<double>(POINTS)};
    for (int i = 0; i < POINTS; ++i) {
        double combined = 0.0;
        for (int j = 0; j < k; ++j) {
            const double bin = mw[i * k + j];
            if (detector == Detector::Peak)
                combined = std::max(combined, bin);
            else if (detector == Detector::Average)
                combined += bin / k;
            else if (j == 0)
                combined = bin;
        }
        s.power[i] = 10.0 * std::log10(combined);
    }
    return s;
}

// Thermal noise of `density` dBm/Hz as bins of the window read it, `k` bins per point combined
// by `detector`.
Scene noise(double density, Detector detector, int k, unsigned seed) {
    return points(bins(density, POINTS * k, {}, seed), detector, k);
}

PointBandwidth bandwidth(Detector detector = Detector::Average, int k = 1) {
    PointBandwidth bw;
    bw.bin_hz = BIN_HZ;
    bw.enbw_bins = ENBW;
    bw.bins_per_point = k;
    bw.detector = detector;
    return bw;
}

// Flat density (dBm/Hz) in [lo, hi], nothing (-200 dBm/Hz) elsewhere, one bin per point.
void flat(Scene& s, double lo, double hi, double density) {
    for (int i = 0; i < POINTS; ++i)
        if (s.freq[i] >= lo && s.freq[i] <= hi)
            s.power[i] = density + 10.0 * std::log10(ENBW * BIN_HZ);
}

} // namespace

class SpectrumMeasureTests : public QObject {
    Q_OBJECT

private slots:
    void noise_density_corrects_detector_and_bandwidth_data() {
        QTest::addColumn<int>("detector");
        QTest::addColumn<int>("k");
        QTest::newRow("peak, one bin") << int(Detector::Peak) << 1;
        QTest::newRow("peak of 4 bins") << int(Detector::Peak) << 4;
        QTest::newRow("peak of 16 bins") << int(Detector::Peak) << 16;
        QTest::newRow("average of 4 bins") << int(Detector::Average) << 4;
        QTest::newRow("sample of 8 bins") << int(Detector::Sample) << 8;
    }
    void noise_density_corrects_detector_and_bandwidth() {
        QFETCH(int, detector);
        QFETCH(int, k);
        // kTB at 290 K plus a 10 dB noise figure and 20 dB of attenuation.
        const double truth = -174.0 + 10.0 + 20.0;
        const Scene s = noise(truth, Detector(detector), k, 7);
        const auto d =
            noise_density(s.spectrum(), 1.002e9, 200e3, bandwidth(Detector(detector), k));
        QVERIFY(d);
        QVERIFY2(std::abs(*d - truth) < 1.0, qPrintable(QString::number(*d)));
        // Outside the spectrum there is no figure.
        QVERIFY(!noise_density(s.spectrum(), 2e9, 200e3, bandwidth()));
    }

    void band_power_of_noise_and_flat_bands() {
        const double density = -150.0;
        const Scene n = noise(density, Detector::Average, 1, 3);
        // 1 MHz of -150 dBm/Hz holds -90 dBm.
        const auto p = band_power(n.spectrum(), 1.0015e9, 1.0025e9, bandwidth());
        QVERIFY(p);
        QVERIFY2(std::abs(*p - (-90.0)) < 0.5, qPrintable(QString::number(*p)));

        Scene f{axis(), std::vector<double>(POINTS, -200.0)};
        flat(f, 1.001e9, 1.0012e9, -130.0); // 200 kHz: -77 dBm
        const auto q = band_power(f.spectrum(), 1.0009e9, 1.0013e9, bandwidth());
        QVERIFY(q);
        QVERIFY2(std::abs(*q - (-130.0 + 10.0 * std::log10(200e3))) < 0.5,
                 qPrintable(QString::number(*q)));
        // A band between two points holds nothing to sum.
        QVERIFY(!band_power(f.spectrum(), 1.0010001e9, 1.0010002e9, bandwidth()));
    }

    void ndb_width_of_a_gaussian_line_data() {
        QTest::addColumn<double>("n");
        QTest::newRow("3 dB") << 3.0;
        QTest::newRow("10 dB") << 10.0;
        QTest::newRow("0.5 dB") << 0.5;
    }
    void ndb_width_of_a_gaussian_line() {
        QFETCH(double, n);
        // A line of -20 dBm at 1.002 GHz, Gaussian in power with sigma 30 kHz, over -120 dBm:
        // it is n dB down where 10 log10(e) x d^2 / (2 sigma^2) = n.
        const double sigma = 30e3;
        Scene s{axis(), std::vector<double>(POINTS)};
        for (int i = 0; i < POINTS; ++i) {
            const double d = s.freq[i] - 1.002e9;
            s.power[i] = std::max(-120.0, -20.0 - 10.0 * std::log10(std::exp(1.0)) * d * d /
                                                      (2 * sigma * sigma));
        }
        const double truth = 2.0 * sigma * std::sqrt(2.0 * n / (10.0 * std::log10(std::exp(1.0))));
        const auto w = ndb_bandwidth(s.spectrum(), 2000, n);
        QVERIFY(w);
        QVERIFY2(std::abs(w->width - truth) < 0.05 * truth,
                 qPrintable(QString("%1 against %2").arg(w->width).arg(truth)));
        QVERIFY(std::abs((w->low + w->high) / 2 - 1.002e9) < BIN_HZ);
        // A level that never falls so far before the spectrum ends has no width.
        QVERIFY(!ndb_bandwidth(s.spectrum(), 2000, 150.0));
        QVERIFY(!ndb_bandwidth(s.spectrum(), 2000, 0.0));
    }

    void acpr_of_a_carrier_with_a_known_neighbour() {
        // A 400 kHz carrier of -40 dBm total at 1.002 GHz; 600 kHz above it a 400 kHz signal
        // 30 dB weaker; 600 kHz below nothing but a floor 60 dB down.
        Scene s{axis(), std::vector<double>(POINTS, -200.0)};
        const double carrier_density = -40.0 - 10.0 * std::log10(400e3);
        flat(s, 1.0, 3e9, carrier_density - 60.0);
        flat(s, 1.0018e9, 1.0022e9, carrier_density);
        flat(s, 1.0024e9, 1.0028e9, carrier_density - 30.0);
        const AcprResult r = acpr(s.spectrum(), 1.002e9, 400e3,
                                  {{600e3, 400e3}, {1.2e6, 400e3}, {3e6, 400e3}}, bandwidth());
        QVERIFY(r.carrier_dbm);
        QVERIFY2(std::abs(*r.carrier_dbm - (-40.0)) < 0.5,
                 qPrintable(QString::number(*r.carrier_dbm)));
        QCOMPARE(r.channels.size(), std::size_t(3));
        QVERIFY(r.channels[0].upper_dbc && r.channels[0].lower_dbc);
        QVERIFY2(std::abs(*r.channels[0].upper_dbc - (-30.0)) < 1.0,
                 qPrintable(QString::number(*r.channels[0].upper_dbc)));
        QVERIFY2(std::abs(*r.channels[0].lower_dbc - (-60.0)) < 1.0,
                 qPrintable(QString::number(*r.channels[0].lower_dbc)));
        QVERIFY(std::abs(*r.channels[1].upper_dbc - (-60.0)) < 1.0);
        // 3 MHz off the carrier lies outside the spectrum: no figure rather than a low one.
        QVERIFY(!r.channels[2].upper_dbc && !r.channels[2].lower_dbc);
    }

    void peaks_are_the_tones_never_the_noise_data() {
        QTest::addColumn<int>("k");
        QTest::newRow("one bin per point") << 1;
        QTest::newRow("peak of 4 bins per point") << 4;
    }
    void peaks_are_the_tones_never_the_noise() {
        QFETCH(int, k);
        // Noise of 1 mW mean per bin (0 dBm) and tones 15, 25 and 45 dB above the noise the
        // points show. Among 4001 points of thermal noise some reach 8 to 9 dB above its mean:
        // a threshold 12 dB above it lets only the tones through.
        const double density = -10.0 * std::log10(ENBW * BIN_HZ);
        const std::vector<std::pair<int, double>> tones{{500, 25.0}, {1200, 15.0}, {2600, 45.0}};
        std::vector<std::pair<int, double>> on_bins;
        for (const auto& [point, level] : tones)
            on_bins.push_back({point * k + k / 2, level});
        // A tone's flat top spans a few bins: it is found within two points of its own.
        auto near = [](const std::vector<int>& found, const std::vector<int>& truth) {
            if (found.size() != truth.size())
                return false;
            for (std::size_t i = 0; i < found.size(); ++i)
                if (std::abs(found[i] - truth[i]) > 2)
                    return false;
            return true;
        };
        auto text = [](const std::vector<int>& v) {
            QStringList out;
            for (int i : v)
                out << QString::number(i);
            return out.join(QLatin1Char(' '));
        };
        for (unsigned seed = 1; seed <= 25; ++seed) {
            // The tones' levels are above the noise as the points show it: its mean power.
            const Scene quiet = noise(density, Detector::Peak, k, seed);
            double mean = 0.0;
            for (double p : quiet.power)
                mean += std::pow(10.0, p / 10.0) / POINTS;
            std::vector<std::pair<int, double>> placed;
            for (const auto& [bin, above] : on_bins)
                placed.push_back({bin, 10.0 * std::log10(mean) + above});
            const Scene s = points(bins(density, POINTS * k, placed, seed), Detector::Peak, k);
            const double floor = 10.0 * std::log10(mean);
            const std::vector<int> found =
                strongest_peaks(s.spectrum(), 0, POINTS, {6.0, floor + 12.0}, 10);
            QVERIFY2(near(found, {2600, 500, 1200}), qPrintable(text(found)));
            QVERIFY(near(strongest_peaks(s.spectrum(), 0, POINTS, {6.0, floor + 12.0}, 2),
                         {2600, 500}));
            // In frequency order, and the threshold narrows the list.
            const std::vector<int> above = find_peaks(s.spectrum(), 0, POINTS, {6.0, floor + 20.0});
            QVERIFY2(near(above, {500, 2600}), qPrintable(text(above)));
            // A wide excursion keeps only what rises that far above its surroundings.
            const std::vector<int> wide = find_peaks(s.spectrum(), 0, POINTS, {30.0, std::nullopt});
            QVERIFY2(near(wide, {2600}), qPrintable(text(wide)));
        }
    }

    // A spur 10 dB above the noise among 4001 one-bin points: one capture's noise maxima reach
    // about as high, so whether a peak clears the noise is judged on the mean of four captures.
    // Half the band is busy with a signal 30 dB above the noise, with a tone 15 dB above that
    // signal: the busy half is the noise of its own stretch.
    void peaks_clear_the_noise_of_recent_captures() {
        const double density = -10.0 * std::log10(ENBW * BIN_HZ); // 0 dBm per bin
        constexpr int CAPTURES = 4;
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::vector<Scene> quiet, spur, busy;
            for (unsigned c = 0; c < CAPTURES; ++c) {
                const unsigned draw = seed * 100 + c;
                quiet.push_back(noise(density, Detector::Peak, 1, draw));
                spur.push_back(points(bins(density, POINTS, {{1000, 40.0}, {2000, 10.0}}, draw),
                                      Detector::Peak, 1));
                Scene b = points(bins(density, POINTS, {{3000, 15.0}}, draw), Detector::Peak, 1);
                const Scene loud = points(bins(density + 30.0, POINTS, {{1000, 45.0}}, draw + 50),
                                          Detector::Peak, 1);
                std::copy(loud.power.begin(), loud.power.begin() + 2000, b.power.begin());
                busy.push_back(b);
            }
            auto mean_of = [](const std::vector<Scene>& runs) {
                Scene m{runs[0].freq, std::vector<double>(POINTS, 0.0)};
                for (int i = 0; i < POINTS; ++i) {
                    for (const Scene& r : runs)
                        m.power[i] += std::pow(10.0, r.power[i] / 10.0) / runs.size();
                    m.power[i] = 10.0 * std::log10(m.power[i]);
                }
                return m;
            };
            auto found = [&](const std::vector<Scene>& runs) {
                const Scene judge = mean_of(runs);
                return find_peaks(runs.back().spectrum(), 0, POINTS, {6.0, std::nullopt},
                                  judge.spectrum());
            };
            auto at = [](const std::vector<int>& peaks, const std::vector<int>& truth) {
                if (peaks.size() != truth.size())
                    return false;
                for (std::size_t i = 0; i < peaks.size(); ++i)
                    if (std::abs(peaks[i] - truth[i]) > 2)
                        return false;
                return true;
            };
            QVERIFY2(found(quiet).empty(), qPrintable(QString::number(seed)));
            auto text = [&](const std::vector<int>& v) {
                QStringList out{QString::number(seed)};
                for (int i : v)
                    out << QString::number(i);
                return out.join(QLatin1Char(' '));
            };
            QVERIFY2(at(found(spur), {1000, 2000}), qPrintable(text(found(spur))));
            QVERIFY2(at(found(busy), {1000, 3000}), qPrintable(text(found(busy))));
        }
    }

    void flat_tops_and_edges() {
        // Floor -100 with a flat top of -30 at 10..14 and a rising end: one peak at 10, the end
        // never counts.
        std::vector<double> f(50), p(50, -100.0);
        for (int i = 0; i < 50; ++i)
            f[i] = i;
        for (int i = 10; i < 15; ++i)
            p[i] = -30.0;
        p[49] = -10.0;
        const Spectrum s{f.data(), p.data(), 50};
        QCOMPARE(find_peaks(s, 0, 50, {}), std::vector<int>{10});
        QCOMPARE(strongest_peaks(s, 0, 50, {}, 0), std::vector<int>{});
        QCOMPARE(find_peaks(s, 20, 50, {}), std::vector<int>{});
    }
};

int run_spectrum_measure_tests(int argc, char** argv) {
    SpectrumMeasureTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_spectrum_measures.moc"
