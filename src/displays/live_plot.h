#pragma once
// LivePlot: the spectrum plot widget, which repaints only the layers whose content follows the
// captures (curves, markers) when nothing else changed since its last full replot. Drawing the
// frame, grid and axes of a large plot costs more than the curves themselves, and between two
// captures they rarely change. GUI thread only.

#include <qcustomplot.h>

#include <vector>

class LivePlot : public QCustomPlot {
public:
    explicit LivePlot(QWidget* parent = nullptr);

    // The layers that change with every capture; each gets its own paint buffer.
    void set_live_layers(const std::vector<QCPLayer*>& layers);
    const std::vector<QCPLayer*>& live_layers() const { return m_live; }

    // Runs `change`, which moves only items on the live layers and the data of their curves. The
    // replots those items ask for meanwhile become one queued repaint of the live layers; a full
    // replot asked for through request_replot() still happens.
    template <class F> void change_live(F&& change) {
        const bool queued = mReplotQueued;
        const bool outer = m_in_live_change;
        mReplotQueued = true;
        m_in_live_change = true;
        change();
        m_in_live_change = outer;
        mReplotQueued = queued;
        if (!outer) {
            if (m_full_wanted) {
                m_full_wanted = false;
                replot(rpQueuedReplot);
            }
            refresh_live();
        }
    }

    // A full replot, queued; inside change_live it is held until the change is done.
    void request_replot();

    // Queues a repaint of the live layers; it becomes a full replot when the axes, the plot's
    // geometry or the layers' buffers changed since the last one.
    void refresh_live();

    // Runs a queued repaint of the live layers now (for benchmarks and tests).
    void flush_live();

    // Repaints of the live layers alone and full replots so far.
    int live_refreshes() const { return m_live_refreshes; }
    int full_replots() const { return m_full_replots; }

private:
    // What the frame of the last full replot was drawn for.
    struct Frame {
        QRect viewport;
        QRect axis_rect;
        QCPRange x, y, x2, y2;
        bool operator==(const Frame& o) const {
            return viewport == o.viewport && axis_rect == o.axis_rect && x == o.x && y == o.y &&
                   x2 == o.x2 && y2 == o.y2;
        }
    };
    Frame frame() const;
    void run_live_refresh();

    std::vector<QCPLayer*> m_live;
    Frame m_frame;
    bool m_frame_known = false;
    bool m_refresh_queued = false;
    bool m_in_live_change = false;
    bool m_full_wanted = false;
    int m_live_refreshes = 0;
    int m_full_replots = 0;
};
