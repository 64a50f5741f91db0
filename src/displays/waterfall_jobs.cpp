// The rendering thread's jobs and their queue (declared in waterfall_renderer.h).

#include "displays/waterfall_renderer.h"

#include <iterator>

WaterfallJob WaterfallJob::make_action(std::function<void()> f) {
    WaterfallJob j;
    j.kind = Kind::Action;
    j.action = std::move(f);
    return j;
}

WaterfallJob WaterfallJob::make_row(const WaterfallRow& r) {
    WaterfallJob j;
    j.kind = Kind::Row;
    j.row = r;
    return j;
}

WaterfallJob WaterfallJob::make_image(const WaterfallMatrix& m, const QVector<double>& t,
                                      const QVector<double>& x) {
    WaterfallJob j;
    j.kind = Kind::Image;
    j.image = m;
    j.times = t;
    j.x = x;
    return j;
}

WaterfallJob WaterfallJob::make_rows_image(std::vector<WaterfallRow> rows, int width,
                                           const QVector<double>& x) {
    WaterfallJob j;
    j.kind = Kind::ModelImage;
    j.rows = std::move(rows);
    j.width = width;
    j.x = x;
    return j;
}

WaterfallJob WaterfallJob::make_no_data() {
    WaterfallJob j;
    j.kind = Kind::NoData;
    return j;
}

void WaterfallJobQueue::push(WaterfallJob job) {
    QMutexLocker locker(&m_mutex);
    m_jobs.push_back(std::move(job));
    m_nonempty.wakeAll();
}

void WaterfallJobQueue::push_row(WaterfallJob job, int keep) {
    QMutexLocker locker(&m_mutex);
    m_jobs.push_back(std::move(job));
    keep = std::max(1, keep);
    auto run_begin = m_jobs.end();
    int run = 0;
    while (run_begin != m_jobs.begin() && std::prev(run_begin)->kind == WaterfallJob::Kind::Row) {
        --run_begin;
        ++run;
    }
    if (run > keep) {
        m_jobs.erase(run_begin, run_begin + (run - keep));
        run = keep;
    }
    // A queued row may bring its whole capture; only the newest need it (the others are drawn
    // from their reduced values), so a lagging renderer never holds a screenful of captures.
    constexpr int WITH_SOURCE = 2;
    int k = 0;
    for (auto it = m_jobs.end(); it != m_jobs.begin() && k < run;) {
        --it;
        if (++k > WITH_SOURCE)
            it->row.source = QVector<double>();
    }
    m_nonempty.wakeAll();
}

void WaterfallJobQueue::replace(std::vector<WaterfallJob> jobs) {
    QMutexLocker locker(&m_mutex);
    // Pending rows and images are superseded; a pending resize is not, or the frames would keep
    // the old size until the next one.
    std::deque<WaterfallJob> kept;
    for (WaterfallJob& j : m_jobs)
        if (j.kind == WaterfallJob::Kind::Action)
            kept.push_back(std::move(j));
    m_jobs = std::move(kept);
    for (WaterfallJob& j : jobs)
        m_jobs.push_back(std::move(j));
    m_nonempty.wakeAll();
}

std::vector<WaterfallJob> WaterfallJobQueue::take_all(bool block,
                                                      const std::atomic<bool>* keep_waiting) {
    QMutexLocker locker(&m_mutex);
    while (block && m_jobs.empty() && (!keep_waiting || keep_waiting->load()))
        m_nonempty.wait(&m_mutex);
    std::vector<WaterfallJob> out;
    out.reserve(m_jobs.size());
    for (WaterfallJob& j : m_jobs)
        out.push_back(std::move(j));
    m_jobs.clear();
    return out;
}

void WaterfallJobQueue::wake_all() {
    QMutexLocker locker(&m_mutex);
    m_nonempty.wakeAll();
}

int WaterfallJobQueue::size() const {
    QMutexLocker locker(&m_mutex);
    return static_cast<int>(m_jobs.size());
}
