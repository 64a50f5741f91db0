// vantra-demod as a script runs it: the executable against the simulator playing the
// demonstration scene, its audio judged from the WAV file against the scene's truth, its I/Q
// recording read back by Python's json and numpy and played back into the demodulator.

#include "audio_facts.h"
#include "scene.h"
#include "sigmf.h"
#include "simulator.h"
#include "support/test_registry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

struct Run {
    int status = -1;
    QString out;
    QString err;
};

} // namespace

class TestUnattended : public QObject {
    Q_OBJECT

    std::unique_ptr<NrxSimulator> sim;

    // Runs vantra-demod while this thread's event loop keeps the simulator answering.
    Run demod(const QStringList& args) {
        Run r;
        const QString program = QCoreApplication::applicationDirPath() + "/vantra-demod";
        [&] { QVERIFY2(QFileInfo::exists(program), qPrintable(program + " is not built")); }();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NRX_DISCOVERY_TARGETS", "127.0.0.1:1");
        p.setProcessEnvironment(env);
        p.start(program, args);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 120000); }();
        if (p.exitStatus() == QProcess::NormalExit)
            r.status = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Debian's interpreter first: it is the one python3-numpy installs for.
    static QString python() {
        const QString system = QStandardPaths::findExecutable("python3", {"/usr/bin"});
        return system.isEmpty() ? QStandardPaths::findExecutable("python3") : system;
    }

private slots:
    void init() {
        SimulatorOptions o;
        QString error;
        QVERIFY2(load_scene(QStringLiteral(VANTRA_SCENES_DIR "/demod.json"), o.scene, &error),
                 qPrintable(error));
        sim = std::make_unique<NrxSimulator>(o);
        QVERIFY2(sim->start(&error), qPrintable(error));
    }
    void cleanup() { sim.reset(); }

    // Each mode's audio holds the scene's tones at their exact frequencies, with the SINAD the
    // scene allows. The scene, levels a monitoring receiver sees near the transmitters: FM
    // 98.5 MHz (-30 dBm, 75 kHz deviation) and 145.5 MHz (-40 dBm, 3 kHz), AM 118.1 MHz
    // (-30 dBm, 60 %), both sidebands of 144.3 MHz (-45 dBm each, two tones: 700 + 1900 Hz
    // upper, 450 + 1300 Hz lower); all others 1 kHz. CW 700 Hz above the carrier hears the
    // upper sideband's 700 Hz tone as its 700 Hz note.
    // At 0 dB attenuation the demodulator's own stages set the quality. At the analyzer's
    // default of 30 dB the thermal floor is -174 + 12 (noise figure) + 30 = -132 dBm/Hz, which
    // bounds what any demodulator reaches: AM m^2/2 C / (N0 W), W = 4 kHz: 58.5 dB; narrow FM
    // 3 df^2 C / (2 N0 W^3), W = 3.3 kHz (the speech low-pass): 57.7 dB; wide FM the same with
    // W = 15 kHz, plus 10.2 dB for the 50 us de-emphasis: 86.2 dB; a sideband's -45 dBm over
    // 2.45 kHz of noise: 53.1 dB; CW's -48 dBm tone over 0.5 kHz: 57.0 dB. The levels leave the
    // thresholds 6 to 13 dB below those limits, so the demodulator, not the floor, is judged;
    // the strongest carrier stays 50 dB below the converter's full scale (+20 dBm there).
    void sinad_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("freq");
        QTest::addColumn<QString>("attenuation");
        QTest::addColumn<std::vector<double>>("tones");
        QTest::addColumn<double>("least_db");
        const std::vector<double> k1{1000}, upper{700, 1900}, lower{450, 1300};
        QTest::newRow("AM, 0 dB") << "am"
                                  << "118.1M"
                                  << "0" << k1 << 50.0;
        QTest::newRow("narrow FM, 0 dB") << "NFM"
                                         << "145.5M"
                                         << "0" << k1 << 45.0;
        QTest::newRow("wide FM, 0 dB") << "wfm"
                                       << "98.5M"
                                       << "0" << k1 << 80.0;
        QTest::newRow("USB, 0 dB") << "usb"
                                   << "144.3M"
                                   << "0" << upper << 45.0;
        QTest::newRow("LSB, 0 dB") << "LSB"
                                   << "144.3M"
                                   << "0" << lower << 45.0;
        QTest::newRow("AM, 30 dB") << "am"
                                   << "118.1M"
                                   << "30" << k1 << 50.0;
        QTest::newRow("narrow FM, 30 dB") << "nfm"
                                          << "145.5M"
                                          << "30" << k1 << 45.0;
        QTest::newRow("wide FM, 30 dB") << "wfm"
                                        << "98.5M"
                                        << "30" << k1 << 80.0;
        QTest::newRow("USB, 30 dB") << "usb"
                                    << "144.3M"
                                    << "30" << upper << 45.0;
        QTest::newRow("LSB, 30 dB") << "lsb"
                                    << "144.3M"
                                    << "30" << lower << 45.0;
        QTest::newRow("CW, 30 dB") << "cw"
                                   << "144.3007M"
                                   << "30" << std::vector<double>{700} << 50.0;
    }
    void sinad() {
        QFETCH(QString, mode);
        QFETCH(QString, freq);
        QFETCH(QString, attenuation);
        QFETCH(std::vector<double>, tones);
        QFETCH(double, least_db);
        QTemporaryDir dir;
        const QString wav = dir.filePath("audio.wav");
        const Run r = demod({sim->address(), "--freq", freq, "--mode", mode, "--seconds", "2.5",
                             "--wav", wav, "--attenuator", attenuation});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        int rate = 0;
        std::vector<float> samples;
        QVERIFY(demod::read_wav(wav, rate, samples));
        QCOMPARE(qint64(samples.size()), qint64(2.5 * rate));
        const AudioFacts f = analyse(wav, tones);
        qInfo("%s at %s dB: strongest %.0f Hz, SINAD %.1f dB", qPrintable(mode),
              qPrintable(attenuation), f.strongest_hz, f.sinad_db);
        bool exact = false;
        for (double hz : tones)
            exact = exact || f.strongest_hz == hz;
        QVERIFY2(exact, qPrintable(QString("strongest at %1 Hz").arg(f.strongest_hz)));
        QVERIFY2(f.sinad_db >= least_db, qPrintable(QString("SINAD %1 dB").arg(f.sinad_db)));
    }

    // The channel level in the summary line is the carrier's power at the input, whatever the
    // attenuation: the front end's gain ripple (+1.2 dB at 98.5 MHz to +1.4 dB at 145.5 MHz in
    // this scene) taken away by the analyzer's flattening vectors. AM's 60 % adds its
    // sidebands' 0.18 of the carrier: -29.3 dBm.
    void channel_level_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("freq");
        QTest::addColumn<QString>("attenuation");
        QTest::addColumn<double>("dbm");
        QTest::newRow("wide FM, 0 dB") << "wfm"
                                       << "98.5M"
                                       << "0" << -30.0;
        QTest::newRow("wide FM, 30 dB") << "wfm"
                                        << "98.5M"
                                        << "30" << -30.0;
        QTest::newRow("AM, 30 dB") << "am"
                                   << "118.1M"
                                   << "30" << -29.28;
        QTest::newRow("narrow FM, 30 dB") << "nfm"
                                          << "145.5M"
                                          << "30" << -40.0;
        QTest::newRow("USB, 0 dB") << "usb"
                                   << "144.3M"
                                   << "0" << -45.0;
        QTest::newRow("LSB, 30 dB") << "lsb"
                                    << "144.3M"
                                    << "30" << -45.0;
    }
    void channel_level() {
        QFETCH(QString, mode);
        QFETCH(QString, freq);
        QFETCH(QString, attenuation);
        QFETCH(double, dbm);
        const Run r = demod({sim->address(), "--freq", freq, "--mode", mode, "--seconds", "1",
                             "--attenuator", attenuation});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const QRegularExpressionMatch m =
            QRegularExpression(R"(channel level (-?\d+\.\d) dBm)").match(r.out);
        QVERIFY2(m.hasMatch(), qPrintable(r.out));
        const double level = m.captured(1).toDouble();
        QVERIFY2(std::abs(level - dbm) <= 0.3, qPrintable(QString("%1 dBm").arg(level)));
    }

    // Exit statuses as nrx-cli's: 2 for a wrong command line or a setting the analyzer does not
    // offer, 1 when the analyzer cannot be reached; each says why.
    void refusals_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        const QString a = "@sim";
        QTest::newRow("no mode") << QStringList{a, "--freq", "98.5M"} << 2 << "--mode";
        QTest::newRow("unknown mode")
            << QStringList{a, "--freq", "98.5M", "--mode", "fm"} << 2 << "expected am, nfm";
        QTest::newRow("bad frequency")
            << QStringList{a, "--freq", "98.5X", "--mode", "wfm"} << 2 << "not a frequency";
        QTest::newRow("no address")
            << QStringList{"--freq", "98.5M", "--mode", "wfm"} << 2 << "ADDRESS";
        QTest::newRow("bandwidth beyond the mode")
            << QStringList{a, "--freq", "98.5M", "--mode", "nfm", "--bandwidth", "200k"} << 2
            << "filters";
        QTest::newRow("beyond the tuning range")
            << QStringList{a, "--freq", "40G", "--mode", "nfm", "--seconds", "1"} << 2
            << "outside what the analyzer tunes";
        QTest::newRow("attenuation not offered")
            << QStringList{a, "--freq", "98.5M", "--mode", "wfm", "--attenuator", "15"} << 2
            << "attenuation";
        QTest::newRow("unreachable")
            << QStringList{"127.0.0.1:1", "--freq", "98.5M", "--mode", "wfm", "--seconds", "1"} << 1
            << "Cannot connect";
        QTest::newRow("recording missing")
            << QStringList{"--play", "/nonexistent/x.sigmf-meta", "--mode", "wfm"} << 1
            << "cannot play";
    }
    void refusals() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, says);
        args.replaceInStrings("@sim", sim->address());
        const Run r = demod(args);
        QCOMPARE(r.status, status);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        QVERIFY(!sim->streaming());
    }

    // Run until interrupted, as a service would: a terminate signal ends it with status 0 and
    // both files complete (the WAV's sizes and the recording's closing annotation written).
    void interrupted_run_leaves_complete_files() {
        QTemporaryDir dir;
        const QString wav = dir.filePath("a.wav"), base = dir.filePath("rec");
        const QString program = QCoreApplication::applicationDirPath() + "/vantra-demod";
        QProcess p;
        p.start(program, {sim->address(), "--freq", "145.5M", "--mode", "nfm", "--wav", wav,
                          "--sigmf", base});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(wav).size() > 44 + 2 * 48000, 60000);
        p.terminate();
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 60000);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        int rate = 0;
        std::vector<float> samples;
        QVERIFY(demod::read_wav(wav, rate, samples));
        QCOMPARE(qint64(44 + 2 * samples.size()), QFileInfo(wav).size());
        demod::SigmfInfo info;
        QVERIFY(demod::read_sigmf(base, info));
        QVERIFY(info.samples >= 500000);
        QFile meta(base + ".sigmf-meta");
        QVERIFY(meta.open(QIODevice::ReadOnly));
        const QJsonArray ann = QJsonDocument::fromJson(meta.readAll())["annotations"].toArray();
        QCOMPARE(ann.size(), 1); // the squelch is off: open throughout
        QCOMPARE(qint64(ann[0]["core:sample_start"].toDouble()), 0);
        QCOMPARE(qint64(ann[0]["core:sample_count"].toDouble()), info.samples);
        QVERIFY(!sim->streaming());
    }

    // The I/Q recording is SigMF that Python's json and numpy read as its rules ask, with an
    // annotation where the squelch opened; played back it gives the same audio as live.
    void sigmf_recording() {
        const QString py = python();
        if (py.isEmpty())
            QSKIP("no python3");
        QTemporaryDir dir;
        const QString live = dir.filePath("live.wav"), replay = dir.filePath("replay.wav");
        const QString base = dir.filePath("rec");
        Run r = demod({sim->address(), "--freq", "145.5M", "--mode", "nfm", "--seconds", "2",
                       "--wav", live, "--sigmf", base, "--squelch", "-80"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const char* check = R"(
import json, re, sys, numpy as np
base = sys.argv[1]
meta = json.load(open(base + ".sigmf-meta"))
g = meta["global"]
assert g["core:datatype"] == "cf32_le", g
assert isinstance(g["core:sample_rate"], (int, float)) and g["core:sample_rate"] == 500000, g
assert re.fullmatch(r"\d+\.\d+\.\d+", g["core:version"]), g
assert g["core:hw"].startswith("NRX Q7300X SIM00001"), g
for ext in g.get("core:extensions", []):
    assert set(ext) >= {"name", "version", "optional"}, ext
names = {e["name"] for e in g.get("core:extensions", [])}
for key in list(g) + [k for c in meta["captures"] for k in c] + [k for a in meta["annotations"] for k in a]:
    assert key.split(":")[0] in names | {"core"}, key
caps = meta["captures"]
assert len(caps) == 1 and caps[0]["core:sample_start"] == 0, caps
assert caps[0]["core:frequency"] == 145625000, caps
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z", caps[0]["core:datetime"]), caps
x = np.fromfile(base + ".sigmf-data", dtype="<c8")
assert len(x) >= 2 * 500000, len(x)
ann = meta["annotations"]
assert len(ann) == 1, ann
a = ann[0]
assert a["core:label"] == "squelch open"
assert 0 <= a["core:sample_start"] and a["core:sample_start"] + a["core:sample_count"] <= len(x), (a, len(x))
assert a["core:freq_lower_edge"] < 145500000 < a["core:freq_upper_edge"], a
# The carrier sits 125 kHz below the tuning (the analyzer's DC offset taken away).
y = x[:65536] - x[:65536].mean()
power = np.abs(np.fft.fftshift(np.fft.fft(y * np.hanning(65536))))
peak_hz = (np.argmax(power) - 32768) * 500000 / 65536
assert abs(peak_hz + 125000) < 4000, peak_hz
print(len(x))
)";
        QProcess p;
        p.start(py, {"-c", check, base});
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 60000);
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

        r = demod(
            {"--play", base + ".sigmf-meta", "--mode", "nfm", "--wav", replay, "--squelch", "-80"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        int rate_a = 0, rate_b = 0;
        std::vector<float> a, b;
        QVERIFY(demod::read_wav(live, rate_a, a));
        QVERIFY(demod::read_wav(replay, rate_b, b));
        QCOMPARE(rate_b, rate_a);
        QVERIFY(b.size() >= a.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i)
            worst = std::max(worst, double(std::abs(a[i] - b[i])));
        QVERIFY2(worst <= 2.0 / 32768, qPrintable(QString("replay differs by %1").arg(worst)));
        QVERIFY(analyse(replay).strongest_hz == 1000);
    }
};

REGISTER_TEST(TestUnattended);
#include "test_unattended.moc"
