#include "window/main_window.h"

#include "core/controller.h"
#include "core/device_connector.h"
#include "core/gui_config.h"
#include "core/program_folders.h"
#include "core/reconnector.h"
#include "device/nrx.h"
#include "displays/plot_widget.h"
#include "displays/trace.h"
#include "io/recording_session.h"
#include "monitor/monitor.h"
#include "remote/remote_server.h"
#include "tools/device_dialog.h"
#include "tools/discovery_widget.h"
#include "widgets/colors.h"
#include "widgets/gui_style.h"
#include "window/dialogs.h"
#include "window/main_panel.h"
#include "window/menus.h"
#include "window/monitor_hooks.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTime>
#include <QTimer>

Q_LOGGING_CATEGORY(lcWindow, "vantra.window")

namespace {

// Marker moves by key; other keys are left to the focused widget.
QString hotkey_action(int key) {
    switch (key) {
    case Qt::Key_Left:
        return QStringLiteral("point_left");
    case Qt::Key_Right:
        return QStringLiteral("point_right");
    // An empty name tells keyPressEvent that the key is not a marker move.
    default:
        return QString();
    }
}

} // namespace

MainWindow::MainWindow(const QString& address, const QString& playback_file, bool developer_menu,
                       bool modes_menu, QObject* app, QWidget* parent)
    : QMainWindow(parent), _playback_file(playback_file),
      _window_dialogs(std::make_unique<WindowDialogs>()), _dialogs(_window_dialogs.get()) {
    setObjectName("main_window");
    setStyleSheet(
        QStringLiteral("QMainWindow { background-color: %1; }").arg(MAIN_PANEL_BACKGROUND));
    resize(MINIMUM_WIDTH, MINIMUM_HEIGHT);
    move(X_POS, Y_POS);
    setMinimumWidth(MINIMUM_WIDTH);

    _marker_options = MarkerState().state;

    _controller = new SpecAController(app, this, developer_menu, modes_menu);
    _controller->set_dialogs(_dialogs);
    RecordingSession::install(_controller);
    // Before the panels, so the monitor judges each capture ahead of them and they find it.
    new Monitor(_controller);

    setWindowIcon(QIcon(resource_path(QStringLiteral("solvane_logo.png"))));

    connect(_controller, &SpecAController::device_change, this, &MainWindow::device_changed);
    connect(_controller, &SpecAController::state_change, this, &MainWindow::state_changed);
    connect(_controller, &SpecAController::marker_change, this, &MainWindow::marker_changed);
    connect(_controller, &SpecAController::app_change, this, &MainWindow::app_changed);
    connect(_controller, &SpecAController::device_lost, this, &MainWindow::connection_lost);
    connect(_controller, &SpecAController::capture_failure, this, &MainWindow::capture_failure);

    _connector = _controller->connector();
    _reconnector = _connector->reconnector();
    connect(_connector, &DeviceConnector::attached, this, &MainWindow::attached);
    connect(_connector, &DeviceConnector::failed, this, &MainWindow::connection_failed);
    connect(_connector, &DeviceConnector::retrying, this, &MainWindow::connection_retrying);
    connect(_reconnector, &Reconnector::waiting, this, &MainWindow::reconnect_waiting);
    connect(_reconnector, &Reconnector::reconnected, this, &MainWindow::reconnected);

    _default_settings_directory = ProgramFolders::current().user_folder(QStringLiteral("settings"));
    _controller->set_default_settings_directory(_default_settings_directory);

    _menus = new MainMenus(this, developer_menu, modes_menu);

    _main_panel = new MainPanel(_controller, this);
    _monitor_hooks = new MonitorHooks(this, _controller, _main_panel->plot());
    _remote = new RemoteServer(_controller, this);
    // What a trace shows on the plot, so a script reads the same numbers as the operator.
    _remote->set_trace_reader([this](int trace) -> RemoteSession::TracePoints {
        const std::vector<Trace*>& traces = _main_panel->plot()->traces();
        if (trace < 0 || trace >= static_cast<int>(traces.size()))
            return {};
        const Trace* shown = traces[static_cast<std::size_t>(trace)];
        return {shown->freq_range(), shown->data()};
    });
    // Only now does every listener exist to hear the menu's option defaults.
    _menus->apply_option_defaults(RemoteServer::option_defaults());
    _device_address = address;
    _device_id.clear();
    update_title();
    setCentralWidget(_main_panel);
    setWindowState(Qt::WindowMaximized);
    QTimer::singleShot(START_DELAY_MS, this, &MainWindow::start);

    auto* device_info = new DeviceDialog(_controller, this);
    device_info->resize(300, 300);
    device_info->hide();
    _device_dialog = device_info;
    _dut_prop.reset();
    _reconnecting = false;
}

MainWindow::~MainWindow() {
    // The panels hold the controller; they go first, so none of them outlives it.
    delete _main_panel;
    _main_panel = nullptr;
    // The controller answers through our dialogs until it is gone.
    if (_controller) {
        // _window_dialogs is a member and is destroyed once this body ends, so the controller's
        // pointer to it must be cleared here.
        _controller->set_dialogs(nullptr);
    }
}

NRX* MainWindow::dut() const {
    return _connector->device().get();
}

DiscoveryWidget* MainWindow::discovery_widget() const {
    return _discovery.data();
}

Dialogs& MainWindow::dialogs() const {
    return *_dialogs;
}

// Null goes back to the window's built-in dialogs. A replacement is held by plain pointer and not
// deleted here, so the caller keeps it alive while it is in use.
void MainWindow::set_dialogs(Dialogs* dialogs) {
    _dialogs = dialogs ? dialogs : _window_dialogs.get();
    _controller->set_dialogs(_dialogs);
}

void MainWindow::start() {
    // A recording takes precedence over an address; the discovery dialog opens when neither was
    // given.
    if (!_playback_file.isEmpty()) {
        start_playback(_playback_file);
    } else if (!_device_address.isEmpty()) {
        open_device(_device_address, true);
    } else {
        open_device_dialog();
    }
}

void MainWindow::start_playback(const QString& filename) {
    // Trace 1 draws the records, as it draws a live start's spectra.
    _controller->apply_app_options({{"selected_trace_tab", values::whole(0)}});
    bool started = false;
    // An unreadable file gets a warning and leaves started false, just as a file the controller
    // turns down does. Both then fall back to the given address, or to a window without a device
    // if there is none.
    if (!QFileInfo(filename).isReadable()) {
        dialogs().warning(QStringLiteral("Warning"),
                          QStringLiteral("Cannot open recording %1 ...").arg(filename));
    } else {
        // The controller checks the file before anything is detached.
        started = _controller->set_device(nullptr, filename);
    }
    if (!started && !_device_address.isEmpty()) {
        // The analyzer named beside the recording is still what the operator wants to see.
        open_device(_device_address, true);
        return;
    }
    show_window();
}

void MainWindow::open_device(const QString& ipaddress, bool connect) {
    if (!connect) {
        if (_reconnecting) {
            _reconnecting = false;
            return;
        }
        show_window();
        return;
    }

    QPointer<MainWindow> self(this);
    _connector->open(ipaddress, [self](DeviceConnector::Outcome outcome, const QString&) {
        if (!self || outcome == DeviceConnector::Outcome::Failed)
            return;
        if (outcome == DeviceConnector::Outcome::Retrying) {
            // Nobody may be there to answer a dialog: the window shows where it is trying.
            self->show_window();
            emit self->connection_finished(false);
            return;
        }
        QTimer::singleShot(SHOW_DELAY_MS, self, [self] {
            self->show_window();
            emit self->connection_finished(true);
        });
    });
}

void MainWindow::attached(const std::shared_ptr<NRX>& dut, const QString& address) {
    _device_address = address;
    _dut_prop = dut->properties();
}

void MainWindow::show_window() {
    show();
    // A bare X server has no window manager to honour the maximised state; fill the screen
    // ourselves there, so the window looks the same with or without one.
    QTimer::singleShot(MAXIMISE_CHECK_MS, this, [this] {
        QScreen* screen = this->screen();
        // A window the operator has taken out of the maximised state in the meantime is left at
        // its size.
        if (!screen || !isMaximized()) {
            return;
        }
        const QRect available = screen->availableGeometry();
        // The window counts as not really maximised below nine tenths of the usable width: on 1920
        // pixels the limit is 1728. Multiplying before dividing matters, as 9 / 10 alone is 0 in
        // integers.
        if (frameGeometry().width() < available.width() * 9 / 10) {
            setGeometry(available);
        }
    });
}

void MainWindow::connection_failed(const QString& ipaddress, const QString& error) {
    // The analyzer's own reason (for example that another client holds it) says what to do.
    dialogs().warning(QStringLiteral("Warning"),
                      error.isEmpty()
                          ? QStringLiteral("Cannot open device at %1 ...").arg(ipaddress)
                          : QStringLiteral("Cannot open device at %1: %2").arg(ipaddress, error));
    emit connection_finished(false);
    // A failed connection is a failed run, whatever the close does otherwise.
    _exit_status = 1;
    close();
}

void MainWindow::connection_retrying(const QString& ipaddress, const QString& error) {
    show_link_status(QStringLiteral("Cannot reach the analyzer at %1 (%2). Reconnecting ...")
                         .arg(ipaddress, error));
}

void MainWindow::connection_lost(const QString& error) {
    // The controller reports after the link's own handling has returned, so this dialog's event
    // loop cannot release the device under a callback. A reconnect under way replaced the link on
    // purpose.
    if (_connector->opening())
        return;
    _disconnected = true;
    update_title(false);
    if (_reconnector->enabled() && !_device_address.isEmpty()) {
        // Nobody may be there to press OK: say it where it can be read later and keep trying.
        show_link_status(
            QStringLiteral("Lost the connection to the analyzer at %1 (%2). "
                           "Reconnecting ...")
                .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), error));
        _reconnector->start(_device_address, error);
        return;
    }
    dialogs().warning(QStringLiteral("Warning"),
                      QStringLiteral("Lost the connection to the analyzer (%1). Capturing is "
                                     "paused.")
                          .arg(error));
}

void MainWindow::reconnect_waiting(int wait_ms, int attempt) {
    if (_device_id.isEmpty()) {
        // Never connected yet (a first open that failed): there is no lost link to speak of.
        show_link_status(QStringLiteral("Cannot reach the analyzer at %1. Reconnecting: attempt "
                                        "%2 in %3 s ...")
                             .arg(_reconnector->address())
                             .arg(attempt)
                             .arg(wait_ms / 1000));
        return;
    }
    show_link_status(
        QStringLiteral("Lost the connection to the analyzer at %1. Reconnecting: attempt %2 in "
                       "%3 s ...")
            .arg(_reconnector->lost_at().toString(QStringLiteral("HH:mm:ss")))
            .arg(attempt)
            .arg(wait_ms / 1000));
}

void MainWindow::reconnected(const std::shared_ptr<NRX>&) {
    show_link_status(QStringLiteral("Reconnected at %1 (the connection was lost at %2).")
                         .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                              _reconnector->lost_at().toString(QStringLiteral("HH:mm:ss"))));
}

void MainWindow::capture_failure(const QString& error) {
    // While the link is down its own line says more than the failures it causes.
    if (_disconnected || _reconnector->active())
        return;
    const QString now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    if (!error.isEmpty()) {
        _last_capture_failure = QStringLiteral("%1: %2").arg(now, error);
        show_link_status(
            QStringLiteral("Capture failed at %1. Retrying ...").arg(_last_capture_failure));
    } else if (!_last_capture_failure.isEmpty()) {
        show_link_status(QStringLiteral("Capturing again since %1 (the last failure at %2).")
                             .arg(now, _last_capture_failure));
    }
}

void MainWindow::show_link_status(const QString& text) {
    // Made on the first loss only, so a window that never lost its link looks as it always did.
    if (!_link_status) {
        _link_status = new QLabel(this);
        _link_status->setObjectName("link_status");
        // The first call to statusBar() creates the bar, so calling it earlier would add an empty
        // bar to the window. Stretch 1 lets the text use the spare width.
        statusBar()->addWidget(_link_status, 1);
    }
    _link_status->setText(text);
}

QString MainWindow::link_status() const {
    return _link_status ? _link_status->text() : QString();
}

// The dialog's callback passes the chosen address and the connect flag to open_device, provided
// the window still exists.
void MainWindow::open_device_dialog() {
    QPointer<MainWindow> self(this);
    _discovery = new DiscoveryWidget(
        [self](const QString& address, bool connect) {
            if (self) {
                self->open_device(address, connect);
            }
        },
        QStringLiteral("Open Device"), this);
    _discovery->show();
}

void MainWindow::close_device() {
    _connector->close();
}

// Builds the title from its arguments alone. With neither an identity nor a recording it returns a
// null string, which update_title takes as "keep the current title".
QString MainWindow::title_text(const QString& device_id, const QString& address, bool isRecording,
                               bool disconnected) {
    if (device_id.isEmpty() && !isRecording) {
        return QString();
    }
    // A recording played without any analyzer ever connected has no address to show.
    const QString shown_address = address.isEmpty() ? QStringLiteral("unknown") : address;
    // A recording takes precedence over the disconnected wording.
    const QString phrase = isRecording    ? QStringLiteral("Playback recorded data from")
                           : disconnected ? QStringLiteral("Disconnected from")
                                          : QStringLiteral("Connected to");
    if (device_id.isEmpty()) {
        return QStringLiteral("Solvane Tarvo3 Vantra v%1 -- %2 IP: %3 -- Model: unknown, Serial: "
                              "unknown, Firmware: unknown")
            .arg(VERSION, phrase, shown_address);
    }
    // The identity is a comma-separated list: "A,'B',C,D" gives model B, serial C and firmware D
    // once the quotes are removed.
    QStringList fields = QString(device_id).remove(QLatin1Char('\'')).split(QLatin1Char(','));
    // Three blanks guarantee that fields 1 to 3 exist. An identity of just "A" splits into one
    // field, and padding makes four, so at(3) stays in range.
    fields << QString() << QString() << QString();
    return QStringLiteral("Solvane Tarvo3 Vantra v%1 -- %2 IP: %3 -- Model: %4, Serial: %5, "
                          "Firmware: %6")
        .arg(VERSION, phrase, shown_address, fields.at(1).trimmed(), fields.at(2).trimmed(),
             fields.at(3).trimmed());
}

void MainWindow::update_title(bool isRecording) {
    const QString title = title_text(_device_id, _device_address, isRecording, _disconnected);
    if (!title.isNull()) {
        setWindowTitle(title);
    }
}

void MainWindow::connected_device_info() {
    if (_device_dialog) {
        _device_dialog->show();
        _device_dialog->raise();
    }
}

void MainWindow::internal_digitizer(bool checked) {
    {
        // The two entries mirror each other. Blocking signals keeps the other entry's handler from
        // running and applying the path a second time; the braces end the block before the
        // settings go out.
        const QSignalBlocker quiet(_menus->external_digitizer_action());
        _menus->external_digitizer_action()->setChecked(!checked);
    }
    _controller->apply_device_settings(
        {{"iq_output_path", checked ? QStringLiteral("DIGITIZER") : QStringLiteral("CONNECTOR")}});
}

void MainWindow::external_digitizer(bool checked) {
    {
        const QSignalBlocker quiet(_menus->internal_digitizer_action());
        _menus->internal_digitizer_action()->setChecked(!checked);
    }
    // The reverse of internal_digitizer: checking this entry selects CONNECTOR, on which MainPanel
    // disables itself and pauses capturing.
    _controller->apply_device_settings(
        {{"iq_output_path", checked ? QStringLiteral("CONNECTOR") : QStringLiteral("DIGITIZER")}});
}

void MainWindow::device_changed(NRX* dut) {
    if (!dut) {
        _device_address.clear();
        _device_id.clear();
        return;
    }
    _device_id = dut->device_id();
    _disconnected = false;
    _last_capture_failure.clear();
    update_title(_controller->playing_from_file);
    _dut_prop = dut->properties();
    update_digitizer_entries();
}

void MainWindow::state_changed(const SpecAStatePtr& state, const QStringList&) {
    _state = state;
    update_digitizer_entries();
}

void MainWindow::update_digitizer_entries() {
    const bool playback = _state && _state->playback();
    const bool analog = _dut_prop && _dut_prop->HAS_ANALOG_OUTPUT;
    _menus->internal_digitizer_action()->setEnabled(!playback);
    _menus->external_digitizer_action()->setEnabled(!playback && analog);
    // The device panel changes the path too: the marks show the path in force, quietly.
    if (_state) {
        const bool connector = _state->device_settings().value("iq_output_path").toString() ==
                               QLatin1String("CONNECTOR");
        const QSignalBlocker quiet_internal(_menus->internal_digitizer_action());
        const QSignalBlocker quiet_external(_menus->external_digitizer_action());
        _menus->internal_digitizer_action()->setChecked(!connector);
        _menus->external_digitizer_action()->setChecked(connector);
    }
}

void MainWindow::marker_changed(int, const IndexedOptions& state, const QStringList&) {
    _marker_options = state;
}

void MainWindow::app_changed(const OptionMap& state, const QStringList&) {
    _app_options = state;
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    const QString action = hotkey_action(event->key());
    if (action.isEmpty()) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    // The number of the selected marker is kept under index -1, apart from the entries of
    // individual markers.
    const int marker =
        static_cast<int>(_marker_options.value(-1).value("selected_marker").toLongLong());
    // Names and values are parallel lists. A move needs no value, so an invalid QVariant fills its
    // place.
    _controller->apply_marker_options(marker, {action}, {QVariant()});
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    _controller->apply_app_options(
        {{"app_click", QStringLiteral("MAIN WINDOW")}, {"click_location", geometry()}});
    QMainWindow::mousePressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    _closed = true;
    // Closing this window ends the event loop. The status is read here, which is why
    // connection_failed sets it to 1 before calling close().
    QCoreApplication::exit(_exit_status);
}
