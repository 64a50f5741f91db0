// The whole window against the simulated analyzer: a tone lands on the same pixel column of the
// window in the spectrum plot and in the waterfall, at several window widths and with power
// labels of different widths, read from the pixels both displays paint.

#include "history_tests.h"

#include "support/sim_window.h"

#include "core/controller.h"
#include "displays/plot_widget.h"
#include "displays/trace.h"
#include "displays/waterfall_axes.h"
#include "displays/waterfall_widget.h"
#include "simulator.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QSignalSpy>
#include <QTest>
#include <qcustomplot.h>

#include <memory>

namespace {

constexpr int WAIT_MS = 60000;
// A span whose captures the waterfall keeps unreduced (fewer than 6000 bins), about four bins a
// pixel on a wide screen, where the spectrum's curve changes how it draws a pixel's bins.
constexpr double START = 400e6;
constexpr double STOP = 700e6;
// Near the start, mid-span and near the stop: a shift or a stretch shows at one of them.
const QVector<double> TONES{430e6, 550e6, 680e6};
constexpr int SEARCH = 25; // px either side of where the tone is expected

// Window columns of the spectrum's peak near x_expected (window coordinates): the columns whose
// trace pixel stands highest (a tone wider than a pixel can top out on two neighbours).
std::optional<QPair<int, int>> spectrum_peak(QCustomPlot* plot, const QColor& trace, int x_expected,
                                             QWidget* window) {
    const QImage image = plot->grab().toImage();
    const QRect area = plot->axisRect()->rect();
    const int centre = plot->mapFrom(window, QPoint(x_expected, 0)).x();
    int best_y = INT_MAX;
    QVector<int> best_x;
    for (int x = std::max(area.left(), centre - SEARCH);
         x <= std::min(area.right(), centre + SEARCH); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (QColor(image.pixel(x, y)).rgb() == trace.rgb()) {
                if (y < best_y) {
                    best_y = y;
                    best_x = {x};
                } else if (y == best_y) {
                    best_x.append(x);
                }
                break;
            }
    if (best_x.isEmpty())
        return std::nullopt;
    return QPair<int, int>(plot->mapTo(window, QPoint(best_x.first(), 0)).x(),
                           plot->mapTo(window, QPoint(best_x.last(), 0)).x());
}

// Window columns of the waterfall's brightest run near x_expected in its newest pixel row.
QPair<int, int> waterfall_peak(_WaterfallImageWidget* image, int x_expected, QWidget* window) {
    const QImage frame = image->frame();
    const int centre = image->mapFrom(window, QPoint(x_expected, 0)).x();
    int best = -1;
    int first = -1;
    int last = -1;
    for (int x = std::max(0, centre - SEARCH); x <= std::min(frame.width() - 1, centre + SEARCH);
         ++x) {
        // The ramp table's red channel rises with the level.
        const int v = qRed(frame.pixel(x, 0));
        if (v > best) {
            best = v;
            first = last = x;
        } else if (v == best && last == x - 1) {
            last = x;
        }
    }
    return {image->mapTo(window, QPoint(first, 0)).x(), image->mapTo(window, QPoint(last, 0)).x()};
}

} // namespace

class TestAlignment : public QObject {
    Q_OBJECT

private slots:
    void tone_columns_match_at_every_width() {
        SimulatorOptions options;
        options.scene.spurs = {};
        options.scene.bursts = {};
        options.scene.tones.clear();
        for (double f : TONES)
            options.scene.tones.append({f, -40.0});
        SimWindow rig;
        QString error;
        QVERIFY2(rig.start(options, WAIT_MS, &error), qPrintable(error));
        MainWindow* window = rig.window.get();
        SpecAController* controller = rig.controller();
        Plot* plot = rig.plot();
        controller->apply_settings({{"center", (START + STOP) / 2},
                                    {"span", STOP - START},
                                    {"fstart", START},
                                    {"fstop", STOP}});
        // A resolution that keeps the captures under the waterfall's 6000 bins at every width
        // (auto RBW follows the plot's width); wider captures are reduced by bin groups, and a
        // group that straddles a pixel edge can move a tone by a pixel.
        controller->apply_settings({{"rbw", 109.47e3}});
        controller->apply_options({{"waterfall_plot", true}});
        ThreadedWaterfallPlotWidget* waterfall = plot->waterfall_window();
        waterfall->set_lut(ramp_table());
        QCustomPlot* spectrum = plot->spectral_plot();
        _WaterfallImageWidget* image = waterfall->image_widget();
        const QColor trace = plot->traces().at(0)->color();

        const struct {
            int width;
            double ref_level; // the power labels' width follows it
        } cases[] = {{1280, -10}, {1600, 50}, {1920, 0}, {1366, -30}};
        controller->apply_plot_options({{"waterfall_levels", QString("manual")},
                                        {"waterfall_min", -120.0},
                                        {"waterfall_max", -20.0}});
        for (const auto& c : cases) {
            window->resize(c.width, 1000);
            controller->apply_plot_options({{"ref_level", c.ref_level}, {"db_div", 10.0}});
            QTRY_VERIFY_WITH_TIMEOUT(waterfall->isVisible(), WAIT_MS);
            // Settled: the image spans the spectrum's data area and its frame is of that size.
            auto settled = [&] {
                const QRect area = spectrum->axisRect()->rect();
                const QPoint a = spectrum->mapTo(window, area.topLeft());
                const QPoint b = image->mapTo(window, QPoint(0, 0));
                const auto x = plot->waterfall_data()->get_x_data();
                return a.x() == b.x() && image->width() == area.width() &&
                       image->frame().size() == image->size() &&
                       waterfall->renderer()->source_row_count() > 2 && x &&
                       std::abs(x->first() - START) < 5e6 && std::abs(x->last() - STOP) < 5e6 &&
                       spectrum->yAxis->range().upper == c.ref_level;
            };
            QVERIFY2(QTest::qWaitFor(settled, WAIT_MS), qPrintable(QString::number(c.width)));
            QVERIFY2(plot->x_data().size() <= WaterfallModel::DEFAULT_MAX_BINS,
                     qPrintable(QString::number(plot->x_data().size())));
            // Paused, both displays show the last capture: the spectrum its trace, the
            // waterfall its newest row, once a frame drawn after it has arrived.
            controller->set_pause_capture_mode();
            QTRY_VERIFY_WITH_TIMEOUT(!controller->capture_in_flight(), WAIT_MS);
            QTRY_VERIFY_WITH_TIMEOUT(spectrum->yAxis->range().upper == c.ref_level, WAIT_MS);
            QSignalSpy frames(waterfall->renderer(), &_WaterfallImageRenderer::sigNewImageReady);
            QTRY_VERIFY_WITH_TIMEOUT((waterfall->renderer()->full_refresh(), frames.count() > 0),
                                     WAIT_MS);
            QCoreApplication::processEvents();
            spectrum->replot();
            const QRect area = spectrum->axisRect()->rect();
            for (double f : TONES) {
                const int expected =
                    spectrum->mapTo(window, QPoint(int(spectrum->xAxis->coordToPixel(f)), 0)).x();
                const auto s = spectrum_peak(spectrum, trace, expected, window);
                QVERIFY(s);
                const QPair<int, int> w = waterfall_peak(image, expected, window);
                const QString what = QStringLiteral("width %1, tone %2 MHz: spectrum %3..%7, "
                                                    "waterfall %4..%5 (area %6 px wide)")
                                         .arg(c.width)
                                         .arg(f / 1e6)
                                         .arg(s->first)
                                         .arg(w.first)
                                         .arg(w.second)
                                         .arg(area.width())
                                         .arg(s->second);
                qInfo("%s", qPrintable(what));
                // The same columns: the runs overlap and neither is wider than two pixels.
                QVERIFY2(w.first <= s->second && s->first <= w.second, qPrintable(what));
                QVERIFY2(w.second - w.first <= 1 && s->second - s->first <= 1, qPrintable(what));
            }
            controller->set_continuous_capture_mode();
            controller->start_capture();
            // The frequency axis under the waterfall ticks on the columns of the spectrum's
            // vertical grid lines (read near the top of its data area, above the trace).
            WaterfallFrequencyAxis* axis = waterfall->frequency_axis();
            const QVector<double> ticks = spectrum->xAxis->tickVector();
            QCOMPARE(axis->ticks(), ticks);
            const QImage picture = spectrum->grab().toImage();
            // Grid lines are dotted: the brightest of a stretch of rows near the top.
            auto grid_at = [&](int column) {
                int brightest = 0;
                for (int y = area.top() + 2; y < area.top() + 2 + area.height() / 8; ++y)
                    brightest = std::max(brightest, qGray(picture.pixel(column, y)));
                return brightest;
            };
            for (double t : ticks) {
                const int x = axis->mapTo(window, QPoint(axis->column_of(t), 0)).x();
                const int in_plot = spectrum->mapFrom(window, QPoint(x, 0)).x();
                if (in_plot <= area.left() || in_plot >= area.right())
                    continue; // the frame's edges, not grid lines
                const QString what = QStringLiteral("tick %1 MHz at column %2").arg(t / 1e6).arg(x);
                const QString seen = QStringLiteral("%1: grid %2 %3 %4")
                                         .arg(what)
                                         .arg(grid_at(in_plot - 1))
                                         .arg(grid_at(in_plot))
                                         .arg(grid_at(in_plot + 1));
                QVERIFY2(grid_at(in_plot) > 20, qPrintable(seen));
                // On the line (a line at a half pixel covers two columns alike).
                QVERIFY2(grid_at(in_plot - 1) <= grid_at(in_plot) &&
                             grid_at(in_plot + 1) <= grid_at(in_plot),
                         qPrintable(seen));
                QVERIFY2(grid_at(in_plot - 2) < 20 || grid_at(in_plot + 2) < 20, qPrintable(seen));
            }
        }
        // Destroyed without a close, which would end the application's event loop for the test
        // classes after this one.
        rig.window.reset();
    }
};

REGISTER_TEST(TestAlignment);
#include "test_alignment.moc"
