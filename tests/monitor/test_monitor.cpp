// The monitor on the controller: a scene of bursts whose times and frequencies are written down
// becomes exactly one event per burst in the history, which survives the writer being killed.

#include "frequency_axis.h"

#include "core/controller.h"
#include "io/data_export.h"
#include "monitor/monitor.h"
#include "pg_server.h"
#include "support/test_registry.h"

#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double START = 433.0e6, STEP = 10e3;
constexpr int POINTS = 201;

QVector<double> axis() {
    return frequency_axis(START, STEP, POINTS);
}

// The truth of the scene: each burst's first and last capture, its point and level. Bursts 1
// and 3 overlap in time at different frequencies; burst 2 wobbles by a point while it lasts.
struct Burst {
    int first, last, point;
    double level;
};
const QVector<Burst>& BURSTS() {
    static const QVector<Burst> bursts{
        {3, 6, 40, -40.0}, {10, 14, 120, -50.0}, {12, 20, 180, -45.0}, {30, 30, 5, -30.0}};
    return bursts;
}

QVector<double> spectrum(int capture) {
    QVector<double> p(POINTS, -100.0);
    for (const Burst& b : BURSTS()) {
        if (capture < b.first || capture > b.last)
            continue;
        const int at = b.point + (capture % 2); // a point of wobble
        p[at] = b.level;
        p[at - 1] = b.level - 8;
        p[at + 1] = b.level - 8;
    }
    return p;
}

QString upper_mask(double level) {
    LimitMask mask;
    mask.name = "band";
    LimitLine line;
    line.points = {{START, level}, {START + (POINTS - 1) * STEP, level}};
    mask.lines = {line};
    return limit_masks_to_text({mask});
}

} // namespace

class TestMonitor : public QObject {
    Q_OBJECT
private slots:
    void one_event_per_burst_in_the_history_data() {
        QTest::addColumn<bool>("server");
        QTest::newRow("SQLite file") << false;
        QTest::newRow("PostgreSQL server") << true;
    }
    void one_event_per_burst_in_the_history() {
        QFETCH(bool, server);
        QTemporaryDir dir;
        PgServer pg;
        QString target;
        if (server) {
            const QString why = pg.start();
            if (!why.isEmpty())
                QSKIP(qPrintable(why));
            target = pg.target();
        }
        SpecAController c(nullptr, nullptr);
        auto* monitor = new Monitor(&c);
        QCOMPARE(Monitor::of(&c), monitor);
        QString error;
        QVERIFY2(monitor->open_history(target, dir.path(), &error), qPrintable(error));
        qint64 now = 1'800'000'000'000LL;
        monitor->set_clock([&] { return now; });
        c.apply_app_options({{"limit_masks", upper_mask(-60.0)}});
        QSignalSpy logged(monitor, &Monitor::event_logged);
        const QVector<double> f = axis();
        for (int k = 0; k < 40; ++k, now += 100)
            monitor->judge(f, spectrum(k));

        QCOMPARE(logged.size(), BURSTS().size());
        const QVector<HistoryEvent> stored = monitor->history().events();
        QCOMPARE(stored.size(), BURSTS().size());
        // Newest first in the store; the scene in time order.
        QVector<Burst> by_time = BURSTS();
        std::sort(by_time.begin(), by_time.end(),
                  [](const Burst& a, const Burst& b) { return a.first < b.first; });
        for (int i = 0; i < by_time.size(); ++i) {
            const HistoryEvent& e = stored[stored.size() - 1 - i];
            QCOMPARE(e.time_ms, 1'800'000'000'000LL + by_time[i].first * 100);
            QVERIFY(std::abs(e.freq - f[by_time[i].point]) <= STEP);
            QCOMPARE(e.margin, -60.0 - by_time[i].level);
            QCOMPARE(e.mask, QString("band"));
        }
        // The alarm counts the events until the operator acknowledges them.
        QCOMPARE(c.warning_state().value("limit_alarm_count").toInt(), BURSTS().size());
        monitor->acknowledge();
        QCOMPARE(c.warning_state().value("limit_alarm_count").toInt(), 0);
        QVERIFY(monitor->history().events().front().acknowledged);
        // The per-mask result follows the latest capture: the last one passed.
        QVERIFY(monitor->results()[0].verdict.pass);
        QCOMPARE(monitor->results()[0].fail_count, qint64(4 + 5 + 9 - 3 + 1));
    }

    // A burst goes on being the same burst when the axis moves under it (a retune by a few
    // points); a second one elsewhere is new.
    void a_burst_follows_its_frequency_not_its_index() {
        SpecAController c(nullptr, nullptr);
        auto* monitor = new Monitor(&c);
        c.apply_app_options({{"limit_masks", upper_mask(-60.0)}});
        QSignalSpy logged(monitor, &Monitor::event_logged);
        QVector<double> f = axis();
        QVector<double> p(POINTS, -100.0);
        p[100] = -40.0;
        monitor->judge(f, p);
        for (double& x : f)
            x += 7 * STEP; // the same burst now lies 7 points lower
        p[100] = -100.0;
        p[93] = -40.0;
        monitor->judge(f, p);
        QCOMPARE(logged.size(), 1);
        p[20] = -45.0;
        monitor->judge(f, p);
        QCOMPARE(logged.size(), 2);
        QCOMPARE(logged.last().first().value<HistoryEvent>().freq, f[20]);
    }

    // A pre-failure recording holds the spectra before the failure and runs its seconds after.
    void recording_starts_before_the_failure() {
        QTemporaryDir dir;
        SpecAController c(nullptr, nullptr);
        auto* monitor = new Monitor(&c);
        monitor->set_output_folder(dir.path());
        qint64 now = 1'800'000'000'000LL;
        monitor->set_clock([&] { return now; });
        c.apply_app_options({{"limit_record", true},
                             {"limit_record_before", qlonglong(3)},
                             {"limit_record_seconds", 1.0},
                             {"limit_masks", upper_mask(-60.0)}});
        const QVector<double> f = axis();
        for (int k = 0; k < 25; ++k, now += 100)
            monitor->judge(f, spectrum(k));
        // Burst 0 fails at capture 3 and opens the recording for 1 s; bursts 1 and 2 fail at 10
        // and 12, inside it, and lengthen it to capture 22.
        const QStringList files = QDir(dir.path()).entryList({"csv-limit-*.csv"});
        QCOMPARE(files.size(), 1);
        QFile file(dir.filePath(files.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList stamps;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith(','))
                stamps << QString::fromUtf8(line.split(',').last());
        // Captures 1, 2 and 3 from before, then 4 to 22, each with the time it was taken.
        QCOMPARE(stamps.size(), 22);
        QCOMPARE(stamps.first(), CSVWriter::time_stamp_text((1'800'000'000'000LL + 100) * 1000));
        QCOMPARE(stamps.last(), CSVWriter::time_stamp_text((1'800'000'000'000LL + 2200) * 1000));
    }

    // Each event is committed as it happens: a writer killed with SIGKILL leaves every event it
    // had logged in the file.
    void killed_writer_loses_nothing_logged() {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite");
        const pid_t child = ::fork();
        if (child == 0) {
            HistoryStore store;
            if (!store.open(path, nullptr))
                ::_exit(3);
            for (int i = 0; i < 50; ++i) {
                HistoryEvent e;
                e.time_ms = i;
                e.mask = "m";
                if (!store.add_event(&e))
                    ::_exit(4);
            }
            ::raise(SIGKILL);
            ::_exit(5);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        HistoryStore store;
        QVERIFY(store.open(path, nullptr));
        QCOMPARE(store.count("events"), qint64(50));
    }
};

REGISTER_TEST(TestMonitor);
#include "test_monitor.moc"
