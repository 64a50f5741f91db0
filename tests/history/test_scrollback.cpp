// The waterfall's long history: the stores (memory and files), looking back while live rows keep
// coming, the spectrum of a clicked moment, the two markers, export of the marked region, and
// where the colour limits come from (kept in settings files with the history depth).

#include "history_tests.h"

#include "core/controller.h"
#include "displays/waterfall_axes.h"
#include "displays/waterfall_history_trace.h"
#include "displays/waterfall_levels.h"
#include "displays/waterfall_store.h"
#include "displays/waterfall_toolbar.h"
#include "displays/waterfall_widget.h"
#include "io/settings_file.h"

#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <qcustomplot.h>

#include <memory>

namespace {

constexpr double T0 = 1767323045.0; // 2026-01-02 03:04:05 UTC
constexpr double STEP = 0.1;        // s between rows
const QVector<double> X8{1e6, 2e6, 3e6, 4e6, 5e6, 6e6, 7e6, 8e6};

// Row i of the fixture: level i everywhere, bin 3 a "tone" 100 dB up (entry i of the ramp
// table at the levels 0..256, so a pixel's red channel tells the row).
QVector<double> row_of(int i) {
    QVector<double> r(8, double(i));
    r[3] = i + 100;
    return r;
}

void fill(WaterfallHistoryStore& store, int n, const QVector<double>& x, double t0) {
    for (int i = 0; i < n; ++i) {
        QVector<double> p(x.size());
        for (int b = 0; b < p.size(); ++b)
            p[b] = i + 0.25 * b;
        QVERIFY(store.append(t0 + i * 0.5, x, p));
    }
}

struct Rig {
    Rig() : model(std::nullopt, 600, 6000) {
        WaterfallPlotWidget::Options options;
        options.toolbar = true;
        options.mouse_move_crosshair = false;
        widget = std::make_unique<WaterfallPlotWidget>(nullptr, &model,
                                                       QPair<double, double>{0, 256}, options);
        widget->set_lut(ramp_table());
        widget->set_history_store(WaterfallFileStore::open(dir.path()));
        widget->resize(400, 320);
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
        model.reset(X8);
        for (int i = 0; i < 100; ++i)
            model.add_row(row_of(i), QVariant(), T0 + i * STEP);
        drain();
    }
    void drain() {
        QCoreApplication::processEvents();
        while (widget->renderer()->process_pending()) {
        }
        QCoreApplication::processEvents();
    }
    _WaterfallImageWidget* image() const { return widget->image_widget(); }
    int top_row() const { return qRed(image()->frame().pixel(0, 0)); }

    QTemporaryDir dir;
    WaterfallModel model;
    std::unique_ptr<WaterfallPlotWidget> widget;
};

} // namespace

class TestScrollback : public QObject {
    Q_OBJECT

private slots:
    void stores_keep_rows_by_time() {
        QTemporaryDir dir;
        const QVector<double> x3{1e6, 2e6, 3e6};
        const QVector<double> x4{1e6, 2e6, 3e6, 4e6};
        auto check = [&](WaterfallHistoryStore& store) {
            fill(store, 30, x3, 1000);
            const std::vector<StoredRow> back = store.rows_before(1005.2, 3);
            QCOMPARE(back.size(), size_t(3));
            QCOMPARE(back[0].timestamp, 1005.0);
            QCOMPARE(back[2].timestamp, 1004.0);
            QCOMPARE(back[0].power, (QVector<double>{10, 10.25, 10.5}));
            QCOMPARE(back[0].x, x3);
            QCOMPARE(store.rows_between(1001, 1002, 100).size(), size_t(3));
            QCOMPARE(store.rows_between(1001, 1002, 2).size(), size_t(2));
            // Refused: a row that does not fit its axis, a row older than the newest.
            QVERIFY(!store.append(1100, x3, {1, 2}));
            QVERIFY(!store.append(1001, x3, {1, 2, 3}));
            // A new axis: both axes come back with their own frequencies.
            QVERIFY(store.append(1020, x4, {1, 2, 3, 4}));
            const std::vector<StoredRow> mixed = store.rows_before(1020, 2);
            QCOMPARE(mixed[0].x, x4);
            QCOMPARE(mixed[1].x, x3);
            QCOMPARE(mixed[1].timestamp, 1014.5);
            QCOMPARE(store.time_span()->first, 1000.0);
            QCOMPARE(store.time_span()->second, 1020.0);
        };
        WaterfallMemoryStore memory;
        check(memory);
        {
            auto files = WaterfallFileStore::open(dir.path());
            QVERIFY(files);
            check(*files);
            // One program at a time: a second store of the same folder is refused.
            QString error;
            QVERIFY(!WaterfallFileStore::open(dir.path(), &error));
            QVERIFY(error.contains("in use"));
        }
        // Reopened (another run): everything is there; a record cut short by a crash is not.
        const QStringList names = QDir(dir.path()).entryList({"*.rows"}, QDir::Files, QDir::Name);
        QFile last(QDir(dir.path()).filePath(names.last()));
        QVERIFY(last.open(QIODevice::Append));
        last.write("\x01\x02\x03", 3);
        last.close();
        auto again = WaterfallFileStore::open(dir.path());
        QVERIFY(again);
        QCOMPARE(again->rows_before(1e9, 100).size(), size_t(31));
        QCOMPARE(again->rows_before(1005.2, 1).front().power, (QVector<double>{10, 10.25, 10.5}));
        QVERIFY(again->append(1021, x4, {5, 6, 7, 8}));
        QCOMPARE(again->rows_before(1e9, 1).front().power, (QVector<double>{5, 6, 7, 8}));
    }

    void depth_drops_old_rows() {
        QTemporaryDir dir;
        auto files = WaterfallFileStore::open(dir.path());
        WaterfallMemoryStore memory;
        const QVector<double> x{1, 2};
        for (WaterfallHistoryStore* store : {static_cast<WaterfallHistoryStore*>(files.get()),
                                             static_cast<WaterfallHistoryStore*>(&memory)}) {
            // Three rows, each in a file of its own (files start every ten minutes).
            for (double t : {0.0, 700.0, 1400.0})
                QVERIFY(store->append(t, x, {t, t}));
            store->set_depth(800);
            QCOMPARE(store->time_span()->first, 700.0);
            QCOMPARE(store->rows_before(1e9, 10).size(), size_t(2));
        }
        QCOMPARE(QDir(dir.path()).entryList({"*.rows"}, QDir::Files).size(), 2);
        // Over its size, the folder drops its oldest files too (the newest always stays).
        files->set_depth(1e9);
        QVERIFY(files->append(2100, x, {1, 1}));
        files->set_max_bytes(files->bytes() - 1);
        QCOMPARE(files->time_span()->first, 1400.0);
        QCOMPARE(QDir(dir.path()).entryList({"*.rows"}, QDir::Files).size(), 2);
        // The memory store is bounded by its size too.
        WaterfallMemoryStore small(3 * 2 * 8);
        for (int i = 0; i < 5; ++i)
            QVERIFY(small.append(i, x, {1, 1}));
        QCOMPARE(small.time_span()->first, 2.0);
    }

    void looking_back_while_live_rows_continue() {
        Rig rig;
        QCOMPARE(rig.top_row(), 99);
        QVERIFY(rig.widget->live());
        const int notch = std::max(1, rig.image()->height() / 10);

        // One wheel notch back: the top row is `notch` rows older.
        QWheelEvent wheel(QPointF(5, 5), rig.image()->mapToGlobal(QPointF(5, 5)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(rig.image(), &wheel);
        rig.drain();
        QVERIFY(!rig.widget->live());
        QCOMPARE(*rig.widget->history_time(), T0 + (99 - notch) * STEP);
        QCOMPARE(rig.top_row(), 99 - notch);
        QVERIFY(!rig.widget->toolbar()->live_button()->isChecked());

        // Live rows keep being taken, and the moment on screen stays.
        for (int i = 100; i < 110; ++i)
            rig.model.add_row(row_of(i), QVariant(), T0 + i * STEP);
        rig.drain();
        QCOMPARE(rig.top_row(), 99 - notch);
        QCOMPARE(rig.widget->history_store()->time_span()->second, T0 + 109 * STEP);

        // A click shows that moment's spectrum: what was captured then, on the plot above.
        QCustomPlot plot;
        WaterfallHistoryTrace trace(&plot, {});
        connect(rig.widget.get(), &WaterfallPlotWidget::sigHistorySpectrum, &trace,
                &WaterfallHistoryTrace::show_spectrum);
        QSignalSpy spectra(rig.widget.get(), &WaterfallPlotWidget::sigHistorySpectrum);
        const int x_tone = int(rig.image()->width() * 2.5 / 7.0 + 0.5); // 3 MHz at ~(3-1)/7
        QTest::mouseClick(rig.image(), Qt::LeftButton, {}, QPoint(x_tone, 5));
        QCOMPARE(spectra.count(), 1);
        const int clicked = 99 - notch - 5;
        QCOMPARE(spectra.first().at(0).toDouble(), T0 + clicked * STEP);
        QCOMPARE(spectra.first().at(2).value<QVector<double>>(), row_of(clicked));
        QVERIFY(trace.shown());
        QCOMPARE(trace.graph()->dataCount(), 8);
        QCOMPARE(trace.graph()->data()->at(3)->value, double(clicked + 100));

        // Two markers: their time and frequency differences.
        const auto m1 = rig.widget->marker(0);
        QVERIFY(m1);
        QCOMPARE(m1->level, double(clicked + 100));
        QCOMPARE(m1->frequency, 4e6);
        QTest::mouseClick(rig.image(), Qt::RightButton, {}, QPoint(rig.image()->width() - 1, 15));
        const auto m2 = rig.widget->marker(1);
        QVERIFY(m2);
        QCOMPARE(m2->time, T0 + (clicked - 10) * STEP);
        QCOMPARE(m2->frequency, 8e6);
        const QString text = rig.widget->marker_text();
        QVERIFY2(text.contains(QStringLiteral("\u0394t -1.000 s")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\u0394f 4.000000 MHz")), qPrintable(text));
        QCOMPARE(rig.image()->marker_points().size(), 2);

        // The marked region exported: 11 rows x 5 bins (4..8 MHz) of the captured values.
        const QString csv = rig.dir.filePath("region.csv");
        QString error;
        QVERIFY2(rig.widget->export_csv(csv, &error), qPrintable(error));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        QCOMPARE(lines.first(), QByteArray("time_utc,time_s,frequency_hz,level_dbm"));
        QCOMPARE(lines.size(), 1 + 11 * 5);
        for (int k = 1; k < lines.size(); ++k) {
            const QList<QByteArray> cells = lines[k].split(',');
            QCOMPARE(cells.size(), 4);
            const int row = int(std::lround((cells[1].toDouble() - T0) / STEP));
            const int bin = int(std::lround(cells[2].toDouble() / 1e6)) - 1;
            QVERIFY(row >= clicked - 10 && row <= clicked);
            QVERIFY(bin >= 3 && bin <= 7);
            QCOMPARE(cells[3].toDouble(), row_of(row).at(bin));
        }
        QVERIFY(lines[1].startsWith("2026-01-02T03:04:"));
        const QString png = rig.dir.filePath("region.png");
        QVERIFY2(rig.widget->export_png(png, &error), qPrintable(error));
        const QImage picture(png);
        QVERIFY(picture.width() > 64 && picture.height() > 11);

        // A typed time looks back to it; Live returns to the newest rows.
        WaterfallToolbar* bar = rig.widget->toolbar();
        bar->time_field()->setDateTime(
            QDateTime::fromMSecsSinceEpoch(qint64((T0 + 50 * STEP) * 1000), Qt::UTC));
        emit bar->time_field()->editingFinished();
        rig.drain();
        QCOMPARE(*rig.widget->history_time(), T0 + 50 * STEP);
        QCOMPARE(rig.top_row(), 50);
        QSignalSpy live(rig.widget.get(), &WaterfallPlotWidget::sigLive);
        bar->live_button()->click();
        rig.drain();
        QVERIFY(rig.widget->live());
        QCOMPARE(live.count(), 1);
        QCOMPARE(rig.top_row(), 109);
        // The wheel towards the present from the newest row stays live.
        rig.widget->scroll_rows(-5);
        QVERIFY(rig.widget->live());
    }

    void colour_limits_follow_their_source_and_are_kept() {
        SpecAController controller(nullptr, nullptr);
        WaterfallModel model(std::nullopt, 600, 6000);
        WaterfallPlotWidget::Options options;
        options.toolbar = true;
        WaterfallPlotWidget widget(&controller, &model, {-160, 10}, options);
        model.reset(X8);
        // Noise at -100 dBm with one signal at -30 dBm.
        QVector<double> row(8, -100.0);
        row[2] = -30;
        for (int i = 0; i < 8; ++i)
            model.add_row(row);
        const struct {
            const char* mode;
            QPair<double, double> expected;
        } cases[] = {
            {"auto",
             {-100 - waterfall_levels::FLOOR_MARGIN_DB, -30 + waterfall_levels::PEAK_MARGIN_DB}},
            {"linked", {-10 - 10 * 10, -10}}, // ref_level -10, 10 dB/div
            {"manual", {-90, -40}},
        };
        controller.apply_plot_options({{"ref_level", -10.0},
                                       {"db_div", 10.0},
                                       {"waterfall_min", -90.0},
                                       {"waterfall_max", -40.0}});
        for (const auto& c : cases) {
            controller.apply_plot_options({{"waterfall_levels", QString(c.mode)}});
            QCOMPARE(widget.levels(), c.expected);
            QCOMPARE(widget.renderer()->levels(), c.expected);
            QCOMPARE(widget.level_scale()->black(), c.expected.first);
            QCOMPARE(widget.level_scale()->white(), c.expected.second);
        }
        // Linked limits follow the power axis.
        controller.apply_plot_options({{"waterfall_levels", QString("linked")}});
        controller.apply_plot_options({{"ref_level", 0.0}, {"db_div", 5.0}});
        QCOMPARE(widget.levels(), (QPair<double, double>(-50, 0)));
        // Typed into the boxes: manual limits through the controller.
        controller.apply_plot_options({{"waterfall_levels", QString("manual")}});
        widget.toolbar()->high_box()->setValue(-20);
        QCOMPARE(controller.plot_options().value("waterfall_max").toDouble(), -20.0);
        QCOMPARE(widget.levels(), (QPair<double, double>(-90, -20)));

        // A settings file keeps the limits and the history depth (set in its box).
        widget.toolbar()->depth_box()->setValue(6.0);
        QCOMPARE(controller.plot_options().value("waterfall_history_hours").toDouble(), 6.0);
        QTemporaryDir dir;
        const QString path = dir.filePath("wf.ini");
        QString error;
        QVERIFY2(SettingsFile::save(controller, path, &error), qPrintable(error));
        SpecAController other(nullptr, nullptr);
        QVERIFY2(SettingsFile::load(other, path, &error), qPrintable(error));
        for (const char* key :
             {"waterfall_levels", "waterfall_min", "waterfall_max", "waterfall_history_hours"})
            QCOMPARE(other.plot_options().value(key), controller.plot_options().value(key));
        QCOMPARE(widget.history_store()->depth(), 6 * 3600.0);
    }
};

REGISTER_TEST(TestScrollback);
#include "test_scrollback.moc"
