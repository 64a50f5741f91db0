// nrx-cli as an operator runs it: the executable against the simulated analyzer on loopback.

#include "device/nrx.h"
#include "peaks.h"
#include "simulator.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// What one finished nrx-cli process left behind. The status keeps its -1 when the process crashes,
// so a crash can never pass for one of the expected exit codes 0, 1 or 2.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// One row of the printed table, in Hz and dBm; the rank is dropped, since the order of the rows
// already carries it.
struct Peak {
    double freq = 0.0;
    double level = 0.0;
};

// The rows of a peak table: "rank frequency level".
QVector<Peak> parse_peaks(const QString& out) {
    QVector<Peak> peaks;
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    // The first line is the table's header. Rows that do not split into exactly three columns are
    // skipped, so malformed output shows up as missing peaks rather than as a parse error.
    for (const QString& line : lines.mid(1)) {
        // The columns are padded with spaces; simplified() folds each run into one, without which
        // the split would yield empty fields and the count of three would not hold.
        const QStringList cols = line.simplified().split(' ');
        if (cols.size() == 3)
            peaks.append({cols[1].toDouble(), cols[2].toDouble()});
    }
    return peaks;
}

// The peak within `width` of freq, or one with NaN level.
Peak peak_near(const QVector<Peak>& peaks, double freq, double width) {
    // The first match wins, which in a table sorted strongest first is the strongest peak in the
    // window.
    for (const Peak& p : peaks)
        if (std::abs(p.freq - freq) <= width)
            return p;
    // Comparisons with NaN are false, so a check such as |level - expected| <= 1 fails by itself
    // when the peak is missing and callers need no separate test for that.
    return {freq, std::nan("")};
}

} // namespace

// Each test talks to its own simulator, which lives in this process and on this thread, while
// nrx-cli runs as a child process. A test must therefore keep the event loop turning whenever the
// child waits for an answer. The edge-peak test is the exception: it calls find_peaks directly.
class TestCli : public QObject {
    Q_OBJECT

    std::unique_ptr<NrxSimulator> sim;

    QString address() const { return sim->address(); }

    // Runs nrx-cli while this thread's event loop keeps the simulator answering.
    Run cli(const QStringList& args, const QString& discovery_targets = "127.0.0.1:1") {
        Run r;
        const QString program = QCoreApplication::applicationDirPath() + "/nrx-cli";
        // The QtTest macros leave the enclosing function with a bare return, which does not
        // compile in a function returning a Run, hence the void lambda. A failure is recorded, but
        // it ends only the lambda and cli() carries on.
        [&] { QVERIFY2(QFileInfo::exists(program), qPrintable(program + " is not built")); }();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child's discovery requests go to the targets named here. The default is a loopback
        // port where no analyzer is expected, which the "nothing answers discovery" row relies on.
        env.insert("NRX_DISCOVERY_TARGETS", discovery_targets);
        p.setProcessEnvironment(env);
        p.start(program, args);
        // Polling here processes events between looks at the process. A blocking waitForFinished()
        // would stop the simulator on this same thread, and client and server would then wait for
        // each other until a timeout.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 60000); }();
        if (p.exitStatus() == QProcess::NormalExit)
            r.status = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

private slots:
    void init() {
        // QtTest calls init() before every test function and every data row, so a test may change
        // the scene or destroy the simulator without affecting the next one. The identity set here
        // is repeated literally in the identify and discover tests and must be changed together
        // with them.
        SimulatorOptions o;
        o.model = "Q7100X";
        o.serial = "CLI04217";
        o.firmware = "2.0.7";
        sim = std::make_unique<NrxSimulator>(o);
        QString error;
        // A failed check in init() makes QtTest skip the test function, so no test runs against a
        // simulator that did not start.
        QVERIFY2(sim->start(&error), qPrintable(error));
    }
    // Resetting an empty pointer does nothing, which matters after the test that has already
    // destroyed the simulator itself.
    void cleanup() { sim.reset(); }

    void identify_prints_the_identity() {
        const Run r = cli({"identify", address()});
        QCOMPARE(r.status, 0);
        // The whole of stdout is compared, so an additional line or a changed label fails as well
        // as a wrong value.
        QCOMPARE(r.out, QString("model: Q7100X\nserial: CLI04217\nfirmware: 2.0.7\n"));
    }

    void version_is_the_programs() {
        const Run r = cli({"--version"});
        QCOMPARE(r.status, 0);
        // The number is a literal and has to be raised along with the program's version.
        QCOMPARE(r.out, QString("nrx-cli 5.1.3\n"));
    }

    void discover_lists_the_simulator() {
        // The simulator listens for discovery on a port of its own, so that port is handed to the
        // child in place of the default target.
        const Run r =
            cli({"discover", "--wait", "300"}, QString("127.0.0.1:%1").arg(sim->discovery_port()));
        QCOMPARE(r.status, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // One header line and one row for the only analyzer among the targets.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1].simplified(), QString("%1 Q7100X CLI04217 2.0.7").arg(address()));
    }

    void peaks_show_the_scene_signals_data() {
        // The rows leave the address out because QtTest runs a data function before init(), when
        // no simulator exists yet. The width is how far from the tone a peak may lie, two to three
        // times the RBW: 1 MHz for 488281 Hz, 30 kHz for 10 kHz.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<double>("freq");
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("width");
        QTest::newRow("full-span sweep, strongest tone")
            << QStringList{"sweep", "--start", "9k", "--stop", "8G", "--rbw", "488281"} << 2.4e9
            << -30.0 << 1e6;
        QTest::newRow("sweep, 915 MHz tone at 0 dB attenuation")
            << QStringList{"sweep", "--start", "800M",         "--stop", "1000M",
                           "--rbw", "50k",     "--attenuator", "0"}
            << 915e6 << -50.0 << 1e5;
        QTest::newRow("sweep reaching down to the direct-digitisation band")
            << QStringList{"sweep", "--start", "9k", "--stop", "100M", "--rbw", "20k"} << 20e6
            << -40.0 << 4e4;
        // The captures are tuned away from their tones, here by 5 MHz, so a mistake in the
        // frequency axis or a mirrored spectrum moves the peak out of its window.
        QTest::newRow("block capture")
            << QStringList{"capture", "--freq", "1.505G", "--rbw", "10k"} << 1.5e9 << -60.0 << 3e4;
        QTest::newRow("narrow HDR block capture")
            << QStringList{"capture", "--freq", "2.40005G", "--rbw", "100", "--mode", "hdr"}
            << 2.4e9 << -30.0 << 200.0;
        QTest::newRow("decimated I/Q block capture")
            << QStringList{"capture", "--freq", "2.41GHz", "--rbw", "5k", "--decimation", "4"}
            << 2.4e9 << -30.0 << 1e4;
    }
    void peaks_show_the_scene_signals() {
        QFETCH(QStringList, args);
        QFETCH(double, freq);
        QFETCH(double, level);
        QFETCH(double, width);
        // Index 1 is right behind the command name, where nrx-cli takes its ADDRESS argument.
        args.insert(1, address());
        const Run r = cli(args + QStringList{"--peaks", "5"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const QVector<Peak> peaks = parse_peaks(r.out);
        QVERIFY2(peaks.size() >= 1 && peaks.size() <= 5, qPrintable(r.out));
        const Peak p = peak_near(peaks, freq, width);
        // This also fails when no peak was found near freq, since the level is then NaN.
        QVERIFY2(std::abs(p.level - level) <= 1.0, qPrintable(r.out));
        // Strongest first.
        for (int i = 1; i < peaks.size(); ++i)
            QVERIFY(peaks[i].level <= peaks[i - 1].level);
    }

    // A tone at the span's edge, whose main lobe the edge cuts: the strongest point may be the
    // one beside the edge point, a hair above it. It must still head the table.
    void edge_peak_is_kept_data() {
        QTest::addColumn<QVector<double>>("power");
        QTest::addColumn<int>("index");
        // The background swings between -93 and -87 dBm, so its own local maxima can fill the rest
        // of the peak list while staying far from the signal at -20 dBm.
        QVector<double> floor(64);
        for (int i = 0; i < floor.size(); ++i)
            floor[i] = -90.0 + 3.0 * std::sin(i * 1.7); // a rough floor with peaks of its own
        QVector<double> left = floor, right = floor, at_edge = floor;
        // The second point leads the edge point by only 0.01 dB. A search that takes the edge
        // point without looking at its neighbour would report index 0 instead of 1.
        left[0] = -20.0, left[1] = -19.99, left[2] = -40.0;
        // The mirror image at the other end: of 64 points the last is 63, so the expected peak is
        // 62.
        right[63] = -20.0, right[62] = -19.99, right[61] = -40.0;
        at_edge[0] = -19.99, at_edge[1] = -20.0, at_edge[2] = -40.0;
        QTest::newRow("left edge, second point higher") << left << 1;
        QTest::newRow("right edge, second point higher") << right << 62;
        QTest::newRow("left edge, edge point higher") << at_edge << 0;
    }
    void edge_peak_is_kept() {
        QFETCH(QVector<double>, power);
        QFETCH(int, index);
        const QVector<SpectrumPeak> peaks = find_peaks(power, 1e9, 1.063e9, 5, 6.0);
        QVERIFY(!peaks.isEmpty());
        // QCOMPARE on the first entry checks two things at once: the right point was chosen, and
        // it was ranked ahead of the background's peaks.
        QCOMPARE(peaks.first().index, index);
        // One peak per signal: its neighbour at the edge is not listed as a second one.
        for (const SpectrumPeak& p : peaks.mid(1))
            QVERIFY(p.level < -80.0);
    }

    void threshold_drops_the_noise_peaks() {
        // The threshold of -45 dBm falls between the 20 MHz tone at -40 and the 915 MHz tone at
        // -50. Asking for as many as 50 peaks ensures that the threshold, not the limit on the
        // count, is what shortens the table.
        const Run r = cli({"sweep", address(), "--start", "9k", "--stop", "8G", "--rbw", "488281",
                           "--peaks", "50", "--threshold", "-45"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const QVector<Peak> peaks = parse_peaks(r.out);
        // 2.4 GHz and 20 MHz, and the 433.92 MHz burst when it was on; nothing from the floor.
        QVERIFY2(peaks.size() >= 2 && peaks.size() <= 3, qPrintable(r.out));
        for (const Peak& p : peaks)
            QVERIFY(p.level >= -45);
        // A missing peak would come back with a NaN level.
        QVERIFY(!std::isnan(peak_near(peaks, 20e6, 1e6).level));
    }

    void sweep_csv_has_every_point() {
        const Run r = cli(
            {"sweep", address(), "--start", "2.3G", "--stop", "2.5G", "--rbw", "100k", "--csv"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), QString("frequency_hz,power_dbm"));
        // The header plus the points: 200 MHz in steps of 100 kHz makes 2000 intervals, and both
        // ends are included, so 2001 points.
        QCOMPARE(lines.size(), 1 + 2001);
        QCOMPARE(lines[1].section(',', 0, 0).toDouble(), 2.3e9);
        QCOMPARE(lines.last().section(',', 0, 0).toDouble(), 2.5e9);
        // The maximum is found from the raw rows, so this test does not depend on the peak search.
        // It has to land within one RBW of the 2.4 GHz tone.
        double best = -1e9, at = 0;
        for (const QString& line : lines.mid(1)) {
            const double v = line.section(',', 1, 1).toDouble();
            if (v > best)
                best = v, at = line.section(',', 0, 0).toDouble();
        }
        QVERIFY(std::abs(at - 2.4e9) <= 1e5);
        QVERIFY(std::abs(best - (-30)) <= 1.0);
    }

    // The detector makes each point of the sweep: the mean power of its bins reads the receiver's
    // noise in the RBW (kTB + NF + 10 log RBW at 0 dB attenuation, away from the 2.4 GHz tone),
    // the highest of them reads above it.
    void sweep_detector_reads_the_floor() {
        // Runs one sweep with the given detector and returns the mean over its points in dBm.
        auto floor = [&](const QString& detector) {
            const Run r = cli({"sweep", address(), "--start", "2.3G", "--stop", "2.35G", "--rbw",
                               "100k", "--attenuator", "0", "--detector", detector, "--csv"});
            [&] { QVERIFY2(r.status == 0, qPrintable(r.err)); }();
            double sum = 0.0;
            int n = 0;
            for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts).mid(1)) {
                // The mean is taken in milliwatts and only then turned back into dB. Averaging the
                // dB values of noise would give a result that is too low.
                sum += std::pow(10.0, line.section(',', 1, 1).toDouble() / 10.0);
                ++n;
            }
            // Without any rows the result is NaN, which fails both comparisons below instead of
            // dividing by zero.
            return n ? 10.0 * std::log10(sum / n) : std::nan("");
        };
        // Thermal noise is -174 dBm in 1 Hz and a 100 kHz RBW adds 50 dB, so the floor should read
        // -124 dBm plus the noise figure.
        const double thermal = -174.0 + sim->scene().noise_figure + 10.0 * std::log10(100e3);
        const double average = floor("average");
        QVERIFY2(std::abs(average - thermal) <= 1.5,
                 qPrintable(QString("%1 dBm against %2 dBm").arg(average).arg(thermal)));
        // The highest bin of a point lies above the mean of its bins. The margin of 1 dB shows
        // that the detector option really changes the reading.
        QVERIFY(floor("peak") > average + 1.0);
    }

    void capture_warns_of_clipping() {
        // A 0 dBm tone with no attenuation overdrives the input. The simulator shares this
        // process, so the scene can be changed directly before the child connects.
        sim->scene().tones.append({2.45e9, 0.0});
        const Run r = cli({"capture", address(), "--freq", "2.45G", "--rbw", "100k", "--attenuator",
                           "0", "--peaks", "1"});
        // Clipping is a warning, not a failure: the capture still succeeds and the notice goes to
        // stderr.
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.contains("over-range"), qPrintable(r.err));
    }

    void failures_exit_non_zero_with_a_reason_data() {
        // Status 1 is expected when no analyzer could be reached, status 2 when the request itself
        // is refused. The placeholders are needed because neither port is known when the data
        // function runs.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // {address} stands for the simulator, {closed} for a port nobody listens on.
        QTest::newRow("refused connect")
            << QStringList{"identify", "{closed}"} << 1 << "cannot connect to 127.0.0.1:";
        QTest::newRow("nothing answers discovery")
            << QStringList{"discover", "--wait", "200"} << 1 << "no analyzer answered";
        // The empty list runs the program without arguments.
        QTest::newRow("no command") << QStringList{} << 2 << "no command";
        QTest::newRow("unknown command") << QStringList{"scan", "{address}"} << 2 << "unknown";
        QTest::newRow("missing address") << QStringList{"identify"} << 2 << "ADDRESS";
        QTest::newRow("sweep without rbw")
            << QStringList{"sweep", "{address}", "--start", "1G", "--stop", "2G"} << 2
            << "needs --rbw";
        QTest::newRow("stop below start")
            << QStringList{"sweep", "{address}", "--start", "2G", "--stop", "1G", "--rbw", "1M"}
            << 2 << "--stop must lie above";
        QTest::newRow("frequency text")
            << QStringList{"capture", "{address}", "--freq", "2.4 lightyears", "--rbw", "1k"} << 2
            << "not a frequency";
        QTest::newRow("csv and peaks")
            << QStringList{"capture", "{address}", "--freq",  "1G", "--rbw",
                           "1k",      "--csv",     "--peaks", "3"}
            << 2 << "exclude";
        QTest::newRow("unknown detector")
            << QStringList{"sweep", "{address}", "--start", "1G",         "--stop",
                           "2G",    "--rbw",     "1M",      "--detector", "quasi-peak"}
            << 2 << "--detector: expected";
        QTest::newRow("option of another command")
            << QStringList{"identify", "{address}", "--rbw", "1k"} << 2 << "does not apply";
        QTest::newRow("tuning outside the analyzer's range")
            << QStringList{"capture", "{address}", "--freq", "9G", "--rbw", "10k"} << 2
            << "outside the tuning range";
        QTest::newRow("decimation below the analyzer's smallest")
            << QStringList{"capture", "{address}", "--freq",       "1G",
                           "--rbw",   "10k",       "--decimation", "2"}
            << 2 << "below the analyzer's smallest";
        QTest::newRow("attenuation off the analyzer's steps")
            << QStringList{"capture", "{address}", "--freq",       "1G",
                           "--rbw",   "10k",       "--attenuator", "15"}
            << 2 << "not one of the analyzer's steps";
    }
    void failures_exit_non_zero_with_a_reason() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        quint16 closed = 0;
        {
            // Binding to port 0 lets the system pick a free port. Its number is read before the
            // block ends, and leaving the block closes the listener, so a connect to that port is
            // then refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closed = probe.serverPort();
        }
        args.replaceInStrings("{address}", address());
        args.replaceInStrings("{closed}", QString("127.0.0.1:%1").arg(closed));
        const Run r = cli(args);
        QCOMPARE(r.status, status);
        // Each message must carry the program's name and the row's own text, so a failure for a
        // different reason with the same status does not pass.
        QVERIFY2(r.err.startsWith("nrx-cli: ") && r.err.contains(message), qPrintable(r.err));
        // Nothing may reach stdout on failure, or a script reading the output could take it for a
        // result.
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    }

    void stalled_analyzer_times_out() {
        // Accepts the connection and never answers.
        QTcpServer stalled;
        QVERIFY(stalled.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket*> held;
        // The sockets are held but never read or written. They belong to the server and go away
        // with it at the end of the test.
        connect(&stalled, &QTcpServer::newConnection,
                [&] { held << stalled.nextPendingConnection(); });
        const Run r =
            cli({"identify", QString("127.0.0.1:%1").arg(stalled.serverPort()), "--timeout", "20"});
        QCOMPARE(r.status, 1);
        // The TCP connection itself succeeds here, so the message shows that nrx-cli counts an
        // analyzer as connected only once it has answered.
        QVERIFY2(r.err.startsWith("nrx-cli: cannot connect"), qPrintable(r.err));
    }

    // An analyzer that another client holds (the window, say) refuses nrx-cli with the holder's
    // name; the holder keeps its link and goes on working.
    void held_analyzer_refuses_identify_and_keeps_its_holder() {
        NRX holder;
        bool connected = false;
        holder.connect(
            sim->address(), [&] { connected = true; }, [](const QString&) {});
        // The holder must have its link before nrx-cli starts; otherwise the two would race for
        // the analyzer and the child might win.
        QTRY_VERIFY_WITH_TIMEOUT(connected, 10000);
        const Run r = cli({"identify", address(), "--timeout", "20"});
        QCOMPARE(r.status, 1);
        // The holder's own port is chosen by the system, so the comparison stops at the colon
        // before it.
        QVERIFY2(r.err.startsWith(
                     QString("nrx-cli: cannot connect to %1: in use by 127.0.0.1:").arg(address())),
                 qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        QVERIFY(holder.is_connected());
        bool answered = false;
        // is_connected() alone might only reflect a state not yet updated. A request that is
        // answered after the refusal proves that the link still carries traffic.
        holder.configure_flattening([&] { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
        QVERIFY(holder.has_flattening());
    }

    void lost_analyzer_fails_the_sweep() {
        // The analyzer goes away after the connect: the sweep fails instead of hanging.
        connect(sim.get(), &NrxSimulator::client_connected, this,
                [&] { QTimer::singleShot(200, this, [&] { sim.reset(); }); });
        // An RBW of 1 kHz over 8 GHz means millions of points, so the sweep should still be
        // running when the analyzer disappears.
        const Run r = cli({"sweep", address(), "--start", "9k", "--stop", "8G", "--rbw", "1k",
                           "--timeout", "20"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("nrx-cli: "), qPrintable(r.err));
    }
};

QTEST_MAIN(TestCli)
#include "test_cli.moc"
