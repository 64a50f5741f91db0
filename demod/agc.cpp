#include "agc.h"

#include <algorithm>
#include <cmath>

namespace demod {

Agc::Agc(double rate) {
    reset(rate);
}

void Agc::reset(double rate) {
    m_peak = 0.0;
    m_hold = 0;
    m_hang_samples = std::max(1, static_cast<int>(std::lround(HANG_S * rate)));
    m_decay = std::pow(10.0, -DECAY_DB_S / 20.0 / rate);
}

float Agc::gain(float envelope) {
    const double e = std::abs(static_cast<double>(envelope));
    if (e >= m_peak) {
        m_peak = e;
        m_hold = m_hang_samples;
    } else if (m_hold > 0) {
        --m_hold;
    } else {
        m_peak *= m_decay;
    }
    // A stronger signal lowers the gain at once (no overshoot); the gain rises again only at
    // the held peak's slow pace.
    return static_cast<float>(m_peak > TARGET / MAX_GAIN ? TARGET / m_peak : MAX_GAIN);
}

} // namespace demod
