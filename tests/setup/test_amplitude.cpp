// The amplitude panel against a live analyzer: attenuation and gain reaching the simulator, the
// gain read-back in any letter case, the display fields and their plot options, the HDR gain
// row, the enabling rules; and the device library's refusal of values outside each setting's
// known set, as a settings file could carry them.

#include "rig.h"
#include "setup_tests.h"

#include "window/amplitude_controls.h"

#include <QTest>

// One rig serves the whole class, so settings carry over from case to case and the declaration
// order, which is the order Qt Test runs the slots in, matters. A case changes a widget or writes
// through the controller, then checks the other ends: the controller's state, the widgets and the
// simulator's settings. Checks without a wait rely on the change having passed through the signals
// before the call returned; what the panel delays or the simulator receives later is polled for.
class TestAmplitude : public QObject {
    Q_OBJECT

    std::unique_ptr<Rig> rig;

    // The name and the widget type both have to match, otherwise findChild returns null, and the
    // cases use the result unchecked.
    template <class T> T* w(const QString& name) const { return rig->find<T>(name); }
    const SpecAState& state() const { return *rig->c.state(); }

private slots:
    void initTestCase() {
        rig = std::make_unique<Rig>();
        QVERIFY(rig->attach());
    }
    void cleanupTestCase() { rig.reset(); }

    // Has to run before the cases that change attenuation and gain, because it expects the values
    // left by the preset, 30 dB and High.
    void device_fills_the_rows() {
        auto* att = w<QComboBox>("attenuator");
        QCOMPARE(att->count(), 4);
        QCOMPARE(att->currentText(), "30 dB");
        QVERIFY(w<QWidget>("psfm_gain_row")->isVisibleTo(rig->column));
        QCOMPARE(w<QComboBox>("psfm_gain")->currentText(), "High");
        QVERIFY(!w<QWidget>("hdr_gain_row")->isEnabled());
        QCOMPARE(rig->c.plot_options().value("ref_level").toDouble(),
                 BASE_PROPERTIES().SATURATION_LEVEL);
    }

    void attenuation_reaches_the_analyzer_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("db");
        // The rows start at 0 dB while the analyzer is still at 30 dB, and each differs from the
        // one before, so each choice is a real change of index. Choosing the entry already shown
        // would emit no index change and test nothing.
        QTest::newRow("0 dB") << "0 dB" << 0;
        QTest::newRow("10 dB") << "10 dB" << 10;
        QTest::newRow("20 dB") << "20 dB" << 20;
        QTest::newRow("30 dB") << "30 dB" << 30;
    }

    void attenuation_reaches_the_analyzer() {
        QFETCH(QString, entry);
        QFETCH(int, db);
        choose(w<QComboBox>("attenuator"), entry);
        // Applied 5 ms after the choice.
        QVERIFY(QTest::qWaitFor([&] { return state().device_setting("attenuator").toInt() == db; },
                                WAIT_SWITCH));
        // The toInt above would also accept a string or a double holding the same number, so the
        // stored type is checked separately.
        QCOMPARE(state().device_setting("attenuator").typeId(), QMetaType::LongLong);
        QVERIFY(rig->wait_sim([&](const SimSettings& s) { return s.attenuator == db; }));
    }

    void gain_reaches_the_analyzer_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("sim");
        // The stored setting is compared in its exact case: low and medium are lower case but High
        // is capitalised. The simulator's copy is upper case for all three.
        QTest::newRow("Low") << "Low"
                             << "low"
                             << "LOW";
        QTest::newRow("Medium") << "Medium"
                                << "medium"
                                << "MEDIUM";
        QTest::newRow("High") << "High"
                              << "High"
                              << "HIGH";
    }

    void gain_reaches_the_analyzer() {
        QFETCH(QString, entry);
        QFETCH(QString, setting);
        QFETCH(QString, sim);
        choose(w<QComboBox>("psfm_gain"), entry);
        QVERIFY(QTest::qWaitFor(
            [&] { return state().device_setting("psfm_gain").toString() == setting; },
            WAIT_SWITCH));
        QVERIFY(rig->wait_sim([&](const SimSettings& s) { return s.psfm_gain == sim; }));
    }

    void gain_read_back_ignores_case_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("shown");
        QTest::newRow("HIGH") << "HIGH"
                              << "High";
        QTest::newRow("low") << "low"
                             << "Low";
        QTest::newRow("high") << "high"
                              << "High";
        QTest::newRow("Medium") << "Medium"
                                << "Medium";
    }

    void gain_read_back_ignores_case() {
        QFETCH(QString, setting);
        QFETCH(QString, shown);
        // Goes from state to panel, the reverse of the case above. The combo is checked straight
        // after the call, so it has to be updated during the broadcast.
        rig->c.apply_device_settings({{"psfm_gain", setting}});
        QCOMPARE(w<QComboBox>("psfm_gain")->currentText(), shown);
        // Shown without a new request.
        QVERIFY(pass_timers(30));
        // If the combo had sent its own request, the panel's spelling would be stored instead:
        // HIGH would have become High and Medium would have become medium. The low row cannot show
        // this, since both spellings are the same.
        QCOMPARE(state().device_setting("psfm_gain").toString(), setting);
    }

    void unknown_values_are_refused_by_the_device_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        // 15 is a number, but none of the steps 0, 10, 20 and 30 dB. The other rows are texts with
        // a line break or semicolon followed by more text, so a match on the beginning alone would
        // not be enough to refuse them.
        QTest::newRow("attenuator 15") << "attenuator" << QVariant(qlonglong(15));
        QTest::newRow("attenuator text") << "attenuator" << QVariant("10\n*RST");
        QTest::newRow("gain command") << "psfm_gain" << QVariant("high;*RST");
        QTest::newRow("clock command") << "pll_reference" << QVariant("EXT\r\n:SYST:REST");
    }

    void unknown_values_are_refused_by_the_device() {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        // A known starting point the refused value must not disturb.
        choose(w<QComboBox>("attenuator"), "20 dB");
        // From the second row on, both combos already show these entries and choosing them changes
        // no index. The wait below then succeeds because the previous row ended by putting 20 dB
        // and low back into the state.
        choose(w<QComboBox>("psfm_gain"), "Low");
        QVERIFY(rig->wait_sim([](const SimSettings& s) {
            return s.attenuator == 20 && s.psfm_gain == "LOW" && s.pll_reference == "INT";
        }));
        const int served = rig->captures;

        // Capturing starts before the value is applied, so a refusal printed during the call
        // itself is collected as well.
        StdoutCapture out;
        rig->c.apply_device_settings({{key, value}});
        // Settings reach the simulator with a capture, and the first spectrum to arrive may belong
        // to one already under way. Waiting for two, for example until 12 when 10 had been served,
        // gives the new value time to be dealt with.
        QVERIFY(QTest::qWaitFor([&] { return rig->captures > served + 1; }, WAIT_MS));
        const QString text = out.text();
        QVERIFY2(text.contains("REFUSED DEVICE SETTING " + key), qPrintable(text));
        // The simulator is read only after those captures; reading it earlier would show the old
        // values whether or not the new one had been refused.
        const SimSettings& s = rig->sim.settings();
        QCOMPARE(s.attenuator, 20);
        QCOMPARE(s.psfm_gain, "LOW");
        QCOMPARE(s.pll_reference, "INT");
        QCOMPARE(s.iq_output_path, "DIGITIZER");
        // The panel keeps its selection for a value it has no entry for.
        QCOMPARE(w<QComboBox>("attenuator")->currentText(), "20 dB");
        QCOMPARE(w<QComboBox>("psfm_gain")->currentText(), "Low");

        // Put the state back to values the analyzer knows.
        rig->c.apply_device_settings({{"attenuator", qlonglong(20)},
                                      {"psfm_gain", "low"},
                                      {"pll_reference", "INT"},
                                      {"iq_output_path", "DIGITIZER"}});
    }

    void unknown_path_is_refused_by_the_device() {
        // No panel of this column sets the output path; the guard is the device library's.
        StdoutCapture out;
        // Called on the device directly, so the controller's state never holds this value and
        // needs no restoring afterwards.
        rig->dev->iq_output_path("CONNECTOR;*RST");
        // There is no wait here, so the refusal has to be printed before the call returns.
        QVERIFY(out.text().contains("REFUSED DEVICE SETTING iq_output_path"));
        // Whatever was sent before a reply has reached the analyzer.
        bool answered = false;
        rig->dev->query("*IDN?", [&](bool, const QString&) { answered = true; });
        QVERIFY(QTest::qWaitFor([&] { return answered; }, WAIT_MS));
        QCOMPARE(rig->sim.settings().iq_output_path, "DIGITIZER");
    }

    void display_fields_go_to_the_plot_options_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        QTest::newRow("reference level") << "ref_level"
                                         << "-30.5" << -30.5;
        QTest::newRow("scale") << "db_div"
                               << "10" << 10.0;
        QTest::newRow("offset") << "reference_offset_value"
                                << "-12.25" << -12.25;
        // Typed past a field's limit: clamped, not cut to 2 dB/div by a dropped keystroke.
        QTest::newRow("scale past its top") << "db_div"
                                            << "20" << 16.0;
        QTest::newRow("reference level past its top") << "ref_level"
                                                      << "50" << 10.0;
    }

    void display_fields_go_to_the_plot_options() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(double, value);
        type_value(w<QDoubleSpinBox>(field), typed);
        // The expected values, such as -30.5 and -12.25, are exact in binary, so plain equality
        // works without a tolerance.
        QVERIFY(QTest::qWaitFor(
            [&] { return rig->c.plot_options().value(field).toDouble() == value; }, WAIT_SWITCH));
        // A broadcast writes the field without echoing.
        rig->c.apply_plot_options({{field, 5.0}});
        QCOMPARE(w<QDoubleSpinBox>(field)->value(), 5.0);
        QVERIFY(pass_timers(80));
        // A late apply of the typed text would show here: in the first row the option would have
        // gone back from 5 to -30.5.
        QCOMPARE(rig->c.plot_options().value(field).toDouble(), 5.0);
    }

    void hdr_gain_only_in_hdr_mode() {
        auto* row = w<QWidget>("hdr_gain_row");
        rig->set_window(2405e6, 100e6);
        // The span field takes MHz, so 0.1 is 100 kHz, a window for which the automatic selection
        // switches from SH to HDR.
        type_value(w<QDoubleSpinBox>("span"), "0.1");
        QVERIFY(QTest::qWaitFor([&] { return state().rfe_mode() == "HDR"; }, WAIT_SWITCH));
        QVERIFY(row->isEnabled());
        type_value(w<QDoubleSpinBox>("hdr_gain"), "12.5");
        // Unlike the attenuator, this field is expected to reach the state as soon as Enter is
        // handled; only the simulator's copy has to be waited for.
        QCOMPARE(state().device_setting("hdr_gain").toDouble(), 12.5);
        QVERIFY(rig->wait_sim([](const SimSettings& s) { return s.hdr_gain == 12.5; }));
        rig->c.apply_device_settings({{"hdr_gain", 20.0}});
        QCOMPARE(w<QDoubleSpinBox>("hdr_gain")->value(), 20.0);

        // Widening the window again checks that the row is locked on leaving HDR, not just that it
        // was locked at the start.
        rig->set_window(2405e6, 100e6);
        QVERIFY(QTest::qWaitFor([&] { return state().rfe_mode() == "SH"; }, WAIT_SWITCH));
        QVERIFY(!row->isEnabled());
    }

    void hdr_gain_locked_after_reconnecting_from_hdr() {
        auto* row = w<QWidget>("hdr_gain_row");
        // An 80 kHz window leads to HDR. set_window returns after the automatic selection has
        // settled, so the mode can be compared without another wait.
        rig->set_window(2405e6, 0.08e6);
        QCOMPARE(state().rfe_mode(), QString("HDR"));
        QVERIFY(row->isEnabled());
        // Connecting again brings the factory state (mode SH) back.
        bool preset = false;
        auto done =
            QObject::connect(&rig->c, &SpecAController::preset_in_progress, [&] { preset = true; });
        // The same device object is attached again while the state still says HDR, so the row has
        // to follow the mode being reset and not a change made on the panel.
        rig->c.set_device(rig->dev);
        QVERIFY(QTest::qWaitFor([&] { return preset; }, WAIT_MS));
        // The lambda refers to the local flag, so the connection must not outlive this function on
        // the shared controller.
        QObject::disconnect(done);
        QCOMPARE(state().rfe_mode(), QString("SH"));
        QVERIFY(!row->isEnabled());
    }

    void connector_output_locks_level_scale_rbw_and_ratio() {
        rig->c.apply_device_settings({{"iq_output_path", "CONNECTOR"}});
        // isEnabled is also false when a parent widget is disabled, so these checks hold whether
        // the field itself or its row is locked.
        QVERIFY(!w<QWidget>("ref_level")->isEnabled());
        QVERIFY(!w<QWidget>("db_div")->isEnabled());
        QVERIFY(!w<QWidget>("rbw")->isEnabled());
        QVERIFY(!w<QWidget>("vbw_ratio")->isEnabled());
        // The offset stays usable, which shows that the lock picks out single fields and does not
        // cover the whole amplitude panel.
        QVERIFY(w<QWidget>("reference_offset_value")->isEnabled());
        // Switching back tests the release and also leaves the shared rig on the digitizer path
        // for the next case.
        rig->c.apply_device_settings({{"iq_output_path", "DIGITIZER"}});
        QVERIFY(w<QWidget>("ref_level")->isEnabled());
        QVERIFY(w<QWidget>("db_div")->isEnabled());
        QVERIFY(w<QWidget>("rbw")->isEnabled());
        QVERIFY(w<QWidget>("vbw_ratio")->isEnabled());
    }

    void playback_disables_attenuation_and_gain() {
        auto* att = w<QWidget>("attenuator_row");
        auto* gain = w<QWidget>("psfm_gain_row");
        // The first half locks the rows through the data source option, the second through the
        // playing_from_file flag; each route has to lock and release by itself.
        rig->c.apply_app_options({{"data_source", "playback"}});
        QVERIFY(!att->isEnabled());
        QVERIFY(!gain->isEnabled());
        QVERIFY(!w<QWidget>("hdr_gain")->isEnabled());
        rig->c.apply_app_options({{"data_source", "dut"}});
        QVERIFY(att->isEnabled());
        QVERIFY(gain->isEnabled());

        // Whatever the front-end mode, a state broadcast during playback keeps them locked.
        rig->c.playing_from_file = true;
        // The flag is a plain member and assigning it notifies nobody. Writing rbw_auto serves to
        // cause a state broadcast, on which the panels look at the flag; the same write follows
        // when the flag is cleared.
        rig->c.apply_settings({{"rbw_auto", true}});
        QVERIFY(!att->isEnabled());
        QVERIFY(!gain->isEnabled());
        QVERIFY(!w<QWidget>("rbw_row")->isEnabled());
        QVERIFY(!w<QWidget>("frequency_controls")->isEnabled());
        rig->c.playing_from_file = false;
        rig->c.apply_settings({{"rbw_auto", true}});
        QVERIFY(att->isEnabled());
        QVERIFY(w<QWidget>("rbw_row")->isEnabled());
    }
};

// Without an analyzer: a model whose supported settings lack the gain block.
class TestAmplitudeOffline : public QObject {
    Q_OBJECT

private slots:
    void gain_row_hidden_without_gain_block() {
        SpecAController c(nullptr, nullptr);
        LeftControls column(&c);
        auto* row = column.findChild<QWidget*>("psfm_gain_row");
        // isVisibleTo asks whether the row would show if the column did, so it works although this
        // column is never shown.
        QVERIFY(row->isVisibleTo(&column));
        QCOMPARE(column.findChild<QComboBox*>("attenuator")->count(), 0);

        // The properties are a local copy, so removing the gain entry leaves the second device,
        // built from a fresh set, with its gain block.
        DeviceProperties props = Q7100XProperties();
        props.SWEEP_SETTINGS.removeAll("psfm_gain");
        NRX bare(props, "Solvane,Q7100X,1,1.0");
        // Emitting the signal by hand lets the panels see a device without any connection, preset
        // or capture.
        emit c.device_change(&bare);
        QVERIFY(!row->isVisibleTo(&column));
        QCOMPARE(column.findChild<QComboBox*>("attenuator")->count(), 4);

        NRX full(Q7100XProperties(), "Solvane,Q7100X,2,1.0");
        // A device with the gain block has to bring the row back, so hiding it must not be
        // permanent.
        emit c.device_change(&full);
        QVERIFY(row->isVisibleTo(&column));
    }
};

int run_amplitude_tests(int argc, char** argv) {
    int failures = 0;
    {
        // The inner scopes end each test object before the next begins, so the offline case is
        // gone before the rig is built.
        TestAmplitudeOffline t;
        failures += QTest::qExec(&t, argc, argv);
    }
    {
        TestAmplitude t;
        failures += QTest::qExec(&t, argc, argv);
    }
    return failures;
}

#include "test_amplitude.moc"
