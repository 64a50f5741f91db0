#pragma once
// What a marker function reads from a shown trace: the noise density around the marker and the
// power in a band centred on it. Frequencies in Hz, levels in dBm per point, results in dBm/Hz
// and dBm. Pure functions; any thread.

#include <QVector>

#include <optional>

namespace marker_measure {

// Points on each side of the marker that the noise density averages over, at least.
inline constexpr int NOISE_HALF_WIDTH = 16;
// Mean of 10*log10 of exponentially distributed power, below the log of its mean: the shown
// levels are averaged in dB, so noise reads this much low.
inline constexpr double LOG_AVERAGE_BIAS_DB = 2.507;

// The index of the point nearest `freq`; nothing for an empty or unordered axis.
std::optional<int> nearest_point(const QVector<double>& freq, double at);
// Noise density at `at`: the points within NOISE_HALF_WIDTH (or a hundredth of the trace) of the
// nearest one averaged in dB, corrected for that log averaging, and divided by a point's noise
// bandwidth: that of the resolution filter of `rbw` Hz (without one, the point spacing times the
// window's noise bandwidth in bins). Nothing when the trace has fewer than two points or `at`
// lies outside it.
std::optional<double> noise_density(const QVector<double>& freq, const QVector<double>& power,
                                    double at, double rbw = 0.0);
// Total power of the points from at - span/2 to at + span/2 (the channel-power sum, each point
// counted against the noise bandwidth of `rbw`); nothing when the band holds no point or lies
// outside the trace.
std::optional<double> band_power(const QVector<double>& freq, const QVector<double>& power,
                                 double at, double span, double rbw = 0.0);

} // namespace marker_measure
