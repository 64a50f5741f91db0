#pragma once
// Receiver: the demodulator's side of the analyzer. It connects with the device library, sets the
// front end up, runs a gap-free I/Q stream tuned a little above the wanted carrier (so that the
// analyzer's own LO leakage stays out of the channel), feeds the demodulation chain and computes
// the captured band's spectrum. GUI thread only; every signal comes on that thread.

#include "demod_chain.h"

#include <QObject>
#include <QVector>

#include <memory>
#include <vector>

class NRX;
class StreamDevice;

namespace demod {

class Receiver : public QObject {
    Q_OBJECT
public:
    // 200 MHz / 400: 500 kS/s, wide enough for a broadcast FM channel beside the LO offset.
    static constexpr int STREAM_DECIMATION = 400;
    static constexpr int PACKET_SAMPLES = 2048;
    static constexpr double LO_OFFSET_HZ = 125000.0;
    static constexpr int SPECTRUM_SIZE = 2048;
    static constexpr double SPECTRUM_INTERVAL_S = 0.1;
    // The channel may move within this fraction of the band either side of its centre.
    static constexpr double TUNABLE_FRACTION = 0.4;

    explicit Receiver(QObject* parent = nullptr);
    ~Receiver() override;

    // Connects to the analyzer and starts receiving around carrier (Hz). Progress and failures
    // come as status().
    void start(const QString& address, double carrier_hz, double attenuation_db,
               const QString& rf_gain, const QString& pll_reference);
    // Ends the stream and gives the analyzer up.
    void stop();

    DemodChain& chain() { return m_chain; }
    // Moves the channel to carrier_hz within the captured band; false (nothing changes) outside.
    bool tune(double carrier_hz);
    double carrier() const { return m_carrier; }
    double stream_frequency() const { return m_stream_freq; }
    double sample_rate() const { return m_rate; }
    bool receiving() const { return m_receiving; }
    qint64 gaps() const;
    StreamDevice* stream() const { return m_stream.get(); }

signals:
    void status(const QString& text, bool error);
    void audio(const std::vector<float>& samples);
    void spectrum(const QVector<double>& dbm, double fstart, double fstop);
    void tuned(double carrier_hz);

private:
    void samples(const std::vector<cfloat>& iq);
    void add_to_spectrum(const std::vector<cfloat>& iq);

    std::unique_ptr<NRX> m_device;
    std::unique_ptr<StreamDevice> m_stream;
    DemodChain m_chain;
    QString m_address;
    double m_carrier = 0.0;
    double m_stream_freq = 0.0;
    double m_rate = 0.0;
    double m_reflevel = 0.0;
    bool m_receiving = false;
    std::vector<float> m_audio;
    std::vector<cfloat> m_fft_in;
    std::vector<float> m_window;
    double m_window_power = 1.0;
    qint64 m_since_spectrum = 0;
};

} // namespace demod
