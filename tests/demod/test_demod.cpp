// The demodulator against the simulated analyzer: the gap-free stream, the audio of every mode
// (taken from the WAV sink), tuning by clicking the spectrum and giving the analyzer back.

#include "demod_chain.h"
#include "dmd_gui.h"
#include "receiver.h"
#include "spectrum_view.h"
#include "wav_writer.h"

#include "device/fft_plan.h"
#include "device/nrx.h"
#include "device/stream_device.h"
#include "simulator.h"
#include "support/sim_device.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <complex>
#include <map>

namespace {

constexpr double NFM_CARRIER = 145.5e6;
constexpr double WFM_CARRIER = 98.5e6;
constexpr double AM_CARRIER = 118.1e6;
constexpr double SSB_CARRIER = 144.3e6;
constexpr double TONE_CARRIER = 433.0e6;
constexpr int WAIT_MS = 30000;

// Every kind of modulated signal, far enough apart that each has the captured band to itself.
Scene demod_scene() {
    Scene s;
    using K = SceneModulated::Kind;
    s.modulated = {
        {K::FM, NFM_CARRIER, -50.0, {1000.0}, 0.5, 3000.0},
        {K::FM, WFM_CARRIER, -40.0, {1000.0}, 0.5, 75000.0},
        {K::AM, AM_CARRIER, -50.0, {1000.0}, 0.6, 0.0},
        {K::USB, SSB_CARRIER, -50.0, {700.0, 1900.0}, 0.5, 0.0},
        {K::LSB, SSB_CARRIER, -50.0, {450.0, 1300.0}, 0.5, 0.0},
    };
    s.tones = {{TONE_CARRIER + 30000.0, -15.0}};
    return s;
}

SimulatorOptions options() {
    SimulatorOptions o;
    o.scene = demod_scene();
    return o;
}

// Power spectrum (1 Hz bins when given a second of audio) with a Blackman-Harris window.
std::vector<double> audio_spectrum(const float* x, int n) {
    FftwBuffer<float> in_buf;
    FftwBuffer<fftwf_complex> out_buf;
    float* in = in_buf.ensure(n);
    fftwf_complex* out = out_buf.ensure(n / 2 + 1);
    for (int i = 0; i < n; ++i) {
        const double r = 2.0 * M_PI * i / n;
        const double w =
            0.35875 - 0.48829 * std::cos(r) + 0.14128 * std::cos(2 * r) - 0.01168 * std::cos(3 * r);
        in[i] = static_cast<float>(x[i] * w);
    }
    fftwf_execute_dft_r2c(fftcache::real_plan(n), in, out);
    std::vector<double> p(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k)
        p[k] = double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1];
    return p;
}

// Power around a frequency (the window's main lobe), in 1 Hz bins.
double tone_power(const std::vector<double>& p, double hz) {
    const int k = static_cast<int>(std::lround(hz));
    double sum = 0.0;
    for (int i = std::max(0, k - 6); i <= std::min<int>(p.size() - 1, k + 6); ++i)
        sum += p[i];
    return sum;
}

struct AudioFacts {
    double strongest_hz = 0.0;
    double sinad_db = 0.0;
    std::vector<double> spectrum;
};

// The last second of a WAV file: its strongest tone and the SINAD of that tone over 50 Hz..15 kHz.
AudioFacts analyse(const QString& path) {
    AudioFacts f;
    int rate = 0;
    std::vector<float> s;
    QString error;
    if (!demod::read_wav(path, rate, s, &error) || rate <= 0 || int(s.size()) < rate)
        return f;
    f.spectrum = audio_spectrum(s.data() + s.size() - rate, rate);
    const auto& p = f.spectrum;
    int best = 50;
    double total = 0.0;
    for (int k = 50; k <= 15000; ++k) {
        total += p[k];
        if (p[k] > p[best])
            best = k;
    }
    f.strongest_hz = best;
    const double signal = tone_power(p, best);
    f.sinad_db = 10.0 * std::log10(total / std::max(total - signal, 1e-30));
    return f;
}

double db_between(const std::vector<double>& p, double a_hz, double b_hz) {
    return 10.0 * std::log10(tone_power(p, a_hz) / std::max(tone_power(p, b_hz), 1e-30));
}

} // namespace

class TestDemod : public QObject {
    Q_OBJECT

    // A demodulator window on the simulator, writing its audio to a WAV file in `dir`.
    demod::UI* open_window(NrxSimulator& sim, double carrier, const QString& mode,
                           const QTemporaryDir& dir, const QString& wav = QString()) {
        auto* ui = new demod::UI(qApp, sim.address(), carrier, 0.0, "high", 0.0, "INT",
                                 dir.filePath("recordings"), dir.filePath("settings"));
        auto* combo = ui->findChild<QComboBox*>("demod_mode");
        combo->setCurrentText(mode);
        if (!wav.isEmpty())
            ui->write_audio_to(wav);
        return ui;
    }

    // Waits for `seconds` of audio in the WAV file.
    bool wait_for_audio(const QString& wav, double seconds) {
        const qint64 want = 44 + qint64(2 * demod::DemodChain::AUDIO_RATE * seconds);
        return QTest::qWaitFor([&] { return QFileInfo(wav).size() >= want; }, WAIT_MS);
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Time stamps follow on exactly from packet to packet, and so does the signal's phase.
    void stream_is_gap_free() {
        NrxSimulator sim(options());
        auto dev = connect_to_simulator(sim, WAIT_MS, false);
        QVERIFY(dev);
        dev->attenuator(QVariant(qlonglong(0)));
        StreamDevice stream(dev.get());
        struct Piece {
            qint64 tsi, tsf;
            std::vector<std::complex<float>> iq;
        };
        std::vector<Piece> pieces;
        QObject::connect(&stream, &StreamDevice::samples, &stream,
                         [&](const std::vector<std::complex<float>>& iq, qint64 tsi, qint64 tsf) {
                             pieces.push_back({tsi, tsf, iq});
                         });
        QSignalSpy started(&stream, &StreamDevice::started);
        stream.start(TONE_CARRIER, 400, 1024);
        QVERIFY(started.wait(WAIT_MS));
        QCOMPARE(started.first().at(1).toDouble(), 500000.0);
        QVERIFY(QTest::qWaitFor([&] { return pieces.size() >= 120; }, WAIT_MS));
        stream.stop();
        QCOMPARE(stream.gaps(), 0);
        const qint64 period_ps = 2000000; // 1 / 500 kHz
        // Whole seconds since the first piece: seconds since 1970 in picoseconds overflow.
        const qint64 first_second = pieces.front().tsi;
        const auto picoseconds = [&](qint64 tsi, qint64 tsf) {
            return (tsi - first_second) * 1000000000000LL + tsf;
        };
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            const qint64 expected = pieces[i - 1].tsf + qint64(pieces[i - 1].iq.size()) * period_ps;
            QCOMPARE(picoseconds(pieces[i].tsi, pieces[i].tsf),
                     picoseconds(pieces[i - 1].tsi, expected));
        }
        // The 30 kHz tone turns by the same angle from every sample to the next, across the
        // packets' joins too.
        const double step = 2.0 * M_PI * 30000.0 / 500000.0;
        double worst = 0.0;
        std::complex<float> prev = pieces.front().iq.front();
        bool first = true;
        for (const Piece& piece : pieces)
            for (const auto& z : piece.iq) {
                if (!first)
                    worst = std::max(worst, std::abs(std::remainder(
                                                std::arg(z * std::conj(prev)) - step, 2 * M_PI)));
                first = false;
                prev = z;
            }
        QVERIFY2(worst < 0.01, qPrintable(QString("phase step off by %1 rad").arg(worst)));
    }

    // A stream the analyzer refuses or ends says why; a block capture waits its turn.
    void stream_errors() {
        NrxSimulator sim(options());
        auto dev = connect_to_simulator(sim, WAIT_MS, false);
        QVERIFY(dev);
        StreamDevice stream(dev.get());
        QSignalSpy ended(&stream, &StreamDevice::ended);
        stream.start(10e9, 400);
        QVERIFY(ended.wait(WAIT_MS));
        QVERIFY(ended.first().first().toString().contains("out of range"));

        QSignalSpy started(&stream, &StreamDevice::started);
        stream.start(TONE_CARRIER, 400);
        QVERIFY(started.wait(WAIT_MS));
        bool block_done = false;
        QString block_error;
        dev->capture_block({"SH", TONE_CARRIER, 4096, 4, true},
                           [&](bool ok, const QString& error, const CaptureData&) {
                               block_done = true;
                               block_error = ok ? QString() : error;
                           });
        QTRY_VERIFY_WITH_TIMEOUT(block_done, WAIT_MS);
        QVERIFY(block_error.contains("stream"));
        ended.clear();
        dev->abort();
        QVERIFY(ended.wait(WAIT_MS));
        QCOMPARE(ended.first().first().toString(), QString("aborted"));
        QVERIFY(!sim.streaming());
    }

    // Every piece size gives the same audio: the chain keeps its state between pieces.
    void chain_output_does_not_depend_on_piece_size() {
        const double fs = 250000.0;
        std::vector<std::complex<float>> iq(50000);
        for (std::size_t i = 0; i < iq.size(); ++i) {
            const double t = i / fs;
            const double ph = 2 * M_PI * 20000.0 * t + 3.0 * std::sin(2 * M_PI * 1000.0 * t);
            iq[i] = std::polar(0.3f, static_cast<float>(ph));
        }
        for (demod::Mode mode : {demod::Mode::NFM, demod::Mode::WFM, demod::Mode::USB}) {
            demod::DemodChain whole(fs), pieces(fs);
            for (demod::DemodChain* c : {&whole, &pieces}) {
                c->set_mode(mode);
                c->set_offset(20000.0);
            }
            std::vector<float> a, b;
            whole.process(iq.data(), static_cast<int>(iq.size()), a);
            const int sizes[] = {1, 7, 333, 2048, 5000};
            std::size_t at = 0;
            for (int k = 0; at < iq.size(); ++k) {
                const int n = std::min<int>(sizes[k % 5], static_cast<int>(iq.size() - at));
                pieces.process(iq.data() + at, n, b);
                at += n;
            }
            QCOMPARE(a.size(), b.size());
            double worst = 0.0;
            for (std::size_t i = 0; i < a.size(); ++i)
                worst = std::max(worst, double(std::abs(a[i] - b[i])));
            QVERIFY2(worst < 1e-3,
                     qPrintable(QString("mode %1 differs by %2").arg(int(mode)).arg(worst)));
        }
    }

    // The audio of AM and FM holds the 1 kHz tone, clean.
    void tone_audio_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("carrier");
        QTest::newRow("narrow FM") << "NFM" << NFM_CARRIER;
        QTest::newRow("wide FM") << "WFM" << WFM_CARRIER;
        QTest::newRow("AM") << "AM" << AM_CARRIER;
    }
    void tone_audio() {
        QFETCH(QString, mode);
        QFETCH(double, carrier);
        NrxSimulator sim(options());
        QVERIFY(sim.start());
        QTemporaryDir dir;
        const QString wav = dir.filePath("audio.wav");
        QPointer<demod::UI> ui = open_window(sim, carrier, mode, dir, wav);
        QSignalSpy closing(ui->getsignals(), &demod::DemodSignals::closing);
        QVERIFY(wait_for_audio(wav, 2.0));
        QCOMPARE(ui->receiver()->gaps(), 0);
        ui->close();
        QCOMPARE(closing.count(), 1);
        // The analyzer is free again: the stream has stopped and the link is closed.
        QTRY_VERIFY_WITH_TIMEOUT(!sim.streaming(), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(ui.isNull(), WAIT_MS);
        QCOMPARE(closing.count(), 1);
        const AudioFacts f = analyse(wav);
        qInfo("%s: strongest %.0f Hz, SINAD %.1f dB", qPrintable(mode), f.strongest_hz, f.sinad_db);
        QVERIFY2(std::abs(f.strongest_hz - 1000.0) <= 2.0,
                 qPrintable(QString("strongest at %1 Hz").arg(f.strongest_hz)));
        QVERIFY2(f.sinad_db >= 30.0, qPrintable(QString("SINAD %1 dB").arg(f.sinad_db)));
    }

    // Each sideband hears its own tone pair and not the other side's.
    void sidebands_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("tone_a");
        QTest::addColumn<double>("tone_b");
        QTest::addColumn<double>("other_a");
        QTest::addColumn<double>("other_b");
        QTest::newRow("upper") << "USB" << 700.0 << 1900.0 << 450.0 << 1300.0;
        QTest::newRow("lower") << "LSB" << 450.0 << 1300.0 << 700.0 << 1900.0;
    }
    void sidebands() {
        QFETCH(QString, mode);
        QFETCH(double, tone_a);
        QFETCH(double, tone_b);
        QFETCH(double, other_a);
        QFETCH(double, other_b);
        NrxSimulator sim(options());
        QVERIFY(sim.start());
        QTemporaryDir dir;
        const QString wav = dir.filePath("audio.wav");
        QPointer<demod::UI> ui = open_window(sim, SSB_CARRIER, mode, dir, wav);
        QVERIFY(wait_for_audio(wav, 2.0));
        ui->close();
        const AudioFacts f = analyse(wav);
        const auto& p = f.spectrum;
        QVERIFY(!p.empty());
        QVERIFY(f.strongest_hz == tone_a || f.strongest_hz == tone_b ||
                std::abs(f.strongest_hz - tone_a) <= 2 || std::abs(f.strongest_hz - tone_b) <= 2);
        // The pair arrives in balance, the other side's pair 40 dB or more below it.
        qInfo("%s: pair %.1f dB apart, other side %.1f / %.1f dB down", qPrintable(mode),
              db_between(p, tone_a, tone_b), db_between(p, tone_a, other_a),
              db_between(p, tone_b, other_b));
        QVERIFY(std::abs(db_between(p, tone_a, tone_b)) < 3.0);
        QVERIFY2(db_between(p, tone_a, other_a) > 40.0 && db_between(p, tone_b, other_b) > 40.0,
                 qPrintable(QString("other side %1 / %2 dB down")
                                .arg(db_between(p, tone_a, other_a))
                                .arg(db_between(p, tone_b, other_b))));
    }

    // The spectrum shows the captured band with the carrier in it; a click inside moves the
    // channel there, a click where the channel cannot go is refused and says so.
    void click_retunes() {
        NrxSimulator sim(options());
        QVERIFY(sim.start());
        QTemporaryDir dir;
        QPointer<demod::UI> ui = open_window(sim, NFM_CARRIER, "NFM", dir);
        auto* view = ui->findChild<demod::SpectrumView*>("demod_spectrum");
        auto* label = ui->findChild<QLabel*>("demod_frequency");
        QTRY_VERIFY_WITH_TIMEOUT(!view->spectrum().isEmpty(), WAIT_MS);
        const QVector<double>& p = view->spectrum();
        const int peak = int(std::max_element(p.begin(), p.end()) - p.begin());
        const double bin = (view->fstop() - view->fstart()) / (p.size() - 1);
        QVERIFY(std::abs(view->fstart() + peak * bin - NFM_CARRIER) < 5000.0);
        QCOMPARE(label->text(), QString("145.500000 MHz"));

        const double target = NFM_CARRIER + 100000.0;
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->x_of(target), view->height() / 2));
        const double tuned = ui->receiver()->carrier();
        QVERIFY(std::abs(tuned - target) <= (view->fstop() - view->fstart()) / view->width() * 2);
        QCOMPARE(label->text(), QString("%1 MHz").arg(tuned / 1e6, 0, 'f', 6));
        QCOMPARE(ui->receiver()->chain().offset(), tuned - ui->receiver()->stream_frequency());

        QTest::mouseClick(view, Qt::LeftButton, {},
                          QPoint(view->x_of(view->fstart()) + 1, view->height() / 2));
        QCOMPARE(ui->receiver()->carrier(), tuned);
        QVERIFY(ui->findChild<QLabel*>("demod_status")->text().contains("outside"));
        ui->close();
    }

    // Without an analyzer the window says so, keeps working and still reports its closing; a
    // machine without sound says so too and offers the WAV file.
    void unreachable_analyzer() {
        QTemporaryDir dir;
        auto* ui = new demod::UI(qApp, "127.0.0.1:1", NFM_CARRIER, 0.0, "high", 0.0, "INT",
                                 dir.filePath("recordings"), dir.filePath("settings"));
        QSignalSpy closing(ui->getsignals(), &demod::DemodSignals::closing);
        auto* status = ui->findChild<QLabel*>("demod_status");
        QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith("Cannot connect to 127.0.0.1:1"),
                                 WAIT_MS);
        if (!ui->audio_available())
            QVERIFY(
                ui->findChild<QLabel*>("demod_audio_status")->text().contains("no audio output"));
        QVERIFY(ui->findChild<QPushButton*>("demod_wav_button")->isVisible());
        QString error;
        QVERIFY(!ui->write_audio_to(dir.filePath("no/such/folder/a.wav"), &error));
        QVERIFY(!error.isEmpty());
        ui->close();
        ui->close();
        QCOMPARE(closing.count(), 1);
    }
};

QTEST_MAIN(TestDemod)
#include "test_demod.moc"
