/*
 * Checks colour gradients from their stored list form to the colour table built from them, and the
 * editor widget that changes them by mouse. A test gives the editor a Gradient, directly or as a
 * named preset, then acts on it through setters or synthetic mouse events at pixel positions
 * worked out by the helpers. Results are read back through the ticks, the lookup table and two
 * signals, one for changes during an edit and one for a completed edit. Presets are registered
 * through a static method and shared between editors, so the tests use different names for them.
 */
#include "widget_tests.h"

#include "core/gui_config.h"
#include "core/types/group.h"
#include "widgets/gradient_editor.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

namespace {

// Geometry the tests rely on: ticks sit 7 pixels in from each end, the bar is 15 pixels thick
// and the tick strip 12 pixels beside it.
constexpr int LENGTH = 214; // 200 pixels of axis
// Centre of the tick for a position from 0 to 1 under a horizontal bar. Position 0.25 gives x = 7
// + 50 = 57, and y = 21 is the 15 pixels of the bar plus half of the 12 pixel strip.
QPointF horizontal_tick(double position) {
    return {7 + position * 200, 21};
}
// Widget y grows downwards while positions grow upwards, hence the 1 - position: 0.25 gives y = 7
// + 150 = 157 and 1.0 gives y = 7. The strip is left of the bar here, so x = 6 is its middle.
QPointF vertical_tick(double position) {
    return {6, 7 + (1 - position) * 200};
}

// Delivers the event synchronously, so the widget has handled it when this returns and a test can
// check the outcome without running the event loop. The button argument is the one that caused the
// event, while held is the set still down after it.
void send_mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button,
                Qt::MouseButtons held) {
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// Press, two moves and release. A move has no causing button but keeps the left one in the held
// set, and the release no longer lists it as held, which is how Qt reports a real drag. The stop
// halfway yields at least two position changes for each drag.
void drag(QWidget* w, QPointF from, QPointF to) {
    send_mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    const QPointF middle = (from + to) / 2;
    send_mouse(w, QEvent::MouseMove, middle, Qt::NoButton, Qt::LeftButton);
    send_mouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send_mouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// Black, blue and white at even distances. Blue differs from both neighbours, so blends on either
// side of the middle tick have easily computed values.
Gradient three_ticks() {
    return {{{0.0, QColor(0, 0, 0)}, {0.5, QColor(0, 0, 255)}, {1.0, QColor(255, 255, 255)}},
            "rgb"};
}

// Reduces the editor's ticks to their positions, in the order the editor returns them, so one
// comparison covers count, order and place.
QVector<double> positions(const GradientEditor& e) {
    QVector<double> out;
    for (const GradientTick& t : e.ticks())
        out << t.position;
    return out;
}

} // namespace

// Each private slot is run by QTest as a test, and a slot with the suffix _data supplies the rows
// for the slot of the same name. As the class is declared in a .cpp file, the .moc include at the
// end is required.
class GradientTest : public QObject {
    Q_OBJECT
private slots:
    // Entry i of a 256 entry table stands for position i / 255, so 51, 102, 153 and 204 fall on
    // 0.2, 0.4, 0.6 and 0.8.
    void defaultTables_data() {
        QTest::addColumn<QVariant>("ticks");
        QTest::addColumn<int>("index");
        QTest::addColumn<QColor>("color");
        const QVariant waterfall = QVariant::fromValue(WATERFALL_GRADIENT());
        const QVariant persistence = QVariant::fromValue(PERSISTENCE_GRADIENT());
        QTest::newRow("waterfall 0") << waterfall << 0 << QColor(0, 0, 0);
        QTest::newRow("waterfall 51") << waterfall << 51 << QColor(0, 0, 170);
        QTest::newRow("waterfall 102") << waterfall << 102 << QColor(0, 102, 255);
        QTest::newRow("waterfall 153") << waterfall << 153 << QColor(116, 255, 139);
        QTest::newRow("waterfall 178") << waterfall << 178 << QColor(255, 147, 0);
        // Entries 200 and 255 must both be the same red: past the last stop the table repeats that
        // stop's colour.
        QTest::newRow("waterfall past last stop") << waterfall << 200 << QColor(255, 0, 0);
        QTest::newRow("waterfall 255") << waterfall << 255 << QColor(255, 0, 0);
        QTest::newRow("persistence 0") << persistence << 0 << QColor(0, 0, 0);
        QTest::newRow("persistence 51") << persistence << 51 << QColor(0, 71, 255);
        QTest::newRow("persistence 204") << persistence << 204 << QColor(255, 150, 0);
        QTest::newRow("persistence 255") << persistence << 255 << QColor(255, 0, 0);
    }
    void defaultTables() {
        QFETCH(QVariant, ticks);
        QFETCH(int, index);
        QFETCH(QColor, color);
        QString error;
        const std::optional<Gradient> g = Gradient::from_ticks_value(ticks, "rgb", &error);
        // A failed check returns from the slot here, so the optional is dereferenced below only
        // when it holds a gradient.
        QVERIFY2(g, qPrintable(error));
        PlotGradientWidget editor(nullptr, "left");
        // Rows reuse the name, so the persistence rows pass only if a later registration replaces
        // the waterfall one.
        GradientEditor::addPreset("config", *g);
        QVERIFY(editor.loadPreset("config"));
        const QVector<QRgb> table = editor.lookup_table();
        QCOMPARE(table.size(), 256);
        QCOMPARE(QColor(table.at(index)), color);
    }

    void hsvModeBlendsThroughHue() {
        GradientEditor editor;
        editor.setGradient({{{0.0, QColor(255, 0, 0)}, {1.0, QColor(0, 0, 255)}}, "hsv"});
        // A table of three entries has its middle one at position 0.5. Red has hue 0 and blue hue
        // 240, so the blend there is hue 120, pure green.
        const QColor middle(editor.lookup_table(3).at(1));
        QCOMPARE(middle, QColor(0, 255, 0));
        QSignalSpy finished(&editor, &GradientEditor::sigGradientChangeFinished);
        QVERIFY(editor.setColorMode("rgb"));
        QCOMPARE(finished.count(), 1);
        // Switching to rgb keeps the ticks but blends each channel: half of 255 is 127.5, which
        // rounds to 128 for red and for blue.
        QCOMPARE(QColor(editor.lookup_table(3).at(1)), QColor(128, 0, 128));
        QVERIFY(!editor.setColorMode("cmyk"));
    }

    void dragMovesATick_data() {
        QTest::addColumn<QString>("orientation");
        QTest::newRow("horizontal") << "bottom";
        QTest::newRow("vertical") << "left";
    }
    // Runs the same drag on both orientations. Only the widget's size and the function from
    // position to pixel differ, so the expected ticks and colours are the same.
    void dragMovesATick() {
        QFETCH(QString, orientation);
        const bool vertical = orientation == "left";
        GradientEditor editor(nullptr, orientation);
        editor.resize(vertical ? QSize(27, LENGTH) : QSize(LENGTH, 27));
        editor.show();
        editor.setGradient(three_ticks());
        QSignalSpy changed(&editor, &GradientEditor::sigGradientChanged);
        QSignalSpy finished(&editor, &GradientEditor::sigGradientChangeFinished);
        auto at = vertical ? vertical_tick : horizontal_tick;
        drag(&editor, at(0.5), at(0.25));
        QCOMPARE(positions(editor), (QVector<double>{0.0, 0.25, 1.0}));
        // Both moves must report a change, while the finishing signal comes once for the whole
        // drag.
        QVERIFY(changed.count() >= 2);
        QCOMPARE(finished.count(), 1);
        const QVector<QRgb> table = editor.lookup_table();
        // With blue now at 0.25, entry 32 is at 32 / 255 = 0.1255, about halfway from black,
        // giving blue 128. Entry 191 is at 0.749, or 0.665 of the way from blue to white, giving
        // 170 for red and green.
        QCOMPARE(QColor(table.at(32)), QColor(0, 0, 128));
        QCOMPARE(QColor(table.at(191)), QColor(170, 170, 255));
        // Dragged past the end, a tick stops at the end.
        drag(&editor, at(0.25), at(1.0) + (vertical ? QPointF(0, -40) : QPointF(40, 0)));
        // The target lies 40 pixels beyond the axis, which would be position 1.2 unclamped. Two
        // ticks may share a position: the dragged one neither replaces the end tick nor is
        // dropped.
        QCOMPARE(positions(editor), (QVector<double>{0.0, 1.0, 1.0}));
    }

    void clickOnBarAddsTick() {
        GradientEditor editor;
        editor.resize(LENGTH, 27);
        editor.show();
        editor.setGradient(three_ticks());
        QSignalSpy finished(&editor, &GradientEditor::sigGradientChangeFinished);
        // x = 57 is position 0.25 and y = 7 is inside the bar, not the tick strip. The new tick
        // takes the colour the gradient already had there, halfway from black to blue.
        QTest::mouseClick(&editor, Qt::LeftButton, {}, QPoint(7 + 50, 7));
        QCOMPARE(positions(editor), (QVector<double>{0.0, 0.25, 0.5, 1.0}));
        QCOMPARE(editor.ticks().at(1).color, QColor(0, 0, 128));
        QCOMPARE(finished.count(), 1);
    }

    void rightClickRemovesButKeepsTwo() {
        GradientEditor editor;
        editor.resize(LENGTH, 27);
        editor.show();
        editor.setGradient(three_ticks());
        QSignalSpy finished(&editor, &GradientEditor::sigGradientChangeFinished);
        QTest::mouseClick(&editor, Qt::RightButton, {}, horizontal_tick(0.5).toPoint());
        QCOMPARE(positions(editor), (QVector<double>{0.0, 1.0}));
        // Two ticks are the minimum, so this removal is refused, and the finished count stays at 1
        // because nothing changed.
        QTest::mouseClick(&editor, Qt::RightButton, {}, horizontal_tick(1.0).toPoint());
        QCOMPARE(positions(editor), (QVector<double>{0.0, 1.0}));
        QCOMPARE(finished.count(), 1);
    }

    void doubleClickPicksColour() {
        GradientEditor editor;
        editor.resize(LENGTH, 27);
        editor.show();
        editor.setGradient(three_ticks());
        std::optional<QColor> answer = QColor(10, 200, 30);
        QColor offered;
        // The picker replaces the colour dialog. It captures answer by reference, so resetting
        // answer later makes the next call return no colour, as when a user cancels.
        editor.setColorPicker([&](const QColor& current, QWidget*) {
            offered = current;
            return answer;
        });
        QSignalSpy finished(&editor, &GradientEditor::sigGradientChangeFinished);
        QTest::mouseDClick(&editor, Qt::LeftButton, {}, horizontal_tick(0.5).toPoint());
        QCOMPARE(offered, QColor(0, 0, 255));
        QCOMPARE(editor.ticks().at(1).color, QColor(10, 200, 30));
        // A double click also contains ordinary presses and releases, and these must not add
        // finished signals of their own.
        QCOMPARE(finished.count(), 1);
        answer.reset();
        QTest::mouseDClick(&editor, Qt::LeftButton, {}, horizontal_tick(0.5).toPoint());
        QCOMPARE(editor.ticks().at(1).color, QColor(10, 200, 30));
        QCOMPARE(finished.count(), 1);
    }

    void presetsAreSharedAndValidated() {
        GradientEditor a;
        GradientEditor b(nullptr, "left");
        const Gradient g = three_ticks();
        // The stored mode differs from the gradient's own "rgb", so the colorMode check below
        // shows that the mode is taken from the map.
        OptionMap stored{{"ticks", g.ticks_value()}, {"mode", QString("hsv")}};
        QVERIFY(GradientEditor::addPreset("shared test", stored));
        QSignalSpy finished(&b, &GradientEditor::sigGradientChangeFinished);
        QVERIFY(b.loadPreset("shared test"));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(b.ticks(), g.sorted_ticks());
        QCOMPARE(b.colorMode(), QString("hsv"));
        QVERIFY(!b.loadPreset("no such preset"));
        QCOMPARE(finished.count(), 1);
        // A refused preset must leave no entry under its name, which the lookup on the next line
        // confirms.
        QVERIFY(!GradientEditor::addPreset("broken", OptionMap{{"ticks", QString("oops")}}));
        QVERIFY(!GradientEditor::preset("broken"));
        QVERIFY(GradientEditor::presetNames().contains("grey"));
    }

    void storedFormRoundTrips() {
        const Gradient g = three_ticks();
        const QVariant stored = g.ticks_value();
        const QVariantList list = stored.toList();
        QCOMPARE(list.size(), 3);
        // A tick is stored as a pair of position and colour, the colour being four whole numbers
        // with alpha last. Blue therefore becomes 0, 0, 255, 255.
        QCOMPARE(list.at(1),
                 values::group({0.5, values::group({values::whole(0), values::whole(0),
                                                    values::whole(255), values::whole(255)})}));
        QCOMPARE(*Gradient::from_ticks_value(stored), g);
    }

    void malformedGradientsAreRefused_data() {
        QTest::addColumn<QVariant>("ticks");
        QTest::addColumn<QString>("mode");
        auto tick = [](QVariant pos, QVariant color) { return values::group({pos, color}); };
        const QVariant black = values::group({0, 0, 0, 255});
        // A valid closing tick, used in the list rows so that the fault named by the row is what
        // causes the refusal. Alone, it makes the row with too few ticks.
        const QVariant ok_end = tick(1.0, black);
        QTest::newRow("not a list") << QVariant(QString("x")) << "rgb";
        QTest::newRow("one tick") << QVariant(QVariantList{ok_end}) << "rgb";
        QTest::newRow("position above 1")
            << QVariant(QVariantList{tick(1.5, black), ok_end}) << "rgb";
        QTest::newRow("position text")
            << QVariant(QVariantList{tick(QString("0"), black), ok_end}) << "rgb";
        QTest::newRow("channel 300")
            << QVariant(QVariantList{tick(0.0, values::group({300, 0, 0})), ok_end}) << "rgb";
        QTest::newRow("two channels")
            << QVariant(QVariantList{tick(0.0, values::group({0, 0})), ok_end}) << "rgb";
        QTest::newRow("not a pair")
            << QVariant(QVariantList{values::group({0.0}), ok_end}) << "rgb";
        QTest::newRow("unknown mode") << QVariant(QVariantList{tick(0.0, black), ok_end}) << "cmyk";
    }
    void malformedGradientsAreRefused() {
        QFETCH(QVariant, ticks);
        QFETCH(QString, mode);
        QString error;
        QVERIFY(!Gradient::from_ticks_value(ticks, mode, &error));
        QVERIFY(!error.isEmpty());
        GradientEditor editor;
        const Gradient before = editor.gradient();
        QVERIFY(!GradientEditor::addPreset("bad", OptionMap{{"ticks", ticks}, {"mode", mode}}));
        // One tick is too few here as well. The refusal must leave the editor's previous gradient
        // in place, not a partly applied one.
        QVERIFY(!editor.setGradient(Gradient{{{0.5, Qt::red}}, "rgb"}));
        QCOMPARE(editor.gradient(), before);
    }
};

// Returns the result of qExec, which is 0 when no test failed.
int run_gradient_tests(int argc, char** argv) {
    GradientTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_gradient.moc"
