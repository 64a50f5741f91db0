// The device library's costs: compute_fft per block size beside a bare FFTW transform of the same
// size (the gap is what windowing, scaling and the dB conversion add), full-span sweeps against
// the simulated analyzer on loopback (free port), and how fast the simulator makes and serves
// blocks.

#include "device/capture_device.h"
#include "device/dsp.h"
#include "device/fft_plan.h"
#include "device/nrx.h"
#include "device/sweep_device.h"
#include "simulator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

namespace {

constexpr double SWEEP_START = 9e3, SWEEP_STOP = 8e9;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Runs the event loop until done() is called or limit_ms passes; false on time-out.
class Wait {
public:
    explicit Wait(int limit_ms) { QTimer::singleShot(limit_ms, &m_loop, &QEventLoop::quit); }
    void done() {
        m_done = true;
        m_loop.quit();
    }
    bool run() {
        if (!m_done)
            m_loop.exec();
        return m_done;
    }

private:
    QEventLoop m_loop;
    bool m_done = false;
};

// The simulated analyzer and one connected device with its flattening vectors on, as the
// application uses them. Made on first use, torn down before the application object.
struct Analyzer {
    NrxSimulator sim{SimulatorOptions()};
    NRX dev;
    bool ok = false;

    Analyzer() {
        if (!sim.start())
            return;
        Wait connected(10000);
        bool good = false;
        dev.connect(
            sim.address(), [&] { good = true, connected.done(); },
            [&](const QString&) { connected.done(); });
        if (!connected.run() || !good)
            return;
        Wait loaded(10000);
        dev.configure_flattening([&] { loaded.done(); });
        ok = loaded.run() && dev.has_flattening();
        dev.flattening_enabled(true);
    }
};
std::unique_ptr<Analyzer> analyzer;

Analyzer* shared_analyzer(benchmark::State& state) {
    if (!analyzer)
        analyzer = std::make_unique<Analyzer>();
    if (!analyzer->ok) {
        state.SkipWithError("the simulated analyzer is not available");
        return nullptr;
    }
    return analyzer.get();
}

// A block of the default scene as the simulator makes it: real samples at full rate, or I/Q at
// decimation 4, tuned to 2.4 GHz.
struct Block {
    DataPacket pkt;
    OptionMap ctx;
};
Block make_block(int n, bool iq) {
    NrxSimulator sim{SimulatorOptions()};
    const int decimation = iq ? 4 : 1;
    const NrxSimulator::Block b = sim.synthesize("SH", 2.4e9, n, decimation, 0.0);
    const CaptureGeometry g = capture_geometry(Q7300XProperties(), "SH", decimation);
    Block out;
    out.pkt.stream_id = g.stream_id;
    out.pkt.samples = b.samples;
    out.ctx = {{"reflevel", b.reflevel},         {"rffreq", 2.4e9},
               {"samplerate", g.sample_rate},    {"bandwidth", g.bandwidth},
               {"samples", qlonglong(n)},        {"decimation", qlonglong(decimation)},
               {"usable_start", g.usable_start}, {"usable_stop", g.usable_stop}};
    return out;
}

void BM_compute_fft(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool iq = state.range(1) != 0;
    const Block b = make_block(n, iq);
    for (auto _ : state) {
        QVector<double> p = compute_fft(nullptr, b.pkt, b.ctx, false, false, 1, NaN);
        benchmark::DoNotOptimize(p.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(iq ? "I/Q" : "real");
}

// The transform alone: the same size and kind of plan (FFTW_ESTIMATE, single precision) on
// prepared input, nothing before or after it.
void BM_bare_fftw(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool iq = state.range(1) != 0;
    FftwBuffer<float> in;
    FftwBuffer<fftwf_complex> out;
    float* x = in.ensure(2 * std::size_t(n));
    fftwf_complex* y = out.ensure(std::size_t(n));
    const Block b = make_block(n, iq);
    for (int i = 0; i < b.pkt.samples.size(); ++i)
        x[i] = static_cast<float>(b.pkt.samples[i]) / 8192.0f;
    fftwf_plan plan = iq ? fftcache::complex_plan(n) : fftcache::real_plan(n);
    for (auto _ : state) {
        if (iq)
            fftwf_execute_dft(plan, reinterpret_cast<fftwf_complex*>(x), y);
        else
            fftwf_execute_dft_r2c(plan, x, y);
        benchmark::DoNotOptimize(y);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(iq ? "I/Q" : "real");
}

void block_sizes(benchmark::internal::Benchmark* b) {
    for (int iq : {0, 1})
        for (int n = 1 << 10; n <= 1 << 20; n *= 4)
            b->Args({n, iq});
}

// One full-span sweep per iteration, from the request to the stitched spectrum on this thread.
void BM_full_span_sweep(benchmark::State& state) {
    Analyzer* a = shared_analyzer(state);
    if (!a)
        return;
    const double rbw = static_cast<double>(state.range(0));
    Wait* pending = nullptr;
    int points = 0;
    QString failure;
    SweepDevice sweep(&a->dev, [&](double, double, const QVector<double>& p) {
        points = p.size();
        if (pending)
            pending->done();
    });
    QObject::connect(&sweep, &SweepDevice::failed, &sweep, [&](const QString& e) {
        failure = e;
        if (pending)
            pending->done();
    });
    for (auto _ : state) {
        Wait wait(60000);
        pending = &wait;
        sweep.capture_power_spectrum(SWEEP_START, SWEEP_STOP, rbw, {});
        const bool finished = wait.run();
        pending = nullptr;
        if (!finished || !failure.isEmpty()) {
            const std::string reason = finished ? failure.toStdString() : "sweep timed out";
            state.SkipWithError(reason.c_str());
            break;
        }
    }
    state.counters["points"] = points;
    state.counters["sweeps/s"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["GHz/s"] = benchmark::Counter((SWEEP_STOP - SWEEP_START) / 1e9,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// The simulator making one block of the default scene (no network).
void BM_sim_synthesize(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool iq = state.range(1) != 0;
    NrxSimulator sim{SimulatorOptions()};
    double t = 0.0;
    for (auto _ : state) {
        NrxSimulator::Block b = sim.synthesize("SH", 2.4e9, n, iq ? 4 : 1, t);
        benchmark::DoNotOptimize(b.samples.data());
        t += 1e-3;
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(iq ? "I/Q" : "real");
}

// One block requested, made, sent over loopback and parsed by the device library.
void BM_sim_served_block(benchmark::State& state) {
    Analyzer* a = shared_analyzer(state);
    if (!a)
        return;
    BlockRequest req;
    req.freq = 2.4e9;
    req.samples = static_cast<int>(state.range(0));
    req.free_run = true;
    for (auto _ : state) {
        Wait wait(30000);
        bool good = false;
        a->dev.capture_block(req, [&](bool ok, const QString&, const CaptureData&) {
            good = ok;
            wait.done();
        });
        if (!wait.run() || !good) {
            state.SkipWithError("block capture failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * req.samples);
}

} // namespace

BENCHMARK(BM_compute_fft)->Apply(block_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_fftw)->Apply(block_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_full_span_sweep)
    ->Arg(488281)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_sim_synthesize)
    ->Args({1 << 15, 0})
    ->Args({1 << 15, 1})
    ->Args({1 << 20, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sim_served_block)
    ->Arg(1 << 12)
    ->Arg(1 << 15)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    analyzer.reset();
    return 0;
}
