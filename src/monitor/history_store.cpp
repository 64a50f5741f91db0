/*
 * Turns monitoring records into rows of four SQL tables over one named Qt SQL connection. open()
 * reads its target as a server text or a file path, connects, and creates the tables before it
 * reports success. After that the writes and count() go through exec(), which looks the connection
 * up by name, binds the values and leaves the reason of a refusal in m_error; events() runs its
 * own query to read whole rows. No database handle is kept as a member, which lets close() take
 * the connection out of Qt's registry.
 */
#include "monitor/history_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <atomic>

Q_LOGGING_CATEGORY(lcHistory, "history")

namespace {

// Makes the readable copy stored beside a millisecond time: 1500 becomes 1970-01-01T00:00:01.500Z.
QString iso(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// A table name cannot be bound as a value, so count() accepts only the names listed here before it
// puts one into its SQL.
const QStringList& TABLES() {
    static const QStringList tables{"events", "occupancy", "snapshots", "mask_changes"};
    return tables;
}

// One key of a connection text; keys the driver has no field for become its options.
void set_field(HistoryStore::ServerTarget* t, const QString& key, const QString& value) {
    // A port that is not a number turns into 0 here, which parse_server_target() refuses in its
    // range check. Options are joined by semicolons, the form setConnectOptions() takes:
    // sslmode=require and connect_timeout=5 give "sslmode=require;connect_timeout=5".
    if (key == QLatin1String("host"))
        t->host = value;
    else if (key == QLatin1String("port"))
        t->port = value.toInt();
    else if (key == QLatin1String("dbname"))
        t->database = value;
    else if (key == QLatin1String("user"))
        t->user = value;
    else if (key == QLatin1String("password"))
        t->password = value;
    else
        t->options += (t->options.isEmpty() ? "" : ";") + key + "=" + value;
}

} // namespace

// Qt keeps connections in one registry for the whole process, and adding a second under the same
// name replaces the first. The counter gives each store its own name, also when stores are made on
// different threads.
HistoryStore::HistoryStore() {
    static std::atomic<int> serial{0};
    m_connection = QStringLiteral("vantra-history-%1").arg(++serial);
}

HistoryStore::~HistoryStore() {
    close();
}

// Besides the two URL schemes, a text that begins with a word and an equals sign counts as a
// server. "host=db port=5433" matches; "/data/history.db" does not, since a slash is no word
// character, and is opened as an SQLite file.
bool HistoryStore::looks_like_server(const QString& target) {
    const QString t = target.trimmed();
    return t.startsWith(QLatin1String("postgresql://")) ||
           t.startsWith(QLatin1String("postgres://")) ||
           t.contains(QRegularExpression(QStringLiteral("^\\s*\\w+\\s*=")));
}

// Fills a local target and copies it to *out at the very end, so a refused text leaves the
// caller's value as it was.
bool HistoryStore::parse_server_target(const QString& target, ServerTarget* out) {
    ServerTarget t;
    const QString text = target.trimmed();
    if (text.startsWith(QLatin1String("postgresql://")) ||
        text.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(text);
        if (!url.isValid())
            return false;
        t.host = url.host();
        t.port = url.port(5432);
        t.user = url.userName();
        t.password = url.password();
        t.database = url.path().mid(1);
        // Query parameters are applied after the URL's own parts, so ?port=5433 replaces a port
        // given before the path.
        const QUrlQuery query(url);
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
            set_field(&t, key, value);
    } else {
        // key=value pairs separated by blanks, values optionally in single quotes.
        static const QRegularExpression pair(
            QStringLiteral("(\\w+)\\s*=\\s*('(?:[^'\\\\]|\\\\.)*'|\\S+)"));
        // The quoted form is tried before the bare one, so password='a b' is read as one value
        // with its blank.
        auto it = pair.globalMatch(text);
        bool any = false;
        while (it.hasNext()) {
            const auto m = it.next();
            any = true;
            QString value = m.captured(2);
            if (value.startsWith('\'') && value.endsWith('\'') && value.size() >= 2)
                value = value.mid(1, value.size() - 2).replace("\\'", "'").replace("\\\\", "\\");
            set_field(&t, m.captured(1), value);
        }
        if (!any)
            return false;
    }
    if (t.port <= 0 || t.port > 65535)
        return false;
    *out = t;
    return true;
}

// Closing first frees the connection name for the new target. connect_to() can fail after the
// connection was registered or even opened, so a failure closes again. The handles made in
// connect_to() are gone by then, as removing a connection requires.
bool HistoryStore::open(const QString& target, QString* error) {
    close();
    const QString why = connect_to(target);
    if (why.isEmpty())
        return true;
    m_error = why;
    if (error)
        *error = why;
    close();
    return false;
}

// Returns an empty text on success. m_postgres is set before create_tables() runs, because the
// type of the id column depends on it.
QString HistoryStore::connect_to(const QString& target) {
    auto fail = [](const QString& why) { return why; };
    m_postgres = looks_like_server(target);
    if (m_postgres) {
        ServerTarget server;
        if (!parse_server_target(target, &server))
            return fail(QStringLiteral("\"%1\" is not a PostgreSQL connection text")
                            .arg(target.section('@', -1)));
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            return fail(QStringLiteral("the PostgreSQL driver of Qt SQL is not installed"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        db.setHostName(server.host);
        db.setPort(server.port);
        db.setDatabaseName(server.database);
        db.setUserName(server.user);
        db.setPassword(server.password);
        db.setConnectOptions(server.options);
        // Set before the connection is tried, so that a failure can name its target. The password
        // is left out because this text goes to the log and into error messages.
        m_description = QStringLiteral("PostgreSQL %1%2:%3/%4")
                            .arg(server.user.isEmpty() ? QString() : server.user + "@",
                                 server.host.isEmpty() ? QStringLiteral("localhost") : server.host)
                            .arg(server.port)
                            .arg(server.database);
        if (!db.open())
            return fail(QStringLiteral("cannot open %1: %2")
                            .arg(m_description, db.lastError().text().trimmed()));
    } else {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
            return fail(QStringLiteral("the SQLite driver of Qt SQL is not installed"));
        const QFileInfo info(target);
        // SQLite creates a missing file but not the folder around it.
        if (!QDir().mkpath(info.absolutePath()))
            return fail(QStringLiteral("cannot create the folder %1").arg(info.absolutePath()));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(info.absoluteFilePath());
        m_description = info.absoluteFilePath();
        if (!db.open())
            return fail(QStringLiteral("cannot open %1: %2")
                            .arg(m_description, db.lastError().text().trimmed()));
        // The write-ahead log lets a reader look while the window writes, and a commit survives
        // the process being killed; NORMAL syncs at checkpoints, not at every event.
        if (!exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
            !exec(QStringLiteral("PRAGMA synchronous=NORMAL")) ||
            !exec(QStringLiteral("PRAGMA busy_timeout=2000")))
            return fail(m_error);
    }
    if (!create_tables())
        return fail(m_error);
    qCInfo(lcHistory).noquote() << "history in" << m_description;
    return {};
}

// Does nothing when no connection is registered, so it can be called twice or before open(). Qt
// wants no handle left on a connection that is removed, so the local one lives in a block that
// ends before removeDatabase().
void HistoryStore::close() {
    if (QSqlDatabase::contains(m_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
}

// The false argument keeps the lookup from opening a closed connection, so asking has no side
// effect.
bool HistoryStore::is_open() const {
    return QSqlDatabase::contains(m_connection) &&
           QSqlDatabase::database(m_connection, false).isOpen();
}

// Binds the values to the ? marks in list order. If first is given it receives column 0 of the
// first row, and stays as it was when there is no row. m_error is set on failure but not cleared
// on success, so it describes this call only after a false.
bool HistoryStore::exec(const QString& sql, const QVariantList& values, QVariant* first) const {
    if (!QSqlDatabase::contains(m_connection)) {
        m_error = QStringLiteral("the history is not open");
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Statements without values (the tables, pragmas) run as they are: PostgreSQL does not
    // prepare them.
    bool ran = false;
    if (values.isEmpty()) {
        ran = query.exec(sql);
    } else {
        if (!query.prepare(sql)) {
            m_error = query.lastError().text().trimmed();
            return false;
        }
        for (const QVariant& v : values)
            // A null text would be bound as NULL; an empty one is what was meant.
            query.addBindValue(v.typeId() == QMetaType::QString && v.toString().isNull()
                                   ? QVariant(QStringLiteral(""))
                                   : v);
        ran = query.exec();
    }
    if (!ran) {
        m_error = query.lastError().text().trimmed();
        qCWarning(lcHistory).noquote() << "refused:" << m_error;
        return false;
    }
    if (first && query.next())
        *first = query.value(0);
    return true;
}

// Runs at each successful connect; IF NOT EXISTS leaves present tables and their rows alone. The
// order of the list matters, as an index needs its table first.
bool HistoryStore::create_tables() {
    // Neither form hands out the id of a deleted row again, so once apply_retention() has removed
    // old events, a snapshot's event_id does not come to mean a newer one.
    const QString id = m_postgres ? QStringLiteral("id BIGSERIAL PRIMARY KEY")
                                  : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT");
    const QStringList ddl{
        QStringLiteral("CREATE TABLE IF NOT EXISTS events (%1, time_ms BIGINT NOT NULL, "
                       "time_utc TEXT NOT NULL, analyzer TEXT NOT NULL, mask TEXT NOT NULL, "
                       "trace INTEGER NOT NULL, freq_hz DOUBLE PRECISION NOT NULL, "
                       "level_dbm DOUBLE PRECISION NOT NULL, margin_db DOUBLE PRECISION NOT NULL, "
                       "acknowledged INTEGER NOT NULL DEFAULT 0)")
            .arg(id),
        QStringLiteral("CREATE INDEX IF NOT EXISTS events_time ON events (time_ms)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS occupancy (%1, analyzer TEXT NOT NULL, "
                       "channel INTEGER NOT NULL, center_hz DOUBLE PRECISION NOT NULL, "
                       "width_hz DOUBLE PRECISION NOT NULL, start_ms BIGINT NOT NULL, "
                       "end_ms BIGINT NOT NULL, start_utc TEXT NOT NULL, "
                       "captures INTEGER NOT NULL, occupied INTEGER NOT NULL, "
                       "threshold_dbm DOUBLE PRECISION NOT NULL, "
                       "observed_ms BIGINT NOT NULL DEFAULT 0, "
                       "occupied_ms BIGINT NOT NULL DEFAULT 0)")
            .arg(id),
        QStringLiteral("CREATE INDEX IF NOT EXISTS occupancy_time ON occupancy (start_ms)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS snapshots (%1, event_id BIGINT, "
                       "time_ms BIGINT NOT NULL, time_utc TEXT NOT NULL, png_path TEXT NOT NULL, "
                       "csv_path TEXT NOT NULL)")
            .arg(id),
        QStringLiteral("CREATE TABLE IF NOT EXISTS mask_changes (%1, time_ms BIGINT NOT NULL, "
                       "time_utc TEXT NOT NULL, analyzer TEXT NOT NULL, masks TEXT NOT NULL)")
            .arg(id),
    };
    for (const QString& sql : ddl)
        if (!exec(sql))
            return false;
    // A store made before the occupancy rows carried the time they watched gets the columns,
    // zero in its older rows (their share is of captures).
    const QSqlRecord occupancy = QSqlDatabase::database(m_connection, false).record("occupancy");
    // The columns were read after the CREATE, so a new table has both and nothing is altered. The
    // default is needed because a NOT NULL column is being added to a table that may hold rows.
    for (const QString& column : {QStringLiteral("observed_ms"), QStringLiteral("occupied_ms")})
        if (!occupancy.contains(column) &&
            !exec(QStringLiteral("ALTER TABLE occupancy ADD COLUMN %1 BIGINT NOT NULL DEFAULT 0")
                      .arg(column)))
            return false;
    return true;
}

// RETURNING hands back the new key from the INSERT itself, so no second query is needed that could
// pick up another writer's row. e->id changes only when the insert succeeded.
bool HistoryStore::add_event(HistoryEvent* e) {
    QVariant id;
    const bool ok = exec(QStringLiteral("INSERT INTO events (time_ms, time_utc, analyzer, mask, "
                                        "trace, freq_hz, level_dbm, margin_db, acknowledged) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"),
                         {e->time_ms, iso(e->time_ms), e->analyzer, e->mask, e->trace, e->freq,
                          e->level, e->margin, e->acknowledged ? 1 : 0},
                         &id);
    if (ok)
        e->id = id.toLongLong();
    return ok;
}

// True means the statement ran, not that a row had this id: an UPDATE that matches nothing is no
// error.
bool HistoryStore::acknowledge(qint64 id) {
    return exec(QStringLiteral("UPDATE events SET acknowledged = 1 WHERE id = ?"), {id});
}

bool HistoryStore::acknowledge_all() {
    return exec(QStringLiteral("UPDATE events SET acknowledged = 1 WHERE acknowledged = 0"));
}

// Stores all the intervals or none. exec() finds the same connection by name, so its inserts fall
// inside the transaction started here. An empty list succeeds without touching the database, even
// on a closed store.
bool HistoryStore::add_occupancy(const QVector<HistoryOccupancy>& intervals) {
    if (intervals.isEmpty())
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.transaction();
    for (const HistoryOccupancy& o : intervals) {
        if (!exec(QStringLiteral("INSERT INTO occupancy (analyzer, channel, center_hz, width_hz, "
                                 "start_ms, end_ms, start_utc, captures, occupied, threshold_dbm, "
                                 "observed_ms, occupied_ms) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {o.analyzer, o.channel, o.center, o.width, o.start_ms, o.end_ms, iso(o.start_ms),
                   o.captures, o.occupied, o.threshold, o.observed_ms, o.occupied_ms})) {
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        m_error = db.lastError().text().trimmed();
        return false;
    }
    return true;
}

// Keeps the two paths, not the files, so deleting the row later leaves the files on disk. event_id
// has no foreign key, so the database does not check that the event exists.
bool HistoryStore::add_snapshot(qint64 event_id, qint64 time_ms, const QString& png,
                                const QString& csv) {
    return exec(QStringLiteral("INSERT INTO snapshots (event_id, time_ms, time_utc, png_path, "
                               "csv_path) VALUES (?, ?, ?, ?, ?)"),
                {event_id, time_ms, iso(time_ms), png, csv});
}

bool HistoryStore::add_mask_change(qint64 time_ms, const QString& analyzer, const QString& masks) {
    return exec(QStringLiteral("INSERT INTO mask_changes (time_ms, time_utc, analyzer, masks) "
                               "VALUES (?, ?, ?, ?)"),
                {time_ms, iso(time_ms), analyzer, masks});
}

// An empty list can mean no events, a closed store or a failed query; of these only the failed
// query sets m_error. Events of the same millisecond are ordered by id, which keeps the order the
// same between calls.
QVector<HistoryEvent> HistoryStore::events(int limit) const {
    QVector<HistoryEvent> out;
    if (!QSqlDatabase::contains(m_connection))
        return out;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT id, time_ms, analyzer, mask, trace, freq_hz, level_dbm, "
                                 "margin_db, acknowledged FROM events ORDER BY time_ms DESC, id "
                                 "DESC LIMIT ?"));
    query.addBindValue(limit);
    if (!query.exec()) {
        m_error = query.lastError().text().trimmed();
        return out;
    }
    while (query.next()) {
        HistoryEvent e;
        // These numbers follow the column order of the SELECT above and must change with it.
        e.id = query.value(0).toLongLong();
        e.time_ms = query.value(1).toLongLong();
        e.analyzer = query.value(2).toString();
        e.mask = query.value(3).toString();
        e.trace = query.value(4).toInt();
        e.freq = query.value(5).toDouble();
        e.level = query.value(6).toDouble();
        e.margin = query.value(7).toDouble();
        e.acknowledged = query.value(8).toInt() != 0;
        out.append(e);
    }
    return out;
}

// Returns -1 for an unknown table or a refused query, so 0 means an empty table.
qint64 HistoryStore::count(const QString& table) const {
    if (!TABLES().contains(table))
        return -1;
    QVariant n;
    if (!exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table), {}, &n))
        return -1;
    return n.toLongLong();
}

// Zero or fewer days keeps everything. Each DELETE takes effect by itself, and the first one
// refused ends the chain with the earlier ones already done.
bool HistoryStore::apply_retention(qint64 now_ms, int days) {
    if (days <= 0)
        return true;
    // Thirty days are 2,592,000,000 ms, more than a 32-bit int holds, so the product is taken in
    // 64 bits. A row exactly at the cut stays.
    const qint64 cut = now_ms - static_cast<qint64>(days) * 86'400'000LL;
    // Occupancy is compared by its end, so an interval that began before the cut and ended after
    // it is kept whole.
    return exec(QStringLiteral("DELETE FROM events WHERE time_ms < ?"), {cut}) &&
           exec(QStringLiteral("DELETE FROM occupancy WHERE end_ms < ?"), {cut}) &&
           exec(QStringLiteral("DELETE FROM snapshots WHERE time_ms < ?"), {cut}) &&
           exec(QStringLiteral("DELETE FROM mask_changes WHERE time_ms < ?"), {cut});
}
