#pragma once
// WavWriter: audio into a 16-bit mono PCM WAV file. The header's sizes are kept up to date after
// every write, so the file plays even while it is still being written or after a crash.
// One thread at a time.

#include "audio_sink.h"

#include <QFile>

#include <vector>

namespace demod {

class WavWriter : public AudioSink {
public:
    WavWriter() = default;
    ~WavWriter() override;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or replaces) the file; false with error() set when it cannot.
    bool open(const QString& path, int sample_rate);
    void close();
    bool is_open() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }
    qint64 samples_written() const { return m_samples; }

    void write(const float* samples, int n) override;
    QString error() const override { return m_error; }

private:
    void fix_sizes();
    QFile m_file;
    qint64 m_samples = 0;
    QString m_error;
};

// A WAV file's samples as read back: the rate and the samples scaled to -1..1. False when the
// file is not 16-bit mono PCM WAV.
bool read_wav(const QString& path, int& sample_rate, std::vector<float>& samples,
              QString* error = nullptr);

} // namespace demod
