// Intermittent signals of a scene come and go at seeded random times, the same in every run, on
// for their duty of the time; and the analyzer's clock runs as fast as it is asked to.

#include "simulator.h"
#include "support/test_registry.h"

#include "device/vrt.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>

#include <cmath>
#include <complex>

namespace {

const QByteArray SCENE = R"({
  "noise_figure": 12,
  "ripple_db": 0,
  "intermittent": [
    {"freq": 1000100000, "level": -40, "mean_on": 2.0, "duty": 0.25, "seed": 7},
    {"freq": 1000200000, "level": -40, "mean_on": 0.5, "duty": 0.8}
  ]
})";

Scene parsed(const QByteArray& text) {
    Scene s;
    QString error;
    [&] { QVERIFY2(parse_scene(text, s, &error), qPrintable(error)); }();
    return s;
}

// Power (dBm) at the sampled-band frequency x of an I/Q block, by correlation.
double level_at(const NrxSimulator::Block& b, double x, double fs) {
    const int n = b.samples.size() / 2;
    std::complex<double> acc;
    for (int i = 0; i < n; ++i)
        acc += std::complex<double>(b.samples[2 * i], b.samples[2 * i + 1]) *
               std::polar(1.0, -2.0 * M_PI * x / fs * i);
    return 20.0 * std::log10(std::abs(acc) / n / 8192.0 + 1e-30) + b.reflevel;
}

} // namespace

class TestSimSchedule : public QObject {
    Q_OBJECT
private slots:
    void a_seed_gives_the_same_times_and_its_duty() {
        const Scene a = parsed(SCENE), b = parsed(SCENE);
        QCOMPARE(a.intermittent.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const SceneIntermittent& s = a.intermittent[i];
            const auto times = s.transmissions(0.0, 3600.0);
            QCOMPARE(times, b.intermittent[i].transmissions(0.0, 3600.0));
            double on = 0.0;
            for (int k = 0; k < times.size(); ++k) {
                on += times[k].second - times[k].first;
                QVERIFY(times[k].second > times[k].first);
                // Transmissions never touch: each one is a separate event.
                if (k > 0)
                    QVERIFY2(
                        times[k].first > times[k - 1].second + 0.01 * s.mean_on,
                        qPrintable(
                            QString("%1 after %2").arg(times[k].first).arg(times[k - 1].second)));
            }
            // One per slot, and about duty of the hour on.
            QVERIFY(std::abs(times.size() - 3600.0 / s.slot()) <= 1.0);
            QVERIFY2(std::abs(on / 3600.0 - s.duty) < 0.02,
                     qPrintable(QString::number(on / 3600.0)));
            // on_at and the list agree.
            for (const auto& [start, stop] : times.mid(0, 50)) {
                QVERIFY(s.on_at((start + stop) / 2));
                QVERIFY(!s.on_at(start - 1e-6));
                QVERIFY(!s.on_at(stop + 1e-6));
                QVERIFY(std::abs(s.until_next_on(start - 0.001) - 0.001) < 1e-6);
            }
        }
        // Another seed is another schedule.
        Scene c = a;
        c.intermittent[0].seed = 8;
        QVERIFY(c.intermittent[0].transmissions(0.0, 600.0) !=
                a.intermittent[0].transmissions(0.0, 600.0));
    }

    void bad_entries_are_refused() {
        for (const char* entry :
             {R"({"freq": 1e9, "level": -40, "duty": 0})",
              R"({"freq": 1e9, "level": -40, "duty": 1})",
              R"({"freq": 1e9, "level": -40, "mean_on": 0})",
              R"({"freq": 1e9, "level": -40, "seed": 1.5})",
              R"({"freq": 1e9, "level": -40, "seed": -1})", R"({"level": -40})"}) {
            Scene s;
            QString error;
            QVERIFY2(!parse_scene(QByteArray(R"({"intermittent": [)") + entry + "]}", s, &error),
                     entry);
            QVERIFY(!error.isEmpty());
        }
    }

    // The samples follow the schedule, counted from the simulator's start.
    void the_signal_is_there_exactly_while_on() {
        SimulatorOptions o;
        o.scene = parsed(SCENE);
        NrxSimulator sim(o);
        const SceneIntermittent& s = sim.scene().intermittent[0];
        const double origin = sim.scene().schedule_origin;
        QVERIFY(std::abs(origin - sim.scene_time()) < 60.0);
        const auto times = s.transmissions(0.0, 40.0);
        QVERIFY(times.size() >= 4);
        for (const auto& [a, b] : times.mid(1, 3)) {
            for (const auto& [t, on] : {std::pair{(a + b) / 2, true}, std::pair{b + 0.05, false}}) {
                const NrxSimulator::Block blk = sim.synthesize("SH", 1e9, 4096, 64, origin + t);
                const double level = level_at(blk, 100e3, 200e6 / 64);
                // Off is far below the -40 dBm it has while on: what stays there is the noise and
                // the other carrier's leakage through the unwindowed correlation, near -90 dBm and
                // above it now and then.
                QVERIFY2(on ? std::abs(level + 40.0) < 0.5 : level < -70.0,
                         qPrintable(QString("%1 dBm at %2 s").arg(level).arg(t)));
            }
        }
    }

    // A pulse trigger fires on an intermittent signal's switch-on, and the block holds it.
    void pulse_trigger_catches_a_transmission() {
        SimulatorOptions o;
        o.scene = parsed(R"({"ripple_db": 0, "intermittent": [
            {"freq": 1000100000, "level": -40, "mean_on": 0.05, "duty": 0.2, "seed": 3}]})");
        NrxSimulator sim(o);
        QVERIFY(sim.start());
        QTcpSocket control, data;
        control.connectToHost(QHostAddress::LocalHost, sim.control_port());
        auto ask = [&](const QByteArray& line) {
            control.write(line + '\n');
            if (!QTest::qWaitFor([&] { return control.canReadLine(); }))
                return QByteArray();
            return control.readLine().trimmed();
        };
        const QByteArray session = ask("1 SYST:SESS?").mid(5);
        const QByteArray port = ask("2 SYST:DATA:PORT?").mid(5);
        data.connectToHost(QHostAddress::LocalHost, port.toUShort());
        QVERIFY(data.waitForConnected(5000));
        data.write("SESSION " + session + '\n');
        QCOMPARE(ask("3 TRIG:TYPE PULSE"), QByteArray("3 OK"));
        VrtParser parser;
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(ask("1" + QByteArray::number(k) + " CAPT:BLOC SH,1000000000,4096,64"),
                     "1" + QByteArray::number(k) + " OK");
            std::vector<VrtPacket> got;
            QVERIFY(QTest::qWaitFor([&] {
                parser.feed(data.readAll());
                for (VrtPacket& p : parser.take())
                    got.push_back(std::move(p));
                return got.size() >= 2;
            }));
            NrxSimulator::Block blk;
            blk.reflevel = got[0].fields[0].second;
            blk.samples = got[1].samples;
            QCOMPARE(blk.samples.size(), 2 * 4096);
            const double level = level_at(blk, 100e3, 200e6 / 64);
            QVERIFY2(std::abs(level + 40.0) < 0.5, qPrintable(QString("%1 dBm").arg(level)));
        }
    }

    void the_clock_runs_at_the_speed_asked() {
        SimulatorOptions o;
        o.speed = 50.0;
        NrxSimulator sim(o);
        QElapsedTimer real;
        real.start();
        const double t0 = sim.scene_time();
        QVERIFY(QTest::qWaitFor([&] { return sim.scene_time() - t0 >= 25.0; }, 10000));
        const double ratio = (sim.scene_time() - t0) / (real.nsecsElapsed() * 1e-9);
        QVERIFY2(ratio > 40.0 && ratio < 51.0, qPrintable(QString::number(ratio)));
    }
};

REGISTER_TEST(TestSimSchedule);
#include "test_sim_schedule.moc"
