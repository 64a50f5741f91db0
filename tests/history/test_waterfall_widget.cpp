// The waterfall container: gradient editor and plot option in step, click slices and crosshair,
// the time and frequency read-out, and what happens while it is hidden. The renderer's work is
// run on the test's thread (process_pending), so what reaches the image widget is exact.

#include "history_tests.h"

#include "core/controller.h"
#include "displays/waterfall_widget.h"
#include "widgets/gradient_editor.h"

#include <QLabel>
#include <QRubberBand>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

QVariant two_stop_ticks(int r, int g, int b) {
    return QVariantList{QVariantList{0.0, QVariantList{0, 0, 0, 255}},
                        QVariantList{1.0, QVariantList{r, g, b, 255}}};
}

struct WidgetRig {
    WidgetRig() : controller(std::make_unique<SpecAController>(nullptr, nullptr)) {
        model = new WaterfallModel(std::nullopt, 600, 6000, controller.get());
        WaterfallPlotWidget::Options options;
        options.mouse_move_crosshair = false;
        widget = std::make_unique<WaterfallPlotWidget>(controller.get(), model,
                                                       QPair<double, double>{-5000, 5000}, options);
        widget->set_lookup_levels(0, 256);
        widget->set_lut(ramp_table());
        widget->resize(400, 200);
    }
    // Shows the widget and lets the renderer catch up with everything queued.
    void show() {
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
        drain();
    }
    void drain() {
        while (widget->renderer()->process_pending()) {
        }
        QCoreApplication::processEvents();
    }
    _WaterfallImageWidget* image() const { return widget->image_widget(); }

    std::unique_ptr<SpecAController> controller;
    WaterfallModel* model = nullptr;
    std::unique_ptr<WaterfallPlotWidget> widget;
};

} // namespace

class TestWaterfallWidget : public QObject {
    Q_OBJECT

private slots:
    void gradient_follows_the_plot_option() {
        WidgetRig rig;
        QSignalSpy plots(rig.controller.get(), &SpecAController::plot_change);
        // The first load reports the ticks back, so the store and the image agree from the start.
        rig.widget->plot_changed(rig.controller->plot_options(), {"waterfall_ticks"});
        QVERIFY(plots.count() >= 1);
        QCOMPARE(rig.widget->renderer()->lookup_table(),
                 rig.widget->gradient_editor()->lookup_table(256));

        // A later change is loaded silently (no echo) and still recolours the image.
        plots.clear();
        rig.controller->apply_plot_options({{"waterfall_ticks", two_stop_ticks(255, 0, 0)}});
        QCOMPARE(plots.count(), 1);
        QCOMPARE(qRed(rig.widget->renderer()->lookup_table().last()), 255);
        QCOMPARE(qGreen(rig.widget->renderer()->lookup_table().last()), 0);

        // An edit in the editor reaches the controller and the renderer.
        auto gradient = *Gradient::from_ticks_value(two_stop_ticks(0, 0, 255));
        plots.clear();
        rig.widget->gradient_editor()->setGradient(gradient);
        QVERIFY(plots.count() >= 1);
        const auto stored =
            Gradient::from_ticks_value(rig.controller->plot_options().value("waterfall_ticks"));
        QVERIFY(stored);
        QCOMPARE(stored->color_at(1.0), QColor(0, 0, 255));
        QCOMPARE(qBlue(rig.widget->renderer()->lookup_table().last()), 255);

        // Loading a settings file notifies again.
        plots.clear();
        OptionMap options = rig.controller->plot_options();
        options.insert("waterfall_ticks", two_stop_ticks(0, 255, 0));
        rig.widget->plot_changed(options, {"waterfall_ticks", "config"});
        QVERIFY(plots.count() >= 1);
        QCOMPARE(qGreen(rig.widget->renderer()->lookup_table().last()), 255);
    }

    void click_gives_slices_and_moves_the_crosshair() {
        WidgetRig rig;
        rig.show();
        const int W = 5;
        rig.model->reset(QVector<double>{1e9, 2e9, 3e9, 4e9, 5e9});
        rig.model->add_row({10, 11, 12, 13, 14}, QVariant(), 1.7e9);
        rig.model->add_row({20, 21, 22, 23, 24}, QVariant(), 1.7e9 + 1);
        rig.drain();
        QCOMPARE(rig.widget->renderer()->columns(), std::optional<int>(W));

        QSignalSpy clicks(rig.widget.get(), &WaterfallPlotWidget::sigMouseClicked);
        const int right = rig.image()->width() - 1;
        QTest::mouseClick(rig.image(), Qt::LeftButton, {}, QPoint(right, 0));
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(clicks.first().at(0).toDouble(), -1.0);
        const auto row = clicks.first().at(2).value<WaterfallSlice>();
        QCOMPARE(row.first, (QVector<double>{1e9, 2e9, 3e9, 4e9, 5e9}));
        QCOMPARE(row.second, (QVector<double>{20, 21, 22, 23, 24}));
        const auto column = clicks.first().at(3).value<WaterfallSlice>();
        QCOMPARE(column.first, (QVector<double>{0, 1}));
        QCOMPARE(column.second, (QVector<double>{14, 24})); // last column, oldest first
        QCOMPARE(rig.image()->horizontal_line()->geometry(), QRect(0, 0, rig.image()->width(), 1));
        QCOMPARE(rig.image()->vertical_line()->geometry(),
                 QRect(right, 0, 1, rig.image()->height()));

        // Below the populated rows: nothing to slice.
        QTest::mouseClick(rig.image(), Qt::LeftButton, {}, QPoint(3, 50));
        QCOMPARE(clicks.count(), 1);
    }

    void pointer_reads_time_and_frequency() {
        WidgetRig rig;
        rig.show();
        rig.model->reset(QVector<double>{100e6, 200e6, 300e6});
        // 2026-01-02 03:04:05.250 UTC
        const double t = 1767323045.25;
        rig.model->add_row({1, 2, 3}, QVariant(), t);
        rig.drain();
        const int right = rig.image()->width() - 1;
        QCOMPARE(rig.image()->readout_text(QPoint(right, 0)),
                 QStringLiteral("2026-01-02 03:04:05.250 UTC  300.000000 MHz"));
        QCOMPARE(rig.image()->readout_text(QPoint(0, 0)).right(14),
                 QStringLiteral("100.000000 MHz"));
        QVERIFY(rig.image()->readout_text(QPoint(0, 30)).isEmpty()); // no row there
        QCOMPARE(_WaterfallImageWidget::time_label(t), QStringLiteral("03:04:05"));
        QTest::mouseMove(rig.image(), QPoint(rig.image()->width() * 3 / 4, 0));
        QTRY_VERIFY(rig.image()->readout()->isVisible());
        QVERIFY(rig.image()->readout()->text().contains("200.000000 MHz"));
    }

    void hidden_waterfall_catches_up_when_shown() {
        WidgetRig rig;
        rig.show();
        rig.model->reset(QVector<double>(4, 0.0));
        rig.model->add_row(flat(4, 10));
        rig.drain();
        rig.widget->hide();
        for (int i = 0; i < 3; ++i)
            rig.model->add_row(flat(4, 50 + i));
        QVERIFY(!rig.widget->renderer()->process_pending()); // nothing is drawn while hidden
        // A new axis while hidden restarts the image at once.
        rig.model->reset(QVector<double>(8, 0.0));
        rig.drain();
        QCOMPARE(rig.widget->renderer()->columns(), std::optional<int>(8));
        rig.model->add_row(flat(8, 90));
        rig.model->add_row(flat(8, 91));
        rig.show();
        // Shown again: the image shows the rows that came meanwhile, not a stale one.
        const QImage frame = rig.image()->frame();
        QCOMPARE(frame.size(), rig.image()->size());
        QVERIFY(frame.pixel(0, 0) != frame.pixel(0, frame.height() - 1));
        QCOMPARE(rig.widget->renderer()->source_row_count(), 2);
        QVERIFY(rig.widget->renderer()->get_hslice(0));
        QCOMPARE(rig.widget->renderer()->get_hslice(0)->second, flat(8, 91));
    }
};

REGISTER_TEST(TestWaterfallWidget);
#include "test_waterfall_widget.moc"
