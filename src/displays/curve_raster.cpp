#include "displays/curve_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

// Far enough outside any image that a segment to it leaves the image along the same line to
// within a pixel's rounding, and small enough that the integer arithmetic below cannot overflow.
constexpr double FAR_OUT = double(1 << 24);

int pixel_of(double coordinate) {
    return int(std::floor(std::clamp(coordinate, -FAR_OUT, FAR_OUT) + 0.5));
}

} // namespace

bool CurveRaster::can_draw(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    default:
        return false;
    }
    return !image.isNull() && image.devicePixelRatio() == 1.0;
}

CurveRaster::CurveRaster(QImage& image, const QRect& clip, QRgb color)
    : m_clip(clip & image.rect()) {
    // Opaque: the same word in all three formats.
    m_pixel = 0xff000000u | (color & 0x00ffffffu);
    if (m_clip.isEmpty())
        return;
    m_bits = image.bits();
    m_stride = image.bytesPerLine();
}

void CurveRaster::polyline(const QPointF* points, int count) {
    if (!m_bits)
        return;
    // The vertical run the segments so far end in, written once it ends.
    bool pending = false;
    int run_x = 0, run_top = 0, run_bottom = 0;
    auto flush = [&] {
        if (pending)
            run(run_x, run_top, run_bottom);
        pending = false;
    };
    bool have = false;
    int x0 = 0, y0 = 0;
    for (int i = 0; i < count; ++i) {
        const QPointF& p = points[i];
        if (std::isnan(p.x()) || std::isnan(p.y())) {
            flush();
            have = false;
            continue;
        }
        const int x1 = pixel_of(p.x()), y1 = pixel_of(p.y());
        if (have) {
            if (x1 == x0) {
                if (!pending || run_x != x0) {
                    flush();
                    pending = true;
                    run_x = x0;
                    run_top = run_bottom = y0;
                }
                run_top = std::min(run_top, y1);
                run_bottom = std::max(run_bottom, y1);
            } else {
                flush();
                segment(x0, y0, x1, y1);
            }
        }
        have = true;
        x0 = x1;
        y0 = y1;
    }
    flush();
}

void CurveRaster::run(int x, int top, int bottom) {
    if (x < m_clip.left() || x > m_clip.right())
        return;
    top = std::max(top, m_clip.top());
    bottom = std::min(bottom, m_clip.bottom());
    uchar* at = m_bits + qsizetype(top) * m_stride + qsizetype(x) * 4;
    for (int y = top; y <= bottom; ++y, at += m_stride)
        *reinterpret_cast<quint32*>(at) = m_pixel;
}

void CurveRaster::segment(QPointF from, QPointF to) {
    if (!m_bits || std::isnan(from.x()) || std::isnan(from.y()) || std::isnan(to.x()) ||
        std::isnan(to.y()))
        return;
    segment(pixel_of(from.x()), pixel_of(from.y()), pixel_of(to.x()), pixel_of(to.y()));
}

void CurveRaster::segment(int x0, int y0, int x1, int y1) {
    // Wholly on one side of the clip: nothing to draw.
    if (std::max(x0, x1) < m_clip.left() || std::min(x0, x1) > m_clip.right() ||
        std::max(y0, y1) < m_clip.top() || std::min(y0, y1) > m_clip.bottom())
        return;
    if (std::abs(x1 - x0) <= std::abs(y1 - y0)) {
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        steep(x0, y0, x1, y1);
    } else {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        flat(x0, y0, x1, y1);
    }
}

void CurveRaster::steep(int x0, int y0, int x1, int y1) {
    const int top = std::max(y0, m_clip.top());
    const int bottom = std::min(y1, m_clip.bottom());
    if (top > bottom)
        return;
    const int left = m_clip.left(), right = m_clip.right();
    if (y0 == y1) {
        if (x0 >= left && x0 <= right)
            reinterpret_cast<quint32*>(m_bits + qsizetype(y0) * m_stride)[x0] = m_pixel;
        return;
    }
    // Row y lights x0 + step * floor((2 (y - y0) |dx| + dy) / (2 dy)): the column nearest the
    // line. The quotient and remainder are carried from row to row.
    const int64_t dy = int64_t(y1) - y0;
    const int64_t adx = std::abs(int64_t(x1) - x0);
    const int step = x1 >= x0 ? 1 : -1;
    const int64_t twice_dy = 2 * dy, twice_dx = 2 * adx;
    const int64_t start = twice_dx * (top - y0) + dy;
    int64_t remainder = start % twice_dy;
    int x = x0 + step * int(start / twice_dy);
    uchar* row = m_bits + qsizetype(top) * m_stride;
    for (int y = top; y <= bottom; ++y, row += m_stride) {
        if (x >= left && x <= right)
            reinterpret_cast<quint32*>(row)[x] = m_pixel;
        remainder += twice_dx;
        if (remainder >= twice_dy) {
            remainder -= twice_dy;
            x += step;
        }
    }
}

void CurveRaster::flat(int x0, int y0, int x1, int y1) {
    const int first = std::max(x0, m_clip.left());
    const int last = std::min(x1, m_clip.right());
    if (first > last)
        return;
    const int top = m_clip.top(), bottom = m_clip.bottom();
    const int64_t dx = int64_t(x1) - x0;
    const int64_t ady = std::abs(int64_t(y1) - y0);
    const int step = y1 >= y0 ? 1 : -1;
    const int64_t twice_dx = 2 * dx, twice_dy = 2 * ady;
    const int64_t start = twice_dy * (first - x0) + dx;
    int64_t remainder = start % twice_dx;
    int y = y0 + step * int(start / twice_dx);
    for (int x = first; x <= last; ++x) {
        if (y >= top && y <= bottom)
            reinterpret_cast<quint32*>(m_bits + qsizetype(y) * m_stride)[x] = m_pixel;
        remainder += twice_dy;
        if (remainder >= twice_dx) {
            remainder -= twice_dx;
            y += step;
        }
    }
}
