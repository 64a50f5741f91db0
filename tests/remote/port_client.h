#pragma once
// A script's side of the remote port for the tests: one line out, one line (or one binary block)
// back, and the error queue read out.

#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>

// A script's side of the port: one line out, one line back.
class Client {
public:
    bool open(quint16 port) {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket.waitForConnected(5000);
    }
    void send(const QString& line) {
        socket.write(line.toUtf8() + '\n');
        socket.flush();
    }
    // The reply to a query; a null text when none came.
    QString ask(const QString& line, int timeout_ms = 20000) {
        send(line);
        if (!QTest::qWaitFor([&] { return socket.canReadLine(); }, timeout_ms))
            return QString();
        return QString::fromUtf8(socket.readLine()).trimmed();
    }
    QStringList drain_errors() {
        QStringList errors;
        for (int i = 0; i < 40; ++i) {
            const QString e = ask("SYST:ERR?");
            if (e.isNull() || e.startsWith("0,"))
                break;
            errors << e;
        }
        return errors;
    }
    // The reply to a query as bytes, up to and without its line end: a definite-length block
    // ("#<n><length><bytes>") is read whole, whatever bytes it holds.
    QByteArray ask_bytes(const QString& line, int timeout_ms = 20000) {
        send(line);
        QByteArray got;
        auto complete = [&] {
            got += socket.readAll();
            if (got.startsWith('#') && got.size() >= 2) {
                const int digits = got.at(1) - '0';
                if (got.size() < 2 + digits)
                    return false;
                const qint64 length = got.mid(2, digits).toLongLong();
                return got.size() >= 2 + digits + length + 1;
            }
            return got.endsWith('\n');
        };
        if (!QTest::qWaitFor(complete, timeout_ms))
            return QByteArray();
        got.chop(1);
        return got;
    }
    QTcpSocket socket;
};
