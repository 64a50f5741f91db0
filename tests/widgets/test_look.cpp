/*
 * Checks the visual helpers of the widget kit: font sizes, style sheets, layouts, images and
 * ready-made widgets. run_look_tests hands one LookTest to QTest::qExec, which calls the private
 * slots in turn; a slot ending in _data fills a table, and its namesake then runs once per row.
 * The slots share no fields, so each builds what it needs and none depends on another having run.
 * Since they create widgets, a QApplication must exist before the entry point is called.
 */
#include "widget_tests.h"

#include "widgets/fonts.h"
#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

class LookTest : public QObject {
    Q_OBJECT
private slots:
    void fontSizesFollowScreenWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("main_button");
        QTest::addColumn<int>("control");
        QTest::newRow("1920") << 1920 << 11 << 10;
        // The rows fit 11 and 10 scaled by width / 1920 and rounded down: 1366 gives 7.83 and
        // 7.11, so 7 and 7, while 1280 gives 7.33 and 6.67, so 7 and 6.
        QTest::newRow("1366") << 1366 << 7 << 7;
        QTest::newRow("1280") << 1280 << 7 << 6;
        QTest::newRow("3840") << 3840 << 22 << 20;
    }
    void fontSizesFollowScreenWidth() {
        QFETCH(int, width);
        QFETCH(int, main_button);
        QFETCH(int, control);
        const FontSizes sizes = FontSizes::for_screen_width(width);
        QCOMPARE(sizes.main_button, main_button);
        // The warning size has no column because it must equal main_button at each width.
        QCOMPARE(sizes.warning, main_button);
        QCOMPARE(sizes.control, control);
    }

    void plotLabelStyleCarriesBothColours() {
        // The two colours must differ: "color: " is also the tail of "background-color: ", so with
        // equal values the second check could pass on the background alone.
        const QString style = plot_label_style(QColor(1, 2, 3), QColor(255, 255, 255));
        QVERIFY(style.contains("background-color: rgb(1,2,3)"));
        QVERIFY(style.contains("color: rgb(255,255,255)"));
        QVERIFY(MOUSE_LABEL_FONT().bold());
    }

    void changeWidgetBackground_data() {
        QTest::addColumn<QString>("border_color");
        QTest::addColumn<int>("border_width");
        QTest::addColumn<QString>("expected_border");
        // An empty colour means no border, even though a width of 1 is passed. A non-empty colour
        // only switches the border on; its value must not reach the style.
        QTest::newRow("no border") << QString() << 1 << QString();
        QTest::newRow("any colour, default width") << "rgb(1,2,3)" << 1 << "border: 1px solid";
        QTest::newRow("colour ignored, width 3") << "red" << 3 << "border: 3px solid";
    }
    void changeWidgetBackground() {
        QFETCH(QString, border_color);
        QFETCH(int, border_width);
        QFETCH(QString, expected_border);
        QPushButton button;
        change_widget_background(&button, "QPushButton", "rgb(9,8,7)", border_color, border_width);
        const QString style = button.styleSheet();
        QVERIFY2(style.startsWith("QPushButton {"), qPrintable(style));
        QVERIFY(style.contains("background-color: rgb(9,8,7)"));
        if (expected_border.isEmpty())
            QVERIFY(!style.contains("border"));
        else
            QVERIFY2(style.contains(expected_border), qPrintable(style));
        // contains() is true for an empty search text, so the row without a border colour looks
        // for a marker instead.
        QVERIFY(!style.contains(border_color.isEmpty() ? QString("#none#") : border_color));
    }

    void clearLayoutKeepsWidgetsAliveAndVisible() {
        // Null has to be accepted; there is no result to compare, the call just has to return.
        clear_layout(nullptr);
        QWidget panel;
        auto* layout = new QHBoxLayout(&panel);
        // QPointer turns null when its label is destroyed, so the check below can detect a
        // deletion without touching freed memory.
        QList<QPointer<QLabel>> labels;
        for (int i = 0; i < 3; ++i) {
            labels << new QLabel(QString::number(i));
            // The layout is installed on panel, so adding a label also makes panel its parent, and
            // panel still deletes it after the layout is emptied.
            layout->addWidget(labels.last());
        }
        // isVisible() is true only while the parent is shown too, so the panel must be on screen
        // before the check.
        panel.show();
        clear_layout(layout);
        QCOMPARE(layout->count(), 0);
        for (const auto& label : labels) {
            QVERIFY(label);
            QVERIFY(label->isVisible());
        }
        hide_layout(nullptr);
    }

    void hideLayoutHidesNestedWidgetsToo() {
        QWidget panel;
        auto* layout = new QGridLayout(&panel);
        auto* a = new QLabel("a");
        auto* b = new QLabel("b");
        auto* inner = new QHBoxLayout;
        layout->addWidget(a, 0, 0);
        layout->addLayout(inner, 1, 0);
        // inner already belongs to layout, so b becomes a child of panel, yet it is reached only
        // if hide_layout descends into nested layouts.
        inner->addWidget(b);
        panel.show();
        hide_layout(layout);
        QCOMPARE(layout->count(), 0);
        // isHidden() reports the widget's own state, so hiding just the panel would not satisfy
        // these checks.
        QVERIFY(a->isHidden());
        QVERIFY(b->isHidden());
    }

    void resourcePathFindsTheShippedImages() {
        QCOMPARE(resource_path("folder.png"),
                 QCoreApplication::applicationDirPath() + "/folder.png");
        for (const char* name : {"solvane_logo.png", "solvane_icon.png", "crosshair.png",
                                 "zoom-icon.png", "folder.png"}) {
            const QImage image = resource_image(name);
            // The file name is the failure message, as the loop gives no other hint which image
            // failed.
            QVERIFY2(!image.isNull(), name);
            QVERIFY(image.width() >= 32);
        }
    }

    void missingImageIsEmptyWithoutComplaint() {
        // The pattern matches any text, so a warning from here to the end of the slot fails it; it
        // must be set before the loads.
        QTest::failOnWarning(QRegularExpression(".*"));
        QVERIFY(resource_image("no-such-image.png").isNull());
        QVERIFY(QPixmap(resource_path("no-such-image.png")).isNull());
    }

    void groupBoxRowIsNotYetAttached() {
        const GroupBox box = initialize_group_box();
        // The test owns the widget only. The layout comes without a parent and passes to the
        // widget at setLayout below, a step left to the caller.
        std::unique_ptr<QWidget> owner(box.widget);
        QVERIFY(box.widget->layout() == nullptr);
        QVERIFY(box.layout->parent() == nullptr);
        QCOMPARE(box.layout->spacing(), 5);
        QCOMPARE(box.layout->contentsMargins(), QMargins(5, 5, 5, 5));
        QCOMPARE(box.widget->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(box.widget->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        box.widget->setLayout(box.layout);
        QCOMPARE(box.widget->layout(), box.layout);
    }

    void builtLabels() {
        std::unique_ptr<QLabel> title(create_title_label("AMPLITUDE SETTINGS"));
        QVERIFY(title->font().bold());
        QCOMPARE(title->alignment(), Qt::AlignCenter);
        QVERIFY(title->styleSheet().contains(MINOR_PANEL_BACKGROUND));
        std::unique_ptr<QLabel> field(create_text_display_field("x"));
        QVERIFY(!field->font().bold());
        std::unique_ptr<QLabel> space(create_space_label());
        QCOMPARE(space->maximumHeight(), 10);
    }

    void spinboxRow() {
        const SpinBoxRow row =
            initialize_spinbox(nullptr, 3, " dBm", "Level", -50.0, 20.0, QColor(10, 20, 30));
        std::unique_ptr<QWidget> owner(row.widget);
        // qobject_cast gives null for another layout type, so the check that follows guards the
        // lookups.
        auto* grid = qobject_cast<QGridLayout*>(row.widget->layout());
        QVERIFY(grid);
        auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(0, 0)->widget());
        QVERIFY(label);
        QCOMPARE(label->text(), QString("Level"));
        QVERIFY(label->styleSheet().contains("rgb(10,20,30)"));
        QCOMPARE(grid->itemAtPosition(0, 1)->widget(), row.spinbox);
        // The same widget in columns 1 and 2 means that the spin box spans both.
        QCOMPARE(grid->itemAtPosition(0, 2)->widget(), row.spinbox);
        QCOMPARE(row.spinbox->minimum(), -50.0);
        QCOMPARE(row.spinbox->maximum(), 20.0);
        QCOMPARE(row.spinbox->decimals(), 3);
        QCOMPARE(row.spinbox->suffix(), QString(" dBm"));
        QCOMPARE(row.spinbox->minimumSize(), QSize(160, 20));
    }
};

int run_look_tests(int argc, char** argv) {
    LookTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_look.moc"
