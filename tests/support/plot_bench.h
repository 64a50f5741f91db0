#pragma once
// Test support: a real controller and the real Plot on a panel widget, as the window builds them,
// and the mouse on the plot. GUI thread only.

#include "core/controller.h"
#include "core/types/group.h"
#include "displays/plot_widget.h"
#include "widgets/plot_window_widget.h"

#include <qcustomplot.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointF>
#include <QVector>
#include <QWheelEvent>
#include <QWidget>

#include <memory>

class Marker;
class Trace;

inline QVector<double> evenly_spaced(double first, double last, int count) {
    QVector<double> out(count);
    for (int i = 0; i < count; ++i)
        out[i] = count == 1 ? first : first + (last - first) * i / (count - 1);
    return out;
}

struct PlotBench {
    // Kept: the view moves only when a test moves it. FollowsCaptures: as the main panel does,
    // every capture centres the view on its frequencies before the Plot takes it.
    enum class View { Kept, FollowsCaptures };

    explicit PlotBench(View view = View::Kept)
        : controller(std::make_unique<SpecAController>(nullptr, nullptr)),
          panel(std::make_unique<QWidget>()) {
        if (view == View::FollowsCaptures)
            QObject::connect(controller.get(), &SpecAController::capture_receive, panel.get(),
                             [this](const SpecAStatePtr&, const QVector<double>& freqs) {
                                 if (!freqs.isEmpty())
                                     plot->center_view(freqs.first(), freqs.last());
                             });
        plot = new Plot(controller.get(), panel.get());
    }
    ~PlotBench() { panel.reset(); }
    PlotBench(const PlotBench&) = delete;
    PlotBench& operator=(const PlotBench&) = delete;

    // What the plot needs before it draws: general options, an analyzer state (2.4 to 2.5 GHz)
    // and the active trace.
    void go_live(int active_trace = 0) {
        controller->apply_options({{QStringLiteral("iq_plots"), false}});
        controller->apply_settings({{QStringLiteral("center"), values::real(2.45e9)},
                                    {QStringLiteral("span"), values::real(1e8)},
                                    {QStringLiteral("fstart"), values::real(2.4e9)},
                                    {QStringLiteral("fstop"), values::real(2.5e9)}});
        controller->apply_app_options(
            {{QStringLiteral("selected_trace_tab"), values::whole(active_trace)}});
    }
    // One capture broadcast as the controller does, on the given frequencies (Hz).
    void capture(const QVector<double>& freqs, const QVector<double>& power) {
        emit controller->capture_receive(controller->state(), freqs, nullptr, power, nullptr,
                                         QVariant());
    }
    // One spectrum spread evenly over `fstart`..`fstop` (Hz).
    void capture(const QVector<double>& power, double fstart = 2.4e9, double fstop = 2.5e9) {
        capture(evenly_spaced(fstart, fstop, power.size()), power);
    }
    // Shows the panel offscreen at 1600 x 600 and lays the plot out, for mouse work.
    void show() {
        plot->spectral_window()->setParent(panel.get());
        plot->spectral_window()->setGeometry(0, 0, 1600, 600);
        panel->resize(1600, 600);
        panel->show();
        plot->spectral_plot()->replot();
    }

    Trace* trace(int n) const { return plot->traces().at(n); }
    Marker* marker(int m) const { return plot->markers().at(m); }

    std::unique_ptr<SpecAController> controller;
    std::unique_ptr<QWidget> panel;
    Plot* plot = nullptr;
};

// Mouse on a plot, in pixels.
namespace plot_mouse {
inline void send(QCustomPlot* plot, QEvent::Type type, QPointF at, Qt::MouseButton button,
                 Qt::MouseButtons held) {
    QMouseEvent event(type, at, plot->mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &event);
}
} // namespace plot_mouse

inline void press(QCustomPlot* plot, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    plot_mouse::send(plot, QEvent::MouseButtonPress, at, button, button);
}
inline void move_to(QCustomPlot* plot, QPointF at, Qt::MouseButtons held = Qt::LeftButton) {
    plot_mouse::send(plot, QEvent::MouseMove, at, Qt::NoButton, held);
}
inline void release(QCustomPlot* plot, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    plot_mouse::send(plot, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}
inline void drag(QCustomPlot* plot, QPointF from, QPointF to) {
    press(plot, from);
    move_to(plot, (from + to) / 2);
    move_to(plot, to);
    release(plot, to);
}
inline void wheel(QCustomPlot* plot, QPointF at, int delta) {
    QWheelEvent event(at, plot->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot, &event);
}
