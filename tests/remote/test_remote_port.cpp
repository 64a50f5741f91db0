// The remote-control port against the simulator, with the whole window: a script's measurement
// equals what the window shows, mistakes land in the error queue, and clients that misbehave
// cost the window nothing.

#include "port_client.h"
#include "port_window.h"
#include "support/test_registry.h"

#include "core/controller.h"
#include "displays/marker.h"
#include "displays/plot_widget.h"
#include "displays/trace.h"
#include "remote/remote_server.h"
#include "simulator.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

class TestRemotePort : public QObject {
    Q_OBJECT

    PortWindow rig;
    QTemporaryDir folder;

private slots:
    void initTestCase() {
        SimulatorOptions options;
        options.serial = "SIM2025";
        QString error;
        QVERIFY2(rig.start(options, 15000, &error), qPrintable(error));
        rig.controller()->default_recordings_directory = folder.path();
        QVERIFY(!rig.window->remote_server()->is_listening());
        QVERIFY(rig.open_port());
        QCOMPARE(rig.window->remote_server()->address(), QHostAddress(QHostAddress::LocalHost));
    }
    void cleanupTestCase() { rig.close(); }

    void a_script_measures_what_the_window_shows() {
        Client client;
        QVERIFY(client.open(rig.port));
        QVERIFY(client.ask("*IDN?").contains("Vantra"));
        client.send("INIT:CONT OFF");
        client.send("FREQ:CENT 2410 MHz");
        client.send(":SENSE:FREQUENCY:SPAN 40e6");
        QCOMPARE(client.ask("FREQ:CENT?"), QString("2410000000"));
        QCOMPARE(client.ask("FREQ:SPAN?"), QString("40000000"));
        QCOMPARE(client.ask("INIT:CONT?"), QString("0"));
        client.send("TRAC1:MODE WRIT;INIT:IMM");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
        client.send("CALC:MARK1:MAX");
        const double x = client.ask("CALC:MARK1:X?").toDouble();
        const double y = client.ask("CALC:MARK1:Y?").toDouble();
        const QStringList points = client.ask("TRAC:DATA? TRACE1").split(',');
        QCOMPARE(client.drain_errors(), QStringList());

        // The window: its frequency window, the marker on the plot and trace 1's curve.
        SpecAController* c = rig.controller();
        QCOMPARE(c->state()->center(), 2.41e9);
        QCOMPARE(c->state()->span(), 40e6);
        Marker* marker = rig.plot()->markers().at(0);
        QVERIFY(marker->enabled());
        QVERIFY(marker->freq_pos() && marker->ypos());
        // Answered as the read-out shows them: to 1 Hz and 0.01 dB.
        QVERIFY(std::abs(x - *marker->freq_pos()) <= 0.5);
        QVERIFY(std::abs(y - *marker->ypos()) <= 0.005);
        const Trace* trace = rig.plot()->traces().at(0);
        const QVector<double> shown = trace->data();
        const QVector<double> freqs = trace->freq_range();
        QCOMPARE(points.size(), shown.size());
        QCOMPARE(freqs.size(), shown.size());
        int at = 0;
        for (int i = 0; i < shown.size(); ++i) {
            QVERIFY(std::abs(points.at(i).toDouble() - shown.at(i)) <= 0.0005);
            if (std::abs(freqs.at(i) - x) < std::abs(freqs.at(at) - x))
                at = i;
        }
        // The marker stands on a bin of trace 1, on the scene's tone at 2.4 GHz.
        QVERIFY2(std::abs(x - 2.4e9) < 1e6, qPrintable(QString::number(x, 'f', 0)));
        QVERIFY(std::abs(y - shown.at(at)) <= 0.005);
        QVector<double> sorted = shown;
        std::sort(sorted.begin(), sorted.end());
        QVERIFY2(y > sorted.at(sorted.size() / 2) + 20, qPrintable(QString::number(y)));
    }

    void settings_reach_the_window_like_panel_edits() {
        Client client;
        QVERIFY(client.open(rig.port));
        client.send("INP:ATT 10");
        client.send("BAND:RES:AUTO OFF");
        client.send("BAND:RES 100 kHz");
        client.send("BAND:VID:RAT 3");
        client.send("DISP:TRAC:Y:RLEV -30");
        client.send("TRAC2:MODE MAXH");
        client.send("CALC:MARK2:STAT ON");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
        QCOMPARE(client.drain_errors(), QStringList());
        SpecAController* c = rig.controller();
        QCOMPARE(c->state()->device_settings().value("attenuator").toLongLong(), 10LL);
        QCOMPARE(c->state()->rbw(), 100000.0);
        QCOMPARE(c->state()->rbw_auto(), false);
        QCOMPARE(c->plot_options().value("vbw").toDouble(), 100000.0 / 3);
        QCOMPARE(c->plot_options().value("ref_level").toDouble(), -30.0);
        QCOMPARE(c->trace_options().value(1).value("mode").toString(), QString("Max Hold"));
        QCOMPARE(c->marker_options().value(1).value("enabled").toBool(), true);
        QCOMPARE(client.ask("INP:ATT?"), QString("10"));
        QCOMPARE(client.ask("TRAC2:MODE?"), QString("MAXH"));
        QCOMPARE(client.ask("BAND:RES?"), QString("100000"));
    }

    // A refused setting says what it would have taken, and leaves the setting as it was.
    void refusals_name_the_limits() {
        QFETCH(QString, command);
        QFETCH(QString, query);
        QFETCH(QString, error);
        Client client;
        QVERIFY(client.open(rig.port));
        const QString before = client.ask(query);
        QVERIFY(!before.isEmpty());
        client.send(command);
        QCOMPARE(client.drain_errors(), QStringList{error});
        QCOMPARE(client.ask(query), before);
    }
    void refusals_name_the_limits_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("error");
        QTest::newRow("reference level")
            << "DISP:TRAC:Y:RLEV 20 dBm"
            << "DISP:TRAC:Y:RLEV?"
            << "-222,\"Data out of range;DISP:TRAC:Y:RLEV 20 dBm (-200 to 10 dBm)\"";
        QTest::newRow("ratio not whole")
            << "BAND:VID:RAT 2.5"
            << "BAND:VID:RAT?"
            << "-222,\"Data out of range;BAND:VID:RAT (a whole number 1 to 100)\"";
        QTest::newRow("ratio too large")
            << "BWID:VID:RAT 101"
            << "BWID:VID:RAT?"
            << "-222,\"Data out of range;BWID:VID:RAT (a whole number 1 to 100)\"";
        QTest::newRow("attenuator step")
            << "INP:ATT 25"
            << "INP:ATT?"
            << "-224,\"Illegal parameter value;INP:ATT 25 dB (one of 0, 10, 20, 30)\"";
    }

    // CALC:MARK:X moves the marker as its panel's frequency box does; a marker that is off or a
    // frequency outside the window is refused and moves nothing.
    void a_script_places_a_marker() {
        Client client;
        QVERIFY(client.open(rig.port));
        client.send("INIT:CONT OFF;FREQ:CENT 2410 MHz;FREQ:SPAN 40 MHz");
        client.send("TRAC1:MODE WRIT;INIT:IMM");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
        client.send("CALC:MARK3:STAT ON;CALC:MARK4:STAT OFF");
        client.send("CALC:MARK3:X 2400.5 MHz");
        QCOMPARE(client.ask("CALC:MARK3:X?"), QString("2400500000"));
        QCOMPARE(client.drain_errors(), QStringList());
        Marker* marker = rig.plot()->markers().at(2);
        QVERIFY(marker->freq_pos());
        QCOMPARE(*marker->freq_pos(), 2400.5e6);

        client.send("CALC:MARK3:X 2.5 GHz"); // beyond the window's stop
        client.send("CALC:MARK3:X 1 dBm");   // a level for a frequency
        client.send("CALC:MARK3:X");         // no value
        client.send("CALC:MARK4:X 2.4 GHz"); // marker 4 is off
        const QStringList errors = client.drain_errors();
        QCOMPARE(error_codes(errors), (QStringList{"-222", "-224", "-109", "-221"}));
        QVERIFY2(errors.at(0).contains("2390000000 to 2430000000 Hz"), qPrintable(errors.at(0)));
        QCOMPARE(client.ask("CALC:MARK3:X?"), QString("2400500000"));
        QCOMPARE(*marker->freq_pos(), 2400.5e6);
        QVERIFY(!rig.controller()->marker_options().value(3).value("enabled").toBool());
    }

    // A script that sets and reads at once, on one line or on lines that arrive together, reads
    // what it set: the marker's level at its new place and its new function's figure, never the
    // previous ones. A run switched off at once answers at once, and the rest of its line goes
    // on from the same header path.
    void a_script_reads_what_it_just_set() {
        Client client;
        QVERIFY(client.open(rig.port));
        client.send("INIT:CONT OFF;FREQ:CENT 2410 MHz;FREQ:SPAN 40 MHz");
        client.send("TRAC1:MODE WRIT;INIT:IMM");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
        client.send("CALC:MARK5:STAT ON;CALC:MARK5:X 2420 MHz");
        const double noise = client.ask("CALC:MARK5:Y?").toDouble();
        Marker* marker = rig.plot()->markers().at(4);
        QVERIFY(marker->ypos());
        // Answered as the read-out shows it: to 0.01 dB.
        QVERIFY(std::abs(noise - *marker->ypos()) <= 0.005);

        // Onto the scene's tone at 2.4 GHz and read on the same line, then back into the noise
        // with the query on the next line of the same write.
        const double tone = client.ask("CALC:MARK5:X 2400 MHz;Y?").toDouble();
        QVERIFY(std::abs(tone - *marker->ypos()) <= 0.005);
        QVERIFY2(tone > noise + 20, qPrintable(QStringLiteral("%1, %2").arg(tone).arg(noise)));
        QVERIFY(std::abs(client.ask("CALC:MARK5:X 2420 MHz\nCALC:MARK5:Y?").toDouble() - noise) <=
                0.005);

        // The noise density, then the power of the band it covers: about 10 log(span) higher.
        const double density = client.ask("CALC:MARK5:FUNC NOIS;Y?").toDouble();
        const double span = client.ask("CALC:MARK5:FUNC:BAND:SPAN?").toDouble();
        const double band = client.ask("CALC:MARK5:FUNC BPOW\nCALC:MARK5:Y?").toDouble();
        const QString figures =
            QStringLiteral("%1 dBm/Hz, %2 dBm over %3 Hz").arg(density).arg(band).arg(span);
        QVERIFY2(density < noise - 30, qPrintable(figures));
        QVERIFY2(std::abs(band - density - 10 * std::log10(span)) < 2.0, qPrintable(figures));
        client.send("CALC:MARK5:FUNC OFF;STAT OFF");
        QCOMPARE(client.drain_errors(), QStringList());

        // A channel-power band set by script, then a move of the view, which makes the window
        // integrate over the whole new view: the query answers the band the figure comes from.
        client.send("CONF:CHP;:CHP:BAND:INT 4 MHz;:INIT");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
        QCOMPARE(client.ask("CHP:BAND:INT?").toDouble(), 4e6);
        client.send("FREQ:SPAN 20 MHz;:INIT");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
        const double width = client.ask("CHP:BAND:INT?").toDouble();
        const QStringList chp = client.ask("FETC:CHP?").split(',');
        QCOMPARE(width, 20e6);
        QCOMPARE(chp.size(), 2);
        QVERIFY2(std::abs(chp.at(0).toDouble() - chp.at(1).toDouble() - 10 * std::log10(width)) <
                     0.011,
                 qPrintable(chp.join(',')));
        rig.controller()->apply_app_options({{"measurement_mode", QString("Analyzer")}});
        QCOMPARE(client.drain_errors(), QStringList());

        QCOMPARE(client.ask("INIT:CONT ON\nINIT:CONT OFF;CONT?"), QString("0"));
        QCOMPARE(client.ask("INIT:CONT ON;CONT?"), QString("1"));
        QCOMPARE(client.ask("INIT:CONT OFF;CONT?"), QString("0"));
        QCOMPARE(client.drain_errors(), QStringList());
    }

    // In zero span the trace's axis is time: TRAC:X? answers each point's seconds as the plot
    // lays them out, not rounded to tenths as frequencies are.
    void zero_span_axis_reads_seconds() {
        Client client;
        QVERIFY(client.open(rig.port));
        client.send("INIT:CONT OFF;FREQ:CENT 2400 MHz;FREQ:SPAN 20 MHz");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
        SpecAController* c = rig.controller();
        c->apply_plot_options({{"zero_span", true}, {"time_span", 1.0}});
        auto restore = qScopeGuard([&] {
            c->set_pause_capture_mode();
            c->apply_plot_options({{"zero_span", false}});
        });
        client.send("INIT:CONT ON");
        QTRY_VERIFY_WITH_TIMEOUT(rig.plot()->zero_span_history().elapsed().size() >= 6, 20000);
        client.send("INIT:CONT OFF");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
        const QVector<double> shown = rig.plot()->zero_span_history().elapsed();
        const QStringList times = client.ask("TRAC:X? TRACE1").split(',');
        QCOMPARE(times.size(), shown.size());
        for (int i = 0; i < shown.size(); ++i)
            QVERIFY2(std::abs(times.at(i).toDouble() - shown.at(i)) <= 5e-7,
                     qPrintable(QStringLiteral("%1 against %2").arg(times.at(i)).arg(shown.at(i))));
        QCOMPARE(client.drain_errors(), QStringList());
    }

    void mistakes_fill_the_error_queue() {
        Client client;
        QVERIFY(client.open(rig.port));
        const double center = rig.controller()->state()->center();
        client.send("FREQ:CENTRE 1 GHz");             // no such header
        client.send("FREQ:CENT banana");              // not a number
        client.send("FREQ:CENT 99 GHz");              // beyond the analyzer
        client.send("FREQ:CENT 1 dBm");               // a level for a frequency
        client.send("FREQ:CENT");                     // no value
        client.send("INP:ATT 15");                    // not a step of the attenuator
        client.send("CALC:MARK13:MAX");               // no marker 13
        client.send("TRAC:MODE SIDEWAYS");            // no such mode
        client.send("*IDN? extra");                   // a query takes no value
        client.send("SYST:KLAX \"x\"");               // unknown, with a string
        client.send("MMEM:STOR:REC \"../../etc/x\""); // leaves the recordings folder
        client.send("FREQ:CENT 1e9\x7f");             // a character no command has
        client.send(QString(2000, 'A'));              // far too long for a command
        QStringList expected{"-113", "-104", "-222", "-224", "-109", "-224", "-114",
                             "-224", "-108", "-113", "-257", "-101", "-223"};
        const QStringList errors = client.drain_errors();
        QCOMPARE(error_codes(errors), expected);
        QVERIFY2(errors.at(2).contains("Data out of range"), qPrintable(errors.at(2)));
        // Nothing of it changed the analyzer's window, and the queue is empty now.
        QCOMPARE(rig.controller()->state()->center(), center);
        QCOMPARE(client.ask("SYST:ERR?"), QString("0,\"No error\""));
        QVERIFY(QDir(folder.path()).entryList(QDir::Files).isEmpty());

        // The queue keeps at most 16 errors and says when it overflowed.
        for (int i = 0; i < 20; ++i)
            client.send("NOPE");
        const QStringList many = client.drain_errors();
        QCOMPARE(many.size(), 16);
        QVERIFY(many.last().startsWith("-350"));
    }

    void recording_by_script() {
        Client client;
        QVERIFY(client.open(rig.port));
        client.send("INIT:CONT ON");
        client.send("MMEM:STOR:REC \"scripted\", \"from a script\"");
        QCOMPARE(client.ask("MMEM:STOR:REC?"), QString("\"scripted.csv\""));
        QVERIFY(rig.controller()->state()->recording());
        QSignalSpy captures(rig.controller(), &SpecAController::capture_receive);
        QVERIFY(QTest::qWaitFor([&] { return captures.count() >= 2; }, 20000));
        // The same name again would overwrite it.
        client.send("MMEM:STOR:REC:STOP");
        client.send("MMEM:STOR:REC \"scripted.csv\"");
        QCOMPARE(error_codes(client.drain_errors()), QStringList{"-257"});
        QVERIFY(!rig.controller()->state()->recording());
        QFile file(folder.filePath("scripted.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("!,comment,from a script"));
        QVERIFY(text.endsWith("EOF"));
    }

    // Ten megabytes without a line end: the client is dropped, the window carries on and other
    // clients are still served.
    void endless_line_drops_the_client() {
        Client good;
        QVERIFY(good.open(rig.port));
        QVERIFY(good.ask("*IDN?").contains("Vantra"));
        Client flood;
        QVERIFY(flood.open(rig.port));
        QSignalSpy dropped(rig.window->remote_server(), &RemoteServer::client_dropped);
        const QByteArray block(1024 * 1024, 'x');
        for (int i = 0; i < 10 && flood.socket.state() == QAbstractSocket::ConnectedState; ++i) {
            flood.socket.write(block);
            (void)QTest::qWaitFor([&] { return flood.socket.bytesToWrite() < 1024 * 1024; }, 1000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(dropped.count() == 1, 20000);
        QVERIFY(dropped.first().first().toString().contains("without a line end"));
        QTRY_VERIFY_WITH_TIMEOUT(flood.socket.state() == QAbstractSocket::UnconnectedState, 10000);
        QCOMPARE(good.ask("*IDN?").isEmpty(), false);
        QCOMPARE(rig.window->remote_server()->client_count(), 1);
        QSignalSpy captures(rig.controller(), &SpecAController::capture_receive);
        QVERIFY(captures.wait(20000));
    }

    void only_a_few_clients_at_once() {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < RemoteServer::MAX_CLIENTS; ++i) {
            clients.push_back(std::make_unique<Client>());
            QVERIFY(clients.back()->open(rig.port));
            QVERIFY(!clients.back()->ask("*IDN?").isEmpty());
        }
        Client one_too_many;
        one_too_many.open(rig.port);
        QTRY_VERIFY_WITH_TIMEOUT(one_too_many.socket.state() == QAbstractSocket::UnconnectedState,
                                 10000);
        QCOMPARE(rig.window->remote_server()->client_count(), RemoteServer::MAX_CLIENTS);
        clients.clear();
        QTRY_COMPARE_WITH_TIMEOUT(rig.window->remote_server()->client_count(), 0, 10000);
    }

    // A client that sends nothing gives its slot back after the idle limit; one that keeps
    // talking stays, though it came first.
    void a_silent_client_is_dropped() {
        RemoteServer* server = rig.window->remote_server();
        server->set_idle_limit(4000);
        const auto restore =
            qScopeGuard([server] { server->set_idle_limit(RemoteServer::IDLE_LIMIT_MS); });
        Client talking;
        QVERIFY(talking.open(rig.port));
        Client silent;
        QVERIFY(silent.open(rig.port));
        QSignalSpy dropped(server, &RemoteServer::client_dropped);
        QDeadlineTimer deadline(60000);
        while (dropped.isEmpty() && !deadline.hasExpired()) {
            QVERIFY(!talking.ask("*IDN?").isEmpty());
            (void)dropped.wait(200);
        }
        QCOMPARE(dropped.count(), 1);
        QVERIFY2(dropped.first().first().toString().contains("sent nothing"),
                 qPrintable(dropped.first().first().toString()));
        QTRY_VERIFY_WITH_TIMEOUT(silent.socket.state() == QAbstractSocket::UnconnectedState, 10000);
        QCOMPARE(talking.socket.state(), QAbstractSocket::ConnectedState);
        QVERIFY(talking.ask("*IDN?").contains("Vantra"));
    }

    void switching_the_option_off_closes_the_port() {
        rig.controller()->apply_options({{"remote_control", false}});
        QVERIFY(!rig.window->remote_server()->is_listening());
        Client client;
        QVERIFY(!client.open(rig.port));
        rig.controller()->apply_options(
            {{"remote_port", qlonglong(rig.port)}, {"remote_control", true}});
        QVERIFY(rig.window->remote_server()->is_listening());
    }
};

REGISTER_TEST(TestRemotePort);

#include "test_remote_port.moc"
