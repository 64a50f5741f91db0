#pragma once
// The waterfall's long history: every row the waterfall takes, kept beyond the rows on screen so
// the operator can scroll back to an earlier moment while live rows keep being stored.
// WaterfallHistoryStore is the small interface the waterfall reads and writes through;
// WaterfallMemoryStore keeps rows in memory (bounded), WaterfallFileStore in files of its own in
// one folder (one file per frequency axis and hour, fixed-size records so a moment is found by a
// binary search; levels as 32-bit floats). Rows are kept for the depth (seconds) and dropped
// whole files at a time after that. Times are UTC seconds, frequencies Hz, levels dBm. GUI
// thread only.

#include <QFile>
#include <QLockFile>
#include <QString>
#include <QVector>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

struct StoredRow {
    double timestamp = 0.0;
    QVector<double> x; // shared by the rows of one axis
    QVector<double> power;
};

class WaterfallHistoryStore {
public:
    static constexpr double DEFAULT_DEPTH_S = 3600.0;

    virtual ~WaterfallHistoryStore() = default;
    // Rows must come in time order; a row whose power does not match x is refused (false).
    virtual bool append(double timestamp, const QVector<double>& x,
                        const QVector<double>& power) = 0;
    // Up to count rows at or before t, newest first.
    virtual std::vector<StoredRow> rows_before(double t, int count) const = 0;
    // The rows from t0 to t1 (both included), oldest first, at most max_rows of them.
    virtual std::vector<StoredRow> rows_between(double t0, double t1, int max_rows) const = 0;
    // Oldest and newest time held.
    virtual std::optional<std::pair<double, double>> time_span() const = 0;
    virtual void set_depth(double seconds) = 0;
    virtual double depth() const = 0;
    // Where rows are kept, for the operator ("memory" for the memory store).
    virtual QString location() const = 0;
    // The last write error ("" when the last write worked).
    virtual QString error() const { return QString(); }
};

class WaterfallMemoryStore : public WaterfallHistoryStore {
public:
    // Kept to the depth and to at most max_bytes of levels (the fallback when no folder can be
    // used must not take the machine's memory).
    static constexpr qint64 DEFAULT_MAX_BYTES = qint64(256) << 20;
    explicit WaterfallMemoryStore(qint64 max_bytes = DEFAULT_MAX_BYTES);

    bool append(double timestamp, const QVector<double>& x, const QVector<double>& power) override;
    std::vector<StoredRow> rows_before(double t, int count) const override;
    std::vector<StoredRow> rows_between(double t0, double t1, int max_rows) const override;
    std::optional<std::pair<double, double>> time_span() const override;
    void set_depth(double seconds) override;
    double depth() const override { return m_depth; }
    QString location() const override { return QStringLiteral("memory"); }

private:
    void trim();

    qint64 m_max_bytes;
    qint64 m_bytes = 0;
    double m_depth = DEFAULT_DEPTH_S;
    std::deque<StoredRow> m_rows;
};

class WaterfallFileStore : public WaterfallHistoryStore {
public:
    // Segments start a new file every SEGMENT_SECONDS, so expiry drops whole files.
    static constexpr double SEGMENT_SECONDS = 600.0;
    // Beyond the depth, the folder is also kept under this size (fast captures of wide spans
    // write megabytes a second): the oldest files go first.
    static constexpr qint64 DEFAULT_MAX_BYTES = qint64(4) << 30;

    // Opens (creating it) the folder and takes its lock; nullptr with a reason when the folder
    // cannot be made or another program holds it. Files left by an earlier run are read back
    // (a record cut short by a crash is ignored).
    static std::unique_ptr<WaterfallFileStore> open(const QString& folder,
                                                    QString* error = nullptr);
    ~WaterfallFileStore() override;

    bool append(double timestamp, const QVector<double>& x, const QVector<double>& power) override;
    std::vector<StoredRow> rows_before(double t, int count) const override;
    std::vector<StoredRow> rows_between(double t0, double t1, int max_rows) const override;
    std::optional<std::pair<double, double>> time_span() const override;
    void set_depth(double seconds) override;
    double depth() const override { return m_depth; }
    QString location() const override { return m_folder; }
    QString error() const override { return m_error; }
    void set_max_bytes(qint64 bytes);
    // Bytes the kept files take.
    qint64 bytes() const;

private:
    struct Segment {
        QString path;
        QVector<double> x;
        qint64 header_bytes = 0;
        qint64 count = 0;
        double first = 0;
        double last = 0;
        qint64 record_bytes() const { return 8 + 4 * static_cast<qint64>(x.size()); }
        qint64 bytes() const { return header_bytes + count * record_bytes(); }
    };

    explicit WaterfallFileStore(const QString& folder);
    void scan();
    bool start_segment(double timestamp, const QVector<double>& x);
    void expire();
    // Reads rows [from, to) of a segment, oldest first.
    std::vector<StoredRow> read(const Segment& s, qint64 from, qint64 to) const;
    // Index of the first row of s later than t.
    qint64 upper_bound(const Segment& s, double t) const;
    double time_of(const Segment& s, qint64 index) const;

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    double m_depth = DEFAULT_DEPTH_S;
    qint64 m_max_bytes = DEFAULT_MAX_BYTES;
    std::vector<Segment> m_segments; // oldest first
    std::unique_ptr<QFile> m_writer; // the newest segment's file, open for appending
    mutable std::unique_ptr<QFile> m_reader;
    mutable QString m_reader_path;
    QString m_error;
};
