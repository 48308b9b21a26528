// What the local API's tests share: the application frame with a listening
// Core::HttpServer, a blocking loopback client on its own thread while the
// main thread runs the event loop, the parsed answer, and a test handler
// whose routes cover every kind (keyed, keyless, any-origin, wrong method,
// unknown) and which records what reached its work.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMultiMap>
#include <QPointer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CoreAppFixture.h"
#include "HttpHandler.h"
#include "HttpServer.h"

namespace localapi {

// Runs the event loop until done() or a generous bound, so a hang fails the
// test instead of blocking the suite.
inline bool spinUntil(const std::function<bool()>& done, int boundMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Sends its pieces (a short pause between them, so they tend to arrive in
// separate reads), then reads until the server closes, or leaves at once.
struct RawClient {
    std::vector<std::string> pieces;
    bool leaveEarly = false;
    std::string received;
    std::atomic<bool> done{false};
    std::thread thread;

    void start(quint16 port) {
        thread = std::thread([this, port] {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                for (size_t i = 0; i < pieces.size(); ++i) {
                    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    (void)send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
                }
                char buf[4096];
                ssize_t n;
                while (!leaveEarly && (n = recv(fd, buf, sizeof buf, 0)) > 0)
                    received.append(buf, static_cast<size_t>(n));
            }
            close(fd);
            done = true;
        });
    }
    ~RawClient() {
        if (thread.joinable()) thread.join();
    }
};

// Every character of the text as a JSON escape (\u0061 for "a").
inline std::string jsonEscaped(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "\\u%04x", c);
        out += unit;
    }
    return out;
}

// One answer as the client read it.
struct Answer {
    QString version;  // of the status line: "HTTP/1.1"
    int status = 0;
    QMultiMap<QString, QString> headers;  // lower-case names
    QString body;
    QJsonObject json() const { return QJsonDocument::fromJson(body.toUtf8()).object(); }
    bool has(const char* name) const { return headers.contains(QString::fromLatin1(name)); }
    QString header(const char* name) const { return headers.value(QString::fromLatin1(name)); }
};

inline Answer parseAnswer(const std::string& bytes) {
    Answer answer;
    const QString text = QString::fromStdString(bytes);
    const int end = text.indexOf(QStringLiteral("\r\n\r\n"));
    if (end < 0) return answer;
    QStringList lines = text.left(end).split(QStringLiteral("\r\n"));
    const QStringList statusLine = lines.takeFirst().split(QLatin1Char(' '));
    answer.version = statusLine.at(0);
    if (statusLine.size() > 1) answer.status = statusLine.at(1).toInt();
    for (const QString& line : lines) {
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0) answer.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    answer.body = text.mid(end + 4);
    return answer;
}

// What reached the handlers' own work.
struct Seen {
    int processed = 0;
    int cancels = 0;
    int responsesAfterCancel = 0;
    QString method, path, body;
    QPointer<Core::HttpHandler> last;
};

// Routes: "/keyed" POST (GET answers 405), "/ping" GET without key,
// "/activity" GET without key and readable by any page, "/later" POST that
// answers only when the test says so; anything else is unknown here.
class TestHandler : public Core::HttpHandler {
public:
    explicit TestHandler(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)) {}

    void processPath(QString method, QString path, QString requestString) override {
        ++m_seen->processed;
        m_seen->method = method;
        m_seen->path = path;
        m_seen->body = requestString;
        m_seen->last = this;
        if (path == QLatin1String("/later")) return;
        QVariantMap data;
        data.insert(QStringLiteral("path"), path);
        sendJson(data, 200);
    }
    void cancel() override {
        ++m_seen->cancels;
        Core::HttpHandler::cancel();
    }
    // The deferred answer of "/later".
    void answerNow() {
        connect(this, &IHandler::sendResponse, this, [this] { ++m_seen->responsesAfterCancel; });
        sendJson(QVariantMap(), 200);
    }

protected:
    Route route(const QString& method, const QString& path) const override {
        if (path == QLatin1String("/ping"))
            return method == QLatin1String("GET") ? keyless() : wrongMethod(QStringLiteral("GET"));
        if (path == QLatin1String("/activity"))
            return method == QLatin1String("GET") ? keyless(true) : wrongMethod(QStringLiteral("GET"));
        if (path == QLatin1String("/keyed") || path == QLatin1String("/later"))
            return method == QLatin1String("POST") ? keyed() : wrongMethod(QStringLiteral("POST"));
        return notFound();
    }

private:
    std::shared_ptr<Seen> m_seen;
};

class TestFactory : public Qk::Net::Http::HandlerFactory {
public:
    explicit TestFactory(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)) {}
    Qk::Net::Http::IHandler* create() override { return new TestHandler(m_seen); }

private:
    std::shared_ptr<Seen> m_seen;
};

// The application frame with the server listening on a system-chosen port
// and the test handler under "/t".
class ServerFixture : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        server.reset(new Core::HttpServer());
        server->listen(0);
        server->registerHandler(QStringLiteral("/t"), new TestFactory(seen));
    }
    void TearDown() override {
        if (server) server->close();
        server.reset();
        AppFixture::TearDown();
    }

    quint16 port() const { return server->serverPort(); }
    std::string hostLine() const { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }
    std::string key() const { return app->authorizationKey().toStdString(); }

    // A request with a correct Host header and the body's length.
    std::string request(const std::string& method, const std::string& target, const std::string& body = std::string(),
                        const std::string& extraHeaders = std::string()) const {
        return method + " " + target + " HTTP/1.1\r\n" + hostLine() + extraHeaders +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    Answer exchange(const std::vector<std::string>& pieces) {
        RawClient client;
        client.pieces = pieces;
        client.start(port());
        if (!spinUntil([&] { return client.done.load(); })) return Answer();
        client.thread.join();
        return parseAnswer(client.received);
    }
    Answer exchange(const std::string& bytes) { return exchange(std::vector<std::string>{bytes}); }

    std::unique_ptr<Core::HttpServer> server;
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

}  // namespace localapi
