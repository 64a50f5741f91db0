/*
 * Turns the checked options into one exchange with an analyzer and prints the outcome. Discovery
 * needs no connection; the other commands first open an Analyzer, which connects and loads the
 * flattening vectors. Requests are answered through callbacks, so a command blocks in a LocalWait
 * until a callback has copied the result into a local variable and called finish(). Errors and a
 * broken link end the same wait, which is why the commands look at the failure texts before they
 * touch the result. Sweeps and captures both end in print_spectrum().
 */
#include "commands.h"

#include "local_wait.h"
#include "peaks.h"

#include "device/capture_device.h"
#include "device/discovery.h"
#include "device/dsp.h"
#include "device/nrx.h"
#include "device/sweep_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

void error(const QString& text) {
    std::fprintf(stderr, "nrx-cli: %s\n", qPrintable(text));
}

// Three significant digits: 30000 ms becomes "30 s", 1500 ms "1.5 s".
QString seconds(int ms) {
    return QString::number(ms / 1000.0, 'g', 3) + " s";
}

// A connected analyzer with its flattening vectors loaded, or the reason there is none. The link
// breaking later ends any wait of the command.
class Analyzer {
public:
    explicit Analyzer(const CliOptions& options) : m_options(options) {}

    bool open() {
        LocalWait wait(m_options.timeout_ms);
        QString failure;
        m_device.connect(
            m_options.address, [&] { wait.finish(); },
            [&](const QString& e) {
                failure = e;
                wait.finish();
            });
        // Both callbacks end the wait, so true only means that an answer came; the failure text
        // below tells a refusal from a connection.
        if (!wait.run())
            return fail(QString("no answer from %1 within %2")
                            .arg(m_options.address, seconds(m_options.timeout_ms)));
        if (!failure.isEmpty())
            return fail(QString("cannot connect to %1: %2").arg(m_options.address, failure));
        QObject::connect(&m_device, &NRX::connection_lost, &m_device,
                         [this](const QString& e) { lost(e); });
        LocalWait loaded(m_options.timeout_ms);
        end_on_loss(&loaded);
        m_device.configure_flattening([&] { loaded.finish(); });
        const bool answered = loaded.run();
        // `loaded` dies when open() returns; without this reset a later loss would call finish()
        // on a destroyed object.
        end_on_loss(nullptr);
        // lost() ends the wait as well, so `answered` is also true after a broken link; the loss
        // has to be looked at first.
        if (!m_lost.isEmpty())
            return fail(m_lost);
        if (!answered)
            return fail("the analyzer did not send its flattening vectors within " +
                        seconds(m_options.timeout_ms));
        // Without the vectors the front-end ripple stays in the levels; say so rather than
        // print levels that look calibrated.
        if (m_device.has_flattening())
            m_device.flattening_enabled(true);
        else
            std::fprintf(stderr, "nrx-cli: warning: no flattening vectors; levels include the "
                                 "front-end gain ripple\n");
        return true;
    }

    // The library refuses an attenuation off the analyzer's steps with only a notice; the
    // operator must learn that the capture would not be at the attenuation asked for.
    bool attenuator_valid() {
        if (!m_options.attenuator.isValid())
            return true;
        const QStringList steps = m_device.properties()->ATTENUATOR_STEPS_DB;
        // Compared as text: an attenuation of 10 becomes "10" and must equal one of the step
        // strings exactly.
        if (steps.contains(m_options.attenuator.toString()))
            return true;
        return fail(QString("attenuator %1 dB is not one of the analyzer's steps (%2)")
                        .arg(m_options.attenuator.toString(), steps.join(", ")));
    }

    NRX& device() { return m_device; }
    // Settings the command sends before its capture.
    OptionMap settings() const {
        OptionMap s;
        if (m_options.attenuator.isValid())
            s.insert("attenuator", m_options.attenuator);
        return s;
    }
    // Ends `wait` when the link breaks; lost_reason() then says why.
    void end_on_loss(LocalWait* wait) { m_wait = wait; }
    QString lost_reason() const { return m_lost; }

private:
    bool fail(const QString& text) {
        error(text);
        return false;
    }
    // Keeps the reason before ending the wait, so that it is there when run() returns to the
    // waiting code.
    void lost(const QString& reason) {
        m_lost = "connection to " + m_options.address + " lost: " + reason;
        if (m_wait)
            m_wait->finish();
    }

    // Held by reference: the options must outlive the Analyzer.
    const CliOptions& m_options;
    NRX m_device;
    QString m_lost;
    // Not owned: it points at a wait on the stack of open() or of a command. While null, a loss is
    // only recorded.
    LocalWait* m_wait = nullptr;
};

void print_spectrum(const CliOptions& o, double fstart, double fstop, const QVector<double>& p) {
    const int n = p.size();
    // The points are evenly spaced with both ends included: 101 points from 100 MHz to 200 MHz lie
    // 1 MHz apart. A single point gets a step of 0 instead of a division by zero.
    const double df = n > 1 ? (fstop - fstart) / (n - 1) : 0.0;
    if (o.csv) {
        std::printf("frequency_hz,power_dbm\n");
        for (int i = 0; i < n; ++i)
            std::printf("%.3f,%.2f\n", fstart + i * df, p[i]);
        return;
    }
    QVector<SpectrumPeak> peaks = find_peaks(p, fstart, fstop, o.peaks, o.excursion);
    // A peak exactly at the threshold stays, and the default of minus infinity removes none. With
    // no peak left only the heading is printed.
    peaks.erase(std::remove_if(peaks.begin(), peaks.end(),
                               [&](const SpectrumPeak& k) { return k.level < o.threshold; }),
                peaks.end());
    std::printf("%4s %18s %12s\n", "#", "frequency (Hz)", "level (dBm)");
    for (int i = 0; i < peaks.size(); ++i)
        std::printf("%4d %18.1f %12.2f\n", i + 1, peaks[i].freq, peaks[i].level);
}

} // namespace

int run_discover(const CliOptions& o) {
    // The limit outlasts the listening time by 5 s, so it strikes only when discovery fails to
    // report back in time: 1000 ms of listening gives 6000 ms.
    LocalWait wait(o.discovery_ms + 5000);
    QList<OptionMap> found;
    discover_nrx(
        [&](const QList<OptionMap>& devices) {
            found = devices;
            wait.finish();
        },
        o.discovery_ms);
    if (!wait.run()) {
        error("discovery did not finish");
        return CLI_FAILED;
    }
    if (found.isEmpty()) {
        error("no analyzer answered (asked " + discovery_targets().join(", ") + ")");
        return CLI_FAILED;
    }
    std::printf("%-24s %-8s %-12s %s\n", "host", "model", "serial", "firmware");
    for (const OptionMap& d : found)
        std::printf("%-24s %-8s %-12s %s\n", qPrintable(d.value("HOST").toString()),
                    qPrintable(d.value("MODEL").toString()),
                    qPrintable(d.value("SERIAL").toString()),
                    qPrintable(d.value("FIRMWARE").toString()));
    return CLI_OK;
}

int run_identify(const CliOptions& o) {
    Analyzer a(o);
    if (!a.open())
        return CLI_FAILED;
    // Needs no request of its own: the values are read from the device that open() connected.
    const NRX& d = a.device();
    std::printf("model: %s\nserial: %s\nfirmware: %s\n", qPrintable(d.model()),
                qPrintable(d.serial()), qPrintable(d.firmware()));
    return CLI_OK;
}

int run_sweep(const CliOptions& o) {
    Analyzer a(o);
    if (!a.open())
        return CLI_FAILED;
    // A wrong command line, but known only now, since the steps are read from the connected
    // analyzer's properties.
    if (!a.attenuator_valid())
        return CLI_USAGE;
    LocalWait wait(o.timeout_ms);
    a.end_on_loss(&wait);
    double f0 = 0.0, f1 = 0.0;
    QVector<double> power;
    QString failure;
    SweepDevice sweep(&a.device(), [&](double fstart, double fstop, const QVector<double>& p) {
        f0 = fstart, f1 = fstop, power = p;
        wait.finish();
    });
    QObject::connect(&sweep, &SweepDevice::failed, &sweep, [&](const QString& e) {
        failure = e;
        wait.finish();
    });
    OptionMap settings = a.settings();
    settings.insert("detector", o.detector);
    sweep.capture_power_spectrum(o.start, o.stop, o.rbw, settings);
    if (!wait.run()) {
        error("the sweep did not finish within " + seconds(o.timeout_ms));
        return CLI_FAILED;
    }
    // A result, an error and a lost link all end the wait with true; the loss is named first when
    // both texts are set.
    if (!a.lost_reason().isEmpty() || !failure.isEmpty()) {
        error(a.lost_reason().isEmpty() ? "sweep failed: " + failure : a.lost_reason());
        return CLI_FAILED;
    }
    // The library keeps a sweep inside the analyzer's range and point limit; an operator should
    // not mistake the figures for the ones asked for.
    if (f0 != o.start || f1 != o.stop)
        std::fprintf(stderr, "nrx-cli: note: swept %.0f Hz to %.0f Hz (the analyzer's range)\n", f0,
                     f1);
    // Compares the spacing received with the RBW asked for and tolerates 1 %: for 100 kHz, 100.5
    // kHz passes unmentioned and 102 kHz is noted. Fewer than two points have no spacing, so no
    // note appears.
    const double rbw = power.size() > 1 ? (f1 - f0) / (power.size() - 1) : o.rbw;
    if (std::abs(rbw - o.rbw) > 0.01 * o.rbw)
        std::fprintf(stderr, "nrx-cli: note: point spacing %.1f Hz instead of %.1f Hz\n", rbw,
                     o.rbw);
    print_spectrum(o, f0, f1, power);
    return CLI_OK;
}

int run_capture(const CliOptions& o) {
    Analyzer a(o);
    if (!a.open())
        return CLI_FAILED;
    if (!a.attenuator_valid())
        return CLI_USAGE;
    const DeviceProperties& p = *a.device().properties();
    if (!p.RFE_MODES.contains(o.mode)) {
        error(QString("mode %1 is not offered by the analyzer (%2)")
                  .arg(o.mode, p.RFE_MODES.join(", ")));
        return CLI_USAGE;
    }
    // In mode DD the frequency is not checked; in the others both limits count as inside.
    if (o.mode != "DD" && (o.freq < p.min_tunable(o.mode) || o.freq > p.max_tunable(o.mode))) {
        error(QString("frequency %1 Hz is outside the tuning range of mode %2 (%3 Hz to %4 Hz)")
                  .arg(o.freq, 0, 'f', 0)
                  .arg(o.mode)
                  .arg(p.min_tunable(o.mode), 0, 'f', 0)
                  .arg(p.max_tunable(o.mode), 0, 'f', 0));
        return CLI_USAGE;
    }
    // Decimations between 1 and the smallest one are not the analyzer's; the library passes
    // them on as they are.
    const int least = p.MIN_DECIMATION.value(o.mode, 1);
    // With a smallest decimation of 4, 1 and 4 pass while 2 and 3 are refused. A mode without an
    // entry has 1 as its smallest, so nothing is refused.
    if (o.decimation != 1 && o.decimation < least) {
        error(QString("decimation %1 is below the analyzer's smallest (%2) in mode %3")
                  .arg(o.decimation)
                  .arg(least)
                  .arg(o.mode));
        return CLI_USAGE;
    }
    LocalWait wait(o.timeout_ms);
    a.end_on_loss(&wait);
    double f0 = 0.0, f1 = 0.0;
    CaptureData got;
    QString failure;
    CaptureDevice capture(&a.device(), [&](double fstart, double fstop, const CaptureData& d) {
        f0 = fstart, f1 = fstop, got = d;
        wait.finish();
    });
    QObject::connect(&capture, &CaptureDevice::failed, &capture, [&](const QString& e) {
        failure = e;
        wait.finish();
    });
    OptionMap settings = a.settings();
    settings.insert("decimation", qlonglong(o.decimation));
    capture.capture_time_domain(o.mode, o.freq, o.rbw, settings);
    if (!wait.run()) {
        error("the block capture did not finish within " + seconds(o.timeout_ms));
        return CLI_FAILED;
    }
    // A capture that ends without error text but also without data counts as failed, with "no
    // data" as the reason.
    if (!a.lost_reason().isEmpty() || !failure.isEmpty() || !got.present) {
        error(!a.lost_reason().isEmpty()
                  ? a.lost_reason()
                  : "block capture failed: " + (failure.isEmpty() ? "no data" : failure));
        return CLI_FAILED;
    }
    if (got.context_pkt.value("overrange").toBool())
        std::fprintf(stderr, "nrx-cli: warning: the ADC clipped (over-range); levels near the "
                             "saturation level are not reliable\n");
    const QVector<double> spectrum =
        compute_fft(&a.device(), got.data_pkt, got.context_pkt, false, false, o.decimation,
                    std::numeric_limits<double>::quiet_NaN());
    const TrimResult usable = trim_to_usable_fstart_fstop(spectrum, capture.usable_bins, f0, f1);
    // The trimmed limits belong to the trimmed points. Spreading the remaining points over the
    // untrimmed f0 to f1 would shift the printed frequencies.
    print_spectrum(o, usable.fstart, usable.fstop, usable.power);
    return CLI_OK;
}
