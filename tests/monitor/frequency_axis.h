#pragma once
// The monitor tests' capture axes: evenly spaced frequencies, Hz.

#include <QVector>

// n frequencies from start, step apart.
inline QVector<double> frequency_axis(double start, double step, int n) {
    QVector<double> f(n);
    for (int i = 0; i < n; ++i)
        f[i] = start + i * step;
    return f;
}
