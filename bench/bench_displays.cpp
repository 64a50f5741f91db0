// One capture through the spectrum plot: Plot::capture_received with six live traces (two
// clear/write, max hold, min hold, two averaging), then a replot of the widget rendered
// offscreen at 1600 x 600, beside its limit (one min/max pass per pixel column over the six
// traces); and one trace's update in each mode at 500 000 points beside a plain loop doing the
// same arithmetic. Traces are warmed up (their averaging history full) before timing. Figures
// are printed, never asserted; see bench_rounds.h for the counters.

#include "displays/live_plot.h"
#include "displays/plot_tools.h"
#include "displays/trace.h"
#include "widgets/plot_window_widget.h"

#include <qcustomplot.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench_plot.h"

namespace {

struct PlotRig : PlotBench {
    explicit PlotRig(int points) {
        set_window(false, 2.4e9, 2.5e9);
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
        // Until the window is exposed, repaint() paints nothing and only the layers would be
        // timed.
        QElapsedTimer waited;
        waited.start();
        while (!(panel.windowHandle() && panel.windowHandle()->isExposed()) &&
               waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        plot->center_view(freq.first(), freq.last());
        plot->spectral_plot()->replot();
        // Fills the averaging history, so every timed capture also retires one.
        for (int i = 0; i < 12; ++i)
            capture();
        plot->spectral_plot()->replot();
    }

    void capture() {
        plot->capture_received(controller.state(), freq, nullptr, power[next], nullptr, QVariant());
        next = 1 - next;
    }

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

// The limit of a replot: each of the six traces reduced to its minimum and maximum per pixel
// column of the plot, in one plain pass.
void minmax_per_column(const std::vector<std::vector<double>>& traces, int columns,
                       std::vector<double>& lo, std::vector<double>& hi) {
    for (const std::vector<double>& t : traces) {
        const double* v = t.data();
        const int n = t.size();
        for (int c = 0; c < columns; ++c) {
            const int a = int(qint64(n) * c / columns), b = int(qint64(n) * (c + 1) / columns);
            double l = v[a], h = v[a];
            for (int i = a + 1; i < b; ++i) {
                l = std::min(l, v[i]);
                h = std::max(h, v[i]);
            }
            lo[c] = l;
            hi[c] = h;
        }
    }
    benchmark::DoNotOptimize(lo.data());
    benchmark::DoNotOptimize(hi.data());
}

// A capture as the window shows it: the capture handed to the plot, the repaint it queues run at
// once, and the widget painted where the repaint changed it (the paint buffers put together on
// the window's backing store), as the window paints it. The window repaints at most once per
// frame of the screen; here every capture is repainted.
void BM_capture_and_replot(benchmark::State& state) {
    PlotRig rig(static_cast<int>(state.range(0)));
    auto* p = static_cast<LivePlot*>(rig.plot->spectral_plot());
    auto ours = [&] {
        rig.capture();
        p->flush_live();
        p->repaint(p->last_live_region());
    };
    // Copies, so that the traces keep writing their data in place.
    std::vector<std::vector<double>> traces;
    for (Trace* t : rig.plot->traces())
        traces.emplace_back(t->data().cbegin(), t->data().cend());
    const int columns = p->axisRect()->width();
    std::vector<double> lo(columns), hi(columns);
    const int live0 = p->live_refreshes(), full0 = p->full_replots();
    EventCounter paints(QEvent::Paint);
    p->installEventFilter(&paints);
    time_beside_limit(
        state, ours, [&] { minmax_per_column(traces, columns, lo, hi); }, state.range(0),
        [&] {
            // How the captures were drawn: the share repainted by the live layers alone, and
            // by full replots.
            const double n = std::max<double>(1.0, double(state.iterations()));
            state.counters["live_share"] = (p->live_refreshes() - live0) / n;
            state.counters["full_share"] = (p->full_replots() - full0) / n;
            state.counters["paints"] = paints.count / n;
        });
    p->removeEventFilter(&paints);
}

// From 16 384 to 4 194 304 points (docs/benchmarks.md plots these), and 10 000 and 500 000.
BENCHMARK(BM_capture_and_replot)
    ->Arg(10000)
    ->RangeMultiplier(4)
    ->Range(16384, 4194304)
    ->Arg(500000)
    ->ArgName("points")
    ->Unit(benchmark::kMillisecond);

// One trace taking one 500 000-point capture (and handing it to its curve) in one mode, with
// averaging over 10 captures for Average; beside it the plain loop of the same arithmetic over
// plain arrays.
void BM_trace_update(benchmark::State& state) {
    constexpr int POINTS = 500000;
    const char* modes[] = {"Max Hold", "Min Hold", "Average"};
    const int mode = static_cast<int>(state.range(0));
    PlotRig rig(1000);
    rig.controller.apply_trace_options(1, {"mode"}, {QString::fromLatin1(modes[mode])});
    Trace* trace = rig.plot->traces().at(1);
    QVector<double> freq(POINTS);
    for (int i = 0; i < POINTS; ++i)
        freq[i] = 2.4e9 + 1e8 * i / (POINTS - 1);
    std::vector<QVector<double>> power(11);
    for (auto& p : power) {
        p.resize(POINTS);
        for (int i = 0; i < POINTS; ++i)
            p[i] = -100.0 + 10.0 * QRandomGenerator::global()->generateDouble();
    }
    std::size_t next = 0;
    auto ours = [&] {
        trace->update_curve(freq, power[next]);
        next = (next + 1) % power.size();
    };
    for (std::size_t i = 0; i < power.size() + 1; ++i)
        ours();

    // The plain loop: a running maximum or minimum, or a running sum with one capture leaving
    // and the mean written out.
    std::vector<double> data(POINTS, -100.0), sum(POINTS, 0.0), mean(POINTS);
    std::size_t k = 0;
    auto plain = [&] {
        const double* p = power[k].constData();
        const double* old = power[(k + 1) % power.size()].constData();
        k = (k + 1) % power.size();
        if (mode == 0) {
            for (int i = 0; i < POINTS; ++i)
                data[i] = std::max(data[i], p[i]);
        } else if (mode == 1) {
            for (int i = 0; i < POINTS; ++i)
                data[i] = std::min(data[i], p[i]);
        } else {
            for (int i = 0; i < POINTS; ++i) {
                sum[i] += p[i] - old[i];
                mean[i] = sum[i] * 0.1;
            }
        }
        benchmark::DoNotOptimize(data.data());
        benchmark::DoNotOptimize(mean.data());
    };
    time_beside_limit(state, ours, plain, POINTS);
    state.SetLabel(modes[mode]);
}
BENCHMARK(BM_trace_update)->DenseRange(0, 2)->ArgName("mode")->Unit(benchmark::kMicrosecond);

} // namespace

PLOT_BENCH_MAIN()
