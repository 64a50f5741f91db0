// The simulated analyzer's control channel as a second client meets it: refused with the
// holder's name while the first one holds it, served once the first one has gone.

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
};

REGISTER_TEST(TestSimControl);
#include "test_sim_control.moc"
