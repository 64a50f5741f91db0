// The plot's twelve markers driven through the controller, as the panel and the keyboard drive
// them: placement on captures, searches, continuous peak, dragging and drawing.

#include "markers_tests.h"

#include "displays/marker.h"
#include "displays/plot_tools.h"
#include "displays/trace.h"

#include <qcustomplot.h>

#include <QtTest>

namespace {

// Both options go in one call, with the values in this order: type first, then enabled.
const QStringList TYPE_ENABLED{QStringLiteral("type"), QStringLiteral("enabled")};

// An option that is missing or not numeric reads as 0 here, so tests that must tell 0 from no
// reading also check isValid().
double freq_of(const MarkerBench& b, int m) {
    return b.option(m, "freq").toDouble();
}

// The result holds only for the present axis ranges and layout, so the plot has to be replotted
// before a test aims the mouse with it.
QPointF pixel(QCustomPlot* p, double freq, double power) {
    return {p->xAxis->coordToPixel(freq), p->yAxis->coordToPixel(power)};
}

} // namespace

// Each test builds its own bench, so no marker, capture or threshold carries over and the tests
// can run in any order. The usual sequence is go_live, a capture, enabling the marker, then a
// search or a drag. Tests that use the mouse also show the bench and replot before they compute
// pixels.
class MarkerTests : public QObject {
    Q_OBJECT

private slots:
    void twelve_markers_start_off_the_plot();
    void placement_reports_what_the_trace_shows();
    void peak_search_in_baseband_skips_dc_and_leaves_the_trace();
    void peak_search_uses_only_the_visible_range();
    void next_peak_walks_down_until_reset();
    void continuous_peak_follows_and_holds_below_threshold();
    void drag_snaps_above_the_threshold_only();
    void hovering_the_grab_line_is_reported();
    void symbols_and_labels_by_type();
};

void MarkerTests::twelve_markers_start_off_the_plot() {
    MarkerBench b;
    // QCOMPARE wants the same type on both sides, hence the std::size_t.
    QCOMPARE(b.plot->markers().size(), std::size_t(12));
    for (int m = 0; m < 12; ++m) {
        QCOMPARE(b.marker(m)->name(), m);
        QVERIFY(!b.marker(m)->enabled());
        QVERIFY(!b.marker(m)->on_plot());
    }
}

void MarkerTests::placement_reports_what_the_trace_shows() {
    MarkerBench b;
    b.go_live();
    b.capture_fixture();
    b.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    QVERIFY(b.marker(0)->on_plot());
    QCOMPARE(freq_of(b, 0), 2.45e9); // starts at the centre: bin 500
    // The marker was enabled after the first capture, so another one is sent before its power is
    // compared with bin 500.
    b.capture_fixture();
    QCOMPARE(b.option(0, "power").toDouble(), -30.0);

    // 0 dBm is a reading like any other.
    QVector<double> p = fixture_powers();
    p[500] = 0.0;
    b.capture(fixture_freqs(), p);
    QVERIFY(b.option(0, "power").isValid());
    QCOMPARE(b.option(0, "power").toDouble(), 0.0);
    // The fallback of 1 makes an empty position fail the comparison, where a fallback of 0 would
    // hide it.
    QCOMPARE(b.marker(0)->ypos().value_or(1), 0.0);

    // Outside the captured frequencies there is no reading.
    b.set(0, {QStringLiteral("freq")}, {values::real(2.6e9)});
    b.capture_fixture();
    QVERIFY(!b.option(0, "power").isValid());
    QVERIFY(!b.marker(0)->ypos());

    // A disabled marker takes no capture and leaves the plot.
    b.set(0, {QStringLiteral("enabled")}, {false});
    QVERIFY(!b.marker(0)->on_plot());
}

void MarkerTests::peak_search_in_baseband_skips_dc_and_leaves_the_trace() {
    MarkerBench b;
    b.go_live();
    b.controller->apply_settings(
        {{QStringLiteral("device_settings.rfe_mode"), QStringLiteral("SH")}});
    b.capture_fixture();
    // With SH the search takes the highest bin of all, bin 3 at -5.
    b.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    b.set(0, {QStringLiteral("peak")}, {true});
    QCOMPARE(freq_of(b, 0), fixture_freqs()[3]);
    QCOMPARE(b.option(0, "power").toDouble(), -5.0);

    // With DD the same trace gives bin 1000 at -15: bin 3 is passed over although it is higher.
    // The trace must still hold -5 there afterwards, so the search may not blank that bin in the
    // data being shown.
    b.controller->apply_settings(
        {{QStringLiteral("device_settings.rfe_mode"), QStringLiteral("DD")}});
    b.capture_fixture();
    b.set(0, {QStringLiteral("peak")}, {true});
    QCOMPARE(freq_of(b, 0), fixture_freqs()[1000]);
    QCOMPARE(b.option(0, "power").toDouble(), -15.0);
    QCOMPARE(b.plot->traces()[0]->data().at(3), -5.0);
}

void MarkerTests::peak_search_uses_only_the_visible_range() {
    MarkerBench b;
    b.go_live();
    b.capture_fixture();
    b.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    const QVector<double> f = fixture_freqs();
    // This view leaves out bins 3, 120, 200 and 1000, which would otherwise win or tie. The
    // highest level left is the plateau's -25, ahead of bin 500 at -30, and of its ten equal bins
    // the lowest in frequency is expected.
    b.plot->spectral_plot()->xAxis->setRange(f[500], f[990]);
    b.set(0, {QStringLiteral("peak")}, {true});
    // The plateau's first bin in view, not the equal bin at 120 outside it.
    QCOMPARE(freq_of(b, 0), f[600]);
    QCOMPARE(b.option(0, "power").toDouble(), -25.0);
}

void MarkerTests::next_peak_walks_down_until_reset() {
    MarkerBench b;
    b.go_live();
    b.capture_fixture();
    b.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    b.set(-1, {QStringLiteral("peak_thrshold")}, {true});
    b.set(0, {QStringLiteral("peak")}, {true});
    const QVector<double> f = fixture_freqs();
    QCOMPARE(freq_of(b, 0), f[3]);
    QList<double> walk;
    for (int i = 0; i < 4; ++i) {
        b.set(0, {QStringLiteral("next_peak")}, {true});
        walk << freq_of(b, 0);
    }
    // Only peaks that stand out: the rising last bin is an edge, not a peak; equal levels are
    // visited in frequency order.
    QCOMPARE(walk, (QList<double>{f[200], f[120], f[600], f[500]}));
    // Typing a frequency resets the walk: the next step may return to bin 3.
    b.set(0, {QStringLiteral("reset_peaks")}, {QVariant()});
    b.set(0, {QStringLiteral("next_peak")}, {true});
    QCOMPARE(freq_of(b, 0), f[3]);
}

void MarkerTests::continuous_peak_follows_and_holds_below_threshold() {
    MarkerBench b;
    b.go_live();
    b.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    // Set before any capture arrives, so the very first one already has to move the marker.
    b.set(0, {QStringLiteral("cont_peak")}, {true});
    const QVector<double> f = fixture_freqs();
    QVector<double> p(f.size(), -100.0);
    p[300] = -20.0;
    b.capture(f, p);
    QCOMPARE(freq_of(b, 0), f[300]);
    QCOMPARE(b.option(0, "power").toDouble(), -20.0);
    // The old peak drops to the floor as the new one appears, so a marker that stayed at bin 300
    // would read -100 and not -30.
    p[300] = -100.0;
    p[700] = -30.0;
    b.capture(f, p);
    QCOMPARE(freq_of(b, 0), f[700]);
    QCOMPARE(b.option(0, "power").toDouble(), -30.0);

    // Everything at or below the threshold (thresholding off): the marker keeps its place and
    // reads the trace there.
    p.fill(-90.0);
    b.capture(f, p);
    QCOMPARE(freq_of(b, 0), f[700]);
    QCOMPARE(b.option(0, "power").toDouble(), -90.0);
}

void MarkerTests::drag_snaps_above_the_threshold_only() {
    MarkerBench b;
    b.go_live();
    b.show();
    b.capture_fixture();
    b.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    b.set(-1, {QStringLiteral("peak_thrshold")}, {true});
    b.capture_fixture();
    QCustomPlot* p = b.plot->spectral_plot();
    // Replotting brings the axis layout and the grab line up to date, so the pixels computed below
    // hit the line where it is drawn.
    p->replot();
    const QVector<double> f = fixture_freqs();
    QCOMPARE(b.marker(0)->grab_line()->value(), f[500]);

    press(p, pixel(p, f[500], -60));
    // Bin 300 is plain floor at -99.4.
    move_to(p, pixel(p, f[300], -60));
    QCOMPARE(freq_of(b, 0), f[500]); // over the floor: ignored
    // Bin 201 reads -27 and its neighbour 200 reads -20, so the marker lands one bin, 100 kHz,
    // beside the cursor.
    move_to(p, pixel(p, f[201], -60));
    QCOMPARE(freq_of(b, 0), f[200]); // on A's skirt: snaps to A
    // Both flags are checked while the button is still down, as they describe a drag in progress.
    QVERIFY(b.option(0, "hovering").toBool());
    QVERIFY(b.controller->plot_options().value(QStringLiteral("marker_dragged")).toBool());
    release(p, pixel(p, f[201], -60));
    QCOMPARE(
        b.controller->marker_options().value(-1).value(QStringLiteral("selected_marker")).toInt(),
        0);
    b.capture_fixture();
    QCOMPARE(b.option(0, "power").toDouble(), -20.0);

    // Without threshold the marker follows the line between bins.
    b.set(-1, {QStringLiteral("peak_thrshold")}, {false});
    // The marker now stands at bin 200; a fresh replot comes before the press that has to grab its
    // line there.
    b.plot->spectral_plot()->replot();
    press(p, pixel(p, f[200], -60));
    move_to(p, pixel(p, f[300], -60));
    // A pixel need not fall on a bin, so the marker may be up to two bins (200 kHz) off.
    QVERIFY(std::abs(freq_of(b, 0) - f[300]) < 2e5);
    release(p, pixel(p, f[300], -60));
}

void MarkerTests::hovering_the_grab_line_is_reported() {
    MarkerBench b;
    b.go_live();
    b.show();
    b.capture_fixture();
    b.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    QCustomPlot* p = b.plot->spectral_plot();
    p->replot();
    const QVector<double> f = fixture_freqs();
    // Without a button the move is a hover and not a drag. The line's reach must lie between the
    // two offsets: 15 pixels away counts as hovering, 40 does not.
    move_to(p, pixel(p, f[500], -60) + QPointF(15, 0), Qt::NoButton);
    QVERIFY(b.option(0, "hovering").toBool());
    move_to(p, pixel(p, f[500], -60) + QPointF(40, 0), Qt::NoButton);
    QVERIFY(!b.option(0, "hovering").toBool());
}

void MarkerTests::symbols_and_labels_by_type() {
    MarkerBench b;
    b.go_live();
    b.capture_fixture();
    b.set(0, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    b.set(1, TYPE_ENABLED, {QStringLiteral("Normal"), true});
    // The type names its reference by the number shown to the user, counted from 1: "Delta 1"
    // refers to marker index 0. The label below therefore reads 2 for the marker itself and 1 for
    // its reference.
    b.set(1, {QStringLiteral("type")}, {QStringLiteral("Delta 1")});
    b.set(2, TYPE_ENABLED, {QStringLiteral("Fixed"), true});
    // 2.42 GHz is bin 200, where the trace stands at -20. A marker that took its power from the
    // capture would leave -70, which is what the checks below would catch.
    b.set(2, {QStringLiteral("freq"), QStringLiteral("power")},
          {values::real(2.42e9), values::real(-70.0)});
    b.capture_fixture();

    QCOMPARE(b.marker(0)->label()->text(), QStringLiteral("1"));
    QCOMPARE(b.marker(0)->symbol()->style().shape(), QCPScatterStyle::ssDiamond);
    QCOMPARE(b.marker(1)->label()->text(), QStringLiteral("2      1"));
    QCOMPARE(b.marker(1)->symbol()->style().shape(), QCPScatterStyle::ssTriangleInverted);
    QVERIFY(b.marker(1)->delta_symbol()->has_point());
    QCOMPARE(b.marker(2)->symbol()->style().shape(), QCPScatterStyle::ssPlus);
    // A fixed marker stands exactly at its power and ignores captures.
    QCOMPARE(b.marker(2)->symbol()->position->value(), -70.0);
    QCOMPARE(b.option(2, "power").toDouble(), -70.0);

    // The selected marker is filled in its colour; the others are white outlines.
    b.set(-1, {QStringLiteral("selected_marker")}, {values::whole(1)});
    QCOMPARE(b.marker(1)->symbol()->style().brush().color(), QColor(107, 36, 166));
    QCOMPARE(b.marker(0)->symbol()->style().pen().color(), QColor(Qt::white));
    QCOMPARE(b.marker(1)->label()->brush().color(), QColor(107, 36, 166));
}

// qExec returns the number of failed tests, which main adds to its total.
int run_marker_tests(int argc, char** argv) {
    MarkerTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_marker.moc"
