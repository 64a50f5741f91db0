/*
 * Builds two grids of numbered buttons, one choosing a marker and one a trace. A click does not
 * recolour anything itself: it sends a zero-based index to the controller, and the highlight moves
 * when the controller's broadcast names the selection key. A selection made elsewhere therefore
 * shows here in the same way.
 */
#include "selector_buttons.h"

#include "core/controller.h"
#include "widgets/colors.h"
#include "widgets/gui_style.h"

#include <QGridLayout>
#include <QPushButton>

namespace {

const QString BUTTON_TYPE = QStringLiteral("QPushButton");
// Marks a border rule; change_widget_background only looks at its presence.
const QString BORDER = QStringLiteral("border");

// Highlights the button labelled selected + 1 and gives the others the panel colour.
void highlight(const QList<QPushButton*>& buttons, int selected, const SpecAController& controller,
               bool border) {
    // Selections count from 0 and captions from 1, so selected 2 lights the button reading "3".
    // Matching is by caption, so the captions must stay plain numbers; an index with no button
    // leaves all in the panel colour.
    const QString wanted = QString::number(selected + 1);
    for (QPushButton* b : buttons) {
        const QString& color =
            b->text() == wanted ? controller.selected_widget : controller.widget_color;
        change_widget_background(b, BUTTON_TYPE, color, border ? BORDER : QString());
    }
}

} // namespace

QButtonTabs::QButtonTabs(SpecAController* controller, int rows, int columns, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_rows(rows), m_columns(columns) {
    setObjectName(QStringLiteral("marker_selector"));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Numbered row by row: with 3 columns, row 1 and column 2 give index 5 and the caption
            // "6".
            const int index = r * columns + c;
            auto* button = new QPushButton(QString::number(index + 1), this);
            button->setObjectName(QStringLiteral("marker_button_%1").arg(index + 1));
            // The first button starts out white, before any broadcast has named a selection.
            change_widget_background(button, BUTTON_TYPE,
                                     index == 0 ? WHITE : controller->widget_color, BORDER);
            connect(button, &QPushButton::clicked, this, [this, index] { button_clicked(index); });
            grid->addWidget(button, r, c + 1);
            m_buttons.push_back(button);
        }
    }
    connect(controller, &SpecAController::marker_change, this, &QButtonTabs::marker_changed);
}

void QButtonTabs::button_clicked(int index) {
    // The selection belongs to no single marker, so it is kept under index -1, the same index
    // marker_changed listens for.
    m_controller->apply_marker_options(-1, {QStringLiteral("selected_marker")},
                                       {QVariant::fromValue<qlonglong>(index)});
}

void QButtonTabs::marker_changed(int marker, const IndexedOptions& state,
                                 const QStringList& changed) {
    m_marker_options = state;
    // Broadcasts about an individual marker's own options do not move the highlight.
    if (marker != -1 || !changed.contains(QStringLiteral("selected_marker")))
        return;
    const QVariant selected = state.value(-1).value(QStringLiteral("selected_marker"));
    if (!selected.isValid())
        return;
    highlight(m_buttons, selected.toInt(), *m_controller, true);
}

// ---------------------------------------------------------------------------------------------

TraceTab::TraceTab(SpecAController* controller, int rows, int columns, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_rows(rows), m_columns(columns) {
    setObjectName(QStringLiteral("trace_selector"));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int index = r * columns + c;
            auto* button = new QPushButton(QString::number(index + 1), this);
            button->setObjectName(QStringLiteral("trace_button_%1").arg(index + 1));
            change_widget_background(button, BUTTON_TYPE,
                                     index == 0 ? WHITE : controller->widget_color);
            connect(button, &QPushButton::clicked, this, [this, index] { button_clicked(index); });
            grid->addWidget(button, r, c);
            m_buttons.push_back(button);
        }
    }
    connect(controller, &SpecAController::app_change, this, &TraceTab::app_changed);
    // Selects the first trace through the normal click path. The connection above has to be made
    // first so that a broadcast sent during the click is received, and the controller must accept
    // options while this constructor runs. A grid with no rows or columns has no button to click.
    if (!m_buttons.isEmpty())
        m_buttons.front()->click();
}

void TraceTab::button_clicked(int index) {
    m_controller->apply_app_options(
        {{QStringLiteral("selected_trace_tab"), QVariant::fromValue<qlonglong>(index)}});
}

void TraceTab::app_changed(const OptionMap& state, const QStringList& changed) {
    m_app_options = state;
    if (!changed.contains(QStringLiteral("selected_trace_tab")))
        return;
    const QVariant selected = state.value(QStringLiteral("selected_trace_tab"));
    // With no valid value the buttons keep their colours; toInt() would otherwise give 0 and light
    // the first one.
    if (!selected.isValid())
        return;
    highlight(m_buttons, selected.toInt(), *m_controller, false);
}
