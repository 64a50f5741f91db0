// vantra-gui: the process entry. Reads the command line, sets up logging, builds the main window
// and runs the event loop until the window closes. Anything that escapes is reported with its
// trace, and the console stays open until the operator presses Enter.

#include "core/controller.h"
#include "core/heap_policy.h"
#include "core/program_folders.h"
#include "widgets/gui_style.h"
#include "window/main_window.h"
#include "window/monitor_hooks.h"
#include "window/startup.h"

#include "remote/remote_server.h"

#include <QApplication>
#include <QByteArray>
#include <QHostAddress>

#include <exception>
#include <iostream>
#include <vector>

namespace {

const char* const HELP =
    R"(Usage: vantra-gui [-p RECORDING] [-v] [-d] [-m] [--remote [ADDRESS:]PORT] [--history TARGET]
                 [ADDRESS] [Qt options]
Operates an NRX real-time spectrum analyzer over the network.

  ADDRESS       the analyzer: host, or host:port for a control port other than 37001.
                Without it the "Open Device" window lists the analyzers that answer
                discovery (the targets in NRX_DISCOVERY_TARGETS, host:port,...).
  -p RECORDING  play this recording once the window is up
  -v            debug logging on standard error
  -d            show the Developer Options menu
  -m            show the Capture Modes menu
  --remote [ADDRESS:]PORT
                open the SCPI remote-control port (on 127.0.0.1 unless an
                address is given; port 0 takes a free port)
  --history TARGET
                keep the monitoring history (limit events, occupancy) in this
                SQLite file or PostgreSQL database ("host=... dbname=... user=..."
                or postgresql://user@host:port/name); by default history.sqlite
                in the data folder
  -h, --help    show this help and exit
  --version     show the version and exit
)";

// --help and --version answer on the console without opening a window, so they work without a
// display. A value taken by -p is a file name, not a request for help.
bool answered_on_console(const CommandLine& line) {
    const QStringList arguments = line.remaining.mid(1);
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::cout << HELP;
        return true;
    }
    if (arguments.contains(QStringLiteral("--version"))) {
        std::cout << "vantra-gui " << VERSION.toStdString() << '\n';
        return true;
    }
    return false;
}

// Exit statuses of a run that never got going.
constexpr int BAD_COMMAND_LINE = 2;
constexpr int REMOTE_PORT_UNAVAILABLE = 3;

// Runs the application; returns the exit status when the main window was closed, or -1 when the
// loop ended any other way.
int run(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const CommandLine line = parse_command_line(arguments);
    if (answered_on_console(line)) {
        return 0;
    }
    configure_logging(line.verbose);

    // QApplication keeps pointers to its arguments for its whole life.
    std::vector<QByteArray> storage;
    std::vector<char*> qt_argv;
    for (const QString& argument : line.remaining) {
        storage.push_back(argument.toLocal8Bit());
    }
    for (QByteArray& argument : storage) {
        qt_argv.push_back(argument.data());
    }
    qt_argv.push_back(nullptr);
    int qt_argc = static_cast<int>(storage.size());
    QApplication app(qt_argc, qt_argv.data());
    limit_drawn_control_cache();
    // The user's data folder of an installed program is named after it, and the desktop links
    // the window to its menu entry and icon through the desktop file's name.
    QCoreApplication::setApplicationName(QStringLiteral("vantra"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vantra.Vantra"));
    // Only the main window's close ends the program, not the last dialog that happens to close.
    app.setQuitOnLastWindowClosed(false);

    MainWindow window(line.has_address ? line.address : QString(),
                      line.has_playback_file ? line.playback_file : QString(), line.developer,
                      line.modes_menu, &app);
    if (line.remote) {
        window.controller()->apply_options(
            {{"remote_address",
              line.remote_address.isEmpty() ? QStringLiteral("127.0.0.1") : line.remote_address},
             {"remote_port", qlonglong(line.remote_port)},
             {"remote_control", true}});
        // The operator asked for the port: a program that runs without it would leave a script
        // talking to nothing, so say why and stop.
        RemoteServer* server = window.remote_server();
        if (!server->is_listening()) {
            QString why = QStringLiteral("it did not open");
            const QHostAddress address(line.remote_address.isEmpty() ? QStringLiteral("127.0.0.1")
                                                                     : line.remote_address);
            if (server->listen(address, line.remote_port, &why) && server->is_listening()) {
                why.clear();
            }
            if (!why.isEmpty()) {
                std::cerr << "vantra-gui: cannot open the remote-control port "
                          << (line.remote_address.isEmpty() ? std::string("127.0.0.1")
                                                            : line.remote_address.toStdString())
                          << ':' << line.remote_port << ": " << why.toStdString() << '\n';
                return REMOTE_PORT_UNAVAILABLE;
            }
        }
    }
    window.monitor_hooks()->open_history(line.history,
                                         ProgramFolders::current().user_data_directory());
    const int status = app.exec();
    return window.was_closed() ? status : -1;
}

} // namespace

int main(int argc, char** argv) {
    use_separate_mappings_for_large_blocks();
    install_last_resort_handlers();
    int status = 1;
    try {
        status = run(argc, argv);
        if (status >= 0) {
            return status;
        }
        status = 0;
    } catch (const StartupError& error) {
        // A mistyped option is the operator's to mend, not a failure of ours: no trace, no wait.
        std::cerr << "vantra-gui: " << error.what() << "\nTry 'vantra-gui --help'.\n";
        return BAD_COMMAND_LINE;
    } catch (const std::exception& error) {
        write_failure_report(std::cout, exception_kind(error), error.what(), current_trace());
    } catch (...) {
        write_failure_report(std::cout, "unknown exception", "", current_trace());
    }
    wait_for_enter();
    return status;
}
