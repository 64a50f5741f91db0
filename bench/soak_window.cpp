// soak_window ADDRESS MINUTES [--only-step N] [--no-waterfall] [--no-persistence] [--monitor]
// [--pixmap-cache-kb N] [--mmap-threshold-kb N]: the real window
// against an analyzer for a long run, with waterfall and persistence on, cycling capture modes,
// spans and a recording. Every 30 s it prints the resident size and the spectra per second; it
// fails (exit 1) when the resident size grows by more than 5 % after the first two minutes.
// scripts/soak starts it against nrx-sim.
//
// How growth is measured: the steps differ in working set (a narrow high-resolution step holds
// far wider spectra than a sweep), so a single sample says which step is running, not whether
// memory grows. Each full cycle of steps (cycles start with the first step, 20 s after start-up,
// and last 2 min; start-up itself is not measured) has a peak: the kernel's exact high-water mark
// of the resident size, reset at the cycle's start (where it cannot be reset, the largest of
// samples taken every second). The peaks differ from cycle to cycle by several percent without
// any trend, by how a large block's buffers happen to overlap in time, so no single cycle is
// judged alone: the run fails when the least-squares line through all full cycles' peaks rises,
// from the first cycle (the one that ends just after the two-minute mark) to the last, by more
// than 5 % of the first cycle's peak. Each cycle's peak is printed when it ends, with the heap in
// use at that moment (what the program holds, whatever the allocator keeps resident).
//
// --record keeps one unlimited recording on for the whole run instead of starting and stopping
// one each step, and checks that its files (one more after each reconnection, each read and
// removed once finished: an hour's recording runs to tens of gigabytes) hold every spectrum
// broadcast while recording.
// --only-step N repeats step N alone (0-based) and --no-waterfall / --no-persistence leave those
// displays off, to find which part of a step holds memory; --pixmap-cache-kb sets the size of
// the toolkit's pixmap cache, where styles keep drawn controls (the program sets 2 MB);
// --mmap-threshold-kb sets the size from which the C library maps a block of its own (the
// program sets 1 MiB). --monitor adds the monitoring: a limit mask the scene crosses and an
// occupancy plan, with their history in the run's folder; each report then gives the events
// logged and the history's size.

#include "core/console.h"
#include "core/controller.h"
#include "core/dialogs.h"
#include "core/heap_policy.h"
#include "core/reconnector.h"
#include "core/types/group.h"
#include "monitor/monitor.h"
#include "widgets/gui_style.h"
#include "window/main_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPixmapCache>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// A field of /proc/self/status in kB (0 where there is none).
qint64 status_kb(const QByteArray& field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

qint64 resident_kb() {
    return status_kb("VmRSS:");
}

// Starts the kernel's record of the largest resident size afresh; false where it cannot.
bool reset_resident_peak() {
    QFile clear_refs("/proc/self/clear_refs");
    return clear_refs.open(QIODevice::WriteOnly) && clear_refs.write("5") == 1;
}

// The largest resident size since the last reset_resident_peak(): exact, where samples taken
// once a second catch a short peak only when one lands on it.
qint64 resident_peak_kb() {
    return status_kb("VmHWM:");
}

// Bytes the program holds from the allocator (0 where it cannot tell): unlike the resident size,
// blind to freed memory the allocator keeps.
qint64 heap_in_use_kb() {
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return static_cast<qint64>((info.uordblks + info.hblkhd) / 1024);
#else
    return 0;
#endif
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
constexpr int SAMPLE_MS = 1000;
constexpr int STEP_MS = 20000;
constexpr double ALLOWED_GROWTH = 0.05;

struct Step {
    const char* mode;
    double center, span;
};
// Modes, spans and a recording in turn.
constexpr Step STEPS[] = {{"Sweep", 4.0e9, 8.0e9}, {"SH", 2.4e9, 40e6},    {"Sweep", 1.0e9, 200e6},
                          {"HDR", 915e6, 100e3},   {"SH", 433.92e6, 10e6}, {"Sweep", 2.4e9, 100e6}};
constexpr int STEP_COUNT = static_cast<int>(std::size(STEPS));

// The largest resident size of each cycle of steps, and the trend of those peaks over the run.
class GrowthCheck {
public:
    void sample(qint64 kb) {
        m_cycle_max = std::max(m_cycle_max, kb);
        m_worst = std::max(m_worst, kb);
    }
    // Closes the running cycle (a full one unless partial) and prints its peak.
    void close_cycle(double now_min, bool partial) {
        const qint64 cycle_max = std::max(m_cycle_max, m_exact_peak ? resident_peak_kb() : 0);
        m_worst = std::max(m_worst, cycle_max);
        m_cycle_max = 0;
        m_exact_peak = reset_resident_peak();
        const double began = m_cycle_began_min;
        m_cycle_began_min = now_min;
        if (cycle_max == 0)
            return;
        const long long heap = heap_in_use_kb();
        if (m_peaks.empty()) {
            std::printf("cycle 1 (%.1f-%.1f min): at most %lld kB, the reference from now on; "
                        "heap in use at its end %lld kB\n",
                        began, now_min, static_cast<long long>(cycle_max), heap);
        } else {
            std::printf("cycle %d (%.1f-%.1f min%s): at most %lld kB (%.1f %% of the first "
                        "cycle's); heap in use at its end %lld kB\n",
                        static_cast<int>(m_peaks.size()) + 1, began, now_min,
                        partial ? ", partial" : "", static_cast<long long>(cycle_max),
                        100.0 * cycle_max / m_peaks.front(), heap);
        }
        // A partial cycle ran fewer steps: printed, but no point of the trend.
        if (!partial) {
            m_times.push_back((began + now_min) / 2);
            m_peaks.push_back(static_cast<double>(cycle_max));
        }
    }
    void start(double now_min) {
        m_cycle_max = 0;
        m_exact_peak = reset_resident_peak();
        m_cycle_began_min = now_min;
    }
    // The growth of the cycles' peaks from the first full cycle to the last, read from the
    // least-squares line through them; false when it exceeds the allowed share of the first.
    bool judge() const {
        const std::size_t n = m_peaks.size();
        if (n < 3) {
            std::printf("FAIL: %zu full cycles are too few to judge growth (at least 3)\n", n);
            return false;
        }
        double mt = 0, mp = 0;
        for (std::size_t i = 0; i < n; ++i) {
            mt += m_times[i] / n;
            mp += m_peaks[i] / n;
        }
        double stp = 0, stt = 0;
        for (std::size_t i = 0; i < n; ++i) {
            stp += (m_times[i] - mt) * (m_peaks[i] - mp);
            stt += (m_times[i] - mt) * (m_times[i] - mt);
        }
        const double growth = stp / stt * (m_times.back() - m_times.front());
        const double share = growth / m_peaks.front();
        const double highest = *std::max_element(m_peaks.cbegin(), m_peaks.cend());
        std::printf("trend of the %zu full cycles' peaks: %+.0f kB from the first to the last "
                    "(%+.1f %% of the first cycle's %.0f kB; allowed +%.0f %%); the highest cycle "
                    "%.1f %% of the first\n",
                    n, growth, 100.0 * share, m_peaks.front(), 100.0 * ALLOWED_GROWTH,
                    100.0 * highest / m_peaks.front());
        return share <= ALLOWED_GROWTH;
    }
    qint64 baseline() const { return m_peaks.empty() ? 0 : static_cast<qint64>(m_peaks.front()); }
    qint64 worst() const { return m_worst; }

private:
    std::vector<double> m_times, m_peaks;
    qint64 m_cycle_max = 0;
    qint64 m_worst = 0;
    double m_cycle_began_min = 0;
    bool m_exact_peak = false;
};

// --monitor: a mask over the whole range that the scene's burst and strongest tones cross, and
// an occupancy plan around the burst, both written to a history in the run's folder.
void start_monitoring(SpecAController* controller, const QString& folder) {
    Monitor* monitor = Monitor::of(controller);
    QString error;
    if (!monitor->open_history({}, folder, &error))
        std::printf("FAIL: no history: %s\n", qPrintable(error));
    LimitMask mask;
    mask.name = QStringLiteral("soak");
    LimitLine line;
    line.points = {{9e3, -45.0}, {8e9, -45.0}};
    mask.lines = {line};
    OccupancySettings occupancy;
    occupancy.plan = ChannelPlan::regular(433.92e6 - 4.5e6, 1e6, 10);
    occupancy.noise_riding = true;
    controller->apply_app_options({{"limit_masks", limit_masks_to_text({mask})},
                                   {"occupancy", occupancy_to_text(occupancy)}});
}

// "  events N  history N kB": what the monitor logged and the size of its files.
QString monitoring_report(SpecAController* controller, const QString& folder) {
    const qint64 bytes = QFileInfo(folder + "/history.sqlite").size() +
                         QFileInfo(folder + "/history.sqlite-wal").size();
    return QStringLiteral("  events %1  history %2 kB")
        .arg(Monitor::of(controller)->history().count("events"))
        .arg(bytes / 1024);
}

// One finished file of the recording: its records, and whether it ends with its end line. Read in
// large pieces: an hour's recording runs to gigabytes.
struct RecordingFile {
    qint64 records = 0;
    bool ended = false;
};
RecordingFile read_recording_file(const QString& path) {
    RecordingFile result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // The first bytes of the line being read, and of the last line that had any.
    QByteArray head, last_head;
    auto end_line = [&] {
        if (head.isEmpty())
            return;
        if (head.startsWith(",SH,") || head.startsWith(",DD,") || head.startsWith(",HDR,"))
            ++result.records;
        last_head = head;
        head.clear();
    };
    std::vector<char> buffer(4 << 20);
    qint64 n = 0;
    while ((n = file.read(buffer.data(), qint64(buffer.size()))) > 0) {
        const char* p = buffer.data();
        const char* const end = p + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            const char* stop = nl ? nl : end;
            if (head.size() < 8)
                head.append(p, std::min<qsizetype>(8 - head.size(), stop - p));
            if (!nl)
                break;
            end_line();
            p = nl + 1;
        }
    }
    end_line();
    result.ended = last_head.trimmed() == "EOF";
    return result;
}

// The recording's files, checked (and removed, so an hour's run needs the room of one file) as
// each is finished: they must end with their end lines and together hold every spectrum
// broadcast while one of them was being written.
class RecordingCheck {
public:
    explicit RecordingCheck(const QString& first) : m_current(first) {}
    // The file written so far is finished; the recording goes on in `next` (empty: it ended).
    void finished(const QString& next) {
        const RecordingFile f = read_recording_file(m_current);
        m_records += f.records;
        m_all_ended = m_all_ended && f.ended;
        ++m_files;
        std::printf("recording file %s: %lld records%s\n", qPrintable(m_current),
                    static_cast<long long>(f.records), f.ended ? "" : ", NOT ENDED");
        QFile::remove(m_current);
        QFile::remove(m_current + ".config");
        m_current = next;
    }
    bool judge(qint64 broadcast) const {
        const bool ok = m_all_ended && m_records == broadcast;
        std::printf("%s: the recording's %d files hold %lld records of the %lld spectra "
                    "broadcast while recording%s\n",
                    ok ? "PASS" : "FAIL", m_files, static_cast<long long>(m_records),
                    static_cast<long long>(broadcast),
                    m_all_ended ? ", each ending with its end line" : "; not every one ended");
        return ok;
    }

private:
    QString m_current;
    qint64 m_records = 0;
    int m_files = 0;
    bool m_all_ended = true;
};

} // namespace

int main(int argc, char** argv) {
    // As the program itself does, so the resident size measures what the window holds.
    use_separate_mappings_for_large_blocks();
    QApplication app(argc, argv);
    limit_drawn_control_cache();
    app.setQuitOnLastWindowClosed(false);
    values::register_types();
    const QStringList args = app.arguments();
    bool waterfall = true, persistence = true, monitoring = false, args_ok = args.size() >= 3;
    bool record = false;
    int only_step = -1;
    int pixmap_cache_kb = -1;
    int mmap_threshold_kb = -1;
    for (int i = 3; i < args.size() && args_ok; ++i) {
        if (args[i] == "--no-waterfall")
            waterfall = false;
        else if (args[i] == "--no-persistence")
            persistence = false;
        else if (args[i] == "--monitor")
            monitoring = true;
        else if (args[i] == "--record")
            record = true;
        else if (args[i] == "--only-step" && i + 1 < args.size())
            only_step = args[++i].toInt(&args_ok);
        else if (args[i] == "--pixmap-cache-kb" && i + 1 < args.size())
            pixmap_cache_kb = args[++i].toInt(&args_ok);
        else if (args[i] == "--mmap-threshold-kb" && i + 1 < args.size())
            mmap_threshold_kb = args[++i].toInt(&args_ok);
        else
            args_ok = false;
    }
    if (!args_ok || only_step >= STEP_COUNT) {
        std::fprintf(stderr,
                     "usage: soak_window ADDRESS MINUTES [--only-step 0-%d] "
                     "[--no-waterfall] [--no-persistence] [--monitor] [--record] "
                     "[--pixmap-cache-kb N] [--mmap-threshold-kb N]\n",
                     STEP_COUNT - 1);
        return 2;
    }
    if (pixmap_cache_kb >= 0)
        QPixmapCache::setCacheLimit(pixmap_cache_kb);
#if defined(__GLIBC__)
    if (mmap_threshold_kb >= 0)
        mallopt(M_MMAP_THRESHOLD, mmap_threshold_kb * 1024);
#endif
    const QString address = args[1];
    const double minutes = args[2].toDouble();
    console::set_sink([](const QString&) {});
    QTemporaryDir dir;
    PrintedDialogs dialogs;
    MainWindow window(address, QString(), false, false, &app, nullptr);
    window.set_dialogs(&dialogs);
    SpecAController* controller = window.controller();

    qint64 spectra = 0, spectra_at_report = 0;
    // With --record: the spectra broadcast while the recording was being written, every one of
    // which its files must hold; and the reconnections the run went through.
    qint64 recorded = 0;
    int reconnections = 0;
    QObject::connect(controller, &SpecAController::capture_receive, [&] {
        ++spectra;
        if (record && controller->files() && controller->files()->exporting())
            ++recorded;
    });
    RecordingCheck recording_check(dir.filePath("soak.csv"));
    QObject::connect(window.reconnector(), &Reconnector::restored, [&](const QString& file) {
        ++reconnections;
        if (record)
            recording_check.finished(file);
        std::printf("reconnected (%d)%s\n", reconnections,
                    file.isEmpty() ? "" : qPrintable(", the recording continues in " + file));
        std::fflush(stdout);
    });
    QObject::connect(&window, &MainWindow::connection_finished, [&](bool ok) {
        if (!ok) {
            std::printf("FAIL: could not connect to %s\n", qPrintable(address));
            app.exit(1);
            return;
        }
        controller->apply_options(
            {{"waterfall_plot", waterfall}, {"persistence_plot", persistence}});
        if (monitoring)
            start_monitoring(controller, dir.path());
        // One recording for the whole run, as an operator starts it from the Save Data panel:
        // unlimited, continued in a new file after each reconnection.
        if (record) {
            controller->apply_settings({{"save_time_limited", false}});
            if (controller->start_csv_export(dir.filePath("soak.csv"), "soak"))
                controller->apply_settings({{"recording", true}});
            else
                std::printf("FAIL: the recording did not start\n");
        }
    });

    QElapsedTimer clock;
    clock.start();
    GrowthCheck growth;
    int status = 0;
    int step = 0;
    bool recording = false;
    QTimer cycle;
    QObject::connect(&cycle, &QTimer::timeout, [&] {
        const double now_min = clock.elapsed() / 60000.0;
        // The first step begins the first cycle; what came before it is start-up.
        if (step == 0)
            growth.start(now_min);
        else if (step % STEP_COUNT == 0)
            growth.close_cycle(now_min, false);
        std::fflush(stdout);
        const Step& s = STEPS[only_step >= 0 ? only_step : step % STEP_COUNT];
        ++step;
        controller->apply_settings({{"capturemode", QString(s.mode)}});
        controller->apply_settings({{"center", s.center}, {"span", s.span}});
        if (record)
            return;
        if (recording)
            controller->stop_csv_export();
        else
            controller->start_csv_export(dir.filePath("soak.csv"), "soak");
        recording = !recording;
    });
    cycle.start(STEP_MS);

    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (step > 0)
            growth.sample(resident_kb());
    });
    sampler.start(SAMPLE_MS);

    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        const qint64 rss = resident_kb();
        const double rate = (spectra - spectra_at_report) * 1000.0 / REPORT_MS;
        spectra_at_report = spectra;
        const qint64 t = clock.elapsed();
        const qint64 baseline = growth.baseline();
        std::printf("%6.1f min  resident %8lld kB  %6.1f spectra/s%s%s\n", t / 60000.0,
                    static_cast<long long>(rss), rate,
                    baseline ? qPrintable(QString("  (%1 % of the first cycle's maximum)")
                                              .arg(100.0 * rss / baseline, 0, 'f', 1))
                             : "",
                    monitoring ? qPrintable(monitoring_report(controller, dir.path())) : "");
        std::fflush(stdout);
        if (t >= minutes * 60000.0) {
            if (step > 0 && step % STEP_COUNT != 0)
                growth.close_cycle(t / 60000.0, true);
            if (!growth.judge())
                status = 1;
            app.exit(status);
        }
    });
    report.start(REPORT_MS);
    int result = app.exec();
    if (recording || record)
        controller->stop_csv_export();
    if (record) {
        recording_check.finished(QString());
        if (!recording_check.judge(recorded))
            result = 1;
        std::printf("%d reconnection(s)\n", reconnections);
    }
    std::printf("%s after %.1f min: %lld spectra, resident at most %lld kB in the first cycle, at "
                "most %lld kB in all\n",
                result == 0 ? "PASS" : "FAIL", clock.elapsed() / 60000.0,
                static_cast<long long>(spectra), static_cast<long long>(growth.baseline()),
                static_cast<long long>(growth.worst()));
    return result;
}
