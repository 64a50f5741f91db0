// Channel power and occupied bandwidth on a 500 000-point capture: the device library's band
// integration over the whole capture, and one capture through the measurement panel's
// occupied-bandwidth part (computation, read-out and the result's app broadcast). Figures are
// printed, never asserted.

#include "core/controller.h"
#include "core/types/group.h"
#include "device/dsp.h"
#include "tools/occupied_bw_controls.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QRandomGenerator>

#include <cmath>
#include <memory>

namespace {

constexpr int POINTS = 500000;

// A noise floor near -100 dBm with a 20 MHz signal in the middle of a 100 MHz axis.
struct Capture {
    Capture() {
        freq.resize(POINTS);
        power.resize(POINTS);
        QRandomGenerator rng(7);
        for (int i = 0; i < POINTS; ++i) {
            freq[i] = 2.4e9 + 1e8 * i / (POINTS - 1);
            const bool inside = std::abs(freq[i] - 2.45e9) < 10e6;
            power[i] = (inside ? -60.0 : -100.0) + rng.generateDouble() * 3.0;
        }
    }
    QVector<double> freq;
    QVector<double> power;
};

void BM_channel_power(benchmark::State& state) {
    const Capture capture;
    for (auto _ : state)
        benchmark::DoNotOptimize(calculate_channel_power(capture.power));
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_channel_power)->Unit(benchmark::kMillisecond);

void BM_occupied_bw(benchmark::State& state) {
    const Capture capture;
    for (auto _ : state)
        benchmark::DoNotOptimize(calculate_occupied_bw(capture.power, 1e8, 99.0));
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_occupied_bw)->Unit(benchmark::kMillisecond);

void BM_occupied_bw_panel(benchmark::State& state) {
    values::register_types();
    const Capture capture;
    SpecAController controller(nullptr, nullptr);
    controller.apply_settings(
        {{"center", 2.45e9}, {"span", 1e8}, {"fstart", 2.4e9}, {"fstop", 2.5e9}});
    OccupiedBWControls panel(&controller);
    controller.apply_app_options(
        {{"measurement_mode", QStringLiteral("Occupied Bandwidth")}, {"occupied_perc", 99.0}});
    for (auto _ : state)
        panel.capture_received(controller.state(), capture.freq, nullptr, capture.power, nullptr,
                               {});
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_occupied_bw_panel)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
