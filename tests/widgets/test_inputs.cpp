/*
 * Drives the kit's combo box, check box, spin boxes and buttons by program calls and by mouse, key
 * and wheel events, and checks the resulting value together with the signals that came with it. A
 * slot whose name ends in _data fills a table, and Qt Test then runs the slot of the same name
 * once per row, which fetches the columns by name. The usual order is to bring a widget to a known
 * state, attach the signal spies and only then act, so that the set-up is not counted.
 * run_input_tests passes the class to Qt Test and returns its result.
 */
#include "widget_tests.h"

#include "widgets/gui_style.h"
#include "widgets/widgets.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// Turns the box's list into plain text that can be compared in one step, with "---" in place of a
// separator line.
QStringList entries(const QComboBox& box) {
    QStringList out;
    for (int i = 0; i < box.count(); ++i) {
        // Qt's insertSeparator stores the word "separator" under this role, which tells a
        // separator from an ordinary entry.
        const bool separator =
            box.itemData(i, Qt::AccessibleDescriptionRole).toString() == "separator";
        out << (separator ? QStringLiteral("---") : box.itemText(i));
    }
    return out;
}

} // namespace

// The class has no fields, so the tests share no state and can be run singly or in another order.
class InputTest : public QObject {
    Q_OBJECT
private slots:
    // The rows start from the list a, b, c, d with c current, which comboQuietUpdate sets up. A
    // row gives the new list, the entry to select and the separator position, then the list and
    // current text expected afterwards.
    void comboQuietUpdate_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("select");
        QTest::addColumn<int>("seperator");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("current");
        // A table column of string lists has no way to say "not given", so this one-entry list
        // stands for it; comboQuietUpdate turns it into std::nullopt.
        const QStringList none{"<absent>"};
        // c is not in the new list, so the selection falls back to x.
        QTest::newRow("new list lacks current: first entry")
            << QStringList{"x", "y"} << QString() << 0 << QStringList{"x", "y"} << "x";
        QTest::newRow("current kept when still listed")
            << QStringList{"a", "c", "d"} << QString() << 0 << QStringList{"a", "c", "d"} << "c";
        QTest::newRow("named selection")
            << QStringList{"a", "b", "c"} << "b" << 0 << QStringList{"a", "b", "c"} << "b";
        // Two items stay above the separator, then come a line, the heading "Sep" and a second
        // line: four items make seven entries. The selection goes by text, so d is found although
        // its index moved from 3 to 6.
        QTest::newRow("separator at 2")
            << QStringList{"a", "b", "c", "d"} << "d" << 2
            << QStringList{"a", "b", "---", "Sep", "---", "c", "d"} << "d";
        QTest::newRow("select only") << none << "d" << 0 << QStringList{"a", "b", "c", "d"} << "d";
        // A name that is not in the list leaves the selection at c and does not fall back to the
        // first entry.
        QTest::newRow("select only, no match")
            << none << "zz" << 0 << QStringList{"a", "b", "c", "d"} << "c";
        QTest::newRow("both absent")
            << none << QString() << 0 << QStringList{"a", "b", "c", "d"} << "c";
    }
    void comboQuietUpdate() {
        QFETCH(QStringList, items);
        QFETCH(QString, select);
        QFETCH(int, seperator);
        QFETCH(QStringList, expected);
        QFETCH(QString, current);
        QComboBoxPlayback box;
        box.addItems({"a", "b", "c", "d"});
        // Index 2 is c. It is set before the spies exist, so this change is not counted as a
        // signal of the update.
        box.setCurrentIndex(2);
        QSignalSpy index_spy(&box, &QComboBox::currentIndexChanged);
        QSignalSpy text_spy(&box, &QComboBox::currentTextChanged);
        const std::optional<QStringList> given_items =
            items == QStringList{"<absent>"} ? std::nullopt : std::optional<QStringList>(items);
        // A null string in the table means that no selection is given.
        const std::optional<QString> given_select =
            select.isNull() ? std::nullopt : std::optional<QString>(select);
        box.quiet_update(given_items, given_select, seperator, "Sep");
        QCOMPARE(entries(box), expected);
        QCOMPARE(box.currentText(), current);
        QCOMPARE(index_spy.count(), 0);
        QCOMPARE(text_spy.count(), 0);
        // A box left with its signals blocked would pass the two counts above as well, and would
        // then stay silent when the user chooses an entry.
        QVERIFY(!box.signalsBlocked());
    }

    // An editable box has a line edit, which carries the alignment; the read-only flag on that
    // line edit keeps typed text out.
    void comboIsReadOnlyAndRightAligned() {
        QComboBoxPlayback box;
        QVERIFY(box.isEditable());
        QVERIFY(box.lineEdit()->isReadOnly());
        QVERIFY(box.lineEdit()->alignment() & Qt::AlignRight);
        box.quiet_update(QStringList{"1", "2"});
        box.show();
        // The keys go straight to the line edit. They must neither change the text, which is the
        // first entry, nor add an entry.
        QTest::keyClicks(box.lineEdit(), "zz");
        QCOMPARE(box.currentText(), QString("1"));
        QCOMPARE(box.count(), 2);
    }

    void comboPixelEntries() {
        QComboBoxPlayback box;
        QSignalSpy spy(&box, &QComboBox::currentIndexChanged);
        // The colours and the texts run in parallel, one pair per entry, and the last argument is
        // the index to select.
        box.quiet_update_pixel({Qt::red, Qt::green, Qt::blue}, {"1", "2", "3"}, 2);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(box.count(), 3);
        QCOMPARE(box.currentIndex(), 2);
        // Entry 1 is the second pair, hence green. The pixel is taken from the middle of the icon.
        // QIcon does not enlarge a small pixmap, so an icon much smaller than 50 pixels would fail
        // here too.
        const QImage icon = box.itemIcon(1).pixmap(50, 50).toImage();
        QCOMPARE(icon.pixelColor(25, 25), QColor(Qt::green));
    }

    // A click anywhere on the box opens its list, not only on the arrow; a choice from it is
    // the box's ordinary change.
    void comboOpensOnAClickAnywhere() {
        QComboBoxPlayback box;
        box.quiet_update(QStringList{"1 kHz", "10 kHz", "100 kHz"});
        // The fixed size makes the click point (20, 12) fall near the left end of the text, well
        // away from the arrow.
        box.resize(200, 25);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QSignalSpy spy(&box, &QComboBox::currentIndexChanged);
        QTest::mouseClick(box.lineEdit(), Qt::LeftButton, {}, QPoint(20, 12));
        // Polled, because the list may appear only after further events have been handled.
        QTRY_VERIFY(box.view()->isVisible());
        QCOMPARE(box.lineEdit()->text(), QString("1 kHz")); // nothing typed or selected
        box.hidePopup();
        QCOMPARE(spy.count(), 0);
        // Locked for playback, it stays shut.
        box.playback_value("10 kHz");
        QTest::mouseClick(box.lineEdit(), Qt::LeftButton, {}, QPoint(20, 12));
        QVERIFY(!box.view()->isVisible());
    }

    void comboAndCheckBoxPlaybackLock() {
        QComboBoxPlayback box;
        box.quiet_update(QStringList{"DIGITIZER", "CONNECTOR"});
        QSignalSpy spy(&box, &QComboBox::currentIndexChanged);
        box.playback_value("CONNECTOR");
        // Locking leaves the recorded value as the one entry. The current text changes from
        // DIGITIZER to CONNECTOR on the way, and the spy must not see it.
        QCOMPARE(entries(box), QStringList{"CONNECTOR"});
        QVERIFY(!box.isEnabled());
        QCOMPARE(spy.count(), 0);

        QCheckBoxWidget check("Auto RBW", Qt::red);
        QSignalSpy toggled(&check, &QCheckBox::toggled);
        // The two calls move the state from off to on and back to off, so either of them would
        // show up in the toggled count if it were not quiet.
        check.quiet_update(true);
        QVERIFY(check.isChecked());
        check.playback_value(false);
        QVERIFY(!check.isChecked());
        QVERIFY(!check.isEnabled());
        QCOMPARE(toggled.count(), 0);
    }

    void checkBoxClickCarriesNoArgument() {
        QCheckBoxWidget check("Auto RBW");
        // Qt's own clicked signal carries the checked state. The one of this class must carry
        // nothing, which the argument count of 0 below confirms.
        QSignalSpy spy(&check, &QCheckBoxWidget::clicked);
        check.show();
        // A check box reacts to clicks on its indicator and label, not on the empty space beside
        // them, so the click goes near the left edge at half height.
        QTest::mouseClick(&check, Qt::LeftButton, {}, QPoint(5, check.height() / 2));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).count(), 0);
        QVERIFY(check.isChecked());
    }

    // Every spin box of the kit: a quiet update emits nothing, playback locks it, an arrow key
    // finishes the edit at once.
    void spinBoxesQuietLockAndStep() {
        // The boxes have no parent widget, so the vector owns them and deletes them when the test
        // ends.
        std::vector<std::unique_ptr<QAbstractSpinBox>> boxes;
        boxes.emplace_back(new QSpinBoxPlayback(" dB"));
        boxes.emplace_back(new QDoubleSpinBoxPlayback(" MHz", 3));
        boxes.emplace_back(new QBWSpinBox);
        boxes.emplace_back(new QRBWSpinBox);
        for (auto& owner : boxes) {
            QAbstractSpinBox* box = owner.get();
            QSignalSpy finished(box, &QAbstractSpinBox::editingFinished);
            if (auto* s = qobject_cast<QSpinBoxPlayback*>(box)) {
                QSignalSpy changed(s, &QSpinBox::valueChanged);
                s->quiet_update(0, 50, 10);
                QCOMPARE(s->value(), 10);
                // Only the maximum is given. The value 10 no longer fits and drops to 5, and this
                // forced change must be quiet as well. The box now stands at its top, which is why
                // the key below is Down.
                s->quiet_update(std::nullopt, 5);
                QCOMPARE(s->value(), 5);
                QCOMPARE(changed.count(), 0);
                box->show();
                QTest::keyClick(box, Qt::Key_Down);
                QCOMPARE(s->value(), 4);
                QCOMPARE(changed.count(), 1);
                QCOMPARE(finished.count(), 1);
                s->playback_value(7);
                // The recorded 7 lies above the previous maximum of 5, so the range has to move
                // along with the value; setValue alone would have stopped at 5.
                QCOMPARE(s->minimum(), 7);
                QCOMPARE(s->maximum(), 7);
                QCOMPARE(s->value(), 7);
                QCOMPARE(changed.count(), 1);
            } else {
                // The span and RBW boxes also pass this cast, so the three decimal boxes share the
                // checks below.
                auto* d = qobject_cast<QDoubleSpinBoxPlayback*>(box);
                QVERIFY(d);
                QSignalSpy changed(d, &QDoubleSpinBox::valueChanged);
                d->quiet_update(0.0, 50.0, 10.0);
                QCOMPARE(d->value(), 10.0);
                QCOMPARE(changed.count(), 0);
                box->show();
                QTest::keyClick(box, Qt::Key_Up);
                // An arrow key adds 1 in all three decimal boxes, even in those whose wheel
                // follows a fixed row of steps: in spanBoxWheel one notch takes 7 to 10.
                QCOMPARE(d->value(), 11.0);
                QCOMPARE(finished.count(), 1);
                d->playback_value(3.5);
                QCOMPARE(d->minimum(), 3.5);
                QCOMPARE(d->maximum(), 3.5);
                QCOMPARE(changed.count(), 1);
            }
            QVERIFY(!box->isEnabled());
            QVERIFY(box->alignment() & Qt::AlignRight);
        }
    }

    // Typed values beyond a field's range are clamped when the edit is committed, never cut by
    // a dropped keystroke (9000 used to become 900).
    void typedValueClampsOnCommit_data() {
        // "kind" chooses the class of box, and "by_focus" chooses how the edit is committed: by
        // moving the focus away when true, by the Enter key when false.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("expected");
        QTest::addColumn<bool>("by_focus");
        QTest::newRow("centre past the top")
            << "double" << 0.034 << 7999.975 << "9000" << 7999.975 << false;
        QTest::newRow("span past the top")
            << "span" << 0.05 << 7999.991 << "8000" << 7999.991 << false;
        QTest::newRow("scale past the top, focus leaves")
            << "double" << 1.0 << 16.0 << "20" << 16.0 << true;
        QTest::newRow("below the bottom")
            << "double" << -200.0 << 10.0 << "-300" << -200.0 << false;
        // The box works with six decimals, so 12.3456789 is rounded to 12.345679 on commit, while
        // the typed text keeps its seventh decimal until then.
        QTest::newRow("more decimals than shown")
            << "double" << 0.0 << 100.0 << "12.3456789" << 12.345679 << false;
        QTest::newRow("RBW past the top") << "rbw" << 0.001 << 1000.0 << "5000" << 1000.0 << false;
        QTest::newRow("integer past the top") << "int" << 0.0 << 50.0 << "75" << 50.0 << false;
        QTest::newRow("ratio past the top") << "ratio" << 1.0 << 100.0 << "150" << 100.0 << false;
        QTest::newRow("ratio below the bottom") << "ratio" << 1.0 << 100.0 << "0" << 1.0 << true;
        QTest::newRow("in range is taken as typed")
            << "double" << 0.0 << 100.0 << "42.5" << 42.5 << false;
    }
    void typedValueClampsOnCommit() {
        QFETCH(QString, kind);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(QString, typed);
        QFETCH(double, expected);
        QFETCH(bool, by_focus);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QAbstractSpinBox* box = nullptr;
        std::function<double()> value;
        if (kind == "int" || kind == "ratio") {
            QSpinBox* s = kind == "int" ? static_cast<QSpinBox*>(new QSpinBoxPlayback(" dB"))
                                        : new QVBWRatioSpinBox;
            s->setRange(int(minimum), int(maximum));
            // One above the minimum, so that a clamp to the minimum is a real change: in "ratio
            // below the bottom" the box starts at 2 and must end at 1.
            s->setValue(int(minimum) + 1);
            box = s;
            value = [s] { return double(s->value()); };
        } else {
            QDoubleSpinBoxPlayback* d = kind == "span"  ? new QBWSpinBox
                                        : kind == "rbw" ? new QRBWSpinBox
                                                        : new QDoubleSpinBoxPlayback(" MHz", 6);
            // Must come before the range, since Qt rounds the limits to the decimals in force:
            // with two decimals a minimum of 0.034 would become 0.03.
            d->setDecimals(6);
            d->quiet_update(minimum, maximum, minimum);
            box = d;
            value = [d] { return d->value(); };
        }
        // Gives the focus somewhere to go in the by_focus rows. Adding both widgets to the layout
        // makes the window their owner.
        auto* other = new QLineEdit;
        layout->addWidget(box);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        // Keyboard focus is given only within an active window, so without this wait the focus
        // rows could not commit anything.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy finished(box, &QAbstractSpinBox::editingFinished);
        box->setFocus();
        // On a spin box selectAll marks the number without its suffix, so Delete empties the field
        // and the typed text becomes the whole number.
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, typed);
        // Every keystroke was kept while typing.
        QVERIFY2(box->text().contains(typed), qPrintable(box->text()));
        if (by_focus)
            other->setFocus();
        else
            QTest::keyClick(box, Qt::Key_Enter);
        QTRY_VERIFY(finished.count() >= 1);
        QCOMPARE(value(), expected);
    }

    void plainSpinBoxWheelIsAnArrowStep() {
        QDoubleSpinBoxPlayback box(QString(), 2);
        box.quiet_update(0.0, 10.0, 5.0);
        box.show();
        QSignalSpy finished(&box, &QAbstractSpinBox::editingFinished);
        // A delta of 120 is one notch up and adds 1, from 5.0 to 6.0; the edit counts as finished
        // at once, without Enter.
        send_wheel(&box, 120);
        QCOMPARE(box.value(), 6.0);
        QCOMPARE(finished.count(), 1);
    }

    // Values are in MHz. The wheel moves to the next value in a 1-2-5 row, from 0.05 up to 500000,
    // even from a start between two steps: 7 goes up to 10 and down to 5. "finished" is the number
    // of editingFinished signals, 0 where nothing moves.
    void spanBoxWheel_data() {
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("start");
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("expected");
        QTest::addColumn<int>("finished");
        QTest::newRow("7 MHz up") << 1e6 << 7.0 << 120 << 10.0 << 1;
        QTest::newRow("7 MHz down") << 1e6 << 7.0 << -120 << 5.0 << 1;
        QTest::newRow("on a step, down") << 1e6 << 0.1 << -120 << 0.05 << 1;
        QTest::newRow("on a step, up") << 1e6 << 0.2 << 120 << 0.5 << 1;
        QTest::newRow("500 GHz up: none") << 1e6 << 500000.0 << 120 << 500000.0 << 0;
        // A start beyond the top step is left where it is and not pulled back to 500000; the row
        // for 0.02 checks the same at the bottom.
        QTest::newRow("above top up: none") << 1e6 << 700000.0 << 120 << 700000.0 << 0;
        QTest::newRow("50 kHz down: none") << 1e6 << 0.05 << -120 << 0.05 << 0;
        QTest::newRow("below bottom down: none") << 1e6 << 0.02 << -120 << 0.02 << 0;
        // The step after 20 is 50, which the maximum cuts to 30. The value still changed, so the
        // edit is finished once.
        QTest::newRow("next step above maximum") << 30.0 << 20.0 << 120 << 30.0 << 1;
        QTest::newRow("zero delta") << 1e6 << 7.0 << 0 << 7.0 << 0;
    }
    void spanBoxWheel() {
        QFETCH(double, maximum);
        QFETCH(double, start);
        QFETCH(int, delta);
        QFETCH(double, expected);
        QFETCH(int, finished);
        QBWSpinBox box;
        box.setDecimals(6);
        // The minimum of 0.0 lies below the lowest step, which lets a row start at 0.02.
        box.quiet_update(0.0, maximum, start);
        box.show();
        QSignalSpy spy(&box, &QAbstractSpinBox::editingFinished);
        send_wheel(&box, delta);
        QCOMPARE(box.value(), expected);
        QCOMPARE(spy.count(), finished);
    }

    // Values are in kHz, so 0.001 is 1 Hz and 1000.0 is 1 MHz. The steps are 1 and 3 in each
    // decade: 3 goes up to 10, and 2, which is no step itself, goes down to 1.
    void rbwBoxWheel_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("expected");
        QTest::addColumn<int>("finished");
        QTest::newRow("1 Hz down: none") << 0.001 << -120 << 0.001 << 0;
        QTest::newRow("1 MHz up: none") << 1000.0 << 120 << 1000.0 << 0;
        QTest::newRow("3 kHz up") << 3.0 << 120 << 10.0 << 1;
        QTest::newRow("2 kHz down") << 2.0 << -120 << 1.0 << 1;
        QTest::newRow("0.3 kHz down") << 0.3 << -120 << 0.1 << 1;
        QTest::newRow("1 Hz up") << 0.001 << 120 << 0.003 << 1;
    }
    void rbwBoxWheel() {
        QFETCH(double, start);
        QFETCH(int, delta);
        QFETCH(double, expected);
        QFETCH(int, finished);
        QRBWSpinBox box;
        // Three decimals are the fewest that can hold the lowest value, 0.001.
        box.setDecimals(3);
        box.quiet_update(0.001, 1000.0, start);
        box.show();
        QSignalSpy spy(&box, &QAbstractSpinBox::editingFinished);
        send_wheel(&box, delta);
        QCOMPARE(box.value(), expected);
        QCOMPARE(spy.count(), finished);
    }

    void ratioBoxWheel_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("expected");
        QTest::newRow("100 up stays") << 100 << 120 << 100;
        QTest::newRow("1 down stays") << 1 << -120 << 1;
        QTest::newRow("up") << 50 << 120 << 51;
        QTest::newRow("down") << 50 << -120 << 49;
        // Differs from the span box, where a zero delta changes nothing.
        QTest::newRow("zero delta counts as down") << 50 << 0 << 49;
    }
    void ratioBoxWheel() {
        QFETCH(int, start);
        QFETCH(int, delta);
        QFETCH(int, expected);
        QVBWRatioSpinBox box;
        // These limits come from the box itself; no range has been set here.
        QCOMPARE(box.minimum(), 1);
        QCOMPARE(box.maximum(), 100);
        box.setValue(start);
        box.show();
        QSignalSpy spy(&box, &QAbstractSpinBox::editingFinished);
        send_wheel(&box, delta);
        QCOMPARE(box.value(), expected);
        // One signal is expected even at 1 and 100, where the value cannot move; the span and RBW
        // boxes send none at their ends.
        QCOMPARE(spy.count(), 1);
    }

    void buttons() {
        QButtonWFont bold("Preset", 0, true);
        QVERIFY(bold.font().bold());
        QExpandingPush push("+", "Zoom by mouse", resource_path("zoom-icon.png"));
        QCOMPARE(push.text(), QString("+"));
        QCOMPARE(push.toolTip(), QString("Zoom by mouse"));
        QVERIFY(!push.icon().isNull());
        // A picture that does not exist must not keep the button from being built with its text.
        QExpandingPush missing("x", "y", "/no/such/file.png");
        QCOMPARE(missing.text(), QString("x"));
    }
};

int run_input_tests(int argc, char** argv) {
    InputTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_inputs.moc"
