// The hover-aware line and the trigger region on a plot of their own.

#include "markers_tests.h"

#include "displays/plot_tools.h"
#include "widgets/colors.h"

#include <qcustomplot.h>

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// A bare 800 by 400 plot without a controller. Items created on it belong to the plot, which
// deletes them with itself, so the tests use new without a delete.
struct Canvas {
    Canvas() : plot(std::make_unique<QCustomPlot>()) {
        plot->resize(800, 400);
        plot->xAxis->setRange(2.3e9, 2.6e9);
        plot->yAxis->setRange(-100, 20);
        plot->show();
        // The axis area gets its size during the replot; at() and its inverses would convert with
        // an outdated layout before it.
        plot->replot();
    }
    QPointF at(double freq, double power) const {
        return {plot->xAxis->coordToPixel(freq), plot->yAxis->coordToPixel(power)};
    }
    // Inverse of at() for one axis, used to turn a drag in pixels into the expected change in Hz
    // or dB.
    double freq_at(double x) const { return plot->xAxis->pixelToCoord(x); }
    double power_at(double y) const { return plot->yAxis->pixelToCoord(y); }
    std::unique_ptr<QCustomPlot> plot;
};

} // namespace

class OverlayTests : public QObject {
    Q_OBJECT

private slots:
    void resize_places_band_level_and_handles();
    void dragging_the_region_moves_band_or_level();
    void dragging_a_handle_resizes_live_and_reports_on_release();
    void hovering_a_handle_turns_the_outline_lime();
    void a_fixed_line_never_hovers();
};

void OverlayTests::resize_places_band_level_and_handles() {
    Canvas c;
    auto* region = new triggerControl(c.plot.get());
    // The rectangle hangs from the level line: its top left corner is start and level, and its
    // bottom sits at a large negative constant, so the fill reaches below any visible power.
    region->resize_trigger(2.40e9, 2.45e9, -40);
    QCOMPARE(region->topLeft->coords(), QPointF(2.40e9, -40));
    QCOMPARE(region->bottomRight->coords(), QPointF(2.45e9, triggerControl::LARGE_NEGATIVE_NUMBER));
    QCOMPARE(region->amplitude_line->value(), -40.0);
    QCOMPARE(region->fstart_line->value(), 2.40e9);
    QCOMPARE(region->fstop_line->value(), 2.45e9);
    // A level above 0 must move the top edge just as a negative one does.
    region->resize_trigger(2.40e9, 2.45e9, 10);
    QCOMPARE(region->topLeft->coords().y(), 10.0);
    QCOMPARE(region->amplitude(), 10.0);
    QCOMPARE(region->pen().color(), WHITE_NUM);
    QCOMPARE(region->fstart_line->grab_half_width(), 26.0);
}

void OverlayTests::dragging_the_region_moves_band_or_level() {
    Canvas c;
    auto* region = new triggerControl(c.plot.get());
    region->resize_trigger(2.40e9, 2.45e9, -40);
    c.plot->replot();
    QSignalSpy reports(region, &triggerControl::sigNewTriggerRange);

    // The middle of the band, 30 dB under the level, lies outside the 26 pixel reach of the edge
    // handles, so the press takes hold of the region itself.
    const QPointF from = c.at(2.425e9, -70);
    // Pixel y grows downwards, so subtracting 20 raises the level.
    const QPointF up = from - QPointF(0, 20);
    press(c.plot.get(), from);
    move_to(c.plot.get(), up);
    release(c.plot.get(), up);
    QCOMPARE(reports.count(), 1);
    const double rise = c.power_at(up.y()) - c.power_at(from.y());
    QVERIFY(rise > 0);
    QCOMPARE(region->fstart(), 2.40e9);
    QCOMPARE(region->fstop(), 2.45e9);
    QVERIFY(qFuzzyCompare(region->amplitude(), -40 + rise));
    QCOMPARE(region->amplitude_line->value(), region->amplitude());

    // The second drag starts where the first ended and runs sideways only. The band shifts with
    // its 50 MHz width kept, while the level stays at the value from the first drag.
    const QPointF side = up + QPointF(30, 0);
    press(c.plot.get(), up);
    move_to(c.plot.get(), side);
    release(c.plot.get(), side);
    QCOMPARE(reports.count(), 2);
    const double shift = c.freq_at(side.x()) - c.freq_at(up.x());
    QVERIFY(qFuzzyCompare(region->fstart(), 2.40e9 + shift));
    // The edges come from pixel conversions, so the width is compared with a tolerance.
    QVERIFY(qFuzzyCompare(region->fstop() - region->fstart(), 0.05e9));
    QVERIFY(qFuzzyCompare(region->amplitude(), -40 + rise));
}

void OverlayTests::dragging_a_handle_resizes_live_and_reports_on_release() {
    Canvas c;
    auto* region = new triggerControl(c.plot.get());
    region->resize_trigger(2.40e9, 2.45e9, -40);
    c.plot->replot();
    QSignalSpy reports(region, &triggerControl::sigNewTriggerRange);

    const QPointF edge = c.at(2.45e9, -70);
    // At most 800 pixels span 300 MHz, so 60 pixels are at least 22.5 MHz and the edge passes 2.47
    // GHz, clear of the 2.46 checked below.
    const QPointF out = edge + QPointF(60, 0);
    press(c.plot.get(), edge);
    move_to(c.plot.get(), out);
    // The band already follows the mouse, but listeners hear nothing until the button is released.
    QCOMPARE(reports.count(), 0);
    QVERIFY(region->fstop() > 2.46e9);
    QCOMPARE(region->bottomRight->coords().x(), region->fstop());
    QCOMPARE(region->pen().color(), LIME_NUM);
    release(c.plot.get(), out);
    QCOMPARE(reports.count(), 1);
    QCOMPARE(region->fstart(), 2.40e9);
    QCOMPARE(region->amplitude(), -40.0);
    // The outline is white again after the release, even though the cursor still rests on the
    // handle.
    QCOMPARE(region->pen().color(), WHITE_NUM);
}

void OverlayTests::hovering_a_handle_turns_the_outline_lime() {
    Canvas c;
    auto* region = new triggerControl(c.plot.get());
    region->resize_trigger(2.40e9, 2.45e9, -40);
    c.plot->replot();
    // 20 pixels is within the handle's 26 pixel reach and 40 is beyond it, yet still far from the
    // other edge.
    move_to(c.plot.get(), c.at(2.40e9, -70) + QPointF(20, 0), Qt::NoButton);
    QCOMPARE(region->pen().color(), LIME_NUM);
    move_to(c.plot.get(), c.at(2.40e9, -70) + QPointF(40, 0), Qt::NoButton);
    QCOMPARE(region->pen().color(), WHITE_NUM);
}

void OverlayTests::a_fixed_line_never_hovers() {
    Canvas c;
    // The last argument says whether the line can be moved; only a movable line reacts to the
    // cursor.
    auto* fixed =
        new InfiniteLine(c.plot.get(), DraggableLine::Orientation::Vertical, 2.45e9, false);
    auto* movable =
        new InfiniteLine(c.plot.get(), DraggableLine::Orientation::Vertical, 2.35e9, true);
    movable->setHoverPen(QPen(Qt::red, 3));
    QSignalSpy fixed_spy(fixed, &InfiniteLine::sigHovering);
    QSignalSpy hover(movable, &InfiniteLine::sigHovering);
    QSignalSpy left(movable, &InfiniteLine::sigHoveringFinished);
    // The cursor sits exactly on the fixed line, 100 MHz from the movable one.
    move_to(c.plot.get(), c.at(2.45e9, -50), Qt::NoButton);
    QCOMPARE(fixed_spy.count(), 0);
    QVERIFY(!fixed->hovered());
    // Entering the reach gives one signal and switches to the hover pen.
    move_to(c.plot.get(), c.at(2.35e9, -50) + QPointF(3, 0), Qt::NoButton);
    QCOMPARE(hover.count(), 1);
    QCOMPARE(movable->pen().color(), QColor(Qt::red));
    move_to(c.plot.get(), c.at(2.35e9, -50) + QPointF(4, 0), Qt::NoButton);
    QCOMPARE(hover.count(), 1); // still hovered: no second notice
    // 30 pixels is out of reach, so leaving is reported once.
    move_to(c.plot.get(), c.at(2.35e9, -50) + QPointF(30, 0), Qt::NoButton);
    QCOMPARE(left.count(), 1);
    QVERIFY(!movable->hovered());
}

int run_overlay_tests(int argc, char** argv) {
    OverlayTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_overlays.moc"
