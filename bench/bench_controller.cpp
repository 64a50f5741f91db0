// Capture processing cost: one block capture of 32 768 samples (spur mitigation off and on) and
// one 500 000-point sweep, from the device library's result callback to the end of the
// capture_receive broadcast with a listener that only counts; beside it the bare compute_fft.
// The block is a real one from the simulated analyzer (loopback, free port).

#include "core/controller.h"
#include "device/capture_device.h"
#include "device/dsp.h"
#include "simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <tuple>

namespace {

bool wait_for(const std::function<bool()>& done, int timeout_ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A controller attached to the simulator, paused, in block mode over 2400..2440 MHz at an RBW
// that makes the analyzer send 32 768 samples, plus one such block as the library delivers it.
struct Fixture {
    NrxSimulator sim{SimulatorOptions()};
    std::shared_ptr<NRX> dev = std::make_shared<NRX>();
    SpecAController c{nullptr, nullptr};
    CaptureData block;
    double fstart = 0.0, fstop = 0.0;
    long long received = 0;
    bool ok = false;

    Fixture() {
        QObject::connect(&c, &SpecAController::capture_receive, &c,
                         [this](const SpecAStatePtr&, const QVector<double>&, const DataPacket*,
                                const QVector<double>&, const UsableBins*,
                                const QVariant&) { ++received; });
        if (!sim.start())
            return;
        bool connected = false;
        dev->connect(
            sim.address(), [&] { connected = true; }, [](const QString&) {});
        if (!wait_for([&] { return connected; }))
            return;
        c.set_device(dev);
        if (!wait_for([&] { return received > 0; }))
            return;
        c.set_pause_capture_mode();
        c.apply_settings({{"capturemode", "Capture"},
                          {"decimation", 1},
                          {"rbw", 6200.0},
                          {"center", 2420e6},
                          {"span", 40e6},
                          {"fstart", 2400e6},
                          {"fstop", 2440e6}});
        // Let the loop's sweeps run out, then one block through the controller, which leaves
        // the capture device's usable bins for that geometry.
        wait_for([] { return false; }, 1500);
        const long long before = received;
        c.start_capture(true);
        if (!wait_for([&] { return received > before; }))
            return;

        BlockRequest req;
        req.rfe_mode = "SH";
        req.freq = 2420e6;
        req.samples = 32768;
        req.decimation = 1;
        bool got = false;
        dev->capture_block(req, [&](bool good, const QString&, const CaptureData& data) {
            got = good;
            block = data;
        });
        if (!wait_for([&] { return got; }) || block.data_pkt.sample_count() != 32768)
            return;
        const int bins = block.data_pkt.is_iq() ? 32768 : 16384;
        std::tie(fstart, fstop) = spectrum_span(block.context_pkt, bins);
        ok = true;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_compute_fft(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("simulator block not available");
        return;
    }
    for (auto _ : state) {
        QVector<double> p =
            compute_fft(f.dev.get(), f.block.data_pkt, f.block.context_pkt, false, false, 1, 0.0);
        benchmark::DoNotOptimize(p.data());
    }
}
BENCHMARK(BM_compute_fft)->Unit(benchmark::kMicrosecond);

void BM_process_capture(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("simulator block not available");
        return;
    }
    f.c.apply_app_options({{"spur_mitigation", state.range(0) != 0}});
    const long long before = f.received;
    for (auto _ : state)
        f.c.process_capture(f.fstart, f.fstop, f.block);
    state.counters["broadcast_share"] =
        double(f.received - before) / double(std::max<int64_t>(1, state.iterations()));
    f.c.apply_app_options({{"spur_mitigation", false}});
}
BENCHMARK(BM_process_capture)->Arg(0)->Arg(1)->ArgName("spur")->Unit(benchmark::kMicrosecond);

void BM_process_sweep_500k(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("simulator not available");
        return;
    }
    QVector<double> power(500000);
    for (int i = 0; i < power.size(); ++i)
        power[i] = -90.0 + (i % 97) * 0.01;
    for (auto _ : state)
        f.c.process_sweep(9000.0, 8e9, power);
}
BENCHMARK(BM_process_sweep_500k)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("NRX_DISCOVERY_TARGETS", "127.0.0.1:1");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
