#pragma once
// Test support for the demodulator's tests: what a WAV file of demodulated audio holds (the
// strongest tone, the SINAD of the tones it should hold over 50 Hz..15 kHz). GUI thread only.

#include "wav_writer.h"

#include "device/fft_plan.h"

#include <QString>

#include <cmath>
#include <vector>

// Power spectrum (1 Hz bins when given a second of audio) with a Blackman-Harris window.
inline std::vector<double> audio_spectrum(const float* x, int n) {
    FftwBuffer<float> in_buf;
    FftwBuffer<fftwf_complex> out_buf;
    float* in = in_buf.ensure(n);
    fftwf_complex* out = out_buf.ensure(n / 2 + 1);
    for (int i = 0; i < n; ++i) {
        const double r = 2.0 * M_PI * i / n;
        const double w =
            0.35875 - 0.48829 * std::cos(r) + 0.14128 * std::cos(2 * r) - 0.01168 * std::cos(3 * r);
        in[i] = static_cast<float>(x[i] * w);
    }
    fftwf_execute_dft_r2c(fftcache::real_plan(n), in, out);
    std::vector<double> p(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k)
        p[k] = double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1];
    return p;
}

// Power around a frequency (the window's main lobe), in 1 Hz bins.
inline double tone_power(const std::vector<double>& p, double hz) {
    const int k = static_cast<int>(std::lround(hz));
    double sum = 0.0;
    for (int i = std::max(0, k - 6); i <= std::min<int>(p.size() - 1, k + 6); ++i)
        sum += p[i];
    return sum;
}

struct AudioFacts {
    double strongest_hz = 0.0;
    double sinad_db = 0.0; // of the tones asked for (the strongest when none)
    std::vector<double> spectrum;
};

// The last second of a WAV file: its strongest tone and the SINAD over 50 Hz..15 kHz, counting
// `tones` (or, when empty, the strongest tone) as the signal and everything else as noise and
// distortion.
inline AudioFacts analyse(const QString& path, const std::vector<double>& tones = {}) {
    AudioFacts f;
    int rate = 0;
    std::vector<float> s;
    QString error;
    if (!demod::read_wav(path, rate, s, &error) || rate <= 0 || int(s.size()) < rate)
        return f;
    f.spectrum = audio_spectrum(s.data() + s.size() - rate, rate);
    const auto& p = f.spectrum;
    int best = 50;
    double total = 0.0;
    for (int k = 50; k <= 15000; ++k) {
        total += p[k];
        if (p[k] > p[best])
            best = k;
    }
    f.strongest_hz = best;
    double signal = 0.0;
    if (tones.empty())
        signal = tone_power(p, best);
    for (double hz : tones)
        signal += tone_power(p, hz);
    f.sinad_db = 10.0 * std::log10(total / std::max(total - signal, 1e-30));
    return f;
}

inline double db_between(const std::vector<double>& p, double a_hz, double b_hz) {
    return 10.0 * std::log10(tone_power(p, a_hz) / std::max(tone_power(p, b_hz), 1e-30));
}
