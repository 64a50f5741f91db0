/*
 * Turns each capture into limit verdicts, events and occupancy figures. capture_received notes the
 * mode and source, then judge runs the masks, groups failing points into stretches and makes
 * events of those that continue nothing from the capture before. The spectrum goes to record next,
 * and only then does act_on_events log, alarm, save a snapshot, start a recording or pause.
 * m_masks, m_results and m_previous share one index, so set_masks replaces them together. Option
 * changes arrive through app_changed, which the constructor also calls once to load the current
 * values.
 */
#include "monitor/monitor.h"

#include "core/controller.h"
#include "io/data_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcMonitor, "monitor")

namespace {

// Failing points this close together belong to one stretch, and a stretch this close to one of
// the previous capture continues it: a burst's edge that wobbles by a point is not a new event.
constexpr int STRETCH_SLACK = 2;
// Retention is applied at most this often (ms).
constexpr qint64 RETENTION_INTERVAL_MS = 3'600'000;
// The most spectra kept for a recording that starts before the failure.
constexpr int MOST_SPECTRA_BEFORE = 1000;

QString stamp(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString("yyyyMMdd-HHmmss-zzz");
}

} // namespace

// The controller becomes the parent, which is what lets of() find the monitor. The closing
// app_changed call names both options by hand because the signal only reports later changes; the
// store is not open yet, so no mask change is logged here.
Monitor::Monitor(SpecAController* controller)
    : QObject(controller), m_controller(controller),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }) {
    setObjectName(QStringLiteral("monitor"));
    connect(controller, &SpecAController::capture_receive, this, &Monitor::capture_received);
    connect(controller, &SpecAController::app_change, this, &Monitor::app_changed);
    // Another source: what failed before is no longer there to continue.
    connect(controller, &SpecAController::device_change, this, [this] {
        for (auto& stretches : m_previous)
            stretches.clear();
    });
    m_output_folder = controller->default_recordings_directory;
    app_changed(controller->app_options(),
                {QStringLiteral("limit_masks"), QStringLiteral("occupancy")});
}

// The controller is being destroyed around its children: nothing here may ask it anything.
Monitor::~Monitor() {
    store_occupancy();
    if (m_recording)
        m_recording->close();
}

Monitor* Monitor::of(const QObject* controller) {
    return controller ? controller->findChild<Monitor*>(QString(), Qt::FindDirectChildrenOnly)
                      : nullptr;
}

bool Monitor::open_history(const QString& target, const QString& folder, QString* error) {
    const QString where = target.trimmed().isEmpty()
                              ? QDir(folder).filePath(QStringLiteral("history.sqlite"))
                              : target;
    const bool opened = m_store.open(where, error);
    // Zero lies more than an hour before any present-day clock reading, so the next judged capture
    // applies retention to the newly opened history at once.
    m_last_retention = 0;
    emit history_change();
    return opened;
}

// Returns the label kept by note_source instead of asking the controller, so store_occupancy can
// still use it from the destructor.
QString Monitor::analyzer() const {
    return m_analyzer;
}

// During playback the file name replaces the device identifier, so events found in a recording are
// not filed under the analyzer. A direct call of judge does not come through here and keeps the
// last label.
void Monitor::note_source() {
    const SpecAStatePtr state = m_controller->state();
    QString id = state ? state->device_identifier() : QString();
    if (m_controller->playing_from_file)
        id = QStringLiteral("recording %1")
                 .arg(QFileInfo(m_controller->playback_filename).fileName());
    m_analyzer = id.isEmpty() ? QStringLiteral("none") : id;
}

QString Monitor::recording_file() const {
    return m_recording ? m_recording->file_name() : QString();
}

void Monitor::app_changed(const OptionMap& state, const QStringList& changed) {
    if (changed.contains(QStringLiteral("limit_masks"))) {
        set_masks(state.value("limit_masks").toString());
        if (m_store.is_open())
            m_store.add_mask_change(m_clock(), analyzer(), state.value("limit_masks").toString());
    }
    if (changed.contains(QStringLiteral("occupancy"))) {
        // Must come before set_settings, which resets the meter: finished minutes still waiting
        // there would be lost, and their channel numbers only make sense with the old plan.
        store_occupancy();
        OccupancySettings settings;
        QString error;
        if (!occupancy_from_text(state.value("occupancy").toString(), &settings, &error))
            qCWarning(lcMonitor).noquote() << "occupancy settings ignored:" << error;
        m_occupancy.set_settings(settings);
        emit occupancy_change();
    }
}

// Text that does not parse leaves no masks at all rather than the old ones. Rebuilding the results
// zeroes the fail counts, and with the previous stretches gone a signal that is still failing
// becomes a new event.
void Monitor::set_masks(const QString& text) {
    QVector<LimitMask> masks;
    QString error;
    if (!limit_masks_from_text(text, &masks, &error)) {
        qCWarning(lcMonitor).noquote() << "limit masks ignored:" << error;
        masks.clear();
    }
    m_masks = masks;
    m_results = QVector<MaskResult>(m_masks.size());
    m_previous = QVector<QVector<Stretch>>(m_masks.size());
    emit verdict_change();
}

void Monitor::acknowledge() {
    if (m_store.is_open())
        m_store.acknowledge_all();
    m_alarm_count = 0;
    m_controller->emit_warning({{"limit_alarm_count", qlonglong(0)}});
    emit events_acknowledged();
}

void Monitor::capture_received(const SpecAStatePtr& state, const QVector<double>& freq,
                               const DataPacket*, const QVector<double>& power, const UsableBins*,
                               const QVariant&) {
    m_mode = state ? state->rfe_mode() : QString();
    note_source();
    judge(freq, power);
}

void Monitor::judge(const QVector<double>& freq, const QVector<double>& power) {
    const qint64 now = m_clock();
    m_last_freq = freq;
    m_last_power = power;
    const OptionMap& app = m_controller->app_options();

    QVector<HistoryEvent> fresh;
    for (int m = 0; m < m_masks.size(); ++m) {
        const LimitMask& mask = m_masks[m];
        MaskResult& result = m_results[m];
        result.lines.resize(mask.lines.size());
        result.line_fail_counts.resize(mask.lines.size());
        for (int l = 0; l < mask.lines.size(); ++l) {
            // Lines are judged even when the mask is disabled, which keeps the per-line results
            // current; the failure is then not counted and combine gets no lines.
            result.lines[l] = mask.judge_line(l, freq, power);
            if (mask.enabled && result.lines[l].judged && !result.lines[l].pass)
                ++result.line_fail_counts[l];
        }
        result.verdict = LimitMask::combine(mask.enabled ? result.lines : QVector<LimitVerdict>{},
                                            std::min(freq.size(), power.size()));
        result.judged_once = true;
        if (result.verdict.judged && !result.verdict.pass)
            ++result.fail_count;

        // The failing stretches of this capture; one that touches none of the last capture's is a
        // new event.
        QVector<Stretch> stretches;
        const QVector<bool>& failing = result.verdict.failing;
        for (int i = 0; i < failing.size(); ++i) {
            if (!failing[i])
                continue;
            // After a failing point 10, one at 13 still joins the stretch (13 - 10 = 3, two
            // passing points between), while one at 14 starts another.
            if (!stretches.isEmpty() && i - stretches.back().last <= STRETCH_SLACK + 1)
                stretches.back().last = i;
            else
                stretches.append({i, i, 0.0, 0.0});
        }
        // Mean spacing of the axis, which turns the slack from points into Hz. With 101 points
        // from 100 to 101 MHz the step is 10 kHz, so a stretch over points 40 to 42 is widened to
        // 100.38 to 100.44 MHz. A single point gives no widening.
        const double step =
            freq.size() > 1 ? (freq.back() - freq.front()) / (freq.size() - 1) : 0.0;
        for (Stretch& s : stretches) {
            s.low = freq[s.first] - STRETCH_SLACK * step;
            s.high = freq[s.last] + STRETCH_SLACK * step;
        }
        for (const Stretch& s : stretches) {
            // Two ranges overlap when each starts before the other ends. Both carry the slack, so
            // after a stretch ending at 100.44 MHz, one starting at point 45 of the same axis (low
            // edge 100.43 MHz) continues it.
            const bool continues =
                std::any_of(m_previous[m].begin(), m_previous[m].end(),
                            [&](const Stretch& p) { return s.low <= p.high && p.low <= s.high; });
            if (continues)
                continue;
            // The worst point of the stretch: the furthest beyond its line.
            HistoryEvent e;
            e.time_ms = now;
            e.analyzer = analyzer();
            e.mask = mask.name.isEmpty() ? QStringLiteral("mask %1").arg(m + 1) : mask.name;
            e.trace = mask.trace;
            // Infinity lets the first finite margin win; the search keeps the smallest over the
            // stretch's points and the enabled lines. If it stays infinite, nothing could be
            // measured and no event is made.
            e.margin = std::numeric_limits<double>::infinity();
            for (int i = s.first; i <= s.last; ++i) {
                for (int l = 0; l < result.lines.size(); ++l) {
                    const LimitLine& line = mask.lines[l];
                    if (!line.enabled)
                        continue;
                    const double limit = line.limit_at(freq[i], mask.ref_freq, mask.ref_level);
                    if (!std::isfinite(limit) || !std::isfinite(power[i]))
                        continue;
                    const double margin =
                        line.type == LimitLine::Type::Upper ? limit - power[i] : power[i] - limit;
                    if (margin < e.margin) {
                        e.margin = margin;
                        e.freq = freq[i];
                        e.level = power[i];
                    }
                }
            }
            if (std::isfinite(e.margin))
                fresh.append(e);
        }
        // Continuing stretches are kept too, so a long failure makes one event even if it drifts.
        // One capture without it ends the chain, and the next failure there is a new event.
        m_previous[m] = stretches;
    }

    // Comes before act_on_events so that m_before already ends with the failing spectrum when a
    // recording starts: with 10 spectra kept, the file opens with up to nine earlier ones and this
    // one.
    record({freq, power, m_mode, now}, now);
    if (!fresh.isEmpty())
        act_on_events(fresh, now);

    if (m_occupancy.add(now, freq, power)) {
        store_occupancy();
        emit occupancy_change();
    }

    if (m_store.is_open() && now - m_last_retention >= RETENTION_INTERVAL_MS) {
        // Set before the attempt, so a failing retention is tried again after an hour and not on
        // every capture.
        m_last_retention = now;
        if (!m_store.apply_retention(now, app.value("history_retention_days").toInt()))
            emit history_failed(m_store.last_error());
    }
    emit verdict_change();
}

void Monitor::act_on_events(const QVector<HistoryEvent>& events, qint64 now) {
    const OptionMap& app = m_controller->app_options();
    for (HistoryEvent e : events) {
        if (app.value("limit_log", true).toBool() && m_store.is_open() && !m_store.add_event(&e))
            emit history_failed(m_store.last_error());
        qCInfo(lcMonitor).noquote() << "limit event" << e.mask << e.freq << e.level << e.margin;
        emit event_logged(e);
    }
    if (app.value("limit_alarm", true).toBool()) {
        m_alarm_count += events.size();
        m_controller->emit_warning({{"limit_alarm_count", qlonglong(m_alarm_count)}});
    }
    if (app.value("limit_snapshot").toBool() && !m_last_freq.isEmpty()) {
        QDir().mkpath(m_output_folder);
        const QString base = QDir(m_output_folder).filePath("limit-" + stamp(now));
        // QSaveFile puts the file in place only on commit, so a failed write leaves no half CSV,
        // and the window is asked for its picture once the CSV exists.
        QSaveFile csv(base + ".csv");
        if (csv.open(QIODevice::WriteOnly | QIODevice::Text)) {
            QTextStream out(&csv);
            out << "frequency_hz,power_dbm\n";
            for (int i = 0; i < std::min(m_last_freq.size(), m_last_power.size()); ++i)
                out << QString::number(m_last_freq[i], 'f', 3) << ','
                    << QString::number(m_last_power[i], 'g', 10) << '\n';
            // QTextStream buffers; without the flush the last lines could be missing from the
            // committed file.
            out.flush();
            if (csv.commit()) {
                if (m_store.is_open())
                    m_store.add_snapshot(events.front().id, now, base + ".png", base + ".csv");
                emit snapshot_wanted(events.front().id, base);
            }
        }
    }
    if (app.value("limit_record").toBool())
        start_recording(now);
    if (app.value("limit_pause").toBool())
        m_controller->set_pause_capture_mode();
}

void Monitor::start_recording(qint64 now) {
    const double seconds =
        m_controller->app_options().value("limit_record_seconds", 10.0).toDouble();
    // Set before the check for an open recording, so a new event pushes the end out: 10 s gives
    // now + 10000. Negative seconds count as 0.
    m_recording_until = now + static_cast<qint64>(std::max(0.0, seconds) * 1000.0);
    if (m_recording)
        return; // a failure during the recording lengthens it
    QDir().mkpath(m_output_folder);
    const QString name = QDir(m_output_folder).filePath("csv-limit-" + stamp(now) + ".csv");
    const SpecAStatePtr state = m_controller->state();
    // Held in a local until it has opened; on failure m_recording stays null and the next event
    // can try again.
    auto writer = std::make_unique<CSVWriter>(name, state ? state->device_identifier() : QString(),
                                              false, QStringLiteral("limit failure"));
    if (!writer->is_open()) {
        qCWarning(lcMonitor).noquote() << "no recording:" << writer->error_string();
        return;
    }
    // Oldest first, so the file runs in time order. Empty spectra are skipped because front() and
    // back() need an element; 1500 ms is written as 1500000 microseconds.
    for (const Spectrum& s : m_before)
        if (!s.freq.isEmpty())
            writer->write_data(s.mode, s.freq.front(), s.freq.back(), s.power, s.time_ms * 1000);
    m_recording = std::move(writer);
}

void Monitor::record(const Spectrum& spectrum, qint64 now) {
    const int keep =
        std::clamp(m_controller->app_options().value("limit_record_before", 10).toInt(), 0,
                   MOST_SPECTRA_BEFORE);
    if (m_recording) {
        if (!spectrum.freq.isEmpty())
            m_recording->write_data(spectrum.mode, spectrum.freq.front(), spectrum.freq.back(),
                                    spectrum.power, spectrum.time_ms * 1000);
        // Checked after the write, so the capture that reaches the end time is still in the file.
        if (now >= m_recording_until || m_recording->failed()) {
            m_recording->close();
            m_recording.reset();
        }
    }
    m_before.push_back(spectrum);
    while (static_cast<int>(m_before.size()) > keep)
        m_before.pop_front();
}

void Monitor::store_occupancy() {
    // Taken before the store is checked: without an open history the finished minutes are dropped
    // instead of piling up in the meter.
    const QVector<OccupancyMeter::Interval> finished = m_occupancy.take_finished();
    if (finished.isEmpty() || !m_store.is_open())
        return;
    const ChannelPlan& plan = m_occupancy.settings().plan;
    QVector<HistoryOccupancy> rows;
    for (const auto& i : finished) {
        HistoryOccupancy o;
        o.analyzer = analyzer();
        o.channel = i.channel;
        o.center = i.channel < plan.count() ? plan.centers[i.channel] : 0.0;
        o.width = i.channel < plan.count() ? plan.widths[i.channel] : 0.0;
        o.start_ms = i.start_ms;
        o.end_ms = i.end_ms;
        o.captures = i.captures;
        o.occupied = i.occupied;
        o.observed_ms = std::llround(i.observed_ms);
        o.occupied_ms = std::llround(i.occupied_ms);
        o.threshold = m_occupancy.last_threshold();
        rows.append(o);
    }
    if (!m_store.add_occupancy(rows))
        emit history_failed(m_store.last_error());
}
