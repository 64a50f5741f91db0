/*
 * Measures the occupied bandwidth of each capture while its mode is on, and lets a button switch
 * that mode. A click only sends options to the controller; app_changed then stores the broadcast
 * options and shows or hides the percentage box and read-out. capture_received works from that
 * stored copy, not from the widgets, and sends the result back as app options. app_changed reacts
 * to the mode and percentage keys alone, so a returning result changes no widget here.
 */
#include "tools/occupied_bw_controls.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "device/dsp.h"
#include "tools/measurement_modes.h"
#include "widgets/gui_style.h"
#include "widgets/readout_slot.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>

using namespace measurement;

namespace {
const QString MODE_KEY = QStringLiteral("measurement_mode");
const QString PERCENT_KEY = QStringLiteral("occupied_perc");
} // namespace

// The options start as the defaults of a fresh AppState, not as the controller's current ones, so
// the mode and percentage used here are those defaults until the first app_change arrives.
OccupiedBWControls::OccupiedBWControls(SpecAController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_app_options(AppState().state) {
    setObjectName("occupied_bw_controls");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 0);

    m_button = new QButtonWFont(OCCUPIED_BANDWIDTH, BUTTON_WIDTH, true, this);
    m_button->setObjectName("occupied_bw_button");
    m_button->setFixedWidth(BUTTON_WIDTH);
    grid->addWidget(m_button, 0, 0, 1, 2);

    m_group = new QWidget(this);
    m_group->setObjectName("occupied_bw_group");
    auto* inner = new QGridLayout(m_group);
    inner->setContentsMargins(0, 10, 0, 0);
    m_percent = new QDoubleSpinBoxPlayback(QStringLiteral(" %"), 6, 0, m_group);
    m_percent->setObjectName("occupied_perc");
    // Sets the range and a first value for display only. Measuring takes the percentage from the
    // app options, so the box counts only once an edit has been sent.
    m_percent->quiet_update(0.01, 100.0, DEFAULT_PERCENT);
    inner->addWidget(create_item_label(QStringLiteral("Power %:")), 0, 0);
    inner->addWidget(m_percent, 0, 1);
    inner->addItem(new QSpacerItem(0, 10), 1, 0);
    m_readout = create_text_display_field(QStringLiteral(" "), controller);
    m_readout->setObjectName("occupied_bw_readout");
    // A new reading comes with every capture; its slot keeps it from laying out the window.
    inner->addWidget(new ReadoutSlot(m_readout, m_group), 2, 0, 1, 2);
    grid->addWidget(m_group, 1, 0, 1, 2);
    // Hides the group and clears the button style, matching the plain analyzer display, until a
    // broadcast names the mode.
    show_mode(ANALYZER);
    resize_widget();

    connect(m_button, &QPushButton::clicked, this, &OccupiedBWControls::button_clicked);
    // editingFinished comes on Enter or loss of focus, so half-typed numbers are not sent.
    connect(m_percent, &QDoubleSpinBox::editingFinished, this, [this] {
        m_controller->apply_app_options({{PERCENT_KEY, m_percent->value()}});
    });

    connect(controller, &SpecAController::app_change, this, &OccupiedBWControls::app_changed);
    connect(controller, &SpecAController::capture_receive, this,
            &OccupiedBWControls::capture_received);
}

void OccupiedBWControls::resize_widget() {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
}

void OccupiedBWControls::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    activateWindow();
}

// The stored option, not the button's look, decides the direction of the toggle. Both directions
// switch the plot's channel_power off, so a display left on by that mode does not stay beside this
// one.
void OccupiedBWControls::button_clicked() {
    if (m_app_options.value(MODE_KEY).toString() == OCCUPIED_BANDWIDTH) {
        m_controller->apply_app_options({{MODE_KEY, ANALYZER}});
        m_controller->apply_plot_options({{QStringLiteral("channel_power"), false}});
        m_button->setStyleSheet(QStringLiteral("QPushButton{}"));
        return;
    }
    m_controller->apply_app_options({{MODE_KEY, OCCUPIED_BANDWIDTH}});
    m_controller->apply_plot_options({{QStringLiteral("channel_power"), false}});
    // Replaces whatever percentage was set before: after working at 80 %, leaving the mode and
    // entering it again starts at 99.999 %.
    m_controller->apply_app_options({{PERCENT_KEY, START_PERCENT}});
    m_button->setStyleSheet(clicked_style());
}

void OccupiedBWControls::show_mode(const QString& mode) {
    const bool on = mode == OCCUPIED_BANDWIDTH;
    m_group->setVisible(on);
    m_button->setStyleSheet(on ? clicked_style() : QStringLiteral("QPushButton{}"));
}

// Takes the new options first, then updates only what changed. The percentage goes in through
// quiet_update without new limits, and an invalid value leaves the box as it is.
void OccupiedBWControls::app_changed(const OptionMap& state, const QStringList& changed) {
    m_app_options = state;
    if (changed.contains(MODE_KEY))
        show_mode(state.value(MODE_KEY).toString());
    if (changed.contains(PERCENT_KEY)) {
        const QVariant percent = state.value(PERCENT_KEY);
        if (percent.isValid())
            m_percent->quiet_update(std::nullopt, std::nullopt, percent.toDouble());
    }
}

void OccupiedBWControls::capture_received(const SpecAStatePtr& state,
                                          const QVector<double>& freq_data, const DataPacket*,
                                          const QVector<double>& power, const UsableBins*,
                                          const QVariant&) {
    // Fewer than two points give no axis width, and the fractions returned below make sense only
    // if power and frequency have one value per point each.
    if (m_app_options.value(MODE_KEY).toString() != OCCUPIED_BANDWIDTH || freq_data.size() < 2 ||
        power.size() != freq_data.size())
        return;
    const double f0 = freq_data.constFirst();
    // The edges come back as fractions of the axis the power was given on, so they are placed
    // on that axis' width; the state's span can differ from it (trimmed or rounded captures).
    const double width = freq_data.constLast() - f0;
    // Example: an axis from 100 to 110 MHz has a width of 10 MHz, so fractions 0.2 and 0.7 put the
    // edges at 102 and 107 MHz. A missing percentage would read as 0.
    const OccupiedBandwidth r =
        calculate_occupied_bw(power, width, m_app_options.value(PERCENT_KEY).toDouble());
    // Only the text changes unit: 25000 Hz reads 25.000000 kHz in HDR and 0.025000 MHz otherwise,
    // also when there is no state. The options below stay in Hz.
    const bool hdr = state && state->rfe_mode() == QLatin1String("HDR");
    m_readout->setText(hdr ? QString::asprintf("Occupied BW = %0.6f kHz", r.bandwidth / K)
                           : QString::asprintf("Occupied BW = %0.6f MHz", r.bandwidth / M));
    m_controller->apply_app_options({{QStringLiteral("occupied_bw"), r.bandwidth},
                                     {QStringLiteral("occupied_bw_start"), f0 + width * r.start},
                                     {QStringLiteral("occupied_bw_stop"), f0 + width * r.stop}});
}
