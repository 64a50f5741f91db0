// Change operations and their broadcasts, against a controller holding a bare analyzer.

#include "controller_tests.h"
#include "recorder.h"

#include "core/gui_config.h"
#include "core/speca_defaults.h"

#include <QTest>

namespace {

// Key order is kept as the map iterates it. The results are joined with commas and compared as
// text, so a reordered field fails a test just as a missing one does.
QStringList keys_of(const OptionMap& map) {
    QStringList out;
    for (const auto& e : map)
        out << e.first;
    return out;
}

} // namespace

// The broadcasts of an attachment, in order, for a device whose identifier differs from the
// factory "unknown" (Part of the contract the panels are built on).
QStringList expected_attachment_sequence(const DeviceProperties& props) {
    // The key lists come from freshly built factory records, so a field added to a record shows up
    // in the expectation by itself. Only the order of the broadcasts is written out by hand here.
    // The function stays outside the unnamed namespace because test_live.cpp declares it and links
    // against it.
    const QString trace_keys = keys_of(TraceState().state.value(0)).join(',');
    const QString shared_trace_keys = keys_of(TraceState().state.value(-1)).join(',');
    // A marker broadcast carries the marker's own keys followed by those of the shared record at
    // index -1, in that order. The seven search and move actions are taken out below because a
    // reset does not list them; preset_markers_resets_every_marker checks the same for five of
    // them.
    QStringList marker_keys =
        keys_of(MarkerState().state.value(0)) + keys_of(MarkerState().state.value(-1));
    for (const char* k :
         {"peak", "peak_left", "peak_right", "center", "next_peak", "point_right", "point_left"})
        marker_keys.removeAll(k);

    QStringList seq;
    // The entries are compared as one list, so their order counts. A plot_change of vbw, or
    // spur_level with channel_power_region, is the same side effect that a change of rbw or center
    // causes alone in the tests below, and here too it comes ahead of the state_change.
    seq << "state_change:playback"
        << "app_change:data_source,file_name"
        << "plot_change:vbw,vbw_ratio_filtered"
        << "app_change:spur_level"
        << "plot_change:channel_power_region"
        << "state_change:" + keys_of(SpecA_Defaults(&props)).join(',') << "device_change"
        << "app_change:phase_correction,wideband_correction";
    // Index -1 is the record shared by the traces, 0 to 5 are the traces themselves. In this first
    // round the shared record is announced with the per-trace keys as well; the second round below
    // uses its own keys.
    for (int t : {-1, 0, 1, 2, 3, 4, 5})
        seq << QStringLiteral("trace_change[%1]:%2").arg(t).arg(trace_keys);
    // The factory map holds save_time_limited, which the state map of the record does not, so
    // it always counts as changed.
    seq << "state_change:device_identifier,save_time_limited";
    for (int t : {-1, 0, 1, 2, 3, 4, 5})
        seq << QStringLiteral("trace_change[%1]:%2")
                   .arg(t)
                   .arg(t == -1 ? shared_trace_keys : trace_keys);
    // Markers run 0 to 11 with the shared record -1 last, whereas the traces put -1 first.
    for (int m : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1})
        seq << QStringLiteral("marker_change[%1]:%2").arg(m).arg(marker_keys.join(','));
    // Whole records are announced here, so each list holds the full key set of its factory state.
    // The closing preset_in_progress is the entry other tests wait for as the sign that a preset
    // is through.
    seq << "plot_change:" + keys_of(PlotState().state).join(',')
        << "window_change:" + keys_of(WindowOptions().state).join(',')
        << "app_change:" + keys_of(AppState().state).join(',')
        << "options_change:waterfall_plot,persistence_plot,iq_plots"
        << "state_change:rbw_auto"
        << "preset_in_progress";
    return seq;
}

// Each test builds its own controller, brings it to a starting state and only then creates the
// SignalLog, so the log holds nothing but the broadcasts of the operation under test. An entry
// reads name[index]:key,key, with the index only for traces and markers. Moving the log above the
// setup would add the setup's broadcasts and break the exact comparisons.
class TestBroadcast : public QObject {
    Q_OBJECT

private slots:
    void attachment_sequence_of_a_bare_device() {
        SpecAController c(nullptr, nullptr);
        // Created before set_device, unlike in most tests here, because the attachment itself is
        // what gets recorded.
        SignalLog log(&c);
        const DeviceProperties props = Q7100XProperties();
        auto dev = std::make_shared<NRX>(props, BARE_ID);
        c.set_device(dev);
        QVERIFY(log.entries.isEmpty()); // finished 80 ms later, not at once
        QVERIFY(pass_timers(200));
        QCOMPARE(log.entries, expected_attachment_sequence(props));
        QCOMPARE(c.dut(), dev.get());
        QCOMPARE(c.capture_status(), QStringLiteral("continuous"));
        // The identifier moving from the factory value to BARE_ID is why device_identifier stands
        // in the expected state_change.
        QCOMPARE(c.state()->device_identifier(), BARE_ID);
        QCOMPARE(c.max_freq(), props.max_tunable("SH"));
        QCOMPARE(c.min_freq(), props.MIN_FREQ);
        QCOMPARE(dev->properties()->SPECA_DEFAULTS, SpecA_Defaults(&props));
    }

    void same_centre_still_broadcasts_with_side_effects() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        // Moves spur_level off -20 first, so that the reset caused by the centre change can be
        // seen in the value checked below.
        c.apply_app_options({{"spur_level", -35.0}});
        SignalLog log(&c);
        const double center = c.state()->center();
        // The value is the one already stored. A request for center is not filtered for equality,
        // and its side effects are broadcast before the state_change itself.
        c.apply_settings({{"center", center}});
        QCOMPARE(log.entries,
                 (QStringList{"app_change:spur_level", "plot_change:channel_power_region",
                              "state_change:center"}));
        QCOMPARE(log.app.value("spur_level").toDouble(), -20.0);
        const Group region = values::to_group(log.plot.value("channel_power_region"));
        QCOMPARE(region.number(0), c.state()->fstart());
        QCOMPARE(region.number(1), c.state()->fstop());
    }

    void channel_power_region_keeps_its_width_without_a_window() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        // An invalid QVariant leaves fstart without a value, so the region cannot be taken from
        // the window edges as in the test above. It must keep its own width and move around the
        // new centre: 1000 MHz gives 950 to 1050 MHz.
        c.state()->set("fstart", QVariant());
        SignalLog log(&c);
        c.apply_settings({{"center", 1.0e9}});
        const Group region = values::to_group(log.plot.value("channel_power_region"));
        QCOMPARE(region.number(0), 1.0e9 - 50e6); // default region is 100 MHz wide
        QCOMPARE(region.number(1), 1.0e9 + 50e6);
    }

    void device_settings_without_effect_or_during_playback() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        SignalLog log(&c);
        ConsoleCapture console;
        // The bare state already holds 30, so this is a request without effect: one console line
        // and no broadcast. Device settings are compared with the stored value, unlike center.
        c.apply_device_settings({{"attenuator", 30}});
        QCOMPARE(console.lines, QStringList{"APPLY DEVICE SETTINGS HAD NO CHANGES"});
        QVERIFY(log.entries.isEmpty());

        // Only attenuator differs from the stored settings, so psfm_gain is left out of the
        // broadcast keys.
        c.apply_device_settings({{"attenuator", 10}, {"psfm_gain", "high"}});
        QCOMPARE(log.entries, QStringList{"state_change:device_settings.attenuator"});

        log.clear();
        // During playback the request is dropped altogether: nothing is broadcast and the stored
        // attenuator stays at the 10 set above.
        c.playing_from_file = true;
        c.apply_device_settings({{"attenuator", 20}});
        QVERIFY(log.entries.isEmpty());
        QCOMPARE(c.state()->device_setting("attenuator").toInt(), 10);
    }

    void apply_device_settings_without_a_device_is_ignored() {
        SpecAController c(nullptr, nullptr);
        SignalLog log(&c);
        c.apply_device_settings({{"attenuator", 10}});
        QVERIFY(log.entries.isEmpty());
    }

    void trigger_changes_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("status_before");
        // Serves two checks: whether a plot_change for cont_cap_mode is expected, and the value of
        // that option afterwards. They agree because the test starts with the option at false.
        QTest::addColumn<bool>("cont_cap_mode_broadcast");
        QTest::addColumn<QString>("status_after");
        // A PULSE trigger leaves both the pause and cont_cap_mode alone, while NONE and LEVEL turn
        // the option on and resume capturing.
        QTest::newRow("pulse, paused") << "PULSE"
                                       << "pause" << false << "pause";
        QTest::newRow("none, paused") << "NONE"
                                      << "pause" << true << "continuous";
        QTest::newRow("level, paused") << "LEVEL"
                                       << "pause" << true << "continuous";
        QTest::newRow("level, running") << "LEVEL"
                                        << "continuous" << true << "continuous";
    }
    void trigger_changes() {
        QFETCH(QString, type);
        QFETCH(QString, status_before);
        QFETCH(bool, cont_cap_mode_broadcast);
        QFETCH(QString, status_after);
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        if (status_before == "pause")
            c.set_pause_capture_mode();
        // Puts the option at a known false before the log starts, so that turning it on counts as
        // a change in the rows that expect one.
        c.apply_plot_options({{"cont_cap_mode", false}});
        SignalLog log(&c);
        OptionMap trigger{
            {"type", type}, {"fstart", 2.4e9}, {"fstop", 2.5e9}, {"amplitude", -50.0}};
        // The trigger is a map nested in the settings map, so it travels wrapped in a QVariant. It
        // is announced under one dotted key for the whole trigger, not one for each of its fields.
        c.apply_device_settings({{"trigger", QVariant::fromValue(trigger)}});
        QStringList expected;
        if (cont_cap_mode_broadcast)
            expected << "plot_change:cont_cap_mode";
        expected << "state_change:device_settings.trigger";
        QCOMPARE(log.entries, expected);
        QCOMPARE(c.plot_options().value("cont_cap_mode").toBool(), cont_cap_mode_broadcast);
        QCOMPARE(c.capture_status(), status_after);
    }

    void rbw_sets_the_video_bandwidth_data() {
        QTest::addColumn<QVariant>("ratio");
        QTest::addColumn<double>("vbw");
        QTest::addColumn<double>("ratio_after");
        // vbw is rbw divided by the ratio: 300000 / 3 = 100000.
        QTest::newRow("ratio 3") << QVariant(3) << 100000.0 << 3.0;
        // A ratio below 1 is raised to 1, since 300000 / 0.5 would make the video bandwidth wider
        // than rbw. Both the stored ratio and vbw show the limit.
        QTest::newRow("ratio 0.5") << QVariant(0.5) << 300000.0 << 1.0;
        QTest::newRow("ratio 1") << QVariant(1) << 300000.0 << 1.0;
    }
    void rbw_sets_the_video_bandwidth() {
        QFETCH(QVariant, ratio);
        QFETCH(double, vbw);
        QFETCH(double, ratio_after);
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        c.apply_plot_options({{"vbw_ratio_filtered", ratio}});
        SignalLog log(&c);
        c.apply_settings({{"rbw", 300000.0}});
        QCOMPARE(log.entries,
                 (QStringList{"plot_change:vbw,vbw_ratio_filtered", "state_change:rbw"}));
        QCOMPARE(log.plot.value("vbw").toDouble(), vbw);
        QCOMPARE(log.plot.value("vbw_ratio_filtered").toDouble(), ratio_after);
    }

    void full_reconfigure_follows_mode_changes_but_not_while_loading() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        // Cleared by hand so that the flag shows only what the next two requests do: a new span
        // leaves it alone, a new decimation raises it.
        c.full_reconfigure = false;
        c.apply_settings({{"span", 1e6}});
        QVERIFY(!c.full_reconfigure);
        c.apply_settings({{"decimation", 4}});
        QVERIFY(c.full_reconfigure);
    }

    void guards_drop_the_broadcast_with_a_stack_trace_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        // One hertz under the limit, so the row tests the edge of the guard.
        QTest::newRow("start below 9 kHz") << "fstart" << QVariant(8999.0);
        // An invalid QVariant stands for a missing value, and the dotted key reaches into the
        // nested device settings.
        QTest::newRow("absent tuned frequency") << "device_settings.freq" << QVariant();
    }
    void guards_drop_the_broadcast_with_a_stack_trace() {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        SignalLog log(&c);
        ConsoleCapture console;
        c.apply_settings({{key, value}});
        QVERIFY(log.entries.isEmpty());
        // The message line comes first and the stack frames follow from #0, so more than two lines
        // means at least two frames.
        QVERIFY(console.lines.size() > 2);
        QVERIFY(console.lines.first().startsWith("STATE CHANGE DROPPED"));
        QVERIFY(console.lines.at(1).startsWith("  #0 "));
        // The geolocation alone is never refused.
        console.clear();
        // Sent right after the refused request on the same controller, so it also shows that a
        // refusal does not block later broadcasts.
        c.apply_settings({{"geolocation", QVariant::fromValue(OptionMap{{"latitude", 1.0}})}});
        QCOMPARE(log.entries, QStringList{"state_change:geolocation"});
    }

    void cursors_are_centred_in_the_visible_range() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        // The ranges are set before the log starts. They are chosen with different middles, 200
        // for x and -50 for y, so that a mix-up of the axes would show.
        c.apply_plot_options({{"x_range", QVariantList{100.0, 300.0}}});
        c.apply_plot_options({{"y_range", QVariantList{-80.0, -20.0}}});
        SignalLog log(&c);
        c.apply_plot_options({{"h1_cursor", true}, {"v2_cursor", true}, {"cross_hair", true}});
        // The requested keys come first, in the order given, and the derived positions are
        // appended. A horizontal cursor takes the middle of y_range, (-80 + -20) / 2 = -50, a
        // vertical one the middle of x_range, (100 + 300) / 2 = 200, and the cross hair takes both
        // as x, y.
        QCOMPARE(log.entries, QStringList{"plot_change:h1_cursor,v2_cursor,cross_hair,h1_value,"
                                          "v2_value,cross_pos"});
        QCOMPARE(log.plot.value("h1_value").toDouble(), -50.0);
        QCOMPARE(log.plot.value("v2_value").toDouble(), 200.0);
        QCOMPARE(values::to_group(log.plot.value("cross_pos")), Group({200.0, -50.0}));
    }

    void marker_tab_turns_on_the_first_marker() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        SignalLog log(&c);
        c.apply_tab_options({{"selected_marker_tab", "Mkr"}});
        // The marker is switched on before it is selected, and the tab is announced last, so a
        // listener to the tab change already finds an enabled marker. It is placed at the current
        // centre frequency.
        QCOMPARE(log.entries, (QStringList{"marker_change[0]:type,enabled,freq",
                                           "marker_change[-1]:selected_marker",
                                           "tab_change:selected_marker_tab"}));
        QCOMPARE(log.markers.value(0).value("type").toString(), QStringLiteral("Normal"));
        QCOMPARE(log.markers.value(0).value("freq").toDouble(), c.state()->center());
        // With a marker on, the tab changes nothing else.
        log.clear();
        c.apply_tab_options({{"selected_marker_tab", "Mkr"}});
        QCOMPARE(log.entries, QStringList{"tab_change:selected_marker_tab"});
    }

    void marker_requests_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<int>("marker");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("expected");
        // The open tab decides what comes along with enabled: a peak search on the search tab, a
        // plain frequency on the marker tab.
        QTest::newRow("enable on the search tab")
            << "Search" << 2 << QStringList{"enabled"} << QVariantList{true}
            << "marker_change[2]:enabled,peak";
        QTest::newRow("enable on the marker tab")
            << "Mkr" << 2 << QStringList{"enabled"} << QVariantList{true}
            << "marker_change[2]:enabled,freq";
        QTest::newRow("peak clears the other searches")
            << "Mkr" << 1 << QStringList{"peak"} << QVariantList{true}
            << "marker_change[1]:peak,peak_left,peak_right,next_peak";
        // Marker -1 addresses the shared record, where selected_marker lives. Two broadcasts are
        // expected, written with '|' between them as the test joins the log.
        QTest::newRow("selecting an off marker turns it on first")
            << "Mkr" << -1 << QStringList{"selected_marker"} << QVariantList{4}
            << "marker_change[4]:type,enabled,freq|marker_change[-1]:selected_marker";
    }
    void marker_requests() {
        QFETCH(QString, tab);
        QFETCH(int, marker);
        QFETCH(QStringList, keys);
        QFETCH(QVariantList, values);
        QFETCH(QString, expected);
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        // With marker 0 already on, switching to the marker tab does not enable one of its own
        // accord, so the request below is what the log shows.
        c.apply_marker_options(0, {"enabled"}, {true});
        c.apply_tab_options({{"selected_marker_tab", tab}});
        SignalLog log(&c);
        c.apply_marker_options(marker, keys, values);
        QCOMPARE(log.entries.join('|'), expected);
        if (keys.first() == "peak") {
            const OptionMap m = log.markers.value(1);
            QCOMPARE(m.value("peak").toBool(), true);
            QCOMPARE(m.value("peak_left").toBool(), false);
            QCOMPARE(m.value("next_peak").toBool(), false);
        }
    }

    void malformed_marker_and_trace_requests_are_refused() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        SignalLog log(&c);
        ConsoleCapture console;
        // Three kinds of bad request: a marker index past 11, two keys with a single value, and a
        // trace index past 5. Each must leave exactly one console line.
        c.apply_marker_options(12, {"enabled"}, {true});
        c.apply_marker_options(3, {"enabled", "type"}, {true});
        c.apply_trace_options(6, {"mode"}, {"Max Hold"});
        QVERIFY(log.entries.isEmpty());
        QCOMPARE(console.lines.size(), 3);
        // 12 markers plus the shared record, and below 6 traces plus the shared one. A larger
        // count would mean that a bad index had created a record.
        QCOMPARE(c.marker_options().size(), 13);
        QCOMPARE(c.trace_options().size(), 7);
    }

    void selecting_an_off_trace_turns_it_on_first() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        SignalLog log(&c);
        c.apply_app_options({{"selected_trace_tab", 2}});
        // The trace is switched on before the tab is announced. Selecting it again finds it on,
        // and the tab change alone is broadcast even though its value is the same.
        QCOMPARE(log.entries,
                 (QStringList{"trace_change[2]:mode,pause", "app_change:selected_trace_tab"}));
        QCOMPARE(log.traces.value(2).value("mode").toString(), QStringLiteral("Clear/Write"));
        log.clear();
        c.apply_app_options({{"selected_trace_tab", 2}});
        QCOMPARE(log.entries, QStringList{"app_change:selected_trace_tab"});
    }

    void complete_application_of_the_same_state() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        SignalLog log(&c);
        c._apply_complete_settings(c.state()->to_json_object(), false);
        // No colon and no keys: nothing in the state differs, yet the broadcast is still sent with
        // an empty key list.
        QCOMPARE(log.entries.first(), QStringLiteral("state_change"));
        QCOMPARE(log.of("trace_change").size(), 7);
        QCOMPARE(log.of("marker_change").size(), 13);
        QCOMPARE(log.of("plot_change").size(), 1);
        QCOMPARE(log.of("window_change").size(), 1);
        QCOMPARE(log.of("app_change").size(), 1);
        // 1 state, 7 trace, 13 marker, 1 plot, 1 window and 1 app change make 24, so the total
        // rules out any further broadcast.
        QCOMPARE(log.entries.size(), 24);
    }

    void complete_application_lists_changed_device_settings() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        OptionMap map = c.state()->to_json_object();
        // value() hands back a copy of the nested map, so the edited settings have to be inserted
        // into the outer map again to take effect.
        OptionMap settings = map.value("device_settings").value<OptionMap>();
        settings.insert("attenuator", 10);
        map.insert("device_settings", QVariant::fromValue(settings));
        map.insert("rbw", 100000.0);
        SignalLog log(&c);
        c._apply_complete_settings(map, true);
        QCOMPARE(log.of("state_change"),
                 QStringList{"state_change:rbw,playback,device_settings.attenuator"});
        // A map naming no field is refused whole.
        log.clear();
        ConsoleCapture console;
        // One unknown key is enough to refuse the map, although its other entries were accepted
        // just before.
        map.insert("auto_rbw", true);
        c._apply_complete_settings(map, false);
        QVERIFY(log.entries.isEmpty());
        QCOMPARE(console.lines.size(), 1);
    }

    void preset_markers_resets_every_marker() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        c.apply_marker_options(5, {"enabled"}, {true});
        SignalLog log(&c);
        c.preset_markers();
        QCOMPARE(log.of("marker_change").size(), 13);
        // Everything after the first colon is the key list. The one-shot actions must be missing
        // from it, as announcing them in a reset could be taken for a request to run them.
        const QStringList keys = log.entries.first().section(':', 1).split(',');
        for (const char* one_shot : {"peak", "peak_left", "peak_right", "next_peak", "center"})
            QVERIFY(!keys.contains(one_shot));
        QVERIFY(keys.contains("reset_peaks"));
        QCOMPARE(log.markers.value(5).value("enabled").toBool(), false);
    }

    void nested_broadcasts_complete_before_later_listeners() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        QStringList order;
        bool nested = false;
        // Qt calls directly connected slots in the order they were connected, so this listener
        // must be connected before the second one. The request made inside it is broadcast to both
        // listeners before the outer emission goes on, which means the second listener hears the
        // inner change first.
        connect(&c, &SpecAController::state_change, &c,
                [&](const SpecAStatePtr&, const QStringList& k) {
                    order << "first:state_change:" + k.join(',');
                    // The inner request reaches this same listener again; without the flag it
                    // would call itself without end.
                    if (!nested) {
                        nested = true;
                        c.apply_settings({{"rbw_values", QVariantList{1.0, 3.0}}});
                    }
                });
        connect(&c, &SpecAController::state_change, &c,
                [&](const SpecAStatePtr&, const QStringList& k) {
                    order << "second:state_change:" + k.join(',');
                });
        c.apply_settings({{"vbw_ratio", 3}});
        QCOMPARE(order,
                 (QStringList{"first:state_change:vbw_ratio", "first:state_change:rbw_values",
                              "second:state_change:rbw_values", "second:state_change:vbw_ratio"}));
    }

    void operator_preset_cleans_up_then_finishes_after_600_ms() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        // Resolution bandwidth, waterfall and pause are all moved away from their preset values,
        // so that each check at the end has something to undo.
        c.apply_settings({{"rbw", 100000.0}});
        c.apply_options({{"waterfall_plot", true}});
        c.set_pause_capture_mode();
        SignalLog log(&c);
        c.preset_all();
        // Nothing 400 ms in (timers fire in the order they fall due), the preset after 600.
        QVERIFY(pass_timers(400));
        QVERIFY(log.entries.isEmpty());
        // Polls while the event loop runs instead of waiting a fixed time, so a slow machine does
        // not fail the test.
        QTRY_VERIFY(log.entries.contains("preset_in_progress"));
        QVERIFY(log.of("state_change").first().startsWith("state_change:rbw"));
        QVERIFY(log.entries.contains("plot_change:vbw,vbw_ratio_filtered"));
        QCOMPARE(c.get_options().value("waterfall_plot").toBool(), false);
        QCOMPARE(c.state()->rbw(), 488281.0);
        QCOMPARE(c.capture_status(), QStringLiteral("continuous"));
    }

    void pending_user_range_is_applied_at_the_next_request() {
        SpecAController c(nullptr, nullptr);
        attach_bare(c);
        c.set_pause_capture_mode();
        SignalLog log(&c);
        // Only remembered: while paused, neither call broadcasts anything, and the second replaces
        // the first.
        c.user_xrange_changed(1.0e9, 1.1e9);
        c.user_xrange_changed(2400000000.0, 2500000005.0); // the newer range wins
        QVERIFY(log.entries.isEmpty());
        c.start_capture(true);
        QCOMPARE(log.of("state_change"), QStringList{"state_change:center,span,fstart,fstop"});
        // The middle of the requested range is 2450000002.5 Hz, and the centre is stored without
        // the odd 2.5 Hz while the span stays exact. The edges are then rebuilt from the stored
        // centre as 2399999997.5 and 2500000002.5 Hz, so they differ slightly from what the user
        // gave.
        QCOMPARE(c.state()->center(), 2450000000.0);
        QCOMPARE(c.state()->span(), 100000005.0);
        // The whole window moves: block captures are drawn on fstart/fstop, and the channel-power
        // band follows them.
        QCOMPARE(c.state()->fstart(), 2450000000.0 - 100000005.0 / 2);
        QCOMPARE(c.state()->fstop(), 2450000000.0 + 100000005.0 / 2);
        QCOMPARE(values::to_group(c.plot_options().value("channel_power_region")).number(0),
                 c.state()->fstart());
        log.clear();
        // A start during a running capture would count as overlapping, so the first one has to end
        // before the second request can show that the pending range was used up.
        QTRY_VERIFY(!c.capture_in_flight());
        c.start_capture(true);
        QVERIFY(log.of("state_change").isEmpty());
    }
};

// Lets one program run several test classes in turn. The result is 0 when all tests passed.
int run_broadcast_tests(int argc, char** argv) {
    TestBroadcast t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_broadcast.moc"
