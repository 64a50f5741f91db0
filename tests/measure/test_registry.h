#pragma once
// The measure area runs several test classes from one executable; each class registers itself
// here and main.cpp runs them in turn.

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

struct RegisteredTest {
    const char* name;
    std::function<std::unique_ptr<QObject>()> make;
};

inline std::vector<RegisteredTest>& registered_tests() {
    static std::vector<RegisteredTest> tests;
    return tests;
}

inline int register_test(const char* name, std::function<std::unique_ptr<QObject>()> make) {
    registered_tests().push_back({name, std::move(make)});
    return static_cast<int>(registered_tests().size());
}

#define REGISTER_MEASURE_TEST(Class)                                                               \
    static const int registered_##Class =                                                          \
        register_test(#Class, [] { return std::make_unique<Class>(); })
