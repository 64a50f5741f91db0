// The live window's cost: the real MainWindow (1920 x 1080, its spectrum plot about 1230
// pixels wide) connected to the simulated analyzer, which runs on a thread of its own so that
// making the blocks is not counted. Run it on a real X server (QT_QPA_PLATFORM=xcb under Xvfb,
// as scripts/bench-window does) as well as offscreen.
//
// BM_live_window_block_captures: block captures of 32 768 samples; over a few seconds, the GUI
// thread's CPU time per spectrum received and shown beside its limit, measured between the
// stretches in the same run: processing one such block (transform and trim) plus a bare widget
// painting one plot-sized image to the same screen. Also spectra and paints of the spectrum
// plot per second, beside the screen's frame rate; then, untimed, how many layout passes a
// spectrum asks for.
//
// BM_monitoring_setup: a 100 MHz sweep at 200 kHz RBW with the spectrogram, the persistence
// display and a recording on: the share of a core the window takes (every thread of the process
// but the simulator's) and its GUI thread's share. Figures are printed, never asserted.

#include "core/controller.h"
#include "core/dialogs.h"
#include "core/edit_rules.h"
#include "device/capture_device.h"
#include "device/dsp.h"
#include "device/properties.h"
#include "device/resolution.h"
#include "displays/live_plot.h"
#include "displays/plot_widget.h"
#include "simulator.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include "bench_rounds.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace {

constexpr int BLOCK_SAMPLES = 32768;
constexpr int WINDOW_WIDTH = 1920;
constexpr int WINDOW_HEIGHT = 1080;

bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The simulated analyzer on a thread of its own (free loopback ports).
class SimulatorThread {
public:
    SimulatorThread() {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                m_sim = std::make_unique<NrxSimulator>(SimulatorOptions());
                if (m_sim->start())
                    m_address = m_sim->address();
                if (pthread_getcpuclockid(pthread_self(), &m_clock) != 0)
                    m_clock = clockid_t(-1);
            },
            Qt::BlockingQueuedConnection);
    }
    ~SimulatorThread() {
        QThread* here = QThread::currentThread();
        QMetaObject::invokeMethod(
            &m_anchor,
            [this, here] {
                m_sim.reset();
                m_anchor.moveToThread(here);
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString address() const { return m_address; }
    // CPU seconds the simulator's thread has used so far.
    double cpu_seconds() const {
        timespec ts{};
        if (m_clock == clockid_t(-1) || clock_gettime(m_clock, &ts) != 0)
            return 0.0;
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }

private:
    clockid_t m_clock = clockid_t(-1);
    QThread m_thread;
    QObject m_anchor;
    std::unique_ptr<NrxSimulator> m_sim;
    QString m_address;
};

class QuietDialogs : public Dialogs {
public:
    void warning(const QString&, const QString&) override {}
    void information(const QString&, const QString&) override {}
    QString open_file_name(const QString&, const QString&, const QString&) override { return {}; }
    QString save_file_name(const QString&, const QString&, const QString&) override { return {}; }
};

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The window connected to the simulator, with its captures and the spectrum plot's paints
// counted.
struct WindowRig {
    explicit WindowRig(benchmark::State& state) : state(state) {
        if (sim.address().isEmpty()) {
            state.SkipWithError("the simulated analyzer did not start");
            return;
        }
        window =
            std::make_unique<MainWindow>(sim.address(), QString(), false, false, qApp, nullptr);
        window->set_dialogs(&dialogs);
        bool connected = false, finished = false;
        QObject::connect(window.get(), &MainWindow::connection_finished, window.get(),
                         [&](bool ok) {
                             finished = true;
                             connected = ok;
                         });
        if (!wait_for([&] { return finished; }, 20000) || !connected) {
            state.SkipWithError("the window did not connect");
            return;
        }
        window->showNormal();
        window->setGeometry(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);
        controller = window->controller();
        QObject::connect(controller, &SpecAController::capture_receive, window.get(),
                         [this](const SpecAStatePtr&, const QVector<double>&, const DataPacket* raw,
                                const QVector<double>&, const UsableBins*, const QVariant&) {
                             ++captures;
                             samples = raw ? raw->sample_count() : 0;
                         });
        plot = window->main_panel()->plot()->spectral_plot();
        plot->installEventFilter(&paints);
        ok = true;
    }
    ~WindowRig() {
        if (plot)
            plot->removeEventFilter(&paints);
        // Hidden, not closed: closing the window ends the application's event loop, and the
        // next benchmark needs it.
        if (window)
            window->hide();
    }

    // One stretch of the window's own event loop, which sleeps while nothing is due (polling
    // for events here would count as the window's work).
    struct Stretch {
        double gui_s = 0, window_s = 0, wall_s = 0;
        long long spectra = 0, paints = 0;
    };
    Stretch run(int ms) {
        Stretch r;
        const long long c0 = captures, p0 = paints.count;
        const double gui0 = thread_cpu_seconds(), proc0 = process_cpu_seconds();
        const double sim0 = sim.cpu_seconds();
        QElapsedTimer clock;
        clock.start();
        QEventLoop stretch;
        QTimer::singleShot(ms, &stretch, &QEventLoop::quit);
        stretch.exec();
        r.wall_s = clock.elapsed() / 1000.0;
        r.gui_s = thread_cpu_seconds() - gui0;
        r.window_s = (process_cpu_seconds() - proc0) - (sim.cpu_seconds() - sim0);
        r.spectra = captures - c0;
        r.paints = paints.count - p0;
        return r;
    }

    benchmark::State& state;
    SimulatorThread sim;
    QuietDialogs dialogs;
    std::unique_ptr<MainWindow> window;
    SpecAController* controller = nullptr;
    QCustomPlot* plot = nullptr;
    EventCounter paints{QEvent::Paint};
    long long captures = 0;
    int samples = 0;
    bool ok = false;
};

// A widget that paints one image of the plot's size and nothing else.
class BarePlotImage : public QWidget {
public:
    explicit BarePlotImage(QSize size) : image(size, QImage::Format_ARGB32_Premultiplied) {
        image.fill(QColor(20, 20, 20));
        QPainter p(&image);
        p.setPen(QColor(255, 200, 0));
        for (int x = 0; x + 1 < size.width(); ++x)
            p.drawLine(x, size.height() / 2 + (x * 7919) % 40, x + 1,
                       size.height() / 2 + ((x + 1) * 7919) % 40);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowFlag(Qt::FramelessWindowHint);
        resize(size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, image);
    }

private:
    QImage image;
};

// The limit of one spectrum, in CPU seconds of this thread: processing one block as the
// analyzer sends it for these settings (transform and trim to the usable bins), and a bare
// widget of the plot's size painting one image to the same screen. Each is the least over
// `rounds` rounds of several calls.
struct SpectrumLimit {
    SpectrumLimit(QSize plot_size, const QPoint& at) : widget(plot_size) {
        NrxSimulator synth{SimulatorOptions()};
        const NrxSimulator::Block b = synth.synthesize("SH", 2420e6, BLOCK_SAMPLES, 1, 0.0);
        const CaptureGeometry g = capture_geometry(Q7300XProperties(), "SH", 1);
        pkt.stream_id = g.stream_id;
        pkt.samples = b.samples;
        ctx = {{"reflevel", b.reflevel},
               {"rffreq", 2420e6},
               {"samplerate", g.sample_rate},
               {"bandwidth", g.bandwidth},
               {"samples", qlonglong(BLOCK_SAMPLES)},
               {"decimation", qlonglong(1)},
               {"usable_start", g.usable_start},
               {"usable_stop", g.usable_stop}};
        widget.move(at);
    }
    double process() {
        const QVector<double> p = compute_fft(nullptr, pkt, ctx, false, false, 1,
                                              std::numeric_limits<double>::quiet_NaN());
        const TrimResult t =
            trim_to_usable_fstart_fstop(p, usable_bin_range(ctx, p.size()), 2400e6, 2440e6);
        benchmark::DoNotOptimize(t.power.constData());
        return t.fstart;
    }
    // Per spectrum, seconds; the widget is shown only meanwhile. The paint is counted twice: on
    // this thread alone, and on every thread of the process but the simulator's (the raster
    // engine hands parts of large drawings to a thread pool).
    void measure(const SimulatorThread& sim, int rounds = 4) {
        widget.show();
        wait_for([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); }, 5000);
        widget.repaint();
        auto transform = [&] { process(); };
        const int calls = calls_for(transform, 0.03);
        for (int r = 0; r < rounds; ++r) {
            processing_s = std::min(processing_s, per_call(transform, calls));
            const double t0 = thread_cpu_seconds(), w0 = process_cpu_seconds() - sim.cpu_seconds();
            constexpr int PAINTS = 40;
            for (int i = 0; i < PAINTS; ++i)
                widget.repaint();
            paint_s = std::min(paint_s, (thread_cpu_seconds() - t0) / PAINTS);
            paint_window_s =
                std::min(paint_window_s, (process_cpu_seconds() - sim.cpu_seconds() - w0) / PAINTS);
        }
        widget.hide();
    }
    double gui_s() const { return processing_s + paint_s; }
    double window_s() const { return processing_s + paint_window_s; }
    BarePlotImage widget;
    DataPacket pkt;
    OptionMap ctx;
    double processing_s = std::numeric_limits<double>::infinity();
    double paint_s = std::numeric_limits<double>::infinity();
    double paint_window_s = std::numeric_limits<double>::infinity();
};

void BM_live_window_block_captures(benchmark::State& state) {
    WindowRig rig(state);
    if (!rig.ok)
        return;
    SpecAController* controller = rig.controller;
    // Block captures first (the window's panels settle their own settings for the mode), then
    // 40 MHz around 2.42 GHz at an RBW that makes the analyzer send 32 768 samples per block.
    controller->apply_settings({{"capturemode", "Capture"}});
    if (!wait_for([&] { return rig.samples > 0; }, 20000)) {
        state.SkipWithError("no block captures");
        return;
    }
    controller->apply_settings({{"decimation", 1},
                                {"center", 2420e6},
                                {"span", 40e6},
                                {"fstart", 2400e6},
                                {"fstop", 2440e6}});
    // The RBW that gives 32 768-sample blocks depends on the window's block geometry (the -3 dB
    // width of a block at the converter's rate); the first of these that does.
    QList<double> rbws;
    for (double rate : {200e6, 100e6, 50e6, 400e6})
        rbws << resolution::rbw_of_block(rate, BLOCK_SAMPLES);
    for (double rbw : rbws) {
        // As an operator types it: an RBW entry turns the automatic RBW off.
        edit_rules::run(*controller, edit_rules::rbw_entered(*controller->state(), rbw));
        if (wait_for([&] { return rig.samples == BLOCK_SAMPLES; }, 5000))
            break;
    }
    if (rig.samples != BLOCK_SAMPLES) {
        const std::string why =
            "no 32 768-sample block captures (blocks of " + std::to_string(rig.samples) + ")";
        state.SkipWithError(why.c_str());
        return;
    }
    // Settled: FFT plans measured, read-outs laid out.
    const long long settle = rig.captures + 50;
    wait_for([&] { return rig.captures >= settle; }, 30000);

    auto* live = dynamic_cast<LivePlot*>(rig.plot);
    SpectrumLimit limit(rig.plot->size(), rig.plot->mapToGlobal(QPoint(0, 0)));
    double cpu = 0.0, window_cpu = 0.0, wall = 0.0;
    long long spectra = 0, paints = 0;
    const int live0 = live ? live->live_refreshes() : 0, full0 = live ? live->full_replots() : 0;
    for (auto _ : state) {
        const WindowRig::Stretch r = rig.run(3000);
        cpu += r.gui_s;
        window_cpu += r.window_s;
        wall += r.wall_s;
        spectra += r.spectra;
        paints += r.paints;
        if (rig.samples != BLOCK_SAMPLES) {
            const std::string why = "the blocks changed size (to " + std::to_string(rig.samples) +
                                    ", RBW " + std::to_string(controller->state()->rbw()) + " Hz)";
            state.SkipWithError(why.c_str());
            break;
        }
        // Between stretches, untimed for the window: the limit, then the window shown again
        // whole before the next stretch.
        limit.measure(rig.sim);
        wait_for([] { return false; }, 200);
    }
    // The layout passes asked for on the GUI thread (one posted request each), counted on the
    // application in a stretch of its own after the timed ones, so the counting is not timed.
    EventCounter layouts(QEvent::LayoutRequest);
    const long long counted0 = rig.captures;
    {
        qApp->installEventFilter(&layouts);
        QEventLoop stretch;
        QTimer::singleShot(1000, &stretch, &QEventLoop::quit);
        stretch.exec();
        qApp->removeEventFilter(&layouts);
    }
    state.counters["layout_requests_per_spectrum"] =
        layouts.count / std::max<double>(1.0, double(rig.captures - counted0));
    const double n = std::max<double>(1.0, double(spectra));
    // GUI thread beside the limit on one thread; the window's every thread (but the simulator's)
    // beside the limit counted the same way.
    const double ms = cpu * 1e3 / n, window_ms = window_cpu * 1e3 / n;
    state.counters["gui_ms_per_spectrum"] = ms;
    state.counters["limit_ms"] = limit.gui_s() * 1e3;
    state.counters["x_limit"] = ms / (limit.gui_s() * 1e3);
    state.counters["window_ms_per_spectrum"] = window_ms;
    state.counters["window_limit_ms"] = limit.window_s() * 1e3;
    state.counters["window_x_limit"] = window_ms / (limit.window_s() * 1e3);
    state.counters["limit_processing_ms"] = limit.processing_s * 1e3;
    state.counters["limit_paint_ms"] = limit.paint_s * 1e3;
    state.counters["spectra_per_s"] = spectra / std::max(wall, 1e-9);
    state.counters["paints_per_s"] = paints / std::max(wall, 1e-9);
    const QScreen* screen = rig.plot->screen();
    const double hz = screen && screen->refreshRate() >= 1.0 ? screen->refreshRate() : 60.0;
    state.counters["screen_hz"] = hz;
    state.counters["gui_core_share"] = cpu / std::max(wall, 1e-9);
    if (live) {
        state.counters["live_repaints_per_spectrum"] = (live->live_refreshes() - live0) / n;
        state.counters["full_replots_per_spectrum"] = (live->full_replots() - full0) / n;
    }
    state.counters["plot_width"] = rig.plot->width();
    state.SetLabel(QGuiApplication::platformName().toStdString());
}
BENCHMARK(BM_live_window_block_captures)->Iterations(3)->Unit(benchmark::kSecond);

void BM_monitoring_setup(benchmark::State& state) {
    WindowRig rig(state);
    if (!rig.ok)
        return;
    SpecAController* controller = rig.controller;
    controller->apply_options({{"waterfall_plot", true}, {"persistence_plot", true}});
    controller->apply_settings({{"capturemode", "Sweep"}});
    controller->apply_settings({{"center", 2450e6}, {"span", 100e6}});
    edit_rules::run(*controller, edit_rules::rbw_entered(*controller->state(), 200e3));
    QTemporaryDir dir;
    controller->start_csv_export(dir.filePath("monitoring.csv"), "monitoring");
    const long long settle = rig.captures + 20;
    if (!wait_for([&] { return rig.captures >= settle; }, 30000)) {
        state.SkipWithError("no sweeps");
        return;
    }
    double gui = 0.0, window = 0.0, wall = 0.0;
    long long spectra = 0, paints = 0;
    for (auto _ : state) {
        const WindowRig::Stretch r = rig.run(3000);
        gui += r.gui_s;
        window += r.window_s;
        wall += r.wall_s;
        spectra += r.spectra;
        paints += r.paints;
    }
    controller->stop_csv_export();
    wall = std::max(wall, 1e-9);
    state.counters["window_core_share"] = window / wall;
    state.counters["gui_core_share"] = gui / wall;
    state.counters["spectra_per_s"] = spectra / wall;
    state.counters["paints_per_s"] = paints / wall;
    state.counters["window_ms_per_spectrum"] = window * 1e3 / std::max<double>(1.0, spectra);
    state.SetLabel(QGuiApplication::platformName().toStdString());
}
BENCHMARK(BM_monitoring_setup)->Iterations(3)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("NRX_DISCOVERY_TARGETS", "127.0.0.1:1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Each benchmark hides its window; the next one still needs the event loop.
    app.setQuitOnLastWindowClosed(false);
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
