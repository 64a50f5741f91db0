/*
 * Offers four plot options as two check boxes and two number boxes. The controls are first filled
 * from the controller's current plot options, then connected, so the initial values send nothing.
 * An edit goes out as an apply_plot_options call with a single key, and plot_changed brings the
 * result back into the controls. The local copy of the options is replaced only there, and the
 * number boxes compare against it to tell a real edit from a mere loss of focus.
 */
#include "tools/zero_span_controls.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QLabel>

namespace {
// Each key serves three uses: looking up the option map, testing the changed list and naming the
// option to apply.
const QString ZERO_SPAN = QStringLiteral("zero_span");
const QString TIME_SPAN = QStringLiteral("time_span");
const QString AUTO_SCALE = QStringLiteral("iq_auto_scale");
const QString SCALE = QStringLiteral("iq_scale");
} // namespace

ZeroSpanControls::ZeroSpanControls(SpecAController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_plot_options(controller->plot_options()) {
    setObjectName(QStringLiteral("zero_span_controls"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 0);
    m_zero_span = new QCheckBoxWidget(QStringLiteral("Zero Span"));
    m_zero_span->setObjectName(QStringLiteral("zero_span"));
    m_zero_span->quiet_update(m_plot_options.value(ZERO_SPAN).toBool());
    m_zero_span->setToolTip(
        QStringLiteral("Power at the centre frequency against time, from block captures"));
    m_time_span = new QDoubleSpinBoxPlayback(QStringLiteral(" s"), 2, 0, this);
    m_time_span->setObjectName(QStringLiteral("time_span"));
    // The window can run from a tenth of a second to an hour.
    m_time_span->quiet_update(0.1, 3600.0, m_plot_options.value(TIME_SPAN).toDouble());
    m_auto_scale = new QCheckBoxWidget(QStringLiteral("I/Q Auto Scale"));
    m_auto_scale->setObjectName(QStringLiteral("iq_auto_scale"));
    m_auto_scale->quiet_update(m_plot_options.value(AUTO_SCALE).toBool());
    m_scale = new QDoubleSpinBoxPlayback(QStringLiteral(" V"), 6, 0, this);
    m_scale->setObjectName(QStringLiteral("iq_scale"));
    // The lower limit, one microvolt, is the smallest step that six decimals can show, and it
    // keeps the scale above zero.
    m_scale->quiet_update(1e-6, 100.0, m_plot_options.value(SCALE).toDouble());
    // A fixed scale has no use while the axis follows the signal, so its box is open only with
    // auto scale off; plot_changed keeps the same rule.
    m_scale->setEnabled(!m_auto_scale->isChecked());
    grid->addWidget(m_zero_span, 0, 0);
    grid->addWidget(create_item_label(QStringLiteral("Time Span:")), 1, 0);
    grid->addWidget(m_time_span, 1, 1);
    grid->addWidget(m_auto_scale, 2, 0);
    grid->addWidget(m_scale, 2, 1);
    // With the Maximum policy the size hint is the upper limit, so the layout around this widget
    // does not stretch it into spare room.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);

    connect(m_zero_span, &QCheckBoxWidget::clicked, this, [this] {
        m_controller->apply_plot_options({{ZERO_SPAN, m_zero_span->isChecked()}});
    });
    // editingFinished also comes when focus leaves an untouched box. With 5 stored and 5 shown
    // nothing is sent; changing the box to 8 sends one call.
    connect(m_time_span, &QDoubleSpinBox::editingFinished, this, [this] {
        if (m_plot_options.value(TIME_SPAN).toDouble() != m_time_span->value())
            m_controller->apply_plot_options({{TIME_SPAN, m_time_span->value()}});
    });
    connect(m_auto_scale, &QCheckBoxWidget::clicked, this, [this] {
        m_controller->apply_plot_options({{AUTO_SCALE, m_auto_scale->isChecked()}});
    });
    // Same test as for the time span: passing through the box without a change must not cause a
    // broadcast.
    connect(m_scale, &QDoubleSpinBox::editingFinished, this, [this] {
        if (m_plot_options.value(SCALE).toDouble() != m_scale->value())
            m_controller->apply_plot_options({{SCALE, m_scale->value()}});
    });
    connect(controller, &SpecAController::plot_change, this, &ZeroSpanControls::plot_changed);
}

// Takes over the whole map on every broadcast, even when none of the four keys changed, so the
// comparisons in the edit handlers use current values. Only controls whose key is in the changed
// list are redrawn, which leaves a number being typed in another box alone.
void ZeroSpanControls::plot_changed(const OptionMap& state, const QStringList& changed) {
    m_plot_options = state;
    if (changed.contains(ZERO_SPAN))
        m_zero_span->quiet_update(state.value(ZERO_SPAN).toBool());
    // Only the value is passed; the limits were given in the constructor.
    if (changed.contains(TIME_SPAN))
        m_time_span->quiet_update(std::nullopt, std::nullopt, state.value(TIME_SPAN).toDouble());
    if (changed.contains(AUTO_SCALE)) {
        m_auto_scale->quiet_update(state.value(AUTO_SCALE).toBool());
        // The scale box is switched here too, so a change of auto scale made elsewhere also opens
        // or closes it.
        m_scale->setEnabled(!state.value(AUTO_SCALE).toBool());
    }
    if (changed.contains(SCALE))
        m_scale->quiet_update(std::nullopt, std::nullopt, state.value(SCALE).toDouble());
}
