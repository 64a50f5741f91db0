/*
 * Runs text commands in SCPI form against the analyzer's controller, doing what an operator's
 * edits on the panels would do. Submitted lines enter one queue; run() takes them in order,
 * execute() splits each into commands, and execute_command() tries the common commands, then the
 * table of numeric settings, then the table of other handlers. Answers leave through the reply
 * signal, while refusals go to an error queue that the client reads with a query. The wait state
 * is shared by all of this: while one is pending no further command starts, and a controller
 * signal or the timer ends it and resumes the queue.
 */
#include "remote/remote_session.h"

#include "core/controller.h"
#include "core/gui_config.h"
#include "core/types/group.h"
#include "widgets/gui_style.h"
#include "window/amplitude_controls.h"
#include "window/bw_controls.h"
#include "window/frequency_controls.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcRemote, "remote")

using scpi::Command;
using scpi::Error;

namespace {

// Highest marker number a client may write. Clients count from 1 and the controller's options from
// 0, so marker 12 is index 11. marker_state() also uses it as its loop bound.
constexpr int MARKER_NUMBERS = 12;
constexpr int TRACE_NUMBERS = 6;
// Waiting for the capture that was in flight when continuous capturing stopped, ms.
constexpr int SETTLE_LIMIT_MS = 10000;
// Longest recording file name a client may give, characters.
constexpr int LONGEST_FILE_NAME = 200;

// One row ties the three spellings of a trace mode together: trace_mode() matches a client's word
// against the pattern, stores the mode text, and answers a query with the shown word.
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

// A setting takes exactly one parameter; a query none.
bool one_param(const Command& c, const QString& header, RemoteSession* session) {
    // A query with a parameter is refused here. On success a setting has exactly one parameter,
    // which is what lets callers read params.first() without looking again.
    if (c.query) {
        if (!c.params.isEmpty()) {
            session->add_error(Error::ParameterNotAllowed, header);
            return false;
        }
        return true;
    }
    if (c.params.isEmpty()) {
        session->add_error(Error::MissingParameter, header);
        return false;
    }
    if (c.params.size() > 1) {
        session->add_error(Error::ParameterNotAllowed, header);
        return false;
    }
    return true;
}

// A command with no parameter that exists only as a query (`query`) or only as a setting.
bool bare(const Command& c, bool query, const QString& header, RemoteSession* session) {
    // The wrong form counts as an unknown header and not as a parameter fault, because for such a
    // command the other form does not exist.
    if (c.query != query) {
        session->add_error(Error::UndefinedHeader, header);
        return false;
    }
    if (!c.params.isEmpty()) {
        session->add_error(Error::ParameterNotAllowed, header);
        return false;
    }
    return true;
}

// Rebuilds the header for error details from its nodes as the client sent them: the nodes FREQ and
// CENT of a query become "FREQ:CENT?".
QString header_of(const Command& c) {
    return c.header.join(QLatin1Char(':')) + (c.query ? "?" : "");
}

// The type text of a marker that is measured against this one. The argument is an index and the
// text a number, so index 0 gives "Delta 1".
QString delta_type(int marker) {
    return QStringLiteral("Delta %1").arg(marker + 1);
}

} // namespace

RemoteSession::RemoteSession(SpecAController* controller, TraceReader traces, QObject* parent)
    : QObject(parent), m_controller(controller), m_traces(std::move(traces)),
      m_wait_timer(new QTimer(this)) {
    // begin_wait() starts the timer anew for each wait, so it must fire once and not repeat.
    m_wait_timer->setSingleShot(true);
    // Ordered against the window's own short timers, which a coarse timer could overtake.
    m_wait_timer->setTimerType(Qt::PreciseTimer);
    connect(m_wait_timer, &QTimer::timeout, this, [this] {
        // An Apply wait has no signal to end it and runs out by design, so that is no error. For
        // the other waits a timeout means the expected signal did not come. end_wait() runs either
        // way, so the queue moves on and a pending *OPC? still gets its answer.
        if (m_wait != Wait::Apply)
            add_error(Error::Execution, QStringLiteral("timed out waiting for the analyzer"));
        end_wait();
    });
    connect(controller, &SpecAController::capture_receive, this, [this] {
        // Cleared for whichever capture arrives, even when nothing is waiting, so a later *OPC?
        // can answer at once. An Apply or Preset wait is not cut short by a capture.
        m_opc_capture = false;
        if (m_wait == Wait::Capture || m_wait == Wait::Settle)
            end_wait();
    });
    connect(controller, &SpecAController::preset_in_progress, this, [this] {
        if (m_wait == Wait::Preset)
            end_wait();
    });
}

// ---------------------------------------------------------------------------------------------
// Queue and errors

void RemoteSession::submit(const QString& line) {
    m_lines.enqueue(Entry{line, Error::None, QString()});
    run();
}

// The error takes its place in the queue instead of being recorded at once, so it appears after
// the errors of lines that came earlier.
void RemoteSession::submit_error(Error error, const QString& detail) {
    m_lines.enqueue(Entry{QString(), error, detail});
    run();
}

// Holding stops the next line from starting but does not interrupt one that is being executed.
// Releasing resumes the queue immediately, unless a wait is still pending.
void RemoteSession::set_held(bool held) {
    m_held = held;
    if (!held)
        run();
}

// Runs queued lines until the queue is empty, a command begins a wait, the session is held, or the
// turn's share is used up. It may be called at any time: with nothing to do it has no effect.
void RemoteSession::run() {
    int ran = 0;
    while (!m_lines.isEmpty() && m_wait == Wait::None && !m_held) {
        if (ran == LINES_PER_TURN) {
            // A client that floods us must not keep the window from painting.
            if (!m_run_scheduled) {
                // The flag keeps a single continuation pending however often run() is called
                // meanwhile. The zero timer lets the event loop handle its other work before the
                // remaining lines run.
                m_run_scheduled = true;
                QTimer::singleShot(0, this, [this] {
                    m_run_scheduled = false;
                    run();
                });
            }
            return;
        }
        const Entry entry = m_lines.dequeue();
        if (entry.error != Error::None)
            add_error(entry.error, entry.detail);
        else
            execute(entry.line);
        ++ran;
    }
    // Reached when the queue is empty and also when a wait or a hold stopped the loop. The turn
    // limit returns earlier, without the signal, because the rest follows from the timer.
    if (ran > 0)
        emit drained();
}

// Builds one entry of the form number,"text;detail". The opening quote comes from the format and
// the closing one is added last. The detail is appended rather than passed through arg(), so a
// percent sign in client text is not taken for a placeholder.
void RemoteSession::add_error(Error error, const QString& detail) {
    QString text =
        QStringLiteral("%1,\"%2").arg(static_cast<int>(error)).arg(scpi::error_text(error));
    if (!detail.isEmpty()) {
        // Echoed client text stays short and cannot end the quoted string early.
        QString shown = detail.left(60);
        shown.replace(QLatin1Char('"'), QLatin1Char('\''));
        text += QLatin1Char(';') + shown;
    }
    text += QLatin1Char('"');
    qCDebug(lcRemote).noquote() << "error" << text;
    // A full queue keeps its oldest entries, which usually explain the later ones. The newest
    // entry is overwritten by the overflow notice and the error at hand is dropped, so the length
    // stays at the limit until the client takes an entry out.
    if (m_errors.size() >= ERROR_QUEUE_LENGTH) {
        m_errors.last() = QStringLiteral("%1,\"%2\"")
                              .arg(static_cast<int>(Error::QueueOverflow))
                              .arg(scpi::error_text(Error::QueueOverflow));
        return;
    }
    m_errors << text;
}

QStringList RemoteSession::errors() const {
    return m_errors;
}

// Blocks the queue until end_wait(). Each kind has its own time limit, and starting the timer
// again replaces whatever time was left from before.
void RemoteSession::begin_wait(Wait wait) {
    m_wait = wait;
    m_wait_timer->start(wait == Wait::Settle  ? SETTLE_LIMIT_MS
                        : wait == Wait::Apply ? APPLY_SETTLE_MS
                                              : WAIT_LIMIT_MS);
}

// Called from signals and from the timer, so it may find the wait already over and then does
// nothing. The state is cleared before the *OPC? reply goes out, and the flag before the signal,
// so the reply is sent once.
void RemoteSession::end_wait() {
    if (m_wait == Wait::None)
        return;
    m_wait = Wait::None;
    m_wait_timer->stop();
    if (m_opc_reply) {
        m_opc_reply = false;
        emit reply(QStringLiteral("1"));
    }
    // Not from inside the broadcast that ended the wait: the next command may broadcast itself.
    QTimer::singleShot(0, this, [this] { run(); });
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void RemoteSession::execute(const QString& line) {
    // A line that cannot be split is refused as a whole, before any of its commands has run.
    Error error = Error::None;
    const std::optional<QStringList> commands = scpi::split_commands(line, &error);
    if (!commands) {
        add_error(error, line);
        return;
    }
    for (int i = 0; i < commands->size(); ++i) {
        const QString& text = commands->at(i);
        // A command that cannot be parsed ends the line: those before it have already taken
        // effect, those after it are dropped. A command refused inside execute_command(), for a
        // bad value say, does not stop the ones that follow.
        const std::optional<Command> command = scpi::parse_command(text, &error);
        if (!command) {
            add_error(error, text);
            return;
        }
        execute_command(*command);
        // A command that waits holds the rest of its line back like the following lines.
        if (m_wait != Wait::None) {
            // For A;B;C where B waits, "C" goes to the head of the queue as a line of its own,
            // ahead of lines already queued, so the client's order is kept. Since most settings
            // begin at least an Apply wait, a long line is often worked off in several such
            // pieces.
            const QStringList rest = commands->mid(i + 1);
            if (!rest.isEmpty())
                m_lines.prepend(Entry{rest.join(QLatin1Char(';')), Error::None, QString()});
            return;
        }
    }
}

// Queues the error itself, so callers just return on false. Playback is tested first and refused
// even with an analyzer attached. On true, dut() and its properties() are not null, which
// attenuator_steps() relies on.
bool RemoteSession::need_device(const QString& header) {
    if (m_controller->playing_from_file) {
        add_error(Error::SettingsConflict, header + QStringLiteral(" during playback"));
        return false;
    }
    const NRX* dut = m_controller->dut();
    if (!dut || dut->is_bare() || !dut->properties()) {
        add_error(Error::HardwareMissing, header + QStringLiteral(": no analyzer attached"));
        return false;
    }
    return true;
}

void RemoteSession::execute_command(const Command& c) {
    const QString header = header_of(c);
    auto no_params = [&] {
        if (!c.params.isEmpty()) {
            add_error(Error::ParameterNotAllowed, header);
            return false;
        }
        return true;
    };

    if (c.common) {
        const QString word = c.header.first();
        if (word == QLatin1String("*IDN") && c.query) {
            // Four comma-separated fields, the layout IEEE 488.2 gives this reply; the third is a
            // fixed 0 and the last is the program's version.
            if (no_params())
                emit reply(QStringLiteral("Solvane,Tarvo3 Vantra,0,%1").arg(VERSION));
        } else if (word == QLatin1String("*RST") && !c.query) {
            // Following commands are held until the controller signals preset_in_progress. If that
            // does not come within WAIT_LIMIT_MS, an execution error is queued and the commands go
            // on.
            if (no_params()) {
                m_controller->preset_all();
                begin_wait(Wait::Preset);
            }
        } else if (word == QLatin1String("*CLS") && !c.query) {
            if (no_params())
                m_errors.clear();
        } else if (word == QLatin1String("*OPC") && c.query) {
            // Every command before it has finished, or waits of its own were already passed;
            // only a single capture may still be under way.
            if (no_params()) {
                // For INIT;*OPC? the first command sets the flag and begins an Apply wait, which
                // puts *OPC? back in the queue. When it runs, a capture that has arrived meanwhile
                // has cleared the flag and "1" goes out at once; otherwise the reply is left to
                // end_wait().
                if (m_opc_capture) {
                    m_opc_reply = true;
                    begin_wait(Wait::Capture);
                } else {
                    emit reply(QStringLiteral("1"));
                }
            }
        } else {
            add_error(Error::UndefinedHeader, header);
        }
        return;
    }

    // Local to this function, where it hides the queue's type of the same name. A # in the pattern
    // stands for a number, which reaches the handler in its list argument.
    struct Entry {
        const char* pattern;
        std::function<void(const QList<int>&)> run;
        int suffix_limit; // 0: no numbered node
    };
    // Built anew on every call because the handlers capture the command and header by reference;
    // none may be kept beyond it. The first matching row wins. Handlers of numbered nodes subtract
    // 1, as they work with indexes.
    const Entry table[] = {
        {"[SENSe]:BANDwidth|BWIDth[:RESolution]:AUTO",
         [&](const QList<int>&) { auto_resolution(c); }, 0},
        {"INITiate:CONTinuous", [&](const QList<int>&) { continuous(c); }, 0},
        {"INITiate[:IMMediate]", [&](const QList<int>&) { single(c); }, 0},
        {"TRACe#:MODE", [&](const QList<int>& n) { trace_mode(n.at(0) - 1, c); }, TRACE_NUMBERS},
        {"TRACe[:DATA]", [&](const QList<int>&) { trace_data(-1, c); }, 0},
        {"CALCulate:MARKer#[:STATe]", [&](const QList<int>& n) { marker_state(n.at(0) - 1, c); },
         MARKER_NUMBERS},
        {"CALCulate:MARKer#:MAXimum[:PEAK]",
         [&](const QList<int>& n) { marker_peak(n.at(0) - 1, c); }, MARKER_NUMBERS},
        {"CALCulate:MARKer#:X", [&](const QList<int>& n) { marker_frequency(n.at(0) - 1, c); },
         MARKER_NUMBERS},
        {"CALCulate:MARKer#:Y", [&](const QList<int>& n) { marker_read(n.at(0) - 1, "power", c); },
         MARKER_NUMBERS},
        {"MMEMory:STORe:RECording", [&](const QList<int>&) { record(c); }, 0},
        {"MMEMory:STORe:RECording:STOP", [&](const QList<int>&) { stop_recording(c); }, 0},
        {"SYSTem:ERRor[:NEXT]",
         [&](const QList<int>&) {
             if (bare(c, true, header, this))
                 emit reply(m_errors.isEmpty() ? QStringLiteral("0,\"No error\"")
                                               : m_errors.takeFirst());
         },
         0},
    };
    // A panel edit is followed by the window's delayed reactions (a new capture mode, say); the
    // next command must find them done, as an operator's next click would.
    auto settle = [&] {
        // Queries change nothing and need no pause. A handler that began a wait of its own, such
        // as Settle, keeps it: starting Apply over it would let the next command in too early.
        if (!c.query && m_wait == Wait::None)
            begin_wait(Wait::Apply);
    };
    // True means the header belonged to a numeric setting, whether or not the value was accepted,
    // so the table below is not searched.
    if (numeric_setting(c)) {
        settle();
        return;
    }
    for (const Entry& entry : table) {
        const std::optional<QList<int>> suffixes =
            scpi::match(QString::fromLatin1(entry.pattern), c.header);
        if (!suffixes)
            continue;
        for (int n : *suffixes) {
            // Checked before the handler runs, so indexes reaching it are within 0 to the limit
            // less one. CALC:MARK12:X gives index 11, while MARK0 and MARK13 are refused here.
            if (n < 1 || n > entry.suffix_limit) {
                add_error(Error::SuffixOutOfRange, header);
                return;
            }
        }
        entry.run(*suffixes);
        settle();
        return;
    }
    add_error(Error::UndefinedHeader, header);
}

// ---------------------------------------------------------------------------------------------
// Numeric settings

namespace {

// All texts go into one arg() call, which fills them in a single pass, so a percent sign in the
// header cannot disturb the others. add_error() keeps the first 60 characters of a detail, and the
// header and the refused value stand first.
QString out_of_range(const QString& header, double value, double low, double high,
                     const char* unit) {
    return QStringLiteral("%1 %2 %5 (%3 to %4 %5)")
        .arg(header, scpi::format_number(value), scpi::format_number(low),
             scpi::format_number(high), QLatin1String(unit));
}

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

enum class Rounding {
    None,
    Nearest, // taken to the nearest whole number
    Whole,   // anything but a whole number is refused
};

// Where a setting is kept.
enum class Store { State, PlotOptions, DeviceSettings };

// A setting that takes one number: the query reads it back from its store, a value is checked
// and applied through the controller exactly as the panel's edit does.
struct NumericSetter {
    // The pattern also decides the order of search: numeric_setting() takes the first row that
    // matches.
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
    // Called once the value has passed its limits, and for limits other than Ours once
    // need_device() has succeeded. The value is already in the base unit.
    void (*apply)(SpecAController& controller, double value);
};

// Reads from the same store that the setter writes to. An entry that does not exist gives the
// row's default, so the video ratio reads as 1 before anyone has set it.
double stored(SpecAController& controller, const NumericSetter& setter) {
    const QString key = QString::fromLatin1(setter.key);
    const QVariant value = setter.store == Store::State ? controller.state()->get(key)
                           : setter.store == Store::PlotOptions
                               ? controller.plot_options().value(key)
                               : controller.state()->device_settings().value(key);
    return value.isValid() ? value.toDouble() : setter.unset;
}

Allowed allowed_values(SpecAController& controller, const NumericSetter& setter) {
    // A row's own function takes precedence. Without one the key names the limits: "center" is
    // held between the state's "centermin" and "centermax", read afresh for each command because
    // they can change.
    if (setter.allowed)
        return setter.allowed(controller);
    const QString key = QString::fromLatin1(setter.key);
    const SpecAStatePtr state = controller.state();
    return {state->get(key + QStringLiteral("min")).toDouble(),
            state->get(key + QStringLiteral("max")).toDouble(),
            {}};
}

// The panel's own rules, so a script moves the window exactly as typing would.
void apply_window(SpecAController& controller, const std::optional<frequency_edit::Window>& w) {
    // No window means the edit rule found nothing to apply; the settings then stay as they are and
    // no error is queued.
    if (!w)
        return;
    // The four values go in one call because they describe one window: sent singly, listeners
    // could see a new centre beside an old span. The device is tuned to the centre afterwards.
    controller.apply_settings(
        {{"center", w->center}, {"span", w->span}, {"fstart", w->start}, {"fstop", w->stop}});
    controller.apply_device_settings({{"freq", w->center}});
}

Allowed usable_rbw(SpecAController& controller) {
    const QVariantList usable = controller.state()->rbw_values();
    // With no list to go by, the bounds are so wide (1 Hz to 1 THz) that in practice they leave
    // the decision to the controller.
    if (usable.isEmpty())
        return {1.0, 1e12, {}};
    // The list is scanned for its extremes, so its order does not matter. Only the extremes count:
    // with 1000 and 30000 listed, 5000 passes this check although it is not in the list.
    Allowed a{usable.first().toDouble(), usable.first().toDouble(), {}};
    for (const QVariant& v : usable) {
        a.low = std::min(a.low, v.toDouble());
        a.high = std::max(a.high, v.toDouble());
    }
    return a;
}

// Needs an attached analyzer, since properties() is used without a test; the row's
// Limits::Analyzers makes numeric_setting() call need_device() first. Without steps from the
// device the panel's modes serve, cut at the first space, so "10 dB" gives "10". Were both lists
// empty, the range 0 to 0 would admit 0 alone.
Allowed attenuator_steps(SpecAController& controller) {
    QStringList steps = controller.dut()->properties()->ATTENUATOR_STEPS_DB;
    if (steps.isEmpty())
        for (const QString& mode : AmplitudeControls::ATTENUATOR_MODES())
            steps << mode.section(QLatin1Char(' '), 0, 0);
    return {0.0, 0.0, steps};
}

void apply_resolution(SpecAController& controller, double rbw) {
    // Asking for a definite bandwidth ends automatic selection. The flag goes first, in a call of
    // its own, and is not sent when it is already off.
    if (controller.state()->rbw_auto())
        controller.apply_settings({{"rbw_auto", false}});
    controller.apply_settings({{"rbw", rbw}});
}

void apply_video_ratio(SpecAController& controller, double value) {
    // The limits of 1 to 100 and the whole-number check make this cast exact and rule out a
    // division by zero below.
    const int ratio = static_cast<int>(value);
    const double rbw = controller.state()->rbw();
    // The video bandwidth follows from the ratio: an rbw of 100000 with ratio 10 gives 10000. It
    // is computed here, so a changed ratio has to update vbw and the average count derived from it
    // as well as the ratio itself.
    const double vbw = rbw / ratio;
    const QVariant filter = controller.plot_options().value("vbw_filter");
    controller.apply_settings({{"vbw_ratio", qlonglong(ratio)}});
    controller.apply_plot_options({{"vbw", vbw}});
    controller.apply_plot_options(
        {{"vbw_ratio_filtered",
          qlonglong(video_average_count(
              rbw, vbw, filter.isValid() ? filter.toString() : QString(VBW_FILTER_TYPES[0])))}});
}

// The plot's fixed bounds. They need neither the state nor a device, which is why the reference
// level can be set with no analyzer attached.
Allowed reference_levels(SpecAController&) {
    return {AmplitudeControls::PLOT_YMIN, AmplitudeControls::PLOT_YMAX, {}};
}

Allowed video_ratios(SpecAController&) {
    return {1.0, 100.0, {}};
}

using C = SpecAController;
// One row per setting; adding a setting means adding a row. The frequency rows give no range
// function and so take their limits from the state, and each passes through its own edit rule
// because changing one of the four values moves others.
const NumericSetter NUMERIC_SETTERS[] = {
    {"[SENSe]:FREQuency:CENTer", Store::State, "center", 0.0, scpi::Unit::Frequency, "Hz",
     Limits::Analyzers, Rounding::None, nullptr,
     [](C& c, double v) { apply_window(c, frequency_edit::center_edited(*c.state(), v)); }},
    {"[SENSe]:FREQuency:SPAN", Store::State, "span", 0.0, scpi::Unit::Frequency, "Hz",
     Limits::Analyzers, Rounding::None, nullptr,
     [](C& c, double v) { apply_window(c, frequency_edit::span_edited(*c.state(), v)); }},
    {"[SENSe]:FREQuency:STARt", Store::State, "fstart", 0.0, scpi::Unit::Frequency, "Hz",
     Limits::Analyzers, Rounding::None, nullptr,
     [](C& c, double v) { apply_window(c, frequency_edit::start_edited(*c.state(), v)); }},
    {"[SENSe]:FREQuency:STOP", Store::State, "fstop", 0.0, scpi::Unit::Frequency, "Hz",
     Limits::Analyzers, Rounding::None, nullptr,
     [](C& c, double v) { apply_window(c, frequency_edit::stop_edited(*c.state(), v)); }},
    {"[SENSe]:BANDwidth|BWIDth[:RESolution]", Store::State, "rbw", 0.0, scpi::Unit::Frequency, "Hz",
     Limits::Analyzers, Rounding::Nearest, usable_rbw, apply_resolution},
    {"[SENSe]:BANDwidth|BWIDth:VIDeo:RATio", Store::State, "vbw_ratio", 1.0, scpi::Unit::None, "",
     Limits::OursForAnalyzer, Rounding::Whole, video_ratios, apply_video_ratio},
    {"DISPlay[:WINDow]:TRACe:Y[:SCALe]:RLEVel", Store::PlotOptions, "ref_level", 0.0,
     scpi::Unit::Level, "dBm", Limits::Ours, Rounding::None, reference_levels,
     [](C& c, double v) {
         c.apply_plot_options({{"ref_level", v}});
     }},
    {"INPut:ATTenuation", Store::DeviceSettings, "attenuator", 0.0, scpi::Unit::Level, "dB",
     Limits::Analyzers, Rounding::None, attenuator_steps,
     [](C& c, double v) {
         // The steps are compared before this rounding: with steps 0, 10 and 20, a request for 9.6
         // is refused and does not become 10. The rounding here just turns an accepted step into
         // the integer that is stored.
         c.apply_device_settings({{"attenuator", qlonglong(std::lround(v))}});
     }},
};

} // namespace

// The command must have a parameter, which one_param() has ensured for settings. An empty result
// means the error is already queued and the caller has only to return.
std::optional<double> RemoteSession::number_param(const Command& c, const QString& header,
                                                  scpi::Unit unit) {
    Error error = Error::None;
    const std::optional<double> value = scpi::number(c.params.first(), unit, &error);
    if (!value)
        add_error(error, header + " " + c.params.first());
    return value;
}

std::optional<bool> RemoteSession::boolean_param(const Command& c, const QString& header) {
    Error error = Error::None;
    const std::optional<bool> value = scpi::boolean(c.params.first(), &error);
    if (!value)
        add_error(error, header + " " + c.params.first());
    return value;
}

// Returns false solely when the header is not in the table. A refused value or a query returns
// true, since the command has been dealt with and must not be reported as an undefined header.
bool RemoteSession::numeric_setting(const Command& c) {
    const NumericSetter* setter = nullptr;
    for (const NumericSetter& s : NUMERIC_SETTERS) {
        if (scpi::match(QString::fromLatin1(s.pattern), c.header)) {
            setter = &s;
            break;
        }
    }
    if (!setter)
        return false;
    const QString header = header_of(c);
    if (!one_param(c, header, this))
        return true;
    if (c.query) {
        emit reply(scpi::format_number(stored(*m_controller, *setter)));
        return true;
    }
    std::optional<double> value = number_param(c, header, setter->unit);
    if (!value)
        return true;
    // Rounded before the limits are checked, so what is tested is what gets applied: 999.6 becomes
    // 1000 and passes a lower limit of 1000.
    if (setter->rounding == Rounding::Nearest)
        value = std::round(*value);

    // A refusal for a value outside `allowed`, or none.
    auto refused = [&](const Allowed& allowed) {
        if (!allowed.steps.isEmpty()) {
            // The comparison is between texts, so the steps have to be spelled the way
            // format_number() writes a number.
            const QString wanted = scpi::format_number(*value);
            if (allowed.steps.contains(wanted))
                return false;
            add_error(Error::IllegalValue,
                      QStringLiteral("%1 %2 %3 (one of %4)")
                          .arg(header, wanted, QLatin1String(setter->unit_name),
                               allowed.steps.join(", ")));
            return true;
        }
        // Covers fractions and range together, so both get the message that names whole numbers:
        // for the video ratio, 2.5 and 101 are each told "a whole number 1 to 100".
        if (setter->rounding == Rounding::Whole &&
            (*value != std::floor(*value) || *value < allowed.low || *value > allowed.high)) {
            add_error(Error::DataOutOfRange, QStringLiteral("%1 (a whole number %2 to %3)")
                                                 .arg(header, scpi::format_number(allowed.low),
                                                      scpi::format_number(allowed.high)));
            return true;
        }
        if (*value < allowed.low || *value > allowed.high) {
            add_error(Error::DataOutOfRange,
                      out_of_range(header, *value, allowed.low, allowed.high, setter->unit_name));
            return true;
        }
        return false;
    };
    // With no analyzer attached, a video ratio of 200 is reported as out of range and 20 as
    // missing hardware. The analyzer's own limits wait until need_device() has passed, because
    // reading them may go through the device.
    if (setter->limits != Limits::Analyzers && refused(allowed_values(*m_controller, *setter)))
        return true;
    if (setter->limits != Limits::Ours && !need_device(header))
        return true;
    if (setter->limits == Limits::Analyzers && refused(allowed_values(*m_controller, *setter)))
        return true;
    setter->apply(*m_controller, *value);
    return true;
}

void RemoteSession::auto_resolution(const Command& c) {
    const QString header = header_of(c);
    if (!one_param(c, header, this))
        return;
    if (c.query) {
        emit reply(scpi::format_bool(m_controller->state()->rbw_auto()));
        return;
    }
    const std::optional<bool> on = boolean_param(c, header);
    // The parameter is read first, so a malformed one is reported as such even when no analyzer is
    // attached.
    if (!on || !need_device(header))
        return;
    // The flag is kept both in the state and in the plot options, and both are written so they
    // agree. The query above reads the state's copy.
    m_controller->apply_settings({{"rbw_auto", *on}});
    m_controller->apply_plot_options({{"rbw_auto", *on}});
}

// ---------------------------------------------------------------------------------------------
// Capture

void RemoteSession::continuous(const Command& c) {
    const QString header = header_of(c);
    if (!one_param(c, header, this))
        return;
    // Taken before anything changes, since both branches below depend on whether capturing was
    // running when the command came.
    const bool running = m_controller->capture_status() == QLatin1String("continuous");
    if (c.query) {
        emit reply(scpi::format_bool(running));
        return;
    }
    const std::optional<bool> on = boolean_param(c, header);
    if (!on)
        return;
    if (*on) {
        // Already running is not an error; returning here avoids starting a second capture on top
        // of the running one.
        if (running)
            return;
        m_controller->apply_plot_options({{"cont_cap_mode", true}});
        m_controller->set_continuous_capture_mode();
        // The start waits for the event loop, so what the mode change set off can finish first.
        // The mode is tested again because it may have changed by then. The controller is the
        // timer's context and the session is not captured, so the call is dropped if the
        // controller goes away and does not depend on the session.
        QTimer::singleShot(0, m_controller, [controller = m_controller] {
            if (controller->capture_status() == QLatin1String("continuous"))
                controller->start_capture(false);
        });
        return;
    }
    m_controller->apply_plot_options({{"cont_cap_mode", false}});
    m_controller->set_pause_capture_mode();
    // The capture already under way still arrives; a single capture asked for before it would be
    // refused as overlapping, so the next command waits for it.
    if (running && m_controller->dut())
        begin_wait(Wait::Settle);
}

void RemoteSession::single(const Command& c) {
    const QString header = header_of(c);
    if (!bare(c, false, header, this))
        return;
    // Refused rather than queued: a single capture would overlap the continuous ones. The client
    // has to switch continuous capturing off first.
    if (m_controller->capture_status() == QLatin1String("continuous")) {
        add_error(Error::InitIgnored, header + QStringLiteral(" while capturing continuously"));
        return;
    }
    // need_device() does not fit here, because it refuses playback, while a single capture is
    // allowed when playing from a file. In live use the device must also be connected.
    if (!m_controller->playing_from_file) {
        const NRX* dut = m_controller->dut();
        if (!dut || dut->is_bare() || !dut->is_connected()) {
            add_error(Error::HardwareMissing, header + QStringLiteral(": no analyzer attached"));
            return;
        }
    }
    // Set before the capture starts, so that a capture delivered during the call clears it again.
    // In the other order the flag would stay set and *OPC? would wait for a capture that had
    // already come.
    m_opc_capture = true;
    m_controller->start_capture(true);
}

// ---------------------------------------------------------------------------------------------
// Traces and markers

void RemoteSession::trace_mode(int trace, const Command& c) {
    const QString header = header_of(c);
    if (!one_param(c, header, this))
        return;
    const QString mode = m_controller->trace_options().value(trace).value("mode").toString();
    if (c.query) {
        // The answer for a mode that is in no row of the table, and for a trace without a stored
        // mode. It is a reply word only: as a parameter it matches no row and is refused.
        QString shown = QStringLiteral("OFF");
        for (const ModeName& name : TRACE_MODE_NAMES)
            if (mode == QLatin1String(name.mode))
                shown = QString::fromLatin1(name.shown);
        emit reply(shown);
        return;
    }
    // Upper case makes the client's spelling irrelevant: maxh, MaxHold and MAXHOLD all select the
    // same row.
    const QString word = c.params.first().toUpper();
    for (const ModeName& name : TRACE_MODE_NAMES) {
        if (scpi::match(QString::fromLatin1(name.pattern), {word})) {
            m_controller->apply_trace_options(trace, {QStringLiteral("mode")},
                                              {QString::fromLatin1(name.mode)});
            // A paused trace would not follow its new mode, so the pause is lifted. It is a
            // separate edit, sent only when the trace is in fact paused.
            if (m_controller->trace_options().value(trace).value("pause").toBool())
                m_controller->apply_trace_options(trace, {QStringLiteral("pause")}, {false});
            return;
        }
    }
    add_error(Error::IllegalValue, header + " " + c.params.first());
}

void RemoteSession::trace_data(int, const Command& c) {
    const QString header = header_of(c);
    if (!c.query) {
        add_error(Error::UndefinedHeader, header);
        return;
    }
    if (c.params.size() > 1) {
        add_error(Error::ParameterNotAllowed, header);
        return;
    }
    // The trace comes from the optional parameter; without one the first trace is read.
    int trace = 0;
    if (!c.params.isEmpty()) {
        // The parameter is matched like a header node, so trac2 becomes TRAC2, yields 2 and
        // selects index 1. A word of another form is an illegal value, while a number outside 1 to
        // 6 is out of range.
        const std::optional<QList<int>> n =
            scpi::match(QStringLiteral("TRACe#"), {c.params.first().toUpper()});
        if (!n) {
            add_error(Error::IllegalValue, header + " " + c.params.first());
            return;
        }
        if (n->at(0) < 1 || n->at(0) > TRACE_NUMBERS) {
            add_error(Error::DataOutOfRange, header + " " + c.params.first());
            return;
        }
        trace = n->at(0) - 1;
    }
    // A session without a trace reader behaves like one whose trace is empty: the client gets an
    // error and no reply.
    const QVector<double> data = m_traces ? m_traces(trace) : QVector<double>();
    if (data.isEmpty()) {
        add_error(Error::DataStale, header + QStringLiteral(": the trace shows nothing"));
        return;
    }
    QString text;
    // Room for about nine characters per point, the length of "-100.123,". This is just an
    // estimate that saves reallocations; the text still grows if values are longer.
    text.reserve(data.size() * 9);
    for (int i = 0; i < data.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        // QString::number() writes a decimal point whatever the system's locale, so the commas
        // between values stay unambiguous.
        text += QString::number(data.at(i), 'f', 3);
    }
    emit reply(text);
}

void RemoteSession::marker_state(int marker, const Command& c) {
    const QString header = header_of(c);
    if (!one_param(c, header, this))
        return;
    const OptionMap own = m_controller->marker_options().value(marker);
    const bool on = own.value("enabled").toBool();
    if (c.query) {
        emit reply(scpi::format_bool(on));
        return;
    }
    const std::optional<bool> wanted = boolean_param(c, header);
    if (!wanted)
        return;
    // Nothing is sent when the state already fits. This matters when switching on: a delta marker
    // that is enabled keeps its type, where the code below would turn it into a normal one.
    if (*wanted == on)
        return;
    // As the marker panel does when its mode box is set.
    if (*wanted) {
        m_controller->apply_marker_options(marker, {QStringLiteral("type")},
                                           {QStringLiteral("Normal")});
        m_controller->apply_marker_options(marker, {QStringLiteral("enabled")}, {true});
        return;
    }
    m_controller->apply_marker_options(marker, {QStringLiteral("type")}, {QStringLiteral("Off")});
    m_controller->apply_marker_options(marker, {QStringLiteral("enabled")}, {false});
    // Markers measured against this one lose their reference, so they are disabled too: switching
    // off index 0 disables those of type "Delta 1". Their type is left as it is, and markers that
    // refer to them in turn are not followed.
    const QString mine = delta_type(marker);
    for (int m = 0; m < MARKER_NUMBERS; ++m) {
        // Read afresh in each round, because the edits made in this loop change the options.
        const OptionMap other = m_controller->marker_options().value(m);
        if (m != marker && other.value("type").toString() == mine)
            m_controller->apply_marker_options(m, {QStringLiteral("enabled")}, {false});
    }
}

void RemoteSession::marker_peak(int marker, const Command& c) {
    const QString header = header_of(c);
    if (!bare(c, false, header, this))
        return;
    // A marker with no stored trace converts to 0 and so searches the first trace.
    const int trace =
        static_cast<int>(m_controller->marker_options().value(marker).value("trace").toLongLong());
    // Checked before the marker is touched, so a refused search does not leave a marker switched
    // on that was off before.
    if (m_traces && m_traces(trace).isEmpty()) {
        add_error(Error::DataStale, header + QStringLiteral(": the marker's trace shows nothing"));
        return;
    }
    // Unlike setting a frequency, a peak search switches the marker on by itself. A marker that is
    // already enabled keeps its type, including a delta type.
    if (!m_controller->marker_options().value(marker).value("enabled").toBool()) {
        m_controller->apply_marker_options(marker, {QStringLiteral("type")},
                                           {QStringLiteral("Normal")});
        m_controller->apply_marker_options(marker, {QStringLiteral("enabled")}, {true});
    }
    m_controller->apply_marker_options(marker, {QStringLiteral("peak")}, {true});
}

// Shared by the X and Y queries, which differ just in the key: "freq" or "power".
void RemoteSession::marker_read(int marker, const QString& key, const Command& c) {
    const QString header = header_of(c);
    if (!bare(c, true, header, this))
        return;
    const OptionMap own = m_controller->marker_options().value(marker);
    if (!own.value("enabled").toBool()) {
        add_error(Error::SettingsConflict, header + QStringLiteral(": the marker is off"));
        return;
    }
    const QVariant value = own.value(key);
    bool ok = false;
    const double x = value.toDouble(&ok);
    // An enabled marker may have no value yet, or one that is not finite. Either is reported as
    // stale data, so that no "nan" or "inf" reaches a client expecting a number.
    if (!value.isValid() || !ok || !std::isfinite(x)) {
        add_error(Error::DataStale, header + QStringLiteral(": the marker has no reading"));
        return;
    }
    emit reply(scpi::format_number(x));
}

void RemoteSession::marker_frequency(int marker, const Command& c) {
    if (c.query) {
        marker_read(marker, QStringLiteral("freq"), c);
        return;
    }
    const QString header = header_of(c);
    if (!one_param(c, header, this))
        return;
    const std::optional<double> freq = number_param(c, header, scpi::Unit::Frequency);
    if (!freq)
        return;
    // The marker must have been switched on beforehand; moving it does not enable it. This is
    // tested after the parameter, so a malformed number is reported first.
    if (!m_controller->marker_options().value(marker).value("enabled").toBool()) {
        add_error(Error::SettingsConflict, header + QStringLiteral(": the marker is off"));
        return;
    }
    // A marker stands inside the shown window; the panel's box ends there too.
    const SpecAStatePtr state = m_controller->state();
    // The bounds are sorted, so the check also holds if start lies above stop. Both ends of the
    // window are allowed.
    const double low = std::min(state->fstart(), state->fstop());
    const double high = std::max(state->fstart(), state->fstop());
    if (*freq < low || *freq > high) {
        add_error(Error::DataOutOfRange, out_of_range(header, *freq, low, high, "Hz"));
        return;
    }
    // As the marker panel's frequency box does.
    m_controller->apply_marker_options(marker, {QStringLiteral("freq"), QStringLiteral("unit")},
                                       {values::real(*freq), QStringLiteral("MHz")});
    m_controller->apply_marker_options(marker, {QStringLiteral("reset_peaks")}, {QVariant()});
}

// ---------------------------------------------------------------------------------------------
// Recording

void RemoteSession::record(const Command& c) {
    const QString header = header_of(c);
    ControllerFiles* files = m_controller->files();
    if (c.query) {
        if (!c.params.isEmpty()) {
            add_error(Error::ParameterNotAllowed, header);
            return;
        }
        // The reply holds the bare file name without its folder, and an empty quoted string when
        // no recording runs. files() may give null, which counts as not recording.
        const bool on = files && files->exporting();
        emit reply(
            scpi::quoted(on ? QFileInfo(files->recording_file_name()).fileName() : QString()));
        return;
    }
    if (c.params.isEmpty()) {
        add_error(Error::MissingParameter, header);
        return;
    }
    // The first parameter is the file name, the optional second a comment that is passed on to the
    // export.
    if (c.params.size() > 2) {
        add_error(Error::ParameterNotAllowed, header);
        return;
    }
    Error error = Error::None;
    const std::optional<QString> name = scpi::string(c.params.at(0), &error);
    if (!name) {
        add_error(error, header + " " + c.params.at(0));
        return;
    }
    QString comment;
    if (c.params.size() == 2) {
        const std::optional<QString> text = scpi::string(c.params.at(1), &error);
        if (!text) {
            add_error(error, header + " " + c.params.at(1));
            return;
        }
        comment = *text;
    }
    // Only a plain name in the recordings folder: a client must not choose where files go.
    QString file = name->trimmed();
    // The separators and the colon would let a name point to another folder or drive, and the
    // leading dot excludes names such as "..". The length is measured before the ending is added,
    // so a name of 200 characters can grow to 204.
    const bool plain = !file.isEmpty() && file.size() <= LONGEST_FILE_NAME &&
                       !file.contains(QLatin1Char('/')) && !file.contains(QLatin1Char('\\')) &&
                       !file.contains(QLatin1Char(':')) && !file.startsWith(QLatin1Char('.'));
    if (!plain) {
        add_error(Error::FileName, header + QStringLiteral(": a plain file name is needed"));
        return;
    }
    // The ending is compared without regard to case: run1 becomes run1.csv and run1.CSV stays as
    // it is. This has to come before the existence check, which must see the final name.
    if (!file.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        file += QStringLiteral(".csv");
    if (!need_device(header))
        return;
    if (files && files->exporting()) {
        add_error(Error::SettingsConflict, header + QStringLiteral(": a recording is running"));
        return;
    }
    const QDir folder(m_controller->default_recordings_directory);
    // The folder is created on first use, along with any missing parents.
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        add_error(Error::Execution, header + QStringLiteral(": no recordings folder"));
        return;
    }
    const QString path = folder.filePath(file);
    // A recording does not replace an earlier one. For run1.csv neither that file nor
    // run1.csv.config may exist; the client has to choose another name.
    if (QFileInfo::exists(path) || QFileInfo::exists(path + QStringLiteral(".config"))) {
        add_error(Error::FileName, header + QStringLiteral(": ") + file + " exists");
        return;
    }
    if (!m_controller->start_csv_export(path, comment)) {
        add_error(Error::Execution, header + QStringLiteral(": the recording did not start"));
        return;
    }
    // Set after the export has started, so a failed start does not leave the settings claiming
    // that a recording runs.
    m_controller->apply_settings({{"recording", true}});
}

void RemoteSession::stop_recording(const Command& c) {
    const QString header = header_of(c);
    if (!bare(c, false, header, this))
        return;
    ControllerFiles* files = m_controller->files();
    // Tested against the export itself and not the recording setting, so a stop is accepted
    // however the recording was started.
    if (!files || !files->exporting()) {
        add_error(Error::SettingsConflict, header + QStringLiteral(": no recording is running"));
        return;
    }
    // The export ends before the setting is cleared, the mirror image of record(), so the setting
    // is not withdrawn while the export is still running.
    m_controller->stop_csv_export();
    m_controller->apply_settings({{"recording", false}});
}
