#pragma once
// The last few captures of one trace on one frequency axis, kept so that a peak search can tell
// a signal that stays from a maximum of the noise that one capture happened to show. Powers in
// dBm per point. Not thread-safe: one owner, one thread.

#include <QVector>

#include <deque>

class RecentSpectra {
public:
    // Captures kept, and the largest trace kept at all (larger ones cost more than they tell).
    static constexpr int DEPTH = 8;
    static constexpr int MAX_POINTS = 262144;

    // Takes a capture. A new axis (first, last frequency or point count) starts afresh; the same
    // buffer handed twice (a paused trace) counts once.
    void add(const QVector<double>& freq, const QVector<double>& power);
    void clear();
    int count() const { return static_cast<int>(m_powers.size()); }
    // The mean power (dBm) of the kept captures, point by point, when they lie on `freq`'s axis;
    // empty otherwise.
    QVector<double> mean_db(const QVector<double>& freq) const;

private:
    bool same_axis(const QVector<double>& freq) const;

    std::deque<QVector<double>> m_powers;
    double m_first = 0.0;
    double m_last = 0.0;
    int m_points = 0;
};
