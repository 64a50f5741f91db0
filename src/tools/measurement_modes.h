#pragma once
// Values and units shared by the measurement panel and its two parts.

#include <QString>
#include <QStringList>

namespace measurement {
// The values of the app option measurement_mode.
inline const QString ANALYZER = QStringLiteral("Analyzer");
inline const QString CHANNEL_POWER = QStringLiteral("Channel Power");
inline const QString OCCUPIED_BANDWIDTH = QStringLiteral("Occupied Bandwidth");
inline const QString ACPR = QStringLiteral("ACPR");
inline const QStringList MEASUREMENT_MODES{ANALYZER, CHANNEL_POWER, OCCUPIED_BANDWIDTH, ACPR};
inline constexpr double M = 1000000.0; // Hz per MHz
inline constexpr double K = 1000.0;    // Hz per kHz
inline constexpr int FREQ_DECIMALS = 6;
inline constexpr int BUTTON_WIDTH = 230; // pixels, at most
// Style of a measurement button while its mode is on.
QString clicked_style();
} // namespace measurement
