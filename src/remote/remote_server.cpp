/*
 * Serves remote clients over TCP: options open or close the port, and accept() pairs each socket
 * with a session and an idle timer. Input flows from the socket through read(), which cuts it into
 * lines and submits them; replies come back through send(), which holds or drops a client that
 * reads too slowly. m_clients is the shared state, and drop() is the one place that removes an
 * entry. Many calls can end in drop(), so code looks the client up again with find() after them
 * instead of keeping a pointer.
 */
#include "remote/remote_server.h"

#include "core/console.h"
#include "core/controller.h"

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcRemote)

namespace {

// Bytes taken from a socket at a time.
constexpr qint64 READ_CHUNK = 8192;

// Empty text and "localhost" give the IPv4 loopback address. Anything else must be a numeric
// address: QHostAddress resolves no host names and comes out null, which listen() refuses.
QHostAddress parse_address(const QString& text) {
    if (text.isEmpty() || text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    return QHostAddress(text);
}

} // namespace

// Opens nothing yet; the port opens when the options change or listen() is called.
RemoteServer::RemoteServer(SpecAController* controller, QObject* parent)
    : QObject(parent), m_controller(controller), m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, &RemoteServer::accept);
    connect(controller, &SpecAController::options_change, this, &RemoteServer::options_changed);
}

// Clients are dropped while m_clients still exists; QObject deletes the child objects only after
// this class's members are gone.
RemoteServer::~RemoteServer() {
    close();
}

// Handed to sessions as accept() makes them, so set it before clients connect.
void RemoteServer::set_trace_reader(RemoteSession::TraceReader reader) {
    m_reader = std::move(reader);
}

// Closes first, as a QTcpServer that is listening cannot listen again. Clients are therefore
// dropped even when the new port then fails to open, and the server stays closed.
bool RemoteServer::listen(const QHostAddress& address, quint16 port, QString* error) {
    close();
    if (address.isNull()) {
        if (error)
            *error = QStringLiteral("not an address");
        return false;
    }
    if (!m_server->listen(address, port)) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    qCInfo(lcRemote).noquote() << "remote control listening on" << address.toString() << "port"
                               << m_server->serverPort();
    return true;
}

// Listening stops before the clients go. The loop ends because drop() erases the front entry, even
// if its socket is already gone: a null pointer matches the null in the entry.
void RemoteServer::close() {
    m_server->close();
    while (!m_clients.empty())
        drop(m_clients.front().socket, QString());
}

bool RemoteServer::is_listening() const {
    return m_server->isListening();
}

QHostAddress RemoteServer::address() const {
    return m_server->serverAddress();
}

quint16 RemoteServer::port() const {
    return m_server->serverPort();
}

RemoteSession* RemoteServer::session(int n) const {
    return n >= 0 && n < client_count() ? m_clients[static_cast<std::size_t>(n)].session : nullptr;
}

// Brings the port in line with the options; changes to other options are ignored.
void RemoteServer::options_changed(const OptionMap& options, const QStringList& changed) {
    if (!changed.contains(QStringLiteral("remote_control")) &&
        !changed.contains(QStringLiteral("remote_port")) &&
        !changed.contains(QStringLiteral("remote_address")))
        return;
    if (!options.value("remote_control").toBool()) {
        if (is_listening()) {
            close();
            console::notice(QStringLiteral("REMOTE CONTROL CLOSED"));
        }
        return;
    }
    const QString text = options.value("remote_address").toString();
    const QHostAddress address = parse_address(text);
    // Read wide so that the range can be tested before narrowing: 70000 cast straight to quint16
    // would open port 4464.
    const qlonglong wanted = options.value("remote_port", int(DEFAULT_PORT)).toLongLong();
    if (wanted < 0 || wanted > 65535) {
        console::notice(
            QStringLiteral("REMOTE CONTROL NOT OPENED: PORT %1 IS NOT A PORT").arg(wanted));
        close();
        return;
    }
    const quint16 port = static_cast<quint16>(wanted);
    // Already open as wanted, so connected clients are kept. Port 0 accepts whatever port is open,
    // provided the address matches.
    if (is_listening() && this->address() == address && (port == 0 || this->port() == port))
        return;
    QString error;
    if (!listen(address, port, &error)) {
        qCWarning(lcRemote).noquote()
            << "remote control port" << text << port << "not opened:" << error;
        console::notice(QStringLiteral("REMOTE CONTROL NOT OPENED ON %1 PORT %2: %3")
                            .arg(address.isNull() ? text : address.toString())
                            .arg(port)
                            .arg(error));
        return;
    }
    // Reports the port really opened, which differs from the option when that is 0.
    console::notice(QStringLiteral("REMOTE CONTROL LISTENING ON %1 PORT %2")
                        .arg(this->address().toString())
                        .arg(this->port()));
}

OptionMap RemoteServer::option_defaults() {
    return OptionMap{{"remote_control", false},
                     {"remote_port", qlonglong(DEFAULT_PORT)},
                     {"remote_address", QStringLiteral("127.0.0.1")}};
}

// The pointer goes into a vector: it is invalid once a client is added or erased.
RemoteServer::Client* RemoteServer::find(QTcpSocket* socket) {
    for (Client& c : m_clients)
        if (c.socket == socket)
            return &c;
    return nullptr;
}

// Takes all waiting connections, including those above the limit, which must be fetched to be
// refused.
void RemoteServer::accept() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        if (client_count() >= MAX_CLIENTS) {
            qCWarning(lcRemote).noquote()
                << "remote client" << socket->peerAddress().toString()
                << "turned away:" << MAX_CLIENTS << "clients are served already";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt reads whatever arrives, so that a client that closes is seen at once even with
        // lines still waiting (they are thrown away with it); MAX_PENDING_INPUT bounds it.
        socket->setReadBufferSize(0);
        Client client;
        client.socket = socket;
        client.session = new RemoteSession(m_controller, m_reader, this);
        // As the socket's child, the timer is deleted with it.
        client.idle = new QTimer(socket);
        client.idle->setSingleShot(true);
        client.idle->start(m_idle_limit_ms);
        // The handlers hold this guard, not the bare pointer, so one that runs after the socket is
        // deleted does nothing.
        QPointer<QTcpSocket> guard(socket);
        connect(client.idle, &QTimer::timeout, this, [this, guard, limit = m_idle_limit_ms] {
            if (guard)
                drop(guard, QStringLiteral("sent nothing for %1 s").arg(limit / 1000.0));
        });
        connect(client.session, &RemoteSession::reply, socket,
                [this, guard](const QByteArray& bytes) {
                    if (guard)
                        send(guard, bytes);
                });
        // Input left in the socket while the queue was full may bring no further readyRead, so
        // reading resumes from here.
        connect(client.session, &RemoteSession::drained, socket, [this, guard] {
            if (guard)
                read(guard);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, guard] {
            if (!guard)
                return;
            // Restarted without an argument, the timer keeps the interval set when the client
            // connected.
            if (Client* c = find(guard))
                c->idle->start();
            read(guard);
            // Both are tested again because read() may have dropped the client. What still waits
            // here is input that the full queue did not let through.
            if (guard && find(guard) && guard->bytesAvailable() > MAX_PENDING_INPUT)
                drop(guard, QStringLiteral("sent %1 bytes ahead of its commands")
                                .arg(guard->bytesAvailable()));
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, guard] {
            if (guard)
                written(guard);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, guard] {
            if (guard)
                drop(guard, QString());
        });
        qCInfo(lcRemote).noquote()
            << "remote client" << socket->peerAddress().toString() << "connected";
        m_clients.push_back(client);
    }
}

// Takes chunks until the queue is full or the socket is empty. For "A\nB" it submits A and keeps B
// in the buffer until its line end arrives.
void RemoteServer::read(QTcpSocket* socket) {
    // What one chunk held, in order: lines, and lines too long to run.
    struct Piece {
        QString line;
        qint64 overlong = 0;
    };
    while (true) {
        Client* c = find(socket);
        // Tested between chunks only, so the lines of one chunk may take the queue past the limit.
        if (!c || c->session->queued() >= MAX_QUEUED_LINES || socket->bytesAvailable() <= 0)
            return;
        const QByteArray chunk = socket->read(READ_CHUNK);
        QList<Piece> pieces;
        int from = 0;
        while (from < chunk.size()) {
            const int end = static_cast<int>(chunk.indexOf('\n', from));
            // Without a line end the piece runs to the end of the chunk, and `from` then ends the
            // loop.
            const int stop = end < 0 ? static_cast<int>(chunk.size()) : end;
            const QByteArrayView piece(chunk.constData() + from, stop - from);
            from = stop + 1;
            // The rest of an overlong line is counted, not stored. Its line end files one piece
            // with the total and returns to normal reading.
            if (c->discarding) {
                c->discarded += piece.size();
                if (end >= 0) {
                    c->discarding = false;
                    pieces.append(Piece{QString(), c->discarded});
                    c->discarded = 0;
                }
                continue;
            }
            c->buffer.append(piece);
            // Measured before a trailing '\r' is cut: 1024 bytes of text plus '\r' make 1025 and
            // are too long.
            if (c->buffer.size() > MAX_LINE) {
                // Kept no longer than the limit: the rest of the line is only counted.
                c->discarded = c->buffer.size();
                c->buffer.clear();
                c->discarding = end < 0;
                if (end >= 0) {
                    pieces.append(Piece{QString(), c->discarded});
                    c->discarded = 0;
                }
                continue;
            }
            if (end < 0)
                break;
            // Decoded only when complete, so a UTF-8 character split between two chunks stays
            // whole.
            QByteArray line = c->buffer;
            c->buffer.clear();
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.trimmed().isEmpty())
                pieces.append(Piece{QString::fromUtf8(line), 0});
        }
        if (c->discarding && c->discarded > MAX_UNTERMINATED) {
            drop(socket, QStringLiteral("sent %1 bytes without a line end").arg(c->discarded));
            return;
        }
        // Lines are submitted after the chunk is cut up, because submitting can drop the client
        // and leave `c` dangling. The session pointer outlives that, as drop() deletes it later.
        RemoteSession* session = c->session;
        for (const Piece& piece : pieces) {
            if (piece.overlong > 0)
                session->submit_error(scpi::Error::TooMuchData,
                                      QStringLiteral("a line of %1 bytes").arg(piece.overlong));
            else
                session->submit(piece.line);
            // A reply that overflowed may have dropped the client meanwhile.
            if (!find(socket))
                return;
        }
    }
}

// Ends each reply with a newline, then measures everything still unsent. Above 1 MiB the session
// is held, above 48 MiB the client is dropped.
void RemoteServer::send(QTcpSocket* socket, const QByteArray& bytes) {
    Client* c = find(socket);
    if (!c)
        return;
    socket->write(bytes);
    socket->write("\n", 1);
    const qint64 pending = socket->bytesToWrite();
    if (pending > DROP_OUTPUT) {
        drop(socket, QStringLiteral("left %1 bytes of replies unread").arg(pending));
        return;
    }
    if (pending > HOLD_OUTPUT)
        c->session->set_held(true);
}

// Releases the session once the backlog is back at 1 MiB or less.
void RemoteServer::written(QTcpSocket* socket) {
    Client* c = find(socket);
    if (c && socket->bytesToWrite() <= HOLD_OUTPUT)
        c->session->set_held(false);
}

// An empty reason is an ordinary end: nothing is logged or signalled. An unknown socket is
// ignored, so a second call does no harm.
void RemoteServer::drop(QTcpSocket* socket, const QString& reason) {
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->socket != socket)
            continue;
        RemoteSession* session = it->session;
        // Erased before the signal and the abort, so whatever they trigger no longer finds this
        // client. The iterator is invalid from here on.
        m_clients.erase(it);
        if (!reason.isEmpty()) {
            qCWarning(lcRemote).noquote() << "remote client dropped:" << reason;
            emit client_dropped(reason);
        }
        // It may still hear a capture it waited for; it must not run anything more.
        session->set_held(true);
        session->discard_input();
        session->disconnect(this);
        // Deleted later because drop() may be running inside a signal of this very session or
        // socket.
        session->deleteLater();
        if (socket) {
            // Cut off before the abort, whose disconnected signal would otherwise call back into
            // drop().
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
}
