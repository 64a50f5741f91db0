/*
 * Works out the waterfall's lower and upper colour limits from the rows or from the spectrum's
 * axis. automatic takes the noise_floor of each row, then combines the median of those floors with
 * the strongest finite value; moved tells whether a new pair is far enough from the one in use.
 * The functions keep no state between calls.
 */
#include "displays/waterfall_levels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace waterfall_levels {

std::optional<double> noise_floor(const QVector<double>& row) {
    std::vector<double> finite;
    finite.reserve(static_cast<size_t>(row.size()));
    for (double v : row)
        if (std::isfinite(v))
            finite.push_back(v);
    if (finite.empty())
        return std::nullopt;
    // With an even count this is the upper of the two middle values: index 2 of 4.
    const auto mid = finite.begin() + static_cast<std::ptrdiff_t>(finite.size() / 2);
    std::nth_element(finite.begin(), mid, finite.end());
    return *mid;
}

std::optional<QPair<double, double>> automatic(const QVector<QVector<double>>& rows) {
    std::vector<double> floors;
    double peak = -INFINITY;
    for (const QVector<double>& row : rows) {
        if (const auto f = noise_floor(row))
            floors.push_back(*f);
        for (double v : row)
            if (std::isfinite(v))
                peak = std::max(peak, v);
    }
    if (floors.empty())
        return std::nullopt;
    std::sort(floors.begin(), floors.end());
    const double floor = floors[floors.size() / 2];
    const double low = floor - FLOOR_MARGIN_DB;
    // With a floor of -100 and a peak of -98, low is -105 and the peak gives -93, so the minimum
    // range wins and high is -85.
    const double high = std::max(peak + PEAK_MARGIN_DB, low + MIN_RANGE_DB);
    return QPair<double, double>(std::floor(low), std::ceil(high));
}

QPair<double, double> linked(double ref_level, double db_div, int divisions) {
    return {ref_level - db_div * divisions, ref_level};
}

QString mode_of(const QString& text) {
    if (text == LINKED || text == MANUAL)
        return text;
    return AUTO;
}

bool moved(const QPair<double, double>& now, const QPair<double, double>& proposed) {
    return std::abs(now.first - proposed.first) > AUTO_HYSTERESIS_DB ||
           std::abs(now.second - proposed.second) > AUTO_HYSTERESIS_DB;
}

} // namespace waterfall_levels
