// vantra-demod: the demodulator without its window. It tunes the analyzer (or plays a SigMF
// recording), demodulates with the window's own chain and writes the audio to a WAV file and the
// I/Q to a SigMF recording, for a given time or until interrupted.

#include "dmd_gui.h"
#include "frequency_text.h"
#include "receiver.h"
#include "sigmf.h"
#include "wav_writer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Exit statuses, as nrx-cli's.
enum Status { OK = 0, FAILED = 1, USAGE = 2 };

const char* const USAGE_TEXT = R"(usage:
  vantra-demod ADDRESS --freq F --mode M [--seconds S] [--wav FILE] [--sigmf BASE]
  vantra-demod --play RECORDING --mode M [--freq F] [--seconds S] [--wav FILE]
  vantra-demod ADDRESS --window [--freq F] [--mode M]
ADDRESS is host or host:port (control port). Frequencies take k, M and G (98.5M, 145.5M).
Modes: am, nfm, wfm, usb, lsb, cw (any case). Without --seconds it runs until interrupted
(or, playing, to the recording's end); the files are complete either way. --window opens
the demodulator's window instead (it needs a display).
Exit status: 0 done, 1 the analyzer could not be reached, timed out, lost the link or failed,
2 wrong command line or a setting the analyzer does not offer.)";

std::atomic<bool> g_interrupted{false};

void on_signal(int) {
    g_interrupted = true;
}

int usage_error(const QString& text) {
    std::fprintf(stderr, "vantra-demod: %s\n(vantra-demod --help for usage)\n", qPrintable(text));
    return USAGE;
}

} // namespace

int main(int argc, char** argv) {
    // Only the window needs a display; unattended runs work without one.
    const bool window = std::any_of(argv + 1, argv + argc,
                                    [](const char* a) { return std::strcmp(a, "--window") == 0; });
    std::unique_ptr<QCoreApplication> owner;
    if (window)
        owner = std::make_unique<QApplication>(argc, argv);
    else
        owner = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *owner;
    QCoreApplication::setApplicationName("vantra-demod");
    QCommandLineParser parser;
    parser.setApplicationDescription(QString("Demodulates what an NRX analyzer receives.\n") +
                                     USAGE_TEXT);
    parser.addHelpOption();
    parser.addPositionalArgument("address", "the analyzer, host or host:port", "[address]");
    const QCommandLineOption freq("freq", "Carrier frequency.", "hz");
    const QCommandLineOption mode("mode", "am, nfm, wfm, usb, lsb or cw.", "mode");
    const QCommandLineOption seconds("seconds", "Stop after this much audio.", "s");
    const QCommandLineOption wav("wav", "Write the audio to this WAV file.", "file");
    const QCommandLineOption sigmf("sigmf", "Keep the I/Q as BASE.sigmf-data/-meta.", "base");
    const QCommandLineOption play("play", "Play this SigMF recording instead of an analyzer.",
                                  "recording");
    const QCommandLineOption bandwidth("bandwidth", "Channel bandwidth (the mode's default).",
                                       "hz");
    const QCommandLineOption squelch("squelch", "Squelch level (default off).", "dbm");
    const QCommandLineOption attenuator("attenuator", "Input attenuation (default 30).", "db",
                                        "30");
    const QCommandLineOption gain("gain", "Gain block: low, medium or high (default high).",
                                  "setting", "high");
    const QCommandLineOption timeout("timeout",
                                     "Give up when nothing arrives for this long "
                                     "(default 30).",
                                     "s", "30");
    const QCommandLineOption window_option(
        "window", "Open the demodulator window instead (needs a display).");
    parser.addOptions({freq, mode, seconds, wav, sigmf, play, bandwidth, squelch, attenuator, gain,
                       timeout, window_option});
    if (!parser.parse(app.arguments()))
        return usage_error(parser.errorText());
    if (parser.isSet("help")) {
        std::printf("%s", qPrintable(parser.helpText()));
        return OK;
    }
    QLoggingCategory::setFilterRules("nrx*.warning=false\ndemod*.info=false");

    const QStringList args = parser.positionalArguments();
    const bool playing = parser.isSet(play);
    if (playing && !args.isEmpty())
        return usage_error("--play takes no ADDRESS");
    if (!playing && args.size() != 1)
        return usage_error("exactly one ADDRESS is needed");
    if (playing && (parser.isSet(sigmf) || parser.isSet(attenuator) || parser.isSet(gain)))
        return usage_error("--sigmf, --attenuator and --gain do not apply to --play");
    if (window) {
        for (const QCommandLineOption* o :
             {&seconds, &wav, &sigmf, &play, &bandwidth, &squelch, &timeout})
            if (parser.isSet(*o))
                return usage_error(
                    QString("--%1 does not apply to --window").arg(o->names().first()));
    }
    if (!parser.isSet(mode) && !window)
        return usage_error("--mode is needed");
    bool mode_ok = !parser.isSet(mode);
    const demod::Mode m = demod::mode_from_name(parser.value(mode), &mode_ok);
    if (!mode_ok && parser.isSet(mode))
        return usage_error("--mode: expected am, nfm, wfm, usb, lsb or cw, got " +
                           parser.value(mode));
    double carrier = std::nan("");
    if (parser.isSet(freq) && !parse_hz(parser.value(freq), &carrier))
        return usage_error("--freq: not a frequency: " + parser.value(freq));
    if (!playing && !window && !parser.isSet(freq))
        return usage_error("--freq is needed");
    auto number = [&](const QCommandLineOption& opt, double lo, double hi, double* out) {
        if (!parser.isSet(opt) && opt.defaultValues().isEmpty())
            return true;
        bool ok = false;
        const double v = parser.value(opt).toDouble(&ok);
        if (ok && std::isfinite(v) && v >= lo && v <= hi) {
            *out = v;
            return true;
        }
        usage_error(QString("--%1: expected a number from %2 to %3, got %4")
                        .arg(opt.names().first())
                        .arg(lo)
                        .arg(hi)
                        .arg(parser.value(opt)));
        return false;
    };
    double duration = 0.0, squelch_dbm = demod::DemodChain::SQUELCH_OFF_DBM, att = 30.0,
           timeout_s = 30.0;
    if (!number(seconds, 0.01, 1e7, &duration) || !number(squelch, -200, 50, &squelch_dbm) ||
        !number(attenuator, 0, 1000, &att) || !number(timeout, 0.1, 3600, &timeout_s))
        return USAGE;
    double bw = 0.0;
    if (parser.isSet(bandwidth) && (!parse_hz(parser.value(bandwidth), &bw) || !(bw > 0)))
        return usage_error("--bandwidth: not a bandwidth: " + parser.value(bandwidth));
    if (parser.isSet(bandwidth)) {
        const auto& list = demod::mode_bandwidths(m);
        if (bw < list.front() || bw > list.back())
            return usage_error(QString("--bandwidth: mode %1 filters %2 Hz to %3 Hz")
                                   .arg(parser.value(mode))
                                   .arg(list.front())
                                   .arg(list.back()));
    }

    if (window) {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        QDir().mkpath(config);
        auto* ui = new demod::UI(static_cast<QApplication*>(&app), args.first(),
                                 std::isfinite(carrier) ? carrier : 98.5e6, att, parser.value(gain),
                                 0.0, QString(), QDir(data).filePath("recordings"), config);
        if (parser.isSet(mode))
            ui->choose_mode(m);
        QObject::connect(ui->getsignals(), &demod::DemodSignals::closing, &app,
                         &QCoreApplication::quit, Qt::QueuedConnection);
        return app.exec() == 0 ? OK : FAILED;
    }

    demod::Receiver receiver;
    demod::DemodChain& chain = receiver.chain();
    chain.set_mode(m);
    if (bw > 0)
        chain.set_bandwidth(bw);
    chain.set_squelch(squelch_dbm);
    chain.set_volume(1.0);

    demod::WavWriter wav_file;
    if (parser.isSet(wav) &&
        !wav_file.open(parser.value(wav), static_cast<int>(demod::DemodChain::AUDIO_RATE))) {
        std::fprintf(stderr, "vantra-demod: cannot write %s: %s\n", qPrintable(parser.value(wav)),
                     qPrintable(wav_file.error()));
        return FAILED;
    }

    int status = OK;
    bool done = false;
    qint64 audio_samples = 0;
    const qint64 wanted =
        duration > 0 ? std::llround(duration * demod::DemodChain::AUDIO_RATE) : -1;
    auto finish = [&](int code) {
        if (done)
            return;
        done = true;
        status = code;
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    };
    QObject::connect(&receiver, &demod::Receiver::failed, &app,
                     [&](const QString& text, demod::Receiver::Failure why) {
                         std::fprintf(stderr, "vantra-demod: %s\n", qPrintable(text));
                         finish(why == demod::Receiver::Failure::Refused ? USAGE : FAILED);
                     });
    QObject::connect(&receiver, &demod::Receiver::finished, &app, [&] { finish(OK); });
    QObject::connect(&receiver, &demod::Receiver::receiving_started, &app, [&] {
        if (parser.isSet(sigmf) && !receiver.recording_iq()) {
            QString error;
            if (!receiver.record_iq(parser.value(sigmf), &error)) {
                std::fprintf(stderr, "vantra-demod: cannot write %s: %s\n",
                             qPrintable(parser.value(sigmf)), qPrintable(error));
                finish(FAILED);
            }
        }
    });
    QElapsedTimer since_audio;
    since_audio.start();
    QObject::connect(&receiver, &demod::Receiver::audio, &app,
                     [&](const std::vector<float>& samples) {
                         if (done)
                             return;
                         since_audio.start();
                         qint64 n = static_cast<qint64>(samples.size());
                         if (wanted >= 0)
                             n = std::min(n, wanted - audio_samples);
                         if (wav_file.is_open()) {
                             wav_file.write(samples.data(), static_cast<int>(n));
                             if (!wav_file.is_open()) {
                                 std::fprintf(stderr, "vantra-demod: writing the WAV file: %s\n",
                                              qPrintable(wav_file.error()));
                                 finish(FAILED);
                                 return;
                             }
                         }
                         audio_samples += n;
                         if (wanted >= 0 && audio_samples >= wanted)
                             finish(OK);
                     });

    // Interrupts end the run cleanly: the files are closed and complete.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (g_interrupted)
            finish(OK);
        else if (since_audio.elapsed() > timeout_s * 1000) {
            std::fprintf(stderr, "vantra-demod: no signal for %.1f s; giving up\n", timeout_s);
            finish(FAILED);
        }
    });
    watch.start();

    if (playing) {
        QString error;
        if (!receiver.play(parser.value(play), false, &error)) {
            std::fprintf(stderr, "vantra-demod: cannot play %s: %s\n",
                         qPrintable(parser.value(play)), qPrintable(error));
            return FAILED;
        }
        if (parser.isSet(mode))
            chain.set_mode(m);
        if (bw > 0)
            chain.set_bandwidth(bw);
        if (std::isfinite(carrier) && !receiver.tune(carrier)) {
            std::fprintf(stderr, "vantra-demod: %.0f Hz is not within the recording\n", carrier);
            return USAGE;
        }
    } else {
        receiver.start(args.first(), carrier, att, parser.value(gain), QString());
    }
    app.exec();
    receiver.stop();
    wav_file.close();
    if (status == OK)
        std::printf("%.3f s of audio, channel level %.1f dBm, %lld stream gaps\n",
                    audio_samples / demod::DemodChain::AUDIO_RATE, chain.channel_level(),
                    static_cast<long long>(receiver.gaps()));
    return status;
}
