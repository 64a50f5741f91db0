#include "displays/waterfall_columns.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double NO_DATA = -std::numeric_limits<double>::infinity();

bool rising(const QVector<double>& x) {
    return x.size() >= 2 && x.first() < x.last();
}

} // namespace

int WaterfallColumns::pixel_of(double f, double lower, double upper, int width) {
    const double p = (f - lower) / (upper - lower) * width;
    return static_cast<int>(std::floor(std::clamp(p, -1e9, 1e9) + 0.5));
}

WaterfallColumns::WaterfallColumns(const QVector<double>& x, double lower, double upper, int width,
                                   int bins_per_value)
    : m_bins(static_cast<int>(x.size())), m_x(x), m_lower(lower), m_upper(upper),
      m_bins_per_value(std::max(1, bins_per_value)) {
    width = std::max(0, width);
    m_begin.assign(static_cast<size_t>(width), 0);
    m_end.assign(static_cast<size_t>(width), 0);
    const int n = m_bins;
    if (n == 0 || width == 0)
        return;
    const bool by_frequency = rising(x) && upper > lower;
    // Bin i's frequency and the mapping, in one form for both cases.
    auto freq = [&](int i) -> double {
        if (by_frequency)
            return x.at(i);
        return n == 1 ? 0.0 : static_cast<double>(i);
    };
    const double lo = by_frequency ? lower : 0.0;
    const double hi = by_frequency ? upper : std::max(1, n - 1);
    const double half_bin = n > 1 ? (freq(n - 1) - freq(0)) / (n - 1) / 2 : (hi - lo) / width / 2;

    // Bins that land on a pixel, as the spectrum's curve puts them: where more than
    // DENSE_BINS bins share the pixel their coordinates fall in, the curve draws them as that
    // pixel's extremes there; fewer are drawn one by one at their nearest pixel. Bins rise, so
    // each pixel's bins are one run.
    auto take = [&](int p, int first, int last) {
        if (p < 0 || p > width)
            return;
        // The last bin of the default range lands one past the right edge: it is drawn on the
        // last pixel, as a tone at the stop frequency must stay visible.
        p = std::min(p, width - 1);
        if (m_begin[p] == m_end[p])
            m_begin[p] = first;
        m_end[p] = last + 1;
    };
    auto position = [&](int i) { return (freq(i) - lo) / (hi - lo) * width; };
    for (int i = 0; i < n;) {
        const double c = std::floor(std::clamp(position(i), -1e9, 1e9));
        int j = i + 1;
        while (j < n && std::floor(std::clamp(position(j), -1e9, 1e9)) == c)
            ++j;
        if ((j - i) * m_bins_per_value > DENSE_BINS) {
            take(static_cast<int>(c), i, j - 1);
        } else {
            for (int k = i; k < j; ++k) {
                const int p = pixel_of(freq(k), lo, hi, width);
                take(p, k, k);
            }
        }
        i = j;
    }
    // Pixels between bins: the nearest bin to the pixel's frequency, inside the bins' reach.
    int next = 0;
    for (int px = 0; px < width; ++px) {
        if (m_begin[px] != m_end[px])
            continue;
        const double f = lo + (hi - lo) * px / width;
        if (f < freq(0) - half_bin || f > freq(n - 1) + half_bin)
            continue;
        while (next + 1 < n && freq(next + 1) <= f)
            ++next;
        int best = next;
        if (next + 1 < n && std::abs(freq(next + 1) - f) < std::abs(f - freq(next)))
            best = next + 1;
        m_begin[px] = best;
        m_end[px] = best + 1;
    }
}

void WaterfallColumns::reduce(const double* values, double* out) const {
    const int w = width();
    for (int px = 0; px < w; ++px) {
        double m = NO_DATA;
        const int e = m_end[static_cast<size_t>(px)];
        for (int i = m_begin[static_cast<size_t>(px)]; i < e; ++i)
            m = values[i] > m ? values[i] : m;
        out[px] = m;
    }
}

bool WaterfallColumns::built_from(const QVector<double>& x, double lower, double upper, int width,
                                  int bins_per_value) const {
    return width == this->width() && lower == m_lower && upper == m_upper &&
           std::max(1, bins_per_value) == m_bins_per_value &&
           (x.constData() == m_x.constData() || x == m_x);
}
