/*
 * Builds the default contents of the option stores. Each constructor fills its own `state` from
 * literals, so stores share no data and changing one leaves the others alone. The helpers supply
 * the composite values: whole() and stop() make the variants, the gradient functions feed
 * PlotState and the colour list feeds TraceState. Five stores are flat maps from key to value,
 * while markers and traces hold one map per number plus a shared one under -1.
 */
#include "core/gui_config.h"

namespace {

// These counts drive the constructors' loops and have to agree with the TRACES and MARKERS lists
// below. TRACE_COUNT must also not exceed the number of default colours, which are read by index.
constexpr int TRACE_COUNT = 6;
constexpr int MARKER_COUNT = 12;

// Fixes the stored type as a 64-bit integer, whatever integer type the literal has. The channel
// power region needs that width: 2400000000 is above the 32-bit signed limit of 2147483647.
QVariant whole(qlonglong n) {
    return QVariant::fromValue<qlonglong>(n);
}

// One gradient stop, as a position with a nested colour whose alpha is fixed at 255. stop(0.15, 0,
// 0, 255) gives (0.15, (0, 0, 255, 255)).
QVariant stop(double position, int r, int g, int b) {
    return values::group({position, values::group({whole(r), whole(g), whole(b), whole(255)})});
}

} // namespace

// The header's extern declarations give these const lists external linkage; without that include
// they would be private to this source and other users would fail to link.
const QList<int> TRACES = {0, 1, 2, 3, 4, 5};
const QList<int> MARKERS = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Black, blue, cyan, yellow and red, in rising position over the full range 0 to 1. Each call
// builds a new list, so a caller may change its copy.
QVariantList PERSISTENCE_GRADIENT() {
    return {stop(0.0, 0, 0, 0), stop(0.15, 0, 0, 255), stop(0.33, 0, 255, 255),
            stop(0.66, 255, 255, 0), stop(1.0, 255, 0, 0)};
}

// Yellow sits at 0.66 as in the persistence gradient, but the step to red takes 0.09 of the range
// here instead of 0.34.
QVariantList WATERFALL_GRADIENT() {
    // Red is reached at 0.75 so that the strongest quarter of the range saturates.
    return {stop(0.0, 0, 0, 0), stop(0.3, 0, 0, 255), stop(0.55, 0, 255, 255),
            stop(0.66, 255, 255, 0), stop(0.75, 255, 0, 0)};
}

// The place in the list is the trace number. These colours have three parts and no alpha, unlike
// the four-part colours inside the gradient stops.
QList<Group> TRACE_COLORS_DEFAULT() {
    return {Group{whole(221), whole(213), whole(51)}, Group{whole(255), whole(84), whole(0)},
            Group{whole(0), whole(255), whole(0)},    Group{whole(0), whole(255), whole(236)},
            Group{whole(107), whole(36), whole(166)}, Group{whole(202), whole(0), whole(15)}};
}

// Keys are plain strings that the compiler cannot check, so renaming one here means renaming it
// wherever it is read or written. The same holds for the stores below.
OptionState::OptionState()
    : state{{"dsp.apply_spec_inv", true},
            {"show_sweep_steps", false},
            {"dsp.correct_phase", true},
            {"toggle_controls", true},
            {"dsp.hide_differential_dc_offset", true},
            {"persistence_plot", false},
            {"iq_plots", false},
            {"show_attenuated_edges", false},
            {"waterfall_plot", false},
            {"dsp.apply_window", true}} {}

// Several defaults depend on each other. The RBW and VBW are equal because the ratio is 1 (488281
// / 1), so changing one means changing the others. The vertical cursors and the cross hair stand
// at 2.45 GHz, the middle of the 2.4 to 2.5 GHz channel power region. `ref_level` has to lie
// within REF_LEVEL_MIN to REF_LEVEL_MAX of the edit rules, and `db_div` repeats their
// SCALE_DEFAULT.
PlotState::PlotState()
    : state{{"cont_cap_mode", true},
            {"zero_span", false},
            {"mouse_zoom", false},
            {"capture_time", 1.0},
            {"mouse_label", false},
            {"time_span", 5.0},
            // The I/Q view's voltage axis: scaled to each block's signal, or +-iq_scale volts.
            {"iq_auto_scale", true},
            {"iq_scale", 1.0},
            {"mouse_label_color", values::group({whole(255), whole(84), whole(0), whole(200)})},
            {"mouse_pos", values::group({0.0, 0.0})},
            {"h1_cursor", false},
            {"h1_value", -50.0},
            {"h2_cursor", false},
            {"h2_value", -50.0},
            {"v1_cursor", false},
            {"v1_value", 2450000000.0},
            {"v2_cursor", false},
            {"v2_value", 2450000000.0},
            {"cross_hair", false},
            {"cross_pos", values::group({2450000000.0, -50.0})},
            {"channel_power", false},
            {"channel_power_region", values::group({whole(2400000000LL), whole(2500000000LL)})},
            {"ref_level", -10.0},
            {"db_div", 10.0},
            {"persist_ticks", PERSISTENCE_GRADIENT()},
            {"waterfall_ticks", WATERFALL_GRADIENT()},
            // Colour limits: "auto" (noise floor to strongest signal), "linked" (the power
            // axis) or "manual" (waterfall_min..waterfall_max, dBm); history kept on disk, hours.
            {"waterfall_levels", QString("auto")},
            {"waterfall_min", -120.0},
            {"waterfall_max", -20.0},
            {"waterfall_history_hours", 1.0},
            {"reference_offset_value", 0.0},
            {"vbw_auto", true},
            {"vbw_ratio_filtered", whole(1)},
            {"rbw_auto", true},
            {"rbw", 488281.0},
            {"vbw", 488281.0},
            {"vbw_filter", QString("Synchronous")},
            {"detector", QString("Peak")},
            {"thrshold_line", false},
            {"x_range", QVariantList{whole(0), whole(0)}},
            {"y_range", QVariantList{whole(0), whole(0)}}} {}

WindowOptions::WindowOptions()
    : state{
          {"frequency_control", true},   {"bw_control", true},      {"measurement_control", false},
          {"save_control", false},       {"marker_control", false}, {"amplitude_control", true},
          {"correction_control", false}, {"load_control", false},   {"capture_control", false},
          {"device_control", false},     {"device_info", false},    {"mode_control", false},
          {"preset_control", false},     {"trace_control", true},   {"display_control", false},
          {"trigger_control", false},    {"monitor_control", false}} {}

TabState::TabState()
    : state{{"selected_sweep_tab", QString("Sweep")}, {"selected_marker_tab", QString("Mkr")}} {}

MarkerState::MarkerState() {
    // Plain counts rather than MARKERS/TRACES: a store may be built during static initialisation.
    for (int m = 0; m < MARKER_COUNT; ++m) {
        // Each marker's reference is the next one, and the last wraps round to the first.
        const qlonglong ref = m == MARKER_COUNT - 1 ? 0 : m + 1;
        // `ref_marker` counts from 0 while the type text counts from 1, so a reference of 2 goes
        // with "Delta 3". `function_span` and `ndb` repeat DEFAULT_SPAN and DEFAULT_NDB of the
        // marker functions and should change with them.
        state.insert(m, OptionMap{{"enabled", false},
                                  {"freq", 2450000000.0},
                                  {"power", -60.0},
                                  {"trace", whole(0)},
                                  {"type", QString("Off")},
                                  {"hovering", false},
                                  {"tab", true},
                                  {"center", QVariant()},
                                  {"peak", false},
                                  {"peak_left", false},
                                  {"peak_right", false},
                                  {"mouse_latch", false},
                                  {"next_peak", false},
                                  {"reset_peaks", QVariant()},
                                  {"marker_start", QVariant()},
                                  {"marker_stop", QVariant()},
                                  {"point_right", QVariant()},
                                  {"point_left", QVariant()},
                                  {"cont_peak", false},
                                  {"ref_marker", whole(ref)},
                                  {"unit", QString("MHz")},
                                  {"function", QString("Off")},
                                  {"function_span", 100e3},
                                  {"ndb", 3.0},
                                  {"function_value", QVariant()}});
    }
    // The key -1 cannot clash with a marker number, but code that walks every key of the store
    // meets it too and must not treat it as a marker.
    state.insert(-1, OptionMap{{"show_table", false},
                               {"selected_marker", whole(0)},
                               {"all_delta", false},
                               {"peak_thrshold", false},
                               {"thrshold_val", -90.0},
                               {"peak_exc", false},
                               {"exc_val", 6.0},
                               {"peak_table", false},
                               {"peak_count", whole(10)}});
}

// Units differ between the adjacent-channel options: the spacing of 5000000.0 is in Hz, while the
// same distance in the offsets text is written 5, in MHz. That text describes two offset channels,
// at 5 and 10 MHz, each 3.84 MHz wide.
AppState::AppState()
    : state{{"data_source", QString("dut")},
            {"file_name", QString("")},
            {"measurement_mode", QString("Analyzer")},
            {"directory", QString("")},
            {"capture_mode", QString("Spectrum Analyzer")},
            {"app_click", QVariant()},
            {"cfreq_span", true},
            {"screenshot_directory", QVariant()},
            {"spur_mitigation", false},
            {"spur_level", -20.0},
            {"spur_bw", 1000000.0},
            {"occupied_perc", 99.99999},
            {"occupied_bw", 20000000.0},
            // Adjacent-channel power: the carrier's bandwidth (Hz), the channel spacing (Hz) and
            // the offset channels as text ("offset/bandwidth" in MHz, comma separated).
            {"acpr_carrier_bw", 3840000.0},
            {"acpr_spacing", 5000000.0},
            {"acpr_offsets", QString("5/3.84, 10/3.84")},
            {"click_location", QVariant()},
            {"wheel_up", QVariant()},
            {"wheel_down", QVariant()},
            {"active_num_control", QVariant()},
            {"wideband_correction", true},
            {"phase_correction", true},
            {"fstep", 1000000.0},
            {"selected_trace_tab", whole(0)},
            {"window_moved", QVariant()},
            {"num_entry_x", whole(0)},
            {"antialiased_curves", false},
            // Monitoring: the limit masks and the occupancy plan as JSON texts (empty: none), what
            // a failing mask does, and how many days the history keeps.
            {"limit_masks", QString("")},
            {"limit_alarm", true},
            {"limit_sound", false},
            {"limit_log", true},
            {"limit_snapshot", false},
            {"limit_record", false},
            {"limit_record_before", whole(10)},
            {"limit_record_seconds", 10.0},
            {"limit_pause", false},
            {"occupancy", QString("")},
            {"history_retention_days", whole(30)}} {}

TraceState::TraceState() {
    // The average count is stored as a double, though AVERAGE_COUNT_DEFAULT in the edit rules
    // gives the same 100 as an int.
    state.insert(-1, OptionMap{{"average_on", false}, {"average", 100.0}});
    // Fetched once before the loop, since each call would build the whole list again.
    const QList<Group> colors = TRACE_COLORS_DEFAULT();
    for (int t = 0; t < TRACE_COUNT; ++t) {
        // Group is not a built-in QVariant type, so fromValue wraps it and readers need
        // value<Group>(). Trace 0 alone starts in a drawing mode; the others start "Off".
        state.insert(t, OptionMap{{"color", QVariant::fromValue(colors.at(t))},
                                  {"pause", false},
                                  {"hold", whole(0)},
                                  {"channel_power", 0.0},
                                  {"mode", QString(t == 0 ? "Clear/Write" : "Off")},
                                  {"clear", QString("None")}});
    }
}

warningState::warningState() : state{{"saturation", false}, {"limit_alarm_count", whole(0)}} {}
