/*
 * Measures for how much of the time each channel of a plan carries power above a threshold. add
 * turns one spectrum into an occupied flag per channel, has hold_last credit the time since the
 * previous capture to that capture's flags, then calls roll to close a past minute or hour before
 * counting the new capture. Finished minutes wait in m_finished until take_finished collects them.
 * Intervals and flags are indexed by channel, so new settings clear them. Settings travel as
 * compact JSON, with an empty text for an empty plan.
 */
#include "monitor/occupancy.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>

// The width is also the spacing, so neighbours share an edge: a first centre of 100 MHz, a width
// of 1 MHz and a count of 3 give centres 100, 101 and 102 MHz, and 100.5 MHz belongs to both of
// the first two channels.
ChannelPlan ChannelPlan::regular(double first_center, double width, int count) {
    ChannelPlan plan;
    for (int i = 0; i < count; ++i) {
        plan.centers.append(first_center + i * width);
        plan.widths.append(width);
    }
    return plan;
}

QJsonObject OccupancySettings::to_json() const {
    QJsonArray channels;
    for (int i = 0; i < plan.count(); ++i)
        channels.append(QJsonArray{plan.centers[i], plan.widths[i]});
    return QJsonObject{{"channels", channels},
                       {"noise_riding", noise_riding},
                       {"threshold", threshold},
                       {"above_noise", above_noise}};
}

// Reads either a list of [centre, width] pairs or first, width and count; the list wins when both
// are present, and neither gives an empty plan. Everything is built in s and copied out at the
// end, so a failure leaves *settings as it was.
bool OccupancySettings::from_json(const QJsonObject& object, OccupancySettings* settings,
                                  QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    OccupancySettings s;
    constexpr int MOST_CHANNELS = 10000;
    if (object.contains("channels")) {
        for (const QJsonValue& value : object.value("channels").toArray()) {
            const QJsonArray pair = value.toArray();
            const double c = pair.size() == 2 ? pair[0].toDouble(NAN) : NAN;
            const double w = pair.size() == 2 ? pair[1].toDouble(NAN) : NAN;
            if (!std::isfinite(c) || !std::isfinite(w) || w <= 0.0)
                return fail(QStringLiteral("a channel is not a centre and a positive width"));
            s.plan.centers.append(c);
            s.plan.widths.append(w);
        }
    } else if (object.contains("first")) {
        const double first = object.value("first").toDouble(NAN);
        const double width = object.value("width").toDouble(NAN);
        const int count = object.value("count").toInt(-1);
        if (!std::isfinite(first) || !std::isfinite(width) || width <= 0.0 || count < 1)
            return fail(
                QStringLiteral("the channel plan needs a first centre, a width and a count"));
        // Checked before regular builds the lists, so a huge count costs nothing; the later check
        // covers plans given pair by pair.
        if (count > MOST_CHANNELS)
            return fail(QStringLiteral("the plan has more than %1 channels").arg(MOST_CHANNELS));
        s.plan = ChannelPlan::regular(first, width, count);
    }
    if (s.plan.count() > MOST_CHANNELS)
        return fail(QStringLiteral("the plan has more than %1 channels").arg(MOST_CHANNELS));
    s.noise_riding = object.value("noise_riding").toBool(false);
    s.threshold = object.value("threshold").toDouble(-80.0);
    s.above_noise = object.value("above_noise").toDouble(10.0);
    if (!std::isfinite(s.threshold) || !std::isfinite(s.above_noise))
        return fail(QStringLiteral("the threshold is not a number"));
    *settings = s;
    return true;
}

QString occupancy_to_text(const OccupancySettings& settings) {
    if (settings.plan.count() == 0)
        return {};
    return QString::fromUtf8(QJsonDocument(settings.to_json()).toJson(QJsonDocument::Compact));
}

bool occupancy_from_text(const QString& text, OccupancySettings* settings, QString* error) {
    if (text.trimmed().isEmpty()) {
        *settings = OccupancySettings{};
        return true;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = QStringLiteral("the occupancy settings are not a JSON object");
        return false;
    }
    return OccupancySettings::from_json(doc.object(), settings, error);
}

// The largest multiple of step not above t. % keeps the sign of t, so the second half corrects
// times before the epoch: with a step of 60000, 125000 gives 120000 and -1 gives -60000.
qint64 OccupancyMeter::floor_to(qint64 t, qint64 step) {
    return t - ((t % step) + step) % step;
}

void OccupancyMeter::set_settings(const OccupancySettings& settings) {
    m_settings = settings;
    reset();
}

void OccupancyMeter::reset() {
    m_minute.clear();
    m_hour.clear();
    m_total.clear();
    m_finished.clear();
    m_history.clear();
    m_last.clear();
    m_last_ms = -1;
    m_pace_ms = 0.0;
}

// A channel is taken to stay as the previous capture found it until the next one arrives. Nothing
// is credited without a previous capture, or when the clock stood still or ran backwards.
void OccupancyMeter::hold_last(qint64 utc_ms) {
    if (m_last_ms < 0 || m_last.size() != m_minute.size())
        return;
    const double gap = double(utc_ms - m_last_ms);
    if (gap <= 0.0)
        return;
    // The first gap has no pace to compare with; a minute bounds it.
    const bool watched = m_pace_ms > 0.0 ? gap <= GAP_PACES * m_pace_ms : gap <= MINUTE_MS;
    // A new pace (a wider sweep, say) is taken up within a few captures, so its gaps count
    // again soon; only a lone long gap is left out.
    m_pace_ms = m_pace_ms > 0.0 ? m_pace_ms + PACE_WEIGHT * (gap - m_pace_ms) : gap;
    if (!watched)
        return;
    for (int c = 0; c < m_last.size(); ++c)
        for (QVector<Interval>* v : {&m_minute, &m_hour, &m_total}) {
            Interval& i = (*v)[c];
            i.observed_ms += gap;
            if (m_last[c])
                i.occupied_ms += gap;
        }
}

// The latest capture has no gap after it yet, so it is assumed to last one pace: three captures
// 200 ms apart have 400 ms observed and show 600. This works on a copy; hold_last adds the real
// gap later.
QVector<OccupancyMeter::Interval> OccupancyMeter::with_last(QVector<Interval> intervals) const {
    if (m_pace_ms <= 0.0 || m_last.size() != intervals.size())
        return intervals;
    for (int c = 0; c < intervals.size(); ++c) {
        intervals[c].observed_ms += m_pace_ms;
        if (m_last[c])
            intervals[c].occupied_ms += m_pace_ms;
    }
    return intervals;
}

void OccupancyMeter::roll(qint64 utc_ms) {
    const int n = m_settings.plan.count();
    const qint64 minute = floor_to(utc_ms, MINUTE_MS);
    const qint64 hour = floor_to(utc_ms, HOUR_MS);
    // Any other start closes the minute, also an earlier one after the clock was set back. Minutes
    // without captures leave no row, so neighbouring rows of m_history need not be neighbouring
    // minutes. Only minutes go to m_finished; a past hour is just cleared.
    if (!m_minute.isEmpty() && m_minute.front().start_ms != minute) {
        QVector<double> row;
        for (const Interval& i : m_minute) {
            m_finished.append(i);
            row.append(i.share());
        }
        m_history.push_back(row);
        while (static_cast<int>(m_history.size()) > m_keep)
            m_history.pop_front();
        m_minute.clear();
    }
    if (!m_hour.isEmpty() && m_hour.front().start_ms != hour)
        m_hour.clear();
    if (m_minute.isEmpty())
        for (int c = 0; c < n; ++c)
            m_minute.append({c, minute, minute + MINUTE_MS});
    if (m_hour.isEmpty())
        for (int c = 0; c < n; ++c)
            m_hour.append({c, hour, hour + HOUR_MS});
}

// Frequencies must ascend, as the bisection relies on it. False means the capture was not counted:
// those returns all come before hold_last, so the intervals, the pace and the last flags are
// untouched.
bool OccupancyMeter::add(qint64 utc_ms, const QVector<double>& freq, const QVector<double>& power) {
    const ChannelPlan& plan = m_settings.plan;
    const int n = plan.count();
    const int points = std::min(freq.size(), power.size());
    if (n == 0 || points == 0)
        return false;
    const double* f = freq.constData();
    const double* p = power.constData();

    double floor = NAN; // dBm per point
    if (m_settings.noise_riding) {
        const double low = plan.centers.front() - plan.widths.front() / 2.0;
        const double high = plan.centers.back() + plan.widths.back() / 2.0;
        std::vector<double> inside;
        inside.reserve(points);
        for (int i = 0; i < points; ++i)
            if (f[i] >= std::min(low, high) && f[i] <= std::max(low, high) && std::isfinite(p[i]))
                inside.push_back(p[i]);
        if (inside.empty())
            return false;
        // The median stands for the noise per point because a few strong channels hardly move it,
        // as they would a mean. With an even number of points it is the upper of the two middle
        // values.
        auto mid = inside.begin() + inside.size() / 2;
        std::nth_element(inside.begin(), mid, inside.end());
        floor = *mid;
    }

    QVector<bool> occupied(n, false);
    QVector<double> thresholds(n, m_settings.threshold);
    bool reached = false;
    for (int c = 0; c < n; ++c) {
        const double low = plan.centers[c] - plan.widths[c] / 2.0;
        const double high = plan.centers[c] + plan.widths[c] / 2.0;
        // Frequencies ascend: find the channel's first point by bisection.
        const double* start = std::lower_bound(f, f + points, low);
        double power_mw = 0.0;
        int count = 0;
        // Levels add as power, not as dB: two points of -60 dBm make about -57 dBm. A non-finite
        // point adds no power but still counts as a point.
        for (const double* q = start; q < f + points && *q <= high; ++q) {
            const double v = p[q - f];
            ++count;
            if (std::isfinite(v))
                power_mw += std::pow(10.0, v / 10.0);
        }
        if (count == 0)
            continue;
        reached = true;
        // Noise summed over count points grows by 10 log10(count) dB, so the floor is raised to
        // match: -100 dBm per point, 10 points and 10 dB above noise give -80 dBm. A fixed
        // threshold is compared with the whole channel's power as it stands.
        if (m_settings.noise_riding)
            thresholds[c] = floor + 10.0 * std::log10(count) + m_settings.above_noise;
        occupied[c] = power_mw > 0.0 && 10.0 * std::log10(power_mw) > thresholds[c];
    }
    if (!reached)
        return false;
    // The gap goes to the intervals the previous capture fell in, before they roll over.
    hold_last(utc_ms);
    roll(utc_ms);
    if (m_total.isEmpty())
        for (int c = 0; c < n; ++c)
            m_total.append({c, utc_ms, utc_ms});
    for (int c = 0; c < n; ++c) {
        ++m_minute[c].captures;
        ++m_hour[c].captures;
        ++m_total[c].captures;
        m_total[c].end_ms = utc_ms;
        if (occupied[c]) {
            ++m_minute[c].occupied;
            ++m_hour[c].occupied;
            ++m_total[c].occupied;
        }
    }
    m_last = occupied;
    m_last_ms = utc_ms;
    m_thresholds = thresholds;
    return true;
}

QVector<OccupancyMeter::Interval> OccupancyMeter::take_finished() {
    QVector<Interval> out;
    out.swap(m_finished);
    return out;
}

// The running minute comes last, completed by with_last, so the result can hold one row more than
// m_keep.
QVector<QVector<double>> OccupancyMeter::minute_history() const {
    QVector<QVector<double>> rows(m_history.begin(), m_history.end());
    if (!m_minute.isEmpty()) {
        QVector<double> row;
        for (const Interval& i : with_last(m_minute))
            row.append(i.share());
        rows.append(row);
    }
    return rows;
}
