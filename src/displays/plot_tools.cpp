#include "plot_tools.h"

#include "widgets/colors.h"

#include <algorithm>

void write_curve(QCPGraph* graph, const QVector<double>& keys, const QVector<double>& values) {
    const int n = std::min(keys.size(), values.size());
    QSharedPointer<QCPGraphDataContainer> container = graph->data();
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
    setSelectable(false);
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
        event->ignore();
        return;
    }
    m_dragging = true;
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
    emit drag_finished(m_value);
}

BandRect::BandRect(QCustomPlot* plot, DraggableBand* band) : QCPItemRect(plot), m_band(band) {
    topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
    bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
    setSelectable(false);
}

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

QPair<double, double> DraggableBand::region() const {
    const double a = m_low->value();
    const double b = m_high->value();
    return {std::min(a, b), std::max(a, b)};
}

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

bool DraggableBand::on_plot() const {
    return m_body->visible();
}

void DraggableBand::set_on_plot(bool on) {
    m_body->setVisible(on);
    m_low->setVisible(on);
    m_high->setVisible(on);
}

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
    connect(plot, &QCustomPlot::mouseMove, this, &InfiniteLine::pointer_moved);
    plot->installEventFilter(this);
}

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
    m_hovered = hovered;
    QCPItemStraightLine::setPen(hovered ? m_hover_pen : m_normal_pen);
    if (hovered)
        emit sigHovering(this);
    else
        emit sigHoveringFinished(this);
    parentPlot()->replot(QCustomPlot::rpQueuedReplot);
}

double InfiniteLine::grab_half_width() const {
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
    return within_grab_zone(pos) ? 0.0 : -1.0;
}

void InfiniteLine::pointer_moved(QMouseEvent* event) {
    if (dragging())
        return;
    // Hovered means a left-button press here would start a drag of this line.
    setMouseHover(movable() && event->buttons() == Qt::NoButton &&
                  within_grab_zone(event->position()));
}

bool InfiniteLine::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Leave && !dragging())
        setMouseHover(false);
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
        if (!on)
            handle->setMouseHover(false);
    }
}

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
    place(m_press_fstart + dx, m_press_fstop + dx, m_press_amplitude + dy);
    parentPlot()->replot(QCustomPlot::rpQueuedReplot);
}

void triggerControl::mouseReleaseEvent(QMouseEvent* event, const QPointF& startPos) {
    Q_UNUSED(event)
    Q_UNUSED(startPos)
    if (!m_dragging)
        return;
    m_dragging = false;
    emit sigNewTriggerRange(this);
}
