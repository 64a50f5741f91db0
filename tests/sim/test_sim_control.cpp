// The simulated analyzer's control channel as a second client meets it: refused with the
// holder's name while the first one holds it, served once the first one has gone. And a client
// that hangs up on a flooding analyzer: the analyzer lets go of it and serves the next one.

#include "simulator.h"
#include "support/test_registry.h"

#include <QTcpSocket>
#include <QtTest>

class TestSimControl : public QObject {
    Q_OBJECT
private slots:
    void a_second_client_is_refused_until_the_first_goes() {
        NrxSimulator sim{SimulatorOptions()};
        QVERIFY(sim.start());
        auto open = [&](QTcpSocket& s) {
            s.connectToHost(QHostAddress::LocalHost, sim.control_port());
            return QTest::qWaitFor([&] { return s.state() == QAbstractSocket::ConnectedState; });
        };
        auto ask = [](QTcpSocket& s, const QByteArray& line) {
            s.write(line + '\n');
            if (!QTest::qWaitFor([&] { return s.canReadLine(); }))
                return QByteArray();
            return s.readLine().trimmed();
        };
        QTcpSocket first, second, third;
        QVERIFY(open(first));
        QVERIFY(ask(first, "1 *IDN?").startsWith("1 OK Solvane,Q7300X,"));
        const QByteArray holder =
            "in use by 127.0.0.1:" + QByteArray::number(first.localPort()) + " since ";
        QVERIFY(open(second));
        // Every line gets the refusal under its own tag, and then the analyzer hangs up.
        const QByteArray refused = ask(second, "7 *IDN?");
        QVERIFY2(refused.startsWith("7 ERR " + holder), refused.constData());
        QVERIFY2(refused.endsWith(" UTC"), refused.constData());
        QVERIFY(ask(second, "8 SYST:SESS?").startsWith("8 ERR " + holder));
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QAbstractSocket::UnconnectedState, 5000);
        // The holder was not disturbed: same session, settings still taken.
        QVERIFY(ask(first, "2 INP:ATT 10") == "2 OK");
        QCOMPARE(sim.settings().attenuator, 10);
        // Once it has gone, the next client is served.
        first.disconnectFromHost();
        QVERIFY(open(third));
        QVERIFY(ask(third, "1 *IDN?").startsWith("1 OK Solvane,"));
    }

    // The flood writes on a 1 ms timer. The client drops its data channel while the analyzer
    // floods it: a flood due before the closed socket is deleted must find it closed and stop
    // (it once spun on it for ever; this test then hung every time), and the analyzer goes on
    // answering.
    void a_flood_ends_with_its_data_channel() {
        NrxSimulator sim{SimulatorOptions()};
        QVERIFY(sim.start());
        QTcpSocket control;
        auto ask = [&](const QByteArray& line) {
            control.write(line + '\n');
            if (!QTest::qWaitFor([&] { return control.canReadLine(); }))
                return QByteArray();
            return control.readLine().trimmed();
        };
        control.connectToHost(QHostAddress::LocalHost, sim.control_port());
        QTRY_COMPARE(control.state(), QAbstractSocket::ConnectedState);
        const QByteArray session = ask("1 SYST:SESS?").mid(5);
        QVERIFY(!session.isEmpty());
        for (int round = 0; round < 5; ++round) {
            QTcpSocket data;
            data.connectToHost(QHostAddress::LocalHost, sim.data_port());
            QTRY_COMPARE(data.state(), QAbstractSocket::ConnectedState);
            data.write("SESSION " + session + '\n');
            // A block that arrives proves the data channel taken; then the flood.
            sim.set_misbehaviour(Misbehaviour::None);
            QCOMPARE(ask("2 CAPT:BLOC SH,1e9,1024,1"), QByteArray("2 OK"));
            QTRY_VERIFY(data.bytesAvailable() > 0);
            sim.set_misbehaviour(Misbehaviour::Flood);
            QCOMPARE(ask("3 CAPT:BLOC SH,1e9,1024,1"), QByteArray("3 OK"));
            qint64 flooded = 0;
            QTRY_VERIFY((flooded += data.readAll().size()) > (1 << 20));
            data.abort();
            QVERIFY(ask("4 *IDN?").startsWith("4 OK Solvane,"));
        }
    }
};

REGISTER_TEST(TestSimControl);
#include "test_sim_control.moc"
