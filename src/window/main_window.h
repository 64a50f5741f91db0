#pragma once
// MainWindow: the application's top-level window. Owns the controller and the main panel, carries
// the menu bar, runs the sequence that connects one analyzer (connect, load flattening, hand the
// device to the controller, then show itself) and keeps its title in step with the device or
// recording. Closing it ends the program. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/properties.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>

class DeviceConnector;
class DiscoveryWidget;
class Dialogs;
class MainMenus;
class MainPanel;
class NRX;
class QAction;
class QLabel;
class Reconnector;
class RemoteServer;
class MonitorHooks;
class SpecAController;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int MINIMUM_WIDTH = 750;  // px
    static constexpr int MINIMUM_HEIGHT = 760; // px
    static constexpr int X_POS = 30;
    static constexpr int Y_POS = 30;
    static constexpr int START_DELAY_MS = 300;
    static constexpr int SHOW_DELAY_MS = 200;
    static constexpr int MAXIMISE_CHECK_MS = 100;

    // A null address or playback file means none was given. The window stays hidden until the
    // connection sequence (started 300 ms later) finishes or the device dialog is cancelled.
    MainWindow(const QString& address, const QString& playback_file, bool developer_menu,
               bool modes_menu, QObject* app, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Connects to `ipaddress` (connect true), or handles a cancelled device dialog (false).
    void open_device(const QString& ipaddress, bool connect);
    void open_device_dialog();
    // Pauses capturing and disconnects the current device (before another program takes it).
    void close_device();
    void update_title(bool isRecording = false);
    // The title for a device identifier ("maker,model,serial,firmware"), address and phrase; a
    // null text when there is no identifier and no recording (the title is then left alone).
    // disconnected: the analyzer's link was lost (the title says so until the next device).
    static QString title_text(const QString& device_id, const QString& address, bool isRecording,
                              bool disconnected = false);
    void connected_device_info();
    void internal_digitizer(bool checked);
    void external_digitizer(bool checked);

    SpecAController* controller() const { return _controller; }
    MainPanel* main_panel() const { return _main_panel; }
    MainMenus* menus() const { return _menus; }
    // Brings a lost analyzer back while the "auto_reconnect" option is on.
    Reconnector* reconnector() const { return _reconnector; }
    // The remote-control port (listening only while its options say so).
    RemoteServer* remote_server() const { return _remote; }
    MonitorHooks* monitor_hooks() const { return _monitor_hooks; }
    // The line at the window's foot that tells of a lost and recovered link.
    QString link_status() const;
    // The device object of the latest connection attempt (null before the first).
    NRX* dut() const;
    QString device_address() const { return _device_address; }
    QString device_id() const { return _device_id; }
    // The device dialog currently open, if any.
    DiscoveryWidget* discovery_widget() const;
    bool reconnecting() const { return _reconnecting; }
    void set_reconnecting(bool on) { _reconnecting = on; }
    // The last application and marker options heard from the controller.
    const OptionMap& app_options() const { return _app_options; }
    QString default_settings_directory() const { return _default_settings_directory; }

    // The dialogs the window and its controller raise; the window's own real dialogs unless a
    // test installs others (not owned; must outlive the window).
    Dialogs& dialogs() const;
    void set_dialogs(Dialogs* dialogs);

    // True once the window has been closed (the event loop is then told to end).
    bool was_closed() const { return _closed; }
    // The exit status the close asks for: 0, or 1 after a failed connection.
    int exit_status() const { return _exit_status; }

signals:
    // The connection sequence ended: the device is handed over (true) or failed (false).
    void connection_finished(bool ok);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void device_changed(NRX* dut);
    void state_changed(const SpecAStatePtr& state, const QStringList& changed);
    void marker_changed(int marker, const IndexedOptions& state, const QStringList& changed);
    void app_changed(const OptionMap& state, const QStringList& changed);
    void start();
    void show_window();
    void attached(const std::shared_ptr<NRX>& dut, const QString& address);
    void connection_failed(const QString& ipaddress, const QString& error);
    void connection_retrying(const QString& ipaddress, const QString& error);
    // The attached analyzer's link broke (reported by the controller, queued): the title and
    // the operator are told; capturing is paused already.
    void connection_lost(const QString& error);
    void start_playback(const QString& filename);
    void reconnect_waiting(int wait_ms, int attempt);
    void reconnected(const std::shared_ptr<NRX>& dut);
    void show_link_status(const QString& text);
    // Captures keep failing (or, with an empty error, arrive again): the foot line says why.
    void capture_failure(const QString& error);
    void update_digitizer_entries();

    SpecAController* _controller = nullptr;
    MainPanel* _main_panel = nullptr;
    MainMenus* _menus = nullptr;
    DeviceConnector* _connector = nullptr;
    Reconnector* _reconnector = nullptr;
    RemoteServer* _remote = nullptr;
    MonitorHooks* _monitor_hooks = nullptr;
    QLabel* _link_status = nullptr;
    DevicePropertiesPtr _dut_prop;
    QString _device_address;
    QString _device_id;
    QString _playback_file;
    // "HH:mm:ss: reason" of the last capture failure shown.
    QString _last_capture_failure;
    bool _reconnecting = false;
    bool _disconnected = false;
    bool _closed = false;
    int _exit_status = 0;
    IndexedOptions _marker_options;
    OptionMap _app_options;
    SpecAStatePtr _state;
    QString _default_settings_directory;
    QPointer<DiscoveryWidget> _discovery;
    QPointer<QWidget> _device_dialog;
    std::unique_ptr<Dialogs> _window_dialogs;
    Dialogs* _dialogs = nullptr;
};
