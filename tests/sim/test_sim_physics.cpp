// The simulated analyzer's physics, read from the raw words it sends: the noise floor against
// kTB + noise figure + attenuation at every decimation, and tone levels through the decimator.

#include "simulator.h"
#include "support/test_registry.h"

#include "device/fft_plan.h"

#include <QTcpSocket>
#include <QtTest>

#include <cmath>
#include <complex>

namespace {

constexpr double NOISE_FIGURE = 12.0; // the scene's, dB
constexpr double KTB = -174.0;        // dBm/Hz at 290 K

// A scene of nothing but the receiver itself: no signals, no ripple, no DC offset.
Scene quiet_scene() {
    Scene s;
    s.noise_figure = NOISE_FIGURE;
    s.ripple_db = 0.0;
    s.iq_dc_offset_dbfs = -400.0;
    return s;
}

// Sends one setting over the control channel and waits for its OK.
bool set(NrxSimulator& sim, QTcpSocket& control, const QByteArray& command) {
    if (control.state() != QAbstractSocket::ConnectedState) {
        control.connectToHost(QHostAddress::LocalHost, sim.control_port());
        if (!QTest::qWaitFor([&] { return control.state() == QAbstractSocket::ConnectedState; }))
            return false;
    }
    control.write("1 " + command + "\n");
    if (!QTest::qWaitFor([&] { return control.canReadLine(); }))
        return false;
    return control.readLine().startsWith("1 OK");
}

// Mean noise density (dBm/Hz) over the usable 10 %..90 % of the spectrum of `blocks` blocks, and
// the largest deviation (dB) of any eighth of that band from the mean.
struct Floor {
    double density = 0.0;
    double worst_eighth = 0.0;
    double eighths[8] = {}; // each eighth's density, from the lowest frequency up
};
Floor measure_floor(NrxSimulator& sim, const QString& mode, double freq, int decimation) {
    constexpr int N = 4096, BLOCKS = 24;
    std::vector<double> power(N, 0.0);
    FftwBuffer<fftwf_complex> in_buf, out_buf;
    fftwf_complex* in = in_buf.ensure(N);
    fftwf_complex* out = out_buf.ensure(N);
    double window_power = 0.0;
    std::vector<double> w(N);
    for (int i = 0; i < N; ++i) {
        w[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / N);
        window_power += w[i] * w[i];
    }
    double reflevel = 0.0, rate = 0.0;
    bool iq = false;
    for (int b = 0; b < BLOCKS; ++b) {
        const NrxSimulator::Block blk = sim.synthesize(mode, freq, N, decimation, b * 0.01);
        iq = blk.samples.size() == 2 * N;
        const double fs = mode == "HDR" ? 500e3 : mode == "DD" ? 100e6 : 200e6 / decimation;
        const double full_scale = mode == "HDR" ? 8388608.0 : 8192.0;
        reflevel = blk.reflevel;
        rate = fs;
        for (int i = 0; i < N; ++i) {
            const double re = (iq ? blk.samples[2 * i] : blk.samples[i]) / full_scale;
            const double im = iq ? blk.samples[2 * i + 1] / full_scale : 0.0;
            in[i][0] = float(re * w[i]);
            in[i][1] = float(im * w[i]);
        }
        fftwf_execute_dft(fftcache::complex_plan(N), in, out);
        for (int k = 0; k < N; ++k)
            power[k] += double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1];
    }
    // Per hertz against a full-scale sine: complex words put a full-scale tone's whole power in
    // one bin, real words half of it in each of two.
    const double scale = (iq ? 1.0 : 4.0) / (BLOCKS * window_power * rate);
    // Real words: only the positive half of the transform is the spectrum.
    const int first = iq ? N / 10 : N / 20, last = iq ? N * 9 / 10 : N * 9 / 20;
    auto mean_db = [&](int a, int b) {
        double sum = 0.0;
        for (int k = a; k < b; ++k)
            sum += power[iq ? (k + N / 2) % N : k];
        return 10.0 * std::log10(sum / (b - a) * scale) + reflevel;
    };
    Floor f;
    f.density = mean_db(first, last);
    const int eighth = (last - first) / 8;
    for (int j = 0; j < 8; ++j) {
        f.eighths[j] = mean_db(first + j * eighth, first + (j + 1) * eighth);
        f.worst_eighth = std::max(f.worst_eighth, std::abs(f.eighths[j] - f.density));
    }
    return f;
}

} // namespace

class TestSimPhysics : public QObject {
    Q_OBJECT
private slots:
    void init() {
        SimulatorOptions o;
        o.scene = quiet_scene();
        sim = std::make_unique<NrxSimulator>(o);
        QVERIFY(sim->start());
    }
    void cleanup() {
        control.abort();
        sim.reset();
    }

    // The floor of the raw words is thermal: kTB + NF + attenuation per hertz, flat across the
    // band, for every decimation the analyzer offers and every attenuation; the converter's
    // noise, its quantisation and the decimator's rounding are part of that figure, not on top.
    void noise_density_is_ktb_plus_noise_figure_plus_attenuation_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("decimation");
        QTest::addColumn<int>("attenuation");
        for (int att : {0, 10, 20, 30})
            for (int d : {1, 4, 8, 16, 32, 64, 128, 256, 512, 1024})
                QTest::addRow("SH d%d att%d", d, att) << QString("SH") << d << att;
        QTest::addRow("DD att30") << QString("DD") << 1 << 30;
        QTest::addRow("HDR att0") << QString("HDR") << 1 << 0;
    }
    void noise_density_is_ktb_plus_noise_figure_plus_attenuation() {
        QFETCH(QString, mode);
        QFETCH(int, decimation);
        QFETCH(int, attenuation);
        QVERIFY(set(*sim, control, "INP:ATT " + QByteArray::number(attenuation)));
        const Floor f = measure_floor(*sim, mode, mode == "DD" ? 0.0 : 1e9, decimation);
        const double truth = KTB + NOISE_FIGURE + attenuation;
        QVERIFY2(std::abs(f.density - truth) < 0.5,
                 qPrintable(QString("%1 dBm/Hz, kTB + NF + att = %2").arg(f.density).arg(truth)));
        QVERIFY2(f.worst_eighth < 0.5,
                 qPrintable(QString("%1 dB across the band").arg(f.worst_eighth)));
    }

    // The gain blocks change the figure; the floor follows the figure the analyzer states.
    void lower_gain_raises_the_floor_by_its_noise_figure() {
        QVERIFY(set(*sim, control, "INP:ATT 0"));
        QVERIFY(set(*sim, control, "INP:GAIN LOW"));
        for (int d : {1, 16, 512}) {
            const Floor f = measure_floor(*sim, "SH", 1e9, d);
            const double truth = KTB + NOISE_FIGURE + 14.0;
            QVERIFY2(
                std::abs(f.density - truth) < 0.5,
                qPrintable(QString("d%1: %2 dBm/Hz, want %3").arg(d).arg(f.density).arg(truth)));
        }
    }

    // The front end's gain ripple shapes its own noise and not the converter's: across a block
    // tuned where a steep 10 dB ripple crosses zero, the raw floor follows the gain of each part
    // of the band in proportion to the front end's share of the noise.
    void ripple_shapes_the_front_ends_noise() {
        Scene s = quiet_scene();
        s.ripple_db = 10.0;
        s.ripple_period = 200e6;
        sim->scene() = s;
        const double tune = 1e9, fs = 50e6;
        const Floor f = measure_floor(*sim, "SH", tune, 4);
        // The analyzer's defaults: 30 dB attenuation, high gain.
        const NoiseBudget b = noise_budget(FrontEnd{-10.0 + 30, NOISE_FIGURE + 30}, "SH", 4);
        const double share = b.analog / b.total();
        QVERIFY(share > 0.5 && share < 0.95);
        for (int j = 0; j < 8; ++j) {
            double sum = 0.0;
            for (int i = 0; i < 100; ++i) {
                const double rf = tune - 0.4 * fs + (j + (i + 0.5) / 100) * 0.1 * fs;
                sum += share * std::pow(10.0, s.ripple(rf) / 10.0) + (1 - share);
            }
            const double truth = KTB + NOISE_FIGURE + 30 + 10.0 * std::log10(sum / 100);
            QVERIFY2(
                std::abs(f.eighths[j] - truth) < 0.3,
                qPrintable(
                    QString("eighth %1: %2 dBm/Hz, want %3").arg(j).arg(f.eighths[j]).arg(truth)));
        }
    }

    // A tone keeps its level through the decimator's gain (the words' reference level carries
    // it), and a strong one trips the over-range flag once the gain lifts it past the words'
    // full scale.
    void tone_level_holds_at_every_decimation() {
        Scene s = quiet_scene();
        s.tones = {{1.00002e9, -40.0}};
        sim->scene() = s;
        for (int d : {1, 4, 64, 1024}) {
            // At full span the tone stands only 12 dB above the noise of the whole band; over
            // 2^17 samples the noise moves its measured level by 0.006 dB rms, a ninth of the
            // tolerance (2^13 samples left 0.024 dB, half of it).
            const int n = 131072;
            const NrxSimulator::Block blk = sim->synthesize("SH", 1e9, n, d, 0.0);
            const bool iq = d > 1;
            const double fs = 200e6 / d;
            const double x = iq ? 20e3 : 20e3 + 50e6; // the tone in the sampled band
            std::complex<double> acc;
            for (int i = 0; i < n; ++i) {
                const std::complex<double> v(iq ? blk.samples[2 * i] : blk.samples[i],
                                             iq ? blk.samples[2 * i + 1] : 0.0);
                acc += v * std::polar(1.0, -2.0 * M_PI * x / fs * i);
            }
            // A real sine's amplitude splits into two halves, one at +x.
            const double amplitude = std::abs(acc) / n * (iq ? 1.0 : 2.0) / 8192.0;
            const double level = 20.0 * std::log10(amplitude) + blk.reflevel;
            QVERIFY2(std::abs(level - (-40.0)) < 0.05,
                     qPrintable(QString("d%1: %2 dBm").arg(d).arg(level)));
            QVERIFY(!blk.overrange);
        }
        // +15 dBm at 30 dB attenuation is 5 dB below the converter's full scale: clean at full
        // span, but 1024-fold decimation lifts it 19 dB, 7 dB more than the words have room for.
        s.tones = {{1.00002e9, 15.0}};
        sim->scene() = s;
        QVERIFY(!sim->synthesize("SH", 1e9, 4096, 1, 0.0).overrange);
        QVERIFY(sim->synthesize("SH", 1e9, 4096, 1024, 0.0).overrange);
        // The converter sees 100 MHz around the tuning whatever the span: +25 dBm 20 MHz away
        // overloads it at a 1 MHz span, and 60 MHz away it is outside.
        for (const auto& [offset, overloads] : {std::pair{20e6, true}, std::pair{60e6, false}}) {
            s.tones = {{1e9 + offset, 25.0}};
            sim->scene() = s;
            QCOMPARE(sim->synthesize("SH", 1e9, 4096, 128, 0.0).overrange, overloads);
        }
    }

private:
    std::unique_ptr<NrxSimulator> sim;
    QTcpSocket control;
};

REGISTER_TEST(TestSimPhysics);
#include "test_sim_physics.moc"
