/*
 * Shared building blocks for the look of the panels: backgrounds, labels, group boxes, a captioned
 * number box, and helpers that empty a layout or show and hide a widget. The creating functions
 * return widgets without a parent, so the caller must place them in a layout or give them one.
 * Colours are set either through the palette or through a style sheet, and setting a sheet
 * replaces the one the widget had. The layout helpers share one recursive walk and differ only in
 * what they do to each widget they meet.
 */
#include "gui_style.h"

#include "core/controller.h"
#include "core/program_folders.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLayoutItem>
#include <QPixmapCache>
#include <QWidget>

// The limit is in kilobytes, here 2 MB, and applies to the one pixmap cache of the application, so
// all code that stores pixmaps in it shares this room.
void limit_drawn_control_cache() {
    constexpr int DRAWN_CONTROL_CACHE_KB = 2048;
    QPixmapCache::setCacheLimit(DRAWN_CONTROL_CACHE_KB);
}

QString resource_path(const QString& relative_path) {
    return ProgramFolders::current().shipped_file(relative_path);
}

QImage resource_image(const QString& relative_path) {
    // QImage reports a missing file only as a null image, which is what the panels expect.
    return QImage(resource_path(relative_path));
}

// widget_type is the selector of the rule, so child widgets of that type are styled too. "QLabel"
// and "black" with an empty border_color give "QLabel { background-color: black; }".
void change_widget_background(QWidget* widget, const QString& widget_type,
                              const QString& background_color, const QString& border_color,
                              int border_width) {
    QString rule = QStringLiteral("%1 { background-color: %2;").arg(widget_type, background_color);
    if (!border_color.isEmpty())
        rule += QStringLiteral(" border: %1px solid;").arg(border_width);
    rule += QStringLiteral(" }");
    widget->setStyleSheet(rule);
}

// Returns a widget and a grid that are not yet joined. The caller fills the grid and then installs
// it with setLayout, as initialize_spinbox does; until then nothing owns either of them.
GroupBox initialize_group_box(const SpecAController* /*controller*/,
                              const QString& /*orientation*/) {
    GroupBox box;
    box.widget = new QWidget;
    box.widget->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    // Left unparented: a layout parented to a widget it is not installed on cannot take items.
    box.layout = new QGridLayout;
    box.layout->setSpacing(5);
    box.layout->setContentsMargins(5, 5, 5, 5);
    return box;
}

// Changes only the window role in a copy of the widget's palette, so its other colours stay.
// Without auto-fill a plain child widget would not paint this colour.
void fill_background(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, color);
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

namespace {

QLabel* centred_label(const QString& text, bool bold) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setBold(bold);
    label->setFont(f);
    return label;
}

} // namespace

QLabel* create_title_label(const QString& name, const SpecAController* /*controller*/) {
    QLabel* label = centred_label(name, true);
    label->setStyleSheet(QStringLiteral("background-color: %1;").arg(MINOR_PANEL_BACKGROUND));
    return label;
}

QLabel* create_dialog_label(const QString& name, const SpecAController* /*controller*/) {
    return centred_label(name, true);
}

QLabel* create_text_display_field(const QString& text, const SpecAController* /*controller*/) {
    return centred_label(text, false);
}

// The height is capped at 10 pixels so that the gap does not grow when the layout has room to
// spare.
QLabel* create_space_label() {
    auto* label = new QLabel;
    label->setMaximumHeight(10);
    return label;
}

QLabel* create_item_label(const QString& name, int /*size*/, bool /*bold*/) {
    return new QLabel(name);
}

// Builds a caption and a number box in one row. text_color applies to the caption only; the box is
// white on black. The returned spinbox is a child of the returned widget and is destroyed with it.
SpinBoxRow initialize_spinbox(const SpecAController* controller, int decimals,
                              const QString& unit_string, const QString& label_text, double min_val,
                              double max_val, const QColor& text_color) {
    GroupBox box = initialize_group_box(controller);
    auto* label = new QLabel(label_text, box.widget);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colors::css(text_color)));
    auto* spinbox = new QDoubleSpinBoxPlayback(unit_string, decimals, 0, box.widget);
    spinbox->setMinimumSize(160, 20);
    spinbox->setStyleSheet(QStringLiteral("color: %1; background-color: %2;").arg(WHITE, BLACK));
    spinbox->quiet_update(min_val, max_val);
    box.layout->addWidget(label, 0, 0);
    box.layout->addWidget(spinbox, 0, 1, 1, 2);
    // Installing the grid gives it to the widget, which from here on owns and deletes it.
    box.widget->setLayout(box.layout);
    return {box.widget, spinbox};
}

namespace {

// Takes the items out of layout (and out of any layout nested in it), calling on_widget for each
// widget met.
template <class OnWidget> void take_all(QLayout* layout, OnWidget on_widget) {
    if (!layout)
        return;
    // Taking an item moves the later ones down, so index 0 is the next item each time, until
    // takeAt returns null for an empty layout.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            on_widget(w);
            // Deletes only the layout's wrapper; the widget itself lives on with its parent.
            delete item;
        } else if (QLayout* inner = item->layout()) {
            // Emptied before it is deleted, so on_widget also reaches the widgets inside it.
            take_all(inner, on_widget);
            // A nested layout is its own item; deleting it deletes no widget.
            delete inner;
        } else {
            // What remains are spacers, which belong to nobody once taken out.
            delete item;
        }
    }
}

} // namespace

// The widgets keep their parent and their visibility and can be put into a layout again. Any that
// are visible stay on screen where they last were.
void clear_layout(QLayout* layout) {
    take_all(layout, [](QWidget*) {});
}

// Hiding matters because a widget taken out of its layout would otherwise still be drawn at its
// old place.
void hide_layout(QLayout* layout) {
    take_all(layout, [](QWidget* w) { w->hide(); });
}

void initialize_groupbox_stylesheet(QGroupBox* group_box, const SpecAController* controller,
                                    bool hide, bool border) {
    group_box->setMinimumWidth(250);
    if (hide)
        group_box->hide();
    QString style =
        QStringLiteral("QGroupBox { background-color: %1;").arg(controller->widget_color);
    if (border) {
        const QString edge = QStringLiteral("%1px solid %2")
                                 .arg(controller->widget_border_length)
                                 .arg(controller->border_color);
        // arg() fills every %1 at once, so the three sides get the same edge, for example "1px
        // solid grey". The bottom side is left without one.
        style += QStringLiteral(" border-top: %1; border-left: %1; border-right: %1;").arg(edge);
    }
    style += QStringLiteral(" }");
    group_box->setStyleSheet(style);
}

// Hides the widget when the I/Q data goes to the connector and shows it when it goes to the
// digitizer. Any other path leaves its visibility as it was, as does a broadcast in which the path
// did not change.
void follow_iq_output_path(QWidget* widget, const SpecAStatePtr& state,
                           const QStringList& changed) {
    if (!widget || !state || !changed.contains(QStringLiteral("device_settings.iq_output_path")))
        return;
    const QString path = state->device_setting(QStringLiteral("iq_output_path")).toString();
    if (path == QLatin1String("CONNECTOR"))
        widget->hide();
    else if (path == QLatin1String("DIGITIZER"))
        widget->show();
}
