#include "core/spectrum_measures.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

namespace {

// dB of the mean of the highest of k independent exponential samples over their mean.
double peak_bias_db(double k) {
    k = std::max(1.0, k);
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

// ln E[M^s] for M the highest of k independent exponential samples of mean 1: E[M^s] is the
// integral over u > 0 of P(M^s > u) = 1 - (1 - exp(-u^(1/s)))^k, by Simpson's rule on a span
// that holds all but a negligible tail.
double log_peak_moment(double k, double s) {
    const double x_max = std::log(k) + 40.0; // P(M > x_max) < k exp(-x_max)
    const double u_max = std::pow(x_max, s);
    constexpr int STEPS = 2000; // even
    const double h = u_max / STEPS;
    auto survival = [&](double u) {
        if (u <= 0.0)
            return 1.0;
        const double below = -std::expm1(-std::pow(u, 1.0 / s)); // 1 - exp(-x)
        return -std::expm1(k * std::log(below));                 // 1 - below^k
    };
    double sum = survival(0.0) + survival(u_max);
    for (int i = 1; i < STEPS; ++i)
        sum += (i % 2 ? 4.0 : 2.0) * survival(i * h);
    return std::log(sum * h / 3.0);
}

} // namespace

double log_average_bias_db(const PointBandwidth& bw, int captures) {
    if (captures <= 1)
        return 0.0;
    const double n = captures;
    const double s = 1.0 / n;
    constexpr double DB_PER_NEPER = 10.0 / 2.302585092994046;
    if (bw.detector == Detector::Peak) {
        const double k = bw.peak_samples > 0.0 ? bw.peak_samples
                                               : std::max(1, bw.bins_per_point) / CORRELATED_BINS;
        if (k > 1.0)
            return DB_PER_NEPER * n * log_peak_moment(k, s) - peak_bias_db(k);
    }
    // Sample, one sample's peak, or the power mean of `a` samples (a gamma law of shape a; an
    // exponential for a = 1).
    double a = 1.0;
    if (bw.detector == Detector::Average)
        a = std::max(1.0, bw.average_samples > 0.0
                              ? bw.average_samples
                              : std::max(1, bw.bins_per_point) / CORRELATED_BINS);
    return DB_PER_NEPER * n * (std::lgamma(a + s) - std::lgamma(a) - s * std::log(a));
}

double detector_noise_bias_db(Detector detector, int bins_per_point) {
    if (detector != Detector::Peak || bins_per_point <= 1)
        return 0.0;
    return peak_bias_db(bins_per_point / CORRELATED_BINS);
}

double detector_noise_bias_db(const PointBandwidth& bw) {
    if (bw.detector == Detector::Peak && bw.peak_samples > 0.0)
        return peak_bias_db(bw.peak_samples);
    return detector_noise_bias_db(bw.detector, bw.bins_per_point);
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
    return to_db(mean) - detector_noise_bias_db(bw) - log_average_bias_db(bw, bw.log_averaged) -
           to_db(nbw);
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
    const double bias = bw.peak_samples > 0.0 ? detector_noise_bias_db(bw) : 0.0;
    return to_db(sum * std::max(1, bw.bins_per_point) / bw.enbw_bins) - bias;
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

namespace {

// The ceiling of noise whose powers (mW, reordered here) are `lin`, for `points` points searched.
double ceiling_of(std::vector<double>& lin, int points) {
    if (lin.empty() || points <= 0)
        return -std::numeric_limits<double>::infinity();
    const std::size_t n = lin.size();
    const std::size_t i90 = static_cast<std::size_t>(0.9 * double(n - 1));
    const std::size_t i50 = (n - 1) / 2;
    std::nth_element(lin.begin(), lin.begin() + i90, lin.end());
    const double p90 = lin[i90];
    std::nth_element(lin.begin(), lin.begin() + i50, lin.begin() + i90);
    const double p50 = std::min(lin[i50], p90);
    // P(x > level) = 0.1 exp(-(level - p90) / scale) for each point: the odds of any of
    // `points` reaching it are NOISE_PEAK_ODDS.
    const double scale = (p90 - p50) / std::log(5.0);
    const double level =
        p90 + scale * std::log(std::max(1.0, 0.1 * double(points) / NOISE_PEAK_ODDS));
    return level > 0.0 ? to_db(level) : -std::numeric_limits<double>::infinity();
}

} // namespace

double noise_ceiling(const Spectrum& s, int first, int last, int points) {
    first = std::max(0, first);
    last = std::min(s.n, last);
    std::vector<double> lin;
    if (usable(s))
        for (int i = first; i < last; ++i)
            lin.push_back(to_linear(s.power[i]));
    return ceiling_of(lin, points);
}

std::vector<int> find_peaks(const Spectrum& s, int first, int last, const PeakRules& rules,
                            const Spectrum& judge) {
    std::vector<int> peaks;
    first = std::max(0, first);
    last = std::min(s.n, last);
    if (!usable(s) || last - first < 3)
        return peaks;
    const double* p = s.power;
    const double exc = std::max(0.0, rules.excursion_db);
    const Spectrum& judged = usable(judge) && judge.n == s.n ? judge : s;
    // The noise a peak is held against lies on both sides of it, NOISE_SIDE points each, beyond
    // its body (where it stands within the excursion of its top) and two points of margin: a
    // busy band's signals, or the skirts of a strong one, are the noise of their own stretch.
    constexpr int NOISE_SIDE = 64;
    std::vector<double> judged_mw;  // filled on the first peak that needs it
    std::vector<double> lin, shown; // reused for every peak
    auto stands_out = [&](int i, int body_lo, int body_hi) {
        if (judged_mw.empty()) {
            judged_mw.resize(s.n);
            for (int k = 0; k < s.n; ++k)
                judged_mw[k] = to_linear(judged.power[k]);
        }
        lin.clear();
        shown.clear();
        auto take = [&](int from, int to) {
            for (int k = std::max(0, from); k < std::min(s.n, to); ++k) {
                lin.push_back(judged_mw[k]);
                shown.push_back(p[k]);
            }
        };
        take(body_lo - 2 - NOISE_SIDE, body_lo - 2);
        take(body_hi + 3, body_hi + 3 + NOISE_SIDE);
        if (lin.size() < std::size_t(NOISE_SIDE / 2))
            return true; // too little around it to tell noise from signal
        // The excursion above the level around it, as the trace shows it.
        const auto mid = shown.begin() + shown.size() / 2;
        std::nth_element(shown.begin(), mid, shown.end());
        if (p[i] < *mid + exc)
            return false;
        const double ceiling = ceiling_of(lin, last - first);
        // A signal's top may sit a point off where one capture's noise puts it; further off lie
        // the skirts of a strong signal, which lift noise beside it.
        for (int k = std::max(0, i - 1); k <= std::min(s.n - 1, i + 1); ++k)
            if (judged.power[k] >= ceiling)
                return true;
        return false;
    };
    // Only the walks' first dips matter: a side qualifies as soon as it falls by the excursion,
    // and fails at the first higher point, so each walk ends early. The point where it fell, or
    // -1.
    auto side_falls = [&](int from, int step, double top) {
        for (int k = from; k >= first && k < last; k += step) {
            if (p[k] > top)
                return -1;
            if (p[k] <= top - exc)
                return k;
        }
        return -1; // the range ends before the level falls by the excursion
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
            const bool above = !rules.threshold_dbm || top > *rules.threshold_dbm;
            if (above) {
                const int lo = side_falls(i - 1, -1, top);
                const int hi = lo < 0 ? -1 : side_falls(j + 1, 1, top);
                if (hi >= 0 && stands_out(i, lo, hi))
                    peaks.push_back(i);
            }
        }
        i = j + 1;
    }
    return peaks;
}

std::vector<int> strongest_peaks(const Spectrum& s, int first, int last, const PeakRules& rules,
                                 int count, const Spectrum& judge) {
    std::vector<int> peaks = find_peaks(s, first, last, rules, judge);
    std::stable_sort(peaks.begin(), peaks.end(),
                     [&](int a, int b) { return s.power[a] > s.power[b]; });
    if (count >= 0 && static_cast<int>(peaks.size()) > count)
        peaks.resize(count);
    return peaks;
}

} // namespace spectrum_measures
