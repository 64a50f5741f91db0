#pragma once
// Stateless helpers shared by the core and the displays: RBW choice (Hz), spur search and
// mitigation on power spectra (dBm), settings-text conversion and the literal form of lists and
// groups in settings files, and marker read-out text helpers. Any thread.

#include "core/types/group.h"
#include "core/types/ordered_map.h"
#include "device/properties.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>

#include <utility>

class SpecAState;

// Most and fewest points a spectrum may have; they bound the RBW for a span.
constexpr int MAX_PLOT_POINTS = 500000;
constexpr int MIN_PLOT_POINTS = 10;

// The number at the end of a delta marker type text ("Delta 3" -> 3, "Delta 12" -> 12); 0 when
// the text does not end in a number.
int decode_delta_marker(const QString& text);
// Groups the digits after the first decimal point in threes ("2450.00000000 MHz" ->
// "2450.000 000 00 MHz").
QString format_frequency_text(const QString& text);

// 1 and 3 times 10^i Hz for i = 0..7, ascending.
QList<qlonglong> get_desired_rbws();
// The selectable RBWs in Hz for a front-end full bandwidth and a span (may be empty). `sweeping`
// does not change the result.
QVector<double> calculate_rbw_values(double FULLBW, double span, bool sweeping, int decimation = 1,
                                     double fshift = 0, bool hdr = false);
// The automatic RBW in Hz and the selectable RBWs for the state's span and front-end mode.
std::pair<double, QVector<double>> auto_config_rbw(const SpecAState& state,
                                                   const DeviceProperties& properties);

// Peaks above spur_threshold that stand out over spur_bw / res_bw points on each side: their
// count and ascending indices.
std::pair<int, QVector<int>> find_spurs(const QVector<double>& fft_data, double res_bw,
                                        double spur_threshold, double spur_bw);
// Replaces the bins around every spur of fft_data by the lower of the two captures (the shifted
// one read at the same frequency); returns fft_data unchanged when a window cannot be mitigated
// completely.
QVector<double> spur_mitigate(const QVector<double>& fft_data,
                              const QVector<double>& fft_data_shifted, double rbw_rtrn,
                              double fshift_frq = 3000000.0, double spur_bw = 1000000.0,
                              double spur_threshold = -50);

// Converts a settings-file text to the type of the template (the option's current value).
// Returns absent where the text cannot take that type. A list text that does not parse sets *ok
// to false (and returns absent) so the loader can skip just that key; *ok is true otherwise.
QVariant decode_config_type(const QString& config_str, const QVariant& str_type,
                            bool* ok = nullptr);

// Reads a settings-file literal: "[1.0, 'a', (1, 2)]", "(1, 2)", "(1,)", numbers, quoted texts,
// True, False, None. Sets *ok to false (and returns absent) on anything else.
QVariant parse_literal(const QString& text, bool* ok);
// Writes a value in the literal form parse_literal reads: shortest round-trip floats with ".0"
// for whole values and exponent form below 1e-4 and from 1e16 up; True/False/None; texts quoted
// (single quotes unless the text holds one); lists "[..]"; groups "(..)", a one-element group
// "(x,)".
QString format_literal(const QVariant& value);
// The text a settings file holds for a value: a text as it is, anything else as format_literal.
QString format_config_value(const QVariant& value);
// The settings-file text of a float ("2450000000.0", "-10.0", "1e-05", "1e+16").
QString format_float(double value);
// Number readers with the settings-file rules: surrounding white space allowed, "_" between
// digits allowed; floats also take "inf", "infinity" and "nan". False on anything else.
bool parse_whole(const QString& text, qlonglong* out);
bool parse_float(const QString& text, double* out);
