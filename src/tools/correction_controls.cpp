/*
 * Edits the spur mitigation options: a switch, a level and a bandwidth. Edits are sent to the
 * controller as app options, and app_changed writes the broadcast values back into the widgets, so
 * changes made elsewhere show up too. Two separate rules decide what can be edited:
 * apply_switch_enabling looks at the switch and the span, while state_changed disables the whole
 * group when the window leaves no room to retune. The latter uses the tunable limits last stored
 * by device_changed.
 */
#include "tools/correction_controls.h"

#include "core/controller.h"
#include "device/nrx.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QLabel>

#include <algorithm>

namespace {
// Hz in one MHz: the bandwidth box shows MHz, while its option is stored in Hz.
constexpr double M = 1000000.0;
constexpr int BOX_WIDTH = 120;
const QString SPUR_MITIGATION = QStringLiteral("spur_mitigation");
const QString SPUR_LEVEL = QStringLiteral("spur_level");
const QString SPUR_BW = QStringLiteral("spur_bw");
const QString SH = QStringLiteral("SH");
} // namespace

CorrectionControls::CorrectionControls(SpecAController* controller, QWidget* parent)
    : QGroupBox(parent), m_controller(controller) {
    setObjectName("correction_controls");
    initialize_groupbox_stylesheet(this, controller);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 5, 8);
    grid->setSpacing(20);
    grid->addWidget(create_title_label(QStringLiteral("SPUR CORRECTION"), controller), 0, 0);

    GroupBox group = initialize_group_box(controller);
    group.widget->setParent(this);
    group.widget->setObjectName("spur_group");
    // Only the top margin changes, to 10; the others are read back from the layout and kept.
    group.layout->setContentsMargins(group.layout->contentsMargins().left(), 10,
                                     group.layout->contentsMargins().right(),
                                     group.layout->contentsMargins().bottom());

    m_switch = new QCheckBoxWidget(QStringLiteral("Spur Mitigation"), QColor(), group.widget);
    m_switch->setObjectName("spur_mitigation");
    group.layout->addWidget(m_switch, 0, 0, 1, 2);

    m_level = new QDoubleSpinBoxPlayback(QStringLiteral(" dBm"), 2, BOX_WIDTH, group.widget);
    m_level->setObjectName("spur_level");
    m_level->setFixedWidth(BOX_WIDTH);
    m_level->quiet_update(-200.0, 20.0, 0.0);
    group.layout->addWidget(create_item_label(QStringLiteral("Spur Level:")), 1, 0);
    group.layout->addWidget(m_level, 1, 1);

    m_bandwidth = new QDoubleSpinBoxPlayback(QStringLiteral(" MHz"), 6, BOX_WIDTH, group.widget);
    m_bandwidth->setObjectName("spur_bw");
    m_bandwidth->setFixedWidth(BOX_WIDTH);
    // The limits are in MHz like the box itself, and it starts at the smallest bandwidth.
    m_bandwidth->quiet_update(SPUR_MIN, SPUR_MAX, SPUR_MIN);
    group.layout->addWidget(create_item_label(QStringLiteral("Spur Bandwidth:")), 2, 0);
    group.layout->addWidget(m_bandwidth, 2, 1);
    group.widget->setLayout(group.layout);
    grid->addWidget(group.widget, 1, 0);

    // Mitigation starts off (factory app options), so its values cannot be edited yet.
    apply_switch_enabling(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // Qt emits clicked for a user's click but not for setChecked, so setting the tick from code
    // does not count as a user's choice.
    connect(m_switch, &QCheckBoxWidget::clicked, this, &CorrectionControls::switch_clicked);
    connect(m_level, &QDoubleSpinBox::editingFinished, this, [this] {
        m_controller->apply_app_options({{SPUR_LEVEL, m_level->value()}});
    });
    // Sent in Hz: 0.5 in the box goes out as 500000, and app_changed divides it back.
    connect(m_bandwidth, &QDoubleSpinBox::editingFinished, this, [this] {
        m_controller->apply_app_options({{SPUR_BW, m_bandwidth->value() * M}});
    });

    connect(controller, &SpecAController::device_change, this, &CorrectionControls::device_changed);
    connect(controller, &SpecAController::state_change, this, &CorrectionControls::state_changed);
    connect(controller, &SpecAController::app_change, this, &CorrectionControls::app_changed);
}

void CorrectionControls::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    activateWindow();
}

// Only sends the choice; the boxes are enabled or disabled in app_changed, when the option comes
// back.
void CorrectionControls::switch_clicked() {
    m_controller->apply_app_options({{SPUR_MITIGATION, m_switch->isChecked()}});
}

// The level follows the switch alone. The bandwidth also needs a span above SPUR_BW_SPAN; a span
// exactly equal to it is not enough. Before the first state the span counts as 0.
void CorrectionControls::apply_switch_enabling(bool on) {
    const double span = m_state ? m_state->span() : 0.0;
    m_level->setEnabled(on);
    m_bandwidth->setEnabled(on && span > SPUR_BW_SPAN);
}

// Without a device, or without its properties, both limits become 0. They are merely stored here;
// the next state_changed that gets past its early returns weighs the window against them.
void CorrectionControls::device_changed(NRX* dut) {
    const DevicePropertiesPtr props = dut ? dut->properties() : nullptr;
    m_min_tunable = props ? props->min_tunable(SH) : 0.0;
    m_max_tunable = props ? props->max_tunable(SH) : 0.0;
}

void CorrectionControls::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    if (!state)
        return;
    // Must be stored before the switch is re-sent below, because apply_switch_enabling takes the
    // span from m_state.
    m_state = state;
    // Re-sending the switch makes its broadcast weigh the bandwidth box against the new span. A
    // GPS reading alone (one comes with every capture) moves nothing here.
    const bool only_location =
        !changed.isEmpty() && std::all_of(changed.cbegin(), changed.cend(), [](const QString& k) {
            return k == QLatin1String("geolocation");
        });
    if (only_location)
        return;
    m_controller->apply_app_options({{SPUR_MITIGATION, m_switch->isChecked()}});

    // The window's edges. A center of 100 MHz with a span of 300 MHz starts at -50 MHz, below a
    // lower limit of 0, and so turns the group off.
    const double fstart = state->center() - state->span() / 2.0;
    const double fstop = state->center() + state->span() / 2.0;
    // Mitigation retunes by SPUR_SHIFT: a window reaching the top of the tunable range leaves
    // room only when it starts far enough above the bottom.
    const bool no_room =
        (fstop >= m_max_tunable && fstart <= m_min_tunable + SPUR_SHIFT) || fstart < m_min_tunable;
    // Disabling the group also disables its children, but Qt remembers which were disabled on
    // their own, so enabling it again leaves the bandwidth box off if apply_switch_enabling had
    // turned it off.
    setEnabled(!no_room);
}

// Handles the three options independently, since a change may name any mix of them. Keys not
// listed as changed leave their widgets alone.
void CorrectionControls::app_changed(const OptionMap& state, const QStringList& changed) {
    if (changed.contains(SPUR_MITIGATION)) {
        const bool on = state.value(SPUR_MITIGATION).toBool();
        m_switch->quiet_update(on);
        apply_switch_enabling(on);
    }
    if (changed.contains(SPUR_LEVEL)) {
        const QVariant level = state.value(SPUR_LEVEL);
        if (level.isValid())
            m_level->quiet_update(std::nullopt, std::nullopt, level.toDouble());
    }
    if (changed.contains(SPUR_BW)) {
        const QVariant bw = state.value(SPUR_BW);
        if (bw.isValid())
            m_bandwidth->quiet_update(std::nullopt, std::nullopt, bw.toDouble() / M);
    }
}
