// The demodulation chain's cost per mode: one second of I/Q at 250 kS/s (the stream rate it is
// specified for) and at 500 kS/s (the rate the demodulator window streams at), fed in the
// stream's packets of 2048 samples. The counter x_realtime is seconds of signal demodulated per
// second of CPU time on one core.

#include "demod_chain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

constexpr int PACKET = 2048;

// One second of an FM carrier 20 kHz off centre, modulated by 1 kHz, with a little noise.
std::vector<std::complex<float>> test_signal(double fs) {
    std::vector<std::complex<float>> iq(static_cast<std::size_t>(fs));
    unsigned state = 12345;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 1e-3f;
    };
    for (std::size_t i = 0; i < iq.size(); ++i) {
        const double t = i / fs;
        const double ph = 2 * M_PI * 20000.0 * t + 3.0 * std::sin(2 * M_PI * 1000.0 * t);
        iq[i] = std::polar(0.1f, static_cast<float>(ph)) + std::complex<float>(noise(), noise());
    }
    return iq;
}

void BM_Chain(benchmark::State& state) {
    const auto mode = static_cast<demod::Mode>(state.range(0));
    const double fs = static_cast<double>(state.range(1));
    const auto iq = test_signal(fs);
    demod::DemodChain chain(fs);
    chain.set_mode(mode);
    chain.set_offset(20000.0);
    std::vector<float> audio;
    audio.reserve(60000);
    for (auto _ : state) {
        audio.clear();
        for (std::size_t at = 0; at < iq.size(); at += PACKET) {
            const int n = static_cast<int>(std::min<std::size_t>(PACKET, iq.size() - at));
            chain.process(iq.data() + at, n, audio);
        }
        benchmark::DoNotOptimize(audio.data());
    }
    state.SetLabel(demod::mode_names().at(static_cast<int>(mode)).toStdString());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(iq.size()));
    // One iteration is one second of signal.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void modes(benchmark::internal::Benchmark* b) {
    for (int rate : {250000, 500000})
        for (int mode = 0; mode < 6; ++mode)
            b->Args({mode, rate});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Chain)->Apply(modes);

} // namespace

BENCHMARK_MAIN();
