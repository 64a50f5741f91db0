#pragma once
// Recordings: CSVWriter appends broadcast spectra (Hz, dBm) to a comma-separated text file and
// CSVReader plays such a file back record by record, endlessly. Both are used on the GUI thread;
// the writer additionally serialises its writes with a lock so no two records interleave.

#include "core/types/ordered_map.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <mutex>

// Writes a recording in the only layout we produce (version 2). Every write is flushed at once,
// so a crash or kill loses at most the record being written.
class CSVWriter {
public:
    static constexpr int VERSION = 2;

    // Creates (or overwrites) the file and writes the header. Check is_open(): a file that
    // cannot be created leaves the writer closed with error_string() saying why.
    CSVWriter(const QString& filename, const QString& device_id, bool gps_settings = false,
              const QVariant& comment = QVariant());
    ~CSVWriter();
    CSVWriter(const CSVWriter&) = delete;
    CSVWriter& operator=(const CSVWriter&) = delete;

    bool is_open() const;
    // True once a write after the header failed (disk full, say); the recording is incomplete
    // from then on and error_string() says why.
    bool failed() const { return m_failed; }
    QString error_string() const { return m_error; }
    bool has_gps() const { return m_gps; }
    QString file_name() const { return m_file.fileName(); }

    // One record line (front-end mode, window in Hz, local time stamp) and one line per dBm value.
    // The stamp is now unless the time the spectrum was taken is given (a recording that starts
    // with spectra kept from before).
    void write_data(const QString& mode, double fstart, double fstop, const QVector<double>& data,
                    qint64 usecs_since_epoch = -1);
    // One geolocation line from the GPS keys of a state's geolocation map; nothing without GPS.
    void write_geo(const OptionMap& geolocation);
    // Writes the end marker and closes; a second close does nothing.
    void close();

    // The record time stamp text: local time with microseconds, the fraction left out when zero.
    static QString time_stamp_text(qint64 usecs_since_epoch);

private:
    bool write_text(const QByteArray& text);

    QFile m_file;
    int m_version = VERSION;
    bool m_gps = false;
    QString m_error;
    bool m_failed = false;
    std::mutex m_lock;
};

// What a first pass over a recording tells: its layout version, the mean time between records
// (ms) and whether it was made with GPS. error is non-empty when the file cannot be played.
struct RecordingTiming {
    int version = 1;
    int period_ms = 100;
    bool gps = false;
    QString error;
};

// One record read back: power values in dBm and its properties (mode, fstart, fstop, numpoints,
// timestamp and, for version 2, geolocation). error is non-empty when reading failed; the reader
// must not be read from again after that.
struct RecordingRecord {
    QVector<double> values;
    OptionMap properties;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// Reads a recording of version 1 or 2 and wraps around at its end, so playback repeats forever.
// GUI thread only.
class CSVReader {
public:
    // The GPS keys a recording stores, in the order of the geolocation line.
    static const QStringList& GEOLOCATION_KEYS();

    static RecordingTiming detect_version_and_timing(const QString& filename);

    // Opens the file and reads its header; check error_string() (empty when all went well).
    CSVReader(const QString& filename, int version);
    CSVReader(const CSVReader&) = delete;
    CSVReader& operator=(const CSVReader&) = delete;

    RecordingRecord read();
    void stop_capture() { m_stop = true; }
    bool stopped() const { return m_stop; }
    void close();

    QString error_string() const { return m_error; }
    int version() const { return m_version; }
    const QStringList& options() const { return m_options; }
    QString comment() const { return m_comment; }
    // As read, line end included; the state record trims it.
    QByteArray device_id() const { return m_device_id; }
    const QStringList& headers() const { return m_headers; }
    const OptionMap& geolocation() const { return m_geolocation; }

private:
    enum class LineKind { Property, End, Other };
    struct Line {
        LineKind kind = LineKind::End;
        QByteArray raw;
        QString text;
    };

    Line next_line();
    bool read_raw_line();
    bool read_value_line(double* value);
    Line line_from_buffer();
    void classify(Line& line) const;
    bool read_header();
    bool consume_property(const QString& line);
    bool rewind();
    RecordingRecord fail(const QString& message);
    bool parse_record_line(const QString& line, int first_field, OptionMap& props, int& count);

    QFile m_file;
    int m_version = 2;
    OptionMap m_geolocation;
    bool m_has_geolocation = false;
    QStringList m_options;
    QString m_comment;
    QByteArray m_device_id;
    QStringList m_headers;
    bool m_stop = false;
    qint64 m_line_number = 0;
    QByteArray m_line;
    bool m_line_kind_end = false;
    QString m_error;
};
