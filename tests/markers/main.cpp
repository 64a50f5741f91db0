#include "markers_tests.h"

#include "displays/marker.h"
#include "widgets/plot_window_widget.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>

QVector<double> evenly_spaced(double first, double last, int count) {
    QVector<double> out(count);
    for (int i = 0; i < count; ++i)
        out[i] = count == 1 ? first : first + (last - first) * i / (count - 1);
    return out;
}

QVector<double> fixture_freqs() {
    QVector<double> f(1001);
    for (int i = 0; i < f.size(); ++i)
        f[i] = 2.4e9 + i * 1e5;
    return f;
}

QVector<double> fixture_powers() {
    QVector<double> p(1001);
    for (int i = 0; i < p.size(); ++i)
        p[i] = -100.0 + 0.002 * i;
    p[3] = -5;
    p[120] = -25;
    p[198] = p[202] = -33;
    p[199] = p[201] = -27;
    p[200] = -20;
    p[499] = p[501] = -36;
    p[500] = -30;
    for (int i = 600; i < 610; ++i)
        p[i] = -25;
    p[799] = p[801] = -45;
    p[800] = -40;
    p[950] = -50;
    p[1000] = -15;
    return p;
}

QVector<double> small_freqs() {
    return evenly_spaced(1e9, 1.049e9, 50);
}

QVector<double> small_powers() {
    QVector<double> p(50);
    for (int i = 0; i < p.size(); ++i)
        p[i] = -100.0 + 0.01 * i;
    p[10] = -30;
    p[25] = -20;
    p[40] = -40;
    p[49] = -10;
    return p;
}

MarkerBench::MarkerBench()
    : controller(std::make_unique<SpecAController>(nullptr, nullptr)),
      panel(std::make_unique<QWidget>()) {
    // As the main panel does, ahead of the Plot: every capture centres the view first.
    QObject::connect(controller.get(), &SpecAController::capture_receive, panel.get(),
                     [this](const SpecAStatePtr&, const QVector<double>& freqs) {
                         if (!freqs.isEmpty())
                             plot->center_view(freqs.first(), freqs.last());
                     });
    plot = new Plot(controller.get(), panel.get());
}

MarkerBench::~MarkerBench() {
    panel.reset();
}

void MarkerBench::go_live() {
    controller->apply_options({{QStringLiteral("iq_plots"), false}});
    controller->apply_settings({{QStringLiteral("center"), values::real(2.45e9)},
                                {QStringLiteral("span"), values::real(1e8)},
                                {QStringLiteral("fstart"), values::real(2.4e9)},
                                {QStringLiteral("fstop"), values::real(2.5e9)}});
    controller->apply_app_options({{QStringLiteral("selected_trace_tab"), values::whole(0)}});
}

void MarkerBench::capture(const QVector<double>& freqs, const QVector<double>& power) {
    emit controller->capture_receive(controller->state(), freqs, nullptr, power, nullptr,
                                     QVariant());
}

void MarkerBench::capture_fixture() {
    capture(fixture_freqs(), fixture_powers());
}

void MarkerBench::show() {
    plot->spectral_window()->setParent(panel.get());
    plot->spectral_window()->setGeometry(0, 0, 1600, 600);
    panel->resize(1600, 600);
    panel->show();
    plot->spectral_plot()->replot();
}

Marker* MarkerBench::marker(int m) const {
    return plot->markers().at(m);
}

OptionMap MarkerBench::marker_options(int m) const {
    return controller->marker_options().value(m);
}

QVariant MarkerBench::option(int m, const char* key) const {
    return marker_options(m).value(QLatin1String(key));
}

void MarkerBench::set(int m, const QStringList& keys, const QVariantList& values) {
    controller->apply_marker_options(m, keys, values);
}

namespace {

void send_mouse(QCustomPlot* plot, QEvent::Type type, QPointF at, Qt::MouseButton button,
                Qt::MouseButtons held) {
    QMouseEvent event(type, at, plot->mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &event);
}

} // namespace

void press(QCustomPlot* plot, QPointF at) {
    send_mouse(plot, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
}

void move_to(QCustomPlot* plot, QPointF at, Qt::MouseButtons held) {
    send_mouse(plot, QEvent::MouseMove, at, Qt::NoButton, held);
}

void release(QCustomPlot* plot, QPointF at) {
    send_mouse(plot, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    values::register_types();
    int failures = 0;
    failures += run_search_tests(argc, argv);
    failures += run_marker_tests(argc, argv);
    failures += run_overlay_tests(argc, argv);
    failures += run_table_tests(argc, argv);
    failures += run_panel_tests(argc, argv);
    failures += run_live_marker_tests(argc, argv);
    failures += run_window_marker_tests(argc, argv);
    return failures;
}
