/*
 * Turns stored waterfall rows into a text table or a picture. Both look up each row's own
 * frequencies, so rows may differ in bin count and spacing, but a row's frequencies must rise and
 * its powers must match them in number. The picture is built in two stages, first the coloured
 * data and then the axes painted round it, and the PNG writer only adds encoding and file
 * handling. Files are written through QSaveFile, so an existing file is replaced only once the
 * commit succeeds.
 */
#include "displays/waterfall_export.h"

#include "displays/waterfall_axes.h"
#include "displays/waterfall_renderer.h"

#include <QDateTime>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <limits>

namespace waterfall_export {

namespace {

constexpr double NO_DATA = -std::numeric_limits<double>::infinity();

// Cuts to whole milliseconds instead of rounding: 12.3459 s shows as 12.345.
QString utc_text(double t) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(t * 1000)), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Bins of x inside [f0, f1]: [first, last).
QPair<int, int> bins_in(const QVector<double>& x, double f0, double f1) {
    // Bins lying exactly on either edge count as inside: for bins 100, 200, 300, 400 and the
    // region 200 to 300 the result is {1, 3}.
    const auto a = std::lower_bound(x.cbegin(), x.cend(), f0);
    const auto b = std::upper_bound(x.cbegin(), x.cend(), f1);
    return {static_cast<int>(a - x.cbegin()), static_cast<int>(b - x.cbegin())};
}

} // namespace

// No rows, or no bins in the region, still gives a file with just the heading, and success. The
// error pointer may be null.
bool write_csv(const QString& path, const std::vector<StoredRow>& rows, double f0, double f1,
               QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.write("time_utc,time_s,frequency_hz,level_dbm\n");
    QByteArray line;
    for (const StoredRow& row : rows) {
        const QPair<int, int> bins = bins_in(row.x, f0, f1);
        // Both time texts are the same for a whole row, so they are made once, outside the bin
        // loop.
        const QByteArray when = utc_text(row.timestamp).toLatin1();
        const QByteArray seconds = QByteArray::number(row.timestamp, 'f', 6);
        for (int i = bins.first; i < bins.second; ++i) {
            line.clear();
            line += when;
            line += ',';
            line += seconds;
            line += ',';
            line += QByteArray::number(row.x.at(i), 'f', 3);
            line += ',';
            const double v = row.power.at(i);
            // Infinities and NaN alike are written as nan, so a bin without a level keeps its
            // line.
            line += std::isfinite(v) ? QByteArray::number(v, 'f', 3) : QByteArray("nan");
            line += '\n';
            file.write(line);
        }
    }
    // QSaveFile remembers a failed write and then refuses to commit, so this check also covers the
    // write calls above.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QImage render(const std::vector<StoredRow>& rows, double f0, double f1, const QVector<QRgb>& lut,
              double low, double high) {
    const int n_rows = static_cast<int>(rows.size());
    // The null image is the failure signal that write_png turns into an error text. The negated
    // comparison also rejects a NaN edge.
    if (n_rows == 0 || !(f1 > f0) || lut.size() != _WaterfallImageRenderer::LUT_POINTS)
        return QImage();
    // Columns: as many as the widest row has bins in the region, at most MAX_IMAGE_SIDE.
    int bins = 1;
    for (const StoredRow& r : rows) {
        const QPair<int, int> b = bins_in(r.x, f0, f1);
        bins = std::max(bins, b.second - b.first);
    }
    // A small region is drawn larger (rows and bins repeated) so its axes can be read.
    const int w = std::clamp(bins, MIN_WIDTH, MAX_IMAGE_SIDE);
    const int h = std::clamp(n_rows, MIN_HEIGHT, MAX_IMAGE_SIDE);
    QImage data(w, h, QImage::Format_ARGB32_Premultiplied);
    QVector<double> line(w);
    for (int y = 0; y < h; ++y) {
        // Newest at the top; several rows per pixel row are reduced by maxima.
        const int r_first = n_rows - 1 - static_cast<int>(static_cast<qint64>(y) * n_rows / h);
        const int r_last =
            std::min(r_first, n_rows - static_cast<int>(static_cast<qint64>(y + 1) * n_rows / h));
        std::fill(line.begin(), line.end(), NO_DATA);
        for (int r = std::max(0, r_last); r <= r_first; ++r) {
            const StoredRow& row = rows[static_cast<size_t>(r)];
            // Built anew for each row because its frequencies may differ from the previous row's.
            // Pixels that no bin reaches stay at minus infinity, which loses against any real
            // level in the maximum below.
            const WaterfallColumns columns(row.x, f0, f1, w);
            QVector<double> mapped(w);
            columns.reduce(row.power.constData(), mapped.data());
            for (int x = 0; x < w; ++x)
                line[x] = std::max(line[x], mapped[x]);
        }
        _WaterfallImageRenderer::colour_map(line.constData(), w, lut.constData(), low, high,
                                            reinterpret_cast<QRgb*>(data.scanLine(y)));
    }

    // Axes: UTC times on the left, frequencies below, the colour scale on the right.
    QFont font;
    // Sized in pixels because the margins below are pixel counts measured from this font: the left
    // one holds a time, the bottom one two lines of text, the right one the bar and its labels.
    font.setPixelSize(12);
    const QFontMetrics fm(font);
    const int left = fm.horizontalAdvance(QStringLiteral("00:00:00.000")) + 10;
    const int bottom = fm.height() * 2 + 8;
    const int bar = 16;
    const int right = bar + fm.horizontalAdvance(QStringLiteral("-160.0 dBm")) + 14;
    const int top = fm.height() + 6;
    QImage out(left + w + right, top + h + bottom, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    QPainter p(&out);
    p.setFont(font);
    p.drawImage(left, top, data);
    p.setPen(QColor(200, 200, 200));
    // The frame runs just outside the data, so it covers none of its pixels.
    p.drawRect(left - 1, top - 1, w + 1, h + 1);
    p.drawText(QRect(0, 0, out.width(), top), Qt::AlignCenter,
               QStringLiteral("%1 to %2 UTC")
                   .arg(QDateTime::fromMSecsSinceEpoch(
                            static_cast<qint64>(std::floor(rows.front().timestamp * 1000)), Qt::UTC)
                            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                        QDateTime::fromMSecsSinceEpoch(
                            static_cast<qint64>(std::floor(rows.back().timestamp * 1000)), Qt::UTC)
                            .toString(QStringLiteral("HH:mm:ss.zzz"))));
    // Time ticks: about every 60 px.
    const int time_ticks = std::max(2, h / 60 + 1);
    for (int i = 0; i < time_ticks; ++i) {
        const int y = top + (h - 1) * i / (time_ticks - 1);
        // The same mapping as r_first above, so a label gives the time of the newest row drawn on
        // its line. Change the two together.
        const int r =
            std::clamp(n_rows - 1 - static_cast<int>(static_cast<qint64>(y - top) * n_rows / h), 0,
                       n_rows - 1);
        const QString text =
            QDateTime::fromMSecsSinceEpoch(
                static_cast<qint64>(std::floor(rows[size_t(r)].timestamp * 1000)), Qt::UTC)
                .toString(QStringLiteral("HH:mm:ss.zzz"));
        p.drawLine(left - 5, y, left - 1, y);
        p.drawText(QRect(0, y - fm.height() / 2, left - 7, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, text);
    }
    // Frequency ticks: eleven, as on the plots.
    const int f_ticks = w >= 400 ? 11 : 5;
    const double step = (f1 - f0) / (f_ticks - 1);
    int free_from = 0;
    for (int i = 0; i < f_ticks; ++i) {
        const double f = f0 + step * i;
        // f1 itself would land one past the last column, so it is pulled back onto it.
        const int x =
            left + std::min(w - 1, static_cast<int>(std::lround((f - f0) / (f1 - f0) * w)));
        p.drawLine(x, top + h, x, top + h + 4);
        const QString text = WaterfallFrequencyAxis::label(f, step);
        const int tw = fm.horizontalAdvance(text);
        // A label that would touch the one before is skipped, though its tick is already drawn.
        if (x - tw / 2 < free_from)
            continue;
        p.drawText(QRect(x - tw / 2, top + h + 5, tw, fm.height()), Qt::AlignCenter, text);
        free_from = x + tw / 2 + 8;
    }
    p.drawText(QRect(left, top + h + 5 + fm.height(), w, fm.height()), Qt::AlignCenter,
               QStringLiteral("Frequency (MHz)"));
    // Colour scale.
    const int bx = left + w + 8;
    for (int y = 0; y < h; ++y) {
        // Entry 255 sits on the top line and entry 0 on the bottom one, matching the labels below,
        // which run upwards from low.
        const int k = std::clamp((h - 1 - y) * 255 / std::max(1, h - 1), 0, 255);
        p.fillRect(bx, top + y, bar, 1, QColor::fromRgb(lut[k] | 0xFF000000u));
    }
    for (int i = 0; i <= 4; ++i) {
        const double level = low + (high - low) * i / 4;
        const int y = top + h - 1 - (h - 1) * i / 4;
        p.drawLine(bx + bar, y, bx + bar + 3, y);
        p.drawText(QRect(bx + bar + 5, y - fm.height() / 2, right - bar - 10, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("%1 dBm").arg(QString::number(level, 'f', 0)));
    }
    // The painter still refers to the image, so painting has to end before the image is handed
    // out.
    p.end();
    return out;
}

bool write_png(const QString& path, const std::vector<StoredRow>& rows, double f0, double f1,
               const QVector<QRgb>& lut, double low, double high, QString* error) {
    // Rendering comes before the file is opened, so an empty region never touches the path.
    const QImage image = render(rows, f0, f1, lut, low, high);
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("nothing to export in that region");
        return false;
    }
    QSaveFile file(path);
    // The order matters: commit is reached only after the whole picture was encoded, so a failed
    // save leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace waterfall_export
