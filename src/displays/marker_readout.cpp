/*
 * Turns a marker's stored options into the pieces of its read-out. reading() collects frequency,
 * level and units, or the differences to a reference for a delta marker, and place_text and
 * power_text format that result. Their numbers pass through fixed(), which writes out the exact
 * decimal value of the double and then rounds it as text, so no binary arithmetic disturbs the
 * last digit. take_broadcast and follow_time_axis instead keep a caller's own copies up to date
 * and hold no state here.
 */
#include "displays/marker_readout.h"

#include "core/marker_functions.h"
#include "core/types/group.h"
#include "core/util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace marker_readout {

const QStringList& UNITS() {
    static const QStringList units{"GHz", "MHz", "kHz", "Hz"};
    return units;
}

double UNIT_MAGNITUDE(const QString& unit) {
    if (unit == QLatin1String("GHz"))
        return 1e9;
    if (unit == QLatin1String("kHz"))
        return 1e3;
    if (unit == QLatin1String("Hz"))
        return 1.0;
    return 1e6;
}

// Each count resolves 0.01 Hz in its unit: 1e9 / 1e11 for GHz, 1e6 / 1e8 for MHz. Keep it in step
// with UNIT_MAGNITUDE, including the fallback to MHz.
int UNIT_DECIMAL(const QString& unit) {
    if (unit == QLatin1String("GHz"))
        return 11;
    if (unit == QLatin1String("kHz"))
        return 5;
    if (unit == QLatin1String("Hz"))
        return 2;
    return 8;
}

std::optional<double> number(const QVariant& value) {
    return values::number_of(value);
}

// When only the reading moved, one marker's options are replaced instead of the whole store. This
// relies on the caller passing every broadcast, as the other entries are taken to be current.
void take_broadcast(IndexedOptions& kept, int marker, const IndexedOptions& state,
                    const QStringList& changed) {
    // all_of is true for an empty list, so a broadcast that names no keys has to be excluded here
    // to get the full copy.
    const bool reading_only =
        !changed.isEmpty() && std::all_of(changed.begin(), changed.end(), [](const QString& key) {
            return key == QLatin1String("power") || key == QLatin1String("function_value");
        });
    if (reading_only && kept.size() == state.size() && kept.contains(marker) &&
        state.contains(marker))
        kept[marker] = state.value(marker);
    else
        kept = state;
}

namespace {

// A missing marker yields a shared empty map, so callers can hold a reference without adding an
// entry to the store.
const OptionMap& entry(const IndexedOptions& store, int m) {
    static const OptionMap none;
    const auto it = store.find(m);
    return it == store.end() ? none : it->second;
}

} // namespace

// A plain marker reports its own values. For a delta marker at 2450 MHz and -60 dBm with a
// reference at 2440 MHz and -50 dBm, the result is 10 MHz and -10 dB.
Reading reading(const IndexedOptions& store, int m) {
    Reading r;
    const OptionMap& own = entry(store, m);
    const QString type = own.value(QStringLiteral("type")).toString();
    r.unit = own.value(QStringLiteral("unit")).toString();
    if (!UNITS().contains(r.unit))
        r.unit = QStringLiteral("MHz");
    const std::optional<double> freq = number(own.value(QStringLiteral("freq")));
    const std::optional<double> power = number(own.value(QStringLiteral("power")));
    r.delta = type.contains(QLatin1String("Delta"));
    if (!r.delta) {
        r.freq = freq;
        r.power = power;
        r.power_unit = QStringLiteral("dBm");
        return r;
    }
    r.power_unit = QStringLiteral("dB");
    const int ref = decode_delta_marker(type) - 1;
    // The decoded number counts from 1, so 0 becomes -1, which is the key of the shared options
    // and must not pass as a marker. Without a usable reference the reading keeps its units but
    // has no values.
    if (ref < 0 || !store.contains(ref) || ref == m)
        return r;
    const OptionMap& reference = entry(store, ref);
    const std::optional<double> ref_freq = number(reference.value(QStringLiteral("freq")));
    const std::optional<double> ref_power = number(reference.value(QStringLiteral("power")));
    if (freq && ref_freq)
        r.freq = *freq - *ref_freq;
    if (power && ref_power)
        r.power = *power - *ref_power;
    return r;
}

namespace {

// Little-endian base-1e9 digits of a non-negative whole number.
using BigDecimal = std::vector<std::uint32_t>;
constexpr std::uint32_t LIMB = 1000000000u;

// Each product is taken in 64 bits and split at 1e9: limb 600000000 times 2 leaves 200000000 and
// carries 1 into the next limb.
void multiply(BigDecimal& n, std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : n) {
        const std::uint64_t v = static_cast<std::uint64_t>(limb) * factor + carry;
        limb = static_cast<std::uint32_t>(v % LIMB);
        carry = v / LIMB;
    }
    while (carry) {
        n.push_back(static_cast<std::uint32_t>(carry % LIMB));
        carry /= LIMB;
    }
}

// Limbs below the top one are padded to nine digits, or {5, 1} would print as 15 instead of
// 1000000005. The number needs at least one limb.
QString digits_of(const BigDecimal& n) {
    QString out = QString::number(n.back());
    for (int i = static_cast<int>(n.size()) - 2; i >= 0; --i)
        out += QStringLiteral("%1").arg(n[i], 9, 10, QLatin1Char('0'));
    return out;
}

} // namespace

// Every finite double has a finite decimal expansion, and this writes all of it: 0.375 gives
// "0.375", while 0.1 gives 55 decimals. Negative zero keeps its sign.
QString exact_decimal(double x) {
    if (std::isnan(x))
        return QStringLiteral("nan");
    if (std::isinf(x))
        return x < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    const QString sign = std::signbit(x) ? QStringLiteral("-") : QString();
    if (x == 0.0)
        return sign + QStringLiteral("0");
    int e = 0;
    const double mantissa = std::frexp(std::fabs(x), &e);
    // x = m * 2^k with a whole 53-bit m.
    const std::uint64_t m = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
    int k = e - 53;
    // m is below 2^53, about 9.007e15, so two limbs always hold it.
    BigDecimal n{static_cast<std::uint32_t>(m % LIMB), static_cast<std::uint32_t>(m / LIMB)};
    if (n.back() == 0)
        n.pop_back();
    if (k >= 0) {
        for (; k > 0; --k)
            multiply(n, 2);
        return sign + digits_of(n);
    }
    // m / 2^j = m * 5^j / 10^j: the digits of m * 5^j with the point j places from the right.
    const int j = -k;
    for (int i = 0; i < j; ++i)
        multiply(n, 5);
    QString digits = digits_of(n);
    // Zeros in front guarantee one digit before the point: "375" with j = 3 becomes "0375" and
    // splits into "0" and "375".
    if (digits.size() <= j)
        digits = QString(j - digits.size() + 1, QLatin1Char('0')) + digits;
    QString whole = digits.left(digits.size() - j);
    QString fraction = digits.mid(digits.size() - j);
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    return sign + whole + (fraction.isEmpty() ? QString() : QStringLiteral(".") + fraction);
}

// Rounds decimal text, with exact ties going to the even digit: to 0 places "2.5" gives "2", "3.5"
// gives "4" and "2.51" gives "3". Text that is not a plain decimal number, such as "nan", comes
// back unchanged.
QString round_half_even(const QString& decimal, int places) {
    QString text = decimal.trimmed();
    QString sign;
    if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) {
        if (text.startsWith(QLatin1Char('-')))
            sign = QStringLiteral("-");
        text.remove(0, 1);
    }
    const int point = text.indexOf(QLatin1Char('.'));
    QString whole = point < 0 ? text : text.left(point);
    QString fraction = point < 0 ? QString() : text.mid(point + 1);
    if (whole.isEmpty())
        whole = QStringLiteral("0");
    for (const QString& part : {whole, fraction})
        for (QChar c : part)
            if (!c.isDigit())
                return decimal;
    places = std::max(0, places);
    bool up = false;
    if (fraction.size() > places) {
        const QString rest = fraction.mid(places);
        fraction.truncate(places);
        const QChar first = rest.at(0);
        if (first > QLatin1Char('5')) {
            up = true;
        } else if (first == QLatin1Char('5')) {
            // A 5 is a tie only if nothing but zeros follows it; any other digit beyond puts the
            // value above the half.
            bool beyond = false;
            for (int i = 1; i < rest.size(); ++i)
                beyond = beyond || rest.at(i) != QLatin1Char('0');
            const QChar last = places > 0 ? fraction.back() : whole.back();
            up = beyond || (last.digitValue() % 2 == 1);
        }
    }
    fraction = fraction.leftJustified(places, QLatin1Char('0'));
    QString digits = whole + fraction;
    // The carry runs leftwards through nines: "9.96" to 1 place has digits "99", which become "00"
    // and then "100", read as "10.0".
    if (up) {
        int i = digits.size() - 1;
        for (; i >= 0; --i) {
            if (digits[i] == QLatin1Char('9')) {
                digits[i] = QLatin1Char('0');
            } else {
                digits[i] = QChar(digits[i].unicode() + 1);
                break;
            }
        }
        if (i < 0)
            digits.prepend(QLatin1Char('1'));
    }
    // Split from the right, because the carry may have made the whole part one digit longer.
    const QString new_whole = digits.left(digits.size() - places);
    const QString new_fraction = digits.right(places);
    return sign + new_whole + (places > 0 ? QStringLiteral(".") + new_fraction : QString());
}

QString function_text(const IndexedOptions& store, int m) {
    const OptionMap& own = entry(store, m);
    const marker_functions::Kind kind =
        marker_functions::kind_of(own.value(QStringLiteral("function")).toString());
    const std::optional<double> figure = number(own.value(QStringLiteral("function_value")));
    switch (kind) {
    case marker_functions::Kind::Noise:
        return QStringLiteral("Noise ") +
               (figure ? fixed(*figure, 2) + QStringLiteral(" dBm/Hz") : NO_VALUE);
    case marker_functions::Kind::BandPower:
        return QStringLiteral("Band ") +
               (figure ? fixed(*figure, 2) + QStringLiteral(" dBm") : NO_VALUE);
    // The figure is a width in Hz, shown in the marker's unit: 30000 with kHz and an ndb of 3
    // reads "3 dB BW 30.000000 kHz". The unit comes from reading() to share its fallback to MHz.
    case marker_functions::Kind::NdB: {
        const QString unit = reading(store, m).unit;
        const double n =
            number(own.value(QStringLiteral("ndb"))).value_or(marker_functions::DEFAULT_NDB);
        const QString width =
            figure ? round_half_even(exact_decimal(*figure / UNIT_MAGNITUDE(unit)), 6) +
                         QLatin1Char(' ') + unit
                   : NO_VALUE;
        return QStringLiteral("%1 dB BW ").arg(QString::number(n, 'g', 6)) + width;
    }
    case marker_functions::Kind::Off:
        break;
    }
    return QString();
}

QString time_text(double seconds) {
    return fixed(seconds, TIME_PLACES) + QStringLiteral(" s");
}

std::optional<QString> place_text(const Reading& r, bool time_axis, std::optional<int> places) {
    if (!r.freq)
        return std::nullopt;
    // On the time axis the stored position is already in seconds, so neither the unit nor places
    // applies.
    if (time_axis)
        return time_text(*r.freq);
    QString digits = fixed(*r.freq / UNIT_MAGNITUDE(r.unit), UNIT_DECIMAL(r.unit));
    if (places)
        digits = round_half_even(digits, *places);
    return digits + QLatin1Char(' ') + r.unit;
}

QString power_text(const Reading& r) {
    return r.power ? fixed(*r.power, POWER_PLACES) + QLatin1Char(' ') + r.power_unit : NO_VALUE;
}

QColor trace_color(const IndexedOptions& traces, const OptionMap& marker) {
    return values::to_color(
        traces.value(marker.value(QStringLiteral("trace")).toInt()).value(QStringLiteral("color")));
}

// Returns true only when the axis really flips, with time_axis already updated, so the caller can
// redraw at once and skip repeated broadcasts.
bool follow_time_axis(bool& time_axis, const OptionMap& plot, const QStringList& changed) {
    if (!changed.contains(QStringLiteral("zero_span")))
        return false;
    const bool now = plot.value(QStringLiteral("zero_span")).toBool();
    if (now == time_axis)
        return false;
    time_axis = now;
    return true;
}

// Rounds the value the double really holds: 2.675 is stored slightly below that, so two places
// give "2.67". Infinities and NaN come out as words.
QString fixed(double x, int places) {
    if (!std::isfinite(x))
        return exact_decimal(x);
    return round_half_even(exact_decimal(x), places);
}

} // namespace marker_readout
