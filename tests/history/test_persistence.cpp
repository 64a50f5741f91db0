// The persistence display: the first curve at full brightness, decay, transparency, resets and
// recolouring, with the hit mask drawn from the curve alone and a fixed colour range.

#include "history_tests.h"

#include "core/controller.h"
#include "displays/persistence_plot_widget.h"
#include "widgets/gradient_editor.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>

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

bool all_transparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

} // namespace

// Apart from the constructor check, each test builds a fresh rig, adds flat rows and compares
// single cells of the accumulated image with the value expected after that many decay steps.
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
