/*
 * Bounds a wait by a timer; a finish() that comes before run() is remembered, so run() returns
 * true without entering the loop.
 */
#include "local_wait.h"

LocalWait::LocalWait(int timeout_ms) {
    m_limit.setSingleShot(true);
    m_limit.setInterval(timeout_ms);
    QObject::connect(&m_limit, &QTimer::timeout, &m_loop, &QEventLoop::quit);
}

void LocalWait::finish() {
    m_finished = true;
    m_loop.quit();
}

bool LocalWait::run() {
    if (m_finished)
        return true;
    m_limit.start();
    m_loop.exec();
    m_limit.stop();
    return m_finished;
}
