/*
 * Stacks the four measurement widgets in one column, each handed the same controller, with the
 * title on top and coloured spacers between them. The panel itself carries no measurement logic:
 * it builds its children once, keeps pointers for the accessors, and leaves their deletion to Qt's
 * parent ownership.
 */
#include "tools/measurement_controls.h"

#include "core/controller.h"
#include "tools/acpr_controls.h"
#include "tools/channel_power_widget.h"
#include "tools/occupied_bw_controls.h"
#include "tools/zero_span_controls.h"
#include "widgets/gui_style.h"

#include <QGridLayout>
#include <QLabel>

namespace {

// The height is a maximum, so the layout cannot stretch a gap beyond it; the parent takes
// ownership of the label.
QLabel* gap(QWidget* parent, int height) {
    QLabel* label = create_space_label();
    label->setParent(parent);
    label->setMaximumHeight(height);
    label->setStyleSheet(
        QStringLiteral("QLabel { background-color: %1; }").arg(MINOR_PANEL_BACKGROUND));
    return label;
}

} // namespace

MeasurementControls::MeasurementControls(SpecAController* controller, QWidget* parent)
    : QGroupBox(parent) {
    setObjectName("measurement_controls");
    initialize_groupbox_stylesheet(this, controller);

    auto* grid = new QGridLayout(this);
    grid->setSpacing(5);
    grid->addWidget(create_title_label(QStringLiteral("MEASUREMENTS"), controller), 0, 0);
    grid->addWidget(gap(this, 10), 1, 0);
    m_channel_power = new ChannelPowerWidget(controller, this);
    grid->addWidget(m_channel_power, 2, 0, Qt::AlignHCenter);
    grid->addWidget(gap(this, 5), 3, 0);
    m_occupied_bw = new OccupiedBWControls(controller, this);
    grid->addWidget(m_occupied_bw, 4, 0, Qt::AlignHCenter);
    grid->addWidget(gap(this, 5), 5, 0);
    m_acpr = new AcprControls(controller, this);
    grid->addWidget(m_acpr, 6, 0, Qt::AlignHCenter);
    grid->addWidget(gap(this, 5), 7, 0);
    m_zero_span = new ZeroSpanControls(controller, this);
    grid->addWidget(m_zero_span, 8, 0, Qt::AlignHCenter);
    grid->addWidget(gap(this, 5), 9, 0);
    resize_widget();
}

void MeasurementControls::resize_widget() {
    // Maximum makes the size hint the upper limit of the height, so spare room in the column stays
    // outside the panel.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void MeasurementControls::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    activateWindow();
}
