#pragma once
// The markers area: the searches on a fixture trace, the plot's markers, the overlays, the marker
// table and label, the marker panel and the markers against the simulated analyzer. Several test
// classes share one executable (main.cpp) and the marker bench below.

#include "support/fake_dialogs.h"
#include "support/plot_bench.h"

#include <QStringList>
#include <QVector>

int run_search_tests(int argc, char** argv);
int run_marker_tests(int argc, char** argv);
int run_overlay_tests(int argc, char** argv);
int run_table_tests(int argc, char** argv);
int run_panel_tests(int argc, char** argv);
int run_live_marker_tests(int argc, char** argv);
int run_window_marker_tests(int argc, char** argv);
int run_readout_path_tests(int argc, char** argv);
int run_peak_table_tests(int argc, char** argv);
int run_live_function_tests(int argc, char** argv);

// The fixture trace: 1001 bins from 2.40 to 2.50 GHz (100 kHz apart) over a floor rising from
// -100 to -98 dBm, with a DC spike at bin 3 (-5), peak A at 200 (-20), a lone -25 dBm bin at
// 120, peak B at 500 (-30), a clipped plateau at 600..609 (-25), peak C at 800 (-40), peak D at
// 950 (-50) and a high last bin (-15).
QVector<double> fixture_freqs();
QVector<double> fixture_powers();
// The small trace: 50 bins, floor -100 + 0.01 i, peaks at 10 (-30), 25 (-20), 40 (-40), last
// bin -10.
QVector<double> small_freqs();
QVector<double> small_powers();

// The plot bench with the view following each capture, as in the window, and the marker store
// at hand.
struct MarkerBench : PlotBench {
    MarkerBench() : PlotBench(View::FollowsCaptures) {}

    void capture_fixture();

    OptionMap marker_options(int m) const;
    QVariant option(int m, const char* key) const;
    void set(int m, const QStringList& keys, const QVariantList& values);
};
