#pragma once
// Channel occupancy: the share of time a channel's power stood above a threshold (each capture's
// verdict holding until the next), per minute and per clock hour. A channel's power is the sum of
// its points (dBm). The threshold is a fixed power (dBm) or rides a given number of dB above the
// noise the channel would hold: the noise floor of the capture (the median of the points inside the
// plan, which stays on the noise while fewer than half of them carry signals) times the channel's
// points. Judging power rather than the highest point keeps noise peaks, which stand some 10 dB
// over the median in a channel of a thousand points, from counting as signals. Times are UTC
// milliseconds since the epoch, frequencies Hz. Pure bookkeeping; one thread at a time.

#include <QJsonObject>
#include <QString>
#include <QVector>

#include <deque>

struct ChannelPlan {
    QVector<double> centers; // Hz
    QVector<double> widths;  // Hz
    int count() const { return static_cast<int>(centers.size()); }
    static ChannelPlan regular(double first_center, double width, int count);
};

struct OccupancySettings {
    ChannelPlan plan;
    bool noise_riding = false;
    double threshold = -80.0;  // dBm, when fixed
    double above_noise = 10.0; // dB, when riding the noise

    QJsonObject to_json() const;
    // The plan is either {"first", "width", "count"} or a "channels" list of [center, width].
    static bool from_json(const QJsonObject& object, OccupancySettings* settings, QString* error);
};

// The app option "occupancy" holds the settings as compact JSON text (empty: no measurement).
QString occupancy_to_text(const OccupancySettings& settings);
bool occupancy_from_text(const QString& text, OccupancySettings* settings, QString* error);

class OccupancyMeter {
public:
    // A finished or running count of one channel over one interval.
    struct Interval {
        int channel = 0;
        qint64 start_ms = 0; // interval start (a whole minute or hour)
        qint64 end_ms = 0;   // start + length
        int captures = 0;
        int occupied = 0;
        // Time each verdict held (from its capture to the next one), ms: the share is of time,
        // so a pace that changes with what is received (a busy spectrum processed faster or
        // slower) does not tilt it. Without time yet (a single capture) it is of captures.
        double observed_ms = 0.0;
        double occupied_ms = 0.0;
        double share() const {
            if (observed_ms > 0.0)
                return occupied_ms / observed_ms;
            return captures > 0 ? double(occupied) / captures : 0.0;
        }
    };

    static constexpr qint64 MINUTE_MS = 60'000;
    static constexpr qint64 HOUR_MS = 3'600'000;
    // A gap longer than this many recent paces is not watched time; the pace is a running mean
    // that moves this far towards each new gap.
    static constexpr double GAP_PACES = 4.0;
    static constexpr double PACE_WEIGHT = 0.25;

    void set_settings(const OccupancySettings& settings);
    const OccupancySettings& settings() const { return m_settings; }
    // Counts one capture; false when no plan is set or the capture does not reach the plan. The
    // previous capture's verdict holds until this one's time (utc_ms), unless the gap is far
    // longer than the recent pace (a pause or an outage: time nobody watched).
    bool add(qint64 utc_ms, const QVector<double>& freq, const QVector<double>& power);
    // The threshold (dBm of channel power) the last capture judged each channel by (the first
    // channel's for last_threshold()), and each channel's verdict.
    double last_threshold() const { return m_thresholds.isEmpty() ? 0.0 : m_thresholds.front(); }
    const QVector<double>& last_thresholds() const { return m_thresholds; }
    const QVector<bool>& last_occupied() const { return m_last; }
    // The running minute and hour per channel; the last verdict counts for one recent pace.
    QVector<Interval> current_minute() const { return with_last(m_minute); }
    QVector<Interval> current_hour() const { return with_last(m_hour); }
    // Every capture since the settings were set (start_ms the first capture's time).
    QVector<Interval> since_start() const { return with_last(m_total); }
    // Minutes that ended since the last call (oldest first), for the store.
    QVector<Interval> take_finished();
    // The last `keep` finished minutes per channel plus the running one, oldest first: rows of
    // per-channel shares for a time x channel map.
    QVector<QVector<double>> minute_history() const;
    void set_history_length(int minutes) { m_keep = std::max(1, minutes); }
    void reset();

private:
    void roll(qint64 utc_ms);
    void hold_last(qint64 utc_ms);
    QVector<Interval> with_last(QVector<Interval> intervals) const;
    static qint64 floor_to(qint64 t, qint64 step);

    OccupancySettings m_settings;
    QVector<Interval> m_minute, m_hour, m_total;
    QVector<Interval> m_finished;
    std::deque<QVector<double>> m_history;
    QVector<bool> m_last;
    QVector<double> m_thresholds;
    qint64 m_last_ms = -1;  // time of the last capture counted
    double m_pace_ms = 0.0; // recent time between captures (a running mean)
    int m_keep = 120;
};
