/*
 * Averages the newest captures in linear power: add() fixes the axis and fills a bounded queue,
 * and mean_db() answers only for that axis.
 */
#include "core/recent_spectra.h"

#include <cmath>

bool RecentSpectra::same_axis(const QVector<double>& freq) const {
    return !freq.isEmpty() && freq.size() == m_points && freq.first() == m_first &&
           freq.last() == m_last;
}

void RecentSpectra::add(const QVector<double>& freq, const QVector<double>& power) {
    if (freq.isEmpty() || freq.size() != power.size() || freq.size() > MAX_POINTS) {
        clear();
        return;
    }
    if (!same_axis(freq)) {
        // Must precede storing the new axis, since clear() zeroes m_points.
        clear();
        m_first = freq.first();
        m_last = freq.last();
        m_points = static_cast<int>(freq.size());
    }
    // The queue's shared copy keeps its buffer alive, so an equal address cannot be a new capture
    // in reused memory.
    if (!m_powers.empty() && m_powers.back().constData() == power.constData())
        return;
    m_powers.push_back(power);
    while (m_powers.size() > std::size_t(DEPTH))
        m_powers.pop_front();
}

void RecentSpectra::clear() {
    m_powers.clear();
    m_points = 0;
}

QVector<double> RecentSpectra::mean_db(const QVector<double>& freq) const {
    if (m_powers.empty() || !same_axis(freq))
        return {};
    QVector<double> sum(m_points, 0.0);
    double* s = sum.data();
    for (const QVector<double>& p : m_powers) {
        const double* v = p.constData();
        // Captures of -10 and -20 dBm sum to 0.11 mW and average to -12.6 dBm, not -15.
        for (int i = 0; i < m_points; ++i)
            s[i] += std::pow(10.0, v[i] / 10.0);
    }
    const double n = static_cast<double>(m_powers.size());
    // A zero sum has no finite logarithm, so it reads -400 dBm.
    for (int i = 0; i < m_points; ++i)
        s[i] = s[i] > 0.0 ? 10.0 * std::log10(s[i] / n) : -400.0;
    return sum;
}
