/*
 * Handles the program's start and its worst endings: it reads the command line, sets up logging to
 * stderr, and reports failures with a stack trace. An uncaught exception goes through the
 * terminate handler, which finds out its type and prints a report. A fatal signal takes a separate
 * path built on plain system calls. Both paths wait for Enter before the process ends, so the text
 * can be read in a console that closes with the program. The handlers work only after
 * install_last_resort_handlers has been called.
 */
#include "window/startup.h"

#include <QLoggingCategory>
#include <QMessageLogContext>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <iostream>
#include <memory>
#include <sstream>
#include <typeinfo>
#include <unistd.h>

namespace {

// The demangler allocates its result with malloc, hence the std::free deleter. A name it cannot
// decode, such as the plain C name "main", is returned unchanged.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// Takes the first occurrence of a flag after the program name out of the list.
bool take_flag(QStringList& args, const QString& flag) {
    const int at = args.indexOf(flag, 1);
    if (at < 0) {
        return false;
    }
    args.removeAt(at);
    return true;
}

// Flushes after each record, so the last lines before a crash are not lost. The text is converted
// to the local encoding the terminal expects.
void log_to_stderr(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray line = format_log_record(type, context.category, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

// _Exit runs no destructors or exit handlers and does not flush streams, which avoids further
// failures in a broken process. The output must therefore be flushed before this point, as both
// calls here do.
[[noreturn]] void report_and_end(const std::string& kind, const std::string& what,
                                 const std::string& trace) {
    write_failure_report(std::cout, kind, what, trace);
    wait_for_enter();
    std::_Exit(EXIT_FAILURE);
}

// A terminate handler is given no argument, so the active exception is thrown again to learn its
// type. The initial texts remain when terminate was called without one.
void on_terminate() {
    std::string kind = "std::terminate";
    std::string what = "terminate called without an active exception";
    std::string trace;
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const StartupError& error) {
            // This clause must come before the std::exception one, since StartupError derives from
            // it and would lose its own trace there.
            kind = "StartupError";
            what = error.what();
            trace = error.trace();
        } catch (const std::exception& error) {
            kind = demangle(typeid(error).name());
            what = error.what();
        } catch (...) {
            kind = "unknown exception";
            what.clear();
        }
    }
    // Just a StartupError brings the trace of where it was created; for the rest, the stack as
    // seen from this handler is the best there is.
    if (trace.empty()) {
        trace = current_trace();
    }
    report_and_end(kind, what, trace);
}

// Only async-signal-safe calls here: the process is already in an undefined state.
void on_fatal_signal(int number) {
    const char* name = "signal";
    switch (number) {
    case SIGSEGV:
        name = "SIGSEGV (invalid memory access)";
        break;
    case SIGBUS:
        name = "SIGBUS (bus error)";
        break;
    case SIGFPE:
        name = "SIGFPE (arithmetic fault)";
        break;
    case SIGILL:
        name = "SIGILL (illegal instruction)";
        break;
    case SIGABRT:
        name = "SIGABRT (abort)";
        break;
    default:
        break;
    }
    const char head[] = "Fatal signal: ";
    // sizeof counts the closing null byte of the array, so one is taken off to keep it out of the
    // output.
    ssize_t ignored = ::write(STDOUT_FILENO, head, sizeof(head) - 1);
    ignored = ::write(STDOUT_FILENO, name, __builtin_strlen(name));
    ignored = ::write(STDOUT_FILENO, "\n", 1);
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDOUT_FILENO);
    const char prompt[] = "Press Enter to continue ...";
    ignored = ::write(STDOUT_FILENO, prompt, sizeof(prompt) - 1);
    char c = 0;
    // Reads byte by byte up to the newline. End of input or a read error also ends the loop, so a
    // process without a terminal does not hang here.
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
    (void)ignored;
    ::_exit(128 + number);
}

} // namespace

// The trace is taken while the error is being created, because the stack is already unwound by the
// time a handler catches it.
StartupError::StartupError(const std::string& what)
    : std::runtime_error(what), _trace(current_trace()) {}

// Options are taken out of a copy of the list step by step, and whatever is then first after the
// program name is the address. For "prog -p rec -v host" the file is "rec", verbose is set and the
// address is "host". Options with a value go first, so that a value is not mistaken for a flag or
// the address. Throws StartupError when a value is missing or malformed.
CommandLine parse_command_line(const QStringList& arguments) {
    CommandLine line;
    QStringList args = arguments;
    const int p = args.indexOf(QStringLiteral("-p"), 1);
    if (p >= 0) {
        if (p + 1 >= args.size()) {
            throw StartupError("option -p needs a recording file name after it");
        }
        line.playback_file = args.at(p + 1);
        line.has_playback_file = true;
        // The value is removed before the option: the other way round, the value would move down
        // by one and p + 1 would hit the next argument.
        args.removeAt(p + 1);
        args.removeAt(p);
    }
    const int remote = args.indexOf(QStringLiteral("--remote"), 1);
    if (remote >= 0) {
        // A missing value becomes an empty string, which does not match the form and so ends in
        // the same error branch as a bad one.
        const QString value = remote + 1 < args.size() ? args.at(remote + 1) : QString();
        // "PORT", "ADDRESS:PORT" or "[IPV6]:PORT".
        static const QRegularExpression FORM(
            QStringLiteral(R"(^(?:(\[[0-9A-Fa-f:.]+\]|[^:\[\]]+):)?(\d{1,5})$)"));
        const QRegularExpressionMatch m = FORM.match(value);
        // The pattern allows up to five digits, so 70000 matches and is turned down by the range
        // check below. No match gives -1; port 0 is accepted.
        const int port = m.hasMatch() ? m.captured(2).toInt() : -1;
        if (port < 0 || port > 65535) {
            throw StartupError(
                remote + 1 < args.size()
                    ? "option --remote: \"" + value.toStdString() +
                          "\" is not a port (0 to 65535) or address:port"
                    : std::string("option --remote needs a port, or address:port, after it"));
        }
        // Empty when just a port was given. For the bracketed form the first and last characters
        // are dropped, so "[IPV6]" becomes "IPV6".
        QString address = m.captured(1);
        if (address.startsWith(QLatin1Char('['))) {
            address = address.mid(1, address.size() - 2);
        }
        line.remote = true;
        line.remote_address = address;
        line.remote_port = static_cast<quint16>(port);
        args.removeAt(remote + 1);
        args.removeAt(remote);
    }
    const int history = args.indexOf(QStringLiteral("--history"), 1);
    if (history >= 0) {
        // A value of spaces alone counts as missing, but a valid one is stored exactly as given,
        // without trimming.
        if (history + 1 >= args.size() || args.at(history + 1).trimmed().isEmpty()) {
            throw StartupError("option --history needs a database after it (a file, or a "
                               "PostgreSQL connection text)");
        }
        line.history = args.at(history + 1);
        args.removeAt(history + 1);
        args.removeAt(history);
    }
    line.verbose = take_flag(args, QStringLiteral("-v"));
    line.developer = take_flag(args, QStringLiteral("-d"));
    line.modes_menu = take_flag(args, QStringLiteral("-m"));
    if (args.size() > 1) {
        line.address = args.at(1);
        line.has_address = true;
    }
    // Still holds the program name and the address, along with any argument that was not
    // recognised.
    line.remaining = args;
    return line;
}

// Gives "LEVEL:category:message", for example "WARNING:vantra.monitor:text". Qt's critical and
// fatal levels are written as ERROR and CRITICAL, and a null or empty category becomes "default".
QString format_log_record(int qt_msg_type, const char* category, const QString& message) {
    const char* level = "DEBUG";
    switch (static_cast<QtMsgType>(qt_msg_type)) {
    case QtDebugMsg:
        level = "DEBUG";
        break;
    case QtInfoMsg:
        level = "INFO";
        break;
    case QtWarningMsg:
        level = "WARNING";
        break;
    case QtCriticalMsg:
        level = "ERROR";
        break;
    case QtFatalMsg:
        level = "CRITICAL";
        break;
    }
    const QString name = category && *category ? QString::fromUtf8(category) : "default";
    // One arg() call with three values fills the places in a single pass, so a "%1" inside the
    // message text is left alone.
    return QStringLiteral("%1:%2:%3").arg(QLatin1String(level), name, message);
}

// Later rules win over earlier ones, so the qt line has to come second. Without verbose, debug and
// information records are dropped and warnings and above still appear.
void configure_logging(bool verbose) {
    qInstallMessageHandler(log_to_stderr);
    // Qt's own categories stay quiet even with -v: their debug output would drown ours.
    QLoggingCategory::setFilterRules(verbose ? QStringLiteral("*.debug=true\nqt.*.debug=false")
                                             : QStringLiteral("*.debug=false\n*.info=false"));
}

// The separator is left out when there is no message, and a trace without a final newline gets
// one. The flush matters because the caller may end the process without flushing.
void write_failure_report(std::ostream& out, const std::string& kind, const std::string& what,
                          const std::string& trace) {
    out << kind;
    if (!what.empty()) {
        out << ": " << what;
    }
    out << "\n" << trace;
    if (!trace.empty() && trace.back() != '\n') {
        out << "\n";
    }
    out.flush();
}

// Also returns at end of input, so it does not block when standard input is closed.
void wait_for_enter() {
    std::cout << "Press Enter to continue ..." << std::flush;
    std::string line;
    std::getline(std::cin, line);
}

std::string exception_kind(const std::exception& failure) {
    return demangle(typeid(failure).name());
}

// Returns up to 64 frames as text, one per line. Counting starts at 1 to leave out this function's
// own frame.
std::string current_trace() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    // backtrace_symbols returns one malloc block that holds the pointers and their strings, so a
    // single free releases both. If it returns null, each frame is printed as "?".
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                         &std::free);
    std::ostringstream out;
    out << "Trace (most recent call first):\n";
    for (int i = 1; i < count; ++i) {
        std::string frame = symbols ? symbols.get()[i] : std::string("?");
        // "binary(mangled+0x12) [0x...]": show the function name readably where there is one.
        const auto open = frame.find('(');
        const auto plus = frame.find('+', open == std::string::npos ? 0 : open);
        // The third test skips frames without a name, such as "app(+0x12)". In "app(_Z3foov+0x12)"
        // the part between bracket and plus is "_Z3foov", and the line becomes "app(foo()+0x12)".
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            const std::string mangled = frame.substr(open + 1, plus - open - 1);
            frame = frame.substr(0, open + 1) + demangle(mangled.c_str()) + frame.substr(plus);
        }
        out << "  " << frame << "\n";
    }
    return out.str();
}

// Call this early: a failure before it gets the system's default treatment, without a report or a
// wait for Enter. SIGABRT is included so that a direct abort() is reported too.
void install_last_resort_handlers() {
    std::set_terminate(on_terminate);
    for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        std::signal(number, on_fatal_signal);
    }
}
