#pragma once
// The history area (waterfall model, renderer and widget, persistence display) runs several test
// classes from one executable; each registers itself with REGISTER_TEST.

#include "support/test_registry.h"

#include <QObject>
#include <QRgb>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

// A lookup table whose entry i is told apart from every other: red = i.
inline QVector<QRgb> ramp_table() {
    QVector<QRgb> t(256);
    for (int i = 0; i < 256; ++i)
        t[i] = qRgb(i, 255 - i, 40);
    return t;
}

// A row of n equal values.
inline QVector<double> flat(int n, double v) {
    return QVector<double>(n, v);
}
