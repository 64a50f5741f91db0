// Limit lines: the lines of trace 1's mask, numbered from 1, set point by point and read back
// with the verdict of the latest capture, through the same monitor as the window's panel.

#include "remote/remote_commands.h"
#include "remote/remote_session.h"

#include "core/controller.h"
#include "monitor/monitor.h"

#include <functional>

using scpi::Command;
using scpi::Error;

namespace remote {
namespace {

// The lines a client may number; the mask of trace 1 holds them.
constexpr int LIMIT_LINES = 8;
// The most points one line takes from a client.
constexpr int MOST_POINTS = 1000;
constexpr int REMOTE_TRACE = 0;

Monitor* monitor_of(RemoteSession& s) {
    Monitor* m = Monitor::of(&s.controller());
    if (!m)
        s.add_error(Error::Execution, QStringLiteral("no limit monitor in this window"));
    return m;
}

// The mask the port edits, and its index among the monitor's masks (-1 when there is none yet).
LimitMask remote_mask(const Monitor& monitor, int* index) {
    *index = -1;
    for (int i = 0; i < monitor.masks().size(); ++i) {
        if (monitor.masks()[i].trace == REMOTE_TRACE) {
            *index = i;
            return monitor.masks()[i];
        }
    }
    LimitMask mask;
    mask.trace = REMOTE_TRACE;
    mask.name = QStringLiteral("Trace 1");
    return mask;
}

void store(RemoteSession& s, const Monitor& monitor, const LimitMask& mask) {
    QVector<LimitMask> masks = monitor.masks();
    int index = -1;
    remote_mask(monitor, &index);
    if (index >= 0)
        masks[index] = mask;
    else
        masks.append(mask);
    s.controller().apply_app_options({{"limit_masks", limit_masks_to_text(masks)}});
}

// The line a command names, grown into the mask when a setting names one past its end.
LimitLine* line_of(LimitMask& mask, int n, bool grow) {
    if (n > mask.lines.size()) {
        if (!grow)
            return nullptr;
        while (mask.lines.size() < n)
            mask.lines.append(LimitLine{});
    }
    return &mask.lines[n - 1];
}

// One setting of line n: a query answers ask(mask, line or null); a setting lets set() change
// the line (false: refused, its error filed) and stores the mask. A setting takes one value, or
// a list of them when `list`.
void line_setting(RemoteSession& s, const Command& c, int n,
                  const std::function<QString(const LimitMask&, const LimitLine*)>& ask,
                  const std::function<bool(LimitMask&, LimitLine&)>& set, bool list = false) {
    if (!list && !one_param(s, c))
        return;
    if (list && c.query && !c.params.isEmpty()) {
        s.add_error(Error::ParameterNotAllowed, header_of(c));
        return;
    }
    Monitor* monitor = monitor_of(s);
    if (!monitor)
        return;
    int index = -1;
    LimitMask mask = remote_mask(*monitor, &index);
    if (c.query) {
        s.answer(ask(mask, line_of(mask, n, false)));
        return;
    }
    if (set(mask, *line_of(mask, n, true)))
        store(s, *monitor, mask);
}

void type(RemoteSession& s, const Command& c, int n) {
    line_setting(
        s, c, n,
        [](const LimitMask&, const LimitLine* line) {
            return line && line->type == LimitLine::Type::Lower ? QStringLiteral("LOW")
                                                                : QStringLiteral("UPP");
        },
        [&](LimitMask&, LimitLine& line) {
            const QString word = c.params.first().toUpper();
            if (scpi::match(QStringLiteral("UPPer"), {word}))
                line.type = LimitLine::Type::Upper;
            else if (scpi::match(QStringLiteral("LOWer"), {word}))
                line.type = LimitLine::Type::Lower;
            else {
                s.add_error(Error::IllegalValue, header_of(c) + " " + c.params.first());
                return false;
            }
            return true;
        });
}

void state(RemoteSession& s, const Command& c, int n) {
    line_setting(
        s, c, n,
        [](const LimitMask& mask, const LimitLine* line) {
            return scpi::format_bool(line && line->enabled && mask.enabled);
        },
        [&](LimitMask& mask, LimitLine& line) {
            const std::optional<bool> on = boolean_param(s, c);
            if (!on)
                return false;
            line.enabled = *on;
            // Switching a line on switches its mask on.
            mask.enabled = mask.enabled || *on;
            return true;
        });
}

// The line's points as frequency and level pairs.
void data(RemoteSession& s, const Command& c, int n) {
    line_setting(
        s, c, n,
        [](const LimitMask&, const LimitLine* line) {
            QStringList values;
            if (line)
                for (const LimitPoint& p : line->points)
                    values << scpi::format_number(p.freq) << scpi::format_number(p.level);
            return values.join(QLatin1Char(','));
        },
        [&](LimitMask&, LimitLine& line) {
            if (c.params.isEmpty() || c.params.size() % 2 != 0) {
                s.add_error(Error::MissingParameter,
                            header_of(c) + QStringLiteral(": frequency and level pairs"));
                return false;
            }
            if (c.params.size() / 2 > MOST_POINTS) {
                s.add_error(Error::TooMuchData,
                            header_of(c) +
                                QStringLiteral(": more than %1 points").arg(MOST_POINTS));
                return false;
            }
            QVector<LimitPoint> points;
            for (int i = 0; i < c.params.size(); i += 2) {
                Error error = Error::None;
                const std::optional<double> f =
                    scpi::number(c.params[i], scpi::Unit::Frequency, &error);
                const std::optional<double> l =
                    f ? scpi::number(c.params[i + 1], scpi::Unit::Level, &error) : std::nullopt;
                if (!f || !l) {
                    s.add_error(error, header_of(c) + " " + c.params[f ? i + 1 : i]);
                    return false;
                }
                if (!points.isEmpty() && *f < points.back().freq) {
                    s.add_error(Error::IllegalValue,
                                header_of(c) + QStringLiteral(": frequencies must not fall"));
                    return false;
                }
                points.append({*f, *l});
            }
            line.points = points;
            line.relative = false;
            return true;
        },
        true);
}

// The verdict of line n on the latest capture; null when the line was never judged.
const LimitVerdict* verdict(const Monitor& monitor, int n, qint64* fails) {
    int index = -1;
    remote_mask(monitor, &index);
    if (index < 0 || index >= monitor.results().size())
        return nullptr;
    const Monitor::MaskResult& r = monitor.results()[index];
    if (n > r.lines.size())
        return nullptr;
    if (fails)
        *fails = n <= r.line_fail_counts.size() ? r.line_fail_counts[n - 1] : 0;
    return &r.lines[n - 1];
}

void fail(RemoteSession& s, const Command& c, int n) {
    if (!bare(s, c, true))
        return;
    if (Monitor* monitor = monitor_of(s)) {
        const LimitVerdict* v = verdict(*monitor, n, nullptr);
        s.answer(scpi::format_bool(v && v->judged && !v->pass));
    }
}

void fail_count(RemoteSession& s, const Command& c, int n) {
    if (!bare(s, c, true))
        return;
    if (Monitor* monitor = monitor_of(s)) {
        qint64 fails = 0;
        verdict(*monitor, n, &fails);
        s.answer(QString::number(fails));
    }
}

void margin(RemoteSession& s, const Command& c, int n) {
    if (!bare(s, c, true))
        return;
    Monitor* monitor = monitor_of(s);
    if (!monitor)
        return;
    const LimitVerdict* v = verdict(*monitor, n, nullptr);
    if (!v || !v->judged) {
        s.add_error(Error::DataStale, header_of(c) + QStringLiteral(": no capture judged yet"));
        return;
    }
    s.answer(scpi::format_number(v->worst_margin));
}

} // namespace

const QVector<CommandEntry>& limit_commands() {
    static const QVector<CommandEntry> table{
        {QStringLiteral("CALCulate:LLINe#:DATA"), LIMIT_LINES,
         [](RemoteSession& s, const Command& c, const QList<int>& n) { data(s, c, n[0]); }},
        {QStringLiteral("CALCulate:LLINe#:TYPE"), LIMIT_LINES,
         [](RemoteSession& s, const Command& c, const QList<int>& n) { type(s, c, n[0]); }},
        {QStringLiteral("CALCulate:LLINe#:STATe"), LIMIT_LINES,
         [](RemoteSession& s, const Command& c, const QList<int>& n) { state(s, c, n[0]); }},
        {QStringLiteral("CALCulate:LLINe#:FAIL"), LIMIT_LINES,
         [](RemoteSession& s, const Command& c, const QList<int>& n) { fail(s, c, n[0]); }},
        {QStringLiteral("CALCulate:LLINe#:FAIL:COUNt"), LIMIT_LINES,
         [](RemoteSession& s, const Command& c, const QList<int>& n) { fail_count(s, c, n[0]); }},
        {QStringLiteral("CALCulate:LLINe#:MARGin"), LIMIT_LINES,
         [](RemoteSession& s, const Command& c, const QList<int>& n) { margin(s, c, n[0]); }},
    };
    return table;
}

} // namespace remote
