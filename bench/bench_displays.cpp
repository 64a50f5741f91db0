// One capture through the spectrum plot: Plot::capture_received with six live traces (two
// clear/write, max hold, min hold, two averaging), then a replot of the widget rendered
// offscreen at 1600 x 600. Figures are printed, never asserted.

#include "core/controller.h"
#include "core/types/group.h"
#include "displays/plot_widget.h"
#include "widgets/plot_window_widget.h"

#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QRandomGenerator>
#include <QWidget>

#include <memory>

namespace {

struct PlotRig {
    explicit PlotRig(int points) {
        values::register_types();
        plot = new Plot(&controller, &panel);
        controller.apply_options({{"iq_plots", false}});
        controller.apply_settings(
            {{"center", 2.45e9}, {"span", 1e8}, {"fstart", 2.4e9}, {"fstop", 2.5e9}});
        controller.apply_app_options({{"selected_trace_tab", values::whole(0)}});
        // Averaging over 10 captures keeps the history of a 500 000-point trace near 40 MB.
        controller.apply_trace_options(-1, {"average"}, {values::real(10)});
        const char* modes[] = {"Clear/Write", "Max Hold", "Min Hold",
                               "Average",     "Average",  "Clear/Write"};
        for (int t = 0; t < 6; ++t)
            controller.apply_trace_options(t, {"mode"}, {QString::fromLatin1(modes[t])});
        controller.apply_plot_options({{"ref_level", values::real(0.0)}});

        freq.resize(points);
        for (int i = 0; i < points; ++i)
            freq[i] = 2.4e9 + 1e8 * i / (points - 1);
        for (auto& p : power) {
            p.resize(points);
            for (int i = 0; i < points; ++i)
                p[i] = -100.0 + 10.0 * QRandomGenerator::global()->generateDouble();
        }
        plot->spectral_window()->setGeometry(0, 0, 1600, 600);
        panel.resize(1600, 600);
        panel.show();
        plot->center_view(freq.first(), freq.last());
        plot->spectral_plot()->replot();
    }

    void capture() {
        plot->capture_received(controller.state(), freq, nullptr, power[next], nullptr, QVariant());
        next = 1 - next;
    }

    SpecAController controller{nullptr, nullptr};
    QWidget panel;
    Plot* plot = nullptr;
    QVector<double> freq;
    QVector<double> power[2];
    int next = 0;
};

void BM_capture_received(benchmark::State& state) {
    PlotRig rig(static_cast<int>(state.range(0)));
    for (auto _ : state)
        rig.capture();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_capture_received)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(500000)
    ->ArgName("points")
    ->Unit(benchmark::kMillisecond);

void BM_capture_and_replot(benchmark::State& state) {
    PlotRig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rig.capture();
        rig.plot->spectral_plot()->replot(QCustomPlot::rpImmediateRefresh);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_capture_and_replot)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(500000)
    ->ArgName("points")
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("NRX_DISCOVERY_TARGETS", "127.0.0.1:1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
