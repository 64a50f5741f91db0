#pragma once
// StreamDevice: a gap-free I/Q stream from the analyzer. The analyzer sends packets of I/Q
// samples back to back with time stamps that add up exactly; this class checks that they do,
// scales the samples to full scale and hands them on in order. GUI thread (the device's thread)
// only; samples arrive through the `samples` signal on that thread.

#include "device/vrt.h"

#include <QObject>
#include <QPointer>

#include <complex>
#include <vector>

class NRX;

class StreamDevice : public QObject {
    Q_OBJECT
public:
    explicit StreamDevice(NRX* device, QObject* parent = nullptr);
    ~StreamDevice() override;

    // Starts streaming at tuning frequency freq (Hz, superheterodyne path) with the given
    // decimation of the 200 MHz ADC rate; packet_samples samples per packet. started() follows
    // with the stream's context, or ended() with the reason. A running stream is stopped first.
    void start(double freq, int decimation, int packet_samples = 2048);
    // Stops the stream (the analyzer is told); no signal follows.
    void stop();
    bool is_running() const { return m_tag != 0; }

    double sample_rate() const { return m_rate; }  // Hz, 0 before the context came
    double rf_freq() const { return m_rf_freq; }   // Hz, tuning of the stream
    double reflevel() const { return m_reflevel; } // dBm of a full-scale sine
    qint64 samples_received() const { return m_received; }
    // Breaks in the stream: packets whose time stamp did not follow from the one before.
    qint64 gaps() const { return m_gaps; }
    qint64 samples_missed() const { return m_missed; }

signals:
    // The analyzer confirmed the stream: its tuning (Hz) and sample rate (Hz).
    void started(double rf_freq, double sample_rate);
    // One packet: I/Q scaled so that a full-scale sine has magnitude 1, and the time stamp of its
    // first sample (seconds, picoseconds).
    void samples(const std::vector<std::complex<float>>& iq, qint64 tsi, qint64 tsf);
    // The stream broke: `missing` samples did not arrive (negative when time went backwards).
    void gap(qint64 missing);
    // The reference level changed (a new context), dBm.
    void reflevel_changed(double reflevel);
    // The stream ended by itself (an error, a stall, a lost link).
    void ended(const QString& error);

private:
    void packet(const VrtPacket& pkt);
    void end(const QString& error);

    QPointer<NRX> m_device;
    quint32 m_tag = 0;
    bool m_have_context = false;
    bool m_started = false;
    double m_rate = 0.0;
    double m_rf_freq = 0.0;
    double m_reflevel = 0.0;
    qint64 m_period_ps = 0;
    qint64 m_next_tsi = -1; // expected time stamp of the next packet; -1 before the first
    qint64 m_next_tsf = 0;
    qint64 m_received = 0;
    qint64 m_gaps = 0;
    qint64 m_missed = 0;
    std::vector<std::complex<float>> m_buffer;
};
