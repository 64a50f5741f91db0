// Spur-mitigation pairing on its own: which requests are shifted and which results are shown,
// for single captures, sweeps requested ahead, switches and failures.

#include "controller_tests.h"

#include "core/spur_pairing.h"

#include <QTest>

#include <deque>

namespace {

constexpr int N = 1001;
// 1001 points over 100 MHz: the 1.5 MHz shift is 15 bins. A real tone at bin 300 shows in the
// shifted capture 15 bins lower; a spur that moves with the tuning stays at bin 600.
QVector<double> capture(bool shifted, int n = N) {
    QVector<double> v(n, -90.0);
    v[shifted ? 285 : 300] = -15.0;
    v[600] = -10.0;
    return v;
}

} // namespace

class TestSpurPairing : public QObject {
    Q_OBJECT

private slots:
    // Script: '+'/'-' mitigation on/off; 'r' a request as advised; 'a' the oldest request's
    // result; 'x' the same with another spectrum length; 'd' the oldest request fails.
    // Log: requests as 's' (shifted) or 'n'; results as 'o' (nothing shown), 'M' (mitigated:
    // tone kept, spur gone) or 'P' (passed unchanged).
    void pairs_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("log");
        auto row = [](const char* name, const char* script, const char* log) {
            QTest::newRow(name) << QString(script) << QString(log);
        };
        row("off: every capture shown", "rara", "nPnP");
        row("single captures: shifted, then nominal", "+rara", "sonM");
        row("single captures keep pairing", "+rararara", "sonMsonM");
        row("sweeps ask for the next before processing", "+rrararara", "snosMnosM");
        row("switched on with an unshifted capture in flight", "r+raara", "nsoonM");
        row("a failed request does not shift the pairing", "+rdrara", "ssonM");
        row("failed partner: the kept one waits", "+rardra", "sonnM");
        row("another length starts a new pair", "+rarxra", "sonoso");
        row("switched off mid pair", "+ra-ra", "sonP");
        row("a result nobody asked for is not a partner", "+a", "o");
    }
    void pairs() {
        QFETCH(QString, script);
        QFETCH(QString, log);
        SpurPairing pairing;
        SpurPairing::Params params;
        params.shift = 1.5e6;
        params.points = 15;
        params.rbw = 100e3;
        params.spur_bw = 50e3;
        params.threshold = -20.0;
        std::deque<bool> asked; // what the fixture's analyzer was asked for, oldest first
        QString out;
        for (const QChar step : script) {
            switch (step.toLatin1()) {
            case '+':
            case '-':
                params.mitigation = step == '+';
                break;
            case 'r': {
                const bool shifted = pairing.next_shifted(params.mitigation);
                pairing.requested(shifted);
                asked.push_back(shifted);
                out += shifted ? 's' : 'n';
                break;
            }
            case 'd':
                pairing.dropped();
                asked.pop_front();
                break;
            case 'a':
            case 'x': {
                const bool shifted = !asked.empty() && asked.front();
                if (!asked.empty())
                    asked.pop_front();
                const QVector<double> in = capture(shifted, step == 'x' ? 2 * N : N);
                const std::optional<QVector<double>> shown = pairing.result(in, params);
                if (!shown) {
                    out += 'o';
                } else if (*shown == in) {
                    out += 'P';
                } else {
                    QCOMPARE(shown->at(300), -15.0);
                    QCOMPARE(shown->at(600), -90.0);
                    out += 'M';
                }
                break;
            }
            default:
                QFAIL("unknown step");
            }
        }
        QCOMPARE(out, log);
    }
};

int run_spur_pairing_tests(int argc, char** argv) {
    TestSpurPairing t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_spur_pairing.moc"
