// The persistence display: the first curve at full brightness, decay, transparency, resets and
// recolouring, with the hit mask drawn from the curve alone and a fixed colour range.

#include "history_tests.h"

#include "core/controller.h"
#include "displays/persistence_plot_widget.h"
#include "widgets/gradient_editor.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr int POINTS = 101; // 0..100 Hz, one point per Hz

// A visible plot on a hand-fed model with a fixed view, 0 to 100 Hz by -100 to 0 dBm, so a level's
// pixel row can be computed. The tests read the accumulated values right after adding a row, with
// no event processing in between.
struct PersistRig {
    explicit PersistRig(PersistenceDecayFn fn = decay_fn_EXPONENTIAL)
        : controller(std::make_unique<SpecAController>(nullptr, nullptr)),
          model(std::nullopt, 600) {
        // The 10 sets the pace of the decay: exponential halves in ten rows, linear reaches zero
        // in twenty.
        plot = std::make_unique<PersistencePlotWidget>(controller.get(), "decay_with_data", fn,
                                                       QVector<double>{10}, &model);
        plot->xAxis->setRange(0, 100);
        plot->yAxis->setRange(-100, 0);
        plot->resize(420, 320);
        plot->show();
        // Rows that arrive while the plot is hidden are not drawn, so it has to be on screen
        // before the first one.
        QVERIFY(QTest::qWaitForWindowExposed(plot.get()));
        QVector<double> x(POINTS);
        for (int i = 0; i < POINTS; ++i)
            x[i] = i;
        model.reset(x);
    }
    void row(double level) { model.add_row(flat(POINTS, level)); }
    // The plot-area pixel row a level (dBm) lands on.
    int row_of(double level) const {
        // With an area 250 rows high, -50 dBm gives 125 and -20 dBm gives 50. The result is a
        // valid row for levels from 0 down to just above -100; -100 itself gives the height, one
        // past the end.
        return static_cast<int>((0 - level) * plot->accumulated_size().height() / 100.0);
    }
    int hits() const {
        // Discarded cells read -1 and faded ones 0, so neither counts.
        int n = 0;
        const QSize s = plot->accumulated_size();
        for (int r = 0; r < s.height(); ++r)
            for (int c = 0; c < s.width(); ++c)
                n += plot->accumulated(c, r) > 0;
        return n;
    }
    // Members are destroyed in reverse order: the plot, built with pointers to the controller and
    // the model, goes before both.
    std::unique_ptr<SpecAController> controller;
    WaterfallModel model;
    std::unique_ptr<PersistencePlotWidget> plot;
};

// The pixels a curve passes through, from first principles: the curve is the line through its
// finite points (a point that is not finite breaks it), and each plot-area column is lit from the
// highest to the lowest row the line reaches inside that column (rows from the top, fractional
// rows rounded down), nothing outside the area.
std::set<std::pair<int, int>> curve_pixels(const QVector<double>& x, const QVector<double>& y,
                                           QCPRange xr, QCPRange yr, int w, int h) {
    std::vector<double> lo(w, INFINITY), hi(w, -INFINITY);
    auto reach = [&](int c, double row) {
        if (c >= 0 && c < w) {
            lo[c] = std::min(lo[c], row);
            hi[c] = std::max(hi[c], row);
        }
    };
    const double xs = w / xr.size(), ys = h / yr.size();
    for (int i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]))
            continue;
        const double px = (x[i] - xr.lower) * xs, py = (yr.upper - y[i]) * ys;
        if (px >= 0 && px < w)
            reach(int(px), py);
        if (i + 1 == x.size() || !std::isfinite(x[i + 1]) || !std::isfinite(y[i + 1]))
            continue;
        const double qx = (x[i + 1] - xr.lower) * xs, qy = (yr.upper - y[i + 1]) * ys;
        const double left = std::min(px, qx), right = std::max(px, qx);
        const double slope = (qy - py) / (qx - px);
        for (int c = int(std::floor(left)); c <= int(std::floor(right)); ++c) {
            if (c < 0 || c >= w)
                continue;
            if (std::floor(left) == std::floor(right)) {
                reach(c, py);
                reach(c, qy);
                continue;
            }
            reach(c, py + (std::max<double>(c, left) - px) * slope);
            reach(c, py + (std::min<double>(c + 1, right) - px) * slope);
        }
    }
    std::set<std::pair<int, int>> out;
    for (int c = 0; c < w; ++c) {
        if (hi[c] < 0 || lo[c] >= h)
            continue;
        for (int r = std::max(0, int(std::floor(lo[c])));
             r <= std::min(h - 1, int(std::floor(hi[c]))); ++r)
            out.insert({c, r});
    }
    return out;
}

bool all_transparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

} // namespace

class TestPersistence : public QObject {
    Q_OBJECT

private slots:
    void only_decay_with_data_is_accepted() {
        SpecAController controller(nullptr, nullptr);
        try {
            // The constructor has to throw, since QFAIL is reached when it returns normally.
            PersistencePlotWidget plot(&controller, "decay_with_time");
            QFAIL("constructed");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Unsupported decay timing: decay_with_time"));
        }
    }

    void first_row_is_the_curve_alone() {
        PersistRig rig;
        // The grid is on, so a hit count of one cell per column shows that it stays out of the
        // mask.
        QVERIFY(rig.plot->xAxis->grid()->visible());
        rig.row(-50);
        const QSize s = rig.plot->accumulated_size();
        QVERIFY(s.width() > 300 && s.height() > 200);
        const int r = rig.row_of(-50);
        for (int c = 0; c < s.width(); ++c)
            QCOMPARE(rig.plot->accumulated(c, r), 1.0f);
        // Grid lines and axes never count as hits.
        QCOMPARE(rig.hits(), s.width());
        const QImage image = rig.plot->persistence_image();
        QCOMPARE(image.pixel(10, r), rig.plot->colour_table().last() | 0xFF000000u);
        QCOMPARE(qAlpha(image.pixel(10, r + 5)), 0); // the grid shows through
    }

    void a_row_without_hits_stays_dark() {
        PersistRig rig;
        rig.row(-500); // entirely below the view: an all-zero image
        QCOMPARE(rig.hits(), 0);
        QVERIFY(all_transparent(rig.plot->persistence_image()));
        rig.row(-50);
        // A row with no hits still ages the earlier ones by one step.
        rig.row(-500);
        // 0.5^(1/10) = 0.933: table entry 238, not brightened back to the last colour.
        const int r = rig.row_of(-50);
        QVERIFY(qAbs(rig.plot->accumulated(7, r) - 0.933033f) < 1e-4);
        QCOMPARE(rig.plot->persistence_image().pixel(7, r),
                 rig.plot->colour_table().at(238) | 0xFF000000u);
    }

    void exponential_decay_halves_in_ten_rows() {
        PersistRig rig;
        rig.row(-50);
        for (int i = 0; i < 10; ++i)
            rig.row(-20);
        const int old_row = rig.row_of(-50);
        const int steady = rig.row_of(-20);
        // Ten steps of 0.933 multiply to 0.5. The eleventh row below brings it to about 0.467.
        QVERIFY(qAbs(rig.plot->accumulated(5, old_row) - 0.5f) < 1e-3);
        QCOMPARE(rig.plot->accumulated(5, steady), 1.0f); // hit by every row
        rig.row(-20);
        QVERIFY(rig.plot->accumulated(5, old_row) < 0.49f);
        // One tick per drawn row: 1 + 10 + 1.
        QCOMPARE(rig.plot->tick(), 12.0);
    }

    void linear_decay_fades_out_in_twenty_rows() {
        PersistRig rig(decay_fn_LINEAR);
        rig.row(-50);
        const int r = rig.row_of(-50);
        for (int i = 0; i < 10; ++i)
            rig.row(-20);
        QVERIFY(qAbs(rig.plot->accumulated(5, r) - 0.5f) < 1e-4);
        for (int i = 0; i < 10; ++i)
            rig.row(-20);
        // A loss of 0.05 per row leaves 0.5 after ten rows and nothing after twenty; the tolerance
        // absorbs float rounding. At zero the pixel is transparent instead of taking the table's
        // first colour.
        QVERIFY(rig.plot->accumulated(5, r) < 1e-5);
        QCOMPARE(qAlpha(rig.plot->persistence_image().pixel(5, r)), 0);
    }

    void resize_and_new_axis_start_afresh() {
        PersistRig rig;
        rig.row(-50);
        rig.row(-30);
        rig.plot->resize(500, 300);
        // -1 means that no image exists, unlike 0 for a dark cell. The retry lets the resize be
        // handled by the event loop.
        QTRY_COMPARE(rig.plot->accumulated(5, 5), -1.0f); // discarded
        rig.row(-70);
        QCOMPARE(rig.hits(), rig.plot->accumulated_size().width());
        QCOMPARE(rig.plot->accumulated(5, rig.row_of(-70)), 1.0f);

        QVector<double> x(POINTS);
        for (int i = 0; i < POINTS; ++i)
            x[i] = i / 2.0;
        rig.model.reset(x);
        rig.row(-10);
        // A kept image would read 0.933 here, one step after full brightness.
        QCOMPARE(rig.plot->accumulated(5, rig.row_of(-70)), 0.0f);
    }

    void hidden_display_starts_afresh_when_shown() {
        PersistRig rig;
        rig.row(-50);
        rig.plot->hide();
        rig.row(-30); // not drawn while hidden
        QCOMPARE(rig.plot->tick(), 1.0);
        rig.plot->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.plot.get()));
        rig.row(-70);
        QCOMPARE(rig.hits(), rig.plot->accumulated_size().width());
        QCOMPARE(rig.plot->accumulated(5, rig.row_of(-70)), 1.0f);
    }

    // Each row stamps exactly the pixels its curve passes through, for dense captures (many
    // points per column) and sparse ones, with parts outside the view and gaps.
    void a_row_hits_the_curves_pixels_data() {
        QTest::addColumn<QVector<double>>("x");
        QTest::addColumn<QVector<double>>("y");
        auto keys = [](int n, double first, double last) {
            QVector<double> k(n);
            for (int i = 0; i < n; ++i)
                k[i] = first + (last - first) * i / (n - 1);
            return k;
        };
        // Noise of 10 dB with a tone, 50 points per pixel column.
        QVector<double> dense = keys(20000, 0, 100);
        QVector<double> noise(dense.size());
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = -80 + 10 * std::fmod(i * 0.6180339887, 1.0);
        noise[7000] = -12;
        QTest::newRow("dense noise and a tone") << dense << noise;
        QVector<double> gaps = noise;
        gaps[100] = NAN;
        gaps[5000] = INFINITY;
        for (int i = 9000; i < 9400; ++i)
            gaps[i] = -INFINITY;
        gaps[0] = NAN;
        QTest::newRow("dense with gaps") << dense << gaps;
        // Fewer points than columns: slanted lines, steep and flat, leaving the view.
        QTest::newRow("sparse, out of view")
            << QVector<double>{-30, 5, 6, 40, 41.5, 70, 99.9, 130}
            << QVector<double>{-50, -95, 20, -60, -61, -140, -10, -30};
        QVector<double> wide = keys(3000, -50, 150);
        QVector<double> wave(wide.size());
        for (int i = 0; i < wave.size(); ++i)
            wave[i] = -50 + 60 * std::sin(i * 0.01);
        QTest::newRow("wider than the view") << wide << wave;
        QTest::newRow("keys not ascending")
            << QVector<double>{10, 80, 30, 60, 5} << QVector<double>{-20, -70, -40, -90, -5};
    }

    void a_row_hits_the_curves_pixels() {
        QFETCH(QVector<double>, x);
        QFETCH(QVector<double>, y);
        PersistRig rig;
        rig.row(-50);
        for (int round = 0; round < 2; ++round) {
            rig.plot->plot(x, y);
            const QSize s = rig.plot->accumulated_size();
            const auto truth = curve_pixels(x, y, rig.plot->xAxis->range(),
                                            rig.plot->yAxis->range(), s.width(), s.height());
            QVERIFY(!truth.empty());
            const std::vector<QPoint> hits = rig.plot->last_hits();
            std::set<std::pair<int, int>> got;
            for (const QPoint& p : hits)
                got.insert({p.x(), p.y()});
            QCOMPARE(got.size(), truth.size());
            QVERIFY(got == truth);
            for (const auto& [c, r] : truth)
                QCOMPARE(rig.plot->accumulated(c, r), 1.0f);
        }
    }

    // The pixels a row hits are those the plot itself lights drawing the curve as a plain line,
    // as rendering the whole widget with the curve on it shows them. The plot maps its range
    // one row up from the area (the top of the range on the row above it, the bottom on its last
    // row); the image's rows follow it.
    void a_row_hits_where_the_plot_draws_the_curve() {
        PersistRig rig;
        const QVector<double> x{-10, 3, 17.5, 18, 40, 41, 62.2, 80, 99, 120};
        const QVector<double> y{-40, -42, -85, -15, -16, -60, -61, -5, -99, -50};
        rig.plot->plot(x, y);
        std::set<std::pair<int, int>> hits;
        for (const QPoint& p : rig.plot->last_hits())
            hits.insert({p.x(), p.y()});
        // The axes' lines and ticks, drawn over the area's edges, taken away: they hide none of
        // the curve's pixels then.
        for (QCPAxis* axis : rig.plot->axisRect()->axes()) {
            axis->setBasePen(Qt::NoPen);
            axis->setTickPen(Qt::NoPen);
            axis->setSubTickPen(Qt::NoPen);
        }
        const QRect area = rig.plot->axisRect()->rect();
        const QPoint origin(area.left(), area.top() - 1);

        // The kit's own drawing of the same curve, in a colour of its own.
        QCPGraph* graph = rig.plot->addGraph();
        graph->setData(x, y);
        graph->setPen(QPen(QColor(255, 0, 255), 1));
        graph->setAntialiased(false);
        graph->setAdaptiveSampling(false);
        const QImage shot = rig.plot->toPixmap().toImage().convertToFormat(QImage::Format_RGB32);
        rig.plot->removeGraph(graph);
        std::set<std::pair<int, int>> drawn;
        for (int r = 0; r < area.height(); ++r)
            for (int c = 0; c < area.width(); ++c)
                if (shot.pixel(origin.x() + c, origin.y() + r) == qRgb(255, 0, 255))
                    drawn.insert({c, r});
        QVERIFY(drawn.size() > 300);
        // Every pixel the kit lights is hit; every hit is next to one it lights (its line lights
        // one pixel per row or column, a column's hits run from its top to its bottom).
        auto near = [](const std::set<std::pair<int, int>>& in, int c, int r) {
            for (int dc = -1; dc <= 1; ++dc)
                for (int dr = -1; dr <= 1; ++dr)
                    if (in.count({c + dc, r + dr}))
                        return true;
            return false;
        };
        for (const auto& [c, r] : drawn)
            QVERIFY2(hits.count({c, r}), qPrintable(QStringLiteral("%1,%2 not hit").arg(c).arg(r)));
        for (const auto& [c, r] : hits)
            QVERIFY2(near(drawn, c, r),
                     qPrintable(QStringLiteral("%1,%2 not drawn").arg(c).arg(r)));
    }

    // Rows that come faster than frames: each stamps its curve, the image is drawn once, and it
    // shows every pixel at the brightness of its own age.
    void rows_between_frames_are_drawn_once() {
        PersistRig rig;
        rig.row(-50);
        QTRY_VERIFY(rig.plot->live_refreshes() + rig.plot->full_replots() > 0);
        QCoreApplication::processEvents();
        const int refreshes = rig.plot->live_refreshes();
        for (double level : {-40.0, -30.0, -20.0, -10.0})
            rig.row(level);
        QCOMPARE(rig.plot->live_refreshes(), refreshes);
        QTRY_COMPARE(rig.plot->live_refreshes(), refreshes + 1);
        QCoreApplication::processEvents();
        QCOMPARE(rig.plot->live_refreshes(), refreshes + 1);
        // 0.5^(k/10) for the row hit k rows ago; the table entry is the brightness x 256.
        const QImage image = rig.plot->persistence_image();
        const double levels[] = {-50, -40, -30, -20, -10};
        for (int k = 0; k < 5; ++k) {
            const double v = std::pow(0.5, (4 - k) / 10.0);
            const int r = rig.row_of(levels[k]);
            QVERIFY(std::abs(rig.plot->accumulated(9, r) - v) < 1e-4);
            const int entry = std::min(255, int(rig.plot->accumulated(9, r) * 256));
            QCOMPARE(image.pixel(9, r), rig.plot->colour_table().at(entry) | 0xFF000000u);
        }
    }

    void gradient_change_recolours_at_once() {
        PersistRig rig;
        rig.row(-50);
        const int r = rig.row_of(-50);
        const QVariant green = QVariantList{QVariantList{0.0, QVariantList{0, 0, 0, 255}},
                                            QVariantList{1.0, QVariantList{0, 255, 0, 255}}};
        // No row is added: the stored values are coloured again, and 1.0 takes the gradient's last
        // colour.
        rig.controller->apply_plot_options({{"persist_ticks", green}});
        QCOMPARE(rig.plot->persistence_image().pixel(3, r), qRgb(0, 255, 0));
        QCOMPARE(rig.plot->colour_table().first(), qRgb(0, 0, 0));

        // An edit in the editor is reported and recolours too.
        QSignalSpy plots(rig.controller.get(), &SpecAController::plot_change);
        rig.plot->gradient_editor()->setGradient(*Gradient::from_ticks_value(
            QVariantList{QVariantList{0.0, QVariantList{0, 0, 0, 255}},
                         QVariantList{1.0, QVariantList{255, 0, 255, 255}}}));
        QVERIFY(plots.count() >= 1);
        QCOMPARE(rig.plot->persistence_image().pixel(3, r), qRgb(255, 0, 255));
    }
};

REGISTER_TEST(TestPersistence);
#include "test_persistence.moc"
