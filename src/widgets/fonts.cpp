/*
 * Derives point sizes from the primary screen's width and builds the style text and bold font of
 * the plots. Width and sizes sit in function-local statics, so the first call fixes them and a
 * later screen change has no effect.
 */
#include "fonts.h"

#include <QGuiApplication>
#include <QScreen>

FontSizes FontSizes::for_screen_width(int screen_width) {
    // Integer arithmetic keeps the truncation exact (11 * 1366 / 1920 is 7.82..., never 8).
    auto scaled = [screen_width](int base) { return base * screen_width / 1920; };
    FontSizes sizes;
    sizes.main_button = scaled(11);
    sizes.warning = scaled(11);
    // At 1366 pixels this is 10 * 1366 / 1920 = 7.
    sizes.control = scaled(10);
    return sizes;
}

int primary_screen_width() {
    static const int width = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->geometry().width() : 1920;
    }();
    return width;
}

const FontSizes& screen_font_sizes() {
    static const FontSizes sizes = FontSizes::for_screen_width(primary_screen_width());
    return sizes;
}

int FONTSIZE_MAIN_BUTTON() {
    return screen_font_sizes().main_button;
}

int FONTSIZE_WARNING() {
    return screen_font_sizes().warning;
}

int FONTSIZE_CONTROL() {
    return screen_font_sizes().control;
}

QString plot_label_style(const QColor& background, const QColor& text) {
    // Each arg() fills the lowest-numbered marker left, so the calls must follow the order %1 to
    // %6.
    return FONTSIZE_PLOT_LABEL.arg(background.red())
        .arg(background.green())
        .arg(background.blue())
        .arg(text.red())
        .arg(text.green())
        .arg(text.blue());
}

QFont MOUSE_LABEL_FONT() {
    QFont font = QGuiApplication::font();
    font.setBold(true);
    return font;
}
