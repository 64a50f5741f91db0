// The limit-line commands of the remote port against the same monitor the panel uses: a line
// set from a script judges the next capture, and its verdict, count and margin read back.

#include "core/controller.h"
#include "monitor/monitor.h"
#include "remote/remote_session.h"
#include "support/test_registry.h"

#include <QtTest>

// Sends limit-line commands as text to a RemoteSession and judges made-up spectra on the Monitor
// of the same controller. Replies arrive by signal and are gathered in a list, from which ask()
// takes the newest. The line has to reach the monitor before the first spectrum is judged, and the
// refused commands come last so that the line can be shown unchanged.
class TestRemoteLimits : public QObject {
    Q_OBJECT
private slots:
    void a_scripted_line_judges_the_capture() {
        SpecAController c(nullptr, nullptr);
        auto* monitor = new Monitor(&c);
        RemoteSession session(&c, {});
        QStringList replies;
        connect(&session, &RemoteSession::reply, this,
                [&](const QString& text) { replies << text; });
        auto ask = [&](const QString& line) {
            // Counted before submitting, so a reply that comes at once is not missed.
            const int before = replies.size();
            session.submit(line);
            return QTest::qWaitFor([&] { return replies.size() > before; }, 5000)
                       ? replies.last()
                       : QStringLiteral("(no reply)");
        };
        // Units with and without a space, and short and long keywords in mixed case, must all be
        // understood; the query answers in plain Hz.
        session.submit("CALC:LLIN2:DATA 100 MHz,-60,100.5MHZ,-60");
        session.submit("CALCulate:LLINe2:TYPE UPPer");
        session.submit("CALC:LLIN2:STAT ON");
        QTRY_COMPARE(monitor->masks().size(), 1);
        QCOMPARE(ask("CALC:LLIN2:DATA?"), QString("100000000,-60,100500000,-60"));
        QCOMPARE(ask("CALC:LLIN2:TYPE?"), QString("UPP"));
        QCOMPARE(ask("CALC:LLIN2:STAT?"), QString("1"));

        QVector<double> f, p;
        for (int i = 0; i < 101; ++i) {
            f << 100e6 + i * 5e3;
            // Point 40, at 100.2 MHz, stands 10 dB over the -60 dBm line, hence the margin of -10.
            p << (i == 40 ? -50.0 : -100.0);
        }
        monitor->judge(f, p);
        QCOMPARE(ask("CALC:LLIN2:FAIL?"), QString("1"));
        QCOMPARE(ask("CALC:LLIN2:MARG?"), QString("-10"));
        p[40] = -100.0;
        monitor->judge(f, p);
        QCOMPARE(ask("CALC:LLIN2:FAIL?"), QString("0"));
        // The fail count keeps the earlier failure although the latest capture passes with -60 -
        // (-100) = 40 dB.
        QCOMPARE(ask("CALC:LLIN2:FAIL:COUN?"), QString("1"));
        QCOMPARE(ask("CALC:LLIN2:MARG?"), QString("40"));

        // Refusals leave the line as it was and are in the error queue.
        for (const char* bad :
             {"CALC:LLIN2:DATA 1,2,3", "CALC:LLIN2:DATA 2e6,-1,1e6,-1", "CALC:LLIN2:TYPE SIDE",
              "CALC:LLIN9:DATA 1,2", "CALC:LLIN2:DATA 1 MHz,loud"}) {
            session.submit(QString::fromLatin1(bad));
            QVERIFY2(ask("SYST:ERR?").startsWith("-"), bad);
        }
        // One query per refusal emptied the queue, so each bad command left exactly one error.
        QCOMPARE(ask("SYST:ERR?"), QString("0,\"No error\""));
        QCOMPARE(ask("CALC:LLIN2:DATA?"), QString("100000000,-60,100500000,-60"));
        QCOMPARE(ask("CALC:LLIN2:TYPE?"), QString("UPP"));
    }
};

REGISTER_TEST(TestRemoteLimits);
#include "test_remote_limits.moc"
