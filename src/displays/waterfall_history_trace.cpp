/*
 * Overlays one stored spectrum on the plot as a dashed curve, with a label giving its UTC time.
 * The curve and label are created once, hidden, and afterwards only filled and switched on or off;
 * the curve's visibility is the sole record of whether something is shown. The plot owns both, so
 * it must outlive any call made here. Changes reach the screen through the replot callback, which
 * may be empty.
 */
#include "displays/waterfall_history_trace.h"

#include <QDateTime>
#include <qcustomplot.h>

#include <cmath>

namespace {

const QColor HISTORY_COLOR{120, 200, 255};

} // namespace

WaterfallHistoryTrace::WaterfallHistoryTrace(QCustomPlot* plot, std::function<void()> replot,
                                             QObject* parent)
    : QObject(parent), m_plot(plot), m_replot(std::move(replot)) {
    m_graph = plot->addGraph();
    m_graph->setName(QStringLiteral("history"));
    m_graph->setPen(QPen(HISTORY_COLOR, 1, Qt::DashLine));
    m_graph->setAdaptiveSampling(true);
    m_graph->setVisible(false);
    m_label = new QCPItemText(plot);
    m_label->setObjectName(QStringLiteral("history_trace_label"));
    // Placed as a fraction of the axis rectangle, so the label stays in the top right corner when
    // the axes are zoomed.
    m_label->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_label->position->setCoords(0.99, 0.02);
    m_label->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    m_label->setColor(HISTORY_COLOR);
    m_label->setVisible(false);
}

void WaterfallHistoryTrace::show_spectrum(double utc_seconds, const QVector<double>& x,
                                          const QVector<double>& power) {
    if (x.size() != power.size() || x.isEmpty())
        return;
    m_time = utc_seconds;
    // The last argument promises that x is already rising, which spares QCustomPlot a sort;
    // unsorted frequencies must not be passed.
    m_graph->setData(x, power, true);
    m_graph->setVisible(true);
    m_label->setText(QStringLiteral("From history: %1 UTC")
                         .arg(QDateTime::fromMSecsSinceEpoch(
                                  static_cast<qint64>(std::floor(utc_seconds * 1000)), Qt::UTC)
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));
    m_label->setVisible(true);
    if (m_replot)
        m_replot();
}

void WaterfallHistoryTrace::clear() {
    if (!shown())
        return;
    m_graph->data()->clear();
    m_graph->setVisible(false);
    m_label->setVisible(false);
    if (m_replot)
        m_replot();
}

bool WaterfallHistoryTrace::shown() const {
    return m_graph->visible();
}
