#pragma once
// The device area: the device library against the simulated analyzer (spectra, control,
// discovery) and against misbehaving peers. Each class registers itself with REGISTER_TEST; they
// share the helpers below. GUI thread only.

#include "support/test_registry.h"

#include "device/nrx.h"
#include "simulator.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

// A scripted control peer: accepts one connection and runs `script` on every chunk it reads.
class FakePeer : public QObject {
public:
    std::function<void(QTcpSocket*, const QByteArray&)> on_data;
    QTcpServer server;
    QPointer<QTcpSocket> socket;
    FakePeer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this] {
                const QByteArray bytes = socket->readAll();
                if (on_data)
                    on_data(socket, bytes);
            });
        });
    }
    QString address() const { return QString("127.0.0.1:%1").arg(server.serverPort()); }
};

// Tag of each request line in bytes.
inline QList<QByteArray> tags_of(const QByteArray& bytes) {
    QList<QByteArray> out;
    for (const QByteArray& line : bytes.split('\n'))
        if (!line.isEmpty())
            out << line.left(line.indexOf(' '));
    return out;
}

inline double peak_near(const QVector<double>& p, double f0, double f1, double freq, double width) {
    const double df = (f1 - f0) / (p.size() - 1);
    const int a = std::max(0, int((freq - width - f0) / df));
    const int b = std::min(int(p.size()) - 1, int((freq + width - f0) / df));
    double best = -1e9;
    for (int i = a; i <= b; ++i)
        best = std::max(best, p[i]);
    return best;
}

// Median of the points within `width` of `freq`, leaving out those within `gap` of it: the noise
// floor there, robust against a tone or a lone noise peak in the window.
inline double floor_near(const QVector<double>& p, double f0, double f1, double freq, double width,
                         double gap) {
    const double df = (f1 - f0) / (p.size() - 1);
    std::vector<double> v;
    for (int i = std::max(0, int((freq - width - f0) / df));
         i <= std::min(int(p.size()) - 1, int((freq + width - f0) / df)); ++i)
        if (std::abs(f0 + i * df - freq) > gap)
            v.push_back(p[i]);
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// How far one sweep's reading of a tone may stray from its level with the floor's median at
// `floor` (dBm). A bin's noise power is exponentially distributed, its mean 1.6 dB above the
// median; the part of its voltage in phase with the tone moves the reading. 4.5 standard
// deviations of that part, reached about once in 150 000 readings, bound the swing; where the
// tone stands far enough above the floor for that to be under 1 dB, 1 dB is the bound.
inline double level_tolerance(double level, double floor) {
    const double noise_to_tone = std::pow(10.0, (floor + 1.6 - level) / 10.0);
    const double sway = 4.5 * std::sqrt(noise_to_tone / 2.0);
    return sway < 1.0 ? std::max(1.0, -20.0 * std::log10(1.0 - sway))
                      : std::numeric_limits<double>::infinity();
}

using ContextFields = std::vector<std::pair<quint32, double>>;
Q_DECLARE_METATYPE(ContextFields)

// A fresh simulator for every test, and the analyzer connected to it the way the window
// connects (flattening vectors loaded and switched on).
class SimulatorTest : public QObject {
protected:
    std::unique_ptr<NrxSimulator> sim;
    std::unique_ptr<NRX> dev;

    void start_simulator() {
        sim = std::make_unique<NrxSimulator>(SimulatorOptions());
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
    }
    void stop_simulator() {
        dev.reset();
        sim.reset();
    }
    void connect_device() {
        dev = std::make_unique<NRX>();
        bool ok = false, done = false;
        QString error;
        dev->connect(
            sim->address(), [&] { ok = done = true; },
            [&](const QString& e) { error = e, done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QVERIFY2(ok, qPrintable(error));
        bool loaded = false;
        dev->configure_flattening([&] { loaded = true; });
        QTRY_VERIFY(loaded);
        QVERIFY(dev->has_flattening());
        dev->flattening_enabled(true);
    }
};
