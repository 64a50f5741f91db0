#pragma once
// A colour-gradient editor: a bar showing the gradient with draggable colour ticks beside it
// (drag to move, click to add, double-click to pick the colour, right-click to remove, never
// fewer than two), RGB or HSV interpolation, a table of named presets shared by every editor, and
// a lookup table for colouring images. Positions run from 0 to 1; colours carry alpha.
// GUI thread only.

#include "core/types/ordered_map.h"

#include <QColor>
#include <QRgb>
#include <QString>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include <functional>
#include <optional>

struct GradientTick {
    double position = 0.0;
    QColor color;

    bool operator==(const GradientTick& o) const {
        return position == o.position && color == o.color;
    }
};

// A gradient: ticks (in no particular order) and the interpolation mode, "rgb" or "hsv".
struct Gradient {
    QVector<GradientTick> ticks;
    QString mode = QStringLiteral("rgb");

    // Reads the stored form: a list of (position, (r, g, b[, a])) groups or lists. Returns nullopt
    // and a reason in error when the value is not one, a position is not a number in [0, 1], a
    // colour channel is outside 0..255, there are fewer than two ticks or the mode is unknown.
    static std::optional<Gradient> from_ticks_value(const QVariant& ticks,
                                                    const QString& mode = QStringLiteral("rgb"),
                                                    QString* error = nullptr);
    // Reads a map with "ticks" and "mode" (mode defaults to "rgb").
    static std::optional<Gradient> from_map(const OptionMap& map, QString* error = nullptr);
    // The stored form: a list of (position, (r, g, b, a)) groups, ticks sorted by position.
    QVariant ticks_value() const;

    // Ticks sorted by position (stable for equal positions).
    QVector<GradientTick> sorted_ticks() const;
    // The colour at position x (clamped to the outer ticks' colours).
    QColor color_at(double x) const;
    // points colours sampled evenly from 0 to 1, both included.
    QVector<QRgb> lookup_table(int points = 256, bool alpha = false) const;

    bool operator==(const Gradient& o) const { return ticks == o.ticks && mode == o.mode; }

private:
    static QColor color_in(const QVector<GradientTick>& sorted, const QString& mode, double x);
};

class QMenu;

class GradientEditor : public QWidget {
    Q_OBJECT
public:
    // orientation: "bottom" or "top" (horizontal bar, ticks below or above it) or "left" or
    // "right" (vertical bar with position 0 at the bottom, ticks on that side).
    explicit GradientEditor(QWidget* parent = nullptr,
                            const QString& orientation = QStringLiteral("bottom"));

    QString orientation() const { return m_orientation; }
    void setOrientation(const QString& orientation);

    Gradient gradient() const { return m_gradient; }
    // Replaces the gradient; refuses (returns false) one with fewer than two ticks or an unknown
    // mode. Notifies as a finished edit.
    bool setGradient(const Gradient& gradient);
    QVector<GradientTick> ticks() const { return m_gradient.sorted_ticks(); }
    QString colorMode() const { return m_gradient.mode; }
    // "rgb" or "hsv"; anything else is refused.
    bool setColorMode(const QString& mode);
    QVector<QRgb> lookup_table(int points = 256, bool alpha = false) const {
        return m_gradient.lookup_table(points, alpha);
    }

    // Stores or replaces a named gradient in the table all editors share; refuses an invalid one.
    static bool addPreset(const QString& name, const Gradient& gradient);
    static bool addPreset(const QString& name, const OptionMap& gradient);
    static std::optional<Gradient> preset(const QString& name);
    static QStringList presetNames();
    // Applies a stored gradient; false (and no change) for an unknown name.
    bool loadPreset(const QString& name);

    // Replaces the colour dialog that a double-click opens (tests, embedding); the function gets
    // the tick's colour and returns the new one, or nullopt when the choice was cancelled.
    using ColorPicker =
        std::function<std::optional<QColor>(const QColor& current, QWidget* parent)>;
    void setColorPicker(ColorPicker picker);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The colour bar inside the widget (a scale beside it lines its labels up with this).
    QRectF bar_geometry() const { return bar_rect(); }

signals:
    // The gradient changed, also in the middle of a drag.
    void sigGradientChanged();
    // An edit is complete: a drag ended, a tick was added, removed or recoloured, the mode
    // changed or a gradient or preset was loaded.
    void sigGradientChangeFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool vertical() const;
    // Length of the bar along the gradient axis, pixels.
    double axis_length() const;
    double position_at(const QPointF& point) const;
    QPointF tick_point(double position) const;
    // Index into m_gradient.ticks of the tick under point, or -1.
    int tick_at(const QPointF& point) const;
    QRectF bar_rect() const;
    void changed_and_finished();
    void show_menu(const QPoint& global_pos);

    QString m_orientation;
    Gradient m_gradient;
    ColorPicker m_picker;
    int m_drag_tick = -1;
    bool m_drag_moved = false;
};

// The gradient editor of the waterfall and persistence displays.
class PlotGradientWidget : public GradientEditor {
    Q_OBJECT
public:
    explicit PlotGradientWidget(QWidget* parent = nullptr,
                                const QString& orientation = QStringLiteral("bottom"));
};
