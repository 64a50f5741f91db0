#pragma once
// The accuracy area: what the analyzer shows against scenes whose truth is written down (tone
// levels and frequencies, the resolution filter's width, the noise floor, channel power and
// occupied bandwidth), through the controller the window and the remote port both use, with the
// simulated analyzer behind the real device library. GUI thread only.

#include "support/sim_device.h"

#include "core/controller.h"
#include "simulator.h"

#include <QVector>
#include <QtTest>

#include <memory>

// One broadcast spectrum: a frequency (Hz) and a power (dBm) per point.
struct Spectrum {
    QVector<double> freq;
    QVector<double> power;
    // Index of the highest point within `width` Hz of f (-1 when none).
    int peak_near(double f, double width) const;
    double spacing() const {
        return freq.size() > 1 ? (freq.last() - freq.first()) / (freq.size() - 1) : 0.0;
    }
};

// A scene without the simulator's own imperfections that would blur a reading: no ripple, no
// spurs and no I/Q offset (the flattening and the spur mitigation have tests of their own).
Scene clean_scene();

// The simulated analyzer with `scene`, connected and attached to a controller the way the window
// does it; the capture loop paused, so each reading is one capture asked for.
struct AccuracyBench {
    explicit AccuracyBench(const Scene& scene);
    ~AccuracyBench();

    // One attached bench kept between the rows of a test class, set to `scene` and the
    // "Analyzer" measurement mode (attaching anew for every row would double the time the
    // area takes); null when it does not come up. release() ends it: call it from the class's
    // cleanupTestCase.
    static AccuracyBench* shared(const Scene& scene);
    static void release();

    // Connects and waits out the preset; false when the analyzer does not come up.
    bool attach();
    // The view from start to stop (Hz) at a hand-set RBW (Hz) with `detector` and attenuation
    // (dB); the automatic mode then picks sweep or block capture and the decimation.
    void view(double start, double stop, double rbw, const QString& detector = "Peak",
              int attenuation = 0);
    // One capture at the settings in force (a capture still in flight is waited out first and
    // not taken).
    bool single(Spectrum* out);
    // The capture mode and decimation the view runs in, for messages.
    QString mode() const;

    NrxSimulator sim;
    std::shared_ptr<NRX> dev;
    SpecAController c{nullptr, nullptr};
    int captures = 0;
    Spectrum last;
};
