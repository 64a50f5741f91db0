#pragma once
// The text side of the remote-control port: splitting a received line into commands, matching
// headers against mnemonic patterns ("FREQuency" takes FREQ or FREQUENCY, "MARKer#" takes a
// number), reading numbers with units and formatting replies, and the standard error numbers.
// Pure functions; any thread.

#include <QString>
#include <QStringList>

#include <optional>

namespace scpi {

// Error numbers and their standard texts.
enum class Error {
    None = 0,
    Command = -100,
    InvalidCharacter = -101,
    Syntax = -102,
    DataType = -104,
    ParameterNotAllowed = -108,
    MissingParameter = -109,
    UndefinedHeader = -113,
    SuffixOutOfRange = -114,
    Execution = -200,
    InitIgnored = -213,
    SettingsConflict = -221,
    DataOutOfRange = -222,
    TooMuchData = -223,
    IllegalValue = -224,
    DataStale = -230,
    HardwareMissing = -241,
    FileName = -257,
    QueueOverflow = -350,
};
QString error_text(Error error);

// One command of a line: its header split at the colons (upper-cased, without a leading colon or
// the query mark), whether it asks (ends in "?"), and its parameters split at top-level commas
// (blanks around each removed, quotes kept).
struct Command {
    QStringList header;
    bool query = false;
    bool common = false; // "*IDN?" and the like
    QStringList params;
};

// Splits a line at semicolons outside quotes. Fails with Syntax on an unclosed quote.
std::optional<QStringList> split_commands(const QString& line, Error* error);
// Parses one command; fails with Syntax (or InvalidCharacter) on a malformed header.
std::optional<Command> parse_command(const QString& text, Error* error);

// A header pattern is a colon-separated list of nodes: "FREQuency" (upper-case part the short
// form), "[SENSe]" (may be left out), "MARKer#" (a numeric suffix, 1 when absent), and
// alternatives with "|" ("BANDwidth|BWIDth"). On a match the numeric suffixes are returned in
// order (nothing for nodes without #).
std::optional<QList<int>> match(const QString& pattern, const QStringList& header);

// A number with an optional unit: frequency units HZ, KHZ, MHZ, GHZ scale to Hz; DB and DBM are
// accepted and ignored for levels. unit_kind selects which units are allowed. Infinite and NaN
// values are refused.
enum class Unit { None, Frequency, Level };
std::optional<double> number(const QString& text, Unit unit, Error* error);
// ON/OFF/1/0.
std::optional<bool> boolean(const QString& text, Error* error);
// The text of a quoted string parameter ('...' or "..."), doubled quotes read as one.
std::optional<QString> string(const QString& text, Error* error);

// Replies: numbers without needless digits, booleans as 1/0, text quoted.
QString format_number(double value);
// A reading to the digits the window shows it with: `places` decimals (levels 2, Hz 0).
QString format_reading(double value, int places);
QString format_bool(bool value);
QString quoted(const QString& text);

} // namespace scpi
