#pragma once
// Process start-up pieces shared by the vantra-gui entry and its tests: the command line, the
// log format and the last-resort failure report. Main thread only.

#include <QString>
#include <QStringList>

#include <iosfwd>
#include <stdexcept>
#include <string>

// A start-up failure that carries the call trace of the place it was raised, so the last-resort
// report can show where it came from and not only where it was caught.
class StartupError : public std::runtime_error {
public:
    explicit StartupError(const std::string& what);
    const std::string& trace() const { return _trace; }

private:
    std::string _trace;
};

// What the command line asks for. Options are taken out in a fixed order (-p with its value,
// then -v, -d, -m), each only at its first occurrence; the first remaining argument after the
// program name is the analyzer address, and everything that remains goes to the application.
struct CommandLine {
    QString address;       // empty: none given
    QString playback_file; // empty: none given
    bool has_address = false;
    bool has_playback_file = false;
    bool verbose = false;    // -v: debug logging
    bool developer = false;  // -d: developer options menu
    bool modes_menu = false; // -m: capture-modes menu
    // --remote [ADDRESS:]PORT: open the remote-control port (loopback unless an address is given).
    bool remote = false;
    QString remote_address; // empty: loopback
    quint16 remote_port = 0;
    // --history TARGET: where the monitoring history goes, a PostgreSQL connection text or an
    // SQLite file; empty: history.sqlite in the data folder.
    QString history;
    QStringList remaining; // program name and what the options left, handed to the application
};

// Throws StartupError when -p has no value after it, or --remote no port (or address:port) after
// it. --remote and its value are taken out before the other options.
CommandLine parse_command_line(const QStringList& arguments);

// One log line: "LEVEL:category:message", without the line end.
QString format_log_record(int qt_msg_type, const char* category, const QString& message);

// Sends every log record to standard error in the format above; debug records only when
// verbose, otherwise warnings and above.
void configure_logging(bool verbose);

// The last-resort report: the failure's kind on one line, then its trace.
void write_failure_report(std::ostream& out, const std::string& kind, const std::string& what,
                          const std::string& trace);

// "Press Enter to continue ..." on standard output, then one line from standard input.
void wait_for_enter();

// The readable type name of a failure, for the report's first line.
std::string exception_kind(const std::exception& failure);

// A readable call trace of the current thread (one frame per line).
std::string current_trace();

// Reports a failure that escapes the event loop or crashes the process the same way as one that
// reaches the main routine's handler, then ends the process after the Enter prompt.
void install_last_resort_handlers();
