#pragma once
// RemoteSession: one remote-control client's command interpreter. It takes the client's lines,
// runs each known command through the controller's apply operations exactly as the panels do (so
// the window shows what a script does), answers queries from the controller's stores and the
// shown traces, and keeps the client's error queue. Nothing a client sends reaches the analyzer
// as text. Commands run in order; *OPC? and the end of continuous capturing hold the following
// lines until the capture or preset they wait for has finished. GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "remote/scpi.h"

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QVector>

#include <functional>

class SpecAController;
class QTimer;

class RemoteSession : public QObject {
    Q_OBJECT
public:
    // What trace `n` (0 to 5) shows, dBm; empty when it shows nothing.
    using TraceReader = std::function<QVector<double>(int trace)>;

    // Errors kept per client; the newest is replaced by "Queue overflow" when full.
    static constexpr int ERROR_QUEUE_LENGTH = 16;
    // Lines run in one turn of the event loop before the window gets its turn again.
    static constexpr int LINES_PER_TURN = 32;
    // How long a command may wait for a capture or a preset, ms.
    static constexpr int WAIT_LIMIT_MS = 30000;
    // How long a setting command holds the next one, so it runs on the settled window, ms.
    static constexpr int APPLY_SETTLE_MS = 60;

    RemoteSession(SpecAController* controller, TraceReader traces, QObject* parent = nullptr);

    // Queues one received line (without its line end) and runs what can run.
    void submit(const QString& line);
    // Lines waiting to run.
    int queued() const { return static_cast<int>(m_lines.size()); }
    // Files an error in turn with the queued lines (the server's own limits use it).
    void submit_error(scpi::Error error, const QString& detail);
    // Files an error now.
    void add_error(scpi::Error error, const QString& detail = QString());
    // The error queue, oldest first, as SYST:ERR? would give it.
    QStringList errors() const;
    // While held, no line runs (the server holds a client whose replies are not being read).
    void set_held(bool held);

    // --- For the command groups ---------------------------------------------------------------
    // Settle: the capture under way when continuous capturing stopped. Apply: the window's own
    // delayed reactions to a change (the automatic mode choice follows 45 to 50 ms later).
    enum class Wait { None, Capture, Preset, Settle, Apply };
    SpecAController& controller() { return *m_controller; }
    // What trace `n` (0 to 5) shows; empty without a trace reader.
    QVector<double> trace(int n) const { return m_traces ? m_traces(n) : QVector<double>(); }
    bool reads_traces() const { return static_cast<bool>(m_traces); }
    // One answer to a query.
    void answer(const QString& text) { emit reply(text); }
    // The following lines wait until `wait` ends.
    void begin_wait(Wait wait);
    // A single capture was asked for: *OPC? waits for it.
    void capture_requested() { m_opc_capture = true; }

signals:
    // One reply line, without its line end.
    void reply(const QString& text);
    // The queue has room again (lines ran).
    void drained();

private:
    struct Entry {
        QString line;
        scpi::Error error = scpi::Error::None;
        QString detail;
    };

    void run();
    void execute(const QString& line);
    void execute_command(const scpi::Command& command);
    void common_command(const scpi::Command& command);
    void end_wait();

    SpecAController* m_controller;
    TraceReader m_traces;
    QQueue<Entry> m_lines;
    QStringList m_errors;
    Wait m_wait = Wait::None;
    QTimer* m_wait_timer;
    bool m_held = false;
    bool m_run_scheduled = false;
    // Ask for the reply to *OPC? once the wait ends.
    bool m_opc_reply = false;
    // A single capture asked for by INIT:IMM has not arrived yet.
    bool m_opc_capture = false;
};
