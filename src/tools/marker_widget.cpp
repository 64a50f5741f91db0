/*
 * Runs one marker's page: mode, trace, frequency, power and peak search. Edits leave through send,
 * through edit_rules where one entry can affect more than a single option, or directly under index
 * -1 for settings shared by all pages. Broadcasts come back to the slots, which first refresh the
 * local copies and then redraw from them through own, type and reference. On a delta page the
 * frequency box holds the distance to the reference marker, so its range and value also depend on
 * that other marker.
 */
#include "tools/marker_widget.h"

#include "core/auto_mode.h"
#include "core/controller.h"
#include "core/edit_rules.h"
#include "core/gui_config.h"
#include "core/util.h"
#include "displays/marker_readout.h"
#include "tools/marker_function_widget.h"
#include "widgets/colors.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>

#include <algorithm>

namespace {

// Compared with stored values as well as displayed: OFF is also the mode of a trace that is
// switched off, and NORMAL and FIXED are marker types. Changing a text breaks those comparisons.
const QString OFF = QStringLiteral("Off");
const QString NORMAL = QStringLiteral("Normal");
const QString FIXED = QStringLiteral("Fixed");

// Takes the number the user sees, which is the marker index plus one; reference() undoes this
// step.
QString delta_type(int shown_number) {
    return QStringLiteral("Delta %1").arg(shown_number);
}

// Creates an empty group whose parent owns it, and hands its grid back through the layout pointer
// for the caller to fill.
QWidget* group_widget(QWidget* parent, const QString& name, QGridLayout** layout) {
    auto* group = new QWidget(parent);
    group->setObjectName(name);
    auto* grid = new QGridLayout(group);
    grid->setSpacing(5);
    grid->setContentsMargins(0, 0, 0, 0);
    *layout = grid;
    return group;
}

QPushButton* button(const QString& text, const QString& name) {
    auto* b = new QButtonWFont(text);
    b->setObjectName(name);
    return b;
}

} // namespace

// The widgets must exist before update_enabling and before the slots are connected, because both
// use them without null checks. Until broadcasts arrive, the copies hold the defaults of freshly
// constructed states and m_state is not set here.
MarkerWidget::MarkerWidget(SpecAController* controller, int name, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_name(name),
      m_marker_options(MarkerState().state), m_trace_options(TraceState().state),
      m_tab_options(TabState().state), m_app_options(AppState().state) {
    setObjectName(QStringLiteral("marker_widget_%1").arg(name + 1));
    fill_background(this, MINOR_PANEL_BACKGROUND_NUM);
    build();
    update_enabling();

    connect(controller, &SpecAController::marker_change, this, &MarkerWidget::marker_changed);
    connect(controller, &SpecAController::trace_change, this, &MarkerWidget::trace_changed);
    connect(controller, &SpecAController::device_change, this, &MarkerWidget::device_changed);
    connect(controller, &SpecAController::state_change, this, &MarkerWidget::state_changed);
    connect(controller, &SpecAController::tab_change, this, &MarkerWidget::tab_changed);
    connect(controller, &SpecAController::app_change, this, &MarkerWidget::app_changed);
}

void MarkerWidget::build() {
    auto* grid = new QGridLayout(this);
    grid->setSpacing(5);
    grid->setContentsMargins(3, 3, 3, 3);
    // Each call of group_widget points g at the new group's grid, so a group's widgets have to be
    // added before the next group is created.
    QGridLayout* g = nullptr;

    m_mode_group = group_widget(this, QStringLiteral("mode_group"), &g);
    m_mode = new QComboBoxPlayback(COMBO_WIDTH);
    m_mode->setObjectName(QStringLiteral("marker_mode"));
    m_mode->setFixedWidth(COMBO_WIDTH);
    m_mode->quiet_update(QStringList{OFF, NORMAL, FIXED}, OFF);
    g->addWidget(new QLabel(QStringLiteral("Marker Mode:")), 0, 0);
    g->addWidget(m_mode, 0, 1);
    grid->addWidget(m_mode_group, 0, 0, 1, 2);

    m_trace_group = group_widget(this, QStringLiteral("trace_group"), &g);
    m_trace = new QComboBoxPlayback(COMBO_WIDTH);
    m_trace->setObjectName(QStringLiteral("marker_trace"));
    m_trace->setFixedWidth(COMBO_WIDTH);
    g->addWidget(new QLabel(QStringLiteral("Marker Trace:")), 0, 0);
    g->addWidget(m_trace, 0, 1);
    grid->addWidget(m_trace_group, 2, 0, 1, 2);
    // The trace list is filled here, before its signal is connected further down, so the first
    // selection is not sent as an edit.
    refill_traces();

    m_freq_group = group_widget(this, QStringLiteral("freq_group"), &g);
    m_freq = new QDoubleSpinBoxPlayback(QStringLiteral(" MHz"), 6);
    m_freq->setObjectName(QStringLiteral("marker_freq"));
    g->addWidget(new QLabel(QStringLiteral("Frequency:")), 0, 0);
    g->addWidget(m_freq, 0, 1);
    grid->addWidget(m_freq_group, 3, 0, 1, 2);

    m_power_group = group_widget(this, QStringLiteral("power_group"), &g);
    m_power = new QDoubleSpinBoxPlayback(QStringLiteral(" dBm"), DB_DECIMALS);
    m_power->setObjectName(QStringLiteral("marker_power"));
    m_power->quiet_update(-2000.0, 2000.0, -60.0);
    g->addWidget(new QLabel(QStringLiteral("Power:")), 0, 0);
    g->addWidget(m_power, 0, 1);
    grid->addWidget(m_power_group, 4, 0, 1, 2);

    m_search_group = group_widget(this, QStringLiteral("search_group"), &g);
    m_peak = button(QStringLiteral("Peak Search"), QStringLiteral("peak_search"));
    m_next_peak = button(QStringLiteral("Next Peak"), QStringLiteral("next_peak"));
    m_peak_left = button(QStringLiteral("Next Peak Left"), QStringLiteral("peak_left"));
    m_peak_right = button(QStringLiteral("Next Peak Right"), QStringLiteral("peak_right"));
    m_to_center = button(QStringLiteral("Marker -> Center"), QStringLiteral("marker_to_center"));
    m_cont_peak = new QCheckBoxWidget(QStringLiteral("Continuous Peak"));
    m_cont_peak->setObjectName(QStringLiteral("cont_peak"));
    m_threshold_on = new QCheckBoxWidget(QStringLiteral("Pk Thresh."));
    m_threshold_on->setObjectName(QStringLiteral("peak_threshold"));
    m_threshold = new QDoubleSpinBoxPlayback(QStringLiteral(" dBm"), DB_DECIMALS);
    m_threshold->setObjectName(QStringLiteral("threshold_value"));
    m_threshold->quiet_update(-200.0, 30.0, -90.0);
    // Matches the unticked check box beside it; a broadcast of peak_thrshold switches the two
    // together.
    m_threshold->setEnabled(false);
    m_excursion = new QDoubleSpinBoxPlayback(QStringLiteral(" dB"), 1);
    m_excursion->setObjectName(QStringLiteral("excursion_value"));
    m_excursion->setToolTip(
        QStringLiteral("How far a peak must rise above its surroundings and the noise"));
    m_excursion->quiet_update(0.0, 100.0, 6.0);
    g->addWidget(m_peak, 0, 0);
    g->addWidget(m_next_peak, 0, 1);
    g->addWidget(m_peak_left, 1, 0);
    g->addWidget(m_peak_right, 1, 1);
    g->addWidget(m_to_center, 2, 0, 1, 2);
    g->addWidget(m_cont_peak, 3, 0, 1, 2);
    g->addWidget(m_threshold_on, 4, 0);
    g->addWidget(m_threshold, 4, 1);
    g->addWidget(new QLabel(QStringLiteral("Pk Excursion:")), 5, 0);
    g->addWidget(m_excursion, 5, 1);
    // The search group takes five rows, 5 to 9, which is why the function group starts at row 10.
    grid->addWidget(m_search_group, 5, 0, 5, 2);

    m_function_group = new MarkerFunctionWidget(m_controller, m_name, this);
    grid->addWidget(m_function_group, 10, 0, 1, 2);

    // Connected after all boxes have their initial contents, so building the page sends nothing to
    // the controller.
    connect(m_mode, &QComboBox::currentIndexChanged, this, &MarkerWidget::mode_chosen);
    connect(m_trace, &QComboBox::currentIndexChanged, this, &MarkerWidget::trace_chosen);
    connect(m_freq, &QDoubleSpinBox::editingFinished, this, &MarkerWidget::frequency_entered);
    connect(m_power, &QDoubleSpinBox::editingFinished, this,
            [this] { send(QStringLiteral("power"), values::real(m_power->value())); });
    // The search buttons send a one-time command in the form of an option set to true, not a
    // setting that is displayed afterwards.
    connect(m_peak, &QPushButton::clicked, this, [this] { send(QStringLiteral("peak"), true); });
    connect(m_next_peak, &QPushButton::clicked, this,
            [this] { send(QStringLiteral("next_peak"), true); });
    connect(m_peak_left, &QPushButton::clicked, this,
            [this] { send(QStringLiteral("peak_left"), true); });
    connect(m_peak_right, &QPushButton::clicked, this,
            [this] { send(QStringLiteral("peak_right"), true); });
    connect(m_to_center, &QPushButton::clicked, this, [this] {
        // Uses the stored frequency and not the box, since on a delta page the box holds an
        // offset. Without a frequency or an auto mode object the click has no effect.
        const auto f = marker_readout::number(own().value(QStringLiteral("freq")));
        if (f && m_controller->automode())
            m_controller->automode()->shift_center_to(*f);
    });
    connect(m_cont_peak, &QCheckBoxWidget::clicked, this,
            [this] { send(QStringLiteral("cont_peak"), m_cont_peak->isChecked()); });
    // Threshold and excursion go to index -1, so they hold for all markers, and every page shows
    // them when the broadcast arrives. The key spellings must stay identical to those tested in
    // marker_changed.
    connect(m_threshold_on, &QCheckBoxWidget::clicked, this, [this] {
        m_controller->apply_marker_options(-1, {QStringLiteral("peak_thrshold")},
                                           {m_threshold_on->isChecked()});
    });
    connect(m_threshold, &QDoubleSpinBox::editingFinished, this, [this] {
        m_controller->apply_marker_options(-1, {QStringLiteral("thrshold_val")},
                                           {values::real(m_threshold->value())});
    });
    connect(m_excursion, &QDoubleSpinBox::editingFinished, this, [this] {
        // Leaving the box also counts as finished editing, so a value equal to the stored
        // excursion is not sent again. A missing stored value compares as different and is sent.
        const auto now =
            marker_readout::number(m_marker_options.value(-1).value(QStringLiteral("exc_val")));
        if (now != m_excursion->value())
            m_controller->apply_marker_options(-1, {QStringLiteral("exc_val")},
                                               {values::real(m_excursion->value())});
    });
}

void MarkerWidget::send(const QString& key, const QVariant& value) {
    m_controller->apply_marker_options(m_name, {key}, {value});
}

OptionMap MarkerWidget::own() const {
    return m_marker_options.value(m_name);
}

QString MarkerWidget::type() const {
    return own().value(QStringLiteral("type")).toString();
}

bool MarkerWidget::is_delta() const {
    return type().contains(QLatin1String("Delta"));
}

// Gives the index of the marker this one is measured against, so "Delta 3" yields 2. The result is
// empty for other types, for a number below 1, for a marker that names itself and for an index
// absent from the store, which lets callers use it without further checks.
std::optional<int> MarkerWidget::reference() const {
    if (!is_delta())
        return std::nullopt;
    const int ref = decode_delta_marker(type()) - 1;
    if (ref < 0 || ref == m_name || !m_marker_options.contains(ref))
        return std::nullopt;
    return ref;
}

// Empty both when there is no usable reference and when the reference has no numeric frequency
// yet.
std::optional<double> MarkerWidget::reference_freq() const {
    const auto ref = reference();
    if (!ref)
        return std::nullopt;
    return marker_readout::number(m_marker_options.value(*ref).value(QStringLiteral("freq")));
}

// Builds the mode list for one marker. Only enabled Normal or Fixed markers can serve as a
// reference, so a delta never refers to another delta. With marker 1 Normal, 2 set to "Delta 1"
// and 3 Fixed, the page of marker 2 adds "Delta 1" and "Delta 3", while that of marker 1 adds only
// "Delta 3".
QStringList MarkerWidget::mode_entries(const IndexedOptions& store, int name) {
    QStringList entries{OFF, NORMAL, FIXED};
    for (int m : MARKERS) {
        if (m == name)
            continue;
        const OptionMap other = store.value(m);
        const QString t = other.value(QStringLiteral("type")).toString();
        if (other.value(QStringLiteral("enabled")).toBool() && (t == NORMAL || t == FIXED))
            entries << delta_type(m + 1);
    }
    return entries;
}

// Returns the visible frequency range in the units of the store. Explicit edges win when both are
// present; otherwise they follow from center and span, so 2450 MHz with a span of 20 MHz gives
// 2440 to 2460 MHz. Without a state both ends are 0.
std::pair<double, double> MarkerWidget::window() const {
    if (!m_state)
        return {0.0, 0.0};
    const QVariant start = m_state->get(QStringLiteral("fstart"));
    const QVariant stop = m_state->get(QStringLiteral("fstop"));
    if (start.isValid() && stop.isValid())
        return {start.toDouble(), stop.toDouble()};
    const double c = m_state->center();
    const double s = m_state->span();
    return {c - s / 2, c + s / 2};
}

void MarkerWidget::update_frequency_range() {
    if (!m_state)
        return;
    if (is_delta()) {
        // Two markers inside the window are at most one span apart, in either direction, so a 20
        // MHz span allows offsets from -20 to 20 MHz.
        const double span = m_state->span() / M;
        m_freq->quiet_update(-span, span);
    } else {
        const auto [lo, hi] = window();
        m_freq->quiet_update(lo / M, hi / M);
    }
}

// Shows the absolute frequency, or for a delta marker the distance to its reference: 2452 MHz
// against 2450 MHz gives 2. If either frequency is unavailable, the box keeps its previous
// content.
void MarkerWidget::update_frequency_value() {
    const auto f = marker_readout::number(own().value(QStringLiteral("freq")));
    if (!f)
        return;
    double shown = *f;
    if (is_delta()) {
        const auto ref = reference_freq();
        if (!ref)
            return;
        shown -= *ref;
    }
    m_freq->quiet_update(std::nullopt, std::nullopt, shown / M);
    // Read back from the box rather than taken from the calculation, because the box rounds to its
    // decimals and limits to its range. frequency_entered can then compare exactly to tell an edit
    // from a mere loss of focus.
    m_shown_frequency = m_freq->value();
}

void MarkerWidget::update_enabling() {
    const bool on = own().value(QStringLiteral("enabled")).toBool();
    // The mode stays usable while the marker is off, since it is the way to switch it on; only
    // all_delta locks it.
    m_mode_group->setEnabled(
        !m_marker_options.value(-1).value(QStringLiteral("all_delta")).toBool());
    for (QWidget* group : {m_trace_group, m_freq_group, m_power_group, m_search_group})
        group->setEnabled(on);
    // A child of a disabled group stays disabled in Qt, so the power can be edited only when the
    // marker is both enabled and Fixed. The function group is not handled here because it controls
    // its own fields.
    m_power->setEnabled(type() == FIXED);
}

// Lists the traces that are not off. m_listed_traces maps a position in the box to a trace index:
// with traces 0 and 2 active the entries read "1" and "3", and position 1 stands for trace 2. The
// three lists must therefore grow together.
void MarkerWidget::refill_traces() {
    QVector<QColor> colors;
    QStringList names;
    m_listed_traces.clear();
    for (int t : TRACES) {
        const OptionMap trace = m_trace_options.value(t);
        if (trace.value(QStringLiteral("mode")).toString() == OFF)
            continue;
        m_listed_traces << t;
        colors << values::to_color(trace.value(QStringLiteral("color")));
        names << QString::number(t + 1);
    }
    m_trace->quiet_update_pixel(colors, names, -1);
    const int own_trace = own().value(QStringLiteral("trace")).toInt();
    // Without the blocker, selecting the entry would run trace_chosen and send a trace the user
    // never picked.
    const QSignalBlocker blocker(m_trace);
    // indexOf gives -1 when the marker's trace is not listed, and the box then shows the first
    // entry.
    m_trace->setCurrentIndex(std::max(0, static_cast<int>(m_listed_traces.indexOf(own_trace))));
}

void MarkerWidget::show_groups() {
    // The cast gives the list a single element type, as the function group is held as a derived
    // pointer.
    for (QWidget* group : {m_mode_group, m_trace_group, m_freq_group, m_power_group, m_search_group,
                           static_cast<QWidget*>(m_function_group)})
        group->show();
    // Recomputes the layout at once instead of waiting for the next pass of the event loop.
    if (layout())
        layout()->activate();
}

// --- Edits --------------------------------------------------------------------------------------

void MarkerWidget::mode_chosen() {
    const QString chosen = m_mode->currentText();
    // A box without a current entry has an empty text, which is not a mode.
    if (chosen.isEmpty())
        return;
    edit_rules::run(*m_controller,
                    edit_rules::marker_mode_chosen(m_marker_options, m_name, chosen));
}

void MarkerWidget::trace_chosen() {
    // An emptied box reports -1, and this must not be used as a position in m_listed_traces.
    const int index = m_trace->currentIndex();
    if (index < 0 || index >= m_listed_traces.size())
        return;
    send(QStringLiteral("trace"), values::whole(m_listed_traces.at(index)));
}

void MarkerWidget::frequency_entered() {
    const double v = m_freq->value();
    // Leaving the box without a change is not an entry.
    if (m_shown_frequency && *m_shown_frequency == v)
        return;
    // The value passed on is the one displayed, so for a delta marker it is an offset. An empty
    // result drops the entry and leaves m_shown_frequency as it was.
    const auto applies =
        edit_rules::marker_frequency_entered(m_state.get(), m_marker_options, m_name, v * M);
    if (!applies)
        return;
    // Stored before the edits run, so that a broadcast arriving during the run can replace it with
    // the value finally displayed.
    m_shown_frequency = v;
    edit_rules::run(*m_controller, *applies);
}

// --- Broadcasts ---------------------------------------------------------------------------------

void MarkerWidget::marker_changed(int marker, const IndexedOptions& state,
                                  const QStringList& changed) {
    marker_readout::take_broadcast(m_marker_options, marker, state, changed);
    auto has = [&](const char* key) { return changed.contains(QLatin1String(key)); };

    // Not limited to this page's marker, because another marker's mode decides whether it is
    // offered as a reference. The range is set before the value, since the box would cut a new
    // value down to its old limits.
    if (has("enabled") || has("type")) {
        m_mode->quiet_update(mode_entries(state, m_name), type());
        update_frequency_range();
        update_frequency_value();
    }
    if (marker == -1) {
        const OptionMap shared = state.value(-1);
        // Every page receives this and compares it with its own index, which leaves just the
        // selected one visible.
        if (has("selected_marker"))
            setVisible(shared.value(QStringLiteral("selected_marker")).toInt() == m_name);
        if (has("peak_thrshold")) {
            const bool on = shared.value(QStringLiteral("peak_thrshold")).toBool();
            m_threshold_on->quiet_update(on);
            m_threshold->setEnabled(on);
        }
        if (has("thrshold_val")) {
            if (const auto v = marker_readout::number(shared.value(QStringLiteral("thrshold_val"))))
                m_threshold->quiet_update(std::nullopt, std::nullopt, *v);
        }
        if (has("exc_val")) {
            if (const auto v = marker_readout::number(shared.value(QStringLiteral("exc_val"))))
                m_excursion->quiet_update(std::nullopt, std::nullopt, *v);
        }
        if (has("all_delta"))
            update_enabling();
        return;
    }
    if (marker == m_name) {
        if (has("freq") || has("unit"))
            update_frequency_value();
        if (has("unit"))
            update_frequency_range();
        if (has("cont_peak"))
            m_cont_peak->quiet_update(own().value(QStringLiteral("cont_peak")).toBool());
        if (has("trace"))
            refill_traces();
        // Only a Fixed marker has its power entered by hand, so for other types the box does not
        // follow the readings.
        if (has("power") && type() == FIXED) {
            if (const auto p = marker_readout::number(own().value(QStringLiteral("power"))))
                m_power->quiet_update(std::nullopt, std::nullopt, *p);
        }
        update_enabling();
    } else if (has("freq") && reference() == marker) {
        // A delta page shows the distance to its reference, which has just moved.
        update_frequency_value();
    }
}

void MarkerWidget::trace_changed(int trace, const IndexedOptions& state,
                                 const QStringList& changed) {
    m_trace_options = state;
    if (!changed.contains(QStringLiteral("mode")))
        return;
    refill_traces();
    const OptionMap mine = own();
    // A marker cannot follow a trace that has been switched off, so its page disables it. A Fixed
    // marker stays on. Each page tests only its own marker, so several markers on one trace are
    // switched off by their respective pages.
    if (trace >= 0 && state.value(trace).value(QStringLiteral("mode")).toString() == OFF &&
        mine.value(QStringLiteral("enabled")).toBool() &&
        mine.value(QStringLiteral("trace")).toInt() == trace && type() != FIXED)
        send(QStringLiteral("enabled"), false);
}

void MarkerWidget::device_changed(NRX* dut) {
    Q_UNUSED(dut)
}

// The pointer is stored even when null, and update_frequency_range checks for that.
void MarkerWidget::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    m_state = state;
    if (!state)
        return;
    if (changed.contains(QStringLiteral("rbw"))) {
        // One click on the arrows moves by one resolution bandwidth: 30 kHz gives a step of 0.03
        // MHz. A bandwidth of zero keeps the earlier step, because the arrows would otherwise do
        // nothing.
        const double step = state->rbw() / M;
        if (step > 0)
            m_freq->setSingleStep(step);
    }
    if (changed.contains(QStringLiteral("span")) || changed.contains(QStringLiteral("center")) ||
        changed.contains(QStringLiteral("fstart")) || changed.contains(QStringLiteral("fstop"))) {
        // A moved or resized window changes the limits first; the value is then written again
        // because the old limits may have cut it.
        update_frequency_range();
        update_frequency_value();
    }
}

void MarkerWidget::tab_changed(const OptionMap& state, const QStringList& changed) {
    Q_UNUSED(changed)
    m_tab_options = state;
}

void MarkerWidget::app_changed(const OptionMap& state, const QStringList& changed) {
    Q_UNUSED(changed)
    m_app_options = state;
}
