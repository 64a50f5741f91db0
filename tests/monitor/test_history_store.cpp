// The history store on both databases: what is written is read back after the store (or the
// program) is opened again, values that look like SQL stay values, and retention deletes only
// what is old enough.

#include "monitor/history_store.h"
#include "pg_server.h"
#include "support/test_registry.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

namespace {

constexpr qint64 DAY_MS = 86'400'000;
constexpr qint64 NOW = 1'800'000'000'000LL;

QVector<HistoryEvent> scene_events() {
    QVector<HistoryEvent> events;
    for (int i = 0; i < 5; ++i) {
        HistoryEvent e;
        e.time_ms = NOW - (4 - i) * 1000;
        e.analyzer = "Q7300X SIM00001";
        e.mask = i == 2 ? "x'); DROP TABLE events; --" : "band A";
        e.trace = i % 2;
        e.freq = 2.4e9 + i * 1e6;
        e.level = -40.0 - i;
        e.margin = -1.25 * (i + 1);
        events.append(e);
    }
    return events;
}

// Writes the scene into a fresh store at target, closes it, opens it again and compares.
void round_trip(const QString& target) {
    QVector<HistoryEvent> written = scene_events();
    {
        HistoryStore store;
        QString error;
        QVERIFY2(store.open(target, &error), qPrintable(error));
        for (HistoryEvent& e : written)
            QVERIFY2(store.add_event(&e), qPrintable(store.last_error()));
        QVERIFY(written[0].id > 0 && written[4].id > written[0].id);
        QVERIFY(store.acknowledge(written[1].id));
        HistoryOccupancy o;
        o.analyzer = "Q7300X SIM00001";
        o.channel = 3;
        o.start_ms = NOW - 60000;
        o.end_ms = NOW;
        o.captures = 600;
        o.occupied = 180;
        o.observed_ms = 59'950;
        o.occupied_ms = 17'985;
        QVERIFY(store.add_occupancy({o, o}));
        QVERIFY(store.add_snapshot(written[0].id, NOW, "/tmp/a.png", "/tmp/a.csv"));
        QVERIFY(store.add_mask_change(NOW, "Q7300X SIM00001", "[]"));
    }
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(target, &error), qPrintable(error));
    const QVector<HistoryEvent> read = store.events();
    QCOMPARE(read.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const HistoryEvent& w = written[4 - i]; // newest first
        QCOMPARE(read[i].id, w.id);
        QCOMPARE(read[i].time_ms, w.time_ms);
        QCOMPARE(read[i].mask, w.mask);
        QCOMPARE(read[i].trace, w.trace);
        QCOMPARE(read[i].freq, w.freq);
        QCOMPARE(read[i].level, w.level);
        QCOMPARE(read[i].margin, w.margin);
        QCOMPARE(read[i].acknowledged, i == 3);
    }
    QCOMPARE(store.count("occupancy"), 2);
    QCOMPARE(store.count("snapshots"), 1);
    QCOMPARE(store.count("mask_changes"), 1);
    QCOMPARE(store.count("events; DROP TABLE events"), -1);

    // One day's retention: the events lie 4, 3, 2, 1 and 0 s before NOW, the occupancy minute
    // ends at NOW.
    QVERIFY(store.apply_retention(NOW + DAY_MS - 1500, 1));
    QCOMPARE(store.count("events"), 2);
    QCOMPARE(store.count("occupancy"), 2);
    QVERIFY(store.apply_retention(NOW + 2 * DAY_MS, 1));
    QCOMPARE(store.count("events"), 0);
    QCOMPARE(store.count("occupancy"), 0);
}

} // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT
private slots:
    void sqlite_file_survives_reopening() {
        QTemporaryDir dir;
        round_trip(dir.filePath("deep/folder/history.sqlite"));
        // The write-ahead log is on: a reader can look while the window writes.
        QVERIFY(QFile::exists(dir.filePath("deep/folder/history.sqlite")));
    }

    // A store written before the occupancy rows carried their watched time takes the new rows
    // beside its old ones: the old rows keep zero time, the new ones theirs.
    void older_store_gains_the_time_columns() {
        QTemporaryDir dir;
        const QString path = dir.filePath("old.sqlite");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "old-store");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(
                q.exec("CREATE TABLE occupancy (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "analyzer TEXT NOT NULL, channel INTEGER NOT NULL, "
                       "center_hz DOUBLE PRECISION NOT NULL, width_hz DOUBLE PRECISION NOT NULL, "
                       "start_ms BIGINT NOT NULL, end_ms BIGINT NOT NULL, "
                       "start_utc TEXT NOT NULL, captures INTEGER NOT NULL, "
                       "occupied INTEGER NOT NULL, threshold_dbm DOUBLE PRECISION NOT NULL)"));
            QVERIFY(q.exec("INSERT INTO occupancy (analyzer, channel, center_hz, width_hz, "
                           "start_ms, end_ms, start_utc, captures, occupied, threshold_dbm) "
                           "VALUES ('a', 0, 1e8, 25e3, 0, 60000, 'x', 600, 180, -80)"));
            db.close();
        }
        QSqlDatabase::removeDatabase("old-store");
        {
            HistoryStore store;
            QString error;
            QVERIFY2(store.open(path, &error), qPrintable(error));
            HistoryOccupancy o;
            o.analyzer = "b";
            o.captures = 520;
            o.occupied = 240;
            o.observed_ms = 40'000;
            o.occupied_ms = 12'000;
            QVERIFY2(store.add_occupancy({o}), qPrintable(store.last_error()));
            QCOMPARE(store.count("occupancy"), 2);
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "old-store");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("SELECT analyzer, observed_ms, occupied_ms FROM occupancy ORDER BY id"));
            QVERIFY(q.next());
            QCOMPARE(q.value(1).toLongLong(), 0);
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), QString("b"));
            QCOMPARE(q.value(1).toLongLong(), 40'000);
            QCOMPARE(q.value(2).toLongLong(), 12'000);
            db.close();
        }
        QSqlDatabase::removeDatabase("old-store");
    }

    void postgresql_holds_the_same_rows() {
        PgServer server;
        const QString why = server.start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        round_trip(server.target());
    }

    void connection_texts() {
        HistoryStore::ServerTarget t;
        QVERIFY(HistoryStore::parse_server_target(
            "postgresql://ops:s3cret@db.example:6543/spectrum?sslmode=disable", &t));
        QCOMPARE(t.host, QString("db.example"));
        QCOMPARE(t.port, 6543);
        QCOMPARE(t.user, QString("ops"));
        QCOMPARE(t.password, QString("s3cret"));
        QCOMPARE(t.database, QString("spectrum"));
        QCOMPARE(t.options, QString("sslmode=disable"));
        QVERIFY(HistoryStore::parse_server_target("host=/tmp/x dbname='my db' user=me", &t));
        QCOMPARE(t.host, QString("/tmp/x"));
        QCOMPARE(t.database, QString("my db"));
        QVERIFY(!HistoryStore::parse_server_target("host=/tmp/x port=99999", &t));
        QVERIFY(!HistoryStore::looks_like_server("/home/op/history.sqlite"));
        QVERIFY(HistoryStore::looks_like_server("postgresql://h/d"));

        // A server that cannot be reached is a clear error that never shows the password.
        HistoryStore store;
        QString error;
        QTemporaryDir dir;
        QVERIFY(!store.open(
            QString("host=%1 port=1 dbname=x user=u password=hunter2").arg(dir.path()), &error));
        QVERIFY2(error.contains("cannot open PostgreSQL"), qPrintable(error));
        QVERIFY(!error.contains("hunter2"));
        QVERIFY(!store.description().contains("hunter2"));
    }
};

REGISTER_TEST(TestHistoryStore);
#include "test_history_store.moc"
