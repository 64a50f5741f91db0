#include "synthesis.h"

#include "sim_model.h"

#include "device/fft_plan.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace {

// Fast normal deviates: xorshift64* and Box-Muller.
struct Gauss {
    quint64& s;
    double spare = 0.0;
    bool has_spare = false;
    double uniform() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return ((s * 2685821657736338717ull) >> 11) * (1.0 / 9007199254740992.0);
    }
    double next() {
        if (has_spare) {
            has_spare = false;
            return spare;
        }
        double u = uniform();
        while (u <= 1e-300)
            u = uniform();
        const double r = std::sqrt(-2.0 * std::log(u));
        const double th = 2.0 * M_PI * uniform();
        spare = r * std::sin(th);
        has_spare = true;
        return r * std::cos(th);
    }
};

// The converters' own noise over their Nyquist band, below a full-scale sine: a good 14-bit
// converter at these rates, and the HDR path's 24-bit one.
constexpr double ADC14_SNR_DB = 79.0;
constexpr double ADC24_SNR_DB = 105.0;

// Receiver noise into z: `analog` (variance referred to full scale) shaped by the scene's
// front-end gain ripple like the signals are, plus `white` that arises after the front end.
void add_noise(const Scene& sc, std::vector<std::complex<double>>& z, double analog, double white,
               bool iq, double tune, double fs, Gauss& gauss) {
    const int n = static_cast<int>(z.size());
    // Amplitude of the noise at an RF frequency, relative to its flat value.
    auto shape = [&](double rf) {
        const double gain = std::pow(10.0, sc.ripple(rf) / 10.0);
        return std::sqrt((analog * gain + white) / (analog + white));
    };
    const double noise_var = analog + white;
    // Where the ripple changes by less than a hundredth of a dB across the band, one gain does.
    const double band = iq ? fs : fs / 2;
    const bool flat = !(sc.ripple_period > 0) ||
                      std::abs(sc.ripple_db) * 2.0 * M_PI * band / sc.ripple_period < 0.01;
    if (flat || n < 2) {
        const double sigma = shape(tune) * std::sqrt(iq ? noise_var / 2 : noise_var);
        for (int i = 0; i < n; ++i)
            z[i] = {sigma * gauss.next(), iq ? sigma * gauss.next() : 0.0};
        return;
    }
    if (!iq) {
        // Real blocks: white noise through a short linear-phase filter whose response follows
        // the gain across the band (frequency sampling; the ripple is smooth over a block). No
        // transform, so no transform sizes the client does not use itself.
        constexpr int HALF = 16, TAPS = 2 * HALF + 1;
        double gain[HALF + 1];
        for (int m = 0; m <= HALF; ++m)
            gain[m] = shape(tune - fs / 4 + m * fs / TAPS);
        double h[TAPS];
        for (int k = 0; k < TAPS; ++k) {
            double sum = gain[0];
            for (int m = 1; m <= HALF; ++m)
                sum += 2.0 * gain[m] * std::cos(2.0 * M_PI * m * (k - HALF) / TAPS);
            h[k] = sum / TAPS;
        }
        const double sigma = std::sqrt(noise_var);
        std::vector<double> w(std::size_t(n) + TAPS - 1);
        for (double& v : w)
            v = sigma * gauss.next();
        for (int i = 0; i < n; ++i) {
            double acc = 0.0;
            for (int k = 0; k < TAPS; ++k)
                acc += h[k] * w[std::size_t(i) + k];
            z[i] = {acc, 0.0};
        }
        return;
    }
    // I/Q blocks: white noise shaped in the frequency domain, each bin scaled by the gain at its
    // RF frequency, then one transform (of the size the client transforms the block with).
    FftwBuffer<fftwf_complex> buf_in, buf_out;
    fftwf_complex* in = buf_in.ensure(n);
    fftwf_complex* o = buf_out.ensure(n);
    const double per_bin = std::sqrt(noise_var / n / 2.0);
    // The ripple is smooth across a block: the shape on a coarse grid, interpolated per bin.
    constexpr int GRID = 256;
    double grid[GRID + 2];
    for (int j = 0; j <= GRID + 1; ++j)
        grid[j] = per_bin * shape(tune - fs / 2 + j * fs / GRID);
    for (int k = 0; k < n; ++k) {
        // The forward transform puts bin k at frequency -k.
        const int signed_k = k == 0 ? 0 : n - k <= n / 2 ? n - k : -k;
        const double x = (double(signed_k) / n + 0.5) * GRID;
        const int j = std::clamp(static_cast<int>(x), 0, GRID);
        const double a = grid[j] + (x - j) * (grid[j + 1] - grid[j]);
        in[k][0] = static_cast<float>(a * gauss.next());
        in[k][1] = static_cast<float>(a * gauss.next());
    }
    fftwf_execute_dft(fftcache::complex_plan(n), in, o);
    for (int i = 0; i < n; ++i)
        z[i] = std::complex<double>(o[i][0], o[i][1]);
}

} // namespace

double decimator_gain(const FrontEnd& fe, const QString& mode, int decimation) {
    const SimGeometry g = sim_geometry(mode, decimation);
    if (!g.iq)
        return 1.0;
    // The receiver's noise over the output band, in counts squared at unity gain. Raised to 2/3
    // of a count squared it leaves half a count of noise in each of I and Q before the words
    // round it (a sixth goes to the rounding itself): rounding errors then stay independent of
    // the signal, and the rounding takes at most a quarter of the floor.
    const double fsc = g.full_scale();
    // Never below the converter's quantisation, whatever figure a scene states.
    const double quantisation = 1.0 / (3.0 * fsc * fsc * double(nrxproto::ADC_RATE_HZ));
    const double total =
        std::max(quantisation, std::pow(10.0, (-174.0 + fe.noise_figure - fe.reflevel) / 10.0));
    const double counts = total * g.sample_rate * fsc * fsc;
    return counts > 0 ? std::max(1.0, (2.0 / 3.0) / counts) : 1.0;
}

double output_reflevel(const FrontEnd& fe, const QString& mode, int decimation) {
    return fe.reflevel - 10.0 * std::log10(decimator_gain(fe, mode, decimation));
}

NoiseBudget noise_budget(const FrontEnd& fe, const QString& mode, int decimation) {
    const SimGeometry g = sim_geometry(mode, decimation);
    const double fsc = g.full_scale();
    // The converter samples real signals: the decimated I/Q path at the ADC's own rate.
    const double adc_rate = g.iq ? double(nrxproto::ADC_RATE_HZ) : g.sample_rate;
    NoiseBudget b;
    // Rounding to whole counts: a variance of 1/12 count, against a full-scale sine's fsc^2 / 2,
    // over the converter's Nyquist band.
    b.adc_quantisation = 1.0 / (3.0 * fsc * fsc * adc_rate);
    if (g.iq) {
        // The decimator's words round I and Q alike, after its gain, over the output band.
        b.output_quantisation =
            1.0 / (6.0 * fsc * fsc * decimator_gain(fe, mode, decimation) * g.sample_rate);
    }
    const double snr = g.stream == nrxproto::StreamId::I24 ? ADC24_SNR_DB : ADC14_SNR_DB;
    const double converter = std::pow(10.0, -snr / 10.0) / (adc_rate / 2) - b.adc_quantisation;
    const double total = std::pow(10.0, (-174.0 + fe.noise_figure - fe.reflevel) / 10.0);
    const double rest = total - b.adc_quantisation - b.output_quantisation;
    b.converter = std::clamp(rest, 0.0, std::max(0.0, converter));
    b.analog = std::max(0.0, rest - b.converter);
    return b;
}

SimBlock synthesize_block(const Scene& sc, const FrontEnd& fe, const QString& mode, double freq,
                          int n, int decimation, double t, qint64 first_sample,
                          quint64& rng_state) {
    const SimGeometry g = sim_geometry(mode, decimation);
    const double fs = g.sample_rate;
    const double tune = mode == "DD" ? fs / 4 : freq;
    const double ref = fe.reflevel;
    SimBlock out;
    out.reflevel = output_reflevel(fe, mode, decimation);
    std::vector<std::complex<double>> z(n);
    Gauss gauss{rng_state};

    // The receiver's noise over the sampled band, referred to full scale. The front-end gain
    // ripple shapes the analog part like the signals: a flattened spectrum then shows a flat
    // floor. Real samples come at the converter's rate and are rounded below like the converter
    // rounds them. I/Q samples leave a decimator that kept 1/decimation of the converter's band:
    // its noise and quantisation arrive with the decimation's processing gain, as the white
    // noise of that share (a sum of many rounding errors, so Gaussian).
    const NoiseBudget budget = noise_budget(fe, mode, decimation);
    const double to_variance = g.iq ? fs : fs / 4;
    add_noise(sc, z, budget.analog * to_variance,
              (budget.converter + (g.iq ? budget.adc_quantisation : 0.0)) * to_variance, g.iq, tune,
              fs, gauss);

    // Frequency of an RF signal in the sampled band (baseband for I/Q, IF for real), or NaN.
    auto band_freq = [&](double f) {
        const double x = g.iq ? f - tune : f - tune + fs / 4;
        const bool inside = g.iq ? std::abs(x) < fs / 2 : (x > 0 && x < fs / 2);
        return inside ? x : std::nan("");
    };
    // Where a signal of `x` Hz in the band stands at the first sample. A stream piece continues
    // from the piece before (the phase follows from the sample index alone), with a fixed offset
    // per signal so that signals do not all start in step.
    const bool stream = first_sample >= 0;
    auto start_phase = [&](double x, double seed) {
        if (!stream)
            return 2.0 * M_PI * gauss.uniform();
        const double cycles = x / fs * static_cast<double>(first_sample);
        return 2.0 * M_PI * (cycles - std::floor(cycles)) + seed;
    };
    auto add_tone = [&](double f, double level) {
        const double x = band_freq(f);
        if (std::isnan(x))
            return;
        const double a = std::pow(10.0, (level - ref) / 20.0);
        const double phase0 = start_phase(x, std::fmod(f * 1e-3, 2.0 * M_PI));
        const std::complex<double> rot = std::polar(1.0, 2.0 * M_PI * x / fs);
        std::complex<double> ph = std::polar(a, phase0);
        for (int i = 0; i < n; ++i) {
            if (g.iq)
                z[i] += ph;
            else
                z[i] += ph.real();
            ph *= rot;
            if ((i & 1023) == 1023) // keeps the rotator's magnitude from drifting
                ph *= a / std::abs(ph);
        }
    };
    for (const SceneTone& s : sc.tones)
        add_tone(s.freq, s.level + sc.ripple(s.freq));
    for (const SceneBurst& b : sc.bursts)
        if (b.on_at(t))
            add_tone(b.freq, b.level + sc.ripple(b.freq));
    for (const SceneIntermittent& s : sc.intermittent)
        if (s.on_at(t - sc.schedule_origin))
            add_tone(s.freq, s.level + sc.ripple(s.freq));
    if (mode != "DD")
        for (const SceneSpur& s : sc.spurs)
            add_tone(tune + s.offset, s.level);

    // Modulated carriers: the carrier and every modulating tone run on rotators that start where
    // the sample index puts them, so a stream's pieces join without a step in phase.
    for (const SceneModulated& m : sc.modulated) {
        const double level = m.level + sc.ripple(m.freq);
        const int k = static_cast<int>(m.tones.size());
        if (k == 0)
            continue;
        if (m.kind == SceneModulated::Kind::USB || m.kind == SceneModulated::Kind::LSB) {
            const double side = m.kind == SceneModulated::Kind::USB ? 1.0 : -1.0;
            for (double tone : m.tones)
                add_tone(m.freq + side * tone, level - 10.0 * std::log10(k));
            continue;
        }
        const double x = band_freq(m.freq);
        if (std::isnan(x))
            continue;
        const double a = std::pow(10.0, (level - ref) / 20.0);
        std::complex<double> carrier = std::polar(a, start_phase(x, std::fmod(m.freq * 1e-3, 6.0)));
        const std::complex<double> carrier_rot = std::polar(1.0, 2.0 * M_PI * x / fs);
        std::vector<std::complex<double>> mod(k), mod_rot(k);
        std::vector<double> weight(k);
        const double tone_phase0 = stream ? 0.0 : 2.0 * M_PI * gauss.uniform();
        for (int j = 0; j < k; ++j) {
            const double f = m.tones[j];
            mod[j] = std::polar(1.0, start_phase(f, tone_phase0));
            mod_rot[j] = std::polar(1.0, 2.0 * M_PI * f / fs);
            // AM: each tone's share of the depth; FM: its share of the deviation as a phase swing.
            weight[j] = m.kind == SceneModulated::Kind::AM ? m.depth / k : m.deviation / k / f;
        }
        const bool am = m.kind == SceneModulated::Kind::AM;
        for (int i = 0; i < n; ++i) {
            double swing = 0.0;
            for (int j = 0; j < k; ++j) {
                swing += weight[j] * (am ? mod[j].real() : mod[j].imag());
                mod[j] *= mod_rot[j];
            }
            const std::complex<double> v =
                am ? carrier * (1.0 + swing) : carrier * std::polar(1.0, swing);
            z[i] += g.iq ? v : std::complex<double>(v.real(), 0.0);
            carrier *= carrier_rot;
            if ((i & 1023) == 1023) {
                carrier *= a / std::abs(carrier);
                for (int j = 0; j < k; ++j)
                    mod[j] /= std::abs(mod[j]);
            }
        }
    }

    // Wideband signals: random spectrum over their band, transformed to time and scaled to level.
    for (const SceneWideband& w : sc.wideband) {
        const double flo =
            g.iq ? w.center - w.bandwidth / 2 - tune : w.center - w.bandwidth / 2 - tune + fs / 4;
        const double fhi = flo + w.bandwidth;
        const double limit_lo = g.iq ? -fs / 2 : 0.0, limit_hi = fs / 2;
        const double a = std::max(flo, limit_lo), b = std::min(fhi, limit_hi);
        if (b <= a || w.bandwidth <= 0)
            continue;
        FftwBuffer<fftwf_complex> buf_in, buf_out;
        fftwf_complex* in = buf_in.ensure(n);
        fftwf_complex* o = buf_out.ensure(n);
        std::fill_n(reinterpret_cast<float*>(in), 2 * std::size_t(n), 0.0f);
        const int k0 = static_cast<int>(std::ceil(a / fs * n));
        const int k1 = static_cast<int>(std::floor(b / fs * n));
        for (int k = k0; k <= k1; ++k) {
            const int idx = ((k % n) + n) % n;
            in[idx][0] = static_cast<float>(gauss.next());
            in[idx][1] = static_cast<float>(-gauss.next()); // conjugated: forward plan as inverse
        }
        fftwf_execute_dft(fftcache::complex_plan(n), in, o);
        double power = 0.0;
        for (int i = 0; i < n; ++i) {
            const double re = o[i][0], im = -o[i][1];
            power += g.iq ? re * re + im * im : re * re;
        }
        power /= n;
        const double share = (b - a) / w.bandwidth;
        const double target = std::pow(10.0, (w.level + sc.ripple(w.center) - ref) / 10.0) * share *
                              (g.iq ? 1.0 : 0.5);
        const double k = power > 0 ? std::sqrt(target / power) : 0.0;
        for (int i = 0; i < n; ++i)
            z[i] += g.iq ? std::complex<double>(o[i][0] * k, -o[i][1] * k)
                         : std::complex<double>(o[i][0] * k, 0.0);
    }

    // The converter of a decimated block sees the whole IF band, not only what the decimator
    // keeps: signals beyond the span overload it as well once their peaks add up to full scale.
    if (g.iq) {
        const double half = sim_geometry(mode, 1).bandwidth / 2;
        double peak = 0.0;
        auto add = [&](double f, double level, double crest) {
            if (std::abs(f - tune) < half)
                peak += crest * std::pow(10.0, (level + sc.ripple(f) - ref) / 20.0);
        };
        for (const SceneTone& s : sc.tones)
            add(s.freq, s.level, 1.0);
        for (const SceneBurst& b : sc.bursts)
            if (b.on_at(t))
                add(b.freq, b.level, 1.0);
        for (const SceneIntermittent& s : sc.intermittent)
            if (s.on_at(t - sc.schedule_origin))
                add(s.freq, s.level, 1.0);
        for (const SceneModulated& m : sc.modulated)
            add(m.freq, m.level, m.kind == SceneModulated::Kind::AM ? 1.0 + m.depth : 1.0);
        // Noise-like signals: their peaks stand about four times their RMS.
        for (const SceneWideband& w : sc.wideband)
            add(w.center, w.level, 4.0 / std::sqrt(2.0));
        if (peak >= 1.0)
            out.overrange = true;
    }

    // The I/Q path's DC offset: a fixed phase, so that it adds up like a real converter's does.
    if (g.iq && sc.iq_dc_offset_dbfs > -300.0) {
        const std::complex<double> dc =
            std::polar(std::pow(10.0, sc.iq_dc_offset_dbfs / 20.0), -0.6);
        for (int i = 0; i < n; ++i)
            z[i] += dc;
    }

    // The words: the converter's own for real samples, the decimator's (after its gain) for
    // I/Q, which use all 16 bits of their half-word so that the gain costs no headroom up to
    // 12 dB. Clip where the converter clips, round, clip where the words end, and flag either.
    const double fsc = g.full_scale();
    const double scale = fsc * std::sqrt(decimator_gain(fe, mode, decimation));
    const double adc_top = (fsc - 1.0) / fsc;
    const qint32 top = g.iq ? 32767 : static_cast<qint32>(fsc) - 1;
    const qint32 bottom = g.iq ? -32768 : -static_cast<qint32>(fsc);
    out.samples.resize(g.iq ? 2 * n : n);
    auto q = [&](double v) {
        if (!(std::abs(v) <= adc_top)) {
            out.overrange = true;
            // NaN (an overflowing scene level) clips like any signal beyond full scale.
            v = v < 0 ? -1.0 : adc_top;
        }
        const double c = std::round(v * scale);
        if (!(c <= top && c >= bottom)) {
            out.overrange = true;
            return c < bottom ? bottom : top;
        }
        return static_cast<qint32>(c);
    };
    for (int i = 0; i < n; ++i) {
        if (g.iq) {
            out.samples[2 * i] = q(z[i].real());
            out.samples[2 * i + 1] = q(z[i].imag());
        } else {
            out.samples[i] = q(z[i].real());
        }
    }
    return out;
}
