#pragma once
// Where the waterfall's colour limits come from (plot option waterfall_levels): "auto" follows
// the rows themselves (a little below the noise floor to a little above the strongest signal),
// "linked" is the spectrum's power axis (ref_level down ten divisions of db_div), "manual" the
// limits waterfall_min and waterfall_max set by hand. Levels in dBm. Plain functions, any thread.

#include <QPair>
#include <QString>
#include <QVector>

#include <optional>

namespace waterfall_levels {

inline const QString AUTO = QStringLiteral("auto");
inline const QString LINKED = QStringLiteral("linked");
inline const QString MANUAL = QStringLiteral("manual");

// dB below the noise floor and above the strongest signal the automatic limits leave, and the
// narrowest range they give.
constexpr double FLOOR_MARGIN_DB = 5.0;
constexpr double PEAK_MARGIN_DB = 5.0;
constexpr double MIN_RANGE_DB = 20.0;
// Automatic limits move only when they would move by more than this (no recolouring for noise).
constexpr double AUTO_HYSTERESIS_DB = 3.0;

// The noise floor of a row: its median level (signals occupy a small part of a monitored band);
// nullopt when the row has no finite level.
std::optional<double> noise_floor(const QVector<double>& row);
// Automatic limits from the newest rows (any number; non-finite values are skipped).
std::optional<QPair<double, double>> automatic(const QVector<QVector<double>>& rows);
QPair<double, double> linked(double ref_level, double db_div, int divisions = 10);
// The mode, with anything unknown read as AUTO.
QString mode_of(const QString& text);
// Whether new automatic limits differ enough from the ones in force to replace them.
bool moved(const QPair<double, double>& now, const QPair<double, double>& proposed);

} // namespace waterfall_levels
