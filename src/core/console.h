#pragma once
// Console notices with fixed texts (standard output, verbatim) and the stack-trace diagnostic of
// refused changes. Tests can divert the lines to a sink of their own. GUI thread only.

#include <QString>

#include <functional>

namespace console {

// Writes one line to standard output (or to the installed sink).
void notice(const QString& line);
// The line between two rows of 'x' as long as the line.
void boxed_notice(const QString& line);
// Writes a diagnostic headed by `reason`, followed by the calling stack, one frame per line.
void stack_trace(const QString& reason);
// Diverts every line to `sink`; an empty function restores standard output.
void set_sink(std::function<void(const QString& line)> sink);

} // namespace console
