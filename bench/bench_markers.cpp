// Markers on a 500 000-point trace: re-placing all twelve markers on one capture (with and
// without the marker panel, table and read-out listening to their reports), and each search
// alone and as the panel requests it. Figures are printed, never asserted.

#include "displays/marker.h"
#include "displays/marker_label.h"
#include "displays/marker_search.h"
#include "displays/table_widgets.h"
#include "tools/marker_controls.h"

#include <QRandomGenerator>

#include <memory>
#include <vector>

#include "bench_plot.h"

namespace {

constexpr int POINTS = 500000;

// A noise floor between -100 and -90 dBm with forty tones.
struct Spectrum500k {
    Spectrum500k() : freq(POINTS), power(POINTS) {
        QRandomGenerator rng(7);
        for (int i = 0; i < POINTS; ++i) {
            freq[i] = 2.4e9 + 1e8 * i / (POINTS - 1);
            power[i] = -100.0 + 10.0 * rng.generateDouble();
        }
        for (int t = 0; t < 40; ++t)
            power[5000 + t * 12345] = -20.0 - t;
    }
    marker_search::Spectrum view() const { return {freq.constData(), power.constData(), POINTS}; }
    QVector<double> freq;
    QVector<double> power;
};

const Spectrum500k& spectrum() {
    static const Spectrum500k s;
    return s;
}

struct MarkerRig : PlotBench {
    MarkerRig(bool panels, bool cont_peak) {
        if (panels) {
            controls = std::make_unique<MarkerControls>(&controller);
            table = std::make_unique<DisplayTable>(&controller);
            label = std::make_unique<MarkerLabel>(&controller);
        }
        set_window(false, 2.4e9, 2.5e9);
        const Spectrum500k& s = spectrum();
        plot->center_view(s.freq.first(), s.freq.last());
        plot->capture_received(controller.state(), s.freq, nullptr, s.power, nullptr, QVariant());
        for (int m = 0; m < 12; ++m) {
            controller.apply_marker_options(m, {"type", "enabled"}, {QString("Normal"), true});
            controller.apply_marker_options(m, {"freq", "cont_peak"},
                                            {values::real(2.405e9 + m * 7.5e6), cont_peak});
        }
    }

    std::unique_ptr<MarkerControls> controls;
    std::unique_ptr<DisplayTable> table;
    std::unique_ptr<MarkerLabel> label;
};

// All twelve markers re-place themselves on the present capture and report their readings.
void BM_replace_twelve_markers(benchmark::State& state) {
    MarkerRig rig(state.range(0) != 0, state.range(1) != 0);
    for (auto _ : state)
        rig.plot->update_marker();
}
BENCHMARK(BM_replace_twelve_markers)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->ArgNames({"panels", "cont_peak"})
    ->Unit(benchmark::kMicrosecond);

// A search requested through the controller, as the panel's buttons do: the search, the report
// and its broadcast to the markers, the marker panel, the table and the read-out.
void BM_search_request(benchmark::State& state) {
    static const char* keys[] = {"peak", "next_peak", "peak_left", "peak_right"};
    const char* key = keys[state.range(0)];
    MarkerRig rig(true, false);
    for (auto _ : state) {
        state.PauseTiming();
        rig.controller.apply_marker_options(0, {"freq", "reset_peaks"},
                                            {values::real(2.45e9), QVariant()});
        state.ResumeTiming();
        rig.controller.apply_marker_options(0, {QString::fromLatin1(key)}, {true});
    }
    state.SetLabel(key);
}
BENCHMARK(BM_search_request)->DenseRange(0, 3)->ArgName("search")->Unit(benchmark::kMicrosecond);

marker_search::Settings with_threshold(bool on) {
    marker_search::Settings s;
    s.threshold_on = on;
    s.threshold = -60.0;
    return s;
}

void BM_find_peak(benchmark::State& state) {
    const auto s = spectrum().view();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            marker_search::find_peak(s, 2.4e9, 2.5e9, 15, with_threshold(false)));
}
BENCHMARK(BM_find_peak)->Unit(benchmark::kMicrosecond);

// The walk after ten steps: ten visited zones are masked out of the trace.
void BM_find_next_peak(benchmark::State& state) {
    const auto s = spectrum().view();
    const marker_search::Settings settings = with_threshold(state.range(0) != 0);
    std::vector<int> walked;
    int at = 250000;
    for (int i = 0; i < 10; ++i)
        if (auto b = marker_search::find_next_peak(s, walked, at, s.power[at], settings))
            at = *b;
    for (auto _ : state) {
        std::vector<int> visited = walked;
        benchmark::DoNotOptimize(
            marker_search::find_next_peak(s, visited, at, s.power[at], settings));
    }
}
BENCHMARK(BM_find_next_peak)->Arg(0)->Arg(1)->ArgName("threshold")->Unit(benchmark::kMicrosecond);

// Without threshold the searched side's 90th percentile is selected (nth_element on a reused
// buffer); with threshold the side is scanned once.
void BM_find_right_peak(benchmark::State& state) {
    const auto s = spectrum().view();
    const marker_search::Settings settings = with_threshold(state.range(0) != 0);
    std::vector<double> scratch;
    for (auto _ : state)
        benchmark::DoNotOptimize(marker_search::find_right_peak(s, s.freq[1000], s.power[1000],
                                                                2.5e9, settings, scratch));
}
BENCHMARK(BM_find_right_peak)->Arg(0)->Arg(1)->ArgName("threshold")->Unit(benchmark::kMicrosecond);

void BM_find_left_peak(benchmark::State& state) {
    const auto s = spectrum().view();
    const marker_search::Settings settings = with_threshold(state.range(0) != 0);
    std::vector<double> scratch;
    for (auto _ : state)
        benchmark::DoNotOptimize(marker_search::find_left_peak(
            s, s.freq[POINTS - 1000], s.power[POINTS - 1000], 2.4e9, settings, scratch));
}
BENCHMARK(BM_find_left_peak)->Arg(0)->Arg(1)->ArgName("threshold")->Unit(benchmark::kMicrosecond);

void BM_point_right(benchmark::State& state) {
    const auto s = spectrum().view();
    for (auto _ : state)
        benchmark::DoNotOptimize(marker_search::right_point(s, s.freq[1000], with_threshold(true)));
}
BENCHMARK(BM_point_right)->Unit(benchmark::kMicrosecond);

void BM_continuous_peak(benchmark::State& state) {
    const auto s = spectrum().view();
    for (auto _ : state)
        benchmark::DoNotOptimize(marker_search::continuous_peak(s, -90.0));
}
BENCHMARK(BM_continuous_peak)->Unit(benchmark::kMicrosecond);

void BM_drag_snap(benchmark::State& state) {
    const auto s = spectrum().view();
    for (auto _ : state)
        benchmark::DoNotOptimize(marker_search::drag_snap(s, s.freq[5000], -60.0));
}
BENCHMARK(BM_drag_snap)->Unit(benchmark::kMicrosecond);

} // namespace

PLOT_BENCH_MAIN()
