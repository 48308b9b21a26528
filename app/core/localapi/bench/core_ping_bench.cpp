// Built, not run by ctest: GET "/v5/core/ping" over loopback, requests per
// second and the 99th-percentile latency with 1 and with 32 clients, beside
// a minimal loopback HTTP server measured in the same run (one thread that
// accepts, reads the head and writes a fixed 200 answer), both answering one
// request per connection. Each client connects, sends one request and reads
// until the server closes, again and again; our server runs on the main
// thread's event loop, as in the program. A third column shows the same
// server without its same-session peer check. A second table gives the
// CPU time each server's thread spent per request: it swings far less than
// requests per second when other work shares the machine. Client counts
// given as arguments run only those rows (for a profile of one of them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchFrame.h"
#include "HttpServer.h"
#include "InfoHttpHandler.h"
#include "LocalApiBench.h"
#include "TempDir.h"

namespace {

constexpr int kRequestsPerClient1 = 600;
constexpr int kTotalRequests32 = 1920;
constexpr int kRounds = 3;

using Clock = std::chrono::steady_clock;

struct Result {
    double perSecond = 0;
    double p99Ms = 0;
    double cpuUs = 0;  // CPU time of the server's thread per request
};

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs clients threads of perClient requests each while pump() keeps the
// server going on this thread; serverClock is the CPU clock of the thread
// that serves.
template <typename Pump>
Result measure(quint16 port, int clients, int perClient, Pump pump, clockid_t serverClock) {
    const std::string request =
        "GET /v5/core/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    std::vector<std::vector<double>> latencies(clients);
    std::atomic<int> running{clients};
    std::atomic<int> failures{0};
    // The clients are started before the clock and wait for it: starting
    // threads would otherwise count against our server, whose thread makes
    // them, and not against the reference, which serves on a thread of its
    // own meanwhile.
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            latencies[c].reserve(perClient);
            {
                std::unique_lock<std::mutex> hold(gate);
                opened.wait(hold, [&] { return open; });
            }
            for (int i = 0; i < perClient; ++i) {
                const auto t0 = Clock::now();
                if (Tavela::Testing::httpRequestOnce(port, request) == 0) ++failures;
                latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            --running;
            // The pump may be waiting for events: the last client ends it.
            if (QAbstractEventDispatcher* loop = QCoreApplication::eventDispatcher()) loop->wakeUp();
        });
    const double cpuStart = cpuSeconds(serverClock);
    const auto start = Clock::now();
    {
        std::lock_guard<std::mutex> hold(gate);
        open = true;
    }
    opened.notify_all();
    while (running.load() > 0) pump();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds(serverClock) - cpuStart;
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    if (failures) std::fprintf(stderr, "  %d failed requests\n", failures.load());
    Result r;
    r.perSecond = all.size() / seconds;
    r.cpuUs = all.empty() ? 0 : cpu * 1e6 / static_cast<double>(all.size());
    r.p99Ms = all.empty() ? 0 : all[std::min(all.size() - 1, static_cast<size_t>(all.size() * 0.99))];
    return r;
}

// The reference: a blocking single-thread server with a fixed answer.
class MinimalServer {
public:
    MinimalServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 512);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~MinimalServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    quint16 port() const { return port_; }
    clockid_t cpuClock() {
        clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
        pthread_getcpuclockid(thread_.native_handle(), &clock);
        return clock;
    }

private:
    void serve() {
        static const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n{}";
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            std::string head;
            char buf[2048];
            ssize_t n;
            while (head.find("\r\n\r\n") == std::string::npos && (n = recv(client, buf, sizeof buf, 0)) > 0)
                head.append(buf, static_cast<size_t>(n));
            (void)send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(client);
        }
    }

    int fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Result median(std::vector<Result> results) {
    std::sort(results.begin(), results.end(),
              [](const Result& a, const Result& b) { return a.perSecond < b.perSecond; });
    Result m = results[results.size() / 2];
    std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.cpuUs < b.cpuUs; });
    m.cpuUs = results[results.size() / 2].cpuUs;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> rows;
    for (int i = 1; i < argc; ++i)
        if (const int clients = std::atoi(argv[i]); clients > 0) rows.push_back(clients);
    if (rows.empty()) rows = {1, 32};
    TempDir root("core_ping_bench");
    Tavela::Testing::BenchFrame frame(root.path(), "Core Ping Bench", argc, argv);
    Core::HttpServer server;
    server.registerHandler(QStringLiteral("/v5/core"), new Core::InfoHttpHandlerFactory());
    server.listen(0);
    // The same server without the per-connection same-session peer check,
    // to show what that check costs.
    Core::HttpServer unchecked;
    unchecked.setSameSessionOnly(false);
    unchecked.registerHandler(QStringLiteral("/v5/core"), new Core::InfoHttpHandlerFactory());
    unchecked.listen(0);
    MinimalServer reference;

    // Waits for events as the program's loop does: a loop that spins takes
    // CPU from the clients and hides what serving costs.
    auto ourPump = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); };
    clockid_t ourClock = CLOCK_THREAD_CPUTIME_ID;
    pthread_getcpuclockid(pthread_self(), &ourClock);
    const clockid_t refClock = reference.cpuClock();
    auto idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };

    struct CpuRow {
        int clients;
        double ours, bare, ref;
    };
    std::vector<CpuRow> cpu;
    std::printf("GET /v5/core/ping, one request per connection, median of %d rounds\n", kRounds);
    std::printf("%-8s %12s %9s %14s %9s %12s %9s %7s\n", "clients", "ours req/s", "p99 ms", "no-check req/s", "p99 ms",
                "ref req/s", "p99 ms", "ratio");
    for (int clients : rows) {
        const int perClient = clients == 1 ? kRequestsPerClient1 : std::max(1, kTotalRequests32 / clients);
        std::vector<Result> ours, bare, refs;
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(measure(server.serverPort(), clients, perClient, ourPump, ourClock));
            bare.push_back(measure(unchecked.serverPort(), clients, perClient, ourPump, ourClock));
            refs.push_back(measure(reference.port(), clients, perClient, idle, refClock));
        }
        const Result o = median(ours);
        const Result b = median(bare);
        const Result r = median(refs);
        std::printf("%-8d %12.0f %9.2f %14.0f %9.2f %12.0f %9.2f %7.3f\n", clients, o.perSecond, o.p99Ms, b.perSecond,
                    b.p99Ms, r.perSecond, r.p99Ms, o.perSecond / r.perSecond);
        cpu.push_back({clients, o.cpuUs, b.cpuUs, r.cpuUs});
        std::fflush(stdout);
    }
    std::printf("\nCPU time of the serving thread per request\n");
    std::printf("%-8s %12s %14s %12s %9s\n", "clients", "ours us", "no-check us", "ref us", "ref/ours");
    for (const CpuRow& row : cpu)
        std::printf("%-8d %12.1f %14.1f %12.1f %9.3f\n", row.clients, row.ours, row.bare, row.ref,
                    row.ours > 0 ? row.ref / row.ours : 0);
    server.close();
    unchecked.close();
    return 0;
}
