/*
 * Stacks a heading and one TriggerWidget in a group box; the trigger settings and the broadcasts
 * are handled inside that widget.
 */
#include "tools/trigger_controls.h"

#include "tools/trigger_widget.h"
#include "widgets/gui_style.h"

#include <QGridLayout>
#include <QLabel>

TriggerControls::TriggerControls(SpecAController* controller, QWidget* parent) : QGroupBox(parent) {
    setObjectName("trigger_controls");
    initialize_groupbox_stylesheet(this, controller);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 8, 0, 0);
    grid->addWidget(create_title_label(QStringLiteral("TRIGGERING"), controller), 0, 0, 1, 10);
    m_widget = new TriggerWidget(controller, this);
    grid->addWidget(m_widget, 1, 0, 1, 10);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// After the normal show handling, makes the window containing the panel the active one, so
// keyboard input goes to it.
void TriggerControls::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    activateWindow();
}
