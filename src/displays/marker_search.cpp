/*
 * Turns a trace and a marker's place into the bin to go to, by scanning the power array for a
 * maximum or for the first bin that passes a rule. Frequencies become bin indexes through binary
 * search, so the frequency array has to ascend. Both next-peak walks keep their state in the
 * caller's visited list, which they read and extend; the caller must hold on to it between steps
 * and clear it to begin a new walk. The left and right searches share one candidate rule and one
 * refinement, and differ in range and direction.
 */
#include "displays/marker_search.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace marker_search {

namespace {

// Calls visit(first, last) for each run of bins [first, last) of [0, n) left outside the zones
// [v - a, v + a - 1] around the given bins; the zones are masks over the trace, not copies of it.
template <class Visit>
void for_each_remaining(int n, const std::vector<int>& centres, int a, Visit&& visit) {
    // Zones are half-open and clipped to the trace: with n = 1000 and a = 8, centre 3 gives [0,
    // 11) and centre 500 gives [492, 508).
    std::vector<std::pair<int, int>> zones;
    zones.reserve(centres.size());
    for (int v : centres)
        zones.emplace_back(std::max(0, v - a), std::min(n, v + a));
    std::sort(zones.begin(), zones.end());
    // `from` is the first bin not yet covered. Sorting lets overlapping zones merge in one pass:
    // with a = 8, centres 100 and 105 give [92, 108) and [97, 113), so the next run starts at 113.
    int from = 0;
    for (const auto& [lo, hi] : zones) {
        if (lo > from)
            visit(from, lo);
        from = std::max(from, hi);
    }
    if (from < n)
        visit(from, n);
}

// First bin holding the largest power that passes `accept`, over the remaining runs.
template <class Accept>
std::optional<int> best_remaining(const Spectrum& s, const std::vector<int>& centres, int a,
                                  Accept&& accept) {
    std::optional<int> best;
    double best_power = 0.0;
    for_each_remaining(s.n, centres, a, [&](int first, int last) {
        const double* p = s.power;
        for (int i = first; i < last; ++i) {
            // The first accepted bin is taken through !best, so the 0.0 start value is never
            // compared; dBm powers are often negative and would lose against it.
            if (accept(p[i]) && (!best || p[i] > best_power)) {
                best = i;
                best_power = p[i];
            }
        }
    });
    // Runs are visited in ascending order, so among equal powers the first bin wins.
    return best;
}

bool has_data(const Spectrum& s) {
    return s.n > 0 && s.freq && s.power;
}

// Whether a power passes the left/right search's candidate rule.
struct CandidateRule {
    double floor_exclusive; // candidates lie strictly above this
    bool inclusive_cutoff;  // ... or at/above it (percentile cutoff)
    bool accept(double p) const {
        return inclusive_cutoff ? p >= floor_exclusive : p > floor_exclusive;
    }
};

// The rule for candidates of [first, last): threshold levels, or the top tenth of the range.
std::optional<CandidateRule> candidate_rule(const Spectrum& s, int first, int last,
                                            std::optional<double> marker_power,
                                            const Settings& settings,
                                            std::vector<double>& scratch) {
    // With the threshold on, the marker's own power plays no part. A threshold of -90 and an
    // excursion of 6 admit powers strictly above -84; the max keeps a negative excursion from
    // lowering the level under the threshold.
    if (settings.threshold_on) {
        double level = settings.threshold;
        if (settings.excursion_on)
            level = std::max(level, settings.threshold + settings.excursion);
        return CandidateRule{level, false};
    }
    const int count = last - first;
    // The 90th-percentile value is selected, not sorted for: nth_element on a reused buffer.
    scratch.assign(s.power + first, s.power + last);
    // For 100 bins q is 90, so the cutoff is the value with 90 others sorted before it. For a
    // positive count q stays below count, so the test after this catches only an empty range.
    const int q = static_cast<int>(std::floor(PEAK_PERC * count));
    if (q >= count)
        return std::nullopt;
    // The selection reorders the copy in scratch; the trace keeps its frequency order, which the
    // callers' scans depend on.
    std::nth_element(scratch.begin(), scratch.begin() + q, scratch.end());
    double cutoff = scratch[q];
    bool inclusive = true;
    if (settings.excursion_on) {
        if (!marker_power)
            return std::nullopt;
        // The stricter of the two limits wins. A marker at -60 with excursion 6 gives -54: against
        // a cutoff of -70 candidates must lie above -54, against a cutoff of -50 the percentile
        // stays in force and includes its own value.
        const double level = *marker_power + settings.excursion;
        if (level >= cutoff) {
            cutoff = level;
            inclusive = false;
        }
    }
    return CandidateRule{cutoff, inclusive};
}

} // namespace

int area_avoid(int n) {
    // 1001 bins give 8 and 100 bins give 1. As zones run from v - a to v + a - 1, a half-width of
    // 1 covers the bin itself and its lower neighbour.
    return std::max(1, static_cast<int>(std::floor(AREA_AVOID_PERC * n)));
}

int argmax(const double* power, int first, int last) {
    // `last` doubles as "nothing found yet", and the short circuit keeps power[last] from being
    // read. Callers that index with the result must pass a non-empty range.
    int best = last;
    for (int i = first; i < last; ++i) {
        if (best == last || power[i] > power[best])
            best = i;
    }
    return best;
}

int first_at_or_above(const Spectrum& s, double f) {
    return static_cast<int>(std::lower_bound(s.freq, s.freq + s.n, f) - s.freq);
}

int nearest_bin(const Spectrum& s, double f) {
    const int right = first_at_or_above(s, f);
    if (right == 0)
        return 0;
    if (right >= s.n)
        return s.n - 1;
    // Past the two guards both neighbours exist. With bins at 100 and 110, f = 105 is 5 away from
    // each and the <= picks the left one.
    const int left = right - 1;
    return (f - s.freq[left] <= s.freq[right] - f) ? left : right;
}

std::optional<int> find_peak(const Spectrum& s, double view_lo, double view_hi, int dc_bins,
                             const Settings& settings) {
    if (!has_data(s))
        return std::nullopt;
    if (view_hi < s.freq[0] || view_lo > s.freq[s.n - 1])
        return std::nullopt;
    // Every bin drawn inside the view counts, the one exactly at its right end too.
    const int first = std::max(first_at_or_above(s, view_lo), std::max(0, dc_bins));
    const int last = static_cast<int>(std::upper_bound(s.freq, s.freq + s.n, view_hi) - s.freq);
    // The skipped start bins can use up the view: with dc_bins 15 and a view ending on bin 10,
    // first is 15 and last is 11.
    if (first >= last)
        return std::nullopt;
    const int peak = argmax(s.power, first, last);
    // One test settles the whole range because the peak is its largest power. A peak exactly at
    // the threshold passes, and the excursion is not used here.
    if (settings.threshold_on && s.power[peak] < settings.threshold)
        return std::nullopt;
    return peak;
}

std::optional<int> find_next_peak(const Spectrum& s, std::vector<int>& visited,
                                  std::optional<int> marker_bin, std::optional<double> marker_power,
                                  const Settings& settings) {
    if (!has_data(s))
        return std::nullopt;
    // Noted before the marker's own bin is added below, which would make every walk look already
    // begun.
    const bool nothing_visited = visited.empty();
    if (marker_bin && *marker_bin >= 0 && *marker_bin < s.n &&
        std::find(visited.begin(), visited.end(), *marker_bin) == visited.end())
        visited.push_back(*marker_bin);
    const int a = area_avoid(s.n);

    std::optional<int> next;
    if (settings.threshold_on) {
        // The excursion raises the bar above the threshold here. The marker's power is not
        // consulted: the growing set of visited zones is what moves each step on to another peak.
        const double level =
            settings.threshold + (settings.excursion_on ? settings.excursion : 0.0);
        next = best_remaining(s, visited, a, [level](double p) { return p > level; });
    } else if (settings.excursion_on) {
        // Aim at least one excursion below the marker: the largest remaining power there.
        if (!marker_power) {
            next = best_remaining(s, visited, a, [](double) { return true; });
        } else {
            // A marker at -60 with excursion 6 looks for the largest power at or below -66.
            const double level = *marker_power - settings.excursion;
            next = best_remaining(s, visited, a, [level](double p) { return p <= level; });
        }
    } else {
        const std::optional<int> largest =
            best_remaining(s, visited, a, [](double) { return true; });
        // A walk's first step may go up: a marker at -50 on a flank goes to a remaining peak at
        // -30. Later steps, or a first step whose largest power equals the marker's, must land
        // strictly below the marker's reading, and without a reading they find nothing.
        if (largest && nothing_visited && (!marker_power || s.power[*largest] != *marker_power)) {
            next = largest;
        } else if (marker_power) {
            const double level = *marker_power;
            next = best_remaining(s, visited, a, [level](double p) { return p < level; });
        }
    }
    // When nothing is found the marker's bin still stays in the list, so the next call no longer
    // counts as a first step.
    if (next)
        visited.push_back(*next);
    return next;
}

namespace {

// Refinement: the largest power of [first, last) within p bins of the chosen candidate.
int refine(const Spectrum& s, int candidate, int p, int first, int last) {
    // The candidate is often only the flank of a peak, so the top is looked for around it.
    // Clipping to the searched range keeps the result out of the zone next to the marker, and the
    // window is never empty because it holds the candidate.
    return argmax(s.power, std::max(first, candidate - p), std::min(last, candidate + p));
}

} // namespace

std::optional<int> find_right_peak(const Spectrum& s, double marker_freq,
                                   std::optional<double> marker_power, double view_hi,
                                   const Settings& settings, std::vector<double>& scratch) {
    if (!has_data(s) || marker_freq >= view_hi)
        return std::nullopt;
    const int p = area_avoid(s.n);
    const int k = first_at_or_above(s, marker_freq);
    // With 1000 bins and the marker on bin 500, the search covers bins 508 to 998.
    const int first = k + p;
    const int last = s.n - 1; // the last bin is never searched
    if (first >= last)
        return std::nullopt;
    const auto rule = candidate_rule(s, first, last, marker_power, settings, scratch);
    if (!rule)
        return std::nullopt;
    // Scanning outwards from the marker makes the first accepted bin the nearest one, not the
    // strongest.
    for (int i = first; i < last; ++i) {
        if (rule->accept(s.power[i]))
            return refine(s, i, p, first, last);
    }
    return std::nullopt;
}

std::optional<int> find_left_peak(const Spectrum& s, double marker_freq,
                                  std::optional<double> marker_power, double view_lo,
                                  const Settings& settings, std::vector<double>& scratch) {
    if (!has_data(s) || marker_freq <= view_lo)
        return std::nullopt;
    const int p = area_avoid(s.n);
    const int k = first_at_or_above(s, marker_freq);
    const int last = k - p;
    if (last <= 0)
        return std::nullopt;
    // The percentile is taken over the bins left of the marker alone, so the cutoff can differ
    // from that of a search to the right.
    const auto rule = candidate_rule(s, 0, last, marker_power, settings, scratch);
    if (!rule)
        return std::nullopt;
    // Runs downwards so that the bin closest to the marker is met first.
    for (int i = last - 1; i >= 0; --i) {
        if (rule->accept(s.power[i]))
            return refine(s, i, p, 0, last);
    }
    return std::nullopt;
}

std::optional<int> left_point(const Spectrum& s, double marker_freq, const Settings& settings) {
    if (!has_data(s))
        return std::nullopt;
    // With the threshold off the first pass returns, which makes this a step of one bin; from bin
    // 0 the loop does not run and there is no answer.
    for (int i = nearest_bin(s, marker_freq) - 1; i >= 0; --i) {
        if (!settings.threshold_on || s.power[i] >= settings.threshold)
            return i;
    }
    return std::nullopt;
}

std::optional<int> right_point(const Spectrum& s, double marker_freq, const Settings& settings) {
    if (!has_data(s))
        return std::nullopt;
    for (int i = nearest_bin(s, marker_freq) + 1; i < s.n; ++i) {
        if (!settings.threshold_on || s.power[i] >= settings.threshold)
            return i;
    }
    return std::nullopt;
}

std::optional<int> continuous_peak(const Spectrum& s, double threshold) {
    if (!has_data(s))
        return std::nullopt;
    const int peak = argmax(s.power, 0, s.n);
    // Written as a negation so that a power that is not a number is turned away too.
    if (!(s.power[peak] > threshold))
        return std::nullopt;
    return peak;
}

std::optional<int> drag_snap(const Spectrum& s, double line_freq, double threshold) {
    if (!has_data(s))
        return std::nullopt;
    const int b = nearest_bin(s, line_freq);
    // The bin under the line decides, not the window's largest, so a strong peak nearby does not
    // catch a line that is over low power.
    if (!(s.power[b] > threshold))
        return std::nullopt;
    const int p = area_avoid(s.n);
    return argmax(s.power, std::max(0, b - p), std::min(s.n, b + p));
}

std::optional<double> reading_at(const Spectrum& s, double freq, bool latch) {
    // Without this test nearest_bin would clamp an outside frequency to an end bin and report its
    // power; the negation also rejects a frequency that is not a number.
    if (!has_data(s) || !(freq >= s.freq[0] && freq <= s.freq[s.n - 1]))
        return std::nullopt;
    const int j = nearest_bin(s, freq);
    if (!latch)
        return s.power[j];
    // 1001 bins give w = 3, a window of seven bins centred on j. Below 334 bins w is 0 and the
    // latch reads bin j alone.
    const int w = static_cast<int>(std::floor(LATCH_PERC * s.n));
    return s.power[argmax(s.power, std::max(0, j - w), std::min(s.n, j + w + 1))];
}

std::optional<int> next_peak_down(const Spectrum& s, const std::vector<int>& peaks,
                                  std::vector<int>& visited, std::optional<int> marker_bin,
                                  std::optional<double> marker_power) {
    if (!has_data(s))
        return std::nullopt;
    // A walk starts from the strongest peak: a first step from below it goes there.
    if (visited.empty() && marker_power && !peaks.empty()) {
        const int strongest = *std::max_element(
            peaks.begin(), peaks.end(), [&](int a, int b) { return s.power[a] < s.power[b]; });
        // This step returns before the marker's bin is recorded, so the place the marker came from
        // stays open to later steps.
        if (s.power[strongest] > *marker_power) {
            visited.push_back(strongest);
            return strongest;
        }
    }
    if (marker_bin)
        visited.push_back(*marker_bin);
    const int a = area_avoid(s.n);
    auto excluded = [&](int bin) {
        return std::any_of(visited.begin(), visited.end(),
                           [&](int v) { return bin >= v - a && bin < v + a; });
    };
    std::optional<int> best;
    for (int bin : peaks) {
        // Peaks level with the marker are allowed, so several of equal height can be visited in
        // turn; the zones prevent going back to one already seen.
        if (excluded(bin) || (marker_power && s.power[bin] > *marker_power))
            continue;
        if (!best || s.power[bin] > s.power[*best])
            best = bin;
    }
    if (best)
        visited.push_back(*best);
    return best;
}

std::optional<int> next_peak_right(const std::vector<int>& peaks, int marker_bin) {
    // upper_bound skips the marker's own bin: with peaks 100, 200 and 300, a marker on 200 goes to
    // 300.
    const auto it = std::upper_bound(peaks.begin(), peaks.end(), marker_bin);
    if (it == peaks.end())
        return std::nullopt;
    return *it;
}

std::optional<int> next_peak_left(const std::vector<int>& peaks, int marker_bin) {
    // lower_bound stops at the marker's own bin or the next peak above, so the entry before it is
    // strictly lower: from 200 or 150 that is 100.
    const auto it = std::lower_bound(peaks.begin(), peaks.end(), marker_bin);
    if (it == peaks.begin())
        return std::nullopt;
    return *std::prev(it);
}

} // namespace marker_search
