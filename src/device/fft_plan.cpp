#include "device/fft_plan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

Q_LOGGING_CATEGORY(lcFftPlan, "nrx.fft")

namespace {

// The five-term flat-top window: its flat main lobe keeps a tone's level within 0.02 dB wherever
// it falls between bins, which the level accuracy of sweeps relies on.
constexpr double A0 = 0.21557895, A1 = 0.41663158, A2 = 0.277263158, A3 = 0.083578947,
                 A4 = 0.006947368;

// Measuring a large size can take FFTW many seconds; past this it settles for the best plan it
// has timed. It also bounds how long a first use of another size waits for the planner.
constexpr double MEASURE_TIME_LIMIT_S = 1.0;

struct Entry {
    int n = 0;
    bool real = true;
    // The plan callers execute: the estimate until the measured one replaces it.
    std::atomic<fftwf_plan> best{nullptr};
    bool queued = false;   // under Planner::registry
    bool measured = false; // under Planner::registry
};

// Process-wide planner state. Never destroyed: the worker may still be measuring while the
// program exits, and plans handed out must outlive every caller.
class Planner {
public:
    static Planner& instance() {
        static Planner* p = new Planner;
        return *p;
    }

    Entry* entry(int n, bool real) {
        std::lock_guard<std::mutex> lock(m_registry);
        auto& slot = m_entries[{n, real}];
        if (!slot) {
            slot = std::make_unique<Entry>();
            slot->n = n;
            slot->real = real;
        }
        return slot.get();
    }

    // The entry's current plan, making the first one if there is none yet.
    fftwf_plan plan(Entry* e) {
        if (fftwf_plan p = e->best.load(std::memory_order_acquire))
            return p;
        bool from_wisdom = false;
        {
            std::lock_guard<std::mutex> lock(m_fftw);
            if (fftwf_plan p = e->best.load(std::memory_order_acquire))
                return p;
            load_wisdom();
            // A size measured in an earlier run is planned from its wisdom at once.
            fftwf_plan p = make(e->n, e->real, FFTW_MEASURE | FFTW_WISDOM_ONLY);
            from_wisdom = p != nullptr;
            if (!p)
                p = make(e->n, e->real, FFTW_ESTIMATE);
            e->best.store(p, std::memory_order_release);
        }
        std::lock_guard<std::mutex> lock(m_registry);
        if (from_wisdom)
            e->measured = true;
        else if (m_measuring)
            queue(e);
        return e->best.load(std::memory_order_acquire);
    }

    fftwf_plan measured(Entry* e) {
        plan(e);
        std::unique_lock<std::mutex> lock(m_registry);
        if (!e->measured)
            queue(e);
        m_done.wait(lock, [e] { return e->measured; });
        return e->best.load(std::memory_order_acquire);
    }

    void set_measuring(bool on) {
        std::lock_guard<std::mutex> lock(m_registry);
        m_measuring = on;
    }

    void set_wisdom_file(const QString& path) {
        std::lock_guard<std::mutex> lock(m_fftw);
        m_wisdom_path = path;
        m_wisdom_loaded = false;
    }

private:
    Planner() : m_measuring(qEnvironmentVariable("NRX_FFTW_MEASURE") != QLatin1String("0")) {}

    static fftwf_plan make(int n, bool real, unsigned flags) {
        // Planned on scratch buffers of the alignment fftwf_malloc gives (measuring overwrites
        // them); the execute calls use fftwf_malloc'd buffers too, as the new-array interface
        // requires.
        float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * (std::size_t(n) + 2)));
        auto* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n + 2)));
        fftwf_plan p = real ? fftwf_plan_dft_r2c_1d(n, in, out, flags)
                            : fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(in), out,
                                                FFTW_FORWARD, flags);
        fftwf_free(in);
        fftwf_free(out);
        return p;
    }

    // Under m_registry.
    void queue(Entry* e) {
        if (e->queued)
            return;
        e->queued = true;
        m_queue.push_back(e);
        if (!m_worker_started) {
            m_worker_started = true;
            std::thread(&Planner::work, this).detach();
        }
        m_wake.notify_one();
    }

    // Under m_fftw.
    void load_wisdom() {
        if (m_wisdom_loaded)
            return;
        m_wisdom_loaded = true;
        if (m_wisdom_path.isNull()) {
            const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
            m_wisdom_path = dir.isEmpty() ? QString() : dir + QStringLiteral("/fftwf-wisdom");
        }
        if (m_wisdom_path.isEmpty())
            return;
        QFile f(m_wisdom_path);
        if (!f.exists())
            return;
        if (!f.open(QIODevice::ReadOnly)) {
            qCWarning(lcFftPlan) << "cannot read FFT wisdom" << m_wisdom_path << f.errorString();
            return;
        }
        // Wisdom files are a few kilobytes; anything far larger is not one of ours.
        const QByteArray text = f.read(4 << 20);
        if (!fftwf_import_wisdom_from_string(text.constData()))
            qCWarning(lcFftPlan) << "ignoring unreadable FFT wisdom in" << m_wisdom_path;
    }

    void work() {
        for (;;) {
            Entry* e = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_registry);
                m_wake.wait(lock, [this] { return !m_queue.empty(); });
                e = m_queue.front();
                m_queue.pop_front();
            }
            std::string wisdom;
            QString path;
            fftwf_plan p;
            {
                std::lock_guard<std::mutex> lock(m_fftw);
                load_wisdom();
                fftwf_set_timelimit(MEASURE_TIME_LIMIT_S);
                p = make(e->n, e->real, FFTW_MEASURE);
                fftwf_set_timelimit(FFTW_NO_TIMELIMIT);
                fftwf_export_wisdom(
                    [](char c, void* s) { static_cast<std::string*>(s)->push_back(c); }, &wisdom);
                path = m_wisdom_path;
            }
            if (p)
                e->best.store(p, std::memory_order_release);
            {
                std::lock_guard<std::mutex> lock(m_registry);
                e->measured = true;
            }
            m_done.notify_all();
            if (p)
                save_wisdom(path, wisdom);
        }
    }

    static void save_wisdom(const QString& path, const std::string& wisdom) {
        if (path.isEmpty() || wisdom.empty())
            return;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(wisdom.data(), qint64(wisdom.size())) != qint64(wisdom.size()) || !f.commit())
            qCWarning(lcFftPlan) << "cannot keep FFT wisdom in" << path << f.errorString();
    }

    // Every FFTW planner call (planning, wisdom, time limit): FFTW's planner is not reentrant.
    std::mutex m_fftw;
    QString m_wisdom_path;
    bool m_wisdom_loaded = false;

    std::mutex m_registry;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::map<std::pair<int, bool>, std::unique_ptr<Entry>> m_entries;
    std::deque<Entry*> m_queue;
    bool m_worker_started = false;
    bool m_measuring;
};

// The last size each thread asked for, so a run of equal blocks finds its plan without a lock.
Entry* lookup(int n, bool real) {
    thread_local Entry* last[2] = {nullptr, nullptr};
    Entry*& slot = last[real ? 0 : 1];
    if (!slot || slot->n != n)
        slot = Planner::instance().entry(n, real);
    return slot;
}

} // namespace

namespace fftcache {

fftwf_plan real_plan(int n) {
    return Planner::instance().plan(lookup(n, true));
}

fftwf_plan complex_plan(int n) {
    return Planner::instance().plan(lookup(n, false));
}

fftwf_plan measured_real_plan(int n) {
    return Planner::instance().measured(lookup(n, true));
}

fftwf_plan measured_complex_plan(int n) {
    return Planner::instance().measured(lookup(n, false));
}

void set_measuring(bool on) {
    Planner::instance().set_measuring(on);
}

void set_wisdom_file(const QString& path) {
    Planner::instance().set_wisdom_file(path);
}

std::vector<float> flat_top_values(int n) {
    std::vector<float> values(std::max(n, 0));
    for (int i = 0; i < n; ++i) {
        const double x = 2.0 * M_PI * i / n;
        values[i] = static_cast<float>(A0 - A1 * std::cos(x) + A2 * std::cos(2 * x) -
                                       A3 * std::cos(3 * x) + A4 * std::cos(4 * x));
    }
    return values;
}

std::shared_ptr<const Window> window(int n) {
    thread_local std::shared_ptr<const Window> last;
    if (last && int(last->values.size()) == n)
        return last;
    // A sweep worker and the GUI thread each use a length or two at a time; the automatic RBW
    // may bring a new length with every span, so old ones are let go.
    constexpr std::size_t KEPT = 6;
    static std::mutex m;
    static auto* recent = new std::deque<std::shared_ptr<const Window>>;
    std::lock_guard<std::mutex> lock(m);
    for (auto it = recent->begin(); it != recent->end(); ++it) {
        if (int((*it)->values.size()) == n) {
            last = *it;
            recent->erase(it);
            recent->push_front(last);
            return last;
        }
    }
    auto made = std::make_shared<Window>();
    made->values = flat_top_values(n);
    for (float v : made->values)
        made->sum += v;
    recent->push_front(made);
    if (recent->size() > KEPT)
        recent->pop_back();
    last = made;
    return last;
}

double window_enbw() {
    // n * sum(w^2) / sum(w)^2 for the coefficients above, in the limit of large n.
    const double s2 = A0 * A0 + (A1 * A1 + A2 * A2 + A3 * A3 + A4 * A4) / 2.0;
    return s2 / (A0 * A0);
}

} // namespace fftcache
