// The settings that take one number (frequencies, bandwidths, levels, attenuation, scale, average
// count), automatic RBW, the gain block and the detector: each query reads its store (or, with
// MIN or MAX, the limits), each value (or MIN, MAX, DEF) is checked and applied through the same
// edit rules as the panel's entry.

#include "remote/remote_commands.h"
#include "remote/remote_session.h"

#include "core/controller.h"
#include "core/edit_rules.h"
#include "device/nrx.h"
#include "device/properties.h"

#include <algorithm>
#include <cmath>

using scpi::Command;
using scpi::Error;

namespace remote {
namespace {

// What a value may be: low to high, or one of `steps` (as the reply formats them) when given.
struct Allowed {
    double low = 0.0;
    double high = 0.0;
    QStringList steps;
};

// Where the limits come from decides when they are checked: limits of our own come first, so a
// wrong value is refused with or without an analyzer; the analyzer's own only once it is there.
enum class Limits {
    Ours,            // the window's own; no analyzer needed
    OursForAnalyzer, // the window's own, but applying needs the analyzer
    Analyzers,       // the analyzer's (its state's) limits
};

// Nearest changes the value before it is checked; Whole changes nothing and is enforced by
// `refused` in numeric_setting().
enum class Rounding {
    None,
    Nearest, // taken to the nearest whole number
    Whole,   // anything but a whole number is refused
};

// Where a setting is kept.
enum class Store { State, PlotOptions, DeviceSettings, Traces };

// One row serves both the query and the setting. Rows are filled by position, so inserting or
// moving a field means changing the rows as well. The callbacks are plain function pointers, so a
// lambda in a row cannot capture anything.
struct NumericSetter {
    const char* pattern;
    Store store;
    const char* key;
    double unset; // what the query gives before the key is set
    scpi::Unit unit;
    const char* unit_name; // in refusals
    Limits limits;
    Rounding rounding;
    // nullptr: the analyzer's state gives the range as key + "min" to key + "max".
    Allowed (*allowed)(SpecAController& controller);
    void (*apply)(SpecAController& controller, double value);
    // What DEF sets: the value after a preset.
    double (*preset)(SpecAController& controller);
};

// Reads from whichever store the row names. The average count sits under trace index -1, the same
// index its apply callback writes. A key without a value gives `unset`, so AVER:COUN? then answers
// 100.
double stored(SpecAController& controller, const NumericSetter& setter) {
    const QString key = QString::fromLatin1(setter.key);
    const QVariant value =
        setter.store == Store::State         ? controller.state()->get(key)
        : setter.store == Store::PlotOptions ? controller.plot_options().value(key)
        : setter.store == Store::Traces      ? controller.trace_options().value(-1).value(key)
                                             : controller.state()->device_settings().value(key);
    return value.isValid() ? value.toDouble() : setter.unset;
}

Allowed allowed_values(SpecAController& controller, const NumericSetter& setter) {
    // A row's own function wins; otherwise the key is extended, so "center" reads "centermin" and
    // "centermax". The limits are read at each call because they live in the state and can change
    // with it.
    if (setter.allowed)
        return setter.allowed(controller);
    const QString key = QString::fromLatin1(setter.key);
    const SpecAStatePtr state = controller.state();
    return {state->get(key + QStringLiteral("min")).toDouble(),
            state->get(key + QStringLiteral("max")).toDouble(),
            {}};
}

void apply_window(SpecAController& controller, const std::optional<edit_rules::Window>& w) {
    if (w)
        edit_rules::run(controller, edit_rules::window_applies(*w));
}

Allowed usable_rbw(SpecAController& controller) {
    const auto range = edit_rules::rbw_range(*controller.state());
    // With no range to go by, the bounds are 1 Hz to 1 THz, so the later check lets ordinary
    // values through and BAND? MAX answers 1 THz.
    if (!range)
        return {1.0, 1e12, {}};
    return {range->first, range->second, {}};
}

Allowed attenuator_steps(SpecAController& controller) {
    QStringList steps = controller.dut()->properties()->ATTENUATOR_STEPS_DB;
    // An analyzer that lists no steps gets the default list. dut() is used without a check here,
    // so need_device() has to come first, which the row's Limits::Analyzers arranges.
    if (steps.isEmpty())
        steps = edit_rules::default_attenuator_steps();
    return {0.0, 0.0, steps};
}

void apply_resolution(SpecAController& controller, double rbw) {
    edit_rules::run(controller, edit_rules::rbw_entered(*controller.state(), rbw));
}

void apply_video_ratio(SpecAController& controller, double value) {
    // The new ratio is applied against the RBW now in force. The cast to int loses nothing, as
    // Rounding::Whole has already refused a fraction.
    const double rbw = controller.state()->rbw();
    edit_rules::run(controller, edit_rules::video_ratio_entered(
                                    static_cast<int>(value), rbw, rbw,
                                    edit_rules::video_filter(controller.plot_options())));
}

// Here and in the next three functions the controller is unused and stays to fit the `allowed`
// pointer type. The bounds come from constants, which is why they can be checked with no analyzer
// connected.
Allowed reference_levels(SpecAController&) {
    return {edit_rules::REF_LEVEL_MIN, edit_rules::REF_LEVEL_MAX, {}};
}

Allowed video_ratios(SpecAController&) {
    return {double(edit_rules::VIDEO_RATIO_MIN), double(edit_rules::VIDEO_RATIO_MAX), {}};
}

Allowed scales(SpecAController&) {
    return {edit_rules::SCALE_MIN, edit_rules::SCALE_MAX, {}};
}

Allowed average_counts(SpecAController&) {
    return {1.0, double(edit_rules::AVERAGE_COUNT_MAX), {}};
}

double state_value(SpecAController& c, const char* key) {
    return c.state()->get(QString::fromLatin1(key)).toDouble();
}

using C = SpecAController;
// settings_commands() keeps references to these rows, so the array has to live as long as the
// command table. DEF for the center is the middle of its limits: 0 and 6 GHz give 3 GHz. The
// resolution bandwidth row is the one without a preset function, and numeric_setting() recognises
// it by that.
const NumericSetter NUMERIC_SETTERS[] = {
    {"[SENSe]:FREQuency:CENTer", Store::State, "center", 0.0, scpi::Unit::Frequency, "Hz",
     Limits::Analyzers, Rounding::None, nullptr,
     [](C& c, double v) { apply_window(c, edit_rules::center_edited(*c.state(), v)); },
     [](C& c) { return (state_value(c, "centermin") + state_value(c, "centermax")) / 2; }},
    {"[SENSe]:FREQuency:SPAN", Store::State, "span", 0.0, scpi::Unit::Frequency, "Hz",
     Limits::Analyzers, Rounding::None, nullptr,
     [](C& c, double v) { apply_window(c, edit_rules::span_edited(*c.state(), v)); },
     [](C& c) { return state_value(c, "spanmax"); }},
    {"[SENSe]:FREQuency:STARt", Store::State, "fstart", 0.0, scpi::Unit::Frequency, "Hz",
     Limits::Analyzers, Rounding::None, nullptr,
     [](C& c, double v) { apply_window(c, edit_rules::start_edited(*c.state(), v)); },
     [](C& c) { return state_value(c, "fstartmin"); }},
    {"[SENSe]:FREQuency:STOP", Store::State, "fstop", 0.0, scpi::Unit::Frequency, "Hz",
     Limits::Analyzers, Rounding::None, nullptr,
     [](C& c, double v) { apply_window(c, edit_rules::stop_edited(*c.state(), v)); },
     [](C& c) { return state_value(c, "fstopmax"); }},
    // DEF is automatic RBW: handled before the table's preset is asked for.
    {"[SENSe]:BANDwidth|BWIDth[:RESolution]", Store::State, "rbw", 0.0, scpi::Unit::Frequency, "Hz",
     Limits::Analyzers, Rounding::Nearest, usable_rbw, apply_resolution, nullptr},
    {"[SENSe]:BANDwidth|BWIDth:VIDeo:RATio", Store::State, "vbw_ratio", 1.0, scpi::Unit::None, "",
     Limits::OursForAnalyzer, Rounding::Whole, video_ratios, apply_video_ratio,
     [](C&) { return 1.0; }},
    {"DISPlay[:WINDow]:TRACe:Y[:SCALe]:RLEVel", Store::PlotOptions, "ref_level", 0.0,
     scpi::Unit::Level, "dBm", Limits::Ours, Rounding::None, reference_levels,
     [](C& c, double v) {
         c.apply_plot_options({{"ref_level", v}});
     },
     [](C&) { return BASE_PROPERTIES().SATURATION_LEVEL; }},
    {"DISPlay[:WINDow]:TRACe:Y[:SCALe]:PDIVision", Store::PlotOptions, "db_div", 10.0,
     scpi::Unit::Level, "dB", Limits::Ours, Rounding::None, scales,
     [](C& c, double v) {
         c.apply_plot_options({{"db_div", v}});
     },
     [](C&) { return edit_rules::SCALE_DEFAULT; }},
    {"INPut:ATTenuation", Store::DeviceSettings, "attenuator", 0.0, scpi::Unit::Level, "dB",
     Limits::Analyzers, Rounding::None, attenuator_steps,
     [](C& c, double v) {
         // lround() returns long, for which QVariant has no constructor of its own, hence the
         // cast. By now the value has matched one of the attenuator steps.
         c.apply_device_settings({{"attenuator", qlonglong(std::lround(v))}});
     },
     [](C&) { return edit_rules::ATTENUATION_DEFAULT; }},
    {"[SENSe]:AVERage:COUNt", Store::Traces, "average", 100.0, scpi::Unit::None, "", Limits::Ours,
     Rounding::Whole, average_counts,
     [](C& c, double v) { c.apply_trace_options(-1, {QStringLiteral("average")}, {v}); },
     [](C&) { return double(edit_rules::AVERAGE_COUNT_DEFAULT); }},
};

// The limit a query asks for with MIN or MAX; the stored value otherwise.
std::optional<double> queried(RemoteSession& s, const NumericSetter& setter, const Command& c) {
    SpecAController& controller = s.controller();
    // A plain query needs no analyzer: it gives the stored value or `unset`.
    if (c.params.isEmpty())
        return stored(controller, setter);
    // Two or more parameters leave the limit empty and so meet the same refusal as an unknown
    // word. DEF is refused too, since it names a value to set and not a limit to ask for.
    const std::optional<Limit> limit =
        c.params.size() == 1 ? limit_word(c.params.first()) : std::nullopt;
    if (!limit || *limit == Limit::Default) {
        s.add_error(Error::ParameterNotAllowed, header_of(c) + " " + c.params.join(','));
        return std::nullopt;
    }
    // The limits of OursForAnalyzer rows can be asked for with no analyzer; it is setting the
    // value that needs one.
    if (setter.limits == Limits::Analyzers && !need_device(s, header_of(c)))
        return std::nullopt;
    const Allowed allowed = allowed_values(controller, setter);
    if (!allowed.steps.isEmpty()) {
        // The whole list is searched, so it need not be sorted: 0, 20, 10 gives 0 and 20.
        double low = allowed.steps.first().toDouble(), high = low;
        for (const QString& step : allowed.steps) {
            low = std::min(low, step.toDouble());
            high = std::max(high, step.toDouble());
        }
        return *limit == Limit::Minimum ? low : high;
    }
    return *limit == Limit::Minimum ? allowed.low : allowed.high;
}

// A value is found, rounded, checked and then applied. Each failure on the way returns before
// `apply`, so a refused command changes nothing.
void numeric_setting(RemoteSession& s, const NumericSetter& setter, const Command& c) {
    SpecAController& controller = s.controller();
    const QString header = header_of(c);
    if (c.query) {
        if (const std::optional<double> value = queried(s, setter, c))
            s.answer(scpi::format_number(*value));
        return;
    }
    if (!one_param(s, c))
        return;
    std::optional<double> value;
    if (const std::optional<Limit> limit = limit_word(c.params.first())) {
        // This has to come before the call of setter.preset below, which is a null pointer for
        // this row.
        if (*limit == Limit::Default && !setter.preset) {
            // The default RBW is the automatic one.
            if (need_device(s, header))
                edit_rules::run(controller, edit_rules::auto_rbw_set(true));
            return;
        }
        // MIN, MAX and DEF may be worked out from the analyzer's state, so the device is asked for
        // before them and not just before applying.
        if (setter.limits != Limits::Ours && !need_device(s, header))
            return;
        if (*limit == Limit::Default) {
            value = setter.preset(controller);
        } else {
            // Takes the limit from the query's own code, so CENT MAX sets what CENT? MAX answers.
            value = queried(s, setter, Command{c.header, true, false, {c.params.first()}});
            if (!value)
                return;
        }
    } else {
        value = number_param(s, c, setter.unit);
    }
    if (!value)
        return;
    // Rounding comes first so that the number checked is the number applied: 1000.4 Hz becomes
    // 1000 before the range is looked at.
    if (setter.rounding == Rounding::Nearest)
        value = std::round(*value);

    // A refusal for a value outside `allowed`, or none.
    auto refused = [&](const Allowed& allowed) {
        // A step list replaces the range: with steps 0, 10 and 20, a value of 15 is refused
        // although it lies between two of them. The comparison is on text, so an entry spelled
        // differently from format_number() would not match even when the values are equal.
        if (!allowed.steps.isEmpty()) {
            const QString wanted = scpi::format_number(*value);
            if (allowed.steps.contains(wanted))
                return false;
            s.add_error(Error::IllegalValue,
                        QStringLiteral("%1 %2 %3 (one of %4)")
                            .arg(header, wanted, QLatin1String(setter.unit_name),
                                 allowed.steps.join(", ")));
            return true;
        }
        // A fraction and a value out of bounds share one message, as it names both rules at once.
        if (setter.rounding == Rounding::Whole &&
            (*value != std::floor(*value) || *value < allowed.low || *value > allowed.high)) {
            s.add_error(Error::DataOutOfRange, QStringLiteral("%1 (a whole number %2 to %3)")
                                                   .arg(header, scpi::format_number(allowed.low),
                                                        scpi::format_number(allowed.high)));
            return true;
        }
        if (*value < allowed.low || *value > allowed.high) {
            s.add_error(Error::DataOutOfRange,
                        out_of_range(header, *value, allowed.low, allowed.high,
                                     QLatin1String(setter.unit_name)));
            return true;
        }
        return false;
    };
    // The kind of limit decides the order. AVER:COUN 0 is refused as out of range with or without
    // an analyzer, while a center frequency asks for the device first because its range is in the
    // state. At most one of the two `refused` calls runs, so a wrong value files one error.
    if (setter.limits != Limits::Analyzers && refused(allowed_values(controller, setter)))
        return;
    if (setter.limits != Limits::Ours && !need_device(s, header))
        return;
    if (setter.limits == Limits::Analyzers && refused(allowed_values(controller, setter)))
        return;
    setter.apply(controller, *value);
}

// BAND DEF reaches the same edit rule through numeric_setting().
void auto_resolution(RemoteSession& s, const Command& c) {
    if (!one_param(s, c))
        return;
    if (c.query) {
        s.answer(scpi::format_bool(s.controller().state()->rbw_auto()));
        return;
    }
    const std::optional<bool> on = boolean_param(s, c);
    // The parameter is read before the device is asked for, so a wrong word is treated the same
    // with or without an analyzer.
    if (!on || !need_device(s, header_of(c)))
        return;
    edit_rules::run(s.controller(), edit_rules::auto_rbw_set(*on));
}

// The gain block: on is its highest setting, off its lowest, as the amplitude panel offers them.
void gain_block(RemoteSession& s, const Command& c) {
    if (!one_param(s, c))
        return;
    SpecAController& controller = s.controller();
    // Lower-cased for the comparison in the query. Anything but "high", a missing setting
    // included, is answered as off.
    const QString gain = controller.state()->device_setting("psfm_gain").toString().toLower();
    if (c.query) {
        s.answer(scpi::format_bool(gain == QLatin1String("high")));
        return;
    }
    const std::optional<bool> on = boolean_param(s, c);
    if (!on || !need_device(s, header_of(c)))
        return;
    // Comes after need_device() because the list belongs to the connected analyzer. The command
    // itself is known for all of them, so one without the setting gets a conflict and not an
    // unknown header.
    if (!controller.dut()->properties()->SWEEP_SETTINGS.contains("psfm_gain")) {
        s.add_error(Error::SettingsConflict,
                    header_of(c) + QStringLiteral(": the analyzer has no gain block"));
        return;
    }
    controller.apply_device_settings(
        {{"psfm_gain", *on ? edit_rules::GAIN_ON : edit_rules::GAIN_OFF}});
}

// The detector of a displayed point, as the state names it for the window's measures ("Peak",
// "Average", "Sample"; peak while it names none).
void detector(RemoteSession& s, const Command& c) {
    if (!one_param(s, c))
        return;
    // Each row holds the pattern accepted as input, the short form given in replies and the name
    // used in the state. Query and setting both read it, so the two directions cannot drift apart.
    const struct {
        const char* pattern;
        const char* shown;
        const char* state;
    } names[] = {
        {"POSitive", "POS", "Peak"}, {"AVERage", "AVER", "Average"}, {"SAMPle", "SAMP", "Sample"}};
    if (c.query) {
        const QString named = s.controller().state()->get(QStringLiteral("detector")).toString();
        QString shown = QStringLiteral("POS");
        for (const auto& name : names)
            if (named.compare(QLatin1String(name.state), Qt::CaseInsensitive) == 0)
                shown = QString::fromLatin1(name.shown);
        s.answer(shown);
        return;
    }
    // The header matcher is reused by treating the parameter as a header of one word, which brings
    // the short and long forms with it: aver becomes AVER and matches AVERage.
    const QStringList word{c.params.first().toUpper()};
    for (const auto& name : names) {
        if (!scpi::match(QString::fromLatin1(name.pattern), word))
            continue;
        // A known word returns even when no device is there, so the client does not get an
        // illegal-value error on top.
        if (need_device(s, header_of(c)))
            s.controller().apply_settings({{"detector", QString::fromLatin1(name.state)}});
        return;
    }
    s.add_error(Error::IllegalValue, header_of(c) + " " + c.params.first());
}

} // namespace

const QVector<CommandEntry>& settings_commands() {
    static const QVector<CommandEntry> table = [] {
        QVector<CommandEntry> t;
        for (const NumericSetter& setter : NUMERIC_SETTERS) {
            // Capturing by reference works because `setter` refers to a row of the static array.
            // If the loop made a copy of each row, the stored command would be left with a
            // dangling reference.
            t << CommandEntry{QString::fromLatin1(setter.pattern), 0,
                              [&setter](RemoteSession& s, const Command& c, const QList<int>&) {
                                  numeric_setting(s, setter, c);
                              }};
        }
        // This command and the two after it stand outside the numeric table because they take a
        // switch or a word, not a number.
        t << CommandEntry{
            QStringLiteral("[SENSe]:BANDwidth|BWIDth[:RESolution]:AUTO"), 0,
            [](RemoteSession& s, const Command& c, const QList<int>&) { auto_resolution(s, c); }};
        t << CommandEntry{
            QStringLiteral("INPut:GAIN:STATe"), 0,
            [](RemoteSession& s, const Command& c, const QList<int>&) { gain_block(s, c); }};
        t << CommandEntry{
            QStringLiteral("[SENSe]:DETector[:FUNCtion]"), 0,
            [](RemoteSession& s, const Command& c, const QList<int>&) { detector(s, c); }};
        return t;
    }();
    return table;
}

} // namespace remote
