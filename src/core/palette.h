#pragma once
// The colour palette shared by the controller (its look attributes) and the widgets. Each colour
// exists as a style-sheet text "rgb(r,g,b)" (plain name) and, where a panel paints or compares
// numbers, as a colour value (name ending in _NUM). Constants only; any thread.

#include <QColor>
#include <QString>
#include <QVector>

namespace colors {

// "rgb(r,g,b)" for a style sheet; the alpha channel is not written.
inline QString css(const QColor& c) {
    return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

} // namespace colors

inline constexpr QColor WHITE_NUM{255, 255, 255};
inline constexpr QColor BLACK_NUM{0, 0, 0};
inline constexpr QColor RED_NUM{202, 0, 15};
inline constexpr QColor GREY_NUM{223, 210, 213};
inline constexpr QColor LIME_NUM{220, 243, 31};
inline constexpr QColor MARKER_HOVER{107, 36, 166};
inline constexpr QColor PLOT_LABEL{255, 84, 0, 200};
inline constexpr QColor CURSOR_COLOR{0, 255, 0};
inline constexpr QColor CURSOR_ON{71, 222, 20};
inline constexpr QColor MINOR_PANEL_BACKGROUND_NUM{214, 226, 254};
inline constexpr QColor SLV_BUTTONS_NUM{64, 64, 64};
inline constexpr QColor SLV_SELECTED_WIDGET_NUM{166, 166, 166};
inline constexpr QColor SLV_PRESET_WIDGET_NUM{255, 170, 0};
inline constexpr QColor SLV_WIDGET_BUTTONS_NUM{127, 127, 127};
inline constexpr QColor SLV_UNSELECTED_WIDGET_NUM{255, 255, 255};

// Default colours of traces 0 to 5: yellow, orange, green, teal, purple, red.
inline const QVector<QColor> TRACE_COLORS{{221, 213, 51}, {255, 84, 0},   {0, 255, 0},
                                          {0, 255, 236},  {107, 36, 166}, {202, 0, 15}};

inline const QString WHITE = colors::css(WHITE_NUM);
inline const QString BLACK = colors::css(BLACK_NUM);
inline const QString MAIN_PANEL_BACKGROUND = QStringLiteral("rgb(60,60,60)");
inline const QString MINOR_PANEL_BACKGROUND = colors::css(MINOR_PANEL_BACKGROUND_NUM);
inline const QString SLV_BUTTONS = colors::css(SLV_BUTTONS_NUM);
inline const QString SLV_SELECTED_WIDGET = colors::css(SLV_SELECTED_WIDGET_NUM);
inline const QString SLV_PRESET_WIDGET = colors::css(SLV_PRESET_WIDGET_NUM);
inline const QString SLV_WIDGET_BUTTONS = colors::css(SLV_WIDGET_BUTTONS_NUM);
inline const QString SLV_CONTROL = QStringLiteral("rgb(152,178,201)");
inline const QString SLV_HEADERS = QStringLiteral("rgb(166,166,166)");
inline const QString SLV_UNSELECTED_WIDGET = colors::css(SLV_UNSELECTED_WIDGET_NUM);
inline const QString SELECTED_CAPTURE = QStringLiteral("rgb(0,170,0)");
inline const QString DISABLED_CAPTURE = QStringLiteral("rgb(160,160,160)");
inline const QString SELECTED_PLOT = QStringLiteral("rgb(48,189,231)");
inline const QString UNSELECTED_PLOT = QStringLiteral("rgb(114,235,235)");
inline const QString CLICKED_BUTTON = QStringLiteral("rgb(243,245,154)");
