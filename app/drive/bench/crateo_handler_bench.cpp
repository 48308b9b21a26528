// Built, not run by ctest: GET "/v5/crateo/autodownload" with 20 accounts
// that each have an inbox task, requests per second and the 99th-percentile
// latency with 1 and with 8 loopback clients, beside GET "/v5/core/ping" on
// the same server in the same run (a path whose handler answers {} at
// once). Each client connects, sends one request with the per-run key and
// reads until the server closes, again and again; the server runs on the
// main thread's event loop, as in the program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "AccountManager.h"
#include "Application.h"
#include "BenchFrame.h"
#include "CrateoHttpHandler.h"
#include "HttpServer.h"
#include "InfoHttpHandler.h"
#include "LocalApiBench.h"
#include "Registry.h"
#include "TempDir.h"
#include "model/Account.h"
#include "model/TaskProperties.h"
#include "qk/Keychain.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"

namespace {

// Each round sends 500 requests with one client, or 1600 shared by eight, which is 200 each. The
// round count is odd, so the median is a round that was really measured.
constexpr int kInboxes = 20;
constexpr int kRequestsPerClient1 = 500;
constexpr int kTotalRequests8 = 1600;
constexpr int kRounds = 3;

using Clock = std::chrono::steady_clock;

struct Result {
    double perSecond = 0;
    double p99Ms = 0;
    size_t bytes = 0;  // of one answer, to show the work done
};

// The clients block on their own threads while the calling thread keeps running the event loop
// that serves them. It must therefore be called from the thread the server lives on. The rate is
// total requests over wall time; the percentile is taken over the requests of all clients
// together.
Result measure(quint16 port, const std::string& request, int clients, int perClient) {
    // Sized before the threads start, so each client appends to its own inner vector without a
    // lock. The vectors are read only after the joins.
    std::vector<std::vector<double>> latencies(clients);
    std::atomic<int> running{clients};
    std::atomic<int> failures{0};
    std::atomic<size_t> bytes{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            latencies[c].reserve(perClient);
            for (int i = 0; i < perClient; ++i) {
                const auto t0 = Clock::now();
                const size_t got = Tavela::Testing::httpRequestOnce(port, request);
                if (got == 0) ++failures;
                // Shared by the clients: the answer stored last is the one reported.
                bytes = got;
                latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            --running;
        });
    while (running.load() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    if (failures) std::fprintf(stderr, "  %d failed requests\n", failures.load());
    Result r;
    r.perSecond = all.size() / seconds;
    // The index is cut to a whole number: 500 samples give index 495, with four slower ones above
    // it, and 1600 give 1584, with fifteen above.
    r.p99Ms = all.empty() ? 0 : all[std::min(all.size() - 1, static_cast<size_t>(all.size() * 0.99))];
    r.bytes = bytes;
    return r;
}

// Orders whole rounds by rate and returns the middle one, so the latency and size shown belong to
// the same round as the rate. With three rounds that is index 1. The list must not be empty.
Result median(std::vector<Result> results) {
    std::sort(results.begin(), results.end(),
              [](const Result& a, const Result& b) { return a.perSecond < b.perSecond; });
    return results[results.size() / 2];
}

// kInboxes accounts offering packages, each with its inbox task.
void addInboxes() {
    const auto accounts = Core::getAccountManager();
    accounts->loadAccounts();
    const auto inboxes = Core::getCrateoInboxManager();
    inboxes->loadTasks();
    for (int i = 0; i < kInboxes; ++i) {
        // Padded to two digits: acc-00 to acc-19.
        const QString id = QStringLiteral("acc-%1").arg(i, 2, 10, QLatin1Char('0'));
        Core::SAccount a = Core::AccountManager::createAccount(id, QStringLiteral("https://srv.example"),
                                                               QStringLiteral("ann"), QStringLiteral("pw"));
        a->setId(id);
        Core::CrateoServiceDiscovery discovery;
        discovery.fromVariantMap(
            QVariantMap{{Core::CrateoServiceDiscovery::kPackageAccessType, "https://127.0.0.1:1/pkgaccess"}});
        a->setCrateoServiceDiscovery(discovery);
        accounts->insert(a);
        auto properties = Core::CrateoInboxManager::defaultProperties(a);
        properties->setValue(Core::CrateoInboxProperties::kPassphrase, QStringLiteral("secret"));
        // Gives every task a history of 20 names, 400 over all the inboxes.
        for (int p = 0; p < 20; ++p) properties->addPackageDownloaded(QStringLiteral("package-%1").arg(p));
        inboxes->insert(Core::CrateoInboxManager::createTask(a, properties));
    }
}

}  // namespace

int main(int argc, char** argv) {
    TempDir root("crateo_handler_bench");
    Tavela::Testing::BenchFrame frame(root.path(), "Crateo Handler Bench", argc, argv);
    addInboxes();
    Core::HttpServer server;
    server.registerHandler(QStringLiteral("/v5/crateo"), new Core::CrateoHttpHandlerFactory());
    server.registerHandler(QStringLiteral("/v5/core"), new Core::InfoHttpHandlerFactory());
    // Port 0 lets the system pick a free port, so the request text, which names the port, can only
    // be built after this call.
    server.listen(0);
    // The shared tail of both requests. It starts with a blank because it completes the request
    // line after the path.
    const std::string head =
        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.serverPort()) + "\r\nAuthorization: Bearer " +
        Core::Application::instance()->authorizationKey().toStdString() + "\r\nConnection: close\r\n\r\n";
    const std::string list = "GET /v5/crateo/autodownload" + head;
    const std::string ping = "GET /v5/core/ping" + head;

    std::printf(
        "GET /v5/crateo/autodownload with %d inboxes beside GET /v5/core/ping, one request per "
        "connection, median of %d rounds\n",
        kInboxes, kRounds);
    std::printf("%-8s %12s %9s %10s %12s %9s %7s\n", "clients", "list req/s", "p99 ms", "bytes", "ping req/s", "p99 ms",
                "ratio");
    for (int clients : {1, 8}) {
        const int perClient = clients == 1 ? kRequestsPerClient1 : kTotalRequests8 / clients;
        std::vector<Result> lists, pings;
        for (int round = 0; round < kRounds; ++round) {
            // List and ping take turns within a round, so a change in machine load touches both
            // sides of the ratio.
            lists.push_back(measure(server.serverPort(), list, clients, perClient));
            pings.push_back(measure(server.serverPort(), ping, clients, perClient));
        }
        const Result l = median(lists);
        const Result p = median(pings);
        // The ratio divides the two median rates: 900 list requests against 1200 pings would print
        // 0.750.
        std::printf("%-8d %12.0f %9.2f %10zu %12.0f %9.2f %7.3f\n", clients, l.perSecond, l.p99Ms, l.bytes, p.perSecond,
                    p.p99Ms, l.perSecond / p.perSecond);
        std::fflush(stdout);
    }
    server.close();
    Core::releaseManagers();
    // Waits for the key store's background work while the temporary folder still exists; root is
    // declared first, so it is destroyed last on return.
    Qk::Core::Keychain::instance()->waitForBackground();
    return 0;
}
