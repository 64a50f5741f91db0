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

// Along the line from (m0, n0) to (m1, n1), m0 <= m1 and |n1 - n0| <= m1 - m0, calls at(m, n)
// for m = first..last with n = n0 + step * floor((2 (m - m0) |dn| + dm) / (2 dm)): the whole
// value nearest the line. The quotient and remainder are carried from one m to the next.
template <class At> void walk(int m0, int n0, int m1, int n1, int first, int last, At at) {
    if (first > last)
        return;
    if (m0 == m1) {
        at(m0, n0);
        return;
    }
    const int64_t dm = int64_t(m1) - m0;
    const int64_t adn = std::abs(int64_t(n1) - n0);
    const int step = n1 >= n0 ? 1 : -1;
    const int64_t twice_dm = 2 * dm, twice_dn = 2 * adn;
    const int64_t start = twice_dn * (first - m0) + dm;
    int64_t remainder = start % twice_dm;
    int n = n0 + step * int(start / twice_dm);
    for (int m = first; m <= last; ++m) {
        at(m, n);
        remainder += twice_dn;
        if (remainder >= twice_dm) {
            remainder -= twice_dm;
            n += step;
        }
    }
}

} // namespace

void PixelDamage::reset(int width) {
    const size_t strips = size_t(std::max(0, width + STRIP - 1) >> STRIP_SHIFT);
    m_top.assign(strips, INT32_MAX);
    m_bottom.assign(strips, INT32_MIN);
    m_all = false;
    m_empty = true;
}

void PixelDamage::add(int left, int right, int top, int bottom) {
    if (m_all || left > right || top > bottom)
        return;
    const int last = int(m_top.size()) - 1;
    const int first_strip = std::max(0, left >> STRIP_SHIFT);
    const int last_strip = std::min(last, right >> STRIP_SHIFT);
    if (left < 0 || first_strip > last_strip || (right >> STRIP_SHIFT) > last) {
        // Outside the width it was made for: nothing is known any more.
        m_all = true;
        return;
    }
    for (int s = first_strip; s <= last_strip; ++s) {
        m_top[size_t(s)] = std::min(m_top[size_t(s)], top);
        m_bottom[size_t(s)] = std::max(m_bottom[size_t(s)], bottom);
    }
    m_empty = false;
}

void PixelDamage::unite(const PixelDamage& other) {
    if (m_all || other.empty())
        return;
    if (other.m_all || other.m_top.size() != m_top.size()) {
        m_all = true;
        return;
    }
    for (size_t s = 0; s < m_top.size(); ++s) {
        m_top[s] = std::min(m_top[s], other.m_top[s]);
        m_bottom[s] = std::max(m_bottom[s], other.m_bottom[s]);
    }
    m_empty = false;
}

QVector<QRect> PixelDamage::rects(const QRect& bounds) const {
    if (m_all)
        return {bounds};
    QVector<QRect> out;
    QRect current;
    qint64 current_area = 0;
    for_each_strip([&](int x, int y, int w, int h) {
        const QRect strip = QRect(x, y, w, h) & bounds;
        if (strip.isEmpty())
            return;
        const qint64 area = qint64(strip.width()) * strip.height();
        if (!current.isNull()) {
            const QRect joined = current | strip;
            // Joined when they touch and the joint rectangle adds at most half again and a
            // little: every rectangle costs a call in the paint and in the flush to the screen.
            if (joined.width() == current.width() + strip.width() &&
                qint64(joined.width()) * joined.height() <=
                    (current_area + area) * 3 / 2 + qint64(STRIP) * 16) {
                current = joined;
                current_area += area;
                return;
            }
            out.append(current);
        }
        current = strip;
        current_area = area;
    });
    if (!current.isNull())
        out.append(current);
    return out;
}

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
    for (int y = top; y <= bottom; ++y)
        pixel(x, y) = m_pixel;
    if (m_damage)
        m_damage->add(x, x, top, bottom);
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
    const int left = m_clip.left(), right = m_clip.right();
    walk(y0, x0, y1, x1, top, bottom, [&](int y, int x) {
        if (x >= left && x <= right)
            pixel(x, y) = m_pixel;
    });
    if (m_damage)
        m_damage->add(std::max(std::min(x0, x1), left), std::min(std::max(x0, x1), right), top,
                      bottom);
}

void CurveRaster::flat(int x0, int y0, int x1, int y1) {
    const int first = std::max(x0, m_clip.left());
    const int last = std::min(x1, m_clip.right());
    const int top = m_clip.top(), bottom = m_clip.bottom();
    walk(x0, y0, x1, y1, first, last, [&](int x, int y) {
        if (y >= top && y <= bottom)
            pixel(x, y) = m_pixel;
    });
    if (m_damage)
        m_damage->add(first, last, std::max(std::min(y0, y1), top),
                      std::min(std::max(y0, y1), bottom));
}
