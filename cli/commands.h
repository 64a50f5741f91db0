#pragma once
// The commands of nrx-cli. Each prints its result on standard output and its errors on standard
// error, and returns the process exit status. Main thread, with a QCoreApplication running no
// loop of its own (the commands run the event loop while they wait).

#include <QString>
#include <QVariant>

#include <limits>

// Exit statuses of nrx-cli.
enum CliStatus { CLI_OK = 0, CLI_FAILED = 1, CLI_USAGE = 2 };

struct CliOptions {
    QString address;           // "host" or "host:port" (control port)
    double start = 0.0;        // sweep range, Hz
    double stop = 0.0;         // Hz
    double rbw = 0.0;          // Hz, the -3 dB width
    QString detector = "Peak"; // sweep detector, a name of resolution::detector_names()
    double freq = 0.0;         // block capture tuning, Hz
    QString mode = "SH";       // front-end mode of a block capture
    int decimation = 1;        // block capture decimation (SH only)
    QVariant attenuator;       // dB; absent: the analyzer's current setting
    bool csv = false;          // print every point instead of the peaks
    int peaks = 10;            // strongest peaks to print
    double excursion = 6.0;    // dB a peak must stand out by
    double threshold = -std::numeric_limits<double>::infinity(); // dBm a peak must reach
    int timeout_ms = 30000;  // whole run, from connect to result
    int discovery_ms = 1000; // how long discovery listens for answers
};

int run_discover(const CliOptions& options);
int run_identify(const CliOptions& options);
int run_sweep(const CliOptions& options);
int run_capture(const CliOptions& options);
