/*
 * Checks that remote command handlers run before they act: parameter count and form, limit words,
 * and whether the analyzer can take a command now. The checks that refuse put the error on the
 * session themselves, so a caller simply returns. The number and boolean conversions read the
 * first parameter without testing that there is one, so the count has to be checked before them.
 */
#include "remote/remote_commands.h"

#include "core/controller.h"
#include "device/nrx.h"
#include "remote/remote_session.h"

using scpi::Command;
using scpi::Error;

namespace remote {

QString header_of(const Command& c) {
    return c.header.join(QLatin1Char(':')) + (c.query ? "?" : "");
}

// A query passes with no parameter, a setting with exactly one. True therefore does not promise a
// parameter: test c.query before reading params.first().
bool one_param(RemoteSession& s, const Command& c) {
    if (c.query) {
        if (!c.params.isEmpty()) {
            s.add_error(Error::ParameterNotAllowed, header_of(c));
            return false;
        }
        return true;
    }
    if (c.params.isEmpty()) {
        s.add_error(Error::MissingParameter, header_of(c));
        return false;
    }
    if (c.params.size() > 1) {
        s.add_error(Error::ParameterNotAllowed, header_of(c));
        return false;
    }
    return true;
}

// The form is compared first, so a wrong form that also carries parameters files UndefinedHeader
// alone.
bool bare(RemoteSession& s, const Command& c, bool query) {
    if (c.query != query) {
        s.add_error(Error::UndefinedHeader, header_of(c));
        return false;
    }
    if (!c.params.isEmpty()) {
        s.add_error(Error::ParameterNotAllowed, header_of(c));
        return false;
    }
    return true;
}

std::optional<double> number_param(RemoteSession& s, const Command& c, scpi::Unit unit) {
    Error error = Error::None;
    const std::optional<double> value = scpi::number(c.params.first(), unit, &error);
    if (!value)
        s.add_error(error, header_of(c) + " " + c.params.first());
    return value;
}

// Test the result for having a value, not for truth: a valid "off" and a refusal differ only
// there.
std::optional<bool> boolean_param(RemoteSession& s, const Command& c) {
    Error error = Error::None;
    const std::optional<bool> value = scpi::boolean(c.params.first(), &error);
    if (!value)
        s.add_error(error, header_of(c) + " " + c.params.first());
    return value;
}

// Files no error, so the caller may still try the text as something else.
std::optional<Limit> limit_word(const QString& text) {
    const QStringList word{text.toUpper()};
    if (scpi::match(QStringLiteral("MINimum"), word))
        return Limit::Minimum;
    if (scpi::match(QStringLiteral("MAXimum"), word))
        return Limit::Maximum;
    if (scpi::match(QStringLiteral("DEFault"), word))
        return Limit::Default;
    return std::nullopt;
}

// True means the command is finished, also when it was refused; false means there was no parameter
// and the caller must answer itself. With low 1 and high 10, MAX answers 10; DEF or two parameters
// are an error.
bool answered_limit(RemoteSession& s, const Command& c, double low, double high) {
    if (c.params.isEmpty())
        return false;
    const std::optional<Limit> limit =
        c.params.size() == 1 ? limit_word(c.params.first()) : std::nullopt;
    if (!limit || *limit == Limit::Default)
        s.add_error(Error::ParameterNotAllowed, header_of(c) + " " + c.params.join(','));
    else
        s.answer(scpi::format_number(*limit == Limit::Minimum ? low : high));
    return true;
}

// On true the caller must return, since the command has been handed back to run again. That second
// run finds waited_for_trace set, clears it and gets false, so it proceeds although capture is
// still continuous; without the flag it would be put off forever.
bool again_after_capture(RemoteSession& s, const Command& c) {
    const bool again =
        !s.waited_for_trace && s.controller().capture_status() == QLatin1String("continuous");
    s.waited_for_trace = again;
    if (again) {
        // From the root, as the client's command resolved: the rest of the line follows it.
        QString text = QLatin1Char(':') + c.header.join(QLatin1Char(':')) + (c.query ? "?" : "");
        if (!c.params.isEmpty())
            text += QLatin1Char(' ') + c.params.join(QLatin1Char(','));
        s.after_capture(text);
    }
    return again;
}

// The first obstacle found is the only one filed.
bool need_device(RemoteSession& s, const QString& header) {
    SpecAController& controller = s.controller();
    if (controller.playing_from_file) {
        s.add_error(Error::SettingsConflict, header + QStringLiteral(" during playback"));
        return false;
    }
    if (controller.analyzer_lent) {
        s.add_error(Error::SettingsConflict,
                    header + QStringLiteral(" while the demodulator has the analyzer"));
        return false;
    }
    const NRX* dut = controller.dut();
    if (!dut || dut->is_bare() || !dut->properties()) {
        s.add_error(Error::HardwareMissing, header + QStringLiteral(": no analyzer attached"));
        return false;
    }
    return true;
}

// The unit fills both %5 places.
QString out_of_range(const QString& header, double value, double low, double high,
                     const QString& unit) {
    return QStringLiteral("%1 %2 %5 (%3 to %4 %5)")
        .arg(header, scpi::format_number(value), scpi::format_number(low),
             scpi::format_number(high), unit);
}

} // namespace remote
