#pragma once
// What the marker read-outs (marker table, marker label, saved table) show for one marker:
// its frequency, or a delta marker's difference to its reference (Hz), and its power (dBm) or
// power difference (dB), with the display units and the exact decimal rounding the read-outs
// use. Pure functions; any thread.

#include "core/types/ordered_map.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

namespace marker_readout {

// Units of the marker read-outs, their divisors from Hz and the decimals shown for each.
const QStringList& UNITS();
double UNIT_MAGNITUDE(const QString& unit);
int UNIT_DECIMAL(const QString& unit);

struct Reading {
    bool delta = false;
    // The marker's frequency, or for a delta marker its distance to the reference (Hz); nothing
    // when a needed frequency is absent.
    std::optional<double> freq;
    // The power, or the power difference of a delta marker; nothing when a needed one is absent.
    std::optional<double> power;
    // "dBm", or "dB" for a delta marker.
    QString power_unit;
    // The marker's unit option ("MHz" when it has none).
    QString unit;
};

// Keeps a listener's copy of the marker store up to date from one marker_change broadcast for
// `marker`. The readings every marker reports on every capture (changes of "power" and
// "function_value" alone, which no listener answers with a change of its own) change only that
// marker's entry, so only that entry is copied; any other broadcast replaces the whole copy,
// which also mends a copy that an older broadcast, delivered after a newer nested one, has left
// behind.
void take_broadcast(IndexedOptions& kept, int marker, const IndexedOptions& state,
                    const QStringList& changed);

// The reading of marker m (0..11) in a marker store.
Reading reading(const IndexedOptions& store, int m);

// A number option as a float: the first element of a list or group, nothing when absent or not a
// number.
std::optional<double> number(const QVariant& value);

// The exact decimal expansion of a finite double ("-0.125", "2450000000"); "nan"/"inf"/"-inf"
// otherwise.
QString exact_decimal(double x);
// A decimal text rounded to `places` decimals, halves to even; texts that are not decimals come
// back unchanged.
QString round_half_even(const QString& decimal, int places);
// x rounded from its exact binary value to `places` decimals, halves to even.
QString fixed(double x, int places);

// The figure of marker m's function as the read-outs show it: "Noise -150.23 dBm/Hz",
// "Band -40.12 dBm", "3 dB BW 1.234567 MHz" (the width in the marker's unit, six decimals); "---"
// for the figure when there is none; empty when the function is off.
QString function_text(const IndexedOptions& store, int m);

// Decimals of a time read-out in zero span, where a marker stands on the time axis.
inline constexpr int TIME_PLACES = 6;
// A marker's place on the zero-span time axis (seconds since the oldest point, or a delta
// marker's distance in seconds): "0.004360 s".
QString time_text(double seconds);

// What every read-out shows for a figure it lacks.
inline const QString NO_VALUE = QStringLiteral("---");
// Decimals of a power read-out (dBm, or dB for a delta marker).
inline constexpr int POWER_PLACES = 2;

// A reading's place as the read-outs show it: on the zero-span time axis (`time_axis`) its
// seconds ("0.004360 s"); else its frequency in its unit, rounded from the exact value to the
// unit's own decimals and then, when `places` is given, to that many ("2450.000000 MHz"); nothing
// when the reading has no place.
std::optional<QString> place_text(const Reading& r, bool time_axis,
                                  std::optional<int> places = std::nullopt);
// A reading's power as the read-outs show it ("-60.00 dBm", "-3.00 dB"); NO_VALUE without one.
QString power_text(const Reading& r);

// The colour a marker's read-out is written in: that of the trace it sits on (trace 1 when its
// trace option is not a number).
QColor trace_color(const IndexedOptions& traces, const OptionMap& marker);
// Takes the zero-span option of a plot broadcast into `time_axis` (a read-out's place is in
// seconds on the zero-span time axis); true when the axis changed between frequency and time.
bool follow_time_axis(bool& time_axis, const OptionMap& plot, const QStringList& changed);

} // namespace marker_readout
