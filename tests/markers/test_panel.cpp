// The marker panel driven as the operator drives it, and the saved marker table.

#include "markers_tests.h"

#include "core/gui_config.h"
#include "tools/marker_controls.h"
#include "tools/marker_widget.h"
#include "widgets/widgets.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using MarkerRows = QList<QPair<int, QVariantList>>;

// Each test that drives the panel builds its own rig: a controller made with two null pointers,
// recording dialogs and the panel under test. Marker and trace numbers in the helpers count from
// 0, while the texts the operator sees count from 1, so marker 2 here is "Delta 3" in a combo.
struct PanelRig {
    PanelRig() : controller(nullptr, nullptr) {
        controller.set_dialogs(&dialogs);
        panel = std::make_unique<MarkerControls>(&controller);
        // Centre, span, start and stop are given together and must agree: 2.45 GHz plus and minus
        // half of 100 MHz gives 2.4 to 2.5 GHz. The frequency box limits tested below come from
        // these values.
        controller.apply_settings({{QStringLiteral("center"), values::real(2.45e9)},
                                   {QStringLiteral("span"), values::real(1e8)},
                                   {QStringLiteral("fstart"), values::real(2.4e9)},
                                   {QStringLiteral("fstop"), values::real(2.5e9)}});
    }
    ~PanelRig() { controller.set_dialogs(nullptr); }

    // Goes straight to the controller and not through the panel's widgets, so the panel has to
    // pick the marker up from the controller's changes. The trace goes in a second request, after
    // the marker is on.
    void turn_on(int m, const QString& type, int trace = 0) {
        controller.apply_marker_options(m, {"type", "enabled"}, {type, true});
        controller.apply_marker_options(m, {"trace"}, {values::whole(trace)});
    }
    bool enabled(int m) const {
        return controller.marker_options().value(m).value(QStringLiteral("enabled")).toBool();
    }
    QVariant option(int m, const char* key) const {
        return controller.marker_options().value(m).value(QLatin1String(key));
    }
    MarkerWidget* page(int m) const { return panel->pages().at(m); }
    // findChild gives null when the page has no child of that type and name. Callers use the
    // result unchecked, so renaming a widget in the panel means renaming it here too.
    template <class T> T* on_page(int m, const char* name) const {
        return page(m)->findChild<T*>(QLatin1String(name));
    }
    // The operator picks an entry of a page's mode combo.
    void choose_mode(int m, const QString& text) {
        // A failed QVERIFY2 returns from this helper only. The test is marked as failed, but the
        // calling slot carries on with its next line.
        auto* combo = on_page<QComboBox>(m, "marker_mode");
        const int index = combo->findText(text);
        QVERIFY2(index >= 0, qPrintable(text));
        // setCurrentIndex emits currentIndexChanged and not activated, and emits nothing if the
        // entry is already the current one. A choice reaches the controller only when it differs
        // from what the combo shows.
        combo->setCurrentIndex(index);
    }

    // Members are destroyed in reverse order: the panel goes before the controller it points to,
    // and the dialogs outlive both.
    FakeDialogs dialogs;
    SpecAController controller;
    std::unique_ptr<MarkerControls> panel;
};

} // namespace

class PanelTests : public QObject {
    Q_OBJECT

private slots:
    void turning_a_marker_off_takes_only_its_deltas_data();
    void turning_a_marker_off_takes_only_its_deltas();
    void mode_entries_list_enabled_normal_and_fixed_markers();
    void a_trace_switched_off_takes_its_normal_markers();
    void trace_combo_lists_live_traces();
    void frequency_box_follows_the_window_and_delta_references();
    void buttons_send_their_requests();
    void selected_page_is_the_only_one_shown();
    void all_markers_off_leaves_the_table_off();
    void csv_of_the_table_data();
    void csv_of_the_table();
    void saving_writes_the_table_or_reports_the_failure();
};

// All three columns are marker indexes counted from 0: the marker switched off, a delta marker
// that must go with it, and one that must stay on.
void PanelTests::turning_a_marker_off_takes_only_its_deltas_data() {
    QTest::addColumn<int>("off");
    QTest::addColumn<int>("follower");
    QTest::addColumn<int>("stays");
    // Marker 3 (page 2) with a Delta 3 and a Delta 1 marker; marker 1 with Delta 1 and Delta 10.
    QTest::newRow("marker 3") << 2 << 4 << 5;
    // "Delta 10" begins with "Delta 1", so matching references by prefix would also take marker
    // index 6. This row fails if the comparison is not on the whole number.
    QTest::newRow("marker 1, not Delta 10") << 0 << 5 << 6;
}

void PanelTests::turning_a_marker_off_takes_only_its_deltas() {
    QFETCH(int, off);
    QFETCH(int, follower);
    QFETCH(int, stays);
    PanelRig rig;
    rig.turn_on(0, QStringLiteral("Normal"));
    rig.turn_on(2, QStringLiteral("Normal"));
    rig.turn_on(9, QStringLiteral("Normal"));
    rig.turn_on(4, QStringLiteral("Delta 3"));
    rig.turn_on(5, QStringLiteral("Delta 1"));
    rig.turn_on(6, QStringLiteral("Delta 10"));
    if (off == 2)
        rig.turn_on(5, QStringLiteral("Delta 1"));
    // Switching off goes through the page's combo, because taking the dependent deltas along is
    // what the operator's choice has to trigger.
    rig.choose_mode(off, QStringLiteral("Off"));
    QVERIFY(!rig.enabled(off));
    QCOMPARE(rig.option(off, "type").toString(), QStringLiteral("Off"));
    QVERIFY(!rig.enabled(follower));
    QVERIFY(rig.enabled(stays));
}

void PanelTests::mode_entries_list_enabled_normal_and_fixed_markers() {
    PanelRig rig;
    rig.turn_on(0, QStringLiteral("Normal"));
    rig.turn_on(11, QStringLiteral("Fixed"));
    rig.turn_on(3, QStringLiteral("Delta 1"));
    // Page 1 belongs to a marker that is still off. Its list has the three plain modes, then one
    // Delta entry for each possible reference in ascending order; marker index 3 is itself a
    // delta, so no "Delta 4" appears.
    auto* combo = rig.on_page<QComboBox>(1, "marker_mode");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    QCOMPARE(items, (QStringList{"Off", "Normal", "Fixed", "Delta 1", "Delta 12"}));
    QCOMPARE(rig.on_page<QComboBox>(3, "marker_mode")->currentText(), QStringLiteral("Delta 1"));

    // Choosing a mode on a page of a marker that is off turns it on.
    rig.choose_mode(1, QStringLiteral("Delta 12"));
    QVERIFY(rig.enabled(1));
    QCOMPARE(rig.option(1, "type").toString(), QStringLiteral("Delta 12"));
    // Only a fixed marker's power can be typed.
    QVERIFY(!rig.on_page<QDoubleSpinBox>(1, "marker_power")->isEnabled());
    QVERIFY(rig.on_page<QDoubleSpinBox>(11, "marker_power")->isEnabled());
}

void PanelTests::a_trace_switched_off_takes_its_normal_markers() {
    PanelRig rig;
    // Only the first trace is live at the start, so trace index 1 is switched on before the
    // markers are put on it. The later "Off" is then a real change.
    rig.controller.apply_trace_options(1, {"mode"}, {QStringLiteral("Clear/Write")});
    rig.turn_on(0, QStringLiteral("Normal"), 1);
    rig.turn_on(1, QStringLiteral("Fixed"), 1);
    rig.turn_on(2, QStringLiteral("Normal"), 0);
    rig.controller.apply_trace_options(1, {"mode"}, {QStringLiteral("Off")});
    QVERIFY(!rig.enabled(0));
    // A fixed marker keeps its own frequency and power and needs no trace, so it survives although
    // it sits on the trace that went off.
    QVERIFY(rig.enabled(1));
    QVERIFY(rig.enabled(2));
}

void PanelTests::trace_combo_lists_live_traces() {
    PanelRig rig;
    rig.controller.apply_trace_options(2, {"mode"}, {QStringLiteral("Max Hold")});
    rig.turn_on(0, QStringLiteral("Normal"), 2);
    auto* combo = rig.on_page<QComboBox>(0, "marker_trace");
    // Positions in the combo are not trace indexes: with traces 0 and 2 live, trace 2 is shown as
    // "3" at position 1. The panel has to translate between the two in both directions.
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("1"));
    QCOMPARE(combo->itemText(1), QStringLiteral("3"));
    QCOMPARE(combo->currentText(), QStringLiteral("3"));
    combo->setCurrentIndex(0);
    QCOMPARE(rig.option(0, "trace").toInt(), 0);
}

void PanelTests::frequency_box_follows_the_window_and_delta_references() {
    PanelRig rig;
    rig.turn_on(0, QStringLiteral("Normal"));
    auto* box = rig.on_page<QDoubleSpinBox>(0, "marker_freq");
    // The box works in MHz while the controller stores Hz. Its limits are the window's start and
    // stop, and a marker just turned on stands at the centre, 2450.
    QCOMPARE(box->minimum(), 2400.0);
    QCOMPARE(box->maximum(), 2500.0);
    QCOMPARE(box->value(), 2450.0);
    rig.controller.apply_settings({{QStringLiteral("span"), values::real(2e7)},
                                   {QStringLiteral("fstart"), values::real(2.44e9)},
                                   {QStringLiteral("fstop"), values::real(2.46e9)}});
    QCOMPARE(box->minimum(), 2440.0);
    QCOMPARE(box->maximum(), 2460.0);
    // The value lies above the new maximum, so the spin box itself clamps it to 2460 and 2.46e9 Hz
    // is what gets stored.
    box->setValue(2470.0);
    // setValue does not emit editingFinished, which Qt sends on Enter or loss of focus, so the
    // test emits it to stand for the end of typing.
    emit box->editingFinished();
    QCOMPARE(rig.option(0, "freq").toDouble(), 2.46e9);
    QCOMPARE(rig.option(0, "unit").toString(), QStringLiteral("MHz"));

    // A delta page works relative to its reference, here marker 12.
    rig.turn_on(11, QStringLiteral("Normal"));
    rig.controller.apply_marker_options(11, {"freq"}, {values::real(2.445e9)});
    rig.turn_on(3, QStringLiteral("Delta 12"));
    auto* delta_box = rig.on_page<QDoubleSpinBox>(3, "marker_freq");
    // The limits are plus and minus the whole span of 20 MHz, not the window's edges seen from the
    // reference, which would be -5 and 15.
    QCOMPARE(delta_box->minimum(), -20.0);
    QCOMPARE(delta_box->maximum(), 20.0);
    QCOMPARE(delta_box->value(), 5.0); // enabled at the centre, 5 MHz above marker 12
    delta_box->setValue(1.5);
    emit delta_box->editingFinished();
    // The controller keeps the absolute frequency even for a delta marker: 2445 MHz for the
    // reference plus the typed 1.5 MHz gives 2446.5 MHz.
    QCOMPARE(rig.option(3, "freq").toDouble(), 2.4465e9);
}

void PanelTests::buttons_send_their_requests() {
    PanelRig rig;
    rig.turn_on(0, QStringLiteral("Normal"));
    QStringList seen;
    // Connected after turn_on, so only the clicks are recorded. Each entry is the marker index and
    // the keys of one request, in the order the signal reports them.
    QObject::connect(&rig.controller, &SpecAController::marker_change, &rig.controller,
                     [&](int m, const IndexedOptions&, const QStringList& changed) {
                         seen << QStringLiteral("%1:%2").arg(m).arg(changed.join(','));
                     });
    for (const char* name : {"peak_search", "next_peak", "peak_left", "peak_right"})
        rig.on_page<QPushButton>(0, name)->click();
    rig.on_page<QCheckBox>(0, "cont_peak")->click();
    rig.on_page<QCheckBox>(0, "peak_threshold")->click();
    // Six clicks must give exactly six requests, so a widget that echoes a change back to the
    // controller fails here. Peak search carries the other three search keys in the same request,
    // and the threshold goes to index -1, which holds the options shared by the markers.
    QCOMPARE(seen, (QStringList{"0:peak,peak_left,peak_right,next_peak", "0:next_peak",
                                "0:peak_left", "0:peak_right", "0:cont_peak", "-1:peak_thrshold"}));
    // Every page mirrors the shared threshold.
    QVERIFY(rig.on_page<QCheckBox>(7, "peak_threshold")->isChecked());
    QVERIFY(rig.on_page<QDoubleSpinBox>(0, "threshold_value")->isEnabled());
    rig.controller.apply_marker_options(-1, {"thrshold_val"}, {values::real(-75.0)});
    QCOMPARE(rig.on_page<QDoubleSpinBox>(5, "threshold_value")->value(), -75.0);
}

void PanelTests::selected_page_is_the_only_one_shown() {
    PanelRig rig;
    // isVisible is false for children of a window that is not shown, so the panel must be shown
    // before its pages can be told apart.
    rig.panel->show();
    QVERIFY(rig.page(0)->isVisible());
    // Button names count from 1, so marker_button_5 opens page 4. The click also turns that marker
    // on.
    rig.panel->findChild<QPushButton*>(QStringLiteral("marker_button_5"))->click();
    QVERIFY(rig.enabled(4));
    for (int m = 0; m < 12; ++m)
        QCOMPARE(rig.page(m)->isVisible(), m == 4);
}

void PanelTests::all_markers_off_leaves_the_table_off() {
    PanelRig rig;
    rig.turn_on(0, QStringLiteral("Normal"));
    rig.turn_on(1, QStringLiteral("Normal"));
    auto* table_on = rig.panel->findChild<QCheckBox*>(QStringLiteral("marker_table_on"));
    table_on->click();
    QVERIFY(rig.option(-1, "show_table").toBool());
    rig.panel->findChild<QPushButton*>(QStringLiteral("all_markers_off"))->click();
    // The option and the check box are checked separately: the box has to follow a change that did
    // not come from a click on it.
    QVERIFY(!rig.option(-1, "show_table").toBool());
    QVERIFY(!table_on->isChecked());
    QVERIFY(!rig.enabled(0));
    QVERIFY(!rig.enabled(1));
}

void PanelTests::csv_of_the_table_data() {
    QTest::addColumn<MarkerRows>("markers");
    QTest::addColumn<QString>("csv");
    const QString header = QStringLiteral("Marker, Type, Frequency (MHz), Power (dBm)\n");
    QTest::newRow("no marker on") << MarkerRows{} << header;
    // The rows are given as 9, 0, 3 to show that the CSV sorts by marker index. Frequencies go
    // from Hz to MHz with at least one decimal, 2450e6 becoming "2450.0", and an invalid power is
    // written as "---".
    QTest::newRow("markers in order")
        << MarkerRows{{9, {QStringLiteral("Delta 1"), 2451.25e6, -63.5}},
                      {0, {QStringLiteral("Normal"), 2450e6, -60.0}},
                      {3, {QStringLiteral("Fixed"), 2450.123456e6, QVariant()}}}
        << header + "1, Normal, 2450.0, -60.0\n4, Fixed, 2450.123456, ---\n"
                    "10, Delta 1, 2451.25, -63.5\n";
}

void PanelTests::csv_of_the_table() {
    QFETCH(MarkerRows, markers);
    QFETCH(QString, csv);
    // Starts from the default options, where the markers are off. With no rows added only the
    // header may come out, which shows that disabled markers are skipped.
    IndexedOptions store = MarkerState().state;
    for (const auto& [m, v] : markers) {
        store[m].insert(QStringLiteral("enabled"), true);
        store[m].insert(QStringLiteral("type"), v.at(0));
        store[m].insert(QStringLiteral("freq"), v.at(1));
        store[m].insert(QStringLiteral("power"), v.at(2));
    }
    QCOMPARE(MarkerControls::table_csv(store), csv);
}

void PanelTests::saving_writes_the_table_or_reports_the_failure() {
    PanelRig rig;
    QTemporaryDir dir;
    rig.controller.set_default_settings_directory(dir.path());
    rig.turn_on(0, QStringLiteral("Normal"));
    auto* save = rig.panel->findChild<QPushButton*>(QStringLiteral("save_marker_table"));

    rig.dialogs.answer.clear(); // cancelled: nothing written, nothing said
    save->click();
    QCOMPARE(rig.dialogs.file_questions.size(), 1);
    // The fake dialog records a question as title, proposed path and filter joined by "|". value()
    // gives an empty string for a part that is absent, so a malformed record fails the comparison
    // instead of stopping the program.
    const QStringList asked = rig.dialogs.file_questions[0].split(QLatin1Char('|'));
    QCOMPARE(asked.value(0), QStringLiteral("CSV File"));
    QCOMPARE(asked.value(2), QStringLiteral("CSV File (*.csv)"));
    // The name carries the current date and time, so only its form can be checked.
    QVERIFY(QRegularExpression(QStringLiteral("/marker-table-\\d{4}-\\d{2}-\\d{2}-\\d{6}\\.csv$"))
                .match(asked.value(1))
                .hasMatch());
    QVERIFY(rig.dialogs.boxes.isEmpty());

    rig.dialogs.answer = dir.filePath(QStringLiteral("table.csv"));
    save->click();
    QFile file(rig.dialogs.answer);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()),
             MarkerControls::table_csv(rig.controller.marker_options()));
    QVERIFY(rig.dialogs.boxes.isEmpty());

    // The parent folders do not exist, so the file cannot be created. No box has been shown until
    // now, so a count of one means a single warning.
    rig.dialogs.answer = dir.filePath(QStringLiteral("missing/folder/table.csv"));
    save->click();
    QCOMPARE(rig.dialogs.boxes.size(), 1);
    QVERIFY(rig.dialogs.boxes[0].startsWith(QStringLiteral("warning|CSV File|")));
    QVERIFY(!QFile::exists(rig.dialogs.answer));

    // A taken name gets a number.
    const QDateTime now = QDateTime::currentDateTime();
    // Both calls get the same moment and so the same base name. Creating the file in between is
    // what forces the numbered variant.
    const QString first = MarkerControls::proposed_file_name(dir.path(), now);
    QFile taken(first);
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    QVERIFY(
        MarkerControls::proposed_file_name(dir.path(), now).endsWith(QStringLiteral("(1).csv")));
}

// qExec returns 0 when no test failed, so the caller can tell success from the result alone.
int run_panel_tests(int argc, char** argv) {
    PanelTests t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_panel.moc"
