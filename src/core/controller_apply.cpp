// The change operations of the controller and the processing of a state change: every store
// change is made here and announced with the store's signal.

#include "core/console.h"
#include "core/controller.h"
#include "core/gui_config.h"
#include "device/capture_device.h"

#include <QLoggingCategory>
#include <QTimer>

#include <stdexcept>

// Change lists are written into a store first, and only then does its signal go out with the names
// of the changed keys, so listeners find the finished values. State changes have a second stage:
// apply_settings, apply_device_settings and _apply_complete_settings end in _state_changed, which
// checks the change, adopts the record, handles the trigger and updates dependent plot and app
// options before state_change. Operations also call one another, as when choosing a marker tab
// enables a marker or choosing a trace tab switches a trace on. Such inner changes are stored and
// announced before the outer signal, so the order of statements decides what listeners see.
Q_DECLARE_LOGGING_CATEGORY(lcController)

namespace {

QStringList keys_of(const OptionMap& map) {
    QStringList out;
    out.reserve(map.size());
    for (const auto& e : map)
        out << e.first;
    return out;
}

std::pair<double, double> pair_of(const QVariant& v) {
    const Group g = values::to_group(v);
    return {g.number(0), g.number(1)};
}

// Midpoint of a two-number group: a visible range of -100 to 0 gives -50.
double mean_of(const QVariant& pair) {
    const auto [a, b] = pair_of(pair);
    return (a + b) / 2.0;
}

// Marks a device setting in state change lists: "device_settings.freq" is stored as setting "freq"
// but announced under the full name, which is what _state_changed looks for.
const QString DEVICE_SETTINGS_PREFIX = QStringLiteral("device_settings.");

} // namespace

// Writes straight into the live record without comparing values, so a field named with its present
// value is still announced and still triggers everything _state_changed derives from it. An empty
// list broadcasts nothing.
void SpecAController::apply_settings(const OptionMap& changes) {
    QStringList changed;
    for (const auto& [name, value] : changes) {
        if (name.startsWith(DEVICE_SETTINGS_PREFIX))
            _state->set_device_setting(name.mid(DEVICE_SETTINGS_PREFIX.size()), value);
        else
            _state->set(name, value);
        changed << name;
    }
    if (!changed.isEmpty())
        _state_changed(_state, changed);
}

// Takes setting names without the prefix and, unlike apply_settings, passes on only values that
// differ. Does nothing during playback or without a device that has its property set.
void SpecAController::apply_device_settings(const OptionMap& changes) {
    if (playing_from_file || !_dut || !_dut->properties())
        return;
    QStringList changed;
    for (const auto& [key, value] : changes) {
        const QVariant current = _state->device_setting(key);
        // A setting the record does not hold yet counts as changed, whatever the new value is.
        if (current.isValid() && current == value)
            continue;
        _state->set_device_setting(key, value);
        changed << DEVICE_SETTINGS_PREFIX + key;
    }
    if (changed.isEmpty()) {
        console::notice(QStringLiteral("APPLY DEVICE SETTINGS HAD NO CHANGES"));
        return;
    }
    // Read after the loop above, so a change that switches the output path to CONNECTOR already
    // counts.
    const bool to_connector =
        _state->device_setting("iq_output_path").toString() == QLatin1String("CONNECTOR");
    // The capture device gets the complete settings, not just the changed ones, and gets them
    // before the broadcast, so listeners that react by capturing find it configured.
    if ((to_connector || changed.contains(QStringLiteral("device_settings.trigger"))) &&
        _capture_device)
        _capture_device->configure_device(_state->device_settings());
    _state_changed(_state, changed);
}

// The order matters here: refusals come first, then the record is adopted, then the trigger and
// the derived options, and state_change last. Listeners of the nested plot and app broadcasts can
// therefore already read the new record through state(), and listeners of state_change find the
// derived options in place.
void SpecAController::_state_changed(const SpecAStatePtr& state, const QStringList& changed) {
    qCDebug(lcController).noquote() << "state change:" << changed.join(QLatin1String(", "));
    // Pure location updates skip the frequency checks. An empty list also counts as such, since
    // all_of is true for no elements; a restored record equal to the old one arrives that way and
    // is still adopted and broadcast.
    const bool only_geolocation = std::all_of(changed.begin(), changed.end(), [](const QString& k) {
        return k == QLatin1String("geolocation");
    });
    if (!only_geolocation) {
        if (changed.contains(QStringLiteral("device_settings.freq")) &&
            !state->device_setting("freq").isValid()) {
            console::stack_trace(
                QStringLiteral("STATE CHANGE DROPPED: the tuned frequency was set to nothing"));
            return;
        }
        // The limit itself is allowed: 9000 Hz passes, 8999 Hz is refused, and so is a record
        // without a start frequency. Only changes that name fstart are checked.
        if (changed.contains(QStringLiteral("fstart")) &&
            (!state->has("fstart") || state->fstart() < 9000.0)) {
            console::stack_trace(
                QStringLiteral("STATE CHANGE DROPPED: start frequency %1 Hz is below 9 kHz")
                    .arg(state->get("fstart").toString()));
            return;
        }
    }

    // Reached only past the refusals, so a refused replacement record leaves the previous one
    // current. For apply_settings both pointers are the same record.
    _state = state;

    // The trigger settings are sent to the device before any capture start is scheduled, so the
    // next capture runs under the new trigger. Playback has no analyzer to set and skips this.
    if (changed.contains(QStringLiteral("device_settings.trigger")) && !playing_from_file) {
        const QString type = _state->trigger_type();
        if (type == QLatin1String("PULSE")) {
            if (_dut)
                _dut->scpiset(QStringLiteral("SYSTem:SYNC:MASTer Off"));
        } else {
            if (_dut)
                _dut->trigger(_state->device_setting("trigger").value<OptionMap>());
            apply_plot_options({{"cont_cap_mode", true}});
            // Removing the trigger resumes continuous capture in every case; a level trigger does
            // so only when capturing was paused, as otherwise the loop is already running. The
            // start is scheduled 100 ms later instead of being made inside this change.
            if (type == QLatin1String("NONE") ||
                (type == QLatin1String("LEVEL") && _capture_status == QLatin1String("pause"))) {
                set_continuous_capture_mode();
                _schedule_capture_start(100);
            }
        }
    }

    // The video bandwidth follows the resolution bandwidth through the stored ratio and never
    // exceeds it. With rbw 100000, a ratio of 10 gives vbw 10000; a ratio of 0.5 would give
    // 200000, so vbw becomes 100000 and the ratio is stored as 1. A missing ratio counts as 1.
    if (changed.contains(QStringLiteral("rbw"))) {
        QVariant ratio = _plot_options.value("vbw_ratio_filtered");
        if (!ratio.isValid())
            ratio = values::whole(1);
        const double rbw = _state->rbw();
        double vbw = rbw / ratio.toDouble();
        if (vbw > rbw) {
            vbw = rbw;
            ratio = values::whole(1);
        }
        apply_plot_options({{"vbw", vbw}, {"vbw_ratio_filtered", ratio}});
    }

    const bool window_moved =
        changed.contains(QStringLiteral("center")) || changed.contains(QStringLiteral("span"));
    // A spur threshold chosen for one window is not carried to another: moving the centre or span
    // returns it to the default.
    if (window_moved)
        apply_app_options({{"spur_level", values::whole(DEFAULT_SPUR_LEVEL)}});

    // These changes call for a full reconfiguration, but not while a configuration is loading,
    // when the flag keeps its value.
    if (!_loading_config && (changed.contains(QStringLiteral("capturemode")) ||
                             changed.contains(QStringLiteral("device_settings.rfe_mode")) ||
                             changed.contains(QStringLiteral("decimation")) ||
                             changed.contains(QStringLiteral("device_settings.trigger"))))
        full_reconfigure = true;

    // The channel power region follows the window. With both edges known it covers the whole
    // window; otherwise it keeps its width around the new centre: a region of 10 to 14 MHz moved
    // to a centre of 100 MHz becomes 98 to 102 MHz.
    if (window_moved) {
        double low = 0.0, high = 0.0;
        if (_state->has("fstart") && _state->has("fstop")) {
            low = _state->fstart();
            high = _state->fstop();
        } else {
            const auto [a, b] = pair_of(_plot_options.value("channel_power_region"));
            const double half = (b - a) / 2.0;
            low = _state->center() - half;
            high = _state->center() + half;
        }
        apply_plot_options({{"channel_power_region", values::group({low, high})}});
    }

    emit state_change(_state, changed);
}

// Replaces the whole record instead of editing the live one, so the differences can be worked out
// against the old values before _state_changed adopts the new record. The stores are broadcast
// afterwards even when no state field differs.
void SpecAController::_apply_complete_settings(const OptionMap& state_json, bool playback,
                                               const OptionMap& carried) {
    // Build the new record first: a map that names no field is refused whole.
    SpecAStatePtr record;
    try {
        record = std::make_shared<SpecAState>(SpecAState::from_json_object(state_json));
    } catch (const std::exception& e) {
        console::notice(QStringLiteral("REFUSED STATE MAP: %1").arg(QString::fromUtf8(e.what())));
        return;
    }

    OptionMap old = _state->to_json_object();
    const QVariant old_playback = _state->get("playback");
    // Put in explicitly so the comparison below has the old playback value whatever the exported
    // map holds.
    old.insert("playback", old_playback);

    QStringList changed;
    for (const auto& [key, value] : state_json) {
        const auto it = old.find(key);
        if (it == old.end() || it->second != value)
            changed << key;
    }
    if (old_playback != QVariant(playback) && !changed.contains(QStringLiteral("playback")))
        changed << QStringLiteral("playback");

    // The single "device_settings" entry is replaced by one prefixed name for each differing
    // setting. Without this, the checks in _state_changed for names such as
    // "device_settings.trigger" would not match after a restore.
    if (changed.removeAll(QStringLiteral("device_settings")) > 0) {
        const OptionMap old_settings = old.value("device_settings").value<OptionMap>();
        const OptionMap new_settings = state_json.value("device_settings").value<OptionMap>();
        for (const auto& [key, value] : new_settings) {
            const auto it = old_settings.find(key);
            if (it == old_settings.end() || it->second != value)
                changed << DEVICE_SETTINGS_PREFIX + key;
        }
    }

    if (!playing_from_file && _dut)
        _dut->iq_output_path(QStringLiteral("DIGITIZER"));

    // Set after the comparison, so these fields reach listeners in the record without appearing in
    // the changed list.
    for (const auto& [key, value] : carried)
        record->set(key, value);
    _state_changed(record, changed);
    _broadcast_stores();
}

// Entry -1 holds the options shared by all traces or markers and has its own keys. The general and
// tab options are not announced here. Each loop runs over a copy, because a listener may change
// the store while the loop is under way.
void SpecAController::_broadcast_stores() {
    const QStringList trace_keys = keys_of(_trace_options.value(0));
    const QStringList shared_trace_keys = keys_of(_trace_options.value(-1));
    for (const auto& entry : IndexedOptions(_trace_options))
        emit trace_change(entry.first, IndexedOptions(_trace_options),
                          entry.first == -1 ? shared_trace_keys : trace_keys);

    // These keys are requests to act rather than lasting settings, so a full broadcast does not
    // name them as changed.
    static const QStringList one_shot = {"peak",      "peak_left",   "peak_right", "center",
                                         "next_peak", "point_right", "point_left"};
    QStringList marker_keys =
        keys_of(_marker_options.value(0)) + keys_of(_marker_options.value(-1));
    for (const QString& key : one_shot)
        marker_keys.removeAll(key);
    for (const auto& entry : IndexedOptions(_marker_options))
        emit marker_change(entry.first, IndexedOptions(_marker_options), marker_keys);

    emit plot_change(OptionMap(_plot_options), keys_of(_plot_options));
    emit window_change(OptionMap(_window_options), keys_of(_window_options));
    emit app_change(OptionMap(_app_options), keys_of(_app_options));
}

void SpecAController::apply_options(const OptionMap& changes) {
    for (const auto& [key, value] : changes)
        _options.insert(key, value);
    // An absent option gives an invalid value and leaves the analyzer alone. The bare device that
    // stands for a recording is skipped, though the option is still stored and announced.
    const QVariant flattening = changes.value(QLatin1String(FLATTENING_OPTION));
    if (flattening.isValid() && _dut && !_dut->is_bare())
        _dut->flattening_enabled(flattening.toBool());
    emit options_change(OptionMap(_options), keys_of(changes));
}

void SpecAController::emit_warning(const OptionMap& changes) {
    for (const auto& [key, value] : changes)
        _warning_state.insert(key, value);
    emit warning_change(OptionMap(_warning_state), keys_of(changes));
}

void SpecAController::apply_plot_options(const OptionMap& changes) {
    OptionMap all = changes;
    // Switching a cursor puts it in the middle of what is visible.
    const QVariant x_range = _plot_options.value("x_range");
    // Both ranges are read before the new values are stored, so a range sent in the same call does
    // not affect where the cursor lands.
    const QVariant y_range = _plot_options.value("y_range");
    for (const auto& [key, value] : changes) {
        Q_UNUSED(value);
        // Naming a cursor key recomputes its position whether it is switched on or off, and
        // replaces a position given in the same call. The position joins the list, so listeners
        // are told of both keys.
        if (key == QLatin1String("h1_cursor"))
            all.insert("h1_value", mean_of(y_range));
        else if (key == QLatin1String("h2_cursor"))
            all.insert("h2_value", mean_of(y_range));
        else if (key == QLatin1String("v1_cursor"))
            all.insert("v1_value", mean_of(x_range));
        else if (key == QLatin1String("v2_cursor"))
            all.insert("v2_value", mean_of(x_range));
        else if (key == QLatin1String("cross_hair"))
            all.insert("cross_pos", values::group({mean_of(x_range), mean_of(y_range)}));
    }
    // Without a device the options are still stored; only an attached device lacking its property
    // set blocks the change.
    if (_dut && !_dut->properties())
        return;
    for (const auto& [key, value] : all)
        _plot_options.insert(key, value);
    emit plot_change(OptionMap(_plot_options), keys_of(all));
}

void SpecAController::apply_window_options(const OptionMap& changes) {
    for (const auto& [key, value] : changes)
        _window_options.insert(key, value);
    emit window_change(OptionMap(_window_options), keys_of(changes));
}

void SpecAController::apply_tab_options(const OptionMap& changes) {
    const QVariant tab = changes.value("selected_marker_tab");
    // Opening a marker tab with no marker enabled enables marker 0 and selects it. Entry -1 is
    // skipped in the search because it is the shared entry, not a marker. The marker broadcasts
    // finish before the tab is stored and announced.
    if (tab.isValid() && tab.toString().contains(QLatin1String("Mkr"))) {
        bool any_enabled = false;
        for (const auto& [marker, options] : _marker_options)
            if (marker >= 0 && options.value("enabled").toBool())
                any_enabled = true;
        if (!any_enabled) {
            apply_marker_options(0, {"type", "enabled"}, {QStringLiteral("Normal"), true});
            apply_marker_options(-1, {"selected_marker"}, {values::whole(0)});
        }
    }
    for (const auto& [key, value] : changes)
        _tab_options.insert(key, value);
    emit tab_change(OptionMap(_tab_options), keys_of(changes));
}

void SpecAController::apply_app_options(const OptionMap& changes) {
    if (_dut && !_dut->properties())
        return;
    for (const auto& [key, value] : changes) {
        // While a configuration loads, the active number control is stored as an invalid value, so
        // none is active afterwards.
        if (key == QLatin1String("active_num_control") && _loading_config)
            _app_options.insert(key, QVariant());
        else
            _app_options.insert(key, value);
    }
    // Choosing the tab of a trace that is off switches it on in Clear/Write mode, unpaused. This
    // trace_change goes out before app_change; other modes are left alone.
    const QVariant trace = changes.value("selected_trace_tab");
    if (trace.isValid()) {
        const int t = trace.toInt();
        if (_trace_options.contains(t) &&
            _trace_options.value(t).value("mode").toString() == QLatin1String("Off"))
            apply_trace_options(t, {"mode", "pause"}, {QStringLiteral("Clear/Write"), false});
    }
    emit app_change(OptionMap(_app_options), keys_of(changes));
}

// The lists are taken by value because keys are appended below. Each added key needs its value
// appended at the same position, as the two are stored in pairs and announced together.
void SpecAController::apply_marker_options(int marker, QStringList keys, QVariantList values) {
    if (!_marker_options.contains(marker) || keys.size() != values.size()) {
        console::notice(QStringLiteral("IGNORED MARKER CHANGE: marker %1, %2 keys, %3 values")
                            .arg(marker)
                            .arg(keys.size())
                            .arg(values.size()));
        return;
    }
    // Selecting a marker that is off enables it first, through a nested call that ends with its
    // own broadcast. That call carries no "selected_marker" key, so the nesting stops there.
    const int selected_at = keys.indexOf(QStringLiteral("selected_marker"));
    if (selected_at >= 0 && marker == -1) {
        const int chosen = values.at(selected_at).toInt();
        if (chosen != -1 && _marker_options.contains(chosen) &&
            !_marker_options.value(chosen).value("enabled").toBool())
            apply_marker_options(chosen, {"type", "enabled"}, {QStringLiteral("Normal"), true});
    }
    if (keys.contains(QStringLiteral("peak"))) {
        // One search request clears the others.
        for (const char* other : {"peak", "peak_left", "peak_right", "next_peak"}) {
            if (!keys.contains(QLatin1String(other))) {
                keys << QLatin1String(other);
                values << false;
            }
        }
    }
    // A marker being enabled needs a position: a peak search on a search tab, otherwise the centre
    // frequency. The entry is appended last and stored in order, so the centre replaces a "freq"
    // given in the same call.
    const int enabled_at = keys.indexOf(QStringLiteral("enabled"));
    if (enabled_at >= 0 && values.at(enabled_at).toBool()) {
        if (_tab_options.value("selected_marker_tab")
                .toString()
                .contains(QLatin1String("Search"))) {
            keys << QStringLiteral("peak");
            values << true;
        } else {
            keys << QStringLiteral("freq");
            values << _state->get("center");
        }
    }
    // The reference is taken only after the nested call above, so no listener can change the store
    // while it is held. The entry exists, since unknown markers were turned away at the top.
    OptionMap& options = _marker_options[marker];
    for (int i = 0; i < keys.size(); ++i)
        options.insert(keys.at(i), values.at(i));
    emit marker_change(marker, IndexedOptions(_marker_options), keys);
}

void SpecAController::apply_trace_options(int trace, const QStringList& keys,
                                          const QVariantList& values) {
    // An unknown index must be refused here, because the subscript below would otherwise add a new
    // trace; unequal lists would leave keys without values.
    if (!_trace_options.contains(trace) || keys.size() != values.size()) {
        console::notice(QStringLiteral("IGNORED TRACE CHANGE: trace %1, %2 keys, %3 values")
                            .arg(trace)
                            .arg(keys.size())
                            .arg(values.size()));
        return;
    }
    OptionMap& options = _trace_options[trace];
    for (int i = 0; i < keys.size(); ++i)
        options.insert(keys.at(i), values.at(i));
    emit trace_change(trace, IndexedOptions(_trace_options), keys);
}

// Replaces the whole marker store with its defaults and then announces every entry, using marker
// 0's keys without the one-time requests. All entries are reset before the first signal, so no
// listener sees a mix of old and new markers.
void SpecAController::preset_markers() {
    _marker_options = MarkerState().state;
    QStringList keys = keys_of(_marker_options.value(0));
    for (const char* one_shot : {"peak", "peak_left", "peak_right", "next_peak", "center"})
        keys.removeAll(QLatin1String(one_shot));
    for (const auto& entry : IndexedOptions(_marker_options))
        emit marker_change(entry.first, IndexedOptions(_marker_options), keys);
}
