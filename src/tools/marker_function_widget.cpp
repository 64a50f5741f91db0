/*
 * Lets the user set a marker's function and its parameters, and turns the marker's reading into a
 * new reference level or a new span. Edits are sent under the marker's index m_name;
 * marker_changed takes broadcasts into m_marker_options, updates the fields whose keys changed and
 * then calls update_enabling. The two buttons read only the local copies m_marker_options and
 * m_state, so those must follow the broadcasts of all markers and of the analyzer state.
 */
#include "tools/marker_function_widget.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "core/marker_functions.h"
#include "core/util.h"
#include "displays/marker_readout.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QLabel>

namespace {

// These option keys serve both the outgoing edits and the tests on incoming changes, so the two
// sides cannot drift apart.
const QString FUNCTION = QStringLiteral("function");
const QString SPAN = QStringLiteral("function_span");
const QString NDB = QStringLiteral("ndb");
constexpr int COMBO_WIDTH = 100; // px

} // namespace

// The local copies are taken from the controller at once, so enabling can be worked out before any
// broadcast arrives. The first fill of the fields happens before the signals are connected and
// therefore sends no edit.
MarkerFunctionWidget::MarkerFunctionWidget(SpecAController* controller, int name, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_name(name),
      m_marker_options(controller->marker_options()), m_state(controller->state()) {
    setObjectName(QStringLiteral("function_group"));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(5);
    grid->setContentsMargins(0, 0, 0, 0);

    m_function = new QComboBoxPlayback(COMBO_WIDTH);
    m_function->setObjectName(QStringLiteral("marker_function"));
    m_function->setFixedWidth(COMBO_WIDTH);
    m_function->quiet_update(marker_functions::NAMES(), marker_functions::NAMES().first());
    m_span = new QDoubleSpinBoxPlayback(QStringLiteral(" kHz"), 3);
    m_span->setObjectName(QStringLiteral("function_span"));
    // Limits are in kHz: 0.001 is 1 Hz, the smallest value that three decimals can show, and 1e7
    // is 10 GHz. The default is kept in Hz, hence the division.
    m_span->quiet_update(0.001, 1e7, marker_functions::DEFAULT_SPAN / KHZ);
    m_ndb = new QDoubleSpinBoxPlayback(QStringLiteral(" dB"), 1);
    m_ndb->setObjectName(QStringLiteral("ndb"));
    m_ndb->quiet_update(0.1, 100.0, marker_functions::DEFAULT_NDB);
    m_to_ref = new QButtonWFont(QStringLiteral("Marker -> Ref Lvl"));
    m_to_ref->setObjectName(QStringLiteral("marker_to_ref_level"));
    m_delta_to_span = new QButtonWFont(QStringLiteral("Delta -> Span"));
    m_delta_to_span->setObjectName(QStringLiteral("delta_to_span"));

    grid->addWidget(new QLabel(QStringLiteral("Function:")), 0, 0);
    grid->addWidget(m_function, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Band:")), 1, 0);
    grid->addWidget(m_span, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("N dB:")), 2, 0);
    grid->addWidget(m_ndb, 2, 1);
    // One per row: the tool column is narrow on small screens.
    grid->addWidget(m_to_ref, 3, 0, 1, 2);
    grid->addWidget(m_delta_to_span, 4, 0, 1, 2);

    connect(m_function, &QComboBox::currentIndexChanged, this, [this] {
        m_controller->apply_marker_options(m_name, {FUNCTION}, {m_function->currentText()});
    });
    connect(m_span, &QDoubleSpinBox::editingFinished, this, [this] {
        // The box works in kHz and the store in Hz, so 12.5 is compared and sent as 12500. Leaving
        // the box also ends editing, and the comparison keeps an unchanged span from being sent
        // again; a missing stored span counts as a change.
        const double hz = m_span->value() * KHZ;
        if (marker_readout::number(own().value(SPAN)) != hz)
            m_controller->apply_marker_options(m_name, {SPAN}, {values::real(hz)});
    });
    connect(m_ndb, &QDoubleSpinBox::editingFinished, this, [this] {
        if (marker_readout::number(own().value(NDB)) != m_ndb->value())
            m_controller->apply_marker_options(m_name, {NDB}, {values::real(m_ndb->value())});
    });
    connect(m_to_ref, &QPushButton::clicked, this,
            &MarkerFunctionWidget::marker_to_reference_level);
    connect(m_delta_to_span, &QPushButton::clicked, this, &MarkerFunctionWidget::delta_to_span);
    connect(controller, &SpecAController::marker_change, this,
            &MarkerFunctionWidget::marker_changed);
    connect(controller, &SpecAController::state_change, this, &MarkerFunctionWidget::state_changed);
    update_enabling();
}

// Returns this marker's options by value, so a result held in a variable does not follow later
// broadcasts.
OptionMap MarkerFunctionWidget::own() const {
    return m_marker_options.value(m_name);
}

// Depends on enabled, type and function, the three keys tested at the end of marker_changed; a
// further input here needs a test there as well. The band applies to Noise and Band Power and the
// n to N dB, so at most one of the two boxes is open for entry.
void MarkerFunctionWidget::update_enabling() {
    const OptionMap mine = own();
    const bool on = mine.value(QStringLiteral("enabled")).toBool();
    const auto kind = marker_functions::kind_of(mine.value(FUNCTION).toString());
    m_function->setEnabled(on);
    m_span->setEnabled(
        on && (kind == marker_functions::Kind::Noise || kind == marker_functions::Kind::BandPower));
    m_ndb->setEnabled(on && kind == marker_functions::Kind::NdB);
    m_to_ref->setEnabled(on);
    m_delta_to_span->setEnabled(
        on && mine.value(QStringLiteral("type")).toString().contains(QLatin1String("Delta")));
}

void MarkerFunctionWidget::marker_to_reference_level() {
    // A delta marker's reading is a difference, not a level.
    const marker_readout::Reading r = marker_readout::reading(m_marker_options, m_name);
    // The button is enabled for delta markers too, so they are turned away here, as is a marker
    // without a power reading.
    if (r.delta || !r.power)
        return;
    m_controller->apply_plot_options({{QStringLiteral("ref_level"), values::real(*r.power)}});
}

// Fits the span to this marker and its reference. It does nothing without an analyzer state, a
// known reference other than the marker itself, a frequency for both, or a window from
// delta_span_window.
void MarkerFunctionWidget::delta_to_span() {
    const OptionMap mine = own();
    // Types carry the number shown to the user, so "Delta 3" refers to index 2.
    const int ref = decode_delta_marker(mine.value(QStringLiteral("type")).toString()) - 1;
    if (!m_state || ref < 0 || ref == m_name || !m_marker_options.contains(ref))
        return;
    const auto f = marker_readout::number(mine.value(QStringLiteral("freq")));
    const auto g =
        marker_readout::number(m_marker_options.value(ref).value(QStringLiteral("freq")));
    if (!f || !g)
        return;
    const auto w = marker_functions::delta_span_window(*m_state, *f, *g);
    if (!w)
        return;
    // Center, span and both edges come from the same window, so they agree with each other. The
    // device then receives that same center as its frequency.
    m_controller->apply_settings(
        {{"center", w->center}, {"span", w->span}, {"fstart", w->start}, {"fstop", w->stop}});
    m_controller->apply_device_settings({{"freq", w->center}});
}

void MarkerFunctionWidget::marker_changed(int marker, const IndexedOptions& state,
                                          const QStringList& changed) {
    // Other markers' changes are taken in before the early return, because delta_to_span needs the
    // current frequency of the reference marker.
    marker_readout::take_broadcast(m_marker_options, marker, state, changed);
    if (marker != m_name)
        return;
    auto has = [&](const QString& key) { return changed.contains(key); };
    const OptionMap mine = own();
    if (has(FUNCTION)) {
        const QString name = mine.value(FUNCTION).toString();
        // A name that is not in the list falls back to the first entry, so the box does not show a
        // function it cannot offer.
        m_function->quiet_update(std::nullopt, marker_functions::NAMES().contains(name)
                                                   ? name
                                                   : marker_functions::NAMES().first());
    }
    if (has(SPAN)) {
        // A value that is not a number leaves the box as it was.
        if (const auto hz = marker_readout::number(mine.value(SPAN)))
            m_span->quiet_update(std::nullopt, std::nullopt, *hz / KHZ);
    }
    if (has(NDB)) {
        if (const auto n = marker_readout::number(mine.value(NDB)))
            m_ndb->quiet_update(std::nullopt, std::nullopt, *n);
    }
    if (has(FUNCTION) || has(QStringLiteral("enabled")) || has(QStringLiteral("type")))
        update_enabling();
}

// The new state is only stored, since no field here displays it; delta_to_span reads it on the
// next click. It may be null.
void MarkerFunctionWidget::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    Q_UNUSED(changed)
    m_state = state;
}
