// Driving the simulated analyzer: identification, the debug log, refused settings, the
// clean-up steps, the level trigger, reconnects and restart, discovery, queued blocks and a lost
// link under a running sweep.

#include "device_tests.h"

#include "device/capture_device.h"
#include "device/discovery.h"
#include "device/properties.h"
#include "device/sweep_device.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtEndian>

// Runs the device library end to end against a simulator that init() creates afresh for each test
// function and data row. Calls are asynchronous: a test starts a request, its callback sets a
// local captured by reference, and a QTRY macro or qWaitFor runs the event loop until that local
// changes. Where a fully set up analyzer is needed, connect_device() comes first and fills dev,
// which the capture and sweep objects then borrow as a raw pointer, so they must not outlive it.
// Settings are judged from the simulator's own state, not from what the library reports.
class DeviceControlTests : public SimulatorTest {
    Q_OBJECT

private slots:
    void init() { start_simulator(); }
    void cleanup() { stop_simulator(); }

    void identifies_the_analyzer() {
        connect_device();
        QCOMPARE(dev->model(), QString("Q7300X"));
        QCOMPARE(dev->serial(), QString("SIM00001"));
        // The trailing comma ends the serial number, so a longer serial starting with the same
        // characters would not pass; what follows it is left open.
        QVERIFY(dev->device_id().startsWith("Solvane,Q7300X,SIM00001,"));
        QVERIFY(dev->properties()->GPS_AVAILABLE);
    }

    // With debug logging on (-v), a capture and a sweep leave a trail a user can send: the
    // requests, the replies with their round-trip times, and how long each result took.
    void debug_log_tells_requests_replies_and_timings() {
        // The message handler is a plain function pointer, so its lambda can capture nothing and
        // has to reach the list as a static. Being static, it would keep lines from an earlier
        // run, hence the clear.
        static QStringList lines;
        lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("nrx.*.debug=true"));
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& m) {
                // The category is put in front of the text because the patterns below tell
                // nrx.link, nrx.device, nrx.capture and nrx.sweep apart by it.
                lines << QString::fromLatin1(ctx.category) + ": " + m;
            });
        // Connecting happens after the handler is installed, since the first patterns look for the
        // connection's own messages.
        connect_device();
        bool captured = false, swept = false;
        CaptureDevice cap(dev.get(), [&](double, double, const CaptureData&) { captured = true; });
        cap.capture_time_domain("SH", 2.4e9, 1e5, {{"attenuator", qlonglong(10)}});
        QTRY_VERIFY_WITH_TIMEOUT(captured, 10000);
        SweepDevice sweep(dev.get(), [&](double, double, const QVector<double>&) { swept = true; });
        sweep.capture_power_spectrum(2.3e9, 2.5e9, 1e6, {});
        QTRY_VERIFY_WITH_TIMEOUT(swept, 10000);
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        const QString log = lines.join('\n');
        // Each pattern is searched for anywhere in the joined log, so their order here is not
        // checked. A dot does not match a newline, which keeps a request, its reply and its timing
        // tied to a single log line.
        const QRegularExpression expected[] = {
            QRegularExpression("nrx.device: connecting to 127.0.0.1:"),
            QRegularExpression("nrx.link: request \\d+ \\*IDN\\?"),
            QRegularExpression("nrx.link: reply \\d+ OK Solvane,Q7300X.* after \\d+ ms"),
            QRegularExpression("nrx.device: connected to 127.0.0.1:\\d+ \\( Solvane"),
            QRegularExpression("nrx.link: request \\d+ INPut:ATTenuator 10"),
            QRegularExpression("nrx.capture: block request \"SH\" freq 2.4e\\+09"),
            QRegularExpression("nrx.link: block \\d+ complete: \\d+ samples after \\d+ ms"),
            QRegularExpression("nrx.capture: block result .* bins in \\d+ ms"),
            QRegularExpression("nrx.sweep: sweep 2.3e\\+09 to 2.5e\\+09 Hz at RBW 1e\\+06 Hz in "
                               "\\d+ steps"),
            QRegularExpression("nrx.sweep: sweep done: \\d+ points in \\d+ ms"),
        };
        for (const QRegularExpression& re : expected)
            QVERIFY2(re.match(log).hasMatch(), qPrintable(re.pattern() + "\n" + log.left(3000)));
    }

    void refused_settings_never_reach_the_analyzer_data() {
        QTest::addColumn<QString>("which");
        QTest::newRow("gain with a command") << "gain";
        QTest::newRow("attenuator off the steps") << "attenuator";
        QTest::newRow("clock name") << "pll";
        QTest::newRow("raw line with a newline") << "scpi";
    }

    void refused_settings_never_reach_the_analyzer() {
        QFETCH(QString, which);
        connect_device();
        // A known accepted value comes first. It differs from the 15, 0 and 20 used below, so any
        // of those getting through would show in the final comparison.
        dev->attenuator(qlonglong(10));
        if (which == "gain")
            dev->psfm_gain("high\n1 *RST");
        else if (which == "attenuator")
            dev->attenuator(qlonglong(15));
        else if (which == "pll")
            dev->pll_reference("INT;INP:ATT 0");
        else
            dev->scpiset("INP:ATT 20\n9 INP:ATT 0");
        bool answered = false;
        // The settings have no callback here, so the answer to this later query marks the moment
        // to look at the simulator. All three settings are then compared in every row, which also
        // catches a refused value that changes a different setting.
        dev->query("*IDN?", [&](bool, const QString&) { answered = true; });
        QTRY_VERIFY(answered);
        QCOMPARE(sim->settings().attenuator, 10);
        QCOMPARE(sim->settings().psfm_gain, QString("HIGH"));
        QCOMPARE(sim->settings().pll_reference, QString("INT"));
    }

    void cleanup_steps_complete_in_order() {
        connect_device();
        QStringList order;
        // All three are issued without waiting for one another, so the list records the order of
        // completion, not of separate round trips.
        dev->abort([&] { order << "abort"; });
        dev->sweep_clear([&] { order << "clear"; });
        dev->flush([&] { order << "flush"; });
        QTRY_COMPARE(order, (QStringList{"abort", "clear", "flush"}));
    }

    void level_trigger_waits_until_band_exceeds_level() {
        connect_device();
        CaptureData got;
        // Starts as 0 so that the NaN checked below can come only from the callback: a cancelled
        // capture still calls it, with NaN for the frequency and data whose present flag is false.
        double f0 = 0;
        CaptureDevice cap(dev.get(),
                          [&](double a, double, const CaptureData& d) { got = d, f0 = a; });
        // The trigger watches 10 MHz either side of the capture frequency. At -20 dBm the scene's
        // signal there must stay below the level, and at -40 dBm it must exceed it.
        OptionMap trig{
            {"type", "LEVEL"}, {"fstart", 2.39e9}, {"fstop", 2.41e9}, {"amplitude", -20.0}};
        cap.capture_time_domain("SH", 2.4e9, 1e5, {{"trigger", QVariant::fromValue(trig)}});
        // Two heartbeats later the armed capture is still alive and has delivered nothing.
        const qint64 waits = sim->waits_sent();
        QTRY_VERIFY_WITH_TIMEOUT(sim->waits_sent() >= waits + 2, 10000);
        QVERIFY(!got.present);
        QVERIFY(cap.is_running());
        trig.insert("amplitude", -40.0);
        cap.configure_device({{"trigger", QVariant::fromValue(trig)}});
        // The armed capture is cancelled (absent result), and the next one fires at once.
        QTRY_VERIFY(!cap.is_running());
        QVERIFY(std::isnan(f0));
        cap.capture_time_domain("SH", 2.4e9, 1e5, {});
        QTRY_VERIFY_WITH_TIMEOUT(got.present, 5000);
    }

    void several_connects_in_a_row_and_restart() {
        for (int i = 0; i < 3; ++i) {
            connect_device();
            dev->disconnect();
        }
        connect_device();
        // The spy belongs to the current dev, so it is made after connect_device(), which replaces
        // the object, and its count is read before the next call does so again.
        QSignalSpy lost(dev.get(), &NRX::connection_lost);
        bool ok = false, done = false;
        restart_nrx(dev->http_address(), [&](bool r, const QString&) { ok = r, done = true; });
        QTRY_VERIFY(done);
        QVERIFY(ok);
        // The restart's reply and the loss of the control link arrive separately, so the count is
        // waited for even after the reply is in.
        QTRY_COMPARE(lost.count(), 1);
        connect_device(); // it comes back
    }

    void discovery_lists_the_simulator() {
        QList<OptionMap> found;
        bool done = false;
        discover_nrx([&](const QList<OptionMap>& d) { found = d, done = true; }, 300,
                     QStringList{QString("127.0.0.1:%1").arg(sim->discovery_port()),
                                 QString("127.0.0.1:%1").arg(sim->discovery_port())});
        QTRY_VERIFY(done);
        QCOMPARE(found.size(), 1); // asked twice, listed once
        QCOMPARE(found[0].value("MODEL").toString(), QString("Q7300X"));
        // HOST has to be the control address that connect() takes, not the discovery port that was
        // asked.
        QCOMPARE(found[0].value("HOST").toString(), sim->address());
    }

    void discovery_ignores_foreign_and_malformed_replies() {
        QUdpSocket liar;
        liar.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&liar, &QUdpSocket::readyRead, &liar, [&] {
            QHostAddress from;
            quint16 port = 0;
            QByteArray buf(512, 0);
            const qint64 n = liar.readDatagram(buf.data(), buf.size(), &from, &port);
            // The second word of the query is the nonce a reply has to echo. value(1) gives an
            // empty array if there is none, where indexing would assert.
            const QByteArray nonce = buf.left(n).split(' ').value(1);
            // Each reply is wrong in its own way: this one is complete but carries a fixed nonce,
            // the next echoes the right nonce but lacks FIRMWARE, and the last has no header at
            // all.
            liar.writeDatagram("NRXHERE 0000 MODEL=X;SERIAL=1;FIRMWARE=1", from, port);
            liar.writeDatagram("NRXHERE " + nonce + " MODEL=X;SERIAL=1", from, port);
            liar.writeDatagram("garbage", from, port);
        });
        QList<OptionMap> found;
        bool done = false;
        discover_nrx([&](const QList<OptionMap>& d) { found = d, done = true; }, 300,
                     QStringList{QString("127.0.0.1:%1").arg(liar.localPort())});
        QTRY_VERIFY(done);
        QVERIFY(found.isEmpty());
    }

    // Blocks queue behind each other at the analyzer; each one's clock starts at its turn, so a
    // long sweep of quick blocks never times out as a whole.
    void queued_blocks_wait_their_turn() {
        // How long the sweep takes here, one block at a time, with a generous time-out first.
        auto sweep_once = [this](int timeout_ms, qint64* elapsed) -> QString {
            // Returns an empty string on success and the reason otherwise; *elapsed is written
            // only once a sweep has ended. The waits use qWaitFor because the QTRY macros leave
            // with a bare return, which a lambda returning QString cannot contain.
            dev = std::make_unique<NRX>();
            dev->set_timeout(timeout_ms);
            bool ok = false, done = false;
            dev->connect(
                sim->address(), [&] { ok = done = true; }, [&](const QString&) { done = true; });
            if (!QTest::qWaitFor([&] { return done; }, 5000) || !ok)
                return QStringLiteral("no connection");
            QString failure;
            QVector<double> power;
            SweepDevice sweep(dev.get(),
                              [&](double, double, const QVector<double>& p) { power = p; });
            QObject::connect(&sweep, &SweepDevice::failed, [&](const QString& e) { failure = e; });
            QElapsedTimer clock;
            clock.start();
            sweep.capture_power_spectrum(9000, 8e9, 1000, {});
            if (!QTest::qWaitFor([&] { return !power.isEmpty() || !failure.isEmpty(); }, 120000))
                return QStringLiteral("no sweep");
            *elapsed = clock.elapsed();
            return failure;
        };
        qint64 whole = 0;
        QString failure = sweep_once(5000, &whole);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Then with a time-out of a third of that: the whole sweep outlasts it, any one of its
        // many blocks does not. A run that came out three times faster than the measured one
        // (a machine whose load just fell) did not outlast its time-out and proves nothing: it
        // is repeated with a third of its own time.
        qint64 again = whole;
        int timeout = 0;
        for (int attempt = 0; attempt < 4; ++attempt) {
            // The limit is computed from the previous run before again is overwritten. If the
            // first sweep took 9000 ms, the limit is 3000; should the next take only 2400, it
            // proves nothing and is repeated with 800. The floor of 30 ms keeps a very quick sweep
            // from getting a limit that a single block could miss.
            timeout = static_cast<int>(std::max<qint64>(30, again / 3));
            failure = sweep_once(timeout, &again);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            if (again > timeout)
                break;
        }
        // Four runs that all finished within their limits fail the test, rather than letting it
        // pass without having shown anything.
        QVERIFY2(again > timeout, qPrintable(QString("%1 ms against %2").arg(again).arg(timeout)));
    }

    void gnss_reference_needs_gps() {
        // The unknown model is included because whatever properties it is given must keep the same
        // rule: GNSS is offered exactly when GPS is available, INT and EXT in any case.
        for (const DeviceProperties& p : {BASE_PROPERTIES(), Q7100XProperties(), Q7300XProperties(),
                                          properties_for_model("Q9999Z")}) {
            QCOMPARE(p.PLL_REFERENCES.contains("GNSS"), p.GPS_AVAILABLE);
            QVERIFY(p.PLL_REFERENCES.contains("INT") && p.PLL_REFERENCES.contains("EXT"));
        }
    }

    void lost_link_is_reported_to_a_running_sweep() {
        connect_device();
        QString failure;
        bool called = false;
        SweepDevice sweep(dev.get(),
                          [&](double, double, const QVector<double>&) { called = true; });
        QObject::connect(&sweep, &SweepDevice::failed, [&](const QString& e) { failure = e; });
        QSignalSpy lost(dev.get(), &NRX::connection_lost);
        sweep.capture_power_spectrum(9000, 8e9, 16000, {});
        // Cleanup normally destroys dev before the simulator; here the simulator goes first so
        // that the device sees its peer vanish. The test does not return to the event loop between
        // starting the sweep and this line, so no finished sweep can be delivered beforehand.
        sim.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!failure.isEmpty(), 2000);
        QVERIFY(!called);
        // One loss must give one signal, even with a sweep's requests outstanding, and the sweep
        // must end up idle instead of waiting for blocks that cannot come.
        QCOMPARE(lost.count(), 1);
        QVERIFY(!sweep.is_running());
    }
};

REGISTER_TEST(DeviceControlTests);
#include "test_control.moc"
