#pragma once
// NrxSimulator: a simulated NRX analyzer on loopback. Serves the control and data channels,
// answers discovery and the HTTP restart, and synthesises IF blocks of its scene with the
// analyzer's noise, spurs, gain ripple and ADC clipping. Runs on the event loop of the thread
// that created it.

#include "scene.h"
#include "sim_model.h"
#include "synthesis.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QRandomGenerator>
#include <QStringList>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;
class QTimer;

// Ways a broken or hostile analyzer misbehaves, for tests of the client's defences. Except for
// the connection and discovery cases they start with the first block request, so a client can
// connect first.
enum class Misbehaviour {
    None,
    CloseMidPacket,     // sends half of a block, then closes both channels
    StallMidReply,      // sends half of the block's reply line, then nothing at all
    ReplyLate,          // answers and delivers blocks 10 s late
    ByteAtATime,        // sends everything (also while connecting) one byte per event loop turn
    SizeTooSmall,       // a data packet's size field below the header
    SizeTooLarge,       // a data packet's size field beyond what follows it
    SizeHuge,           // a data packet's size field at its maximum (beyond the protocol's)
    EndlessLine,        // a reply line that never ends
    RefuseConnections,  // closes every control connection at once
    StaleAfterRetune,   // contexts carry the previous block's tuning
    SkipCounts,         // data packet counts skip one
    Flood,              // floods data for no request, as fast as the client reads, and no blocks
    RestartMidCapture,  // drops the connection in the middle of the third block (of the
                        // connection, or since switched on), then serves again
    WaitForever,        // answers every block with WAIT and never delivers it
    DiscoveryJunk,      // answers discovery with junk
    DiscoveryOversized, // answers discovery with an oversized reply
};
// The case of a name as nrx-sim --misbehave takes it ("close-mid-packet"); false when unknown.
bool misbehaviour_from_name(const QString& name, Misbehaviour* out);
QStringList misbehaviour_names();

struct SimulatorOptions {
    QString model = "Q7300X";
    QString serial = "SIM00001";
    QString firmware = "1.4.2";
    QHostAddress listen = QHostAddress::LocalHost;
    quint16 control_port = 0; // 0: a free port
    quint16 data_port = 0;
    quint16 discovery_port = 0;
    quint16 http_port = 0;
    Scene scene = default_scene();
    Misbehaviour misbehaviour = Misbehaviour::None;
    // How much faster than real time the analyzer's clock runs (time stamps, bursts, intermittent
    // signals, triggers), for long tests; 1 to MAX_SPEED. Streams keep real time.
    double speed = 1.0;
    static constexpr double MAX_SPEED = 1000.0;
};

// The analyzer's settings as the control channel sets them.
struct SimSettings {
    int attenuator = 30;
    QString psfm_gain = "HIGH";
    double hdr_gain = 25.0;
    QString iq_output_path = "DIGITIZER";
    QString pll_reference = "INT";
    QString trigger_type = "NONE";
    double trigger_fstart = 9000.0, trigger_fstop = 8e9, trigger_level = -100.0;
};

class NrxSimulator : public QObject {
    Q_OBJECT
public:
    explicit NrxSimulator(SimulatorOptions options, QObject* parent = nullptr);
    ~NrxSimulator() override;

    // Opens every port; false with a reason when one cannot be opened.
    bool start(QString* error = nullptr);
    quint16 control_port() const;
    quint16 data_port() const;
    quint16 discovery_port() const;
    quint16 http_port() const;
    QString address() const; // "127.0.0.1:<control port>"
    const SimSettings& settings() const { return m_settings; }
    Scene& scene() { return m_options.scene; }
    // Hangs up on the control client (and its data channel), as a cut cable would.
    void hang_up();
    // Switches misbehaving on or off (None: a well-behaved analyzer again).
    void set_misbehaviour(Misbehaviour m);
    Misbehaviour misbehaviour() const { return m_options.misbehaviour; }
    // The analyzer's clock, s since the epoch: real time at the start, then `speed` times faster.
    double scene_time() const;
    // When the intermittent signals' schedules began: scene_time() at the start.
    double schedule_origin() const { return m_origin_s; }
    // Blocks generated so far (all clients).
    qint64 blocks_served() const { return m_blocks_served; }
    // "still waiting" heartbeats sent for armed block requests so far.
    qint64 waits_sent() const { return m_waits_sent; }

    // Synthesises one block of the scene at the current settings (see synthesize_block).
    using Block = SimBlock;
    Block synthesize(const QString& rfe_mode, double freq, int samples, int decimation, double t,
                     qint64 first_sample = -1);
    // Whether a gap-free I/Q stream is running, and the samples it skipped because the client did
    // not read fast enough.
    bool streaming() const { return m_stream.active; }
    qint64 stream_samples_dropped() const { return m_stream.dropped; }

signals:
    void client_connected();
    void client_disconnected();
    void restarted();

private:
    struct PendingBlock {
        quint32 tag = 0;
        QString mode;
        double freq = 0.0;
        int samples = 0;
        int decimation = 1;
        bool free_run = false;
    };

    // A running gap-free I/Q stream: what was asked for and how far it has got.
    struct Stream {
        bool active = false;
        quint32 tag = 0;
        QString mode;
        double freq = 0.0;
        int decimation = 1;
        int packet = 0;       // samples per data packet
        double rate = 0.0;    // samples per second
        qint64 period_ps = 0; // one sample, in picoseconds
        qint64 next = 0;      // index of the next sample to send
        qint64 tsi = 0;       // time stamp of sample `next`
        qint64 tsf = 0;
        qint64 start_ns = 0;   // m_stream_clock when sample 0 was due
        double reflevel = 0.0; // reference level of the last context sent
        qint64 dropped = 0;
    };

    void start_stream(quint32 tag, const QString& args);
    void stop_stream(const QString& reason);
    void pump_stream();
    void send_stream_context();

    void new_control();
    // Whether a control client holds the analyzer.
    bool held() const;
    // Makes s the control client.
    void take_control(QTcpSocket* s);
    // Answers the complete lines in buffer (what s sent so far) with "in use", then hangs up.
    void refuse_control(QTcpSocket* s, QByteArray& buffer);
    void new_data();
    void control_read();
    void handle_command(quint32 tag, const QString& header, const QString& args);
    void reply(quint32 tag, const QByteArray& word, const QString& text = QString());
    // Writes to a socket, byte by byte when misbehaving so.
    void send(QTcpSocket* socket, const QByteArray& bytes);
    void drain_slowly();
    void flood();
    bool misbehaving(Misbehaviour m) const { return m_options.misbehaviour == m && m_hostile; }
    void drop_client();
    void pump_blocks();
    // Sends a block whose samples start at at_ms (ms since the epoch): a triggered block holds
    // what made it trigger.
    void send_block(const PendingBlock& b, qint64 at_ms);
    // Sends the next block from the event loop's next turn (one block per turn).
    void schedule_pump();
    void abort_blocks(const QString& reason);
    void discovery_read();
    void http_new();
    double reference_level(const QString& mode) const;
    double noise_figure() const;
    FrontEnd front_end(const QString& mode) const;
    // The scene with its intermittent schedules counted from the simulator's start.
    const Scene& live_scene();

    // How late a misbehaving analyzer answers and delivers.
    static constexpr int LATE_MS = 10000;

    SimulatorOptions m_options;
    SimModel m_model;
    SimSettings m_settings;
    QTcpServer* m_control_server = nullptr;
    QTcpServer* m_data_server = nullptr;
    QTcpServer* m_http_server = nullptr;
    QUdpSocket* m_discovery = nullptr;
    QPointer<QTcpSocket> m_control;
    QPointer<QTcpSocket> m_data;
    QByteArray m_session;
    QString m_holder; // who holds the control channel: "<address>:<port> since <UTC time>"
    QByteArray m_line;
    QQueue<PendingBlock> m_queue;
    QTimer* m_trigger_timer = nullptr;
    bool m_pump_scheduled = false;
    bool m_hostile = false; // the misbehaviour has started (first block request)
    bool m_stalled = false; // nothing more is sent on this connection
    double m_last_freq = 0.0;
    int m_block_number = 0;
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> m_slow;
    qint64 m_armed_since = 0;
    qint64 m_last_wait = 0;
    qint64 m_blocks_served = 0;
    qint64 m_waits_sent = 0;
    quint64 m_rng_state;
    Stream m_stream;
    QTimer* m_stream_timer = nullptr;
    QElapsedTimer m_stream_clock;
    QElapsedTimer m_scene_clock;
    double m_origin_s = 0.0; // scene_time() at the start
};
