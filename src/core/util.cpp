/*
 * Provides the arithmetic and text conversions around the analyzer's state: RBW choice, spur
 * search and removal, and the reading and writing of setting values. auto_config_rbw takes its
 * limits from calculate_rbw_values, and spur_mitigate runs find_spurs before it compares the two
 * spectra. For text, decode_config_type picks a reader by the kind of a sample value and hands
 * lists to parse_literal, whose LiteralParser uses parse_whole and parse_float for numbers;
 * format_literal writes the same form back. The functions keep nothing between calls except
 * constant patterns and a locale.
 */
#include "core/util.h"

#include "core/speca_defaults.h"
#include "core/state.h"

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace {

// Round half to even, the rounding the RBW limits and spur windows are defined with.
double round_even(double x) {
    // nearbyint follows the current rounding mode, which by default takes ties to even: 2.5 gives
    // 2 and 3.5 gives 4.
    return std::nearbyint(x);
}

// values::kind_of, except that a group is always recognised as one (kind_of relies on a view
// conversion that Qt does not register for a type to itself).
values::Kind kind(const QVariant& v) {
    if (v.isValid() && v.typeId() == qMetaTypeId<Group>())
        return values::Kind::Group;
    return values::kind_of(v);
}

// Meant for text that a number pattern has already accepted: it removes underscores wherever they
// stand, so "1__0" would pass as 10 without that check.
QString strip_underscores(const QString& text) {
    QString out = text;
    out.remove(QLatin1Char('_'));
    return out;
}

} // namespace

int decode_delta_marker(const QString& text) {
    if (text.isEmpty())
        return 0;
    // The number is the last one or two characters: "Marker 7" has a space before the last
    // character and gives 7, "Marker 11" gives 11. Text that does not end in a number gives 0, the
    // same as empty text.
    const QString digits = text.size() >= 2 && text.at(text.size() - 2) == QLatin1Char(' ')
                               ? text.right(1)
                               : text.right(std::min<int>(2, text.size()));
    bool ok = false;
    const int n = digits.toInt(&ok);
    return ok ? n : 0;
}

QString format_frequency_text(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 3);
    bool after_point = false;
    int count = 0;
    for (const QChar c : text) {
        // Everything up to and including the first point is copied unchanged; grouping applies
        // only to the decimals.
        if (!after_point) {
            out.append(c);
            after_point = c == QLatin1Char('.');
            continue;
        }
        if (c.isDigit()) {
            // The space is put in before a fourth digit, not after the third, so no space is left
            // at the end: "2450.123456" becomes "2450.123 456" and "2450.123" stays as it is.
            if (count == 3) {
                out.append(QLatin1Char(' '));
                count = 0;
            }
            ++count;
        } else if (c == QLatin1Char(' ')) {
            // A space already present starts a new group, so formatting text that is already
            // grouped changes nothing.
            count = 0;
        }
        out.append(c);
    }
    return out;
}

QList<qlonglong> get_desired_rbws() {
    QList<qlonglong> out;
    // Gives 16 values in ascending order, 1, 3, 10, 30 and so on up to 10000000 and 30000000.
    // calculate_rbw_values relies on the order when it takes the first and last as the ends.
    qlonglong decade = 1;
    for (int i = 0; i < 8; ++i, decade *= 10) {
        out.append(decade);
        out.append(3 * decade);
    }
    return out;
}

// Keeps the 1-3-10 steps that lie between a lower and an upper limit and adds the limits
// themselves as end points. The lower limit is the larger of a span bound and a bandwidth bound,
// the upper one the smaller of two such bounds. Non-finite input gives an empty list.
QVector<double> calculate_rbw_values(double FULLBW, double span, bool sweeping, int decimation,
                                     double fshift, bool hdr) {
    Q_UNUSED(sweeping)
    if (!std::isfinite(FULLBW) || !std::isfinite(span))
        return {};
    constexpr double DIV = 2;
    constexpr double MAX_SPP = 65504;
    constexpr double MIN_SPP = 256;
    const double fullbw = std::trunc(FULLBW);
    // Decimation, a frequency shift or hdr halves this figure, which doubles the bandwidth bound
    // below. With fullbw 40000000 it is 80000000 / (65504 * 1024) = 1.19, rounded to 1, or 2.39,
    // rounded to 2, with 512.
    const double max_ppb = (decimation == 1 && fshift == 0 && !hdr) ? 1024 : 512;

    const double min_rbw =
        std::max(std::trunc(std::max(span / MAX_PLOT_POINTS,
                                     round_even(fullbw * DIV / (MAX_SPP * max_ppb)))),
                 1.0);
    // With fullbw 40000000 the bandwidth side is 80000000 / 256 = 312500; a narrow span brings the
    // limit down further.
    const double max_rbw =
        std::trunc(std::min(fullbw * DIV / MIN_SPP, round_even(span / MIN_PLOT_POINTS)));

    QVector<double> out;
    for (qlonglong rbw : get_desired_rbws())
        if (rbw >= min_rbw && rbw <= max_rbw)
            out.append(static_cast<double>(rbw));
    // Must come before first() and last(), which need a non-empty list. Limits with no step
    // between them, such as 4 and 9, also end here.
    if (out.isEmpty())
        return out;
    // With limits 2 and 312500 the steps 3 to 300000 remain, and the two limits are added around
    // them, so the list stays ascending.
    if (min_rbw < out.first())
        out.prepend(min_rbw);
    if (max_rbw > out.last())
        out.append(max_rbw);
    return out;
}

std::pair<double, QVector<double>> auto_config_rbw(const SpecAState& state,
                                                   const DeviceProperties& properties) {
    const QString mode = state.rfe_mode();
    const QVector<double> rbws =
        calculate_rbw_values(properties.full_bw(mode), state.span(), state.sweeping(),
                             state.get_decimation(), state.fshift(), !mode.isEmpty());
    // A fixed choice for when no list can be computed; it also keeps first() and last() below from
    // being called on an empty list.
    if (rbws.isEmpty())
        return {30000.0, {10000.0, 30000.0, 100000.0, 300000.0, 488821.0}};

    // The factory span is the reference the RBW scales with; a property set that has not been
    // given its defaults yet still has a factory span of its own.
    QVariant factory_span = properties.SPECA_DEFAULTS.value("span");
    if (!factory_span.isValid())
        factory_span = SpecA_Defaults(&properties).value("span");
    const double reference = factory_span.toDouble();
    // An unusable reference counts as ratio 1, which selects the largest RBW in the list.
    const double ratio =
        (std::isfinite(reference) && reference > 0) ? state.span() / reference : 1.0;
    // Moves linearly from the smallest to the largest value as the span grows to the reference:
    // for a list from 10 to 300000 and half the reference span, 0.5 * 299990 + 10 = 150005. The
    // result is not snapped to a listed value, and it is never below 3.
    const double rbw = std::max(ratio * (rbws.last() - rbws.first()) + rbws.first(), 3.0);
    return {rbw, rbws};
}

// Returns the number of peaks and their indices in ascending order. A peak lies above the
// threshold and is strictly higher than each point within `order` bins on both sides.
std::pair<int, QVector<int>> find_spurs(const QVector<double>& fft_data, double res_bw,
                                        double spur_threshold, double spur_bw) {
    const int n = fft_data.size();
    if (n < 3)
        return {0, {}};
    // The window half-width in bins: 100000 / 30000 = 3.33 gives 3. The negated test sends NaN as
    // well as ratios below 1 to 1, and the cap is applied before the cast, because converting a
    // double beyond the range of int is undefined.
    const double ratio = spur_bw / res_bw;
    // A window wider than the spectrum compares with every point, so it is capped there.
    const int order = !(ratio >= 1) ? 1 : (ratio >= n ? n : static_cast<int>(ratio));

    // Only points above the threshold are examined, and each one's window is scanned outwards
    // from the point, nearest neighbours first, stopping at the first that is not lower. Most
    // points stop after a step or two, so the search stays close to one comparison per point even
    // for wide windows on 500 000-point spectra. Positions clipped at the ends repeat the end
    // point, which the window already holds, so clipping needs no extra comparison. A NaN in
    // the window fails the comparison: such a point cannot be shown to stand out.
    QVector<int> peaks;
    // The first and last points are not candidates, as each has a neighbour on one side only.
    for (int i = 1; i < n - 1; ++i) {
        const double v = fft_data[i];
        // Written as a negation so that a NaN point is skipped too.
        if (!(v > spur_threshold))
            continue;
        bool peak = true;
        for (int step = 1; step <= order; ++step) {
            const int left = i - step;
            const int right = i + step;
            // Both sides have run off the spectrum, so no neighbour is left to compare, however
            // large `order` is.
            if (left < 0 && right >= n)
                break;
            // An equal neighbour also rules the point out, so a flat top such as 5, 9, 9, 5 yields
            // no peak.
            if ((left >= 0 && !(v > fft_data[left])) || (right < n && !(v > fft_data[right]))) {
                peak = false;
                break;
            }
        }
        if (peak) {
            // With the loop's own increment the search resumes at i + order + 1: after a peak at
            // 10 with order 3, the next point examined is 14.
            peaks.append(i);
            // Every point within `order` after a peak has the peak in its window and is lower.
            i += order;
        }
    }
    return {static_cast<int>(peaks.size()), peaks};
}

// Around each spur, replaces a bin by the lower of its two readings, one from each spectrum, after
// lining the spectra up by the frequency shift. When a step cannot be carried out, the first
// spectrum is returned unchanged.
QVector<double> spur_mitigate(const QVector<double>& fft_data,
                              const QVector<double>& fft_data_shifted, double rbw_rtrn,
                              double fshift_frq, double spur_bw, double spur_threshold) {
    if (!std::isfinite(rbw_rtrn) || rbw_rtrn <= 0)
        return fft_data;
    // find_spurs takes the threshold before the bandwidth, the reverse of this function's own
    // parameters; both are doubles, so the compiler would not notice a swap.
    const auto [count, peaks] = find_spurs(fft_data, rbw_rtrn, spur_threshold, spur_bw);
    if (count == 0)
        return fft_data;

    // This width is rounded while find_spurs cuts its own off, so the two can differ by one: a
    // ratio of 3.5 gives 4 bins here and an order of 3 there.
    const double w_real = round_even(spur_bw / rbw_rtrn);
    const double k_real = round_even(fshift_frq / rbw_rtrn);
    const qlonglong n = fft_data.size();
    const qlonglong limit = std::min<qlonglong>(n, fft_data_shifted.size());
    // Checked while the values are still doubles, so that the casts below stay in range. A shift
    // of more than four spectrum lengths is given up here.
    if (!std::isfinite(w_real) || !std::isfinite(k_real) || std::abs(k_real) > 4.0 * n)
        return fft_data;
    // A width of 4 * n already covers the whole spectrum from any peak, and -1 makes lo greater
    // than hi, so that window is skipped below.
    const qlonglong w = static_cast<qlonglong>(std::clamp(w_real, -1.0, 4.0 * n));
    const qlonglong k = static_cast<qlonglong>(k_real);

    // The windows clipped to the spectrum; every bin in them needs a partner in the shifted one,
    // or nothing is mitigated at all.
    std::vector<std::pair<qlonglong, qlonglong>> ranges;
    // All windows are checked before a bin is changed, so the result is either fully mitigated or
    // the untouched input.
    for (int p : peaks) {
        const qlonglong lo = std::max<qlonglong>(0, p - w);
        const qlonglong hi = std::min<qlonglong>(n - 1, p + w);
        if (lo > hi)
            continue;
        // Bin i is paired with bin i - k. With k = 50 a window starting at bin 40 would need bin
        // -10, so the input is returned.
        if (lo - k < 0 || hi - k >= limit)
            return fft_data;
        ranges.emplace_back(lo, hi);
    }

    QVector<double> out = fft_data;
    for (const auto& [lo, hi] : ranges)
        for (qlonglong i = lo; i <= hi; ++i) {
            // Both readings come from the inputs and not from `out`, so overlapping windows give
            // the same result in any order.
            const double a = fft_data[i];
            const double b = fft_data_shifted[i - k];
            // If either reading is NaN the comparison is false and the first spectrum's value is
            // kept.
            out[i] = b < a ? b : a;
        }
    return out;
}

bool parse_whole(const QString& text, qlonglong* out) {
    // Single underscores are allowed between digits only: "1_000" is read as 1000, while "1__0",
    // "_1" and "1.0" are refused.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?\\d(?:_?\\d)*$"));
    const QString t = text.trimmed();
    if (!pattern.match(t).hasMatch())
        return false;
    const std::string s = strip_underscores(t).toStdString();
    const char* first = s.data();
    // from_chars accepts a leading minus but not a plus.
    if (*first == '+')
        ++first;
    qlonglong value = 0;
    const auto [end, ec] = std::from_chars(first, s.data() + s.size(), value);
    // A number beyond 64 bits, such as 9223372036854775808, is refused here, and *out is left as
    // it was.
    if (ec != std::errc() || end != s.data() + s.size())
        return false;
    if (out)
        *out = value;
    return true;
}

bool parse_float(const QString& text, double* out) {
    // Digits may be missing on one side of the point, so "1." and ".5" are both read; a lone "."
    // is not.
    static const QRegularExpression pattern(
        QStringLiteral("^[+-]?(?:(?:\\d(?:_?\\d)*)(?:\\.(?:\\d(?:_?\\d)*)?)?|\\.\\d(?:_?\\d)*)"
                       "(?:[eE][+-]?\\d(?:_?\\d)*)?$"));
    static const QRegularExpression special(QStringLiteral("^([+-]?)(inf|infinity|nan)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString t = text.trimmed();
    double value = 0;
    // The words are tried first, since the number pattern does not cover them; case is ignored, so
    // "Inf" and "NAN" are read.
    const QRegularExpressionMatch m = special.match(t);
    if (m.hasMatch()) {
        const bool negative = m.captured(1) == QLatin1String("-");
        value = m.captured(2).compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0
                    ? std::numeric_limits<double>::quiet_NaN()
                    : std::numeric_limits<double>::infinity();
        if (negative)
            value = -value;
    } else {
        if (!pattern.match(t).hasMatch())
            return false;
        const std::string s = strip_underscores(t).toStdString();
        const char* first = s.data();
        // The sign is taken off here and applied at the end, so from_chars and the fallback below
        // both work on unsigned text.
        const bool negative = *first == '-';
        if (*first == '+' || *first == '-')
            ++first;
        const auto [end, ec] = std::from_chars(first, s.data() + s.size(), value);
        // Out of range still gives a number: overflow reads as infinity, underflow as zero.
        if (ec == std::errc::result_out_of_range) {
            // from_chars leaves the value unset when it is out of range, so strtod_l supplies it:
            // "1e400" gives infinity and "1e-400" gives 0. The C locale keeps the point as decimal
            // separator whatever the user's locale is, and it is created once and kept.
            static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
            value = strtod_l(first, nullptr, c_locale);
        } else if (ec != std::errc() || end != s.data() + s.size()) {
            return false;
        }
        if (negative)
            value = -value;
    }
    if (out)
        *out = value;
    return true;
}

// str_type is a sample whose kind decides how the text is read; its value is not used. *ok becomes
// false only for a list that cannot be parsed; elsewhere an absent result is the sign of
// unreadable text.
QVariant decode_config_type(const QString& config_str, const QVariant& str_type, bool* ok) {
    if (ok)
        *ok = true;
    // The two words win over the kind, so "True" becomes a bool even where the sample is text.
    const QString lower = config_str.toLower();
    if (lower == QLatin1String("true"))
        return true;
    if (lower == QLatin1String("false"))
        return false;

    qlonglong whole = 0;
    double real = 0;
    switch (kind(str_type)) {
    // Whole is tried first so that "5" stays a whole number; "5.5" is then read as a float instead
    // of being refused.
    case values::Kind::Bool:
    case values::Kind::Whole:
        if (parse_whole(config_str, &whole))
            return QVariant::fromValue<qlonglong>(whole);
        if (parse_float(config_str, &real))
            return real;
        return QVariant();
    case values::Kind::Float:
        if (parse_float(config_str, &real))
            return real;
        return QVariant();
    case values::Kind::Text:
        return config_str;
    case values::Kind::List: {
        bool parsed = false;
        const QVariant v = parse_literal(config_str, &parsed);
        if (!parsed && ok)
            *ok = false;
        return v;
    }
    case values::Kind::Group: {
        // The first and last characters are dropped as the brackets without being looked at, and
        // the rest is split at each comma, so nested groups are not handled here.
        const QStringList pieces = config_str.mid(1, config_str.size() - 2).split(QLatin1Char(','));
        QVariantList reals, wholes;
        for (const QString& piece : pieces) {
            if (!parse_float(piece, &real))
                break;
            reals.append(real);
        }
        // Numbers are stored as floats when each piece can be read: "(1, 2)" becomes the group
        // (1.0, 2.0).
        if (reals.size() == pieces.size())
            return QVariant::fromValue(Group(reals));
        for (const QString& piece : pieces) {
            if (!parse_whole(piece, &whole))
                return QVariant();
            wholes.append(QVariant::fromValue<qlonglong>(whole));
        }
        return QVariant::fromValue(Group(wholes));
    }
    // Without a sample to go by, a number is preferred, always as a float: "12" becomes 12.0 and
    // "abc" stays text.
    case values::Kind::Absent:
        if (parse_float(config_str, &real))
            return real;
        return config_str;
    default:
        return config_str;
    }
}

namespace {

// Recursive-descent reader of the settings-file literal form.
class LiteralParser {
public:
    // Keeps a reference, so the text must outlive the parser. The position is not reset, so one
    // parser serves one parse.
    explicit LiteralParser(const QString& text) : m_text(text) {}

    bool parse(QVariant* out) {
        if (!value(out, 0))
            return false;
        skip_space();
        // The whole text must be used up; "1 2" is refused although it starts with a valid value.
        return m_pos == m_text.size();
    }

private:
    // Deep nesting is refused so that hostile files cannot exhaust the stack.
    static constexpr int MAX_DEPTH = 64;

    // At the end of the text a null QChar is returned, which equals none of the delimiters, so
    // callers need no bounds check.
    QChar peek() const { return m_pos < m_text.size() ? m_text.at(m_pos) : QChar(); }
    void skip_space() {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }
    // Skips white space even when the character does not match, which does no harm because the
    // next token may start with white space anyway.
    bool eat(QChar c) {
        skip_space();
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }

    bool value(QVariant* out, int depth) {
        // The outermost value has depth 0, so 64 brackets around a number are read and 65 are
        // refused.
        if (depth > MAX_DEPTH)
            return false;
        skip_space();
        const QChar c = peek();
        if (c == QLatin1Char('['))
            return sequence(out, depth, QLatin1Char(']'), false);
        if (c == QLatin1Char('('))
            return sequence(out, depth, QLatin1Char(')'), true);
        if (c == QLatin1Char('{'))
            return mapping(out, depth);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
            return quoted(out);
        return atom(out);
    }

    bool sequence(QVariant* out, int depth, QChar close, bool group) {
        // Steps over the opening bracket, which value() has already recognised.
        ++m_pos;
        QVariantList items;
        bool trailing_comma = false;
        while (true) {
            // Testing for the close before each item accepts both an empty sequence and a comma
            // before the bracket, as in "[1, 2,]".
            if (eat(close))
                break;
            QVariant item;
            if (!value(&item, depth + 1))
                return false;
            items.append(item);
            trailing_comma = eat(QLatin1Char(','));
            if (!trailing_comma) {
                if (!eat(close))
                    return false;
                break;
            }
        }
        // The comma decides for parentheses: "(1)" gives the number 1, "(1,)" a group of one and
        // "()" an empty group.
        if (!group)
            *out = items;
        else if (items.size() == 1 && !trailing_comma)
            *out = items.first(); // parentheses around a single value only group it
        else
            *out = QVariant::fromValue(Group(items));
        return true;
    }

    bool mapping(QVariant* out, int depth) {
        ++m_pos;
        OptionMap map;
        while (true) {
            if (eat(QLatin1Char('}')))
                break;
            QVariant key, item;
            // Needed because quoted() looks at the current character without skipping white space.
            skip_space();
            if (!quoted(&key) || !eat(QLatin1Char(':')) || !value(&item, depth + 1))
                return false;
            // Keys must be quoted. A repeated key keeps its first position and takes the last
            // value: {'a': 1, 'b': 2, 'a': 3} gives a = 3, then b = 2.
            map.insert(key.toString(), item);
            if (!eat(QLatin1Char(','))) {
                if (!eat(QLatin1Char('}')))
                    return false;
                break;
            }
        }
        *out = QVariant::fromValue(map);
        return true;
    }

    bool quoted(QVariant* out) {
        const QChar quote = peek();
        if (quote != QLatin1Char('\'') && quote != QLatin1Char('"'))
            return false;
        ++m_pos;
        QString s;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos++);
            if (c == quote) {
                *out = s;
                return true;
            }
            if (c != QLatin1Char('\\')) {
                s.append(c);
                continue;
            }
            if (m_pos >= m_text.size())
                return false;
            const QChar e = m_text.at(m_pos++);
            switch (e.unicode()) {
            case 'n':
                s.append(QLatin1Char('\n'));
                break;
            case 't':
                s.append(QLatin1Char('\t'));
                break;
            case 'r':
                s.append(QLatin1Char('\r'));
                break;
            case '0':
                s.append(QChar(0));
                break;
            case 'x':
            case 'u': {
                const int len = e == QLatin1Char('x') ? 2 : 4;
                bool ok = false;
                const uint code = m_text.mid(m_pos, len).toUInt(&ok, 16);
                // mid() returns fewer characters near the end of the text, so the length is
                // checked as well as the digits.
                if (!ok || m_pos + len > m_text.size())
                    return false;
                s.append(QChar(static_cast<char16_t>(code)));
                m_pos += len;
                break;
            }
            default:
                // Covers an escaped quote or backslash; for other letters the backslash is simply
                // dropped.
                s.append(e);
            }
        }
        // Reached when the text ends before the closing quote.
        return false;
    }

    bool atom(QVariant* out) {
        const int start = m_pos;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c == QLatin1Char(',') || c == QLatin1Char(')') || c == QLatin1Char(']') ||
                c == QLatin1Char('}') || c == QLatin1Char(':') || c.isSpace())
                break;
            ++m_pos;
        }
        const QString word = m_text.mid(start, m_pos - start);
        // An empty word means a delimiter or the end of the text stood where a value was due, as
        // in "[,]" or "[1,".
        if (word.isEmpty())
            return false;
        if (word == QLatin1String("True")) {
            *out = true;
        } else if (word == QLatin1String("False")) {
            *out = false;
        } else if (word == QLatin1String("None")) {
            *out = QVariant();
        } else {
            qlonglong whole = 0;
            double real = 0;
            // Whole must come before float, or "5" would turn into 5.0. A whole number too large
            // for 64 bits falls through and is read as a float.
            if (parse_whole(word, &whole))
                *out = QVariant::fromValue<qlonglong>(whole);
            else if (parse_float(word, &real))
                *out = real;
            else
                return false;
        }
        return true;
    }

    const QString& m_text;
    int m_pos = 0;
};

QString quote_text(const QString& text) {
    const bool has_single = text.contains(QLatin1Char('\''));
    // Double quotes are used only when they save escaping: text with a single quote and no double
    // quote. With both present, single quotes are used and the inner ones escaped.
    const QChar quote =
        has_single && !text.contains(QLatin1Char('"')) ? QLatin1Char('"') : QLatin1Char('\'');
    QString out(quote);
    for (const QChar c : text) {
        if (c == quote || c == QLatin1Char('\\')) {
            out.append(QLatin1Char('\\'));
            out.append(c);
        } else if (c == QLatin1Char('\n')) {
            out.append(QLatin1String("\\n"));
        } else if (c == QLatin1Char('\t')) {
            out.append(QLatin1String("\\t"));
        } else if (c == QLatin1Char('\r')) {
            out.append(QLatin1String("\\r"));
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            // Other control characters become two hex digits, for example \x1b, the length that
            // LiteralParser expects after \x.
            out.append(QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')));
        } else {
            out.append(c);
        }
    }
    out.append(quote);
    return out;
}

} // namespace

QVariant parse_literal(const QString& text, bool* ok) {
    QVariant out;
    LiteralParser parser(text);
    const bool parsed = parser.parse(&out);
    if (ok)
        *ok = parsed;
    // The text "None" also gives an absent value, so only *ok tells it from a failure.
    return parsed ? out : QVariant();
}

QString format_float(double value) {
    // NaN and infinity go first because their text has no exponent for the code below to split at.
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double; 64
    // characters are ample for that.
    const auto result = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
    const std::string sci(buf, result.ptr);
    // Shortest round-trip digits d.ddd and the decimal exponent.
    const std::size_t e_pos = sci.find('e');
    std::string mantissa = sci.substr(0, e_pos);
    const int exponent = std::stoi(sci.substr(e_pos + 1));
    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits.push_back(c);

    std::string out;
    // Plain notation is used for exponents -4 to 15 and scientific notation outside, so 0.0001
    // stays plain and 1e16 becomes "1e+16".
    if (exponent >= -4 && exponent < 16) {
        // The number of digits before the decimal point. 30000 has digits "3" and exponent 4, so
        // point is 5 and four zeros follow; 0.0001 has point -3, so three zeros precede the "1".
        // The ".0" on whole values makes them read back as floats.
        const int point = exponent + 1;
        const int count = static_cast<int>(digits.size());
        if (point <= 0)
            out = "0." + std::string(-point, '0') + digits;
        else if (point >= count)
            out = digits + std::string(point - count, '0') + ".0";
        else
            out = digits.substr(0, point) + "." + digits.substr(point);
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        const int magnitude = std::abs(exponent);
        out += exponent < 0 ? "e-" : "e+";
        // Pads the exponent to two digits, so 1.5e-7 is written "1.5e-07".
        if (magnitude < 10)
            out += "0";
        out += std::to_string(magnitude);
    }
    return QString::fromStdString(sign + out);
}

// Writes the form that parse_literal reads, calling itself for the items of lists, groups and
// maps.
QString format_literal(const QVariant& value) {
    switch (kind(value)) {
    case values::Kind::Absent:
        return QStringLiteral("None");
    case values::Kind::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case values::Kind::Whole:
        return QString::number(value.toLongLong());
    case values::Kind::Float:
        return format_float(value.toDouble());
    case values::Kind::Text:
        return quote_text(value.typeId() == QMetaType::QByteArray
                              ? QString::fromUtf8(value.toByteArray())
                              : value.toString());
    case values::Kind::List: {
        QStringList parts;
        for (const QVariant& item : value.toList())
            parts.append(format_literal(item));
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    case values::Kind::Group: {
        const Group g = value.value<Group>();
        QStringList parts;
        for (const QVariant& item : g.items)
            parts.append(format_literal(item));
        // Without this comma the reader would take the parentheses as mere grouping and return the
        // bare item.
        if (parts.size() == 1)
            return QLatin1Char('(') + parts.first() + QLatin1String(",)");
        return QLatin1Char('(') + parts.join(QLatin1String(", ")) + QLatin1Char(')');
    }
    case values::Kind::Map: {
        QStringList parts;
        for (const auto& entry : value.value<OptionMap>())
            parts.append(quote_text(entry.first) + QLatin1String(": ") +
                         format_literal(entry.second));
        return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    default:
        return value.toString();
    }
}

QString format_config_value(const QVariant& value) {
    // Text at the top level is written without quotes, matching decode_config_type, which returns
    // text as it stands. Text inside a list, group or map is still quoted through format_literal.
    if (kind(value) == values::Kind::Text)
        return value.typeId() == QMetaType::QByteArray ? QString::fromUtf8(value.toByteArray())
                                                       : value.toString();
    return format_literal(value);
}
