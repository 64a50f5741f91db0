#include "displays_tests.h"

#include "displays/plot_tools.h"
#include "displays/trace.h"

#include <QApplication>

// The curve a trace hands its graph (the graph plots it reduced to the view; see test_envelope).
QVector<double> curve_values(const Trace* trace) {
    return trace->curve()->curve_values();
}

QVector<double> curve_keys(const Trace* trace) {
    return trace->curve()->curve_keys();
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    values::register_types();
    int failures = 0;
    failures += run_trace_tests(argc, argv);
    failures += run_plot_tests(argc, argv);
    failures += run_plot_gesture_tests(argc, argv);
    failures += run_live_plot_tests(argc, argv);
    failures += run_layer_repaint_tests(argc, argv);
    failures += run_curve_raster_tests(argc, argv);
    return failures;
}
