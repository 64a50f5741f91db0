// The remote port as a bench script uses it, against the simulator with a written-down scene and
// the whole window: compound queries on one line, the status registers, binary trace blocks, the
// window's measurements, marker functions against physics, settings files by name, and the
// limits that keep a client from holding the window or its slots.

#include "port_client.h"
#include "port_window.h"
#include "support/test_registry.h"

#include "core/controller.h"
#include "displays/marker_readout.h"
#include "displays/plot_widget.h"
#include "displays/trace.h"
#include "remote/remote_server.h"
#include "simulator.h"
#include "window/main_panel.h"
#include "window/main_window.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <memory>

namespace {

// The scene: a -30 dBm tone at 2415 MHz, a flat 10 MHz wide signal of -40 dBm total centred on
// 2400 MHz, a 12 dB noise figure, no ripple and no spurs.
constexpr double TONE_FREQ = 2415e6;
constexpr double TONE_LEVEL = -30.0;
constexpr double BAND_CENTER = 2400e6;
constexpr double BAND_WIDTH = 10e6;
constexpr double BAND_LEVEL = -40.0;

Scene bench_scene() {
    Scene s;
    s.tones = {{TONE_FREQ, TONE_LEVEL}};
    s.wideband = {{BAND_CENTER, BAND_WIDTH, BAND_LEVEL}};
    s.noise_figure = 12.0;
    s.ripple_db = 0.0;
    return s;
}

QVector<float> floats(const QByteArray& block, bool little_endian) {
    const int digits = block.at(1) - '0';
    const QByteArray bytes = block.mid(2 + digits);
    QVector<float> out(bytes.size() / 4);
    for (int i = 0; i < out.size(); ++i)
        out[i] = little_endian ? qFromLittleEndian<float>(bytes.constData() + 4 * i)
                               : qFromBigEndian<float>(bytes.constData() + 4 * i);
    return out;
}

} // namespace

class TestBenchPort : public QObject {
    Q_OBJECT

    PortWindow rig;
    QTemporaryDir folder;

    SpecAController* controller() { return rig.controller(); }
    const Trace* trace1() { return rig.plot()->traces().at(0); }

    // Paused, on a window, one capture on screen.
    void capture_once(Client& client, double center, double span) {
        client.send("INIT:CONT OFF");
        client.send(QStringLiteral("FREQ:CENT %1;FREQ:SPAN %2").arg(center).arg(span));
        client.send("INIT");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
    }

private slots:
    void initTestCase() {
        SimulatorOptions options;
        options.scene = bench_scene();
        QString error;
        QVERIFY2(rig.start(options, 15000, &error), qPrintable(error));
        controller()->set_default_settings_directory(folder.filePath("settings"));
        QVERIFY(rig.open_port());
    }
    void cleanupTestCase() { rig.close(); }

    void compound_queries_answer_on_one_line() {
        Client client;
        QVERIFY(client.open(rig.port));
        const QString idn = client.ask("*IDN?");
        QCOMPARE(client.ask("*IDN?;*OPC?"), idn + ";1");
        // A setting inside the line runs before the queries after it; a failing query answers
        // nothing and the others still share the line.
        QCOMPARE(client.ask("FREQ:CENT 2400 MHz;FREQ:CENT?;CALC:MARK13:X?;*OPC?"),
                 QString("2400000000;1"));
        QCOMPARE(client.ask("SYST:ERR:COUN?;SYST:ERR?;SYST:ERR:COUN?"),
                 QString("1;-114,\"Header suffix out of range;CALC:MARK13:X?\";0"));
        QCOMPARE(client.ask("SYST:VERS?"), QString("1999.0"));
    }

    void status_registers_follow_the_errors() {
        Client client;
        QVERIFY(client.open(rig.port));
        QCOMPARE(client.ask("*CLS;*ESE 60;*SRE 32;*ESE?;*SRE?;*STB?;*ESR?"), QString("60;32;0;0"));
        const struct {
            const char* command;
            int event;
        } cases[] = {
            {"FREQ:CENTRE 1 GHz", 32}, // no such header: command error
            {"BAND:VID:RAT 500", 16},  // out of range: execution error
            {"*OPC", 1},               // operation complete
        };
        for (const auto& c : cases) {
            client.send(c.command);
            const int stb = client.ask("*STB?").toInt();
            QCOMPARE(client.ask("*ESR?").toInt(), c.event);
            const bool error = c.event != 1;
            // Error queue bit, then the event summary (enabled by *ESE 60 for errors only) and
            // the service request it raises through *SRE 32.
            QCOMPARE(stb, (error ? 4 + 32 + 64 : 0));
            QCOMPARE(client.ask("*ESR?"), QString("0"));
            client.ask("SYST:ERR:ALL?");
        }
        QCOMPARE(client.ask("SYST:ERR:ALL?"), QString("0,\"No error\""));
        QCOMPARE(client.ask("*TST?;*OPT?"), QString("0;0"));
    }

    void binary_blocks_carry_what_the_trace_shows() {
        Client client;
        QVERIFY(client.open(rig.port));
        capture_once(client, 2400e6, 40e6);
        const int points = client.ask("SWE:POIN?").toInt();
        QVERIFY(points > 1000);
        QCOMPARE(points, trace1()->data().size());
        QVERIFY(client.ask("SWE:TIME?").toDouble() > 0);

        QCOMPARE(client.ask("FORM REAL,32;FORM?"), QString("REAL,32"));
        const QByteArray normal = client.ask_bytes("TRAC? TRACE1");
        QVERIFY(normal.startsWith('#'));
        const QVector<float> levels = floats(normal, false);
        QCOMPARE(levels.size(), points);
        client.send("FORM:BORD SWAP");
        const QVector<float> swapped = floats(client.ask_bytes("TRAC:DATA? TRACE1"), true);
        const QVector<float> freqs = floats(client.ask_bytes("TRAC:DATA:X? TRACE1"), true);
        QCOMPARE(swapped, levels);
        QCOMPARE(freqs.size(), points);
        for (int i : {0, points / 2, points - 1}) {
            QCOMPARE(levels.at(i), float(trace1()->data().at(i)));
            QCOMPARE(freqs.at(i), float(trace1()->freq_range().at(i)));
        }
        QVERIFY(std::abs(freqs.first() - 2380e6) < 1e6 && std::abs(freqs.last() - 2420e6) < 1e6);
        client.send("FORM ASC;FORM:BORD NORM");
        QCOMPARE(client.ask("TRAC:X?").split(',').size(), points);
        QCOMPARE(client.drain_errors(), QStringList());
    }

    void measurements_read_the_scene() {
        Client client;
        QVERIFY(client.open(rig.port));
        capture_once(client, 2400e6, 40e6);
        // The wideband signal fills the integration band: -40 dBm over 10 MHz, -110 dBm/Hz.
        const QStringList chp = client.ask("CONF:CHP;:CHP:BAND:INT 10 MHz;:READ:CHP?").split(',');
        QCOMPARE(chp.size(), 2);
        QVERIFY2(std::abs(chp.at(0).toDouble() - BAND_LEVEL) < 1.0, qPrintable(chp.join(',')));
        QVERIFY(std::abs(chp.at(1).toDouble() - (chp.at(0).toDouble() - 70.0)) < 0.01);
        // The window shows the same number.
        QCOMPARE(
            QString::number(
                controller()->trace_options().value(0).value("channel_power").toDouble(), 'f', 2),
            chp.at(0));
        QCOMPARE(client.ask("CONF?"), QString("CHP"));

        // 99 % of a flat 10 MHz signal lies in 9.9 MHz; the tone is outside this window.
        capture_once(client, 2400e6, 14e6);
        const double obw = client.ask("MEAS:OBW?").toDouble();
        QVERIFY2(std::abs(obw - 0.99 * BAND_WIDTH) < 0.3e6, qPrintable(QString::number(obw)));
        QCOMPARE(obw, std::round(controller()->app_options().value("occupied_bw").toDouble()));
        QCOMPARE(client.ask("OBW:PERC?"), QString("99"));

        // Adjacent channels 15 MHz either side of the 10 MHz carrier: the lower one holds the
        // noise floor alone (kTB + NF over 10 MHz, -62 dBm: -22 dBc), the upper one the -30 dBm
        // tone (+10 dBc).
        capture_once(client, 2400e6, 40e6);
        const QStringList acp =
            client.ask("CONF:ACP;:ACP:CARR:BAND 10 MHz;:ACP:OFFS:LIST 15 MHz;:READ:ACP?")
                .split(',');
        QCOMPARE(acp.size(), 3);
        const double floor_dbm =
            -174.0 + bench_scene().noise_figure +
            controller()->state()->device_settings().value("attenuator").toDouble() + 70.0;
        QVERIFY2(std::abs(acp.at(0).toDouble() - BAND_LEVEL) < 1.0, qPrintable(acp.join(',')));
        QVERIFY2(std::abs(acp.at(1).toDouble() - (floor_dbm - BAND_LEVEL)) < 2.0,
                 qPrintable(acp.join(',')));
        QVERIFY2(std::abs(acp.at(2).toDouble() - (TONE_LEVEL - BAND_LEVEL)) < 1.0,
                 qPrintable(acp.join(',')));
        QCOMPARE(client.ask("CONF?;ACP:OFFS:LIST?;ACP:CARR:BAND?"),
                 QString("ACP;15000000;10000000"));
        QCOMPARE(client.drain_errors(), QStringList());
        client.send("CONF:CHP");
        client.ask("*OPC?");
        QVERIFY(client.ask("FETC:OBW?", 3000).isNull());
        QCOMPARE(error_codes(client.drain_errors()), QStringList{"-221"});
    }

    void markers_find_and_measure() {
        Client client;
        QVERIFY(client.open(rig.port));
        capture_once(client, 2400e6, 40e6);
        const double rbw = controller()->state()->rbw();
        // The search has run by the time the next command of the line reads the marker.
        const QStringList peak = client.ask("CALC:MARK1:MAX;X?;Y?").split(';');
        QCOMPARE(peak.size(), 2);
        QVERIFY2(std::abs(peak.at(0).toDouble() - TONE_FREQ) <= rbw, qPrintable(peak.join(';')));
        QVERIFY2(std::abs(peak.at(1).toDouble() - TONE_LEVEL) < 1.0, qPrintable(peak.join(';')));
        // The digits the marker's read-out shows: whole Hz (a sweep point's frequency has
        // fractions of a Hz), levels to 0.01 dB.
        const marker_readout::Reading shown =
            marker_readout::reading(controller()->marker_options(), 0);
        QCOMPARE(peak.at(0), marker_readout::fixed(*shown.freq, 0));
        QCOMPARE(peak.at(1), marker_readout::fixed(*shown.power, 2));

        // Delta marker 2, 30 MHz below the tone on the noise floor.
        QCOMPARE(client.ask("CALC:MARK2:MODE DELT;MARK2:REF 1;MARK2:X -30 MHz;MARK2:MODE?;"
                            "MARK2:REF?;MARK2:X?"),
                 QString("DELT;1;-30000000"));
        QCOMPARE(controller()->marker_options().value(1).value("type").toString(),
                 QString("Delta 1"));
        QVERIFY(std::abs(controller()->marker_options().value(1).value("freq").toDouble() -
                         (peak.at(0).toDouble() - 30e6)) < 1.0);
        const QString delta = client.ask("CALC:MARK2:Y?");
        QVERIFY(delta.toDouble() < -40);
        QCOMPARE(delta, marker_readout::fixed(
                            *marker_readout::reading(controller()->marker_options(), 1).power, 2));

        // kTB + NF: -174 dBm/Hz + the scene's 12 dB, plus the attenuation in front of it (the gain
        // block is high, adding nothing).
        const double attenuation =
            controller()->state()->device_settings().value("attenuator").toDouble();
        QCOMPARE(client.ask("INP:ATT?;INP:GAIN:STAT?"), QStringLiteral("%1;1").arg(attenuation));
        const double expected = -174.0 + bench_scene().noise_figure + attenuation;
        client.send("CALC:MARK3 ON;MARK3:X 2385 MHz;MARK3:FUNC NOIS");
        const QString noise_text = client.ask("CALC:MARK3:Y?");
        const double noise = noise_text.toDouble();
        // The window's marker shows the same figure.
        QCOMPARE(QStringLiteral("Noise %1 dBm/Hz").arg(noise_text),
                 marker_readout::function_text(controller()->marker_options(), 2));
        QCOMPARE(controller()->marker_options().value(2).value("function").toString(),
                 QString("Noise"));
        QVERIFY2(std::abs(noise - expected) < 2.0,
                 qPrintable(QStringLiteral("%1 dBm/Hz, expected %2").arg(noise).arg(expected)));
        // The band power of the wideband signal, through a marker on its centre.
        client.send("CALC:MARK4 ON;MARK4:X 2400 MHz;MARK4:FUNC BPOW;MARK4:FUNC:BAND:SPAN 10 MHz");
        QVERIFY(std::abs(client.ask("CALC:MARK4:Y?").toDouble() - BAND_LEVEL) < 1.0);
        QCOMPARE(client.ask("CALC:MARK3:FUNC?;MARK4:FUNC?;MARK1:FUNC?"), QString("NOIS;BPOW;OFF"));

        // Marker 1 to the centre and the reference level, as the panel's buttons.
        client.send("CALC:MARK1:SET:CENT;CALC:MARK1:SET:RLEV");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
        QVERIFY(std::abs(controller()->state()->center() - peak.at(0).toDouble()) < 1.0);
        // The answer was rounded to 0.01 dB; the level set is the marker's own.
        QVERIFY(std::abs(controller()->plot_options().value("ref_level").toDouble() -
                         peak.at(1).toDouble()) <= 0.005);
        // Switching the reference off takes its delta marker along.
        client.send("CALC:MARK1:MODE OFF");
        QCOMPARE(client.ask("CALC:MARK2:MODE?"), QString("OFF"));
        QCOMPARE(client.drain_errors(), QStringList());
        client.send("CALC:MARK2:MODE DELT");
        QCOMPARE(error_codes(client.drain_errors()), QStringList{"-221"});
    }

    void limits_by_name() {
        Client client;
        QVERIFY(client.open(rig.port));
        const SpecAStatePtr state = controller()->state();
        const QString span = QString::number(state->span(), 'g', 12);
        const double low = state->center() - state->span() / 2;
        const double high = state->center() + state->span() / 2;
        // The marker's edges are answered in whole Hz inside the view, its place to 1 Hz.
        const auto hz = [](double f) { return QString::number(f, 'f', 0); };
        const QString edges = hz(std::ceil(low)) + ";" + hz(std::floor(high));
        const QString placed =
            QStringList{hz(std::round(high)), hz(std::round(low)), hz(std::round(state->center()))}
                .join(';');
        const struct {
            const char* line;
            QString answer;
        } cases[] = {
            {"FREQ:SPAN? MAX", QString::number(state->spanmax(), 'g', 12)},
            {"FREQ:CENT? MIN", QString::number(state->centermin(), 'g', 12)},
            {"BAND:VID:RAT MAX;BAND:VID:RAT?", "100"},
            {"BAND:VID:RAT MIN;BAND:VID:RAT?", "1"},
            {"DISP:TRAC:Y:PDIV 5 dB;DISP:TRAC:Y:PDIV?", "5"},
            {"DISP:TRAC:Y:PDIV DEF;DISP:TRAC:Y:PDIV?", "10"},
            {"DISP:TRAC:Y:RLEV? MIN;DISP:TRAC:Y:RLEV? MAX", "-200;10"},
            {"INP:ATT? MAX;INP:ATT? MIN", "30;0"},
            {"AVER:COUN 20;AVER:COUN?", "20"},
            {"AVER:COUN DEF;AVER:COUN?", "100"},
            {"BAND 30 kHz;BAND:AUTO?;BAND DEF;BAND:AUTO?", "0;1"},
            {"DET?;DET AVER;DET?;DET POS;DET?;INP:GAIN:STAT?", "POS;AVER;POS;1"},
            // The measurements' and marker functions' own numbers have limits too.
            {"CHP:BAND:INT? MIN;CHP:BAND:INT? MAX", "1;" + span},
            {"OBW:PERC? MIN;OBW:PERC? MAX;OBW:PERC MAX;OBW:PERC?;OBW:PERC DEF", "1;99.99;99.99"},
            {"ACP:CARR:BAND? MIN;ACP:CARR:BAND? MAX", "1;" + span},
            {"CALC:MARK5 ON;MARK5:FUNC:BAND:SPAN? MIN;MARK5:FUNC:BAND:SPAN? MAX", "1;" + span},
            // A marker's limits are the edges of the view, its default the middle.
            {"CALC:MARK5:X? MIN;X? MAX;X MAX;X?;X MIN;X?;X DEF;X?;:CALC:MARK5 OFF",
             edges + ";" + placed},
        };
        for (const auto& c : cases) {
            QCOMPARE(client.ask(c.line), c.answer);
            QCOMPARE(client.drain_errors(), QStringList());
        }
        QCOMPARE(controller()->plot_options().value("db_div").toDouble(), 10.0);
        QCOMPARE(controller()->trace_options().value(-1).value("average").toDouble(), 100.0);
        client.send("DET PEAK;FREQ:CENT? DEF");
        QCOMPARE(error_codes(client.drain_errors()), (QStringList{"-224", "-108"}));
    }

    void settings_stored_and_loaded_by_name() {
        Client client;
        QVERIFY(client.open(rig.port));
        client.send("FREQ:CENT 2405 MHz;MMEM:STOR:STAT 1,\"bench\";*SAV 3");
        client.send("FREQ:CENT 2300 MHz");
        QCOMPARE(client.ask("MMEM:LOAD:STAT 'bench';*OPC?;FREQ:CENT?"), QString("1;2405000000"));
        client.send("FREQ:CENT 2300 MHz");
        QCOMPARE(client.ask("*RCL 3;*OPC?;FREQ:CENT?"), QString("1;2405000000"));
        QVERIFY(QFile::exists(folder.filePath("settings/bench.config")));
        QVERIFY(QFile::exists(folder.filePath("settings/state3.config")));
        QCOMPARE(client.drain_errors(), QStringList());
        // Only plain names in the settings folder.
        client.send("MMEM:STOR:STAT \"../outside\";MMEM:LOAD:STAT \"/etc/passwd\"");
        client.send("MMEM:LOAD:STAT \"missing\";*RCL 100");
        QCOMPARE(error_codes(client.drain_errors()), (QStringList{"-257", "-257", "-257", "-222"}));
        QVERIFY(!QFile::exists(folder.filePath("outside.config")));
    }

    void a_change_is_complete_when_the_window_has_settled() {
        Client client;
        QVERIFY(client.open(rig.port));
        client.send("INIT:CONT ON");
        // From a block capture to a sweep: the automatic mode choice switches the capture mode
        // some 50 ms later; *OPC? answers only after it.
        client.send("FREQ:CENT 2400 MHz;FREQ:SPAN 40 MHz");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
        client.send("FREQ:SPAN 2 GHz");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
        QVERIFY(!controller()->settling());
        QCOMPARE(controller()->state()->get("capturemode").toString(), QString("Sweep"));
        client.send("FREQ:SPAN 40 MHz");
        QCOMPARE(client.ask("*WAI;FREQ:SPAN?"), QString("40000000"));
        QVERIFY(!controller()->settling());
        QCOMPARE(controller()->state()->get("capturemode").toString(), QString("Capture"));
        client.send("INIT:CONT OFF");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
    }

    // A change that restarts capturing empties the traces until the next capture; while
    // capturing continuously, a script's next question about the trace waits for that capture
    // instead of failing with nothing to read (a VISA client would only see its time-out).
    void a_trace_question_after_a_change_waits_for_the_capture() {
        Client client;
        QVERIFY(client.open(rig.port));
        client.send("INIT:CONT ON;FREQ:CENT 2400 MHz;FREQ:SPAN 40 MHz");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
        const char* changes[] = {"FREQ:SPAN 6 MHz;BAND 300 kHz", "BAND:AUTO ON", "FREQ:SPAN 2 GHz",
                                 "FREQ:SPAN 40 MHz"};
        for (const char* change : changes) {
            client.send(change);
            const QStringList answers =
                client.ask("*OPC?;SWE:POIN?;CALC:MARK1:MAX;X?;:TRAC:X? TRACE1").split(';');
            QCOMPARE(answers.size(), 4);
            QCOMPARE(answers.at(0), QString("1"));
            const int points = answers.at(1).toInt();
            QVERIFY2(points > 1, change);
            const QStringList freqs = answers.at(3).split(',');
            QCOMPARE(freqs.size(), points);
            // The tone in view is found.
            QVERIFY2(std::abs(answers.at(2).toDouble() - TONE_FREQ) < 1e6 ||
                         freqs.first().toDouble() > TONE_FREQ ||
                         freqs.last().toDouble() < TONE_FREQ,
                     qPrintable(answers.at(2)));
            QCOMPARE(client.drain_errors(), QStringList());
        }
        client.send("CALC:MARK1 OFF;INIT:CONT OFF");
        QCOMPARE(client.ask("*OPC?"), QString("1"));
    }

    // A real VISA client, pyvisa with its pure-Python backend, running a script written from
    // docs/remote.md; what it read must be what the window shows and what the scene holds.
    void a_visa_client_reads_what_the_window_shows() {
        QTRY_COMPARE_WITH_TIMEOUT(rig.window->remote_server()->client_count(), 0, 5000);
        const QString script = QFINDTESTDATA("visa_client.py");
        QVERIFY(!script.isEmpty());
        // Debian's interpreter, which has the Debian pyvisa packages.
        const QString python = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        QProcess client;
        client.start(python, {script, QString::number(rig.port)});
        QVERIFY(client.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, 120000);
        const QByteArray errors = client.readAllStandardError();
        QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0,
                 errors.constData());
        const QJsonObject read = QJsonDocument::fromJson(client.readAllStandardOutput()).object();
        QVERIFY2(!read.isEmpty(), errors.constData());

        QVERIFY(read["idn_opc"].toString().endsWith(";1"));
        QCOMPARE(read["idn_opc"].toString().count(QLatin1Char(';')), 1); // one line, two answers
        QCOMPARE(read["opc"].toString(), QString("1"));
        // The block of SWE:POIN? values, as the window's trace 1 shows them now.
        const QJsonArray levels = read["levels"].toArray();
        const QJsonArray freqs = read["freqs"].toArray();
        QCOMPARE(levels.size(), read["points"].toInt());
        QCOMPARE(freqs.size(), levels.size());
        QVERIFY(read["swapped_equal"].toBool());
        // Channel power of the flat 10 MHz signal over half the 40 MHz span, the occupied band of
        // the tone and the signal together, the tone found by the peak search, and the noise
        // floor: kTB + NF with the attenuation in front.
        QVERIFY(std::abs(read["chp"].toArray().at(0).toDouble() - BAND_LEVEL) < 1.0);
        QCOMPARE(
            QString::number(read["chp"].toArray().at(0).toDouble(), 'f', 2),
            QString::number(
                controller()->trace_options().value(0).value("channel_power").toDouble(), 'f', 2));
        QCOMPARE(read["obw"].toDouble(),
                 std::round(controller()->app_options().value("occupied_bw").toDouble()));
        QVERIFY(std::abs(read["peak"].toArray().at(0).toDouble() - TONE_FREQ) <=
                controller()->state()->rbw());
        QVERIFY(std::abs(read["peak"].toArray().at(1).toDouble() - TONE_LEVEL) < 1.0);
        const double expected =
            -174.0 + bench_scene().noise_figure + read["attenuation"].toDouble();
        qInfo("noise marker %.2f dBm/Hz, kTB+NF %.2f dBm/Hz", read["noise"].toDouble(), expected);
        QVERIFY2(std::abs(read["noise"].toDouble() - expected) < 2.0,
                 qPrintable(QStringLiteral("noise %1 dBm/Hz, kTB+NF %2")
                                .arg(read["noise"].toDouble())
                                .arg(expected)));
        // The mistake set the error-queue, event-summary and command-error bits.
        QCOMPARE(read["stb"].toInt() & 0x24, 0x24);
        QCOMPARE(read["esr"].toInt(), 32);
        QVERIFY(read["errors"].toString().startsWith("-113,"));
        QCOMPARE(read["loaded_center"].toDouble(), 2405e6);
        QVERIFY(read["refused"].toString().startsWith("-257,"));
        QVERIFY(!QFile::exists(folder.filePath("visa.config")));
        QCOMPARE(controller()->state()->center(), read["final_center"].toDouble());
    }

    // What one line can make the window hold is bounded: answers past 32 MiB are refused.
    void the_answers_of_a_line_are_bounded() {
        RemoteSession::TracePoints big;
        big.power.fill(-123.456, 2'000'000); // "-123.456," is 9 bytes: 18 MB per answer
        big.freq.fill(1e9, big.power.size());
        RemoteSession session(controller(), [&big](int) { return big; });
        QList<QByteArray> replies;
        connect(&session, &RemoteSession::reply, this,
                [&replies](const QByteArray& r) { replies << r; });
        session.submit("TRAC? TRACE1;TRAC? TRACE1;TRAC? TRACE1;*OPC?");
        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, 20000);
        QVERIFY(replies.first().size() <= RemoteSession::MAX_LINE_ANSWER);
        QVERIFY(replies.first().endsWith(";1"));
        QCOMPARE(replies.first().count(';'), 1); // one trace, then *OPC?
        QCOMPARE(error_codes(session.errors()), (QStringList{"-223", "-223"}));
    }

    // A client that sends a batch and goes away takes its batch with it and frees its slot.
    void a_closed_client_is_forgotten_at_once() {
        QByteArray batch;
        while (batch.size() < 200 * 1024)
            batch += "FREQ:CENT 2300 MHz;FREQ:CENT 2310 MHz;DISP:TRAC:Y:RLEV -20\n";
        QTRY_COMPARE_WITH_TIMEOUT(rig.window->remote_server()->client_count(), 0, 5000);
        std::vector<std::unique_ptr<Client>> gone;
        for (int i = 0; i < RemoteServer::MAX_CLIENTS; ++i) {
            auto client = std::make_unique<Client>();
            QVERIFY(client->open(rig.port));
            client->socket.write(batch);
            QVERIFY(client->socket.waitForBytesWritten(5000));
            gone.push_back(std::move(client));
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.window->remote_server()->client_count(),
                                  RemoteServer::MAX_CLIENTS, 5000);
        for (auto& client : gone)
            client->socket.disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(rig.window->remote_server()->client_count(), 0, 5000);
        // Nothing of theirs runs any more: a new client's setting stays.
        Client next;
        QVERIFY(next.open(rig.port));
        QCOMPARE(next.ask("DISP:TRAC:Y:RLEV -55;*OPC?"), QString("1"));
        // Nothing of the closed clients' batches may arrive after it: a time in which nothing
        // must happen, so a fixed one.
        QTest::qWait(300);
        QCOMPARE(next.ask("DISP:TRAC:Y:RLEV?"), QString("-55"));
    }

    void settings_are_refused_while_the_demodulator_has_the_analyzer() {
        Client client;
        QVERIFY(client.open(rig.port));
        const double center = controller()->state()->center();
        controller()->analyzer_lent = true;
        client.send("FREQ:CENT 1 GHz;INIT:CONT ON;MMEM:LOAD:STAT 'bench'");
        const QStringList errors = client.drain_errors();
        controller()->analyzer_lent = false;
        QCOMPARE(error_codes(errors), (QStringList{"-221", "-221"}));
        QVERIFY(errors.first().contains("demodulator"));
        QCOMPARE(controller()->state()->center(), center);
    }

    // A settings file that names remote-control options loads without them: the port stays as
    // the operator left it, and the operator is told.
    void a_settings_file_never_moves_the_port() {
        Client client;
        QVERIFY(client.open(rig.port));
        QCOMPARE(client.ask("MMEM:STOR:STAT 'plain';*OPC?"), QString("1"));
        const QString path = folder.filePath("settings/plain.config");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        QVERIFY(!text.contains("remote_"));
        // A received file that would open the port on every interface elsewhere.
        text.replace("[options]\n", "[options]\nremote_control = True\nremote_port = 5999\n"
                                    "remote_address = '0.0.0.0'\n");
        QVERIFY(text.contains("remote_port"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        rig.dialogs.warnings.clear();
        QVERIFY(controller()->load_settings(path));
        QTRY_COMPARE(rig.dialogs.warnings.size(), 1);
        QVERIFY(rig.dialogs.warnings.first().contains("remote-control options"));
        QCOMPARE(rig.window->remote_server()->port(), rig.port);
        QCOMPARE(rig.window->remote_server()->address(), QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(controller()->get_options().value("remote_port").toLongLong(), qlonglong(0));
        QCOMPARE(client.ask("*IDN?").isEmpty(), false);
    }
};

REGISTER_TEST(TestBenchPort);

#include "test_bench_port.moc"
