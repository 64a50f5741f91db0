#pragma once
// The measurements made on one displayed spectrum: noise density under a marker, band power,
// n-dB bandwidth, adjacent-channel power ratios and the peaks that stand out of the noise. Pure
// functions over a spectrum's arrays (frequencies in Hz, ascending; powers in dBm per point, a
// tone reading its own power), shared by the marker read-outs, the measurement panel and the
// remote port so that each figure is computed once. Any thread.

#include <optional>
#include <vector>

namespace spectrum_measures {

// How one display point was made from the FFT bins it stands for.
enum class Detector { Peak, Average, Sample };

// One spectrum as the measures read it, in place. Empty (n == 0) means no data.
struct Spectrum {
    const double* freq = nullptr;
    const double* power = nullptr;
    int n = 0;
};

// What one display point's power stands for: the FFT bin spacing (Hz), the window's equivalent
// noise bandwidth (in bins), how many bins make one point and the detector that combined them.
// For a peak-detected point, `peak_samples` (when above 0) is the number of independent noise
// samples whose highest it reads, where the capture path knows it better than bins_per_point /
// CORRELATED_BINS (a sweep's point spans many zero-padded bins); for an average-detected point,
// `average_samples` (when above 0) is the number of independent noise samples whose power mean
// it reads, likewise. `log_averaged` is the number of
// captures whose levels in dB the point is the mean of (a trace's Average mode or video filter);
// 1 for a point of one capture.
struct PointBandwidth {
    double bin_hz = 0.0;
    double enbw_bins = 1.0;
    int bins_per_point = 1;
    Detector detector = Detector::Peak;
    double peak_samples = 0.0;
    double average_samples = 0.0;
    int log_averaged = 1;
};

// Noise bandwidth of one FFT bin, Hz: enbw_bins x bin_hz.
double noise_bandwidth_hz(const PointBandwidth& bw);

// Neighbouring bins of the flat-top window share their noise: about this many bins hold one
// independent noise sample (found from the window's own bin-domain kernel on white noise).
inline constexpr double CORRELATED_BINS = 2.3;
// dB by which the detector reads noise above the mean noise power of one bin: for the peak of
// k independent samples of thermal noise (exponentially distributed power) the mean of the
// largest is H_k (the k-th harmonic number) times the mean, here with k = bins per point /
// CORRELATED_BINS; averaging and sampling read the mean itself.
double detector_noise_bias_db(Detector detector, int bins_per_point);
// The same for a point as `bw` describes it (peak_samples when given).
double detector_noise_bias_db(const PointBandwidth& bw);

// dB (zero or negative) by which noise reads below its mean power on points that are each the
// mean in dB of `captures` independent captures, the point made as `bw` describes it (its
// log_averaged is not used). With X a point's power in one capture, the power of such a mean is
// the geometric mean of the captures' powers, whose expectation is E[X^(1/N)]^N:
//   10 log10(E[X^(1/N)]^N / E[X]), N = captures.
// A sample (or one-bin) point is exponential: 10 N log10 Gamma(1 + 1/N), 0 dB for N = 1 and
// -2.51 dB for large N. An average-detected point is the power mean of a = average_samples (or
// bins_per_point / CORRELATED_BINS) independent samples (a gamma law of shape a): Gamma(a + 1/N)^N
// / (Gamma(a)^N a), nearer 0 dB the more it averages. A peak-detected point is the highest of k
// samples (peak_samples, or bins_per_point / CORRELATED_BINS), whose moment is integrated.
// Only a noise-like power is so biased: a tone's power is the same in every capture, and the mean
// of equal levels is that level.
double log_average_bias_db(const PointBandwidth& bw, int captures);

// Noise density (dBm/Hz) at `freq`: the mean power of the points within +-half_span_hz of it
// (the nearest point at least), less the detector's bias and the bias of averaging in dB over
// bw.log_averaged captures (the points are taken as noise, which is what this measures), per Hz
// of the bin's noise bandwidth. Nothing when `freq` lies outside the spectrum or the bandwidth is
// unknown.
std::optional<double> noise_density(const Spectrum& s, double freq, double half_span_hz,
                                    const PointBandwidth& bw);

// Total power (dBm) of the band [low, high] Hz: the points inside it summed as power, each
// counted for the bins it stands for and divided by the window's noise bandwidth, so that noise
// sums to its density times the band and a tone to its own power (exactly so for points of one
// bin, or made by the average or sample detector). Points whose peak_samples is given are taken
// as noise-like signal and lose the peak detector's noise bias. Averaging in dB is not undone
// (bw.log_averaged is not used): it lowers the band's noise but not a tone in it, and one
// correction for the sum cannot tell the two apart. Nothing when no point lies in the band.
std::optional<double> band_power(const Spectrum& s, double low, double high,
                                 const PointBandwidth& bw);

// Where the signal under a point falls by n dB on either side.
struct NdbWidth {
    double low = 0.0;   // Hz, the left crossing
    double high = 0.0;  // Hz, the right crossing
    double width = 0.0; // Hz, high - low
};
// n-dB bandwidth around point `bin`: walking out from it, the first points that fall n dB below
// its level, the crossings interpolated linearly in dB between neighbouring points. Nothing when
// the level does not fall by n dB before an end of the spectrum on either side, or n <= 0.
std::optional<NdbWidth> ndb_bandwidth(const Spectrum& s, int bin, double n_db);

// One adjacent channel of an ACPR measurement: its distance from the carrier's centre and its
// bandwidth, Hz. It is measured on both sides.
struct AcprOffset {
    double offset = 0.0;
    double bandwidth = 0.0;
};
struct AcprChannel {
    double offset = 0.0;             // Hz
    double bandwidth = 0.0;          // Hz
    std::optional<double> lower_dbc; // power below the carrier, dB (relative to it)
    std::optional<double> upper_dbc;
};
struct AcprResult {
    std::optional<double> carrier_dbm; // nothing when the carrier band holds no point
    std::vector<AcprChannel> channels; // one per offset, in the order given
};
// The carrier's power in [centre - bw/2, centre + bw/2] and each offset channel's power relative
// to it on both sides (band_power above). A channel outside the spectrum reads nothing.
AcprResult acpr(const Spectrum& s, double carrier_center, double carrier_bw,
                const std::vector<AcprOffset>& offsets, const PointBandwidth& bw);

// The rules for a peak that stands out: it rises at least `excursion_db` above the lowest point
// between it and the next higher point on each side (or the end of the searched range) and above
// the median of the points on either side of it, and, in the judging spectrum (the point or a
// neighbour), lies above the noise ceiling of the judging spectrum's points on either side of it,
// so that the noise's own maxima never qualify. With a threshold it must also lie above the
// threshold (dBm).
struct PeakRules {
    double excursion_db = 6.0;
    std::optional<double> threshold_dbm;
};
// Noise level of points [first, last) in dB: their median and the median less the lower
// quartile.
struct NoiseLevel {
    double median = 0.0;
    double spread = 0.0;
};
NoiseLevel noise_level(const Spectrum& s, int first, int last);
// Odds that the noise's highest point over a whole range reaches the ceiling below.
inline constexpr double NOISE_PEAK_ODDS = 0.01;
// The level (dBm) that the noise's highest point among `points` points reaches only once in
// 1 / NOISE_PEAK_ODDS searches, for noise like points [first, last) of `s`. The upper tail of
// noise power is exponential whatever the detector (the peak of several bins, one bin, their
// mean), so its scale follows from the median and the 90th percentile of the points' powers, and
// the level from the number of points searched. -inf for no points.
double noise_ceiling(const Spectrum& s, int first, int last, int points);
// The peaks of points [first, last) that stand out under the rules, in frequency order. A flat
// top of equal points counts once, at its first point. `judge` (same points as `s`, e.g. the
// mean of the last few captures) is what the noise ceiling is found on; `s` itself without one.
std::vector<int> find_peaks(const Spectrum& s, int first, int last, const PeakRules& rules,
                            const Spectrum& judge = {});
// The same, strongest first (equal levels in frequency order), at most `count` of them.
std::vector<int> strongest_peaks(const Spectrum& s, int first, int last, const PeakRules& rules,
                                 int count, const Spectrum& judge = {});

} // namespace spectrum_measures
