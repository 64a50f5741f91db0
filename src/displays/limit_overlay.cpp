/*
 * Draws the monitor's enabled limit lines as dashed curves and puts a dot on each trace point that
 * fails a mask. A change of the limit_masks option rebuilds the line curves from nothing, while a
 * new verdict only refills the one scatter graph that holds the dots. Both paths end in refresh().
 */
#include "displays/limit_overlay.h"

#include "core/controller.h"
#include "displays/live_plot.h"
#include "monitor/monitor.h"

#include <qcustomplot.h>

#include <limits>

namespace {

const QColor UPPER_COLOR(230, 40, 40);
const QColor LOWER_COLOR(240, 170, 30);
const QColor FAILING_COLOR(255, 30, 30);
constexpr int FAILING_DOT = 5; // px

} // namespace

LimitOverlay::LimitOverlay(QCustomPlot* plot, SpecAController* controller, Monitor* monitor,
                           QObject* parent)
    : QObject(parent), m_plot(plot), m_monitor(monitor) {
    m_failing = new QCPGraph(plot->xAxis, plot->yAxis);
    m_failing->setName(QStringLiteral("limit_failing"));
    m_failing->setLineStyle(QCPGraph::lsNone);
    m_failing->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssDisc, FAILING_COLOR, FAILING_COLOR, FAILING_DOT));
    m_failing->setSelectable(QCP::stNone);
    m_failing->removeFromLegend();
    connect(monitor, &Monitor::verdict_change, this, &LimitOverlay::verdict_changed);
    connect(controller, &SpecAController::app_change, this,
            [this](const OptionMap&, const QStringList& changed) {
                if (changed.contains(QStringLiteral("limit_masks")))
                    masks_changed();
            });
    // Picks up masks the monitor already holds. It has to come after m_failing is set up, because
    // masks_changed() clears that graph.
    masks_changed();
}

void LimitOverlay::masks_changed() {
    // The plot owns its graphs and removeGraph() deletes them, so the list of pointers is emptied
    // straight afterwards.
    for (QCPGraph* g : m_lines)
        m_plot->removeGraph(g);
    m_lines.clear();
    for (const LimitMask& mask : m_monitor->masks()) {
        if (!mask.enabled)
            continue;
        for (const LimitLine& line : mask.lines) {
            if (!line.enabled)
                continue;
            auto* g = new QCPGraph(m_plot->xAxis, m_plot->yAxis);
            g->setName(QStringLiteral("limit_line"));
            QPen pen(line.type == LimitLine::Type::Upper ? UPPER_COLOR : LOWER_COLOR);
            pen.setStyle(Qt::DashLine);
            pen.setWidth(2);
            g->setPen(pen);
            g->setSelectable(QCP::stNone);
            g->removeFromLegend();
            QVector<double> keys, values;
            // A relative line has no fixed levels, so it is evaluated at each frequency of the
            // mask's reference trace; without a reference the curve stays empty.
            if (line.relative) {
                for (int i = 0; i < std::min(mask.ref_freq.size(), mask.ref_level.size()); ++i) {
                    keys << mask.ref_freq[i];
                    values << line.limit_at(mask.ref_freq[i], mask.ref_freq, mask.ref_level);
                }
            } else {
                for (const LimitPoint& p : line.points) {
                    keys << p.freq;
                    values << p.level;
                }
            }
            // The last argument promises ascending keys, so the line's points and the reference
            // frequencies must already be in frequency order.
            g->setData(keys, values, true);
            m_lines.append(g);
        }
    }
    // The old dots were judged against the previous masks, so they go until the next verdict
    // arrives.
    m_failing_points.clear();
    m_failing->data()->clear();
    refresh();
}

void LimitOverlay::verdict_changed() {
    QVector<int> points;
    for (const Monitor::MaskResult& r : m_monitor->results())
        for (int i = 0; i < r.verdict.failing.size(); ++i)
            if (r.verdict.failing[i])
                points << i;
    // Several masks can fail at the same point: indices 3, 5 from one and 5, 7 from another become
    // 3, 5, 7. Sorting is needed for unique() to find the repeats, and it keeps the dots in trace
    // order.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    // Only a repeated empty result is skipped. The same failing indices as before still need a
    // redraw, since the power at those points may have changed.
    if (points == m_failing_points && points.isEmpty())
        return;
    m_failing_points = points;
    const QVector<double>& f = m_monitor->last_freq();
    const QVector<double>& p = m_monitor->last_power();
    QVector<double> keys, values;
    for (int i : points) {
        // Indices beyond the end of the last trace are dropped.
        if (i < f.size() && i < p.size()) {
            keys << f[i];
            values << p[i];
        }
    }
    m_failing->setData(keys, values, true);
    refresh();
}

void LimitOverlay::refresh() {
    if (auto* live = dynamic_cast<LivePlot*>(m_plot))
        live->refresh_live();
    else
        m_plot->replot(QCustomPlot::rpQueuedReplot);
}
