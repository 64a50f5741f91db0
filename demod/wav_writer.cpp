/*
 * Writes mono 16-bit PCM WAV files that stay readable while they grow, and reads such files back.
 * open() writes a fixed 44-byte header with an empty data chunk; after each block write() has
 * fix_sizes() patch the two length fields to match the running sample count. read_wav() relies on
 * that same fixed layout and refuses files with a different chunk order.
 */
#include "wav_writer.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <vector>

namespace demod {

namespace {

constexpr int HEADER_BYTES = 44;

void put32(char* p, quint32 v) {
    qToLittleEndian(v, p);
}
void put16(char* p, quint16 v) {
    qToLittleEndian(v, p);
}

} // namespace

WavWriter::~WavWriter() {
    close();
}

bool WavWriter::open(const QString& path, int sample_rate) {
    close();
    // Reset only after close(), which still needs the old count to finish the previous file's
    // header.
    m_samples = 0;
    m_error.clear();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = m_file.errorString();
        return false;
    }
    char h[HEADER_BYTES] = {};
    std::copy_n("RIFF", 4, h);
    // The RIFF size leaves out the first 8 bytes of the file: 480 samples make 960 data bytes and
    // a RIFF size of 996.
    put32(h + 4, HEADER_BYTES - 8);
    std::copy_n("WAVEfmt ", 8, h + 8);
    put32(h + 16, 16); // fmt chunk size
    put16(h + 20, 1);  // PCM
    put16(h + 22, 1);  // mono
    put32(h + 24, quint32(sample_rate));
    put32(h + 28, quint32(sample_rate) * 2);
    put16(h + 32, 2);  // bytes per frame
    put16(h + 34, 16); // bits per sample
    std::copy_n("data", 4, h + 36);
    put32(h + 40, 0);
    // QFile buffers its writes, so without the flush a full disk might not show up until later.
    if (m_file.write(h, HEADER_BYTES) != HEADER_BYTES || !m_file.flush()) {
        m_error = m_file.errorString();
        m_file.close();
        return false;
    }
    return true;
}

void WavWriter::close() {
    if (m_file.isOpen()) {
        fix_sizes();
        m_file.close();
    }
}

void WavWriter::write(const float* samples, int n) {
    if (!m_file.isOpen() || n <= 0)
        return;
    std::vector<qint16> pcm(n);
    // Clamping first keeps the result within 16 bits: 1.0 becomes 32767, -1.0 becomes -32767 and
    // 0.5 becomes 16384.
    for (int i = 0; i < n; ++i)
        pcm[i] = qToLittleEndian(
            static_cast<qint16>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f)));
    const qint64 bytes = qint64(n) * 2;
    if (m_file.write(reinterpret_cast<const char*>(pcm.data()), bytes) != bytes) {
        m_error = m_file.errorString();
        // Closes the file directly, without another header update; the failed block is not
        // counted, and later writes return at once.
        m_file.close();
        return;
    }
    m_samples += n;
    fix_sizes();
}

void WavWriter::fix_sizes() {
    const qint64 data = m_samples * 2;
    char b[4];
    const qint64 end = m_file.pos();
    put32(b, quint32(HEADER_BYTES - 8 + data));
    m_file.seek(4);
    m_file.write(b, 4);
    put32(b, quint32(data));
    m_file.seek(40);
    m_file.write(b, 4);
    // Back to the end, or the next block would overwrite samples from the start of the data.
    m_file.seek(end);
    if (!m_file.flush())
        m_error = m_file.errorString();
}

bool read_wav(const QString& path, int& sample_rate, std::vector<float>& samples, QString* error) {
    QFile f(path);
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!f.open(QIODevice::ReadOnly))
        return fail(f.errorString());
    const QByteArray all = f.readAll();
    // The length check comes first, so the fixed header offsets read below lie inside the data.
    if (all.size() < HEADER_BYTES || !all.startsWith("RIFF") || all.mid(8, 8) != "WAVEfmt " ||
        all.mid(36, 4) != "data")
        return fail("not a WAV file of the kind written here");
    const auto* p = reinterpret_cast<const uchar*>(all.constData());
    if (qFromLittleEndian<quint16>(p + 20) != 1 || qFromLittleEndian<quint16>(p + 22) != 1 ||
        qFromLittleEndian<quint16>(p + 34) != 16)
        return fail("not 16-bit mono PCM");
    sample_rate = static_cast<int>(qFromLittleEndian<quint32>(p + 24));
    // A file cut short yields the samples it really holds: 500 bytes after the header give 250,
    // even if the header says 960. The outputs are set only once the checks above have passed.
    const qint64 data =
        std::min<qint64>(qFromLittleEndian<quint32>(p + 40), all.size() - HEADER_BYTES);
    samples.resize(data / 2);
    for (qint64 i = 0; i < data / 2; ++i)
        samples[i] = qFromLittleEndian<qint16>(p + HEADER_BYTES + 2 * i) / 32768.0f;
    return true;
}

} // namespace demod
