// The whole window against the simulated analyzer with the waterfall and persistence displays on:
// the default scene's pulsed burst must show as a dashed vertical line and its steady tone as a
// solid one, read from pixel columns of the frames the waterfall paints.

#include "history_tests.h"

#include "support/sim_window.h"

#include "core/controller.h"
#include "displays/persistence_plot_widget.h"
#include "displays/plot_widget.h"
#include "displays/waterfall_history_trace.h"
#include "displays/waterfall_widget.h"
#include "simulator.h"
#include "widgets/plot_window_widget.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int WAIT_MS = 30000;
constexpr double START = 400e6;
constexpr double STOP = 950e6;
constexpr double BURST = 433.92e6; // on 30 % of every 0.2 s
constexpr double BURST_PERIOD = 0.2;
constexpr double TONE = 915e6; // always on

// Table entry of a colour: the nearest entry of the lookup table.
int entry_of(QRgb colour, const QVector<QRgb>& table) {
    // The distance is the sum of the red, green and blue differences; alpha is left out. A colour
    // that is not exactly in the table still gets an index, and on a tie the lower index stays
    // because only a strictly smaller distance replaces it.
    int best = 0;
    int best_d = INT_MAX;
    for (int i = 0; i < table.size(); ++i) {
        const int d = std::abs(qRed(colour) - qRed(table[i])) +
                      std::abs(qGreen(colour) - qGreen(table[i])) +
                      std::abs(qBlue(colour) - qBlue(table[i]));
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

} // namespace

class TestLiveHistory : public QObject {
    Q_OBJECT

private slots:
    void burst_is_dashed_and_tone_solid() {
        SimulatorOptions options;
        options.scene.spurs = {};
        SimWindow rig;
        QString error;
        QVERIFY2(rig.start(options, WAIT_MS, &error), qPrintable(error));
        MainWindow* window = rig.window.get();
        SpecAController* controller = rig.controller();
        Plot* plot = rig.plot();
        window->resize(1600, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), WAIT_MS);

        controller->apply_settings({{"center", (START + STOP) / 2},
                                    {"span", STOP - START},
                                    {"fstart", START},
                                    {"fstop", STOP}});
        controller->apply_plot_options({{"waterfall_levels", QString("manual")},
                                        {"waterfall_min", -160.0},
                                        {"waterfall_max", 10.0}});
        controller->apply_options({{"waterfall_plot", true}, {"persistence_plot", true}});
        ThreadedWaterfallPlotWidget* waterfall = plot->waterfall_window();
        QTRY_VERIFY_WITH_TIMEOUT(waterfall->isVisible(), WAIT_MS);
        // Every capture as it arrived, to compare a moment looked back to with.
        QTemporaryDir history;
        waterfall->use_history_folder(history.path());
        QVector<QVector<double>> captured;
        connect(controller, &SpecAController::capture_receive, this,
                [&](const SpecAStatePtr&, const QVector<double>&, const DataPacket*,
                    const QVector<double>& power, const UsableBins*, const QVariant&) {
                    captured.append(
                        power_resample_smaller(power, WaterfallModel::DEFAULT_MAX_BINS));
                });
        QVERIFY(plot->persistence_window()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(waterfall->renderer()->thread_running(), WAIT_MS);

        // Enough rows of the new window on screen, the newest of them showing the burst both on
        // and off: a sweep pace near a whole fraction of the burst's period keeps the burst at
        // much the same phase for many rows, so rows keep coming until the pace's own jitter has
        // moved it.
        const int wanted = 40;
        // Levels -160..10 dBm: entry 140 is about -67 dBm, well above the noise, below the
        // tone (-50 dBm) and the burst (-35 dBm).
        const int threshold = 140;
        QImage frame;
        QVector<double> x;
        QVector<QRgb> table;
        auto lit = [&](double f, int y) {
            const int centre =
                static_cast<int>((f - x.first()) / (x.last() - x.first()) * (frame.width() - 1));
            int best = 0;
            for (int c = std::max(0, centre - 3); c <= std::min(frame.width() - 1, centre + 3); ++c)
                best = std::max(best, entry_of(frame.pixel(c, y), table));
            return best >= threshold;
        };
        auto on_screen = [&] {
            const auto shown_x = plot->waterfall_data()->get_x_data();
            frame = waterfall->image_widget()->frame();
            if (!shown_x || std::abs(shown_x->first() - START) >= 5e6 ||
                std::abs(shown_x->last() - STOP) >= 5e6 ||
                waterfall->renderer()->source_row_count() < wanted ||
                frame.size() != waterfall->image_widget()->size())
                return false;
            x = *shown_x;
            table = waterfall->renderer()->lookup_table();
            const int rows = std::min(wanted, frame.height());
            int on = 0, edges = 0;
            for (int y = 0; y < rows; ++y) {
                on += lit(BURST, y);
                edges += y > 0 && lit(BURST, y) != lit(BURST, y - 1);
            }
            return on >= 2 && on <= rows - 2 && edges >= 2;
        };
        QVERIFY(QTest::qWaitFor(on_screen, 120000));

        const int rows = std::min(wanted, frame.height());
        int tone_rows = 0;
        int burst_rows = 0;
        int burst_edges = 0;
        bool previous = lit(BURST, 0);
        for (int y = 0; y < rows; ++y) {
            tone_rows += lit(TONE, y);
            const bool on = lit(BURST, y);
            burst_rows += on;
            burst_edges += on != previous;
            previous = on;
        }
        const QString counts = QStringLiteral("tone %1, burst %2, edges %3 of %4 rows")
                                   .arg(tone_rows)
                                   .arg(burst_rows)
                                   .arg(burst_edges)
                                   .arg(rows);
        qInfo("%s", qPrintable(counts));
        QVERIFY2(tone_rows >= rows - 1, qPrintable(counts));
        QVERIFY2(burst_rows >= 2 && burst_rows <= rows - 2 && burst_edges >= 2, qPrintable(counts));

        // The time axis shows the burst's period: the rows where it switches on lie whole
        // periods apart, to within one capture (a burst shows from the first capture after it
        // starts). Oldest row at the bottom.
        _WaterfallImageWidget* image = waterfall->image_widget();
        QVector<double> onsets;
        double longest_gap = 0;
        for (int y = rows - 2; y >= 0; --y) {
            const auto t = waterfall->renderer()->row_time(y);
            const auto before = waterfall->renderer()->row_time(y + 1);
            QVERIFY(t && before);
            longest_gap = std::max(longest_gap, *t - *before);
            if (lit(BURST, y) && !lit(BURST, y + 1))
                onsets.append(*t);
        }
        QVERIFY2(onsets.size() >= 2, qPrintable(counts));
        QVERIFY(image->readout_text(QPoint(0, 0)).contains("UTC"));
        // Every onset is a whole number of periods after the first, late by less than a
        // capture: their phases within the period lie within one capture's time of each other.
        QVector<double> phases;
        for (double t : onsets)
            phases.append(std::fmod(t - onsets.first(), BURST_PERIOD));
        std::sort(phases.begin(), phases.end());
        double widest_gap = BURST_PERIOD - (phases.last() - phases.first());
        for (int i = 1; i < phases.size(); ++i)
            widest_gap = std::max(widest_gap, phases[i] - phases[i - 1]);
        const double spread = BURST_PERIOD - widest_gap;
        const QString what = QStringLiteral("%1 onsets, phases spread over %2 s, captures up to "
                                            "%3 s apart")
                                 .arg(onsets.size())
                                 .arg(spread)
                                 .arg(longest_gap);
        qInfo("%s", qPrintable(what));
        QVERIFY2(spread <= longest_gap + 0.005, qPrintable(what));
        // A quiet column stays dark.
        int quiet_rows = 0;
        for (int y = 0; y < rows; ++y)
            quiet_rows += lit(700e6, y);
        QVERIFY2(quiet_rows == 0, qPrintable(QString::number(quiet_rows)));

        // The persistence display has the newest trace at full brightness, reaching higher at the
        // tone than in a quiet stretch.
        PersistencePlotWidget* persistence = plot->persistence_plot();
        const QSize area = persistence->accumulated_size();
        QVERIFY(area.width() > 0);
        const QCPRange view = persistence->xAxis->range();
        auto top_hit = [&](double f) {
            const int centre = static_cast<int>((f - view.lower) / view.size() * area.width());
            int top = area.height();
            for (int c = std::max(0, centre - 2); c <= std::min(area.width() - 1, centre + 2); ++c)
                for (int r = 0; r < area.height(); ++r)
                    if (persistence->accumulated(c, r) >= 0.999f) {
                        top = std::min(top, r);
                        break;
                    }
            return top;
        };
        const int tone_top = top_hit(TONE);
        const int quiet_top = top_hit(700e6);
        QVERIFY2(tone_top + area.height() / 20 < quiet_top,
                 qPrintable(QStringLiteral("tone %1, quiet %2").arg(tone_top).arg(quiet_top)));

        // Looked back to, a clicked moment's spectrum on the plot above is what was captured then
        // (levels kept as 32-bit floats), and live rows keep coming meanwhile.
        const int stored = int(captured.size());
        waterfall->scroll_rows(30);
        QVERIFY(!waterfall->live());
        QTest::mouseClick(waterfall->image_widget(), Qt::LeftButton, {}, QPoint(5, 10));
        WaterfallHistoryTrace* from_history = plot->history_trace();
        QVERIFY(from_history->shown());
        QCOMPARE(from_history->time(), waterfall->row_at(10)->timestamp);
        QVector<double> shown;
        for (auto it = from_history->graph()->data()->constBegin();
             it != from_history->graph()->data()->constEnd(); ++it)
            shown.append(it->value);
        int matches = 0;
        for (const QVector<double>& c : captured) {
            if (c.size() != shown.size())
                continue;
            double worst = 0;
            for (int i = 0; i < c.size(); ++i)
                worst = std::max(worst, std::abs(c[i] - shown[i]));
            matches += worst < 1e-3;
        }
        QCOMPARE(matches, 1);
        QTRY_VERIFY_WITH_TIMEOUT(captured.size() > stored + 3, WAIT_MS);
        QVERIFY(!waterfall->live());
        QVERIFY(waterfall->history_store()->time_span()->second > *waterfall->history_time());

        window->close();
        rig.window.reset();
    }
};

REGISTER_TEST(TestLiveHistory);
#include "test_live_history.moc"
