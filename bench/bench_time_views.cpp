// One block capture through the I/Q view: Plot::capture_received with the view on (the block
// calibrated to volts and laid on the I and Q curves), then the same with a replot of the view
// rendered offscreen at 1600 x 250; beside it the limit, one plain pass scaling the counts into
// two preallocated arrays of volts. Figures are printed, never asserted; see bench_rounds.h for
// the counters.

#include "displays/iq_view.h"

#include <qcustomplot.h>

#include <QRandomGenerator>

#include <cmath>
#include <vector>

#include "bench_plot.h"

namespace {

struct IqRig : PlotBench {
    explicit IqRig(int samples) {
        set_window(true, 2.44e9, 2.46e9);
        packet.stream_id = VRT_IFDATA_I14Q14;
        packet.sample_rate = 50e6;
        packet.reflevel = 20.0;
        packet.samples.resize(2 * samples);
        for (qint32& s : packet.samples)
            s = QRandomGenerator::global()->bounded(-8192, 8192);
        freq.resize(1001);
        for (int i = 0; i < freq.size(); ++i)
            freq[i] = 2.44e9 + 2e4 * i;
        power.fill(-100.0, freq.size());
        plot->iq_window()->setParent(&panel);
        plot->iq_window()->setGeometry(0, 0, 1600, 250);
        plot->iq_window()->show();
        panel.resize(1600, 250);
        panel.show();
        capture();
    }

    void capture() {
        plot->capture_received(controller.state(), freq, &packet, power, nullptr, QVariant());
    }

    DataPacket packet;
    QVector<double> freq;
    QVector<double> power;
};

// The limit: the counts scaled to volts into two arrays, one pass.
struct PlainScale {
    explicit PlainScale(const DataPacket& p) : packet(p), i(p.sample_count()), q(i.size()) {}
    void operator()() {
        const double k = std::sqrt(2 * 50 * 0.1) / 8192;
        const qint32* s = packet.samples.constData();
        for (std::size_t n = 0; n < i.size(); ++n) {
            i[n] = s[2 * n] * k;
            q[n] = s[2 * n + 1] * k;
        }
        benchmark::DoNotOptimize(i.data());
        benchmark::DoNotOptimize(q.data());
    }
    const DataPacket& packet;
    std::vector<double> i, q;
};

void BM_iq_update(benchmark::State& state) {
    IqRig rig(static_cast<int>(state.range(0)));
    time_beside_limit(
        state, [&] { rig.capture(); }, PlainScale(rig.packet), state.range(0));
}
BENCHMARK(BM_iq_update)
    ->Arg(8192)
    ->Arg(32768)
    ->Arg(131072)
    ->ArgName("samples")
    ->Unit(benchmark::kMicrosecond);

void BM_iq_update_and_replot(benchmark::State& state) {
    IqRig rig(static_cast<int>(state.range(0)));
    QCustomPlot* p = rig.plot->iq_window();
    auto ours = [&] {
        rig.capture();
        p->replot(QCustomPlot::rpImmediateRefresh);
    };
    time_beside_limit(state, ours, PlainScale(rig.packet), state.range(0));
}
BENCHMARK(BM_iq_update_and_replot)
    ->Arg(8192)
    ->Arg(32768)
    ->Arg(131072)
    ->ArgName("samples")
    ->Unit(benchmark::kMillisecond);

} // namespace

PLOT_BENCH_MAIN()
