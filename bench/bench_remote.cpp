// The remote port's trace fetch as a script sees it: a client on another thread asks for a
// 500 000-point trace (ASCII and REAL,32) through the real server on loopback, and the window's
// thread is measured while it answers. gui_ms_per_fetch is the GUI thread's CPU time per fetch
// (formatting runs on a worker, so this is reading the trace, handing the answer to the socket
// and writing it out); longest_hold_ms is the longest single turn of the event loop meanwhile,
// which is what a user would feel as a stall.

#include "core/controller.h"
#include "core/types/group.h"
#include "remote/remote_server.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace {

constexpr int POINTS = 500000;
constexpr int FETCHES = 20;

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

RemoteSession::TracePoints trace_of(int n) {
    RemoteSession::TracePoints t;
    t.freq.resize(n);
    t.power.resize(n);
    for (int i = 0; i < n; ++i) {
        t.freq[i] = 2.4e9 + i * 100.0;
        t.power[i] = -90.0 + 40.0 * ((i * 7919LL) % 1000) / 1000.0;
    }
    return t;
}

// A blocking client: sends one line, reads one reply (a block is read by its length).
class Script {
public:
    explicit Script(quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Script() { ::close(m_fd); }
    bool ok() const { return m_ok; }
    void send(const std::string& line) {
        const std::string out = line + "\n";
        (void)::write(m_fd, out.data(), out.size());
    }
    // Bytes of the reply, line end included.
    size_t read_reply() {
        std::string got;
        char buffer[1 << 16];
        while (true) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return got.size();
            got.append(buffer, static_cast<size_t>(n));
            if (got[0] == '#' && got.size() > 2) {
                const size_t digits = static_cast<size_t>(got[1] - '0');
                if (got.size() >= 2 + digits) {
                    const size_t length = std::stoul(got.substr(2, digits));
                    if (got.size() >= 2 + digits + length + 1)
                        return got.size();
                }
            } else if (got.back() == '\n') {
                return got.size();
            }
        }
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

void BM_remote_trace_fetch(benchmark::State& state) {
    const bool binary = state.range(0) == 1;
    SpecAController controller(nullptr, nullptr);
    RemoteServer server(&controller);
    const RemoteSession::TracePoints trace = trace_of(POINTS);
    server.set_trace_reader([&trace](int) { return trace; });
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        state.SkipWithError("no port");
        return;
    }
    std::atomic<int> fetched{0};
    std::atomic<int> wanted{0};
    std::atomic<size_t> bytes{0};
    std::function<void()> done = [] {};
    std::thread script([&, port = server.port()] {
        Script s(port);
        if (!s.ok())
            return;
        if (binary)
            s.send("FORM REAL,32");
        for (int i = 0; i < FETCHES; ++i) {
            while (wanted.load() <= i)
                std::this_thread::yield();
            s.send("TRAC? TRACE1");
            bytes = s.read_reply();
            ++fetched;
            done();
        }
    });
    // Busy turns of the event loop: from waking up to blocking again, in thread CPU time.
    double longest = 0.0;
    double awake_at = thread_cpu_ms();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    const auto woke = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake,
                                       [&] { awake_at = thread_cpu_ms(); });
    const auto blocks = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
        longest = std::max(longest, thread_cpu_ms() - awake_at);
    });
    QEventLoop loop;
    done = [&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); };
    double gui_ms = 0.0;
    int fetches = 0;
    for (auto _ : state) {
        const double start = thread_cpu_ms();
        ++wanted;
        loop.exec();
        gui_ms += thread_cpu_ms() - start;
        ++fetches;
    }
    QObject::disconnect(woke);
    QObject::disconnect(blocks);
    script.join();
    state.counters["gui_ms_per_fetch"] = fetches ? gui_ms / fetches : 0.0;
    state.counters["longest_hold_ms"] = longest;
    state.counters["reply_bytes"] = static_cast<double>(bytes.load());
}
BENCHMARK(BM_remote_trace_fetch)
    ->ArgName("real32")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(FETCHES);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    values::register_types();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
