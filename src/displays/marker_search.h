#pragma once
// The searches a marker runs on its trace: peak, next peak, peak to the left or right, one bin
// left or right, continuous peak, threshold snapping while dragging and the reading under the
// marker. Pure functions over the trace's arrays (frequencies in Hz ascending and evenly spaced,
// powers in dBm, equal length), reading them in place: they never copy the trace. Each answers
// the bin the marker should move to, or nothing when the search finds nothing. Any thread.

#include <optional>
#include <vector>

namespace marker_search {

// Fraction of the bin count: the zone skipped next to the marker in left/right searches, the
// refinement window, the zone excluded around each visited peak and the drag snap window.
inline constexpr double AREA_AVOID_PERC = 0.008;
// Without threshold, left/right searches consider the top tenth of the searched powers.
inline constexpr double PEAK_PERC = 0.9;
// Bins at the start of the trace that hold the baseband DC and are skipped by the peak search.
inline constexpr int DC_BINS = 15;
// Fraction of the bin count: half-width of the window a latched marker reads its power from.
inline constexpr double LATCH_PERC = 0.003;

// The shared threshold (dBm) and excursion (dB) and whether each is on.
struct Settings {
    bool threshold_on = false;
    double threshold = -90.0;
    bool excursion_on = false;
    double excursion = 6.0;
};

// One trace's arrays as the searches read them. Empty (n == 0) means "no data".
struct Spectrum {
    const double* freq = nullptr;
    const double* power = nullptr;
    int n = 0;
};

// Half-width in bins of the avoided zones: 0.8 % of the bin count, but never less than one bin,
// so that small traces still have a zone around the marker and its visited peaks.
int area_avoid(int n);

// First bin whose frequency is at or above f (n when there is none).
int first_at_or_above(const Spectrum& s, double f);
// Bin nearest f; the lower one of two equally near bins. Requires n > 0.
int nearest_bin(const Spectrum& s, double f);

// Largest power of the bins inside the visible range [view_lo, view_hi], the first
// `dc_bins` bins excepted. Nothing when the view misses the data, no bin is left, or the peak is
// below an active threshold.
std::optional<int> find_peak(const Spectrum& s, double view_lo, double view_hi, int dc_bins,
                             const Settings& settings);

// The next lower peak, outside the zones around the visited bins. The bin the marker stands on
// (`marker_bin`) counts as visited, so the first step after a peak search leaves that peak; it
// is added to `visited` here, and so is the bin found. `marker_power` is the marker's reading
// (nothing when it has none).
std::optional<int> find_next_peak(const Spectrum& s, std::vector<int>& visited,
                                  std::optional<int> marker_bin, std::optional<double> marker_power,
                                  const Settings& settings);

// The nearest qualifying peak to the right (left) of the marker, outside the avoided zone next to
// it; the last bin is never searched. `view_lo`/`view_hi` is the visible frequency range: a marker
// at or beyond its right end cannot search right, one at or beyond its left end cannot search
// left. `scratch` is reused between calls for the percentile selection.
std::optional<int> find_right_peak(const Spectrum& s, double marker_freq,
                                   std::optional<double> marker_power, double view_hi,
                                   const Settings& settings, std::vector<double>& scratch);
std::optional<int> find_left_peak(const Spectrum& s, double marker_freq,
                                  std::optional<double> marker_power, double view_lo,
                                  const Settings& settings, std::vector<double>& scratch);

// One bin left (right) of the bin nearest the marker; with the threshold on, the nearest such
// bin whose power is at or above the threshold.
std::optional<int> left_point(const Spectrum& s, double marker_freq, const Settings& settings);
std::optional<int> right_point(const Spectrum& s, double marker_freq, const Settings& settings);

// The first bin holding the largest power, when that power exceeds `threshold`.
std::optional<int> continuous_peak(const Spectrum& s, double threshold);

// Dragging with the threshold on: the bin to snap to when the bin under `line_freq` lies above
// the threshold (the largest power nearby), nothing when it does not.
std::optional<int> drag_snap(const Spectrum& s, double line_freq, double threshold);

// The power under a marker at `freq`: the nearest bin's (with `latch`, the largest within 0.3 %
// of the bin count around it); nothing when `freq` lies outside the data.
std::optional<double> reading_at(const Spectrum& s, double freq, bool latch);

// The steered searches: they move only between the peaks that stand out (spectrum_measures::
// find_peaks under the shared excursion and threshold), never between noise bins. `peaks` are
// those peaks' bins in frequency order.
// The strongest peak at or below the marker's reading, outside the zones around the visited bins
// and the marker's own bin (added to `visited`, with the bin found); without a reading, the
// strongest peak. The first step of a walk (nothing visited) from below the strongest peak goes
// to that peak.
std::optional<int> next_peak_down(const Spectrum& s, const std::vector<int>& peaks,
                                  std::vector<int>& visited, std::optional<int> marker_bin,
                                  std::optional<double> marker_power);
// The nearest peak to the right (left) of the marker's bin.
std::optional<int> next_peak_right(const std::vector<int>& peaks, int marker_bin);
std::optional<int> next_peak_left(const std::vector<int>& peaks, int marker_bin);

// First bin of [first, last) holding the largest power; last when the range is empty.
int argmax(const double* power, int first, int last);

} // namespace marker_search
