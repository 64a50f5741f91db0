// nrx-cli: checks an NRX analyzer from the command line: finds analyzers, identifies one, or
// prints one sweep or block capture as CSV or as its strongest peaks.

#include "commands.h"

#include "device/resolution.h"
#include "frequency_text.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <cmath>
#include <cstdio>

namespace {

// Appended to the application description, so --help prints it with the line breaks and
// indentation as typed here. The defaults it names are set elsewhere, in CliOptions and in the
// option list of main(); change them together.
const char* const USAGE = R"(commands:
  discover                   list the analyzers answering discovery (targets from
                             NRX_DISCOVERY_TARGETS, host:port,...)
  identify ADDRESS           model, serial number and firmware
  sweep ADDRESS --start HZ --stop HZ --rbw HZ [--detector peak|average|sample]
                             [--csv | --peaks N]
  capture ADDRESS --freq HZ --rbw HZ [--mode SH|HDR|DD] [--decimation D] [--csv | --peaks N]
The RBW is the -3 dB width of the resolution filter. A sweep point stands for an RBW of bins:
their highest (peak, the default), their mean power (average) or the one at its frequency.
Peaks stand out by --excursion dB (6) and reach --threshold dBm when given.
ADDRESS is host or host:port (control port). Frequencies take k, M and G (2.4G, 915M, 9k).
Exit status: 0 done, 1 the analyzer could not be reached or failed, 2 wrong command line.)";

int usage_error(const QString& text) {
    std::fprintf(stderr, "nrx-cli: %s\n(nrx-cli --help for usage)\n", qPrintable(text));
    return CLI_USAGE;
}

} // namespace

// Checks in a fixed order: help and version, the command and its ADDRESS, options of other
// commands, then the values. Nothing contacts an analyzer until the checks here have passed; only
// then is CliOptions handed to a run function.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("nrx-cli");
    QCommandLineParser parser;
    parser.setApplicationDescription(QString("Checks an NRX spectrum analyzer.\n") + USAGE);
    parser.addHelpOption();
    parser.addPositionalArgument("command", "discover, identify, sweep or capture");
    parser.addPositionalArgument("address", "the analyzer, host or host:port", "[address]");
    const QCommandLineOption start("start", "Sweep start frequency.", "hz");
    const QCommandLineOption stop("stop", "Sweep stop frequency.", "hz");
    const QCommandLineOption rbw("rbw", "Resolution bandwidth (-3 dB width).", "hz");
    const QCommandLineOption detector("detector", "Sweep detector: peak, average or sample.",
                                      "name", "peak");
    const QCommandLineOption freq("freq", "Block capture tuning frequency.", "hz");
    const QCommandLineOption mode("mode", "Block capture front-end mode: SH, HDR or DD.", "mode",
                                  "SH");
    const QCommandLineOption decimation("decimation", "Block capture decimation (SH).", "d", "1");
    const QCommandLineOption attenuator("attenuator", "Input attenuation in dB.", "db");
    const QCommandLineOption csv("csv", "Print every point as frequency_hz,power_dbm.");
    const QCommandLineOption peaks("peaks", "Print the n strongest peaks (default 10).", "n");
    const QCommandLineOption excursion("excursion", "How far a peak must stand out (default 6).",
                                       "db");
    const QCommandLineOption threshold("threshold", "Print only peaks at or above this level.",
                                       "dbm");
    const QCommandLineOption timeout("timeout", "Give up after this many seconds (default 30).",
                                     "s");
    const QCommandLineOption wait("wait", "How long discovery listens (default 1000).", "ms");
    const QCommandLineOption verbose({"v", "verbose"}, "Debug messages of the device library.");
    // Long form only: -v stays verbose, as in the other programs.
    const QCommandLineOption version("version", "Show the version and exit.");
    parser.addOptions({start, stop, rbw, detector, freq, mode, decimation, attenuator, csv, peaks,
                       excursion, threshold, timeout, wait, verbose, version});
    // parse() only reports; process() would exit by itself, with status 1 for a bad option, which
    // here stands for a failed analyzer instead of a wrong command line.
    if (!parser.parse(app.arguments()))
        return usage_error(parser.errorText());
    // Answered before the command is looked at, as a lone --help or --version would otherwise end
    // in "no command given".
    if (parser.isSet("help")) {
        std::printf("%s", qPrintable(parser.helpText()));
        return CLI_OK;
    }
    if (parser.isSet(version)) {
        std::printf("nrx-cli %s\n", NRX_CLI_VERSION);
        return CLI_OK;
    }
    // Without --verbose the library's warnings are silenced too; the commands print the failures
    // themselves on standard error.
    QLoggingCategory::setFilterRules(parser.isSet(verbose) ? "nrx*.debug=true"
                                                           : "nrx*.warning=false");

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return usage_error("no command given");
    const QString command = args.first();
    const bool needs_address = command != "discover";
    if (!QStringList{"discover", "identify", "sweep", "capture"}.contains(command))
        return usage_error("unknown command " + command);
    if (args.size() != (needs_address ? 2 : 1))
        return usage_error(needs_address ? command + " needs exactly one ADDRESS"
                                         : "discover takes no ADDRESS");

    CliOptions o;
    if (needs_address)
        o.address = args.at(1);
    // False has two causes: a required option is missing, which prints nothing here, or its text
    // is no frequency, which has been reported. Callers use isSet() to tell which message is still
    // owed.
    auto hz = [&](const QCommandLineOption& opt, double* out, bool required) {
        if (!parser.isSet(opt))
            return !required;
        if (parse_hz(parser.value(opt), out))
            return true;
        std::fprintf(stderr, "nrx-cli: --%s: not a frequency: %s\n",
                     qPrintable(opt.names().first()), qPrintable(parser.value(opt)));
        return false;
    };
    // An absent option succeeds and leaves *out alone, so the caller's default stands. Both bounds
    // are allowed, and a refused value also leaves *out as it was.
    auto number = [&](const QCommandLineOption& opt, double lo, double hi, double* out) {
        if (!parser.isSet(opt))
            return true;
        bool ok = false;
        const double v = parser.value(opt).toDouble(&ok);
        if (ok && std::isfinite(v) && v >= lo && v <= hi) {
            *out = v;
            return true;
        }
        std::fprintf(stderr, "nrx-cli: --%s: expected a number from %g to %g, got %s\n",
                     qPrintable(opt.names().first()), lo, hi, qPrintable(parser.value(opt)));
        return false;
    };
    // Options that mean nothing for a command are refused rather than silently ignored.
    const QList<const QCommandLineOption*> sweep_only{&start, &stop, &detector};
    const QList<const QCommandLineOption*> capture_only{&freq, &mode, &decimation};
    const QList<const QCommandLineOption*> spectrum_only{&rbw,   &attenuator, &csv,
                                                         &peaks, &excursion,  &threshold};
    // Stops at the first option that does not belong, so one message is printed. isSet() ignores
    // default values, so an untouched --detector does not count.
    auto refuse = [&](const QList<const QCommandLineOption*>& options) {
        for (const QCommandLineOption* opt : options)
            if (parser.isSet(*opt)) {
                usage_error(
                    QString("--%1 does not apply to %2").arg(opt->names().first(), command));
                return true;
            }
        return false;
    };
    // For example, sweep --freq 1G fails on the second test and identify --rbw 1k on the third.
    if ((command != "sweep" && refuse(sweep_only)) ||
        (command != "capture" && refuse(capture_only)) ||
        ((command == "discover" || command == "identify") && refuse(spectrum_only)) ||
        (command != "discover" && refuse({&wait})))
        return CLI_USAGE;

    double seconds = o.timeout_ms / 1000.0, listen_ms = o.discovery_ms;
    if (!number(timeout, 0.1, 3600, &seconds) || !number(wait, 10, 60000, &listen_ms))
        return CLI_USAGE;
    // Rounded, not cut off, so that a product a hair below a whole number keeps its millisecond.
    // The upper limit of 3600 s gives 3600000, well within int.
    o.timeout_ms = static_cast<int>(std::lround(seconds * 1000));
    o.discovery_ms = static_cast<int>(std::lround(listen_ms));

    if (command == "discover")
        return run_discover(o);
    if (command == "identify")
        return run_identify(o);

    // identify and discover have returned by now, so what follows concerns sweep and capture
    // alone.
    if (parser.isSet(csv) && parser.isSet(peaks))
        return usage_error("--csv and --peaks exclude each other");
    o.csv = parser.isSet(csv);
    double n = o.peaks, db = o.excursion, att = 0.0;
    // A value out of range has been reported by number() and leaves n at its whole default, so
    // 20000 gets one message; 2.5 passes the range, is stored in n and gets the whole-number
    // message.
    if (!number(peaks, 1, 10000, &n) || n != std::floor(n) || !number(excursion, 0, 200, &db) ||
        !number(attenuator, 0, 1000, &att))
        return n != std::floor(n) ? usage_error("--peaks: expected a whole number") : CLI_USAGE;
    // The default of minus infinity lies outside the range accepted here; it survives because an
    // absent option is not checked.
    if (!number(threshold, -400, 100, &o.threshold))
        return CLI_USAGE;
    o.peaks = static_cast<int>(n);
    o.excursion = db;
    // Only an option that was given sets the variant: 0 dB is a real setting, and an invalid
    // variant means that the attenuator is left as it is.
    if (parser.isSet(attenuator)) {
        if (att != std::floor(att))
            return usage_error("--attenuator: expected whole dB");
        o.attenuator = qlonglong(att);
    }
    if (!hz(rbw, &o.rbw, true))
        return parser.isSet(rbw) ? CLI_USAGE : usage_error(command + " needs --rbw");
    if (!(o.rbw > 0))
        return usage_error("--rbw must be above 0 Hz");

    if (command == "sweep") {
        // With both options present hz() has already named the bad value; otherwise one is missing
        // and still has to be named.
        if (!hz(start, &o.start, true) || !hz(stop, &o.stop, true))
            return parser.isSet(start) && parser.isSet(stop)
                       ? CLI_USAGE
                       : usage_error("sweep needs --start and --stop");
        if (!(o.stop > o.start))
            return usage_error("--stop must lie above --start");
        const std::optional<resolution::Detector> chosen =
            resolution::detector_from_name(parser.value(detector));
        if (!chosen)
            return usage_error("--detector: expected peak, average or sample");
        // Stores the library's own name for the detector, not the text typed.
        o.detector = resolution::detector_name(*chosen);
        return run_sweep(o);
    }
    if (!hz(freq, &o.freq, true))
        return parser.isSet(freq) ? CLI_USAGE : usage_error("capture needs --freq");
    // Upper case lets "hdr" match; whether the analyzer offers the mode is checked in
    // run_capture() once connected.
    o.mode = parser.value(mode).toUpper();
    double d = 1;
    if (!number(decimation, 1, 1024, &d) || d != std::floor(d))
        return d != std::floor(d) ? usage_error("--decimation: expected a whole number")
                                  : CLI_USAGE;
    o.decimation = static_cast<int>(d);
    // A decimation of 1 passes in every mode. The analyzer's smallest decimation is not known yet,
    // so run_capture() compares against it.
    if (o.decimation != 1 && o.mode != "SH")
        return usage_error("--decimation applies to mode SH only");
    return run_capture(o);
}
