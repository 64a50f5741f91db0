#pragma once
// Font sizes scaled to the primary screen's width, and the text styles of the plots. Sizes are in
// points. GUI thread only (needs the application object for the screen and default font).

#include "colors.h"

#include <QFont>
#include <QString>

// Point sizes for a screen of the given width in pixels: each base size times width / 1920,
// truncated to a whole number.
struct FontSizes {
    int main_button = 11;
    int warning = 11;
    int control = 10;

    static FontSizes for_screen_width(int screen_width);
};

// Width of the primary screen in pixels, read once; 1920 when there is no screen.
int primary_screen_width();

// Sizes for the primary screen, computed once on first use.
const FontSizes& screen_font_sizes();

// Capture buttons of the tool column.
int FONTSIZE_MAIN_BUTTON();
// Overload warning of the plot frames (bold).
int FONTSIZE_WARNING();
// The correction panel's controls.
int FONTSIZE_CONTROL();

// Read-out label style: background colour then text colour; the font size stays the default.
inline const QString FONTSIZE_PLOT_LABEL =
    QStringLiteral("QLabel { background-color: rgb(%1,%2,%3); color: rgb(%4,%5,%6); }");
QString plot_label_style(const QColor& background, const QColor& text);

// Text colour of the plots' "Power" axis labels; the size stays the default.
inline constexpr QColor FONTSIZE_PLOT_AXIS_LABEL = GREY_NUM;

// Font of the plot annotations: the default font in bold.
QFont MOUSE_LABEL_FONT();
