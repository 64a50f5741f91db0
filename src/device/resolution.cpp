/*
 * Relates a block's sample count to its resolution and noise bandwidths, and maps detectors to
 * names and back. Both bandwidths are a window width in bins times the bin spacing, sample_rate /
 * samples. The 3 dB width is measured numerically on first use and then kept, so later conversions
 * are plain arithmetic.
 */
#include "device/resolution.h"

#include "device/fft_plan.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace {

// The -3 dB full width of the flat-top window in bins, found once on a long window: its response
// at an offset of d bins is sum w[i] e^(-2 pi j d i / n), and the half-power offset is bisected.
double measure_3db_bins() {
    constexpr int N = 1024;
    const std::vector<float> w = fftcache::flat_top_values(N);
    double sum = 0.0;
    for (float v : w)
        sum += v;
    auto response_db = [&](double d) {
        std::complex<double> acc = 0.0;
        for (int i = 0; i < N; ++i)
            acc += double(w[i]) * std::polar(1.0, -2.0 * M_PI * d * i / N);
        // Dividing by the window's sum puts the response at zero offset at 0 dB.
        return 20.0 * std::log10(std::abs(acc) / sum);
    };
    const double half_power_db = -10.0 * std::log10(2.0);
    double lo = 0.0, hi = 3.0;
    // Keeps lo above half power and hi at or below it; 40 halvings shrink the 3-bin bracket to
    // about 3e-12.
    for (int k = 0; k < 40; ++k) {
        const double mid = (lo + hi) / 2;
        (response_db(mid) > half_power_db ? lo : hi) = mid;
    }
    return lo + hi; // twice the half width
}

} // namespace

namespace resolution {

double window_3db_bins() {
    static const double bins = measure_3db_bins();
    return bins;
}

double window_noise_bins() {
    return fftcache::window_enbw();
}

int samples_for_rbw(double sample_rate, double rbw, int min_samples, int max_samples,
                    int fallback) {
    // The negated comparisons also catch NaN.
    if (!(rbw > 0.0) || !(sample_rate > 0.0) || !std::isfinite(rbw) || !std::isfinite(sample_rate))
        return fallback;
    const double want = window_3db_bins() * sample_rate / rbw;
    // Must precede lround: a huge or infinite want would not fit an int.
    if (!(want < max_samples))
        return max_samples;
    return std::max(min_samples, static_cast<int>(std::lround(want)));
}

double rbw_of_block(double sample_rate, int samples) {
    return samples > 0 ? window_3db_bins() * sample_rate / samples : 0.0;
}

double noise_bandwidth_of_block(double sample_rate, int samples) {
    return samples > 0 ? window_noise_bins() * sample_rate / samples : 0.0;
}

// rbw / window_3db_bins() recovers the bin spacing, so no sample count is needed.
double noise_bandwidth(double rbw) {
    return rbw * window_noise_bins() / window_3db_bins();
}

// Smallest power of two holding the samples: 1000 gives 1024, zero or less gives 1. The 2^30 cap
// keeps the doubling within int.
int fft_size(int samples) {
    int n = 1;
    while (n < samples && n < (1 << 30))
        n *= 2;
    return n;
}

// List order must follow the Detector values, because both lookups cast between index and
// enumerator.
const QStringList& detector_names() {
    static const QStringList names = {QStringLiteral("Peak"), QStringLiteral("Average"),
                                      QStringLiteral("Sample")};
    return names;
}

QString detector_name(Detector detector) {
    return detector_names().at(static_cast<int>(detector));
}

std::optional<Detector> detector_from_name(const QString& name) {
    const QString text = name.trimmed();
    for (int i = 0; i < detector_names().size(); ++i)
        if (text.compare(detector_names().at(i), Qt::CaseInsensitive) == 0)
            return static_cast<Detector>(i);
    return std::nullopt;
}

} // namespace resolution
