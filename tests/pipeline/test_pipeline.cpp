// The fast capture pipeline against straightforward references: the dB conversion against
// std::log10 over the whole float range, compute_fft against a plain double-precision
// implementation on the simulator's scene, the flattening walk against a per-bin interpolation,
// sweep stitching against a per-point search of the bins, FFT wisdom that is unreadable, and the
// option map's sharing.

#include "core/types/ordered_map.h"
#include "device/capture_device.h"
#include "device/dsp.h"
#include "device/fft_plan.h"
#include "device/properties.h"
#include "device/sweep_device.h"
#include "simulator.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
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

// A sweep's steps with their blocks as the simulator makes them (real samples at full rate);
// `oversample` makes blocks that many times longer than the plan's, so points span many bins.
struct SweepBlocks {
    QVector<SweepStep> steps;
    QVector<CaptureData> blocks;
};
SweepBlocks sweep_blocks(double fstart, double fstop, double rbw, int oversample) {
    const DeviceProperties props = Q7300XProperties();
    NrxSimulator sim{SimulatorOptions()};
    SweepBlocks out;
    out.steps = plan_sweep(props, fstart, fstop, rbw);
    for (SweepStep& step : out.steps) {
        step.samples *= oversample;
        const NrxSimulator::Block b = sim.synthesize(step.rfe_mode, step.freq, step.samples, 1, 0);
        const CaptureGeometry g = capture_geometry(props, step.rfe_mode, 1);
        CaptureData d;
        d.data_pkt.stream_id = g.stream_id;
        d.data_pkt.samples = b.samples;
        d.context_pkt = {{"reflevel", b.reflevel},
                         {"rffreq", step.freq},
                         {"samplerate", g.sample_rate},
                         {"bandwidth", g.bandwidth},
                         {"samples", qlonglong(step.samples)}};
        d.present = true;
        out.blocks.append(d);
    }
    return out;
}

} // namespace

class PipelineTests : public QObject {
    Q_OBJECT
    QTemporaryDir wisdom_dir;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // Wisdom of earlier runs would have measured sizes before these tests ask for them.
        QVERIFY(wisdom_dir.isValid());
        fftcache::set_wisdom_file(wisdom_dir.filePath("fftwf-wisdom"));
    }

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

    void sweep_points_take_the_highest_bin_in_their_width_data() {
        QTest::addColumn<double>("fstart");
        QTest::addColumn<double>("fstop");
        QTest::addColumn<double>("rbw");
        QTest::addColumn<int>("oversample");
        // Points a little wider than a bin (what the plan makes), from the direct-digitising band
        // on; and points many bins wide.
        QTest::newRow("narrow from 9 kHz") << 9e3 << 400e6 << 16000.0 << 1;
        QTest::newRow("narrow 2.3-2.6 GHz") << 2.3e9 << 2.6e9 << 100e3 << 1;
        QTest::newRow("wide 2.3-2.6 GHz") << 2.3e9 << 2.6e9 << 100e3 << 8;
    }
    void sweep_points_take_the_highest_bin_in_their_width() {
        QFETCH(double, fstart);
        QFETCH(double, fstop);
        QFETCH(double, rbw);
        QFETCH(int, oversample);
        // The sizes here need no measured plans; measuring them would keep the planner busy.
        fftcache::set_measuring(false);
        const auto measure_again = qScopeGuard([] { fftcache::set_measuring(true); });
        const SweepBlocks sb = sweep_blocks(fstart, fstop, rbw, oversample);
        QVector<QPair<double, double>> flat;
        for (double f = 0.0; f <= 8.1e9; f += 1e8)
            flat.append({f, 0.5 * std::sin(f / 7e8)});
        const int n = int(std::lround((fstop - fstart) / rbw)) + 1;
        const QVector<double> got = assemble_sweep(sb.steps, sb.blocks, fstart, fstop, n, flat);
        QCOMPARE(got.size(), n);
        const double dx = (fstop - fstart) / (n - 1);

        // Per point, the owning step's full spectrum searched plainly. A bin within a millionth
        // of a bin of the point's edge may count either way, so the value must lie between the
        // highest bin strictly inside and the highest bin inside or on the edge.
        int checked = 0;
        for (int s = 0; s < sb.steps.size(); ++s) {
            QVector<double> bins;
            compute_power(sb.blocks[s].data_pkt, sb.blocks[s].context_pkt,
                          std::numeric_limits<double>::quiet_NaN(), flat, false, false, bins);
            const int m = bins.size();
            const auto [f0, f1] = spectrum_span(sb.blocks[s].context_pkt, m);
            const double df = (f1 - f0) / (m - 1);
            const double slack = 1e-6;
            for (int i = 0; i < n; ++i) {
                const double f = fstart + i * dx;
                const bool last = s == sb.steps.size() - 1;
                const double lo_edge = (sb.steps[s].fstart - fstart) / dx;
                const double hi_edge = (sb.steps[s].fstop - fstart) / dx;
                if (i < lo_edge + slack || (!last && i > hi_edge - slack))
                    continue;
                const double x = (f - f0) / df, h = dx / (2 * df);
                double inner = -INFINITY, outer = -INFINITY;
                for (int k = std::max(0, int(std::floor(x - h)) - 1);
                     k <= std::min(m - 1, int(std::ceil(x + h)) + 1); ++k) {
                    if (std::abs(k - x) < h - slack)
                        inner = std::max(inner, bins[k]);
                    if (std::abs(k - x) <= h + slack)
                        outer = std::max(outer, bins[k]);
                }
                bool ok;
                if (outer == -INFINITY) {
                    // No bin in the width: the nearest one (either at a tie).
                    const int a = std::clamp(int(std::floor(x)), 0, m - 1);
                    const int b = std::clamp(int(std::ceil(x)), 0, m - 1);
                    const double pick = x - a <= b - x ? bins[a] : bins[b];
                    const bool tie = std::abs((x - a) - (b - x)) < slack;
                    ok = std::abs(got[i] - pick) < 1e-9 ||
                         (tie && std::abs(got[i] - (pick == bins[a] ? bins[b] : bins[a])) < 1e-9);
                } else {
                    const double low = inner == -INFINITY ? outer : inner;
                    ok = got[i] >= std::min(low, outer) - 1e-9 && got[i] <= outer + 1e-9;
                }
                QVERIFY2(ok, qPrintable(QString("point %1 (%2 Hz, step %3): %4 dB, bins give %5 "
                                                "to %6")
                                            .arg(i)
                                            .arg(f, 0, 'f', 0)
                                            .arg(s)
                                            .arg(got[i])
                                            .arg(inner)
                                            .arg(outer)));
                ++checked;
            }
        }
        QVERIFY(checked > n * 99 / 100);
    }

    void sweeps_held_by_the_caller_are_not_overwritten() {
        fftcache::set_measuring(false);
        const auto measure_again = qScopeGuard([] { fftcache::set_measuring(true); });
        const SweepBlocks a = sweep_blocks(2.3e9, 2.6e9, 100e3, 1);
        const SweepBlocks b = sweep_blocks(1.3e9, 1.6e9, 100e3, 1);
        const int n = 3001;
        const QVector<double> first = assemble_sweep(a.steps, a.blocks, 2.3e9, 2.6e9, n, {});
        const QVector<double> copy(first.cbegin(), first.cend());
        for (int i = 0; i < 5; ++i)
            assemble_sweep(b.steps, b.blocks, 1.3e9, 1.6e9, n, {});
        QCOMPARE(first, copy);
        // A step whose block is missing leaves its points at the floor, not at an older sweep's.
        SweepBlocks gap = b;
        gap.blocks[1].data_pkt.samples.clear();
        const QVector<double> holed = assemble_sweep(gap.steps, gap.blocks, 1.3e9, 1.6e9, n, {});
        const int inside =
            int(std::lround(((gap.steps[1].fstart + gap.steps[1].fstop) / 2 - 1.3e9) / 1e5));
        QCOMPARE(holed[inside], -200.0);
        QVERIFY(holed[0] > -200.0);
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
