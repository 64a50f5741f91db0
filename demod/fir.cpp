/*
 * Designs Kaiser-window low-pass filters and runs them over I/Q streams, computing only the
 * outputs that survive decimation. Taps from design_lowpass() go into a FirDecimator as they are,
 * or shifted in frequency to form a complex band-pass. Between process() calls the filter carries
 * the last length-1 inputs and the distance to the next kept output, so block boundaries leave no
 * trace in the result.
 */
#include "fir.h"

#include <algorithm>
#include <cmath>

namespace demod {

namespace {

// Sums the power series of the modified Bessel function I0, deriving each term from the one
// before, until a term no longer matters beside the sum.
double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-12)
            break;
    }
    return sum;
}

} // namespace

std::vector<float> design_lowpass(double fs, double pass_hz, double stop_hz, double atten_db) {
    // The floor keeps the length estimate finite when stop_hz is not above pass_hz.
    const double transition = std::max(stop_hz - pass_hz, fs * 1e-4);
    const double cutoff = (pass_hz + stop_hz) / 2.0 / fs; // cycles per sample
    const double beta = atten_db > 50
                            ? 0.1102 * (atten_db - 8.7)
                            : 0.5842 * std::pow(atten_db - 21, 0.4) + 0.07886 * (atten_db - 21);
    int n = static_cast<int>(std::ceil((atten_db - 8.0) / (2.285 * 2.0 * M_PI * transition / fs)));
    // An odd length puts one tap exactly on the centre, and at least 3 taps keep n - 1 above zero.
    // At 70 dB with a transition of 0.1 fs the estimate of 43.2 rounds up to 44 and becomes 45. At
    // the 4095 cap the transition gets wider than asked.
    n = std::clamp(n | 1, 3, 4095);
    std::vector<float> taps(n);
    const double mid = (n - 1) / 2.0;
    double sum = 0.0;
    std::vector<double> h(n);
    for (int i = 0; i < n; ++i) {
        const double x = i - mid;
        const double sinc = x == 0 ? 2.0 * cutoff : std::sin(2.0 * M_PI * cutoff * x) / (M_PI * x);
        const double r = 2.0 * x / (n - 1);
        // Rounding can push 1 - r*r just below zero at the end taps, which sqrt would turn into
        // NaN.
        const double w = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel_i0(beta);
        h[i] = sinc * w;
        sum += h[i];
    }
    for (int i = 0; i < n; ++i)
        taps[i] = static_cast<float>(h[i] / sum);
    return taps;
}

FirDecimator::FirDecimator(std::vector<float> taps, int decimation)
    : m_re(std::move(taps)), m_decimation(std::max(1, decimation)) {
    std::reverse(m_re.begin(), m_re.end());
    reset();
}

FirDecimator::FirDecimator(const std::vector<float>& lowpass, double shift_hz, double fs,
                           int decimation)
    : m_complex(true), m_decimation(std::max(1, decimation)) {
    const int n = static_cast<int>(lowpass.size());
    m_re.resize(n);
    m_im.resize(n);
    const double mid = (n - 1) / 2.0;
    for (int i = 0; i < n; ++i) {
        // Phase counts from the centre tap, so that tap stays real and the delay stays that of the
        // low-pass.
        const double ph = 2.0 * M_PI * shift_hz / fs * (i - mid);
        m_re[i] = static_cast<float>(lowpass[i] * std::cos(ph));
        m_im[i] = static_cast<float>(lowpass[i] * std::sin(ph));
    }
    std::reverse(m_re.begin(), m_re.end());
    std::reverse(m_im.begin(), m_im.end());
    reset();
}

void FirDecimator::reset() {
    const std::size_t keep = m_re.empty() ? 0 : m_re.size() - 1;
    m_hist_re.assign(keep, 0.0f);
    m_hist_im.assign(keep, 0.0f);
    m_phase = 0;
}

void FirDecimator::process(const cfloat* in, int n, std::vector<cfloat>& out) {
    if (m_re.empty())
        return;
    const int len = static_cast<int>(m_re.size());
    const std::size_t held = m_hist_re.size(); // len - 1
    m_hist_re.resize(held + n);
    m_hist_im.resize(held + n);
    for (int i = 0; i < n; ++i) {
        m_hist_re[held + i] = in[i].real();
        m_hist_im[held + i] = in[i].imag();
    }
    const float* hr = m_re.data();
    const float* hi = m_im.data();
    int i = m_phase;
    for (; i < n; i += m_decimation) {
        // Output for input i uses inputs i-len+1 .. i, which sit at i .. i+len-1 in the history.
        const float* xr = m_hist_re.data() + i;
        const float* xi = m_hist_im.data() + i;
        float ar = 0.0f, ai = 0.0f;
        if (!m_complex) {
            for (int k = 0; k < len; ++k) {
                ar += hr[k] * xr[k];
                ai += hr[k] * xi[k];
            }
        } else {
            float br = 0.0f, bi = 0.0f;
            for (int k = 0; k < len; ++k) {
                ar += hr[k] * xr[k];
                br += hi[k] * xi[k];
                ai += hr[k] * xi[k];
                bi += hi[k] * xr[k];
            }
            ar -= br;
            ai += bi;
        }
        out.emplace_back(ar, ai);
    }
    // With decimation 4 and 10 inputs from phase 0, outputs fall on 0, 4 and 8; i ends at 12, so
    // the next block skips 2 inputs first.
    m_phase = i - n;
    m_hist_re.erase(m_hist_re.begin(), m_hist_re.begin() + n);
    m_hist_im.erase(m_hist_im.begin(), m_hist_im.begin() + n);
}

} // namespace demod
