#include "displays_tests.h"

#include "displays/plot_tools.h"
#include "displays/trace.h"
#include "widgets/plot_window_widget.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWheelEvent>

PlotBench::PlotBench()
    : controller(std::make_unique<SpecAController>(nullptr, nullptr)),
      panel(std::make_unique<QWidget>()) {
    plot = new Plot(controller.get(), panel.get());
}

PlotBench::~PlotBench() {
    panel.reset();
}

void PlotBench::go_live(int active_trace) {
    controller->apply_options({{QStringLiteral("iq_plots"), false}});
    controller->apply_settings({{QStringLiteral("center"), values::real(2.45e9)},
                                {QStringLiteral("span"), values::real(1e8)},
                                {QStringLiteral("fstart"), values::real(2.4e9)},
                                {QStringLiteral("fstop"), values::real(2.5e9)}});
    controller->apply_app_options(
        {{QStringLiteral("selected_trace_tab"), values::whole(active_trace)}});
}

void PlotBench::capture(const QVector<double>& power, double fstart, double fstop) {
    const QVector<double> freq = evenly_spaced(fstart, fstop, power.size());
    emit controller->capture_receive(controller->state(), freq, nullptr, power, nullptr,
                                     QVariant());
}

void PlotBench::show() {
    auto* layout = panel.get();
    plot->spectral_window()->setParent(layout);
    plot->spectral_window()->setGeometry(0, 0, 1600, 600);
    layout->resize(1600, 600);
    layout->show();
    plot->spectral_plot()->replot();
}

Trace* PlotBench::trace(int n) const {
    return plot->traces().at(n);
}

// The curve a trace hands its graph (the graph plots it reduced to the view; see test_envelope).
QVector<double> curve_values(const Trace* trace) {
    return trace->curve()->curve_values();
}

QVector<double> curve_keys(const Trace* trace) {
    return trace->curve()->curve_keys();
}

QVector<double> evenly_spaced(double first, double last, int count) {
    QVector<double> out(count);
    for (int i = 0; i < count; ++i)
        out[i] = count == 1 ? first : first + (last - first) * i / (count - 1);
    return out;
}

namespace {

void send_mouse(QCustomPlot* plot, QEvent::Type type, QPointF at, Qt::MouseButton button,
                Qt::MouseButtons held) {
    QMouseEvent event(type, at, plot->mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &event);
}

} // namespace

void press(QCustomPlot* plot, QPointF at, Qt::MouseButton button) {
    send_mouse(plot, QEvent::MouseButtonPress, at, button, button);
}

void move_to(QCustomPlot* plot, QPointF at, Qt::MouseButton held) {
    send_mouse(plot, QEvent::MouseMove, at, Qt::NoButton, held);
}

void release(QCustomPlot* plot, QPointF at, Qt::MouseButton button) {
    send_mouse(plot, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

void drag(QCustomPlot* plot, QPointF from, QPointF to) {
    press(plot, from);
    move_to(plot, (from + to) / 2);
    move_to(plot, to);
    release(plot, to);
}

void wheel(QCustomPlot* plot, QPointF at, int delta) {
    QWheelEvent event(at, plot->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot, &event);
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
    return failures;
}
