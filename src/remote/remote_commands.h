#pragma once
// The remote port's command groups and what they share: a table entry per header pattern, the
// parameter checks every handler makes, and the tables of the groups (settings and capture,
// traces and markers, recording). A handler files any error itself and changes nothing when it
// does. GUI thread only.

#include "remote/scpi.h"

#include <QList>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

class RemoteSession;

namespace remote {

inline constexpr int MARKER_NUMBERS = 12;
inline constexpr int TRACE_NUMBERS = 6;

using Handler =
    std::function<void(RemoteSession& session, const scpi::Command& c, const QList<int>& n)>;
struct CommandEntry {
    QString pattern;
    int suffix_limit = 0; // the largest numeric suffix; 0 when the pattern has none
    Handler run;
};

// The tables of the groups, each in its own file.
const QVector<CommandEntry>& settings_commands();
const QVector<CommandEntry>& capture_commands();
const QVector<CommandEntry>& marker_commands();
const QVector<CommandEntry>& recording_commands();
const QVector<CommandEntry>& limit_commands();
const QVector<CommandEntry>& data_commands();
const QVector<CommandEntry>& measure_commands();

// *SAV and *RCL slots, 0 to STATE_SLOTS - 1, kept as "state<n>" in the settings folder.
inline constexpr int STATE_SLOTS = 100;
// Stores or loads the window's settings as `name` (a plain name; ".config" added) in the settings
// folder, filing any error under `header`.
void store_state(RemoteSession& s, const QString& name, const QString& header);
void load_state(RemoteSession& s, const QString& name, const QString& header);

// The header as the client gave it, for error details ("FREQ:CENT?").
QString header_of(const scpi::Command& c);
// A setting takes exactly one parameter; a query none.
bool one_param(RemoteSession& s, const scpi::Command& c);
// A command with no parameter that exists only as a query (`query`) or only as a setting.
bool bare(RemoteSession& s, const scpi::Command& c, bool query);
// The command's first parameter read as a number or as ON/OFF; nothing once the error is filed.
std::optional<double> number_param(RemoteSession& s, const scpi::Command& c, scpi::Unit unit);
std::optional<bool> boolean_param(RemoteSession& s, const scpi::Command& c);
// MIN, MAX or DEF (short or long) as a numeric parameter's value; nothing for other text.
enum class Limit { Minimum, Maximum, Default };
std::optional<Limit> limit_word(const QString& text);
// A query of a numeric setting with MIN or MAX answers `low` or `high`; another parameter is
// refused (-108). False when the query has no parameter: the caller answers the value.
bool answered_limit(RemoteSession& s, const scpi::Command& c, double low, double high);
// An analyzer setting needs a live analyzer: refused during playback and without one.
bool need_device(RemoteSession& s, const QString& header);
// A change that restarts capturing leaves the traces empty until the next capture: while
// capturing continuously, a command that needs a trace to show something runs again once that
// capture has arrived (true: it will), instead of failing. Only once, so a trace that stays
// empty is still refused.
bool again_after_capture(RemoteSession& s, const scpi::Command& c);
// A file name a client may give: no folders, no drive, not hidden, not "..", not overlong.
bool plain_file_name(const QString& name);
// "<header> <value> <unit> (<low> to <high> <unit>)", the detail of a range refusal.
QString out_of_range(const QString& header, double value, double low, double high,
                     const QString& unit);

} // namespace remote
