// The spectrum plot's repaint of curves and markers alone after a capture: the same pixels as a
// full replot, and a full replot whenever the frame changed in between.

#include "displays_tests.h"

#include "displays/live_plot.h"
#include "displays/plot_tools.h"
#include "displays/trace.h"

#include <QImage>
#include <QScreen>
#include <QtTest>

#include <cmath>

namespace {

// A noise floor with two tones; `shift` moves the floor a little so captures differ.
QVector<double> scene(int n, double shift) {
    QVector<double> p(n);
    for (int i = 0; i < n; ++i)
        p[i] = -95.0 + 4.0 * std::sin(i * 0.37 + shift) + shift;
    p[n / 4] = -30.0 + shift;
    p[2 * n / 3] = -45.0;
    return p;
}

// Whether the power axis labels have been refreshed for a range whose top is `top`.
bool left_ticks_reach(QCustomPlot* plot, double top) {
    auto ticker = plot->yAxis->ticker().dynamicCast<QCPAxisTickerText>();
    return ticker && !ticker->ticks().isEmpty() && std::abs(ticker->ticks().lastKey() - top) < 1e-6;
}

LivePlot* live_plot(const PlotBench& bench) {
    return dynamic_cast<LivePlot*>(bench.plot->spectral_plot());
}

// Delivers what is queued (replots asked for before, paints), so that counting starts afresh.
void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// What the widget shows now, without drawing anything again.
QImage shown(QCustomPlot* plot) {
    return plot->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What the window shows of the plot now: the panel's backing store, as painted so far.
QImage on_screen(QCustomPlot* plot, QWidget* window) {
    const QPoint at = plot->mapTo(window, QPoint(0, 0));
    return window->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), plot->width(), plot->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

int differing_pixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

} // namespace

class LayerRepaintTests : public QObject {
    Q_OBJECT

private slots:
    void capture_repaints_live_layers_like_a_full_replot();
    void frame_changes_bring_a_full_replot();
    void capture_time_alone_keeps_the_frame();
    void composed_paint_shows_the_stacked_buffers_data();
    void composed_paint_shows_the_stacked_buffers();
    void captures_between_frames_reach_the_traces_and_the_newest_shows();
};

void LayerRepaintTests::capture_repaints_live_layers_like_a_full_replot() {
    PlotBench bench;
    bench.go_live(0);
    bench.show();
    LivePlot* plot = live_plot(bench);
    QVERIFY(plot);
    SpecAController* c = bench.controller.get();
    // Something on every layer: two traces, a marker with its label, a cursor and the threshold
    // line between curves and markers, the channel-power band below the curves.
    c->apply_trace_options(1, {QStringLiteral("mode")}, {QStringLiteral("Max Hold")});
    c->apply_plot_options({{QStringLiteral("h1_cursor"), true},
                           {QStringLiteral("h1_value"), values::real(-40.0)},
                           {QStringLiteral("thrshold_line"), true},
                           {QStringLiteral("channel_power"), true}});
    c->apply_marker_options(0, {QStringLiteral("type"), QStringLiteral("enabled")},
                            {QStringLiteral("Normal"), true});
    bench.capture(scene(2000, 0.0));
    plot->replot();
    QTRY_VERIFY(plot->axisRect()->width() > 1000);
    // The axis ticks appear with the plot's first tick refresh.
    QTRY_VERIFY(plot->yAxis->visible());
    shown(plot);

    for (double shift : {1.0, 2.5}) {
        settle();
        const int live = plot->live_refreshes(), full = plot->full_replots();
        bench.capture(scene(2000, shift));
        QTRY_COMPARE(plot->live_refreshes(), live + 1);
        QCOMPARE(plot->full_replots(), full);
        const QImage repainted = shown(plot);
        plot->replot();
        const QImage replotted = shown(plot);
        QCOMPARE(repainted.size(), replotted.size());
        QVERIFY2(repainted == replotted, "the repainted layers differ from a full replot");
    }
}

void LayerRepaintTests::frame_changes_bring_a_full_replot() {
    PlotBench bench;
    bench.go_live(0);
    bench.show();
    LivePlot* plot = live_plot(bench);
    bench.capture(scene(500, 0.0));
    plot->replot();
    QTRY_VERIFY(plot->yAxis->visible());
    shown(plot);

    // The frequency view moves (as a new window does before its captures come).
    int full = plot->full_replots();
    bench.plot->center_view(2.41e9, 2.49e9);
    bench.capture(scene(500, 1.0));
    QTRY_VERIFY(plot->full_replots() > full);

    // The power axis changes.
    full = plot->full_replots();
    bench.controller->apply_plot_options({{QStringLiteral("ref_level"), values::real(-20.0)}});
    bench.capture(scene(500, 2.0));
    QTRY_VERIFY(plot->full_replots() > full);
    QCOMPARE(plot->yAxis->range().upper, -20.0);
    // The tick labels follow the new level on their own timer, with one more full replot; the
    // count below starts once they show it, however slowly this machine runs.
    QTRY_VERIFY(left_ticks_reach(plot, -20.0));

    // Nothing but the data: the live layers alone, and what shows matches a full replot.
    settle();
    full = plot->full_replots();
    const int live = plot->live_refreshes();
    bench.capture(scene(500, 3.0));
    QTRY_COMPARE(plot->live_refreshes(), live + 1);
    QCOMPARE(plot->full_replots(), full);
    const QImage repainted = shown(plot);
    plot->replot();
    QVERIFY(repainted == shown(plot));
}

void LayerRepaintTests::capture_time_alone_keeps_the_frame() {
    PlotBench bench;
    bench.go_live(0);
    bench.show();
    LivePlot* plot = live_plot(bench);
    bench.capture(scene(500, 0.0));
    plot->replot();
    QTRY_VERIFY(plot->yAxis->visible());
    // The window reports the time between captures with every capture; the frame stays.
    for (double shift : {1.0, 2.0}) {
        settle();
        const int full = plot->full_replots(), live = plot->live_refreshes();
        bench.controller->apply_plot_options({{QStringLiteral("capture_time"), 0.01 * shift}});
        bench.capture(scene(500, shift));
        QTRY_COMPARE(plot->live_refreshes(), live + 1);
        QCOMPARE(plot->full_replots(), full);
    }
    // Anything drawn on the plot still brings a full replot.
    settle();
    const int full = plot->full_replots();
    bench.controller->apply_plot_options(
        {{QStringLiteral("capture_time"), 0.5}, {QStringLiteral("h1_cursor"), true}});
    QTRY_VERIFY(plot->full_replots() > full);
    QVERIFY(bench.plot->h1_line()->visible());
}

void LayerRepaintTests::composed_paint_shows_the_stacked_buffers_data() {
    QTest::addColumn<bool>("antialiased");
    QTest::newRow("plain curves") << false;
    QTest::newRow("antialiased curves") << true;
}

// A paint copies the curves' buffer, drawn over the picture below it, and blends what lies
// above; the pixels must be those of every buffer stacked over the background, as QCustomPlot
// paints them.
void LayerRepaintTests::composed_paint_shows_the_stacked_buffers() {
    QFETCH(bool, antialiased);
    PlotBench bench;
    bench.go_live(0);
    bench.show();
    LivePlot* plot = live_plot(bench);
    SpecAController* c = bench.controller.get();
    c->apply_app_options({{QStringLiteral("antialiased_curves"), antialiased}});
    // Translucent bands overlapping each other under the curves, lines and a marker above them.
    c->apply_trace_options(1, {QStringLiteral("mode")}, {QStringLiteral("Max Hold")});
    c->apply_plot_options({{QStringLiteral("h1_cursor"), true},
                           {QStringLiteral("h1_value"), values::real(-40.0)},
                           {QStringLiteral("thrshold_line"), true},
                           {QStringLiteral("channel_power"), true}});
    c->apply_app_options(
        {{QStringLiteral("measurement_mode"), QStringLiteral("Occupied Bandwidth")},
         {QStringLiteral("occupied_bw_start"), 2.44e9},
         {QStringLiteral("occupied_bw_stop"), 2.47e9},
         {QStringLiteral("occupied_bw"), 1.0}});
    c->apply_marker_options(0, {QStringLiteral("type"), QStringLiteral("enabled")},
                            {QStringLiteral("Normal"), true});
    bench.capture(scene(3000, 0.0));
    plot->replot();
    QTRY_VERIFY(plot->axisRect()->width() > 1000);
    QTRY_VERIFY(plot->yAxis->visible());
    QVERIFY(bench.plot->occupied_bw_region()->on_plot());
    shown(plot);

    settle();
    const int live = plot->live_refreshes();
    bench.capture(scene(3000, 1.5));
    QTRY_COMPARE(plot->live_refreshes(), live + 1);
    const QImage composed = shown(plot);
    QVERIFY(plot->last_paint_composed());
    // Plain curves write their own pixels, in both paints; antialiased ones go to the painter.
    EnvelopeGraph* curve = bench.trace(0)->curve();
    QCOMPARE(curve->last_drawn_direct(), !antialiased);

    plot->set_compose(false);
    plot->replot();
    const QImage stacked = shown(plot);
    QVERIFY(!plot->last_paint_composed());
    QCOMPARE(curve->last_drawn_direct(), !antialiased);
    plot->set_compose(true);

    QCOMPARE(composed.size(), stacked.size());
    int differing = 0;
    for (int y = 0; y < composed.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(composed.constScanLine(y));
        const QRgb* b = reinterpret_cast<const QRgb*>(stacked.constScanLine(y));
        for (int x = 0; x < composed.width(); ++x)
            differing += a[x] != b[x];
    }
    QCOMPARE(differing, 0);
}

// Captures faster than the screen's frames: each reaches the traces at once (a max hold holds
// every one of them), one repaint follows, and the window then shows the newest curve: the
// pixels painted (only where curves changed) leave the window as a full render of the plot.
void LayerRepaintTests::captures_between_frames_reach_the_traces_and_the_newest_shows() {
    PlotBench bench;
    bench.go_live(0);
    bench.show();
    LivePlot* plot = live_plot(bench);
    QVERIFY(QTest::qWaitForWindowExposed(bench.panel.get()));
    SpecAController* c = bench.controller.get();
    c->apply_trace_options(1, {QStringLiteral("mode")}, {QStringLiteral("Max Hold")});
    bench.plot->center_view(2.4e9, 2.5e9);
    constexpr int N = 3000;
    bench.capture(scene(N, 0.0));
    plot->replot();
    QTRY_VERIFY(plot->yAxis->visible());
    settle();

    // Five captures in a row, before the event loop runs: a tone of -20 dBm walks over five
    // bins on a floor at -95 dBm.
    const int tones[] = {300, 900, 1500, 2100, 2700};
    const int refreshes = plot->live_refreshes();
    for (int k = 0; k < 5; ++k) {
        QVector<double> p(N, -95.0);
        p[tones[k]] = -20.0;
        bench.capture(p);
        QCOMPARE(bench.trace(0)->data().at(tones[k]), -20.0);
    }
    QCOMPARE(plot->live_refreshes(), refreshes);
    for (int tone : tones)
        QCOMPARE(bench.trace(1)->data().at(tone), -20.0);
    QTRY_COMPARE(plot->live_refreshes(), refreshes + 1);
    settle();
    QCOMPARE(plot->live_refreshes(), refreshes + 1);
    // Only the curves' neighbourhood was painted.
    QVERIFY(!plot->last_live_region().isEmpty());
    QVERIFY(plot->last_live_region() != QRegion(plot->rect()));

    const QImage screen = on_screen(plot, bench.panel.get());
    QCOMPARE(differing_pixels(screen, shown(plot)), 0);
    // Trace 0 (clear/write) shows the newest tone alone; the max hold shows all five.
    const QColor trace0 = bench.trace(0)->curve()->pen().color();
    const int tone_row = int(std::lround(plot->yAxis->coordToPixel(-20.0)));
    auto lit_near = [&](int tone, QColor colour) {
        const double f = 2.4e9 + 1e8 * tone / (N - 1);
        const int x = int(std::floor(plot->xAxis->coordToPixel(f)));
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (screen.pixel(x + dx, tone_row + dy) == colour.rgb())
                    return true;
        return false;
    };
    QVERIFY(lit_near(tones[4], trace0));
    for (int k = 0; k < 4; ++k)
        QVERIFY(!lit_near(tones[k], trace0));
    const QColor trace1 = bench.trace(1)->curve()->pen().color();
    for (int k = 0; k < 5; ++k)
        QVERIFY(lit_near(tones[k], trace1) || lit_near(tones[k], trace0));
}

int run_layer_repaint_tests(int argc, char** argv) {
    LayerRepaintTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_layer_repaint.moc"
