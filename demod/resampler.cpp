/*
 * Computes outputs at fractional input positions by filtering recent input with a precomputed
 * table of windowed-sinc rows. The constructor fills one row per phase, and process() interpolates
 * linearly between the two nearest rows. The history and the fractional position carry over
 * between calls, so a stream may arrive in blocks of varying size.
 */
#include "resampler.h"

#include <algorithm>
#include <cmath>

namespace demod {

Resampler::Resampler(double in_rate, double out_rate)
    : m_in_rate(in_rate), m_out_rate(out_rate), m_step(in_rate / out_rate) {
    const double cutoff = 0.45 * std::min(1.0, out_rate / in_rate); // cycles per input sample
    const int taps = 2 * HALF;
    // The extra last row is the upper neighbour that row PHASES - 1 interpolates towards.
    m_table.resize((PHASES + 1) * taps);
    for (int p = 0; p <= PHASES; ++p) {
        const double frac = double(p) / PHASES;
        double sum = 0.0;
        for (int k = 0; k < taps; ++k) {
            // Tap k weighs input (base - HALF + 1 + k) for an output at base + frac.
            const double x = (k - HALF + 1) - frac;
            const double s = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
            const double r = x / HALF;
            const double w = std::abs(r) < 1
                                 ? 0.42 + 0.5 * std::cos(M_PI * r) + 0.08 * std::cos(2 * M_PI * r)
                                 : 0.0;
            m_table[p * taps + k] = static_cast<float>(s * w);
            sum += s * w;
        }
        // Scales each row to unit gain at 0 Hz; otherwise the level would vary with the phase.
        for (int k = 0; k < taps; ++k)
            m_table[p * taps + k] = static_cast<float>(m_table[p * taps + k] / sum);
    }
    m_hist.assign(taps - 1, 0.0f);
    // The first output's taps cover history 0 to 23, that is 23 zeros and the first input, so a
    // single input is enough to begin.
    m_pos = HALF - 1;
}

void Resampler::process(const float* in, int n, std::vector<float>& out) {
    const int taps = 2 * HALF;
    m_hist.insert(m_hist.end(), in, in + n);
    const double last = static_cast<double>(m_hist.size()) - HALF; // newest usable base
    while (m_pos < last) {
        const int base = static_cast<int>(m_pos);
        // A fraction of 0.3 gives f = 76.8: row 76 weighs 0.2 and row 77 weighs 0.8.
        const double f = (m_pos - base) * PHASES;
        const int p = static_cast<int>(f);
        const float t = static_cast<float>(f - p);
        const float* a = m_table.data() + p * taps;
        const float* b = a + taps;
        const float* x = m_hist.data() + base - HALF + 1;
        float ya = 0.0f, yb = 0.0f;
        for (int k = 0; k < taps; ++k) {
            ya += a[k] * x[k];
            yb += b[k] * x[k];
        }
        out.push_back(ya + t * (yb - ya));
        m_pos += m_step;
    }
    // Keep what the next outputs still reach back to.
    const int drop = std::max(0, static_cast<int>(m_pos) - (HALF - 1));
    m_hist.erase(m_hist.begin(), m_hist.begin() + std::min<std::size_t>(drop, m_hist.size()));
    m_pos -= drop;
}

} // namespace demod
