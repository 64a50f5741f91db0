// The device library's costs: compute_fft per block size beside a bare FFTW transform of the same
// size with an FFTW_MEASURE plan (the gap is what windowing, scaling and the dB conversion add),
// a 500 000-point sweep's processing beside the bare transforms of its blocks, full-span sweeps
// against the simulated analyzer on loopback (free port), and how fast the simulator makes and
// serves blocks. Where a limit is given, the counters show the minimum CPU time per call of ours
// and of the limit over six interleaved rounds of the same run, and their ratio (x_limit).

#include "device/capture_device.h"
#include "device/dsp.h"
#include "device/fft_plan.h"
#include "device/nrx.h"
#include "device/resolution.h"
#include "device/sweep_device.h"
#include "simulator.h"

#include "bench_rounds.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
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

// Input for the bare transform: the block's samples as floats in a fftwf_malloc'd buffer.
struct BareInput {
    FftwBuffer<float> in;
    FftwBuffer<fftwf_complex> out;
    float* x = nullptr;
    fftwf_complex* y = nullptr;
    int n = 0;
    bool iq = false;
    fftwf_plan plan = nullptr;

    // The block's transform as processing makes it: zero-padded to the next power of two, the
    // length a block of any RBW's own length is transformed at.
    explicit BareInput(const Block& b)
        : n(resolution::fft_size(b.pkt.sample_count())), iq(b.pkt.is_iq()) {
        x = in.ensure(2 * std::size_t(n) + 2);
        y = out.ensure(std::size_t(n) + 1);
        std::fill(x, x + 2 * std::size_t(n) + 2, 0.0f);
        for (int i = 0; i < b.pkt.samples.size(); ++i)
            x[i] = static_cast<float>(b.pkt.samples[i]) / 8192.0f;
        plan = iq ? fftcache::measured_complex_plan(n) : fftcache::measured_real_plan(n);
    }
    void run() {
        if (iq)
            fftwf_execute_dft(plan, reinterpret_cast<fftwf_complex*>(x), y);
        else
            fftwf_execute_dft_r2c(plan, x, y);
        benchmark::DoNotOptimize(y);
        benchmark::ClobberMemory();
    }
};

void BM_compute_fft(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool iq = state.range(1) != 0;
    const Block b = make_block(n, iq);
    // The measured plan is made first, so compute_fft runs on it as it will after the first
    // blocks of a size in the application.
    BareInput bare(b);
    auto ours = [&] {
        QVector<double> p = compute_fft(nullptr, b.pkt, b.ctx, false, false, 1, NaN);
        benchmark::DoNotOptimize(p.constData());
    };
    for (auto _ : state)
        ours();
    report_limit(state, interleaved_rounds(ours, [&] { bare.run(); }));
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(iq ? "I/Q" : "real");
}

// The transform alone: the same size and kind of plan (FFTW_MEASURE, single precision) on
// prepared input, nothing before or after it.
void BM_bare_fftw(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool iq = state.range(1) != 0;
    BareInput bare(make_block(n, iq));
    for (auto _ : state)
        bare.run();
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(iq ? "I/Q" : "real");
}

void block_sizes(benchmark::internal::Benchmark* b) {
    for (int iq : {0, 1}) {
        for (int n = 1 << 10; n <= 1 << 20; n *= 4) {
            b->Args({n, iq});
            if (n == 1 << 14)
                b->Args({n * 2, iq});
        }
    }
}

// The processing of a full-span sweep at 16 kHz RBW (101 blocks of the default scene, 500 000
// points, flattening on): transforms and stitching, as the sweep's worker runs them, without
// making or moving the blocks. The limit is the bare transforms of the same blocks.
void BM_sweep_processing(benchmark::State& state) {
    const DeviceProperties props = Q7300XProperties();
    constexpr double RBW = 16000.0;
    const QVector<SweepStep> steps = plan_sweep(props, SWEEP_START, SWEEP_STOP, RBW);
    const int points = std::max(2, int(std::lround((SWEEP_STOP - SWEEP_START) / RBW)) + 1);
    NrxSimulator sim{SimulatorOptions()};
    QVector<CaptureData> blocks;
    std::vector<std::unique_ptr<BareInput>> bare;
    for (const SweepStep& step : steps) {
        const NrxSimulator::Block synth =
            sim.synthesize(step.rfe_mode, step.freq, step.samples, 1, 0.0);
        const CaptureGeometry g = capture_geometry(props, step.rfe_mode, 1);
        Block b;
        b.pkt.stream_id = g.stream_id;
        b.pkt.samples = synth.samples;
        b.ctx = {{"reflevel", synth.reflevel},         {"rffreq", step.freq},
                 {"samplerate", g.sample_rate},        {"bandwidth", g.bandwidth},
                 {"samples", qlonglong(step.samples)}, {"decimation", qlonglong(1)}};
        CaptureData d;
        d.data_pkt = b.pkt;
        d.context_pkt = b.ctx;
        d.present = true;
        blocks.append(d);
        bare.push_back(std::make_unique<BareInput>(b));
    }
    // A flattening table like the analyzer's: a gentle ripple every 100 MHz.
    QVector<QPair<double, double>> flat;
    for (double f = 0.0; f <= 8.1e9; f += 1e8)
        flat.append({f, 0.5 * std::sin(f / 7e8)});
    auto ours = [&] {
        QVector<double> p = assemble_sweep(steps, blocks, SWEEP_START, SWEEP_STOP, points, flat);
        benchmark::DoNotOptimize(p.constData());
    };
    for (auto _ : state)
        ours();
    report_limit(state, interleaved_rounds(ours, [&] {
                     for (auto& b : bare)
                         b->run();
                 }));
    state.counters["blocks"] = steps.size();
    state.counters["points"] = points;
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
BENCHMARK(BM_sweep_processing)->Unit(benchmark::kMillisecond);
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
