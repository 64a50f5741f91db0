// soak_window ADDRESS MINUTES: the real window against an analyzer for a long run, with waterfall
// and persistence on, cycling capture modes, spans and a recording. Every 30 s it prints the
// resident size and the spectra per second; it fails (exit 1) when the resident size grows by
// more than 5 % after the first two minutes. scripts/soak starts it against nrx-sim.

#include "core/console.h"
#include "core/controller.h"
#include "core/dialogs.h"
#include "core/types/group.h"
#include "window/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

qint64 resident_kb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Boxes are printed, never shown: a soak runs unattended.
class PrintedDialogs : public Dialogs {
public:
    void warning(const QString& title, const QString& text) override {
        std::printf("warning box: %s: %s\n", qPrintable(title), qPrintable(text));
    }
    void information(const QString& title, const QString& text) override {
        std::printf("information box: %s: %s\n", qPrintable(title), qPrintable(text));
    }
    QString open_file_name(const QString&, const QString&, const QString&) override { return {}; }
    QString save_file_name(const QString&, const QString&, const QString&) override { return {}; }
};

constexpr int REPORT_MS = 30000;
constexpr int CYCLE_MS = 20000;
constexpr qint64 SETTLE_MS = 120000;
constexpr double ALLOWED_GROWTH = 0.05;

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    values::register_types();
    if (argc < 3) {
        std::fprintf(stderr, "usage: soak_window ADDRESS MINUTES\n");
        return 2;
    }
    const QString address = QString::fromLocal8Bit(argv[1]);
    const double minutes = QString::fromLocal8Bit(argv[2]).toDouble();
    console::set_sink([](const QString&) {});
    QTemporaryDir dir;
    PrintedDialogs dialogs;
    MainWindow window(address, QString(), false, false, &app, nullptr);
    window.set_dialogs(&dialogs);
    SpecAController* controller = window.controller();

    qint64 spectra = 0, spectra_at_report = 0;
    QObject::connect(controller, &SpecAController::capture_receive, [&] { ++spectra; });
    QObject::connect(&window, &MainWindow::connection_finished, [&](bool ok) {
        if (!ok) {
            std::printf("FAIL: could not connect to %s\n", qPrintable(address));
            app.exit(1);
            return;
        }
        controller->apply_options({{"waterfall_plot", true}, {"persistence_plot", true}});
    });

    // Modes, spans and a recording in turn.
    struct Step {
        const char* mode;
        double center, span;
    };
    const Step steps[] = {{"Sweep", 4.0e9, 8.0e9}, {"SH", 2.4e9, 40e6},    {"Sweep", 1.0e9, 200e6},
                          {"HDR", 915e6, 100e3},   {"SH", 433.92e6, 10e6}, {"Sweep", 2.4e9, 100e6}};
    int step = 0;
    bool recording = false;
    QTimer cycle;
    QObject::connect(&cycle, &QTimer::timeout, [&] {
        const Step& s = steps[step++ % std::size(steps)];
        controller->apply_settings({{"capturemode", QString(s.mode)}});
        controller->apply_settings({{"center", s.center}, {"span", s.span}});
        if (recording)
            controller->stop_csv_export();
        else
            controller->start_csv_export(dir.filePath("soak.csv"), "soak");
        recording = !recording;
    });
    cycle.start(CYCLE_MS);

    QElapsedTimer clock;
    clock.start();
    qint64 baseline = 0, worst = 0;
    int status = 0;
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        const qint64 rss = resident_kb();
        const double rate = (spectra - spectra_at_report) * 1000.0 / REPORT_MS;
        spectra_at_report = spectra;
        const qint64 t = clock.elapsed();
        if (baseline == 0 && t >= SETTLE_MS)
            baseline = rss;
        worst = std::max(worst, rss);
        std::printf("%6.1f min  resident %8lld kB  %6.1f spectra/s%s\n", t / 60000.0,
                    static_cast<long long>(rss), rate,
                    baseline ? qPrintable(QString("  (%1 % of the 2-minute size)")
                                              .arg(100.0 * rss / baseline, 0, 'f', 1))
                             : "");
        std::fflush(stdout);
        if (baseline && rss > baseline * (1.0 + ALLOWED_GROWTH)) {
            std::printf("FAIL: resident size grew from %lld kB to %lld kB\n",
                        static_cast<long long>(baseline), static_cast<long long>(rss));
            status = 1;
        }
        if (t >= minutes * 60000.0)
            app.exit(status);
    });
    report.start(REPORT_MS);
    const int result = app.exec();
    if (recording)
        controller->stop_csv_export();
    std::printf("%s after %.1f min: %lld spectra, resident %lld kB at the 2-minute mark, at most "
                "%lld kB\n",
                result == 0 ? "PASS" : "FAIL", clock.elapsed() / 60000.0,
                static_cast<long long>(spectra), static_cast<long long>(baseline),
                static_cast<long long>(worst));
    return result;
}
