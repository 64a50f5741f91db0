#include "core/spectrum_measures.h"

#include <algorithm>
#include <cmath>

namespace spectrum_measures {

namespace {

double to_linear(double dbm) {
    return std::pow(10.0, dbm / 10.0);
}

double to_db(double linear) {
    return 10.0 * std::log10(linear);
}

bool usable(const Spectrum& s) {
    return s.n > 0 && s.freq && s.power;
}

// First point at or above f.
int lower_index(const Spectrum& s, double f) {
    return static_cast<int>(std::lower_bound(s.freq, s.freq + s.n, f) - s.freq);
}

// First point above f.
int upper_index(const Spectrum& s, double f) {
    return static_cast<int>(std::upper_bound(s.freq, s.freq + s.n, f) - s.freq);
}

int nearest(const Spectrum& s, double f) {
    const int i = std::clamp(lower_index(s, f), 0, s.n - 1);
    if (i > 0 && std::abs(s.freq[i - 1] - f) <= std::abs(s.freq[i] - f))
        return i - 1;
    return i;
}

double crossing(double f0, double p0, double f1, double p1, double target) {
    if (p1 == p0)
        return f0;
    return f0 + (target - p0) / (p1 - p0) * (f1 - f0);
}

} // namespace

double noise_bandwidth_hz(const PointBandwidth& bw) {
    return bw.enbw_bins * bw.bin_hz;
}

double detector_noise_bias_db(Detector detector, int bins_per_point) {
    if (detector != Detector::Peak || bins_per_point <= 1)
        return 0.0;
    const double k = std::max(1.0, bins_per_point / CORRELATED_BINS);
    // H(k) = digamma(k + 1) + Euler's constant, for a k that need not be whole.
    const double harmonic = k < 8.0 ? [&] {
        // Shift up to where the series holds, then step back down.
        double x = k + 1.0;
        double sum = 0.0;
        while (x < 8.0) {
            sum -= 1.0 / x;
            x += 1.0;
        }
        return sum + std::log(x) - 1.0 / (2.0 * x) - 1.0 / (12.0 * x * x) + 0.5772156649;
    }()
                                  : std::log(k) + 0.5772156649 + 1.0 / (2.0 * k) - 1.0 / (12.0 * k * k);
    return to_db(harmonic);
}

std::optional<double> noise_density(const Spectrum& s, double freq, double half_span_hz,
                                    const PointBandwidth& bw) {
    const double nbw = noise_bandwidth_hz(bw);
    if (!usable(s) || !(nbw > 0.0) || !(freq >= s.freq[0] && freq <= s.freq[s.n - 1]))
        return std::nullopt;
    const double half = std::max(0.0, half_span_hz);
    int first = lower_index(s, freq - half);
    int last = upper_index(s, freq + half);
    if (last <= first) {
        first = nearest(s, freq);
        last = first + 1;
    }
    double sum = 0.0;
    for (int i = first; i < last; ++i)
        sum += to_linear(s.power[i]);
    const double mean = sum / (last - first);
    return to_db(mean) - detector_noise_bias_db(bw.detector, bw.bins_per_point) - to_db(nbw);
}

std::optional<double> band_power(const Spectrum& s, double low, double high,
                                 const PointBandwidth& bw) {
    if (!usable(s) || !(bw.enbw_bins > 0.0))
        return std::nullopt;
    if (high < low)
        std::swap(low, high);
    const int first = lower_index(s, low);
    const int last = upper_index(s, high);
    if (last <= first)
        return std::nullopt;
    double sum = 0.0;
    for (int i = first; i < last; ++i)
        sum += to_linear(s.power[i]);
    if (!(sum > 0.0))
        return std::nullopt;
    return to_db(sum * std::max(1, bw.bins_per_point) / bw.enbw_bins);
}

std::optional<NdbWidth> ndb_bandwidth(const Spectrum& s, int bin, double n_db) {
    if (!usable(s) || bin < 0 || bin >= s.n || !(n_db > 0.0))
        return std::nullopt;
    const double target = s.power[bin] - n_db;
    int left = bin - 1;
    while (left >= 0 && s.power[left] > target)
        --left;
    int right = bin + 1;
    while (right < s.n && s.power[right] > target)
        ++right;
    if (left < 0 || right >= s.n)
        return std::nullopt;
    NdbWidth w;
    w.low = crossing(s.freq[left], s.power[left], s.freq[left + 1], s.power[left + 1], target);
    w.high = crossing(s.freq[right - 1], s.power[right - 1], s.freq[right], s.power[right], target);
    w.width = w.high - w.low;
    return w;
}

AcprResult acpr(const Spectrum& s, double carrier_center, double carrier_bw,
                const std::vector<AcprOffset>& offsets, const PointBandwidth& bw) {
    AcprResult r;
    r.carrier_dbm =
        band_power(s, carrier_center - carrier_bw / 2.0, carrier_center + carrier_bw / 2.0, bw);
    for (const AcprOffset& o : offsets) {
        AcprChannel c;
        c.offset = o.offset;
        c.bandwidth = o.bandwidth;
        if (r.carrier_dbm && o.bandwidth > 0.0) {
            // A channel only part of which the spectrum holds would read low: it reads nothing.
            auto relative = [&](double centre) -> std::optional<double> {
                const double lo = centre - o.bandwidth / 2.0;
                const double hi = centre + o.bandwidth / 2.0;
                if (!usable(s) || lo < s.freq[0] || hi > s.freq[s.n - 1])
                    return std::nullopt;
                const auto p = band_power(s, lo, hi, bw);
                if (!p)
                    return std::nullopt;
                return *p - *r.carrier_dbm;
            };
            c.lower_dbc = relative(carrier_center - o.offset);
            c.upper_dbc = relative(carrier_center + o.offset);
        }
        r.channels.push_back(c);
    }
    return r;
}

NoiseLevel noise_level(const Spectrum& s, int first, int last) {
    NoiseLevel level;
    first = std::max(0, first);
    last = std::min(s.n, last);
    if (!usable(s) || last <= first)
        return level;
    std::vector<double> sorted(s.power + first, s.power + last);
    const std::size_t mid = sorted.size() / 2;
    std::nth_element(sorted.begin(), sorted.begin() + mid, sorted.end());
    level.median = sorted[mid];
    const std::size_t quarter = sorted.size() / 4;
    std::nth_element(sorted.begin(), sorted.begin() + quarter, sorted.begin() + mid);
    level.spread = level.median - sorted[quarter];
    return level;
}

std::vector<int> find_peaks(const Spectrum& s, int first, int last, const PeakRules& rules) {
    std::vector<int> peaks;
    first = std::max(0, first);
    last = std::min(s.n, last);
    if (!usable(s) || last - first < 3)
        return peaks;
    const double* p = s.power;
    const double exc = std::max(0.0, rules.excursion_db);
    const NoiseLevel noise = noise_level(s, first, last);
    const double lowest = noise.median + exc + noise.spread;
    // Only the walks' first dips matter: a side qualifies as soon as it falls by the excursion,
    // and fails at the first higher point, so each walk ends early.
    auto side_falls = [&](int from, int step, double top) {
        for (int k = from; k >= first && k < last; k += step) {
            if (p[k] > top)
                return false;
            if (p[k] <= top - exc)
                return true;
        }
        return false; // the range ends before the level falls by the excursion
    };
    int i = first + 1;
    while (i < last - 1) {
        if (!(p[i] > p[i - 1])) {
            ++i;
            continue;
        }
        int j = i;
        while (j + 1 < last && p[j + 1] == p[i])
            ++j;
        if (j + 1 >= last)
            break; // rises into the end of the range: no fall on the right
        if (p[j + 1] < p[i]) {
            const double top = p[i];
            const bool above =
                top >= lowest && (!rules.threshold_dbm || top > *rules.threshold_dbm);
            if (above && side_falls(i - 1, -1, top) && side_falls(j + 1, 1, top))
                peaks.push_back(i);
        }
        i = j + 1;
    }
    return peaks;
}

std::vector<int> strongest_peaks(const Spectrum& s, int first, int last, const PeakRules& rules,
                                 int count) {
    std::vector<int> peaks = find_peaks(s, first, last, rules);
    std::stable_sort(peaks.begin(), peaks.end(),
                     [&](int a, int b) { return s.power[a] > s.power[b]; });
    if (count >= 0 && static_cast<int>(peaks.size()) > count)
        peaks.resize(count);
    return peaks;
}

} // namespace spectrum_measures
