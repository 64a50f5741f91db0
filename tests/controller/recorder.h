#pragma once
// Test helpers: a listener that logs every controller broadcast in order, a console capture and
// a bare analyzer attached without any network.

#include "core/console.h"
#include "core/controller.h"
#include "support/fake_dialogs.h"
#include "support/timers.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTest>

#include <memory>

// Logs each broadcast as "signal" or "signal:key,key" (markers and traces as
// "marker_change[3]:..."), keeping the latest store copies for inspection.
class SignalLog : public QObject {
public:
    explicit SignalLog(SpecAController* c) {
        connect(c, &SpecAController::device_change, this,
                [this](NRX*) { entries << QStringLiteral("device_change"); });
        connect(c, &SpecAController::capture_receive, this,
                [this](const SpecAStatePtr&, const QVector<double>& freq, const DataPacket* pkt,
                       const QVector<double>& power, const UsableBins* bins, const QVariant& seg) {
                    entries << QStringLiteral("capture_receive");
                    last_freq = freq;
                    last_power = power;
                    last_had_packet = pkt != nullptr;
                    last_had_bins = bins != nullptr;
                    last_segments = seg;
                    ++captures;
                });
        connect(c, &SpecAController::state_change, this,
                [this](const SpecAStatePtr& s, const QStringList& k) {
                    add("state_change", k);
                    last_state = s;
                });
        connect(c, &SpecAController::options_change, this,
                [this](const OptionMap& m, const QStringList& k) {
                    add("options_change", k);
                    options = m;
                });
        connect(c, &SpecAController::plot_change, this,
                [this](const OptionMap& m, const QStringList& k) {
                    add("plot_change", k);
                    plot = m;
                });
        connect(c, &SpecAController::window_change, this,
                [this](const OptionMap&, const QStringList& k) { add("window_change", k); });
        connect(c, &SpecAController::marker_change, this,
                [this](int n, const IndexedOptions& m, const QStringList& k) {
                    add(QStringLiteral("marker_change[%1]").arg(n), k);
                    markers = m;
                });
        connect(c, &SpecAController::trace_change, this,
                [this](int n, const IndexedOptions& m, const QStringList& k) {
                    add(QStringLiteral("trace_change[%1]").arg(n), k);
                    traces = m;
                });
        connect(c, &SpecAController::tab_change, this,
                [this](const OptionMap&, const QStringList& k) { add("tab_change", k); });
        connect(c, &SpecAController::app_change, this,
                [this](const OptionMap& m, const QStringList& k) {
                    add("app_change", k);
                    app = m;
                });
        connect(c, &SpecAController::warning_change, this,
                [this](const OptionMap& m, const QStringList& k) {
                    add("warning_change", k);
                    warnings << m.value("saturation").toBool();
                });
        connect(c, &SpecAController::preset_in_progress, this,
                [this] { entries << QStringLiteral("preset_in_progress"); });
    }

    void clear() {
        entries.clear();
        warnings.clear();
        captures = 0;
    }
    // Entries naming `signal` (prefix match).
    QStringList of(const QString& signal) const {
        QStringList out;
        for (const QString& e : entries)
            if (e.startsWith(signal))
                out << e;
        return out;
    }

    QStringList entries;
    QList<bool> warnings;
    int captures = 0;
    QVector<double> last_freq, last_power;
    bool last_had_packet = false, last_had_bins = false;
    QVariant last_segments;
    SpecAStatePtr last_state;
    OptionMap options, plot, app;
    IndexedOptions markers, traces;

private:
    void add(const QString& name, const QStringList& keys) {
        entries << (keys.isEmpty() ? name : name + QLatin1Char(':') + keys.join(QLatin1Char(',')));
    }
};

// Collects console notices while alive, each with the time it arrived (ms since the capture
// began), so a test can check the spacing of repeated notices.
class ConsoleCapture {
public:
    ConsoleCapture() {
        clock.start();
        console::set_sink([this](const QString& line) {
            lines << line;
            times << clock.elapsed();
        });
    }
    ~ConsoleCapture() { console::set_sink({}); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    void clear() {
        lines.clear();
        times.clear();
    }
    // Arrival times of the lines containing `text`, from the first line on.
    QList<qint64> times_of(const QString& text, int first = 0) const {
        QList<qint64> out;
        for (int i = first; i < lines.size(); ++i)
            if (lines.at(i).contains(text))
                out << times.at(i);
        return out;
    }
    QStringList lines;
    QList<qint64> times;
    QElapsedTimer clock;
};

inline const QString BARE_ID = QStringLiteral("Solvane,Q7300X,700123,1.2.0");

// A controller with a bare analyzer (properties, no network) attached and the attachment's
// timers run out. Captures fail at once on a bare device, so no loop keeps running.
inline std::shared_ptr<NRX> attach_bare(SpecAController& c,
                                        const DeviceProperties& props = Q7300XProperties(),
                                        const QString& id = BARE_ID) {
    auto dev = std::make_shared<NRX>(props, id);
    c.set_device(dev);
    [] { QVERIFY(pass_timers(200)); }();
    return dev;
}
