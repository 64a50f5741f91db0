#pragma once
// LimitOverlay: the limit lines of the monitor's masks on the spectrum plot (upper lines red,
// lower lines amber, dashed) and the points of the latest capture that failed them (red dots).
// Redraws from the monitor's verdicts and the masks' app option; the failing points are
// rebuilt only when they change. Frequencies Hz, levels dBm. GUI thread only.

#include "core/types/ordered_map.h"

#include <QObject>
#include <QVector>

class QCustomPlot;
class QCPGraph;
class Monitor;
class SpecAController;

class LimitOverlay : public QObject {
    Q_OBJECT
public:
    LimitOverlay(QCustomPlot* plot, SpecAController* controller, Monitor* monitor,
                 QObject* parent = nullptr);

    // The drawn lines (one graph per line) and the failing points, for tests.
    const QVector<QCPGraph*>& line_graphs() const { return m_lines; }
    QCPGraph* failing_graph() const { return m_failing; }

private:
    void masks_changed();
    void verdict_changed();
    void refresh();

    QCustomPlot* m_plot;
    Monitor* m_monitor;
    QVector<QCPGraph*> m_lines;
    QCPGraph* m_failing = nullptr;
    QVector<int> m_failing_points;
};
