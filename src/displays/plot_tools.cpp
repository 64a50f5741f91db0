#include "plot_tools.h"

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
