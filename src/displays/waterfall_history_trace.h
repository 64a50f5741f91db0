#pragma once
// A spectrum from the waterfall's history drawn on the spectrum plot: the operator clicked a
// moment in the waterfall and sees what was captured then, beside the live traces, with its UTC
// time in a label. Frequencies Hz, levels dBm. GUI thread only.

#include <QObject>
#include <QVector>

#include <functional>

class QCPGraph;
class QCPItemText;
class QCustomPlot;

class WaterfallHistoryTrace : public QObject {
    Q_OBJECT
public:
    // replot: how the plot wants to be redrawn after a change.
    WaterfallHistoryTrace(QCustomPlot* plot, std::function<void()> replot,
                          QObject* parent = nullptr);

    void show_spectrum(double utc_seconds, const QVector<double>& x, const QVector<double>& power);
    void clear();

    bool shown() const;
    double time() const { return m_time; }
    QCPGraph* graph() const { return m_graph; }
    QCPItemText* label() const { return m_label; }

private:
    QCustomPlot* m_plot;
    std::function<void()> m_replot;
    QCPGraph* m_graph;
    QCPItemText* m_label;
    double m_time = 0;
};
