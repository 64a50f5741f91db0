#pragma once
// The markers area: the searches on a fixture trace, the plot's markers, the overlays, the marker
// table and label, the marker panel and the markers against the simulated analyzer. Several test
// classes share one executable (main.cpp) and the small bench below.

#include "core/controller.h"
#include "core/dialogs.h"
#include "core/types/group.h"
#include "displays/plot_widget.h"

#include <QPointF>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <memory>

class Marker;
class QCustomPlot;

int run_search_tests(int argc, char** argv);
int run_marker_tests(int argc, char** argv);
int run_overlay_tests(int argc, char** argv);
int run_table_tests(int argc, char** argv);
int run_panel_tests(int argc, char** argv);
int run_live_marker_tests(int argc, char** argv);
int run_window_marker_tests(int argc, char** argv);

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
QVector<double> evenly_spaced(double first, double last, int count);

// Answers file questions with `answer` and records the boxes; never blocks.
class DialogStandIn : public Dialogs {
public:
    void warning(const QString& title, const QString& text) override {
        boxes << QStringLiteral("warning|%1|%2").arg(title, text);
    }
    void information(const QString& title, const QString& text) override {
        boxes << QStringLiteral("information|%1|%2").arg(title, text);
    }
    QString open_file_name(const QString&, const QString&, const QString&) override {
        return answer;
    }
    QString save_file_name(const QString& title, const QString& directory,
                           const QString& filter) override {
        asked << QStringList{title, directory, filter};
        return answer;
    }
    QStringList boxes;
    QList<QStringList> asked;
    QString answer;
};

// A controller and the real Plot on a panel widget, as the window builds them.
struct MarkerBench {
    MarkerBench();
    ~MarkerBench();

    // General options, an analyzer state (2.40 to 2.50 GHz) and trace 0 active.
    void go_live();
    // One capture broadcast as the controller does; the frequency axis follows the capture.
    void capture(const QVector<double>& freqs, const QVector<double>& power);
    void capture_fixture();
    // Shows the panel offscreen at 1600 x 600, for mouse work.
    void show();

    Marker* marker(int m) const;
    OptionMap marker_options(int m) const;
    QVariant option(int m, const char* key) const;
    void set(int m, const QStringList& keys, const QVariantList& values);

    std::unique_ptr<SpecAController> controller;
    std::unique_ptr<QWidget> panel;
    Plot* plot = nullptr;
};

// Mouse on a plot, in pixels.
void press(QCustomPlot* plot, QPointF at);
void move_to(QCustomPlot* plot, QPointF at, Qt::MouseButtons held = Qt::LeftButton);
void release(QCustomPlot* plot, QPointF at);
