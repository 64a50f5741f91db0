#pragma once
// LivePlot: the spectrum plot widget, which repaints only the layers whose content follows the
// captures (curves, markers) when nothing else changed since its last full replot. Drawing the
// frame, grid and axes of a large plot costs more than the curves themselves, and between two
// captures they rarely change.
//
// Putting the picture together is the other large cost: each paint blends every layer buffer
// over the whole widget. So the lowest live layer is drawn over a copy of everything below it
// (background and grid, kept from the last full replot) rather than over a transparent buffer;
// a paint then copies that one opaque buffer and blends only the buffers above it that hold
// anything. The pixels are the ones the stacked buffers give. That buffer is an image, so that
// the curves can write their pixels straight into it (EnvelopeGraph).
//
// Captures come faster than a screen shows frames, so the live layers are drawn again at most
// once per frame of the plot's screen (every capture still reaches the traces and markers at
// once; only the drawing waits). And a repaint touches only what changed: the curves note the
// pixels they write, the next repaint puts back just those from the picture below instead of
// copying all of it, and only the pixels of the old and the new curves are painted on the window.
// GUI thread only.

#include "displays/curve_raster.h"

#include <qcustomplot.h>

#include <QElapsedTimer>
#include <QTimer>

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

    // Where a curve drawing straight into `device` notes the pixels it writes; null when that
    // device is not the live curves' buffer (then nothing needs noting).
    PixelDamage* damage_for(const QPaintDevice* device) const;
    // The shortest time between two repaints of the live layers: one frame of the screen, ns.
    qint64 frame_interval_ns() const;
    // The region the last repaint of the live layers asked to be painted (widget pixels).
    QRegion last_live_region() const { return m_last_region; }

    // Repaints of the live layers alone and full replots so far.
    int live_refreshes() const { return m_live_refreshes; }
    int full_replots() const { return m_full_replots; }

    // Whether the last paint copied the lowest live layer's buffer, drawn over what lies below
    // it, instead of stacking every buffer (for tests).
    bool last_paint_composed() const { return m_last_paint_composed; }
    // Off: from the next full replot on, the widget is painted as QCustomPlot stacks its
    // buffers, for comparing with the composed paint (tests).
    void set_compose(bool on) { m_compose = on; }

protected:
    void paintEvent(QPaintEvent* event) override;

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
    // Which paint buffer each layer draws into, as QCustomPlot assigns them.
    std::vector<int> buffer_of_layers(int* count) const;
    // Before a full replot: the lowest live layer gets an image buffer, which can start from
    // what lies below it.
    void prepare_buffers();
    // After a full replot: the picture below the lowest live layer, and that layer drawn again
    // over it.
    void compose_below();
    // Notes which buffers hold nothing, from what their layers show now.
    void note_empty_buffers();
    // Draws a live layer into its buffer as QCPLayer::replot does (the lowest one over the
    // picture below it), but leaves asking for the paint to the caller; false when the buffers
    // must first be set up by a full replot.
    bool draw_layer(QCPLayer* layer);
    // Whether every item of the lowest live layer that shows wrote its pixels itself (and so
    // noted them).
    bool base_drawn_direct() const;

    std::vector<QCPLayer*> m_live;
    // The buffer of the lowest live layer (-1: stacked as usual) and the picture below it.
    int m_base_buffer = -1;
    QCPLayer* m_base_layer = nullptr;
    QImage m_below;
    bool m_below_ready = false;
    std::vector<bool> m_empty;
    bool m_compose = true;
    bool m_last_paint_composed = false;
    Frame m_frame;
    bool m_frame_known = false;
    bool m_refresh_queued = false;
    // Paces the repaints of the live layers to the screen's frames.
    QElapsedTimer m_since_refresh;
    QTimer m_frame_timer;
    QRegion m_last_region;
    bool m_in_live_change = false;
    bool m_full_wanted = false;
    int m_live_refreshes = 0;
    int m_full_replots = 0;
};
