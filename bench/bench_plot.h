#pragma once
// What the plot benchmarks share: a spectrum Plot on a controller without an analyzer, set to one
// frequency window; the timing loop that runs a capture (and its replot) beside its limit; and
// the program's main, which renders offscreen.

#include "core/controller.h"
#include "core/types/group.h"
#include "displays/plot_widget.h"

#include "bench_rounds.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

struct PlotBench {
    PlotBench() {
        values::register_types();
        plot = new Plot(&controller, &panel);
    }

    // The settings every plot benchmark starts from (after its listeners are in place).
    void set_window(bool iq_plots, double fstart, double fstop) {
        controller.apply_options({{"iq_plots", iq_plots}});
        controller.apply_settings({{"center", (fstart + fstop) / 2},
                                   {"span", fstop - fstart},
                                   {"fstart", fstart},
                                   {"fstop", fstop}});
        controller.apply_app_options({{"selected_trace_tab", values::whole(0)}});
    }

    SpecAController controller{nullptr, nullptr};
    QWidget panel;
    Plot* plot = nullptr;
};

struct NoAfterLoop {
    void operator()() const {}
};

// Runs `ours` in the benchmark's own loop, lets `after_loop` read what the loop left, then
// reports `ours` beside `limit` measured in interleaved rounds (bench_rounds.h), with `items`
// items processed per call.
template <class F, class G, class H = NoAfterLoop>
void time_beside_limit(benchmark::State& state, F ours, G limit, long long items,
                       H after_loop = H()) {
    for (auto _ : state)
        ours();
    after_loop();
    report_limit(state, interleaved_rounds(ours, limit));
    state.SetItemsProcessed(state.iterations() * items);
}

// main() of a plot benchmark: offscreen unless told otherwise, discovery kept on loopback.
#define PLOT_BENCH_MAIN()                                                                          \
    int main(int argc, char** argv) {                                                              \
        qputenv("NRX_DISCOVERY_TARGETS", "127.0.0.1:1");                                           \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                        \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        QApplication app(argc, argv);                                                              \
        benchmark::Initialize(&argc, argv);                                                        \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        return 0;                                                                                  \
    }
