#pragma once
// AudioOutput: plays audio through the machine's default sound output with QAudioSink. When the
// machine has none, available() is false and writes are dropped. GUI thread only.

#include "audio_sink.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QAudioSink;
class QIODevice;

namespace demod {

class AudioOutput : public QObject, public AudioSink {
    Q_OBJECT
public:
    explicit AudioOutput(int sample_rate, QObject* parent = nullptr);
    ~AudioOutput() override;

    bool available() const { return m_sink != nullptr; }
    // The output device's name (empty when there is none).
    QString device_name() const { return m_name; }
    void write(const float* samples, int n) override;
    QString error() const override { return m_error; }
    void stop();

private:
    std::unique_ptr<QAudioSink> m_sink;
    QPointer<QIODevice> m_io;
    QString m_name;
    QString m_error;
};

} // namespace demod
