#pragma once
// Test areas that run several test classes from one executable: each class registers itself
// with REGISTER_TEST and the area's main() runs them in turn through run_registered_tests().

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

#define REGISTER_TEST(Class)                                                                       \
    static const int registered_##Class =                                                          \
        register_test(#Class, [] { return std::make_unique<Class>(); })
