// Requests per second and p50/p99 latency of the embedded server answering
// a trivial 200 "{}" (on the main thread and on a worker thread), with 1, 8
// and 32 concurrent loopback clients, beside a minimal POSIX
// accept-read-write-close server under the same load in the same run; then
// the blocking client's download of a 64 MiB file beside `curl -o` from the
// same stand-in. Run: http_server_bench [requests per client count, default 2000].
#include <QCoreApplication>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ApiStub.h"
#include "HttpClient.h"
#include "ServiceContainer.h"
#include "qk/Logger.h"
#include "qk/QkHttpServer.h"

using clk = std::chrono::steady_clock;

namespace {

class TrivialHandler : public Qk::Net::Http::IHandler {
public:
    explicit TrivialHandler(bool worker) : m_worker(worker) {}
    bool runsOnWorkerThread() const override { return m_worker; }
    void process(Qk::Net::Http::AbstractHttpRequest*, Qk::Net::Http::AbstractHttpResponse* response) override {
        // The connection is made for each request, to that request's response object. Being
        // direct, it runs onResponseReceived inside the emit, on the thread that runs process(),
        // so the answer has been handed over before processDone is emitted. A queued connection
        // would break that order.
        connect(this, &IHandler::sendResponse, response, &Qk::Net::Http::AbstractHttpResponse::onResponseReceived,
                Qt::DirectConnection);
        emit sendResponse(200, QByteArrayLiteral("{}"));
        emit processDone();
    }
    // process() finishes its work before it returns, which leaves nothing pending to cancel.
    void cancel() override {}

private:
    bool m_worker;
};

class TrivialFactory : public Qk::Net::Http::HandlerFactory {
public:
    explicit TrivialFactory(bool worker) : m_worker(worker) {}
    // Each call makes a new handler, and the factory keeps no pointer to it.
    Qk::Net::Http::IHandler* create() override { return new TrivialHandler(m_worker); }

private:
    bool m_worker;
};

// One request: connect, send, read to the end. Microseconds, or -1.
double oneRequest(int port, const std::string& path) {
    // The clock starts before the socket is made, so the latency covers connection set-up as well
    // as the exchange.
    const auto start = clk::now();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    // The request does not ask for the connection to be closed, yet the read loop below ends only
    // when the server closes it or recv fails. A server that kept the connection open would hang
    // this client.
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    (void)send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[512];
    size_t got = 0;
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got += static_cast<size_t>(n);
    close(fd);
    // One byte received is enough to count as an answer; the status line is not examined.
    if (got == 0) return -1;
    return std::chrono::duration<double, std::micro>(clk::now() - start).count();
}

// Latencies are in microseconds. Failed requests are counted in failures and enter neither rps nor
// the percentiles.
struct Figures {
    double rps, p50, p99;
    int failures;
};

// Runs the load on client threads while wait() keeps the server going.
template <typename Wait>
Figures load(int port, const std::string& path, int clients, int perClient, Wait wait) {
    // Each client thread appends only to its own inner vector, and the outer one is never resized,
    // so no lock is needed. The two counters are shared and therefore atomic.
    std::vector<std::vector<double>> lat(clients);
    std::atomic<int> finished{0}, failures{0};
    std::vector<std::thread> threads;
    const auto start = clk::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            for (int i = 0; i < perClient; ++i) {
                double us = oneRequest(port, path);
                if (us < 0)
                    ++failures;
                else
                    lat[c].push_back(us);
            }
            // Counted after the client's last request, so once the total reaches clients the joins
            // below return promptly.
            ++finished;
        });
    // This runs on the calling thread. For the embedded server it must pump the event loop,
    // because the clients block until they are answered and joining first would deadlock.
    wait([&] { return finished.load() == clients; });
    for (auto& t : threads) t.join();
    const double secs = std::chrono::duration<double>(clk::now() - start).count();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    // Picks a sample by index from the sorted list: with 2000 samples, p50 is all[1000]. The min
    // keeps the index inside the list, and an empty list gives 0.
    auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * all.size()))]; };
    return {all.size() / secs, pct(0.50), pct(0.99), failures.load()};
}

// The reference: accept, read the request head, write a fixed answer, close.
struct PosixServer {
    int fd = -1, port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    PosixServer() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // One thread serves the connections in turn, so the backlog has to hold the other clients'
        // connections meanwhile.
        listen(fd, 1024);
        // The port was left at 0 for bind, so the system picked a free one; getsockname reads it
        // back.
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Started last, when the socket is listening and the port is known. The thread captures
        // this, so the object must stay in place until the destructor has joined it.
        thread = std::thread([this] {
            // Content-Length matches the two bytes of the body. The send uses sizeof answer - 1 to
            // leave out the terminating null.
            const char answer[] = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}";
            while (!stop) {
                int c = accept(fd, nullptr, nullptr);
                // A failed accept goes back to the stop test, which is how the loop ends at
                // shutdown.
                if (c < 0) continue;
                std::string head;
                char buf[1024];
                ssize_t n;
                // The head may arrive in pieces, so the blank line is searched for in everything
                // gathered so far. A closed connection or an error also ends the loop.
                while (head.find("\r\n\r\n") == std::string::npos && (n = recv(c, buf, sizeof buf, 0)) > 0)
                    head.append(buf, static_cast<size_t>(n));
                (void)send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
                close(c);
            }
        });
    }
    // The flag is set before shutdown wakes the blocked accept, so the thread finds it set and
    // leaves its loop. The join is required: destroying a joinable std::thread terminates the
    // program.
    ~PosixServer() {
        stop = true;
        shutdown(fd, SHUT_RDWR);
        close(fd);
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? atoi(argv[1]) : 2000;
    QCoreApplication app(argc, argv);
    // Raised so that lower-level log lines do not add their cost to the request timings.
    Qk::Core::Logger::instance()->setThreshold(Qk::Core::LevelFatal);

    Qk::Net::Http::HttpServer server(new QTcpServer());  // owned by the server
    server.registerHandler("/main", new TrivialFactory(false));
    server.registerHandler("/worker", new TrivialFactory(true));
    if (!server.listen(QHostAddress::LocalHost, 0)) return 1;
    // The server lives on this thread, so its events must be processed here while the client
    // threads run.
    auto spin = [](auto done) {
        while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    PosixServer reference;
    // The reference has its own accept thread, so this thread only needs to sleep between checks.
    auto sleepWait = [](auto done) {
        while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };

    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%-22s %8s %10s %9s %9s | %10s %9s %9s | %6s\n", "case", "clients", "ours rps", "p50 us", "p99 us",
                "posix rps", "p50 us", "p99 us", "ratio");
    for (const char* path : {"/main", "/worker"}) {
        for (bool check : {true, false}) {
            server.setSameSessionOnly(check);
            for (int clients : {1, 8, 32}) {
                // The total is shared out with integer division: 2000 requests over 32 clients
                // give 62 each, 1984 in all. The max keeps at least one request per client.
                const int per = std::max(1, total / clients);
                // The two servers are loaded one after the other with the same counts, so they do
                // not compete for the processor.
                Figures ours = load(server.serverPort(), path, clients, per, spin);
                Figures ref = load(reference.port, "/", clients, per, sleepWait);
                setvbuf(stdout, nullptr, _IOLBF, 0);
                std::printf("%-22s %8d %10.0f %9.0f %9.0f | %10.0f %9.0f %9.0f | %6.2f%s\n",
                            (std::string(path) + (check ? " +peer check" : "")).c_str(), clients, ours.rps, ours.p50,
                            ours.p99, ref.rps, ref.p50, ref.p99, ours.rps / ref.rps,
                            ours.failures + ref.failures ? " (failures)" : "");
            }
        }
    }

    // Download: 64 MiB through the blocking client beside curl -o.
    Tavela::Foundation::ServiceLocator::registerFactory<Tavela::Http::CurlInitializer>(
        false, [](const std::string&) { return std::make_shared<Tavela::Http::CurlInitializer>(); });
    Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(
        std::make_shared<Tavela::Http::InsecureHttpSecurityHandler>());
    Tavela::Testing::ApiStub stub;
    // 64u << 20 is 67108864 bytes, the 64 MiB that the speeds below are worked out from.
    stub.route("GET", "/big", 200, std::string(64u << 20, 'd'));
    char tmpl[] = "/tmp/tv_dl_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    Tavela::Http::HttpClient client;
    int32_t status = 0;
    std::string error;
    auto t0 = clk::now();
    client.download(Tavela::Http::HttpRequest(stub.baseUrl() + "/big"), dir + "/ours.bin", status, error,
                    [](int64_t, int64_t) { return true; });
    const double ourSecs = std::chrono::duration<double>(clk::now() - t0).count();
    t0 = clk::now();
    // The time for this side includes starting the shell and curl, whereas our client runs inside
    // this process.
    const std::string cmd = "curl -s -o " + dir + "/curl.bin " + stub.baseUrl() + "/big";
    const int rc = std::system(cmd.c_str());
    const double curlSecs = std::chrono::duration<double>(clk::now() - t0).count();
    // The ratio divides curl's time by ours, which equals our speed over curl's: 0.1 s against 0.2
    // s prints 2.00.
    std::printf("download 64 MiB: ours %.1f MiB/s (status %d%s), curl -o %.1f MiB/s (rc %d), ratio %.2f\n",
                64 / ourSecs, status, error.empty() ? "" : (", " + error).c_str(), 64 / curlSecs, rc,
                curlSecs / ourSecs);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
