// The link against misbehaving peers: failed and silent connects, replies split, bundled,
// late or endless, lying packet sizes and blocks, chatter that is no progress, an impossible web
// port, and a command sent just before the link closes.

#include "device_tests.h"

#include "device/nrx_link.h"
#include "device/vrt.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtEndian>

#include <memory>

namespace {

// Opens the link's control channel to the peer; true once it is open. The flag is shared with the
// callback, which may still come after a wait that gave up.
bool open_control(NrxLink& link, const FakePeer& peer) {
    auto ready = std::make_shared<bool>(false);
    link.open_control(
        "127.0.0.1", peer.server.serverPort(), [ready] { *ready = true; }, [](const QString&) {});
    return QTest::qWaitFor([&] { return *ready; });
}

// Opens the control channel, then the data channel to data_server; true once both are open.
bool open_channels(NrxLink& link, const FakePeer& peer, const QTcpServer& data_server) {
    if (!open_control(link, peer))
        return false;
    auto ready = std::make_shared<bool>(false);
    link.open_data(
        data_server.serverPort(), "1", [ready] { *ready = true; }, [](const QString&) {});
    return QTest::qWaitFor([&] { return *ready; });
}

} // namespace

class DevicePeerTests : public QObject {
    Q_OBJECT

private slots:
    // Reported from the failure itself, not by a time-out: the link's time-out is set far beyond
    // the wait, and the reason names what went wrong.
    void connect_fails_promptly_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        const quint16 port = closed.serverPort();
        closed.close();
        QTest::newRow("refused") << QString("127.0.0.1:%1").arg(port) << "refused";
        QTest::newRow("port out of range") << "127.0.0.1:70000"
                                           << "invalid address";
        QTest::newRow("empty") << ""
                               << "invalid address";
    }

    void connect_fails_promptly() {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        NRX d;
        d.set_timeout(600000);
        QString error;
        d.connect(
            address, [] { QFAIL("connected"); }, [&](const QString& e) { error = e; });
        QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 30000);
        QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
    }

    void silent_peer_times_out_the_connect() {
        FakePeer peer;
        NRX d;
        d.set_timeout(300);
        QString error;
        d.connect(
            peer.address(), [] {}, [&](const QString& e) { error = e; });
        QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 2000);
    }

    void peer_closing_mid_line_reports_the_close() {
        FakePeer peer;
        peer.on_data = [](QTcpSocket* s, const QByteArray& bytes) {
            s->write(tags_of(bytes).value(0) + " OK Solv");
            s->flush();
            s->disconnectFromHost();
        };
        NRX d;
        d.set_timeout(600000);
        QString error;
        d.connect(
            peer.address(), [] {}, [&](const QString& e) { error = e; });
        QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 30000);
        QVERIFY2(error.contains("closed"), qPrintable(error));
    }

    void replies_split_bundled_and_late_parse_right() {
        FakePeer peer;
        int seen = 0;
        bool stale_sent = false;
        peer.on_data = [&](QTcpSocket* s, const QByteArray& bytes) {
            for (const QByteArray& tag : tags_of(bytes)) {
                ++seen;
                if (seen == 1) { // one byte at a time
                    for (char c : tag + " OK Solvane,Q7100X,S1,2.0\n") {
                        s->write(&c, 1);
                        s->waitForBytesWritten(1000);
                        QCoreApplication::processEvents();
                    }
                } else if (seen == 2) {
                    // Answered only after the client gave up on it: must not answer the next.
                    QTimer::singleShot(400, s, [s, tag, &stale_sent] {
                        s->write(tag + " OK stale\n");
                        stale_sent = true;
                    });
                } else if (seen == 3) {
                    // Two replies in one segment: a stray one and the real one.
                    s->write("999 OK nobody\n" + tag + " OK fresh\n");
                }
            }
        };
        NrxLink link(250);
        QVERIFY(open_control(link, peer));
        QString idn, second, third;
        bool second_ok = true;
        link.request("*IDN?", [&](bool, const QString& t) { idn = t; });
        QTRY_COMPARE(idn, QString("Solvane,Q7100X,S1,2.0"));
        link.request("SLOW?", [&](bool ok, const QString& t) { second_ok = ok, second = t; });
        QTRY_VERIFY_WITH_TIMEOUT(!second.isEmpty(), 2000);
        QVERIFY(!second_ok);
        // The stale reply is on its way, before or after the next request: either way it must
        // not answer that one.
        QTRY_VERIFY(stale_sent);
        link.request("NEXT?", [&](bool, const QString& t) { third = t; });
        QTRY_COMPARE(third, QString("fresh"));
    }

    void endless_line_is_bounded() {
        FakePeer peer;
        peer.on_data = [](QTcpSocket* s, const QByteArray&) {
            s->write(QByteArray(nrxproto::MAX_LINE_LENGTH + 10, 'x'));
        };
        NrxLink link(2000);
        QString lost;
        QObject::connect(&link, &NrxLink::lost, [&](const QString& e) { lost = e; });
        QVERIFY(open_control(link, peer));
        bool failed = false;
        link.request("*IDN?", [&](bool ok, const QString&) { failed = !ok; });
        QTRY_VERIFY(failed);
        QVERIFY(!lost.isEmpty());
    }

    void packet_size_field_lies_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("valid");
        QTest::newRow("zero") << 0 << false;
        QTest::newRow("below header") << 3 << false;
        QTest::newRow("beyond maximum") << nrxproto::MAX_PACKET_WORDS + 1 << false;
        QTest::newRow("context not in whole fields") << nrxproto::HEADER_WORDS + 2 << false;
        QTest::newRow("right") << nrxproto::HEADER_WORDS + 3 << true;
    }

    void packet_size_field_lies() {
        QFETCH(int, size);
        QFETCH(bool, valid);
        QByteArray bytes = encode_context(7, 1, 2, 0, {{1, -10.0}});
        qToBigEndian<quint32>(nrxproto::make_header(nrxproto::PacketType::Context, 0, size),
                              reinterpret_cast<uchar*>(bytes.data()));
        VrtParser parser;
        // Fed byte by byte: the parser must neither read past its input nor accept a lie.
        bool ok = true;
        for (char c : bytes)
            ok = ok && parser.feed(&c, 1);
        QCOMPARE(ok, valid);
        QCOMPARE(parser.take().size(), valid ? size_t(1) : size_t(0));
    }

    // A real link asks for 16 samples at 1 GHz, SH, decimation 1 from a peer whose context and
    // data may lie about them. The data goes out in as many packets as `counts` has entries,
    // carrying those packet counts.
    void lying_block_fails_only_that_block_data() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        using Fields = ContextFields;
        const Fields right{{5, 16.0}, {3, 1e6}, {2, 1e9}, {6, 1.0}, {10, 0.0}};
        auto with = [&](quint32 code, double value) {
            Fields f;
            for (const auto& field : right)
                if (field.first != code)
                    f.push_back(field);
            f.push_back({code, value});
            return f;
        };
        auto without = [&](quint32 code) {
            Fields f;
            for (const auto& field : right)
                if (field.first != code)
                    f.push_back(field);
            return f;
        };
        QTest::addColumn<Fields>("context");
        QTest::addColumn<int>("sent");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QString>("error"); // empty: the block arrives
        const QList<int> one{0};
        QTest::newRow("honest") << right << 16 << one << QString();
        QTest::newRow("honest in two packets") << right << 16 << QList<int>{0, 1} << QString();
        QTest::newRow("data larger than its block") << right << 64 << one << "larger";
        // Taking the count from the context would reserve whatever the analyzer announces.
        QTest::newRow("context announces more than asked")
            << with(5, 4194304.0) << 16 << one << "asked for";
        QTest::newRow("context announces fewer") << with(5, 8.0) << 8 << one << "asked for";
        QTest::newRow("count NaN") << with(5, nan) << 16 << one << "asked for";
        QTest::newRow("count beyond int") << with(5, 1e300) << 16 << one << "asked for";
        QTest::newRow("count missing") << without(5) << 16 << one << "asked for";
        QTest::newRow("front-end code NaN") << with(10, nan) << 16 << one << "front-end mode";
        QTest::newRow("front-end code huge") << with(10, -1e300) << 16 << one << "front-end mode";
        QTest::newRow("front-end code absent") << without(10) << 16 << one << QString();
        // A stale block after a retune, or a context without a rate, would give a wrong spectrum
        // (a flat line) reported as success.
        QTest::newRow("stale tuning") << with(2, 2e9) << 16 << one << "not the 1000000000 Hz";
        QTest::newRow("tuning missing") << without(2) << 16 << one << "not the 1000000000 Hz";
        QTest::newRow("no sample rate") << without(3) << 16 << one << "sample rate";
        QTest::newRow("zero sample rate") << with(3, 0.0) << 16 << one << "sample rate";
        // Rates and levels no analyzer of the family gives would reach the spectrum as numbers
        // hundreds of digits long, or its axis as a conversion beyond int.
        QTest::newRow("sample rate 1e300") << with(3, 1e300) << 16 << one << "sample rate";
        QTest::newRow("sample rate 1e-3") << with(3, 1e-3) << 16 << one << "sample rate";
        QTest::newRow("sample rate of another block") << with(3, 2e6) << 16 << one << "sample rate";
        QTest::newRow("reference level -1e300")
            << with(1, -1e300) << 16 << one << "reference level";
        QTest::newRow("reference level NaN") << with(1, nan) << 16 << one << "reference level";
        QTest::newRow("reference level -20 dBm") << with(1, -20.0) << 16 << one << QString();
        QTest::newRow("other mode") << with(10, 2.0) << 16 << one << "mode DD";
        QTest::newRow("decimation NaN") << with(6, nan) << 16 << one << "decimation";
        QTest::newRow("other decimation") << with(6, 8.0) << 16 << one << "decimation";
        // A repeated, lost or reordered packet would splice wrong samples into the block.
        QTest::newRow("repeated packet") << right << 16 << QList<int>{0, 0} << "packet count";
        QTest::newRow("packet skipped") << right << 16 << QList<int>{0, 2} << "packet count";
        QTest::newRow("packets reordered") << right << 16 << QList<int>{1, 0} << "packet count";
        QTest::newRow("first packet not counted from zero")
            << right << 16 << QList<int>{3} << "packet count";
    }

    void lying_block_fails_only_that_block() {
        QFETCH(ContextFields, context);
        QFETCH(int, sent);
        QFETCH(QList<int>, counts);
        QFETCH(QString, error);
        QTcpServer data_server;
        data_server.listen(QHostAddress::LocalHost, 0);
        FakePeer peer;
        peer.on_data = [&](QTcpSocket* s, const QByteArray& bytes) {
            for (const QByteArray& tag : tags_of(bytes)) {
                s->write(tag + " OK\n");
                if (QTcpSocket* d = data_server.nextPendingConnection()) {
                    QByteArray pkt = encode_context(tag.toUInt(), 0, 0, 0, context);
                    QVector<qint32> samples(sent);
                    for (int i = 0; i < sent; ++i)
                        samples[i] = i;
                    const int per = sent / counts.size();
                    for (int k = 0; k < counts.size(); ++k)
                        encode_data(pkt, nrxproto::StreamId::I24, tag.toUInt(), 0, 0,
                                    samples.constData() + k * per, per, counts[k]);
                    d->write(pkt);
                }
            }
        };
        NrxLink link(1000);
        QVERIFY(open_channels(link, peer, data_server));
        QTRY_VERIFY(data_server.hasPendingConnections());
        bool done = false, ok = false;
        QString got;
        CaptureData data;
        BlockExpectation expect;
        expect.samples = 16;
        expect.freq = 1e9;
        expect.rfe_mode = "SH";
        expect.decimation = 1;
        expect.sample_rate = 1e6;
        link.request_block("CAPT:BLOC SH,1000000000,16,1", expect,
                           [&](bool k, const QString& e, const CaptureData& d) {
                               done = true, ok = k, got = e, data = d;
                           });
        QTRY_VERIFY(done);
        QVERIFY2(ok == error.isEmpty(), qPrintable(got));
        QCOMPARE(data.present, ok);
        if (ok) {
            QCOMPARE(data.data_pkt.sample_count(), 16);
            for (int i = 0; i < 16; ++i)
                QCOMPARE(data.data_pkt.samples[i], i);
        } else {
            QVERIFY2(got.contains(error), qPrintable(got));
        }
        QVERIFY(link.is_open());
    }

    // An analyzer that keeps talking without delivering the block: the block's time-out must
    // still run out (here 300 ms; the wait allows far more on a loaded machine).
    void block_time_out_needs_progress_on_that_block_data() {
        QTest::addColumn<bool>("free_run");
        QTest::addColumn<QString>("chatter");
        QTest::newRow("WAIT to a free-running block") << true << "wait";
        QTest::newRow("OK repeated") << false << "ok";
        QTest::newRow("data of another request") << true << "data";
        QTest::newRow("data of another request, triggered block") << false << "data";
    }

    void block_time_out_needs_progress_on_that_block() {
        QFETCH(bool, free_run);
        QFETCH(QString, chatter);
        QTcpServer data_server;
        data_server.listen(QHostAddress::LocalHost, 0);
        QPointer<QTcpSocket> data;
        QObject::connect(&data_server, &QTcpServer::newConnection,
                         [&] { data = data_server.nextPendingConnection(); });
        FakePeer peer;
        QByteArray block_tag;
        peer.on_data = [&](QTcpSocket* s, const QByteArray& bytes) {
            for (const QByteArray& tag : tags_of(bytes)) {
                s->write(tag + " OK\n");
                block_tag = tag;
            }
        };
        QTimer chatter_timer;
        chatter_timer.setInterval(50);
        QObject::connect(&chatter_timer, &QTimer::timeout, [&] {
            if (block_tag.isEmpty() || !peer.socket)
                return;
            if (chatter == "wait")
                peer.socket->write(block_tag + " WAIT\n");
            else if (chatter == "ok")
                peer.socket->write(block_tag + " OK\n");
            else if (data)
                data->write(encode_context(block_tag.toUInt() + 1000, 0, 0, 0, {{5, 16.0}}));
        });
        chatter_timer.start();
        NrxLink link(300);
        QVERIFY(open_channels(link, peer, data_server));
        BlockExpectation expect;
        expect.samples = 16;
        expect.may_wait = !free_run;
        QString error;
        bool done = false;
        link.request_block(
            "CAPT:BLOC SH,1000000000,16,1", expect,
            [&](bool, const QString& e, const CaptureData&) { done = true, error = e; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        QVERIFY2(error.contains("stopped delivering"), qPrintable(error));
    }

    void analyzer_web_port_out_of_range_is_ignored() {
        QTcpServer data_server;
        data_server.listen(QHostAddress::LocalHost, 0);
        FakePeer peer;
        peer.on_data = [&](QTcpSocket* s, const QByteArray& bytes) {
            for (const QByteArray& line : bytes.split('\n')) {
                if (line.isEmpty())
                    continue;
                const QByteArray tag = line.left(line.indexOf(' '));
                const QByteArray command = line.mid(line.indexOf(' ') + 1).toUpper();
                if (command.startsWith("*IDN"))
                    s->write(tag + " OK Solvane,Q7100X,S1,2.0\n");
                else if (command.startsWith("SYSTEM:SESSION"))
                    s->write(tag + " OK 1\n");
                else if (command.startsWith("SYSTEM:HTTP"))
                    s->write(tag + " OK 99999\n");
                else if (command.startsWith("SYSTEM:DATA"))
                    s->write(tag + " OK " + QByteArray::number(data_server.serverPort()) + "\n");
                else
                    s->write(tag + " OK\n");
            }
        };
        NRX d;
        bool connected = false;
        QString error;
        d.connect(
            peer.address(), [&] { connected = true; }, [&](const QString& e) { error = e; });
        QTRY_VERIFY_WITH_TIMEOUT(connected || !error.isEmpty(), 10000);
        QVERIFY2(connected, qPrintable(error));
        // 99999 must not wrap around to port 34463; the web server's default port serves.
        QCOMPARE(d.http_address(), QString("127.0.0.1"));
    }

    void command_sent_just_before_close_reaches_the_peer() {
        // Detaching resets the analyzer and closes at once; the reset must not be dropped.
        QByteArray received;
        FakePeer peer;
        peer.on_data = [&](QTcpSocket*, const QByteArray& bytes) { received += bytes; };
        NrxLink link(1000);
        QVERIFY(open_control(link, peer));
        link.request("*RST", [](bool, const QString&) {});
        link.close();
        QTRY_VERIFY(received.contains("*RST"));
    }
};

REGISTER_TEST(DevicePeerTests);
#include "test_peers.moc"
