#pragma once
// NrxLink: the two sockets of one analyzer connection (control lines and data packets), with
// tagged requests, time-outs and the assembly of block captures. Internal to the device library;
// the thread that created it only.

#include "device/data_packet.h"
#include "device/vrt.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <limits>
#include <map>

class QTcpSocket;

// What a block request asked for, so that the link can tell a context that answers another
// request (a stale tuning, a different front-end mode) from the right one.
struct BlockExpectation {
    int samples = 0;
    double freq = std::numeric_limits<double>::quiet_NaN(); // Hz; NaN: any tuning
    QString rfe_mode;                                       // empty: any mode
    int decimation = 0;                                     // 0: any decimation
    // The sample rate the request's geometry gives, Hz (NaN: any); a context more than a
    // percent off it answers no request of ours.
    double sample_rate = std::numeric_limits<double>::quiet_NaN();
    // A triggered block may wait for its trigger as long as the analyzer keeps saying so; a
    // free-running one must deliver.
    bool may_wait = true;
};

class NrxLink : public QObject {
    Q_OBJECT
public:
    using Reply = std::function<void(bool ok, const QString& text)>;
    using BlockResult = std::function<void(bool ok, const QString& error, const CaptureData& data)>;

    explicit NrxLink(int timeout_ms, QObject* parent = nullptr);
    ~NrxLink() override;

    // Opens the control channel; ready() or failed() follow (failed within timeout).
    void open_control(const QString& host, quint16 port, std::function<void()> ready,
                      std::function<void(const QString&)> failed);
    // Opens the data channel and binds it to the session.
    void open_data(quint16 port, const QString& session, std::function<void()> ready,
                   std::function<void(const QString&)> failed);

    // Sends "<tag> <command>"; reply runs once with the answer or an error.
    void request(const QString& command, Reply reply);
    // Sends a block command; result runs once. A context announcing another sample count (so the
    // analyzer cannot make us reserve more than we asked for), another tuning, mode or
    // decimation, or no sample rate fails the block, and so does a gap or repeat in the data
    // packets' counts. The time-out runs from the block's turn (the analyzer serves blocks in
    // order) and only this block's own packets, or a WAIT for a block that may wait, renew it.
    void request_block(const QString& command, const BlockExpectation& expect, BlockResult result);
    void cancel_blocks();

    using StreamPacket = std::function<void(const VrtPacket& pkt)>;
    using StreamEnded = std::function<void(const QString& error)>;
    // Sends a stream command; every packet under its tag goes to `packet` until end_stream(), or
    // until the stream ends on its own (an ERR under its tag, no data for the time-out, a lost
    // link), which runs `ended` once. Returns the stream's tag, 0 when the link is not open
    // (ended then runs from the event loop).
    quint32 request_stream(const QString& command, StreamPacket packet, StreamEnded ended);
    // Forgets a stream: its packets are dropped from now on and `ended` never runs.
    void end_stream(quint32 tag);

    void close();
    bool is_open() const;
    const QString& host() const { return m_host; }
    void set_timeout(int ms) { m_timeout_ms = ms; }

signals:
    // The link broke; every outstanding request has been failed already.
    void lost(const QString& error);

private:
    struct Pending {
        Reply reply;
        qint64 deadline = 0;
        qint64 sent = 0; // m_clock time, for the debug log's round-trip times
    };
    struct Block {
        BlockResult result;
        CaptureData data;
        BlockExpectation asked;
        int expected = -1;  // samples announced by the context; -1 before it came
        int next_count = 0; // packet count the next data packet must carry
        bool accepted = false;
        qint64 last_progress = 0;
        qint64 sent = 0;
    };

    struct Stream {
        StreamPacket packet;
        StreamEnded ended;
        qint64 last_progress = 0;
    };
    void finish_stream(quint32 tag, const QString& error);

    void control_ready_read();
    void data_ready_read();
    void handle_line(const QByteArray& line);
    void handle_packet(VrtPacket& pkt);
    void fail_link(const QString& error);
    void check_deadlines();
    void arm_checker();
    void finish_block(quint32 tag, bool ok, const QString& error);
    bool take_context(Block& b, const VrtPacket& pkt, QString* error);
    // The oldest outstanding block is the one the analyzer works on; its clock starts now.
    void start_head_clock();
    // Sends "<tag> <command>" on the control channel.
    void send_line(quint32 tag, const QString& command);

    int m_timeout_ms;
    QString m_host;
    QTcpSocket* m_control = nullptr;
    QTcpSocket* m_data = nullptr;
    QByteArray m_line_buffer;
    VrtParser m_parser;
    quint32 m_next_tag = 1;
    std::map<quint32, Pending> m_pending;
    std::map<quint32, Block> m_blocks;
    std::map<quint32, Stream> m_streams;
    QElapsedTimer m_clock;
    QTimer m_checker;
    qint64 m_last_check = 0; // m_clock time the deadlines were last looked at
    qint64 m_last_data = 0;  // m_clock time bytes last arrived on the data channel
    std::function<void(const QString&)> m_opening_failed;
    bool m_closed = false;
};
