/*
 * Runs one I/Q stream at a time and checks its continuity. start() resets the counters and opens
 * the stream under a tag, which stays nonzero while it runs. Packets then arrive through a
 * callback: a context packet must come first, since it supplies the sample rate from which the
 * expected time stamp of every following data packet is computed. Data packets are compared with
 * that expectation, scaled and emitted. A stream that breaks the rules is stopped before ended()
 * is emitted.
 */
#include "device/stream_device.h"

#include "device/nrx.h"
#include "device/protocol.h"

#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcStream, "nrx.stream", QtInfoMsg)

using namespace nrxproto;

namespace {
constexpr qint64 PS_PER_SECOND = 1000000000000LL;
// 2^13, the magnitude of the most negative signed 14-bit value, so samples scale to -1 up to just
// below 1.
constexpr float I14_FULL_SCALE = 8192.0f;
} // namespace

StreamDevice::StreamDevice(NRX* device, QObject* parent) : QObject(parent), m_device(device) {}

StreamDevice::~StreamDevice() {
    stop();
}

void StreamDevice::start(double freq, int decimation, int packet_samples) {
    stop();
    m_have_context = m_started = false;
    m_rate = m_rf_freq = m_reflevel = 0.0;
    m_next_tsi = -1;
    m_received = m_gaps = m_missed = 0;
    if (!m_device) {
        // Queued, so ended() arrives only after start() has returned, as it would for a caller
        // that connects late.
        QMetaObject::invokeMethod(
            this, [this] { emit ended("no device"); }, Qt::QueuedConnection);
        return;
    }
    const QString command = QString("%1 SH,%2,%3,%4")
                                .arg(cmd::CAPTURE_STREAM)
                                .arg(freq, 0, 'f', 0)
                                .arg(decimation)
                                .arg(packet_samples);
    // The callbacks are held by the device and may outlive this object, so they test a guarded
    // pointer first.
    QPointer<StreamDevice> self(this);
    m_tag = m_device->open_stream(
        command,
        [self](const VrtPacket& pkt) {
            if (self)
                self->packet(pkt);
        },
        [self](const QString& error) {
            if (self) {
                // Cleared before the signal, so a slot sees is_running() as false and can call
                // start() without a stop command going out for the dead stream.
                self->m_tag = 0;
                self->end(error);
            }
        });
}

void StreamDevice::stop() {
    if (!m_tag)
        return;
    const quint32 tag = m_tag;
    m_tag = 0;
    if (m_device) {
        m_device->forget_stream(tag);
        if (m_device->is_connected())
            m_device->query(cmd::CAPTURE_STREAM_STOP, [](bool, const QString&) {});
    }
}

void StreamDevice::end(const QString& error) {
    qCWarning(lcStream).noquote() << "stream ended:" << error;
    emit ended(error);
}

void StreamDevice::packet(const VrtPacket& pkt) {
    if (pkt.type == PacketType::Context) {
        for (const auto& [code, value] : pkt.fields) {
            switch (static_cast<ContextField>(code)) {
            case ContextField::RefLevel:
                // The first context only sets the level; later ones signal a change. The member is
                // updated first, so slots reading reflevel() get the new value.
                if (m_have_context && value != m_reflevel) {
                    m_reflevel = value;
                    emit reflevel_changed(value);
                }
                m_reflevel = value;
                break;
            case ContextField::RfFreq:
                m_rf_freq = value;
                break;
            case ContextField::SampleRate:
                m_rate = value;
                break;
            default:
                break;
            }
        }
        // Written as a negation so that NaN is rejected too.
        if (!(m_rate > 0.0) || !std::isfinite(m_rate)) {
            stop();
            return end("the stream's context has no sample rate");
        }
        // The stream's clock runs in whole picoseconds per sample (ADC ticks times decimation).
        m_period_ps = std::llround(1e12 / m_rate);
        m_have_context = true;
        if (!m_started) {
            m_started = true;
            emit started(m_rf_freq, m_rate);
        }
        return;
    }
    if (!m_have_context) {
        stop();
        return end("data arrived before its context");
    }
    if (pkt.stream_id != static_cast<quint32>(StreamId::I14Q14)) {
        stop();
        return end("the stream does not carry I/Q samples");
    }
    const int n = static_cast<int>(pkt.samples.size() / 2);
    // The first data packet has no predecessor, so it sets the expectation without being checked.
    if (m_next_tsi >= 0 && (pkt.tsi != m_next_tsi || pkt.tsf != m_next_tsf)) {
        const long double delta = (static_cast<long double>(pkt.tsi) - m_next_tsi) * PS_PER_SECOND +
                                  (static_cast<long double>(pkt.tsf) - m_next_tsf);
        const qint64 missing = static_cast<qint64>(std::llround(delta / m_period_ps));
        ++m_gaps;
        // Time running backwards counts as a gap but must not reduce the total of missed samples.
        m_missed += std::max<qint64>(0, missing);
        emit gap(missing);
    }
    m_next_tsf = pkt.tsf + qint64(n) * m_period_ps;
    // The carry into seconds has to be taken before the remainder below. With 2048 samples of
    // 20000 ps, a tsf of 999980000000 grows to 1000020960000, so one second carries and 20960000
    // ps remain.
    m_next_tsi = pkt.tsi + m_next_tsf / PS_PER_SECOND;
    m_next_tsf %= PS_PER_SECOND;
    m_buffer.resize(n);
    const qint32* s = pkt.samples.constData();
    for (int i = 0; i < n; ++i)
        m_buffer[i] = {s[2 * i] / I14_FULL_SCALE, s[2 * i + 1] / I14_FULL_SCALE};
    m_received += n;
    // The buffer is reused for the next packet, so a directly connected slot must copy whatever it
    // wants to keep.
    emit samples(m_buffer, pkt.tsi, pkt.tsf);
}
