/*
 * Writes spectrum recordings as text and plays them back. CSVWriter puts a property header first,
 * then one block per record (a line with mode, range, size and time stamp, then one value per
 * line), with geolocation lines between blocks and an end marker on closing. For playback,
 * detect_version_and_timing() scans the start of a file for its version and pace; a CSVReader
 * given the version reads the header and returns one record per read(), going back to the start at
 * the end of the file. The reader's first error stays in m_error and ends all further reading. The
 * writer's output is serialised by m_lock.
 */
#include "io/data_export.h"

#include "core/console.h"
#include "device/protocol.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimeZone>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

Q_LOGGING_CATEGORY(lcDataExport, "data_export")

namespace {

// Written last and without a line end. The reader compares it with the trimmed line, so spaces or
// a line end around it do no harm.
constexpr char END_MARKER[] = "EOF";
constexpr char PROPERTY_VERSION[] = "!,version,";
// A record line begins with a comma, so the six fields are an empty one, then mode, fstart, fstop,
// size and time stamp.
constexpr int RECORD_FIELDS = 6;
// Six time stamps give five gaps to average the playback period over.
constexpr int TIMING_SAMPLES = 6;
constexpr int DEFAULT_PERIOD_MS = 100;
// Records closer together than this (equal time stamps, say) would make playback spin the GUI
// thread flat out; such recordings play at the default pace.
constexpr int MIN_PERIOD_MS = 10;

// A property or comment value must stay on its line: a line break would end the line early and
// whatever followed could read back as a property or a record of its own.
QString one_line(QString text) {
    // The pair goes first, so that a Windows line break becomes one space and not two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

QString strip_line_end(const QByteArray& raw) {
    QByteArray line = raw;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// Splits at the first (parts - 1) commas, so the last part keeps any further commas.
QStringList split_first(const QString& line, int parts) {
    // With parts = 3, "a,b,c,d" gives "a", "b" and "c,d". A line with too few commas gives fewer
    // parts, which is how the callers recognise a malformed line.
    QStringList out;
    int from = 0;
    for (int i = 0; i < parts - 1; ++i) {
        const int comma = line.indexOf(QLatin1Char(','), from);
        if (comma < 0)
            break;
        out << line.mid(from, comma - from);
        from = comma + 1;
    }
    out << line.mid(from);
    return out;
}

// Time stamps as the writer makes them; the fraction is optional because the writer leaves it
// out when it is exactly zero. The result is in microseconds on a naive (zone-free) clock.
bool parse_time_stamp(const QString& text, qint64* usecs) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{1,2})-(\d{1,2}) (\d{1,2}):(\d{1,2}):(\d{1,2})(?:\.(\d{1,6}))?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return false;
    // The pattern checks only the digits' layout; a month 13 or an hour 25 passes it and is turned
    // down by the validity test below.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return false;
    qint64 fraction = 0;
    if (m.hasCaptured(7)) {
        const QString digits = m.captured(7);
        // Scales the digits to microseconds by their number: ".25" is 25 * 10^4 = 250000, and
        // ".000250" is 250 * 10^0 = 250.
        fraction = digits.toLongLong() * static_cast<qint64>(std::pow(10, 6 - digits.size()));
    }
    // Reading the local time as UTC keeps the clock free of daylight-saving jumps. The result
    // serves for differences between stamps, not as a true point in time.
    const QDateTime at(date, time, QTimeZone::utc());
    *usecs = at.toSecsSinceEpoch() * 1000000 + fraction;
    return true;
}

QString number_text(double value) {
    return QString::asprintf("%0.2f", value);
}

bool parse_number(const QString& text, double* value) {
    bool ok = false;
    *value = text.trimmed().toDouble(&ok);
    return ok;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CSVWriter

CSVWriter::CSVWriter(const QString& filename, const QString& device_id, bool gps_settings,
                     const QVariant& comment)
    : m_file(filename), m_gps(gps_settings) {
    // Opened without QIODevice::Text, so lines end in a bare '\n' on every platform. On failure
    // the file stays closed, and later writes do nothing.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = m_file.errorString();
        qCWarning(lcDataExport) << "cannot create recording" << filename << m_error;
        return;
    }
    const QString comment_text = comment.toString();
    QByteArray header;
    // The version has to be the very first line, because detect_version_and_timing() looks for it
    // nowhere else.
    header += QStringLiteral("!,version,%1\n").arg(m_version).toUtf8();
    header += QByteArray("!,options,") + (m_gps ? "GPS" : "") + '\n';
    header +=
        "!,comment," +
        one_line(comment_text.isEmpty() ? QStringLiteral("No Comment") : comment_text).toUtf8() +
        '\n';
    header += "!,device_id," + one_line(device_id.trimmed()).toUtf8() + '\n';
    header += "data,mode,fstart,fstop,size,timestamp\n";
    // write_text() expects its caller to hold the lock, so it is taken here too.
    std::lock_guard<std::mutex> guard(m_lock);
    if (!write_text(header)) {
        // A recording without its full header is of no use, so the file is removed. is_open() is
        // then false and m_error keeps the reason.
        m_file.close();
        m_file.remove();
    }
}

CSVWriter::~CSVWriter() {
    close();
}

bool CSVWriter::is_open() const {
    return m_file.isOpen();
}

// Call with m_lock held; it is not recursive, so taking it here would deadlock. The flush after
// each text hands finished blocks to the system, so they outlast a crash of the program, and
// brings a write error to light at once. The warning is logged for the first failure only, while
// m_error follows the latest one.
bool CSVWriter::write_text(const QByteArray& text) {
    if (!m_file.isOpen())
        return false;
    if (m_file.write(text) != text.size() || !m_file.flush()) {
        if (m_error.isEmpty())
            qCWarning(lcDataExport) << "writing the recording failed:" << m_file.errorString();
        m_error = m_file.errorString();
        m_failed = true;
        return false;
    }
    return true;
}

// Formats in local time. The fraction is padded to six digits because the reader scales it by its
// length: 5000 microseconds must become ".005000", since ".5000" would read back as half a second.
QString CSVWriter::time_stamp_text(qint64 usecs_since_epoch) {
    const qint64 secs = usecs_since_epoch / 1000000;
    const qint64 fraction = usecs_since_epoch % 1000000;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secs);
    QString text = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (fraction != 0)
        text += QString::asprintf(".%06lld", static_cast<long long>(fraction));
    return text;
}

// A negative usecs_since_epoch stands for the present time. The whole record is built in memory
// before the lock is taken, so the lock is held only for the write and no other thread's
// geolocation line or record can land between these values.
void CSVWriter::write_data(const QString& mode, double fstart, double fstop,
                           const QVector<double>& data, qint64 usecs_since_epoch) {
    const qint64 now_usecs = usecs_since_epoch >= 0
                                 ? usecs_since_epoch
                                 : std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
    QByteArray block;
    // Nine bytes per value is an estimate that avoids regrowing: "-100.25" and its line end take
    // eight. Longer values still fit, as the array grows when needed.
    block.reserve(64 + data.size() * 9);
    block += QStringLiteral(",%1,%2,%3,%4,%5\n")
                 .arg(one_line(mode), number_text(fstart), number_text(fstop))
                 .arg(data.size())
                 .arg(time_stamp_text(now_usecs))
                 .toUtf8();
    // The largest double has 309 digits before the point; with a sign, the point and two decimals
    // that is 313 characters, so 400 is ample. One byte is held back from to_chars() for the line
    // end added after it.
    char buffer[400];
    for (double value : data) {
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::fixed, 2);
        if (result.ec != std::errc()) {
            block += number_text(value).toUtf8() + '\n';
            continue;
        }
        *result.ptr = '\n';
        block.append(buffer, static_cast<int>(result.ptr - buffer + 1));
    }
    std::lock_guard<std::mutex> guard(m_lock);
    write_text(block);
}

// Does nothing unless the recording was opened with GPS settings. Each key keeps its place in the
// line: one that is missing or not a number is written as "unknown", since the reader assigns the
// fields by position and refuses a line with a different number of them.
void CSVWriter::write_geo(const OptionMap& geolocation) {
    if (!m_gps)
        return;
    QStringList fields;
    for (const QString& key : CSVReader::GEOLOCATION_KEYS()) {
        const QVariant v = geolocation.value(key);
        bool ok = false;
        const double x = v.toDouble(&ok);
        fields << (v.isValid() && ok ? QString::asprintf("%0.6f", x) : QStringLiteral("unknown"));
    }
    const QByteArray line = "!,geolocation," + fields.join(QLatin1Char(',')).toUtf8() + '\n';
    std::lock_guard<std::mutex> guard(m_lock);
    write_text(line);
}

// Can be called repeatedly: once the file is closed it returns early, so the end marker is not
// written twice. The destructor relies on this.
void CSVWriter::close() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file.isOpen())
        return;
    write_text(END_MARKER);
    m_file.close();
}

// ---------------------------------------------------------------------------------------------
// CSVReader

const QStringList& CSVReader::GEOLOCATION_KEYS() {
    // Built once, in the order of the GPS field table. Writer and reader share this list, so it is
    // part of the file format: adding or dropping a recorded field makes geolocation lines of
    // existing files fail the count check, and reordering would assign their numbers to the wrong
    // keys.
    static const QStringList keys = [] {
        QStringList names;
        for (const nrxproto::GpsField& field : nrxproto::GPS_FIELD_TABLE)
            if (field.recorded)
                names << QString::fromLatin1(field.name);
        return names;
    }();
    return keys;
}

// Reads just far enough to collect TIMING_SAMPLES time stamps. An unreadable file or version sets
// result.error; a bad line further on is merely reported and passed over, since it costs no more
// than one sample of the pace.
RecordingTiming CSVReader::detect_version_and_timing(const QString& filename) {
    RecordingTiming result;
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error =
            QStringLiteral("Cannot open the recording %1: %2").arg(filename, file.errorString());
        return result;
    }
    const QString first = strip_line_end(file.readLine());
    if (first.startsWith(QLatin1String(PROPERTY_VERSION))) {
        bool ok = false;
        result.version = first.mid(first.lastIndexOf(QLatin1Char(',')) + 1).trimmed().toInt(&ok);
        if (!ok) {
            result.error = QStringLiteral("The recording's version line is not readable: %1")
                               .arg(first.left(80));
            return result;
        }
    }
    // Without a version line, result.version still has its initial value, and that is what gets
    // tested here.
    if (result.version != 1 && result.version != 2) {
        result.error = QStringLiteral("Recording version %1 is not supported").arg(result.version);
        return result;
    }

    QVector<qint64> stamps;
    // Counts lines for the messages. It starts at 1 because the first line has been read already.
    int sample = 1;
    while (stamps.size() < TIMING_SAMPLES && !file.atEnd()) {
        ++sample;
        const QString line = strip_line_end(file.readLine());
        if (line.trimmed() == QLatin1String(END_MARKER))
            break;
        if (line.startsWith(QLatin1Char(','))) {
            const QStringList fields = split_first(line, RECORD_FIELDS);
            if (fields.size() < RECORD_FIELDS) {
                console::notice(
                    QStringLiteral("SAMPLE %1 FAILED to convert: Exception splitting line "
                                   "%2 for context, error is expected %3 fields, got %4")
                        .arg(sample)
                        .arg(line)
                        .arg(RECORD_FIELDS)
                        .arg(fields.size()));
                continue;
            }
            qint64 usecs = 0;
            const QString stamp = fields.at(RECORD_FIELDS - 1).trimmed();
            if (!parse_time_stamp(stamp, &usecs)) {
                console::notice(
                    QStringLiteral("SAMPLE %1 FAILED to convert: timestamp is %2, ERROR "
                                   "time data does not match %Y-%m-%d %H:%M:%S.%f")
                        .arg(sample)
                        .arg(stamp));
                continue;
            }
            stamps << usecs;
        } else if (line.startsWith(QLatin1Char('!'))) {
            const QStringList fields = split_first(line, 3);
            if (fields.size() < 3) {
                console::notice(
                    QStringLiteral("SAMPLE %1 FAILED to convert: Exception splitting line "
                                   "%2 for context, error is expected 3 fields, got %3")
                        .arg(sample)
                        .arg(line)
                        .arg(fields.size()));
                continue;
            }
            // The options are parted by '|', and GPS counts only as a whole entry, not as part of
            // a longer word.
            if (fields.at(1) == QLatin1String("options") &&
                fields.at(2).trimmed().split(QLatin1Char('|')).contains(QLatin1String("GPS")))
                result.gps = true;
        }
    }
    if (stamps.size() > 1) {
        // The average gap, in whole milliseconds: six stamps spanning 1 s give 1000000 / 1000 / 5
        // = 200 ms. Equal stamps give 0, which is below MIN_PERIOD_MS and becomes 100 ms. With
        // fewer than two stamps period_ms keeps its initial value.
        const qint64 elapsed_usecs = stamps.last() - stamps.first();
        const qint64 period = elapsed_usecs / 1000 / (stamps.size() - 1);
        // Time stamps that run backwards (a clock set back while recording) give no usable
        // pacing either; fall back to the default rather than a negative timer delay.
        result.period_ms = period >= MIN_PERIOD_MS ? static_cast<int>(qMin<qint64>(period, 1 << 30))
                                                   : DEFAULT_PERIOD_MS;
    }
    return result;
}

// Starts with each geolocation key present but without a value. An unsupported version is refused
// before the file is opened. Errors are not thrown but left in m_error, which the first read()
// then returns.
CSVReader::CSVReader(const QString& filename, int version) : m_file(filename), m_version(version) {
    for (const QString& key : GEOLOCATION_KEYS())
        m_geolocation.insert(key, QVariant());
    if (version != 1 && version != 2) {
        m_error = QStringLiteral("Recording version %1 is not supported").arg(version);
        return;
    }
    if (!m_file.open(QIODevice::ReadOnly)) {
        m_error =
            QStringLiteral("Cannot open the recording %1: %2").arg(filename, m_file.errorString());
        return;
    }
    read_header();
}

void CSVReader::close() {
    m_file.close();
}

// Puts the next line, with its line end, into m_line and counts it. readLine() delivers at most
// 255 bytes per call, so a longer line is joined from several chunks until one ends in '\n' or the
// file ends. False means that nothing was left; an empty line still holds its '\n' and gives true.
bool CSVReader::read_raw_line() {
    m_line.resize(0);
    char chunk[256];
    for (;;) {
        const qint64 n = m_file.readLine(chunk, sizeof chunk);
        if (n <= 0)
            break;
        m_line.append(chunk, static_cast<int>(n));
        if (chunk[n - 1] == '\n')
            break;
    }
    if (m_line.isEmpty())
        return false;
    ++m_line_number;
    return true;
}

// Value lines are most of a recording; they are parsed from the raw bytes without building
// texts. Anything else is left in the buffer for line_from_buffer().
bool CSVReader::read_value_line(double* value) {
    if (!read_raw_line()) {
        m_line_kind_end = true;
        return false;
    }
    // Tells line_from_buffer() whether m_line holds a line to look at or the file had ended.
    m_line_kind_end = false;
    const char* first = m_line.constData();
    const char* last = first + m_line.size();
    while (first < last && (*first == ' ' || *first == '\t'))
        ++first;
    while (last > first &&
           (last[-1] == '\n' || last[-1] == '\r' || last[-1] == ' ' || last[-1] == '\t'))
        --last;
    if (first == last)
        return false;
    // The whole trimmed line must be used up, so "1.5 dB" is not taken as 1.5. False is not yet an
    // error: the line may be a property or the end marker, or a form such as "+1.5" that
    // from_chars() refuses and parse_number() accepts.
    const auto [end, error] = std::from_chars(first, last, *value);
    return error == std::errc() && end == last;
}

// Classifies the line that read_value_line() just turned down, without reading on. It must be
// called right after that, before m_line is overwritten.
CSVReader::Line CSVReader::line_from_buffer() {
    Line line;
    if (m_line_kind_end)
        return line;
    line.raw = m_line;
    line.text = strip_line_end(line.raw);
    classify(line);
    return line;
}

// Version 1 has no properties, so there a line starting with '!' is treated like other text.
void CSVReader::classify(Line& line) const {
    if (line.text.trimmed() == QLatin1String(END_MARKER))
        line.kind = LineKind::End;
    else if (m_version == 2 && line.text.startsWith(QLatin1Char('!')))
        line.kind = LineKind::Property;
    else
        line.kind = LineKind::Other;
}

CSVReader::Line CSVReader::next_line() {
    Line line;
    if (!read_raw_line())
        return line;
    line.raw = m_line;
    line.text = strip_line_end(line.raw);
    classify(line);
    return line;
}

// Version 1 has three fixed lines: comment, device id and column names. If the file ends among
// them the header still counts as read, and it is left to read() to find that no record follows.
// Version 2 has properties in any order, then perhaps the column names.
bool CSVReader::read_header() {
    if (m_version == 1) {
        const Line comment = next_line();
        if (comment.kind == LineKind::End)
            return true;
        m_comment = comment.text;
        const Line device = next_line();
        if (device.kind == LineKind::End)
            return true;
        m_device_id = device.raw;
        const Line headers = next_line();
        if (headers.kind != LineKind::End)
            m_headers = headers.text.split(QLatin1Char(','));
        return true;
    }
    for (;;) {
        // Remembered before each line, so that a record line or the end marker can be put back,
        // line count included, for read() to meet again.
        const qint64 pos = m_file.pos();
        const qint64 number = m_line_number;
        const Line line = next_line();
        if (line.kind == LineKind::Property) {
            if (!consume_property(line.text))
                return false;
            continue;
        }
        // The column header is optional for us: a record line right after the properties is
        // left for read() rather than swallowed.
        if (line.kind == LineKind::Other && !line.text.startsWith(QLatin1Char(',')))
            m_headers = line.text.split(QLatin1Char(','));
        else {
            m_file.seek(pos);
            m_line_number = number;
        }
        return true;
    }
}

// Applies one "!,name,value" line. read() uses it as well, because properties may also stand
// between records or between a record's values. Returns false with m_error set for a malformed
// line or an unknown name.
bool CSVReader::consume_property(const QString& line) {
    const QStringList fields = split_first(line, 3);
    if (fields.size() < 3) {
        m_error =
            QStringLiteral("Malformed property line %1: %2").arg(m_line_number).arg(line.left(80));
        return false;
    }
    const QString& name = fields.at(1);
    const QString& value = fields.at(2);
    if (name == QLatin1String("version")) {
        bool ok = false;
        const int version = value.trimmed().toInt(&ok);
        if (!ok || version != 2) {
            m_error = QStringLiteral("Unsupported recording version at line %1: %2")
                          .arg(m_line_number)
                          .arg(value.left(80));
            return false;
        }
        m_version = version;
    } else if (name == QLatin1String("options")) {
        // Cleared first, because the header is read again on each rewind and the options would
        // pile up.
        m_options.clear();
        for (const QString& option : value.trimmed().split(QLatin1Char('|')))
            if (!option.isEmpty())
                m_options << option;
    } else if (name == QLatin1String("comment")) {
        m_comment = value;
    } else if (name == QLatin1String("device_id")) {
        // The line end is put back to match version 1, which stores the device id line as raw
        // bytes.
        m_device_id = value.toUtf8() + '\n';
    } else if (name == QLatin1String("geolocation")) {
        const QStringList parts = value.split(QLatin1Char(','));
        if (parts.size() != GEOLOCATION_KEYS().size()) {
            m_error = QStringLiteral("Malformed geolocation at line %1: %2")
                          .arg(m_line_number)
                          .arg(value.left(80));
            return false;
        }
        // Filled on the side and taken over only when all parts are readable, so a bad line leaves
        // the earlier location whole.
        OptionMap geo;
        for (int i = 0; i < parts.size(); ++i) {
            const QString part = parts.at(i).trimmed();
            double x = 0;
            if (part == QLatin1String("unknown"))
                geo.insert(GEOLOCATION_KEYS().at(i), QVariant());
            else if (parse_number(part, &x))
                geo.insert(GEOLOCATION_KEYS().at(i), x);
            else {
                m_error = QStringLiteral("Malformed geolocation at line %1: %2")
                              .arg(m_line_number)
                              .arg(value.left(80));
                return false;
            }
        }
        m_geolocation = geo;
        m_has_geolocation = true;
    } else {
        m_error = QStringLiteral("Unrecognized property: %1").arg(name.left(80));
        return false;
    }
    return true;
}

bool CSVReader::rewind() {
    if (!m_file.seek(0)) {
        m_error = QStringLiteral("Cannot rewind the recording: %1").arg(m_file.errorString());
        return false;
    }
    // The count restarts with the file, so messages name the true line on later passes too.
    m_line_number = 0;
    return read_header();
}

// Keeps an error that is already set, so the more exact message of a helper wins over the one
// passed in. As m_error is not cleared again, failing here is final for this reader.
RecordingRecord CSVReader::fail(const QString& message) {
    if (m_error.isEmpty())
        m_error = message;
    RecordingRecord record;
    record.error = m_error;
    return record;
}

// first_field is the index of the mode; read() passes 1 to step over the empty field before the
// leading comma. On success count is the number of value lines to expect, at least 1. On failure
// m_error is set and props is untouched.
bool CSVReader::parse_record_line(const QString& line, int first_field, OptionMap& props,
                                  int& count) {
    const QStringList fields = split_first(line, first_field + 5);
    double fstart = 0, fstop = 0;
    bool size_ok = false;
    const int size =
        fields.size() >= first_field + 5 ? fields.at(first_field + 3).trimmed().toInt(&size_ok) : 0;
    if (fields.size() < first_field + 5 || !parse_number(fields.at(first_field + 1), &fstart) ||
        !parse_number(fields.at(first_field + 2), &fstop) || !size_ok) {
        m_error =
            QStringLiteral("Malformed record line %1: %2").arg(m_line_number).arg(line.left(80));
        return false;
    }
    // Needed although both parsed: "nan" and "inf" are accepted as numbers too.
    if (!std::isfinite(fstart) || !std::isfinite(fstop) || fstop <= fstart) {
        m_error = QStringLiteral("Record at line %1 has no valid frequency range: %2")
                      .arg(m_line_number)
                      .arg(line.left(80));
        return false;
    }
    // A version-1 size counts one more than its values; a size at the bottom of int must not
    // wrap around on the way.
    count = m_version == 1 ? (size > 1 ? size - 1 : 0) : size;
    if (count < 1) {
        m_error = QStringLiteral("Record at line %1 holds no values: %2")
                      .arg(m_line_number)
                      .arg(line.left(80));
        return false;
    }
    props.insert(QStringLiteral("mode"), fields.at(first_field));
    props.insert(QStringLiteral("fstart"), fstart);
    props.insert(QStringLiteral("fstop"), fstop);
    // The size as written in the file, so in version 1 it is one more than the number of values:
    // 801 here goes with 800 values.
    props.insert(QStringLiteral("numpoints"), static_cast<qlonglong>(size));
    props.insert(QStringLiteral("timestamp"), fields.at(first_field + 4).trimmed());
    return true;
}

// Returns the next complete record, or one with its error set. Reaching the end marker or the end
// of the file rewinds and goes on, so repeated calls play the recording in a loop.
RecordingRecord CSVReader::read() {
    if (!m_error.isEmpty())
        return fail(m_error);
    if (!m_file.isOpen())
        return fail(QStringLiteral("The recording is closed"));
    // One pass through the whole file without a complete record means there is none at all;
    // going round again would never return.
    bool wrapped = false;
    for (;;) {
        if (m_stop)
            return fail(QStringLiteral("Playback stopped"));
        Line line = next_line();
        if (line.kind == LineKind::Property) {
            if (!consume_property(line.text))
                return fail(m_error);
            continue;
        }
        if (line.kind == LineKind::End) {
            if (wrapped)
                return fail(QStringLiteral("The recording holds no complete spectrum record"));
            wrapped = true;
            if (!rewind())
                return fail(m_error);
            continue;
        }
        RecordingRecord record;
        int count = 0;
        if (!parse_record_line(line.text, 1, record.properties, count))
            return fail(m_error);
        // m_line_number moves on with the values; messages about the record need the line it began
        // on.
        const qint64 record_line = m_line_number;
        bool cut_short = false;
        // The size comes from the file, so no more than 1048576 values are reserved in advance. A
        // larger record grows as its lines are really found.
        record.values.reserve(qMin(count, 1 << 20));
        while (record.values.size() < count) {
            double x = 0;
            if (read_value_line(&x)) {
                record.values.append(x);
                continue;
            }
            const Line value_line = line_from_buffer();
            // A property between two values is applied and does not count as a value. A
            // geolocation found here therefore holds for the whole record, as it is attached at
            // the end.
            if (value_line.kind == LineKind::Property) {
                if (!consume_property(value_line.text))
                    return fail(m_error);
                continue;
            }
            if (value_line.kind == LineKind::End) {
                cut_short = true;
                break;
            }
            if (value_line.kind == LineKind::Other && !parse_number(value_line.text, &x)) {
                // A leading comma means that the next record has begun too early, which deserves a
                // clearer message than "not a number".
                if (value_line.text.startsWith(QLatin1Char(',')))
                    return fail(QStringLiteral("Record at line %1 holds %2 of its %3 values")
                                    .arg(record_line)
                                    .arg(record.values.size())
                                    .arg(count));
                return fail(QStringLiteral("Line %1 is not a number: %2")
                                .arg(m_line_number)
                                .arg(value_line.text.left(80)));
            }
            record.values.append(x);
        }
        if (cut_short) {
            // A recording that was killed mid-record ends with a partial one; the complete
            // records before it still play.
            qCWarning(lcDataExport).noquote()
                << QStringLiteral("Record at line %1 is cut short (%2 of %3 values); skipped")
                       .arg(record_line)
                       .arg(record.values.size())
                       .arg(count);
            // The first cut-short record leads back to the start of the file. If this call has
            // been there already, it has found no complete record, and going on would loop for
            // ever.
            if (wrapped)
                return fail(QStringLiteral("The recording holds no complete spectrum record"));
            wrapped = true;
            if (!rewind())
                return fail(m_error);
            continue;
        }
        // Version 2 records carry this key in any case, with an empty map until a geolocation line
        // has been read; version 1 records do not have it.
        if (m_version == 2)
            record.properties.insert(
                QStringLiteral("geolocation"),
                QVariant::fromValue(m_has_geolocation ? m_geolocation : OptionMap()));
        return record;
    }
}
