// Traces and markers: trace modes, markers on and off, normal or delta, peak searches, reading a
// marker (or its noise density or band power) and placing one, through the same edit rules as the
// marker panel. A delta marker's X and Y are its distance from its reference.

#include "remote/remote_commands.h"
#include "remote/remote_session.h"

#include "core/auto_mode.h"
#include "core/controller.h"
#include "core/edit_rules.h"
#include "core/marker_functions.h"

#include <cmath>

using scpi::Command;
using scpi::Error;

namespace remote {
namespace {

// Turns trace and marker commands into option changes on the controller, and answers their queries
// from the options it holds. The table at the end binds each pattern to a handler and turns the
// 1-based number in the header into a zero-based index. A handler checks the parameters first,
// then reads the present state, and then answers, files an error or applies the change. Marker
// types and frequencies go through the edit rules, while trace modes, functions and searches are
// written directly as options. The session adds one remembered reference per marker, used when the
// marker's own options name none.
struct ModeName {
    const char* pattern; // accepted words
    const char* shown;   // the reply
    const char* mode;    // the trace store's mode
};
// Queries search this table by the mode text and settings by the pattern, so the mode text has to
// equal the stored one exactly. A new mode needs only a new row.
const ModeName TRACE_MODE_NAMES[] = {
    {"WRITe", "WRIT", "Clear/Write"},
    {"MAXHold", "MAXH", "Max Hold"},
    {"MINHold", "MINH", "Min Hold"},
    {"AVERage", "AVER", "Average"},
};

// Setting and query share one table, so a reply can be sent back as a setting: "MAXH" stores "Max
// Hold", which reads back as "MAXH".
void trace_mode(RemoteSession& s, int trace, const Command& c) {
    if (!one_param(s, c))
        return;
    SpecAController& controller = s.controller();
    const QString mode = controller.trace_options().value(trace).value("mode").toString();
    if (c.query) {
        // Stands for a stored mode that has no row in the table, an empty one included.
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
            // Choosing a mode also resumes a paused trace. The option is written only when it is
            // set, so a running trace gets no second change.
            if (controller.trace_options().value(trace).value("pause").toBool())
                controller.apply_trace_options(trace, {QStringLiteral("pause")}, {false});
            return;
        }
    }
    s.add_error(Error::IllegalValue, header_of(c) + " " + c.params.first());
}

// An absent type gives an empty string, which is neither "Normal" nor "Fixed" and contains no
// "Delta", so the tests made on the result all fail for it.
QString marker_type(RemoteSession& s, int marker) {
    return s.controller().marker_options().value(marker).value("type").toString();
}

bool is_on(RemoteSession& s, int marker) {
    return s.controller().marker_options().value(marker).value("enabled").toBool();
}

// Gives a value only when the option is present, converts to a number and is finite. Callers
// therefore have one test for "no reading", and a NaN or an infinity never gets into a difference
// or a reply.
std::optional<double> stored_number(RemoteSession& s, int marker, const char* key) {
    const QVariant value = s.controller().marker_options().value(marker).value(key);
    bool ok = false;
    const double x = value.toDouble(&ok);
    if (!value.isValid() || !ok || !std::isfinite(x))
        return std::nullopt;
    return x;
}

// The marker a delta marker of `marker` would take: the one it names, else marker 1 (or 2 for
// marker 1 itself).
int reference_of(RemoteSession& s, int marker) {
    // A reference named in the marker's options outranks the number the session keeps, so the
    // answer follows what the window shows even after an operator changed it there.
    const std::optional<int> named =
        edit_rules::delta_reference(s.controller().marker_options(), marker);
    if (named)
        return *named;
    // The kept number is zero-based, and a negative one means that nothing was chosen. The second
    // test stops a marker from becoming its own reference.
    const int kept = s.marker_reference[static_cast<std::size_t>(marker)];
    if (kept >= 0 && kept != marker)
        return kept;
    // With nothing named or kept, index 3 gets reference 0 (marker 1), and index 0 gets 1 (marker
    // 2).
    return marker == 0 ? 1 : 0;
}

// A delta marker is refused as a reference even when it is on, so distances are not chained from
// one delta marker to the next.
bool reference_usable(RemoteSession& s, int reference) {
    const QString type = marker_type(s, reference);
    return is_on(s, reference) &&
           (type == QLatin1String("Normal") || type == QLatin1String("Fixed"));
}

// Type changes made in this file, switching on and off included, pass through here. The rule is
// given the options of all markers, not just this one's, and what it returns is then run on the
// controller.
void choose(RemoteSession& s, int marker, const QString& type) {
    edit_rules::run(s.controller(),
                    edit_rules::marker_mode_chosen(s.controller().marker_options(), marker, type));
}

void marker_state(RemoteSession& s, int marker, const Command& c) {
    if (!one_param(s, c))
        return;
    const bool on = is_on(s, marker);
    if (c.query) {
        s.answer(scpi::format_bool(on));
        return;
    }
    const std::optional<bool> wanted = boolean_param(s, c);
    // Stopping when the state already fits is more than a saving: ON sent to a delta marker that
    // is on would otherwise turn it into a normal one.
    if (!wanted || *wanted == on)
        return;
    choose(s, marker, *wanted ? QStringLiteral("Normal") : QStringLiteral("Off"));
}

void marker_mode(RemoteSession& s, int marker, const Command& c) {
    if (!one_param(s, c))
        return;
    const bool delta = marker_type(s, marker).contains(QLatin1String("Delta"));
    if (c.query) {
        // Being off wins over the type, so a marker that is off answers OFF even if its stored
        // type is still a delta. POS covers what is on and not a delta, a fixed marker included.
        s.answer(!is_on(s, marker) ? QStringLiteral("OFF")
                 : delta           ? QStringLiteral("DELT")
                                   : QStringLiteral("POS"));
        return;
    }
    const QStringList word{c.params.first().toUpper()};
    if (scpi::match(QStringLiteral("OFF"), word)) {
        if (is_on(s, marker))
            choose(s, marker, QStringLiteral("Off"));
    } else if (scpi::match(QStringLiteral("POSition|NORMal"), word)) {
        // A marker that is on but fixed or delta is changed to normal as well; only one that is
        // already normal and on is left alone.
        if (!is_on(s, marker) || marker_type(s, marker) != QLatin1String("Normal"))
            choose(s, marker, QStringLiteral("Normal"));
    } else if (scpi::match(QStringLiteral("DELTa"), word)) {
        const int reference = reference_of(s, marker);
        // Tested before anything is changed, so a refused DELT leaves the marker with its old type
        // and state.
        if (!reference_usable(s, reference)) {
            s.add_error(Error::SettingsConflict,
                        header_of(c) + QStringLiteral(": reference marker %1 is not a normal "
                                                      "marker that is on")
                                           .arg(reference + 1));
            return;
        }
        // The type text itself carries the reference. It is built from the zero-based index, while
        // messages and replies count from 1.
        choose(s, marker, edit_rules::delta_type(reference));
    } else {
        s.add_error(Error::IllegalValue, header_of(c) + " " + c.params.first());
    }
}

void marker_reference(RemoteSession& s, int marker, const Command& c) {
    if (!one_param(s, c))
        return;
    if (c.query) {
        // Answers the reference that would be used, so a marker that is not a delta yet still
        // reports one.
        s.answer(QString::number(reference_of(s, marker) + 1));
        return;
    }
    const std::optional<double> n = number_param(s, c, scpi::Unit::None);
    if (!n)
        return;
    // The order matters: the cast to int is reached only once the value is known to be whole and
    // in range. 2.5 fails the first test, as does NaN, 0 fails the second, and 2 sent for marker 2
    // fails the last because 2 - 1 is its own index.
    if (*n != std::floor(*n) || *n < 1 || *n > MARKER_NUMBERS || int(*n) - 1 == marker) {
        s.add_error(Error::DataOutOfRange,
                    header_of(c) +
                        QStringLiteral(" (another marker, 1 to %1)").arg(MARKER_NUMBERS));
        return;
    }
    const int reference = static_cast<int>(*n) - 1;
    // Kept before the marker's type is looked at, so that a script may send the reference first
    // and switch to delta afterwards.
    s.marker_reference[static_cast<std::size_t>(marker)] = reference;
    if (!marker_type(s, marker).contains(QLatin1String("Delta")) || !is_on(s, marker))
        return;
    // For a delta marker that is on, the new reference has to be usable now, as it takes effect at
    // once.
    if (!reference_usable(s, reference)) {
        s.add_error(Error::SettingsConflict,
                    header_of(c) +
                        QStringLiteral(": marker %1 is not a normal marker that is on").arg(*n));
        return;
    }
    // The type is chosen again because it names the old reference, and that name would go on
    // outranking the number just kept.
    choose(s, marker, edit_rules::delta_type(reference));
}

// Starts a search by setting the option `key` to true on the marker; finding the peak is left to
// the controller. The checks before that make sure there is something to search.
void marker_search(RemoteSession& s, int marker, const Command& c, const char* key) {
    if (!bare(s, c, false))
        return;
    SpecAController& controller = s.controller();
    // A marker without a stored trace number gives 0 here, the first trace.
    const int trace =
        static_cast<int>(controller.marker_options().value(marker).value("trace").toLongLong());
    // An empty trace is an error only if the command cannot be run again after a capture; when
    // again_after_capture returns true, this call ends without filing one.
    if (s.reads_traces() && s.trace(trace).power.isEmpty()) {
        if (!again_after_capture(s, c))
            s.add_error(Error::DataStale,
                        header_of(c) + QStringLiteral(": the marker's trace shows nothing"));
        return;
    }
    // The search goes ahead from here, so the mark of an earlier wait is dropped and not left
    // standing for a later command.
    s.waited_for_trace = false;
    // A marker that is off is first switched on as a normal one. One that is on keeps its type, so
    // a delta marker can search too.
    if (!is_on(s, marker))
        choose(s, marker, QStringLiteral("Normal"));
    controller.apply_marker_options(marker, {QString::fromLatin1(key)}, {true});
}

// A marker with no stored function counts as "Off", so callers can pass the result to kind_of
// without a test of their own.
QString function_of(RemoteSession& s, int marker) {
    const QVariant f = s.controller().marker_options().value(marker).value("function");
    return f.isValid() ? f.toString() : QStringLiteral("Off");
}

// Filed error or the marker's reading: its level, or the figure of its function as the window
// shows it.
std::optional<double> marker_level(RemoteSession& s, int marker, const QString& header) {
    // Being off and having no reading are told apart: the first is a conflict of settings, the
    // second stale data that a capture may cure.
    if (!is_on(s, marker)) {
        s.add_error(Error::SettingsConflict, header + QStringLiteral(": the marker is off"));
        return std::nullopt;
    }
    const bool with_function =
        marker_functions::kind_of(function_of(s, marker)) != marker_functions::Kind::Off;
    // With a function on, only its figure will do. There is no falling back to the level, which
    // would answer a different quantity under the same command.
    const std::optional<double> value =
        stored_number(s, marker, with_function ? "function_value" : "power");
    if (!value)
        s.add_error(Error::DataStale, header + QStringLiteral(": the marker has no reading"));
    return value;
}

void marker_y(RemoteSession& s, int marker, const Command& c) {
    if (!bare(s, c, true))
        return;
    const std::optional<double> level = marker_level(s, marker, header_of(c));
    if (!level)
        return;
    double shown = *level;
    // Only a plain level is shown as a distance. A delta marker at -30 dBm with its reference at
    // -50 dBm answers 20.00, while a marker with a function answers that function's figure as it
    // stands.
    if (marker_type(s, marker).contains(QLatin1String("Delta")) &&
        marker_functions::kind_of(function_of(s, marker)) == marker_functions::Kind::Off) {
        // The reference's own level is used here, even if the reference itself has a function.
        const std::optional<double> ref = stored_number(s, reference_of(s, marker), "power");
        if (!ref) {
            s.add_error(Error::DataStale,
                        header_of(c) + QStringLiteral(": the reference has no reading"));
            return;
        }
        shown -= *ref;
    }
    // As the marker's read-out: a level to 0.01 dB, an n-dB width to 1 Hz.
    const bool width =
        marker_functions::kind_of(function_of(s, marker)) == marker_functions::Kind::NdB;
    s.answer(scpi::format_reading(shown, width ? 0 : 2));
}

void marker_x(RemoteSession& s, int marker, const Command& c) {
    // "X? MIN" and "X? MAX" ask for the window's edges; a setting takes MIN, MAX or DEF (the
    // middle of the window).
    const bool limit_query = c.query && !c.params.isEmpty();
    // A limit query carries one parameter by design, so it skips the usual parameter check;
    // answered_limit deals with its word further down.
    if (!limit_query && !one_param(s, c))
        return;
    const QString header = header_of(c);
    // A plain query has an empty parameter list, so its first entry must not be read; the test of
    // c.query keeps it from being touched.
    const std::optional<Limit> word = c.query ? std::nullopt : limit_word(c.params.first());
    const bool by_limit = word.has_value();
    const Limit limit = word.value_or(Limit::Default);
    std::optional<double> entered;
    // The number is parsed inside the condition, and only for a setting that is not a limit word.
    // This runs before the marker's state is looked at, so a bad number is not hidden behind "the
    // marker is off".
    if (!c.query && !by_limit && !(entered = number_param(s, c, scpi::Unit::Frequency)))
        return;
    if (!is_on(s, marker)) {
        s.add_error(Error::SettingsConflict, header + QStringLiteral(": the marker is off"));
        return;
    }
    const bool delta = marker_type(s, marker).contains(QLatin1String("Delta"));
    // A marker that is not a delta gets a reference of 0 Hz, so the sums below serve both kinds.
    // An empty value can then only mean a delta marker whose reference has no reading.
    const std::optional<double> ref_freq =
        delta ? stored_number(s, reference_of(s, marker), "freq") : std::optional<double>(0.0);
    const std::optional<double> freq = stored_number(s, marker, "freq");
    if (c.query && !limit_query) {
        if (!freq || !ref_freq) {
            s.add_error(Error::DataStale, header + QStringLiteral(": the marker has no reading"));
            return;
        }
        // To 1 Hz, as the read-out shows it; a sweep point's frequency has fractions of a Hz.
        s.answer(scpi::format_reading(*freq - *ref_freq, 0));
        return;
    }
    // Limits and settings need the reference but not the marker's own frequency, so a marker
    // without a reading can still be placed.
    if (!ref_freq) {
        s.add_error(Error::DataStale, header + QStringLiteral(": the reference has no reading"));
        return;
    }
    // A marker stands inside the shown window; the panel's box ends there too, but a script's
    // value outside it is refused rather than moved.
    const auto [low, high] = edit_rules::marker_window(*s.controller().state());
    if (limit_query) {
        // Whole Hz inside the window, so that a script may set what it was told.
        answered_limit(s, c, std::ceil(low - *ref_freq), std::floor(high - *ref_freq));
        return;
    }
    // The word is turned into what a client would have typed, a distance for a delta marker. With
    // a window of 90 to 110 MHz and the reference at 95 MHz, MIN becomes -5 MHz and DEF becomes 5
    // MHz.
    if (by_limit)
        entered = (limit == Limit::Minimum   ? low
                   : limit == Limit::Maximum ? high
                                             : (low + high) / 2) -
                  *ref_freq;
    // Back to an absolute frequency, which is what the window's edges and the edit rule work with.
    // The error below gives its range as distances again, to match what was entered.
    const double wanted = *entered + *ref_freq;
    if (wanted < low || wanted > high) {
        s.add_error(Error::DataOutOfRange,
                    out_of_range(header, *entered, low - *ref_freq, high - *ref_freq, "Hz"));
        return;
    }
    edit_rules::run(s.controller(), edit_rules::marker_frequency_set(marker, wanted));
}

// The share of the view a noise marker averages over at least.
constexpr double NOISE_SPAN_SHARE = 50.0;

// The window's marker functions by their short names, as the marker panel lists them.
struct FunctionName {
    const char* pattern;
    const char* shown;
    marker_functions::Kind kind;
};
// Each kind has one row, so a query answers once. An added kind needs a row here, or its query
// would give no reply.
const FunctionName FUNCTION_NAMES[] = {
    {"OFF", "OFF", marker_functions::Kind::Off},
    {"NOISe", "NOIS", marker_functions::Kind::Noise},
    {"BPOWer", "BPOW", marker_functions::Kind::BandPower},
    {"NDB", "NDB", marker_functions::Kind::NdB},
};

void marker_function(RemoteSession& s, int marker, const Command& c) {
    if (!one_param(s, c))
        return;
    const marker_functions::Kind kind = marker_functions::kind_of(function_of(s, marker));
    if (c.query) {
        for (const FunctionName& name : FUNCTION_NAMES)
            if (name.kind == kind)
                s.answer(QString::fromLatin1(name.shown));
        return;
    }
    const QStringList word{c.params.first().toUpper()};
    for (const FunctionName& name : FUNCTION_NAMES) {
        if (scpi::match(QString::fromLatin1(name.pattern), word)) {
            // The enum's value serves as the index into NAMES, so the two have to keep the same
            // order.
            const QString chosen = marker_functions::NAMES().at(static_cast<int>(name.kind));
            SpecAController& controller = s.controller();
            // Noise read over the default 100 kHz holds a few dozen points and scatters by a
            // dB or more; a fiftieth of the view averages some hundreds (a third of a dB).
            const double span =
                stored_number(s, marker, "function_span").value_or(marker_functions::DEFAULT_SPAN);
            // A 10 MHz view asks for 200 kHz, so a stored 100 kHz is widened; a 2 MHz view asks
            // for 40 kHz and leaves it alone.
            const double wide = controller.state()->span() / NOISE_SPAN_SHARE;
            // The span is only ever widened, and before the function is switched on, so that the
            // function starts out with the wider band.
            if (name.kind == marker_functions::Kind::Noise && span < wide)
                controller.apply_marker_options(marker, {QStringLiteral("function_span")}, {wide});
            controller.apply_marker_options(marker, {QStringLiteral("function")}, {chosen});
            return;
        }
    }
    s.add_error(Error::IllegalValue, header_of(c) + " " + c.params.first());
}

void marker_band(RemoteSession& s, int marker, const Command& c) {
    const SpecAStatePtr state = s.controller().state();
    if (c.query) {
        // A MIN or MAX query is answered inside answered_limit; the stored span is given only when
        // that returns false.
        if (!answered_limit(s, c, 1.0, state->span()))
            s.answer(scpi::format_number(stored_number(s, marker, "function_span")
                                             .value_or(marker_functions::DEFAULT_SPAN)));
        return;
    }
    if (!one_param(s, c))
        return;
    double wanted = 0.0;
    if (const auto limit = limit_word(c.params.first())) {
        // MAX depends on the view at this moment, so the same script can set different widths
        // after the span has changed.
        wanted = *limit == Limit::Maximum   ? state->span()
                 : *limit == Limit::Minimum ? 1.0
                                            : marker_functions::DEFAULT_SPAN;
    } else {
        const std::optional<double> v = number_param(s, c, scpi::Unit::Frequency);
        if (!v)
            return;
        wanted = *v;
        // Written as "not above zero" so that NaN is refused too.
        if (!(wanted > 0) || wanted > state->span()) {
            s.add_error(Error::DataOutOfRange,
                        out_of_range(header_of(c), wanted, 0, state->span(), "Hz"));
            return;
        }
    }
    s.controller().apply_marker_options(marker, {QStringLiteral("function_span")}, {wanted});
}

void marker_to_center(RemoteSession& s, int marker, const Command& c) {
    if (!bare(s, c, false) || !need_device(s, header_of(c)))
        return;
    // A marker that is off is treated like one without a frequency, even if an old frequency is
    // still stored.
    const std::optional<double> freq =
        is_on(s, marker) ? stored_number(s, marker, "freq") : std::nullopt;
    if (!freq) {
        s.add_error(Error::SettingsConflict, header_of(c) + QStringLiteral(": the marker is off"));
        return;
    }
    // Centring is AutoMode's job; without one the command ends here and changes nothing.
    if (AutoMode* automode = s.controller().automode())
        automode->shift_center_to(*freq);
}

void marker_to_reference(RemoteSession& s, int marker, const Command& c) {
    if (!bare(s, c, false))
        return;
    // Takes the marker's absolute level, not its function's figure or its distance from a
    // reference, since a reference level has to be absolute.
    const std::optional<double> level =
        is_on(s, marker) ? stored_number(s, marker, "power") : std::nullopt;
    if (!level) {
        s.add_error(Error::SettingsConflict,
                    header_of(c) + QStringLiteral(": the marker has no reading"));
        return;
    }
    // A level beyond the allowed range is moved to the nearest limit and not refused, unlike a
    // marker frequency outside the window.
    const double ref = std::clamp(*level, edit_rules::REF_LEVEL_MIN, edit_rules::REF_LEVEL_MAX);
    s.controller().apply_plot_options({{"ref_level", ref}});
}

// A marker moved or given a function reports its new reading once the broadcast that moved it
// is over; the next command (a Y? on the same line, say) waits for that turn of the window, as
// an operator's next look at the read-out would. A peak search reports at once.
void let_readings_follow(RemoteSession& s, const Command& c) {
    // A query moves nothing and needs no wait. A wait that the handler itself began is left in
    // place, not replaced by this shorter one.
    if (!c.query && s.waiting() == RemoteSession::Wait::None)
        s.begin_wait(RemoteSession::Wait::Settle);
}

} // namespace

const QVector<CommandEntry>& marker_commands() {
    using N = const QList<int>&;
    using Marker = void (*)(RemoteSession&, int, const Command&);
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QVector<CommandEntry> table = [] {
        QVector<CommandEntry> t{
            {QStringLiteral("TRACe#:MODE"), TRACE_NUMBERS,
             [](RemoteSession& s, const Command& c, N n) { trace_mode(s, n.at(0) - 1, c); }},
        };
        const std::pair<const char*, Marker> markers[] = {
            {"CALCulate:MARKer#[:STATe]", marker_state},
            {"CALCulate:MARKer#:MODE", marker_mode},
            {"CALCulate:MARKer#:REFerence", marker_reference},
            {"CALCulate:MARKer#:X", marker_x},
            {"CALCulate:MARKer#:Y", marker_y},
            {"CALCulate:MARKer#:FUNCtion", marker_function},
            {"CALCulate:MARKer#:FUNCtion:BAND:SPAN", marker_band},
            {"CALCulate:MARKer#[:SET]:CENTer", marker_to_center},
            {"CALCulate:MARKer#[:SET]:RLEVel", marker_to_reference},
        };
        // The entries outlive these local arrays. That works because each lambda copies the
        // function pointer and the pattern is copied into a QString.
        for (const auto& [pattern, run] : markers) {
            t << CommandEntry{QString::fromLatin1(pattern), MARKER_NUMBERS,
                              [run = run](RemoteSession& s, const Command& c, N n) {
                                  run(s, n.at(0) - 1, c);
                                  // Runs after the handler whether it succeeded or filed an error,
                                  // as handlers do not report which.
                                  let_readings_follow(s, c);
                              }};
        }
        const std::pair<const char*, const char*> searches[] = {
            {"CALCulate:MARKer#:MAXimum[:PEAK]", "peak"},
            {"CALCulate:MARKer#:MAXimum:NEXT", "next_peak"},
            {"CALCulate:MARKer#:MAXimum:LEFT", "peak_left"},
            {"CALCulate:MARKer#:MAXimum:RIGHt", "peak_right"},
        };
        // Searches get their own loop because they skip let_readings_follow. The captured key
        // points to a string literal, which outlives the array.
        for (const auto& [pattern, key] : searches) {
            t << CommandEntry{QString::fromLatin1(pattern), MARKER_NUMBERS,
                              [key = key](RemoteSession& s, const Command& c, N n) {
                                  marker_search(s, n.at(0) - 1, c, key);
                              }};
        }
        return t;
    }();
    return table;
}

} // namespace remote
