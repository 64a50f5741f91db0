/*
 * Shows a row of toggle buttons for the plot's cursors and mouse modes. A click does not restyle
 * its button: flip() asks the controller to invert the option, and plot_changed() colours the
 * button when the new state is announced. The widget keeps the last state from each controller
 * signal, and flip() works from the kept plot options. One device setting decides whether the
 * whole row is visible.
 */
#include "displays/cursor_widget.h"

#include "core/controller.h"
#include "device/nrx.h"
#include "widgets/colors.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QLabel>

namespace {

// %1 takes the background colour of a button whose option is on.
const QString ON_STYLE = QStringLiteral("QPushButton{background-color: %1}");
// Columns of the row: the five cursor buttons, then the two mouse-mode buttons, then the filler.
constexpr int FILLER_COLUMN = 7;
constexpr int FILLER_SPAN = 100;

} // namespace

CursorWidget::CursorWidget(SpecAController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    setObjectName(QStringLiteral("cursor_widget"));
    connect(controller, &SpecAController::device_change, this, &CursorWidget::device_changed);
    connect(controller, &SpecAController::state_change, this, &CursorWidget::state_changed);
    connect(controller, &SpecAController::plot_change, this, &CursorWidget::plot_changed);
    connect(controller, &SpecAController::marker_change, this, &CursorWidget::marker_changed);

    // Table order is column order. The key serves as plot option name, as lookup key and, with
    // "_button" added, as object name. The last flag marks the buttons whose width is capped.
    const struct {
        const char* key;
        const char* text;
        const char* tip;
        const char* icon;
        bool cursor;
    } buttons[] = {
        {"h1_cursor", "H1", "Horizontal Cursor 1", nullptr, true},
        {"h2_cursor", "H2", "Horizontal Cursor 2", nullptr, true},
        {"v1_cursor", "V1", "Vertical Cursor 1", nullptr, true},
        {"v2_cursor", "V2", "Vertical Cursor 2", nullptr, true},
        {"cross_hair", "", "Cross Hair", "crosshair.png", false},
        {"mouse_zoom", "", "Zoom With Mouse", "zoom-icon.png", false},
        {"mouse_label", "Annotate", "Annotations", nullptr, false},
    };
    const int most_width =
        controller->screen_width > WIDE_SCREEN ? WIDE_SCREEN_BUTTON_WIDTH : BUTTON_WIDTH;
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(5);
    int column = 0;
    for (const auto& b : buttons) {
        const QString key = QLatin1String(b.key);
        auto* button =
            new QExpandingPush(QLatin1String(b.text), QLatin1String(b.tip),
                               b.icon ? resource_path(QLatin1String(b.icon)) : QString(), this);
        button->setObjectName(key + QStringLiteral("_button"));
        if (b.cursor)
            button->setMaximumWidth(most_width);
        // key is captured by value because the loop's copy is gone by the time a click arrives.
        connect(button, &QPushButton::clicked, this, [this, key] { flip(key); });
        grid->addWidget(button, 0, column++);
        m_toggles.push_back({key, button});
    }
    auto* filler = new QLabel(this);
    filler->setObjectName(QStringLiteral("cursor_filler"));
    filler->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    filler->setStyleSheet(
        QStringLiteral("QLabel { background-color: %1; color: %2; }").arg(BLACK, WHITE));
    // The seven buttons take columns 0 to 6, so the filler starts right after them; another button
    // in the table needs FILLER_COLUMN raised, or the two overlap.
    grid->addWidget(filler, 0, FILLER_COLUMN, 1, FILLER_SPAN);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// Returns nullptr for a key that is not in the table.
QExpandingPush* CursorWidget::button(const QString& key) const {
    for (const Toggle& t : m_toggles)
        if (t.key == key)
            return t.button;
    return nullptr;
}

void CursorWidget::flip(const QString& key) {
    // Nothing to flip before the first broadcast says where the option stands.
    if (!m_plot_options)
        return;
    // Only this one option is sent. A key missing from the kept state reads as false, so its first
    // click asks for true.
    m_controller->apply_plot_options({{key, !m_plot_options->value(key).toBool()}});
}

void CursorWidget::plot_changed(const OptionMap& state, const QStringList& changed) {
    // The full state is kept even if no button's option changed, since flip() reads the current
    // value from it.
    m_plot_options = state;
    for (const Toggle& t : m_toggles) {
        if (!changed.contains(t.key))
            continue;
        // An empty style sheet removes the on colour and lets the button fall back to its
        // inherited look.
        t.button->setStyleSheet(state.value(t.key).toBool() ? ON_STYLE.arg(colors::css(CURSOR_ON))
                                                            : QString());
    }
}

void CursorWidget::device_changed(NRX* dut) {
    // Without a device the properties become null, so code using them has to check first.
    m_properties = dut ? dut->properties() : nullptr;
}

void CursorWidget::state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    // Stored before the early return, so m_state follows every broadcast, a null one included;
    // visibility then stays as it was.
    m_state = state;
    if (!state || !changed.contains(QStringLiteral("device_settings.iq_output_path")))
        return;
    // The row is hidden while the IQ output path is "CONNECTOR" and shown for any other value. It
    // is evaluated only when that setting is listed as changed, so unrelated updates leave the
    // visibility alone.
    setVisible(state->device_setting(QStringLiteral("iq_output_path")).toString() !=
               QLatin1String("CONNECTOR"));
}

void CursorWidget::marker_changed(int marker, const IndexedOptions& state,
                                  const QStringList& changed) {
    // The kept options are replaced whichever marker or option changed, so they match the latest
    // broadcast.
    Q_UNUSED(marker)
    Q_UNUSED(changed)
    m_marker_options = state;
}
