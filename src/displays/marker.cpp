#include "displays/marker.h"

#include "core/controller.h"
#include "core/detector_choice.h"
#include "core/gui_config.h"
#include "core/marker_functions.h"
#include "core/spectrum_measures.h"
#include "core/util.h"
#include "displays/plot_tools.h"
#include "displays/trace.h"
#include "widgets/colors.h"

#include <qcustomplot.h>

namespace {

// Marker items stack above the traces and the cursor lines.
const QString MARKER_LAYER = QStringLiteral("markers");
// Fraction of the visible spans by which the symbol and label stand off the marker's point.
constexpr double SYMBOL_LIFT = 0.01;
constexpr double LABEL_SHIFT_X = 0.01;
constexpr double LABEL_LIFT = 0.06;
// Blanks between a delta marker's number and its reference's number on the label.
const QString DELTA_GAP = QStringLiteral("      ");

// The first marker creates the layer and later ones find it by name. Without a cursor layer it
// goes directly above the main one.
QCPLayer* marker_layer(QCustomPlot* plot) {
    if (QCPLayer* layer = plot->layer(MARKER_LAYER))
        return layer;
    QCPLayer* below = plot->layer(QStringLiteral("cursors"));
    if (!below)
        below = plot->layer(QStringLiteral("main"));
    plot->addLayer(MARKER_LAYER, below, QCustomPlot::limAbove);
    return plot->layer(MARKER_LAYER);
}

// Keeps "no number" apart from zero: an unset option or text that is not a number gives nullopt,
// while a stored 0 gives 0.
std::optional<double> number_of(const QVariant& v) {
    bool ok = false;
    const double x = v.toDouble(&ok);
    if (!v.isValid() || !ok)
        return std::nullopt;
    return x;
}

// The reverse of number_of: a missing reading becomes an invalid QVariant, so the option shows
// that there is none instead of a false 0.
QVariant optional_value(std::optional<double> x) {
    return x ? values::real(*x) : QVariant();
}

} // namespace

Marker::Marker(QCustomPlot* plot_widget, int name, const QColor& color, SpecAController* controller,
               QObject* parent)
    : QObject(parent), m_plot(plot_widget), m_controller(controller), m_name(name), m_color(color),
      m_draw_color(color), m_trace_options(TraceState().state), m_plot_options(PlotState().state),
      m_symbol(new SymbolItem(plot_widget)), m_delta_symbol(new SymbolItem(plot_widget)),
      m_grab_line(new InfiniteLine(plot_widget, InfiniteLine::Orientation::Vertical, 0.0, true)),
      m_label(new QCPItemText(plot_widget)) {
    // Both option maps start from the defaults, the marker's own under its index and the shared
    // ones under -1, so that type() and settings() have something to read before the first
    // broadcast.
    const MarkerState defaults;
    m_own_options = defaults.state.value(name);
    m_shared_options = defaults.state.value(-1);
    QCPLayer* layer = marker_layer(plot_widget);
    // The grab line is fully transparent at rest and under the mouse: the user sees the symbol and
    // label, while the line delivers the hover and drag signals.
    const QPen invisible(QColor(0, 0, 0, 0), GRAB_WIDTH);
    m_grab_line->setPen(invisible);
    m_grab_line->setHoverPen(invisible);
    m_label->setFont(QFont(QStringLiteral("Verdana"), 12));
    m_label->setColor(WHITE_NUM);
    m_label->setPositionAlignment(Qt::AlignCenter);
    m_label->setPadding(QMargins(3, 1, 3, 1));
    m_label->setSelectable(false);
    m_label->setClipToAxisRect(true);
    m_delta_symbol->set_style(QCPScatterStyle(QCPScatterStyle::ssDiamond, QPen(WHITE_NUM),
                                              QBrush(WHITE_NUM), SYMBOL_SIZE / 1.5));
    for (QCPLayerable* item :
         std::initializer_list<QCPLayerable*>{m_symbol, m_delta_symbol, m_grab_line, m_label}) {
        item->setLayer(layer);
        item->setVisible(false);
    }

    connect(controller, &SpecAController::marker_change, this, &Marker::marker_changed);
    connect(controller, &SpecAController::trace_change, this, &Marker::trace_changed);
    connect(controller, &SpecAController::state_change, this, &Marker::state_changed);
    connect(controller, &SpecAController::plot_change, this, &Marker::plot_changed);
    connect(m_grab_line, &DraggableLine::position_changed, this, &Marker::dragged);
    connect(m_grab_line, &DraggableLine::drag_finished, this, &Marker::drag_finished);
    connect(m_grab_line, &InfiniteLine::sigHovering, this, [this] {
        m_controller->apply_marker_options(m_name, {QStringLiteral("hovering")}, {true});
    });
    connect(m_grab_line, &InfiniteLine::sigHoveringFinished, this, [this] {
        update_pos();
        m_controller->apply_marker_options(m_name, {QStringLiteral("hovering")}, {false});
    });
}

// --- Data ---------------------------------------------------------------------------------------

void Marker::update_data(const Trace* trace) {
    m_trace = trace;
    m_own_freqs.clear();
    m_own_powers.clear();
    if (m_enabled && trace)
        m_recent.add(trace->freq_range(), trace->data());
}

void Marker::update_data(const QVector<double>& freqs, const QVector<double>& powers) {
    if (freqs.isEmpty() || powers.isEmpty())
        return;
    m_trace = nullptr;
    m_own_freqs = freqs;
    m_own_powers = powers;
    if (m_enabled)
        m_recent.add(freqs, powers);
}

const QVector<double>& Marker::freq_axis() const {
    return m_trace ? m_trace->freq_range() : m_own_freqs;
}

marker_search::Spectrum Marker::spectrum() const {
    const QVector<double>& f = m_trace ? m_trace->freq_range() : m_own_freqs;
    const QVector<double>& p = m_trace ? m_trace->data() : m_own_powers;
    // A trace that has just been cleared holds no data for its old frequencies.
    if (f.size() != p.size() || f.isEmpty())
        return {};
    // The result holds pointers into the arrays, not copies, so it must not be kept beyond a
    // change of the trace or of the marker's own data.
    return {f.constData(), p.constData(), static_cast<int>(f.size())};
}

// The fallbacks of -90 and 6 apply only when the option is missing or not a number; an entered 0
// is kept.
marker_search::Settings Marker::settings() const {
    const OptionMap& shared = m_shared_options;
    marker_search::Settings s;
    s.threshold_on = shared.value(QStringLiteral("peak_thrshold")).toBool();
    s.threshold = number_of(shared.value(QStringLiteral("thrshold_val"))).value_or(-90.0);
    s.excursion_on = shared.value(QStringLiteral("peak_exc")).toBool();
    s.excursion = number_of(shared.value(QStringLiteral("exc_val"))).value_or(6.0);
    return s;
}

QString Marker::type() const {
    return own_options().value(QStringLiteral("type")).toString();
}

bool Marker::is_fixed() const {
    return type() == QLatin1String("Fixed");
}

bool Marker::is_selected() const {
    const QVariant selected = m_shared_options.value(QStringLiteral("selected_marker"));
    // The validity test matters: an unset option converts to 0, which would make the marker with
    // index 0 look selected.
    return selected.isValid() && selected.toInt() == m_name;
}

int Marker::dc_bins() const {
    if (!m_state)
        return 0;
    const QString rfe = m_state->rfe_mode();
    // Baseband input, and the zero-IF mode tuned exactly to 50 MHz, put DC in the first bins.
    if (rfe == QLatin1String("DD") || (rfe == QLatin1String("ZIF") && m_state->center() == 50e6))
        return marker_search::DC_BINS;
    return 0;
}

// --- Placement ----------------------------------------------------------------------------------

void Marker::update_pos() {
    const marker_search::Spectrum s = spectrum();
    if (s.n == 0 || is_fixed())
        return;
    const std::pair<double, double> range{s.freq[0], s.freq[s.n - 1]};
    const bool retuned = !m_last_range || *m_last_range != range;
    m_last_range = range;
    // A marker without a place, or one a retune has left outside the new frequencies, starts
    // again from the middle bin: a read-out must never name a frequency the view no longer shows.
    // A frequency typed outside the capture keeps its place (and reads nothing) until a retune.
    const bool outside = m_freq_pos && !(*m_freq_pos >= range.first && *m_freq_pos <= range.second);
    if (!m_freq_pos || (retuned && outside)) {
        m_freq_pos = s.freq[s.n / 2];
        m_visited.clear();
        const PlacingGuard placing(m_placing);
        m_controller->apply_marker_options(m_name, {QStringLiteral("freq")},
                                           {values::real(*m_freq_pos)});
    }
    const OptionMap own = own_options();
    std::optional<int> peak;
    if (own.value(QStringLiteral("cont_peak")).toBool()) {
        peak = marker_search::continuous_peak(s, settings().threshold);
        if (peak) {
            const bool moved = *m_freq_pos != s.freq[*peak];
            m_freq_pos = s.freq[*peak];
            m_ypos = s.power[*peak];
            // A tone that stays in its bin is not news; the reading below still is.
            if (moved) {
                const PlacingGuard placing(m_placing);
                m_controller->apply_marker_options(m_name, {QStringLiteral("freq")},
                                                   {values::real(*m_freq_pos)});
            }
        }
    }
    // Without a peak to follow, the marker reads the trace where it stands.
    if (!peak)
        m_ypos = marker_search::reading_at(s, *m_freq_pos,
                                           own.value(QStringLiteral("mouse_latch")).toBool());
    update_plot();
    report_power();
}

std::optional<double> Marker::function_value() const {
    const OptionMap& own = own_options();
    const marker_functions::Kind kind =
        marker_functions::kind_of(own.value(QStringLiteral("function")).toString());
    const marker_search::Spectrum s = spectrum();
    if (kind == marker_functions::Kind::Off || s.n == 0 || !m_freq_pos)
        return std::nullopt;
    const spectrum_measures::Spectrum measured{s.freq, s.power, s.n};
    const double span = number_of(own.value(QStringLiteral("function_span")))
                            .value_or(marker_functions::DEFAULT_SPAN);
    const double ndb =
        number_of(own.value(QStringLiteral("ndb"))).value_or(marker_functions::DEFAULT_NDB);
    spectrum_measures::PointBandwidth bw = marker_functions::point_bandwidth(
        // The detector the sweep was made with, which a measurement mode may have switched to
        // averaging.
        resolution::detector_name(
            detector_choice::for_sweep(m_plot_options, m_controller->app_options())),
        s.freq, s.n, m_state ? m_state->rbw() : 0.0);
    // A trace that averages in dB shows noise below its power, and the noise marker takes that
    // back; the marker's own level, and a band power that may hold a tone, read the trace as
    // it is (a tone's level is the same in every capture, so its mean in dB is its level).
    if (m_trace)
        bw.log_averaged = m_trace->log_averaged_count();
    return marker_functions::value(kind, measured, *m_freq_pos, span, ndb, bw);
}

bool Marker::reading_is_news() const {
    const OptionMap& own = own_options();
    if (number_of(own.value(QStringLiteral("power"))) != m_ypos)
        return true;
    const bool with_function =
        own.value(QStringLiteral("function")).toString() != QLatin1String("Off") &&
        own.value(QStringLiteral("function")).isValid();
    return with_function &&
           number_of(own.value(QStringLiteral("function_value"))) != function_value();
}

void Marker::report_power() {
    const QVariant function = own_options().value(QStringLiteral("function"));
    // The function's figure travels with the reading it was made from, in one broadcast.
    if (function.isValid() && function.toString() != QLatin1String("Off"))
        m_controller->apply_marker_options(
            m_name, {QStringLiteral("power"), QStringLiteral("function_value")},
            {optional_value(m_ypos), optional_value(function_value())});
    else
        m_controller->apply_marker_options(m_name, {QStringLiteral("power")},
                                           {optional_value(m_ypos)});
}

void Marker::report_power_later() {
    // Reported from inside the frequency's broadcast, the reading would reach the listeners
    // after them only to be overwritten by the rest of that older broadcast: it goes once the
    // broadcast is over, and several moves in a row report once.
    if (m_power_report_pending)
        return;
    m_power_report_pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_power_report_pending = false;
            if (m_enabled && !is_fixed() && reading_is_news())
                report_power();
        },
        Qt::QueuedConnection);
}

// --- Drawing ------------------------------------------------------------------------------------

void Marker::update_plot() {
    const QString t = type();
    // Without a reading from the trace, the power stored in the options is drawn instead.
    std::optional<double> power = m_ypos;
    if (!power)
        power = number_of(own_options().value(QStringLiteral("power")));
    // Both symbols are cleared first, so that neither the early return below nor a change from a
    // delta to another type leaves an old one behind.
    m_symbol->clear_point();
    m_delta_symbol->clear_point();
    if (!m_freq_pos || t == QLatin1String("Off") || t.isEmpty() || !power) {
        m_label->setVisible(false);
        m_plot->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    // Offsets are fractions of the visible spans, so the symbol and label keep their distance on
    // screen at any zoom. With 100 dB in view the symbol stands 1 dB and the label 6 dB above the
    // reading.
    const double f = *m_freq_pos;
    const double h = m_plot->yAxis->range().size();
    const double w = m_plot->xAxis->range().size();
    const bool fixed = t == QLatin1String("Fixed");
    const bool delta = t.contains(QLatin1String("Delta"));

    QCPScatterStyle style(
        fixed ? QCPScatterStyle::ssPlus
              : (delta ? QCPScatterStyle::ssTriangleInverted : QCPScatterStyle::ssDiamond),
        SYMBOL_SIZE);
    // The selected marker is filled with the draw colour and brings the grab line to its
    // frequency; the others are white outlines.
    if (is_selected()) {
        style.setPen(QPen(m_draw_color, 2));
        style.setBrush(m_draw_color);
        m_grab_line->set_value(f);
    } else {
        style.setPen(QPen(WHITE_NUM, 2));
        style.setBrush(Qt::transparent);
    }
    m_symbol->set_style(style);
    // A fixed marker's plus sits exactly on its point; the other shapes stand just above the
    // curve.
    m_symbol->set_point(f, fixed ? *power : *power + SYMBOL_LIFT * h);

    const double label_x = f + LABEL_SHIFT_X * w;
    const double label_y = *power + LABEL_LIFT * h;
    m_label->position->setCoords(label_x, label_y);
    // Indexes start at 0 and labels at 1, so marker 0 reads "1". For a delta marker the small
    // diamond is put at the label's centre, in the gap between the two numbers.
    QString text = QString::number(m_name + 1);
    if (delta) {
        text += DELTA_GAP + QString::number(decode_delta_marker(t));
        m_delta_symbol->set_point(label_x, label_y);
    }
    m_label->setText(text);
    m_label->setBrush(m_draw_color);
    // Set on every pass because the early return above hides the label. A disabled marker can get
    // here too, and its label must stay hidden.
    m_label->setVisible(m_enabled);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

// Changes only the colour to draw with; it shows after the next update_plot.
void Marker::set_color_by_selection() {
    m_draw_color = is_selected() ? MARKER_HOVER : m_color;
}

// --- Lifecycle ----------------------------------------------------------------------------------

void Marker::enable() {
    // Must be set before add_marker, whose update_plot shows the label only for an enabled marker.
    m_enabled = true;
    add_marker();
    m_controller->apply_plot_options({{QStringLiteral("marker_dragged"), true}});
}

void Marker::disable() {
    m_enabled = false;
    remove_marker();
}

void Marker::add_marker() {
    // Taking an item onto its layer again puts it last there, i.e. drawn above the others.
    for (QCPLayerable* item :
         std::initializer_list<QCPLayerable*>{m_symbol, m_delta_symbol, m_grab_line, m_label}) {
        item->setLayer(item->layer());
        item->setVisible(true);
    }
    // Comes after the items are made visible, since it hides the label again when the type is
    // "Off" or there is nothing to read.
    update_plot();
}

void Marker::remove_marker() {
    // marker_changed calls disable() on every broadcast while the marker is off; this check keeps
    // those calls from queueing a replot each time.
    if (!on_plot())
        return;
    m_grab_line->setMouseHover(false);
    for (QCPLayerable* item :
         std::initializer_list<QCPLayerable*>{m_symbol, m_delta_symbol, m_grab_line, m_label})
        item->setVisible(false);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

bool Marker::on_plot() const {
    // The symbol stands for all the items: add_marker and remove_marker switch them together,
    // whereas update_plot may hide the label of a marker that is on the plot.
    return m_symbol->visible();
}

// --- Searches -----------------------------------------------------------------------------------

void Marker::move_to_bin(int bin) {
    // `bin` must be a valid index into the current spectrum; it is not checked here. Frequency and
    // power go out in one report, so marker_changed handles them in a single pass.
    const marker_search::Spectrum s = spectrum();
    m_freq_pos = s.freq[bin];
    m_ypos = s.power[bin];
    m_controller->apply_marker_options(m_name, {QStringLiteral("freq"), QStringLiteral("power")},
                                       {values::real(*m_freq_pos), values::real(*m_ypos)});
}

void Marker::find_peak() {
    // Only the visible part of the frequency axis is searched. When no bin qualifies the marker
    // stays where it is.
    const QCPRange view = m_plot->xAxis->range();
    if (const auto bin =
            marker_search::find_peak(spectrum(), view.lower, view.upper, dc_bins(), settings()))
        move_to_bin(*bin);
}

std::vector<int> Marker::peaks_in_view() const {
    const marker_search::Spectrum s = spectrum();
    if (s.n == 0)
        return {};
    const QCPRange view = m_plot->xAxis->range();
    const int first = marker_search::first_at_or_above(s, view.lower);
    const int last = std::max(first, marker_search::first_at_or_above(s, view.upper + 1e-9));
    const marker_search::Settings shared = settings();
    spectrum_measures::PeakRules rules;
    rules.excursion_db = shared.excursion;
    if (shared.threshold_on)
        rules.threshold_dbm = shared.threshold;
    // The baseband DC bins are no signal.
    const int from = std::max(first, std::min(dc_bins(), last));
    // Whether a peak clears the noise is judged on the last few captures together: one
    // capture's noise reaches as high as a weak spur does, but not in the same place each time.
    const QVector<double> mean = m_recent.mean_db(freq_axis());
    spectrum_measures::Spectrum judge;
    if (mean.size() == s.n)
        judge = {s.freq, mean.constData(), s.n};
    return spectrum_measures::find_peaks({s.freq, s.power, s.n}, from, last, rules, judge);
}

void Marker::find_next_peak() {
    const marker_search::Spectrum s = spectrum();
    if (s.n == 0)
        return;
    std::optional<int> here;
    if (m_freq_pos)
        here = marker_search::nearest_bin(s, *m_freq_pos);
    if (const auto bin = marker_search::next_peak_down(s, peaks_in_view(), m_visited, here, m_ypos))
        move_to_bin(*bin);
}

void Marker::find_right_peak() {
    const marker_search::Spectrum s = spectrum();
    if (!m_freq_pos || s.n == 0)
        return;
    const int here = marker_search::nearest_bin(s, *m_freq_pos);
    if (const auto bin = marker_search::next_peak_right(peaks_in_view(), here))
        move_to_bin(*bin);
}

void Marker::find_left_peak() {
    const marker_search::Spectrum s = spectrum();
    if (!m_freq_pos || s.n == 0)
        return;
    const int here = marker_search::nearest_bin(s, *m_freq_pos);
    if (const auto bin = marker_search::next_peak_left(peaks_in_view(), here))
        move_to_bin(*bin);
}

void Marker::left_point() {
    if (!m_freq_pos)
        return;
    const marker_search::Spectrum s = spectrum();
    // Unlike move_to_bin this reports the frequency alone: the "freq" branch of marker_changed
    // then sets m_freq_pos and reads the trace there.
    if (const auto bin = marker_search::left_point(s, *m_freq_pos, settings()))
        m_controller->apply_marker_options(m_name, {QStringLiteral("freq")},
                                           {values::real(s.freq[*bin])});
}

void Marker::right_point() {
    if (!m_freq_pos)
        return;
    const marker_search::Spectrum s = spectrum();
    if (const auto bin = marker_search::right_point(s, *m_freq_pos, settings()))
        m_controller->apply_marker_options(m_name, {QStringLiteral("freq")},
                                           {values::real(s.freq[*bin])});
}

// --- Dragging -----------------------------------------------------------------------------------

void Marker::dragged(double position) {
    m_grab_line->setPen(m_grab_line->normal_pen());
    m_draw_color = MARKER_HOVER;
    m_controller->apply_plot_options({{QStringLiteral("marker_dragged"), true}});
    const marker_search::Settings s = settings();
    // With the threshold on, the marker lands only on bins that drag_snap offers, and stays put
    // when there is none. With it off, it follows the mouse freely and may stand between two bins.
    if (s.threshold_on) {
        const marker_search::Spectrum data = spectrum();
        const auto bin = marker_search::drag_snap(data, position, s.threshold);
        if (!bin)
            return;
        m_freq_pos = data.freq[*bin];
    } else {
        m_freq_pos = position;
    }
    // Runs before the report because following a continuous peak can replace m_freq_pos; the
    // frequency sent below is therefore the final one and not always the mouse's.
    update_pos();
    // A fixed marker reports no frequency during the drag; drag_finished sends its place once.
    if (is_fixed())
        m_controller->apply_marker_options(m_name, {QStringLiteral("hovering")}, {true});
    else
        m_controller->apply_marker_options(m_name,
                                           {QStringLiteral("hovering"), QStringLiteral("freq")},
                                           {true, values::real(*m_freq_pos)});
}

void Marker::drag_finished() {
    m_visited.clear();
    // The selection is a shared option, hence index -1; each marker recolours itself when that
    // broadcast arrives.
    m_controller->apply_marker_options(-1, {QStringLiteral("selected_marker")},
                                       {values::whole(m_name)});
    if (is_fixed()) {
        // A fixed marker is not bound to the trace, so both coordinates come from the last mouse
        // position broadcast: element 0 is the frequency, element 1 the power.
        const Group pos = values::to_group(m_plot_options.value(QStringLiteral("mouse_pos")));
        m_controller->apply_marker_options(
            m_name, {QStringLiteral("freq"), QStringLiteral("power")},
            {values::real(pos.number(0)), values::real(pos.number(1))});
    }
}

// --- Broadcasts ---------------------------------------------------------------------------------

void Marker::marker_changed(int marker, const IndexedOptions& state, const QStringList& changed) {
    // Stored first: a search below reports through the controller, and the nested broadcast must
    // not be overwritten by this older copy afterwards. A broadcast for one marker changes only
    // that marker's entry (or the shared one), so only those are copied.
    if (marker == m_name)
        m_own_options = state.value(m_name);
    else if (marker == -1)
        m_shared_options = state.value(-1);
    if (!m_own_options.value(QStringLiteral("enabled")).toBool()) {
        disable();
        return;
    }
    auto has = [&](const char* key) { return changed.contains(QLatin1String(key)); };
    if (has("selected_marker")) {
        set_color_by_selection();
        update_plot();
    }
    if (marker != m_name)
        return;
    // A local copy: the searches below report, and the nested broadcast replaces the member.
    const OptionMap own = m_own_options;
    auto flag = [&](const char* key) { return own.value(QLatin1String(key)).toBool(); };
    if (has("enabled"))
        enable();
    if (has("trace")) {
        bool ok = false;
        const int t = own.value(QStringLiteral("trace")).toInt(&ok);
        if (ok)
            m_trace_index = t;
    }
    if (has("freq")) {
        if (const auto f = number_of(own.value(QStringLiteral("freq")))) {
            m_freq_pos = f;
            // Read the trace at the new place at once rather than at the next capture, and say
            // so: a paused trace brings no capture, and a marker stepped or typed there must not
            // leave the read-outs on the power of its old place. While a capture places the
            // marker, that capture reports the reading itself.
            const marker_search::Spectrum s = spectrum();
            if (!is_fixed() && s.n > 0) {
                m_ypos = marker_search::reading_at(s, *f, flag("mouse_latch"));
                if (!m_placing && reading_is_news())
                    report_power_later();
            }
        }
    }
    if (has("freq") || has("power")) {
        if (is_fixed())
            m_ypos = number_of(own.value(QStringLiteral("power")));
        set_color_by_selection();
        update_plot();
    }
    // A function switched or set anew measures at once, paused trace or not.
    if (has("function") || has("function_span") || has("ndb")) {
        if (own.value(QStringLiteral("function")).toString() == QLatin1String("Off")) {
            if (own.value(QStringLiteral("function_value")).isValid())
                m_controller->apply_marker_options(m_name, {QStringLiteral("function_value")},
                                                   {QVariant()});
        } else if (!is_fixed()) {
            report_power_later();
        }
    }
    if (has("reset_peaks"))
        m_visited.clear();
    if (has("peak") && flag("peak")) {
        m_visited.clear();
        find_peak();
    }
    if (has("peak_right") && flag("peak_right"))
        find_right_peak();
    if (has("peak_left") && flag("peak_left"))
        find_left_peak();
    if (has("next_peak") && flag("next_peak"))
        find_next_peak();
    if (has("point_left")) {
        m_visited.clear();
        left_point();
    }
    if (has("point_right")) {
        m_visited.clear();
        right_point();
    }
    // Every type draws its own symbol, not only a fixed one.
    if (has("type"))
        update_plot();
}

void Marker::trace_changed(int trace, const IndexedOptions& state, const QStringList& changed) {
    // These last three handlers only store what they receive, without redrawing; dc_bins() later
    // reads the state and drag_finished() the plot options.
    Q_UNUSED(trace)
    Q_UNUSED(changed)
    m_trace_options = state;
}

void Marker::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    Q_UNUSED(changed)
    m_state = state;
}

void Marker::plot_changed(const OptionMap& state, const QStringList& changed) {
    Q_UNUSED(changed)
    m_plot_options = state;
}
