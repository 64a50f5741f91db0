#pragma once
// CurveRaster: draws a curve one pixel wide, without antialiasing and in an opaque colour,
// straight into a 32-bit image. A long curve reduced to its pixel columns is thousands of short,
// steep segments; the general raster engine fills such a line one span per row through several
// calls, which made drawing the curves the largest part of a capture's repaint. Here a row costs
// one store.
//
// Each segment runs between its end points rounded to the nearest pixel, both ends included, and
// lights one pixel per row (steep segments) or per column (flat ones), the one nearest the line.
// Nothing outside the clip rectangle is touched; a NaN coordinate leaves a gap in the line, and
// infinite or huge coordinates are handled as points far outside the image.

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRgb>
#include <QVector>

#include <vector>

// The pixels a drawing changed, kept as the rows touched in each strip of STRIP columns: coarse
// enough to cost nothing per pixel drawn, fine enough that undoing a curve or showing the change
// touches little more than the curve's own pixels. Any thread, one owner.
class PixelDamage {
public:
    static constexpr int STRIP_SHIFT = 5;
    static constexpr int STRIP = 1 << STRIP_SHIFT;

    // Nothing damaged, in an image `width` pixels wide.
    void reset(int width);
    // Everything damaged (what was drawn is not known).
    void set_all() { m_all = true; }
    bool all() const { return m_all; }
    bool empty() const { return !m_all && m_empty; }
    // Columns left..right and rows top..bottom were drawn (inclusive; clipped by the caller).
    void add(int left, int right, int top, int bottom);
    void unite(const PixelDamage& other);
    // Calls f(x, y, width, height) for each strip's damaged rectangle, left to right.
    template <class F> void for_each_strip(F f) const {
        for (size_t s = 0; s < m_top.size(); ++s)
            if (m_top[s] <= m_bottom[s])
                f(int(s) << STRIP_SHIFT, m_top[s], STRIP, m_bottom[s] - m_top[s] + 1);
    }
    // The damage as a few rectangles (neighbouring strips merged where that adds little area),
    // within `bounds`; all of `bounds` when everything is damaged.
    QVector<QRect> rects(const QRect& bounds) const;

private:
    std::vector<int> m_top;
    std::vector<int> m_bottom;
    bool m_all = true;
    bool m_empty = true;
};

class CurveRaster {
public:
    // Whether the image is one this can draw into: 32 bits per pixel with one pixel per unit
    // (no device pixel ratio).
    static bool can_draw(const QImage& image);

    // `image` must pass can_draw and outlive this; `clip` is cut to the image's rectangle.
    CurveRaster(QImage& image, const QRect& clip, QRgb color);
    // Notes every pixel written from now on in `damage` (may be null).
    void set_damage(PixelDamage* damage) { m_damage = damage; }

    // The line through the points in order (pixel positions). Consecutive vertical segments in
    // one column, as a curve reduced to its columns' extremes is made of, are written as one
    // run of rows.
    void polyline(const QPointF* points, int count);

private:
    void segment(int x0, int y0, int x1, int y1);
    // Rows top..bottom of column x.
    void run(int x, int top, int bottom);
    // A steep segment, top to bottom (y0 <= y1, |x1 - x0| <= y1 - y0).
    void steep(int x0, int y0, int x1, int y1);
    // A flat segment, left to right (x0 < x1, |y1 - y0| < x1 - x0).
    void flat(int x0, int y0, int x1, int y1);
    quint32& pixel(int x, int y) {
        return reinterpret_cast<quint32*>(m_bits + qsizetype(y) * m_stride)[x];
    }

    uchar* m_bits = nullptr;
    qsizetype m_stride = 0;
    QRect m_clip;
    quint32 m_pixel = 0;
    PixelDamage* m_damage = nullptr;
};
