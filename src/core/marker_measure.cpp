/*
 * Reads figures for a marker straight from a displayed trace, given as parallel lists of
 * frequencies and levels in dB. The frequencies must ascend, because points are found by binary
 * search. Only the length common to both lists is measured, and a figure that cannot be formed
 * comes back as nothing instead of a number.
 */
#include "core/marker_measure.h"

#include "device/dsp.h"
#include "device/fft_plan.h"
#include "device/resolution.h"

#include <algorithm>
#include <cmath>

namespace marker_measure {

std::optional<int> nearest_point(const QVector<double>& freq, double at) {
    const int n = freq.size();
    if (n == 0 || !std::isfinite(at))
        return std::nullopt;
    const auto it = std::lower_bound(freq.cbegin(), freq.cend(), at);
    int i = static_cast<int>(it - freq.cbegin());
    if (i >= n)
        return n - 1;
    // A tie goes to the upper point: at 15 between points 10 and 20, 5 < 5 is false and 20 is
    // kept.
    if (i > 0 && at - freq.at(i - 1) < freq.at(i) - at)
        --i;
    return i;
}

std::optional<double> noise_density(const QVector<double>& freq, const QVector<double>& power,
                                    double at, double rbw) {
    const int n = std::min(freq.size(), power.size());
    if (n < 2 || at < freq.first() || at > freq.at(n - 1))
        return std::nullopt;
    // A NaN position passes the range test above, as comparisons with NaN are false, and is turned
    // away here.
    const std::optional<int> centre = nearest_point(freq, at);
    if (!centre)
        return std::nullopt;
    const double spacing = (freq.at(n - 1) - freq.first()) / (n - 1);
    if (!(spacing > 0))
        return std::nullopt;
    // On long traces the window grows to about 1% of the points: 10000 points give at least 50 on
    // either side.
    const int half = std::max(NOISE_HALF_WIDTH, n / 200);
    const int from = std::max(0, *centre - half);
    const int to = std::min(n - 1, *centre + half);
    double sum = 0.0;
    int count = 0;
    for (int i = from; i <= to; ++i) {
        if (std::isfinite(power.at(i))) {
            sum += power.at(i);
            ++count;
        }
    }
    if (count == 0)
        return std::nullopt;
    const double noise_bandwidth =
        rbw > 0.0 ? resolution::noise_bandwidth(rbw) : spacing * fftcache::window_enbw();
    // The mean is taken in dB, which reads noise below its mean power, hence the bias term.
    // Dividing by the bandwidth becomes a subtraction: 1000 Hz takes off 30 dB.
    return sum / count + LOG_AVERAGE_BIAS_DB - 10.0 * std::log10(noise_bandwidth);
}

std::optional<double> band_power(const QVector<double>& freq, const QVector<double>& power,
                                 double at, double span, double rbw) {
    const int n = std::min(freq.size(), power.size());
    if (n < 2 || !(span > 0))
        return std::nullopt;
    // Points exactly on either edge count as inside. A span that falls between two points holds
    // none and gives nothing.
    const auto first = std::lower_bound(freq.cbegin(), freq.cbegin() + n, at - span / 2);
    const auto last = std::upper_bound(freq.cbegin(), freq.cbegin() + n, at + span / 2);
    const int from = static_cast<int>(first - freq.cbegin());
    const int to = static_cast<int>(last - freq.cbegin());
    if (to <= from)
        return std::nullopt;
    const double spacing = (freq.at(n - 1) - freq.first()) / (n - 1);
    const double p = rbw > 0.0 ? calculate_channel_power(power.mid(from, to - from), spacing,
                                                         resolution::noise_bandwidth(rbw))
                               : calculate_channel_power(power.mid(from, to - from));
    if (!std::isfinite(p))
        return std::nullopt;
    return p;
}

} // namespace marker_measure
