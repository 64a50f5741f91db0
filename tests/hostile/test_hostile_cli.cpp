// nrx-cli against a broken or hostile analyzer, one misbehaviour at a time: every run ends with
// the device library's own clear error (long before the run's 60 s limit), never a crash, and
// with bounded memory.

#include "support/test_registry.h"

#include "simulator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Resident size of a process in kB (0 when it cannot be read).
qint64 resident_kb(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace

class TestHostileCli : public QObject {
    Q_OBJECT

private slots:
    void misbehaving_analyzer_data() {
        QTest::addColumn<QString>("misbehaviour");
        QTest::addColumn<QStringList>("args"); // {address} stands for the analyzer
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QStringList capture{"capture", "{address}", "--freq", "1G", "--rbw", "100k"};
        const QStringList sweep{"sweep",  "{address}", "--start", "9k",
                                "--stop", "1G",        "--rbw",   "500k"};
        // The most dangerous first.
        QTest::newRow("stalls mid-reply")
            << "stall-mid-reply" << capture << 1 << "stopped delivering data";
        QTest::newRow("endless line") << "endless-line" << capture << 1 << "longer than";
        QTest::newRow("size field below the header")
            << "size-too-small" << capture << 1 << "below the header size";
        QTest::newRow("size field beyond the data")
            << "size-too-large" << capture << 1 << "stopped delivering data";
        QTest::newRow("size field huge") << "size-huge" << capture << 1 << "exceeds the maximum";
        QTest::newRow("flood") << "flood" << capture << 1 << "stopped delivering data";
        QTest::newRow("closes mid-packet") << "close-mid-packet" << capture << 1 << "lost";
        QTest::newRow("replies late") << "reply-late" << capture << 1 << "stopped delivering data";
        QTest::newRow("stale packets after a retune")
            << "stale-after-retune" << capture << 1 << "not the";
        QTest::newRow("stale packets after a retune, sweep")
            << "stale-after-retune" << sweep << 1 << "not its step's";
        QTest::newRow("skips packet counts") << "skip-counts" << capture << 1 << "packet count";
        QTest::newRow("WAIT to a sweep step for ever")
            << "wait-forever" << sweep << 1 << "stopped delivering data";
        QTest::newRow("restarts mid-capture") << "restart-mid-capture" << sweep << 1 << "lost";
        QTest::newRow("refuses connections")
            << "refuse-connections" << QStringList{"identify", "{address}"} << 1
            << "cannot connect";
        QTest::newRow("one byte at a time: slow but right")
            << "byte-at-a-time"
            << QStringList{"capture", "{address}", "--freq", "1G", "--rbw", "1M"} << 0 << QString();
        QTest::newRow("discovery answered with junk")
            << "discovery-junk" << QStringList{"discover", "--wait", "300"} << 1
            << "no analyzer answered";
        QTest::newRow("discovery answered oversized")
            << "discovery-oversized" << QStringList{"discover", "--wait", "300"} << 1
            << "no analyzer answered";
    }
    void misbehaving_analyzer() {
        QFETCH(QString, misbehaviour);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        SimulatorOptions options;
        options.model = "Q7100X";
        QVERIFY(misbehaviour_from_name(misbehaviour, &options.misbehaviour));
        NrxSimulator sim(options);
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        args.replaceInStrings("{address}", sim.address());

        const QString program = QCoreApplication::applicationDirPath() + "/nrx-cli";
        QVERIFY2(QFileInfo::exists(program), qPrintable(program + " is not built"));
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NRX_DISCOVERY_TARGETS", QString("127.0.0.1:%1").arg(sim.discovery_port()));
        cli.setProcessEnvironment(env);
        // An event loop of our own rather than a polling wait: the simulator in this thread then
        // runs at full speed (a slow analyzer is slow enough on its own).
        QEventLoop loop;
        QObject::connect(&cli, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&cli, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        qint64 peak_kb = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout,
                         [&] { peak_kb = std::max(peak_kb, resident_kb(cli.processId())); });
        poll.start(50);
        // The run's own limit is 60 s: the library must tell what went wrong well before it
        // (its time-out is 3 s), so this wait is bounded by far less.
        QTimer::singleShot(45000, &loop, &QEventLoop::quit);
        cli.start(program, args + QStringList{"--timeout", "60"});
        loop.exec();
        if (cli.state() != QProcess::NotRunning) {
            cli.kill();
            cli.waitForFinished(5000);
            QFAIL("nrx-cli did not end within 45 s");
        }
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit); // no crash
        QVERIFY2(cli.exitCode() == status, qPrintable(err));
        QVERIFY2(err.contains(message), qPrintable(err));
        QVERIFY2(!err.contains("did not finish within"), qPrintable(err));
        // A flood must not queue without limit (the analyzer has megabytes on the way).
        QVERIFY2(peak_kb < 400 * 1024, qPrintable(QString("%1 kB resident").arg(peak_kb)));
    }
};
REGISTER_TEST(TestHostileCli);

#include "test_hostile_cli.moc"
