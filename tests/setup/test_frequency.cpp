// The frequency panel against a live analyzer: the coupled window edits typed, stepped and
// wheeled through the fields, the step, the fine tune lock, the reference clock and the enabling
// rules; and the device-announced limits of an analyzer with a narrower range.

#include "rig.h"
#include "setup_tests.h"

#include "window/frequency_controls.h"

#include <QCheckBox>
#include <QTest>

namespace {

// Drives the frequency panel as a user would and follows each edit from the field through the
// controller's state to the simulated analyzer. TestFrequency keeps one attached rig for its whole
// run, so window, step and device settings persist between tests; those that depend on a window
// set it first, and changed settings are put back. TestFrequencyOffline needs no analyzer: it
// calls the edit rules directly or emits a device change with altered properties. Fields work in
// MHz while state, limits and options are in Hz, hence the MHZ divisor.
constexpr double MHZ = 1e6;

} // namespace

class TestFrequency : public QObject {
    Q_OBJECT

    std::unique_ptr<Rig> rig;

    // Looks a field up by object name in the rig; values read from it are in MHz.
    QDoubleSpinBoxPlayback* field(const QString& name) const {
        return rig->find<QDoubleSpinBoxPlayback>(name);
    }

private slots:
    void initTestCase() {
        rig = std::make_unique<Rig>();
        QVERIFY(rig->attach());
    }
    void cleanupTestCase() { rig.reset(); }

    // The limits follow from the 9 kHz to 8 GHz range and the 50 kHz minimum span. A centre stays
    // half a span, 25 kHz, inside either end: 9000 + 25000 = 34000. A start stays a whole minimum
    // span below the top, and a stop one above the bottom: 9000 + 50000 = 59000.
    void limits_follow_the_announced_device() {
        // The simulated analyzer tunes 9 kHz to 8 GHz.
        const SpecAState& s = *rig->c.state();
        QCOMPARE(s.centermin(), 34000.0);
        QCOMPARE(s.centermax(), 7999975000.0);
        QCOMPARE(s.fstartmax(), 7999950000.0);
        QCOMPARE(s.fstopmin(), 59000.0);
        QCOMPARE(field("center")->maximum(), 7999.975);
        QCOMPARE(field("span")->minimum(), 0.05);
        QCOMPARE(field("fstop")->maximum(), 8000.0);
        // isVisibleTo() asks whether the box would show if the column were shown, so it works
        // whatever the window's own visibility.
        QVERIFY(rig->find<QCheckBox>("gps_reference")->isVisibleTo(rig->column));
        // The fine tune is locked from the first application broadcast on.
        QVERIFY(!rig->find<QWidget>("fine_tune_row")->isEnabled());
        QVERIFY(rig->find<QWidget>("frequency_controls")->isEnabled());
    }

    // Each row gives the starting window in Hz, the field and the text typed into it in MHz, then
    // the whole window expected afterwards in Hz.
    void typed_edit_data() {
        QTest::addColumn<double>("center0");
        QTest::addColumn<double>("span0");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("center");
        QTest::addColumn<double>("span");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        // The centre typed wins and the span gives way: 7500 is 500 MHz below the top, so the span
        // becomes 2 x 500 = 1000 MHz.
        QTest::newRow("centre up: span shrinks at the top")
            << 4000e6 << 2000e6 << "center"
            << "7500" << 7500e6 << 1000e6 << 7000e6 << 8000e6;
        QTest::newRow("centre 9 GHz: clamped, minimum span at the top")
            << 4000e6 << 2000e6 << "center"
            << "9000" << 7999.975e6 << 0.05e6 << 7999.95e6 << 8000e6;
        // The span is cut to 8000 - 0.009 = 7999.991 MHz, which leaves a single possible centre,
        // 4000.0045 MHz.
        QTest::newRow("span 8 GHz: clamped to the whole range")
            << 4000e6 << 2000e6 << "span"
            << "8000" << 4000.0045e6 << 7999.991e6 << 0.009e6 << 8000e6;
        // Only 30 - 0.009 = 29.991 MHz lie below the new centre, so the span becomes twice that,
        // 59.982 MHz.
        QTest::newRow("centre down: span shrinks at the bottom")
            << 100e6 << 100e6 << "center"
            << "30" << 30e6 << 59.982e6 << 0.009e6 << 59.991e6;
        // This row and the next bracket the switch to anchoring. The old start is 7850: 7850 + 160
        // = 8010 passes the 8000 MHz top, while 7850 + 150 = 8000 just reaches it. The window is
        // anchored here even though 160 MHz centred on 7900 would end at 7980.
        QTest::newRow("span grows into the top: anchored there")
            << 7900e6 << 100e6 << "span"
            << "160" << 7920e6 << 160e6 << 7840e6 << 8000e6;
        QTest::newRow("span grows below the top: stays centred")
            << 7900e6 << 100e6 << "span"
            << "150" << 7900e6 << 150e6 << 7825e6 << 7975e6;
        // The mirror case at the bottom: the old stop is 150, and 150 - 180 falls below 0.009 MHz,
        // so the start is pinned there and the centre moves to 90.009. With 120 in the next row,
        // 150 - 120 = 30 stays inside the range.
        QTest::newRow("span grows into the bottom: anchored there")
            << 100e6 << 100e6 << "span"
            << "180" << 90.009e6 << 180e6 << 0.009e6 << 180.009e6;
        QTest::newRow("span grows above the bottom: stays centred")
            << 100e6 << 100e6 << "span"
            << "120" << 100e6 << 120e6 << 40e6 << 160e6;
        QTest::newRow("span shrinks: centre stays") << 2405e6 << 100e6 << "span"
                                                    << "20" << 2405e6 << 20e6 << 2395e6 << 2415e6;
        // The old stop is 5000 MHz, so a start of 6000 pushes the stop up to 6000.05, one minimum
        // span away.
        QTest::newRow("start beyond the stop: minimum span")
            << 4000e6 << 2000e6 << "fstart"
            << "6000" << 6000.025e6 << 0.05e6 << 6000e6 << 6000.05e6;
        // 3000.02 is just 20 kHz above the old start of 3000, less than the 50 kHz minimum span,
        // so the start moves down to 2999.97 and the typed stop is kept.
        QTest::newRow("stop below the start: minimum span")
            << 4000e6 << 2000e6 << "fstop"
            << "3000.02" << 2999.995e6 << 0.05e6 << 2999.97e6 << 3000.02e6;
        // The stop stays at 2455 MHz, so the span becomes 2455 - 2400 = 55 MHz and the centre
        // 2427.5 MHz.
        QTest::newRow("start within the window: stop stays")
            << 2405e6 << 100e6 << "fstart"
            << "2400" << 2427.5e6 << 55e6 << 2400e6 << 2455e6;
    }

    void typed_edit() {
        QFETCH(double, center0);
        QFETCH(double, span0);
        // This local hides the field() method, which is why the calls below go through
        // this->field.
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(double, center);
        QFETCH(double, span);
        QFETCH(double, start);
        QFETCH(double, stop);

        rig->set_window(center0, span0);
        // Both marks are taken after set_window, so the log search and the count below see just
        // what the typed edit causes.
        const int before = rig->log.entries.size();
        const int windows = rig->log.count("center");
        type_value(this->field(field), typed);
        // Applied 200 ms after the edit, as one window change followed by the tuning frequency.
        QCOMPARE(rig->log.count("center"), windows);
        QVERIFY(QTest::qWaitFor([&] { return rig->log.count("center") > windows; }, WAIT_SWITCH));
        // The wait above proved that a new entry with "center" exists past the mark, so this
        // search ends without running off the log.
        int at = before;
        while (!rig->log.entries.at(at).changed.contains("center"))
            ++at;
        const StateLog::Entry& change = rig->log.entries.at(at);
        // All four values must arrive in one notification and in this order; a window sent piece
        // by piece would fail here.
        QCOMPARE(change.changed, QStringList({"center", "span", "fstart", "fstop"}));
        QCOMPARE(change.center, center);
        QCOMPARE(change.span, span);
        QCOMPARE(change.fstart, start);
        QCOMPARE(change.fstop, stop);
        QCOMPARE(rig->c.state()->device_setting("freq").toDouble(), center);

        // The fields show the window (the broadcast wrote them without a new request).
        QCOMPARE(this->field("center")->value(), center / MHZ);
        QCOMPARE(this->field("span")->value(), span / MHZ);
        QCOMPARE(this->field("fstart")->value(), start / MHZ);
        QCOMPARE(this->field("fstop")->value(), stop / MHZ);
        // 300 ms outlasts the 200 ms delay, so a second request triggered by the fields being
        // rewritten would show up in the count.
        QVERIFY(pass_timers(300));
        QCOMPARE(rig->log.count("center"), windows + 1);

        // The analyzer was asked for the new window.
        QVERIFY2(rig->wait_spectrum(start, stop, std::max(span * 0.01, 1000.0)),
                 qPrintable(QString("last spectrum %1 .. %2")
                                .arg(rig->last_freq.value(0), 0, 'f', 0)
                                .arg(rig->last_freq.value(rig->last_freq.size() - 1), 0, 'f', 0)));
    }

    void unchanged_field_applies_nothing() {
        rig->set_window(2405e6, 20e6);
        const int windows = rig->log.count("center");
        // Enter on an unchanged field, and a typed value equal to the state.
        type_value(field("center"), "2405");
        QTest::keyClick(field("span"), Qt::Key_Enter);
        type_value(field("fstop"), "2415");
        // The wait has to outlast the delayed handler; checking at once would pass even if a
        // change were still pending.
        QVERIFY(pass_timers(300));
        QCOMPARE(rig->log.count("center"), windows);
    }

    void step_moves_the_centre_by_arrow() {
        rig->set_window(2405e6, 20e6);
        type_value(field("fstep"), "5");
        // The step is typed in MHz and stored in Hz, while the fields' single step stays in MHz.
        QCOMPARE(rig->c.app_options().value("fstep").toDouble(), 5e6);
        QCOMPARE(field("center")->singleStep(), 5.0);
        QCOMPARE(field("fstop")->singleStep(), 5.0);

        const int before = rig->log.count("center");
        arrow(field("center"), Qt::Key_Up);
        // Nothing may have moved yet, as the arrow only starts the delayed edit.
        QCOMPARE(rig->c.state()->center(), 2405e6);
        QVERIFY(QTest::qWaitFor([&] { return rig->c.state()->center() == 2410e6; }, WAIT_SWITCH));
        QCOMPARE(rig->c.state()->span(), 20e6);
        QCOMPARE(rig->log.count("center"), before + 1);

        // Three quick steps: each starts a handler, the first applies what the field then shows
        // and the others find nothing to do.
        arrow(field("center"), Qt::Key_Up);
        arrow(field("center"), Qt::Key_Up);
        arrow(field("center"), Qt::Key_Up);
        // The three steps add up: 2410 + 3 x 5 = 2425 MHz. The count then rises by one for all
        // three, giving two changes since the mark.
        QVERIFY(QTest::qWaitFor([&] { return rig->c.state()->center() == 2425e6; }, WAIT_SWITCH));
        QVERIFY(pass_timers(300));
        QCOMPARE(rig->log.count("center"), before + 2);

        // Puts the step back to 1 MHz so that 5 MHz doesn't carry over to later tests on the
        // shared rig.
        type_value(field("fstep"), "1");
    }

    // 7 MHz is not in the series, so one notch up (120 in Qt's units) lands on 10, the next member
    // above; one notch down from there gives 5. Each notch is waited for before the next, so the
    // second starts from an applied span.
    void wheel_walks_the_span_series() {
        rig->set_window(2405e6, 7e6);
        wheel(field("span"), 120);
        QVERIFY(QTest::qWaitFor([&] { return rig->c.state()->span() == 10e6; }, WAIT_SWITCH));
        wheel(field("span"), -120);
        QVERIFY(QTest::qWaitFor([&] { return rig->c.state()->span() == 5e6; }, WAIT_SWITCH));
        QCOMPARE(rig->c.state()->center(), 2405e6);
    }

    // The two boxes exclude each other but may both be off: GPS replaces the external reference,
    // and unchecking the active box falls back to INT. Each click is checked in the state and then
    // in the simulator's own settings, which shows that the request reached it.
    void reference_clock_boxes() {
        auto* ext = rig->find<QCheckBox>("external_reference");
        auto* gps = rig->find<QCheckBox>("gps_reference");
        click_box(ext);
        QCOMPARE(rig->c.state()->device_setting("pll_reference").toString(), "EXT");
        QVERIFY(rig->wait_sim([](const SimSettings& s) { return s.pll_reference == "EXT"; }));

        click_box(gps);
        QCOMPARE(rig->c.state()->device_setting("pll_reference").toString(), "GNSS");
        QVERIFY(!ext->isChecked());
        QVERIFY(rig->wait_sim([](const SimSettings& s) { return s.pll_reference == "GNSS"; }));

        click_box(gps);
        QCOMPARE(rig->c.state()->device_setting("pll_reference").toString(), "INT");
        QVERIFY(!ext->isChecked() && !gps->isChecked());
        QVERIFY(rig->wait_sim([](const SimSettings& s) { return s.pll_reference == "INT"; }));

        // A broadcast sets the boxes without a new request.
        const int before = rig->log.count("device_settings.pll_reference");
        rig->c.apply_device_settings({{"pll_reference", "EXT"}});
        QVERIFY(ext->isChecked() && !gps->isChecked());
        // The one extra entry is the broadcast itself; a box that answered it with a request of
        // its own would add another.
        QCOMPARE(rig->log.count("device_settings.pll_reference"), before + 1);
        rig->c.apply_device_settings({{"pll_reference", "INT"}});
        QVERIFY(!ext->isChecked());
    }

    void level_trigger_disables_the_panel() {
        auto* panel = rig->find<QWidget>("frequency_controls");
        // Setting the type back to NONE is enough to enable the panel again, even though the
        // trigger's range and amplitude stay in the map.
        OptionMap trigger{
            {"type", "LEVEL"}, {"fstart", 2400e6}, {"fstop", 2410e6}, {"amplitude", -60.0}};
        rig->c.apply_device_settings({{"trigger", QVariant::fromValue(trigger)}});
        QVERIFY(!panel->isEnabled());
        trigger.insert("type", "NONE");
        rig->c.apply_device_settings({{"trigger", QVariant::fromValue(trigger)}});
        QVERIFY(panel->isEnabled());
    }

    void playback_source_disables_the_panel() {
        auto* panel = rig->find<QWidget>("frequency_controls");
        rig->c.apply_app_options({{"data_source", "playback"}});
        QVERIFY(!panel->isEnabled());
        // Going back to "dut" must re-enable the panel without the device being attached again.
        rig->c.apply_app_options({{"data_source", "dut"}});
        QVERIFY(panel->isEnabled());
    }
};

// Without an analyzer: the rules' own clamping (a value the field could not hold) and the limits
// a narrower device announces.
class TestFrequencyOffline : public QObject {
    Q_OBJECT

private slots:
    void rules_clamp_values_beyond_the_limits() {
        SpecAController c(nullptr, nullptr);
        // Builds a state from the controller's with just centre and span replaced; the rule takes
        // it as input and returns the new window instead of applying it.
        SpecAState s(c.state().get(), {{"center", 4000e6}, {"span", 2000e6}});
        auto w = edit_rules::center_edited(s, 9000e6);
        QVERIFY(w);
        QCOMPARE(w->center, 7999.975e6);
        QCOMPARE(w->span, 0.05e6);
        QCOMPARE(w->start, 7999.95e6);
        QCOMPARE(w->stop, 8000e6);
        // A span beyond the maximum is clamped to it; equal after clamping is dropped.
        SpecAState full(c.state().get(), {});
        // With no overrides the window already fills the whole range, so each value clamps to what
        // is there and the rule returns nothing, which callers must treat as no change.
        QVERIFY(!edit_rules::span_edited(full, 9000e6));
        QVERIFY(!edit_rules::start_edited(full, 1000.0));
        QVERIFY(!edit_rules::stop_edited(full, 9000e6));
    }

    void narrower_device_sets_the_limits() {
        SpecAController c(nullptr, nullptr);
        LeftControls column(&c);
        DeviceProperties props = Q7100XProperties();
        // These two properties set the expected limits: the span maximum is 6000 - 100 = 5900 MHz,
        // the centre stays 25 kHz inside either end, and the window opens on the full range,
        // centred at (100 + 6000) / 2 = 3050 MHz.
        props.MIN_FREQ = 100e6;
        props.MAX_TUNABLE["SH"] = 6000e6;
        NRX bare(props, "Solvane,Q7100X,1,1.0");
        // Emitting the signal directly stands in for attaching an analyzer, so the limits must
        // come from the device's properties alone.
        emit c.device_change(&bare);

        const SpecAState& s = *c.state();
        QCOMPARE(s.fstartmin(), 100e6);
        QCOMPARE(s.fstopmax(), 6000e6);
        QCOMPARE(s.spanmax(), 5900e6);
        QCOMPARE(s.centermin(), 100.025e6);
        QCOMPARE(s.centermax(), 5999.975e6);
        QCOMPARE(s.center(), 3050e6);
        QCOMPARE(s.fstart(), 100e6);
        QCOMPARE(s.fstop(), 6000e6);
        auto* center = column.findChild<QDoubleSpinBox*>("center");
        QCOMPARE(center->value(), 3050.0);
        QCOMPARE(center->minimum(), 100.025);
        QCOMPARE(column.findChild<QDoubleSpinBox*>("span")->maximum(), 5900.0);
        // No GPS on this model.
        QVERIFY(!column.findChild<QCheckBox*>("gps_reference")->isVisibleTo(&column));
    }

    void device_without_a_range_changes_nothing() {
        SpecAController c(nullptr, nullptr);
        LeftControls column(&c);
        const SpecAState before(c.state().get(), {});
        DeviceProperties props = Q7100XProperties();
        // Without an "SH" entry there is no upper frequency to derive limits from, so the earlier
        // stop limit and span must survive the device change.
        props.MAX_TUNABLE.remove("SH");
        NRX bare(props, "Solvane,Q7100X,1,1.0");
        emit c.device_change(&bare);
        QCOMPARE(c.state()->fstopmax(), before.fstopmax());
        QCOMPARE(c.state()->span(), before.span());
    }
};

// Runs both classes and adds up their failure counts, so a failure in the first neither stops the
// second nor gets lost in the result. The separate blocks destroy one test object before the next
// is built.
int run_frequency_tests(int argc, char** argv) {
    int failures = 0;
    {
        TestFrequencyOffline t;
        failures += QTest::qExec(&t, argc, argv);
    }
    {
        TestFrequency t;
        failures += QTest::qExec(&t, argc, argv);
    }
    return failures;
}

#include "test_frequency.moc"
