#pragma once
// DemodChain: turns a stream of I/Q samples into audio. It moves the channel to 0 Hz, filters it
// to the chosen bandwidth, demodulates (AM, narrow or wide FM, upper or lower sideband, CW),
// applies squelch and volume and resamples to the audio rate. Input pieces of any length give
// the same audio as one long piece. One thread at a time (the window's thread in the program).

#include "agc.h"
#include "fir.h"
#include "resampler.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace demod {

enum class Mode { AM, NFM, WFM, USB, LSB, CW };

// "AM", "NFM", "WFM", "USB", "LSB", "CW"; the order of the enum.
const QStringList& mode_names();
Mode mode_from_name(const QString& name, bool* ok = nullptr);
// The channel bandwidths (Hz) a mode offers, narrowest first, and the one it starts with.
const std::vector<double>& mode_bandwidths(Mode mode);
double default_bandwidth(Mode mode);

class DemodChain {
public:
    static constexpr double AUDIO_RATE = 48000.0;
    static constexpr double CW_PITCH_HZ = 700.0;
    // Squelch at or below this is open whatever the level.
    static constexpr double SQUELCH_OFF_DBM = -160.0;

    explicit DemodChain(double input_rate = 250000.0);

    // Settings; each takes effect from the next sample on. The offset moves the channel within
    // the captured band (Hz from its centre); the bandwidth is clamped to what the mode offers.
    void set_input_rate(double hz);
    void set_mode(Mode mode);
    void set_bandwidth(double hz);
    void set_offset(double hz);
    void set_squelch(double dbm);
    void set_volume(double volume);       // 0..1
    void set_reference_level(double dbm); // dBm of a full-scale sine at the input

    Mode mode() const { return m_mode; }
    double bandwidth() const { return m_bandwidth; }
    double offset() const { return m_offset; }
    double input_rate() const { return m_input_rate; }
    double squelch() const { return m_squelch; }
    double volume() const { return m_volume; }
    // The channel's power (dBm) over the last piece, and whether the squelch let it through.
    double channel_level() const { return m_level_dbm; }
    bool squelch_open() const { return m_open; }
    // The lowest and highest frequency (Hz from the channel's carrier) the channel passes.
    std::pair<double, double> passband() const;

    // Demodulates n samples (full scale = magnitude 1) and appends audio at AUDIO_RATE, -1..1.
    void process(const cfloat* iq, int n, std::vector<float>& audio);

private:
    void rebuild();

    double m_input_rate;
    Mode m_mode = Mode::NFM;
    double m_bandwidth = 12500.0;
    double m_offset = 0.0;
    double m_squelch = SQUELCH_OFF_DBM;
    double m_volume = 0.5;
    double m_reflevel = 0.0;

    // Stages: DC removal, mixer, decimating filters, the demodulator's state, audio filters.
    cfloat m_dc{0.0f, 0.0f};
    double m_nco_phase = 0.0;
    std::vector<FirDecimator> m_filters; // ends with the channel filter
    double m_channel_rate = 0.0;         // rate after the filters
    cfloat m_prev{1.0f, 0.0f};           // FM: the sample before
    float m_fm_scale = 1.0f;             // FM: rad/sample to audio
    float m_deemph_a = 0.0f, m_deemph_y = 0.0f;
    FirDecimator m_audio_filter; // FM: the audio band's low-pass and decimation (none: empty)
    double m_carrier = 0.0;      // AM: mean envelope
    double m_carrier_fast = 0.0; // AM: its mean over milliseconds, for a carrier's coming
    int m_am_acquire = 0;        // AM: samples the level still follows the fast mean
    double m_bfo_phase = 0.0;    // CW
    Agc m_agc;                   // AM, SSB, CW
    Resampler m_resampler;
    double m_level_dbm = -200.0;
    bool m_open = true;
    float m_gain = 0.5f;    // volume as applied (starts at m_volume), moved smoothly
    bool m_started = false; // audio has come out

    std::vector<cfloat> m_mixed, m_stage_a, m_stage_b;
    std::vector<float> m_demod, m_audio_in;
};

} // namespace demod
