// Spectra from the simulated analyzer: tone levels in sweeps and block captures, the tuning
// offset, spurs, overrange, the flattened floor, channel power and the usable bins.

#include "device_tests.h"

#include "device/capture_device.h"
#include "device/dsp.h"
#include "device/fft_plan.h"
#include "device/properties.h"
#include "device/sweep_device.h"
#include "device/vrt.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtEndian>

class DeviceSpectrumTests : public SimulatorTest {
    Q_OBJECT

private slots:
    void init() { start_simulator(); }
    void cleanup() { stop_simulator(); }

    void sweep_reads_tones_at_their_levels_data() {
        QTest::addColumn<int>("attenuator");
        QTest::addColumn<double>("rbw");
        QTest::newRow("30 dB, factory RBW") << 30 << 488281.0;
        QTest::newRow("0 dB, factory RBW") << 0 << 488281.0;
        QTest::newRow("10 dB, 500 000 points") << 10 << 16000.0;
    }

    void sweep_reads_tones_at_their_levels() {
        QFETCH(int, attenuator);
        QFETCH(double, rbw);
        connect_device();
        double f0 = 0, f1 = 0;
        QVector<double> power;
        SweepDevice sweep(dev.get(), [&](double a, double b, const QVector<double>& p) {
            f0 = a, f1 = b, power = p;
        });
        OptionMap gps;
        sweep.set_geolocation_callback([&](const OptionMap& g) { gps = g; });
        sweep.capture_power_spectrum(9000, 8e9, rbw, {{"attenuator", qlonglong(attenuator)}});
        QVERIFY_THROWS_EXCEPTION(SweepDeviceError,
                                 sweep.capture_power_spectrum(9000, 8e9, rbw, {}));
        QTRY_VERIFY_WITH_TIMEOUT(!power.isEmpty(), 20000);
        QCOMPARE(f0, 9000.0);
        QCOMPARE(f1, 8e9);
        QCOMPARE(power.size(), int(std::lround((8e9 - 9000) / rbw)) + 1);
        // At 30 dB attenuation the floor next to the 915 MHz tone lies only about 21 dB below
        // it, so noise alone moves that reading by half a decibel typically and past 1 dB in a
        // few sweeps in a hundred; the stronger tones hold 1 dB at every attenuation.
        const struct {
            double freq, level;
        } tones[] = {{2.4e9, -30.0}, {915e6, -50.0}, {20e6, -40.0}};
        for (const auto& t : tones) {
            const double got = peak_near(power, f0, f1, t.freq, 2 * rbw);
            const double floor_db = floor_near(power, f0, f1, t.freq, 15e6, 3e6);
            const double tolerance = level_tolerance(t.level, floor_db);
            QVERIFY2(std::abs(got - t.level) <= tolerance,
                     qPrintable(QString("%1 MHz reads %2 dBm for %3 (floor %4, tolerance %5 dB)")
                                    .arg(t.freq / 1e6)
                                    .arg(got)
                                    .arg(t.level)
                                    .arg(floor_db)
                                    .arg(tolerance)));
        }
        // Away from every signal the floor lies well below the tones. Its median, not its
        // highest point: the floor here averages about -68 dBm at 30 dB attenuation, and the
        // highest of ~20 points of noise passes -60 dBm in about one sweep in a hundred.
        QVERIFY(floor_near(power, f0, f1, 3.3e9, 5e6, 0.0) < -60);
        QVERIFY(gps.contains("latitude"));
    }

    void block_capture_reads_tone_at_its_level_data() {
        QTest::addColumn<int>("attenuator");
        QTest::addColumn<int>("decimation");
        QTest::newRow("0 dB, full band") << 0 << 1;
        QTest::newRow("30 dB, full band") << 30 << 1;
        QTest::newRow("20 dB, decimated I/Q") << 20 << 4;
    }

    void block_capture_reads_tone_at_its_level() {
        QFETCH(int, attenuator);
        QFETCH(int, decimation);
        connect_device();
        double f0 = 0, f1 = 0;
        CaptureData got;
        CaptureDevice cap(
            dev.get(), [&](double a, double b, const CaptureData& d) { f0 = a, f1 = b, got = d; });
        cap.capture_time_domain(
            "SH", 1.505e9, 10000,
            {{"attenuator", qlonglong(attenuator)}, {"decimation", qlonglong(decimation)}});
        QVERIFY_THROWS_EXCEPTION(CaptureDeviceError, cap.capture_time_domain("SH", 1.5e9, 1e4));
        QTRY_VERIFY_WITH_TIMEOUT(got.present, 10000);
        QCOMPARE(got.data_pkt.stream_id, decimation == 1 ? VRT_IFDATA_I14 : VRT_IFDATA_I14Q14);
        QVERIFY(got.context_pkt.contains("reflevel"));
        QVERIFY(got.context_pkt.contains("latitude"));
        const double ref = got.context_pkt.value("reflevel").toDouble();
        const QVector<double> p =
            compute_fft(dev.get(), got.data_pkt, got.context_pkt, false, false, decimation, ref);
        const TrimResult t = trim_to_usable_fstart_fstop(p, cap.usable_bins, f0, f1);
        QVERIFY(t.fstart < 1.5e9 && t.fstop > 1.5e9);
        QVERIFY(std::abs(peak_near(t.power, t.fstart, t.fstop, 1.5e9, 3e4) - (-60)) <= 1.0);
    }

    void lo_offset_keeps_the_leakage_off_the_centre_data() {
        QTest::addColumn<int>("decimation");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("freq");
        QTest::addColumn<double>("offset");
        // 50 MHz I/Q over 8192 samples: 16 bins are 97 656.25 Hz, up to the 10 Hz grid.
        QTest::newRow("I/Q, upwards") << 4 << "SH" << 2.4e9 << 97660.0;
        QTest::newRow("I/Q at the top: downwards") << 4 << "SH" << 7.99999e9 << -97660.0;
        QTest::newRow("real full band: none") << 1 << "SH" << 2.4e9 << 0.0;
        QTest::newRow("real HDR: none") << 1 << "HDR" << 2.4e9 << 0.0;
    }

    void lo_offset_keeps_the_leakage_off_the_centre() {
        QFETCH(int, decimation);
        QFETCH(QString, mode);
        QFETCH(double, freq);
        QFETCH(double, offset);
        const DeviceProperties p = Q7300XProperties();
        const CaptureGeometry g = capture_geometry(p, mode, decimation);
        QCOMPARE(lo_offset_for(g, 8192, freq, p.TUNING_RESOLUTION, p.max_tunable(mode)), offset);
    }

    // A tone at the nominal centre of an offset-tuned I/Q block stays at the centre bin at its
    // level with the DC removal on, while the analyzer's DC offset is gone.
    void offset_tuned_block_reads_the_centre_tone() {
        connect_device();
        sim->scene().tones = {{2.4e9, -40.0}};
        sim->scene().spurs.clear();
        double f0 = 0, f1 = 0;
        CaptureData got;
        CaptureDevice cap(
            dev.get(), [&](double a, double b, const CaptureData& d) { f0 = a, f1 = b, got = d; });
        cap.capture_time_domain("SH", 2.4e9, 10000,
                                {{"attenuator", qlonglong(20)}, {"decimation", qlonglong(4)}});
        QTRY_VERIFY_WITH_TIMEOUT(got.present, 10000);
        QVERIFY(got.data_pkt.lo_offset > 0);
        const QVector<double> p = compute_fft(dev.get(), got.data_pkt, got.context_pkt, true, true,
                                              4, got.context_pkt.value("reflevel").toDouble());
        // The spectrum is centred on the requested frequency again: the tone sits on the middle
        // bin.
        const int middle = p.size() / 2;
        QCOMPARE(f0 + middle * (f1 - f0) / (p.size() - 1), 2.4e9);
        QVERIFY2(std::abs(p[middle] - (-40.0)) <= 0.5, qPrintable(QString::number(p[middle])));
        const double lo = 2.4e9 + got.data_pkt.lo_offset;
        QVERIFY(peak_near(p, f0, f1, lo, 2e3) < -80);
    }

    void spur_moves_with_tuning_while_signal_stays() {
        connect_device();
        auto capture = [&](double tune) {
            QVector<double> out;
            double f0 = 0, f1 = 0;
            CaptureDevice cap(dev.get(), [&](double a, double b, const CaptureData& d) {
                out = compute_fft(dev.get(), d.data_pkt, d.context_pkt, false, false, 1,
                                  d.context_pkt.value("reflevel").toDouble());
                f0 = a, f1 = b;
            });
            cap.capture_time_domain("SH", tune, 30000, {{"attenuator", qlonglong(0)}});
            [&] { QTRY_VERIFY_WITH_TIMEOUT(!out.isEmpty(), 10000); }();
            return std::make_tuple(out, f0, f1);
        };
        auto [a, a0, a1] = capture(1.5e9);
        auto [b, b0, b1] = capture(1.5015e9);
        // The spur sits 12.5 MHz above each tuning; the tone stays at 1.5 GHz in both.
        QVERIFY(peak_near(a, a0, a1, 1.5125e9, 1e5) > -80);
        QVERIFY(peak_near(b, b0, b1, 1.5125e9, 1e5) < -85);
        QVERIFY(std::abs(peak_near(a, a0, a1, 1.5e9, 1e5) - peak_near(b, b0, b1, 1.5e9, 1e5)) <
                1.0);
    }

    void saturation_flags_overrange() {
        sim->scene().tones.append({2.45e9, 0.0});
        connect_device();
        CaptureData got;
        CaptureDevice cap(dev.get(), [&](double, double, const CaptureData& d) { got = d; });
        cap.capture_time_domain("SH", 2.45e9, 1e5, {{"attenuator", qlonglong(0)}});
        QTRY_VERIFY_WITH_TIMEOUT(got.present, 10000);
        QVERIFY(got.context_pkt.value("overrange").toBool());
    }

    void sweep_refuses_a_block_that_misses_its_step() {
        const DeviceProperties p = Q7100XProperties();
        const QVector<SweepStep> steps = plan_sweep(p, 1e9, 1.05e9, 100e3);
        QCOMPARE(steps.size(), 1);
        CaptureData block;
        block.present = true;
        block.data_pkt.stream_id = VRT_IFDATA_I14;
        block.data_pkt.samples.resize(steps[0].samples);
        for (int i = 0; i < steps[0].samples; ++i) // broadband: every bin reads well above -200
            block.data_pkt.samples[i] = (i * 7919) % 2001 - 1000;
        block.context_pkt = OptionMap{{"rffreq", steps[0].freq},
                                      {"samplerate", 200e6},
                                      {"bandwidth", 100e6},
                                      {"reflevel", -10.0}};
        QVERIFY2(block_mismatch(steps[0], block).isEmpty(),
                 qPrintable(block_mismatch(steps[0], block)));
        CaptureData stale = block;
        stale.context_pkt.insert("rffreq", steps[0].freq + 30e6);
        QVERIFY(block_mismatch(steps[0], stale).contains("not its step's"));
        CaptureData flat = block;
        flat.context_pkt.insert("samplerate", 0.0);
        QVERIFY(block_mismatch(steps[0], flat).contains("no frequency axis"));
        // Stitched anyway, neither gives readings it does not have: a block without a frequency
        // axis fills nothing, one that covers half its step fills only that half.
        const QVector<double> none =
            assemble_sweep(steps, {flat}, 1e9, 1.05e9, 501, QVector<QPair<double, double>>());
        QVERIFY(std::all_of(none.begin(), none.end(), [](double v) { return v == -200.0; }));
        const QVector<double> half =
            assemble_sweep(steps, {stale}, 1e9, 1.05e9, 501, QVector<QPair<double, double>>());
        const double covered_from = steps[0].freq + 30e6 - 50e6; // the stale block's first bin
        const int first = int(std::ceil((covered_from - 1e9) / 1e5)) + 1;
        QCOMPARE(half[first - 3], -200.0);
        QVERIFY(half[first + 1] > -200.0);
        // Absurd rates and tunings put the block's bins beyond any int: the sweep refuses such a
        // block, and stitched anyway it gives finite readings without a conversion overflowing
        // (which the sanitized build would report).
        for (const auto& [key, value] :
             std::initializer_list<std::pair<const char*, double>>{{"samplerate", 1e300},
                                                                   {"samplerate", 1e-300},
                                                                   {"rffreq", 1e300},
                                                                   {"rffreq", -1e300}}) {
            CaptureData absurd = block;
            absurd.context_pkt.insert(key, value);
            QVERIFY2(!block_mismatch(steps[0], absurd).isEmpty(), key);
            const QVector<double> out =
                assemble_sweep(steps, {absurd}, 1e9, 1.05e9, 501, QVector<QPair<double, double>>());
            QCOMPARE(out.size(), 501);
            QVERIFY2(std::all_of(out.begin(), out.end(), [](double v) { return std::isfinite(v); }),
                     key);
        }
    }

    void compute_fft_takes_the_context_reference_level_by_default() {
        DataPacket pkt;
        pkt.stream_id = VRT_IFDATA_I14;
        pkt.samples.resize(1024);
        for (int i = 0; i < pkt.samples.size(); ++i)
            pkt.samples[i] = qint32(4000 * std::sin(2 * M_PI * 100 * i / 1024.0));
        const OptionMap ctx{{"reflevel", -37.0}, {"samplerate", 200e6}, {"rffreq", 1e9}};
        const QVector<double> by_default = compute_fft(nullptr, pkt, ctx);
        const QVector<double> asked = compute_fft(nullptr, pkt, ctx, false, false, 1,
                                                  std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(by_default, asked);
    }

    // The front-end ripple shapes the noise like the signals, so a flattened spectrum shows a
    // flat floor where the ripple peaks (175 MHz) and where it dips (525 MHz).
    void flattened_noise_floor_is_flat() {
        Scene& scene = sim->scene();
        scene.tones.clear();
        scene.bursts.clear();
        scene.wideband.clear();
        scene.spurs.clear();
        scene.ripple_db = 3.0;
        connect_device();
        QVector<double> power;
        double f0 = 0, f1 = 0;
        SweepDevice sweep(dev.get(), [&](double a, double b, const QVector<double>& p) {
            f0 = a, f1 = b, power = p;
        });
        sweep.capture_power_spectrum(100e6, 700e6, 20e3, {{"attenuator", 0}});
        QTRY_VERIFY_WITH_TIMEOUT(!power.isEmpty(), 30000);
        const double high = floor_near(power, f0, f1, 175e6, 20e6, 0);
        const double low = floor_near(power, f0, f1, 525e6, 20e6, 0);
        // Unshaped, the flattened floor would differ by twice the ripple (6 dB). The converter's
        // own noise (a fifth of the floor at this gain) is not shaped by the front end: where the
        // gain dips 3 dB it weighs four times what it does where the gain peaks, about 1.3 dB.
        QVERIFY2(
            std::abs(high - low) < 2.0,
            qPrintable(QString("floor %1 dBm at 175 MHz, %2 dBm at 525 MHz").arg(high).arg(low)));
    }

    void usable_bins_ignore_non_finite_fractions_data() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<QVariant>("start");
        QTest::addColumn<QVariant>("stop");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::newRow("absent") << QVariant() << QVariant() << 0 << 100;
        QTest::newRow("usual") << QVariant(0.1) << QVariant(0.9) << 10 << 80;
        QTest::newRow("NaN start") << QVariant(nan) << QVariant(0.9) << 0 << 90;
        QTest::newRow("NaN stop") << QVariant(0.1) << QVariant(nan) << 10 << 90;
        QTest::newRow("infinite") << QVariant(-inf) << QVariant(inf) << 0 << 100;
        QTest::newRow("start above one") << QVariant(5.0) << QVariant(0.5) << 99 << 1;
        QTest::newRow("inverted") << QVariant(0.8) << QVariant(0.2) << 80 << 1;
    }

    void usable_bins_ignore_non_finite_fractions() {
        QFETCH(QVariant, start);
        QFETCH(QVariant, stop);
        QFETCH(int, first);
        QFETCH(int, count);
        OptionMap ctx;
        if (start.isValid())
            ctx.insert("usable_start", start);
        if (stop.isValid())
            ctx.insert("usable_stop", stop);
        QCOMPARE(usable_bin_range(ctx, 100), (UsableBins{{first, count}}));
    }

    void channel_power_and_occupied_bandwidth() {
        // Ten equal bins: the band's power is their sum over the window's noise bandwidth (the
        // conversion from dB is a fast one, within a millionth of a dB).
        const QVector<double> flat(10, -50.0);
        const double expected = -50.0 + 10.0 * std::log10(10.0 / fftcache::window_enbw());
        QVERIFY(std::abs(calculate_channel_power(flat) - expected) < 1e-5);
        // One bin reads its own level back over the whole range of powers.
        for (double level : {-2900.0, -300.0, -170.37, -50.0, -0.001, 0.0, 23.7, 300.0, 2900.0})
            QVERIFY2(std::abs(calculate_channel_power({level}) -
                              (level - 10.0 * std::log10(fftcache::window_enbw()))) < 1e-5,
                     qPrintable(QString::number(level)));
        // Bins without a reading add nothing.
        const QVector<double> gaps{-50.0, -std::numeric_limits<double>::infinity(), qQNaN(), -50.0};
        QVERIFY(std::abs(calculate_channel_power(gaps) -
                         (-50.0 + 10.0 * std::log10(2.0 / fftcache::window_enbw()))) < 1e-5);
        const OccupiedBandwidth ob = calculate_occupied_bw(
            QVector<double>{-100, -100, -10, -10, -10, -10, -100, -100, -100}, 8000.0, 99.0);
        QVERIFY(ob.start >= 2.0 / 8 && ob.stop <= 5.0 / 8 && ob.bandwidth > 0);
    }
};

REGISTER_TEST(DeviceSpectrumTests);
#include "test_spectra.moc"
