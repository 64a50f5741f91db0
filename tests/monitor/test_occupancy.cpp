// Occupancy against a scene of known duty cycles: channel 0 is on for 3 captures in 10, channel
// 1 always, channel 2 never; ten captures a second for two minutes.

#include "monitor/occupancy.h"
#include "support/test_registry.h"

#include <QtTest>

namespace {

constexpr double FIRST = 100e6, WIDTH = 25e3;

// Points every 1 kHz over three channels, -110 dBm noise, a -60 dBm signal in the channels on.
QVector<double> spectrum(const QVector<double>& f, const QVector<bool>& on) {
    QVector<double> p(f.size(), -110.0);
    for (int i = 0; i < f.size(); ++i) {
        const int c = static_cast<int>(std::floor((f[i] - (FIRST - WIDTH / 2)) / WIDTH));
        if (c >= 0 && c < on.size() && on[c] && std::abs(f[i] - (FIRST + c * WIDTH)) < 3e3)
            p[i] = -60.0;
    }
    return p;
}

} // namespace

class TestOccupancy : public QObject {
    Q_OBJECT
private slots:
    void shares_per_minute_and_hour_data() {
        QTest::addColumn<bool>("noise_riding");
        QTest::newRow("fixed -80 dBm of channel power") << false;
        QTest::newRow("10 dB over the noise") << true;
    }
    void shares_per_minute_and_hour() {
        QFETCH(bool, noise_riding);
        OccupancySettings s;
        s.plan = ChannelPlan::regular(FIRST, WIDTH, 3);
        s.noise_riding = noise_riding;
        s.threshold = -80.0;
        s.above_noise = 10.0;
        OccupancyMeter meter;
        meter.set_settings(s);
        QVector<double> f;
        for (double x = FIRST - 40e3; x <= FIRST + 90e3; x += 1e3)
            f.append(x);
        const qint64 start = 1'700'000'080'000LL; // 40 s past a whole minute
        for (int k = 0; k < 1200; ++k)
            QVERIFY(meter.add(start + k * 100, f, spectrum(f, {k % 10 < 3, true, false})));
        // The noise of a channel of 25 or 26 points at -110 dBm each, plus 10 dB.
        if (noise_riding)
            QVERIFY(meter.last_threshold() > -86.1 && meter.last_threshold() < -85.8);
        const QVector<OccupancyMeter::Interval> done = meter.take_finished();
        // Two minutes ended: the 20 s stretch and the whole minute after it.
        QCOMPARE(done.size(), 6);
        const OccupancyMeter::Interval& whole = done[3];
        QCOMPARE(whole.channel, 0);
        QCOMPARE(whole.captures, 600);
        QCOMPARE(whole.share(), 0.3);
        QCOMPARE(done[4].share(), 1.0);
        QCOMPARE(done[5].share(), 0.0);
        QCOMPARE(meter.current_hour()[0].captures, 1200);
        QCOMPARE(meter.current_hour()[0].share(), 0.3);
        QCOMPARE(meter.minute_history().size(), 3);
        QCOMPARE(meter.since_start()[0].captures, 1200);
        QCOMPARE(meter.since_start()[0].share(), 0.3);
    }

    // Occupancy is a share of time. Channel 0 is on for 300 ms of every second, and captures come
    // every 50 ms while it is on but every 100 ms while it is off (a pace that follows the
    // signal): 6 of 13 captures show it, yet it is on 30 % of the time. A 30 s pause after a
    // capture that showed it is not watched time, and the pace after it is taken up again.
    void share_is_of_time_not_of_captures() {
        OccupancySettings s;
        s.plan = ChannelPlan::regular(FIRST, WIDTH, 3);
        s.threshold = -80.0;
        OccupancyMeter meter;
        meter.set_settings(s);
        QVector<double> f;
        for (double x = FIRST - 40e3; x <= FIRST + 90e3; x += 1e3)
            f.append(x);
        qint64 t = 1'700'000'040'000LL;
        auto second = [&] {
            for (int k = 0; k < 6; ++k, t += 50)
                QVERIFY(meter.add(t, f, spectrum(f, {true, true, false})));
            for (int k = 0; k < 7; ++k, t += 100)
                QVERIFY(meter.add(t, f, spectrum(f, {false, true, false})));
        };
        for (int i = 0; i < 40; ++i)
            second();
        QCOMPARE(meter.since_start()[0].captures, 40 * 13);
        QCOMPARE(meter.since_start()[0].occupied, 40 * 6);
        QVERIFY2(std::abs(meter.since_start()[0].share() - 0.3) < 0.002,
                 qPrintable(QString::number(meter.since_start()[0].share())));
        QCOMPARE(meter.since_start()[1].share(), 1.0);
        QCOMPARE(meter.since_start()[2].share(), 0.0);

        QVERIFY(meter.add(t, f, spectrum(f, {true, true, false})));
        t += 30'000;
        for (int i = 0; i < 10; ++i)
            second();
        QVERIFY2(std::abs(meter.since_start()[0].share() - 0.3) < 0.005,
                 qPrintable(QString::number(meter.since_start()[0].share())));
        // The finished minutes hold their time too, and say the same.
        for (const OccupancyMeter::Interval& i : meter.take_finished())
            if (i.channel == 0 && i.observed_ms > 30'000)
                QVERIFY2(std::abs(i.share() - 0.3) < 0.01, qPrintable(QString::number(i.share())));
    }

    void settings_text_and_refusals() {
        OccupancySettings s;
        QString error;
        QVERIFY(occupancy_from_text(
            R"({"first": 1e8, "width": 12500, "count": 8, "noise_riding": true})", &s, &error));
        QCOMPARE(s.plan.count(), 8);
        QCOMPARE(s.plan.centers[7], 1e8 + 7 * 12500.0);
        OccupancySettings back;
        QVERIFY(occupancy_from_text(occupancy_to_text(s), &back, &error));
        QCOMPARE(back.plan.centers, s.plan.centers);
        QVERIFY(back.noise_riding);
        for (const char* bad :
             {"[]", R"({"first": 1, "width": -2, "count": 3})",
              R"({"first": 1, "width": 2, "count": 1000000})", R"({"channels": [[1]]})"}) {
            QVERIFY2(!occupancy_from_text(bad, &s, &error), bad);
        }
    }
};

REGISTER_TEST(TestOccupancy);
#include "test_occupancy.moc"
