// The bandwidth panel against a live analyzer: the RBW list and RBW following span changes made
// on the column (through the automatic mode selection), a typed RBW switching Auto RBW off, and
// the ratio and video filter turning into the video bandwidth and the averaging factor.

#include "rig.h"
#include "setup_tests.h"

#include "core/detector_choice.h"
#include "core/util.h"
#include "window/bw_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTest>

namespace {

// The state hands its RBW list out as a QVariantList, so the calculated doubles are wrapped in the
// same order before the two are compared. An empty vector gives an empty list.
QVariantList as_list(const QVector<double>& values) {
    QVariantList out;
    for (double v : values)
        out << v;
    return out;
}

} // namespace

// The cases share one rig and run in the order they are declared, so window, RBW, ratio and
// detector carry over from one to the next. A case therefore sets what it depends on first, or
// puts back what it changed. Panel fields are in kHz or MHz while the state holds Hz: 300 typed as
// RBW becomes 300000.0.
class TestBandwidth : public QObject {
    Q_OBJECT

    std::unique_ptr<Rig> rig;

    // The lookup goes by object name and type and gives null when nothing matches, so the names
    // used here must stay in step with those the column sets.
    template <class T> T* w(const QString& name) const { return rig->find<T>(name); }
    const SpecAState& state() const { return *rig->c.state(); }

    // The list and RBW the state should hold for its own span and mode.
    std::pair<double, QVector<double>> expected() const {
        // This is worked out afresh from the live state on each call, so call it only once a mode
        // switch has landed; earlier it describes the old span.
        return auto_config_rbw(state(), *rig->dev->properties());
    }

    // A click toggles the box, so it is sent only when the box differs from the wanted setting.
    // The state is checked without waiting because it changes within the click.
    void set_auto(bool on) {
        if (w<QCheckBox>("auto_rbw")->isChecked() != on)
            click_box(w<QCheckBox>("auto_rbw"));
        QCOMPARE(state().rbw_auto(), on);
    }

private slots:
    void initTestCase() {
        rig = std::make_unique<Rig>();
        // If attaching fails here, Qt Test skips the test cases, which would otherwise work on a
        // rig with no live analyzer.
        QVERIFY(rig->attach());
    }
    void cleanupTestCase() { rig.reset(); }

    // Stays ahead of the other cases, since it checks what attaching left behind before any of
    // them edits the panel.
    void attachment_leaves_the_automatic_rbw() {
        QVERIFY(w<QCheckBox>("auto_rbw")->isChecked());
        const auto [rbw, list] = expected();
        QCOMPARE(state().rbw_values(), as_list(list));
        QCOMPARE(state().rbw(), rbw);
        QCOMPARE(w<QDoubleSpinBox>("rbw")->maximum(), list.last() / 1000.0);
    }

    // Spans are typed in MHz. From 40 MHz down to 1 MHz the expected decimation rises from 1 to 64
    // in SH mode; at 100 kHz the front end changes to HDR and decimation is back at 1.
    void span_on_the_column_switches_mode_and_rbw_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("capturemode");
        QTest::addColumn<QString>("rfe_mode");
        QTest::addColumn<int>("decimation");
        QTest::newRow("20 MHz") << "20"
                                << "Capture"
                                << "SH" << 4;
        QTest::newRow("10 MHz") << "10"
                                << "Capture"
                                << "SH" << 8;
        QTest::newRow("1 MHz") << "1"
                               << "Capture"
                               << "SH" << 64;
        QTest::newRow("40 MHz") << "40"
                                << "Capture"
                                << "SH" << 1;
        QTest::newRow("100 kHz") << "0.1"
                                 << "Capture"
                                 << "HDR" << 1;
    }

    void span_on_the_column_switches_mode_and_rbw() {
        QFETCH(QString, typed);
        QFETCH(QString, capturemode);
        QFETCH(QString, rfe_mode);
        QFETCH(int, decimation);
        set_auto(true);
        // Each row starts from a 100 MHz sweep, so the mode waited for below has to come from the
        // typed span and cannot be left over from the row before.
        rig->set_window(2405e6, 100e6);
        QCOMPARE(state().capturemode(), "Sweep");

        type_value(w<QDoubleSpinBox>("span"), typed);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return state().capturemode() == capturemode &&
                                state().rfe_mode() == rfe_mode &&
                                state().get_decimation() == decimation;
                     },
                     WAIT_SWITCH),
                 qPrintable(QString("%1 %2 %3 span %4")
                                .arg(state().capturemode(), state().rfe_mode())
                                .arg(state().get_decimation())
                                .arg(state().span())));
        // Read only after the wait above, as it depends on the new mode. The lambda below copies
        // both values through its capture list because C++17 does not let a lambda capture
        // structured bindings by name.
        const auto [rbw, list] = expected();
        // The list and the RBW follow the new mode through the state broadcasts.
        QVERIFY(QTest::qWaitFor(
            [&, rbw = rbw, list = list] {
                return state().rbw_values() == as_list(list) && state().rbw() == rbw;
            },
            WAIT_SWITCH));
        QCOMPARE(state().rbw_values(), as_list(list));
        QCOMPARE(state().rbw(), rbw);
        // The field shows whole hertz as kHz: an RBW of 12345.6 Hz would read 12.346.
        QCOMPARE(w<QDoubleSpinBox>("rbw")->value(), std::round(rbw) / 1000.0);
        // The averaging factor follows the RBW at ratio 1.
        QCOMPARE(rig->c.plot_options().value("vbw").toDouble(), rbw);
        // Each end may be off by 1 % of the span, 200 kHz at 20 MHz. This shows that the captures
        // follow the new window, not just the state.
        QVERIFY(rig->wait_spectrum(state().fstart(), state().fstop(), state().span() * 0.01));
    }

    void typed_rbw_switches_auto_off() {
        set_auto(true);
        // Centre and span give a window from 9 kHz to 8 GHz.
        rig->set_window(4000004500.0, 7999991000.0);
        type_value(w<QDoubleSpinBox>("rbw"), "300");
        QVERIFY(!state().rbw_auto());
        QVERIFY(!w<QCheckBox>("auto_rbw")->isChecked());
        QCOMPARE(state().rbw(), 300000.0);
        // The plot's own flag is left alone.
        QVERIFY(rig->c.plot_options().value("rbw_auto").toBool());
        // Enter on the unchanged field applies nothing.
        const int before = rig->log.count("rbw");
        // The log counts broadcasts that name "rbw", so even one that repeated the same value
        // would fail the comparison.
        QTest::keyClick(w<QDoubleSpinBox>("rbw"), Qt::Key_Enter);
        QCOMPARE(rig->log.count("rbw"), before);

        // Ticking Auto RBW again makes the RBW automatic: the panel's field and the state leave
        // the typed value for the one the span calls for.
        set_auto(true);
        const auto [rbw, list] = expected();
        // Guards the next checks: if the automatic RBW were also 300 kHz, they would pass without
        // the RBW having moved.
        QVERIFY(rbw != 300000.0);
        QCOMPARE(state().rbw(), rbw);
        QCOMPARE(w<QDoubleSpinBox>("rbw")->value(), std::round(rbw) / 1000.0);
    }

    void span_with_auto_off_replaces_the_list_only() {
        rig->set_window(4000004500.0, 7999991000.0);
        // Switching on and then off forces a real click on the box. That click also clears the
        // plot's own flag, which typing an RBW leaves set; with the box already unticked,
        // set_auto(false) alone would click nothing.
        set_auto(true);
        set_auto(false);
        QVERIFY(!rig->c.plot_options().value("rbw_auto").toBool());
        type_value(w<QDoubleSpinBox>("rbw"), "300");
        QCOMPARE(state().rbw(), 300000.0);

        // 20 MHz: the new list still holds 300 kHz, so the RBW stays.
        rig->set_window(2405e6, 100e6);
        type_value(w<QDoubleSpinBox>("span"), "20");
        QVERIFY(QTest::qWaitFor([&] { return state().get_decimation() == 4; }, WAIT_SWITCH));
        auto [rbw, list] = expected();
        QCOMPARE(state().rbw_values(), as_list(list));
        QVERIFY(list.first() <= 300000.0 && 300000.0 <= list.last());
        QCOMPARE(state().rbw(), 300000.0);

        // 1 MHz: the list ends below 300 kHz, so the RBW is pulled to its top.
        type_value(w<QDoubleSpinBox>("span"), "1");
        QVERIFY(QTest::qWaitFor([&] { return state().get_decimation() == 64; }, WAIT_SWITCH));
        std::tie(rbw, list) = expected();
        QCOMPARE(state().rbw_values(), as_list(list));
        QVERIFY(list.last() < 300000.0);
        QCOMPARE(state().rbw(), list.last());

        // The wheel walks the RBW series down from there.
        type_value(w<QDoubleSpinBox>("rbw"), QString::number(list.last() / 1000.0 * 0.9));
        // Read back from the state because QString::number keeps only six significant digits, so
        // the typed value may differ slightly from the product.
        const double typed = state().rbw();
        wheel(w<QDoubleSpinBox>("rbw"), -120);
        QVERIFY(state().rbw() < typed);
        // The expected value is the largest series entry below the typed one, but not under the
        // list's first value. The loop keeps the last match, so it relies on RBW_STEPS ascending:
        // with entries 1000, 3000 and 10000, a typed 9000 would give 3000.
        QCOMPARE(state().rbw(), std::max(list.first(), [&] {
                     double step = 1.0;
                     for (double s : RBW_STEPS)
                         if (s < typed)
                             step = s;
                     return step;
                 }()));
        set_auto(true);
    }

    // The video bandwidth is the 300 kHz RBW divided by the ratio, so ratio 10 gives 30000. The
    // averaging factor depends on the filter as well: ratio 100 gives 72 for Synchronous but 62
    // for the Cheby. entry.
    void ratio_and_filter_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("ratio");
        QTest::addColumn<double>("vbw");
        QTest::addColumn<int>("average");
        QTest::newRow("Synchronous 10") << "Synchronous" << 10 << 30000.0 << 7;
        QTest::newRow("Cheby 0.5 10") << "Cheby.-0.5dB rip" << 10 << 30000.0 << 6;
        QTest::newRow("Cheby 0.5 1") << "Cheby.-0.5dB rip" << 1 << 300000.0 << 1;
        QTest::newRow("Gaussian 2") << "Gaussian" << 2 << 150000.0 << 1;
        QTest::newRow("Synchronous 3") << "Synchronous" << 3 << 100000.0 << 2;
        QTest::newRow("Synchronous 100") << "Synchronous" << 100 << 3000.0 << 72;
        QTest::newRow("Cheby 0.5 100") << "Cheby.-0.5dB rip" << 100 << 3000.0 << 62;
    }

    void ratio_and_filter() {
        QFETCH(QString, filter);
        QFETCH(int, ratio);
        QFETCH(double, vbw);
        QFETCH(int, average);
        rig->set_window(4000004500.0, 7999991000.0);
        // Auto RBW is off and the RBW fixed at 300 kHz, so the figures in the rows do not depend
        // on the automatic choice.
        set_auto(false);
        type_value(w<QDoubleSpinBox>("rbw"), "300");
        QCOMPARE(state().rbw(), 300000.0);

        choose(w<QComboBox>("vbw_filter"), filter);
        QCOMPARE(rig->c.plot_options().value("vbw_filter").toString(), filter);
        type_value(w<QSpinBox>("vbw_ratio"), QString::number(ratio));
        QCOMPARE(state().vbw_ratio(), ratio);
        QCOMPARE(rig->c.plot_options().value("vbw").toDouble(), vbw);
        QCOMPARE(rig->c.plot_options().value("vbw_ratio_filtered").toInt(), average);
        QCOMPARE(w<QDoubleSpinBox>("vbw")->value(), vbw / 1000.0);
    }

    // The detector box sets the plot option (which the settings file keeps) and follows it, as
    // the remote port's changes arrive there too.
    void detector_follows_the_box_and_the_option() {
        auto* box = w<QComboBox>("detector");
        QCOMPARE(box->currentText(), QString("Peak"));
        choose(box, "Average");
        QCOMPARE(rig->c.plot_options().value("detector").toString(), QString("Average"));
        // Spaces and letter case are ignored, and the box shows the proper spelling. An unknown
        // name is refused with false and leaves the option as it was.
        QVERIFY(detector_choice::set_detector(rig->c, " sample "));
        QCOMPARE(box->currentText(), QString("Sample"));
        QVERIFY(!detector_choice::set_detector(rig->c, "Quasi-peak"));
        QCOMPARE(rig->c.plot_options().value("detector").toString(), QString("Sample"));
        // Puts back the detector this case expects to find at its start.
        choose(box, "Peak");
    }

    void ratio_wheel_applies_each_step() {
        type_value(w<QSpinBox>("vbw_ratio"), "10");
        choose(w<QComboBox>("vbw_filter"), "Synchronous");
        // One notch up takes the ratio from 10 to 11, and the video bandwidth must follow at once,
        // without Enter.
        wheel(w<QSpinBox>("vbw_ratio"), 120);
        QCOMPARE(state().vbw_ratio(), 11);
        QCOMPARE(rig->c.plot_options().value("vbw").toDouble(), state().rbw() / 11);
        type_value(w<QSpinBox>("vbw_ratio"), "1");
        set_auto(true);
    }

    void playback_source_disables_the_panel() {
        auto* panel = w<QWidget>("bw_controls");
        rig->c.apply_app_options({{"data_source", "playback"}});
        QVERIFY(!panel->isEnabled());
        // The panel has to be enabled again before it can take input from any case added after
        // this one.
        rig->c.apply_app_options({{"data_source", "dut"}});
        QVERIFY(panel->isEnabled());
    }
};

// The result is Qt Test's count of failed cases, 0 when they all pass.
int run_bandwidth_tests(int argc, char** argv) {
    TestBandwidth t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_bandwidth.moc"
