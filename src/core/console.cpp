/*
 * Writes diagnostic lines to standard output or to one replaceable sink shared by the whole
 * process. Boxed notices and stack traces are built from single notice() calls, so a sink receives
 * them line by line too.
 */
#include "core/console.h"

#include <cstdio>
#include <cstdlib>
#include <execinfo.h>

namespace console {
namespace {

// A function-local static is created on first use, so a notice issued during static initialisation
// finds it ready.
std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> s;
    return s;
}

} // namespace

void notice(const QString& line) {
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void stack_trace(const QString& reason) {
    notice(reason);
    constexpr int MAX_FRAMES = 64;
    void* frames[MAX_FRAMES];
    const int count = backtrace(frames, MAX_FRAMES);
    char** symbols = backtrace_symbols(frames, count);
    if (!symbols) {
        notice(QStringLiteral("  (no stack available)"));
        return;
    }
    // Frame 0 is this function; the caller's frames are what the reader needs.
    for (int i = 1; i < count; ++i)
        notice(QStringLiteral("  #%1 %2").arg(i - 1).arg(QString::fromLocal8Bit(symbols[i])));
    // The symbol texts live in the same allocation as the array, so one free releases everything.
    std::free(symbols);
}

void set_sink(std::function<void(const QString&)> s) {
    sink() = std::move(s);
}

void boxed_notice(const QString& line) {
    const QString row(line.size(), QLatin1Char('x'));
    notice(row);
    notice(line);
    notice(row);
}

} // namespace console
