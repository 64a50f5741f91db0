/*
 * Lets the operator change a trace's type, view, colour and averaging, and keeps the controls in
 * step with the controller's trace options. An action ends in apply_trace_options; the
 * trace_change broadcast comes back to TraceWidget::trace_changed, which refreshes the controls
 * through quiet_update. TraceControls builds one page per trace plus the selector, and shows the
 * page whose number the selected_trace_tab option holds. A trace's own options are stored under
 * its zero-based number, the averaging count under the shared entry.
 */
#include "tools/trace_controls.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

const QStringList TRACE_TYPES{QStringLiteral("Clear/Write"), QStringLiteral("Max Hold"),
                              QStringLiteral("Min Hold"), QStringLiteral("Average")};
const QStringList TRACE_MODES{QStringLiteral("Active"), QStringLiteral("View"),
                              QStringLiteral("Blank")};

namespace {

const QString MODE = QStringLiteral("mode");
const QString PAUSE = QStringLiteral("pause");
const QString COLOR = QStringLiteral("color");
const QString CLEAR = QStringLiteral("clear");
const QString AVERAGE = QStringLiteral("average");
const QString OFF = QStringLiteral("Off");
const QString MODE_AVERAGE = QStringLiteral("Average");
constexpr int SWATCH_SIZE = 50; // pixels painted; the button shows it at icon size
// Index of the entry that belongs to no single trace; the averaging count is read from it and
// written to it.
constexpr int SHARED = -1;

// A row of the page: caption left of the control, in its own container.
QWidget* row(QWidget* page, const QString& caption, QWidget* control, const QString& name) {
    GroupBox box = initialize_group_box();
    box.widget->setParent(page);
    box.widget->setObjectName(name);
    if (!caption.isEmpty())
        box.layout->addWidget(create_item_label(caption), 0, 0);
    // Without a caption the control takes column 0, so the clear buttons have no empty label cell
    // in front of them.
    box.layout->addWidget(control, 0, caption.isEmpty() ? 0 : 1);
    box.widget->setLayout(box.layout);
    return box.widget;
}

} // namespace

TraceWidget::TraceWidget(SpecAController* controller, int name, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_name(name), m_trace_options(TraceState().state) {
    // Object names count from 1 like the visible titles: name 0 becomes trace_page_1.
    setObjectName(QStringLiteral("trace_page_%1").arg(name + 1));
    connect(controller, &SpecAController::trace_change, this, &TraceWidget::trace_changed);
    connect(controller, &SpecAController::state_change, this, &TraceWidget::state_changed);

    m_type = new QComboBoxPlayback(0, this);
    m_type->setObjectName("trace_type");
    m_type->setToolTip(QStringLiteral("Select Trace Type"));
    m_type->quiet_update(TRACE_TYPES);
    m_color_button = new QPushButton(this);
    m_color_button->setObjectName("trace_color");
    m_view = new QComboBoxPlayback(0, this);
    m_view->setObjectName("trace_view");
    m_view->quiet_update(TRACE_MODES);
    m_average = new QSpinBoxPlayback(QString(), this);
    m_average->setObjectName("trace_average");
    m_average->quiet_update(1, MAX_AVERAGE_FACTOR, DEFAULT_AVERAGE_FACTOR);
    m_clear = new QPushButton(QStringLiteral("Clear Single Trace"), this);
    m_clear->setObjectName("trace_clear");
    m_clear_all = new QPushButton(QStringLiteral("Clear All Traces"), this);
    m_clear_all->setObjectName("trace_clear_all");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_type_group = row(this, QStringLiteral("Trace Type:"), m_type, "trace_type_group");
    m_color_group = row(this, QStringLiteral("Trace Color: "), m_color_button, "trace_color_group");
    layout->addWidget(m_type_group);
    layout->addWidget(m_color_group);
    layout->addWidget(row(this, QStringLiteral("View / Blank:"), m_view, "trace_view_group"));
    layout->addWidget(
        row(this, QStringLiteral("Trace Average:"), m_average, "trace_average_group"));
    layout->addWidget(row(this, QString(), m_clear, "trace_clear_group"));
    layout->addWidget(row(this, QString(), m_clear_all, "trace_clear_all_group"));
    QLabel* gap = create_space_label();
    gap->setStyleSheet(
        QStringLiteral("QLabel { background-color: %1; }").arg(MINOR_PANEL_BACKGROUND));
    layout->addWidget(gap);

    // No broadcast has arrived yet, so the first look comes from the options of a freshly
    // constructed TraceState.
    const OptionMap own = m_trace_options.value(m_name);
    paint_swatch(values::to_color(own.value(COLOR)));
    m_average->setEnabled(own.value(MODE).toString() == MODE_AVERAGE);
    apply_enabling();

    // The controls are connected only after they have been filled, so the set-up above cannot
    // write options back to the controller.
    connect(m_type, &QComboBox::currentIndexChanged, this, &TraceWidget::type_chosen);
    connect(m_view, &QComboBox::currentIndexChanged, this, &TraceWidget::view_chosen);
    connect(m_color_button, &QPushButton::clicked, this, &TraceWidget::color_clicked);
    connect(m_average, &QSpinBox::editingFinished, this, &TraceWidget::average_finished);
    connect(m_clear, &QPushButton::clicked, this, &TraceWidget::clear_single);
    connect(m_clear_all, &QPushButton::clicked, this, &TraceWidget::clear_all);
    // Each page starts hidden; TraceControls::app_changed shows the selected one.
    hide();
}

void TraceWidget::resize_widget() {
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
}

// Writes the mode alone and leaves the pause option as it is.
void TraceWidget::type_chosen() {
    m_controller->apply_trace_options(m_name, {MODE}, {m_type->currentText()});
}

// Translates the three entries into two stored options. Blank is mode Off, View is the pause flag
// on top of the current mode, and Active is a mode from the type combo with pause cleared.
void TraceWidget::view_chosen() {
    const QString choice = m_view->currentText();
    if (choice == QLatin1String("Blank")) {
        // Off replaces the stored mode, but the type combo keeps its entry because trace_changed
        // skips it for Off. A Max Hold trace that is blanked and then made active therefore
        // returns to Max Hold.
        m_controller->apply_trace_options(m_name, {MODE, PAUSE}, {OFF, false});
    } else if (choice == QLatin1String("Active")) {
        m_controller->apply_trace_options(m_name, {MODE}, {m_type->currentText()});
        m_controller->apply_trace_options(m_name, {PAUSE}, {false});
    } else if (choice == QLatin1String("View")) {
        m_controller->apply_trace_options(m_name, {PAUSE}, {true});
    }
}

void TraceWidget::color_clicked() {
    // The dialog runs its own event loop; the page may be gone when it returns.
    QPointer<TraceWidget> self(this);
    const QColor chosen = m_controller->dialogs().choose_color(
        m_color, QStringLiteral("Trace %1 Color").arg(m_name + 1));
    if (!self)
        return;
    // Pure black is also what a cancelled dialog gives: it changes nothing.
    if (!chosen.isValid() || (chosen.red() == 0 && chosen.green() == 0 && chosen.blue() == 0))
        return;
    // The swatch is painted at once, without waiting for the broadcast, and the colour also
    // becomes the starting colour of the next dialog.
    paint_swatch(chosen);
    m_controller->apply_trace_options(
        m_name, {COLOR}, {values::group({chosen.red(), chosen.green(), chosen.blue()})});
}

// The count goes to the shared entry, so a change made on one page reaches the averaging box of
// every page through the broadcast. It is stored as a real number and rounded when it is read
// back.
void TraceWidget::average_finished() {
    m_controller->apply_trace_options(SHARED, {AVERAGE},
                                      {values::real(static_cast<double>(m_average->value()))});
}

// The request is carried by the key alone; the value is an invalid QVariant.
void TraceWidget::clear_single() {
    m_controller->apply_trace_options(m_name, {CLEAR}, {QVariant()});
}

void TraceWidget::clear_all() {
    // Every entry in store order: the shared one first, then traces 0 to 5.
    QList<int> entries;
    // The keys are copied before anything is applied. A broadcast delivered during
    // apply_trace_options replaces m_trace_options in trace_changed, which would break a loop
    // running over the map itself.
    for (const auto& entry : m_trace_options)
        entries << entry.first;
    for (int t : entries)
        m_controller->apply_trace_options(t, {CLEAR}, {QVariant()});
}

// Keeps m_color equal to what the button shows; swatch_color() and the colour dialog both read it.
void TraceWidget::paint_swatch(const QColor& color) {
    m_color = color;
    QPixmap square(SWATCH_SIZE, SWATCH_SIZE);
    square.fill(color);
    m_color_button->setIcon(QIcon(square));
}

void TraceWidget::trace_changed(int trace, const IndexedOptions& state,
                                const QStringList& changed) {
    // The full set of options is kept whichever trace the broadcast is about, because clear_all
    // takes its list of entries from here and apply_enabling reads this page's mode and pause.
    m_trace_options = state;
    if (trace == SHARED && changed.contains(AVERAGE)) {
        const QVariant count = state.value(SHARED).value(AVERAGE);
        // A missing count leaves the box alone; converting it would display 0.
        if (count.isValid())
            m_average->quiet_update(std::nullopt, std::nullopt, qRound(count.toDouble()));
    }
    // From here on only this page's own trace matters. The shared entry was handled above since
    // its index never equals a page's name.
    if (trace != m_name)
        return;
    const OptionMap own = state.value(m_name);
    if (changed.contains(COLOR))
        paint_swatch(values::to_color(own.value(COLOR)));
    // Mode and pause together decide the view entry, so a change of either recomputes it from
    // both.
    if (changed.contains(MODE) || changed.contains(PAUSE)) {
        const QString mode = own.value(MODE).toString();
        m_average->setEnabled(mode == MODE_AVERAGE);
        // Off takes precedence over pause: a trace with mode Off and pause set still reads Blank,
        // while Max Hold with pause set reads View.
        const QString shown = mode == OFF                 ? QStringLiteral("Blank")
                              : own.value(PAUSE).toBool() ? QStringLiteral("View")
                                                          : QStringLiteral("Active");
        m_view->quiet_update(std::nullopt, shown);
        // Off is not among the trace types. Skipping it preserves the last live type, which
        // view_chosen needs to make the trace active again.
        if (mode != OFF)
            m_type->quiet_update(std::nullopt, mode);
    }
    apply_enabling();
}

// An active trace has its type, colour and both clear buttons enabled; a frozen one keeps only
// Clear All Traces of these, and a blank one keeps none. The view combo is not touched here, so
// the operator can still leave the frozen or blank view. The averaging box is handled in
// trace_changed, as it depends on the mode being Average.
void TraceWidget::apply_enabling() {
    const OptionMap own = m_trace_options.value(m_name);
    const bool live = own.value(MODE).toString() != OFF;
    const bool frozen = own.value(PAUSE).toBool();
    m_type_group->setEnabled(live && !frozen);
    m_color_group->setEnabled(live && !frozen);
    m_clear->setEnabled(live && !frozen);
    m_clear_all->setEnabled(live);
    if (live)
        m_clear->setText(QStringLiteral("Clear Trace"));
}

void TraceWidget::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    if (!state || !changed.contains(QStringLiteral("device_settings.iq_output_path")))
        return;
    // Disabling the page greys out all its children without altering their own flags, so the
    // choices made by apply_enabling reappear when the page is enabled again.
    setEnabled(state->device_setting(QStringLiteral("iq_output_path")).toString() !=
               QLatin1String("CONNECTOR"));
}

// ---------------------------------------------------------------------------------------------

TraceControls::TraceControls(SpecAController* controller, QWidget* parent)
    : QGroupBox(parent), m_controller(controller), m_trace_options(TraceState().state) {
    setObjectName("trace_controls");
    connect(controller, &SpecAController::plot_change, this, &TraceControls::plot_changed);
    connect(controller, &SpecAController::trace_change, this, &TraceControls::trace_changed);
    connect(controller, &SpecAController::app_change, this, &TraceControls::app_changed);

    initialize_groupbox_stylesheet(this, controller);
    // The background rule goes in front of the sheet set by the call above. Where selectors are
    // equally specific the later rule wins, so the group box styling keeps its effect.
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; } ").arg(MINOR_PANEL_BACKGROUND) +
                  styleSheet());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(create_title_label(QStringLiteral("TRACES"), controller));

    // The pages exist before the selector, which selects trace 1 as soon as it is built and so
    // shows the first page.
    auto* pages = new QWidget(this);
    pages->setObjectName("trace_pages");
    auto* page_row = new QHBoxLayout(pages);
    page_row->setContentsMargins(0, 0, 0, 0);
    for (int t : TRACES) {
        auto* page = new TraceWidget(controller, t, pages);
        page->resize_widget();
        // The pages sit side by side in one row, but app_changed leaves at most one visible and
        // hidden widgets take no room, so they appear to share one place.
        page_row->addWidget(page);
        m_pages << page;
    }
    m_selector = new TraceTab(controller, 1, static_cast<int>(TRACES.size()), this);
    layout->addWidget(m_selector);
    layout->addWidget(pages);
    resize_widget();
}

void TraceControls::resize_widget() {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// Only stores the options; the pages are connected to the same signal and redraw themselves.
void TraceControls::trace_changed(int, const IndexedOptions& state, const QStringList&) {
    m_trace_options = state;
}

void TraceControls::plot_changed(const OptionMap& state, const QStringList&) {
    m_plot_options = state;
}

void TraceControls::app_changed(const OptionMap& state, const QStringList& changed) {
    m_app_options = state;
    if (!changed.contains(QStringLiteral("selected_trace_tab")))
        return;
    const QVariant selected = state.value(QStringLiteral("selected_trace_tab"));
    // An invalid value would convert to 0 and bring up the first trace's page, so it is ignored
    // and the current page stays.
    if (!selected.isValid())
        return;
    const int shown = selected.toInt();
    // The option uses the zero-based trace number: a value of 2 shows trace_page_3 and hides the
    // others.
    for (TraceWidget* page : m_pages)
        page->setVisible(page->name() == shown);
}
