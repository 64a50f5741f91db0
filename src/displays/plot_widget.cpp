/*
 * Runs the spectrum display: it builds the plot with its lines, bands, traces and markers, and
 * keeps them in step with the controller. Controller broadcasts arrive in the *_changed slots,
 * which store the options they are handed and move the items silently. A finished drag goes the
 * other way, to the controller, and the item settles when the resulting broadcast comes back. Each
 * capture enters through capture_received, which stores the data and then updates traces before
 * markers. Two flags guard the x and y ranges: m_setting_range marks range changes made by the
 * program, and m_pressed, together with the wheel timer, marks a gesture in progress.
 */
#include "plot_widget.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "device/dsp.h"
#include "device/nrx.h"
#include "displays/acpr_bands.h"
#include "displays/live_plot.h"
#include "displays/marker.h"
#include "displays/persistence_plot_widget.h"
#include "displays/plot_tools.h"
#include "displays/trace.h"
#include "displays/waterfall_history_trace.h"
#include "displays/waterfall_widget.h"
#include "widgets/colors.h"
#include "widgets/fonts.h"
#include "widgets/plot_window_widget.h"

#include <qcustomplot.h>

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPlot, "plot_widget")

namespace {

// Grid lines: the axis colour at 200 of 255.
constexpr int GRID_OPACITY = 200;
// Layer above the curves for the lines the operator grabs.
const QString CURSOR_LAYER = QStringLiteral("cursors");
// Layer below the curves for the shaded bands: they move only with a full replot, so they belong
// to the picture the curves are drawn over rather than being drawn again with every capture.
const QString BAND_LAYER = QStringLiteral("bands");
// The fills have a low alpha (50 and 40 of 255) so that the grid and overlapping bands still show
// through; the edges are opaque, which keeps them visible as grab lines.
const QColor CHANNEL_POWER_FILL{0, 120, 255, 50};
const QColor CHANNEL_POWER_EDGE{0, 160, 255};
const QColor OCCUPIED_BW_FILL{220, 243, 31, 40};
const QColor OCCUPIED_BW_EDGE{220, 243, 31};

// Evenly spaced values with both ends included, so count must be at least 2. For example,
// linspace(-100, 0, 11) has a step of 10 and gives -100, -90, ... 0.
QVector<double> linspace(double first, double last, int count) {
    QVector<double> out(count);
    const double step = (last - first) / (count - 1);
    for (int i = 0; i < count; ++i)
        out[i] = first + step * i;
    // Rounding in first + step * i can miss the end by a tiny amount; writing it outright puts the
    // last tick exactly on the axis limit.
    out[count - 1] = last;
    return out;
}

// Keeps the two numbers in their stored order and does not sort them, so a caller that needs low
// before high orders them itself, as plot_changed does for the channel-power band.
QPair<double, double> pair_of(const QVariant& v) {
    const Group g = values::to_group(v);
    return {g.number(0), g.number(1)};
}

// Lower limit first, then upper: report_ranges reads the pair back in this order when it compares
// the controller's copy with the axis.
QVariant range_value(const QCPRange& r) {
    return values::list({values::real(r.lower), values::real(r.upper)});
}

} // namespace

// The order of the steps matters: setup_axes creates the layers that create_items puts its items
// on, connect_gestures needs those items, and the history views align themselves with the finished
// spectrum plot.
Plot::Plot(SpecAController* controller, QWidget* layout)
    : QObject(layout), m_controller(controller), m_layout(layout) {
    // Several of these slots use items that are only created further down, so the controller must
    // not emit these signals before the constructor has finished.
    connect(controller, &SpecAController::device_change, this, &Plot::device_changed);
    connect(controller, &SpecAController::state_change, this, &Plot::state_changed);
    connect(controller, &SpecAController::plot_change, this, &Plot::plot_changed);
    connect(controller, &SpecAController::app_change, this, &Plot::app_changed);
    connect(controller, &SpecAController::marker_change, this, &Plot::marker_changed);
    connect(controller, &SpecAController::trace_change, this, &Plot::trace_changed);
    connect(controller, &SpecAController::options_change, this, &Plot::options_changed);
    connect(controller, &SpecAController::capture_receive, this, &Plot::capture_received);

    // Default options stand in until the first plot_change broadcast. They must be set before
    // create_items, which reads the channel-power region from them.
    m_plot_options = PlotState().state;
    m_spectral_plot = new LivePlot(layout);
    m_spectral_plot->setObjectName(QStringLiteral("spectral_plot"));
    m_spectral_window = new PlotWindowWidget(controller, m_spectral_plot, false, true, layout);
    m_spectral_window->setObjectName(QStringLiteral("spectral_window"));
    m_spectral_plot->setContextMenuPolicy(Qt::NoContextMenu);
    m_spectral_plot->setNoAntialiasingOnDrag(true);

    setup_axes();
    create_items();
    // Curves and markers follow every capture; the frame, grid, axes and cursors are drawn again
    // only when they change.
    m_spectral_plot->set_live_layers({m_spectral_plot->layer(QStringLiteral("main")),
                                      m_spectral_plot->layer(QStringLiteral("markers"))});
    grid(true);
    create_trigger_control();
    connect_gestures();
    connect_mouse();
    create_history_views();
    // Comes after create_history_views because the levels are passed on only once the waterfall
    // window exists; before that they would merely be remembered.
    update_waterfall_levels(PLOT_BOTTOM, PLOT_TOP);

    // The ticks are polled by a repeating timer instead of following each range change. This stays
    // cheap because update_axis_ticks returns early when nothing has moved.
    m_tick_timer.setInterval(TICK_REDRAW_DELAY);
    connect(&m_tick_timer, &QTimer::timeout, this, &Plot::update_axis_ticks);
    m_tick_timer.start();
}

Plot::~Plot() = default;

QCustomPlot* Plot::spectral_plot() const {
    return m_spectral_plot;
}

// Bottom and left are the leading axes. The top and right axes copy their ranges through one-way
// connections, so a range set directly on those two would not reach the others.
void Plot::setup_axes() {
    QCustomPlot* p = m_spectral_plot;
    p->setBackground(Qt::black);
    p->axisRect()->setBackground(Qt::black);
    p->addLayer(CURSOR_LAYER, p->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    p->addLayer(BAND_LAYER, p->layer(QStringLiteral("main")), QCustomPlot::limBelow);

    // The frequency and power axes both follow the ranges the program or the operator sets.
    connect(p->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), p->xAxis2,
            qOverload<const QCPRange&>(&QCPAxis::setRange));
    connect(p->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), p->yAxis2,
            qOverload<const QCPRange&>(&QCPAxis::setRange));
    // Any range change made while m_setting_range is down counts as the operator's and reports
    // both axes. Code that sets a range of the spectrum plot itself has to raise the flag around
    // the call.
    auto operator_range_change = [this](const QCPRange&) {
        if (!m_setting_range)
            report_ranges(true);
    };
    connect(p->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            operator_range_change);
    connect(p->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            operator_range_change);

    // rangeChanged is emitted inside setRange, so the flag only needs to cover the call. Without
    // it, building the plot would already send ranges to the controller.
    m_setting_range = true;
    p->yAxis->setRange(PLOT_BOTTOM, PLOT_TOP);
    m_setting_range = false;

    // Text tickers show just the positions they are given, which update_axis_ticks supplies. Left
    // and right need separate ones because they share positions but not texts.
    m_bottom_ticker = QSharedPointer<QCPAxisTickerText>::create();
    m_left_ticker = QSharedPointer<QCPAxisTickerText>::create();
    m_right_ticker = QSharedPointer<QCPAxisTickerText>::create();
    p->xAxis->setTicker(m_bottom_ticker);
    p->yAxis->setTicker(m_left_ticker);
    p->yAxis2->setTicker(m_right_ticker);

    p->yAxis->setLabel(QStringLiteral("Power (dBm)"));
    p->yAxis->setLabelColor(FONTSIZE_PLOT_AXIS_LABEL);
    p->yAxis->setTickLabelColor(GREY_NUM);
    p->yAxis->setSubTicks(false);
    // The left axis stays hidden until update_axis_ticks has real ticks for it. That function also
    // reads this visibility to recognise its first run, so showing the axis earlier would upset
    // the check.
    p->yAxis->setVisible(false);

    p->xAxis2->setVisible(true);
    p->xAxis2->setLabel(QString());
    p->xAxis2->setBasePen(QPen(Qt::black));
    p->xAxis2->setTicks(false);
    p->xAxis2->setTickLabels(false);

    // Frequencies are read from the plot frame; the bottom axis carries grid positions only.
    p->xAxis->setLabel(QString());
    p->xAxis->setTickLabels(false);
    p->xAxis->setSubTicks(false);

    p->yAxis2->setLabel(QString());
    p->yAxis2->setTickLabels(false);
    p->yAxis2->setSubTicks(false);
    p->yAxis2->setVisible(false);
}

// The items register with the plot, which owns and deletes them; the pointers kept here are only
// for access. The cursor and band layers must already exist, since setLayer looks them up by name.
void Plot::create_items() {
    QCustomPlot* p = m_spectral_plot;
    const QPen cursor_pen(CURSOR_COLOR, 1);
    // Lines start hidden, and a hidden line neither draws nor catches the mouse. Their starting
    // values are placeholders until plot_changed or marker_changed sets real ones.
    auto make_line = [&](DraggableLine::Orientation o, double value, bool movable) {
        auto* line = new DraggableLine(p, o, value, movable);
        line->setLayer(CURSOR_LAYER);
        line->setPen(cursor_pen);
        line->setVisible(false);
        return line;
    };
    using O = DraggableLine::Orientation;
    m_h1_line = make_line(O::Horizontal, CURSOR_VALUE, true);
    m_h2_line = make_line(O::Horizontal, CURSOR_VALUE, true);
    m_v1_line = make_line(O::Vertical, -100, true);
    m_v2_line = make_line(O::Vertical, -100, true);
    m_thrshold_line = make_line(O::Horizontal, -100, true);
    // The crosshair pair is not movable: it is placed from the mouse_pos option, and a draggable
    // line under the pointer would catch presses meant for other items.
    m_cross_v_line = make_line(O::Vertical, 0, false);
    m_cross_h_line = make_line(O::Horizontal, 0, false);

    // The body lies below the curves and its edges above them, so the shading does not cover a
    // trace while the edges remain visible across it.
    auto make_band = [&](const QColor& fill, const QColor& edge) {
        auto* band = new DraggableBand(p, fill, edge, this);
        band->body()->setLayer(BAND_LAYER);
        band->low_edge()->setLayer(CURSOR_LAYER);
        band->high_edge()->setLayer(CURSOR_LAYER);
        band->set_on_plot(false);
        return band;
    };
    m_channel_power_region = make_band(CHANNEL_POWER_FILL, CHANNEL_POWER_EDGE);
    // plot_changed moves the band only when this key is among the changed ones, so the default
    // region has to be applied here once.
    const QPair<double, double> cp =
        pair_of(m_plot_options.value(QStringLiteral("channel_power_region")));
    m_channel_power_region->set_region(cp.first, cp.second);
    m_occupied_bw_region = make_band(OCCUPIED_BW_FILL, OCCUPIED_BW_EDGE);
    // The occupied band shows a measurement result; only the channel-power band is the
    // operator's to move.
    m_occupied_bw_region->set_movable(false);
    m_acpr_bands = new AcprBands(p, m_controller, this);

    m_iq_view = new IqView(m_layout);

    // The selected trace number and a marker's trace index are used directly as positions in
    // m_traces, so TRACES has to count up from 0 without gaps.
    for (int t : TRACES)
        m_traces.push_back(new Trace(p, m_controller, t, TRACE_COLORS.value(t), true, this));
    // The first trace is shown from the start. Zero span also draws into this one, whichever trace
    // is selected.
    m_traces[0]->set_blank(false);
    m_traces[0]->curve()->setVisible(true);
    for (int m : MARKERS)
        m_markers.push_back(new Marker(p, m, MARKER_HOVER, m_controller, this));
}

// Only the end of a drag is connected, so a drag causes one option change and not one per mouse
// step. The broadcast that follows places the line with set_value, which emits nothing, so the
// exchange ends there.
void Plot::connect_gestures() {
    // Builds a slot for one option key. The key is captured by value because the slot outlives
    // this call.
    auto plot_value = [this](const QString& key) {
        return [this, key](double value) {
            m_controller->apply_plot_options({{key, values::real(value)}});
        };
    };
    connect(m_v1_line, &DraggableLine::drag_finished, this, plot_value(QStringLiteral("v1_value")));
    connect(m_v2_line, &DraggableLine::drag_finished, this, plot_value(QStringLiteral("v2_value")));
    connect(m_h1_line, &DraggableLine::drag_finished, this, plot_value(QStringLiteral("h1_value")));
    connect(m_h2_line, &DraggableLine::drag_finished, this, plot_value(QStringLiteral("h2_value")));
    // The threshold is kept with the marker options under index -1, which is where marker_changed
    // looks for it.
    connect(m_thrshold_line, &DraggableLine::drag_finished, this, [this](double value) {
        m_controller->apply_marker_options(-1, {QStringLiteral("thrshold_val")},
                                           {values::real(value)});
    });
    connect(m_channel_power_region, &DraggableBand::region_change_finished, this,
            [this](double low, double high) {
                m_controller->apply_plot_options(
                    {{QStringLiteral("channel_power_region"),
                      values::group({values::real(low), values::real(high)})}});
            });

    connect(m_spectral_plot, &QCustomPlot::mousePress, this, &Plot::gesture_pressed);
    connect(m_spectral_plot, &QCustomPlot::mouseRelease, this, &Plot::gesture_released);
    m_wheel_timer.setSingleShot(true);
    // A wheel has no release event, so the gesture counts as finished when no further step arrives
    // within this delay; each step restarts the timer.
    m_wheel_timer.setInterval(WHEEL_GESTURE_END_DELAY);
    connect(&m_wheel_timer, &QTimer::timeout, this, &Plot::wheel_gesture_finished);
    connect(m_spectral_plot, &QCustomPlot::mouseWheel, this, [this]() {
        if (m_mouse_zoom) {
            // QCustomPlot emits mouseWheel before it applies the zoom, so on the first step this
            // is still the view from before the gesture. Later steps must not overwrite it, or
            // wheel_gesture_finished would compare against a view already zoomed.
            if (!m_wheel_timer.isActive())
                m_press_xrange = {m_spectral_plot->xAxis->range().lower,
                                  m_spectral_plot->xAxis->range().upper};
            m_wheel_timer.start();
        }
    });
}

// The argument only switches the grid lines; the colours of axes and ticks are set in either case.
void Plot::grid(bool on) {
    QCustomPlot* p = m_spectral_plot;
    QColor grid_color = GREY_NUM;
    grid_color.setAlpha(GRID_OPACITY);
    for (QCPAxis* axis : {p->xAxis, p->yAxis}) {
        axis->grid()->setVisible(on);
        axis->grid()->setSubGridVisible(false);
        axis->grid()->setPen(QPen(grid_color, 1, Qt::DotLine));
        // With no pen of its own the line at value 0 is drawn like the other grid lines;
        // QCustomPlot would otherwise give it a separate look.
        axis->grid()->setZeroLinePen(Qt::NoPen);
        axis->setBasePen(QPen(GREY_NUM));
        axis->setTickPen(QPen(GREY_NUM));
    }
    p->yAxis2->setBasePen(QPen(GREY_NUM));
    p->yAxis2->setTickPen(QPen(GREY_NUM));
    p->xAxis2->setTicks(false);
}

// Sets the power axis on the program's behalf and gives the persistence plot the same range. The
// controller hears of it only if its own copy differs.
void Plot::set_power_range(double bottom, double top) {
    m_setting_range = true;
    m_spectral_plot->yAxis->setRange(bottom, top);
    m_setting_range = false;
    if (m_persistence_plot)
        m_persistence_plot->yAxis->setRange(bottom, top);
    report_ranges(false);
}

// With both set, the two ranges are sent unconditionally, as after an operator's gesture.
// Otherwise each axis is checked on its own and sent only when needed.
void Plot::report_ranges(bool both) {
    const QCPRange x = m_spectral_plot->xAxis->range();
    const QCPRange y = m_spectral_plot->yAxis->range();
    // The controller places newly switched-on cursors in the middle of these ranges, so the
    // program's own range changes are reported too, but only where the controller's copy (the
    // last plot options broadcast) differs, which also repairs it after a preset.
    auto known = [this](const char* key, const QCPRange& r) {
        // A missing entry, or one that does not hold two values, counts as unknown and is sent.
        // The limits are compared exactly, and once the controller's copy matches nothing more
        // goes out, which stops report and broadcast from chasing each other.
        const QVariantList v = m_plot_options.value(QLatin1String(key)).toList();
        return v.size() == 2 && v.at(0).toDouble() == r.lower && v.at(1).toDouble() == r.upper;
    };
    if (both || !known("x_range", x))
        m_controller->apply_plot_options({{QStringLiteral("x_range"), range_value(x)}});
    if (both || !known("y_range", y))
        m_controller->apply_plot_options({{QStringLiteral("y_range"), range_value(y)}});
}

// Moves the view to the given frequencies, or to 0 up to the time span in zero span, where start
// and stop do not affect the spectrum plot.
void Plot::center_view(double start, double stop) {
    // During a drag or a wheel zoom the request is only kept, because moving the axis now would
    // pull the view from under the operator's pointer. finish_user_xrange discards it if the
    // operator ends up with a new view.
    if ((m_mouse_zoom && m_pressed) || m_wheel_timer.isActive()) {
        m_held_center_view = QPair<double, double>{start, stop};
        return;
    }
    m_held_center_view.reset();
    m_setting_range = true;
    if (zero_span_on())
        m_spectral_plot->xAxis->setRange(0.0, time_span());
    else
        m_spectral_plot->xAxis->setRange(start, stop);
    m_setting_range = false;
    if (m_persistence_plot)
        m_persistence_plot->xAxis->setRange(start, stop);
    report_ranges(false);
}

QCustomPlot* Plot::iq_window() const {
    return m_iq_view->widget();
}

void Plot::center_iq_plots() {
    m_iq_view->center();
}

void Plot::update_iq_plots() {
    if (!m_raw_data)
        return;
    const DataPacket& pkt = *m_raw_data;
    // The rate the block was taken at: with decimation or another front-end mode the analyzer's
    // full rate would stretch or squeeze the time axis by that factor.
    const double rate = IqView::block_sample_rate(pkt, m_properties.get(),
                                                  m_state ? m_state->rfe_mode() : QString(),
                                                  m_state ? m_state->get_decimation() : 1);
    // Written as a negation so that NaN is turned away along with zero and negative rates; a plain
    // rate <= 0 would let NaN through to the time axis.
    if (!(rate > 0)) {
        qCWarning(lcPlot) << "block without a known sample rate left off the I/Q view";
        return;
    }
    m_iq_view->show_block(calibrate_time_domain(m_power_data, pkt, pkt.reflevel), pkt.is_iq(),
                          rate);
}

bool Plot::zero_span_on() const {
    return m_plot_options.value(QStringLiteral("zero_span")).toBool();
}

double Plot::time_span() const {
    return m_plot_options.value(QStringLiteral("time_span")).toDouble();
}

// Compares the option with the mode last shown, so the collected points are cleared only on
// entering zero span and survive a mere change of the time span.
void Plot::switch_time_axis() {
    const bool on = zero_span_on();
    // Points left over from an earlier zero-span run belong to another time and place.
    if (on && !m_zero_span_shown)
        m_zero_span.clear();
    m_zero_span_shown = on;
    // The arguments are unused by the spectrum plot in zero span. For the persistence plot 0 to 0
    // is an empty range, which QCustomPlot ignores, so that plot keeps its frequency view.
    if (on)
        center_view(0.0, 0.0);
    else if (!m_x_data.isEmpty())
        center_view(m_x_data.first(), m_x_data.last());
}

// Adds the latest capture to the power-over-time curve and shows it in the first trace. When add
// reports nothing to show, the curve stays as it is.
void Plot::update_zero_span_trace() {
    if (!m_raw_data)
        return;
    if (!m_zero_span.add(m_power_data, *m_raw_data, time_span()))
        return;
    Trace* trace = m_traces[0];
    trace->curve()->setLayer(trace->curve()->layer());
    trace->update_curve(m_zero_span.elapsed(), m_zero_span.power());
}

// Safe to call before the waterfall window exists: the levels are then only stored.
void Plot::update_waterfall_levels(double min_level, double ref_level) {
    m_waterfall_levels = {min_level, ref_level};
    if (m_waterfall_window)
        m_waterfall_window->set_lookup_levels(min_level, ref_level);
}

// Only the bottom axis takes part in dragging and zooming; the null vertical axis keeps the power
// range fixed under the mouse.
void Plot::set_mouse_zoom(bool on) {
    m_mouse_zoom = on;
    QCPAxisRect* rect = m_spectral_plot->axisRect();
    if (on) {
        m_spectral_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
        rect->setRangeDrag(Qt::Horizontal);
        rect->setRangeZoom(Qt::Horizontal);
        rect->setRangeDragAxes(m_spectral_plot->xAxis, nullptr);
        rect->setRangeZoomAxes(m_spectral_plot->xAxis, nullptr);
    } else {
        m_spectral_plot->setInteractions(QCP::Interactions());
        // A timer left running would make center_view go on holding views back, although the
        // operator can no longer zoom.
        m_wheel_timer.stop();
    }
}

// QCustomPlot emits mousePress before it starts a range drag, so this is the view that
// gesture_released compares with.
void Plot::gesture_pressed() {
    m_pressed = true;
    const QCPRange x = m_spectral_plot->xAxis->range();
    m_press_xrange = {x.lower, x.upper};
}

void Plot::gesture_released() {
    m_pressed = false;
    const QCPRange x = m_spectral_plot->xAxis->range();
    // A click that moves nothing leaves the range identical and is not reported. A drag that ends
    // exactly where it began is treated the same way.
    if (m_mouse_zoom && QPair<double, double>{x.lower, x.upper} != m_press_xrange)
        finish_user_xrange();
}

void Plot::wheel_gesture_finished() {
    const QCPRange x = m_spectral_plot->xAxis->range();
    if (m_mouse_zoom && QPair<double, double>{x.lower, x.upper} != m_press_xrange)
        finish_user_xrange();
}

// Reports the view in the axis's current unit: Hz normally, seconds in zero span. The held view is
// dropped before the signal goes out, so a view that a receiver asks for in response is not thrown
// away with it.
void Plot::finish_user_xrange() {
    // The operator's view wins over captures that were already on their way.
    m_held_center_view.reset();
    const QCPRange x = m_spectral_plot->xAxis->range();
    emit user_xrange_change(x.lower, x.upper);
}

void Plot::enable_channel_power() {
    for (Trace* t : m_traces)
        t->set_calc_channel_power(true);
    m_channel_power_region->set_on_plot(true);
}

void Plot::disable_channel_power() {
    for (Trace* t : m_traces)
        t->set_calc_channel_power(false);
    m_channel_power_region->set_on_plot(false);
}

// set_region emits nothing, so a region coming from the controller is not sent back to it as a new
// drag.
void Plot::move_channel_power(double fstart, double fstop) {
    m_channel_power_region->set_region(fstart, fstop);
}

void Plot::create_trigger_control() {
    // Above the traces (a level inside the noise stays visible) and below the markers' layer,
    // so markers stay drawn above the region.
    m_trigger_control = new triggerControl(m_spectral_plot);
    m_trigger_control->setLayer(CURSOR_LAYER);
    // The handles are plot items of their own and do not follow the region's layer, so each has to
    // be moved to the cursor layer separately.
    for (InfiniteLine* handle : {m_trigger_control->fstart_line, m_trigger_control->fstop_line,
                                 m_trigger_control->amplitude_line})
        handle->setLayer(CURSOR_LAYER);
    m_trigger_control->set_on_plot(false);
    connect(m_trigger_control, &triggerControl::sigNewTriggerRange, this,
            &Plot::trigger_range_dropped);
}

// Turns a dropped region into a LEVEL trigger setting. If fstart() is 2.5 GHz and fstop() 2.4 GHz
// after the edges crossed, the analyzer receives 2.4 to 2.5 GHz.
void Plot::trigger_range_dropped() {
    // Whichever handle crossed the other, the analyzer gets an ordered band.
    const double start = std::min(m_trigger_control->fstart(), m_trigger_control->fstop());
    const double stop = std::max(m_trigger_control->fstart(), m_trigger_control->fstop());
    m_controller->apply_device_settings(
        {{QStringLiteral("trigger"),
          QVariant::fromValue(OptionMap{
              {QStringLiteral("type"), QStringLiteral("LEVEL")},
              {QStringLiteral("fstart"), values::real(start)},
              {QStringLiteral("fstop"), values::real(stop)},
              {QStringLiteral("amplitude"), values::real(m_trigger_control->amplitude())}})}});
    // The band shows what the analyzer holds, also when the drop changed nothing or was refused.
    if (m_trigger_shown)
        m_trigger_control->resize_trigger(m_trigger_fstart, m_trigger_fstop, m_trigger_amplitude);
}

// Remembers the trigger the analyzer holds before drawing it; trigger_range_dropped puts the
// region back to these values after a drop. Visibility is switched only on the change from hidden
// to shown, the position on each call.
void Plot::add_trigger(double fstart, double fstop, double amplitude) {
    m_trigger_fstart = fstart;
    m_trigger_fstop = fstop;
    m_trigger_amplitude = amplitude;
    if (!m_trigger_shown)
        m_trigger_control->set_on_plot(true);
    m_trigger_shown = true;
    m_trigger_control->resize_trigger(fstart, fstop, amplitude);
}

void Plot::remove_trigger() {
    m_trigger_control->set_on_plot(false);
    m_trigger_shown = false;
    // Queued, so several requests within one pass of the event loop end in a single replot.
    m_spectral_plot->replot(QCustomPlot::rpQueuedReplot);
}

// Draws the latest capture into the traces. Zero span takes a path of its own, and in the normal
// mode nothing is drawn until a trace has been selected.
void Plot::update_trace() {
    if (zero_span_on()) {
        update_zero_span_trace();
        return;
    }
    if (!m_active_trace)
        return;
    // The index needs no check here because app_changed stores only numbers that lie within
    // m_traces.
    Trace* active = m_traces[*m_active_trace];
    // Re-attaching the curve to its layer puts it last, i.e. drawn above the other traces. Only
    // when it is not last already: it makes the layer's whole buffer be drawn again.
    QCPLayer* layer = active->curve()->layer();
    if (layer && (layer->children().isEmpty() || layer->children().last() != active->curve()))
        active->curve()->setLayer(layer);
    // The selected trace is updated even while it is blank; the loop below skips the others when
    // they are.
    active->update_curve(m_x_data, m_power_data);
    for (Trace* t : m_traces) {
        if (t == active || t->blank())
            continue;
        t->update_curve(m_x_data, m_power_data);
    }
}

// Places the ticks evenly over the analyzer's frequency window and the current power range. It
// runs from the timer and directly when the time axis is switched.
void Plot::update_axis_ticks() {
    if (!m_state)
        return;
    const QVariant center = m_state->get(QStringLiteral("center"));
    const QVariant span = m_state->get(QStringLiteral("span"));
    // A center or span of 0 is taken as not set yet; the ticks then stay as they were.
    if (!center.isValid() || !span.isValid() || center.toDouble() == 0 || span.toDouble() == 0)
        return;
    QCustomPlot* p = m_spectral_plot;

    const QVariant fstart_v = m_state->get(QStringLiteral("fstart"));
    const QVariant fstop_v = m_state->get(QStringLiteral("fstop"));
    double fstart = fstart_v.toDouble();
    double fstop = fstop_v.toDouble();
    // Without both limits the window is derived from its middle: center 2.4 GHz and span 100 MHz
    // give 2.35 to 2.45 GHz.
    if (!fstart_v.isValid() || !fstop_v.isValid()) {
        fstart = center.toDouble() - span.toDouble() / 2;
        fstop = center.toDouble() + span.toDouble() / 2;
    }
    const QVector<double> x_ticks = linspace(fstart, fstop, NUMBER_OF_TICKS);
    // In zero span the spectrum plot's x axis is time; the persistence plot stays in frequency.
    const QVector<double> plot_x_ticks =
        zero_span_on() ? linspace(0.0, time_span(), NUMBER_OF_TICKS) : x_ticks;
    const QCPRange y = p->yAxis->range();
    const QVector<double> y_ticks = linspace(y.lower, y.upper, NUMBER_OF_TICKS);
    // The left axis is still hidden from setup_axes on the first successful run. That run must
    // pass the check below even if the ticks compare equal, because it is what makes the axes
    // visible.
    const bool first = !p->yAxis->visible();
    // Equal inputs give bit-identical ticks, so exact comparison is enough to skip the redraw. The
    // label state is compared as well, since entering or leaving zero span has to switch the
    // labels even if the positions agree.
    if (!first && x_ticks == m_last_x_ticks && y_ticks == m_last_y_ticks &&
        plot_x_ticks == m_last_plot_x_ticks && p->xAxis->tickLabels() == zero_span_on())
        return;

    const QVector<QString> blank(NUMBER_OF_TICKS);
    QVector<QString> y_texts(NUMBER_OF_TICKS);
    // The blank in the format reserves the sign's place, so 5 becomes \" 5.00\" and -20 becomes
    // \"-20.00\".
    for (int i = 0; i < NUMBER_OF_TICKS; ++i)
        y_texts[i] = QString::asprintf("% 0.2f", y_ticks[i]);
    // The frame names a frequency axis's ends; a time axis reads its seconds at each tick.
    QVector<QString> x_texts = blank;
    if (zero_span_on())
        for (int i = 0; i < NUMBER_OF_TICKS; ++i)
            x_texts[i] = QString::asprintf("%g s", plot_x_ticks[i]);
    m_bottom_ticker->setTicks(plot_x_ticks, x_texts);
    if (p->xAxis->tickLabels() != zero_span_on()) {
        p->xAxis->setTickLabelColor(GREY_NUM);
        p->xAxis->setTickLabels(zero_span_on());
    }
    m_left_ticker->setTicks(y_ticks, y_texts);
    // The right axis gets the same positions with empty texts, so its tick marks line up with the
    // left ones without repeating the numbers.
    m_right_ticker->setTicks(y_ticks, blank);
    if (m_persistence_plot)
        m_persistence_plot->set_ticks(x_ticks, y_ticks, y_texts);
    m_last_x_ticks = x_ticks;
    m_last_plot_x_ticks = plot_x_ticks;
    m_last_y_ticks = y_ticks;

    p->yAxis->setVisible(true);
    p->yAxis2->setVisible(true);
    p->xAxis->setVisible(true);
    m_spectral_plot->request_replot();
}

// Without a device the properties become null, and update_iq_plots passes that null on when it
// asks for the sample rate.
void Plot::device_changed(NRX* dut) {
    m_properties = dut ? dut->properties() : nullptr;
}

// The first call also opens the way for drawing: capture_received stores data but draws nothing
// until general options have arrived.
void Plot::options_changed(const OptionMap& state, const QStringList& changed) {
    Q_UNUSED(changed)
    m_general_options = state;
}

void Plot::marker_changed(int marker, const IndexedOptions& state, const QStringList& changed) {
    m_marker_options = state;
    // Only index -1 carries the threshold. set_value moves the line silently, so the controller's
    // own value is not reported back as a drag.
    if (marker == -1 && changed.contains(QStringLiteral("thrshold_val"))) {
        m_thrshold_line->set_value(
            state.value(-1).value(QStringLiteral("thrshold_val")).toDouble());
        m_spectral_plot->request_replot();
    }
}

void Plot::trace_changed(int trace, const IndexedOptions& state, const QStringList& changed) {
    Q_UNUSED(trace)
    Q_UNUSED(changed)
    m_trace_options = state;
}

void Plot::app_changed(const OptionMap& state, const QStringList& changed) {
    if (!m_state)
        return;
    m_app_options = state;
    if (changed.contains(QStringLiteral("measurement_mode"))) {
        m_occupied_bw_region->set_on_plot(state.value(QStringLiteral("measurement_mode")) ==
                                          QStringLiteral("Occupied Bandwidth"));
    }
    // The occupied_bw key merely announces a new result; the edges are read from the start and
    // stop entries, and the band keeps its place unless both are valid.
    if (changed.contains(QStringLiteral("occupied_bw"))) {
        const QVariant start = state.value(QStringLiteral("occupied_bw_start"));
        const QVariant stop = state.value(QStringLiteral("occupied_bw_stop"));
        if (start.isValid() && stop.isValid())
            m_occupied_bw_region->set_region(start.toDouble(), stop.toDouble());
    }
    if (changed.contains(QStringLiteral("selected_trace_tab"))) {
        // A value that is not a number or lies outside m_traces leaves the earlier selection in
        // force. update_trace relies on this, since it indexes without checking.
        bool ok = false;
        const int t = state.value(QStringLiteral("selected_trace_tab")).toInt(&ok);
        if (ok && t >= 0 && t < static_cast<int>(m_traces.size()))
            m_active_trace = t;
        else
            qCWarning(lcPlot) << "ignoring selected trace" << t;
    }
    m_spectral_plot->request_replot();
}

// Needs a non-null m_state, which state_changed checks first. The two steps below can both run in
// one call, and then the second decides: a new LEVEL trigger arriving together with a new span is
// shown by the first step and hidden again by the second if the capture mode does not allow it.
void Plot::refresh_trigger_from_state(const QStringList& changed) {
    const OptionMap trigger = m_state->device_setting(QStringLiteral("trigger")).value<OptionMap>();
    const double fstart = trigger.value(QStringLiteral("fstart"), 0.0).toDouble();
    const double fstop = trigger.value(QStringLiteral("fstop"), 0.0).toDouble();
    const double amplitude = trigger.value(QStringLiteral("amplitude"), -100.0).toDouble();
    const QString type = trigger.value(QStringLiteral("type"), QStringLiteral("NONE")).toString();

    // When the trigger setting itself changes, types other than NONE and PULSE show the region,
    // without looking at the capture mode.
    if (changed.contains(QStringLiteral("device_settings.trigger"))) {
        if (type == QLatin1String("NONE") || type == QLatin1String("PULSE"))
            remove_trigger();
        else
            add_trigger(fstart, fstop, amplitude);
    }
    static const QStringList placement_keys{QStringLiteral("capturemode"), QStringLiteral("span"),
                                            QStringLiteral("fstart"),
                                            QStringLiteral("device_settings.rfe_mode"),
                                            QStringLiteral("device_settings.iq_output_path")};
    const bool placement_changed =
        std::any_of(placement_keys.cbegin(), placement_keys.cend(),
                    [&](const QString& k) { return changed.contains(k); });
    if (placement_changed) {
        // The level trigger exists only for block captures through the internal digitizer.
        const bool shown = type == QLatin1String("LEVEL") &&
                           m_state->capturemode() == QLatin1String("Capture") &&
                           m_state->rfe_mode() == QLatin1String("SH") &&
                           m_state->device_setting(QStringLiteral("iq_output_path")).toString() ==
                               QLatin1String("DIGITIZER");
        if (shown)
            add_trigger(fstart, fstop, amplitude);
        else
            remove_trigger();
    }
}

void Plot::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    m_state = state;
    if (!state)
        return;
    refresh_trigger_from_state(changed);
    const bool window_changed = changed.contains(QStringLiteral("center")) ||
                                changed.contains(QStringLiteral("rbw")) ||
                                changed.contains(QStringLiteral("span"));
    // Points collected with the former center, bandwidth or span do not fit the new captures, so
    // the traces start over. With a data source other than the device they are kept.
    if (window_changed &&
        m_app_options.value(QStringLiteral("data_source")) == QStringLiteral("dut")) {
        for (Trace* t : m_traces)
            t->clear_data();
    }
}

// Applies the options named in changed, reading their values from the full state. The copy is
// stored first because zero_span_on, time_span and report_ranges, reached from here, read
// m_plot_options and not the argument.
void Plot::plot_changed(const OptionMap& state, const QStringList& changed) {
    m_plot_options = state;
    auto has = [&](const char* key) { return changed.contains(QLatin1String(key)); };
    auto flag = [&](const char* key) { return state.value(QLatin1String(key)).toBool(); };
    auto number = [&](const char* key) { return state.value(QLatin1String(key)).toDouble(); };

    const struct {
        const char* shown;
        const char* value;
        DraggableLine* line;
    } cursors[] = {{"h1_cursor", "h1_value", m_h1_line},
                   {"h2_cursor", "h2_value", m_h2_line},
                   {"v1_cursor", "v1_value", m_v1_line},
                   {"v2_cursor", "v2_value", m_v2_line}};
    for (const auto& c : cursors)
        if (has(c.shown))
            c.line->setVisible(flag(c.shown));
    for (const auto& c : cursors)
        if (has(c.value))
            c.line->set_value(number(c.value));
    if (has("cross_hair")) {
        m_cross_v_line->setVisible(flag("cross_hair"));
        m_cross_h_line->setVisible(flag("cross_hair"));
    }
    if (has("mouse_pos")) {
        // The pair holds the frequency first and the power second, matching the vertical and the
        // horizontal line.
        const QPair<double, double> pos = pair_of(state.value(QStringLiteral("mouse_pos")));
        m_cross_v_line->set_value(pos.first);
        m_cross_h_line->set_value(pos.second);
    }
    if (has("thrshold_line"))
        m_thrshold_line->setVisible(flag("thrshold_line"));
    if (has("channel_power")) {
        if (flag("channel_power"))
            enable_channel_power();
        else
            disable_channel_power();
    }
    if (has("channel_power_region")) {
        const QPair<double, double> r =
            pair_of(state.value(QStringLiteral("channel_power_region")));
        // The traces take the pair as stored and recompute at once, so the figure follows the band
        // without waiting for the next capture; the band itself gets the edges in ascending order.
        for (Trace* t : m_traces) {
            t->set_channel_power_range(r.first, r.second);
            t->compute_channel_power();
        }
        move_channel_power(std::min(r.first, r.second), std::max(r.first, r.second));
    }
    if (has("ref_level") || has("db_div")) {
        // The reference level is the top of the axis and one division lies between neighbouring
        // ticks. With 11 ticks, a reference of 0 dBm and 10 dB per division the axis runs from
        // -100 to 0.
        const double ref = number("ref_level");
        set_power_range(ref - number("db_div") * (NUMBER_OF_TICKS - 1), ref);
    }
    annotation_options_changed(state, changed);
    if (has("mouse_zoom"))
        set_mouse_zoom(flag("mouse_zoom"));
    // A new time span matters only while zero span is on. The ticks are updated right away so that
    // the old unit does not linger until the timer's next turn.
    if (has("zero_span") || (has("time_span") && flag("zero_span"))) {
        switch_time_axis();
        update_axis_ticks();
    }
    if (has("iq_auto_scale") || has("iq_scale")) {
        const QVariant scale = state.value(QStringLiteral("iq_scale"));
        // An empty optional asks for automatic scaling, which is also the fallback when no scale
        // has been set.
        m_iq_view->set_scale(flag("iq_auto_scale") || !scale.isValid()
                                 ? std::nullopt
                                 : std::optional<double>(scale.toDouble()));
    }
    // The time between captures comes with every capture and is drawn nowhere on this plot; a
    // full replot for it would redraw the frame, grid and axes each time.
    const bool drawn_change =
        changed.isEmpty() || std::any_of(changed.cbegin(), changed.cend(), [](const QString& k) {
            // One key other than capture_time is enough for a replot. any_of returns false for an
            // empty list, which is why that case is tested separately.
            return k != QLatin1String("capture_time");
        });
    if (drawn_change)
        m_spectral_plot->request_replot();
}

// Entry point of each capture. The data is stored first because the update functions take it from
// the members, and so that it is there for later use, such as restoring the frequency view after
// zero span.
void Plot::capture_received(const SpecAStatePtr& state, const QVector<double>& freq_data,
                            const DataPacket* raw, const QVector<double>& power,
                            const UsableBins* usable, const QVariant& segments) {
    Q_UNUSED(state)
    m_power_data = power;
    // raw may be null, as not every capture has to come with a packet. The packet is copied, so
    // the members do not depend on the caller's object after this call.
    m_raw_data = raw ? std::optional<DataPacket>(*raw) : std::nullopt;
    m_x_data = freq_data;
    if (!m_general_options)
        return;
    if (m_general_options->value(QStringLiteral("iq_plots")).toBool() && m_raw_data)
        update_iq_plots();
    m_usable_bins = usable ? std::optional<UsableBins>(*usable) : std::nullopt;
    m_segments = segments;
    m_spectral_plot->change_live([this] {
        // Traces go first: update_marker hands them to the markers, which would otherwise be
        // placed on the previous capture's curve.
        update_trace();
        update_marker();
    });
}

// Creates the waterfall and persistence views, both fed from the one WaterfallModel and both
// hidden at first.
void Plot::create_history_views() {
    m_waterfall_data =
        new WaterfallModel(std::nullopt, 600, WaterfallModel::DEFAULT_MAX_BINS, this);
    WaterfallPlotWidget::Options options;
    options.max_frame_rate_fps = 30;
    options.mouse_move_crosshair = false;
    options.mouse_click_crosshair = true;
    options.toolbar = true;
    m_waterfall_window = new ThreadedWaterfallPlotWidget(m_controller, m_waterfall_data,
                                                         {PLOT_YMIN, PLOT_YMAX}, options, m_layout);
    m_waterfall_window->align_with(m_spectral_plot);
    m_waterfall_window->hide();
    m_history_trace = new WaterfallHistoryTrace(
        m_spectral_plot, [this] { m_spectral_plot->request_replot(); }, this);
    // Choosing a spectrum in the waterfall's history overlays it on the spectrum plot, and
    // returning to live data removes it again.
    connect(m_waterfall_window, &WaterfallPlotWidget::sigHistorySpectrum, m_history_trace,
            &WaterfallHistoryTrace::show_spectrum);
    connect(m_waterfall_window, &WaterfallPlotWidget::sigLive, m_history_trace,
            &WaterfallHistoryTrace::clear);

    m_persistence_plot =
        new PersistencePlotWidget(m_controller, QStringLiteral("decay_with_data"),
                                  decay_fn_EXPONENTIAL, {10}, m_waterfall_data, m_layout);
    m_persistence_plot->follow_look_of(m_spectral_plot);
    // Set here once because setup_axes ran before this plot existed; from now on set_power_range
    // keeps the two power axes equal.
    m_persistence_plot->yAxis->setRange(PLOT_BOTTOM, PLOT_TOP);
    m_persistence_window =
        new PlotWindowWidget(m_controller, m_persistence_plot, false, false, m_layout);
    m_persistence_window->setObjectName(QStringLiteral("persistence_window"));
    m_persistence_window->hide();
}

// Refreshes the markers from the traces they sit on. A marker whose trace index is out of range or
// whose trace is blank is left as it was.
void Plot::update_marker() {
    for (Marker* marker : m_markers) {
        const int t = marker->trace_index();
        if (t < 0 || t >= static_cast<int>(m_traces.size()) || m_traces[t]->blank())
            continue;
        // Disabled markers receive the new data too; only the position update is limited to
        // enabled ones.
        marker->update_data(m_traces[t]);
        if (marker->enabled())
            marker->update_pos();
    }
}
