#include "peaks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// How far the spectrum falls from point i, walking by `step`, before it rises above p[i]. A walk
// that reaches the end of the spectrum without rising above the point gives infinity: nothing
// stronger lies on that side, so the point stands for a signal cut by the edge, even when the
// edge point itself is a hair below it.
double fall(const QVector<double>& p, int i, int step) {
    const double peak = p[i];
    double lowest = peak;
    for (int j = i + step; j >= 0 && j < p.size(); j += step) {
        const double v = p[j];
        if (v > peak)
            return peak - lowest;
        // A gap (not finite) is as deep as a fall can be.
        lowest = std::isfinite(v) ? std::min(lowest, v) : -std::numeric_limits<double>::infinity();
    }
    return std::numeric_limits<double>::infinity();
}

} // namespace

QVector<SpectrumPeak> find_peaks(const QVector<double>& power, double fstart, double fstop,
                                 int count, double excursion_db) {
    QVector<SpectrumPeak> found;
    const int n = power.size();
    if (n == 0 || count <= 0)
        return found;
    // Local maxima; on a plateau its first point stands for it.
    QVector<int> candidates;
    for (int i = 0; i < n; ++i) {
        const double v = power[i];
        if (!std::isfinite(v))
            continue;
        if ((i == 0 || !(power[i - 1] >= v)) && (i == n - 1 || !(power[i + 1] > v)))
            candidates.append(i);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](int a, int b) { return power[a] > power[b]; });
    const double df = n > 1 ? (fstop - fstart) / (n - 1) : 0.0;
    for (int i : candidates) {
        if (fall(power, i, -1) < excursion_db || fall(power, i, +1) < excursion_db)
            continue;
        found.append({i, fstart + i * df, power[i]});
        if (found.size() == count)
            break;
    }
    return found;
}
