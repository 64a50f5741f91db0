// The rules of the trigger, measurement, spur-mitigation and device panels, on a controller with
// a bare analyzer: what an edit sends, and how each panel follows the broadcasts.

#include "panel_bench.h"
#include "support/test_registry.h"

#include "core/types/group.h"
#include "tools/channel_power_widget.h"
#include "tools/correction_controls.h"
#include "tools/device_controls.h"
#include "tools/measurement_controls.h"
#include "tools/occupied_bw_controls.h"
#include "tools/trigger_controls.h"
#include "tools/trigger_widget.h"
#include "widgets/widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

// Reads the trigger as the controller's state holds it, so a case checks what an edit really sent.
// The map comes back by value and must be read again after each edit. A setting that holds no such
// map gives an empty one, whose lookups yield empty text and zeros.
OptionMap trigger_of(const SpecAController& c) {
    return c.state()->device_setting("trigger").value<OptionMap>();
}

// Lower and upper edge of the channel-power band in Hz, as the plot options hold it. The panel's
// boxes show the same edges in MHz.
std::pair<double, double> region_of(const SpecAController& c) {
    const Group g = values::to_group(c.plot_options().value("channel_power_region"));
    return {g.number(0), g.number(1)};
}

} // namespace

// Each case builds a bench, then a panel on the bench's controller, and only then attaches the
// analyzer, so the panel is already listening when the preset is broadcast. The order of
// declaration matters at the end too: the panel is destroyed before the controller it was given.
// Edits are made through the widgets and checked in the controller's options; broadcasts are made
// through the controller and checked in the widgets.
class TestPanelRules : public QObject {
    Q_OBJECT

private slots:
    // --- Trigger panel ------------------------------------------------------------------------

    void trigger_enabled_only_for_sh_block_captures_through_digitizer_data() {
        // The first row meets all three conditions and each later row breaks exactly one of them,
        // so a failing row names the condition that the panel ignores.
        QTest::addColumn<QString>("capturemode");
        QTest::addColumn<QString>("rfe_mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("block, SH, digitizer") << "Capture"
                                              << "SH"
                                              << "DIGITIZER" << true;
        QTest::newRow("sweep") << "Sweep"
                               << "SH"
                               << "DIGITIZER" << false;
        QTest::newRow("HDR") << "Capture"
                             << "HDR"
                             << "DIGITIZER" << false;
        QTest::newRow("analog connector") << "Capture"
                                          << "SH"
                                          << "CONNECTOR" << false;
    }
    void trigger_enabled_only_for_sh_block_captures_through_digitizer() {
        QFETCH(QString, capturemode);
        QFETCH(QString, rfe_mode);
        QFETCH(QString, path);
        QFETCH(bool, enabled);
        PanelBench b;
        TriggerControls panel(&b.c);
        QVERIFY(b.attach());
        // The three values go out in one call, so the panel is judged on the final combination.
        // The "device_settings." prefix addresses a value inside the device settings. The check
        // follows without a wait, so the panel has to react before the call returns.
        b.c.apply_settings({{"capturemode", capturemode},
                            {"device_settings.rfe_mode", rfe_mode},
                            {"device_settings.iq_output_path", path}});
        QCOMPARE(panel.trigger_widget()->isEnabled(), enabled);
    }

    void trigger_type_choice_sends_the_whole_map() {
        PanelBench b;
        TriggerControls panel(&b.c);
        QVERIFY(b.attach());
        // The window runs from 2400 to 2500 MHz. A quarter of the span, 25 MHz, taken in from each
        // edge gives the 2425 to 2475 MHz band expected below.
        b.block_window(2450e6, 100e6);
        auto* type = panel.findChild<QComboBox*>("trigger_type");
        auto* start = panel.findChild<QDoubleSpinBox*>("trigger_fstart");
        auto* stop = panel.findChild<QDoubleSpinBox*>("trigger_fstop");
        auto* level = panel.findChild<QDoubleSpinBox*>("trigger_amplitude");
        QCOMPARE(entries(type), (QStringList{"Free Run", "Level", "Pulse"}));
        // Free running is the starting choice, and the band boxes are only open for a level
        // trigger.
        QVERIFY(!start->isEnabled());

        // The middle half of the display with the previous level.
        QVERIFY(choose(type, "Level"));
        OptionMap t = trigger_of(b.c);
        QCOMPARE(t.value("type").toString(), QString("LEVEL"));
        QCOMPARE(t.value("fstart").toDouble(), 2425e6);
        QCOMPARE(t.value("fstop").toDouble(), 2475e6);
        QCOMPARE(t.value("amplitude").toDouble(), -100.0);
        // The map holds Hz and the boxes show MHz: 2425e6 in the map is 2425.0 in the box.
        QCOMPARE(start->value(), 2425.0);
        QCOMPARE(stop->value(), 2475.0);
        QCOMPARE(level->value(), -100.0);
        QVERIFY(start->isEnabled() && stop->isEnabled() && level->isEnabled());
        // The boxes take the tunable range of the "SH" mode.
        QCOMPARE(start->minimum(), 50.0);
        // The frequency limits are in MHz as well, so 50 and 8000 stand for 50 MHz and 8 GHz.
        QCOMPARE(stop->maximum(), 8000.0);
        QCOMPARE(level->minimum(), -200.0);
        QCOMPARE(level->maximum(), 50.0);

        // Each box sends band and level together.
        type_value(level, "-62.5");
        // The band is compared again after a change of level only: a map sent with just the edited
        // value would lose fstart, which would then read as 0.
        t = trigger_of(b.c);
        QCOMPARE(t.value("type").toString(), QString("LEVEL"));
        QCOMPARE(t.value("fstart").toDouble(), 2425e6);
        QCOMPARE(t.value("amplitude").toDouble(), -62.5);
        type_value(start, "2430");
        QCOMPARE(trigger_of(b.c).value("fstart").toDouble(), 2430e6);
        QCOMPARE(trigger_of(b.c).value("amplitude").toDouble(), -62.5);

        // Free run and pulse keep band and level.
        for (const auto& [choice, sent] : {std::pair{"Free Run", "NONE"}, {"Pulse", "PULSE"}}) {
            // The expected values are the ones typed above, 2430 MHz and -62.5, not the defaults
            // of the first choice. Pulse is chosen after Free Run, so the second turn also shows
            // that band and level outlive a free-running trigger.
            QVERIFY(choose(type, choice));
            t = trigger_of(b.c);
            QCOMPARE(t.value("type").toString(), QString(sent));
            QCOMPARE(t.value("fstart").toDouble(), 2430e6);
            QCOMPARE(t.value("fstop").toDouble(), 2475e6);
            QCOMPARE(t.value("amplitude").toDouble(), -62.5);
            QVERIFY(!start->isEnabled() && !level->isEnabled());
        }
    }

    void trigger_follows_a_broadcast_level_trigger() {
        PanelBench b;
        TriggerControls panel(&b.c);
        QVERIFY(b.attach());
        b.block_window(2450e6, 100e6);
        // As the plot's band or a settings file sets it.
        b.c.apply_device_settings(
            {{"trigger", QVariant::fromValue(OptionMap{{"type", QString("LEVEL")},
                                                       {"fstart", 2440e6},
                                                       {"fstop", 2460e6},
                                                       {"amplitude", -70.0}})}});
        // The panel translates the broadcast map for display: "LEVEL" selects the entry "Level",
        // and 2440e6 Hz becomes 2440.0 in the box. The band differs from the 2425 to 2475 MHz
        // default for this window, so a panel that filled in its own band would fail here.
        QCOMPARE(panel.findChild<QComboBox*>("trigger_type")->currentText(), QString("Level"));
        QCOMPARE(panel.findChild<QDoubleSpinBox*>("trigger_fstart")->value(), 2440.0);
        QCOMPARE(panel.findChild<QDoubleSpinBox*>("trigger_fstop")->value(), 2460.0);
        QCOMPARE(panel.findChild<QDoubleSpinBox*>("trigger_amplitude")->value(), -70.0);
        QVERIFY(panel.findChild<QDoubleSpinBox*>("trigger_fstart")->isEnabled());
        // Showing it sent nothing back: the trigger is the broadcast one.
        QCOMPARE(trigger_of(b.c).value("fstart").toDouble(), 2440e6);

        // Playback of a recording disables the panel.
        b.c.apply_app_options({{"data_source", QString("file")}});
        // The trigger itself is still the level trigger set above; the data source alone switches
        // the panel off.
        QVERIFY(!panel.trigger_widget()->isEnabled());
    }

    // --- Measurement panel --------------------------------------------------------------------

    void channel_power_button_toggles_mode_band_and_boxes() {
        PanelBench b;
        MeasurementControls panel(&b.c);
        // isVisible() is true only when the parent is shown too. Without this call the boxes would
        // count as invisible even with the mode on.
        panel.show();
        QVERIFY(b.attach());
        b.block_window(2450e6, 100e6);
        auto* button = panel.findChild<QPushButton*>("channel_power_button");
        auto* start = panel.findChild<QDoubleSpinBox*>("channel_power_start");
        auto* stop = panel.findChild<QDoubleSpinBox*>("channel_power_stop");
        QVERIFY(!start->isVisible());

        QTest::mouseClick(button, Qt::LeftButton);
        // One click has to reach two groups of options: the mode goes to the app options, the
        // switch and the band to the plot options.
        QCOMPARE(b.c.app_options().value("measurement_mode").toString(), QString("Channel Power"));
        QVERIFY(b.c.plot_options().value("channel_power").toBool());
        // The default band is the middle half of the window, 2450 MHz plus and minus 25 MHz. The
        // edges are whole numbers of Hz, which a double holds exactly, so a plain comparison
        // works.
        QCOMPARE(region_of(b.c), std::make_pair(2425e6, 2475e6));
        QVERIFY(start->isVisible() && stop->isVisible());
        QCOMPARE(start->value(), 2425.0);
        QCOMPARE(stop->value(), 2475.0);
        // The background colour marks the active measurement; the bare "QPushButton{}" checked at
        // the end is the inactive look.
        QVERIFY(button->styleSheet().contains("rgb(243,245,154)"));

        // A typed start above the upper edge is held at that edge.
        type_value(start, "2480");
        // Holding the start at 2475 MHz leaves a band of zero width, which is accepted and sent
        // like any other.
        QCOMPARE(start->value(), 2475.0);
        QCOMPARE(region_of(b.c), std::make_pair(2475e6, 2475e6));
        // The start has to move down first. The stop box takes the start as its minimum, so 2440.5
        // would be out of its range while the start is still at 2475.
        type_value(start, "2430");
        type_value(stop, "2440.5");
        QCOMPARE(region_of(b.c), std::make_pair(2430e6, 2440.5e6));
        QCOMPARE(stop->minimum(), 2430.0);

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(b.c.app_options().value("measurement_mode").toString(), QString("Analyzer"));
        QVERIFY(!b.c.plot_options().value("channel_power").toBool());
        QVERIFY(!start->isVisible());
        QCOMPARE(button->styleSheet(), QString("QPushButton{}"));
    }

    void occupied_bandwidth_takes_over_from_channel_power() {
        PanelBench b;
        MeasurementControls panel(&b.c);
        panel.show();
        QVERIFY(b.attach());
        b.block_window(2450e6, 100e6);
        // Channel power is switched on first so that there is a running measurement to take over
        // from. Both buttons write the same measurement_mode option, so only one measurement can
        // be active.
        QTest::mouseClick(panel.findChild<QPushButton*>("channel_power_button"), Qt::LeftButton);
        auto* obw = panel.findChild<QPushButton*>("occupied_bw_button");
        auto* percent = panel.findChild<QDoubleSpinBox*>("occupied_perc");
        QVERIFY(!percent->isVisible());

        QTest::mouseClick(obw, Qt::LeftButton);
        QCOMPARE(b.c.app_options().value("measurement_mode").toString(),
                 QString("Occupied Bandwidth"));
        // Nobody clicks the channel-power button again: its switch, boxes and colour have to be
        // reset by the change of mode alone.
        QVERIFY(!b.c.plot_options().value("channel_power").toBool());
        QVERIFY(!panel.findChild<QDoubleSpinBox*>("channel_power_start")->isVisible());
        QCOMPARE(panel.findChild<QPushButton*>("channel_power_button")->styleSheet(),
                 QString("QPushButton{}"));
        QVERIFY(percent->isVisible());
        // The starting percentage must agree in the box and in the app options before it is
        // edited, as the measurement and the display would otherwise differ.
        QCOMPARE(percent->value(), 99.999);
        QCOMPARE(b.c.app_options().value("occupied_perc").toDouble(), 99.999);
        type_value(percent, "99");
        QCOMPARE(b.c.app_options().value("occupied_perc").toDouble(), 99.0);

        // Clicking the active button ends in the plain "Analyzer" mode; it does not bring back the
        // channel power that was on before.
        QTest::mouseClick(obw, Qt::LeftButton);
        QCOMPARE(b.c.app_options().value("measurement_mode").toString(), QString("Analyzer"));
        QVERIFY(!percent->isVisible());
    }

    void channel_power_readout_names_its_trace() {
        PanelBench b;
        MeasurementControls panel(&b.c);
        panel.show();
        QVERIFY(b.attach());
        b.block_window(2450e6, 100e6);
        auto* readout = panel.findChild<QLabel*>("channel_power_readout");
        // Outside the mode a figure changes nothing.
        b.c.apply_trace_options(0, {"channel_power"}, {-12.0});
        // The figure was stored while no channel-power measurement was active, so the label still
        // has no text.
        QCOMPARE(readout->text(), QString());

        QTest::mouseClick(panel.findChild<QPushButton*>("channel_power_button"), Qt::LeftButton);
        b.c.apply_trace_options(0, {"channel_power"}, {-12.345});
        // The figure is shown with two decimals, and the trace number counts from one: index 0
        // reads "Trace 1".
        QCOMPARE(readout->text(), QString("Channel Power = -12.35 dBm (Trace 1)"));
        b.c.apply_trace_options(2, {"mode"}, {QString("Max Hold")});
        b.c.apply_trace_options(2, {"channel_power"}, {-3.0});
        // Trace index 2 is given a mode before its figure so that it is not blank; a figure from a
        // blank trace would clear the label, as the last step shows. The label follows the latest
        // figure, whichever trace it came from.
        QCOMPARE(readout->text(), QString("Channel Power = -3.00 dBm (Trace 3)"));
        // A blank trace's figure empties the read-out.
        b.c.apply_trace_options(4, {"channel_power"}, {-1.0});
        QCOMPARE(readout->text(), QString());
    }

    void occupied_bandwidth_readout_data() {
        QTest::addColumn<QString>("rfe_mode");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("bin");
        // The expected width is width_bins times bin: 125 bins of 100 Hz make 12.5 kHz, and 200
        // bins of 100 kHz make 20 MHz. The HDR row expects the text in kHz, the SH row in MHz.
        QTest::addColumn<int>("width_bins");
        QTest::addColumn<QString>("text");
        // 1001 bins; the signal spans width_bins bin widths and nothing else has power.
        QTest::newRow("HDR 12.5 kHz")
            << "HDR" << 1e9 << 100.0 << 125 << "Occupied BW = 12.500000 kHz";
        QTest::newRow("SH 20 MHz")
            << "SH" << 2.4e9 << 100e3 << 200 << "Occupied BW = 20.000000 MHz";
    }
    void occupied_bandwidth_readout() {
        QFETCH(QString, rfe_mode);
        QFETCH(double, first);
        QFETCH(double, bin);
        QFETCH(int, width_bins);
        QFETCH(QString, text);
        PanelBench b;
        MeasurementControls panel(&b.c);
        panel.show();
        QVERIFY(b.attach());
        QTest::mouseClick(panel.findChild<QPushButton*>("occupied_bw_button"), Qt::LeftButton);
        b.c.apply_settings({{"device_settings.rfe_mode", rfe_mode}});
        // Minus infinity in dB is a linear power of exactly zero, so the empty bins add nothing to
        // the total and the width depends on the signal alone.
        QVector<double> freq(1001), power(1001, -std::numeric_limits<double>::infinity());
        for (int i = 0; i < freq.size(); ++i)
            freq[i] = first + i * bin;
        // The upper end is included, so width_bins + 1 bins carry power and the first and last lie
        // width_bins apart. For 125 these are bins 300 to 425. Each of the 126 holds about 0.8 %
        // of the power, far more than the 0.001 % left out at 99.999 %, so no edge bin is cut off.
        for (int i = 300; i <= 300 + width_bins; ++i)
            power[i] = -40.0;
        // The spectrum is handed straight to the panel, as attach() has paused the capture loop.
        // The packet and the usable bins are null, so the result rests on the two arrays and the
        // state.
        panel.occupied_bw()->capture_received(b.c.state(), freq, nullptr, power, nullptr, {});
        QCOMPARE(panel.findChild<QLabel*>("occupied_bw_readout")->text(), text);
    }

    void occupied_band_edges_are_placed_on_the_axis() {
        PanelBench b;
        MeasurementControls panel(&b.c);
        QVERIFY(b.attach());
        // The state's span (100 MHz) is wider than the axis of the capture (40 MHz).
        b.block_window(2450e6, 100e6);
        QTest::mouseClick(panel.findChild<QPushButton*>("occupied_bw_button"), Qt::LeftButton);
        // The axis has 401 points of 100 kHz, from 2400 to 2440 MHz. The floor is 90 dB below the
        // signal, and its 300 bins together hold far less than the 0.001 % the measurement leaves
        // out.
        QVector<double> freq(401), power(401, -120.0);
        for (int i = 0; i < freq.size(); ++i)
            freq[i] = 2400e6 + i * 100e3;
        for (int i = 100; i <= 200; ++i) // 2410 to 2420 MHz
            power[i] = -30.0;
        panel.occupied_bw()->capture_received(b.c.state(), freq, nullptr, power, nullptr, {});
        const OptionMap app = b.c.app_options();
        // Edges placed by the state's span would miss: bin 100 of 400 across 100 MHz is 2425 MHz,
        // not 2410. One bin of tolerance, 100 kHz, is enough to tell the two apart.
        QVERIFY2(std::abs(app.value("occupied_bw_start").toDouble() - 2410e6) <= 100e3,
                 qPrintable(app.value("occupied_bw_start").toString()));
        QVERIFY2(std::abs(app.value("occupied_bw_stop").toDouble() - 2420e6) <= 100e3,
                 qPrintable(app.value("occupied_bw_stop").toString()));
        // The width may be off by two bins, one for each edge.
        QVERIFY(std::abs(app.value("occupied_bw").toDouble() - 10e6) <= 200e3);
    }

    // --- Spur-mitigation panel ----------------------------------------------------------------

    void spur_boxes_follow_switch_and_span() {
        PanelBench b;
        CorrectionControls panel(&b.c);
        QVERIFY(b.attach());
        b.block_window(2410e6, 20e6);
        auto* level = panel.findChild<QDoubleSpinBox*>("spur_level");
        auto* bw = panel.findChild<QDoubleSpinBox*>("spur_bw");
        QVERIFY(!level->isEnabled() && !bw->isEnabled());

        panel.findChild<QCheckBox*>("spur_mitigation")->click();
        QVERIFY(b.c.app_options().value("spur_mitigation").toBool());
        QVERIFY(level->isEnabled());
        // This box needs a wide enough span as well as the switch: 20 MHz keeps it closed, and the
        // 30 MHz window below opens it with the switch untouched.
        QVERIFY(!bw->isEnabled()); // 20 MHz span
        b.block_window(2410e6, 30e6);
        QVERIFY(bw->isEnabled());

        type_value(level, "-55.5");
        QCOMPARE(b.c.app_options().value("spur_level").toDouble(), -55.5);
        type_value(bw, "2.5");
        // The bandwidth is typed in MHz and stored in Hz, while the level above is stored as
        // typed.
        QCOMPARE(b.c.app_options().value("spur_bw").toDouble(), 2.5e6);
        // Moving the window resets the level in the controller; the box shows it.
        b.block_window(2420e6, 30e6);
        // Only the centre moved, from 2410 to 2420 MHz at the same span, and that is enough to
        // replace the typed -55.5 with -20.
        QCOMPARE(level->value(), -20.0);

        panel.findChild<QCheckBox*>("spur_mitigation")->click();
        QVERIFY(!b.c.app_options().value("spur_mitigation").toBool());
        // The span is still 30 MHz, so it is the switch alone that closes the bandwidth box here.
        QVERIFY(!level->isEnabled() && !bw->isEnabled());
    }

    void spur_panel_needs_room_to_shift_data() {
        // The rows cover a window with room on both sides, with none at all, and with room on one
        // side only. The last two enclose the limit: with the top of the range reached, 1 MHz free
        // below is too little and 2 MHz is enough.
        QTest::addColumn<double>("fstart");
        QTest::addColumn<double>("fstop");
        QTest::addColumn<bool>("enabled");
        // The "SH" tunable range of the bare analyzer is 50 MHz to 8 GHz.
        QTest::newRow("inside") << 2400e6 << 2420e6 << true;
        QTest::newRow("whole range") << 50e6 << 8000e6 << false;
        QTest::newRow("starts below the range") << 40e6 << 60e6 << false;
        QTest::newRow("reaches the top, starts 1 MHz up") << 51e6 << 8000e6 << false;
        QTest::newRow("reaches the top, starts 2 MHz up") << 52e6 << 8000e6 << true;
    }
    void spur_panel_needs_room_to_shift() {
        QFETCH(double, fstart);
        QFETCH(double, fstop);
        QFETCH(bool, enabled);
        PanelBench b;
        CorrectionControls panel(&b.c);
        QVERIFY(b.attach());
        // Centre and span are worked out from the edges so that the four values agree: 2400 and
        // 2420 MHz give a centre of 2410 and a span of 20.
        b.c.apply_settings({{"center", (fstart + fstop) / 2},
                            {"span", fstop - fstart},
                            {"fstart", fstart},
                            {"fstop", fstop}});
        // The whole panel is checked, not its boxes: disabling it takes the switch with it, so
        // mitigation cannot be turned on where there is no room.
        QCOMPARE(panel.isEnabled(), enabled);
    }

    // --- Device panel -------------------------------------------------------------------------

    void sweep_forces_decimation_one_while_hidden() {
        PanelBench b;
        DeviceControls panel(&b.c);
        // The panel is never shown in this case. Its rules have to hold all the same, since a
        // sweep can start while the panel is closed.
        QVERIFY(panel.isHidden());
        QVERIFY(b.attach());
        b.block_window(2450e6, 10e6);
        auto* decimation = panel.findChild<QComboBox*>("decimation");
        QVERIFY(decimation->isEnabled());
        QVERIFY(choose(decimation, "8"));
        // The choice may reach the state after choose() has returned, so this check polls instead
        // of comparing once.
        QTRY_COMPARE(b.c.state()->get_decimation(), 8);
        QVERIFY(panel.findChild<QDoubleSpinBox*>("fshift")->isEnabled());

        b.c.apply_settings({{"capturemode", QStringLiteral("Sweep")}});
        // The 8 chosen above must be gone from the state as soon as the sweep is set, and the box
        // has to show the new value, not only be greyed out.
        QCOMPARE(b.c.state()->get_decimation(), 1);
        QCOMPARE(decimation->currentText(), QString("1"));
        QVERIFY(!decimation->isEnabled());
        QVERIFY(!panel.findChild<QComboBox*>("iq_output_path")->isEnabled());

        // An RF mode without decimation forces it too.
        b.c.apply_settings({{"decimation", qlonglong(16)}});
        // Block capture comes back in the same call as the HDR mode, so a sweep can no longer be
        // the reason for the disabled box and the decimation of 1.
        b.c.apply_settings({{"device_settings.rfe_mode", QStringLiteral("HDR")},
                            {"capturemode", QStringLiteral("Capture")}});
        QCOMPARE(b.c.state()->get_decimation(), 1);
        QVERIFY(!decimation->isEnabled());
    }

    void fine_tune_sends_hz_in_the_rf_mode_bandwidth() {
        PanelBench b;
        DeviceControls panel(&b.c);
        QVERIFY(b.attach());
        b.block_window(2450e6, 10e6);
        b.c.apply_settings({{"decimation", qlonglong(4)}});
        auto* fine = panel.findChild<QDoubleSpinBox*>("fshift");
        QCOMPARE(fine->maximum(), 100000.0); // the 100 MHz of "SH", in kHz
        QCOMPARE(fine->minimum(), -100000.0);
        type_value(fine, "12.5");
        // The box works in kHz and the state in Hz: 12.5 typed is 12500 sent, and the -3000
        // broadcast next is shown as -3.
        QCOMPARE(b.c.state()->fshift(), 12500.0);
        b.c.apply_settings({{"fshift", -3000.0}});
        QCOMPARE(fine->value(), -3.0);
    }

    void iq_path_choices_data() {
        QTest::addColumn<bool>("analog");
        QTest::addColumn<QStringList>("choices");
        QTest::newRow("with analog output") << true << QStringList{"Digitizer", "Analog"};
        QTest::newRow("without analog output") << false << QStringList{"Digitizer"};
    }
    void iq_path_choices() {
        QFETCH(bool, analog);
        QFETCH(QStringList, choices);
        // Only the properties differ between the rows, as the bench gives both analyzers the same
        // identity text. The choices must therefore come from the properties.
        PanelBench b(analog ? Q7300XProperties() : Q7100XProperties());
        DeviceControls panel(&b.c);
        QVERIFY(b.attach());
        b.block_window(2450e6, 10e6);
        auto* path = panel.findChild<QComboBox*>("iq_output_path");
        // Comparing the full list checks the order as well and rules out extra entries.
        QCOMPARE(entries(path), choices);
    }

    void connector_path_disables_decimation_and_fine_tune() {
        PanelBench b;
        DeviceControls panel(&b.c);
        QVERIFY(b.attach());
        b.block_window(2450e6, 10e6);
        b.c.apply_settings({{"decimation", qlonglong(4)}});
        auto* path = panel.findChild<QComboBox*>("iq_output_path");
        QVERIFY(choose(path, "Analog"));
        // The entry's text is not what is sent: "Analog" stands for the device value "CONNECTOR",
        // and "Digitizer" for "DIGITIZER".
        QCOMPARE(b.c.state()->device_setting("iq_output_path").toString(), QString("CONNECTOR"));
        QVERIFY(!panel.findChild<QComboBox*>("decimation")->isEnabled());
        QVERIFY(!panel.findChild<QDoubleSpinBox*>("fshift")->isEnabled());
        QVERIFY(!panel.findChild<QLabel*>("fshift_label")->isEnabled());
        QVERIFY(choose(path, "Digitizer"));
        QCOMPARE(b.c.state()->device_setting("iq_output_path").toString(), QString("DIGITIZER"));
        // Going back to the digitizer has to open the box again, so the lock follows the path and
        // does not stay once set.
        QVERIFY(panel.findChild<QComboBox*>("decimation")->isEnabled());
    }
};

REGISTER_TEST(TestPanelRules);

#include "test_panel_rules.moc"
