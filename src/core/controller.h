#pragma once
// SpecAController: the only writer of the analyzer state and the option stores, owner of the
// capture loop and source of every broadcast the panels redraw from. Frequencies in Hz, powers in
// dBm, delays in ms. GUI thread only: device results, timers and broadcasts all run there.
//
// Broadcasts are synchronous and nested (a listener may call an apply operation; that broadcast
// completes before the outer one reaches the remaining listeners) and reach listeners in
// connection order; connect with direct connections only. AutoMode connects first, in the
// constructor.
//
// Signal arguments:
//  - device_change(NRX*): the attached device, or for a recording the bare device carrying its
//    property set. The controller keeps it alive (shared with whoever attached it) until the next
//    attachment; dut_ptr() gives the shared pointer to keep it longer.
//  - state records are the live shared record (SpecAStatePtr); option stores are fresh top-level
//    copies (const refs to them are valid during the call only: copy what you keep).
//  - capture_receive(state, freq, data_pkt, power, usable_bins, segments): data_pkt and
//    usable_bins are null for sweeps and playback; segments is always absent.
//
// Seams for recordings and settings files (src/io): see controller_files.h. The io code installs
// its ControllerFiles with set_files(); the recording operations below forward to it, capture
// processing writes every broadcast spectrum through it while exporting, set_device(nullptr,
// filename) detaches the current source and calls attach_recording() 80 ms later, which attaches
// the recording through attach(); start_capture() during playback calls read_csv(), which hands
// each record to play_record(). Settings files restore through restore_configuration().
// The recording time limit runs after every processed capture (check_recording_time_limit()).

#include "core/controller_files.h"
#include "core/dialogs.h"
#include "core/spur_pairing.h"
#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/data_packet.h"
#include "device/nrx.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

class AutoMode;
class DeviceConnector;
class SweepDevice;
class CaptureDevice;
class QTimer;

// Spur-mitigation tuning shifts and bandwidths (Hz) and the default spur threshold (dBm).
constexpr double SPUR_SHIFT = 1500000.0;
constexpr double SPUR_SHIFT_HDR = 3000.0;
constexpr double SPUR_SHIFT_DEC = 100000.0;
constexpr double SPUR_BW_HDR = 3000.0;
constexpr double SPUR_BW_DEC = 100000.0;
constexpr int DEFAULT_SPUR_LEVEL = -20;
// Delay (ms) before a failed capture is requested again.
constexpr int CAPTURE_RETRY_MS = 100;
// Shortest time (ms) between two changes of the state's location from block captures.
constexpr int LOCATION_INTERVAL_MS = 250;
inline const QString BUILD_TYPE = QStringLiteral("SLV");
// The GPS fields of the controller's geolocation map, in its order (the protocol's GPS table).
const QStringList& GPS_FIELDS();

class SpecAController : public QObject {
    Q_OBJECT
public:
    // app and main_window are only stored for the panels that read them (either may be null);
    // the controller becomes a child of main_window when one is given.
    SpecAController(QObject* app, QObject* main_window, bool developer_mode = false,
                    bool modes_menu = false);
    ~SpecAController() override;

    // The general option that says whether the attached analyzer applies its flattening vectors;
    // switching it switches the analyzer.
    static constexpr const char* FLATTENING_OPTION = "flattening";

    // --- Capture loop ------------------------------------------------------------------------
    void set_pause_capture_mode();
    void set_continuous_capture_mode();
    // "continuous" or "pause".
    QString capture_status() const { return _capture_status; }
    // Requests one capture now (a sweep or a block by the capture mode; a playback step during
    // playback). Does not look at the status: while paused it takes exactly one capture.
    void start_capture(bool single = false);
    // True while a capture or sweep is out or a capture start or retry is scheduled; once it is
    // false while paused, no capture arrives by itself (an attachment or a preset in progress
    // schedules its own start).
    bool capture_in_flight() const;
    // The window's own reactions to the last change are still due: a mode switch of the
    // automatic mode choice, or a capture start it scheduled.
    bool settling() const;
    // Detaches whatever is attached and, 80 ms later, attaches the device or (with a non-empty
    // playback_filename) the recording. A recording that cannot be played (no complete record)
    // is refused before anything is detached: the operator is told and false returned.
    bool set_device(std::shared_ptr<NRX> dut = nullptr, const QString& playback_filename = {});
    // Attaches a source now (set_device calls it once the previous source is detached): a live
    // device, or with a recording's file name the bare device carrying the recorded model's
    // property set. after_playback: a live device replacing a recording (no second start).
    void attach(std::shared_ptr<NRX> dut, const QString& playback_filename = {},
                bool after_playback = false);
    // Adds what this program keeps in a device's property set: its factory defaults, its capture
    // modes and whether it stands for a recording.
    static void decorate_properties(DeviceProperties& props, bool playback);
    // Factory settings; the operator's preset (connecting false) first cleans the device up and
    // finishes 600 ms later.
    void preset_all(bool connecting = false);
    // A frequency range to capture; applied at the next capture request.
    void user_xrange_changed(double start, double stop);
    // Gives a widget the fixed width w and/or the fixed height h (minimum and maximum both set;
    // negative sizes count as 0); an absent size is left as it is. A template so that the core
    // needs no widget library: any type with QWidget's fixed-size setters will do. GUI thread.
    template <class Widget>
    void resize_Widgets(Widget* widget, std::optional<int> w = std::nullopt,
                        std::optional<int> h = std::nullopt) const {
        constexpr int LARGEST = (1 << 24) - 1; // QWIDGETSIZE_MAX
        if (!widget)
            return;
        if (w)
            widget->setFixedWidth(std::clamp(*w, 0, LARGEST));
        if (h)
            widget->setFixedHeight(std::clamp(*h, 0, LARGEST));
    }
    // GPS fields reported by the sweep device.
    void geolocation_callback(const OptionMap& geolocation);

    // --- Capture processing (device-library callbacks; public for tests and benchmarks) ------
    // NaN fstart/fstop or a data without `present` is an absent result.
    void process_capture(double fstart, double fstop, const CaptureData& data);
    void process_sweep(double fstart, double fstop, const QVector<double>& data);
    // (shift in Hz, spur points) for a window.
    std::pair<double, int> get_spur_shift(double fstart, double fstop) const;
    void detect_saturation(const QVector<double>& pow_data, double ref_offset);
    // Stops a time-limited recording whose end time has come.
    void check_recording_time_limit();

    // --- Restoring a whole configuration (settings files) ------------------------------------
    // Everything a settings file restores, converted and checked: the state map and the stores'
    // entries (only the keys the file held).
    struct Configuration {
        OptionMap state;
        OptionMap general, window, plot, app;
        IndexedOptions markers, traces;
    };
    // Applies a configuration and broadcasts it. Whether the source is live or a recording (and
    // whether one is being written) follows what is attached, never the file; state fields the
    // file does not hold keep their values.
    void restore_configuration(const Configuration& config);
    // General options a settings file never carries: they are left out of the files written and
    // ignored when a file holds them.
    static const QStringList& OPERATOR_ONLY_OPTIONS();
    // The options of a file without those, telling the operator (console and an information
    // box, after the load) when there were any.
    OptionMap without_operator_options(const OptionMap& general);
    // One recorded spectrum played back: record properties as CSVReader gives them (fstart,
    // fstop, timestamp, geolocation) and its values in dBm; the window follows the record.
    void play_record(const QVector<double>& values, const OptionMap& properties);

    // --- Change operations (ordered change lists: apply_settings({{"center", c}})) -----------
    void apply_settings(const OptionMap& changes);
    void apply_device_settings(const OptionMap& changes);
    // carried: fields set in the new record without counting as changes.
    void _apply_complete_settings(const OptionMap& state_json, bool playback,
                                  const OptionMap& carried = {});
    void apply_options(const OptionMap& changes);
    void apply_plot_options(const OptionMap& changes);
    void apply_window_options(const OptionMap& changes);
    void apply_tab_options(const OptionMap& changes);
    void apply_app_options(const OptionMap& changes);
    void apply_marker_options(int marker, QStringList keys, QVariantList values);
    void apply_trace_options(int trace, const QStringList& keys, const QVariantList& values);
    void emit_warning(const OptionMap& changes);
    void preset_markers();
    OptionMap get_options() const { return _options; }

    // --- Read access --------------------------------------------------------------------------
    SpecAStatePtr state() const { return _state; }
    const OptionMap& plot_options() const { return _plot_options; }
    const OptionMap& window_options() const { return _window_options; }
    const OptionMap& tab_options() const { return _tab_options; }
    const OptionMap& app_options() const { return _app_options; }
    const IndexedOptions& marker_options() const { return _marker_options; }
    const IndexedOptions& trace_options() const { return _trace_options; }
    const OptionMap& warning_state() const { return _warning_state; }
    NRX* dut() const { return _dut.get(); }
    std::shared_ptr<NRX> dut_ptr() const { return _dut; }
    AutoMode* automode() const { return AUTOMODE; }
    // Connects analyzers and hands them over (owned by the controller).
    DeviceConnector* connector() const { return _connector; }
    bool is_loading_config() const { return _loading_config; }
    double max_freq() const { return _max_freq; }
    double min_freq() const { return _min_freq; }
    OptionMap geolocation() const { return _geolocation; }

    // --- Dialogs -----------------------------------------------------------------------------
    // Installs the window's dialogs (not owned; must outlive the controller or be reset).
    // Without one, ConsoleDialogs answers.
    void set_dialogs(Dialogs* dialogs);
    Dialogs& dialogs() const;

    // --- Recordings and settings files (forwarded to the installed ControllerFiles) ----------
    void set_files(std::unique_ptr<ControllerFiles> files);
    ControllerFiles* files() const { return _files.get(); }
    bool start_csv_export(const QString& filename, const QString& comment = {});
    void stop_csv_export();
    void play_data();
    void read_csv();
    bool save_settings(const QString& path);
    bool load_settings(const QString& path);
    bool save_recording_app_state(const QString& name);
    bool load_recording_app_state(const QString& name);
    void set_default_settings_directory(const QString& folder) {
        default_settings_directory = folder;
    }
    QString get_default_settings_directory() const { return default_settings_directory; }

    // --- Fields the panels read directly -------------------------------------------------------
    bool playing_from_file = false;
    // The analyzer is lent to the demodulator: the window's settings cannot reach it meanwhile.
    bool analyzer_lent = false;
    QString playback_filename;
    bool was_sweeping = false;
    bool full_reconfigure = false;
    // Time stamp of the last played record (text as recorded).
    QString time_stamp;
    QString directory; // folder of the program (the user's data folder once installed)
    QString default_recordings_directory; // directory + "recordings"
    QString default_settings_directory;   // set by the main window
    bool developer_mode = false;
    bool modes_menu_on = false;
    int screen_width = 1920;
    QObject* app = nullptr;
    QObject* mainwindow = nullptr;
    AutoMode* AUTOMODE = nullptr;

    // Look attributes: names without suffix are style-sheet texts "rgb(r,g,b)", *_num colours.
    QString widget_color, border_color, label_color, widget_border_color, widget_button_color;
    QString control_color, selected_widget, unselected_widget, preset_color, header_color;
    QString button_text_color;
    QColor widget_color_num, label_color_num, widget_button_color_num, selected_widget_num;
    QColor unselected_widget_num, preset_color_num;
    int widget_border_length = 1;
    QString build_type = BUILD_TYPE;

signals:
    void device_change(NRX* dut);
    void capture_receive(const SpecAStatePtr& state, const QVector<double>& freq,
                         const DataPacket* data_pkt, const QVector<double>& power,
                         const UsableBins* usable_bins, const QVariant& segments);
    void state_change(const SpecAStatePtr& state, const QStringList& changed);
    void options_change(const OptionMap& state, const QStringList& changed);
    void plot_change(const OptionMap& state, const QStringList& changed);
    void window_change(const OptionMap& state, const QStringList& changed);
    void marker_change(int marker, const IndexedOptions& state, const QStringList& changed);
    void trace_change(int trace, const IndexedOptions& state, const QStringList& changed);
    void tab_change(const OptionMap& state, const QStringList& changed);
    void app_change(const OptionMap& state, const QStringList& changed);
    void warning_change(const OptionMap& state, const QStringList& changed);
    void preset_in_progress();
    // The attached analyzer's link broke (queued after the link's own handling, once per
    // attachment; never for a planned detach). Capturing is paused already.
    void device_lost(const QString& error);
    // Captures keep failing (error: the last failure's reason), or arrive again after failing
    // (error empty; once). Capturing retries by itself meanwhile.
    void capture_failure(const QString& error);

private:
    void _attach_device(const DevicePropertiesPtr& props, bool after_playback);
    void _attach_recording(const DevicePropertiesPtr& props);
    // trace_change, marker_change, plot_change, window_change and app_change with every key.
    void _broadcast_stores();
    void _connection_lost(const QString& error);
    void _report_link_lost(const QString& error);
    void _finish_preset();
    void _request_next_capture();
    void _apply_pending_xrange();
    void read_block();
    void read_sweep();
    void _state_changed(const SpecAStatePtr& state, const QStringList& changed);
    // The spur step of a capture over [start, stop]: the spectrum to broadcast (mitigated when
    // mitigation is on), or nothing while its pair is incomplete.
    std::optional<QVector<double>> _spur_step(const QVector<double>& spectrum, double start,
                                              double stop, bool block);
    // After a processed capture that showed nothing while paused: take the pair's other member.
    void _complete_pair(bool shown);
    void _write_record(double fstart, double fstop, const QVector<double>& spectrum, bool geo);
    void _schedule_capture_start(int delay_ms);
    // A capture or sweep failed: tell the console and, while continuous on an open link, try
    // again after CAPTURE_RETRY_MS (never at once: a refusal comes back at once and would spin).
    void _capture_failed(const QString& error);
    // A failure that capturing retries past: told to whoever shows the operator why.
    void _report_capture_failure(const QString& error);
    void _schedule_capture_retry();
    // A block's moved location into the state, and the end of the interval after it.
    void _apply_block_location();
    void _location_interval_ended();

    QString _capture_status = QStringLiteral("continuous");
    SpecAStatePtr _state;
    std::shared_ptr<NRX> _dut;
    std::unique_ptr<SweepDevice> _sweep_device;
    std::unique_ptr<CaptureDevice> _capture_device;

    OptionMap _options;
    OptionMap _window_options;
    OptionMap _plot_options;
    IndexedOptions _marker_options;
    IndexedOptions _trace_options;
    OptionMap _tab_options;
    OptionMap _app_options;
    OptionMap _warning_state;

    SpurPairing _pairing;
    // Captures taken while paused to complete a mitigation pair, so a single capture ends with
    // one spectrum on screen; bounded so a window that keeps changing cannot loop.
    int _pair_chase = 0;
    // Frequency axis of the last broadcast, reused while the window stays the same.
    QVector<double> _freq_axis;
    double _spur_shift = 0.0;
    double _ref_level = 0.0;
    double _max_freq = 0.0;
    double _min_freq = 0.0;
    std::optional<std::pair<double, double>> _pending_user_xrange;
    // Coalesces the retries of a failed capture: one restart however many failures report it.
    QTimer* _retry_timer = nullptr;
    // Capture starts scheduled and not yet run.
    int _starts_scheduled = 0;
    OptionMap _geolocation;
    // Block readings of the location reach the state at most once per LOCATION_INTERVAL_MS: the
    // timer runs from the last such change, and at its end takes the newest reading if it moved
    // meanwhile. `_location_shown` is what the blocks last put in the state; `_location_pending`
    // says a moved reading waits.
    QTimer* _location_timer = nullptr;
    OptionMap _location_shown;
    bool _location_pending = false;
    bool _loading_config = false;
    // The attached analyzer's loss was reported (or its detach was planned).
    bool _link_lost_reported = false;
    // The last capture failed and no spectrum has arrived since.
    bool _capture_failing = false;

    DeviceConnector* _connector = nullptr;
    std::unique_ptr<ControllerFiles> _files;
    Dialogs* _dialogs = nullptr;
    std::unique_ptr<Dialogs> _console_dialogs;
};
