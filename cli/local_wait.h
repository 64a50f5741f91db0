#pragma once
// LocalWait: runs the thread's event loop until a result arrives or a time limit passes, so a
// command-line run can wait for the device library's callbacks. Thread that created it only.

#include <QEventLoop>
#include <QTimer>

class LocalWait {
public:
    explicit LocalWait(int timeout_ms);
    LocalWait(const LocalWait&) = delete;
    LocalWait& operator=(const LocalWait&) = delete;

    // Ends the wait (the result is in).
    void finish();
    bool finished() const { return m_finished; }
    // Waits for finish(); false when the time limit passed first.
    bool run();

private:
    QEventLoop m_loop;
    QTimer m_limit;
    bool m_finished = false;
};
