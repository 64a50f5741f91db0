/*
 * Clicks the toggle buttons of the cursor panel and checks what comes out at the far end: the plot
 * option in the controller, the button's style sheet, or the drag and zoom interactions of the
 * plot. Buttons are looked up by the key of the option they flip. Tests that need the plot use a
 * live ReadoutBench; the others build a bare controller and panel to control what has happened
 * before the click.
 */
#include "readouts_tests.h"

#include "widgets/colors.h"
#include "widgets/widgets.h"

#include <QSignalSpy>
#include <QtTest>

class CursorWidgetTests : public QObject {
    Q_OBJECT

private slots:
    void buttons_flip_their_option_data();
    void buttons_flip_their_option();
    void nothing_to_flip_before_the_first_broadcast();
    void zoom_button_lets_the_mouse_pan_the_plot();
    void button_width_follows_the_screen_data();
    void button_width_follows_the_screen();
};

void CursorWidgetTests::buttons_flip_their_option_data() {
    QTest::addColumn<QString>("key");
    for (const char* key : {"h1_cursor", "h2_cursor", "v1_cursor", "v2_cursor", "cross_hair",
                            "mouse_zoom", "mouse_label"})
        QTest::newRow(key) << QString::fromLatin1(key);
}

void CursorWidgetTests::buttons_flip_their_option() {
    QFETCH(QString, key);
    ReadoutBench bench;
    bench.go_live();
    QExpandingPush* button = bench.cursors->button(key);
    QVERIFY(button);
    const QString green =
        QStringLiteral("QPushButton{background-color: %1}").arg(colors::css(CURSOR_ON));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(bench.controller->plot_options().value(key).toBool(), true);
    QCOMPARE(button->styleSheet(), green);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(bench.controller->plot_options().value(key).toBool(), false);
    QCOMPARE(button->styleSheet(), QString());
}

// The bench is no use here: its go_live() applies plot options, which would end the state under
// test.
void CursorWidgetTests::nothing_to_flip_before_the_first_broadcast() {
    SpecAController controller(nullptr, nullptr);
    CursorWidget cursors(&controller);
    QSignalSpy changes(&controller, &SpecAController::plot_change);
    QTest::mouseClick(cursors.button("h1_cursor"), Qt::LeftButton);
    QCOMPARE(changes.count(), 0);

    // An option unrelated to the cursors is enough; after it the same click turns h1_cursor on.
    controller.apply_plot_options({{"ref_level", -10.0}});
    QTest::mouseClick(cursors.button("h1_cursor"), Qt::LeftButton);
    QCOMPARE(controller.plot_options().value("h1_cursor").toBool(), true);
}

void CursorWidgetTests::zoom_button_lets_the_mouse_pan_the_plot() {
    ReadoutBench bench;
    bench.go_live();
    QCustomPlot* p = bench.plot->spectral_plot();
    // Checked first, so that the flag seen after the click is known to come from it.
    QVERIFY(!p->interactions().testFlag(QCP::iRangeDrag));
    QTest::mouseClick(bench.cursors->button("mouse_zoom"), Qt::LeftButton);
    QVERIFY(p->interactions().testFlag(QCP::iRangeDrag));
    QVERIFY(p->interactions().testFlag(QCP::iRangeZoom));
    QTest::mouseClick(bench.cursors->button("mouse_zoom"), Qt::LeftButton);
    QVERIFY(!p->interactions().testFlag(QCP::iRangeDrag));
}

// The limit on the width changes somewhere between 1920 (30) and 2560 (60).
void CursorWidgetTests::button_width_follows_the_screen_data() {
    QTest::addColumn<int>("screen_width");
    QTest::addColumn<int>("most");
    QTest::newRow("1366") << 1366 << 30;
    QTest::newRow("1920") << 1920 << 30;
    QTest::newRow("2560") << 2560 << 60;
}

void CursorWidgetTests::button_width_follows_the_screen() {
    QFETCH(int, screen_width);
    QFETCH(int, most);
    SpecAController controller(nullptr, nullptr);
    // Set before the panel is built, so its constructor already sees this width.
    controller.screen_width = screen_width;
    CursorWidget cursors(&controller);
    for (const char* key : {"h1_cursor", "h2_cursor", "v1_cursor", "v2_cursor"})
        QCOMPARE(cursors.button(key)->maximumWidth(), most);
}

REGISTER_TEST(CursorWidgetTests);
#include "test_cursor_widget.moc"
