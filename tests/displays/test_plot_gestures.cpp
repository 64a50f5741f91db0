/*
 * Feeds simulated mouse and wheel input to a live spectral plot and checks what is broadcast and
 * what the plot then shows. QtTest runs init() and cleanup() around each test, so every gesture
 * starts from a new bench with 2.4 to 2.5 GHz in view. The tests switch items on through
 * controller options and create their signal spies afterwards, which keeps set-up broadcasts out
 * of the counts. Gesture points are converted from plot coordinates to pixels, so they hold only
 * for the view in force when they are computed.
 */
#include "displays_tests.h"
#include "support/timers.h"

#include "displays/plot_tools.h"

#include <qcustomplot.h>

#include <QSignalSpy>
#include <QtTest>

namespace {

// Plot-change broadcasts that named `key`, with the value the store then held.
QVariantList reported(const QSignalSpy& spy, const QString& key) {
    QVariantList out;
    // One entry per matching broadcast, so the size of the result is the number of times the key
    // was reported.
    for (const auto& args : spy)
        if (args.at(1).toStringList().contains(key))
            out.append(args.at(0).value<OptionMap>().value(key));
    return out;
}

QPointF at(QCustomPlot* p, double freq, double power) {
    return {p->xAxis->coordToPixel(freq), p->yAxis->coordToPixel(power)};
}

} // namespace

class PlotGestureTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dropped_cursor_is_reported_once();
    void dropped_threshold_goes_to_marker_options();
    void channel_power_band_edges_and_body();
    void occupied_band_does_not_move();
    void pan_with_mouse_zoom_reports_the_new_range();
    void wheel_zoom_reports_when_it_settles();
    void no_pan_without_mouse_zoom();
    void captures_do_not_snatch_the_view_mid_gesture();

private:
    std::unique_ptr<PlotBench> bench;
    // Borrowed from the bench's plot: usable only between init() and cleanup().
    QCustomPlot* p = nullptr;
};

void PlotGestureTests::init() {
    bench = std::make_unique<PlotBench>();
    bench->go_live(0);
    bench->show();
    bench->plot->center_view(2.4e9, 2.5e9);
    bench->controller->apply_plot_options({{QStringLiteral("ref_level"), values::real(0.0)}});
    p = bench->plot->spectral_plot();
    // Replotting runs QCustomPlot's layout, which settles the axis rectangle that at() converts
    // through.
    p->replot();
}

void PlotGestureTests::cleanup() {
    bench.reset();
}

void PlotGestureTests::dropped_cursor_is_reported_once() {
    bench->controller->apply_plot_options(
        {{QStringLiteral("v1_cursor"), true}, {QStringLiteral("h1_cursor"), true}});
    p->replot();
    QSignalSpy changes(bench->controller.get(), &SpecAController::plot_change);

    // The cursors were given no positions: the press relies on v1 standing mid-view, at 2.45 GHz.
    // A power of -80 keeps the press clear of h1, which is picked up at -50 further down.
    const QPointF from = at(p, 2.45e9, -80);
    const QPointF to = from + QPointF(160, 0);
    press(p, from);
    move_to(p, to);
    QVERIFY2(reported(changes, "v1_value").isEmpty(), "nothing is reported mid-drag");
    release(p, to);
    const QVariantList v1 = reported(changes, "v1_value");
    QCOMPARE(v1.size(), 1);
    QVERIFY(qAbs(v1.at(0).toDouble() - p->xAxis->pixelToCoord(to.x())) < 1e3);
    // The 1 kHz allowance above is for the pixel conversion; the line and the broadcast must hold
    // the same value.
    QCOMPARE(bench->plot->v1_line()->value(), v1.at(0).toDouble());

    changes.clear();
    // 2.42 GHz is well away from v1, which now stands to the right of 2.45 GHz, so only h1 is
    // picked up.
    const QPointF h_from = at(p, 2.42e9, -50);
    drag(p, h_from, h_from + QPointF(0, 60));
    const QVariantList h1 = reported(changes, "h1_value");
    QCOMPARE(h1.size(), 1);
    QVERIFY(qAbs(h1.at(0).toDouble() - p->yAxis->pixelToCoord(h_from.y() + 60)) < 0.05);
    QVERIFY(reported(changes, "v1_value").isEmpty());
}

void PlotGestureTests::dropped_threshold_goes_to_marker_options() {
    bench->controller->apply_plot_options({{QStringLiteral("thrshold_line"), true}});
    // The level lives in entry -1 of the marker options, not with the plot options, so the spy
    // below watches marker_change.
    bench->controller->apply_marker_options(-1, {QStringLiteral("thrshold_val")},
                                            {values::real(-60.0)});
    p->replot();
    QSignalSpy markers(bench->controller.get(), &SpecAController::marker_change);
    const QPointF from = at(p, 2.47e9, -60);
    // Pixel rows count downwards, so subtracting 45 raises the threshold.
    drag(p, from, from - QPointF(0, 45));
    QCOMPARE(markers.size(), 1);
    QCOMPARE(markers.at(0).at(0).toInt(), -1);
    const double level =
        bench->controller->marker_options().value(-1).value("thrshold_val").toDouble();
    QVERIFY(qAbs(level - p->yAxis->pixelToCoord(from.y() - 45)) < 0.05);
    QCOMPARE(bench->plot->thrshold_line()->value(), level);
}

void PlotGestureTests::channel_power_band_edges_and_body() {
    bench->controller->apply_plot_options(
        {{QStringLiteral("channel_power"), true},
         {QStringLiteral("channel_power_region"),
          values::group({values::real(2.42e9), values::real(2.46e9)})}});
    p->replot();
    QSignalSpy changes(bench->controller.get(), &SpecAController::plot_change);

    const QPointF body = at(p, 2.44e9, -70);
    // The 80 pixel move expressed in hertz; both edges must shift by this amount for the width to
    // stay 40 MHz.
    const double shift = p->xAxis->pixelToCoord(body.x() + 80) - 2.44e9;
    // The 25 pixels of vertical travel must have no effect, as the band has only a frequency
    // position.
    drag(p, body, body + QPointF(80, 25));
    QVariantList region = reported(changes, "channel_power_region");
    QCOMPARE(region.size(), 1);
    Group g = values::to_group(region.at(0));
    QVERIFY(qAbs(g.number(0) - (2.42e9 + shift)) < 1e3);
    QVERIFY(qAbs(g.number(1) - (2.46e9 + shift)) < 1e3);
    QCOMPARE(bench->plot->channel_power_region()->region(), qMakePair(g.number(0), g.number(1)));

    changes.clear();
    p->replot();
    // The body drag moved the upper edge, so the grab point is read back from the region instead
    // of reusing 2.46 GHz.
    const double high = bench->plot->channel_power_region()->region().second;
    const QPointF edge = at(p, high, -30);
    drag(p, edge, edge + QPointF(100, 0));
    region = reported(changes, "channel_power_region");
    QCOMPARE(region.size(), 1);
    g = values::to_group(region.at(0));
    // Dragging the upper edge resizes the band: the lower edge stays where the first drag left it.
    QVERIFY(qAbs(g.number(0) - (2.42e9 + shift)) < 1e3);
    QVERIFY(qAbs(g.number(1) - p->xAxis->pixelToCoord(edge.x() + 100)) < 1e3);
}

void PlotGestureTests::occupied_band_does_not_move() {
    bench->controller->apply_app_options(
        {{QStringLiteral("measurement_mode"), QStringLiteral("Occupied Bandwidth")},
         {QStringLiteral("occupied_bw_start"), values::real(2.43e9)},
         {QStringLiteral("occupied_bw_stop"), values::real(2.47e9)},
         {QStringLiteral("occupied_bw"), values::real(4e7)}});
    p->replot();
    QSignalSpy changes(bench->controller.get(), &SpecAController::plot_change);
    // One drag starts in the middle of the band and one on its upper edge, the two grips that move
    // or resize the channel power band.
    drag(p, at(p, 2.45e9, -70), at(p, 2.45e9, -70) + QPointF(90, 0));
    drag(p, at(p, 2.47e9, -70), at(p, 2.47e9, -70) + QPointF(90, 0));
    QCOMPARE(bench->plot->occupied_bw_region()->region(), qMakePair(2.43e9, 2.47e9));
    QVERIFY(reported(changes, "channel_power_region").isEmpty());
}

void PlotGestureTests::pan_with_mouse_zoom_reports_the_new_range() {
    bench->controller->apply_plot_options({{QStringLiteral("mouse_zoom"), true}});
    QSignalSpy user(bench->plot, &Plot::user_xrange_change);
    QSignalSpy changes(bench->controller.get(), &SpecAController::plot_change);

    const QPointF from = at(p, 2.45e9, -50);
    press(p, from);
    // The vertical travel is there to show that a pan leaves the power axis alone.
    move_to(p, from - QPointF(100, 40));
    move_to(p, from - QPointF(200, 80));
    QCOMPARE(user.size(), 0);
    release(p, from - QPointF(200, 80));

    QCOMPARE(user.size(), 1);
    const QCPRange x = p->xAxis->range();
    // Dragging left brings higher frequencies into view, so the lower end rises while the span
    // stays at 100 MHz.
    QVERIFY(x.lower > 2.4e9);
    QCOMPARE(x.size(), 1e8);
    QCOMPARE(user.at(0).at(0).toDouble(), x.lower);
    QCOMPARE(user.at(0).at(1).toDouble(), x.upper);
    QCOMPARE(p->yAxis->range(), QCPRange(-100, 0));
    // The controller's copy of the visible range follows the gesture.
    QCOMPARE(bench->controller->plot_options().value("x_range").toList(),
             (QVariantList{x.lower, x.upper}));
    QVERIFY(!reported(changes, "x_range").isEmpty());
}

void PlotGestureTests::wheel_zoom_reports_when_it_settles() {
    bench->controller->apply_plot_options({{QStringLiteral("mouse_zoom"), true}});
    QSignalSpy user(bench->plot, &Plot::user_xrange_change);
    // Two steps in quick succession must merge into one report. The view narrows at once, but the
    // signal waits until the wheel has been idle.
    wheel(p, at(p, 2.45e9, -50), 120);
    wheel(p, at(p, 2.45e9, -50), 120);
    QCOMPARE(user.size(), 0);
    QVERIFY(p->xAxis->range().size() < 1e8);
    // Runs the event loop until the delayed report arrives, or fails on timeout.
    QTRY_COMPARE(user.size(), 1);
    QCOMPARE(user.at(0).at(0).toDouble(), p->xAxis->range().lower);
    QCOMPARE(user.at(0).at(1).toDouble(), p->xAxis->range().upper);
}

void PlotGestureTests::no_pan_without_mouse_zoom() {
    QSignalSpy user(bench->plot, &Plot::user_xrange_change);
    const QPointF from = at(p, 2.45e9, -50);
    drag(p, from, from - QPointF(200, 0));
    wheel(p, from, 120);
    // A wheel report would come late, so its absence proves something only after the settling
    // delay has passed.
    QVERIFY(pass_timers(2 * Plot::WHEEL_GESTURE_END_DELAY));
    QCOMPARE(p->xAxis->range(), QCPRange(2.4e9, 2.5e9));
    QCOMPARE(user.size(), 0);

    // Switching the option on and off again must also take dragging away, not just leave it off by
    // default.
    bench->controller->apply_plot_options({{QStringLiteral("mouse_zoom"), true}});
    bench->controller->apply_plot_options({{QStringLiteral("mouse_zoom"), false}});
    drag(p, from, from - QPointF(200, 0));
    QCOMPARE(p->xAxis->range(), QCPRange(2.4e9, 2.5e9));
}

void PlotGestureTests::captures_do_not_snatch_the_view_mid_gesture() {
    bench->controller->apply_plot_options({{QStringLiteral("mouse_zoom"), true}});
    const QPointF from = at(p, 2.45e9, -50);
    press(p, from);
    move_to(p, from - QPointF(200, 0));
    const QCPRange dragged = p->xAxis->range();
    // A view change requested during the drag is dropped, not queued: the range is still the
    // dragged one after the release. The next request, with no button down, takes effect.
    bench->plot->center_view(2.4e9, 2.5e9);
    QCOMPARE(p->xAxis->range(), dragged);
    release(p, from - QPointF(200, 0));
    QCOMPARE(p->xAxis->range(), dragged);
    bench->plot->center_view(2.41e9, 2.51e9);
    QCOMPARE(p->xAxis->range(), QCPRange(2.41e9, 2.51e9));
}

int run_plot_gesture_tests(int argc, char** argv) {
    PlotGestureTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_plot_gestures.moc"
