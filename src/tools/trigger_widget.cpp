/*
 * Keeps a combo of trigger types and three number boxes in step with the trigger map in the device
 * settings. An edit in the panel becomes one apply_device_settings call carrying a whole new map.
 * Broadcasts come back through state_changed, which copies the type and, for a level trigger, the
 * band and level into the controls with quiet_update. The last state and the device properties are
 * stored as they arrive: the first is needed to handle a type choice, the second to set the limits
 * of the boxes. Frequencies are in Hz in the settings and in MHz in the boxes, so each crossing is
 * scaled.
 */
#include "tools/trigger_widget.h"

#include "core/controller.h"
#include "device/nrx.h"
#include "widgets/colors.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>

#include <array>
#include <tuple>

namespace {
// Hz in one MHz: multiply when writing a box to the settings, divide when showing a setting.
constexpr double M = 1000000.0;
// The dotted path is how a trigger change appears in the changed list; device_setting() takes the
// bare key "trigger" instead.
const QString TRIGGER_KEY = QStringLiteral("device_settings.trigger");
const QString LEVEL = QStringLiteral("LEVEL");
const QString SH = QStringLiteral("SH");

QLabel* bold_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Builds the complete four-entry map. Callers pass on the entries they don't mean to change,
// because the map they send contains only what is given here.
OptionMap trigger_map(const QString& type, const QVariant& fstart, const QVariant& fstop,
                      const QVariant& amplitude) {
    return {{QStringLiteral("type"), type},
            {QStringLiteral("fstart"), fstart},
            {QStringLiteral("fstop"), fstop},
            {QStringLiteral("amplitude"), amplitude}};
}

} // namespace

const QStringList& TriggerWidget::TRIGGER_MODES() {
    static const QStringList modes{"Free Run", "Level", "Pulse"};
    return modes;
}

// Turns a stored type into its combo entry. The results must match the entries of TRIGGER_MODES()
// exactly, and an unknown type gives an empty string.
QString TriggerWidget::trigger_type_text(const QString& type) {
    if (type == QLatin1String("NONE"))
        return QStringLiteral("Free Run");
    if (type == QLatin1String("LEVEL"))
        return QStringLiteral("Level");
    if (type == QLatin1String("PULSE"))
        return QStringLiteral("Pulse");
    return QString();
}

TriggerWidget::TriggerWidget(SpecAController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    setObjectName("trigger_widget");
    fill_background(this, MINOR_PANEL_BACKGROUND_NUM);

    auto* grid = new QGridLayout(this);
    grid->addWidget(bold_label(QStringLiteral("Trigger Type"), this), 0, 0, 1, 3);
    m_type = new QComboBoxPlayback(0, this);
    m_type->setObjectName("trigger_type");
    m_type->quiet_update(TRIGGER_MODES(), TRIGGER_MODES().first());
    grid->addWidget(m_type, 1, 0, 1, 3);
    grid->addWidget(bold_label(QStringLiteral("Level Configuration"), this), 2, 0, 1, 3);

    // The boxes start disabled, matching the initial "Free Run"; choosing "Level" or a broadcast
    // with a level trigger enables them.
    auto box = [this](const QString& name, const QString& suffix, int decimals) {
        auto* b = new QDoubleSpinBoxPlayback(suffix, decimals, 0, this);
        b->setObjectName(name);
        b->setEnabled(false);
        return b;
    };
    m_start = box("trigger_fstart", QStringLiteral(" MHz"), 6);
    m_stop = box("trigger_fstop", QStringLiteral(" MHz"), 6);
    m_level = box("trigger_amplitude", QStringLiteral(" dBm"), 2);
    // Unequal gaps after the captions line the three boxes up.
    const std::array<std::tuple<QString, int, QDoubleSpinBoxPlayback*>, 3> rows{{
        {QStringLiteral("Start:"), 5, m_start},
        {QStringLiteral("Stop:"), 7, m_stop},
        {QStringLiteral("Level:"), 17, m_level},
    }};
    // Rows 0 to 2 hold the two captions and the combo, so the boxes take rows 3, 4 and 5.
    int row = 3;
    for (const auto& [caption, spacing, spin] : rows) {
        auto* line = new QHBoxLayout();
        line->setSpacing(spacing);
        line->addWidget(create_item_label(caption));
        line->addWidget(spin, 1);
        grid->addLayout(line, row++, 0, 1, 3);
    }

    // Connected after the combo got its first entries, so filling it above cannot reach
    // type_chosen.
    connect(m_type, &QComboBox::currentIndexChanged, this, &TriggerWidget::type_chosen);
    // editingFinished comes on Enter or when focus leaves, not on each keystroke, so a half-typed
    // frequency is not sent. One handler serves all three boxes, since it sends them together.
    for (QDoubleSpinBoxPlayback* spin : {m_start, m_stop, m_level})
        connect(spin, &QDoubleSpinBox::editingFinished, this, &TriggerWidget::level_finished);

    connect(controller, &SpecAController::device_change, this, &TriggerWidget::device_changed);
    connect(controller, &SpecAController::state_change, this, &TriggerWidget::state_changed);
    connect(controller, &SpecAController::app_change, this, &TriggerWidget::app_changed);
}

void TriggerWidget::enable_level_boxes(bool on) {
    m_start->setEnabled(on);
    m_stop->setEnabled(on);
    m_level->setEnabled(on);
}

// Sends the trigger for the chosen type. Until a first state has been broadcast there is no band,
// level or display range to work from, and the choice sends nothing.
void TriggerWidget::type_chosen() {
    if (!m_state)
        return;
    const OptionMap t = m_state->device_setting(QStringLiteral("trigger")).value<OptionMap>();
    const QVariant fstart = t.value(QStringLiteral("fstart"));
    const QVariant fstop = t.value(QStringLiteral("fstop"));
    const QVariant amplitude = t.value(QStringLiteral("amplitude"));
    const QString choice = m_type->currentText();
    if (choice == QLatin1String("Level")) {
        // The middle half of the display, keeping the level.
        const double center = m_state->center();
        // With a centre of 2400 MHz and a span of 100 MHz the quarter is 25 MHz, giving a band
        // from 2375 to 2425 MHz. The stored band is not reused when "Level" is chosen.
        const double quarter = m_state->span() / 4.0;
        m_controller->apply_device_settings(
            {{QStringLiteral("trigger"),
              QVariant::fromValue(
                  trigger_map(LEVEL, center - quarter, center + quarter, amplitude))}});
        // state_changed enables the boxes only when device properties are known; this call does
        // not depend on them.
        enable_level_boxes(true);
    } else {
        // Any choice other than "Level" or "Pulse" becomes "NONE". The old band and level travel
        // along unchanged, so the level is still there when "Level" is chosen again.
        const QString type =
            choice == QLatin1String("Pulse") ? QStringLiteral("PULSE") : QStringLiteral("NONE");
        m_controller->apply_device_settings(
            {{QStringLiteral("trigger"),
              QVariant::fromValue(trigger_map(type, fstart, fstop, amplitude))}});
        enable_level_boxes(false);
    }
}

// Sends all three boxes whichever one was edited, with the type set to LEVEL outright. A start of
// 2375 in the box is stored as 2375000000 Hz; the level is in dBm on both sides and is not scaled.
void TriggerWidget::level_finished() {
    m_controller->apply_device_settings(
        {{QStringLiteral("trigger"),
          QVariant::fromValue(
              trigger_map(LEVEL, m_start->value() * M, m_stop->value() * M, m_level->value()))}});
}

// Without a device the properties become null, and state_changed then leaves the boxes alone
// because it has no tuning limits for them.
void TriggerWidget::device_changed(NRX* dut) {
    m_properties = dut ? dut->properties() : nullptr;
}

void TriggerWidget::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    if (!state)
        return;
    // The record is shared and already holds the new trigger: the type shown last is kept apart.
    const QString previous = m_previous_type;
    // Must follow the copy into previous, or the comparison below would find the new type equal to
    // itself and the combo would not be updated.
    m_previous_type = state->trigger_type();
    // Stored before the filter on the trigger key, so type_chosen works with the latest centre and
    // span even when the trigger itself did not change.
    m_state = state;
    // Triggers need block captures in the "SH" mode through the digitizer.
    setEnabled(state->capturemode() == QLatin1String("Capture") && state->rfe_mode() == SH &&
               state->device_setting(QStringLiteral("iq_output_path")).toString() ==
                   QLatin1String("DIGITIZER"));
    // The enabling above depends on other settings and so runs for every state; the controls below
    // need work only when the trigger changed.
    if (!changed.contains(TRIGGER_KEY))
        return;
    const QString type = state->trigger_type();
    // A broadcast that only moves the band leaves the combo untouched. m_previous_type starts as
    // "NONE", which agrees with the "Free Run" shown at construction.
    if (type != previous)
        m_type->quiet_update(std::nullopt, trigger_type_text(type));
    if (!m_properties || type != LEVEL)
        return;
    const OptionMap t = state->device_setting(QStringLiteral("trigger")).value<OptionMap>();
    // The limits are those of the "SH" mode, the one mode in which the panel is enabled here, and
    // are converted to MHz like the values.
    const double low = m_properties->min_tunable(SH) / M;
    const double high = m_properties->max_tunable(SH) / M;
    m_start->quiet_update(low, high, t.value(QStringLiteral("fstart")).toDouble() / M);
    m_stop->quiet_update(low, high, t.value(QStringLiteral("fstop")).toDouble() / M);
    // The level range is fixed at -200 to 50 dBm and does not come from the device.
    m_level->quiet_update(-200.0, 50.0, t.value(QStringLiteral("amplitude")).toDouble());
    enable_level_boxes(true);
}

// Reacts only to a change of the data source; "dut" enables the panel and every other source
// disables it.
void TriggerWidget::app_changed(const OptionMap& state, const QStringList& changed) {
    if (!changed.contains(QStringLiteral("data_source")))
        return;
    setEnabled(state.value(QStringLiteral("data_source")).toString() == QLatin1String("dut"));
}
