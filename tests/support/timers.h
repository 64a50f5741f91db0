#pragma once
// Test support: waiting for pending single-shot timers by their order instead of by the clock.
// GUI thread only.

#include <QTimer>
#include <QtTest>

// Runs the event loop until every single-shot timer of at most `ms` that was started before the
// call has fired (timers fire in the order they fall due), so that a test can check that a
// pending edit or step did nothing more. A loaded machine only makes it take longer; false only
// when the event loop stalls for a minute.
[[nodiscard]] inline bool pass_timers(int ms) {
    bool fired = false;
    QTimer::singleShot(ms, Qt::PreciseTimer, [&fired] { fired = true; });
    return QTest::qWaitFor([&fired] { return fired; }, 60000 + ms);
}
