/*
 * Finds analyzers on the network by UDP and restarts one by an HTTP POST. A search sends one query
 * with a random nonce to each usable target, collects parsed replies from the event loop and
 * reports the list once, when the wait ends. Both operations are asynchronous and own a helper
 * object, a socket or a network manager, that is parented to the caller's context and deletes
 * itself when done. If the context is destroyed first, the callback is not called.
 */
#include "device/discovery.h"

#include "device/protocol.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>

using namespace nrxproto;

namespace {

// Accepts 1 to 64 UTF-16 units without ASCII control characters, so that a value from the network
// fits on one line of text.
bool clean_value(const QString& v) {
    if (v.isEmpty() || v.size() > 64)
        return false;
    for (QChar c : v)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

} // namespace

OptionMap parse_discovery_reply(const QByteArray& datagram, const QByteArray& nonce,
                                const QHostAddress& sender) {
    // A reply is three fields separated by single spaces: the reply word, the echoed nonce and a
    // list such as MODEL=x;SERIAL=y;FIRMWARE=z. A space inside a value makes a fourth field and
    // rejects the datagram.
    const QList<QByteArray> parts = datagram.trimmed().split(' ');
    if (parts.size() != 3 || parts[0] != DISCOVERY_REPLY || parts[1] != nonce)
        return {};
    QString model, serial, firmware;
    quint16 port = DEFAULT_CONTROL_PORT;
    for (const QByteArray& item : parts[2].split(';')) {
        // The first equals sign splits the item, so a value may contain more of them. An item
        // without a key, including the empty one after a trailing semicolon, rejects the whole
        // reply.
        const qsizetype eq = item.indexOf('=');
        if (eq <= 0)
            return {};
        const QString key = QString::fromLatin1(item.left(eq));
        const QString value = QString::fromUtf8(item.mid(eq + 1));
        if (!clean_value(value))
            return {};
        // Unknown keys are ignored, though their values have passed the check above. When a key is
        // repeated, the last value counts.
        if (key == "MODEL")
            model = value;
        else if (key == "SERIAL")
            serial = value;
        else if (key == "FIRMWARE")
            firmware = value;
        else if (key == "PORT") {
            bool ok = false;
            const uint p = value.toUInt(&ok);
            if (!ok || p == 0 || p > 65535)
                return {};
            port = static_cast<quint16>(p);
        }
    }
    if (model.isEmpty() || serial.isEmpty() || firmware.isEmpty())
        return {};
    // The host is the address the datagram came from, not something the reply claims. An IPv4
    // sender in IPv6-mapped form is written as plain IPv4.
    QHostAddress host = sender;
    bool v4 = false;
    const quint32 ip4 = host.toIPv4Address(&v4);
    QString text = v4 ? QHostAddress(ip4).toString() : host.toString();
    // The port is added only when it differs from the default, and an IPv6 address is then
    // bracketed so that its own colons stay apart from the port's.
    if (port != DEFAULT_CONTROL_PORT)
        text = (text.contains(':') ? "[" + text + "]" : text) + ":" + QString::number(port);
    return OptionMap{{"MODEL", model}, {"SERIAL", serial}, {"FIRMWARE", firmware}, {"HOST", text}};
}

QStringList discovery_targets() {
    const QByteArray env = qgetenv("NRX_DISCOVERY_TARGETS");
    QStringList out;
    for (const QString& t : QString::fromLocal8Bit(env).split(',', Qt::SkipEmptyParts))
        out << t.trimmed();
    // Broadcast is the fallback for a variable that is unset or holds nothing but commas.
    if (out.isEmpty())
        out << QString("255.255.255.255:%1").arg(DEFAULT_DISCOVERY_PORT);
    return out;
}

void discover_nrx(std::function<void(const QList<OptionMap>&)> callback, int wait_ms,
                  const QStringList& targets, QObject* context) {
    auto* socket = new QUdpSocket(context);
    QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    // A fresh nonce for each search lets the parser drop late replies to an earlier one.
    QByteArray nonce = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    // The list and the set are shared with the lambdas, which run after this function has
    // returned.
    auto found = std::make_shared<QList<OptionMap>>();
    auto seen = std::make_shared<QSet<QString>>();
    socket->bind(QHostAddress::AnyIPv4, 0);
    QObject::connect(socket, &QUdpSocket::readyRead, socket, [socket, nonce, found, seen] {
        while (socket->hasPendingDatagrams()) {
            const qint64 size = socket->pendingDatagramSize();
            // The buffer is capped whatever size is announced. An oversized datagram is still
            // read, which takes it off the queue, and only then dropped.
            QByteArray buf(static_cast<int>(std::clamp<qint64>(size, 0, MAX_DISCOVERY_DATAGRAM)),
                           Qt::Uninitialized);
            QHostAddress sender;
            const qint64 got = socket->readDatagram(buf.data(), buf.size(), &sender);
            if (got <= 0 || size > MAX_DISCOVERY_DATAGRAM)
                continue;
            buf.truncate(got);
            const OptionMap dev = parse_discovery_reply(buf, nonce, sender);
            if (dev.isEmpty())
                continue;
            // A device reached through several targets answers more than once and is listed once.
            // Devices with different serials at one address stay separate.
            const QString key = dev.value("HOST").toString() + "|" + dev.value("SERIAL").toString();
            if (seen->contains(key))
                continue;
            seen->insert(key);
            found->append(dev);
        }
    });
    for (const QString& target : targets) {
        // Text after the last colon is the port. If it is not a number it converts to 0, and the
        // check below skips the target.
        const int colon = target.lastIndexOf(':');
        QString host = colon > 0 ? target.left(colon) : target;
        if (host.startsWith('[') && host.endsWith(']'))
            host = host.mid(1, host.size() - 2);
        const uint port = colon > 0 ? target.mid(colon + 1).toUInt() : DEFAULT_DISCOVERY_PORT;
        // Targets are addresses only: no name lookup, so nothing leaves for a name server.
        const QHostAddress address(host);
        if (address.isNull() || port == 0 || port > 65535)
            continue;
        socket->writeDatagram(DISCOVERY_QUERY + ' ' + nonce, address, static_cast<quint16>(port));
    }
    // The callback runs even when nothing was found, with an empty list, and never before this
    // function returns, even for a wait of 0.
    QTimer::singleShot(std::max(0, wait_ms), socket, [socket, callback, found, guard, guarded] {
        socket->close();
        socket->deleteLater();
        if (guarded && !guard)
            return;
        if (callback)
            callback(*found);
    });
}

void restart_nrx(const QString& address, std::function<void(bool, const QString&)> callback,
                 QObject* context) {
    auto* manager = new QNetworkAccessManager(context);
    QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    QString host = address.trimmed();
    int port = DEFAULT_HTTP_PORT;
    const int colon = host.lastIndexOf(':');
    // A single colon separates host and port, so name:8080 gives port 8080. Text with several
    // colons and no brackets is taken as a bare IPv6 address on the default port; a bracketed one
    // may have a port after the bracket. A port that is not a number becomes 0 and fails the check
    // below.
    if (colon > 0 && !host.endsWith(']') && host.count(':') == 1) {
        port = host.mid(colon + 1).toInt();
        host = host.left(colon);
    } else if (host.startsWith('[') && colon > host.indexOf(']')) {
        port = host.mid(colon + 1).toInt();
        host = host.left(colon);
    }
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    QUrl url;
    url.setScheme("http");
    url.setHost(host);
    url.setPort(port);
    url.setPath(RESTART_PATH);
    if (!url.isValid() || host.isEmpty() || port <= 0 || port > 65535) {
        // Reported from the event loop, so the callback comes after the return here too, as it
        // does for a real request.
        QTimer::singleShot(0, manager, [manager, callback, address] {
            manager->deleteLater();
            if (callback)
                callback(false, "invalid address: " + address);
        });
        return;
    }
    QNetworkRequest request(url);
    // In milliseconds. A stalled transfer is aborted, which also ends in the finished signal, so
    // the caller hears of a device that does not answer as a failure.
    request.setTransferTimeout(2000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply* reply = manager->post(request, QByteArray());
    QObject::connect(reply, &QNetworkReply::finished, manager,
                     [manager, reply, callback, guard, guarded] {
                         const bool ok = reply->error() == QNetworkReply::NoError;
                         const QString why = ok ? QString() : reply->errorString();
                         reply->deleteLater();
                         manager->deleteLater();
                         if (guarded && !guard)
                             return;
                         if (callback)
                             callback(ok, why);
                     });
}
