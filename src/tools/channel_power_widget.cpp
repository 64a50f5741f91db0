/*
 * Lets the operator measure the power in a frequency band and move its edges, working through the
 * controller's option stores. A click or a finished edit writes options to the controller, and the
 * controller's change signals lead back to the slots here, which update the boxes, the visible
 * parts and the read-out. The band travels in Hz in the plot options and is shown in MHz in the
 * boxes. The cached app options decide both what a click does and whether a trace's figure is
 * shown, so app_changed has to keep them current.
 */
#include "tools/channel_power_widget.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "tools/measurement_modes.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace measurement;

namespace {
constexpr double MAX_MHZ = 27000.0;
const QString MODE_KEY = QStringLiteral("measurement_mode");
const QString REGION_KEY = QStringLiteral("channel_power_region");
// The key is used in two stores: as a plot option it switches the band on or off, and in a trace's
// options it holds the power measured for that trace.
const QString CHANNEL_POWER_KEY = QStringLiteral("channel_power");
// A band edge box: a typed number beyond the other edge is taken as that edge, where a plain box
// would refuse the last digit and leave a different, much smaller number.
class EdgeBox : public QDoubleSpinBoxPlayback {
public:
    EdgeBox(QWidget* parent)
        : QDoubleSpinBoxPlayback(QStringLiteral(" MHz"), FREQ_DECIMALS, 0, parent) {}

    QValidator::State validate(QString& input, int& pos) const override {
        const QValidator::State state = QDoubleSpinBoxPlayback::validate(input, pos);
        // Intermediate lets the typing go on, and Qt calls fixup when the edit ends. With a
        // maximum of 2450, a typed 2500 stays in the box until fixup turns it into 2450. Text that
        // is not a number is still refused.
        if (state == QValidator::Invalid && number(input))
            return QValidator::Intermediate;
        return state;
    }

    void fixup(QString& input) const override {
        // textFromValue gives the number alone, so the suffix has to be put back.
        if (const std::optional<double> v = number(input))
            input = textFromValue(std::clamp(*v, minimum(), maximum())) + suffix();
        else
            QDoubleSpinBoxPlayback::fixup(input);
    }

private:
    // Reads the text in the box's own locale, with or without the unit. Infinity and NaN count as
    // no number, so they never reach the clamp in fixup.
    std::optional<double> number(QString text) const {
        if (text.endsWith(suffix()))
            text.chop(suffix().size());
        bool ok = false;
        const double v = locale().toDouble(text.trimmed(), &ok);
        if (!ok || !std::isfinite(v))
            return std::nullopt;
        return v;
    }
};

} // namespace

QString measurement::clicked_style() {
    return QStringLiteral("QPushButton{color: blue; background-color: %1}").arg(CLICKED_BUTTON);
}

// The options start from a fresh AppState, so the mode can be read before the first app_change
// arrives.
ChannelPowerWidget::ChannelPowerWidget(SpecAController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_app_options(AppState().state) {
    setObjectName("channel_power_widget");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);

    m_button = new QButtonWFont(CHANNEL_POWER, BUTTON_WIDTH, true, this);
    m_button->setObjectName("channel_power_button");
    // Both measurement buttons are as wide, so they line up in the panel whatever is shown.
    m_button->setFixedWidth(BUTTON_WIDTH);
    grid->addWidget(m_button, 0, 0, 1, 2);

    auto box = [this](const QString& name) {
        auto* b = new EdgeBox(this);
        b->setObjectName(name);
        b->quiet_update(0.0, MAX_MHZ);
        return b;
    };
    m_start = box("channel_power_start");
    m_stop = box("channel_power_stop");
    // The labels are made without a parent; adding them to the grid, which is installed on this
    // widget, makes them its children.
    m_start_label = create_item_label(QStringLiteral("Start:"));
    m_stop_label = create_item_label(QStringLiteral("Stop:"));
    grid->addWidget(m_start_label, 1, 0);
    grid->addWidget(m_start, 1, 1);
    grid->addWidget(m_stop_label, 2, 0);
    grid->addWidget(m_stop, 2, 1);

    m_readout = create_text_display_field(QString(), controller);
    m_readout->setObjectName("channel_power_readout");
    grid->addWidget(m_readout, 3, 0, 1, 2);
    // Only the button shows at first; the other parts appear when app_changed reports the mode.
    show_mode(ANALYZER);
    resize_widget();

    connect(m_button, &QPushButton::clicked, this, &ChannelPowerWidget::button_clicked);
    // editingFinished comes on Enter or loss of focus, not on each keystroke, so a half-typed edge
    // does not move the band.
    connect(m_start, &QDoubleSpinBox::editingFinished, this, &ChannelPowerWidget::region_finished);
    connect(m_stop, &QDoubleSpinBox::editingFinished, this, &ChannelPowerWidget::region_finished);

    connect(controller, &SpecAController::state_change, this, &ChannelPowerWidget::state_changed);
    connect(controller, &SpecAController::plot_change, this, &ChannelPowerWidget::plot_changed);
    connect(controller, &SpecAController::app_change, this, &ChannelPowerWidget::app_changed);
    connect(controller, &SpecAController::trace_change, this, &ChannelPowerWidget::trace_changed);
}

void ChannelPowerWidget::resize_widget() {
    // Maximum makes the size hint the upper limit: a layout may shrink the widget but not stretch
    // it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
}

void ChannelPowerWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    activateWindow();
}

// Toggles on the cached mode, not on a flag of its own, so a mode changed elsewhere is respected.
// The app option is written before the plot option in both directions.
void ChannelPowerWidget::button_clicked() {
    if (m_app_options.value(MODE_KEY).toString() == CHANNEL_POWER) {
        m_controller->apply_app_options({{MODE_KEY, ANALYZER}});
        m_controller->apply_plot_options({{CHANNEL_POWER_KEY, false}});
        m_button->setStyleSheet(QStringLiteral("QPushButton{}"));
        return;
    }
    m_controller->apply_app_options({{MODE_KEY, CHANNEL_POWER}});
    m_controller->apply_plot_options({{CHANNEL_POWER_KEY, true}});
    if (m_state) {
        // The middle half of the display.
        const double center = m_state->center();
        // A quarter of the span on each side of the centre: at 2450 MHz with a 100 MHz span the
        // band runs from 2425 to 2475 MHz. Until a state has arrived the region is left as it is.
        const double quarter = m_state->span() / 4.0;
        m_controller->apply_plot_options(
            {{REGION_KEY, values::group({center - quarter, center + quarter})}});
    }
    m_button->setStyleSheet(clicked_style());
}

void ChannelPowerWidget::region_finished() {
    // Both edges are written together whichever box was edited, because the region is one option.
    // It comes back through plot_changed, which then renews the limits of both boxes.
    m_controller->apply_plot_options(
        {{REGION_KEY, values::group({m_start->value() * M, m_stop->value() * M})}});
}

void ChannelPowerWidget::show_mode(const QString& mode) {
    const bool on = mode == CHANNEL_POWER;
    m_start_label->setVisible(on);
    m_start->setVisible(on);
    m_stop_label->setVisible(on);
    m_stop->setVisible(on);
    m_readout->setVisible(on);
    m_button->setStyleSheet(on ? clicked_style() : QStringLiteral("QPushButton{}"));
}

void ChannelPowerWidget::state_changed(const SpecAStatePtr& state, const QStringList&) {
    // A null state is ignored, so button_clicked keeps the last known centre and span.
    if (state)
        m_state = state;
}

void ChannelPowerWidget::plot_changed(const OptionMap& state, const QStringList& changed) {
    if (!changed.contains(REGION_KEY))
        return;
    const Group region = values::to_group(state.value(REGION_KEY));
    // The region's edges may come in either order: 2475 and 2425 MHz give a low of 2425 and a high
    // of 2475.
    const double low = std::min(region.number(0), region.number(1)) / M;
    const double high = std::max(region.number(0), region.number(1)) / M;
    if (!std::isfinite(low) || !std::isfinite(high))
        return;
    // Each box is bounded by the other edge, so the band cannot be inverted from the boxes.
    m_start->quiet_update(std::nullopt, high, low);
    m_stop->quiet_update(low, std::nullopt, high);
}

void ChannelPowerWidget::app_changed(const OptionMap& state, const QStringList& changed) {
    // Stored on every change, whichever keys changed, since button_clicked and trace_changed read
    // the mode from this copy.
    m_app_options = state;
    if (changed.contains(MODE_KEY))
        show_mode(state.value(MODE_KEY).toString());
}

void ChannelPowerWidget::trace_changed(int trace, const IndexedOptions& state,
                                       const QStringList& changed) {
    // The mode is checked too, so a figure that arrives in another mode leaves the read-out alone.
    if (!changed.contains(CHANNEL_POWER_KEY) ||
        m_app_options.value(MODE_KEY).toString() != CHANNEL_POWER)
        return;
    const OptionMap options = state.value(trace);
    bool measured = false;
    // Only the success flag matters here: it stays false when the option is absent or does not
    // convert to a number.
    options.value(CHANNEL_POWER_KEY).toDouble(&measured);
    // A trace that is off, or whose points do not reach across the band, has no figure to show.
    if (options.value(QStringLiteral("mode")).toString() == QLatin1String("Off") || !measured) {
        m_readout->clear();
        return;
    }
    // Every trace that is on measures the band, so the read-out says whose figure it shows.
    m_readout->setText(
        QStringLiteral("Channel Power = %1 dBm (Trace %2)")
            .arg(QString::asprintf("%0.2f", options.value(CHANNEL_POWER_KEY).toDouble()))
            .arg(trace + 1));
}
