#pragma once
// RemoteServer: the window's remote-control port. Listens for a few TCP clients (loopback unless
// an address is given explicitly), splits what they send into lines and hands each line to the
// client's RemoteSession. It follows the general options "remote_control" (on/off),
// "remote_port" and "remote_address", so the command-line switch, a settings file or a script of
// ours all open it the same way. A client can neither block the window nor grow our memory: the
// sockets are never waited on, input is read only while the client's queue has room, an
// overlong line is thrown away (and a client that keeps sending one without a line end is
// dropped), a client that does not read its replies is held, then dropped, and a client that
// sends nothing for a long while is dropped so that it does not keep a slot. GUI thread only.

#include "remote/remote_session.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QTcpServer;
class QTimer;
class QTcpSocket;
class SpecAController;

class RemoteServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 DEFAULT_PORT = 5025;
    // Clients served at once; more are turned away.
    static constexpr int MAX_CLIENTS = 4;
    // A command line longer than this (bytes) is thrown away with "Too much data".
    static constexpr int MAX_LINE = 1024;
    // Bytes without a line end after which the client is dropped.
    static constexpr int MAX_UNTERMINATED = 64 * 1024;
    // Lines queued per client before we stop taking lines from its input.
    static constexpr int MAX_QUEUED_LINES = 64;
    // Input bytes waiting behind those lines above which the client is dropped.
    static constexpr qint64 MAX_PENDING_INPUT = 1024 * 1024;
    // Unsent reply bytes above which a client's commands wait, and above which it is dropped.
    static constexpr qint64 HOLD_OUTPUT = 1024 * 1024;
    static constexpr qint64 DROP_OUTPUT = 48 * 1024 * 1024;
    // A client that sends nothing for this long is dropped, ms.
    static constexpr int IDLE_LIMIT_MS = 10 * 60 * 1000;

    RemoteServer(SpecAController* controller, QObject* parent = nullptr);
    ~RemoteServer() override;

    // The three options with their defaults (closed; loopback, port 5025 once opened).
    static OptionMap option_defaults();

    // Where traces are read from (the plot's traces); without one TRAC:DATA? has no data.
    void set_trace_reader(RemoteSession::TraceReader reader);

    // How long a client may send nothing before it is dropped (clients already connected keep
    // theirs), ms.
    void set_idle_limit(int ms) { m_idle_limit_ms = ms; }

    // Opens the port now; false with the reason when it cannot. Port 0 takes a free port.
    bool listen(const QHostAddress& address, quint16 port, QString* error = nullptr);
    // Closes the port and drops every client.
    void close();
    bool is_listening() const;
    QHostAddress address() const;
    quint16 port() const;
    int client_count() const { return static_cast<int>(m_clients.size()); }
    // The session of client `n` (in order of arrival), for tests.
    RemoteSession* session(int n) const;

signals:
    // A client was dropped by one of the limits above (the reason in words).
    void client_dropped(const QString& reason);

private:
    struct Client {
        QPointer<QTcpSocket> socket;
        RemoteSession* session = nullptr;
        // Runs out when the client has sent nothing for the idle limit; the socket owns it.
        QTimer* idle = nullptr;
        QByteArray buffer;
        // Inside an overlong line: bytes are thrown away until its end.
        bool discarding = false;
        qint64 discarded = 0;
    };

    void options_changed(const OptionMap& options, const QStringList& changed);
    void accept();
    void read(QTcpSocket* socket);
    void written(QTcpSocket* socket);
    void drop(QTcpSocket* socket, const QString& reason);
    void send(QTcpSocket* socket, const QByteArray& bytes);
    Client* find(QTcpSocket* socket);

    SpecAController* m_controller;
    QTcpServer* m_server;
    RemoteSession::TraceReader m_reader;
    std::vector<Client> m_clients;
    int m_idle_limit_ms = IDLE_LIMIT_MS;
};
