/*
 * Draws a live curve cheaply and supplies the items the user drags on the plot. A curve graph
 * reduces its samples to a few points per pixel column in two stages, keys when the view or the
 * keys change and values when new data arrives, then rasters straight into the image or falls back
 * to the stock drawing. The draggable items share one protocol: a press records where the grab
 * began, moves compute the new place from that record, and the release emits a finished signal.
 * Setting a place from code emits no change signal, so callers can push state in without an echo.
 * A band and a trigger region are each built from a rectangle plus lines that are kept in step
 * with it.
 */
#include "plot_tools.h"

#include "displays/curve_raster.h"
#include "displays/live_plot.h"
#include "widgets/colors.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Four independent chains (two vectors of two where the processor has them) keep the loop from
// waiting on itself.
void column_extent(const double* v, int n, double& lo_out, double& hi_out) {
    // Needs n of at least 1, because v[0] seeds the chains. A NaN later in the data loses its
    // comparison and is skipped, but a NaN in v[0] stays in each chain and comes out as both
    // results.
    int j = 0;
#if defined(__SSE2__)
    __m128d lo0 = _mm_set1_pd(v[0]), lo1 = lo0, hi0 = lo0, hi1 = lo0;
    for (; j + 4 <= n; j += 4) {
        const __m128d a = _mm_loadu_pd(v + j), b = _mm_loadu_pd(v + j + 2);
        // minpd/maxpd give their second operand when unordered, like the comparisons above.
        lo0 = _mm_min_pd(a, lo0);
        lo1 = _mm_min_pd(b, lo1);
        hi0 = _mm_max_pd(a, hi0);
        hi1 = _mm_max_pd(b, hi1);
    }
    // Both branches leave the same four partial results in l and h, so the folding below serves
    // either one.
    double l[4], h[4];
    _mm_storeu_pd(l, lo0);
    _mm_storeu_pd(l + 2, lo1);
    _mm_storeu_pd(h, hi0);
    _mm_storeu_pd(h + 2, hi1);
#else
    double l[4], h[4];
    for (int k = 0; k < 4; ++k)
        l[k] = h[k] = v[0];
    for (; j + 4 <= n; j += 4) {
        for (int k = 0; k < 4; ++k) {
            l[k] = v[j + k] < l[k] ? v[j + k] : l[k];
            h[k] = v[j + k] > h[k] ? v[j + k] : h[k];
        }
    }
#endif
    double lo = l[0], hi = h[0];
    for (int k = 1; k < 4; ++k) {
        lo = l[k] < lo ? l[k] : lo;
        hi = h[k] > hi ? h[k] : hi;
    }
    // Takes the samples that do not fill a group of four: with n = 10 the main loop stops at j = 8
    // and this one reads v[8] and v[9].
    for (; j < n; ++j) {
        lo = v[j] < lo ? v[j] : lo;
        hi = v[j] > hi ? v[j] : hi;
    }
    lo_out = lo;
    hi_out = hi;
}

// Keys must already be in ascending order, since neither path sorts them. Surplus entries in the
// longer vector are ignored.
void write_curve(QCPGraph* graph, const QVector<double>& keys, const QVector<double>& values) {
    const int n = std::min(keys.size(), values.size());
    QSharedPointer<QCPGraphDataContainer> container = graph->data();
    // With an unchanged point count the existing points are overwritten in place, which avoids
    // building and handing over a new vector for each update.
    if (container->size() == n) {
        auto it = container->begin();
        for (int i = 0; i < n; ++i, ++it) {
            it->key = keys[i];
            it->value = values[i];
        }
        return;
    }
    QVector<QCPGraphData> points(n);
    for (int i = 0; i < n; ++i)
        points[i] = QCPGraphData(keys[i], values[i]);
    container->set(points, true);
}

EnvelopeGraph::EnvelopeGraph(QCPAxis* key_axis, QCPAxis* value_axis)
    : QCPGraph(key_axis, value_axis) {
    // The points are already at most four per pixel column.
    setAdaptiveSampling(false);
}

// Records the data and marks what is out of date; the work waits for refresh() at paint time, so
// several updates between two paints cost one reduction. The sharing test comes first because it
// is instant, while comparing the keys walks through them.
void EnvelopeGraph::set_curve(const QVector<double>& keys, const QVector<double>& values) {
    if (values.size() != m_count || (!keys.isSharedWith(m_keys) && keys != m_keys)) {
        m_keys = keys;
        m_count = values.size();
        m_layout_stale = true;
    }
    m_values = values;
    m_values_stale = true;
}

// The refresh has to come first: both drawing paths read the reduced points, and the axis range
// may have changed since the last paint.
void EnvelopeGraph::draw(QCPPainter* painter) {
    refresh();
    m_drawn_direct = draw_direct(painter);
    if (!m_drawn_direct)
        QCPGraph::draw(painter);
}

// Returns false before touching a pixel, so the stock drawing can take over from a clean start.
// True means nothing is left to draw, which includes the case of an empty key range.
bool EnvelopeGraph::draw_direct(QCPPainter* painter) {
    QCPAxis* key = keyAxis();
    QCPAxis* value = valueAxis();
    QPaintDevice* device = painter->device();
    if (!key || !value || key->orientation() != Qt::Horizontal || !device ||
        device->devType() != QInternal::Image)
        return false;
    // The cast relies on the device type check just above.
    QImage* image = static_cast<QImage*>(device);
    // What the stock drawing does for this graph must be a plain line and nothing else.
    const QPen pen = mPen;
    if (!CurveRaster::can_draw(*image) || mLineStyle != lsLine || !mScatterStyle.isNone() ||
        mBrush.style() != Qt::NoBrush || mChannelFillGraph || !mSelection.isEmpty() ||
        pen.style() != Qt::SolidLine || pen.color().alpha() != 255 ||
        (pen.widthF() != 0.0 && pen.widthF() != 1.0) ||
        painter->modes().testFlag(QCPPainter::pmVectorized) ||
        painter->modes().testFlag(QCPPainter::pmNoCaching) ||
        !painter->deviceTransform().isIdentity() ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver ||
        painter->opacity() != 1.0)
        return false;
    // The hint copies the graph's own antialiasing setting to the painter, so it must run before
    // the painter is asked.
    applyDefaultAntialiasingHint(painter);
    if (painter->antialiasing())
        return false;
    // The raster takes a single clip rectangle, so a region made of several rectangles goes to the
    // stock drawing. Without clipping the whole image is the limit.
    QRect clip = image->rect();
    if (painter->hasClipping()) {
        const QRegion region = painter->clipRegion();
        if (region.rectCount() > 1)
            return false;
        clip = region.boundingRect();
    }
    if (key->range().size() <= 0)
        return true;

    const QCPGraphDataContainer& points = *data();
    // The buffer is a member so that its memory is reused from one paint to the next.
    m_pixels.resize(size_t(points.size()));
    QPointF* out = m_pixels.data();
    for (auto it = points.constBegin(); it != points.constEnd(); ++it, ++out)
        *out = QPointF(key->coordToPixel(it->key), value->coordToPixel(it->value));
    CurveRaster raster(*image, clip, pen.color().rgb());
    if (auto* live = dynamic_cast<LivePlot*>(parentPlot()))
        raster.set_damage(live->damage_for(image));
    raster.polyline(m_pixels.data(), int(m_pixels.size()));
    return true;
}

// Brings the reduced points up to date in two steps. A new layout is needed when the keys, the
// axis range or the axis rect's position or length changed; otherwise fresh samples just go into
// the existing layout.
void EnvelopeGraph::refresh() {
    QCPAxis* axis = keyAxis();
    if (!axis || !axis->axisRect())
        return;
    const QRect rect = axis->axisRect()->rect();
    const bool horizontal = axis->orientation() == Qt::Horizontal;
    const int left = horizontal ? rect.left() : rect.top();
    const int width = horizontal ? rect.width() : rect.height();
    if (m_layout_stale || axis->range() != m_laid_range || left != m_laid_left ||
        width != m_laid_width) {
        m_laid_range = axis->range();
        m_laid_left = left;
        m_laid_width = width;
        lay_out();
        m_layout_stale = false;
        // A new layout replaces the points with ones that carry keys but no samples yet, so the
        // values must be written again even if they did not change.
        m_values_stale = true;
    }
    if (m_values_stale && m_values.size() == m_count) {
        write_values();
        m_values_stale = false;
    }
}

// Splits the keys into pieces, each a run of source indices plus the offset of its first output
// point. Runs of more than four points in one pixel column are reduced to four; the others are
// copied. write_values() later follows the same pieces, so the two must agree on the number and
// order of points.
void EnvelopeGraph::lay_out() {
    m_pieces.clear();
    const int n = std::min(int(m_keys.size()), m_count);
    const double* k = m_keys.constData();
    QCPAxis* axis = keyAxis();
    const QCPRange range = axis->range();
    // The pixel column of a key, as the axis maps it when drawing.
    const bool plain = axis->scaleType() == QCPAxis::stLinear && !axis->rangeReversed() &&
                       axis->orientation() == Qt::Horizontal && range.size() > 0;
    // The linear case is computed inline to spare a coordToPixel() call per key. For a range of
    // 100 to 200 over 500 pixels, per_key is 5, so key 101.3 lies 6.5 pixels in and falls in
    // column 6.
    const double per_key = plain ? m_laid_width / range.size() : 0.0;
    auto column = [&](int i) {
        const double px =
            plain ? (k[i] - range.lower) * per_key + m_laid_left : axis->coordToPixel(k[i]);
        return std::floor(px - m_laid_left);
    };
    int first = 0;
    // The last point left of the view and everything before it collapse into that point.
    int lo = 0, hi = n;
    // Binary search for the first point in column 0 or later; it relies on columns that do not
    // decrease with the index.
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (column(mid) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Steps back one point so the line enters from beyond the left edge. For columns -3, -1, 0, 0
    // the search gives lo = 2 and first becomes 1.
    first = std::max(0, lo - 1);
    int offset = 0;
    // Adjacent copied runs merge into one piece. Runs 0 to 2 and 3 to 4 become a single piece 0 to
    // 4 at offset 0; a reduced run 5 to 14 then starts at offset 5 and moves the next offset to 9.
    auto add = [&](int a, int b, bool reduced) {
        if (!reduced && !m_pieces.empty() && !m_pieces.back().reduced &&
            m_pieces.back().last + 1 == a) {
            m_pieces.back().last = b;
        } else {
            m_pieces.push_back({a, b, offset, reduced});
        }
        offset += reduced ? 4 : b - a + 1;
    };
    int i = first;
    // The point left of the view gets its own entry, so it is not grouped by column with others.
    if (i < n && column(i) < 0) {
        add(i, i, false);
        ++i;
    }
    while (i < n) {
        const double c = column(i);
        if (c > m_laid_width) {
            // The first point right of the view ends the line.
            add(i, i, false);
            break;
        }
        int j = i + 1;
        while (j < n && column(j) == c)
            ++j;
        // Four points or fewer are kept as they are, since reducing them would save nothing. With
        // i = 10 and j = 15 there are five, so the run is reduced.
        add(i, j - 1, j - i > 4);
        i = j;
    }

    QVector<QCPGraphData> points(offset);
    for (const Piece& p : m_pieces) {
        QCPGraphData* out = points.data() + p.offset;
        if (p.reduced) {
            // Three points share the first key and the fourth takes the last, which keeps the keys
            // ascending, as the presorted set() below requires.
            out[0].key = out[1].key = out[2].key = k[p.first];
            out[3].key = k[p.last];
        } else {
            for (int j = p.first; j <= p.last; ++j)
                out[j - p.first].key = k[j];
        }
    }
    data()->set(points, true);
}

// Fills in values without touching keys, so the container stays sorted and needs no rebuild.
void EnvelopeGraph::write_values() {
    // Without pieces the container is empty, and its begin() must not be dereferenced.
    if (m_pieces.empty())
        return;
    const double* v = m_values.constData();
    QCPGraphData* out = &*data()->begin();
    for (const Piece& p : m_pieces) {
        QCPGraphData* o = out + p.offset;
        if (!p.reduced) {
            for (int j = p.first; j <= p.last; ++j)
                o[j - p.first].value = v[j];
            continue;
        }
        double lo, hi;
        column_extent(v + p.first, p.last - p.first + 1, lo, hi);
        // First and last samples keep the joins to the neighbouring columns exact, while the
        // extremes between them draw the vertical extent. Samples 3, 9, 1, 5, 4 become 3, 1, 9, 4.
        o[0].value = v[p.first];
        o[1].value = lo;
        o[2].value = hi;
        o[3].value = v[p.last];
    }
}

DraggableLine::DraggableLine(QCustomPlot* plot, Orientation orientation, double value, bool movable)
    : QCPItemStraightLine(plot), m_orientation(orientation), m_movable(movable) {
    // The line's far coordinate is a fraction of the axis rect, so it stays exactly vertical or
    // horizontal whatever the scale of the other axis (Hz against dBm differ by 10^9).
    if (orientation == Orientation::Vertical) {
        point1->setTypeY(QCPItemPosition::ptAxisRectRatio);
        point2->setTypeY(QCPItemPosition::ptAxisRectRatio);
    } else {
        point1->setTypeX(QCPItemPosition::ptAxisRectRatio);
        point2->setTypeX(QCPItemPosition::ptAxisRectRatio);
    }
    // This excludes the line from the plot's selection; mouse events are still delivered to it.
    setSelectable(false);
    // Comes after the coordinate types are set, because the 0 and 1 it writes are meant as
    // fractions of the axis rect.
    set_value(value);
}

void DraggableLine::set_value(double value) {
    m_value = value;
    if (m_orientation == Orientation::Vertical) {
        point1->setCoords(value, 0.0);
        point2->setCoords(value, 1.0);
    } else {
        point1->setCoords(0.0, value);
        point2->setCoords(1.0, value);
    }
}

double DraggableLine::coordinate_at(const QPointF& pixel) const {
    if (m_orientation == Orientation::Vertical)
        return point1->keyAxis()->pixelToCoord(pixel.x());
    return point1->valueAxis()->pixelToCoord(pixel.y());
}

void DraggableLine::mousePressEvent(QMouseEvent* event, const QVariant& details) {
    Q_UNUSED(details)
    if (!m_movable || event->button() != Qt::LeftButton) {
        // An ignored press is passed on to whatever lies beneath, so a fixed line does not block
        // the plot.
        event->ignore();
        return;
    }
    m_dragging = true;
    // Keeps the line from jumping to the pointer. A line at 100 grabbed at 103 stores -3, and
    // moving to 110 puts it at 107.
    m_grab_offset = m_value - coordinate_at(event->position());
    event->accept();
}

void DraggableLine::mouseMoveEvent(QMouseEvent* event, const QPointF& startPos) {
    Q_UNUSED(startPos)
    if (!m_dragging)
        return;
    set_value(coordinate_at(event->position()) + m_grab_offset);
    emit position_changed(m_value);
    parentPlot()->replot(QCustomPlot::rpQueuedReplot);
}

void DraggableLine::mouseReleaseEvent(QMouseEvent* event, const QPointF& startPos) {
    Q_UNUSED(event)
    Q_UNUSED(startPos)
    if (!m_dragging)
        return;
    m_dragging = false;
    // Also emitted after a press and release without any move.
    emit drag_finished(m_value);
}

BandRect::BandRect(QCustomPlot* plot, DraggableBand* band) : QCPItemRect(plot), m_band(band) {
    topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
    bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
    setSelectable(false);
}

// Dragging the body shifts both edges together. The region at the press is kept, and each move
// applies the total shift to it, so rounding does not build up: 10 to 20 grabbed at 12 and moved
// to 15 becomes 13 to 23.
void BandRect::mousePressEvent(QMouseEvent* event, const QVariant& details) {
    Q_UNUSED(details)
    if (!m_band->movable() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_dragging = true;
    m_press_freq = topLeft->keyAxis()->pixelToCoord(event->position().x());
    m_press_region = m_band->region();
    event->accept();
}

void BandRect::mouseMoveEvent(QMouseEvent* event, const QPointF& startPos) {
    Q_UNUSED(startPos)
    if (!m_dragging)
        return;
    const double shift = topLeft->keyAxis()->pixelToCoord(event->position().x()) - m_press_freq;
    m_band->set_region(m_press_region.first + shift, m_press_region.second + shift);
    const auto now = m_band->region();
    // set_region() emits nothing, so the band's signal is raised here on its behalf.
    emit m_band->region_changed(now.first, now.second);
    parentPlot()->replot(QCustomPlot::rpQueuedReplot);
}

void BandRect::mouseReleaseEvent(QMouseEvent* event, const QPointF& startPos) {
    Q_UNUSED(event)
    Q_UNUSED(startPos)
    if (!m_dragging)
        return;
    m_dragging = false;
    const auto now = m_band->region();
    emit m_band->region_change_finished(now.first, now.second);
}

// The rectangle receives a pointer to a band still under construction, which works because its
// constructor merely stores it. The plot owns the three items once they are created.
DraggableBand::DraggableBand(QCustomPlot* plot, const QColor& fill, const QColor& edge,
                             QObject* parent)
    : QObject(parent), m_plot(plot), m_body(new BandRect(plot, this)),
      m_low(new DraggableLine(plot, DraggableLine::Orientation::Vertical, 0.0, true)),
      m_high(new DraggableLine(plot, DraggableLine::Orientation::Vertical, 0.0, true)) {
    m_body->setPen(Qt::NoPen);
    m_body->setBrush(fill);
    const QPen edge_pen(edge, 1);
    m_low->setPen(edge_pen);
    m_high->setPen(edge_pen);
    connect(m_low, &DraggableLine::position_changed, this, &DraggableBand::edge_moved);
    connect(m_high, &DraggableLine::position_changed, this, &DraggableBand::edge_moved);
    connect(m_low, &DraggableLine::drag_finished, this, &DraggableBand::edge_dropped);
    connect(m_high, &DraggableLine::drag_finished, this, &DraggableBand::edge_dropped);
}

// An edge may be dragged past the other, so the lines are sorted on reading: with m_low at 30 and
// m_high at 20 the region is 20 to 30.
QPair<double, double> DraggableBand::region() const {
    const double a = m_low->value();
    const double b = m_high->value();
    return {std::min(a, b), std::max(a, b)};
}

// Sorting here also puts m_low and m_high back in order after a crossing.
void DraggableBand::set_region(double low, double high) {
    m_low->set_value(std::min(low, high));
    m_high->set_value(std::max(low, high));
    place_body();
}

void DraggableBand::place_body() {
    const auto r = region();
    m_body->topLeft->setCoords(r.first, 0.0);
    m_body->bottomRight->setCoords(r.second, 1.0);
}

// The body stands for all three items, as set_on_plot() switches them together.
bool DraggableBand::on_plot() const {
    return m_body->visible();
}

void DraggableBand::set_on_plot(bool on) {
    m_body->setVisible(on);
    m_low->setVisible(on);
    m_high->setVisible(on);
}

// The body asks the band for this flag at each press, whereas the edge lines hold copies that must
// be updated.
void DraggableBand::set_movable(bool movable) {
    m_movable = movable;
    m_low->set_movable(movable);
    m_high->set_movable(movable);
}

void DraggableBand::edge_moved() {
    place_body();
    const auto r = region();
    emit region_changed(r.first, r.second);
}

void DraggableBand::edge_dropped() {
    place_body();
    const auto r = region();
    emit region_change_finished(r.first, r.second);
}

InfiniteLine::InfiniteLine(QCustomPlot* plot, Orientation orientation, double value, bool movable)
    : DraggableLine(plot, orientation, value, movable), m_normal_pen(QCPItemStraightLine::pen()),
      m_hover_pen(QCPItemStraightLine::pen()) {
    // Hover is tracked from the plot's own move signal, since the line has to notice the pointer
    // leaving its zone too. The event filter covers the pointer leaving the widget, after which no
    // moves arrive.
    connect(plot, &QCustomPlot::mouseMove, this, &InfiniteLine::pointer_moved);
    plot->installEventFilter(this);
}

// While hovered the new pen is just stored; setMouseHover() applies it when the hover ends.
void InfiniteLine::setPen(const QPen& pen) {
    m_normal_pen = pen;
    if (!m_hovered) {
        QCPItemStraightLine::setPen(pen);
        parentPlot()->replot(QCustomPlot::rpQueuedReplot);
    }
}

void InfiniteLine::setHoverPen(const QPen& pen) {
    m_hover_pen = pen;
    if (m_hovered) {
        QCPItemStraightLine::setPen(pen);
        parentPlot()->replot(QCustomPlot::rpQueuedReplot);
    }
}

void InfiniteLine::setMouseHover(bool hovered) {
    if (hovered == m_hovered)
        return;
    // The state and pen change before the signals go out, so a slot that sets a pen sees the new
    // hover state. Repeated calls with the same state emit nothing.
    m_hovered = hovered;
    QCPItemStraightLine::setPen(hovered ? m_hover_pen : m_normal_pen);
    if (hovered)
        emit sigHovering(this);
    else
        emit sigHoveringFinished(this);
    parentPlot()->replot(QCustomPlot::rpQueuedReplot);
}

double InfiniteLine::grab_half_width() const {
    // The zone follows the wider pen with a floor of 4 pixels, plus 1. A 1-pixel pen gives 5
    // pixels to each side, a 50-pixel pen gives 26.
    return std::max({4.0, m_normal_pen.widthF() / 2.0, m_hover_pen.widthF() / 2.0}) + 1.0;
}

bool InfiniteLine::within_grab_zone(const QPointF& pixel) const {
    if (!visible() || !layer() || !layer()->visible())
        return false;
    QCPAxis* axis =
        orientation() == Orientation::Vertical ? point1->keyAxis() : point1->valueAxis();
    if (!axis)
        return false;
    const QRect area = axis->axisRect()->rect();
    if (!area.contains(pixel.toPoint()))
        return false;
    const double at = axis->coordToPixel(value());
    const double across = orientation() == Orientation::Vertical ? pixel.x() : pixel.y();
    return std::abs(across - at) <= grab_half_width();
}

double InfiniteLine::selectTest(const QPointF& pos, bool onlySelectable, QVariant* details) const {
    Q_UNUSED(details)
    if (onlySelectable && !selectable())
        return -1;
    // A hit reports distance 0 rather than the real one, because the plot discards hits beyond its
    // selection tolerance and would cut a wide zone short.
    return within_grab_zone(pos) ? 0.0 : -1.0;
}

void InfiniteLine::pointer_moved(QMouseEvent* event) {
    // During a drag the hover state is frozen; otherwise the held button would end it on the first
    // move.
    if (dragging())
        return;
    // Hovered means a left-button press here would start a drag of this line.
    setMouseHover(movable() && event->buttons() == Qt::NoButton &&
                  within_grab_zone(event->position()));
}

bool InfiniteLine::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Leave && !dragging())
        setMouseHover(false);
    // The event is passed on, so the plot still handles the leave itself.
    return QObject::eventFilter(watched, event);
}

SymbolItem::SymbolItem(QCustomPlot* plot)
    : QCPAbstractItem(plot), position(createPosition(QStringLiteral("position"))) {
    setSelectable(false);
}

void SymbolItem::set_point(double key, double value) {
    position->setCoords(key, value);
    m_has_point = true;
}

// Reports a miss everywhere, so the mouse reaches what lies under the symbol.
double SymbolItem::selectTest(const QPointF& pos, bool onlySelectable, QVariant* details) const {
    Q_UNUSED(pos)
    Q_UNUSED(onlySelectable)
    Q_UNUSED(details)
    return -1;
}

void SymbolItem::draw(QCPPainter* painter) {
    if (!m_has_point || m_style.isNone())
        return;
    const QPointF at = position->pixelPosition();
    // The 50-pixel margin lets a symbol centred just outside the clip rect still show the part
    // that reaches in.
    if (!clipRect().adjusted(-50, -50, 50, 50).contains(at.toPoint()))
        return;
    m_style.applyTo(painter, m_style.pen());
    m_style.drawShape(painter, at);
}

triggerControl::triggerControl(QCustomPlot* plot)
    : QCPItemRect(plot),
      fstart_line(new InfiniteLine(plot, InfiniteLine::Orientation::Vertical, -100, true)),
      fstop_line(new InfiniteLine(plot, InfiniteLine::Orientation::Vertical, -100, true)),
      amplitude_line(new InfiniteLine(plot, InfiniteLine::Orientation::Horizontal, -100, true)) {
    m_normal_pen = QPen(WHITE_NUM, 2);
    m_hover_pen = QPen(LIME_NUM, 2);
    setPen(m_normal_pen);
    setBrush(Qt::NoBrush);
    setSelectable(false);
    // The handles are invisible grab zones along the region's edges.
    const QPen handle_pen(QColor(0, 0, 0, 0), 50);
    // Both pens are the same because a handle shows no change of its own; its hover signals
    // recolour the rectangle instead. The 50-pixel width matters through grab_half_width().
    for (InfiniteLine* handle : {fstart_line, fstop_line, amplitude_line}) {
        handle->setPen(handle_pen);
        handle->setHoverPen(handle_pen);
        connect(handle, &InfiniteLine::sigHovering, this, [this] { setPen(m_hover_pen); });
        connect(handle, &InfiniteLine::sigHoveringFinished, this, [this] {
            setPen(m_normal_pen);
            parentPlot()->replot(QCustomPlot::rpQueuedReplot);
        });
        connect(handle, &DraggableLine::position_changed, this,
                [this, handle] { handle_moved(handle); });
        connect(handle, &DraggableLine::drag_finished, this, &triggerControl::handle_released);
    }
    place(0.0, 0.0, 0.0);
}

// Single point where the stored values, the rectangle and the handles are set together. The bottom
// lies at LARGE_NEGATIVE_NUMBER, so the region runs from the amplitude down. It neither emits nor
// replots, which is left to the callers.
void triggerControl::place(double start, double stop, double amp) {
    m_fstart = start;
    m_fstop = stop;
    m_amplitude = amp;
    topLeft->setCoords(start, amp);
    bottomRight->setCoords(stop, LARGE_NEGATIVE_NUMBER);
    fstart_line->set_value(start);
    fstop_line->set_value(stop);
    amplitude_line->set_value(amp);
}

void triggerControl::resize_trigger(double start, double stop, double amp) {
    place(start, stop, amp);
    parentPlot()->replot(QCustomPlot::rpQueuedReplot);
}

void triggerControl::set_on_plot(bool on) {
    setVisible(on);
    for (InfiniteLine* handle : {fstart_line, fstop_line, amplitude_line}) {
        handle->setVisible(on);
        // Ending the hover also returns the rectangle to its normal pen through the signal, so it
        // does not reappear highlighted.
        if (!on)
            handle->setMouseHover(false);
    }
}

// Takes the moved edge from its handle and the other two from the stored values. No replot is
// needed, as the handle queues one after emitting, and placing the handle again emits nothing, so
// there is no loop.
void triggerControl::handle_moved(InfiniteLine* handle) {
    setPen(m_hover_pen);
    double start = m_fstart;
    double stop = m_fstop;
    double amp = m_amplitude;
    if (handle == fstart_line)
        start = handle->value();
    else if (handle == fstop_line)
        stop = handle->value();
    else
        amp = handle->value();
    place(start, stop, amp);
}

void triggerControl::handle_released() {
    setPen(m_normal_pen);
    emit sigNewTriggerRange(this);
}

double triggerControl::selectTest(const QPointF& pos, bool onlySelectable,
                                  QVariant* details) const {
    Q_UNUSED(details)
    if (onlySelectable && !selectable())
        return -1;
    // The whole interior counts as a hit, whereas the stock rectangle without a brush would answer
    // near its outline alone. Normalizing keeps the test working when start lies right of stop.
    const QRectF r = QRectF(topLeft->pixelPosition(), bottomRight->pixelPosition()).normalized();
    return r.contains(pos) ? 0.0 : -1.0;
}

void triggerControl::mousePressEvent(QMouseEvent* event, const QVariant& details) {
    Q_UNUSED(details)
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_dragging = true;
    m_press_coords = {topLeft->keyAxis()->pixelToCoord(event->position().x()),
                      topLeft->valueAxis()->pixelToCoord(event->position().y())};
    m_press_fstart = m_fstart;
    m_press_fstop = m_fstop;
    m_press_amplitude = m_amplitude;
    event->accept();
}

void triggerControl::mouseMoveEvent(QMouseEvent* event, const QPointF& startPos) {
    Q_UNUSED(startPos)
    if (!m_dragging)
        return;
    const double dx = topLeft->keyAxis()->pixelToCoord(event->position().x()) - m_press_coords.x();
    const double dy =
        topLeft->valueAxis()->pixelToCoord(event->position().y()) - m_press_coords.y();
    // Start and stop get the same shift, so the width is kept. From 100, 200 and -50, a move of 10
    // across and 5 up gives 110, 210 and -45.
    place(m_press_fstart + dx, m_press_fstop + dx, m_press_amplitude + dy);
    parentPlot()->replot(QCustomPlot::rpQueuedReplot);
}

void triggerControl::mouseReleaseEvent(QMouseEvent* event, const QPointF& startPos) {
    Q_UNUSED(event)
    Q_UNUSED(startPos)
    if (!m_dragging)
        return;
    m_dragging = false;
    // Listeners hear of a body drag once, at its end; the moves in between just redraw.
    emit sigNewTriggerRange(this);
}
