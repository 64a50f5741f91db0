#pragma once
// Our code beside its limit in the same run: the minimum CPU time per call of each over six
// interleaved rounds (so a burst of load on the shared machine hits both alike), reported as
// benchmark counters us, limit_us and x_limit (ours divided by the limit).

#include <benchmark/benchmark.h>

#include <QEvent>
#include <QObject>

#include <algorithm>
#include <ctime>
#include <limits>

struct LimitFigures {
    double ours_s = 0.0;
    double limit_s = 0.0;
};

inline double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU seconds per call of f, over calls repeated for about round_s.
template <class F> double per_call(F& f, int calls) {
    const double t0 = thread_cpu_seconds();
    for (int i = 0; i < calls; ++i)
        f();
    return (thread_cpu_seconds() - t0) / calls;
}

template <class F> int calls_for(F& f, double round_s) {
    f(); // warm
    int calls = 1;
    for (;;) {
        const double t0 = thread_cpu_seconds();
        for (int i = 0; i < calls; ++i)
            f();
        const double t = thread_cpu_seconds() - t0;
        if (t >= round_s / 4 || calls >= (1 << 24))
            return std::max(1, int(calls * round_s / std::max(t, 1e-9)));
        calls *= 4;
    }
}

template <class F, class G>
LimitFigures interleaved_rounds(F ours, G limit, int rounds = 6, double round_s = 0.03) {
    const int n_ours = calls_for(ours, round_s);
    const int n_limit = calls_for(limit, round_s);
    LimitFigures r{std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::infinity()};
    for (int i = 0; i < rounds; ++i) {
        r.ours_s = std::min(r.ours_s, per_call(ours, n_ours));
        r.limit_s = std::min(r.limit_s, per_call(limit, n_limit));
    }
    return r;
}

inline void report_limit(benchmark::State& state, const LimitFigures& f) {
    state.counters["us"] = f.ours_s * 1e6;
    state.counters["limit_us"] = f.limit_s * 1e6;
    state.counters["x_limit"] = f.limit_s > 0 ? f.ours_s / f.limit_s : 0.0;
}

// Counts the events of one type that reach the widgets it filters (installed on one widget, or
// on the application for all of them).
class EventCounter : public QObject {
public:
    explicit EventCounter(QEvent::Type type) : m_type(type) {}
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == m_type && watched->isWidgetType())
            ++count;
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type m_type;
};
