#pragma once
// I/Q recordings in the SigMF layout: a ".sigmf-data" file of interleaved little-endian 32-bit
// float I/Q (cf32_le, full scale 1) and a ".sigmf-meta" JSON file describing it (rate, tuning,
// start time, the analyzer, and an annotation for every stretch the squelch was open).
// One thread at a time.

#include "fir.h"

#include <QFile>
#include <QString>

#include <cmath>
#include <vector>

namespace demod {

// What a recording's metadata says, as far as the demodulator uses it.
struct SigmfInfo {
    QString data_path;
    double sample_rate = 0.0;
    double frequency = 0.0;        // Hz, the stream's tuning (the first capture segment)
    QString datetime;              // ISO 8601, UTC
    QString hw;                    // the analyzer that recorded it
    qint64 samples = 0;            // in the data file
    double carrier = std::nan(""); // Hz, the channel the demodulator had tuned, when known
    QString mode;                  // the demodulator's mode then, when known
    double reflevel = 0.0;         // dBm of full scale, when known
};

// "x.sigmf-meta", "x.sigmf-data" and "x" all name the recording "x".
QString sigmf_base(const QString& path);

class SigmfWriter {
public:
    SigmfWriter() = default;
    ~SigmfWriter();
    SigmfWriter(const SigmfWriter&) = delete;
    SigmfWriter& operator=(const SigmfWriter&) = delete;

    // Creates both files (replacing earlier ones); false with error() set when it cannot. The
    // metadata is written at once and again on close, so a recording cut short still opens.
    bool open(const QString& base, const SigmfInfo& info);
    // Appends samples; on a write failure the recording closes itself and error() says why.
    void write(const cfloat* iq, int n);
    // The squelch's state for the samples written next; an opening starts an annotation there,
    // a closing ends it there. lower/upper: the channel's edges (Hz) for the annotation.
    void squelch(bool open, double lower_hz, double upper_hz);
    // Ends an open annotation and writes the final metadata.
    bool close();
    bool is_open() const { return m_data.isOpen(); }
    qint64 samples_written() const { return m_samples; }
    QString base() const { return m_base; }
    QString error() const { return m_error; }

private:
    struct Annotation {
        qint64 start, count;
        double lower, upper;
    };
    bool write_meta();

    QString m_base;
    QFile m_data;
    SigmfInfo m_info;
    qint64 m_samples = 0;
    bool m_open_squelch = false;
    Annotation m_current{0, 0, 0.0, 0.0};
    std::vector<Annotation> m_annotations;
    QString m_error;
};

// Reads a recording's metadata (and sizes its data file); false with a reason when it is not a
// cf32_le SigMF recording this program can play.
bool read_sigmf(const QString& path, SigmfInfo& info, QString* error = nullptr);

// Reads a recording's samples in order.
class SigmfReader {
public:
    bool open(const QString& path, QString* error = nullptr);
    const SigmfInfo& info() const { return m_info; }
    // Up to n more samples into out (replacing its contents); 0 at the end.
    int read(int n, std::vector<cfloat>& out);
    qint64 position() const { return m_position; }

private:
    SigmfInfo m_info;
    QFile m_file;
    qint64 m_position = 0;
};

} // namespace demod
