// The command line, the log format and the last-resort report of the process entry.

#include "support/test_registry.h"
#include "window/startup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <sstream>

// Checks the startup helpers by direct calls, then runs the built vantra-gui as a child process to
// see its exit status and output. Each table-driven slot is paired with a slot of the same name
// ending in _data, which QtTest runs first to supply the rows. The column names and types declared
// there must match the QFETCH lines that read them. The slots share no state, since each builds
// its own input.
class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void command_line_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("playback");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<bool>("developer");
        QTest::addColumn<bool>("modes");
        QTest::addColumn<QStringList>("remaining");

        const QString prog = "vantra-gui";
        // A null QString() in the address or playback column stands for "not given"; the test slot
        // derives the expected has_ flags from it.
        QTest::newRow("nothing") << QStringList{prog} << QString() << QString() << false << false
                                 << false << QStringList{prog};
        QTest::newRow("address then -v")
            << QStringList{prog, "10.0.0.5", "-v"} << "10.0.0.5" << QString() << true << false
            << false << QStringList{prog, "10.0.0.5"};
        // Only the first -v is taken out as a flag. The second stays, and the first argument left
        // after the program name becomes the address.
        QTest::newRow("-v twice: second is the address")
            << QStringList{prog, "-v", "-v"} << "-v" << QString() << true << false << false
            << QStringList{prog, "-v"};
        // -p takes the next argument whatever it looks like, so this -v is a file name: verbose
        // stays false and "host" is the first one left.
        QTest::newRow("-p takes -v as its file")
            << QStringList{prog, "-p", "-v", "host"} << "host"
            << "-v" << false << false << false << QStringList{prog, "host"};
        QTest::newRow("all options in any order")
            << QStringList{prog, "-m", "-d", "host:7", "-p", "rec.csv", "-v"} << "host:7"
            << "rec.csv" << true << true << true << QStringList{prog, "host:7"};
        // The first -d and -m are consumed, leaving -d, -m, x, so the address is "-d" and not "x".
        QTest::newRow("only the first of each flag")
            << QStringList{prog, "-d", "-m", "-d", "-m", "x"} << "-d" << QString() << false << true
            << true << QStringList{prog, "-d", "-m", "x"};
        QTest::newRow("second -p stays")
            << QStringList{prog, "-p", "a.csv", "-p", "b.csv"} << "-p"
            << "a.csv" << false << false << false << QStringList{prog, "-p", "b.csv"};
        QTest::newRow("Qt options stay for the application")
            << QStringList{prog, "host", "-style", "fusion"} << "host" << QString() << false
            << false << false << QStringList{prog, "host", "-style", "fusion"};
    }

    void command_line() {
        QFETCH(QStringList, args);
        QFETCH(QString, address);
        QFETCH(QString, playback);
        QFETCH(bool, verbose);
        QFETCH(bool, developer);
        QFETCH(bool, modes);
        QFETCH(QStringList, remaining);
        const CommandLine line = parse_command_line(args);
        // QString compares null and empty as equal, so the text comparison alone could not tell a
        // missing address from an empty one. The flag settles it.
        QCOMPARE(line.has_address, !address.isNull());
        QCOMPARE(line.address, address);
        QCOMPARE(line.has_playback_file, !playback.isNull());
        QCOMPARE(line.playback_file, playback);
        QCOMPARE(line.verbose, verbose);
        QCOMPARE(line.developer, developer);
        QCOMPARE(line.modes_menu, modes);
        QCOMPARE(line.remaining, remaining);
    }

    void p_without_value_fails() {
        for (const QStringList& args :
             {QStringList{"vantra-gui", "-p"}, QStringList{"vantra-gui", "host", "-v", "-p"}}) {
            try {
                parse_command_line(args);
                // QFAIL records the failure and returns from the slot, so the second command line
                // is then not tried.
                QFAIL("a -p without a file name was accepted");
            } catch (const StartupError& error) {
                QVERIFY(QString(error.what()).contains("-p"));
                QVERIFY(!error.trace().empty());
            }
        }
    }

    void log_record_format_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("expected");
        // The message has a colon of its own, which must come through unchanged after the two
        // separators.
        QTest::newRow("debug") << int(QtDebugMsg) << "DEBUG:vantra.window:hello: a:b";
        QTest::newRow("info") << int(QtInfoMsg) << "INFO:vantra.window:hello: a:b";
        QTest::newRow("warning") << int(QtWarningMsg) << "WARNING:vantra.window:hello: a:b";
        QTest::newRow("critical") << int(QtCriticalMsg) << "ERROR:vantra.window:hello: a:b";
    }

    void log_record_format() {
        QFETCH(int, type);
        QFETCH(QString, expected);
        QCOMPARE(format_log_record(type, "vantra.window", "hello: a:b"), expected);
    }

    void failure_report_has_kind_then_trace() {
        std::ostringstream out;
        // The trace brings its own final newline; the expected text shows that no other is added.
        write_failure_report(out, "StartupError", "bad", "Trace:\n  frame\n");
        QCOMPARE(QString::fromStdString(out.str()),
                 QString("StartupError: bad\nTrace:\n  frame\n"));
    }

    // The real executable refuses a command line it cannot follow, or a remote-control port that
    // cannot open, with one clear line and a non-zero status: no trace, no waiting for Enter.
    void executable_refuses_what_it_cannot_do_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("-p without a file") << QStringList{"127.0.0.1:1", "-p"} << 2
                                           << "option -p needs a recording file name after it";
        QTest::newRow("--remote abc")
            << QStringList{"--remote", "abc"} << 2
            << "option --remote: \"abc\" is not a port (0 to 65535) or address:port";
        // 70000 lies above the 65535 limit. The message is matched as a substring, so part of it
        // is enough here.
        QTest::newRow("--remote 70000")
            << QStringList{"--remote", "70000"} << 2 << "is not a port (0 to 65535)";
        QTest::newRow("--remote without a port")
            << QStringList{"--remote"} << 2 << "option --remote needs a port";
        // BUSY is a placeholder in both the arguments and the message, filled in at run time with
        // a port already taken. The status is 3 here, against 2 for a command line that cannot be
        // followed.
        QTest::newRow("--remote on a busy port")
            << QStringList{"127.0.0.1:1", "--remote", "127.0.0.1:BUSY"} << 3
            << "cannot open the remote-control port 127.0.0.1:BUSY";
    }
    void executable_refuses_what_it_cannot_do() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        const QString program = QCoreApplication::applicationDirPath() + "/vantra-gui";
        if (!QFileInfo::exists(program)) {
            QSKIP("vantra-gui is not built beside the tests");
        }
        // Someone else holds this port.
        QTcpServer busy;
        // Port 0 lets the system pick a free port. The listener must outlive the child process, or
        // the port would be free again.
        QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
        const QString port = QString::number(busy.serverPort());
        arguments.replaceInStrings("BUSY", port);
        message.replace("BUSY", port);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("NRX_DISCOVERY_TARGETS", "127.0.0.1:1");
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        QVERIFY(process.waitForStarted());
        // With its input closed, a child that did wait for Enter would read end of file instead of
        // blocking.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status);
        QVERIFY2(err.contains("vantra-gui: ") && err.contains(message), qPrintable(err));
        QVERIFY2(!out.contains("Press Enter") && !err.contains("Trace"), qPrintable(out + err));
    }
};

REGISTER_TEST(TestStartup);

#include "test_startup.moc"
