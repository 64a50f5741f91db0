/*
 * Builds the main window's menu bar and carries out what its entries ask for. A click on an option
 * entry goes to the controller as an option change. The controller's options_change signal then
 * comes back to set the check marks, so a loaded settings file and a click end in the same state.
 * Settings and screenshot entries ask for a path first and do nothing when the answer is empty.
 * Screenshot and device restart finish later, from a timer or a reply, and report through signals.
 * The window must already have its controller when the menus are built.
 */
#include "window/menus.h"

#include "core/auto_mode.h"
#include "core/controller.h"
#include "core/dialogs.h"
#include "core/program_folders.h"
#include "device/discovery.h"
#include "device/nrx.h"
#include "window/main_window.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcMenus, "vantra.menus")

const QList<MenuOption> DEVICE_OPTIONS{{"&Reconnect Automatically", "auto_reconnect", true}};

const QList<MenuOption> VIEW_OPTIONS{{"&Show Control Panels", "toggle_controls", true}};

// The last field is both the initial check mark and the value that apply_option_defaults sends.
// Keep it in one place: an entry added here gets its menu action, its default and its check mark
// updates without further code.
const QList<MenuOption> DEVELOPER_OPTIONS{
    {"Show &Attenuated Edges", "show_attenuated_edges", false},
    {"Show &Sweep Steps", "show_sweep_steps", false},
    {"&IQ Offset Correction", "dsp.correct_phase", true},
    {"&DC Offset", "dsp.hide_differential_dc_offset", true},
    {"Apply &Spectral Inversion", "dsp.apply_spec_inv", true},
    {"Apply &Hanning Window", "dsp.apply_window", true},
};

namespace {

const QString CONFIG_TITLE = QStringLiteral(" Configuration File");
const QString CONFIG_FILTER = QStringLiteral(" Configuration File (*.config)");
// The two waits run one after the other, so the grab comes at least 330 ms after the file dialog
// returns.
const int SCREENSHOT_DIALOG_GONE_MS = 300;
const int SCREENSHOT_SETTLE_MS = 30;
// On Qt's scale of 0 to 100. PNG is lossless, so for that format the value trades file size
// against effort and leaves the picture itself unchanged.
const int SCREENSHOT_QUALITY = 70;

} // namespace

// The controller is used right away, for its build type and its signal, so it must exist before
// this runs. The menu is parented to the window and goes with it. Building the entries sends no
// option to the controller; that takes a separate call of apply_option_defaults.
MainMenus::MainMenus(MainWindow* window, bool developer_menu, bool modes_menu)
    : QObject(window), _window(window) {
    QMenuBar* bar = window->menuBar();
    SpecAController* controller = window->controller();

    QMenu* file = bar->addMenu(QStringLiteral("File"));
    connect(add_action(file, "&Load Settings", "load_settings_action"), &QAction::triggered, this,
            &MainMenus::load_settings);
    connect(add_action(file, "&Save Settings", "save_settings_action"), &QAction::triggered, this,
            &MainMenus::save_settings);
    file->addSeparator();
    QAction* exit = add_action(file, "&Exit", "exit_action");
    exit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    // Exit closes the window rather than quitting the application, so the window's normal close
    // handling runs.
    connect(exit, &QAction::triggered, window, &QWidget::close);

    QMenu* device = bar->addMenu(QStringLiteral("&Device"));
    connect(add_action(device, "&Connect...", "connect_action"), &QAction::triggered, window,
            [window] {
                window->set_reconnecting(true);
                window->open_device_dialog();
            });
    add_option_entries(device, DEVICE_OPTIONS);
    device->addSeparator();
    connect(add_action(device, "&Connected Device Info", "device_info_action"), &QAction::triggered,
            window, &MainWindow::connected_device_info);
    device->addSeparator();
    // The two digitizer entries are kept as members because the window reaches them through
    // accessors. They are in no QActionGroup, so checking one does not uncheck the other by
    // itself.
    _internal = add_action(device, "&Internal Digitizer", "internal_digitizer_action");
    _internal->setCheckable(true);
    _internal->setChecked(true);
    connect(_internal, &QAction::triggered, window, &MainWindow::internal_digitizer);
    _external = add_action(device, "&External Digitizer", "external_digitizer_action");
    _external->setCheckable(true);
    // Starts disabled, so it cannot be chosen until code elsewhere enables it through
    // external_digitizer_action().
    _external->setEnabled(false);
    connect(_external, &QAction::triggered, window, &MainWindow::external_digitizer);
    device->addSeparator();
    connect(add_action(device, "&Restart Connected Device", "restart_action"), &QAction::triggered,
            this, &MainMenus::restart_device);

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    connect(add_action(view, "&Take Screenshot...", "screenshot_action"), &QAction::triggered, this,
            &MainMenus::take_screenshot);
    add_option_entries(view, VIEW_OPTIONS);
    view->addSeparator();

    if (developer_menu) {
        QMenu* developer = bar->addMenu(QStringLiteral("D&eveloper Options"));
        developer->setObjectName("developer_menu");
        add_option_entries(developer, DEVELOPER_OPTIONS);
    }

    if (modes_menu) {
        QMenu* modes = bar->addMenu(QStringLiteral("&Capture Modes"));
        modes->setObjectName("capture_modes_menu");
        // Returns the slot for one entry with its two mode names copied in. The device is fetched
        // from the controller at the click, not here, so the entry acts on whichever device is
        // current then.
        auto force = [controller](const QString& capturemode, const QString& rfemode) {
            return [controller, capturemode, rfemode] {
                controller->automode()->force_mode(controller->dut(), capturemode, rfemode);
            };
        };
        connect(add_action(modes, "&Full Span", "full_span_action"), &QAction::triggered, this,
                force("Sweep", "SH"));
        connect(add_action(modes, "&40mhz Span", "span_40mhz_action"), &QAction::triggered, this,
                force("Capture", "SH"));
        connect(add_action(modes, "&100khz Span (HDR)", "span_100khz_action"), &QAction::triggered,
                this, force("Capture", "HDR"));
        modes->addSeparator();
        // Through the controller, so the option store (and a saved settings file) knows it.
        auto flattening = [controller](bool on) {
            return [controller, on] {
                controller->apply_options({{SpecAController::FLATTENING_OPTION, on}});
            };
        };
        connect(add_action(modes, "&Flattening OFF", "flattening_off_action"), &QAction::triggered,
                this, flattening(false));
        connect(add_action(modes, "&Flattening ON", "flattening_on_action"), &QAction::triggered,
                this, flattening(true));
    }

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    connect(add_action(help, user_guide_entry(controller->build_type), "user_guide_action"),
            &QAction::triggered, this, &MainMenus::open_user_guide);

    // A loaded settings file may change these options; the check marks follow.
    connect(controller, &SpecAController::options_change, this, &MainMenus::options_changed);
}

QAction* MainMenus::add_action(QMenu* menu, const QString& text, const char* name) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// Adds one checkable entry per option. The option key serves three times: as the action's object
// name, as the key sent to the controller, and as the lookup key in options_changed.
void MainMenus::add_option_entries(QMenu* menu, const QList<MenuOption>& options) {
    for (const MenuOption& option : options) {
        QAction* action = menu->addAction(QString::fromUtf8(option.text));
        const QString key = QString::fromLatin1(option.key);
        action->setObjectName(key);
        action->setCheckable(true);
        action->setChecked(option.on);
        // Without this record the entry would still send its option, but its check mark would not
        // follow changes made elsewhere.
        _option_actions.append({key, action});
        SpecAController* controller = _window->controller();
        // triggered comes from the user's click and not from setChecked, so updating a check mark
        // from code does not send the option back to the controller.
        connect(action, &QAction::triggered, this, [controller, key](bool checked) {
            controller->apply_options({{key, checked}});
        });
    }
}

// Collects the values in layers, where a later insert replaces an earlier one with the same key:
// first the menu defaults, then `extra`, then flattening. If `extra` held flattening as false, the
// result would still be true. The developer options are included even when their menu is not
// shown, so the store has a value for them either way.
void MainMenus::apply_option_defaults(const OptionMap& extra) {
    OptionMap defaults;
    for (const MenuOption& option : VIEW_OPTIONS + DEVELOPER_OPTIONS + DEVICE_OPTIONS) {
        defaults.insert(QString::fromLatin1(option.key), option.on);
    }
    for (const auto& [key, value] : extra) {
        defaults.insert(key, value);
    }
    // Each connection switches flattening on; the store says so from the start.
    defaults.insert(QString::fromLatin1(SpecAController::FLATTENING_OPTION), true);
    // One call with the whole map, so listeners are not led through a series of half-set states.
    _window->controller()->apply_options(defaults);
}

// Touches an entry only when its key is named as changed and has a value in the map. A key that is
// listed as changed but absent from the map leaves the check mark as it was, instead of reading a
// missing value as false.
void MainMenus::options_changed(const OptionMap& options, const QStringList& changed) {
    for (const auto& [key, action] : _option_actions) {
        if (changed.contains(key) && options.contains(key)) {
            // Holds back the action's own signals while the mark is set, so a change that came
            // from the controller is not announced again as a change of the action.
            const QSignalBlocker quiet(action);
            action->setChecked(options.value(key).toBool());
        }
    }
}

// Gives a full path in the folder that no file had at the time of the check. The file is not
// created here, so the name is a suggestion and not a reservation.
QString MainMenus::suggested_name(const QString& folder, const QString& prefix,
                                  const QString& suffix, const QDateTime& when) {
    const QString stem = prefix + when.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    const QDir dir(folder);
    QString name = stem + suffix;
    // With prefix "config-" and a time stamp T, a taken "config-T.config" leads to "config-T
    // (1).config", then "config-T (2).config", until a name is free. The number goes before the
    // suffix so that the file keeps its extension.
    for (int n = 1; QFileInfo::exists(dir.filePath(name)); ++n) {
        name = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
    }
    return dir.filePath(name);
}

// The folder is created before the dialog opens, so the suggested path points into a folder that
// exists. It therefore remains even when the user cancels.
void MainMenus::save_settings() {
    const QString folder = _window->default_settings_directory();
    QDir().mkpath(folder);
    const QString suggestion =
        suggested_name(folder, "config-", ".config", QDateTime::currentDateTime());
    const QString path = _window->dialogs().save_file_name(CONFIG_TITLE, suggestion, CONFIG_FILTER);
    // An empty path means the dialog was cancelled; that is no error, so nothing is reported.
    if (path.isEmpty()) {
        return;
    }
    _window->controller()->save_settings(path);
}

// The playback check comes before the dialog, so the user is not asked to choose a file that would
// then be refused.
void MainMenus::load_settings() {
    if (_window->app_options().value("data_source").toString() == QLatin1String("playback")) {
        _window->dialogs().warning(QStringLiteral("Warning"),
                                   QStringLiteral("Cannot load settings during playback ..."));
        return;
    }
    const QString path = _window->dialogs().open_file_name(
        CONFIG_TITLE, _window->default_settings_directory(), CONFIG_FILTER);
    if (path.isEmpty()) {
        return;
    }
    _window->controller()->load_settings(path);
}

// Asks for the path first and takes the picture afterwards, so this returns before any file is
// written. The outcome arrives through screenshot_saved; a cancelled dialog emits nothing.
void MainMenus::take_screenshot() {
    const QString suggestion = suggested_name(QDir::currentPath(), "tarvo3-screenshot-", ".png",
                                              QDateTime::currentDateTime());
    const QString path = _window->dialogs().save_file_name(QStringLiteral("PNG File"), suggestion,
                                                           QStringLiteral("PNG File (*.png)"));
    if (path.isEmpty()) {
        return;
    }
    // The dialog must be gone from the screen before the window is grabbed; the waits run on
    // timers so the window keeps painting meanwhile.
    QPointer<MainMenus> self(this);
    // The first wait lets the desktop remove the dialog, the second lets the uncovered window be
    // drawn again. Both timers have this object as their context, so they do not fire once it has
    // been destroyed.
    QTimer::singleShot(SCREENSHOT_DIALOG_GONE_MS, this, [self, path] {
        QTimer::singleShot(SCREENSHOT_SETTLE_MS, self, [self, path] {
            if (self) {
                self->grab_screenshot(path);
            }
        });
    });
}

// Emits screenshot_saved exactly once on either path: with the file's path on success, with an
// empty string when the file could not be written.
void MainMenus::grab_screenshot(const QString& path) {
    // The frame rectangle includes the title bar and borders, so the image shows the whole window.
    const QRect frame = _window->frameGeometry();
    // Stays null when there is no primary screen, which leads to the same fallback as a failed
    // grab.
    QPixmap image;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        image = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    }
    // Some platforms cannot read the screen back; the window's own rendering is the next best.
    if (image.isNull() || image.toImage().allGray()) {
        // This rendering covers the widget without the title bar and frame. An all-gray picture
        // counts as a failed grab because a refused read may come back as plain black.
        image = _window->grab();
    }
    // The null format makes Qt choose the file type from the path's extension.
    if (!image.save(path, nullptr, SCREENSHOT_QUALITY)) {
        _window->dialogs().warning(QStringLiteral("Warning"),
                                   QStringLiteral("Cannot save screenshot to %1 ...").arg(path));
        emit screenshot_saved(QString());
        return;
    }
    emit screenshot_saved(path);
}

// Sends the request and returns; the reply runs the callback later. The user is told that the
// request was sent whether or not it was answered, and restart_finished carries the difference.
void MainMenus::restart_device() {
    const QString address = _window->device_address();
    if (address.isEmpty()) {
        _window->dialogs().warning(
            QStringLiteral("Warning"),
            QStringLiteral("Cannot restart as there is no connected device ..."));
        return;
    }
    // The serial number is copied now because the device object may have changed or gone by the
    // time the reply arrives. Without a device object it is empty and the address is still used.
    NRX* dut = _window->dut();
    const QString serial = dut ? dut->serial() : QString();
    // The analyzer's web server may listen on a port of its own (the simulator does).
    const QString target = dut && dut->is_connected() ? dut->http_address() : address;
    QPointer<MainMenus> self(this);
    restart_nrx(
        target,
        [self, serial, address](bool ok, const QString& error) {
            if (!ok) {
                // An unanswered request is logged as information, not as a warning, so with
                // configure_logging's rules it shows only in verbose mode.
                qCInfo(lcMenus) << "restart request not answered:" << error;
            }
            // The menus may have been destroyed while the request was under way; nothing below may
            // be touched then.
            if (!self) {
                return;
            }
            self->_window->dialogs().information(
                QStringLiteral("Information"),
                QStringLiteral("Sent restart request to device...\nSerial: %1\nHost: %2")
                    .arg(serial, address));
            emit self->restart_finished(ok);
        },
        this);
}

QString MainMenus::user_guide_entry(const QString& build_type) {
    return build_type == QLatin1String("MRD") ? QStringLiteral("Vantra GUI User's Manual")
                                              : QStringLiteral("Vantra Tarvo3 User Guide");
}

// The MRD document is looked up in the current working directory, so it depends on where the
// program was started. For other build types the file comes from the program's shipped files.
QString MainMenus::user_guide_document(const QString& build_type) {
    if (build_type == QLatin1String("MRD")) {
        return QDir::current().absoluteFilePath(QStringLiteral("Kadex6200_GUIManual_Ver4_0_0.pdf"));
    }
    return ProgramFolders::current().shipped_file(QStringLiteral("user-guide.html"));
}

// Tries the browser first and falls back to the program's own window. The order in the condition
// matters: openUrl is not called at all when the browser check says no, and a refusal by openUrl
// also leads to the window.
void MainMenus::open_user_guide() {
    const QString document = user_guide_document(_window->controller()->build_type);
    if (!QFileInfo::exists(document)) {
        _window->dialogs().warning(
            QStringLiteral("Warning"),
            QStringLiteral("Cannot open the user guide %1 ...").arg(document));
        return;
    }
    // The desktop's opener says yes as soon as it has started, whether or not anything can show
    // the page; so ask first, and without a browser show the guide here.
    if (_browser_check() && QDesktopServices::openUrl(QUrl::fromLocalFile(document))) {
        return;
    }
    show_guide_in_window(document);
}

// Needs both tools: xdg-mime to ask for the default HTML program and xdg-open to start it. If
// either is missing the answer is false. The call blocks the GUI thread for up to two seconds
// while xdg-mime runs.
bool MainMenus::desktop_has_browser() {
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
        return false;
    }
    QProcess process;
    process.start(
        query, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/html")});
    // Also taken when the process could not be started. The second wait lets the killed process
    // end before the QProcess object is destroyed.
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // xdg-mime can succeed and still print nothing when no default is set, so the exit code alone
    // is not enough.
    return process.exitCode() == 0 && !process.readAllStandardOutput().trimmed().isEmpty();
}

// The dialog is built on first use and shown again afterwards; closing it just hides it. The
// document and title are therefore those of the first call. The main window owns the dialog, and
// the QPointer becomes null if it is destroyed, so the next call builds a new one.
void MainMenus::show_guide_in_window(const QString& document) {
    if (!_guide_viewer) {
        auto* viewer = new QDialog(_window);
        viewer->setObjectName("user_guide_viewer");
        viewer->setWindowTitle(user_guide_entry(_window->controller()->build_type));
        auto* layout = new QVBoxLayout(viewer);
        auto* text = new QTextBrowser(viewer);
        text->setObjectName("user_guide_text");
        // Links to the web are handed to the desktop instead of being loaded into this viewer.
        text->setOpenExternalLinks(true);
        text->setSource(QUrl::fromLocalFile(document));
        layout->addWidget(text);
        // Fits a laptop screen; the operator can make it larger.
        viewer->resize(800, 600);
        _guide_viewer = viewer;
    }
    _guide_viewer->show();
    // The window may already be open behind the main window, where show() alone would change
    // nothing the user can see.
    _guide_viewer->raise();
    _guide_viewer->activateWindow();
}
