#pragma once
// NRX: one network-attached analyzer. Talks to it over the control channel (text commands) and
// the data channel (packets) asynchronously on the calling thread's Qt event loop; every result
// arrives as a callback on that thread. A bare NRX (built from a property set) only carries the
// properties and ignores every call. GUI thread (the thread that created it) only.

#include "core/types/ordered_map.h"
#include "device/data_packet.h"
#include "device/properties.h"
#include "device/vrt.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class QTcpSocket;
class QTimer;
class NrxLink;

// The parameters of one block capture as the analyzer is asked for it.
struct BlockRequest {
    QString rfe_mode = "SH";
    double freq = 0.0; // tuning frequency, Hz
    int samples = 0;
    int decimation = 1;
    bool free_run = false; // capture at once, whatever trigger is set (sweep steps)
};

// The analyzer's flattening vectors "f:dB,f:dB,..." as (Hz, dB) pairs: at least two, finite, in
// strictly ascending frequency. False (and table untouched) for anything else. Pure, any thread.
bool parse_flattening(const QString& text, QVector<QPair<double, double>>* table);

class NRX : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void()>;
    using Failed = std::function<void(const QString& error)>;
    using Reply = std::function<void(bool ok, const QString& text)>;
    using BlockResult = std::function<void(bool ok, const QString& error, const CaptureData& data)>;

    // A device that will connect over the network.
    explicit NRX(QObject* parent = nullptr);
    // A bare device carrying a property set (a recording's placeholder); it never connects.
    explicit NRX(const DeviceProperties& properties, const QString& device_id = QString(),
                 QObject* parent = nullptr);
    ~NRX() override;

    // Connects to "host" or "host:port" (control port; default 37001), identifies the analyzer and
    // opens the data channel. Exactly one of the callbacks runs, within the connect time-out.
    void connect(const QString& address, Done on_success, Failed on_failure);
    void disconnect();
    bool is_connected() const;
    bool is_bare() const { return m_bare; }

    DevicePropertiesPtr properties() const { return m_properties; }
    // "maker,model,serial,firmware" as the analyzer reports it.
    QString device_id() const { return m_device_id; }
    QString serial() const;
    QString model() const;
    QString firmware() const;
    // The address given to connect (as given).
    QString ipaddress() const { return m_address; }
    // Host and HTTP port of the analyzer's web server ("host:port"), for restart_nrx.
    QString http_address() const;

    // Flattening (front-end gain correction) vectors.
    void configure_flattening(std::function<void()> loaded);
    bool has_flattening() const { return !m_flattening.isEmpty(); }
    void flattening_enabled(bool on) { m_flattening_on = on; }
    bool is_flattening_enabled() const { return m_flattening_on && has_flattening(); }
    // Correction in dB to subtract at an RF frequency (0 with flattening off or not loaded).
    double flattening_correction(double freq_hz) const;
    // Flattening table: (frequency Hz, gain dB) ascending.
    const QVector<QPair<double, double>>& flattening_table() const { return m_flattening; }

    // Clean-up steps; each completes (done) when the analyzer has acknowledged it, or failed.
    void abort(Done done = {});
    void sweep_clear(Done done = {});
    void flush(Done done = {});
    // Back to the analyzer's power-on settings.
    void reset();

    // Device settings. A value outside the property set's known values is refused with a console
    // notice and never sent.
    void iq_output_path(const QString& path);
    void pll_reference(const QString& reference);
    void psfm_gain(const QString& gain);
    void attenuator(const QVariant& db);
    void hdr_gain(double db);
    // Trigger map: type ("NONE", "LEVEL", "PULSE"), fstart, fstop (Hz), amplitude (dBm).
    void trigger(const OptionMap& settings);
    // Sends one raw command line; refused when it holds control characters.
    void scpiset(const QString& command);

    // Sends a query (or a command) and calls back with the reply text. Used by the capture
    // devices and tools.
    void query(const QString& command, Reply reply);
    // Asks for one block; the result comes back once (ok with data, or an error).
    void capture_block(const BlockRequest& request, BlockResult result);
    // Drops every block request still outstanding (their results never come).
    void cancel_blocks();

    using StreamPacket = std::function<void(const VrtPacket& pkt)>;
    using StreamEnded = std::function<void(const QString& error)>;
    // Sends a stream command and hands every packet of the stream to `packet` until
    // forget_stream(), or until the stream ends on its own (`ended` runs once). Returns the
    // stream's tag (0 when not connected). StreamDevice is the user of this.
    quint32 open_stream(const QString& command, StreamPacket packet, StreamEnded ended);
    // Stops delivering the stream's packets; the analyzer is not told (send the stop command).
    void forget_stream(quint32 tag);

    // Time allowed for a reply and for progress of a block, in ms (default 3000).
    void set_timeout(int ms) { m_timeout_ms = ms; }
    int timeout() const { return m_timeout_ms; }

signals:
    // The link broke (peer closed, protocol error); the device is disconnected.
    void connection_lost(const QString& error);

private:
    void setting(const QString& name, const QString& value, const QStringList& allowed,
                 const QString& command);
    void step_done(const QString& command, Done done);

    bool m_bare = false;
    DevicePropertiesPtr m_properties;
    QString m_device_id;
    QString m_address;
    QString m_host;
    quint16 m_http_port = 0;
    QVector<QPair<double, double>> m_flattening;
    bool m_flattening_on = false;
    int m_timeout_ms = 3000;
    QString m_trigger_type = "NONE"; // as last sent
    std::unique_ptr<NrxLink> m_link;
};
