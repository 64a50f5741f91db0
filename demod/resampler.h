#pragma once
// Changes the rate of a real audio signal by any ratio with a windowed-sinc interpolator
// (band-limited to 90 % of the lower rate's Nyquist frequency). Keeps state across calls.
// One thread at a time.

#include <vector>

namespace demod {

class Resampler {
public:
    Resampler(double in_rate = 48000, double out_rate = 48000);
    // Appends the outputs for `n` more inputs to out.
    void process(const float* in, int n, std::vector<float>& out);
    double in_rate() const { return m_in_rate; }
    double out_rate() const { return m_out_rate; }

private:
    static constexpr int HALF = 12;    // taps each side of the interpolation point
    static constexpr int PHASES = 256; // table rows per input sample
    double m_in_rate, m_out_rate;
    double m_step;              // input samples per output sample
    double m_pos = 0.0;         // next output's position, in samples of m_hist
    std::vector<float> m_table; // (PHASES + 1) rows of 2*HALF taps
    std::vector<float> m_hist;  // 2*HALF-1 past inputs, then the new ones
};

} // namespace demod
