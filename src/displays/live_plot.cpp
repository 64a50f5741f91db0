#include "displays/live_plot.h"

#include <QMetaObject>

LivePlot::LivePlot(QWidget* parent) : QCustomPlot(parent) {
    connect(this, &QCustomPlot::afterReplot, this, [this] {
        m_frame = frame();
        m_frame_known = true;
        ++m_full_replots;
    });
}

void LivePlot::set_live_layers(const std::vector<QCPLayer*>& layers) {
    m_live.clear();
    for (QCPLayer* layer : layers) {
        if (!layer)
            continue;
        layer->setMode(QCPLayer::lmBuffered);
        m_live.push_back(layer);
    }
    m_frame_known = false;
}

void LivePlot::request_replot() {
    if (m_in_live_change)
        m_full_wanted = true;
    else
        replot(rpQueuedReplot);
}

void LivePlot::refresh_live() {
    if (m_refresh_queued)
        return;
    m_refresh_queued = true;
    QMetaObject::invokeMethod(
        this, [this] { run_live_refresh(); }, Qt::QueuedConnection);
}

void LivePlot::flush_live() {
    if (m_refresh_queued)
        run_live_refresh();
}

LivePlot::Frame LivePlot::frame() const {
    Frame f;
    f.viewport = viewport();
    if (QCPAxisRect* rect = axisRect())
        f.axis_rect = rect->rect();
    f.x = xAxis ? xAxis->range() : QCPRange();
    f.y = yAxis ? yAxis->range() : QCPRange();
    f.x2 = xAxis2 ? xAxis2->range() : QCPRange();
    f.y2 = yAxis2 ? yAxis2->range() : QCPRange();
    return f;
}

void LivePlot::run_live_refresh() {
    if (!m_refresh_queued)
        return;
    m_refresh_queued = false;
    // A full replot already on its way draws the live layers too.
    if (mReplotQueued)
        return;
    if (m_live.empty() || !m_frame_known || hasInvalidatedPaintBuffers() || !(frame() == m_frame)) {
        replot(rpRefreshHint);
        return;
    }
    for (QCPLayer* layer : m_live)
        layer->replot();
    ++m_live_refreshes;
}
