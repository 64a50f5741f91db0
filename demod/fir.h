#pragma once
// Decimating FIR filters for the demodulator's chain: Kaiser-window designs and a filter that
// computes only the outputs it keeps. Value types; one thread at a time.

#include <complex>
#include <vector>

namespace demod {

using cfloat = std::complex<float>;

// Low-pass taps (unity gain at 0 Hz) passing up to pass_hz and at least `atten_db` down from
// stop_hz, at sample rate fs. The length follows from the transition width.
std::vector<float> design_lowpass(double fs, double pass_hz, double stop_hz, double atten_db = 70);

// A FIR filter with real or complex taps that keeps every decimation-th output. Inputs are kept
// across calls, so a stream filtered in pieces gives the same output as filtered in one go.
class FirDecimator {
public:
    FirDecimator() = default;
    // Real taps.
    FirDecimator(std::vector<float> taps, int decimation);
    // Complex taps: the real low-pass moved up by shift_hz at rate fs (a band-pass that keeps
    // one side of 0 Hz only).
    FirDecimator(const std::vector<float>& lowpass, double shift_hz, double fs, int decimation);

    // Appends the outputs for `n` more inputs to out.
    void process(const cfloat* in, int n, std::vector<cfloat>& out);
    void reset();
    int decimation() const { return m_decimation; }
    int length() const { return static_cast<int>(m_re.size()); }

private:
    std::vector<float> m_re, m_im; // taps, reversed so the inner loop runs forwards
    bool m_complex = false;
    int m_decimation = 1;
    int m_phase = 0;                         // inputs still to skip before the next kept output
    std::vector<float> m_hist_re, m_hist_im; // the last length-1 inputs, then the new ones
};

} // namespace demod
