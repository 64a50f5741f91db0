#pragma once
// Monitor: watches every capture for the operator who leaves the analyzer on a band. It judges
// the limit masks (app option "limit_masks"), turns each new failing stretch of a mask into one
// event, counts the alarm until it is acknowledged (warning "limit_alarm"), keeps the last spectra
// in memory for a recording that starts before the failure, pauses the capture if asked, measures
// channel occupancy (app option "occupancy") and writes all of it to the history store.
// A child of the controller, found with Monitor::of(); a client of its broadcasts like any panel,
// so the controller stays the only writer of state. The window grabs snapshots (it owns the
// pixels) when snapshot_wanted is emitted. Frequencies Hz, levels dBm, margins dB, times UTC ms.
// GUI thread only.

#include "core/state.h"
#include "core/types/ordered_map.h"
#include "device/data_packet.h"
#include "monitor/history_store.h"
#include "monitor/limit_mask.h"
#include "monitor/occupancy.h"

#include <QDateTime>
#include <QObject>
#include <QVector>

#include <deque>
#include <functional>
#include <memory>

class SpecAController;
class CSVWriter;

class Monitor : public QObject {
    Q_OBJECT
public:
    // What the last capture gave for one mask.
    struct MaskResult {
        LimitVerdict verdict;
        QVector<LimitVerdict> lines;      // per line, for the per-line queries
        qint64 fail_count = 0;            // captures that failed since the masks were set
        QVector<qint64> line_fail_counts; // the same per line
        bool judged_once = false;
    };

    explicit Monitor(SpecAController* controller);
    ~Monitor() override;
    // The monitor of a controller, or null.
    static Monitor* of(const QObject* controller);

    // Opens the history (empty target: history.sqlite in folder); false with error otherwise.
    bool open_history(const QString& target, const QString& folder, QString* error);
    HistoryStore& history() { return m_store; }
    const HistoryStore& history() const { return m_store; }

    const QVector<LimitMask>& masks() const { return m_masks; }
    const QVector<MaskResult>& results() const { return m_results; }
    // The spectrum the last judged capture had (Hz, dBm).
    const QVector<double>& last_freq() const { return m_last_freq; }
    const QVector<double>& last_power() const { return m_last_power; }
    // Events since the operator last acknowledged.
    int alarm_count() const { return m_alarm_count; }
    void acknowledge();
    const OccupancyMeter& occupancy() const { return m_occupancy; }

    // The clock the monitor stamps captures with (UTC ms); tests replace it.
    void set_clock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // The folder pre-failure recordings and snapshots go to.
    void set_output_folder(const QString& folder) { m_output_folder = folder; }
    QString output_folder() const { return m_output_folder; }
    // The pre-failure recording open now, if any.
    QString recording_file() const;

    // Judges one spectrum as a capture would (public for tests and the replay of recordings).
    void judge(const QVector<double>& freq, const QVector<double>& power);

signals:
    // After each judged capture.
    void verdict_change();
    void event_logged(const HistoryEvent& event);
    void events_acknowledged();
    void occupancy_change();
    // A snapshot of the window is wanted: base path without extension (the PNG goes beside
    // the CSV the monitor wrote).
    void snapshot_wanted(qint64 event_id, const QString& base);
    // Another history was opened (or none could be).
    void history_change();
    // A write to the history failed (the text says why); monitoring goes on.
    void history_failed(const QString& error);

private slots:
    void capture_received(const SpecAStatePtr& state, const QVector<double>& freq,
                          const DataPacket* data_pkt, const QVector<double>& power,
                          const UsableBins* usable_bins, const QVariant& segments);
    void app_changed(const OptionMap& state, const QStringList& changed);

private:
    struct Spectrum {
        QVector<double> freq, power;
        QString mode;
        qint64 time_ms = 0;
    };
    // A failing stretch of one mask: first and last spectrum index of this capture, and the
    // frequencies they stand for, which the next capture (on another axis, perhaps) compares.
    struct Stretch {
        int first = 0, last = 0;
        double low = 0.0, high = 0.0; // Hz, widened by the slack
    };
    void set_masks(const QString& text);
    void act_on_events(const QVector<HistoryEvent>& events, qint64 now);
    void record(const Spectrum& spectrum, qint64 now);
    void start_recording(qint64 now);
    void store_occupancy();
    QString analyzer() const;
    void note_source();

    SpecAController* m_controller;
    HistoryStore m_store;
    QVector<LimitMask> m_masks;
    QVector<MaskResult> m_results;
    QVector<QVector<Stretch>> m_previous; // per mask, the stretches of the last capture
    QVector<double> m_last_freq, m_last_power;
    int m_alarm_count = 0;
    OccupancyMeter m_occupancy;
    std::function<qint64()> m_clock;
    QString m_output_folder;
    std::deque<Spectrum> m_before; // the newest spectra, for a recording that starts earlier
    std::unique_ptr<CSVWriter> m_recording;
    qint64 m_recording_until = 0;
    QString m_mode;
    qint64 m_last_retention = 0;
    QString m_analyzer = QStringLiteral("none");
};
