#pragma once
// Small items of our own on the spectrum plot: a straight line the operator may drag (cursors,
// threshold line), a line that also changes its pen while the pointer hovers over it (marker grab
// lines, trigger handles), a one-point symbol (marker symbols), the level-trigger region and a
// frequency band with draggable edges that can also be dragged whole (channel-power and
// occupied-bandwidth bands), plus the in-place curve writer and the reduced curve the traces use.
// Positions are plot coordinates (Hz on x, dBm on y). GUI thread only.

#include <qcustomplot.h>

#include <QObject>
#include <QPair>
#include <QVector>

#include <vector>

// Writes x/y into the graph's existing data container, reusing its storage when the point count
// is unchanged, so that a 500 000-point capture does not reallocate the curve each time. The
// keys must be ascending (frequency or time axes are).
void write_curve(QCPGraph* graph, const QVector<double>& keys, const QVector<double>& values);

// Smallest and largest of n >= 1 values, as `x < lo ? x : lo` and `x > hi ? x : hi` would find
// them: a NaN after the first value is passed over, a NaN first value stays.
void column_extent(const double* v, int n, double& lo, double& hi);

// A graph that shows a long curve through a few points per pixel column. For each column of the
// key axis it plots the column's first point, its minimum, its maximum and its last point (fewer
// when the column holds fewer), so every column shows exactly the curve's envelope there and the
// lines between columns are the curve's own; one point on either side of the view keeps the line
// running to the edges. The points are brought up to date when the graph is drawn: their keys
// only when the curve's keys, the key range or the plot width change, their values when the
// curve's values do. data() holds the plotted points; curve_keys()/curve_values() the curve.
class EnvelopeGraph : public QCPGraph {
    Q_OBJECT
public:
    EnvelopeGraph(QCPAxis* key_axis, QCPAxis* value_axis);

    // The curve to show: ascending keys and their values, equal length. Shares both vectors.
    void set_curve(const QVector<double>& keys, const QVector<double>& values);
    const QVector<double>& curve_keys() const { return m_keys; }
    const QVector<double>& curve_values() const { return m_values; }
    // Lets go of the curve's values until the next set_curve, so that their owner can write them
    // in place instead of copying them; nothing is drawn differently meanwhile (the plotted
    // points stay as they are).
    void release_values() { m_values = QVector<double>(); }
    // Brings the plotted points up to date now (drawing does it by itself).
    void refresh();
    // Whether the last drawing wrote the line's pixels itself (see draw_direct) rather than
    // through the painter.
    bool last_drawn_direct() const { return m_drawn_direct; }

protected:
    void draw(QCPPainter* painter) override;

private:
    // Draws the line straight into the image the painter paints on, when it is a plain solid
    // line of one pixel without antialiasing, on an image the painter does not transform;
    // false (nothing drawn) otherwise.
    bool draw_direct(QCPPainter* painter);

    // A run of curve points [first, last] plotted either one by one or as first, minimum,
    // maximum and last, from position `offset` of the plotted points on.
    struct Piece {
        int first;
        int last;
        int offset;
        bool reduced;
    };
    void lay_out();
    void write_values();

    QVector<double> m_keys;
    QVector<double> m_values;
    int m_count = 0;
    std::vector<Piece> m_pieces;
    bool m_layout_stale = true;
    bool m_values_stale = true;
    QCPRange m_laid_range;
    int m_laid_left = 0;
    int m_laid_width = -1;
    std::vector<QPointF> m_pixels;
    bool m_drawn_direct = false;
};

// A line across the whole plot, vertical (at a frequency) or horizontal (at a power). "On the
// plot" is visibility: a hidden line is neither drawn nor hit by the mouse.
class DraggableLine : public QCPItemStraightLine {
    Q_OBJECT
public:
    enum class Orientation { Vertical, Horizontal };

    DraggableLine(QCustomPlot* plot, Orientation orientation, double value, bool movable);

    Orientation orientation() const { return m_orientation; }
    // Frequency (vertical) or power (horizontal) of the line.
    double value() const { return m_value; }
    // Moves the line without emitting anything: only the operator's gestures are reported.
    void set_value(double value);
    bool movable() const { return m_movable; }
    void set_movable(bool movable) { m_movable = movable; }
    bool dragging() const { return m_dragging; }

signals:
    // Each step of an operator's drag.
    void position_changed(double value);
    // The operator released the line.
    void drag_finished(double value);

protected:
    void mousePressEvent(QMouseEvent* event, const QVariant& details) override;
    void mouseMoveEvent(QMouseEvent* event, const QPointF& startPos) override;
    void mouseReleaseEvent(QMouseEvent* event, const QPointF& startPos) override;

private:
    double coordinate_at(const QPointF& pixel) const;

    Orientation m_orientation;
    double m_value = 0.0;
    bool m_movable = false;
    bool m_dragging = false;
    double m_grab_offset = 0.0;
};

class DraggableBand;

// The shaded body of a band; a press inside it starts a whole-band drag.
class BandRect : public QCPItemRect {
    Q_OBJECT
public:
    BandRect(QCustomPlot* plot, DraggableBand* band);

protected:
    void mousePressEvent(QMouseEvent* event, const QVariant& details) override;
    void mouseMoveEvent(QMouseEvent* event, const QPointF& startPos) override;
    void mouseReleaseEvent(QMouseEvent* event, const QPointF& startPos) override;

private:
    DraggableBand* m_band;
    double m_press_freq = 0.0;
    QPair<double, double> m_press_region;
    bool m_dragging = false;
};

// A vertical frequency band spanning the whole power axis: shaded body, two draggable edges.
// The band follows the operator's drag live and reports the new edges when the drag ends;
// set_region moves it silently.
class DraggableBand : public QObject {
    Q_OBJECT
public:
    DraggableBand(QCustomPlot* plot, const QColor& fill, const QColor& edge, QObject* parent);

    // Low and high edge in Hz (low <= high).
    QPair<double, double> region() const;
    void set_region(double low, double high);
    bool on_plot() const;
    void set_on_plot(bool on);
    // A band that is not movable ignores the mouse (edges and body).
    bool movable() const { return m_movable; }
    void set_movable(bool movable);

    BandRect* body() const { return m_body; }
    DraggableLine* low_edge() const { return m_low; }
    DraggableLine* high_edge() const { return m_high; }

signals:
    // Each step of an operator's drag.
    void region_changed(double low, double high);
    // The operator dropped an edge or the whole band.
    void region_change_finished(double low, double high);

private:
    friend class BandRect;
    void place_body();
    void edge_moved();
    void edge_dropped();

    QCustomPlot* m_plot;
    BandRect* m_body;
    DraggableLine* m_low;
    DraggableLine* m_high;
    bool m_movable = true;
};

// A draggable line that knows when the pointer is over it: it switches between a normal and a
// hover pen and says so with sigHovering / sigHoveringFinished. Its grab zone is as wide as the
// wider of its two pens (at least 4 pixels) plus one pixel on either side, so a transparent wide
// pen makes an invisible handle. A line that is not movable never counts as hovered.
class InfiniteLine : public DraggableLine {
    Q_OBJECT
public:
    InfiniteLine(QCustomPlot* plot, Orientation orientation, double value, bool movable);

    // Hide the kit's setPen: the drawn pen is the normal or the hover pen by the hover state.
    void setPen(const QPen& pen);
    void setHoverPen(const QPen& pen);
    QPen normal_pen() const { return m_normal_pen; }
    QPen hover_pen() const { return m_hover_pen; }
    bool hovered() const { return m_hovered; }
    void setMouseHover(bool hovered);
    // Half-width of the grab zone across the line, pixels.
    double grab_half_width() const;

    double selectTest(const QPointF& pos, bool onlySelectable,
                      QVariant* details = nullptr) const override;

signals:
    void sigHovering(InfiniteLine* line);
    void sigHoveringFinished(InfiniteLine* line);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pointer_moved(QMouseEvent* event);
    bool within_grab_zone(const QPointF& pixel) const;

    QPen m_normal_pen;
    QPen m_hover_pen;
    bool m_hovered = false;
};

// One scatter symbol at one plot position (or none). It never takes the mouse.
class SymbolItem : public QCPAbstractItem {
    Q_OBJECT
public:
    explicit SymbolItem(QCustomPlot* plot);

    QCPItemPosition* const position;

    void set_style(const QCPScatterStyle& style) { m_style = style; }
    const QCPScatterStyle& style() const { return m_style; }
    void set_point(double key, double value);
    void clear_point() { m_has_point = false; }
    bool has_point() const { return m_has_point; }

    double selectTest(const QPointF& pos, bool onlySelectable,
                      QVariant* details = nullptr) const override;

protected:
    void draw(QCPPainter* painter) override;

private:
    QCPScatterStyle m_style;
    bool m_has_point = false;
};

// The level-trigger region: a band from fstart to fstop (Hz), open at the bottom and closed at the
// trigger level (dBm). It is dragged whole by its body, or resized by three invisible handles on
// its left, right and top edges; the outline turns lime while a handle is hovered or dragged.
// When the operator lets go it emits sigNewTriggerRange; otherwise it moves only through
// resize_trigger.
class triggerControl : public QCPItemRect {
    Q_OBJECT
public:
    // Bottom edge of the region, dBm: far below any visible power.
    static constexpr double LARGE_NEGATIVE_NUMBER = -900000;

    explicit triggerControl(QCustomPlot* plot);

    double fstart() const { return m_fstart; }
    double fstop() const { return m_fstop; }
    double amplitude() const { return m_amplitude; }
    QPen normal_pen() const { return m_normal_pen; }
    QPen hover_pen() const { return m_hover_pen; }

    void resize_trigger(double start, double stop, double amp);
    // Region and handles shown (and grabbable) or not.
    void set_on_plot(bool on);
    bool on_plot() const { return visible(); }

    InfiniteLine* const fstart_line;
    InfiniteLine* const fstop_line;
    InfiniteLine* const amplitude_line;

    double selectTest(const QPointF& pos, bool onlySelectable,
                      QVariant* details = nullptr) const override;

signals:
    void sigNewTriggerRange(triggerControl* region);

protected:
    void mousePressEvent(QMouseEvent* event, const QVariant& details) override;
    void mouseMoveEvent(QMouseEvent* event, const QPointF& startPos) override;
    void mouseReleaseEvent(QMouseEvent* event, const QPointF& startPos) override;

private:
    void place(double start, double stop, double amp);
    void handle_moved(InfiniteLine* handle);
    void handle_released();

    QPen m_normal_pen;
    QPen m_hover_pen;
    double m_fstart = 0.0;
    double m_fstop = 0.0;
    double m_amplitude = 0.0;
    bool m_dragging = false;
    QPointF m_press_coords;
    double m_press_fstart = 0.0;
    double m_press_fstop = 0.0;
    double m_press_amplitude = 0.0;
};
