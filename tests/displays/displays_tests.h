#pragma once
// The displays area runs several test classes from one executable (main.cpp), sharing the plot
// bench of tests/support: a real controller, a panel widget and the real Plot on it.

#include "support/plot_bench.h"

#include <QVector>

class Trace;

int run_trace_tests(int argc, char** argv);
int run_plot_tests(int argc, char** argv);
int run_plot_gesture_tests(int argc, char** argv);
int run_live_plot_tests(int argc, char** argv);
int run_layer_repaint_tests(int argc, char** argv);
int run_curve_raster_tests(int argc, char** argv);

// The y values the trace's curve holds.
QVector<double> curve_values(const Trace* trace);
QVector<double> curve_keys(const Trace* trace);
