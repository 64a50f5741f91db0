#pragma once
// RemoteSession: one remote-control client's command interpreter. It takes the client's lines,
// runs each known command through the controller's apply operations exactly as the panels do (so
// the window shows what a script does), answers queries from the controller's stores and the
// shown traces, and keeps the client's error queue and IEEE 488.2 status registers. Nothing a
// client sends reaches the analyzer as text. Commands run in order: a setting holds the next
// command until the window has settled after it, and *OPC?, *WAI, a single capture or a preset
// hold the following commands until what they wait for has finished. The answers of one line are
// sent as one reply, joined by ';'. GUI thread only (large answers are formatted on a worker).

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "remote/scpi.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QVector>

#include <array>
#include <functional>

class SpecAController;
class QTimer;
namespace remote {
struct CommandEntry;
}

class RemoteSession : public QObject {
    Q_OBJECT
public:
    // What a trace shows: its points' frequencies (Hz) and levels (dBm), lowest frequency first.
    struct TracePoints {
        QVector<double> freq;
        QVector<double> power;
    };
    // What trace `n` (0 to 5) shows; empty when it shows nothing.
    using TraceReader = std::function<TracePoints(int trace)>;

    // Errors kept per client; the newest is replaced by "Queue overflow" when full.
    static constexpr int ERROR_QUEUE_LENGTH = 16;
    // Lines run in one turn of the event loop before the window gets its turn again.
    static constexpr int LINES_PER_TURN = 32;
    // How long a command may wait for a capture or a preset, ms.
    static constexpr int WAIT_LIMIT_MS = 30000;
    // The answers of one line, bytes; a query that would pass it answers nothing (-223).
    static constexpr qint64 MAX_LINE_ANSWER = 32 * 1024 * 1024;

    // The standard event status register's bits.
    enum Event : int {
        OPERATION_COMPLETE = 0x01,
        QUERY_ERROR = 0x04,
        DEVICE_ERROR = 0x08,
        EXECUTION_ERROR = 0x10,
        COMMAND_ERROR = 0x20,
    };
    // The status byte's bits.
    enum Status : int {
        ERROR_QUEUE_NOT_EMPTY = 0x04,
        EVENT_SUMMARY = 0x20,
        SERVICE_REQUEST = 0x40,
    };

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
    // Drops every line not yet run (the client has gone).
    void discard_input() { m_lines.clear(); }

    // --- For the command groups ---------------------------------------------------------------
    // Settle: the window's own reactions to a change are still due. Flight: the capture under
    // way when continuous capturing stopped. Measure: a capture for a measurement (READ, MEAS).
    // Work: an answer being formatted on a worker thread.
    enum class Wait { None, Capture, Preset, Settle, Flight, Measure, Work };
    enum class Format { Ascii, Real32 };
    SpecAController& controller() { return *m_controller; }
    // What trace `n` (0 to 5) shows; empty without a trace reader.
    TracePoints trace(int n) const { return m_traces ? m_traces(n) : TracePoints(); }
    bool reads_traces() const { return static_cast<bool>(m_traces); }
    // One answer to a query of the current line.
    void answer(const QString& text);
    void answer_bytes(const QByteArray& bytes);
    // An answer made by `work` on a worker thread; the line goes on once it is there.
    void answer_later(std::function<QByteArray()> work);
    // The following commands wait until `wait` ends.
    void begin_wait(Wait wait);
    Wait waiting() const { return m_wait; }
    // A single capture was asked for: *OPC? and *WAI wait for it.
    void capture_requested() { m_opc_capture = true; }
    // ABORt: the single capture asked for is no longer waited for.
    void capture_abandoned() { m_opc_capture = false; }
    // Runs `then` (a query of the same line) once the next capture has arrived.
    void after_capture(const QString& then);

    // How numeric data is answered (FORMat), per client.
    Format format() const { return m_format; }
    void set_format(Format format) { m_format = format; }
    bool swapped() const { return m_swapped; }
    void set_swapped(bool swapped) { m_swapped = swapped; }

    // Measurement settings of this client: channel-power integration bandwidth (Hz) and
    // occupied bandwidth percentage.
    double channel_bandwidth = 0.0; // 0: half the span when configured
    double obw_percent = 99.0;
    // A command of this client waits for a capture to fill an empty trace (once).
    bool waited_for_trace = false;
    // The reference a delta marker takes (-1: marker 1, or 2 for marker 1 itself).
    std::array<int, 12> marker_reference{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

signals:
    // One reply line, without its line end.
    void reply(const QByteArray& bytes);
    // The queue has room again (lines ran).
    void drained();

private:
    struct Entry {
        QString line;
        scpi::Error error = scpi::Error::None;
        QString detail;
        // The rest of a line that waited: its answers join those already given.
        bool continues = false;
        // The header path the rest goes on from ("CALC:MARK1:X 1 GHz;Y?" waits after X).
        QStringList path;
    };

    void run();
    void execute(const Entry& entry);
    void execute_command(const scpi::Command& command);
    // Every command of the groups, and whether a header names one of them.
    static const QVector<remote::CommandEntry>& commands();
    static bool known(const QStringList& header);
    void common_command(const scpi::Command& command);
    void status_query(const scpi::Command& command, int value);
    void status_enable(const scpi::Command& command, int* mask);
    void save_or_recall(const scpi::Command& command, bool save);
    void end_wait();
    void finish_line();
    int status_byte() const;
    // Operations asked for earlier are still under way.
    bool pending() const;

    SpecAController* m_controller;
    TraceReader m_traces;
    QQueue<Entry> m_lines;
    QStringList m_errors;
    QList<QByteArray> m_answers;
    qint64 m_answer_bytes = 0;
    QString m_then;
    Wait m_wait = Wait::None;
    QTimer* m_wait_timer;
    QTimer* m_settle_timer;
    QFutureWatcher<QByteArray>* m_work;
    bool m_held = false;
    bool m_run_scheduled = false;
    // Answer *OPC? or set the operation-complete bit once the wait ends.
    bool m_opc_reply = false;
    bool m_opc_event = false;
    // A single capture asked for by INIT:IMM has not arrived yet.
    bool m_opc_capture = false;
    int m_esr = 0;
    int m_ese = 0;
    int m_sre = 0;
    Format m_format = Format::Ascii;
    bool m_swapped = false;
};
