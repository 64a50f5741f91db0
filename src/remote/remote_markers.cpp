// Traces and markers: trace modes and data, markers on and off, peak search, reading a marker and
// placing one, through the same edit rules as the marker panel.

#include "remote/remote_commands.h"
#include "remote/remote_session.h"

#include "core/controller.h"
#include "core/edit_rules.h"

#include <cmath>

using scpi::Command;
using scpi::Error;

namespace remote {
namespace {

struct ModeName {
    const char* pattern; // accepted words
    const char* shown;   // the reply
    const char* mode;    // the trace store's mode
};
const ModeName TRACE_MODE_NAMES[] = {
    {"WRITe", "WRIT", "Clear/Write"},
    {"MAXHold", "MAXH", "Max Hold"},
    {"MINHold", "MINH", "Min Hold"},
    {"AVERage", "AVER", "Average"},
};

void trace_mode(RemoteSession& s, int trace, const Command& c) {
    if (!one_param(s, c))
        return;
    SpecAController& controller = s.controller();
    const QString mode = controller.trace_options().value(trace).value("mode").toString();
    if (c.query) {
        QString shown = QStringLiteral("OFF");
        for (const ModeName& name : TRACE_MODE_NAMES)
            if (mode == QLatin1String(name.mode))
                shown = QString::fromLatin1(name.shown);
        s.answer(shown);
        return;
    }
    const QString word = c.params.first().toUpper();
    for (const ModeName& name : TRACE_MODE_NAMES) {
        if (scpi::match(QString::fromLatin1(name.pattern), {word})) {
            controller.apply_trace_options(trace, {QStringLiteral("mode")},
                                           {QString::fromLatin1(name.mode)});
            if (controller.trace_options().value(trace).value("pause").toBool())
                controller.apply_trace_options(trace, {QStringLiteral("pause")}, {false});
            return;
        }
    }
    s.add_error(Error::IllegalValue, header_of(c) + " " + c.params.first());
}

void trace_data(RemoteSession& s, const Command& c) {
    const QString header = header_of(c);
    if (!c.query) {
        s.add_error(Error::UndefinedHeader, header);
        return;
    }
    if (c.params.size() > 1) {
        s.add_error(Error::ParameterNotAllowed, header);
        return;
    }
    int trace = 0;
    if (!c.params.isEmpty()) {
        const std::optional<QList<int>> n =
            scpi::match(QStringLiteral("TRACe#"), {c.params.first().toUpper()});
        if (!n) {
            s.add_error(Error::IllegalValue, header + " " + c.params.first());
            return;
        }
        if (n->at(0) < 1 || n->at(0) > TRACE_NUMBERS) {
            s.add_error(Error::DataOutOfRange, header + " " + c.params.first());
            return;
        }
        trace = n->at(0) - 1;
    }
    const QVector<double> data = s.trace(trace);
    if (data.isEmpty()) {
        s.add_error(Error::DataStale, header + QStringLiteral(": the trace shows nothing"));
        return;
    }
    QString text;
    text.reserve(data.size() * 9);
    for (int i = 0; i < data.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += QString::number(data.at(i), 'f', 3);
    }
    s.answer(text);
}

void marker_state(RemoteSession& s, int marker, const Command& c) {
    if (!one_param(s, c))
        return;
    SpecAController& controller = s.controller();
    const bool on = controller.marker_options().value(marker).value("enabled").toBool();
    if (c.query) {
        s.answer(scpi::format_bool(on));
        return;
    }
    const std::optional<bool> wanted = boolean_param(s, c);
    if (!wanted || *wanted == on)
        return;
    edit_rules::run(controller, edit_rules::marker_mode_chosen(controller.marker_options(), marker,
                                                               *wanted ? QStringLiteral("Normal")
                                                                       : QStringLiteral("Off")));
}

void marker_peak(RemoteSession& s, int marker, const Command& c) {
    if (!bare(s, c, false))
        return;
    SpecAController& controller = s.controller();
    const int trace =
        static_cast<int>(controller.marker_options().value(marker).value("trace").toLongLong());
    if (s.reads_traces() && s.trace(trace).isEmpty()) {
        s.add_error(Error::DataStale,
                    header_of(c) + QStringLiteral(": the marker's trace shows nothing"));
        return;
    }
    if (!controller.marker_options().value(marker).value("enabled").toBool())
        edit_rules::run(controller,
                        edit_rules::marker_mode_chosen(controller.marker_options(), marker,
                                                       QStringLiteral("Normal")));
    controller.apply_marker_options(marker, {QStringLiteral("peak")}, {true});
}

void marker_read(RemoteSession& s, int marker, const QString& key, const Command& c) {
    if (!bare(s, c, true))
        return;
    const OptionMap own = s.controller().marker_options().value(marker);
    if (!own.value("enabled").toBool()) {
        s.add_error(Error::SettingsConflict, header_of(c) + QStringLiteral(": the marker is off"));
        return;
    }
    const QVariant value = own.value(key);
    bool ok = false;
    const double x = value.toDouble(&ok);
    if (!value.isValid() || !ok || !std::isfinite(x)) {
        s.add_error(Error::DataStale, header_of(c) + QStringLiteral(": the marker has no reading"));
        return;
    }
    s.answer(scpi::format_number(x));
}

void marker_frequency(RemoteSession& s, int marker, const Command& c) {
    if (c.query) {
        marker_read(s, marker, QStringLiteral("freq"), c);
        return;
    }
    if (!one_param(s, c))
        return;
    const std::optional<double> freq = number_param(s, c, scpi::Unit::Frequency);
    if (!freq)
        return;
    SpecAController& controller = s.controller();
    const QString header = header_of(c);
    if (!controller.marker_options().value(marker).value("enabled").toBool()) {
        s.add_error(Error::SettingsConflict, header + QStringLiteral(": the marker is off"));
        return;
    }
    // A marker stands inside the shown window; the panel's box ends there too, but a script's
    // value outside it is refused rather than moved.
    const auto [low, high] = edit_rules::marker_window(*controller.state());
    if (*freq < low || *freq > high) {
        s.add_error(Error::DataOutOfRange, out_of_range(header, *freq, low, high, "Hz"));
        return;
    }
    edit_rules::run(controller, edit_rules::marker_frequency_set(marker, *freq));
}

} // namespace

const QVector<CommandEntry>& marker_commands() {
    using N = const QList<int>&;
    static const QVector<CommandEntry> table{
        {QStringLiteral("TRACe#:MODE"), TRACE_NUMBERS,
         [](RemoteSession& s, const Command& c, N n) { trace_mode(s, n.at(0) - 1, c); }},
        {QStringLiteral("TRACe[:DATA]"), 0,
         [](RemoteSession& s, const Command& c, N) { trace_data(s, c); }},
        {QStringLiteral("CALCulate:MARKer#[:STATe]"), MARKER_NUMBERS,
         [](RemoteSession& s, const Command& c, N n) { marker_state(s, n.at(0) - 1, c); }},
        {QStringLiteral("CALCulate:MARKer#:MAXimum[:PEAK]"), MARKER_NUMBERS,
         [](RemoteSession& s, const Command& c, N n) { marker_peak(s, n.at(0) - 1, c); }},
        {QStringLiteral("CALCulate:MARKer#:X"), MARKER_NUMBERS,
         [](RemoteSession& s, const Command& c, N n) { marker_frequency(s, n.at(0) - 1, c); }},
        {QStringLiteral("CALCulate:MARKer#:Y"), MARKER_NUMBERS,
         [](RemoteSession& s, const Command& c, N n) {
             marker_read(s, n.at(0) - 1, QStringLiteral("power"), c);
         }},
    };
    return table;
}

} // namespace remote
