// nrx-sim: a simulated NRX analyzer on loopback, for the application, tests and demos.

#include "simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Turns the command line into a SimulatorOptions, starts an NrxSimulator with it and hands the
// thread to Qt's event loop. Options are checked one after another, and the first bad one ends the
// process with code 2 and a message on stderr, before a simulator exists. A simulator that fails
// to start gives code 1. On success the ports are read back from the simulator, not from the
// options, and printed before the loop is entered.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("nrx-sim");
    QCoreApplication::setApplicationVersion(NRXSIM_VERSION);
    QCommandLineParser parser;
    parser.setApplicationDescription("Simulated NRX spectrum analyzer");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption control({"c", "control-port"}, "Control port (0: free).", "port",
                                     "37001");
    const QCommandLineOption data({"d", "data-port"}, "Data port (0: free).", "port", "0");
    const QCommandLineOption discovery("discovery-port", "UDP discovery port (0: free).", "port",
                                       "37001");
    const QCommandLineOption http("http-port", "HTTP port (0: free).", "port", "0");
    const QCommandLineOption listen("listen", "Address to listen on.", "address", "127.0.0.1");
    const QCommandLineOption model("model", "Q7100X or Q7300X.", "model", "Q7300X");
    const QCommandLineOption serial("serial", "Serial number.", "serial", "SIM00001");
    const QCommandLineOption firmware("firmware", "Firmware version.", "version", "1.4.2");
    const QCommandLineOption scene("scene", "Scene file (JSON).", "file");
    const QCommandLineOption misbehave(
        "misbehave",
        "Misbehave like a broken analyzer, for tests: " + misbehaviour_names().join(", ") + ".",
        "case", "none");
    const QCommandLineOption speed(
        "speed", "Run the analyzer's clock this many times faster than real time (1 to 1000).",
        "factor", "1");
    parser.addOptions(
        {control, data, discovery, http, listen, model, serial, firmware, scene, misbehave, speed});
    // Needs the application object and its version set above. It ends the process itself for
    // --help, --version and unknown options, so the code below sees only arguments that parsed.
    parser.process(app);

    SimulatorOptions o;
    // Reads the text as a full uint and checks the range before narrowing, since the cast alone
    // would turn 65537 into port 1. On failure out keeps its value.
    auto port = [&](const QCommandLineOption& opt, quint16& out) {
        bool ok = false;
        const uint v = parser.value(opt).toUInt(&ok);
        if (!ok || v > 65535) {
            std::fprintf(stderr, "nrx-sim: invalid port for --%s\n",
                         qPrintable(opt.names().last()));
            return false;
        }
        out = static_cast<quint16>(v);
        return true;
    };
    if (!port(control, o.control_port) || !port(data, o.data_port) ||
        !port(discovery, o.discovery_port) || !port(http, o.http_port))
        return 2;
    o.listen = QHostAddress(parser.value(listen));
    if (o.listen.isNull()) {
        std::fprintf(stderr, "nrx-sim: invalid address %s\n", qPrintable(parser.value(listen)));
        return 2;
    }
    // Upper-cased before the comparison, so q7300x is accepted and the simulator sees one
    // spelling.
    o.model = parser.value(model).toUpper();
    if (o.model != "Q7100X" && o.model != "Q7300X") {
        std::fprintf(stderr, "nrx-sim: unknown model %s (Q7100X or Q7300X)\n", qPrintable(o.model));
        return 2;
    }
    o.serial = parser.value(serial);
    o.firmware = parser.value(firmware);
    if (parser.isSet(scene)) {
        QString error;
        if (!load_scene(parser.value(scene), o.scene, &error)) {
            std::fprintf(stderr, "nrx-sim: cannot load scene %s: %s\n",
                         qPrintable(parser.value(scene)), qPrintable(error));
            return 2;
        }
    }
    if (!misbehaviour_from_name(parser.value(misbehave), &o.misbehaviour)) {
        std::fprintf(stderr, "nrx-sim: unknown case %s for --misbehave (%s)\n",
                     qPrintable(parser.value(misbehave)),
                     qPrintable(misbehaviour_names().join(", ")));
        return 2;
    }
    bool speed_ok = false;
    o.speed = parser.value(speed).toDouble(&speed_ok);
    if (!speed_ok || !(o.speed >= 1.0 && o.speed <= SimulatorOptions::MAX_SPEED)) {
        std::fprintf(stderr, "nrx-sim: invalid --speed %s (1 to 1000)\n",
                     qPrintable(parser.value(speed)));
        return 2;
    }
    NrxSimulator sim(o);
    QString error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "nrx-sim: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("control port: %u\ndata port: %u\ndiscovery port: %u\nhttp port: %u\n",
                sim.control_port(), sim.data_port(), sim.discovery_port(), sim.http_port());
    std::printf("model %s serial %s firmware %s on %s\n", qPrintable(o.model), qPrintable(o.serial),
                qPrintable(o.firmware), qPrintable(o.listen.toString()));
    // Into a pipe stdout is block-buffered, and exec() does not return while the simulator runs.
    // Without the flush a parent process waiting for the port numbers would get nothing.
    std::fflush(stdout);
    return app.exec();
}
