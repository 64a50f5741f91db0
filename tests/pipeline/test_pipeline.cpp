// The fast capture pipeline against straightforward references: the dB conversion against
// std::log10 over the whole float range, compute_fft against a plain double-precision
// implementation on the simulator's scene, the flattening walk against a per-bin interpolation,
// FFT wisdom that is unreadable, and the option map's sharing.

#include "core/types/ordered_map.h"
#include "device/capture_device.h"
#include "device/dsp.h"
#include "device/fft_plan.h"
#include "device/properties.h"
#include "simulator.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

namespace {

struct Block {
    DataPacket pkt;
    OptionMap ctx;
};

Block scene_block(int n, bool iq, double freq = 2.4e9) {
    NrxSimulator sim{SimulatorOptions()};
    const int decimation = iq ? 4 : 1;
    const NrxSimulator::Block b = sim.synthesize("SH", freq, n, decimation, 0.0);
    const CaptureGeometry g = capture_geometry(Q7300XProperties(), "SH", decimation);
    Block out;
    out.pkt.stream_id = g.stream_id;
    out.pkt.samples = b.samples;
    out.ctx = {{"reflevel", b.reflevel},      {"rffreq", freq},
               {"samplerate", g.sample_rate}, {"bandwidth", g.bandwidth},
               {"samples", qlonglong(n)},     {"decimation", qlonglong(decimation)}};
    return out;
}

// The spectrum as written plainly: the five-term flat-top window and its sum in double, a
// double-precision transform, power, 10*log10 with the -300 dB floor, reference level added.
QVector<double> reference_spectrum(const Block& b, double ref, bool remove_dc, bool balance) {
    const int n = b.pkt.sample_count();
    const bool iq = b.pkt.is_iq();
    const qint32* s = b.pkt.samples.constData();
    std::vector<double> w(n);
    double wsum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double x = 2.0 * M_PI * i / n;
        w[i] = 0.21557895 - 0.41663158 * std::cos(x) + 0.277263158 * std::cos(2 * x) -
               0.083578947 * std::cos(3 * x) + 0.006947368 * std::cos(4 * x);
        wsum += w[i];
    }
    const double fs = b.pkt.full_scale();
    std::vector<std::complex<double>> in(n), out(n);
    double mi = 0, mq = 0, gain = 1;
    if (iq && (remove_dc || balance)) {
        for (int i = 0; i < n; ++i) {
            mi += s[2 * i];
            mq += s[2 * i + 1];
        }
        mi /= n;
        mq /= n;
        if (balance) {
            double pi = 0, pq = 0;
            for (int i = 0; i < n; ++i) {
                pi += (s[2 * i] - mi) * (s[2 * i] - mi);
                pq += (s[2 * i + 1] - mq) * (s[2 * i + 1] - mq);
            }
            gain = std::sqrt(pi / pq);
        }
        if (!remove_dc)
            mi = mq = 0;
    }
    for (int i = 0; i < n; ++i)
        in[i] = iq ? std::complex<double>((s[2 * i] - mi) / fs * w[i],
                                          (s[2 * i + 1] - mq) * gain / fs * w[i])
                   : std::complex<double>(s[i] / fs * w[i], 0.0);
    fftw_plan plan =
        fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(in.data()),
                         reinterpret_cast<fftw_complex*>(out.data()), FFTW_FORWARD, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    const int bins = iq ? n : n / 2;
    const double norm = (iq ? 1.0 : 4.0) / (wsum * wsum);
    QVector<double> db(bins);
    for (int k = 0; k < bins; ++k) {
        const std::complex<double> c = iq ? out[(k + n / 2) % n] : out[k];
        const double p = std::norm(c) * norm;
        db[k] = 10.0 * std::log10(std::max(p, double(POWER_FLOOR))) + ref;
    }
    return db;
}

} // namespace

class PipelineTests : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void fast_db_matches_log10_over_the_float_range() {
        // Every 97th float bit pattern from the smallest denormal to the largest finite value,
        // zero, the floor's neighbours and negatives.
        double worst = 0.0;
        float worst_at = 0.0f;
        auto check = [&](float p) {
            const double expected = 10.0 * std::log10(std::max(double(p), double(POWER_FLOOR)));
            const double err = std::abs(double(fast_power_db(p)) - expected);
            if (!(err <= worst)) {
                worst = err;
                worst_at = p;
            }
        };
        for (std::uint32_t bits = 1; bits < 0x7F800000u; bits += 97) {
            float p;
            std::memcpy(&p, &bits, sizeof p);
            check(p);
        }
        for (float p :
             {0.0f, -0.0f, -1.0f, std::numeric_limits<float>::denorm_min(),
              std::numeric_limits<float>::min(), POWER_FLOOR, std::nextafter(POWER_FLOOR, 0.0f),
              std::nextafter(POWER_FLOOR, 1.0f), 1.0f, std::numeric_limits<float>::max()})
            check(p);
        QVERIFY2(worst <= 0.01, qPrintable(QString("%1 dB off at %2").arg(worst).arg(worst_at)));
        QCOMPARE(fast_power_db(0.0f), -300.0f);
        QVERIFY(std::abs(fast_power_db(std::numeric_limits<float>::denorm_min()) + 300.0f) < 1e-3);
    }

    void compute_fft_matches_reference_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("iq");
        QTest::addColumn<bool>("corrections");
        QTest::addColumn<double>("freq");
        QTest::newRow("real 1024") << 1024 << false << false << 2.4e9;
        QTest::newRow("real 32768") << 32768 << false << false << 2.4e9;
        QTest::newRow("real 16384 at 900 MHz") << 16384 << false << false << 9e8;
        QTest::newRow("I/Q 4096") << 4096 << true << false << 2.4e9;
        QTest::newRow("I/Q 32768 corrected") << 32768 << true << true << 2.4e9;
    }
    void compute_fft_matches_reference() {
        QFETCH(int, size);
        QFETCH(bool, iq);
        QFETCH(bool, corrections);
        QFETCH(double, freq);
        const Block b = scene_block(size, iq, freq);
        const double ref = b.ctx.value("reflevel").toDouble();
        const QVector<double> expected = reference_spectrum(b, ref, corrections, corrections);
        // Twice: the second call reuses the first one's buffers (and maybe a measured plan).
        for (int round = 0; round < 2; ++round) {
            const QVector<double> got = compute_fft(nullptr, b.pkt, b.ctx, corrections, corrections,
                                                    1, std::numeric_limits<double>::quiet_NaN());
            QCOMPARE(got.size(), expected.size());
            double worst = 0.0;
            int at = -1;
            for (int k = 0; k < got.size(); ++k) {
                // Single precision carries bins down to about 130 dB below the block's strongest;
                // further down both sides read rounding noise.
                if (expected[k] < ref - 130.0)
                    continue;
                const double err = std::abs(got[k] - expected[k]);
                if (err > worst) {
                    worst = err;
                    at = k;
                }
            }
            QVERIFY2(worst <= 0.01, qPrintable(QString("bin %1: %2 dB, expected %3")
                                                   .arg(at)
                                                   .arg(got.value(at))
                                                   .arg(expected.value(at))));
        }
    }

    void results_held_by_the_caller_are_not_overwritten() {
        const Block a = scene_block(4096, false, 2.4e9);
        const Block b = scene_block(4096, false, 1.2e9);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const QVector<double> first = compute_fft(nullptr, a.pkt, a.ctx, false, false, 1, nan);
        const QVector<double> copy(first.cbegin(), first.cend());
        for (int i = 0; i < 5; ++i)
            compute_fft(nullptr, b.pkt, b.ctx, false, false, 1, nan);
        QCOMPARE(first, copy);
    }

    void flattening_follows_its_table() {
        // Bins below, inside and beyond the table, a repeated frequency and an unsorted tail.
        const Block b = scene_block(1024, false, 2.4e9);
        const auto [f0, f1] = spectrum_span(b.ctx, 512);
        const double df = (f1 - f0) / 511;
        const QVector<QPair<double, double>> table{{f0 + 100.3 * df, 1.0},
                                                   {f0 + 200 * df, -2.0},
                                                   {f0 + 200 * df, 3.0},
                                                   {f0 + 350.5 * df, 0.5},
                                                   {f0 + 400 * df, 4.0}};
        QVector<double> plain, flat;
        compute_power(b.pkt, b.ctx, 0.0, {}, false, false, plain);
        compute_power(b.pkt, b.ctx, 0.0, table, false, false, flat);
        for (int k = 0; k < plain.size(); ++k) {
            const double f = f0 + k * df;
            double g;
            if (f <= table.front().first)
                g = table.front().second;
            else if (f >= table.back().first)
                g = table.back().second;
            else {
                int j = 0;
                while (table[j + 1].first <= f)
                    ++j;
                g = table[j].second + (f - table[j].first) / (table[j + 1].first - table[j].first) *
                                          (table[j + 1].second - table[j].second);
            }
            QVERIFY2(
                std::abs(plain[k] - g - flat[k]) < 1e-9,
                qPrintable(
                    QString("bin %1: %2 instead of %3").arg(k).arg(flat[k]).arg(plain[k] - g)));
        }
    }

    void unreadable_wisdom_is_replaced() {
        QTemporaryDir dir;
        const QString path = dir.filePath("cache/fftwf-wisdom");
        QDir().mkpath(dir.filePath("cache"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("(not wisdom at all\n\x01\x02");
        f.close();
        fftcache::set_wisdom_file(path);
        // A size no other test here uses, so its measurement is new.
        fftwf_plan p = fftcache::measured_real_plan(2048);
        QVERIFY(p != nullptr);
        QCOMPARE(fftcache::real_plan(2048), p);
        // The worker writes the file just after handing out the plan, but it may first finish
        // measurements queued by earlier tests, which take seconds on a loaded machine.
        auto readable = [&] {
            QFile r(path);
            return r.open(QIODevice::ReadOnly) &&
                   fftwf_import_wisdom_from_string(r.readAll().constData()) != 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(readable(), 60000);
        fftcache::set_wisdom_file(QString());
    }

    void option_maps_share_until_written() {
        OptionMap a{{"b", 1}, {"a", 2}};
        const OptionMap copy = a;
        QVERIFY(copy.isSharedWith(a));
        a.insert("c", 3);
        QVERIFY(!copy.isSharedWith(a));
        QCOMPARE(copy.size(), 2);
        QCOMPARE(a.keys(), (std::vector<QString>{"b", "a", "c"}));
        OptionMap b = copy;
        b["a"] = 5;
        QCOMPARE(copy.value("a"), QVariant(2));
        QCOMPARE(b.value("a"), QVariant(5));
        OptionMap c = copy;
        for (auto& e : c)
            e.second = 0;
        QCOMPARE(copy.value("b"), QVariant(1));
        QVERIFY(c != copy);
        c.clear();
        QVERIFY(c.isEmpty() && !copy.isEmpty());
        QVERIFY(!c.remove("a"));
    }
};

QTEST_MAIN(PipelineTests)
#include "test_pipeline.moc"
