/*
 * Checks a trace against masks made of limit lines, builds such lines from a trace, and converts
 * masks to and from JSON text. judge() runs judge_line() for each line and merges the results
 * through combine(); judge_line() asks limit_at() for the limit at each sample. NaN means "no
 * limit here": interpolate() returns it outside a line's range, and judge_line() skips such
 * samples. Line and reference frequencies must ascend, because the lookup is a binary search.
 */
#include "monitor/limit_mask.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Linear interpolation in an ascending abscissa; NaN outside [x.front(), x.back()].
template <class X, class Y> double interpolate(double at, const X& x_of, const Y& y_of, int n) {
    if (n <= 0 || !std::isfinite(at))
        return NaN;
    if (at < x_of(0) || at > x_of(n - 1))
        return NaN;
    // A single point gives a limit at its exact frequency and nowhere else.
    if (n == 1)
        return y_of(0);
    // Narrows to two neighbours while keeping x_of(lo) <= at. Of two points at one frequency the
    // later is used: for 100, 200, 200, 300 a lookup at 200 ends with lo on the second 200.
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (x_of(mid) <= at)
            lo = mid;
        else
            hi = mid;
    }
    const double x0 = x_of(lo), x1 = x_of(hi);
    // Equal abscissas remain only when the line ends in a vertical step, as in 100, 200, 200
    // looked up at 200. The larger level is returned, since the division below would be by zero.
    if (x1 <= x0)
        return std::max(y_of(lo), y_of(hi));
    const double t = (at - x0) / (x1 - x0);
    return y_of(lo) + t * (y_of(hi) - y_of(lo));
}

QString type_text(LimitLine::Type type) {
    return type == LimitLine::Type::Upper ? QStringLiteral("upper") : QStringLiteral("lower");
}

} // namespace

// A relative line shifts the reference trace by its margin and ignores its points; any other line
// uses its points and ignores the margin. With a reference of -60 and a margin of 6 the upper
// limit is -54 and the lower one -66. A NaN reference stays NaN.
double LimitLine::limit_at(double freq, const QVector<double>& ref_freq,
                           const QVector<double>& ref_level) const {
    if (relative) {
        const int n = std::min(ref_freq.size(), ref_level.size());
        const double ref = interpolate(
            freq, [&](int i) { return ref_freq[i]; }, [&](int i) { return ref_level[i]; }, n);
        return type == Type::Upper ? ref + margin : ref - margin;
    }
    return interpolate(
        freq, [&](int i) { return points[i].freq; }, [&](int i) { return points[i].level; },
        points.size());
}

// The margin is the room left before the limit. An upper limit of -50 against a level of -47 gives
// -3 and fails; exactly 0 passes. A disabled line or an index out of range returns before judged
// is set, and combine() passes over such a verdict.
LimitVerdict LimitMask::judge_line(int index, const QVector<double>& freq,
                                   const QVector<double>& power) const {
    LimitVerdict verdict;
    const int n = std::min(freq.size(), power.size());
    verdict.failing = QVector<bool>(n, false);
    if (index < 0 || index >= lines.size() || !lines[index].enabled)
        return verdict;
    const LimitLine& line = lines[index];
    const double* f = freq.constData();
    const double* p = power.constData();
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(p[i]))
            continue;
        const double limit = line.limit_at(f[i], ref_freq, ref_level);
        if (!std::isfinite(limit))
            continue;
        const double margin = line.type == LimitLine::Type::Upper ? limit - p[i] : p[i] - limit;
        // The first judged sample is taken whatever worst_margin starts as. Later ones must be
        // strictly worse, so of equal margins the first is reported.
        if (!verdict.judged || margin < verdict.worst_margin) {
            verdict.worst_margin = margin;
            verdict.worst_index = i;
            verdict.worst_line = index;
        }
        verdict.judged = true;
        if (margin < 0.0) {
            verdict.pass = false;
            verdict.failing[i] = true;
        }
    }
    return verdict;
}

// A disabled mask still returns a failing list with an entry for each of the n samples, all false.
LimitVerdict LimitMask::judge(const QVector<double>& freq, const QVector<double>& power) const {
    const int n = std::min(freq.size(), power.size());
    if (!enabled)
        return combine({}, n);
    QVector<LimitVerdict> each;
    for (int l = 0; l < lines.size(); ++l)
        each.append(judge_line(l, freq, power));
    return combine(each, n);
}

// Keeps the smallest margin of the judged lines, with index and line copied along so that the
// three belong together. A sample fails if at least one line fails it.
LimitVerdict LimitMask::combine(const QVector<LimitVerdict>& lines, int points) {
    LimitVerdict verdict;
    verdict.failing = QVector<bool>(points, false);
    for (const LimitVerdict& one : lines) {
        if (!one.judged)
            continue;
        if (!verdict.judged || one.worst_margin < verdict.worst_margin) {
            verdict.worst_margin = one.worst_margin;
            verdict.worst_index = one.worst_index;
            verdict.worst_line = one.worst_line;
        }
        verdict.judged = true;
        if (one.pass)
            continue;
        verdict.pass = false;
        const bool* f = one.failing.constData();
        bool* out = verdict.failing.data();
        // A verdict's list may be shorter or longer than points, so the loop stops at the shorter
        // of the two.
        for (int i = 0; i < std::min(points, static_cast<int>(one.failing.size())); ++i)
            out[i] = out[i] || f[i];
    }
    return verdict;
}

LimitLine LimitMask::line_from_trace(const QVector<double>& freq, const QVector<double>& level,
                                     LimitLine::Type type, double margin, int max_points) {
    LimitLine line;
    line.type = type;
    line.margin = margin;
    const int n = std::min(freq.size(), level.size());
    if (n == 0)
        return line;
    max_points = std::max(2, max_points);
    // Each stretch contributes its extreme at both of its ends, so the straight segments between
    // stretches stay on the outer side of every point of the trace.
    const int stretches = std::max(1, std::min(n, max_points / 2));
    for (int s = 0; s < stretches; ++s) {
        // Ten samples with max_points 6 make three stretches: 0 to 2, 3 to 5 and 6 to 9. There are
        // no more stretches than samples, so none is empty, and the 64-bit product cannot
        // overflow.
        const int a = static_cast<int>(static_cast<qint64>(s) * n / stretches);
        const int b = static_cast<int>(static_cast<qint64>(s + 1) * n / stretches) - 1;
        double extreme = type == LimitLine::Type::Upper ? -std::numeric_limits<double>::infinity()
                                                        : std::numeric_limits<double>::infinity();
        for (int i = a; i <= b; ++i) {
            if (!std::isfinite(level[i]))
                continue;
            extreme = type == LimitLine::Type::Upper ? std::max(extreme, level[i])
                                                     : std::min(extreme, level[i]);
        }
        // A stretch without a finite sample adds no points, so the line runs straight across it
        // between its neighbours.
        if (!std::isfinite(extreme))
            continue;
        const double offset = type == LimitLine::Type::Upper ? margin : -margin;
        line.points.append({freq[a], extreme + offset});
        // A stretch of one sample gets one point, as the second would only repeat it.
        if (b > a)
            line.points.append({freq[b], extreme + offset});
    }
    return line;
}

// The keys and the [frequency, level] pairs are those from_json() reads, so the two must change
// together.
QJsonObject LimitMask::to_json() const {
    QJsonArray lines_json;
    for (const LimitLine& line : lines) {
        QJsonArray points_json;
        for (const LimitPoint& p : line.points)
            points_json.append(QJsonArray{p.freq, p.level});
        lines_json.append(QJsonObject{{"type", type_text(line.type)},
                                      {"enabled", line.enabled},
                                      {"relative", line.relative},
                                      {"margin", line.margin},
                                      {"points", points_json}});
    }
    QJsonObject object{
        {"name", name}, {"trace", trace}, {"enabled", enabled}, {"lines", lines_json}};
    if (!ref_freq.isEmpty()) {
        QJsonArray rf, rl;
        for (int i = 0; i < std::min(ref_freq.size(), ref_level.size()); ++i) {
            rf.append(ref_freq[i]);
            rl.append(ref_level[i]);
        }
        object.insert("ref_freq", rf);
        object.insert("ref_level", rl);
    }
    return object;
}

// Builds a local mask and assigns it last, so *mask is untouched on failure. Missing keys have
// defaults: an absent type means upper, an absent enabled means true.
bool LimitMask::from_json(const QJsonObject& object, LimitMask* mask, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    LimitMask m;
    m.name = object.value("name").toString();
    m.trace = object.value("trace").toInt(0);
    // The trace is stored from 0 but named from 1 in the message, so a stored 6 is reported as
    // trace 7.
    if (m.trace < 0 || m.trace > 5)
        return fail(QStringLiteral("trace %1 is not one of 1 to 6").arg(m.trace + 1));
    m.enabled = object.value("enabled").toBool(true);
    for (const QJsonValue& value : object.value("lines").toArray()) {
        const QJsonObject l = value.toObject();
        LimitLine line;
        const QString type = l.value("type").toString(QStringLiteral("upper")).toLower();
        if (type == QLatin1String("upper"))
            line.type = LimitLine::Type::Upper;
        else if (type == QLatin1String("lower"))
            line.type = LimitLine::Type::Lower;
        else
            return fail(QStringLiteral("a line's type is \"%1\", not upper or lower").arg(type));
        line.enabled = l.value("enabled").toBool(true);
        line.relative = l.value("relative").toBool(false);
        line.margin = l.value("margin").toDouble(0.0);
        if (!std::isfinite(line.margin))
            return fail(QStringLiteral("a line's margin is not a number"));
        // Minus infinity lets any finite first frequency through. Equal frequencies are accepted,
        // which allows a vertical step; falling ones would break the search in interpolate().
        double last = -std::numeric_limits<double>::infinity();
        for (const QJsonValue& pv : l.value("points").toArray()) {
            const QJsonArray pair = pv.toArray();
            if (pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble())
                return fail(QStringLiteral("a line's point is not a frequency and a level"));
            const LimitPoint p{pair[0].toDouble(), pair[1].toDouble()};
            if (!std::isfinite(p.freq) || !std::isfinite(p.level))
                return fail(QStringLiteral("a line's point is not finite"));
            if (p.freq < last)
                return fail(QStringLiteral("a line's frequencies must not fall"));
            last = p.freq;
            line.points.append(p);
        }
        m.lines.append(line);
    }
    const QJsonArray rf = object.value("ref_freq").toArray();
    const QJsonArray rl = object.value("ref_level").toArray();
    if (rf.size() != rl.size())
        return fail(QStringLiteral("the reference trace's frequencies and levels differ in count"));
    for (int i = 0; i < rf.size(); ++i) {
        m.ref_freq.append(rf[i].toDouble());
        m.ref_level.append(rl[i].toDouble());
    }
    *mask = m;
    return true;
}

// The compact form has no line breaks, so the whole list is one line of text.
QString limit_masks_to_text(const QVector<LimitMask>& masks) {
    QJsonArray array;
    for (const LimitMask& mask : masks)
        array.append(mask.to_json());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// *masks is emptied at once, so after a failure it holds nothing rather than the earlier masks.
// Blank text is a valid empty list. One refused mask refuses the whole text, with the reason from
// from_json().
bool limit_masks_from_text(const QString& text, QVector<LimitMask>* masks, QString* error) {
    masks->clear();
    if (text.trimmed().isEmpty())
        return true;
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isArray()) {
        if (error)
            *error = QStringLiteral("the masks are not a JSON list");
        return false;
    }
    QVector<LimitMask> out;
    for (const QJsonValue& value : doc.array()) {
        LimitMask mask;
        if (!LimitMask::from_json(value.toObject(), &mask, error))
            return false;
        out.append(mask);
    }
    *masks = out;
    return true;
}
