#pragma once
// Receiver: the demodulator's side of the analyzer. It connects with the device library, sets the
// front end up, runs a gap-free I/Q stream tuned a little above the wanted carrier (so that the
// analyzer's own LO leakage stays out of the channel), feeds the demodulation chain, keeps the
// stream as a SigMF recording when asked and computes the captured band's spectrum. A SigMF
// recording can stand in for the analyzer. GUI thread only; every signal comes on that thread.

#include "demod_chain.h"
#include "sigmf.h"

#include <QElapsedTimer>
#include <QObject>
#include <QVector>

#include <memory>
#include <vector>

class NRX;
class QTimer;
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

    // Why receiving stopped or could not start.
    enum class Failure {
        Unreachable, // no link to the analyzer
        Refused,     // the analyzer does not offer the setting (frequency, attenuation, gain)
        Lost,        // the link or the stream broke, or the recording could not be read
    };

    explicit Receiver(QObject* parent = nullptr);
    ~Receiver() override;

    // Connects to the analyzer and starts receiving around carrier (Hz). Progress comes as
    // status(), failures as failed() too.
    void start(const QString& address, double carrier_hz, double attenuation_db,
               const QString& rf_gain, const QString& pll_reference);
    // Plays a SigMF recording in place of the analyzer, at its own pace or (realtime false) as
    // fast as the event loop runs; finished() follows its end. False with a reason when it
    // cannot be opened (nothing changes then).
    bool play(const QString& path, bool realtime, QString* error = nullptr);
    // Ends the stream or the playback and gives the analyzer up.
    void stop();

    // Restarts the stream with another attenuation (dB) and gain setting ("low", "medium",
    // "high"); refused (false, failed() tells) when the analyzer does not offer them.
    bool set_front_end(double attenuation_db, const QString& rf_gain);
    double attenuation() const { return m_attenuation; }
    QString rf_gain() const { return m_rf_gain; }
    // The attenuations and gain settings the analyzer offers (empty before it is connected).
    QStringList attenuations() const;
    QStringList rf_gains() const;

    DemodChain& chain() { return m_chain; }
    // Moves the channel to carrier_hz. Within the captured band only the channel moves; beyond
    // it, or after the analyzer refused a frequency, the analyzer is retuned. False when the
    // frequency cannot be reached (playback, no link, or outside what the analyzer tunes: a
    // running stream then stays where it is and status() says why).
    bool tune(double carrier_hz);
    double carrier() const { return m_carrier; }
    double stream_frequency() const { return m_stream_freq; }
    double sample_rate() const { return m_rate; }
    bool receiving() const { return m_receiving; }
    bool connected() const { return m_connected; }
    bool playing() const { return m_reader != nullptr; }
    qint64 gaps() const;
    StreamDevice* stream() const { return m_stream.get(); }
    // The analyzer as a SigMF core:hw text ("NRX Q7300X SIM00001 firmware 1.4.2").
    QString hardware() const;

    // Keeps what is received (the samples the demodulator gets, lost ones as zeros) as a SigMF
    // recording at base (".sigmf-data" and ".sigmf-meta"). False with a reason when nothing is
    // received yet or the files cannot be created. A restart of the stream (retuning the
    // analyzer, a new front end) ends the recording.
    bool record_iq(const QString& base, QString* error = nullptr);
    void stop_recording_iq();
    bool recording_iq() const { return m_iq_writer != nullptr; }
    qint64 iq_samples_recorded() const;

signals:
    void status(const QString& text, bool error);
    void failed(const QString& text, demod::Receiver::Failure why);
    void audio(const std::vector<float>& samples);
    void spectrum(const QVector<double>& dbm, double fstart, double fstop);
    void tuned(double carrier_hz);
    // The stream (or the playback) runs: its tuning and rate are known.
    void receiving_started();
    // The playback reached the recording's end.
    void finished();

private:
    void fail(const QString& text, Failure why);
    bool start_stream();
    bool tunable(double carrier_hz, QString* why) const;
    // The stream's reference level (dBm of a full-scale sine in its words) referred to the
    // input, corrected by the front end's gain at the carrier.
    double input_reflevel(double words_dbm) const;
    void stream_started(double rf_freq, double rate);
    void samples(const std::vector<cfloat>& iq);
    void add_to_spectrum(const std::vector<cfloat>& iq);
    void play_step();

    std::unique_ptr<NRX> m_device;
    std::unique_ptr<StreamDevice> m_stream;
    DemodChain m_chain;
    QString m_address;
    double m_carrier = 0.0;
    double m_stream_freq = 0.0;
    double m_rate = 0.0;
    double m_reflevel = 0.0; // dBm at the input of a full-scale sine, flattening applied
    double m_attenuation = 30.0;
    QString m_rf_gain;
    bool m_connected = false;
    bool m_receiving = false;
    std::vector<float> m_audio;
    std::vector<cfloat> m_fft_in;
    std::vector<float> m_window;
    double m_window_power = 1.0;
    qint64 m_since_spectrum = 0;

    std::unique_ptr<SigmfWriter> m_iq_writer;
    std::unique_ptr<SigmfReader> m_reader;
    QTimer* m_play_timer = nullptr;
    QElapsedTimer m_play_clock;
    bool m_play_realtime = true;
    std::vector<cfloat> m_play_buffer;
};

} // namespace demod
