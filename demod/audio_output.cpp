/*
 * Converts mono float samples to 16-bit PCM and hands them to a sink that the constructor opens
 * once. If there is no device, the format is refused or the start fails, m_sink stays null.
 * write() then returns at once.
 */
#include "audio_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>
#include <vector>

namespace demod {

AudioOutput::AudioOutput(int sample_rate, QObject* parent) : QObject(parent) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    QAudioFormat format;
    format.setSampleRate(sample_rate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        m_error = QStringLiteral("the audio output does not take %1 Hz mono").arg(sample_rate);
        return;
    }
    m_name = device.description();
    m_sink = std::make_unique<QAudioSink>(device, format);
    // A quarter second of buffer rides over the stream's packet spacing without adding much lag.
    m_sink->setBufferSize(sample_rate / 2);
    m_io = m_sink->start();
    if (!m_io) {
        m_error = QStringLiteral("the audio output cannot be opened");
        m_sink.reset();
    }
}

// Defined here because the header only forward-declares QAudioSink, and deleting m_sink needs the
// full type.
AudioOutput::~AudioOutput() {
    stop();
}

void AudioOutput::stop() {
    if (m_sink)
        m_sink->stop();
    // m_sink stays set, so available() is still true after a stop; the null m_io is what makes
    // write() drop samples.
    m_io = nullptr;
}

void AudioOutput::write(const float* samples, int n) {
    if (!m_sink || !m_io || n <= 0)
        return;
    // Never block the GUI thread on a full buffer: what does not fit is dropped.
    const qsizetype room = m_sink->bytesFree() / 2;
    const int take = static_cast<int>(std::min<qsizetype>(room, n));
    if (take <= 0)
        return;
    std::vector<qint16> pcm(take);
    // The clamp keeps the result within -32767..32767, so the cast cannot wrap: 0.5 gives 16384.
    for (int i = 0; i < take; ++i)
        pcm[i] = static_cast<qint16>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    m_io->write(reinterpret_cast<const char*>(pcm.data()), qint64(take) * 2);
}

} // namespace demod
