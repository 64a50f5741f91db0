// The waterfall renderer without its thread (process_pending runs the thread's steps on the
// test's thread): ring-buffer order, colour mapping, frames, levels, resizes and slices; and with
// its thread, fed as fast as possible while the GUI thread keeps processing events.

#include "history_tests.h"

#include "displays/waterfall_renderer.h"
#include "displays/waterfall_widget.h"
#include "widgets/gradient_editor.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

// Levels (0, 256) make a power v land on table entry v.
struct Rig {
    // The model comes before the renderer that is given its address, so it is built first and
    // destroyed last. x has four entries, which limits width to 4.
    explicit Rig(int width = 4) : model(std::nullopt, 600), renderer(&model, ramp_table(), 0, 256) {
        // An axis of zeros fixes the column count; get_hslice returns these zeros as x values.
        model.reset(QVector<double>(width, 0.0));
        for (int i = 0; i < width; ++i)
            x[i] = i;
        // Once a size is set, rows go straight from the model into the renderer's job queue and
        // wait there until process_pending().
        QObject::connect(&model, &WaterfallModel::sigNewDataRow, &renderer,
                         &_WaterfallImageRenderer::add_image_row);
        QObject::connect(&renderer, &_WaterfallImageRenderer::sigNewImageReady, &renderer,
                         [this](const QImage& f) { frames.append(f); });
    }
    void resize(QSize s) {
        // Takes the new size and the one before it; -1 by -1 stands for no earlier size.
        renderer.onImageResize(s, size);
        size = s;
    }
    // The table entry (red channel) of every pixel row of column 0 of the raw image.
    QVector<int> column0() const {
        // The raw image has one pixel row per history row, before scaling to the widget size. Red
        // equals the table entry because ramp_table() puts i there.
        const QImage raw = renderer.raw_image();
        QVector<int> out;
        for (int r = 0; r < raw.height(); ++r)
            out.append(qRed(raw.pixel(0, r)));
        return out;
    }

    QVector<double> x = QVector<double>(4);
    WaterfallModel model;
    _WaterfallImageRenderer renderer;
    QSize size{-1, -1};
    QList<QImage> frames;
};

} // namespace

class TestWaterfallRenderer : public QObject {
    Q_OBJECT

private slots:
    void ring_keeps_newest_rows_on_top() {
        Rig rig(2);
        rig.model.add_row(flat(2, 30)); // C
        rig.model.add_row(flat(2, 20)); // B
        rig.model.add_row(flat(2, 10)); // A
        // The rows came before any size, so this first size builds the image from the model.
        rig.resize(QSize(2, 3));
        QVERIFY(rig.renderer.process_pending());
        QCOMPARE(rig.column0(), (QVector<int>{10, 20, 30}));
        // Three places and four more rows: each new row replaces the oldest, and the write
        // position passes every place and wraps round.
        const QVector<QVector<int>> expected{
            {40, 10, 20}, {50, 40, 10}, {60, 50, 40}, {70, 60, 50}};
        for (int i = 0; i < expected.size(); ++i) {
            rig.model.add_row(flat(2, 40 + 10 * i)); // D, E, F, G
            QVERIFY(rig.renderer.process_pending());
            QCOMPARE(rig.column0(), expected[i]);
        }
        // Whatever the ring position, the frame is the raw image.
        QCOMPARE(qRed(rig.frames.last().pixel(1, 0)), 70);
        // Seven rows were added, but the count stops at the image height.
        QCOMPARE(rig.renderer.source_row_count(), 3);
    }

    void colour_index_against_levels_data() {
        QTest::addColumn<double>("power");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<int>("index");
        QTest::newRow("no data") << NEG_INF << -160.0 << 10.0 << 0;
        QTest::newRow("below low") << -170.0 << -160.0 << 10.0 << 0;
        QTest::newRow("at low") << -160.0 << -160.0 << 10.0 << 0;
        // (-75 + 160) / 170 * 256 = 128. A power at the high level would give 256, one past the
        // table, and is held at 255.
        QTest::newRow("middle") << -75.0 << -160.0 << 10.0 << 128;
        QTest::newRow("just below high") << 9.99 << -160.0 << 10.0 << 255;
        QTest::newRow("at high") << 10.0 << -160.0 << 10.0 << 255;
        QTest::newRow("far above") << 1e9 << -160.0 << 10.0 << 255;
        // NaN fails ordinary comparisons, so it needs a defined result: the no-data entry.
        QTest::newRow("not a number") << std::nan("") << -160.0 << 10.0 << 0;
        // Equal levels leave no range to divide by; the level becomes a plain threshold, with 0
        // below it and 255 at it.
        QTest::newRow("equal levels, below") << -1.0 << 0.0 << 0.0 << 0;
        QTest::newRow("equal levels, at") << 0.0 << 0.0 << 0.0 << 255;
    }
    void colour_index_against_levels() {
        QFETCH(double, power);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(int, index);
        QCOMPARE(_WaterfallImageRenderer::colour_index(power, low, high), index);
        // The pixel gets exactly the gradient's colour of that index, opaque.
        const auto gradient =
            Gradient::from_ticks_value(QVariantList{QVariantList{0.0, QVariantList{0, 0, 0}},
                                                    QVariantList{1.0, QVariantList{255, 200, 0}}});
        QVERIFY(gradient);
        const QVector<QRgb> lut = gradient->lookup_table(256);
        QRgb out = 0;
        // colour_map takes a run of values; a run of one has to agree with colour_index.
        _WaterfallImageRenderer::colour_map(&power, 1, lut.constData(), low, high, &out);
        QCOMPARE(out, lut[index] | 0xFF000000u);
    }

    void burst_of_rows_costs_one_frame() {
        Rig rig;
        rig.resize(QSize(4, 20));
        rig.model.add_row(flat(4, 1));
        QVERIFY(rig.renderer.process_pending());
        const int before = rig.frames.size();
        QSignalSpy stats(&rig.renderer, &_WaterfallImageRenderer::sigStatsChanged);
        for (int i = 0; i < 10; ++i)
            rig.model.add_row(flat(4, 100 + i));
        // One call drains the ten queued rows and ends in a single frame.
        QVERIFY(rig.renderer.process_pending());
        QCOMPARE(rig.frames.size(), before + 1);
        const QImage frame = rig.frames.last();
        for (int r = 0; r < 10; ++r)
            QCOMPARE(qRed(frame.pixel(2, r)), 109 - r);
        QCOMPARE(qRed(frame.pixel(2, 10)), 1);
        QVERIFY(rig.renderer.get_stats().value("max_backlog").toInt() >= 10);
        QVERIFY(stats.count() >= 1);
        QVERIFY(!rig.renderer.process_pending()); // nothing queued, no frame
    }

    void rows_beyond_the_ring_are_coalesced_while_the_renderer_lags() {
        Rig rig(2);
        rig.resize(QSize(2, 5));
        rig.model.add_row(flat(2, 1));
        QVERIFY(rig.renderer.process_pending());
        // The renderer does not run while a thousand rows arrive: the queue keeps a ring's worth.
        for (int i = 0; i < 1000; ++i) {
            rig.model.add_row(flat(2, i % 200));
            // The limit is the image height of 5: older queued rows would be overwritten before
            // they could be shown.
            QVERIFY2(rig.renderer.pending_jobs() <= 5,
                     qPrintable(QString::number(rig.renderer.pending_jobs())));
        }
        // A queued resize keeps its place, and the rows after it are bounded on their own (by
        // the height the renderer knows so far).
        rig.resize(QSize(2, 4));
        for (int i = 0; i < 10; ++i)
            rig.model.add_row(flat(2, 150 + i));
        // Five rows, the resize, then five more rows. The resize is still queued, so the second
        // limit is also 5, not 4.
        QCOMPARE(rig.renderer.pending_jobs(), 5 + 1 + 5);
        // Nothing that could be seen was lost: the image is the newest rows.
        QVERIFY(rig.renderer.process_pending());
        // i = 9 gives 159 on top; the new height keeps four rows.
        QCOMPARE(rig.column0(), (QVector<int>{159, 158, 157, 156}));
        QCOMPARE(rig.renderer.source_row_count(), 4);
    }

    void level_changes_recolour() {
        Rig empty;
        // Without an axis there is no column count, yet the widget must be filled: the frame is
        // uniform in the table's first colour.
        empty.model.reset(); // no x data at all
        empty.resize(QSize(8, 6));
        empty.renderer.process_pending();
        empty.renderer.set_lookup_levels(-100, 0);
        QVERIFY(empty.renderer.process_pending());
        const QImage uniform = empty.frames.last();
        QCOMPARE(uniform.size(), QSize(8, 6));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                QCOMPARE(uniform.pixel(x, y), ramp_table()[0] | 0xFF000000u);

        Rig rig;
        rig.resize(QSize(4, 5));
        rig.model.add_row(flat(4, 100));
        rig.model.add_row(flat(4, 50));
        QVERIFY(rig.renderer.process_pending());
        QCOMPARE(rig.column0().mid(0, 3), (QVector<int>{50, 100, 0}));
        // Rows already drawn are mapped again from their powers: 50 / 128 * 256 = 100, and 100
        // becomes 200. The third row has no data and stays at entry 0.
        rig.renderer.set_lookup_levels(0, 128); // twice the contrast
        QVERIFY(rig.renderer.process_pending());
        QCOMPARE(rig.column0().mid(0, 3), (QVector<int>{100, 200, 0}));
        rig.renderer.setLookupTable(QVector<QRgb>(256, qRgb(1, 2, 3)));
        QVERIFY(rig.renderer.process_pending());
        QCOMPARE(rig.renderer.raw_image().pixel(3, 1), qRgb(1, 2, 3));
    }

    void resizes_rebuild_or_rescale() {
        Rig rig;
        rig.resize(QSize(4, 3));
        for (int i = 1; i <= 5; ++i)
            rig.model.add_row(flat(4, i * 10));
        QVERIFY(rig.renderer.process_pending());
        QCOMPARE(rig.column0(), (QVector<int>{50, 40, 30}));
        // Taller: rebuilt from the model's newest rows.
        rig.resize(QSize(4, 6));
        QVERIFY(rig.renderer.process_pending());
        QCOMPARE(rig.column0(), (QVector<int>{50, 40, 30, 20, 10, 0}));
        QCOMPARE(rig.frames.last().size(), QSize(4, 6));
        // Only wider: the same image, scaled.
        rig.resize(QSize(40, 6));
        QVERIFY(rig.renderer.process_pending());
        QCOMPARE(rig.renderer.image_rows(), std::optional<int>(6));
        QCOMPARE(rig.frames.last().size(), QSize(40, 6));
        QCOMPARE(qRed(rig.frames.last().pixel(39, 1)), 40);
        // Sizes with no area are ignored.
        rig.renderer.onImageResize(QSize(0, 10), QSize(40, 6));
        QVERIFY(!rig.renderer.process_pending());
    }

    void newest_rows_are_drawn_from_every_bin() {
        // 11000 bins kept as 5500 group maxima, drawn 1000 px wide (11 bins a pixel). A one-bin
        // tone whose group of two straddles a pixel edge: the spectrum draws it in the pixel its
        // own frequency falls in, floor(b / (N - 1) * width); the group's centre lies in the
        // pixel before.
        const int N = 11000;
        const int width = 1000;
        WaterfallModel model(std::nullopt, 600, 6000);
        _WaterfallImageRenderer renderer(&model, ramp_table(), 0, 256);
        QObject::connect(&model, &WaterfallModel::sigNewDataRow, &renderer,
                         &_WaterfallImageRenderer::add_image_row);
        QVector<double> x(N);
        for (int i = 0; i < N; ++i)
            x[i] = 1e9 + i * 1e3;
        auto pixel = [&](double bin) { return int(std::floor(bin / (N - 1) * width)); };
        int b = 1;
        while (b < N && pixel(b) == pixel(b - 0.5))
            b += 2;
        QVERIFY(b < N);
        model.reset(x);
        renderer.onImageResize(QSize(width, 4), QSize(-1, -1));
        QVector<double> quiet(N, 10.0);
        model.add_row(quiet);
        model.add_row(quiet); // the image from the first, this one drawn as a live row
        QVERIFY(renderer.process_pending());
        QVector<double> tone = quiet;
        tone[b] = 200;
        model.add_row(tone);
        QVERIFY(renderer.process_pending());
        const QImage raw = renderer.raw_image();
        QCOMPARE(raw.width(), width);
        QCOMPARE(qRed(raw.pixel(pixel(b), 0)), 200);
        QCOMPARE(qRed(raw.pixel(pixel(b) - 1, 0)), 10);
    }

    void bad_rows_are_dropped() {
        Rig rig;
        rig.model.add_row(flat(4, 7)); // before any size: nothing to draw yet
        QVERIFY(!rig.renderer.image_ready());
        rig.resize(QSize(4, 3));
        QVERIFY(rig.renderer.process_pending());
        QCOMPARE(rig.column0(), (QVector<int>{7, 0, 0}));
        rig.model.add_row(flat(4, 8));
        rig.renderer.add_image_row({0, flat(9, 99), {}, {}}); // wrong width
        rig.renderer.add_image_row({0, flat(4, 88), {}, {}});
        QVERIFY(rig.renderer.process_pending());
        QCOMPARE(rig.column0(), (QVector<int>{88, 8, 7}));
    }

    void slices_follow_the_click() {
        Rig rig;
        rig.resize(QSize(4, 10));
        rig.model.add_row({1, 2, 3, 4}, QVariant(), 100.0);
        rig.model.add_row({5, 6, 7, 8}, QVariant(), 101.0);
        QVERIFY(rig.renderer.process_pending());
        const auto top = rig.renderer.get_hslice(0);
        QVERIFY(top);
        QCOMPARE(top->first, (QVector<double>{0, 0, 0, 0}));
        QCOMPARE(top->second, (QVector<double>{5, 6, 7, 8}));
        QCOMPARE(rig.renderer.get_hslice(1)->second, (QVector<double>{1, 2, 3, 4}));
        QVERIFY(!rig.renderer.get_hslice(2)); // below the populated rows
        // The argument is a column index. Values run from oldest to newest, the reverse of the
        // image's rows.
        const auto column = rig.renderer.get_vslice(2);
        QCOMPARE(column.first, (QVector<double>{0, 1}));
        QCOMPARE(column.second, (QVector<double>{3, 7}));
        QCOMPARE(rig.renderer.row_time(0), std::optional<double>(101.0));
        QVERIFY(!rig.renderer.row_time(2));
    }

    void reset_restarts_from_the_new_axis() {
        Rig rig;
        rig.resize(QSize(4, 3));
        rig.model.add_row(flat(4, 60));
        QVERIFY(rig.renderer.process_pending());
        // The model changes first, since the renderer takes the new column count from it.
        rig.model.reset(QVector<double>(6, 1.0));
        rig.renderer.set_new_data_model(&rig.model);
        QVERIFY(rig.renderer.process_pending());
        QCOMPARE(rig.renderer.columns(), std::optional<int>(6));
        QCOMPARE(rig.column0(), (QVector<int>{0, 0, 0}));
        rig.model.add_row(flat(6, 33)); // first row after the reset: a full image
        QVERIFY(rig.renderer.process_pending());
        QCOMPARE(rig.column0(), (QVector<int>{33, 0, 0}));
    }

    void thread_keeps_the_gui_thread_free() {
        WaterfallModel model(std::nullopt, 600);
        WaterfallPlotWidget::Options options;
        options.max_frame_rate_fps = 30;
        ThreadedWaterfallPlotWidget widget(nullptr, &model, {0, 256}, options);
        widget.set_lut(ramp_table());
        widget.resize(800, 400);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        _WaterfallImageRenderer* renderer = widget.renderer();
        QTRY_VERIFY(renderer->thread_running());
        QCOMPARE(renderer->thread_name().left(11), QStringLiteral("WFRenderer-"));
        QCOMPARE(renderer->frame_period_ms(), 33);

        int frames = 0;
        connect(renderer, &_WaterfallImageRenderer::sigNewImageReady, this, [&] { ++frames; });
        // The renderer's thread is held in a job of its own while the GUI thread adds the rows:
        // they all go in, and no frame comes, so the GUI thread neither waits for the renderer
        // nor renders itself. A watchdog lets the renderer go after a minute, which only a GUI
        // thread stuck on it would notice.
        struct Hold {
            QSemaphore held, release;
            std::atomic<bool> let_go_by_watchdog{false};
        };
        const auto hold = std::make_shared<Hold>();
        const auto let_go = qScopeGuard([hold] { hold->release.release(); });
        renderer->set_image_data(WaterfallMatrix(1, 6000, 0.0), [hold] {
            hold->held.release();
            if (!hold->release.tryAcquire(1, 60000))
                hold->let_go_by_watchdog = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return hold->held.available() > 0; }, 20000));
        QCoreApplication::sendPostedEvents(); // frames announced before the hold
        const int frames_before = frames;
        model.reset(QVector<double>(6000, 0.0));
        QVector<double> row(6000);
        for (int i = 0; i < 1000; ++i) {
            row.fill(i % 256);
            model.add_row(row); // the GUI thread's whole share of a row
            QCoreApplication::processEvents();
        }
        QVERIFY(!hold->let_go_by_watchdog);
        QCOMPARE(frames, frames_before);
        hold->release.release();
        // The last row reaches the screen, and far fewer frames than rows were made.
        const QRgb last = ramp_table()[999 % 256] | 0xFF000000u;
        QTRY_VERIFY2_WITH_TIMEOUT(
            !widget.image_widget()->frame().isNull() &&
                widget.image_widget()->frame().pixel(0, 0) == last,
            qPrintable(QString("top-left red %1, %2 source rows")
                           .arg(qRed(widget.image_widget()->frame().pixel(0, 0)))
                           .arg(renderer->source_row_count())),
            20000);
        QVERIFY2(frames < 500, qPrintable(QString::number(frames)));
        QVERIFY(renderer->get_stats().value("max_backlog").toInt() >= 1);
        renderer->stop_thread();
        QVERIFY(!renderer->thread_running());
    }
};

REGISTER_TEST(TestWaterfallRenderer);
#include "test_waterfall_renderer.moc"
