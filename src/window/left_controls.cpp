/*
 * Builds the scrolling set-up column and the row helpers its panels use. The column subscribes to
 * the controller first and then creates its three panels, which fixes the order in which they all
 * hear of a change. The panels are afterwards moved into the scroll area's content and stacked
 * with thin stripes between them. Once running, the column keeps the latest copy of what each
 * signal delivers, and acts on just one option, its own visibility.
 */
#include "window/left_controls.h"

#include "core/controller.h"
#include "device/nrx.h"
#include "widgets/colors.h"
#include "widgets/gui_style.h"
#include "window/amplitude_controls.h"
#include "window/bw_controls.h"
#include "window/frequency_controls.h"

#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace setup_panel {

void style_panel(QWidget* panel) {
    fill_background(panel, MINOR_PANEL_BACKGROUND_NUM);
}

// The panel's grid must already be installed on a widget, since that widget becomes the row's
// parent; a grid without one would leave the row parentless until it is placed. The caller gets
// the inner layout and can reach the row itself through parentWidget().
QGridLayout* new_row(QGridLayout* panel, int row, int column_span, const QString& name) {
    auto* widget = new QWidget(panel->parentWidget());
    widget->setObjectName(name);
    widget->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto* layout = new QGridLayout(widget);
    layout->setSpacing(5);
    layout->setContentsMargins(5, 5, 5, 5);
    panel->addWidget(widget, row, 0, 1, column_span);
    return layout;
}

// The span counts the panel's columns, not the row's: inside, the caption is always in column 0
// and the field in column 1. Adding the field gives it to the row widget, so hiding or disabling
// the returned widget affects caption and field together.
QWidget* add_row(QGridLayout* panel, int row, const QString& caption, QWidget* field,
                 int column_span) {
    QGridLayout* layout = new_row(panel, row, column_span);
    layout->addWidget(create_item_label(caption), 0, 0);
    layout->addWidget(field, 0, 1);
    return layout->parentWidget();
}

} // namespace setup_panel

namespace {

// The label has no parent yet; the grid it is added to hands it to the content widget, which then
// owns it.
QLabel* gap_stripe() {
    auto* stripe = new QLabel();
    stripe->setMaximumHeight(5);
    stripe->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stripe->setStyleSheet(QString("QLabel { background-color: %1; }").arg(MAIN_PANEL_BACKGROUND));
    return stripe;
}

} // namespace

LeftControls::LeftControls(SpecAController* controller, QWidget* parent)
    : QGroupBox(parent), m_controller(controller) {
    setObjectName("left_controls");
    setFixedWidth(COLUMN_WIDTH);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    // The selector names this object, so the borderless style does not spread to group boxes
    // inside the column. It depends on the object name set above.
    setStyleSheet(QString("QGroupBox#left_controls { background-color: %1; border: none; }")
                      .arg(MINOR_PANEL_BACKGROUND));

    // Qt runs slots in the order they were connected. Moving this block below the creation of the
    // panels would let them react before the column has stored the new state.
    connect(controller, &SpecAController::device_change, this, &LeftControls::device_changed);
    connect(controller, &SpecAController::options_change, this, &LeftControls::options_changed);
    connect(controller, &SpecAController::state_change, this, &LeftControls::state_changed);
    connect(controller, &SpecAController::plot_change, this, &LeftControls::plot_changed);
    connect(controller, &SpecAController::marker_change, this, &LeftControls::marker_changed);
    connect(controller, &SpecAController::window_change, this, &LeftControls::window_changed);
    connect(controller, &SpecAController::app_change, this, &LeftControls::app_changed);

    m_amplitude = new AmplitudeControls(controller, this);
    m_frequency = new FrequencyControls(controller, this);
    m_bandwidth = new BWControls(controller, this);

    // On a short screen (a 768-pixel laptop, or the window at its minimum size) the panels keep
    // their natural height and the column scrolls, rather than squashing rows unreadable.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("left_controls_scroll");
    // Lets the content follow the viewport's width, which is what makes it workable to switch the
    // horizontal scroll bar off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll);
    content->setObjectName("left_controls_content");
    // Across, the content takes the column's width as before (the fields narrow to fit); down,
    // without a shrink flag, the scroll area never makes it lower than its size hint.
    content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::MinimumExpanding);
    setup_panel::style_panel(content);
    scroll->setWidget(content);
    // The viewport is a widget of its own and would otherwise show its default background wherever
    // the content does not cover it.
    setup_panel::style_panel(scroll->viewport());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // From here the content owns the panels. Their signal connections survive the change of
    // parent, so the order set at creation still holds.
    m_amplitude->setParent(content);
    m_frequency->setParent(content);
    m_bandwidth->setParent(content);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_amplitude, 0, 0);
    grid->addWidget(gap_stripe(), 1, 0);
    grid->addWidget(m_frequency, 2, 0);
    grid->addWidget(gap_stripe(), 3, 0);
    grid->addWidget(m_bandwidth, 4, 0);
    grid->addWidget(new QLabel(), 5, 0);
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 0);
    // Row 6 is the sole row with a stretch, so spare height collects there and the panels stay
    // together at the top.
    grid->setRowStretch(6, 1);
}

void LeftControls::device_changed(NRX* dut) {
    m_properties = dut ? dut->properties() : nullptr;
}

// Acts just when the option is named in the changes, so other option updates do not disturb the
// visibility. A missing value reads as false and hides the column.
void LeftControls::options_changed(const OptionMap& state, const QStringList& changed) {
    if (changed.contains("toggle_controls"))
        setVisible(state.value("toggle_controls").toBool());
}

void LeftControls::state_changed(const SpecAStatePtr& state, const QStringList&) {
    m_state = state;
}

void LeftControls::plot_changed(const OptionMap& state, const QStringList&) {
    m_plot_options = state;
}

// The marker's number is dropped: the options are stored whole, whichever marker changed.
void LeftControls::marker_changed(int, const IndexedOptions& state, const QStringList&) {
    m_marker_options = state;
}

void LeftControls::window_changed(const OptionMap& state, const QStringList&) {
    m_window_options = state;
}

void LeftControls::app_changed(const OptionMap& state, const QStringList&) {
    m_app_options = state;
}
