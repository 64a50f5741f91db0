/*
 * Writes and reads SigMF recordings, each a pair of files with a common base name: raw float
 * samples and JSON metadata. The writer streams samples into the data file and writes the metadata
 * as a whole, first in open() and again when the recording closes or a write fails, so that the
 * squelch annotations gathered meanwhile get in. For each piece, squelch() has to be called before
 * write(), because annotations are placed by the count of samples written so far. The reader
 * checks the metadata through read_sigmf() before it opens the data file and hands out samples in
 * order.
 */
#include "sigmf.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtEndian>

namespace demod {

namespace {
constexpr int BYTES_PER_SAMPLE = 8; // two little-endian float32
const char* const DATATYPE = "cf32_le";
const char* const VERSION = "1.0.0";
// Our own fields, declared as an optional extension so that every reader may skip them.
const char* const EXT = "vantra";
// Below this the channels do not fit, above it the demodulator cannot keep up.
constexpr double MIN_RATE = 8000.0, MAX_RATE = 100e6;
// write() and read() cast between cfloat arrays and file bytes, which needs exactly this size.
static_assert(sizeof(cfloat) == BYTES_PER_SAMPLE, "cfloat must be two packed floats");
} // namespace

// Accepts either file of the pair or the bare base: "a/b.sigmf-data" and "a/b" both give "a/b".
// The endings are matched with their case.
QString sigmf_base(const QString& path) {
    for (const char* ext : {".sigmf-meta", ".sigmf-data"})
        if (path.endsWith(QLatin1String(ext)))
            return path.left(path.size() - int(qstrlen(ext)));
    return path;
}

SigmfWriter::~SigmfWriter() {
    close();
}

bool SigmfWriter::open(const QString& base, const SigmfInfo& info) {
    // Finishes a recording still open under its old base and annotations, before the members below
    // are reset. Its error is cleared afterwards and does not show up as one of the new recording.
    close();
    m_error.clear();
    m_base = sigmf_base(base);
    m_info = info;
    m_samples = 0;
    m_open_squelch = false;
    m_annotations.clear();
    m_data.setFileName(m_base + ".sigmf-data");
    if (!m_data.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = m_data.errorString();
        return false;
    }
    // Written at once, so the data file has a description from the start, if one without
    // annotations.
    if (!write_meta()) {
        m_data.close();
        return false;
    }
    return true;
}

void SigmfWriter::write(const cfloat* iq, int n) {
    if (!m_data.isOpen() || n <= 0)
        return;
    const qint64 bytes = qint64(n) * BYTES_PER_SAMPLE;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    const bool ok = m_data.write(reinterpret_cast<const char*>(iq), bytes) == bytes;
#else
    std::vector<float> le(2 * std::size_t(n));
    for (int i = 0; i < n; ++i) {
        qToLittleEndian(iq[i].real(), &le[2 * i]);
        qToLittleEndian(iq[i].imag(), &le[2 * i + 1]);
    }
    const bool ok = m_data.write(reinterpret_cast<const char*>(le.data()), bytes) == bytes;
#endif
    if (!ok) {
        // The text is copied before close(), which resets it in Qt. With the file closed, later
        // calls of write() and squelch() do nothing and close() returns false. The failed piece is
        // not counted in m_samples.
        m_error = m_data.errorString();
        m_data.close();
        write_meta(); // what was written stays a valid recording
        return;
    }
    m_samples += n;
}

void SigmfWriter::squelch(bool open, double lower_hz, double upper_hz) {
    if (!m_data.isOpen() || open == m_open_squelch)
        return;
    m_open_squelch = open;
    if (open) {
        // The band edges are those at the opening; a later retune within the same opening does not
        // change them. Opening at sample 4096 and closing at 10240 gives a start of 4096 and a
        // count of 6144. An opening during which no samples were written leaves no annotation.
        m_current = {m_samples, 0, lower_hz, upper_hz};
    } else if (m_samples > m_current.start) {
        m_current.count = m_samples - m_current.start;
        m_annotations.push_back(m_current);
    }
}

bool SigmfWriter::close() {
    if (!m_data.isOpen())
        return m_error.isEmpty();
    // Ends an annotation still open. This must precede closing the data file, since squelch()
    // ignores calls once that is closed.
    squelch(false, 0.0, 0.0);
    m_data.flush();
    m_data.close();
    return write_meta();
}

bool SigmfWriter::write_meta() {
    QJsonObject global{
        {"core:datatype", DATATYPE},
        {"core:sample_rate", m_info.sample_rate},
        {"core:version", VERSION},
        {"core:recorder", "Vantra demodulator"},
        {"core:extensions",
         QJsonArray{QJsonObject{{"name", EXT}, {"version", VERSION}, {"optional", true}}}}};
    if (!m_info.hw.isEmpty())
        global.insert("core:hw", m_info.hw);
    // JSON has no NaN or infinity, so an unknown carrier is left out instead.
    if (std::isfinite(m_info.carrier))
        global.insert("vantra:carrier", m_info.carrier);
    if (!m_info.mode.isEmpty())
        global.insert("vantra:mode", m_info.mode);
    global.insert("vantra:reflevel_dbm", m_info.reflevel);
    const QJsonArray captures{QJsonObject{{"core:sample_start", 0},
                                          {"core:frequency", m_info.frequency},
                                          {"core:datetime", m_info.datetime}}};
    QJsonArray annotations;
    // JSON numbers are doubles here, which hold sample counts exactly up to 2^53.
    for (const Annotation& a : m_annotations)
        annotations.append(QJsonObject{{"core:sample_start", double(a.start)},
                                       {"core:sample_count", double(a.count)},
                                       {"core:freq_lower_edge", a.lower},
                                       {"core:freq_upper_edge", a.upper},
                                       {"core:label", "squelch open"}});
    const QJsonObject meta{
        {"global", global}, {"captures", captures}, {"annotations", annotations}};
    // QSaveFile replaces the old metadata only in commit(), so a failure before that leaves the
    // previous version in place.
    QSaveFile file(m_base + ".sigmf-meta");
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(meta).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
        // An earlier error from writing the samples is the cause and is kept.
        if (m_error.isEmpty())
            m_error = file.errorString();
        return false;
    }
    return true;
}

// Fills info only when every check has passed; on failure the caller's copy stays as it was.
bool read_sigmf(const QString& path, SigmfInfo& info, QString* error) {
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QString base = sigmf_base(path);
    QFile meta_file(base + ".sigmf-meta");
    if (!meta_file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(meta_file.fileName(), meta_file.errorString()));
    // Metadata is small; a file far larger is not one.
    if (meta_file.size() > 64 * 1024 * 1024)
        return fail(QStringLiteral("%1 is too large for metadata").arg(meta_file.fileName()));
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(meta_file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject())
        return fail(
            QStringLiteral("%1 is not JSON: %2").arg(meta_file.fileName(), parse.errorString()));
    const QJsonObject global = doc.object().value("global").toObject();
    const QString datatype = global.value("core:datatype").toString();
    if (datatype != QLatin1String(DATATYPE))
        return fail(QStringLiteral("samples of type \"%1\" cannot be played (only %2)")
                        .arg(datatype, DATATYPE));
    SigmfInfo got;
    got.sample_rate = global.value("core:sample_rate").toDouble();
    // Written as a negated range so that NaN fails too. A missing rate reads as 0 and is refused
    // here.
    if (!(got.sample_rate >= MIN_RATE && got.sample_rate <= MAX_RATE))
        return fail(QStringLiteral("core:sample_rate must lie between %1 and %2 S/s to be played")
                        .arg(MIN_RATE)
                        .arg(MAX_RATE));
    // Only the first capture is used; its frequency is applied to the whole recording.
    const QJsonArray captures = doc.object().value("captures").toArray();
    if (!captures.isEmpty()) {
        const QJsonObject first = captures.first().toObject();
        got.frequency = first.value("core:frequency").toDouble();
        got.datetime = first.value("core:datetime").toString();
    }
    if (!std::isfinite(got.frequency) || got.frequency < 0)
        got.frequency = 0.0;
    got.hw = global.value("core:hw").toString();
    const QJsonValue carrier = global.value("vantra:carrier");
    if (carrier.isDouble() && std::isfinite(carrier.toDouble()))
        got.carrier = carrier.toDouble();
    got.mode = global.value("vantra:mode").toString();
    got.reflevel = global.value("vantra:reflevel_dbm").toDouble(0.0);
    if (!std::isfinite(got.reflevel))
        got.reflevel = 0.0;
    got.data_path = base + ".sigmf-data";
    const QFileInfo data(got.data_path);
    if (!data.isFile())
        return fail(QStringLiteral("%1 is missing").arg(got.data_path));
    // The count comes from the file's size, and an incomplete last sample is dropped: 1000004
    // bytes give 125000 samples.
    got.samples = data.size() / BYTES_PER_SAMPLE;
    info = got;
    return true;
}

bool SigmfReader::open(const QString& path, QString* error) {
    // Closed before the checks, so that after a failed open() read() returns 0 rather than samples
    // of the previous recording.
    m_file.close();
    m_position = 0;
    if (!read_sigmf(path, m_info, error))
        return false;
    m_file.setFileName(m_info.data_path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(m_info.data_path, m_file.errorString());
        return false;
    }
    return true;
}

int SigmfReader::read(int n, std::vector<cfloat>& out) {
    out.resize(std::max(0, n));
    if (!m_file.isOpen() || n <= 0)
        return 0;
    const qint64 got =
        m_file.read(reinterpret_cast<char*>(out.data()), qint64(n) * BYTES_PER_SAMPLE);
    // QFile returns -1 on an error and 0 at the end; both become 0 samples. out is cut to what was
    // really read, so it never carries filler zeros.
    const int samples = got > 0 ? int(got / BYTES_PER_SAMPLE) : 0;
    out.resize(samples);
#if Q_BYTE_ORDER != Q_LITTLE_ENDIAN
    for (cfloat& z : out)
        z = {qFromLittleEndian(z.real()), qFromLittleEndian(z.imag())};
#endif
    // Counted in samples, not bytes, as the receiver compares it with the samples due by the
    // clock.
    m_position += samples;
    return samples;
}

} // namespace demod
