/*
 * Converts lists of adjacent-channel offsets between MHz text and Hz values, rejecting a whole
 * text when a single pair is malformed.
 */
#include "core/acpr_setup.h"

#include <QStringList>

#include <cmath>

namespace acpr_setup {

namespace {

constexpr double MHZ = 1e6;

// Ten significant digits without trailing zeros: 3840000 Hz becomes "3.84".
QString number_text(double hz) {
    return QString::number(hz / MHZ, 'g', 10);
}

} // namespace

std::optional<std::vector<spectrum_measures::AcprOffset>> parse_offsets(const QString& text) {
    std::vector<spectrum_measures::AcprOffset> out;
    // Empty parts vanish before the count, so "5/3.84," is one valid pair, while a blank between
    // commas stays a part and fails the size check below.
    const QStringList pairs = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (pairs.isEmpty() || pairs.size() > MAX_OFFSETS)
        return std::nullopt;
    for (const QString& pair : pairs) {
        const QStringList parts = pair.split(QLatin1Char('/'));
        if (parts.size() != 2)
            return std::nullopt;
        bool ok_offset = false;
        bool ok_bw = false;
        const double offset = parts.at(0).trimmed().toDouble(&ok_offset);
        const double bw = parts.at(1).trimmed().toDouble(&ok_bw);
        if (!ok_offset || !ok_bw || !std::isfinite(offset) || !std::isfinite(bw) ||
            !(offset > 0.0) || !(bw > 0.0))
            return std::nullopt;
        out.push_back({offset * MHZ, bw * MHZ});
    }
    return out;
}

QString offsets_text(const std::vector<spectrum_measures::AcprOffset>& offsets) {
    QStringList parts;
    for (const auto& o : offsets)
        parts << number_text(o.offset) + QLatin1Char('/') + number_text(o.bandwidth);
    return parts.join(QStringLiteral(", "));
}

std::vector<spectrum_measures::AcprOffset> offsets_for_spacing(double spacing, double carrier_bw) {
    return {{spacing, carrier_bw}, {2.0 * spacing, carrier_bw}};
}

} // namespace acpr_setup
