// Limit lines judged against spectra whose truth is written in each row.

#include "frequency_axis.h"

#include "monitor/limit_mask.h"
#include "support/test_registry.h"

#include <QtTest>

#include <cmath>

namespace {

LimitLine line(LimitLine::Type type, QVector<LimitPoint> points) {
    LimitLine l;
    l.type = type;
    l.points = points;
    return l;
}

} // namespace

class TestLimitMask : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data() {
        QTest::addColumn<QVector<LimitLine>>("lines");
        QTest::addColumn<QVector<double>>("power");
        QTest::addColumn<bool>("pass");
        QTest::addColumn<double>("worst_margin");
        QTest::addColumn<int>("worst_index");
        QTest::addColumn<int>("failing");
        // Frequencies 0, 10, ..., 90 Hz.
        const QVector<double> flat(10, -100.0);
        QVector<double> tone = flat;
        tone[4] = -55.0;
        QTest::newRow("flat line passes")
            << QVector<LimitLine>{line(LimitLine::Type::Upper, {{0, -60}, {90, -60}})} << flat
            << true << 40.0 << 0 << 0;
        QTest::newRow("tone over a flat line")
            << QVector<LimitLine>{line(LimitLine::Type::Upper, {{0, -60}, {90, -60}})} << tone
            << false << -5.0 << 4 << 1;
        // The sloped line is -80 dBm at 0 Hz and -40 at 80 Hz: -60 at 40 Hz, so the tone at 40 Hz
        // is 5 dB over it.
        QTest::newRow("interpolated between points")
            << QVector<LimitLine>{line(LimitLine::Type::Upper, {{0, -80}, {80, -40}})} << tone
            << false << -5.0 << 4 << 1;
        // A line from 50 Hz up does not judge the tone at 40 Hz.
        QTest::newRow("outside the line's range")
            << QVector<LimitLine>{line(LimitLine::Type::Upper, {{50, -60}, {90, -60}})} << tone
            << true << 40.0 << 5 << 0;
        QTest::newRow("lower line fails on the floor")
            << QVector<LimitLine>{line(LimitLine::Type::Lower, {{0, -90}, {90, -90}})} << tone
            << false << -10.0 << 0 << 9;
        QTest::newRow("upper and lower: the worse wins")
            << QVector<LimitLine>{line(LimitLine::Type::Upper, {{0, -58}, {90, -58}}),
                                  line(LimitLine::Type::Lower, {{0, -101}, {90, -101}})}
            << tone << false << -3.0 << 4 << 1;
    }
    void verdicts() {
        QFETCH(QVector<LimitLine>, lines);
        QFETCH(QVector<double>, power);
        LimitMask mask;
        mask.lines = lines;
        const LimitVerdict v = mask.judge(frequency_axis(0, 10, 10), power);
        QVERIFY(v.judged);
        QTEST(v.pass, "pass");
        QFETCH(double, worst_margin);
        QCOMPARE(v.worst_margin, worst_margin);
        QTEST(v.worst_index, "worst_index");
        QTEST(static_cast<int>(std::count(v.failing.begin(), v.failing.end(), true)), "failing");
    }

    // A relative line follows the stored reference trace: 3 dB over a reference that has a bump
    // lets the bump pass and catches a new signal 4 dB over the reference elsewhere.
    void relative_follows_reference() {
        LimitMask mask;
        mask.ref_freq = frequency_axis(0, 10, 10);
        mask.ref_level = QVector<double>(10, -100.0);
        mask.ref_level[2] = -70.0;
        LimitLine l;
        l.relative = true;
        l.margin = 3.0;
        mask.lines = {l};
        QVector<double> now = mask.ref_level;
        now[2] = -68.0;
        QVERIFY(mask.judge(mask.ref_freq, now).pass);
        now[7] = -96.0;
        const LimitVerdict v = mask.judge(mask.ref_freq, now);
        QVERIFY(!v.pass);
        QCOMPARE(v.worst_index, 7);
        QCOMPARE(v.worst_margin, -1.0);
    }

    // A line made from a trace with a margin passes that trace everywhere by at least the margin,
    // even thinned to few points.
    void line_from_trace_never_cuts_the_trace() {
        const QVector<double> f = frequency_axis(1e9, 1e3, 5000);
        QVector<double> level(5000);
        for (int i = 0; i < level.size(); ++i)
            level[i] = -90.0 + 20.0 * std::sin(i * 0.37) + (i == 2500 ? 30.0 : 0.0);
        LimitMask mask;
        mask.lines = {LimitMask::line_from_trace(f, level, LimitLine::Type::Upper, 6.0, 50)};
        QVERIFY(mask.lines[0].points.size() <= 50);
        const LimitVerdict v = mask.judge(f, level);
        QVERIFY(v.pass);
        QVERIFY(v.worst_margin >= 6.0 - 1e-9);
    }

    void json_round_trip_and_refusals() {
        LimitMask mask;
        mask.name = "band \"edge\", 'quoted'";
        mask.trace = 2;
        mask.lines = {line(LimitLine::Type::Lower, {{1e6, -90.5}, {2e6, -80}})};
        mask.lines[0].margin = 1.5;
        QVector<LimitMask> back;
        QString error;
        QVERIFY(limit_masks_from_text(limit_masks_to_text({mask}), &back, &error));
        QCOMPARE(back.size(), 1);
        QCOMPARE(back[0].name, mask.name);
        QCOMPARE(back[0].trace, 2);
        QCOMPARE(back[0].lines[0].type, LimitLine::Type::Lower);
        QCOMPARE(back[0].lines[0].points[1].level, -80.0);
        QCOMPARE(back[0].lines[0].margin, 1.5);
        for (const char* bad : {"{", "[{\"trace\": 9}]", "[{\"lines\": [{\"type\": \"side\"}]}]",
                                "[{\"lines\": [{\"points\": [[2, 1], [1, 1]]}]}]",
                                "[{\"lines\": [{\"points\": [[1]]}]}]"}) {
            error.clear();
            QVERIFY2(!limit_masks_from_text(bad, &back, &error), bad);
            QVERIFY2(!error.isEmpty(), bad);
        }
    }
};

REGISTER_TEST(TestLimitMask);
#include "test_limit_mask.moc"
