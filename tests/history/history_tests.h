#pragma once
// The history area (waterfall model, renderer and widget, persistence display) runs several test
// classes from one executable; each registers itself here and main.cpp runs them in turn.

#include <QObject>
#include <QRgb>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

struct HistoryTest {
    const char* name;
    std::function<std::unique_ptr<QObject>()> make;
};

inline std::vector<HistoryTest>& history_tests() {
    static std::vector<HistoryTest> tests;
    return tests;
}

inline int register_history_test(const char* name, std::function<std::unique_ptr<QObject>()> make) {
    history_tests().push_back({name, std::move(make)});
    return static_cast<int>(history_tests().size());
}

#define REGISTER_HISTORY_TEST(Class)                                                               \
    static const int registered_##Class =                                                          \
        register_history_test(#Class, [] { return std::make_unique<Class>(); })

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
