/*
 * Builds the column's panels and buttons and then works as a loop through the controller. A click
 * becomes a controller call, and the signals that come back reach the handlers near the end, which
 * store the new options or state first and then restyle buttons or switch panels from that copy.
 * The capture buttons are the exception: they are coloured from the controller's own status, read
 * afresh. The two text lists hold it together, since a button is found by its text and its text
 * leads to the window option of its panel.
 */
#include "tools/gui_controls.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "device/nrx.h"
#include "tools/demod_handover.h"
#include "tools/gps_widget.h"
#include "tools/tool_panels.h"
#include "widgets/colors.h"
#include "widgets/fonts.h"
#include "widgets/gui_style.h"
#include "widgets/logo_widget.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

// The order carries meaning: selector_clicked shows a panel for the entries below PANEL_BUTTONS,
// so "Monitor" at index 6 opens one while "Load Data" at index 7 does not. A new panel button has
// to go before "Load Data", with PANEL_BUTTONS raised and WIDGET_NAMES extended at the same place.
const QStringList CONTROL_BUTTONS{QStringLiteral("Traces"),       QStringLiteral("Markers / Peaks"),
                                  QStringLiteral("Triggers"),     QStringLiteral("Spur Mitigation"),
                                  QStringLiteral("Measurements"), QStringLiteral("Save Data"),
                                  QStringLiteral("Monitor"),      QStringLiteral("Load Data"),
                                  QStringLiteral("Preset"),       QStringLiteral("Demodulate")};

// Paired with CONTROL_BUTTONS by position alone, so both lists need the same length and order.
const QStringList WIDGET_NAMES{
    QStringLiteral("trace_control"),       QStringLiteral("marker_control"),
    QStringLiteral("trigger_control"),     QStringLiteral("correction_control"),
    QStringLiteral("measurement_control"), QStringLiteral("save_control"),
    QStringLiteral("monitor_control"),     QStringLiteral("load_control"),
    QStringLiteral("preset_control"),      QStringLiteral("demod_control")};

// One map holds both directions, which works because no button text equals an option name. It is
// filled on the first call and kept, so the returned reference stays valid.
const QMap<QString, QString>& BUTTON_NAMES_TO_WIDGET() {
    static const QMap<QString, QString> map = [] {
        QMap<QString, QString> m;
        for (int i = 0; i < CONTROL_BUTTONS.size(); ++i) {
            m.insert(CONTROL_BUTTONS.at(i), WIDGET_NAMES.at(i));
            m.insert(WIDGET_NAMES.at(i), CONTROL_BUTTONS.at(i));
        }
        return m;
    }();
    return map;
}

namespace {

// These repeat entries of CONTROL_BUTTONS and are compared with button texts, so a text changed in
// one place must be changed in the other.
const QString TRACES_BUTTON = QStringLiteral("Traces");
const QString MARKERS_BUTTON = QStringLiteral("Markers / Peaks");
const QString SAVE_BUTTON = QStringLiteral("Save Data");
const QString LOAD_BUTTON = QStringLiteral("Load Data");
const QString PRESET_BUTTON = QStringLiteral("Preset");
const QString DEMOD_BUTTON = QStringLiteral("Demodulate");
// The buttons that show a panel of this column (the first seven).
constexpr int PANEL_BUTTONS = 7;

// Display toggles: button text and the general option each one inverts.
const QList<QPair<QString, QString>> DISPLAY_TOGGLES{
    {QStringLiteral("Spectrogram"), QStringLiteral("waterfall_plot")},
    {QStringLiteral("Persistence"), QStringLiteral("persistence_plot")},
    {QStringLiteral("Time Domain"), QStringLiteral("iq_plots")}};

// With 140 the image gets 140 / 4 = 35 pixels of height; a width that is not a multiple of 4 would
// lose its fraction in the integer division.
constexpr int LOGO_WIDTH = 140; // pixels; the image is four times as wide as high
constexpr int MODE_LABEL_POINTS = 8;
constexpr int SEPARATOR_POINTS = 10;
// Height of the gap above the mode label, counted in text lines of the column's own font.
constexpr int MODE_LABEL_ROWS_DOWN = 8;
// Room for the five mode lines and the empty one after their closing newline.
constexpr int MODE_LABEL_MIN_LINES = 6;

const QString CAPTURE_STYLE = QStringLiteral("QPushButton{Background-color: %1; color: black}");
const QString DISPLAY_STYLE = QStringLiteral("QPushButton{background-color: %1}");

// Turns a button text into its object name. " / " goes first: "Markers / Peaks" becomes
// "markers_peaks_button", whereas replacing the single spaces first would leave
// "markers_/_peaks_button".
QString object_name(const QString& text) {
    QString name = text.toLower();
    name.replace(QLatin1String(" / "), QLatin1String("_"));
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return name + QStringLiteral("_button");
}

void set_bold(QPushButton* button, bool bold) {
    QFont f = button->font();
    f.setBold(bold);
    button->setFont(f);
}

// A label without text still takes one line of its font, so the point size sets the height of the
// gap. It has no parent until the caller adds it to a layout.
QLabel* separator_label() {
    auto* label = new QLabel;
    QFont f = label->font();
    f.setBold(true);
    f.setPointSize(SEPARATOR_POINTS);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// Copies the controller's present options and state, because the signals only tell of later
// changes.
GUIControls::GUIControls(SpecAController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_window_options(controller->window_options()),
      m_options(controller->get_options()), m_state(controller->state()),
      m_demod(new DemodHandover(controller, this)) {
    setObjectName("gui_controls");
    connect(controller, &SpecAController::device_change, this, &GUIControls::device_changed);
    connect(controller, &SpecAController::options_change, this, &GUIControls::options_changed);
    connect(controller, &SpecAController::state_change, this, &GUIControls::state_changed);
    connect(controller, &SpecAController::plot_change, this, &GUIControls::plot_changed);
    connect(controller, &SpecAController::marker_change, this, &GUIControls::marker_changed);
    connect(controller, &SpecAController::window_change, this, &GUIControls::window_changed);
    connect(controller, &SpecAController::app_change, this, &GUIControls::app_changed);
    connect(controller, &SpecAController::preset_in_progress, this, &GUIControls::preset_started);

    auto* grid = new QGridLayout(this);
    grid->setSpacing(5);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(build_panel_column(), 0, 0);
    grid->addWidget(build_button_column(), 0, 1, Qt::AlignTop);

    // No broadcast has arrived yet, so the handler is called by hand to give the new panels their
    // first visibility. The columns must exist by now, as it walks m_panels and m_selector.
    window_changed(m_window_options, {});
    for (const auto& toggle : DISPLAY_TOGGLES)
        style_display_button(toggle.second);
    prepare_buttons();
    style_capture_buttons();
}

// Stacks every tool panel in a scroll area with the position block fixed below it. All panels are
// made here once; choosing one later only changes which are visible.
QWidget* GUIControls::build_panel_column() {
    auto* column = new QWidget(this);
    column->setObjectName("panel_column");
    column->setFixedWidth(PANEL_COLUMN_WIDTH);
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(5);
    layout->setContentsMargins(5, 5, 5, 5);

    // On a low screen a tall panel scrolls instead of pushing the GPS block out of the window.
    auto* scroll = new QScrollArea(column);
    scroll->setObjectName("panel_scroll");
    // Lets the stack follow the size of the visible area. Without it the stack would keep its own
    // size and the filler could not stretch to the bottom.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* stack = new QWidget;
    stack->setObjectName("panel_stack");
    stack->setAutoFillBackground(false);
    auto* stack_layout = new QVBoxLayout(stack);
    stack_layout->setSpacing(5);
    stack_layout->setContentsMargins(0, 0, 0, 0);
    // An entry without a make function gets an UnavailablePanel instead, so each entry has a
    // widget and window_changed needs no null test.
    for (const ToolPanel& entry : tool_panels()) {
        QWidget* panel = entry.make ? entry.make(m_controller, stack)
                                    : new UnavailablePanel(m_controller, entry, stack);
        // The margins leave 300 - 5 - 5 = 290 pixels for the scroll area, so a panel at its
        // minimum of 260 leaves 30 for the vertical scroll bar. A wider minimum could be cut off,
        // as there is no horizontal bar.
        panel->setMinimumWidth(PANEL_MIN_WIDTH);
        stack_layout->addWidget(panel);
        // The key must be the window option's name, because window_changed looks the visibility up
        // under it.
        m_panels.insert(entry.key, panel);
    }
    // Takes the height the visible panels leave over, which keeps them packed at the top instead
    // of spread out.
    auto* filler = new QLabel(stack);
    filler->setObjectName("panel_filler");
    filler->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    filler->setStyleSheet(QStringLiteral("QLabel{Background-color: %1; border-bottom: 2px ; "
                                         "border-left: 2px ;  border-right: 2px}")
                              .arg(MINOR_PANEL_BACKGROUND));
    stack_layout->addWidget(filler, 1);
    // Done after the layout is set and filled, as Qt asks for; the scroll area owns the stack from
    // here on.
    scroll->setWidget(stack);
    scroll->viewport()->setAutoFillBackground(false);
    // The stretch gives all spare height to the panels; the position block below is added without
    // one.
    layout->addWidget(scroll, 1);

    m_gps = new GPSWidget(m_controller, column);
    m_gps->setStyleSheet(
        QStringLiteral("GPSWidget{Background-color: %1}").arg(MINOR_PANEL_BACKGROUND));
    layout->addWidget(m_gps);
    return column;
}

QWidget* GUIControls::build_button_column() {
    auto* column = new QWidget(this);
    column->setObjectName("button_column");
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignTop);

    m_logo = new LogoWidget(m_controller, column);
    // The image is far larger than the column; it is drawn scaled to the column's width.
    if (auto* image = m_logo->findChild<QLabel*>(QStringLiteral("logo")))
        image->setFixedSize(LOGO_WIDTH, LOGO_WIDTH / 4);
    layout->addWidget(m_logo, 0, Qt::AlignHCenter);
    layout->addSpacerItem(new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Maximum));

    // Captures by reference, which is fine because it is called only while this function runs.
    auto capture_button = [&](const QString& text) {
        auto* button = new QPushButton(text, column);
        button->setObjectName(object_name(text));
        QFont f = button->font();
        // QFont rejects a point size of zero or less, hence the lower limit of 1.
        f.setPointSize(std::max(1, FONTSIZE_MAIN_BUTTON()));
        button->setFont(f);
        layout->addWidget(button);
        return button;
    };
    m_continuous = capture_button(QStringLiteral("Continuous Capture"));
    m_pause = capture_button(QStringLiteral("Pause Capture"));
    m_single = capture_button(QStringLiteral("Single Capture"));
    connect(m_continuous, &QPushButton::clicked, this, &GUIControls::continuous_capture);
    connect(m_pause, &QPushButton::clicked, this, &GUIControls::pause_capture);
    connect(m_single, &QPushButton::clicked, this, &GUIControls::single_capture);
    layout->addWidget(separator_label());

    for (const QString& text : CONTROL_BUTTONS) {
        auto* button = new QPushButton(text, column);
        button->setObjectName(object_name(text));
        // The text is captured by value, since the loop's reference is gone by the time of a
        // click.
        connect(button, &QPushButton::clicked, this, [this, text] { selector_clicked(text); });
        layout->addWidget(button);
        m_selector << button;
    }

    // The Monitor button took the place of a third gap, so the column is as high as before.
    for (int i = 0; i < 2; ++i)
        layout->addWidget(new QLabel(column));
    layout->addWidget(separator_label());
    for (const auto& toggle : DISPLAY_TOGGLES) {
        auto* button = new QPushButton(toggle.first, column);
        button->setObjectName(object_name(toggle.first));
        const QString option = toggle.second;
        connect(button, &QPushButton::clicked, this, [this, option] { toggle_display(option); });
        layout->addWidget(button);
        m_display.insert(option, button);
    }

    // Read once, while building. With the menu off m_mode_label stays null and update_mode_label
    // returns at once.
    if (m_controller->modes_menu_on) {
        // The gap gives way first on a low screen, so the label stays in sight.
        layout->addSpacerItem(new QSpacerItem(0, MODE_LABEL_ROWS_DOWN * fontMetrics().height(),
                                              QSizePolicy::Minimum, QSizePolicy::Preferred));
        m_mode_label = new QLabel(QStringLiteral("-- mode --"), column);
        m_mode_label->setObjectName("mode_label");
        QFont f = m_mode_label->font();
        f.setPointSize(MODE_LABEL_POINTS);
        m_mode_label->setFont(f);
        m_mode_label->setWordWrap(true);
        // The text opens with blank lines; on a low screen those give way, never the mode lines.
        m_mode_label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        // A minimum measured in the label's own small font; taking the column's font would reserve
        // the wrong height.
        m_mode_label->setMinimumHeight(MODE_LABEL_MIN_LINES * QFontMetrics(f).lineSpacing());
        m_mode_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        m_mode_label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(WHITE));
        layout->addWidget(m_mode_label);
    }
    return column;
}

// Searches by the text on the button, so a button whose text is changed at run time can no longer
// be found.
QPushButton* GUIControls::selector_button(const QString& text) const {
    for (QPushButton* button : m_selector)
        if (button->text() == text)
            return button;
    return nullptr;
}

// Null for an option without a toggle button.
QPushButton* GUIControls::display_button(const QString& option) const {
    return m_display.value(option);
}

// ---------------------------------------------------------------------------------------------
// Buttons

void GUIControls::selector_clicked(const QString& text) {
    // A text that is not in the list gives -1 and then matches none of the branches, so nothing
    // happens.
    const int index = CONTROL_BUTTONS.indexOf(text);
    if (index >= 0 && index < PANEL_BUTTONS) {
        show_panel(text);
    } else if (text == LOAD_BUTTON) {
        m_controller->play_data();
    } else if (text == PRESET_BUTTON) {
        m_controller->preset_all();
    } else if (text == DEMOD_BUTTON) {
        m_demod->start();
    }
}

// Makes one panel the only visible one by sending a complete set of window options. The panels do
// not switch here but in window_changed, when the controller reports the new options. A click on
// the button of the panel already shown keeps it open.
void GUIControls::show_panel(const QString& text) {
    m_last_button = text;
    for (QPushButton* button : m_selector)
        set_bold(button, button->text() == text);
    if (text == MARKERS_BUTTON)
        m_controller->apply_tab_options({{"selected_marker_tab", QStringLiteral("Mkr")}});
    const QString shown = BUTTON_NAMES_TO_WIDGET().value(text);
    // Starts from all known options and clears each, so whatever panel was open closes. The loop
    // runs over a copy because insert changes the map being filled.
    OptionMap window = m_window_options;
    for (const auto& entry : OptionMap(window))
        window.insert(entry.first, false);
    window.insert(shown, true);
    m_controller->apply_window_options(window);
}

// The start waits 100 ms, so the styling below runs before it and shows the status at the time of
// the click. The timer is tied to this widget and does nothing if the widget is gone by then.
void GUIControls::single_capture() {
    QTimer::singleShot(CAPTURE_DELAY_MS, this, [this] { m_controller->start_capture(true); });
    style_capture_buttons();
}

void GUIControls::continuous_capture() {
    // A second start on top of a running continuous capture is refused here.
    if (m_controller->capture_status() == QLatin1String("continuous"))
        return;
    m_controller->apply_plot_options({{"cont_cap_mode", true}});
    m_controller->set_continuous_capture_mode();
    // A pause within the delay wins: starting then would leave one capture running into it.
    QTimer::singleShot(CAPTURE_DELAY_MS, this, [this] {
        if (m_controller->capture_status() == QLatin1String("continuous"))
            m_controller->start_capture(false);
    });
    style_capture_buttons();
}

// Needs no timer of its own: a start still waiting in continuous_capture checks the status when
// its delay ends and gives up.
void GUIControls::pause_capture() {
    m_controller->apply_plot_options({{"cont_cap_mode", false}});
    m_controller->set_pause_capture_mode();
    style_capture_buttons();
}

// Inverts the value last broadcast; an option not yet known counts as false and is switched on.
// The button's colour follows in options_changed.
void GUIControls::toggle_display(const QString& option) {
    m_controller->apply_options({{option, !m_options.value(option).toBool()}});
}

// ---------------------------------------------------------------------------------------------
// Looks

void GUIControls::style_capture_buttons() {
    // In continuous capture only Pause can be pressed; in any other status Continuous and Single
    // can.
    const bool continuous = m_controller->capture_status() == QLatin1String("continuous");
    // Runs on every state change, a capture's position report among them: a style sheet set
    // again, even unchanged, re-polishes the button and leaves new cached drawings behind.
    // Green only where a click would do something: not while the whole column is disabled.
    const bool usable = isEnabled();
    auto style = [usable](QPushButton* button, bool enabled) {
        // Set from the capture status even while the column is disabled: Qt remembers it for the
        // child, and the right buttons come back when the column is enabled again.
        button->setEnabled(enabled);
        const QString sheet =
            CAPTURE_STYLE.arg(enabled && usable ? SELECTED_CAPTURE : DISABLED_CAPTURE);
        if (button->styleSheet() != sheet)
            button->setStyleSheet(sheet);
    };
    style(m_continuous, !continuous);
    style(m_pause, continuous);
    style(m_single, !continuous);
}

void GUIControls::style_display_button(const QString& option) {
    if (QPushButton* button = m_display.value(option))
        button->setStyleSheet(
            DISPLAY_STYLE.arg(m_options.value(option).toBool() ? SELECTED_PLOT : UNSELECTED_PLOT));
}

// Puts the selector buttons into their starting look, with "Traces" bold, and reads the preset
// colour from the controller anew. Visible panels and m_last_button stay as they are.
void GUIControls::prepare_buttons() {
    for (QPushButton* button : m_selector) {
        set_bold(button, button->text() == TRACES_BUTTON);
        if (button->text() == PRESET_BUTTON)
            button->setStyleSheet(
                QStringLiteral("QPushButton{background: %1}").arg(m_controller->preset_color));
        else
            button->setStyleSheet(
                QStringLiteral("QPushButton{background: %1;}").arg(MINOR_PANEL_BACKGROUND));
    }
}

void GUIControls::update_mode_label() {
    if (!m_mode_label || !m_state)
        return;
    // A played file comes before the device. For example, a playback path "/data/run1.bin" shows
    // as "run1.bin"; without a file name the device's address is used, and without that "n/a"
    // remains.
    QString source = QStringLiteral("n/a");
    if (m_controller->playing_from_file && !m_controller->playback_filename.isEmpty())
        source = QFileInfo(m_controller->playback_filename).fileName();
    else if (m_dut && !m_dut->ipaddress().isEmpty())
        source = m_dut->ipaddress();
    // Ten newlines push the mode lines down; the label is aligned to the bottom, so these are what
    // gets cut when height is short.
    QString text = QString(10, QLatin1Char('\n'));
    // Only "Capture" reads as Block; every other mode reads as Sweep. The dynamic range below
    // works alike: only "SH" reads as Normal.
    text += QStringLiteral("Capture Mode ") +
            (m_state->capturemode() == QLatin1String("Capture") ? QStringLiteral("Block")
                                                                : QStringLiteral("Sweep")) +
            QLatin1Char('\n');
    text += QStringLiteral("Trigger: ") + m_state->trigger_type() + QLatin1Char('\n');
    text += QStringLiteral("Dynamic Range: ") +
            (m_state->rfe_mode() == QLatin1String("SH") ? QStringLiteral("Normal")
                                                        : QStringLiteral("High")) +
            QLatin1Char('\n');
    text += QStringLiteral("Downsampling Ratio: ") + QString::number(m_state->get_decimation()) +
            QLatin1Char('\n');
    text += QStringLiteral("Source: ") + source + QLatin1Char('\n');
    m_mode_label->setText(text);
}

// ---------------------------------------------------------------------------------------------
// Broadcasts

void GUIControls::device_changed(NRX* dut) {
    // Held in a QPointer, which turns null when the device object is destroyed, so the mode label
    // cannot read a dead one. The label shows the new address at the next state change.
    m_dut = dut;
    prepare_buttons();
}

void GUIControls::options_changed(const OptionMap& options, const QStringList& changed) {
    // Stored before the loop, because style_display_button reads m_options and not the argument.
    m_options = options;
    for (const auto& toggle : DISPLAY_TOGGLES)
        if (changed.contains(toggle.second))
            style_display_button(toggle.second);
    if (changed.contains(QStringLiteral("toggle_controls")))
        setVisible(options.value(QStringLiteral("toggle_controls")).toBool());
}

// Runs in full whatever changed. The state is stored first since update_mode_label reads it from
// the member.
void GUIControls::state_changed(const SpecAStatePtr& state, const QStringList&) {
    m_state = state;
    style_capture_buttons();
    const bool playing = m_controller->playing_from_file;
    // Saving and presets are blocked while a file is played. Both lookups are used without a null
    // test, so these texts must stay in CONTROL_BUTTONS.
    selector_button(SAVE_BUTTON)->setEnabled(!playing);
    selector_button(PRESET_BUTTON)->setEnabled(!playing);
    update_mode_label();
}

void GUIControls::plot_changed(const OptionMap&, const QStringList&) {}

void GUIControls::marker_changed(int, const IndexedOptions&, const QStringList&) {}

// Brings panels and bold button in line with the window options. A panel whose option is missing
// from the map keeps its visibility. If several options are true, all those panels show and the
// last in key order gets the bold button: with "marker_control" and "trace_control" it is
// "Traces".
void GUIControls::window_changed(const OptionMap& state, const QStringList&) {
    m_window_options = state;
    QString shown;
    for (auto it = m_panels.cbegin(); it != m_panels.cend(); ++it) {
        const QVariant on = state.value(it.key());
        if (on.isValid())
            it.value()->setVisible(on.toBool());
        if (on.toBool())
            shown = it.key();
    }
    // Whoever chose the panel (a settings file, a reconnection, the button), its button is the
    // bold one.
    const QString button_text = BUTTON_NAMES_TO_WIDGET().key(shown);
    if (shown.isEmpty() || button_text.isEmpty())
        return;
    m_last_button = button_text;
    for (QPushButton* button : m_selector)
        set_bold(button, button->text() == button_text);
}

// Recolours the capture buttons when the column is enabled or disabled, since their colour depends
// on it. The test on m_continuous covers an event that arrives before the buttons are built.
// Enabling or disabling the buttons sends the event to them and not to this widget, so this does
// not call itself.
void GUIControls::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && m_continuous)
        style_capture_buttons();
}

// When the whole window is dragged this child widget gets no move event, as its place in the
// parent is unchanged; this option is how it learns that its screen position did change.
void GUIControls::app_changed(const OptionMap&, const QStringList& changed) {
    if (changed.contains(QStringLiteral("window_moved")))
        report_position();
}

void GUIControls::preset_started() {
    prepare_buttons();
    style_capture_buttons();
}

// Sends the screen x of the column's left edge: with the window's contents starting at 200 and the
// column 1100 further in, that is 1300.
void GUIControls::report_position() {
    m_controller->apply_app_options({{"num_entry_x", values::whole(mapToGlobal(QPoint()).x())}});
}

// Sees only presses that no child widget took. What is sent as click_location is the column's
// rectangle in its parent's coordinates, not the point pressed.
void GUIControls::mousePressEvent(QMouseEvent* event) {
    m_controller->apply_app_options(
        {{"app_click", QStringLiteral("CONTROL WINDOW")}, {"click_location", geometry()}});
    // Taken here: passed on, the main panel would report the same press as its own.
    event->accept();
}

// Covers moves inside the parent, such as when a wider main window shifts the column to the right.
void GUIControls::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    report_position();
}
