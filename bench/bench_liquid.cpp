// The demodulator's own filters, resampler and gain control beside liquid-dsp's, on speed and
// on quality, each pair on the same signal:
// - decimating FIR: 500 kS/s complex to 50 kS/s with the chain's first filter (the same taps);
//   quality: the largest difference between the two outputs;
// - resampler: 50 kS/s audio to 48 kS/s; quality: SINAD of a 10 kHz tone (high in the band,
//   where interpolation errors show most), liquid's both at its defaults and with the same
//   filter length and bank size as ours;
// - gain control: a two-tone sideband signal (700 + 1900 Hz, 12.5 kS/s) levelled; quality:
//   SINAD of the two tones after the gain (pumping shows as sidebands around them), and the same
//   keyed like speech (150 ms on, 100 ms off): how evenly the bursts come out and how far below
//   them the pauses' noise stays.
// x_realtime is seconds of signal per second of CPU time on one core.

#include "agc.h"
#include "fir.h"
#include "resampler.h"

#include "device/fft_plan.h"

#include <benchmark/benchmark.h>

#include <complex>
// liquid's complex type is std::complex<float> when <complex> comes first.
#include <liquid/liquid.h>

#include <cmath>
#include <vector>

namespace {

using cfloat = std::complex<float>;

// SINAD (dB) of the tones in the last `rate` samples of x, over 50 Hz..0.45 rate.
double sinad(const std::vector<float>& x, int rate, std::vector<double> tones) {
    if (int(x.size()) < rate)
        return 0.0;
    FftwBuffer<float> in_buf;
    FftwBuffer<fftwf_complex> out_buf;
    float* in = in_buf.ensure(rate);
    fftwf_complex* out = out_buf.ensure(rate / 2 + 1);
    const float* s = x.data() + x.size() - rate;
    for (int i = 0; i < rate; ++i) {
        const double r = 2.0 * M_PI * i / rate;
        in[i] = static_cast<float>(s[i] * (0.35875 - 0.48829 * std::cos(r) +
                                           0.14128 * std::cos(2 * r) - 0.01168 * std::cos(3 * r)));
    }
    fftwf_execute_dft_r2c(fftcache::real_plan(rate), in, out);
    double total = 0.0, signal = 0.0;
    for (int k = 50; k <= int(0.45 * rate); ++k) {
        const double p = double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1];
        total += p;
        for (double t : tones)
            if (std::abs(k - t) <= 6)
                signal += p;
    }
    return 10.0 * std::log10(total / std::max(total - signal, 1e-30));
}

std::vector<cfloat> wideband(double fs) {
    std::vector<cfloat> iq(static_cast<std::size_t>(fs));
    unsigned state = 1;
    for (auto& z : iq) {
        state = state * 1664525u + 1013904223u;
        const float a = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        state = state * 1664525u + 1013904223u;
        z = {a, static_cast<float>(state >> 8) / 16777216.0f - 0.5f};
    }
    return iq;
}

constexpr double FIR_FS = 500000.0;
constexpr int FIR_DECIMATION = 10;
std::vector<float> fir_taps() {
    return demod::design_lowpass(FIR_FS, 13000.0, FIR_FS / FIR_DECIMATION - 13000.0);
}

std::vector<cfloat> own_fir(const std::vector<cfloat>& iq) {
    demod::FirDecimator f(fir_taps(), FIR_DECIMATION);
    std::vector<cfloat> out;
    out.reserve(iq.size() / FIR_DECIMATION + 1);
    for (std::size_t at = 0; at < iq.size(); at += 2000)
        f.process(iq.data() + at, 2000, out);
    return out;
}

std::vector<cfloat> liquid_fir(const std::vector<cfloat>& iq) {
    std::vector<float> h = fir_taps();
    firdecim_crcf q = firdecim_crcf_create(FIR_DECIMATION, h.data(), h.size());
    std::vector<cfloat> out(iq.size() / FIR_DECIMATION);
    std::vector<cfloat> in(iq);
    firdecim_crcf_execute_block(q, in.data(), static_cast<unsigned>(out.size()), out.data());
    firdecim_crcf_destroy(q);
    return out;
}

void BM_Fir(benchmark::State& state) {
    const bool liquid = state.range(0) != 0;
    const auto iq = wideband(FIR_FS);
    for (auto _ : state) {
        auto out = liquid ? liquid_fir(iq) : own_fir(iq);
        benchmark::DoNotOptimize(out.data());
    }
    // The own filter's output k is the sum ending at input k*D; liquid's the same: the two
    // should agree to float rounding.
    const auto a = own_fir(iq), b = liquid_fir(iq);
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, double(std::abs(a[i] - b[i])));
    state.counters["taps"] = static_cast<double>(fir_taps().size());
    state.counters["max_difference"] = worst;
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(liquid ? "liquid firdecim_crcf" : "own FirDecimator");
}

constexpr int AUDIO_IN = 50000, AUDIO_OUT = 48000;
std::vector<float> audio_tone(double hz) {
    std::vector<float> x(2 * AUDIO_IN);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / AUDIO_IN));
    return x;
}

std::vector<float> resample(int kind, const std::vector<float>& x) {
    std::vector<float> out;
    if (kind == 0) {
        demod::Resampler r(AUDIO_IN, AUDIO_OUT);
        out.reserve(x.size());
        for (std::size_t at = 0; at < x.size(); at += 1000)
            r.process(x.data() + at, 1000, out);
        return out;
    }
    const float rate = float(AUDIO_OUT) / AUDIO_IN;
    resamp_rrrf q = kind == 1 ? resamp_rrrf_create_default(rate)
                              : resamp_rrrf_create(rate, 12, 0.45f * rate, 80.0f, 256);
    out.resize(x.size() + 16);
    unsigned written = 0, total = 0;
    std::vector<float> in(x);
    for (std::size_t at = 0; at < in.size(); at += 1000) {
        resamp_rrrf_execute_block(q, in.data() + at, 1000, out.data() + total, &written);
        total += written;
    }
    out.resize(total);
    resamp_rrrf_destroy(q);
    return out;
}

void BM_Resampler(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const auto x = audio_tone(10000.0);
    for (auto _ : state) {
        auto out = resample(kind, x);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["sinad_10k_db"] = sinad(resample(kind, x), AUDIO_OUT, {10000.0});
    state.counters["sinad_1k_db"] = sinad(resample(kind, audio_tone(1000.0)), AUDIO_OUT, {1000.0});
    // Two seconds of audio per iteration.
    state.counters["x_realtime"] =
        benchmark::Counter(2.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(kind == 0   ? "own Resampler"
                   : kind == 1 ? "liquid resamp_rrrf default"
                               : "liquid resamp_rrrf m=12 npfb=256 80 dB");
}

constexpr int VOICE_RATE = 12500;
constexpr double BURST_S = 0.15, PAUSE_S = 0.1; // syllables and the pauses between them
// Two seconds of a two-tone upper sideband at baseband (the analytic audio signal), steady or
// keyed like speech, over a noise floor 60 dB below it.
std::vector<cfloat> two_tone(bool keyed) {
    std::vector<cfloat> z(2 * VOICE_RATE);
    unsigned state = 7;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 2e-5f;
    };
    for (std::size_t i = 0; i < z.size(); ++i) {
        const double t = double(i) / VOICE_RATE;
        const bool on = !keyed || std::fmod(t, BURST_S + PAUSE_S) < BURST_S;
        z[i] = cfloat(noise(), noise());
        if (on)
            z[i] += cfloat(std::polar(0.01, 2 * M_PI * 700 * t) +
                           std::polar(0.01, 2 * M_PI * 1900 * t));
    }
    return z;
}

// Of keyed audio after the first half second: the spread (dB) of the bursts' levels, and how far
// (dB) below the bursts the pauses' noise stays (a gain control that pumps lifts it).
std::pair<double, double> burst_facts(const std::vector<float>& y) {
    double lo = 1e9, hi = -1e9, pause_db = -1e9;
    const double period = BURST_S + PAUSE_S;
    for (double start = 0.5; start + period < double(y.size()) / VOICE_RATE; start += period) {
        auto rms_db = [&](double from, double to) {
            const auto a = static_cast<std::size_t>(from * VOICE_RATE);
            const auto b = static_cast<std::size_t>(to * VOICE_RATE);
            double sum = 0.0;
            for (std::size_t i = a; i < b; ++i)
                sum += double(y[i]) * y[i];
            return 10.0 * std::log10(sum / double(b - a) + 1e-30);
        };
        // Bursts start at whole periods; 0.5 s is two periods.
        const double burst = rms_db(start + 0.02, start + BURST_S - 0.01);
        lo = std::min(lo, burst);
        hi = std::max(hi, burst);
        pause_db =
            std::max(pause_db, rms_db(start + BURST_S + 0.01, start + period - 0.005) - burst);
    }
    return {hi - lo, -pause_db};
}

std::vector<float> levelled(bool liquid, const std::vector<cfloat>& z) {
    std::vector<float> y(z.size());
    if (!liquid) {
        demod::Agc agc(VOICE_RATE);
        for (std::size_t i = 0; i < z.size(); ++i)
            y[i] = z[i].real() * agc.gain(std::abs(z[i]));
        return y;
    }
    agc_crcf q = agc_crcf_create();
    agc_crcf_set_bandwidth(q, 1e-3f);
    agc_crcf_set_signal_level(q, 0.5f);
    for (std::size_t i = 0; i < z.size(); ++i) {
        cfloat out;
        agc_crcf_execute(q, z[i], &out);
        y[i] = out.real();
    }
    agc_crcf_destroy(q);
    return y;
}

void BM_Agc(benchmark::State& state) {
    const bool liquid = state.range(0) != 0;
    const auto z = two_tone(false);
    for (auto _ : state) {
        auto y = levelled(liquid, z);
        benchmark::DoNotOptimize(y.data());
    }
    const auto y = levelled(liquid, z);
    state.counters["sinad_db"] = sinad(y, VOICE_RATE, {700.0, 1900.0});
    const auto [spread, pauses] = burst_facts(levelled(liquid, two_tone(true)));
    state.counters["keyed_level_spread_db"] = spread;
    state.counters["keyed_pause_below_db"] = pauses;
    state.counters["x_realtime"] =
        benchmark::Counter(2.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(liquid ? "liquid agc_crcf (bandwidth 1e-3)" : "own Agc (envelope peak, hang)");
}

BENCHMARK(BM_Fir)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resampler)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Agc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
