/*
 * Lines and errors filed in turn enter one queue, and run() takes them out in order while no wait
 * is active and the session is not held. execute() splits a line into commands; one that sets
 * m_wait sends the rest of its line back to the front of the queue and stops the loop. Signals and
 * timers connected in the constructor lead to end_wait(), which clears m_wait and schedules run()
 * again. Answers gather in m_answers across such pauses until finish_line() sends them.
 */
#include "remote/remote_session.h"

#include "core/controller.h"
#include "core/version.h"
#include "remote/remote_commands.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QtConcurrent>

Q_LOGGING_CATEGORY(lcRemote, "remote")

using scpi::Command;
using scpi::Error;

namespace {

// Waiting for the window to settle after a change, or for the capture that was in flight when
// continuous capturing stopped, ms.
constexpr int SETTLE_LIMIT_MS = 10000;
// How often a settling window is looked at, ms.
constexpr int SETTLE_POLL_MS = 2;
// The SCPI version the command set follows.
const QString SCPI_VERSION = QStringLiteral("1999.0");

// Picks the event status bit by the hundreds of the code: -1xx command, -2xx execution, -3xx
// device, -4xx query. Too much data, -223, passes the second test and gives EXECUTION_ERROR. A
// code outside these ranges gives 0, which changes nothing when OR-ed into the register.
int event_of(Error error) {
    const int code = static_cast<int>(error);
    if (code <= -100 && code > -200)
        return RemoteSession::COMMAND_ERROR;
    if (code <= -200 && code > -300)
        return RemoteSession::EXECUTION_ERROR;
    if (code <= -300 && code > -400)
        return RemoteSession::DEVICE_ERROR;
    if (code <= -400 && code > -500)
        return RemoteSession::QUERY_ERROR;
    return 0;
}

} // namespace

RemoteSession::RemoteSession(SpecAController* controller, TraceReader traces, QObject* parent)
    : QObject(parent), m_controller(controller), m_traces(std::move(traces)),
      m_wait_timer(new QTimer(this)), m_settle_timer(new QTimer(this)),
      m_work(new QFutureWatcher<QByteArray>(this)) {
    m_wait_timer->setSingleShot(true);
    connect(m_wait_timer, &QTimer::timeout, this, [this] {
        // A window that keeps reacting is no failure of the command; a capture that never comes
        // is.
        if (m_wait != Wait::Settle)
            add_error(Error::Execution, QStringLiteral("timed out waiting for the analyzer"));
        m_opc_capture = false;
        m_then.clear();
        waited_for_trace = false;
        // A timeout takes the same way out as a normal end, so an *OPC? that was waiting still
        // gets its 1 and the queue moves on.
        end_wait();
    });
    m_settle_timer->setInterval(SETTLE_POLL_MS);
    m_settle_timer->setTimerType(Qt::PreciseTimer);
    connect(m_settle_timer, &QTimer::timeout, this, [this] {
        if (m_wait == Wait::Settle && !m_controller->settling())
            end_wait();
    });
    connect(m_work, &QFutureWatcher<QByteArray>::finished, this, [this] {
        if (m_wait != Wait::Work)
            return;
        answer_bytes(m_work->result());
        end_wait();
    });
    connect(controller, &SpecAController::capture_receive, this, [this] {
        // An arriving capture settles the request whichever wait is on, but a Settle or Preset
        // wait goes on regardless.
        m_opc_capture = false;
        if (m_wait == Wait::Capture || m_wait == Wait::Flight || m_wait == Wait::Measure)
            end_wait();
    });
    connect(controller, &SpecAController::preset_in_progress, this, [this] {
        if (m_wait == Wait::Preset)
            end_wait();
    });
}

// ---------------------------------------------------------------------------------------------
// Queue, answers and errors

void RemoteSession::submit(const QString& line) {
    m_lines.enqueue(Entry{line, Error::None, QString(), false, {}});
    run();
}

void RemoteSession::submit_error(Error error, const QString& detail) {
    // The error takes a place in the queue like a line, so a client reading SYST:ERR? finds it
    // after the errors of the lines sent before it.
    m_lines.enqueue(Entry{QString(), error, detail, false, {}});
    run();
}

void RemoteSession::set_held(bool held) {
    m_held = held;
    if (!held)
        run();
}

// Called for a new line, a released hold and the end of a wait alike; the loop condition makes an
// untimely call do nothing. The hold is read again before each line, so one set while a line runs
// stops the next.
void RemoteSession::run() {
    int ran = 0;
    while (!m_lines.isEmpty() && m_wait == Wait::None && !m_held) {
        if (ran == LINES_PER_TURN) {
            // A client that floods us must not keep the window from painting.
            if (!m_run_scheduled) {
                // The flag keeps repeated calls from stacking callbacks. A hundred lines released
                // together from a hold run as 32, 32, 32 and 4 over four turns.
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
            execute(entry);
        // A waiting line is not finished: its answers stay in m_answers until the rest of it, put
        // back by execute(), has run.
        if (m_wait == Wait::None)
            finish_line();
        ++ran;
    }
    if (ran > 0)
        emit drained();
}

void RemoteSession::answer(const QString& text) {
    answer_bytes(text.toLatin1());
}

void RemoteSession::answer_bytes(const QByteArray& bytes) {
    // A refused answer is dropped whole and not counted. After 20 MiB, a further 13 MiB is
    // refused, yet a later answer of 1 MiB still fits and is sent with the first.
    if (m_answer_bytes + bytes.size() > MAX_LINE_ANSWER) {
        add_error(Error::TooMuchData, QStringLiteral("the answers of one line pass %1 MiB")
                                          .arg(MAX_LINE_ANSWER / (1024 * 1024)));
        return;
    }
    m_answer_bytes += bytes.size();
    m_answers << bytes;
}

// The wait is set before the work starts, because the finished handler drops a result that arrives
// under another wait. There is no time limit here: begin_wait() leaves the wait timer off for
// Work. `work` runs off the GUI thread and should own the data it reads.
void RemoteSession::answer_later(std::function<QByteArray()> work) {
    begin_wait(Wait::Work);
    m_work->setFuture(QtConcurrent::run(std::move(work)));
}

// Answers 1, 2 and 3 leave as 1;2;3. A line that gave no answers, such as one of plain settings,
// sends nothing at all.
void RemoteSession::finish_line() {
    if (m_answers.isEmpty())
        return;
    if (m_answers.size() == 1) {
        emit reply(m_answers.first());
    } else {
        QByteArray joined;
        joined.reserve(m_answer_bytes + m_answers.size());
        for (int i = 0; i < m_answers.size(); ++i) {
            if (i > 0)
                joined += ';';
            joined += m_answers.at(i);
        }
        emit reply(joined);
    }
    m_answers.clear();
    m_answer_bytes = 0;
}

// Files the error as its code and a quoted text, with the detail after a semicolon. The event bit
// is set before the queue's length is looked at, so an error that finds no room still shows in
// *ESR?.
void RemoteSession::add_error(Error error, const QString& detail) {
    m_esr |= event_of(error);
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
    // With 16 entries queued, the 17th error overwrites the 16th with the overflow notice and is
    // itself lost; the older 15 stay. The device bit is set by hand because the notice does not
    // pass through event_of().
    if (m_errors.size() >= ERROR_QUEUE_LENGTH) {
        m_errors.last() = QStringLiteral("%1,\"%2\"")
                              .arg(static_cast<int>(Error::QueueOverflow))
                              .arg(scpi::error_text(Error::QueueOverflow));
        m_esr |= DEVICE_ERROR;
        return;
    }
    m_errors << text;
}

QStringList RemoteSession::errors() const {
    return m_errors;
}

// ---------------------------------------------------------------------------------------------
// Waits

void RemoteSession::begin_wait(Wait wait) {
    // The limit is 10 s for Settle and Flight and 30 s for Capture, Preset and Measure. Nothing
    // blocks here: the calling command returns normally, and execute() and run() see m_wait
    // afterwards.
    m_wait = wait;
    if (wait == Wait::Settle)
        m_settle_timer->start();
    if (wait != Wait::Work)
        m_wait_timer->start(wait == Wait::Settle || wait == Wait::Flight ? SETTLE_LIMIT_MS
                                                                         : WAIT_LIMIT_MS);
}

void RemoteSession::end_wait() {
    if (m_wait == Wait::None)
        return;
    m_wait = Wait::None;
    m_wait_timer->stop();
    m_settle_timer->stop();
    if (m_opc_reply) {
        m_opc_reply = false;
        answer(QStringLiteral("1"));
    }
    if (m_opc_event) {
        m_opc_event = false;
        m_esr |= OPERATION_COMPLETE;
    }
    // Not from inside the broadcast that ended the wait: the next command may broadcast itself.
    QTimer::singleShot(0, this, [this] { run(); });
}

void RemoteSession::after_capture(const QString& then) {
    // Kept as text until the command has returned; execute() then puts it in front of the rest of
    // the line. With `then` A? and a line READ?;B?, the queue gets A?;B?.
    m_then = then;
    begin_wait(Wait::Measure);
}

bool RemoteSession::pending() const {
    return m_opc_capture || m_controller->settling();
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void RemoteSession::execute(const Entry& entry) {
    if (entry.line.trimmed().isEmpty())
        return;
    Error error = Error::None;
    // The split comes before anything runs, so a line that cannot be split has no effect beyond
    // its error.
    const std::optional<QStringList> commands = scpi::split_commands(entry.line, &error);
    if (!commands) {
        add_error(error, entry.line);
        return;
    }
    QStringList path = entry.path;
    for (int i = 0; i < commands->size(); ++i) {
        const QString& text = commands->at(i);
        const std::optional<Command> command = scpi::parse_command(text, &error);
        // A malformed command ends the line, but the commands before it have taken effect and
        // their answers are still sent. A well-formed unknown header is different:
        // execute_command() files an error and the loop goes on.
        if (!command) {
            add_error(error, text);
            return;
        }
        // A header that names no command from the root may continue the path of the command
        // before it ("CALC:MARK1:X?;Y?"), as IEEE 488.2 reads a compound line, or a shorter
        // part of that path ("CALC:MARK1:X?;MARK2:X?").
        Command resolved = *command;
        if (!resolved.common && !text.startsWith(QLatin1Char(':')) && !known(resolved.header)) {
            // The longest path is tried first. After CALC:MARK1:X? the path is CALC:MARK1, so
            // MARK2:X? is looked up as CALC:MARK1:MARK2:X and then, with keep at 1, as
            // CALC:MARK2:X. If nothing matches, the header stays as sent and is refused.
            for (qsizetype keep = path.size(); keep > 0; --keep) {
                const QStringList candidate = path.mid(0, keep) + resolved.header;
                if (known(candidate)) {
                    resolved.header = candidate;
                    break;
                }
            }
        }
        execute_command(resolved);
        // Common commands leave the path alone, so in CALC:MARK1:X?;*OPC?;Y? the last query still
        // continues CALC:MARK1.
        if (!resolved.common)
            path = resolved.header.mid(0, resolved.header.size() - 1);
        // A command that waits holds the rest of its line back like the following lines; the
        // rest goes back even when empty, so that the line's answers leave once it is done.
        if (m_wait != Wait::None) {
            QStringList rest = commands->mid(i + 1);
            if (!m_then.isEmpty())
                rest.prepend(m_then);
            m_then.clear();
            // Goes in front of lines that are already queued, and carries the path so that
            // shortened headers still resolve after the wait.
            m_lines.prepend(Entry{rest.join(QLatin1Char(';')), Error::None, QString(), true, path});
            return;
        }
    }
}

void RemoteSession::status_query(const Command& c, int value) {
    if (remote::bare(*this, c, true))
        answer(QString::number(value));
}

// Serves *ESE and *SRE, which differ in the mask alone. The mask is written last, so a refused
// value such as 256 or 1.5 leaves the old one in force.
void RemoteSession::status_enable(const Command& c, int* mask) {
    if (!remote::one_param(*this, c))
        return;
    if (c.query) {
        answer(QString::number(*mask));
        return;
    }
    const std::optional<double> value = remote::number_param(*this, c, scpi::Unit::None);
    if (!value)
        return;
    if (*value < 0 || *value > 255 || *value != std::floor(*value)) {
        add_error(Error::DataOutOfRange,
                  remote::header_of(c) + QStringLiteral(" (a whole number 0 to 255)"));
        return;
    }
    *mask = static_cast<int>(*value);
}

// Worked out afresh on each call, so its bits fall again once the queue and the register are
// emptied. A command error with *ESE 32 and *SRE 32 gives 4 + 32 + 64 = 100.
int RemoteSession::status_byte() const {
    int stb = 0;
    if (!m_errors.isEmpty())
        stb |= ERROR_QUEUE_NOT_EMPTY;
    if (m_esr & m_ese)
        stb |= EVENT_SUMMARY;
    if (stb & m_sre & ~SERVICE_REQUEST)
        stb |= SERVICE_REQUEST;
    return stb;
}

// *SAV 3 and *RCL 3 both use the name state3. A fraction is refused rather than rounded, since
// rounding would pick a slot the client did not name.
void RemoteSession::save_or_recall(const Command& c, bool save) {
    if (c.query) {
        add_error(Error::UndefinedHeader, remote::header_of(c));
        return;
    }
    if (!remote::one_param(*this, c))
        return;
    const std::optional<double> n = remote::number_param(*this, c, scpi::Unit::None);
    if (!n)
        return;
    if (*n < 0 || *n > remote::STATE_SLOTS - 1 || *n != std::floor(*n)) {
        add_error(Error::DataOutOfRange,
                  remote::header_of(c) +
                      QStringLiteral(" (a whole number 0 to %1)").arg(remote::STATE_SLOTS - 1));
        return;
    }
    const QString name = QStringLiteral("state%1").arg(static_cast<int>(*n));
    if (save)
        remote::store_state(*this, name, remote::header_of(c));
    else
        remote::load_state(*this, name, remote::header_of(c));
}

void RemoteSession::common_command(const Command& c) {
    const QString header = remote::header_of(c);
    const QString word = c.header.first();
    auto bare = [&](bool query) { return remote::bare(*this, c, query); };
    if (word == QLatin1String("*IDN")) {
        if (bare(true))
            answer(QStringLiteral("Solvane,Tarvo3 Vantra,0,%1").arg(PROGRAM_VERSION));
    } else if (word == QLatin1String("*RST")) {
        if (bare(false)) {
            // These go back to the values of a new session. The error queue, the event register
            // and the enable masks are left as they are.
            m_format = Format::Ascii;
            m_swapped = false;
            channel_bandwidth = 0.0;
            obw_percent = 99.0;
            marker_reference.fill(-1);
            m_controller->preset_all();
            begin_wait(Wait::Preset);
        }
    } else if (word == QLatin1String("*CLS")) {
        if (bare(false)) {
            m_errors.clear();
            m_esr = 0;
        }
    } else if (word == QLatin1String("*OPC") && c.query) {
        // Every command before it has finished, apart from a single capture or the window's
        // own reactions that may still be under way.
        if (bare(true)) {
            if (pending()) {
                m_opc_reply = true;
                begin_wait(m_opc_capture ? Wait::Capture : Wait::Settle);
            } else {
                answer(QStringLiteral("1"));
            }
        }
    } else if (word == QLatin1String("*OPC")) {
        if (bare(false)) {
            if (pending()) {
                // This form holds the following commands too, so *OPC;*ESR? reads the register
                // with the bit already set.
                m_opc_event = true;
                begin_wait(m_opc_capture ? Wait::Capture : Wait::Settle);
            } else {
                m_esr |= OPERATION_COMPLETE;
            }
        }
    } else if (word == QLatin1String("*WAI")) {
        if (bare(false) && pending())
            begin_wait(m_opc_capture ? Wait::Capture : Wait::Settle);
    } else if (word == QLatin1String("*ESR")) {
        if (bare(true)) {
            // Reading clears the register, so the value is answered before the reset.
            answer(QString::number(m_esr));
            m_esr = 0;
        }
    } else if (word == QLatin1String("*ESE")) {
        status_enable(c, &m_ese);
    } else if (word == QLatin1String("*SRE")) {
        status_enable(c, &m_sre);
    } else if (word == QLatin1String("*STB")) {
        status_query(c, status_byte());
    } else if (word == QLatin1String("*TST")) {
        // Nothing of ours can test itself beyond answering: 0 is "passed".
        status_query(c, 0);
    } else if (word == QLatin1String("*OPT")) {
        if (bare(true))
            answer(QStringLiteral("0"));
    } else if (word == QLatin1String("*SAV") || word == QLatin1String("*RCL")) {
        save_or_recall(c, word == QLatin1String("*SAV"));
    } else {
        add_error(Error::UndefinedHeader, header);
    }
}

const QVector<remote::CommandEntry>& RemoteSession::commands() {
    using N = const QList<int>&;
    // Built at the first call and then kept. execute_command() takes the first pattern that
    // matches, so the order here decides between patterns that overlap. The error queue's entries
    // stand here because a lambda inside a member function may reach the private m_errors.
    static const QVector<remote::CommandEntry> table = [] {
        QVector<remote::CommandEntry> t;
        t << remote::settings_commands() << remote::capture_commands() << remote::marker_commands()
          << remote::data_commands() << remote::measure_commands() << remote::recording_commands()
          << remote::limit_commands();
        t << remote::CommandEntry{
            QStringLiteral("SYSTem:ERRor[:NEXT]"), 0, [](RemoteSession& s, const Command& c, N) {
                if (remote::bare(s, c, true))
                    s.answer(s.m_errors.isEmpty() ? QStringLiteral("0,\"No error\"")
                                                  : s.m_errors.takeFirst());
            }};
        t << remote::CommandEntry{
            QStringLiteral("SYSTem:ERRor:ALL"), 0, [](RemoteSession& s, const Command& c, N) {
                if (!remote::bare(s, c, true))
                    return;
                s.answer(s.m_errors.isEmpty() ? QStringLiteral("0,\"No error\"")
                                              : s.m_errors.join(QLatin1Char(',')));
                s.m_errors.clear();
            }};
        t << remote::CommandEntry{QStringLiteral("SYSTem:ERRor:COUNt"), 0,
                                  [](RemoteSession& s, const Command& c, N) {
                                      if (remote::bare(s, c, true))
                                          s.answer(QString::number(s.m_errors.size()));
                                  }};
        t << remote::CommandEntry{QStringLiteral("SYSTem:VERSion"), 0,
                                  [](RemoteSession& s, const Command& c, N) {
                                      if (remote::bare(s, c, true))
                                          s.answer(SCPI_VERSION);
                                  }};
        return t;
    }();
    return table;
}

// Looks at the pattern alone. A suffix beyond its limit still counts as known, so
// execute_command() can refuse it as a suffix error instead of an unknown header.
bool RemoteSession::known(const QStringList& header) {
    for (const remote::CommandEntry& entry : commands())
        if (scpi::match(entry.pattern, header))
            return true;
    return false;
}

void RemoteSession::execute_command(const Command& c) {
    if (c.common) {
        common_command(c);
        return;
    }
    const QString header = remote::header_of(c);
    for (const remote::CommandEntry& entry : commands()) {
        const std::optional<QList<int>> suffixes = scpi::match(entry.pattern, c.header);
        if (!suffixes)
            continue;
        for (int n : *suffixes) {
            // Suffixes count from 1. With a suffix_limit of 0 no number passes, which suits
            // patterns that take no suffix.
            if (n < 1 || n > entry.suffix_limit) {
                add_error(Error::SuffixOutOfRange, header);
                return;
            }
        }
        entry.run(*this, c, *suffixes);
        // A panel edit is followed by the window's delayed reactions (a new capture mode, say);
        // the next command must find them done, as an operator's next click would.
        if (!c.query && m_wait == Wait::None && m_controller->settling())
            begin_wait(Wait::Settle);
        return;
    }
    add_error(Error::UndefinedHeader, header);
}
