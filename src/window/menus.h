#pragma once
// MainMenus: the main window's menu bar and the actions behind it (settings files, device
// connection and restart, I/Q output path, screenshot, side columns, developer switches,
// forced capture modes, user guide). GUI thread only.

#include "core/types/ordered_map.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class MainWindow;
class QAction;
class QMenu;

// An option entry of the Device, View or Developer menu: entry text, option key, default.
struct MenuOption {
    const char* text;
    const char* key;
    bool on;
};

// The Device menu's switches (automatic reconnection).
extern const QList<MenuOption> DEVICE_OPTIONS;
extern const QList<MenuOption> VIEW_OPTIONS;
extern const QList<MenuOption> DEVELOPER_OPTIONS;

class MainMenus : public QObject {
    Q_OBJECT
public:
    // Builds the menu bar on the window; the Developer and Capture Modes menus only with their
    // switch.
    MainMenus(MainWindow* window, bool developer_menu, bool modes_menu);

    // Every View, Developer and Device option with its default, in one apply_options call.
    // `extra`: further general options of the window, applied in the same call.
    void apply_option_defaults(const OptionMap& extra = {});

    void load_settings();
    void save_settings();
    void take_screenshot();
    void restart_device();
    // Opens the guide in the desktop's web browser, or in a window of the program when there is
    // none that can show it.
    void open_user_guide();
    // Whether a web browser can show the guide (tests stand in for the desktop's answer).
    void set_browser_check(std::function<bool()> check) { _browser_check = std::move(check); }
    // The program's own guide window, once shown.
    QWidget* guide_viewer() const { return _guide_viewer.data(); }
    // Asks the desktop which program shows HTML; false when none is set up.
    static bool desktop_has_browser();

    QAction* internal_digitizer_action() const { return _internal; }
    QAction* external_digitizer_action() const { return _external; }

    // "<prefix><%Y-%m-%d-%H%M%S><suffix>" in folder, with " (n)" before the suffix when that name
    // is taken.
    static QString suggested_name(const QString& folder, const QString& prefix,
                                  const QString& suffix, const QDateTime& when);
    // The user-guide entry text and document for an edition code ("SLV", "MRD").
    static QString user_guide_entry(const QString& build_type);
    static QString user_guide_document(const QString& build_type);

signals:
    // A screenshot was written (or failed: empty path).
    void screenshot_saved(const QString& path);
    // The restart request has been answered or has timed out.
    void restart_finished(bool ok);

private:
    QAction* add_action(QMenu* menu, const QString& text, const char* name);
    void add_option_entries(QMenu* menu, const QList<MenuOption>& options);
    void options_changed(const OptionMap& options, const QStringList& changed);
    void grab_screenshot(const QString& path);
    void show_guide_in_window(const QString& document);

    MainWindow* _window;
    QAction* _internal = nullptr;
    QAction* _external = nullptr;
    QList<QPair<QString, QAction*>> _option_actions;
    std::function<bool()> _browser_check = &MainMenus::desktop_has_browser;
    QPointer<QWidget> _guide_viewer;
};
