#pragma once
// The marker functions: what a marker measures beside its own reading, by the name its
// `function` option holds. Noise: density under the marker (dBm/Hz) over `span` Hz around it;
// Band Power: total power (dBm) of `span` Hz centred on it; N dB: the width (Hz) where the
// signal under it falls by `ndb` dB. Also the noise bandwidth behind one displayed point, which
// every power measure needs. Pure functions; any thread.

#include "core/spectrum_measures.h"

#include <QString>
#include <QStringList>

#include <optional>

class SpecAState;

namespace marker_functions {

enum class Kind { Off, Noise, BandPower, NdB };

// The function names as the panel lists them and settings files keep them.
const QStringList& NAMES();
// Unknown names read as Off.
Kind kind_of(const QString& name);
// The unit of a function's figure: "dBm/Hz", "dBm", "Hz" ("" for Off).
QString unit_of(Kind kind);

// Defaults: the span the noise and band power cover, Hz, and the n of the n-dB width, dB.
inline constexpr double DEFAULT_SPAN = 100e3;
inline constexpr double DEFAULT_NDB = 3.0;

// The noise bandwidth behind one point of a displayed spectrum (frequencies `freq`, n points):
// the points' spacing as the bin width, the window's noise bandwidth, one bin per point, and the
// detector named by the plot option "detector" ("Peak", "Average" or "Sample", any case; peak
// for anything else). This is the one place that knows how the capture path makes a point.
// rbw (Hz) sets each point's noise bandwidth (resolution.h); without one the points are taken as
// the bins of a block transformed at its own length. log_averaged stays 1: the trace that
// averages the points knows how many captures it averaged.
spectrum_measures::PointBandwidth point_bandwidth(const QString& detector, const double* freq,
                                                  int n, double rbw = 0.0);

// The figure of function `kind` for a marker at `freq` on spectrum `s`; nothing for Off, outside
// the spectrum, or when the measure finds nothing.
std::optional<double> value(Kind kind, const spectrum_measures::Spectrum& s, double freq,
                            double span, double ndb, const spectrum_measures::PointBandwidth& bw);

// The window a delta marker's distance sets as the span: from the lower of the two marker
// frequencies (Hz) to the higher, kept inside the state's tunable range and at least its
// smallest span. Nothing when the two frequencies coincide or a number is not finite.
struct Window {
    double center = 0.0;
    double span = 0.0;
    double start = 0.0;
    double stop = 0.0;
};
std::optional<Window> delta_span_window(const SpecAState& state, double marker_freq,
                                        double reference_freq);

} // namespace marker_functions
