#pragma once
// Test support: a plot bench fed by the real capture loop: the simulated analyzer on a free
// loopback port, our device library and the controller, with every broadcast spectrum logged
// after the Plot has taken it. GUI thread only.

#include "support/plot_bench.h"
#include "support/sim_device.h"

#include "device/nrx.h"
#include "simulator.h"

#include <QList>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

// A scene of thermal noise and what is added to it: `noise_figure` dB, no ripple, the I/Q DC
// offset far below the noise.
inline Scene thermal_scene(double noise_figure) {
    Scene s;
    s.noise_figure = noise_figure;
    s.ripple_db = 0.0;
    s.iq_dc_offset_dbfs = -120.0;
    return s;
}

inline SimulatorOptions with_scene(const Scene& scene) {
    SimulatorOptions o;
    o.scene = scene;
    return o;
}

struct LoggedCapture {
    QVector<double> freq;
    QVector<double> power;
};

// Bench: PlotBench or an area's own bench built on it.
template <class Bench = PlotBench> struct LivePlotRig {
    static constexpr int WAIT_MS = 20000;

    explicit LivePlotRig(const SimulatorOptions& options = SimulatorOptions()) : sim(options) {
        // Connected after the Plot's own, so a logged capture is one the Plot has drawn.
        QObject::connect(
            bench.controller.get(), &SpecAController::capture_receive, bench.controller.get(),
            [this](const SpecAStatePtr&, const QVector<double>& freq, const DataPacket*,
                   const QVector<double>& power, const UsableBins*, const QVariant&) {
                captures.append({freq, power});
            });
    }

    // Connects the analyzer and hands it to the controller; true once its preset is through.
    bool attach() {
        dev = connect_to_simulator(sim, WAIT_MS);
        if (!dev)
            return false;
        QSignalSpy preset(bench.controller.get(), &SpecAController::preset_in_progress);
        bench.controller->set_device(dev);
        return preset.wait(WAIT_MS);
    }

    // A window start..start+span (Hz); true once the last three of the captures that came since
    // cover it.
    bool settle_on(double start, double span) {
        const qsizetype from = captures.size();
        SpecAController* c = bench.controller.get();
        c->apply_settings({{"center", start + span / 2},
                           {"span", span},
                           {"fstart", start},
                           {"fstop", start + span}});
        c->apply_device_settings({{"freq", start + span / 2}});
        return QTest::qWaitFor(
            [&] {
                if (captures.size() - from < 3)
                    return false;
                for (qsizetype i = captures.size() - 3; i < captures.size(); ++i) {
                    const auto& f = captures[i].freq;
                    if (f.isEmpty() || std::abs(f.first() - start) > span * 0.05 ||
                        std::abs(f.last() - (start + span)) > span * 0.05 ||
                        f.size() != captures.last().freq.size())
                        return false;
                }
                return true;
            },
            WAIT_MS);
    }

    // True once `count` more captures have arrived.
    bool wait_captures(int count) {
        const qsizetype target = captures.size() + count;
        return QTest::qWaitFor([&] { return captures.size() >= target; }, WAIT_MS);
    }

    // Declared first so that it outlives the controller that logs into it.
    QList<LoggedCapture> captures;
    Bench bench;
    NrxSimulator sim;
    std::shared_ptr<NRX> dev;
};
