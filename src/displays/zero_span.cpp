/*
 * Keeps the curve of centre power over time. add() clears the history when a time stamp runs
 * backwards, appends the new point, drops the oldest if the window is exceeded and then derives
 * the elapsed times, so the three lists stay equally long.
 */
#include "zero_span.h"

#include <algorithm>
#include <cmath>
#include <limits>

double ZeroSpanHistory::centre_peak(const QVector<double>& power) {
    const int n = power.size();
    if (n == 0)
        return std::numeric_limits<double>::quiet_NaN();
    const int first = std::max(0, n / 2 - CENTRE_BINS / 2);
    const int last = std::min(n - 1, n / 2 + CENTRE_BINS / 2 - 1);
    const double* p = power.constData();
    return *std::max_element(p + first, p + last + 1);
}

double ZeroSpanHistory::packet_time(qint64 tsi, qint64 tsf) {
    return static_cast<double>(tsi) + static_cast<double>(tsf) * 1e-12;
}

bool ZeroSpanHistory::add(const QVector<double>& power, const DataPacket& packet,
                          double time_span) {
    if (power.isEmpty())
        return false;
    const double t = packet_time(packet.tsi, packet.tsf);
    if (!m_time.isEmpty() && t < m_time.last())
        clear();
    m_power.append(centre_peak(power));
    m_time.append(t);
    if (m_time.last() - m_time.first() > time_span) {
        m_power.removeFirst();
        m_time.removeFirst();
    }
    // Recomputed in full on each capture, because a removed first point moves the zero: times 10,
    // 11, 12 with 10 removed become 0 and 1.
    const double oldest = m_time.first();
    m_elapsed.resize(m_time.size());
    double* e = m_elapsed.data();
    const double* ts = m_time.constData();
    for (int i = 0; i < m_time.size(); ++i)
        e[i] = ts[i] - oldest;
    return true;
}

void ZeroSpanHistory::clear() {
    m_power.clear();
    m_time.clear();
    m_elapsed.clear();
}
