// What the embedded server's tests share: one QCoreApplication, a raw
// loopback client on its own thread while the main thread runs the event
// loop, and a scriptable handler that records what it saw.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qk/QkHttpServer.h"

namespace httpsrv {

inline QCoreApplication* app() {
    static int argc = 1;
    static char name[] = "qk_http_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance ? instance : QCoreApplication::instance();
}

// Runs the event loop until done() or a generous bound (a hang fails the
// test instead of blocking the suite).
inline bool spinUntil(const std::function<bool()>& done, int boundMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A blocking loopback client: sends its pieces (a short pause between them,
// so they tend to arrive in separate reads), optionally leaves without
// reading, else reads until the server closes.
struct RawClient {
    std::vector<std::string> pieces;
    bool leaveEarly = false;
    int pauseMs = 50;
    std::string received;
    std::atomic<int> sent{0};  // pieces handed to the kernel
    std::atomic<bool> done{false};
    std::thread thread;
    // When set, the piece at index readyBefore waits until ready() answers
    // true (polled, within a generous bound), e.g. until the server has
    // seen the earlier pieces.
    std::function<bool()> ready;
    size_t readyBefore = 0;

    void start(quint16 port) {
        thread = std::thread([this, port] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                for (size_t i = 0; i < pieces.size(); ++i) {
                    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                    if (ready && i == readyBefore) waitUntilReady();
                    (void)send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
                    ++sent;
                }
                if (leaveEarly)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                else {
                    char buf[4096];
                    ssize_t n;
                    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) received.append(buf, static_cast<size_t>(n));
                }
            }
            close(fd);
            done = true;
        });
    }
    ~RawClient() {
        if (thread.joinable()) thread.join();
    }

private:
    void waitUntilReady() const {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ready() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// What handlers saw, across threads.
struct Seen {
    std::mutex m;
    int processed = 0, completes = 0, cancels = 0, handlersEnded = 0;
    QString method, body, mountPath, appPath, protocol, remote;
    bool offMainThread = false;
    QThread* thread = nullptr;  // the thread of the last process()

    void reset() {
        std::lock_guard<std::mutex> g(m);
        processed = completes = cancels = handlersEnded = 0;
        method = body = mountPath = appPath = protocol = remote = QString();
        offMainThread = false;
        thread = nullptr;
    }
};

struct Script {
    quint16 status = 200;
    QString body = QStringLiteral("{}");
    std::vector<std::pair<QString, QString>> headers;
    bool waitForBody = true;
    bool worker = false;
    bool throws = false;
    bool neverAnswers = false;
    int answerDelayMs = 0;
    // When set, process() waits (bounded) while it holds true, after it has
    // counted itself in Seen: the handler is then known to be running.
    std::shared_ptr<std::atomic<bool>> holdWhile;
};

class ScriptedHandler : public Qk::Net::Http::IHandler {
public:
    ScriptedHandler(Script script, std::shared_ptr<Seen> seen) : m_script(std::move(script)), m_seen(std::move(seen)) {}
    ~ScriptedHandler() override {
        std::lock_guard<std::mutex> g(m_seen->m);
        ++m_seen->handlersEnded;
    }
    bool runsOnWorkerThread() const override { return m_script.worker; }
    void process(Qk::Net::Http::AbstractHttpRequest* request, Qk::Net::Http::AbstractHttpResponse* response) override {
        {
            std::lock_guard<std::mutex> g(m_seen->m);
            ++m_seen->processed;
            m_seen->offMainThread = QThread::currentThread() != QCoreApplication::instance()->thread();
            m_seen->thread = QThread::currentThread();
            m_seen->method = request->method();
            m_seen->mountPath = request->attribute(QStringLiteral("Mount-Path"));
            m_seen->appPath = request->attribute(QStringLiteral("App-Path"));
            m_seen->protocol = request->attribute(QStringLiteral("Protocol"));
            m_seen->remote = request->attribute(QStringLiteral("Remote-Address"));
        }
        if (m_script.holdWhile) {
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (m_script.holdWhile->load() && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (m_script.throws) throw std::runtime_error("handler broke");
        m_request = request;
        connect(this, &IHandler::sendHeader, response, &Qk::Net::Http::AbstractHttpResponse::addHeader);
        connect(this, &IHandler::sendResponse, response, &Qk::Net::Http::AbstractHttpResponse::onResponseReceived,
                Qt::DirectConnection);
        connect(request, &Qk::Net::Http::AbstractHttpRequest::complete, this, &ScriptedHandler::onComplete);
        if (request->isComplete() || !m_script.waitForBody) onComplete();
    }
    void cancel() override {
        std::lock_guard<std::mutex> g(m_seen->m);
        ++m_seen->cancels;
        m_cancelled = true;
    }
    void onComplete() {
        {
            std::lock_guard<std::mutex> g(m_seen->m);
            ++m_seen->completes;
            if (m_request) m_seen->body = m_request->body();
        }
        if (m_script.neverAnswers || m_answered) return;
        m_answered = true;
        if (m_script.answerDelayMs > 0)
            QTimer::singleShot(m_script.answerDelayMs, this, &ScriptedHandler::answer);
        else
            answer();
    }
    void answer() {
        if (m_cancelled) return;
        for (const auto& h : m_script.headers) emit sendHeader(h.first, h.second);
        emit sendResponse(m_script.status, m_script.body.toUtf8());
        emit processDone();
    }

private:
    Script m_script;
    std::shared_ptr<Seen> m_seen;
    QPointer<Qk::Net::Http::AbstractHttpRequest> m_request;
    bool m_answered = false;
    bool m_cancelled = false;
};

class ScriptedFactory : public Qk::Net::Http::HandlerFactory {
public:
    ScriptedFactory(Script script, std::shared_ptr<Seen> seen) : m_script(std::move(script)), m_seen(std::move(seen)) {}
    Qk::Net::Http::IHandler* create() override { return new ScriptedHandler(m_script, m_seen); }

private:
    Script m_script;
    std::shared_ptr<Seen> m_seen;
};

// A listening server on 127.0.0.1 with a system-chosen port.
struct ServerUnderTest {
    ServerUnderTest() : tcp(new QTcpServer()), server(tcp) {
        app();
        ok = server.listen(QHostAddress::LocalHost, 0);
    }
    std::shared_ptr<Seen> add(const QString& path, Script script = Script()) {
        auto seen = std::make_shared<Seen>();
        server.registerHandler(path, new ScriptedFactory(std::move(script), seen));
        return seen;
    }
    // One exchange: the bytes the client got back.
    // With ready, the piece at readyBefore waits for it (see RawClient).
    std::string exchange(const std::vector<std::string>& pieces, int pauseMs = 50,
                         std::function<bool()> ready = nullptr, size_t readyBefore = 0) {
        RawClient client;
        client.pieces = pieces;
        client.pauseMs = pauseMs;
        client.ready = std::move(ready);
        client.readyBefore = readyBefore;
        client.start(server.serverPort());
        if (!spinUntil([&] { return client.done.load(); })) return "<no answer>";
        client.thread.join();
        return client.received;
    }
    // Accepted sockets are its children until their connection ends them.
    int acceptedSockets() const { return tcp->findChildren<Qk::Net::Http::HttpSocket*>().size(); }
    QTcpServer* tcp;  // owned by server
    Qk::Net::Http::HttpServer server;
    bool ok = false;
};

}  // namespace httpsrv
