/*
 * Builds the synthetic traces that the marker tests search, gives the bench short ways to read and
 * set marker options through its controller, and runs the test groups one after another in a
 * single process. The traces are computed afresh on each call, so a test may alter its copy.
 */
#include "markers_tests.h"

#include <QApplication>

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
    // The shoulders make this peak five bins wide, falling from -20 to -27 and then -33 on both
    // sides, unlike the lone bin at 120.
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

void MarkerBench::capture_fixture() {
    capture(fixture_freqs(), fixture_powers());
}

OptionMap MarkerBench::marker_options(int m) const {
    return controller->marker_options().value(m);
}

// The live function tests take an invalid result to mean that the marker has no value yet.
QVariant MarkerBench::option(int m, const char* key) const {
    return marker_options(m).value(QLatin1String(key));
}

void MarkerBench::set(int m, const QStringList& keys, const QVariantList& values) {
    controller->apply_marker_options(m, keys, values);
}

// The application object must exist before a test creates a widget. A failing group does not stop
// the later ones, as the counts are summed.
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
    failures += run_readout_path_tests(argc, argv);
    failures += run_peak_table_tests(argc, argv);
    failures += run_live_function_tests(argc, argv);
    return failures;
}
