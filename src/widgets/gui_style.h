#pragma once
// Panel helpers: the program version, the lookup of the images shipped with the executable,
// and the small builders every panel makes its group boxes, titles, labels and rows with.
// GUI thread only.

#include "colors.h"
#include "core/state.h"
#include "core/version.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

class QDoubleSpinBoxPlayback;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLayout;
class QWidget;
class SpecAController;

// The program's version text, shown in the window title.
inline const QString VERSION = PROGRAM_VERSION;

// Bounds the toolkit's cache of drawn controls. A button coloured by a style sheet is drawn
// afresh on every repaint and its drawing put in that cache under a new key, never to be used
// again; with the default limit, those dead drawings took about 10 MB over half an hour of mode
// changes. The reusable drawings of the whole window (frames, spin boxes, plain buttons) fit in
// a fraction of this limit. Call once at start-up.
void limit_drawn_control_cache();

// The folder holding the executable, "/" and relative_path; for an installed program whose
// folder lacks the file, the same file in ../share/vantra beside it.
QString resource_path(const QString& relative_path);
// The image at resource_path(relative_path); a missing or unreadable file gives a null image and
// no error.
QImage resource_image(const QString& relative_path);

// Sets one style rule for the Qt class widget_type ("QPushButton", ...) with the background
// colour; a non-empty border_color adds a border of border_width pixels (the colour itself is
// not used, only that one was given).
void change_widget_background(QWidget* widget, const QString& widget_type,
                              const QString& background_color,
                              const QString& border_color = QString(), int border_width = 1);

// Paints the widget's background in one colour (its palette's window colour, filled in before it
// draws).
void fill_background(QWidget* widget, const QColor& color);

// Styles a tool panel's group box: minimum width 250, hidden when hide, background widget_color
// and (with border) a top, left and right border in border_color.
void initialize_groupbox_stylesheet(QGroupBox* group_box, const SpecAController* controller,
                                    bool hide = true, bool border = true);

// A row container: a plain widget (size policy Minimum both ways) and a grid layout with spacing 5
// and margins 5. The layout is not yet set on the widget: the caller fills it and calls
// widget->setLayout(layout), which hands it to the widget. The caller owns the widget. controller
// and orientation are accepted for the panels' convenience and not used.
struct GroupBox {
    QWidget* widget = nullptr;
    QGridLayout* layout = nullptr;
};
GroupBox initialize_group_box(const SpecAController* controller = nullptr,
                              const QString& orientation = QStringLiteral("h"));

// Centred bold panel title on MINOR_PANEL_BACKGROUND.
QLabel* create_title_label(const QString& name, const SpecAController* controller = nullptr);
// Centred bold label of the device information dialog.
QLabel* create_dialog_label(const QString& name, const SpecAController* controller = nullptr);
// Centred label in normal weight.
QLabel* create_text_display_field(const QString& text, const SpecAController* controller = nullptr);
// Empty label at most 10 pixels high.
QLabel* create_space_label();
// Plain row caption; size and bold are accepted and not applied.
QLabel* create_item_label(const QString& name = QString(), int size = 0, bool bold = false);

// A labelled value row: label_text in text_color at (0, 0) and a spin box at (0, 1) spanning two
// columns, white on black, minimum size 160 x 20, range [min_val, max_val] set quietly.
struct SpinBoxRow {
    QWidget* widget = nullptr;
    QDoubleSpinBoxPlayback* spinbox = nullptr;
};
SpinBoxRow initialize_spinbox(const SpecAController* controller, int decimals,
                              const QString& unit_string, const QString& label_text, double min_val,
                              double max_val, const QColor& text_color);

// Takes every item out of the layout; the widgets stay alive and keep their visibility. A null
// layout is ignored.
// Hides a read-out while the I/Q output goes to the connector (nothing is captured then) and shows
// it again when the output returns to the digitizer; other state changes leave it as it is.
void follow_iq_output_path(QWidget* widget, const SpecAStatePtr& state, const QStringList& changed);

void clear_layout(QLayout* layout);
// Takes every item out of the layout and hides each widget among them.
void hide_layout(QLayout* layout);
