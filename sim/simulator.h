#pragma once
// NrxSimulator: a simulated NRX analyzer on loopback. Serves the control and data channels,
// answers discovery and the HTTP restart, and synthesises IF blocks of its scene with the
// analyzer's noise, spurs, gain ripple and ADC clipping. Runs on the event loop of the thread
// that created it.

#include "scene.h"

#include "device/properties.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QRandomGenerator>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;
class QTimer;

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
    // Blocks generated so far (all clients).
    qint64 blocks_served() const { return m_blocks_served; }
    // "still waiting" heartbeats sent for armed block requests so far.
    qint64 waits_sent() const { return m_waits_sent; }

    // Synthesises one block: ADC counts (I/Q interleaved for I/Q) plus its reference level.
    struct Block {
        QVector<qint32> samples;
        double reflevel = 0.0;
        bool overrange = false;
    };
    Block synthesize(const QString& rfe_mode, double freq, int samples, int decimation, double t);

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

    void new_control();
    void new_data();
    void control_read();
    void handle_command(quint32 tag, const QString& header, const QString& args);
    void reply(quint32 tag, const QByteArray& word, const QString& text = QString());
    void drop_client();
    void pump_blocks();
    // Sends the next block from the event loop's next turn (one block per turn).
    void schedule_pump();
    void send_block(const PendingBlock& b);
    void abort_blocks(const QString& reason);
    void discovery_read();
    void http_new();
    double reference_level(const QString& mode) const;
    double noise_figure() const;

    SimulatorOptions m_options;
    SimSettings m_settings;
    QTcpServer* m_control_server = nullptr;
    QTcpServer* m_data_server = nullptr;
    QTcpServer* m_http_server = nullptr;
    QUdpSocket* m_discovery = nullptr;
    QPointer<QTcpSocket> m_control;
    QPointer<QTcpSocket> m_data;
    QByteArray m_session;
    QByteArray m_line;
    QQueue<PendingBlock> m_queue;
    QTimer* m_trigger_timer = nullptr;
    bool m_pump_scheduled = false;
    qint64 m_armed_since = 0;
    qint64 m_last_wait = 0;
    qint64 m_blocks_served = 0;
    qint64 m_waits_sent = 0;
    quint64 m_rng_state;
};
