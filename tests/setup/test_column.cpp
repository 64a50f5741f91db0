// The column's layout and visibility, and the logo's blank on wide screens.

#include "rig.h"
#include "setup_tests.h"

#include "widgets/gui_style.h"
#include "widgets/logo_widget.h"
#include "window/amplitude_controls.h"
#include "window/bw_controls.h"
#include "window/frequency_controls.h"

#include <QAbstractSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

// Checks the left control column and the logo widget without an analyzer: tests that need a
// SpecAController build their own with null arguments, so no state carries over between them.
// Widgets are reached by object name or grid position, which makes those names and rows part of
// what is tested. Options go in through the controller, and results are read back from the
// widgets, the controller's state and its plot options.
class TestColumn : public QObject {
    Q_OBJECT

private slots:
    // The panels sit on rows 0, 2 and 4 of the content grid, with thin background stripes on rows
    // 1 and 3, so inserting a row shifts the positions checked here.
    void panels_stack_in_order() {
        SpecAController c(nullptr, nullptr);
        LeftControls column(&c);
        column.show();
        QCOMPARE(column.width(), LeftControls::COLUMN_WIDTH);
        // Equal minimum and maximum widths fix the width, so a surrounding layout can neither
        // stretch nor squeeze the column.
        QCOMPARE(column.minimumWidth(), column.maximumWidth());
        auto* content = column.findChild<QWidget*>("left_controls_content");
        QVERIFY(content);
        auto* grid = qobject_cast<QGridLayout*>(content->layout());
        QVERIFY(grid);
        QCOMPARE(grid->itemAtPosition(0, 0)->widget(), column.amplitude_controls());
        QCOMPARE(grid->itemAtPosition(2, 0)->widget(), column.frequency_controls());
        QCOMPARE(grid->itemAtPosition(4, 0)->widget(), column.bw_controls());
        for (int stripe : {1, 3}) {
            QWidget* gap = grid->itemAtPosition(stripe, 0)->widget();
            QVERIFY(gap->maximumHeight() <= 5);
            QVERIFY(gap->styleSheet().contains(MAIN_PANEL_BACKGROUND));
        }
        // Row 6 lies below the panels and has a stretch factor, so it takes up spare height in a
        // tall column.
        QCOMPARE(grid->rowStretch(6), 1);
    }

    // A short window (a 768-pixel laptop screen) keeps every row at its natural height and
    // scrolls the column instead of squashing the rows unreadable.
    void short_column_scrolls_instead_of_squashing_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("laptop, 1366 x 768") << 650 << true;
        QTest::newRow("at the window's minimum") << 560 << true;
        QTest::newRow("full HD") << 1000 << false;
    }
    void short_column_scrolls_instead_of_squashing() {
        QFETCH(int, height);
        QFETCH(bool, scrolls);
        SpecAController c(nullptr, nullptr);
        LeftControls column(&c);
        column.resize(LeftControls::COLUMN_WIDTH, height);
        column.show();
        // The heights below mean something only after the window is shown and its layouts have
        // run.
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        for (const char* name : {"external_reference", "gps_reference", "auto_rbw"}) {
            auto* box = column.findChild<QWidget*>(name);
            QVERIFY2(box, name);
            QVERIFY2(box->height() >= box->sizeHint().height(), name);
        }
        // Spin boxes are held to their minimum size hint, a looser bound than the full size hint
        // used for the named rows above.
        for (QAbstractSpinBox* field : column.findChildren<QAbstractSpinBox*>())
            QVERIFY2(field->height() >= field->minimumSizeHint().height(),
                     qPrintable(field->objectName()));
        auto* scroll = column.findChild<QScrollArea*>("left_controls_scroll");
        QVERIFY(scroll);
        // A scroll bar maximum above 0 means the content is taller than the viewport; 0 means
        // everything fits.
        QCOMPARE(scroll->verticalScrollBar()->maximum() > 0, scrolls);
        // The column itself keeps its width.
        QCOMPARE(column.width(), LeftControls::COLUMN_WIDTH);
    }

    void toggle_controls_hides_the_column() {
        SpecAController c(nullptr, nullptr);
        LeftControls column(&c);
        column.show();
        c.apply_options({{"toggle_controls", false}});
        // isHidden() reads the column's own hide flag, so the result doesn't depend on whether a
        // window is on screen.
        QVERIFY(column.isHidden());
        // Another option leaves it as it is.
        c.apply_options({{"waterfall_plot", true}});
        QVERIFY(column.isHidden());
        c.apply_options({{"toggle_controls", true}});
        QVERIFY(!column.isHidden());
    }

    // Building the column is what fills in these values: the test applies no option itself and
    // only reads the controller and fields afterwards.
    void construction_publishes_the_panel_defaults() {
        SpecAController c(nullptr, nullptr);
        LeftControls column(&c);
        QVERIFY(c.state()->rbw_auto());
        QCOMPARE(c.plot_options().value("vbw_ratio_filtered").toInt(), 1);
        QCOMPARE(c.plot_options().value("ref_level").toDouble(),
                 BASE_PROPERTIES().SATURATION_LEVEL);
        QCOMPARE(column.findChild<QDoubleSpinBox*>("hdr_gain")->value(),
                 AmplitudeControls::DEFAULT_HDR_GAIN);
        QCOMPARE(column.findChild<QDoubleSpinBox*>("db_div")->value(), 15.0);
        QCOMPARE(column.findChild<QComboBox*>("vbw_filter")->currentText(), "Synchronous");
        QCOMPARE(column.findChild<QSpinBox*>("vbw_ratio")->value(), 1);
    }

    // The rows place the switch to a blank somewhere above 1920 and at or below 2560 pixels.
    void logo_blank_on_wide_screens_data() {
        QTest::addColumn<int>("screen");
        QTest::addColumn<bool>("blank");
        QTest::newRow("1920") << 1920 << false;
        QTest::newRow("1366") << 1366 << false;
        QTest::newRow("2560") << 2560 << true;
    }

    void logo_blank_on_wide_screens() {
        QFETCH(int, screen);
        QFETCH(bool, blank);
        SpecAController c(nullptr, nullptr);
        // The width has to be set before the logo is built, because the layout is inspected
        // straight after construction.
        c.screen_width = screen;
        LogoWidget logo(&c);
        auto* grid = qobject_cast<QGridLayout*>(logo.layout());
        QCOMPARE(grid->spacing(), 0);
        QLayoutItem* first = grid->itemAtPosition(0, 0);
        // An empty grid cell gives a null item, so the blank's presence is read from cell (0, 0);
        // the image stays in column 1 either way.
        QCOMPARE(first != nullptr, blank);
        if (blank)
            QVERIFY(first->widget()->minimumWidth() >= LogoWidget::BLANK_WIDTH);
        auto* image = qobject_cast<QLabel*>(grid->itemAtPosition(0, 1)->widget());
        QVERIFY(image);
        // The pixmap must be null exactly when the icon file is absent, so the test also holds
        // without that resource.
        QCOMPARE(image->pixmap().isNull(), !QFileInfo::exists(resource_path("solvane_icon.png")));
    }
};

int run_column_tests(int argc, char** argv) {
    TestColumn t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_column.moc"
