#include "remote/remote_session.h"

#include "core/controller.h"
#include "core/version.h"
#include "remote/remote_commands.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcRemote, "remote")

using scpi::Command;
using scpi::Error;

namespace {

// Waiting for the capture that was in flight when continuous capturing stopped, ms.
constexpr int SETTLE_LIMIT_MS = 10000;

} // namespace

RemoteSession::RemoteSession(SpecAController* controller, TraceReader traces, QObject* parent)
    : QObject(parent), m_controller(controller), m_traces(std::move(traces)),
      m_wait_timer(new QTimer(this)) {
    m_wait_timer->setSingleShot(true);
    // Ordered against the window's own short timers, which a coarse timer could overtake.
    m_wait_timer->setTimerType(Qt::PreciseTimer);
    connect(m_wait_timer, &QTimer::timeout, this, [this] {
        if (m_wait != Wait::Apply)
            add_error(Error::Execution, QStringLiteral("timed out waiting for the analyzer"));
        end_wait();
    });
    connect(controller, &SpecAController::capture_receive, this, [this] {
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

void RemoteSession::submit_error(Error error, const QString& detail) {
    m_lines.enqueue(Entry{QString(), error, detail});
    run();
}

void RemoteSession::set_held(bool held) {
    m_held = held;
    if (!held)
        run();
}

void RemoteSession::run() {
    int ran = 0;
    while (!m_lines.isEmpty() && m_wait == Wait::None && !m_held) {
        if (ran == LINES_PER_TURN) {
            // A client that floods us must not keep the window from painting.
            if (!m_run_scheduled) {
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
    if (ran > 0)
        emit drained();
}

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

void RemoteSession::begin_wait(Wait wait) {
    m_wait = wait;
    m_wait_timer->start(wait == Wait::Settle  ? SETTLE_LIMIT_MS
                        : wait == Wait::Apply ? APPLY_SETTLE_MS
                                              : WAIT_LIMIT_MS);
}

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
    Error error = Error::None;
    const std::optional<QStringList> commands = scpi::split_commands(line, &error);
    if (!commands) {
        add_error(error, line);
        return;
    }
    for (int i = 0; i < commands->size(); ++i) {
        const QString& text = commands->at(i);
        const std::optional<Command> command = scpi::parse_command(text, &error);
        if (!command) {
            add_error(error, text);
            return;
        }
        execute_command(*command);
        // A command that waits holds the rest of its line back like the following lines.
        if (m_wait != Wait::None) {
            const QStringList rest = commands->mid(i + 1);
            if (!rest.isEmpty())
                m_lines.prepend(Entry{rest.join(QLatin1Char(';')), Error::None, QString()});
            return;
        }
    }
}

void RemoteSession::common_command(const Command& c) {
    const QString header = remote::header_of(c);
    auto no_params = [&] {
        if (!c.params.isEmpty()) {
            add_error(Error::ParameterNotAllowed, header);
            return false;
        }
        return true;
    };
    const QString word = c.header.first();
    if (word == QLatin1String("*IDN") && c.query) {
        if (no_params())
            answer(QStringLiteral("Solvane,Tarvo3 Vantra,0,%1").arg(PROGRAM_VERSION));
    } else if (word == QLatin1String("*RST") && !c.query) {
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
            if (m_opc_capture) {
                m_opc_reply = true;
                begin_wait(Wait::Capture);
            } else {
                answer(QStringLiteral("1"));
            }
        }
    } else {
        add_error(Error::UndefinedHeader, header);
    }
}

void RemoteSession::execute_command(const Command& c) {
    if (c.common) {
        common_command(c);
        return;
    }
    static const QVector<remote::CommandEntry> table = [] {
        QVector<remote::CommandEntry> t;
        t << remote::settings_commands() << remote::capture_commands() << remote::marker_commands()
          << remote::recording_commands() << remote::limit_commands();
        t << remote::CommandEntry{QStringLiteral("SYSTem:ERRor[:NEXT]"), 0,
                                  [](RemoteSession& s, const Command& c, const QList<int>&) {
                                      if (remote::bare(s, c, true))
                                          s.answer(s.m_errors.isEmpty()
                                                       ? QStringLiteral("0,\"No error\"")
                                                       : s.m_errors.takeFirst());
                                  }};
        return t;
    }();
    const QString header = remote::header_of(c);
    for (const remote::CommandEntry& entry : table) {
        const std::optional<QList<int>> suffixes = scpi::match(entry.pattern, c.header);
        if (!suffixes)
            continue;
        for (int n : *suffixes) {
            if (n < 1 || n > entry.suffix_limit) {
                add_error(Error::SuffixOutOfRange, header);
                return;
            }
        }
        entry.run(*this, c, *suffixes);
        // A panel edit is followed by the window's delayed reactions (a new capture mode, say);
        // the next command must find them done, as an operator's next click would.
        if (!c.query && m_wait == Wait::None)
            begin_wait(Wait::Apply);
        return;
    }
    add_error(Error::UndefinedHeader, header);
}
