#pragma once
// Export of a waterfall region: CSV (one line per row and bin: UTC time, seconds, frequency,
// level) and a PNG picture of the region with its time axis, frequency axis and colour scale.
// Rows come oldest first, as the history store gives them; only bins inside [f0, f1] are taken.
// Times UTC seconds, frequencies Hz, levels dBm. Any thread (files and images only).

#include "displays/waterfall_store.h"

#include <QImage>
#include <QRgb>
#include <QString>
#include <QVector>

#include <vector>

namespace waterfall_export {

// Largest picture side, px: a longer region is reduced (maxima, so peaks stay).
constexpr int MAX_IMAGE_SIDE = 2000;
// Smallest picture of the data, px (a region of few rows or bins is drawn larger).
constexpr int MIN_WIDTH = 480;
constexpr int MIN_HEIGHT = 240;

bool write_csv(const QString& path, const std::vector<StoredRow>& rows, double f0, double f1,
               QString* error = nullptr);
// The picture: newest row at the top, colours from lut (256 entries) between low and high.
QImage render(const std::vector<StoredRow>& rows, double f0, double f1, const QVector<QRgb>& lut,
              double low, double high);
bool write_png(const QString& path, const std::vector<StoredRow>& rows, double f0, double f1,
               const QVector<QRgb>& lut, double low, double high, QString* error = nullptr);

} // namespace waterfall_export
