#pragma once
// HistoryStore: the monitoring history in a real database: limit events, occupancy intervals, the
// index of snapshots and the changes of the masks. By default an SQLite file (write-ahead log;
// every write is its own transaction, so a killed program loses at most what it had not yet
// handed over); given a PostgreSQL connection text, the same tables on a server, so many
// analyzers' windows can report to one place. Every value reaches the database as a bound
// parameter, never as SQL text. Times are UTC milliseconds since the epoch (with an ISO 8601
// copy for people reading the tables), frequencies Hz, levels dBm, margins dB.
// The thread that opened it only.

#include <QString>
#include <QVector>

struct HistoryEvent {
    qint64 id = 0;
    qint64 time_ms = 0;
    QString analyzer; // the analyzer's identity ("model serial"), or the recording's
    QString mask;
    int trace = 0; // 0..5
    double freq = 0.0;
    double level = 0.0;
    double margin = 0.0;
    bool acknowledged = false;
};

struct HistoryOccupancy {
    QString analyzer;
    int channel = 0;
    double center = 0.0, width = 0.0;
    qint64 start_ms = 0, end_ms = 0;
    int captures = 0, occupied = 0;
    double threshold = 0.0;
    qint64 observed_ms = 0, occupied_ms = 0; // watched time and the part of it above threshold
};

class HistoryStore {
public:
    HistoryStore();
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // target: a PostgreSQL connection text ("postgresql://user@host:port/name" or
    // "host=... port=... dbname=... user=..."), or else the path of an SQLite file (created with
    // its folder). Creates the tables that are missing. False with error saying why.
    bool open(const QString& target, QString* error);
    void close();
    bool is_open() const;
    bool is_postgresql() const { return m_postgres; }
    // Where the history goes, for the operator: the file, or the server without any password.
    QString description() const { return m_description; }
    QString last_error() const { return m_error; }

    // Each returns false (last_error() says why) when the database refused the write.
    bool add_event(HistoryEvent* event); // sets event->id
    bool acknowledge(qint64 id);
    bool acknowledge_all();
    bool add_occupancy(const QVector<HistoryOccupancy>& intervals); // one transaction
    bool add_snapshot(qint64 event_id, qint64 time_ms, const QString& png, const QString& csv);
    bool add_mask_change(qint64 time_ms, const QString& analyzer, const QString& masks);

    // The newest events first, at most limit of them.
    QVector<HistoryEvent> events(int limit = 1000) const;
    qint64 count(const QString& table) const;
    // Deletes what is older than days before now_ms; false on a refused delete.
    bool apply_retention(qint64 now_ms, int days);

    // Splits a PostgreSQL connection text into its parts; false when it is not one.
    struct ServerTarget {
        QString host, database, user, password, options;
        int port = 5432;
    };
    static bool parse_server_target(const QString& target, ServerTarget* out);
    static bool looks_like_server(const QString& target);

private:
    bool exec(const QString& sql, const QVariantList& values = {}, QVariant* first = nullptr) const;
    bool create_tables();
    // Opens the connection; empty, or why not.
    QString connect_to(const QString& target);

    QString m_connection;
    QString m_description;
    mutable QString m_error;
    bool m_postgres = false;
};
