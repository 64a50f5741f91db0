/*
 * Pins down the defaults that freshly built option stores start with: the order of their keys, the
 * types of selected values and the values themselves. Two helper overloads turn a store's map into
 * a plain list of keys, which a data-driven test compares with lists written out by hand; the
 * other tests read single entries. Each test builds its own stores, so none depends on another
 * having run first. The marker and trace stores are nested, with an integer leading to an option
 * map and -1 leading to the options that belong to no single marker or trace. Qt Test finds and
 * runs the slots once run_store_tests starts it.
 */
#include "core_tests.h"

#include "core/gui_config.h"

#include <QtTest>

namespace {

// Makes the integer type explicit, since a bare literal such as 1 would give a QVariant holding an
// int. Values such as 2400000000 also need it, being above the signed 32-bit limit of 2147483647.
QVariant whole(qlonglong n) {
    return QVariant::fromValue<qlonglong>(n);
}

// Collects the keys in the order the map iterates them, without sorting, so comparing the result
// checks the order as well as which keys are there.
QStringList keys_of(const OptionMap& map) {
    QStringList keys;
    for (const auto& e : map)
        keys << e.first;
    return keys;
}

// The same for the outer level of a nested store: it returns the marker or trace numbers, -1
// included, and leaves the option maps under them unread.
QList<int> keys_of(const IndexedOptions& map) {
    QList<int> keys;
    for (const auto& e : map)
        keys << e.first;
    return keys;
}

} // namespace

// Qt Test calls the private slots by itself and pairs key_orders with key_orders_data by the _data
// suffix, so those two must be renamed together. Q_OBJECT in a .cpp file is why the .moc file is
// included at the end.
class TestStores : public QObject {
    Q_OBJECT

private slots:
    // Runs once for each row of the data slot. The lists must agree in length and at every
    // position, so a key that is added, dropped, moved or spelled differently fails its row.
    void key_orders() {
        QFETCH(QStringList, actual);
        QFETCH(QStringList, expected);
        QCOMPARE(actual, expected);
    }
    // Adding, moving or renaming a key in a store means making the same change in its row here.
    // The column names and types must match the QFETCH lines of key_orders.
    void key_orders_data() {
        QTest::addColumn<QStringList>("actual");
        QTest::addColumn<QStringList>("expected");
        // The temporary store lives until the end of this statement and keys_of returns copies, so
        // the row keeps nothing that points into it.
        QTest::newRow("options") << keys_of(OptionState().state)
                                 << QStringList{"dsp.apply_spec_inv",
                                                "show_sweep_steps",
                                                "dsp.correct_phase",
                                                "toggle_controls",
                                                "dsp.hide_differential_dc_offset",
                                                "persistence_plot",
                                                "iq_plots",
                                                "show_attenuated_edges",
                                                "waterfall_plot",
                                                "dsp.apply_window"};
        QTest::newRow("plot") << keys_of(PlotState().state)
                              << QStringList{"cont_cap_mode",
                                             "zero_span",
                                             "mouse_zoom",
                                             "capture_time",
                                             "mouse_label",
                                             "time_span",
                                             "iq_auto_scale",
                                             "iq_scale",
                                             "mouse_label_color",
                                             "mouse_pos",
                                             "h1_cursor",
                                             "h1_value",
                                             "h2_cursor",
                                             "h2_value",
                                             "v1_cursor",
                                             "v1_value",
                                             "v2_cursor",
                                             "v2_value",
                                             "cross_hair",
                                             "cross_pos",
                                             "channel_power",
                                             "channel_power_region",
                                             "ref_level",
                                             "db_div",
                                             "persist_ticks",
                                             "waterfall_ticks",
                                             "waterfall_levels",
                                             "waterfall_min",
                                             "waterfall_max",
                                             "waterfall_history_hours",
                                             "reference_offset_value",
                                             "vbw_auto",
                                             "vbw_ratio_filtered",
                                             "rbw_auto",
                                             "rbw",
                                             "vbw",
                                             "vbw_filter",
                                             "detector",
                                             "thrshold_line",
                                             "x_range",
                                             "y_range"};
        // Where a list is set in columns, the order runs left to right and then down:
        // frequency_control, bw_control, measurement_control and so on.
        QTest::newRow("window") << keys_of(WindowOptions().state)
                                << QStringList{"frequency_control",   "bw_control",
                                               "measurement_control", "save_control",
                                               "marker_control",      "amplitude_control",
                                               "correction_control",  "load_control",
                                               "capture_control",     "device_control",
                                               "device_info",         "mode_control",
                                               "preset_control",      "trace_control",
                                               "display_control",     "trigger_control",
                                               "monitor_control"};
        QTest::newRow("tab") << keys_of(TabState().state)
                             << QStringList{"selected_sweep_tab", "selected_marker_tab"};
        QTest::newRow("app") << keys_of(AppState().state)
                             << QStringList{"data_source",
                                            "file_name",
                                            "measurement_mode",
                                            "directory",
                                            "capture_mode",
                                            "app_click",
                                            "cfreq_span",
                                            "screenshot_directory",
                                            "spur_mitigation",
                                            "spur_level",
                                            "spur_bw",
                                            "occupied_perc",
                                            "occupied_bw",
                                            "acpr_carrier_bw",
                                            "acpr_spacing",
                                            "acpr_offsets",
                                            "click_location",
                                            "wheel_up",
                                            "wheel_down",
                                            "active_num_control",
                                            "wideband_correction",
                                            "phase_correction",
                                            "fstep",
                                            "selected_trace_tab",
                                            "window_moved",
                                            "num_entry_x",
                                            "antialiased_curves",
                                            "limit_masks",
                                            "limit_alarm",
                                            "limit_sound",
                                            "limit_log",
                                            "limit_snapshot",
                                            "limit_record",
                                            "limit_record_before",
                                            "limit_record_seconds",
                                            "limit_pause",
                                            "occupancy",
                                            "history_retention_days"};
        QTest::newRow("warning") << keys_of(warningState().state)
                                 << QStringList{"saturation", "limit_alarm_count"};
        // Marker 3 stands for the numbered markers here; the key order of the others is not
        // compared.
        QTest::newRow("marker") << keys_of(MarkerState().state.value(3))
                                << QStringList{"enabled",       "freq",          "power",
                                               "trace",         "type",          "hovering",
                                               "tab",           "center",        "peak",
                                               "peak_left",     "peak_right",    "mouse_latch",
                                               "next_peak",     "reset_peaks",   "marker_start",
                                               "marker_stop",   "point_right",   "point_left",
                                               "cont_peak",     "ref_marker",    "unit",
                                               "function",      "function_span", "ndb",
                                               "function_value"};
        // The entry under -1 has a different set of keys from a numbered marker, so it needs a row
        // of its own.
        QTest::newRow("shared marker")
            << keys_of(MarkerState().state.value(-1))
            << QStringList{"show_table",    "selected_marker", "all_delta",
                           "peak_thrshold", "thrshold_val",    "peak_exc",
                           "exc_val",       "peak_table",      "peak_count"};
        QTest::newRow("trace") << keys_of(TraceState().state.value(2))
                               << QStringList{"color",         "pause", "hold",
                                              "channel_power", "mode",  "clear"};
        QTest::newRow("shared trace")
            << keys_of(TraceState().state.value(-1)) << QStringList{"average_on", "average"};
    }

    void marker_store_numbering_and_references() {
        const MarkerState markers;
        // The -1 entry comes last here but first in the trace store. Code that walks either map
        // meets the entries in this order, so the two are not interchangeable.
        QCOMPARE(keys_of(markers.state), QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1}));
        QCOMPARE(MARKERS, QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        // The three samples show each marker referring to the next one, with the last wrapping
        // round: 0 gives 1, 5 gives 6 and 11 gives 0.
        QCOMPARE(markers.state.value(0).value("ref_marker"), whole(1));
        QCOMPARE(markers.state.value(5).value("ref_marker"), whole(6));
        QCOMPARE(markers.state.value(11).value("ref_marker"), whole(0));
        const OptionMap m = markers.state.value(7);
        QCOMPARE(m.value("freq"), QVariant(2450000000.0));
        QCOMPARE(m.value("type"), QVariant(QString("Off")));
        // Two conditions in one: the key must be present, and its value must be an invalid
        // QVariant, meaning nothing is set yet.
        QVERIFY(m.contains("center") && !m.value("center").isValid());
        QCOMPARE(markers.state.value(-1).value("thrshold_val"), QVariant(-90.0));
    }

    void trace_store_numbering_modes_and_colours() {
        const TraceState traces;
        QCOMPARE(keys_of(traces.state), QList<int>({-1, 0, 1, 2, 3, 4, 5}));
        QCOMPARE(TRACES, QList<int>({0, 1, 2, 3, 4, 5}));
        // Indexed by trace number below, so it needs an entry for each number in TRACES, 0 to 5.
        const QList<Group> colors = TRACE_COLORS_DEFAULT();
        for (int t : TRACES) {
            const OptionMap trace = traces.state.value(t);
            // Only trace 0 starts out active; traces 1 to 5 must be "Off".
            QCOMPARE(trace.value("mode").toString(), QString(t == 0 ? "Clear/Write" : "Off"));
            QCOMPARE(trace.value("clear"), QVariant(QString("None")));
            // value<Group>() gives a default-constructed Group when the variant holds something
            // that cannot be converted, so a colour stored as another type does not match a filled
            // one.
            QCOMPARE(trace.value("color").value<Group>(), colors.at(t));
        }
        // The loop only shows that the store agrees with TRACE_COLORS_DEFAULT, and would still
        // pass if both changed together. Literal numbers fix one colour independently.
        QCOMPARE(colors.at(4), Group({whole(107), whole(36), whole(166)}));
        QCOMPARE(traces.state.value(-1).value("average"), QVariant(100.0));
    }

    void value_types_that_the_settings_file_depends_on() {
        const OptionMap plot = PlotState().state;
        // This range is a Group, while x_range just below is a QVariantList. The two containers
        // are distinct types, so each expectation is built in its own form.
        QCOMPARE(plot.value("channel_power_region"),
                 values::group({whole(2400000000LL), whole(2500000000LL)}));
        QCOMPARE(plot.value("x_range"), QVariant(QVariantList{whole(0), whole(0)}));
        QCOMPARE(plot.value("mouse_label_color"),
                 values::group({whole(255), whole(84), whole(0), whole(200)}));
        // Compares the type and not the value, because a QVariant holding a double can equal one
        // holding an integer of the same value. A default written as 0 instead of 0.0 would pass a
        // value check but fail here.
        QCOMPARE(plot.value("reference_offset_value").typeId(), int(QMetaType::Double));
        QCOMPARE(plot.value("vbw").typeId(), int(QMetaType::Double));
        const QVariantList waterfall = plot.value("waterfall_ticks").toList();
        QCOMPARE(waterfall.size(), 5);
        // Each entry nests a Group inside a Group: a fraction first, then four whole numbers. The
        // inner one is wrapped by values::group so that it can sit in the outer one as a QVariant.
        QCOMPARE(waterfall.last().value<Group>(),
                 Group({0.75, values::group({whole(255), whole(0), whole(0), whole(255)})}));
        // Ties the whole stored list to the function's result; the next check then fixes one of
        // its entries with literal numbers.
        QCOMPARE(plot.value("persist_ticks").toList(), PERSISTENCE_GRADIENT());
        QCOMPARE(PERSISTENCE_GRADIENT().at(1).value<Group>(),
                 Group({0.15, values::group({whole(0), whole(0), whole(255), whole(255)})}));
        const OptionMap app = AppState().state;
        QVERIFY(app.contains("app_click") && !app.value("app_click").isValid());
        // Written out in full so that a default rounded to 100 would fail.
        QCOMPARE(app.value("occupied_perc"), QVariant(99.99999));
    }

    // Changes several stores and then builds new ones, which must still show the defaults. This
    // would fail if instances shared one map, for example a static one altered in place.
    void each_construction_is_independent() {
        MarkerState first;
        // Both subscripts must reach the stored maps themselves, so the change lands in this
        // instance and not in a copy.
        first.state[4]["enabled"] = true;
        first.state[-1]["selected_marker"] = whole(4);
        TraceState traces;
        traces.state[0]["mode"] = QString("Max Hold");
        PlotState plot;
        plot.state["ref_level"] = 0.0;

        // The altered stores are still alive at this point, so the new ones are checked alongside
        // them and not after their destruction.
        QCOMPARE(MarkerState().state.value(4).value("enabled"), QVariant(false));
        QCOMPARE(MarkerState().state.value(-1).value("selected_marker"), whole(0));
        QCOMPARE(TraceState().state.value(0).value("mode"), QVariant(QString("Clear/Write")));
        QCOMPARE(PlotState().state.value("ref_level"), QVariant(-10.0));
    }
};

// Returns the result of qExec, which is 0 when all tests pass and non-zero otherwise. The
// arguments go through unchanged, so Qt Test's own command-line options work, such as naming a
// single test to run.
int run_store_tests(int argc, char** argv) {
    TestStores t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_stores.moc"
