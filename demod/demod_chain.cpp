#include "demod_chain.h"

#include <algorithm>
#include <cmath>

namespace demod {

namespace {

constexpr double NARROW_RATE = 50000.0;  // after the first filter, for every mode but wide FM
constexpr double VOICE_RATE = 12500.0;   // AM, sidebands and CW are filtered at this rate
constexpr double WIDE_RATE = 200000.0;   // wide FM needs at least this much
constexpr double WFM_AUDIO_HZ = 15000.0; // broadcast audio ends here
// Narrow FM carries speech of 300 Hz to 3 kHz; the discriminator's noise rises with frequency,
// so the audio above that is mostly noise (cutting it is worth about 8 dB of SINAD).
constexpr double NFM_AUDIO_HZ = 3000.0;
constexpr double NFM_AUDIO_STOP_HZ = 3800.0;
constexpr double NFM_AUDIO_RATE = 12500.0;
constexpr double WFM_DEEMPHASIS_S = 50e-6;
constexpr double NFM_DEVIATION = 5000.0; // deviation that gives full-scale audio, Hz
constexpr double WFM_DEVIATION = 75000.0;
constexpr double SSB_LOW_CUT = 300.0; // lowest audio frequency a sideband passes, Hz
constexpr double AM_CARRIER_TC_S = 0.2;
// AM's audio is the envelope less its mean (the carrier). When a carrier comes (or goes), the
// mean over the last few milliseconds leaves the slow one by more than any modulation can move
// it; the carrier is taken from the fast mean then, until that has settled, so that the step
// in the envelope fades within milliseconds instead of thumping for a fifth of a second.
constexpr double AM_ONSET_TC_S = 0.005;
constexpr double AM_ONSET_RATIO = 1.5;
constexpr double AM_ACQUIRE_TCS = 4.0;
constexpr double AM_STEP_RATIO = 4.0;
constexpr double DC_ALPHA = 1e-4; // the I/Q path's DC removal: a notch a few hertz wide

// The largest whole factor that leaves at least `target` after decimation, and at least 1: 250000
// / 200000 gives 1, 250000 / 50000 gives 5. The 1e-9 keeps a quotient that rounding put just under
// a whole number from losing a step.
int decimation_for(double rate, double target) {
    return std::max(1, static_cast<int>(std::floor(rate / target + 1e-9)));
}

} // namespace

const QStringList& mode_names() {
    static const QStringList names{"AM", "NFM", "WFM", "USB", "LSB", "CW"};
    return names;
}

// The position in mode_names() is cast straight to Mode. Case and outer spaces do not matter; an
// unknown name gives NFM with ok set to false.
Mode mode_from_name(const QString& name, bool* ok) {
    const int i = mode_names().indexOf(name.trimmed().toUpper());
    if (ok)
        *ok = i >= 0;
    return i >= 0 ? static_cast<Mode>(i) : Mode::NFM;
}

const std::vector<double>& mode_bandwidths(Mode mode) {
    static const std::vector<double> am{5000, 6000, 8000, 10000};
    static const std::vector<double> nfm{6250, 10000, 12500, 20000, 25000};
    static const std::vector<double> wfm{120000, 150000, 180000, 200000};
    static const std::vector<double> ssb{1800, 2400, 2700, 3000};
    static const std::vector<double> cw{200, 500, 1000};
    switch (mode) {
    case Mode::AM:
        return am;
    case Mode::NFM:
        return nfm;
    case Mode::WFM:
        return wfm;
    case Mode::USB:
    case Mode::LSB:
        return ssb;
    case Mode::CW:
        break;
    }
    return cw;
}

double default_bandwidth(Mode mode) {
    switch (mode) {
    case Mode::AM:
        return 8000;
    case Mode::NFM:
        return 12500;
    case Mode::WFM:
        return 180000;
    case Mode::USB:
    case Mode::LSB:
        return 2700;
    case Mode::CW:
        break;
    }
    return 500;
}

DemodChain::DemodChain(double input_rate) : m_input_rate(input_rate) {
    rebuild();
}

void DemodChain::set_input_rate(double hz) {
    if (hz > 0 && hz != m_input_rate) {
        m_input_rate = hz;
        rebuild();
    }
}

void DemodChain::set_mode(Mode mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    m_bandwidth = default_bandwidth(mode);
    rebuild();
}

void DemodChain::set_bandwidth(double hz) {
    const auto& list = mode_bandwidths(m_mode);
    hz = std::clamp(hz, list.front(), list.back());
    if (hz != m_bandwidth) {
        m_bandwidth = hz;
        rebuild();
    }
}

// No rebuild is needed: process() derives the mixer's step from the offset at each call, and the
// phase runs on without a jump.
void DemodChain::set_offset(double hz) {
    m_offset = std::clamp(hz, -m_input_rate / 2, m_input_rate / 2);
}

void DemodChain::set_squelch(double dbm) {
    // A threshold that is not finite opens the squelch; a NaN kept here would fail both
    // comparisons in process() and hold it shut.
    m_squelch = std::isfinite(dbm) ? dbm : SQUELCH_OFF_DBM;
}

void DemodChain::set_volume(double volume) {
    m_volume = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0;
    // Before the first audio there is nothing to ramp from: the volume holds from the start.
    if (!m_started)
        m_gain = static_cast<float>(m_volume);
}

void DemodChain::set_reference_level(double dbm) {
    if (std::isfinite(dbm))
        m_reflevel = dbm;
}

// For a sideband the bandwidth is the highest audio frequency, not the width: USB at 2700 Hz
// passes 300 to 2700 Hz.
std::pair<double, double> DemodChain::passband() const {
    switch (m_mode) {
    case Mode::USB:
        return {SSB_LOW_CUT, m_bandwidth};
    case Mode::LSB:
        return {-m_bandwidth, -SSB_LOW_CUT};
    default:
        return {-m_bandwidth / 2, m_bandwidth / 2};
    }
}

void DemodChain::rebuild() {
    m_filters.clear();
    const double fs = m_input_rate;
    const double half = m_bandwidth / 2;
    double rate = fs;
    double audio_rate = fs;
    if (m_mode == Mode::WFM) {
        const int d = decimation_for(fs, WIDE_RATE);
        const double out = fs / d;
        const double pass = std::min(half, 0.45 * out);
        // Undecimated, the filter only has to take the neighbours within the band away; a
        // steep one there would cost more than the decimating filter of a faster stream.
        const double stop = d == 1 ? 0.5 * out : std::max(pass + 15000, out - pass);
        m_filters.emplace_back(design_lowpass(fs, pass, stop), d);
        rate = out;
        const int d2 = decimation_for(rate, NARROW_RATE);
        audio_rate = rate / d2;
        m_audio_filter = FirDecimator(
            design_lowpass(rate, WFM_AUDIO_HZ, std::max(WFM_AUDIO_HZ + 4000, audio_rate - 15000)),
            d2);
        m_deemph_a = static_cast<float>(1.0 - std::exp(-1.0 / (WFM_DEEMPHASIS_S * rate)));
        m_fm_scale = static_cast<float>(rate / (2 * M_PI * WFM_DEVIATION));
    } else {
        // First to about 50 kHz; the filter only has to keep what will fold onto the channel out.
        const int d1 = decimation_for(fs, NARROW_RATE);
        if (d1 > 1) {
            const double out = fs / d1;
            const double pass = std::min(13000.0, 0.3 * out);
            m_filters.emplace_back(design_lowpass(fs, pass, out - pass), d1);
            rate = out;
        }
        if (m_mode != Mode::NFM) {
            const int d2 = decimation_for(rate, VOICE_RATE);
            if (d2 > 1) {
                const double out = rate / d2;
                const double pass = std::min(5500.0, 0.44 * out);
                m_filters.emplace_back(design_lowpass(rate, pass, out - pass), d2);
                rate = out;
            }
        }
        switch (m_mode) {
        case Mode::USB:
        case Mode::LSB: {
            const double width = (m_bandwidth - SSB_LOW_CUT) / 2;
            const double centre = (m_bandwidth + SSB_LOW_CUT) / 2;
            m_filters.emplace_back(design_lowpass(rate, width - 100, width + 150),
                                   m_mode == Mode::USB ? centre : -centre, rate, 1);
            break;
        }
        case Mode::CW:
            m_filters.emplace_back(design_lowpass(rate, half, half + 150), 1);
            break;
        case Mode::AM:
            m_filters.emplace_back(design_lowpass(rate, half, half + 800), 1);
            break;
        default: // NFM
            m_filters.emplace_back(design_lowpass(rate, half, half + std::max(1500.0, 0.2 * half)),
                                   1);
            break;
        }
        audio_rate = rate;
        m_fm_scale = static_cast<float>(rate / (2 * M_PI * NFM_DEVIATION));
        m_audio_filter = FirDecimator();
        if (m_mode == Mode::NFM) {
            const int d2 = decimation_for(rate, NFM_AUDIO_RATE);
            m_audio_filter =
                FirDecimator(design_lowpass(rate, NFM_AUDIO_HZ, NFM_AUDIO_STOP_HZ), d2);
            audio_rate = rate / d2;
        }
    }
    m_channel_rate = rate;
    m_resampler = Resampler(audio_rate, AUDIO_RATE);
    m_prev = {1.0f, 0.0f};
    m_deemph_y = 0.0f;
    m_carrier = m_carrier_fast = 0.0;
    m_am_acquire = 0;
    m_agc.reset(rate);
    m_bfo_phase = 0.0;
}

void DemodChain::process(const cfloat* iq, int n, std::vector<float>& audio) {
    if (n <= 0)
        return;
    // DC removal and the move of the channel to 0 Hz.
    m_mixed.resize(n);
    const double step = -2.0 * M_PI * m_offset / m_input_rate;
    double ph = m_nco_phase;
    std::complex<double> rot = std::polar(1.0, ph);
    const std::complex<double> rot_step = std::polar(1.0, step);
    cfloat dc = m_dc;
    const float a = static_cast<float>(DC_ALPHA);
    for (int i = 0; i < n; ++i) {
        dc += a * (iq[i] - dc);
        const cfloat x = iq[i] - dc;
        m_mixed[i] = x * cfloat(static_cast<float>(rot.real()), static_cast<float>(rot.imag()));
        rot *= rot_step;
    }
    m_dc = dc;
    m_nco_phase = std::remainder(ph + step * n, 2.0 * M_PI);

    // The filters, ping-ponging between two buffers.
    std::vector<cfloat>* src = &m_mixed;
    std::vector<cfloat>* dst = &m_stage_a;
    for (FirDecimator& f : m_filters) {
        dst->clear();
        f.process(src->data(), static_cast<int>(src->size()), *dst);
        src = dst;
        dst = dst == &m_stage_a ? &m_stage_b : &m_stage_a;
    }
    const std::vector<cfloat>& ch = *src;
    const int m = static_cast<int>(ch.size());
    if (m == 0)
        return;

    double power = 0.0;
    for (const cfloat& z : ch)
        power += std::norm(z);
    power /= m;
    m_level_dbm = (power > 0 ? 10.0 * std::log10(power) : -200.0) + m_reflevel;
    m_open = m_squelch <= SQUELCH_OFF_DBM || m_level_dbm >= m_squelch;

    // The demodulator proper.
    m_demod.resize(m);
    float* y = m_demod.data();
    const double rate = m_channel_rate;
    switch (m_mode) {
    case Mode::AM: {
        const double k = 1.0 / (AM_CARRIER_TC_S * rate);
        const double kf = 1.0 / (AM_ONSET_TC_S * rate);
        const int acquire = std::max(1, static_cast<int>(AM_ACQUIRE_TCS * AM_ONSET_TC_S * rate));
        for (int i = 0; i < m; ++i) {
            const double env = std::abs(ch[i]);
            if (m_carrier <= 0)
                m_carrier = m_carrier_fast = env;
            m_carrier += k * (env - m_carrier);
            m_carrier_fast += kf * (env - m_carrier_fast);
            // Modulation keeps the envelope within twice the carrier, and noise exceeds four
            // times its mean a few times per million samples: beyond that a carrier comes.
            if (m_carrier_fast > AM_ONSET_RATIO * m_carrier ||
                m_carrier_fast * AM_ONSET_RATIO < m_carrier || env > AM_STEP_RATIO * m_carrier)
                m_am_acquire = acquire;
            // The envelope's peak sets the gain (a full modulation's peak reaches the target),
            // so the moment a carrier comes is not louder than what follows.
            const float g = m_agc.gain(static_cast<float>(env));
            float fade = 1.0f;
            if (m_am_acquire > 0) {
                // While the carrier is acquired the audio fades in: the envelope's step would
                // otherwise thump.
                --m_am_acquire;
                m_carrier = m_carrier_fast;
                fade = 1.0f - static_cast<float>(m_am_acquire) / static_cast<float>(acquire);
            }
            y[i] = static_cast<float>(2.0 * (env - m_carrier)) * g * fade;
        }
        break;
    }
    case Mode::NFM:
    case Mode::WFM: {
        cfloat prev = m_prev;
        for (int i = 0; i < m; ++i) {
            const cfloat d = ch[i] * std::conj(prev);
            y[i] = std::atan2(d.imag(), d.real()) * m_fm_scale;
            prev = ch[i];
        }
        m_prev = prev;
        if (m_mode == Mode::WFM) {
            float s = m_deemph_y;
            for (int i = 0; i < m; ++i)
                y[i] = s += m_deemph_a * (y[i] - s);
            m_deemph_y = s;
        }
        break;
    }
    case Mode::USB:
    case Mode::LSB:
    case Mode::CW: {
        const double bfo = m_mode == Mode::CW ? 2.0 * M_PI * CW_PITCH_HZ / rate : 0.0;
        double phase = m_bfo_phase;
        for (int i = 0; i < m; ++i) {
            float v = ch[i].real();
            if (bfo != 0.0) {
                v = static_cast<float>(ch[i].real() * std::cos(phase) -
                                       ch[i].imag() * std::sin(phase));
                phase += bfo;
            }
            y[i] = v * m_agc.gain(std::abs(ch[i]));
        }
        m_bfo_phase = std::remainder(phase, 2.0 * M_PI);
        break;
    }
    }

    // FM leaves the band its audio uses only, at a rate the resampler takes.
    const float* audio_in = y;
    int audio_n = m;
    if (m_audio_filter.length() > 0) {
        m_stage_a.clear();
        m_audio_in.clear();
        std::vector<cfloat>& tmp = m_stage_a;
        tmp.resize(m);
        for (int i = 0; i < m; ++i)
            tmp[i] = {y[i], 0.0f};
        std::vector<cfloat> filtered;
        filtered.reserve(m);
        m_audio_filter.process(tmp.data(), m, filtered);
        m_audio_in.resize(filtered.size());
        for (std::size_t i = 0; i < filtered.size(); ++i)
            m_audio_in[i] = filtered[i].real();
        audio_in = m_audio_in.data();
        audio_n = static_cast<int>(m_audio_in.size());
    }

    const std::size_t first = audio.size();
    m_resampler.process(audio_in, audio_n, audio);
    const std::size_t count = audio.size() - first;
    if (count == 0)
        return;
    // Volume and squelch, ramped over the piece so that neither clicks.
    const float target = m_open ? static_cast<float>(m_volume) : 0.0f;
    const float g0 = m_gain;
    const float dg = (target - g0) / static_cast<float>(count);
    float* out = audio.data() + first;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::clamp(out[i] * (g0 + dg * static_cast<float>(i + 1)), -1.0f, 1.0f);
    m_gain = target;
    m_started = true;
}

} // namespace demod
