/*
 * Keeps waterfall rows in time order, in a memory queue or in segment files, and answers queries
 * by time from either. A segment file is a header holding the axis, then fixed-size records, so a
 * row's offset follows from its index and a moment can be found by binary search on the file. An
 * append checks the row, opens a new segment when the axis or the time limit calls for one,
 * flushes the record and then expires old data. Queries go through the segment list and a cached
 * reader that is separate from the writer. Both stores depend on timestamps that never go
 * backwards.
 */
#include "displays/waterfall_store.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

Q_LOGGING_CATEGORY(lcWaterfallStore, "vantra.waterfall.store")

namespace {

// The first four bytes of a segment file; scan skips a file that starts with anything else.
constexpr char MAGIC[4] = {'V', 'W', 'F', 'H'};
// Follows the magic in the header. Files with another version are skipped but not deleted, so
// raising this hides the history already on disk.
constexpr quint32 VERSION = 1;
const QString SUFFIX = QStringLiteral(".rows");
// More bins than any row the waterfall keeps; a header claiming more is not ours.
constexpr quint32 MAX_BINS = 1u << 20;

void put_u32(QByteArray& out, quint32 v) {
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

// The byte swap works on integers, and memcpy moves the bits into one without breaking the
// aliasing rules.
void put_f64(QByteArray& out, double v) {
    quint64 bits = 0;
    std::memcpy(&bits, &v, 8);
    const quint64 le = qToLittleEndian(bits);
    out.append(reinterpret_cast<const char*>(&le), 8);
}

// p needs no alignment, since the bytes are copied. With 3 bins a record is 20 bytes, so the
// second record's time starts at offset 20, not a multiple of 8.
double get_f64(const char* p) {
    quint64 le = 0;
    std::memcpy(&le, p, 8);
    const quint64 bits = qFromLittleEndian(le);
    double v = 0;
    std::memcpy(&v, &bits, 8);
    return v;
}

float get_f32(const char* p) {
    quint32 le = 0;
    std::memcpy(&le, p, 4);
    const quint32 bits = qFromLittleEndian(le);
    float v = 0;
    std::memcpy(&v, &bits, 4);
    return v;
}

} // namespace

// --- Memory store ----------------------------------------------------------------------------

WaterfallMemoryStore::WaterfallMemoryStore(qint64 max_bytes)
    : m_max_bytes(std::max<qint64>(1, max_bytes)) {}

bool WaterfallMemoryStore::append(double timestamp, const QVector<double>& x,
                                  const QVector<double>& power) {
    if (x.size() != power.size() || power.isEmpty())
        return false;
    // An equal timestamp is accepted; an earlier one would break the binary searches in the
    // queries.
    if (!m_rows.empty() && timestamp < m_rows.back().timestamp)
        return false;
    // QVector shares its data on copy, so reusing the previous row's equal axis keeps one buffer
    // for a run of rows.
    QVector<double> shared_x = x;
    if (!m_rows.empty() && m_rows.back().x == x)
        shared_x = m_rows.back().x;
    m_rows.push_back({timestamp, shared_x, power});
    // Counts levels but not axes; trim must subtract the same amount for the row it drops.
    m_bytes += 8 * static_cast<qint64>(power.size());
    trim();
    return true;
}

void WaterfallMemoryStore::trim() {
    if (m_rows.empty())
        return;
    // Age is measured from the newest row, not from the clock, so nothing expires while no rows
    // arrive.
    const double oldest = m_rows.back().timestamp - m_depth;
    // The newest row always stays.
    while (m_rows.size() > 1 && (m_bytes > m_max_bytes || m_rows.front().timestamp < oldest)) {
        m_bytes -= 8 * static_cast<qint64>(m_rows.front().power.size());
        m_rows.pop_front();
    }
}

std::vector<StoredRow> WaterfallMemoryStore::rows_before(double t, int count) const {
    std::vector<StoredRow> out;
    // Finds the first row later than t; walking back from it gives newest first. With times 1, 2,
    // 3 and t = 2 it stops at 3, so the result is 2, then 1.
    auto it = std::upper_bound(m_rows.cbegin(), m_rows.cend(), t,
                               [](double v, const StoredRow& r) { return v < r.timestamp; });
    while (it != m_rows.cbegin() && static_cast<int>(out.size()) < count) {
        --it;
        out.push_back(*it);
    }
    return out;
}

std::vector<StoredRow> WaterfallMemoryStore::rows_between(double t0, double t1,
                                                          int max_rows) const {
    std::vector<StoredRow> out;
    auto it = std::lower_bound(m_rows.cbegin(), m_rows.cend(), t0,
                               [](const StoredRow& r, double v) { return r.timestamp < v; });
    for (; it != m_rows.cend() && it->timestamp <= t1 && static_cast<int>(out.size()) < max_rows;
         ++it)
        out.push_back(*it);
    return out;
}

std::optional<std::pair<double, double>> WaterfallMemoryStore::time_span() const {
    if (m_rows.empty())
        return std::nullopt;
    return std::make_pair(m_rows.front().timestamp, m_rows.back().timestamp);
}

void WaterfallMemoryStore::set_depth(double seconds) {
    // Zero, a negative value or NaN selects the default depth.
    m_depth = seconds > 0 ? seconds : DEFAULT_DEPTH_S;
    trim();
}

// --- File store ------------------------------------------------------------------------------

std::unique_ptr<WaterfallFileStore> WaterfallFileStore::open(const QString& folder,
                                                             QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot make the folder %1").arg(folder);
        return nullptr;
    }
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral("lock")));
    // With zero, age alone never makes the lock count as stale, however long the store holds it.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (error)
            *error = QStringLiteral("%1 is in use by another program").arg(folder);
        return nullptr;
    }
    std::unique_ptr<WaterfallFileStore> store(new WaterfallFileStore(folder));
    // The lock has to be held before scan, because scan ends in expire, which deletes files.
    store->m_lock = std::move(lock);
    store->scan();
    return store;
}

WaterfallFileStore::WaterfallFileStore(const QString& folder) : m_folder(folder) {}

WaterfallFileStore::~WaterfallFileStore() = default;

// Rebuilds the segment list from disk. Name order is time order because start_segment pads the
// time in the name with zeros. A file that fails a check stays on disk but counts neither as
// history nor towards the size limit. The writer stays null, so the next append opens a new file
// instead of continuing an old one.
void WaterfallFileStore::scan() {
    const QDir dir(m_folder);
    const QStringList names =
        dir.entryList({QStringLiteral("*") + SUFFIX}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray head = file.read(12);
        if (head.size() < 12 || std::memcmp(head.constData(), MAGIC, 4) != 0)
            continue;
        quint32 version = 0;
        quint32 n = 0;
        std::memcpy(&version, head.constData() + 4, 4);
        std::memcpy(&n, head.constData() + 8, 4);
        version = qFromLittleEndian(version);
        n = qFromLittleEndian(n);
        // Checked before n sizes the read below, which this limits to 8 MiB.
        if (version != VERSION || n == 0 || n > MAX_BINS)
            continue;
        const QByteArray xs = file.read(8 * static_cast<qint64>(n));
        if (xs.size() != 8 * static_cast<qint64>(n))
            continue;
        Segment s;
        s.path = file.fileName();
        s.x.resize(static_cast<int>(n));
        for (quint32 i = 0; i < n; ++i)
            s.x[static_cast<int>(i)] = get_f64(xs.constData() + 8 * i);
        s.header_bytes = 12 + 8 * static_cast<qint64>(n);
        // A record cut short (the program was stopped mid-write) is not counted.
        s.count = (file.size() - s.header_bytes) / s.record_bytes();
        if (s.count <= 0)
            continue;
        s.first = time_of(s, 0);
        s.last = time_of(s, s.count - 1);
        if (!m_segments.empty() && s.first < m_segments.back().last)
            continue; // out of order: not a file this store wrote
        m_segments.push_back(s);
    }
    expire();
}

// The segment joins the list after its header has been written, so a failure leaves the list as it
// was and the writer null, and the next append tries again.
bool WaterfallFileStore::start_segment(double timestamp, const QVector<double>& x) {
    m_writer.reset();
    Segment s;
    s.x = x;
    s.header_bytes = 12 + 8 * static_cast<qint64>(x.size());
    // Milliseconds padded to 14 digits: 12.3456 s gives wf-00000000012345.rows.
    s.path = QDir(m_folder).filePath(
        QStringLiteral("wf-%1%2")
            .arg(static_cast<qint64>(std::floor(timestamp * 1000)), 14, 10, QLatin1Char('0'))
            .arg(SUFFIX));
    auto file = std::make_unique<QFile>(s.path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = file->errorString();
        return false;
    }
    QByteArray head;
    head.append(MAGIC, 4);
    put_u32(head, VERSION);
    put_u32(head, static_cast<quint32>(x.size()));
    for (double f : x)
        put_f64(head, f);
    if (file->write(head) != head.size()) {
        m_error = file->errorString();
        return false;
    }
    m_segments.push_back(s);
    m_writer = std::move(file);
    return true;
}

bool WaterfallFileStore::append(double timestamp, const QVector<double>& x,
                                const QVector<double>& power) {
    if (x.size() != power.size() || power.isEmpty() || static_cast<quint32>(x.size()) > MAX_BINS)
        return false;
    if (!m_segments.empty() && timestamp < m_segments.back().last)
        return false;
    // A segment begun at 1000 still takes a row at 1599.9, while one at 1600 opens a new file. A
    // null writer, as after a restart or a write error, also forces a new file.
    const bool same_axis = m_writer && !m_segments.empty() && m_segments.back().x == x &&
                           timestamp - m_segments.back().first < SEGMENT_SECONDS;
    if (!same_axis && !start_segment(timestamp, x))
        return false;
    // Taken after start_segment, whose push_back can move the elements. expire can move them too,
    // so s must not be used after that call.
    Segment& s = m_segments.back();
    QByteArray record;
    record.reserve(static_cast<int>(s.record_bytes()));
    put_f64(record, timestamp);
    for (double v : power) {
        // Levels are narrowed here, so a row read back can differ slightly from the one given; the
        // timestamp keeps its 64 bits.
        const float f = static_cast<float>(v);
        quint32 bits = 0;
        std::memcpy(&bits, &f, 4);
        const quint32 le = qToLittleEndian(bits);
        record.append(reinterpret_cast<const char*>(&le), 4);
    }
    // Flushed at once: a reader (or a crash) sees every row written so far.
    if (m_writer->write(record) != record.size() || !m_writer->flush()) {
        m_error = m_writer->errorString();
        qCWarning(lcWaterfallStore) << "history not written:" << m_error;
        // Makes the next append open a new segment; writing on after a half-written record would
        // shift the records behind it.
        m_writer.reset();
        return false;
    }
    m_error.clear();
    if (s.count == 0)
        s.first = timestamp;
    s.last = timestamp;
    // Raised after the flush, so queries do not index a record that has yet to reach the file.
    ++s.count;
    expire();
    return true;
}

void WaterfallFileStore::expire() {
    if (m_segments.empty())
        return;
    // With a depth of 3600 and the newest row at 10000 the limit is 6400: a file ending at 6399
    // goes, one covering 6000 to 6500 stays whole.
    const double oldest = m_segments.back().last - m_depth;
    // The newest file is never dropped; older ones go once everything in them is too old, or
    // while the folder is over its size.
    qint64 total = bytes();
    while (m_segments.size() > 1 && (m_segments.front().last < oldest || total > m_max_bytes)) {
        total -= m_segments.front().bytes();
        // The cached reader is closed first, because some platforms refuse to delete an open file.
        if (m_reader && m_reader_path == m_segments.front().path)
            m_reader.reset();
        QFile::remove(m_segments.front().path);
        m_segments.erase(m_segments.begin());
    }
}

void WaterfallFileStore::set_max_bytes(qint64 bytes) {
    m_max_bytes = std::max<qint64>(1, bytes);
    expire();
}

qint64 WaterfallFileStore::bytes() const {
    qint64 total = 0;
    for (const Segment& s : m_segments)
        total += s.bytes();
    return total;
}

void WaterfallFileStore::set_depth(double seconds) {
    m_depth = seconds > 0 ? seconds : DEFAULT_DEPTH_S;
    expire();
}

// Reads a record's first 8 bytes through the cached reader, which is reopened when the segment
// changes. A failure gives NaN, which compares false with any time, so callers' searches still
// end.
double WaterfallFileStore::time_of(const Segment& s, qint64 index) const {
    if (!m_reader || m_reader_path != s.path) {
        m_reader = std::make_unique<QFile>(s.path);
        m_reader_path = s.path;
        if (!m_reader->open(QIODevice::ReadOnly)) {
            m_reader.reset();
            return std::nan("");
        }
    }
    if (!m_reader->seek(s.header_bytes + index * s.record_bytes()))
        return std::nan("");
    char buf[8];
    if (m_reader->read(buf, 8) != 8)
        return std::nan("");
    return get_f64(buf);
}

// With times 1, 2, 2, 3 and t = 2 the probes are index 2 and then 3, and the result is 3, past
// both equal rows. A probe costs one seek and one small read.
qint64 WaterfallFileStore::upper_bound(const Segment& s, double t) const {
    qint64 lo = 0;
    qint64 hi = s.count;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (time_of(s, mid) <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::vector<StoredRow> WaterfallFileStore::read(const Segment& s, qint64 from, qint64 to) const {
    std::vector<StoredRow> out;
    if (from >= to)
        return out;
    time_of(s, from); // opens the file
    if (!m_reader || !m_reader->seek(s.header_bytes + from * s.record_bytes()))
        return out;
    const QByteArray bytes = m_reader->read((to - from) * s.record_bytes());
    // A short read yields the whole records it holds, so fewer rows than asked for can come back.
    const qint64 rows = bytes.size() / s.record_bytes();
    const int n = s.x.size();
    out.reserve(static_cast<size_t>(rows));
    for (qint64 r = 0; r < rows; ++r) {
        const char* p = bytes.constData() + r * s.record_bytes();
        StoredRow row;
        row.timestamp = get_f64(p);
        row.x = s.x;
        row.power.resize(n);
        double* v = row.power.data();
        for (int i = 0; i < n; ++i)
            v[i] = get_f32(p + 8 + 4 * i);
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<StoredRow> WaterfallFileStore::rows_before(double t, int count) const {
    std::vector<StoredRow> out;
    for (auto it = m_segments.rbegin(); it != m_segments.rend(); ++it) {
        if (static_cast<int>(out.size()) >= count)
            break;
        if (it->first > t)
            continue;
        const qint64 end = upper_bound(*it, t);
        // Takes the last rows still wanted. For a count of 5, a segment with 3 matching rows gives
        // all 3, and an older one with 10 then gives indexes 8 and 9.
        const qint64 begin = std::max<qint64>(0, end - (count - static_cast<int>(out.size())));
        std::vector<StoredRow> part = read(*it, begin, end);
        // read returns oldest first, so the part is reversed to keep newest first across segments.
        for (auto r = part.rbegin(); r != part.rend(); ++r)
            out.push_back(std::move(*r));
    }
    return out;
}

std::vector<StoredRow> WaterfallFileStore::rows_between(double t0, double t1, int max_rows) const {
    std::vector<StoredRow> out;
    for (const Segment& s : m_segments) {
        if (s.last < t0 || s.first > t1)
            continue;
        // First row at or after t0: the upper bound of the largest time below it.
        qint64 lo = 0;
        qint64 hi = s.count;
        while (lo < hi) {
            const qint64 mid = lo + (hi - lo) / 2;
            if (time_of(s, mid) < t0)
                lo = mid + 1;
            else
                hi = mid;
        }
        // The end is cut to the rows still allowed. When no row lies in the range, end is not
        // above lo and read returns nothing.
        const qint64 end =
            std::min(upper_bound(s, t1), lo + (max_rows - static_cast<qint64>(out.size())));
        std::vector<StoredRow> part = read(s, lo, end);
        for (StoredRow& r : part)
            out.push_back(std::move(r));
        if (static_cast<int>(out.size()) >= max_rows)
            break;
    }
    return out;
}

std::optional<std::pair<double, double>> WaterfallFileStore::time_span() const {
    if (m_segments.empty())
        return std::nullopt;
    return std::make_pair(m_segments.front().first, m_segments.back().last);
}
