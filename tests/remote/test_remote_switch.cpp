// The --remote switch of the command line: where the port listens, and what it leaves for the
// analyzer address.

#include "support/test_registry.h"

#include "window/startup.h"

#include <QTest>

// Each row runs parse_command_line directly, without a window or a socket, so only the reading of
// the arguments is tested and no port is opened.
class TestRemoteSwitch : public QObject {
    Q_OBJECT

private slots:
    void switch_forms() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, listen);
        QFETCH(int, port);
        QFETCH(QString, analyzer);
        // The program name comes first, as in the arguments of a real process.
        const CommandLine line = parse_command_line(QStringList{"vantra-gui"} + arguments);
        QVERIFY(line.remote);
        QCOMPARE(line.remote_address, listen);
        QCOMPARE(int(line.remote_port), port);
        QCOMPARE(line.address, analyzer);
        // The switch must be taken out of what is passed on, or a later reader of the arguments
        // would meet it again.
        QVERIFY(!line.remaining.contains("--remote"));
    }
    void switch_forms_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("listen");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("analyzer");
        QTest::newRow("port only: loopback")
            << QStringList{"--remote", "5025", "10.0.0.7"} << "" << 5025 << "10.0.0.7";
        // The switch may follow the analyzer address, and its value 6000 must not be taken for
        // that address.
        QTest::newRow("after the address, with -v")
            << QStringList{"10.0.0.7", "-v", "--remote", "6000"} << "" << 6000 << "10.0.0.7";
        QTest::newRow("explicit address")
            << QStringList{"--remote", "0.0.0.0:5025"} << "0.0.0.0" << 5025 << "";
        // The brackets keep the colons of the address apart from the one before the port:
        // [::1]:7000 gives ::1 and 7000.
        QTest::newRow("IPv6") << QStringList{"--remote", "[::1]:7000", "host"} << "::1" << 7000
                              << "host";
        // Zero is accepted as a port number, not treated as a missing value.
        QTest::newRow("free port") << QStringList{"--remote", "0"} << "" << 0 << "";
    }

    void switch_mistakes_end_the_start() {
        QFETCH(QStringList, arguments);
        // Passes only if StartupError is thrown; a normal return or another exception fails the
        // row.
        QVERIFY_THROWS_EXCEPTION(StartupError,
                                 parse_command_line(QStringList{"vantra-gui"} + arguments));
    }
    void switch_mistakes_end_the_start_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no value") << QStringList{"--remote"};
        QTest::newRow("not a port") << QStringList{"--remote", "telnet"};
        // A port has 16 bits, so 65535 is the largest.
        QTest::newRow("too large") << QStringList{"--remote", "70000"};
        QTest::newRow("address without port") << QStringList{"--remote", "127.0.0.1"};
    }
};

REGISTER_TEST(TestRemoteSwitch);

#include "test_remote_switch.moc"
