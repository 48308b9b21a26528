// Built, not run by ctest: the pub-sub exchange and the file-system path,
// measured beside references in the same run.
//   1. Pub-sub round trip (a message framed, handed to the publisher on the
//      main thread, the response framed back) from a plain client thread,
//      beside the same frame echoed by a plain local-socket server on the
//      main thread.
//   2. Idle CPU of the whole process per connected client over a quiet
//      period, with 50 pub-sub clients, beside 50 clients of the echo server.
//   3. One listing of 1,000 items through "/v5/filesystem" over loopback
//      HTTP, beside the same facade listing written as JSON in-process.
// Rounds alternate ours and the reference so a busy machine slows both
// alike; figures are medians over rounds.
#include <QCoreApplication>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Application.h"
#include "BenchFrame.h"
#include "FileSystemHttpHandler.h"
#include "FsApi.h"
#include "HttpServer.h"
#include "LocalApiBench.h"
#include "Pubsub.h"
#include "TempDir.h"
#include "remotefs_support.h"

namespace {

using Tavela::Testing::connectLocal;
using Tavela::Testing::median;
using Tavela::Testing::roundTrip;

constexpr int kRounds = 9;
constexpr int kTripsPerRound = 500;
constexpr int kIdleClients = 50;
constexpr int kIdleMs = 2000;
constexpr int kListItems = 1000;
constexpr int kListingsPerRound = 5;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double processCpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

class Answering : public Core::Publisher {
public:
    std::shared_ptr<Core::PubsubMessage> onPubsubMessage(std::shared_ptr<Core::PubsubMessage>) override {
        return std::make_shared<Core::PubsubResponse>();
    }
};

// The reference: every byte that arrives is written straight back.
class EchoServer : public QLocalServer {
public:
    EchoServer() {
        connect(this, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* s = nextPendingConnection())
                connect(s, &QLocalSocket::readyRead, s, [s] { s->write(s->readAll()); });
        });
    }
};

// Runs fn on a thread of its own while the main thread runs the event loop.
void offMainThread(const std::function<void()>& fn) {
    bool done = false;
    std::thread worker([&] {
        fn();
        QMetaObject::invokeMethod(
            qApp, [&done] { done = true; }, Qt::QueuedConnection);
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
}

std::string httpGet(quint16 port, const std::string& target, const std::string& key) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nAuthorization: Bearer " + key + "\r\nContent-Length: 0\r\n\r\n";
        (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[65536];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) received.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return received;
}

// Parts 1 and 2: the pub-sub round trip and idle CPU per client; false
// when the publisher could not listen.
bool benchPubsub(const std::string& rootPath) {
    // ---- 1. round trip ----
    Answering publisher;
    Core::Pubsub pubsub;
    if (!pubsub.registerPublisher(QString::fromLatin1(Core::Pubsub::kName), &publisher)) {
        std::fprintf(stderr, "could not listen\n");
        return false;
    }
    EchoServer echo;
    const QString echoPath = QString::fromStdString(rootPath + "/run/echo");
    echo.listen(echoPath);
    const QByteArray message = Core::PubsubWorker::buildFrame(
        QString::fromStdString(Core::PubsubMessage("TRANSFER_UPDATE", "{\"p\":1}").toJson()));

    std::vector<double> oursUs, refUs;
    offMainThread([&] {
        const int ours = connectLocal(pubsub.socketPath());
        const int ref = connectLocal(echoPath);
        for (int r = 0; r < kRounds + 1; ++r) {
            double t0 = now();
            for (int i = 0; i < kTripsPerRound; ++i)
                if (!roundTrip(ref, message)) return;
            double t1 = now();
            for (int i = 0; i < kTripsPerRound; ++i)
                if (!roundTrip(ours, message)) return;
            double t2 = now();
            if (r == 0) continue;  // warm-up
            refUs.push_back((t1 - t0) / kTripsPerRound * 1e6);
            oursUs.push_back((t2 - t1) / kTripsPerRound * 1e6);
        }
        close(ours);
        close(ref);
    });
    const double ourTrip = median(oursUs), refTrip = median(refUs);
    std::printf("pub-sub round trip: ours %.1f us, plain local-socket echo %.1f us, ratio ours/reference %.2f\n",
                ourTrip, refTrip, refTrip > 0 ? ourTrip / refTrip : 0);

    // ---- 2. idle CPU per client ----
    auto idleCpu = [&](const QString& path) {
        std::vector<int> fds;
        for (int i = 0; i < kIdleClients; ++i) fds.push_back(connectLocal(path));
        // Let the server take every connection before the quiet period.
        const double settle = now();
        while (now() - settle < 0.5) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const double c0 = processCpuSeconds();
        const double t0 = now();
        // Blocks in the event loop: only the servers' own wake-ups cost CPU.
        QEventLoop quiet;
        QTimer::singleShot(kIdleMs, &quiet, &QEventLoop::quit);
        quiet.exec();
        const double used = processCpuSeconds() - c0;
        const double seconds = now() - t0;
        for (int fd : fds) close(fd);
        const double drain = now();
        while (now() - drain < 0.5) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return used / seconds / kIdleClients * 1e6;  // CPU microseconds per second per client
    };
    const double refIdle = idleCpu(echoPath);
    const double ourIdle = idleCpu(pubsub.socketPath());
    std::printf("idle CPU per connected client (%d clients): ours %.2f us/s, plain local-socket echo %.2f us/s\n",
                kIdleClients, ourIdle, refIdle);

    return true;
}

}  // namespace

int main(int argc, char** argv) {
    TempDir root("tv_pubsub_bench");
    Tavela::Testing::BenchFrame frame(root.path(), "Pubsub Bench", argc, argv);
    setenv("XDG_RUNTIME_DIR", (root.path() + "/run").c_str(), 1);

    // "listing" as the only argument runs the listing alone.
    const bool listingOnly = argc > 1 && std::string(argv[1]) == "listing";
    if (!listingOnly && !benchPubsub(root.path())) return 1;

    // ---- 3. listing 1,000 items ----
    remotefs::RemoteServices services(root.path());
    services.tree->add("remote", "acc", "Account", "folder");
    for (int i = 0; i < kListItems; ++i)
        services.tree->add("remote>acc", "id" + std::to_string(i), "file-" + std::to_string(i) + ".txt", "file");
    Core::HttpServer server;
    server.listen(0);
    server.registerHandler(QStringLiteral("/v5/filesystem"), new Core::FileSystemHttpHandlerFactory());
    const quint16 port = server.serverPort();
    const std::string key = Core::Application::instance()->authorizationKey().toStdString();
    std::vector<double> httpMs, directMs;
    size_t bytes = 0;
    offMainThread([&] {
        Core::FsApi api(services.facade);
        for (int r = 0; r < kRounds + 1; ++r) {
            double t0 = now();
            for (int i = 0; i < kListingsPerRound; ++i) {
                std::vector<Core::FsApi::ItemPtr> children;
                api.listChildren("remote>acc", &children);
                bytes = Core::FsApi::listJson(children).size();
            }
            double t1 = now();
            for (int i = 0; i < kListingsPerRound; ++i)
                if (httpGet(port, "/v5/filesystem/files?parent=remote%3Eacc", key).find(" 200 ") == std::string::npos)
                    return;
            double t2 = now();
            if (r == 0) continue;
            directMs.push_back((t1 - t0) / kListingsPerRound * 1e3);
            httpMs.push_back((t2 - t1) / kListingsPerRound * 1e3);
        }
    });
    server.close();
    const double ourList = median(httpMs), refList = median(directMs);
    std::printf(
        "listing %d items (%zu bytes of JSON): ours through /v5/filesystem %.2f ms, facade listing written "
        "in-process %.2f ms, ratio ours/reference %.2f\n",
        kListItems, bytes, ourList, refList, refList > 0 ? ourList / refList : 0);
    return 0;
}
