// The curves' own line drawing against the raster engine's: the same pixels to within one, every
// end point lit, one pixel per row (or column), nothing outside the clip, gaps at NaN.

#include "displays_tests.h"

#include "displays/curve_raster.h"

#include <QPainter>
#include <QtTest>

#include <cmath>
#include <iterator>
#include <limits>
#include <set>
#include <utility>

namespace {

using Pixels = std::set<std::pair<int, int>>;
constexpr QRgb INK = 0xff20c040u;

QImage blank(QImage::Format format = QImage::Format_ARGB32_Premultiplied) {
    QImage image(80, 60, format);
    image.fill(Qt::transparent);
    return image;
}

Pixels lit(const QImage& image) {
    Pixels out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) | 0xff000000u) == INK && qAlpha(image.pixel(x, y)) == 255)
                out.insert({x, y});
    return out;
}

// Pixels of a segment drawn by QPainter without antialiasing, its end points rounded.
Pixels painted(QPointF a, QPointF b) {
    QImage image = blank();
    QPainter p(&image);
    p.setPen(QPen(QColor::fromRgb(INK), 1));
    p.drawLine(QLineF(a, b).toLine());
    p.end();
    return lit(image);
}

Pixels drawn(QPointF a, QPointF b, QRect clip = QRect(0, 0, 80, 60)) {
    QImage image = blank();
    const QPointF ends[] = {a, b};
    CurveRaster(image, clip, INK).polyline(ends, 2);
    return lit(image);
}

// Every pixel of `a` has one of `b` among its eight neighbours or on itself.
bool near(const Pixels& a, const Pixels& b) {
    for (const auto& [x, y] : a) {
        bool found = false;
        for (int dx = -1; dx <= 1 && !found; ++dx)
            for (int dy = -1; dy <= 1 && !found; ++dy)
                found = b.count({x + dx, y + dy}) > 0;
        if (!found)
            return false;
    }
    return true;
}

} // namespace

class CurveRasterTests : public QObject {
    Q_OBJECT

private slots:
    void segments_match_the_raster_engine_data();
    void segments_match_the_raster_engine();
    void a_line_is_its_segments();
    void nothing_outside_the_clip_and_the_same_inside();
    void far_and_broken_lines();
};

void CurveRasterTests::segments_match_the_raster_engine_data() {
    QTest::addColumn<QPointF>("a");
    QTest::addColumn<QPointF>("b");
    QTest::newRow("vertical down") << QPointF(10, 5) << QPointF(10, 40);
    QTest::newRow("vertical up") << QPointF(12, 50) << QPointF(12, 3);
    QTest::newRow("horizontal") << QPointF(3, 20) << QPointF(70, 20);
    QTest::newRow("diagonal") << QPointF(5, 5) << QPointF(45, 45);
    QTest::newRow("steep, leaning left") << QPointF(30, 2) << QPointF(21, 55);
    QTest::newRow("steep, one column over") << QPointF(40, 10) << QPointF(41, 50);
    QTest::newRow("flat, rising") << QPointF(2, 40) << QPointF(77, 31);
    QTest::newRow("fractional ends") << QPointF(7.49, 8.5) << QPointF(33.51, 44.2);
    QTest::newRow("one pixel") << QPointF(20.2, 20.4) << QPointF(19.8, 19.6);
}

void CurveRasterTests::segments_match_the_raster_engine() {
    QFETCH(QPointF, a);
    QFETCH(QPointF, b);
    const Pixels ours = drawn(a, b);
    const Pixels theirs = painted(a, b);
    QVERIFY(near(ours, theirs));
    QVERIFY(near(theirs, ours));
    const QPoint ra = QLineF(a, b).toLine().p1(), rb = QLineF(a, b).toLine().p2();
    QVERIFY(ours.count({ra.x(), ra.y()}) && ours.count({rb.x(), rb.y()}));
    // One pixel per row of a steep line, per column of a flat one: no gaps, no doubled pixels.
    const int rows = std::abs(rb.y() - ra.y()) + 1, columns = std::abs(rb.x() - ra.x()) + 1;
    QCOMPARE(int(ours.size()), std::max(rows, columns));
}

// A curve reduced to its columns (first, minimum, maximum, last), whose vertical segments in one
// column are written as one run: the same pixels as its segments drawn one by one.
void CurveRasterTests::a_line_is_its_segments() {
    const QPointF points[] = {{10, 30}, {10, 50}, {10, 12}, {11.4, 25}, {11, 40}, {11, 5},
                              {11, 44}, {12, 20}, {12, 58}, {12, 21},   {30, 22}, {30, 2}};
    const int n = int(std::size(points));
    QImage image = blank();
    CurveRaster(image, image.rect(), INK).polyline(points, n);
    Pixels segments;
    for (int i = 1; i < n; ++i) {
        const Pixels one = drawn(points[i - 1], points[i]);
        segments.insert(one.begin(), one.end());
    }
    QCOMPARE(lit(image), segments);
}

void CurveRasterTests::nothing_outside_the_clip_and_the_same_inside() {
    const QRect clip(15, 10, 40, 30);
    const QPointF points[] = {{2, 55}, {20, 3}, {21, 58}, {60, 12}, {75, 50}, {30, 25}};
    QImage whole = blank(), clipped = blank(QImage::Format_RGB32);
    clipped.fill(Qt::black);
    CurveRaster(whole, whole.rect(), INK).polyline(points, 6);
    CurveRaster(clipped, clip, INK).polyline(points, 6);
    Pixels inside;
    for (const auto& p : lit(whole))
        if (clip.contains(p.first, p.second))
            inside.insert(p);
    QVERIFY(!inside.empty());
    QCOMPARE(lit(clipped), inside);
}

void CurveRasterTests::far_and_broken_lines() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Down to an infinitely low value: the column from the point to the clip's bottom.
    Pixels down;
    for (int y = 5; y < 40; ++y)
        down.insert({10, y});
    QCOMPARE(drawn({10, 5}, {10, inf}, QRect(0, 0, 80, 40)), down);
    // Far outside on both ends, crossing the image: drawn where it crosses, nothing else.
    QCOMPARE(drawn({-1e300, 30}, {1e300, 30}).size(), size_t(80));
    QVERIFY(drawn({-inf, -inf}, {-1e9, 5}).empty());
    // A NaN leaves a gap: the segments on either side of it only.
    QImage image = blank();
    const QPointF points[] = {{5, 5}, {5, 15}, {nan, 20}, {30, 20}, {30, 25}};
    CurveRaster(image, image.rect(), INK).polyline(points, 5);
    Pixels expected = drawn({5, 5}, {5, 15});
    const Pixels second = drawn({30, 20}, {30, 25});
    expected.insert(second.begin(), second.end());
    QCOMPARE(lit(image), expected);
    // Other image kinds are left to the painter.
    QVERIFY(!CurveRaster::can_draw(QImage(8, 8, QImage::Format_RGB16)));
    QImage scaled = blank();
    scaled.setDevicePixelRatio(2.0);
    QVERIFY(!CurveRaster::can_draw(scaled));
}

int run_curve_raster_tests(int argc, char** argv) {
    CurveRasterTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_curve_raster.moc"
