/*
 * Holds the analyzer's settings and options and runs the capture loop between the attached source
 * and the displays. set_device checks a source and defers to attach, which prepares either a
 * recording or a live analyzer and broadcasts the change. A preset then resets the options and
 * schedules the first capture. start_capture reads a record during playback and otherwise requests
 * a sweep or a block, depending on the state. Failures go to a retry timer, and a lost link pauses
 * the loop. Start counters, failure flags and the spur pairing are shared by these steps, so
 * attach clears the pairing and flags before a new source is used.
 */
#include "core/controller.h"

#include "core/auto_mode.h"
#include "core/console.h"
#include "core/detector_choice.h"
#include "core/device_connector.h"
#include "core/gui_config.h"
#include "core/palette.h"
#include "core/program_folders.h"
#include "core/speca_defaults.h"
#include "device/capture_device.h"
#include "device/protocol.h"
#include "device/sweep_device.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QTimer>

#include <cmath>

// The threshold is info, so the qCDebug lines about attaching and requests stay silent until
// logging rules enable the "controller" category.
Q_LOGGING_CATEGORY(lcController, "controller", QtInfoMsg)

namespace {

// Lists the keys in the map's own iteration order. Change signals carry such a list beside the map
// to tell listeners which entries to look at.
QStringList keys_of(const OptionMap& map) {
    QStringList out;
    out.reserve(map.size());
    for (const auto& e : map)
        out << e.first;
    return out;
}

} // namespace

// The list is built from the protocol table on the first call and kept for the life of the
// program, so callers may hold the reference.
const QStringList& GPS_FIELDS() {
    static const QStringList fields = [] {
        QStringList names;
        for (const nrxproto::GpsField& field : nrxproto::GPS_FIELD_TABLE)
            names << QString::fromLatin1(field.name);
        return names;
    }();
    return fields;
}

SpecAController::SpecAController(QObject* app_, QObject* main_window, bool developer_mode_,
                                 bool modes_menu)
    : QObject(main_window), developer_mode(developer_mode_), modes_menu_on(modes_menu), app(app_),
      mainwindow(main_window) {
    // Registration comes before the state and option stores below are filled and before any signal
    // can carry them.
    values::register_types();
    _capture_status = QStringLiteral("continuous");
    _state = std::make_shared<SpecAState>(SpecAState::from_map(SpecA_Defaults(nullptr)));

    // Built before any panel exists, so its handlers run first on every broadcast.
    AUTOMODE = new AutoMode(this, true);

    widget_color = MINOR_PANEL_BACKGROUND;
    widget_color_num = MINOR_PANEL_BACKGROUND_NUM;
    border_color = widget_color;
    label_color = SLV_BUTTONS;
    label_color_num = SLV_BUTTONS_NUM;
    widget_border_length = 1;
    widget_border_color = BLACK;
    widget_button_color = SLV_WIDGET_BUTTONS;
    widget_button_color_num = SLV_WIDGET_BUTTONS_NUM;
    control_color = SLV_CONTROL;
    selected_widget = SLV_SELECTED_WIDGET;
    selected_widget_num = SLV_SELECTED_WIDGET_NUM;
    unselected_widget = SLV_UNSELECTED_WIDGET;
    unselected_widget_num = SLV_UNSELECTED_WIDGET_NUM;
    preset_color = SLV_PRESET_WIDGET;
    preset_color_num = SLV_PRESET_WIDGET_NUM;
    header_color = SLV_HEADERS;
    button_text_color = WHITE;
    build_type = BUILD_TYPE;

    _options = OptionState().state;
    _window_options = WindowOptions().state;
    _plot_options = PlotState().state;
    _marker_options = MarkerState().state;
    _trace_options = TraceState().state;
    _tab_options = TabState().state;
    _app_options = AppState().state;
    _warning_state = warningState().state;

    const ProgramFolders folders = ProgramFolders::current();
    directory = folders.user_data_directory();
    default_recordings_directory = folders.user_folder(QStringLiteral("recordings"));
    // Every GPS field gets an entry holding an invalid QVariant, so the keys exist before the
    // first fix and geolocation_callback only has to overwrite values.
    for (const QString& field : GPS_FIELDS())
        _geolocation.insert(field, QVariant());

    // The cast gives null without an application object or with a plain QCoreApplication;
    // screen_width then keeps its initial value, as it does when there is no primary screen.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            screen_width = screen->size().width();

    // After the mode chooser, before any panel: its reconnector hears broadcasts early.
    _connector = new DeviceConnector(this);
    // The first spectrum after failures ends them, for whoever showed them.
    connect(this, &SpecAController::capture_receive, this, [this] {
        // The flag limits the signal to the first spectrum after a failure. An empty text means
        // "recovered", which is why _report_capture_failure never sends an empty reason.
        if (_capture_failing) {
            _capture_failing = false;
            emit capture_failure(QString());
        }
    });
}

SpecAController::~SpecAController() {
    if (_files) {
        // The io side may reach back into the controller while closing its files.
        if (_files->exporting())
            _files->stop_csv_export();
        // unique_ptr::reset clears the pointer before it deletes the object, so calls that come
        // back during the deletion find _files null and the guards in the methods below hold. The
        // export is stopped earlier, while _files can still be reached.
        _files.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Dialogs and file seams

void SpecAController::set_dialogs(Dialogs* dialogs) {
    // The pointer is borrowed, not owned, so the object must outlive its use here. Passing null
    // brings back the console fallback of dialogs().
    _dialogs = dialogs;
}

Dialogs& SpecAController::dialogs() const {
    if (_dialogs)
        return *_dialogs;
    // The fallback is created on first need and then kept, so the returned reference stays valid
    // as long as the controller does. The const_cast is there because this accessor is const.
    if (!_console_dialogs)
        const_cast<SpecAController*>(this)->_console_dialogs = std::make_unique<ConsoleDialogs>();
    return *_console_dialogs;
}

void SpecAController::set_files(std::unique_ptr<ControllerFiles> files) {
    // Takes ownership and destroys any earlier implementation. While none is set, the methods that
    // start, play, save or load print a notice, whereas stop_csv_export and read_csv do nothing.
    _files = std::move(files);
}

namespace {
void no_files(const char* what) {
    console::notice(QStringLiteral("%1 IS NOT AVAILABLE IN THIS BUILD").arg(QLatin1String(what)));
}
} // namespace

bool SpecAController::start_csv_export(const QString& filename, const QString& comment) {
    if (!_files) {
        no_files("RECORDING");
        return false;
    }
    return _files->start_csv_export(filename, comment);
}

void SpecAController::stop_csv_export() {
    if (_files)
        _files->stop_csv_export();
}

void SpecAController::play_data() {
    if (!_files) {
        no_files("PLAYBACK");
        return;
    }
    _files->play_data();
}

void SpecAController::read_csv() {
    if (_files)
        _files->read_csv();
}

bool SpecAController::save_settings(const QString& path) {
    if (!_files) {
        no_files("SAVING SETTINGS");
        return false;
    }
    return _files->save_settings(path);
}

bool SpecAController::load_settings(const QString& path) {
    if (!_files) {
        no_files("LOADING SETTINGS");
        return false;
    }
    return _files->load_settings(path);
}

bool SpecAController::save_recording_app_state(const QString& name) {
    return save_settings(name + QStringLiteral(".config"));
}

// The companion file's name is the whole recording name plus the suffix, so "run.csv" looks for
// "run.csv.config". False means that no settings were loaded, and _attach_recording then
// broadcasts the stores itself.
bool SpecAController::load_recording_app_state(const QString& name) {
    const QString path = name + QStringLiteral(".config");
    if (!QFileInfo::exists(path))
        return false;
    if (!load_settings(path))
        return false;
    // Only a recording is played back: a live analyzer must never be marked as one.
    if (playing_from_file)
        apply_settings({{"playback", true}});
    return true;
}

// ---------------------------------------------------------------------------------------------
// Attachment and preset

void SpecAController::set_pause_capture_mode() {
    // Only the status changes; a capture already running is not aborted. _request_next_capture and
    // the retry timer read the status later and then ask for nothing more.
    _capture_status = QStringLiteral("pause");
}

void SpecAController::set_continuous_capture_mode() {
    _capture_status = QStringLiteral("continuous");
}

void SpecAController::decorate_properties(DeviceProperties& props, bool playback) {
    // Set before the properties are handed to SpecA_Defaults, so the defaults are computed from
    // properties that already carry the right mode.
    props.playback_mode = playback;
    props.SPECA_DEFAULTS = SpecA_Defaults(&props);
    props.SPECA_MODES = speca_modes();
}

// Returns true once the source has been accepted and the attachment scheduled, not when it is
// complete. False is returned before anything is detached, so the present source goes on.
bool SpecAController::set_device(std::shared_ptr<NRX> dut, const QString& filename) {
    const bool playback = !filename.isEmpty();
    qCDebug(lcController).noquote() << "attaching"
                                    << (playback ? "recording " + filename
                                        : dut    ? dut->device_id()
                                                 : QStringLiteral("nothing"));
    // A recording that cannot be played must not cost the operator the present source.
    if (playback) {
        if (!_files) {
            no_files("PLAYBACK");
            return false;
        }
        const QString error = _files->recording_error(filename);
        if (!error.isEmpty()) {
            qCWarning(lcController).noquote() << "recording not played:" << filename << error;
            dialogs().warning(QStringLiteral("Playback"), error);
            return false;
        }
    }
    bool after_playback = false;
    if (playing_from_file) {
        if (_files)
            _files->stop_playback();
        playing_from_file = false;
        after_playback = true;
    } else if (_dut) {
        // Re-attaching the analyzer we already hold (same serial) keeps its connection.
        if (playback || (dut && dut->serial() != _dut->serial())) {
            // Must be set before the disconnect: _connection_lost and _report_capture_failure both
            // test this flag, and without it a planned detach would be announced as a lost
            // analyzer. attach clears it again for the next source.
            _link_lost_reported = true; // a planned detach, not a lost link
            _dut->reset();
            _dut->disconnect();
        }
    }
    // The lambda holds its own share of dut, which keeps the analyzer alive during the wait. With
    // the controller as context object, the timer does not fire once the controller is gone.
    QTimer::singleShot(80, this, [this, dut, filename, playback, after_playback] {
        if (playback)
            _files->attach_recording(filename);
        else if (dut)
            attach(dut, QString(), after_playback);
    });
    return true;
}

void SpecAController::attach(std::shared_ptr<NRX> dut, const QString& filename,
                             bool after_playback) {
    if (!dut)
        return;
    const bool playback = !filename.isEmpty();
    // Old devices must not call back into processing any more, and the pairs they began are void.
    _sweep_device.reset();
    _capture_device.reset();
    _pairing.reset();
    _pair_chase = 0;
    // Signals are cut only when another analyzer takes over, and this has to happen before the
    // assignment below, which gives up the controller's share of the old one.
    if (_dut && _dut != dut)
        QObject::disconnect(_dut.get(), nullptr, this, nullptr);
    _dut = std::move(dut);
    _link_lost_reported = false;
    // Failures of the source before are not this one's.
    _capture_failing = false;
    // Both members are set before the branches below, because load_recording_app_state and
    // _finish_preset read playing_from_file and _attach_recording reads the file name.
    playing_from_file = playback;
    playback_filename = filename;
    const DevicePropertiesPtr props = _dut->properties();
    if (playback)
        _attach_recording(props);
    else
        _attach_device(props, after_playback);
}

void SpecAController::_attach_recording(const DevicePropertiesPtr& props) {
    const bool restored = load_recording_app_state(playback_filename);
    // Repeated after the companion file has been loaded, because without one, or when loading
    // fails, nothing has marked the state as playback yet.
    apply_settings({{"playback", true}});
    if (props)
        decorate_properties(*props, true);
    emit device_change(_dut.get());
    if (props) {
        // The upper limit depends on the RFE mode, so it is read only after the companion file has
        // had its chance to change that mode.
        _max_freq = props->max_tunable(_state->rfe_mode());
        _min_freq = props->MIN_FREQ;
    }
    apply_app_options({{"data_source", "playback"}, {"file_name", playback_filename}});
    // Without a companion file nothing has given the listeners made after the option defaults
    // their stores; the first record must find every display ready to draw.
    if (!restored) {
        emit options_change(OptionMap(_options), keys_of(_options));
        _broadcast_stores();
    }
    set_continuous_capture_mode();
}

void SpecAController::_attach_device(const DevicePropertiesPtr& props, bool after_playback) {
    apply_settings({{"playback", false}});
    apply_app_options({{"data_source", "dut"}, {"file_name", ""}});

    // Both helpers are given the raw pointer of _dut, so they must not outlive it. attach
    // therefore drops them before it replaces _dut. Their callbacks feed results to process_sweep
    // and process_capture.
    _sweep_device = std::make_unique<SweepDevice>(
        _dut.get(), [this](double fstart, double fstop, const QVector<double>& power) {
            process_sweep(fstart, fstop, power);
        });
    _capture_device = std::make_unique<CaptureDevice>(
        _dut.get(), [this](double fstart, double fstop, const CaptureData& data) {
            process_capture(fstart, fstop, data);
        });
    connect(_sweep_device.get(), &SweepDevice::failed, this, &SpecAController::_capture_failed);
    // A failed block also arrives as an absent result, which schedules the retry.
    connect(_capture_device.get(), &CaptureDevice::failed, this, [this](const QString& error) {
        console::notice("BLOCK CAPTURE FAILED: " + error);
        _report_capture_failure(error);
        _schedule_capture_retry();
    });
    // Queued: the report must never run inside the link's own failure handling, where a dialog's
    // event loop could let the device be released under it.
    connect(_dut.get(), &NRX::connection_lost, this, &SpecAController::_connection_lost,
            Qt::QueuedConnection);

    if (props) {
        // Properties and defaults are complete before device_change goes out, so listeners that
        // read them in their handlers find this analyzer's values.
        decorate_properties(*props, false);
        apply_settings(props->SPECA_DEFAULTS);
    }

    emit device_change(_dut.get());

    apply_app_options({{"phase_correction", false}, {"wideband_correction", false}});
    set_continuous_capture_mode();
    // The preset finishes synchronously here, so the limits below are read from the RFE mode it
    // leaves behind. It also schedules a capture start of its own after 50 ms.
    preset_all(true);

    if (props) {
        _max_freq = props->max_tunable(_state->rfe_mode());
        _min_freq = props->MIN_FREQ;
    }
    // Finds the first capture still running; the library refuses it and we report that.
    if (!after_playback)
        _schedule_capture_start(80);
}

void SpecAController::_connection_lost(const QString& error) {
    // Only the analyzer attached now counts, and only once: a planned detach or a reconnect that
    // replaced it is not a lost connection.
    if (!_dut || sender() != _dut.get() || _link_lost_reported || playing_from_file)
        return;
    // The check above wants the analyzer itself as the signal's sender, so this slot cannot be
    // called directly. The retry timer goes straight to _report_link_lost instead.
    _report_link_lost(error);
}

void SpecAController::_report_link_lost(const QString& error) {
    // Set first, so that handlers of device_lost that lead back here find the loss already
    // reported. Pausing before the signal keeps the retry timer from requesting captures on a dead
    // link.
    _link_lost_reported = true;
    // The lost link is the news; its failed captures are not.
    _capture_failing = false;
    set_pause_capture_mode();
    qCWarning(lcController).noquote() << "lost the analyzer:" << error;
    emit device_lost(error);
}

// While connecting, the preset completes before this returns. Otherwise a live analyzer is first
// told to abort, clear its sweep and flush, each step starting from the callback of the one
// before.
void SpecAController::preset_all(bool connecting) {
    if (connecting) {
        _finish_preset();
        return;
    }
    if (_dut && !playing_from_file) {
        // The callbacks may arrive after the analyzer has been released; the QPointer then reads
        // null and the rest of the chain is skipped.
        QPointer<NRX> dev = _dut.get();
        _dut->abort([dev] {
            if (!dev)
                return;
            dev->sweep_clear([dev] {
                if (dev)
                    dev->flush();
            });
        });
    }
    // The wait is a fixed time and does not depend on the abort chain, so the preset also
    // completes when a callback never comes or no analyzer is attached.
    QTimer::singleShot(600, this, [this] { _finish_preset(); });
}

void SpecAController::_finish_preset() {
    _window_options = WindowOptions().state;
    _plot_options = PlotState().state;
    _marker_options = MarkerState().state;
    _trace_options = TraceState().state;
    _tab_options = TabState().state;
    _app_options = AppState().state;

    // The keys of trace 0 stand for all traces, so this relies on every trace having the same set
    // of options.
    const QStringList trace_keys = keys_of(_trace_options.value(0));
    for (const auto& entry : IndexedOptions(_trace_options))
        emit trace_change(entry.first, IndexedOptions(_trace_options), trace_keys);

    OptionMap state_map;
    const DevicePropertiesPtr props = _dut ? _dut->properties() : nullptr;
    if (props) {
        // The defaults are normally filled in by decorate_properties at attachment; this covers
        // properties whose map is still empty.
        if (props->SPECA_DEFAULTS.isEmpty())
            props->SPECA_DEFAULTS = SpecA_Defaults(props.get());
        state_map = props->SPECA_DEFAULTS;
        state_map.insert("device_identifier", _dut->device_id());
    } else {
        state_map = SpecA_Defaults(nullptr);
    }
    _apply_complete_settings(state_map, playing_from_file);

    // All three values are stored before the single signal, so a listener reacting to one key does
    // not see the other two plots still on.
    _options.insert("iq_plots", false);
    _options.insert("persistence_plot", false);
    _options.insert("waterfall_plot", false);
    emit options_change(OptionMap(_options), {"waterfall_plot", "persistence_plot", "iq_plots"});

    apply_settings({{"rbw_auto", true}});
    emit preset_in_progress();

    if (_sweep_device)
        _sweep_device->sweep_status_reset();
    set_continuous_capture_mode();
    _schedule_capture_start(50);
}

void SpecAController::_schedule_capture_start(int delay_ms) {
    // This is a count rather than a flag because starts can overlap. Connecting schedules one at
    // 50 ms and another at 80 ms: the count goes to 2, drops to 1 when the first fires and to 0
    // with the second, so settling() holds until both are through.
    ++_starts_scheduled;
    QTimer::singleShot(delay_ms, this, [this] {
        // Lowered before the call, so code reached from start_capture no longer counts this start
        // as pending.
        --_starts_scheduled;
        start_capture();
    });
}

bool SpecAController::settling() const {
    // Covers only planned starts and mode switches. A running capture or a waiting retry does not
    // count here; capture_in_flight includes those but leaves out mode switching.
    return _starts_scheduled > 0 || (AUTOMODE && AUTOMODE->switching());
}

bool SpecAController::capture_in_flight() const {
    return _starts_scheduled > 0 || (_retry_timer && _retry_timer->isActive()) ||
           (_sweep_device && _sweep_device->is_running()) ||
           (_capture_device && _capture_device->is_running());
}

void SpecAController::_capture_failed(const QString& error) {
    console::notice(QStringLiteral("SWEEP FAILED: ") + error);
    _report_capture_failure(error);
    // The failed sweep will deliver no half for its spur pair, so the pairing is told before the
    // retry is scheduled.
    _pairing.dropped();
    _schedule_capture_retry();
}

void SpecAController::_report_capture_failure(const QString& error) {
    // A link that closed is a lost link (or one replaced on purpose), told of on its own.
    if (!_dut || !_dut->is_connected() || _link_lost_reported)
        return;
    _capture_failing = true;
    // An empty text would be read as the end of the failures, so a missing reason is replaced by
    // words.
    emit capture_failure(error.isEmpty() ? QStringLiteral("no reason given") : error);
}

void SpecAController::_schedule_capture_retry() {
    if (!_retry_timer) {
        _retry_timer = new QTimer(this);
        _retry_timer->setSingleShot(true);
        connect(_retry_timer, &QTimer::timeout, this, [this] {
            // Conditions are tested when the timer fires, since the user may have paused, started
            // a playback or lost the analyzer during the wait.
            if (_capture_status != QLatin1String("continuous") || playing_from_file || !_dut)
                return;
            if (_dut->is_connected())
                start_capture();
            else if (!_dut->is_bare() && !_link_lost_reported)
                // Every way a link can end must reach the operator, also one the link itself
                // did not announce.
                _report_link_lost(QStringLiteral("the analyzer no longer answers"));
        });
    }
    // Starting an active timer restarts it, so several failures close together lead to one retry,
    // counted from the last of them.
    _retry_timer->start(CAPTURE_RETRY_MS);
}

// ---------------------------------------------------------------------------------------------
// Capture requests

void SpecAController::start_capture(bool single) {
    if (single)
        _pair_chase = 0;
    if (!_state)
        return;
    // Playback asks for the next record and never touches the capture devices, which attach has
    // released.
    if (playing_from_file) {
        read_csv();
        return;
    }
    if (_state->sweeping())
        read_sweep();
    else
        read_block();
}

void SpecAController::user_xrange_changed(double start, double stop) {
    // Only the latest range is kept, and no capture is started. The next block or sweep request
    // applies it, so a fast drag costs one settings change per capture instead of one per mouse
    // move.
    _pending_user_xrange = std::make_pair(start, stop);
}

void SpecAController::_apply_pending_xrange() {
    if (!_pending_user_xrange)
        return;
    auto [start, stop] = *_pending_user_xrange;
    // Cleared before the settings are applied, so a capture request made by a listener does not
    // apply the same range again, and an invalid range is reported once.
    _pending_user_xrange.reset();
    // A pan past the analyzer's range shows what it can capture, not a refused window.
    if (_state->has("fstartmin"))
        start = std::max(start, _state->fstartmin());
    if (_state->has("fstopmax"))
        stop = std::min(stop, _state->fstopmax());
    const DevicePropertiesPtr props = _dut ? _dut->properties() : nullptr;
    const double step = props && props->TUNING_RESOLUTION > 0 ? props->TUNING_RESOLUTION : 1.0;
    if (!(stop > start) || !std::isfinite(start) || !std::isfinite(stop)) {
        console::notice(
            QStringLiteral("IGNORING FREQUENCY RANGE %1 TO %2: STOP MUST BE ABOVE START")
                .arg(start)
                .arg(stop));
        return;
    }
    // The centre is rounded down to the tuning grid while the width is kept. With a step of 10, a
    // range of 100 to 205 has its middle at 152.5, giving a centre of 150, a span of 105 and a
    // window of 97.5 to 202.5.
    const double center = std::floor(((start + stop) / 2.0) / step) * step;
    const double span = stop - start;
    // The whole window moves together: block captures draw on fstart/fstop, and the channel-power
    // region and the mode choice read them too.
    apply_settings({{"center", center},
                    {"span", span},
                    {"fstart", center - span / 2.0},
                    {"fstop", center + span / 2.0}});
}

void SpecAController::read_block() {
    if (!_capture_device)
        return;
    // Has to come before the settings are read, or this request would still use the old centre and
    // span.
    _apply_pending_xrange();
    OptionMap settings = _state->device_settings();
    settings.insert("decimation", _state->get("decimation"));
    settings.insert("fshift", _state->get("fshift"));
    settings.insert("rfe_mode", _state->rfe_mode());
    // An empty function takes away the callback that read_sweep installed; the next sweep request
    // sets it again.
    if (_sweep_device)
        _sweep_device->set_geolocation_callback({});
    double freq = _state->center();
    const bool shifted = _pairing.next_shifted(_app_options.value("spur_mitigation").toBool());
    if (shifted) {
        // The shift is worked out for the displayed window, or for centre plus and minus half the
        // span when the state has no edges: centre 100 and span 20 give 90 to 110. Only the tuned
        // frequency moves; the state's centre stays as it is.
        const bool window = _state->has("fstart") && _state->has("fstop");
        const double half = _state->span() / 2.0;
        _spur_shift = get_spur_shift(window ? _state->fstart() : _state->center() - half,
                                     window ? _state->fstop() : _state->center() + half)
                          .first;
        freq += _spur_shift;
    }
    settings.insert("freq", freq);
    qCDebug(lcController) << "block request at" << freq << "Hz, RBW" << _state->rbw() << "Hz,"
                          << _state->rfe_mode() << "decimation" << _state->get_decimation();
    try {
        _capture_device->capture_time_domain(_state->rfe_mode(), freq, _state->rbw(), settings,
                                             was_sweeping || full_reconfigure);
    } catch (const CaptureDeviceError&) {
        console::boxed_notice(
            QStringLiteral("xx INITIATED OVERLAPPING BLOCK CAPTURE ... IGNORING xx"));
        return;
    }
    // Reached only when the device took the request. After a refused overlap the pairing is not
    // advanced, and both flags keep their values, so the next accepted block still gets its full
    // reconfiguration.
    _pairing.requested(shifted);
    full_reconfigure = false;
    was_sweeping = false;
}

void SpecAController::read_sweep() {
    if (!_sweep_device)
        return;
    _apply_pending_xrange();
    OptionMap settings = _state->device_settings();
    settings.remove("iq_output_path");
    settings.remove("trigger");
    _sweep_device->set_geolocation_callback(
        [this](const OptionMap& fields) { geolocation_callback(fields); });
    // Reference and gain go to the analyzer as direct commands ahead of the sweep, and are then
    // removed from the settings so that the sweep request does not carry them as well.
    if (_dut) {
        const QVariant pll = settings.value("pll_reference");
        if (pll.isValid())
            _dut->pll_reference(pll.toString());
        const QVariant gain = settings.value("psfm_gain");
        if (gain.isValid())
            _dut->psfm_gain(gain.toString());
    }
    settings.remove("pll_reference");
    settings.remove("psfm_gain");
    settings.insert("detector", resolution::detector_name(
                                    detector_choice::for_sweep(_plot_options, _app_options)));

    const double center = _state->center();
    const double half = _state->span() / 2.0;
    // The window is cut to the analyzer's range: centre 100 and span 40 give 80 to 120, and a
    // lower limit of 90 makes that 90 to 120. A shifted request moves both edges and is cut again,
    // so it can be narrower than its unshifted partner.
    double start = std::max(center - half, _min_freq);
    double stop = std::min(center + half, _max_freq);
    const bool shifted = _pairing.next_shifted(_app_options.value("spur_mitigation").toBool());
    if (shifted) {
        _spur_shift = get_spur_shift(start, stop).first;
        start = std::max(start + _spur_shift, _min_freq);
        stop = std::min(stop + _spur_shift, _max_freq);
    }
    try {
        qCDebug(lcController) << "sweep request" << start << "to" << stop << "Hz, RBW"
                              << _state->rbw() << "Hz";
        _sweep_device->capture_power_spectrum(start, stop, _state->rbw(), settings,
                                              _state->rfe_mode());
    } catch (const SweepDeviceError&) {
        console::boxed_notice(QStringLiteral("xx INITIATED OVERLAPPING SWEEP ... IGNORED xx"));
        return;
    }
    _pairing.requested(shifted);
    // Tells the next read_block that the analyzer was last set up for sweeping and needs a full
    // reconfiguration.
    was_sweeping = true;
}

void SpecAController::_request_next_capture() {
    // Keeps the loop going in continuous mode; in any other status the chain of captures ends
    // here.
    if (_capture_status == QLatin1String("continuous"))
        start_capture();
}

void SpecAController::geolocation_callback(const OptionMap& geolocation) {
    // New fields are merged into the stored ones, so a field missing from this report keeps its
    // last value. The state and a running export both receive the merged map.
    for (const auto& e : geolocation)
        _geolocation.insert(e.first, e.second);
    apply_settings({{"geolocation", QVariant::fromValue(_geolocation)}});
    if (_files && _files->exporting())
        _files->write_geo(_geolocation);
}
