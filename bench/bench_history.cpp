// The history displays' costs on the GUI thread: a waterfall row of 6 000 bins (model append and
// hand-over to the renderer), the reduction of a 500 000-point capture, a frame's paint, and the
// persistence update of a 500 000-point capture at 1600 x 600. The renderer's own per-frame work
// (one scale) is measured too, for reference. Figures are printed, never asserted.
//
// bench_history --memwatch-seconds=N --address=HOST:PORT [--memwatch-interval=S]
// runs the window against the analyzer at HOST:PORT with the waterfall and persistence displays
// on for N seconds and prints the resident size every S seconds (default 30): what
// scripts/memwatch runs.

#include "core/controller.h"
#include "core/types/group.h"
#include "displays/persistence_plot_widget.h"
#include "displays/waterfall_model.h"
#include "displays/waterfall_renderer.h"
#include "displays/waterfall_widget.h"
#include "window/main_window.h"

#include "bench_rounds.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

QVector<double> noise(int n, double level) {
    QVector<double> out(n);
    QRandomGenerator rng(7);
    for (double& v : out)
        v = level + rng.generateDouble() * 10;
    return out;
}

// GUI-thread share of one row: the model appends (and signals), the renderer queues it; the
// rendering thread draws meanwhile.
void BM_WaterfallRowGuiThread(benchmark::State& state) {
    const int bins = static_cast<int>(state.range(0));
    WaterfallModel model(std::nullopt, 600);
    _WaterfallImageRenderer renderer(&model, QVector<QRgb>(256, qRgb(0, 0, 0)), -160, 10, 30);
    QObject::connect(&model, &WaterfallModel::sigNewDataRow, &renderer,
                     &_WaterfallImageRenderer::add_image_row);
    renderer.onImageResize(QSize(1600, 300), QSize(-1, -1));
    renderer.start_thread();
    model.reset(noise(bins, 0));
    const QVector<double> row = noise(bins, -90);
    for (auto _ : state) {
        model.add_row(row);
        // Stands in for the GUI thread's frame timer.
        renderer.onFPSTimer();
    }
    renderer.stop_thread();
}
BENCHMARK(BM_WaterfallRowGuiThread)->Arg(6000)->Unit(benchmark::kMicrosecond);

void BM_ReduceCapture(benchmark::State& state) {
    const QVector<double> capture = noise(static_cast<int>(state.range(0)), -90);
    for (auto _ : state)
        benchmark::DoNotOptimize(power_resample_smaller(capture, 6000));
}
BENCHMARK(BM_ReduceCapture)->Arg(500000)->Unit(benchmark::kMicrosecond);

// The renderer's work for one frame: a row coloured into the ring and the image scaled to the
// widget (rendering thread; run here without the thread).
void BM_RendererFrame(benchmark::State& state) {
    WaterfallModel model(std::nullopt, 600);
    _WaterfallImageRenderer renderer(&model, QVector<QRgb>(256, qRgb(0, 0, 0)), -160, 10, 30);
    QObject::connect(&model, &WaterfallModel::sigNewDataRow, &renderer,
                     &_WaterfallImageRenderer::add_image_row);
    renderer.onImageResize(QSize(1600, 600), QSize(-1, -1));
    model.reset(noise(6000, 0));
    const QVector<double> row = noise(6000, -90);
    model.add_row(row);
    renderer.process_pending();
    for (auto _ : state) {
        model.add_row(row);
        renderer.process_pending();
    }
}
BENCHMARK(BM_RendererFrame)->Unit(benchmark::kMicrosecond);

// What the GUI thread does per frame: take the finished image and paint it.
void BM_FramePaint(benchmark::State& state) {
    _WaterfallImageWidget widget(false, true);
    widget.resize(1600, 600);
    widget.show();
    QCoreApplication::processEvents();
    QImage frame(1600, 600, QImage::Format_ARGB32_Premultiplied);
    frame.fill(qRgb(10, 20, 200));
    for (auto _ : state) {
        widget.onWaterfallImageUpdate(frame);
        widget.repaint();
    }
}
BENCHMARK(BM_FramePaint)->Unit(benchmark::kMicrosecond);

// The persistence display at 1600 x 600 taking 500 000-point captures (noise of 10 dB, two
// captures in turn), beside its limit: one plain pass over the plot area's pixels doing what a
// row must do to an image of brightness at the least (decay every pixel and add the new curve's
// hits). The row alone stamps its curve; drawing happens once per frame of the screen, timed
// with a row in the second benchmark (the image coloured, the widget painted).
struct PersistenceRig {
    explicit PersistenceRig(int points)
        : plot(&controller, "decay_with_data", decay_fn_EXPONENTIAL) {
        plot.resize(1600, 600);
        plot.xAxis->setRange(0, points - 1);
        plot.yAxis->setRange(-160, 10);
        plot.show();
        QCoreApplication::processEvents();
        x.resize(points);
        for (int i = 0; i < points; ++i)
            x[i] = i;
        y[0] = noise(points, -90);
        y[1] = noise(points, -95);
        row();
        // Painted once, as a window on the screen has been (before that, every loop here ran
        // two to four times slower on this machine, ours and the limit alike).
        plot.flush_live();
        plot.repaint();
        const QSize s = plot.accumulated_size();
        acc.assign(size_t(s.width()) * size_t(s.height()), 0.0f);
        mask.assign(acc.size(), 0);
        for (const QPoint& p : plot.last_hits())
            mask[size_t(p.y()) * size_t(s.width()) + size_t(p.x())] = 1;
    }
    void row() {
        plot.plot(x, y[next]);
        next ^= 1;
    }
    // The plain pass: every pixel decayed once and the hits added, clipped to 0..1, and set to 0
    // once it can no longer show (so that it never slows down in subnormal numbers).
    __attribute__((noinline)) void plain() {
        float* a = acc.data();
        const quint8* m = mask.data();
        const size_t n = acc.size();
        for (size_t i = 0; i < n; ++i) {
            const float v = a[i] * 0.933033f + float(m[i]);
            a[i] = v < 1e-3f ? 0.0f : std::min(1.0f, v);
        }
        benchmark::DoNotOptimize(a);
    }
    SpecAController controller{nullptr, nullptr};
    PersistencePlotWidget plot;
    QVector<double> x;
    QVector<double> y[2];
    int next = 0;
    std::vector<float> acc;
    std::vector<quint8> mask;
};

void BM_PersistenceCapture(benchmark::State& state) {
    PersistenceRig rig(static_cast<int>(state.range(0)));
    for (auto _ : state)
        rig.row();
    report_limit(state, interleaved_rounds([&] { rig.row(); }, [&] { rig.plain(); }));
    state.counters["plot_area_px"] = double(rig.acc.size());
}
BENCHMARK(BM_PersistenceCapture)->Arg(500000)->Unit(benchmark::kMillisecond);

void BM_PersistenceCaptureAndFrame(benchmark::State& state) {
    PersistenceRig rig(static_cast<int>(state.range(0)));
    auto ours = [&] {
        rig.row();
        rig.plot.flush_live();
        rig.plot.repaint();
    };
    for (auto _ : state)
        ours();
    report_limit(state, interleaved_rounds(ours, [&] { rig.plain(); }));
}
BENCHMARK(BM_PersistenceCaptureAndFrame)->Arg(500000)->Unit(benchmark::kMillisecond);

long resident_kib() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4 : -1;
}

QString option(int argc, char** argv, const char* name) {
    const size_t len = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, len) == 0 && argv[i][len] == '=')
            return QString::fromLocal8Bit(argv[i] + len + 1);
    return QString();
}

int memwatch(const QString& address, int seconds, int interval) {
    values::register_types();
    MainWindow window(address, QString(), false, false, qApp);
    QObject::connect(&window, &MainWindow::connection_finished, &window, [&](bool ok) {
        if (!ok) {
            std::printf("memwatch: could not connect to %s\n", qPrintable(address));
            QCoreApplication::exit(1);
            return;
        }
        window.controller()->apply_options({{"waterfall_plot", true}, {"persistence_plot", true}});
    });
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    auto report = [start] {
        std::printf("%6.0f s  resident %8ld KiB\n",
                    (QDateTime::currentMSecsSinceEpoch() - start) / 1000.0, resident_kib());
        std::fflush(stdout);
    };
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &window, report);
    ticker.start(interval * 1000);
    QTimer::singleShot(seconds * 1000, &window, [&] {
        report();
        QCoreApplication::exit(0);
    });
    report();
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("NRX_DISCOVERY_TARGETS", qgetenv("NRX_DISCOVERY_TARGETS").isEmpty()
                                         ? QByteArray("127.0.0.1:1")
                                         : qgetenv("NRX_DISCOVERY_TARGETS"));
    const QString seconds = option(argc, argv, "--memwatch-seconds");
    if (!seconds.isEmpty()) {
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        const QString interval = option(argc, argv, "--memwatch-interval");
        return memwatch(option(argc, argv, "--address"), seconds.toInt(),
                        interval.isEmpty() ? 30 : std::max(1, interval.toInt()));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    values::register_types();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
