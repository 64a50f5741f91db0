#pragma once
// Agc: the automatic gain control of the sideband and CW demodulators. It follows the peak of
// the channel's envelope (the magnitude of the complex channel signal, which is smooth, unlike
// the peaks of its real part), attacks at once, holds the peak for a while and only then lets
// the gain rise slowly, so that speech and multi-tone signals are not pumped between their
// syllables or beats. One thread at a time.

#include "fir.h"

namespace demod {

class Agc {
public:
    static constexpr double TARGET = 0.5;     // output peak, full scale 1
    static constexpr double MAX_GAIN = 1e5;   // gain on noise alone
    static constexpr double HANG_S = 0.5;     // the peak is held this long
    static constexpr double DECAY_DB_S = 6.0; // then falls this fast

    explicit Agc(double rate = 12500.0);
    // Starts over (a new rate, a new mode).
    void reset(double rate);
    // The gain for a sample whose envelope is `envelope`; call once per sample, in order.
    float gain(float envelope);

private:
    double m_peak = 0.0;
    int m_hold = 0;         // samples left before the peak may fall
    int m_hang_samples = 1; // HANG_S in samples
    double m_decay = 1.0;   // per-sample factor of the falling peak
};

} // namespace demod
