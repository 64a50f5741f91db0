#pragma once
// The displays area runs several test classes from one executable (main.cpp), sharing a small
// bench: a real controller, a panel widget and the real Plot on it.

#include "core/controller.h"
#include "core/types/group.h"
#include "displays/plot_widget.h"

#include <QPointF>
#include <QVector>
#include <QWidget>

#include <memory>

class Trace;
class QCustomPlot;

int run_trace_tests(int argc, char** argv);
int run_plot_tests(int argc, char** argv);
int run_plot_gesture_tests(int argc, char** argv);
int run_live_plot_tests(int argc, char** argv);
int run_layer_repaint_tests(int argc, char** argv);

struct PlotBench {
    PlotBench();
    ~PlotBench();

    // What the plot needs before it draws: general options, an analyzer state (2.4 to 2.5 GHz)
    // and the active trace.
    void go_live(int active_trace = 0);
    // One spectrum over `fstart`..`fstop` (Hz), broadcast as the controller does.
    void capture(const QVector<double>& power, double fstart = 2.4e9, double fstop = 2.5e9);
    // Shows the panel offscreen at 1600 x 600 and lays the plot out, for mouse work.
    void show();

    Trace* trace(int n) const;

    std::unique_ptr<SpecAController> controller;
    std::unique_ptr<QWidget> panel;
    Plot* plot = nullptr;
};

// The y values the trace's curve holds.
QVector<double> curve_values(const Trace* trace);
QVector<double> curve_keys(const Trace* trace);
QVector<double> evenly_spaced(double first, double last, int count);

// Left-button press, moves and release on the plot, in pixels.
void press(QCustomPlot* plot, QPointF at, Qt::MouseButton button = Qt::LeftButton);
void move_to(QCustomPlot* plot, QPointF at, Qt::MouseButton held = Qt::LeftButton);
void release(QCustomPlot* plot, QPointF at, Qt::MouseButton button = Qt::LeftButton);
void drag(QCustomPlot* plot, QPointF from, QPointF to);
void wheel(QCustomPlot* plot, QPointF at, int delta);
