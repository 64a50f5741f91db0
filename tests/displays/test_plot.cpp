/*
 * Checks how the Plot turns options, analyzer state and captures into axes, ticks, lines, regions
 * and trace data, without a running capture loop. Each test builds its own PlotBench, so nothing
 * carries over between tests. Input mostly goes through the controller's apply calls, whose
 * signals reach the Plot; where a test needs a particular analyzer state or an out-of-range
 * option, it emits the controller's signal itself. Most tests call go_live first, because the Plot
 * ignores captures and app options until it has the state and options they depend on. Results are
 * read back from the QCustomPlot axes, the Plot's lines and regions, and the controller's plot
 * options.
 */
#include "displays_tests.h"
#include "support/timers.h"

#include "core/speca_defaults.h"
#include "displays/plot_tools.h"
#include "displays/trace.h"
#include "widgets/colors.h"

#include <qcustomplot.h>

#include <QSignalSpy>
#include <QtTest>

namespace {

// The ticks are a map sorted by position, so the texts come out from the lowest tick to the
// highest. An axis with another kind of ticker gives an empty list, the same result as an axis
// without ticks.
QStringList tick_texts(QCPAxis* axis) {
    auto ticker = axis->ticker().dynamicCast<QCPAxisTickerText>();
    return ticker ? QStringList(ticker->ticks().values()) : QStringList();
}

// Returns the positions in ascending order, so first() and last() are the ends of the ticked
// range.
QList<double> tick_positions(QCPAxis* axis) {
    auto ticker = axis->ticker().dynamicCast<QCPAxisTickerText>();
    return ticker ? ticker->ticks().keys() : QList<double>();
}

// A separate state that a test can change freely and send with state_change. It is shared, not
// copied, when emitted: a later set() on the test's pointer also changes what a receiver holding
// that pointer sees.
SpecAStatePtr factory_state() {
    return std::make_shared<SpecAState>(SpecAState::from_map(SpecA_Defaults(nullptr)));
}

// Only the type varies between rows; the frequencies and the amplitude are the values
// trigger_region expects back from trigger_range().
OptionMap trigger(const QString& type) {
    return {{QStringLiteral("type"), type},
            {QStringLiteral("fstart"), values::real(2.40e9)},
            {QStringLiteral("fstop"), values::real(2.45e9)},
            {QStringLiteral("amplitude"), values::real(-40.0)}};
}

} // namespace

class PlotTests : public QObject {
    Q_OBJECT

private slots:
    void starts_with_factory_look();
    void captures_wait_for_general_options_and_active_trace();
    void active_trace_is_drawn_on_top_and_blank_traces_are_skipped();
    void power_range_and_tick_texts_data();
    void power_range_and_tick_texts();
    void no_ticks_without_centre_and_span();
    void frequency_ticks_follow_the_window();
    void center_view_reports_only_real_moves();
    void cursor_options_place_lines();
    void threshold_line_follows_marker_options();
    void trigger_region_data();
    void trigger_region();
    void occupied_bandwidth_band();
    void bad_selected_trace_is_ignored();
};

// Nothing is applied to the bench here, so these are the values the Plot sets up by itself.
void PlotTests::starts_with_factory_look() {
    PlotBench bench;
    QCustomPlot* p = bench.plot->spectral_plot();
    QCOMPARE(p->yAxis->range(), QCPRange(Plot::PLOT_BOTTOM, Plot::PLOT_TOP));
    // The power axis stays hidden until a tick refresh finds a usable centre and span; see
    // no_ticks_without_centre_and_span.
    QVERIFY(!p->yAxis->visible());
    QCOMPARE(p->yAxis->label(), QStringLiteral("Power (dBm)"));
    QCOMPARE(bench.plot->traces().size(), size_t(6));
    for (int t = 0; t < 6; ++t) {
        // Trace 0 alone starts switched on; the other five are blank and off the plot.
        QCOMPARE(bench.trace(t)->blank(), t != 0);
        QCOMPARE(bench.trace(t)->on_plot(), t == 0);
        QCOMPARE(bench.trace(t)->color(), TRACE_COLORS.at(t));
        QVERIFY(!bench.trace(t)->curve()->antialiased());
    }
    for (DraggableLine* line : {bench.plot->h1_line(), bench.plot->v1_line(),
                                bench.plot->thrshold_line(), bench.plot->cross_v_line()})
        QVERIFY(!line->visible());
    QCOMPARE(bench.plot->h1_line()->value(), Plot::CURSOR_VALUE);
    QVERIFY(!bench.plot->channel_power_region()->on_plot());
    QVERIFY(!bench.plot->occupied_bw_region()->on_plot());
    QCOMPARE(bench.plot->waterfall_levels(), qMakePair(Plot::PLOT_BOTTOM, Plot::PLOT_TOP));
    QCOMPARE(p->contextMenuPolicy(), Qt::NoContextMenu);
    // An empty set of interactions turns off QCustomPlot's own dragging, zooming and selecting.
    QCOMPARE(p->interactions(), QCP::Interactions());
}

// Removes the conditions one at a time. The three captures carry different values, so the final
// comparison also proves that the trace took the third capture and not an earlier one.
void PlotTests::captures_wait_for_general_options_and_active_trace() {
    PlotBench bench;
    bench.controller->apply_settings({{QStringLiteral("center"), values::real(2.45e9)}});
    bench.capture({-10, -20});
    // The Plot keeps the capture's power values even while no trace may take them.
    QCOMPARE(bench.plot->power_data(), (QVector<double>{-10, -20}));
    QVERIFY(!bench.trace(0)->has_data());

    bench.controller->apply_options({{QStringLiteral("iq_plots"), false}});
    bench.capture({-11, -21});
    QVERIFY2(!bench.trace(0)->has_data(), "no active trace yet");

    // Selecting a trace is the last condition: the next capture reaches trace 0.
    bench.controller->apply_app_options({{QStringLiteral("selected_trace_tab"), values::whole(0)}});
    bench.capture({-12, -22});
    QCOMPARE(bench.trace(0)->data(), (QVector<double>{-12, -22}));
}

// Traces 0, 2 and 4 end up on for three different reasons: 0 from the start, 2 by being selected
// and 4 by being given a mode.
void PlotTests::active_trace_is_drawn_on_top_and_blank_traces_are_skipped() {
    PlotBench bench;
    bench.go_live(0);
    bench.controller->apply_trace_options(4, {QStringLiteral("mode")}, {"Clear/Write"});
    // Selecting a trace that is off switches it on.
    bench.controller->apply_app_options({{QStringLiteral("selected_trace_tab"), values::whole(2)}});
    QCOMPARE(bench.plot->active_trace(), std::optional<int>(2));
    QVERIFY(!bench.trace(2)->blank());

    bench.capture({-10, -20});
    // A QCustomPlot layer draws its children in list order, so the last child covers the others.
    const QList<QCPLayerable*> drawn = bench.trace(2)->curve()->layer()->children();
    QCOMPARE(drawn.last(), bench.trace(2)->curve());
    for (int t : {0, 2, 4})
        QCOMPARE(bench.trace(t)->data(), (QVector<double>{-10, -20}));
    for (int t : {1, 3, 5})
        QVERIFY(!bench.trace(t)->has_data());

    // Trace 4 is already on, so this selection has to change the drawing order alone.
    bench.controller->apply_app_options({{QStringLiteral("selected_trace_tab"), values::whole(4)}});
    bench.capture({-10, -20});
    QCOMPARE(bench.trace(4)->curve()->layer()->children().last(), bench.trace(4)->curve());
}

// The range is ten divisions below the reference level: -10 - 10 * 10 = -110 in the first row, 5 -
// 10 * 1 = -5 in the second. Eleven ticks mark the ten divisions, and values from zero up carry a
// leading blank where negative ones have their sign.
void PlotTests::power_range_and_tick_texts_data() {
    QTest::addColumn<double>("ref_level");
    QTest::addColumn<double>("db_div");
    QTest::addColumn<QCPRange>("range");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("-10 dBm, 10 dB/div")
        << -10.0 << 10.0 << QCPRange(-110, -10)
        << QStringList{"-110.00", "-100.00", "-90.00", "-80.00", "-70.00", "-60.00",
                       "-50.00",  "-40.00",  "-30.00", "-20.00", "-10.00"};
    QTest::newRow("5 dBm, 1 dB/div")
        << 5.0 << 1.0 << QCPRange(-5, 5)
        << QStringList{"-5.00", "-4.00", "-3.00", "-2.00", "-1.00", " 0.00",
                       " 1.00", " 2.00", " 3.00", " 4.00", " 5.00"};
}

void PlotTests::power_range_and_tick_texts() {
    QFETCH(double, ref_level);
    QFETCH(double, db_div);
    QFETCH(QCPRange, range);
    QFETCH(QStringList, texts);

    PlotBench bench;
    bench.go_live(0);
    bench.controller->apply_plot_options({{QStringLiteral("ref_level"), values::real(ref_level)},
                                          {QStringLiteral("db_div"), values::real(db_div)}});
    QCustomPlot* p = bench.plot->spectral_plot();
    QCOMPARE(p->yAxis->range(), range);
    QCOMPARE(p->yAxis2->range(), range);
    // The controller learns the new visible range (it centres new cursors on it).
    QCOMPARE(bench.controller->plot_options().value("y_range").toList(),
             (QVariantList{range.lower, range.upper}));

    // Refreshes the ticks directly, so the checks need not wait for the delayed redraw.
    bench.plot->update_axis_ticks();
    QCOMPARE(tick_texts(p->yAxis), texts);
    // The opposite axis has ticks at the same positions but with empty texts, so the labels appear
    // on one side only.
    QCOMPARE(tick_positions(p->yAxis2), tick_positions(p->yAxis));
    for (const QString& text : tick_texts(p->yAxis2))
        QVERIFY(text.isEmpty());
    QVERIFY(p->yAxis->visible());
    QVERIFY(p->yAxis2->visible());
}

// A span of zero gives no window to divide into ticks, so both axes must stay without them until
// the span becomes usable.
void PlotTests::no_ticks_without_centre_and_span() {
    PlotBench bench;
    QCustomPlot* p = bench.plot->spectral_plot();
    SpecAStatePtr state = factory_state();
    state->set(QStringLiteral("span"), values::real(0.0));
    emit bench.controller->state_change(state, {QStringLiteral("span")});
    bench.plot->update_axis_ticks();
    // Waiting three redraw delays shows that a delayed refresh does not bring up the axis either.
    QVERIFY(pass_timers(3 * Plot::TICK_REDRAW_DELAY));
    QVERIFY(tick_texts(p->yAxis).isEmpty());
    QVERIFY(tick_positions(p->xAxis).isEmpty());
    QVERIFY(!p->yAxis->visible());

    // No signal follows this change. The ticks can appear only if the Plot reads the shared state
    // again on its own, which is why the check below waits instead of comparing at once.
    state->set(QStringLiteral("span"), values::real(1e6));
    QTRY_VERIFY(p->yAxis->visible());
    QCOMPARE(tick_positions(p->xAxis).size(), Plot::NUMBER_OF_TICKS);
}

// The start and stop frequencies deliberately disagree with centre and span: 0.95 to 1.05 GHz
// against 1 GHz +- 100 MHz, which is 0.9 to 1.1 GHz. The end ticks therefore tell which pair was
// used.
void PlotTests::frequency_ticks_follow_the_window() {
    PlotBench bench;
    QCustomPlot* p = bench.plot->spectral_plot();
    SpecAStatePtr state = factory_state();
    state->set(QStringLiteral("center"), values::real(1e9));
    state->set(QStringLiteral("span"), values::real(2e8));
    state->set(QStringLiteral("fstart"), values::real(0.95e9));
    state->set(QStringLiteral("fstop"), values::real(1.05e9));
    emit bench.controller->state_change(state, {QStringLiteral("center")});
    bench.plot->update_axis_ticks();
    QList<double> ticks = tick_positions(p->xAxis);
    QCOMPARE(ticks.first(), 0.95e9);
    QCOMPARE(ticks.last(), 1.05e9);
    QCOMPARE(ticks.size(), 11);
    for (const QString& text : tick_texts(p->xAxis))
        QVERIFY(text.isEmpty());

    // Without a start or stop frequency the window is the centre +- half the span.
    state->set(QStringLiteral("fstart"), QVariant());
    // The stop frequency is still 1.05 GHz, yet the last tick must move to 1.1 GHz: one missing
    // end drops both.
    bench.plot->update_axis_ticks();
    ticks = tick_positions(p->xAxis);
    QCOMPARE(ticks.first(), 0.9e9);
    QCOMPARE(ticks.last(), 1.1e9);
}

// The controller keeps a copy of the visible ranges, and these checks cover when the Plot updates
// it.
void PlotTests::center_view_reports_only_real_moves() {
    PlotBench bench;
    bench.go_live(0);
    QSignalSpy changes(bench.controller.get(), &SpecAController::plot_change);
    bench.plot->center_view(2.4e9, 2.5e9);
    QCOMPARE(bench.plot->spectral_plot()->xAxis->range(), QCPRange(2.4e9, 2.5e9));
    QCOMPARE(bench.plot->spectral_plot()->xAxis2->range(), QCPRange(2.4e9, 2.5e9));
    QCOMPARE(bench.controller->plot_options().value("x_range").toList(),
             (QVariantList{2.4e9, 2.5e9}));
    // The power range is reported as well, although only the frequency view was moved.
    QCOMPARE(bench.controller->plot_options().value("y_range").toList(),
             (QVariantList{Plot::PLOT_BOTTOM, Plot::PLOT_TOP}));

    // Every capture re-centres; an unchanged range tells the controller nothing.
    changes.clear();
    bench.plot->center_view(2.4e9, 2.5e9);
    QCOMPARE(changes.size(), 0);

    // A preset forgets the ranges; the next range the program sets repairs the controller's copy.
    bench.controller->apply_plot_options({{QStringLiteral("x_range"), QVariantList{0.0, 0.0}},
                                          {QStringLiteral("y_range"), QVariantList{0.0, 0.0}},
                                          {QStringLiteral("ref_level"), values::real(-10.0)}});
    // Setting the reference level concerns the power axis, but the zeroed frequency range must be
    // restored along with it.
    QCOMPARE(bench.controller->plot_options().value("x_range").toList(),
             (QVariantList{2.4e9, 2.5e9}));
    QCOMPARE(bench.controller->plot_options().value("y_range").toList(),
             (QVariantList{-110.0, -10.0}));
}

// The visible ranges are fixed first, because the values of newly switched-on cursors follow from
// them.
void PlotTests::cursor_options_place_lines() {
    PlotBench bench;
    bench.go_live(0);
    bench.plot->center_view(2.4e9, 2.5e9);
    bench.controller->apply_plot_options({{QStringLiteral("ref_level"), values::real(0.0)}});

    // The controller centres a cursor that is switched on in the visible range.
    bench.controller->apply_plot_options({{QStringLiteral("v1_cursor"), true}});
    QVERIFY(bench.plot->v1_line()->visible());
    // The middle of 2.4 to 2.5 GHz.
    QCOMPARE(bench.plot->v1_line()->value(), 2.45e9);
    bench.controller->apply_plot_options({{QStringLiteral("h2_cursor"), true}});
    QVERIFY(bench.plot->h2_line()->visible());
    // A reference level of 0 dBm shows -100 to 0 dBm, so the middle is -50.
    QCOMPARE(bench.plot->h2_line()->value(), -50.0);

    bench.controller->apply_plot_options({{QStringLiteral("v1_value"), values::real(2.41e9)}});
    QCOMPARE(bench.plot->v1_line()->value(), 2.41e9);
    bench.controller->apply_plot_options({{QStringLiteral("v1_cursor"), false}});
    QVERIFY(!bench.plot->v1_line()->visible());

    // The mouse position is a pair: its frequency places the vertical line, its power the
    // horizontal one.
    bench.controller->apply_plot_options(
        {{QStringLiteral("cross_hair"), true},
         {QStringLiteral("mouse_pos"),
          values::group({values::real(2.42e9), values::real(-33.0)})}});
    QVERIFY(bench.plot->cross_v_line()->visible());
    QVERIFY(bench.plot->cross_h_line()->visible());
    QCOMPARE(bench.plot->cross_v_line()->value(), 2.42e9);
    QCOMPARE(bench.plot->cross_h_line()->value(), -33.0);
    // The cross hair follows the mouse position, so the line itself cannot be dragged.
    QVERIFY(!bench.plot->cross_v_line()->movable());
}

void PlotTests::threshold_line_follows_marker_options() {
    PlotBench bench;
    bench.go_live(0);
    bench.controller->apply_plot_options({{QStringLiteral("thrshold_line"), true}});
    QVERIFY(bench.plot->thrshold_line()->visible());
    // The threshold is taken from options sent with index -1, which stands for no single marker.
    bench.controller->apply_marker_options(-1, {QStringLiteral("thrshold_val")},
                                           {values::real(-72.5)});
    QCOMPARE(bench.plot->thrshold_line()->value(), -72.5);
    // Another marker's options do not move it.
    bench.controller->apply_marker_options(3, {QStringLiteral("thrshold_val")},
                                           {values::real(-10.0)});
    QCOMPARE(bench.plot->thrshold_line()->value(), -72.5);
}

// The first row is the only combination that shows the region. Every other row differs from it in
// one value, so a failing row points at the condition that broke.
void PlotTests::trigger_region_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("capturemode");
    QTest::addColumn<QString>("rfe_mode");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("shown");

    QTest::newRow("level, block capture, SH, digitizer") << "LEVEL"
                                                         << "Capture"
                                                         << "SH"
                                                         << "DIGITIZER" << true;
    QTest::newRow("sweep") << "LEVEL"
                           << "Sweep"
                           << "SH"
                           << "DIGITIZER" << false;
    QTest::newRow("other front end") << "LEVEL"
                                     << "Capture"
                                     << "DD"
                                     << "DIGITIZER" << false;
    QTest::newRow("analog output") << "LEVEL"
                                   << "Capture"
                                   << "SH"
                                   << "CONNECTOR" << false;
    QTest::newRow("pulse") << "PULSE"
                           << "Capture"
                           << "SH"
                           << "DIGITIZER" << false;
    QTest::newRow("free run") << "NONE"
                              << "Capture"
                              << "SH"
                              << "DIGITIZER" << false;
}

void PlotTests::trigger_region() {
    QFETCH(QString, type);
    QFETCH(QString, capturemode);
    QFETCH(QString, rfe_mode);
    QFETCH(QString, path);
    QFETCH(bool, shown);

    PlotBench bench;
    SpecAStatePtr state = factory_state();
    state->set(QStringLiteral("capturemode"), capturemode);
    state->set_device_setting(QStringLiteral("rfe_mode"), rfe_mode);
    state->set_device_setting(QStringLiteral("iq_output_path"), path);
    state->set_device_setting(QStringLiteral("trigger"), QVariant::fromValue(trigger(type)));
    // Naming the capture mode next to the trigger makes the Plot check at once whether the region
    // may appear.
    emit bench.controller->state_change(
        state, {QStringLiteral("device_settings.trigger"), QStringLiteral("capturemode")});
    QCOMPARE(bench.plot->trigger_shown(), shown);
    if (shown)
        QCOMPARE(bench.plot->trigger_range(), (QVector<double>{2.40e9, 2.45e9, -40.0}));

    // A trigger change alone shows any non-free-running level trigger; the next change of
    // capture mode, span or front end re-checks where it may appear.
    emit bench.controller->state_change(state, {QStringLiteral("device_settings.trigger")});
    // In the sweep row, for instance, the region is hidden at first, appears here because the type
    // is LEVEL, and is hidden again by the span change below.
    QCOMPARE(bench.plot->trigger_shown(), type == QLatin1String("LEVEL"));
    emit bench.controller->state_change(state, {QStringLiteral("span")});
    QCOMPARE(bench.plot->trigger_shown(), shown);
}

// The measurement mode decides whether the band is on the plot; the start and stop options decide
// where it lies.
void PlotTests::occupied_bandwidth_band() {
    PlotBench bench;
    // App options are not taken before the analyzer state is known.
    bench.controller->apply_app_options(
        {{QStringLiteral("measurement_mode"), QStringLiteral("Occupied Bandwidth")}});
    QVERIFY(!bench.plot->occupied_bw_region()->on_plot());

    bench.go_live(0);
    // The mode is sent again because the Plot did not act on the earlier one.
    bench.controller->apply_app_options(
        {{QStringLiteral("measurement_mode"), QStringLiteral("Occupied Bandwidth")}});
    QVERIFY(bench.plot->occupied_bw_region()->on_plot());
    bench.controller->apply_app_options(
        {{QStringLiteral("occupied_bw_start"), values::real(2.43e9)},
         {QStringLiteral("occupied_bw_stop"), values::real(2.44e9)},
         {QStringLiteral("occupied_bw"), values::real(1e7)}});
    QCOMPARE(bench.plot->occupied_bw_region()->region(), qMakePair(2.43e9, 2.44e9));
    bench.controller->apply_app_options(
        {{QStringLiteral("measurement_mode"), QStringLiteral("Channel Power")}});
    QVERIFY(!bench.plot->occupied_bw_region()->on_plot());
}

// Starts with trace 1 active rather than 0, so falling back to the first trace would be noticed.
void PlotTests::bad_selected_trace_is_ignored() {
    PlotBench bench;
    bench.go_live(1);
    // The signal is emitted directly, so the index reaches the Plot as it is. With six traces the
    // valid indices are 0 to 5, and 9 must not be used to look one up.
    emit bench.controller->app_change(
        OptionMap{{QStringLiteral("selected_trace_tab"), values::whole(9)}},
        {QStringLiteral("selected_trace_tab")});
    QCOMPARE(bench.plot->active_trace(), std::optional<int>(1));
    // The next capture must still go to the trace that was active before.
    bench.capture({-10, -20});
    QCOMPARE(bench.trace(1)->data(), (QVector<double>{-10, -20}));
}

// qExec returns 0 when every test passed and a non-zero value otherwise, which main adds to its
// total.
int run_plot_tests(int argc, char** argv) {
    PlotTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_plot.moc"
