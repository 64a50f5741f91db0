/*
 * Turns a received text line into commands, checks their headers against patterns, reads
 * parameters as typed values and formats values back into reply text. A line goes through
 * split_commands, then each piece through parse_command; the resulting header is given to match,
 * and the parameter texts to number, boolean or string. These readers return an empty optional on
 * failure. The error argument is written only on failure, through fail, so success must be judged
 * by the optional and not by the error value.
 */
#include "remote/scpi.h"

#include <QRegularExpression>

#include <cmath>

namespace scpi {

// The switch has no default label, so a compiler that checks enum switches can point out an
// enumerator without a text. The return after it covers a value that is none of the enumerators.
QString error_text(Error error) {
    switch (error) {
    case Error::None:
        return QStringLiteral("No error");
    case Error::Command:
        return QStringLiteral("Command error");
    case Error::InvalidCharacter:
        return QStringLiteral("Invalid character");
    case Error::Syntax:
        return QStringLiteral("Syntax error");
    case Error::DataType:
        return QStringLiteral("Data type error");
    case Error::ParameterNotAllowed:
        return QStringLiteral("Parameter not allowed");
    case Error::MissingParameter:
        return QStringLiteral("Missing parameter");
    case Error::UndefinedHeader:
        return QStringLiteral("Undefined header");
    case Error::SuffixOutOfRange:
        return QStringLiteral("Header suffix out of range");
    case Error::Execution:
        return QStringLiteral("Execution error");
    case Error::InitIgnored:
        return QStringLiteral("Init ignored");
    case Error::SettingsConflict:
        return QStringLiteral("Settings conflict");
    case Error::DataOutOfRange:
        return QStringLiteral("Data out of range");
    case Error::TooMuchData:
        return QStringLiteral("Too much data");
    case Error::IllegalValue:
        return QStringLiteral("Illegal parameter value");
    case Error::DataStale:
        return QStringLiteral("Data corrupt or stale");
    case Error::HardwareMissing:
        return QStringLiteral("Hardware missing");
    case Error::FileName:
        return QStringLiteral("File name error");
    case Error::QueueOverflow:
        return QStringLiteral("Queue overflow");
    }
    return QStringLiteral("Command error");
}

namespace {

// A null `error` is accepted, for callers that only need to know that reading failed.
bool fail(Error* error, Error what) {
    if (error)
        *error = what;
    return false;
}

// Splits at `separator` outside quotes; nothing on an unclosed quote.
std::optional<QStringList> split_outside_quotes(const QString& text, QChar separator) {
    // N separators give N+1 parts, blank ones included: `a,"b,c",` split at commas gives `a`,
    // `"b,c"` and an empty part. Callers decide whether a blank part is an error.
    QStringList parts;
    QString current;
    QChar quote;
    for (const QChar c : text) {
        // Inside quotes only the same quote character closes, so the apostrophe in "it's" is plain
        // text. A doubled quote closes and reopens at once, which keeps separators after it
        // protected.
        if (!quote.isNull()) {
            current += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            current += c;
        } else if (c == separator) {
            parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!quote.isNull())
        return std::nullopt;
    parts << current;
    return parts;
}

// Accepts upper case only, so the header must be upper-cased first. An empty node fails, which is
// how "A::B" is refused.
bool is_mnemonic(const QString& node) {
    static const QRegularExpression WORD(QStringLiteral("^[A-Z][A-Z0-9_]*$"));
    return WORD.match(node).hasMatch();
}

// One pattern node against one header node; the numeric suffix (or -1 without #) on a match.
std::optional<int> match_node(const QString& spec, const QString& node) {
    // Alternatives are tried from left to right and the first that fits decides the suffix.
    for (QString alternative : spec.split(QLatin1Char('|'))) {
        const bool numbered = alternative.endsWith(QLatin1Char('#'));
        if (numbered)
            alternative.chop(1);
        // The short form is the leading run of capitals and digits: "FREQuency" gives FREQ, and
        // the long form is FREQUENCY. Nothing between them matches, so FREQU is refused.
        QString shortform;
        for (const QChar c : alternative)
            if (c.isUpper() || c.isDigit())
                shortform += c;
            else
                break;
        const QString longform = alternative.toUpper();
        QString word = node;
        int suffix = -1;
        // Digits are taken off the end only for a # pattern: MARKER12 becomes MARKER with suffix
        // 12. Without # they stay in the word, so MARKER2 does not match "MARKer".
        if (numbered) {
            int digits = 0;
            while (digits < word.size() && word.at(word.size() - 1 - digits).isDigit())
                ++digits;
            // More than three digits still count as a match, with suffix 0, so MARK1000 remains a
            // known header with a bad number instead of an unknown header. MARK0 gives the same 0.
            if (digits > 0) {
                bool ok = false;
                suffix = word.right(digits).toInt(&ok);
                if (!ok || digits > 3)
                    suffix = 0; // out of range, reported by the caller
                word.chop(digits);
            } else {
                suffix = 1;
            }
        }
        if (word == shortform || word == longform)
            return suffix;
    }
    return std::nullopt;
}

// Backtracking search: `n` and `h` are the next pattern node and header node, and `suffixes` holds
// the numbers gathered on the current path. A branch that fails must cut the list back to its
// mark, or its numbers would leak into the next attempt.
bool match_from(const QStringList& nodes, int n, const QStringList& header, int h,
                QList<int>* suffixes) {
    // Both lists must run out together; leftover header nodes mean no match.
    if (n == nodes.size())
        return h == header.size();
    QString spec = nodes.at(n);
    const bool optional = spec.startsWith(QLatin1Char('[')) && spec.endsWith(QLatin1Char(']'));
    if (optional)
        spec = spec.mid(1, spec.size() - 2);
    if (h < header.size()) {
        if (const std::optional<int> suffix = match_node(spec, header.at(h))) {
            const int mark = suffixes->size();
            // -1 means the alternative that matched has no number. It is still stored when another
            // alternative of the node has #, so that later suffixes keep their positions.
            if (*suffix >= 0 || spec.contains(QLatin1Char('#')))
                suffixes->append(*suffix);
            if (match_from(nodes, n + 1, header, h + 1, suffixes))
                return true;
            while (suffixes->size() > mark)
                suffixes->removeLast();
        }
    }
    // Leaving the node out is tried second, when using it did not lead to a full match. An omitted
    // # node still adds its default: "A[:B#]:C#" against A:C3 gives 1, 3.
    if (optional) {
        const int mark = suffixes->size();
        if (spec.contains(QLatin1Char('#')))
            suffixes->append(1);
        if (match_from(nodes, n + 1, header, h, suffixes))
            return true;
        while (suffixes->size() > mark)
            suffixes->removeLast();
    }
    return false;
}

} // namespace

std::optional<QStringList> split_commands(const QString& line, Error* error) {
    std::optional<QStringList> parts = split_outside_quotes(line, QLatin1Char(';'));
    if (!parts) {
        fail(error, Error::Syntax);
        return std::nullopt;
    }
    QStringList commands;
    // Blank pieces are dropped, so a trailing semicolon is harmless and an empty line gives an
    // empty list, not a failure.
    for (const QString& part : *parts)
        if (!part.trimmed().isEmpty())
            commands << part.trimmed();
    return commands;
}

std::optional<Command> parse_command(const QString& text, Error* error) {
    Command command;
    const QString trimmed = text.trimmed();
    // The check covers the whole text, quoted parameters included. It runs after trimming, so a
    // line ending left on the text is not refused, while a tab between words is.
    for (const QChar c : trimmed) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) {
            fail(error, Error::InvalidCharacter);
            return std::nullopt;
        }
    }
    // The header ends at the first blank. Only this part is upper-cased; parameters keep their
    // case, which matters for quoted text.
    int space = 0;
    while (space < trimmed.size() && !trimmed.at(space).isSpace())
        ++space;
    QString header = trimmed.left(space).toUpper();
    const QString rest = trimmed.mid(space).trimmed();
    if (header.endsWith(QLatin1Char('?'))) {
        command.query = true;
        header.chop(1);
    }
    // The star stays in the single header node, so "*IDN?" becomes "*IDN" with `query` set. In
    // match_node such a pattern fits by its long form, as its short form stops at the star and is
    // empty.
    if (header.startsWith(QLatin1Char('*'))) {
        command.common = true;
        const QString word = header.mid(1);
        if (!is_mnemonic(word)) {
            fail(error, Error::Syntax);
            return std::nullopt;
        }
        command.header << QStringLiteral("*") + word;
    } else {
        if (header.startsWith(QLatin1Char(':')))
            header.remove(0, 1);
        command.header = header.split(QLatin1Char(':'));
        for (const QString& node : command.header) {
            if (!is_mnemonic(node)) {
                fail(error, Error::Syntax);
                return std::nullopt;
            }
        }
    }
    if (!rest.isEmpty()) {
        const std::optional<QStringList> params = split_outside_quotes(rest, QLatin1Char(','));
        if (!params) {
            fail(error, Error::Syntax);
            return std::nullopt;
        }
        // A blank parameter, as in "1,,2" or "1,", refuses the whole command.
        for (const QString& p : *params) {
            if (p.trimmed().isEmpty()) {
                fail(error, Error::Syntax);
                return std::nullopt;
            }
            command.params << p.trimmed();
        }
    }
    return command;
}

// The header must already be upper-cased, as parse_command leaves it, since nodes are compared
// exactly. A match without numbers returns an empty list, which differs from nullopt.
std::optional<QList<int>> match(const QString& pattern, const QStringList& header) {
    QList<int> suffixes;
    // "A[:B]" is written with the colon inside the brackets; as nodes it is "A" and "[B]".
    const QString nodes = QString(pattern).replace(QLatin1String("[:"), QLatin1String(":["));
    if (match_from(nodes.split(QLatin1Char(':')), 0, header, 0, &suffixes))
        return suffixes;
    return std::nullopt;
}

std::optional<double> number(const QString& text, Unit unit, Error* error) {
    // The pattern takes forms such as "5", ".5", "-1e3" and "2.4 GHz". Words like INF and NAN do
    // not fit and give DataType.
    static const QRegularExpression NUMBER(
        QStringLiteral(R"(^([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)\s*([A-Za-z]*)$)"));
    const QRegularExpressionMatch m = NUMBER.match(text.trimmed());
    if (!m.hasMatch()) {
        fail(error, Error::DataType);
        return std::nullopt;
    }
    bool ok = false;
    double value = m.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        fail(error, Error::DataOutOfRange);
        return std::nullopt;
    }
    // Units are read without regard to case, so "2.4 GHz" becomes 2400000000. A suffix that `unit`
    // does not allow is refused with IllegalValue; with Unit::None that is every suffix.
    const QString suffix = m.captured(2).toUpper();
    if (!suffix.isEmpty()) {
        if (unit == Unit::Frequency && suffix == QLatin1String("HZ")) {
        } else if (unit == Unit::Frequency && suffix == QLatin1String("KHZ")) {
            value *= 1e3;
        } else if (unit == Unit::Frequency && suffix == QLatin1String("MHZ")) {
            value *= 1e6;
        } else if (unit == Unit::Frequency && suffix == QLatin1String("GHZ")) {
            value *= 1e9;
        } else if (unit == Unit::Level &&
                   (suffix == QLatin1String("DB") || suffix == QLatin1String("DBM"))) {
        } else {
            fail(error, Error::IllegalValue);
            return std::nullopt;
        }
    }
    // Scaling can overflow a value that was finite before: 1e300 GHZ would be 1e309, beyond the
    // range of a double.
    if (!std::isfinite(value)) {
        fail(error, Error::DataOutOfRange);
        return std::nullopt;
    }
    return value;
}

// Words are compared as text, not as numbers, so "2" and "1.0" are refused.
std::optional<bool> boolean(const QString& text, Error* error) {
    const QString word = text.trimmed().toUpper();
    if (word == QLatin1String("ON") || word == QLatin1String("1"))
        return true;
    if (word == QLatin1String("OFF") || word == QLatin1String("0"))
        return false;
    fail(error, Error::IllegalValue);
    return std::nullopt;
}

std::optional<QString> string(const QString& text, Error* error) {
    const QString t = text.trimmed();
    // Two characters are the minimum, otherwise a single quote mark would serve as both ends. An
    // empty pair of quotes is valid and gives an empty string.
    if (t.size() < 2 || (t.front() != QLatin1Char('"') && t.front() != QLatin1Char('\'')) ||
        t.back() != t.front()) {
        fail(error, Error::DataType);
        return std::nullopt;
    }
    const QChar q = t.front();
    QString inner = t.mid(1, t.size() - 2);
    // A lone quote inside would have ended the string: only doubled ones are allowed.
    const QString doubled = QString(q) + q;
    // The test works on a copy, because remove changes the string in place. For "a""b" it leaves
    // ab, so the result is a"b; for "a"b" a quote remains and the text is refused.
    if (QString(inner).remove(doubled).contains(q)) {
        fail(error, Error::Syntax);
        return std::nullopt;
    }
    return inner.replace(doubled, QString(q));
}

// Twelve significant digits show whole values below 1e12 without an exponent, so 2400000000 keeps
// its plain form.
QString format_number(double value) {
    return QString::number(value, 'g', 12);
}

QString format_reading(double value, int places) {
    // Rounded from the exact binary value; a reading that rounds to nothing reads "0.00", not
    // "-0.00".
    QString text = QString::number(value, 'f', places);
    // With two places -0.004 becomes "-0.00" and loses its sign, while -0.006 becomes "-0.01" and
    // keeps it.
    if (text.startsWith(QLatin1Char('-')) && text.toDouble() == 0.0)
        text.remove(0, 1);
    return text;
}

QString format_bool(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Doubles inner quotes, so string() reads the result back as the same text.
QString quoted(const QString& text) {
    return QLatin1Char('"') + QString(text).replace(QLatin1String("\""), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

} // namespace scpi
