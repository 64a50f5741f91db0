// The demodulator against the simulated analyzer: the gap-free stream, the audio of every mode
// (taken from the WAV sink), tuning by clicking the spectrum and giving the analyzer back.

#include "audio_facts.h"
#include "demod_chain.h"
#include "demod_scene.h"
#include "dmd_gui.h"
#include "receiver.h"
#include "spectrum_view.h"
#include "wav_writer.h"

#include "device/fft_plan.h"
#include "device/nrx.h"
#include "device/stream_device.h"
#include "simulator.h"
#include "support/sim_device.h"
#include "support/test_registry.h"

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

constexpr double TONE_CARRIER = 433.0e6;

// Every kind of modulated signal.
Scene demod_scene() {
    Scene s;
    s.modulated = {nfm_signal(), wfm_signal(), am_signal(), usb_signal(), lsb_signal()};
    s.tones = {{TONE_CARRIER + 30000.0, -15.0}};
    return s;
}

SimulatorOptions options() {
    SimulatorOptions o;
    o.scene = demod_scene();
    return o;
}

// The chain's audio for iq sampled at fs, fed in pieces of 2048 samples as a stream delivers them.
std::vector<float> demodulate(const std::vector<std::complex<float>>& iq, double fs,
                              demod::Mode mode, double offset, double volume) {
    demod::DemodChain chain(fs);
    chain.set_mode(mode);
    chain.set_offset(offset);
    chain.set_volume(volume);
    std::vector<float> audio;
    for (std::size_t at = 0; at < iq.size(); at += 2048)
        chain.process(iq.data() + at, int(std::min<std::size_t>(2048, iq.size() - at)), audio);
    return audio;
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

    // A clean two-tone sideband comes out clean: the gain control follows the envelope's
    // peaks without pumping (which shows as sidebands around each tone).
    void sideband_gain_does_not_pump() {
        const double fs = 250000.0, offset = 20000.0;
        std::vector<std::complex<float>> iq(static_cast<std::size_t>(2.5 * fs));
        for (std::size_t i = 0; i < iq.size(); ++i) {
            const double t = i / fs;
            iq[i] = std::polar(0.01f, float(2 * M_PI * (offset + 700.0) * t)) +
                    std::polar(0.01f, float(2 * M_PI * (offset + 1900.0) * t));
        }
        const std::vector<float> audio = demodulate(iq, fs, demod::Mode::USB, offset, 1.0);
        const int rate = int(demod::DemodChain::AUDIO_RATE);
        QVERIFY(int(audio.size()) >= 2 * rate);
        const auto p = audio_spectrum(audio.data() + audio.size() - rate, rate);
        double total = 0.0;
        for (int k = 50; k <= 15000; ++k)
            total += p[k];
        const double tones = tone_power(p, 700.0) + tone_power(p, 1900.0);
        const double sinad = 10.0 * std::log10(total / (total - tones));
        QVERIFY2(sinad > 70.0, qPrintable(QString("SINAD %1 dB").arg(sinad)));
    }

    // An AM carrier that comes after a pause is levelled at once: its first syllable is no
    // louder than the rest, though the gain was the noise's before it.
    void am_carrier_onset_is_levelled() {
        const double fs = 250000.0, offset = 20000.0, onset_s = 0.3;
        std::vector<std::complex<float>> iq(static_cast<std::size_t>(1.0 * fs));
        unsigned state = 3;
        auto noise = [&state] {
            state = state * 1664525u + 1013904223u;
            return (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 2e-5f;
        };
        for (std::size_t i = 0; i < iq.size(); ++i) {
            const double t = i / fs;
            iq[i] = {noise(), noise()};
            if (t >= onset_s)
                iq[i] += std::complex<float>(std::polar(
                    0.01 * (1.0 + 0.6 * std::sin(2 * M_PI * 1000 * t)), 2 * M_PI * offset * t));
        }
        const std::vector<float> audio = demodulate(iq, fs, demod::Mode::AM, offset, 0.5);
        const double rate = demod::DemodChain::AUDIO_RATE;
        auto peak = [&](double from, double to) {
            float p = 0.0f;
            for (auto i = std::size_t(from * rate); i < std::size_t(to * rate); ++i)
                p = std::max(p, std::abs(audio[i]));
            return double(p);
        };
        QVERIFY(audio.size() >= std::size_t(0.95 * rate));
        const double steady = peak(0.75, 0.95);
        // A full modulation's peaks reach half scale: 60 % reaches 2 m / (1 + m) of that.
        const double expected = 0.5 * 0.5 * 2 * 0.6 / 1.6;
        QVERIFY2(std::abs(steady - expected) < 0.1 * expected,
                 qPrintable(QString("steady %1").arg(steady)));
        const double first = peak(onset_s, onset_s + 0.25);
        QVERIFY2(first < 1.3 * steady,
                 qPrintable(QString("onset %1 against %2").arg(first).arg(steady)));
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

REGISTER_TEST(TestDemod);
#include "test_demod.moc"
