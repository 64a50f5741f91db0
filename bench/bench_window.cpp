// The live window's cost on the GUI thread: the real MainWindow (rendered offscreen, its spectrum
// plot about 1600 pixels wide) connected to the simulated analyzer, which runs on a thread of
// its own so that making the blocks is not counted, in block capture mode with 32 768-sample
// blocks. Counted over a few seconds of captures: the GUI thread's CPU time per spectrum
// received and shown, how many spectra per second that is, and how many paints of the spectrum
// plot there were; then, untimed, how many layout passes a spectrum asks for. Figures are
// printed, never asserted.

#include "core/controller.h"
#include "core/dialogs.h"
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
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <functional>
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

private:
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

void BM_live_window_block_captures(benchmark::State& state) {
    SimulatorThread sim;
    if (sim.address().isEmpty()) {
        state.SkipWithError("the simulated analyzer did not start");
        return;
    }
    QuietDialogs dialogs;
    MainWindow window(sim.address(), QString(), false, false, qApp, nullptr);
    window.set_dialogs(&dialogs);
    bool connected = false, finished = false;
    QObject::connect(&window, &MainWindow::connection_finished, &window, [&](bool ok) {
        finished = true;
        connected = ok;
    });
    if (!wait_for([&] { return finished; }, 20000) || !connected) {
        state.SkipWithError("the window did not connect");
        return;
    }
    window.showNormal();
    window.setGeometry(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);

    SpecAController* controller = window.controller();
    long long captures = 0;
    int samples = 0;
    QObject::connect(controller, &SpecAController::capture_receive, &window,
                     [&](const SpecAStatePtr&, const QVector<double>&, const DataPacket* raw,
                         const QVector<double>&, const UsableBins*, const QVariant&) {
                         ++captures;
                         samples = raw ? raw->sample_count() : 0;
                     });
    // Block captures first (the window's panels settle their own settings for the mode), then
    // 40 MHz around 2.42 GHz at an RBW that makes the analyzer send 32 768 samples per block.
    controller->apply_settings({{"capturemode", "Capture"}});
    if (!wait_for([&] { return samples > 0; }, 20000)) {
        state.SkipWithError("no block captures");
        return;
    }
    controller->apply_settings({{"decimation", 1},
                                {"center", 2420e6},
                                {"span", 40e6},
                                {"fstart", 2400e6},
                                {"fstop", 2440e6}});
    // The RBW that gives 32 768-sample blocks depends on the window's block geometry; the first
    // of these that does.
    for (double rbw : {12400.0, 6200.0, 24800.0, 3100.0}) {
        controller->apply_settings({{"rbw", rbw}});
        if (wait_for([&] { return samples == BLOCK_SAMPLES; }, 5000))
            break;
    }
    if (samples != BLOCK_SAMPLES) {
        const std::string why =
            "no 32 768-sample block captures (blocks of " + std::to_string(samples) + ")";
        state.SkipWithError(why.c_str());
        return;
    }
    // Settled: FFT plans measured, read-outs laid out.
    const long long settle = captures + 50;
    wait_for([&] { return captures >= settle; }, 30000);

    QCustomPlot* plot = window.main_panel()->plot()->spectral_plot();
    auto* live = dynamic_cast<LivePlot*>(plot);
    EventCounter paints(QEvent::Paint);
    plot->installEventFilter(&paints);
    double cpu = 0.0, wall = 0.0;
    long long spectra = 0;
    int live0 = live ? live->live_refreshes() : 0, full0 = live ? live->full_replots() : 0;
    for (auto _ : state) {
        const long long c0 = captures;
        const double t0 = thread_cpu_seconds();
        QElapsedTimer clock;
        clock.start();
        // The window's own event loop, which sleeps while nothing is due (polling for events
        // here would count as the window's work).
        QEventLoop stretch;
        QTimer::singleShot(3000, &stretch, &QEventLoop::quit);
        stretch.exec();
        cpu += thread_cpu_seconds() - t0;
        wall += clock.elapsed() / 1000.0;
        spectra += captures - c0;
        if (samples != BLOCK_SAMPLES) {
            state.SkipWithError("the blocks changed size");
            break;
        }
    }
    plot->removeEventFilter(&paints);
    // The layout passes asked for on the GUI thread (one posted request each), counted on the
    // application in a stretch of its own after the timed ones, so the counting is not timed.
    EventCounter layouts(QEvent::LayoutRequest);
    const long long counted0 = captures;
    {
        qApp->installEventFilter(&layouts);
        QEventLoop stretch;
        QTimer::singleShot(1000, &stretch, &QEventLoop::quit);
        stretch.exec();
        qApp->removeEventFilter(&layouts);
    }
    state.counters["layout_requests_per_spectrum"] =
        layouts.count / std::max<double>(1.0, double(captures - counted0));
    const double n = std::max<double>(1.0, double(spectra));
    state.counters["gui_ms_per_spectrum"] = cpu * 1e3 / n;
    state.counters["spectra_per_s"] = spectra / std::max(wall, 1e-9);
    state.counters["gui_core_share"] = cpu / std::max(wall, 1e-9);
    state.counters["plot_paints_per_spectrum"] = paints.count / n;
    if (live) {
        state.counters["live_repaints_per_spectrum"] = (live->live_refreshes() - live0) / n;
        state.counters["full_replots_per_spectrum"] = (live->full_replots() - full0) / n;
    }
    state.counters["plot_width"] = plot->width();
    window.close();
}
BENCHMARK(BM_live_window_block_captures)->Iterations(3)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("NRX_DISCOVERY_TARGETS", "127.0.0.1:1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
