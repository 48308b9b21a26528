// The embedded HTTP server over raw loopback sockets: answers byte for byte,
// the parser's limits and statuses, dispatch by the longest prefix, handlers
// on worker threads, cancelled and failing handlers, and the peer check.
#include <gtest/gtest.h>

#include <poll.h>
#include <QEventLoop>
#include <QPointer>

#include <algorithm>

#include "http_server_support.h"
#include "plat_peer.h"
#include "qk/Logger.h"

using namespace Qk::Net::Http;
using httpsrv::Script;
using httpsrv::ServerUnderTest;

namespace {

const std::string kGetRoot = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// Collects the category logger's lines while it lives.
class LineSink : public Qk::Core::Appender {
public:
    void append(const QString& line) override {
        std::lock_guard<std::mutex> g(m);
        lines.append(line);
    }
    QString all() {
        std::lock_guard<std::mutex> g(m);
        return lines.join(QLatin1Char('\n'));
    }
    std::mutex m;
    QStringList lines;
};

struct LogCapture {
    LogCapture() : sink(new LineSink()), saved(Qk::Core::Logger::instance()->threshold()) {
        Qk::Core::Logger::instance()->setAppender(sink);
        Qk::Core::Logger::instance()->setThreshold(Qk::Core::LevelTrace);
    }
    ~LogCapture() {
        Qk::Core::Logger::instance()->setThreshold(saved);
        Qk::Core::Logger::instance()->setAppender(nullptr);
    }
    LineSink* sink;
    int saved;
};

int g_resolverCalls = 0;
int resolveSame(int) {
    ++g_resolverCalls;
    return PLAT_PEER_SAME;
}
int resolveOther(int) {
    ++g_resolverCalls;
    return PLAT_PEER_OTHER;
}
int resolveUnknown(int) {
    ++g_resolverCalls;
    return PLAT_PEER_UNKNOWN;
}

// Restores the real resolver whatever a test installed.
struct ResolverGuard {
    ~ResolverGuard() { plat_peer_set_resolver(nullptr); }
};

}  // namespace

TEST(QkHttpResponses, AnswersByteForByte) {
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    s.add("/ok");
    Script empty;
    empty.body = QString();
    s.add("/empty", empty);
    Script two;
    two.headers = {{QStringLiteral("X-Two"), QStringLiteral("first")},
                   {QStringLiteral(" X-Two "), QStringLiteral("  second   value ")}};
    s.add("/two", two);
    Script own;
    own.status = 900;
    own.body = QString();
    s.add("/900", own);
    Script unknown;
    unknown.status = 999;
    unknown.body = QString();
    s.add("/999", unknown);
    struct Case {
        std::string request;
        std::string answer;
    } cases[] = {
        {"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n"},
        {"GET /ok HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}"},
        {"GET /ok HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}"},
        {"GET /empty HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
        {"GET /two HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\nX-Two: second value\r\nX-Two: first\r\n\r\n{}"},
        {"GET /900 HTTP/1.1\r\n\r\n",
         "HTTP/1.1 900 Encryption At Rest Passphrase Required\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
        {"GET /999 HTTP/1.1\r\n\r\n", "HTTP/1.1 999 \r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(c.answer, s.exchange({c.request}));
    }
}

TEST(QkHttpResponses, ReasonPhrasesAndStatusClasses) {
    EXPECT_EQ(QStringLiteral("Request Time-out"), reasonPhrase(408));
    EXPECT_EQ(QStringLiteral("Request-URI Too Large"), reasonPhrase(414));
    EXPECT_EQ(QStringLiteral("Encryption At Rest Passphrase Required"), reasonPhrase(900));
    EXPECT_EQ(QString(), reasonPhrase(999));
    EXPECT_EQ(QString(), reasonPhrase(306));
    struct Case {
        int code;
        bool nonServerError, success;
    } cases[] = {{99, false, false}, {100, true, false}, {199, true, false}, {200, true, true},
                 {299, true, true},  {300, true, false}, {499, true, false}, {500, false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.nonServerError, isNonServerErrorStatus(c.code)) << c.code;
        EXPECT_EQ(c.success, isSuccessStatus(c.code)) << c.code;
    }
}

TEST(QkHttpParsing, LimitsVersionsAndBodies) {
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    auto seen = s.add("/");
    const std::string ok = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}";
    auto refused = [](const char* status) {
        return std::string("HTTP/1.0 ") + status + "\r\nConnection: close\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string answer;
        std::string body;  // what the handler saw, when it was called
        bool handled;
    } cases[] = {
        {"minimal with a header", {kGetRoot}, ok, "", true},
        {"no header lines",
         {"GET / HTTP/1.0\r\n\r\n"},
         "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}",
         "",
         true},
        {"open request line at 2049 bytes",
         {"GET /" + std::string(2044, 'a')},
         refused("414 Request-URI Too Large"),
         "",
         false},
        {"a whole 5000-byte line", {"GET /" + std::string(4980, 'a') + " HTTP/1.1\r\n\r\n"}, ok, "", true},
        {"open header section at 16385 bytes",
         {"GET / HTTP/1.1\r\nX: " + std::string(16382, 'h')},
         refused("413 Request Entity Too Large"),
         "",
         false},
        {"version 2", {"GET / HTTP/2.0\r\n\r\n"}, refused("505 HTTP Version Not Supported"), "", false},
        {"a version holding a place marker",
         {"GET / HTTP/1.%1\r\n\r\n"},
         "HTTP/1.%1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}",
         "",
         true},
        {"one word", {"GET\r\n\r\n"}, refused("400 Bad Request"), "", false},
        {"not HTTP", {"GET / FTP/1.0\r\n\r\n"}, refused("400 Bad Request"), "", false},
        // A length the peer and this side could read differently is refused,
        // before any handler, and the connection closed.
        {"two different Content-Lengths",
         {"POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-LENGTH: 5\r\n\r\nabcde"},
         refused("400 Bad Request"),
         "",
         false},
        {"the same Content-Length twice",
         {"POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-LENGTH: 5\r\n\r\nabcde"},
         ok,
         "abcde",
         true},
        {"a negative Content-Length",
         {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nabcde"},
         refused("400 Bad Request"),
         "",
         false},
        {"a signed Content-Length",
         {"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcde"},
         refused("400 Bad Request"),
         "",
         false},
        {"Content-Length with Transfer-Encoding",
         {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\nabcde"},
         refused("400 Bad Request"),
         "",
         false},
        {"a body that is not UTF-8",
         {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\ncaf\xe9!"},
         refused("400 Bad Request"),
         "",
         false},
        {"a body that ends inside a UTF-8 sequence",
         {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\ncaf\xc3"},
         refused("400 Bad Request"),
         "",
         false},
        {"a UTF-8 body", {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\ncaf\xc3\xa9"}, ok, "caf\xc3\xa9", true},
        {"body in two reads", {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345", "67890"}, ok, "1234567890", true},
        {"more than announced",
         {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n123456789012"},
         ok,
         "123456789012",
         true},
        {"length not a number",
         {"POST / HTTP/1.1\r\nContent-Length: ten\r\n\r\n"},
         refused("400 Bad Request"),
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen->reset();
        EXPECT_EQ(c.answer, s.exchange(c.pieces));
        EXPECT_EQ(c.handled ? 1 : 0, seen->processed);
        if (c.handled) {
            EXPECT_EQ(c.body.c_str(), seen->body.toStdString());
            EXPECT_EQ(1, seen->completes);
        }
    }
}

TEST(QkHttpParsing, MethodCaseHeadersAndASingleCompletion) {
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    Script slow;
    slow.answerDelayMs = 300;  // room for the late bytes to arrive first
    auto seen = s.add("/", slow);
    // The late bytes leave only once the request is complete, so they never
    // share a read with the body.
    const std::string answer = s.exchange(
        {"get / HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody", "late bytes"}, 50,
        [seen] {
            std::lock_guard<std::mutex> g(seen->m);
            return seen->completes > 0;
        },
        1);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ("GET", seen->method.toStdString());
    EXPECT_EQ("body", seen->body.toStdString());
    EXPECT_EQ(1, seen->completes) << "bytes after completion complete nothing again";
    EXPECT_EQ("HTTP/1.1", seen->protocol.toStdString());
    EXPECT_EQ("127.0.0.1", seen->remote.toStdString());
}

TEST(QkHttpParsing, TimeOutsAndTheBodyCap) {
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    s.server.setRequestTimeout(200);
    s.server.setMaxContentLength(100);
    auto seen = s.add("/");
    const std::string timedOut = "HTTP/1.0 408 Request Time-out\r\nConnection: close\r\n\r\n";
    const std::string timedOut11 = "HTTP/1.1 408 Request Time-out\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(timedOut, s.exchange({}));
    EXPECT_EQ(timedOut, s.exchange({"GET / HTTP/1.1\r\n"}));
    EXPECT_EQ(0, seen->processed);
    // Headers in, body missing: the handler waits, then the peer is answered 408.
    EXPECT_EQ(timedOut11, s.exchange({"POST / HTTP/1.1\r\nContent-Length: 50\r\n\r\nabc"}));
    EXPECT_EQ(0, seen->completes);
    seen->reset();
    EXPECT_EQ("HTTP/1.0 413 Request Entity Too Large\r\nConnection: close\r\n\r\n",
              s.exchange({"POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'b')}));
    EXPECT_EQ(0, seen->processed) << "refused before any handler sees it";
    EXPECT_EQ(
        0u,
        s.exchange({"POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b')}).find("HTTP/1.1 200 OK"));
}

// A head that trickles in a byte at a time, each well inside the idle
// time-out, is answered 408 and closed once the head's own bound is over;
// the client stops as soon as the answer is there.
TEST(QkHttpParsing, AHeadThatTricklesIsBoundedAsAWhole) {
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    s.server.setRequestTimeout(60000);
    s.server.setHeadTimeout(300);
    auto seen = s.add("/");
    std::string received;
    std::atomic<bool> done{false};
    std::thread client([&] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(s.server.serverPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            // About 40 s of bytes: an answer that comes only once they are
            // all sent is no answer to the trickle.
            const std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(2000, 'a');
            // One byte, then a pause that ends early when the answer comes.
            bool answered = false;
            for (size_t i = 0; i < head.size() && !answered; ++i) {
                pollfd p{fd, POLLIN, 0};
                answered = poll(&p, 1, 20) > 0;
                if (!answered && send(fd, head.data() + i, 1, MSG_NOSIGNAL) != 1) break;
            }
            char buf[4096];
            ssize_t n;
            while (answered && (n = recv(fd, buf, sizeof buf, 0)) > 0) received.append(buf, static_cast<size_t>(n));
        }
        close(fd);
        done = true;
    });
    EXPECT_TRUE(httpsrv::spinUntil([&] { return done.load(); }, 120000));
    client.join();
    EXPECT_EQ("HTTP/1.0 408 Request Time-out\r\nConnection: close\r\n\r\n", received);
    EXPECT_EQ(0, seen->processed);
}

TEST(QkHttpDispatch, LongestPrefixMountAndAppPath) {
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    auto transfers = s.add("/v5/transfers");
    auto v5 = s.add("/v5");
    struct Case {
        std::string path;
        std::shared_ptr<httpsrv::Seen> who;  // null: 404
        std::string mount, app;
    } cases[] = {
        {"/v5/transfers/start", transfers, "/v5/transfers", "/start"},
        {"/v5/transfers", transfers, "/v5/transfers", ""},
        {"//v5//transfers/", transfers, "/v5/transfers", "/"},
        {"/v5//transfers//a//b", transfers, "/v5/transfers", "/a/b"},
        {"/v5/other?x=1#f", v5, "/v5", "/other"},
        {"/v5/a%20b", v5, "/v5", "/a b"},
        {"/V5/Transfers", nullptr, "", ""},
        {"/v4/transfers", nullptr, "", ""},
        {"/v5transfers", nullptr, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        transfers->reset();
        v5->reset();
        const std::string answer = s.exchange({"GET " + c.path + " HTTP/1.1\r\n\r\n"});
        if (!c.who) {
            EXPECT_EQ("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n", answer);
            EXPECT_EQ(0, transfers->processed + v5->processed);
            continue;
        }
        EXPECT_EQ(1, c.who->processed);
        EXPECT_EQ(1, transfers->processed + v5->processed);
        EXPECT_EQ(c.mount, c.who->mountPath.toStdString());
        EXPECT_EQ(c.app, c.who->appPath.toStdString());
    }
}

TEST(QkHttpDispatch, RootCatchesTheRestAndAPathIsRegisteredOnce) {
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    auto first = s.add("/");
    auto second = std::make_shared<httpsrv::Seen>();
    auto* factory = new httpsrv::ScriptedFactory(Script(), second);
    EXPECT_FALSE(s.server.registerHandler("/", factory));
    delete factory;  // refused: still ours
    s.exchange({"GET /x/y HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(1, first->processed);
    EXPECT_EQ(0, second->processed);
    EXPECT_EQ("/", first->mountPath.toStdString());
    EXPECT_EQ("x/y", first->appPath.toStdString());
}

TEST(QkHttpThreads, WorkerHandlersCancelsAndFailures) {
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    Script worker;
    worker.worker = true;
    auto onWorker = s.add("/worker", worker);
    Script silent;
    silent.neverAnswers = true;
    silent.waitForBody = false;
    auto left = s.add("/silent", silent);
    Script throws;
    throws.throws = true;
    s.add("/throws", throws);
    Script throwsOnWorker = throws;
    throwsOnWorker.worker = true;
    s.add("/throws-worker", throwsOnWorker);

    EXPECT_EQ("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}",
              s.exchange({"POST /worker HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "hello"}))
        << "answer of a worker handler";
    EXPECT_TRUE(onWorker->offMainThread);
    EXPECT_EQ("hello", onWorker->body.toStdString());

    httpsrv::RawClient leaving;
    leaving.pieces = {"GET /silent HTTP/1.1\r\n\r\n"};
    leaving.leaveEarly = true;
    leaving.start(s.server.serverPort());
    EXPECT_TRUE(httpsrv::spinUntil([&] {
        std::lock_guard<std::mutex> g(left->m);
        return left->cancels == 1;
    })) << "a peer that leaves cancels its handler";

    LogCapture log;
    const std::string failed = "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(failed, s.exchange({"GET /throws HTTP/1.1\r\n\r\n"}));
    EXPECT_EQ(failed, s.exchange({"GET /throws-worker HTTP/1.1\r\n\r\n"}));
    EXPECT_EQ(2, log.sink->all().count(QStringLiteral("handler broke")));
    // Still serving afterwards.
    EXPECT_EQ(0u, s.exchange({"POST /worker HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}).find("HTTP/1.1 200 OK"));
}

// Worker handlers borrow a kept thread: two requests in a row run on the
// same one, which is parked again after each.
TEST(QkHttpThreads, AWorkerThreadServesRequestsInARow) {
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    Script worker;
    worker.worker = true;
    auto seen = s.add("/worker", worker);
    const std::string ok = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}";
    auto parkedAgain = [&] { return httpsrv::spinUntil([&] { return s.server.workerThreads()->parked() == 1; }); };

    EXPECT_EQ(ok, s.exchange({"GET /worker HTTP/1.1\r\n\r\n"}));
    ASSERT_TRUE(parkedAgain());
    QThread* first = nullptr;
    {
        std::lock_guard<std::mutex> g(seen->m);
        first = seen->thread;
    }
    EXPECT_EQ(ok, s.exchange({"POST /worker HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"}));
    ASSERT_TRUE(parkedAgain());
    std::lock_guard<std::mutex> g(seen->m);
    EXPECT_EQ(2, seen->processed);
    EXPECT_EQ("abc", seen->body.toStdString());
    EXPECT_NE(QCoreApplication::instance()->thread(), seen->thread);
    EXPECT_EQ(first, seen->thread) << "the second request ran on the parked thread";
}

// An answer far larger than the socket takes at once reaches a peer that
// starts reading late, whole and in order: from the server's thread (the
// rest leaves from the event loop), from a worker thread (which waits for
// the peer to read) and from a worker whose wait runs out first (the rest
// leaves from the server's thread once the connection is back there).
TEST(QkHttpResponses, AnAnswerLargerThanOneWriteArrivesWhole) {
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    QString body;
    const int size = 16 * 1024 * 1024;
    body.reserve(size);
    for (int i = 0; body.size() < size; ++i) body += QString::number(i) + QLatin1Char(',');
    body.truncate(size);
    Script onMain;
    onMain.body = body;
    s.add("/main", onMain);
    Script onWorker = onMain;
    onWorker.worker = true;
    s.add("/worker", onWorker);
    const std::string expected = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(size) +
                                 "\r\n\r\n" + body.toStdString();
    const struct {
        const char* path;
        int peerWaitMs;  // how long a worker waits for the peer to read
    } cases[] = {
        {"/main", HttpRequest::kDefaultTimeoutMs}, {"/worker", HttpRequest::kDefaultTimeoutMs}, {"/worker", 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + ", peer wait " + std::to_string(c.peerWaitMs));
        s.server.setRequestTimeout(c.peerWaitMs);
        // The empty second piece holds the client back from reading until
        // the server has filled the socket (and a short wait has run out).
        const std::string got = s.exchange({std::string("GET ") + c.path + " HTTP/1.1\r\n\r\n", ""}, 300);
        EXPECT_EQ(expected.size(), got.size());
        EXPECT_TRUE(got == expected) << "the bytes differ";
    }
}

// The server closes while a handler still runs on its worker thread: the
// connection and its socket belong to that thread then and are left to it,
// so the handler's answer still goes out; the connection ends once the
// handler has come back, and the handler with it.
TEST(QkHttpThreads, CloseWhileAWorkerHandlerRunsLeavesItsSocketToIt) {
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    Script held;
    held.worker = true;
    held.waitForBody = false;
    held.holdWhile = std::make_shared<std::atomic<bool>>(true);
    auto seen = s.add("/held", held);

    httpsrv::RawClient client;
    client.pieces = {"GET /held HTTP/1.1\r\n\r\n"};
    client.start(s.server.serverPort());
    ASSERT_TRUE(httpsrv::spinUntil([&] {
        std::lock_guard<std::mutex> g(seen->m);
        return seen->processed == 1;
    }));
    s.server.close();
    held.holdWhile->store(false);
    EXPECT_TRUE(httpsrv::spinUntil([&] {
        // Deletions wait for an event loop; none runs here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::lock_guard<std::mutex> g(seen->m);
        return seen->handlersEnded == 1;
    })) << "the connection and its handler end";
    ASSERT_TRUE(httpsrv::spinUntil([&] { return client.done.load(); })) << "the peer sees the connection end";
    client.thread.join();
    EXPECT_EQ(0u, client.received.find("HTTP/1.1 200 OK")) << client.received;
}

// A connection whose exchange is over goes as soon as its peer has left,
// long before the sweep that waits for handlers still running: a busy
// server holds only what is open. That includes a peer that left before
// its request was whole, which has no handler to wait for.
TEST(QkHttpServerLife, ConnectionsGoOnceTheirPeerHasLeft) {
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    auto seen = s.add("/");
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool leaveEarly;
        int handlers;  // handlers that ran and ended
    } cases[] = {
        {"an answered exchange", {kGetRoot}, false, 1},
        {"a peer that sends nothing", {}, true, 0},
        {"a peer that leaves within its head", {"GET / HTTP/1.1\r\nHost"}, true, 0},
    };
    // Well inside the sweep's interval: only a prompt deletion gets there.
    const int bound = HttpServer::kDeleteSweepMs / 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen->reset();
        const int before = s.server.acceptedCount();
        httpsrv::RawClient client;
        client.pieces = c.pieces;
        client.leaveEarly = c.leaveEarly;
        client.pauseMs = 0;
        client.start(s.server.serverPort());
        ASSERT_TRUE(httpsrv::spinUntil([&] { return client.done.load(); }));
        client.thread.join();
        EXPECT_TRUE(httpsrv::spinUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                std::lock_guard<std::mutex> g(seen->m);
                return s.server.acceptedCount() > before && s.acceptedSockets() == 0 &&
                       seen->handlersEnded == c.handlers;
            },
            bound))
            << s.acceptedSockets() << " sockets still held";
        EXPECT_EQ(c.handlers, seen->processed);
    }
}

TEST(QkHttpServerLife, ARequestIsReadAtTheAcceptOrWhenItComes) {
    // The server reads once right after the accept; what is not there yet
    // must still be waited for, whether that read found nothing or part.
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    auto seen = s.add("/");
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        size_t beforeAccept;  // pieces sent before the server accepts
        std::string body;
    } cases[] = {
        {"whole before the accept", {kGetRoot}, 1, ""},
        {"nothing before the accept, then whole", {kGetRoot}, 0, ""},
        {"nothing before the accept, then in pieces", {"GET / HT", "TP/1.1\r\nHost: x\r\n", "\r\n"}, 0, ""},
        {"the request line before the accept", {"POST / HTTP/1.1\r\n", "Content-Length: 4\r\n\r\n", "body"}, 1, "body"},
        {"the head before the accept, the body after",
         {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nbo", "dy"},
         1,
         "body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen->reset();
        const int before = s.server.acceptedCount();
        std::atomic<bool> accepted{false};
        httpsrv::RawClient client;
        client.pieces = c.pieces;
        client.pauseMs = 20;
        client.ready = [&accepted] { return accepted.load(); };
        client.readyBefore = c.beforeAccept;
        client.start(s.server.serverPort());
        // The loop does not run before those pieces are out, so the server
        // accepts after them.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (client.sent.load() < static_cast<int>(c.beforeAccept) && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(httpsrv::spinUntil([&] {
            if (s.server.acceptedCount() > before) accepted = true;
            return client.done.load();
        }));
        client.thread.join();
        EXPECT_EQ(0u, client.received.find("HTTP/1.1 200 OK\r\n")) << client.received;
        EXPECT_EQ(1, seen->processed);
        EXPECT_EQ(c.body.c_str(), seen->body.toStdString());
    }
}

TEST(QkHttpSession, OwnUserServedOthersAndUndecidableRefused) {
    ResolverGuard guard;
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    auto seen = s.add("/");
    EXPECT_EQ(0u, s.exchange({kGetRoot}).find("HTTP/1.1 200 OK")) << "the real resolver: our own uid";
    const std::string refused = "HTTP/1.0 406 Not Acceptable\r\n\r\n";
    for (auto fn : {&resolveOther, &resolveUnknown}) {
        plat_peer_set_resolver(fn);
        seen->reset();
        EXPECT_EQ(refused, s.exchange({kGetRoot}));
        EXPECT_EQ(0, seen->processed);
    }
    g_resolverCalls = 0;
    s.server.setSameSessionOnly(false);
    EXPECT_EQ(0u, s.exchange({kGetRoot}).find("HTTP/1.1 200 OK"));
    EXPECT_EQ(0, g_resolverCalls) << "nothing asked when the check is off";
}

// Connections that queue up before the server's thread runs are taken in
// one go: each is checked once and answered, or refused, on its own.
TEST(QkHttpSession, QueuedConnectionsAreEachCheckedAndAnswered) {
    ResolverGuard guard;
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    auto seen = s.add("/");
    constexpr int kQueued = 8;
    struct Case {
        int (*resolver)(int);
        const char* answerStart;
        int processed;
    } cases[] = {{&resolveSame, "HTTP/1.1 200 OK", kQueued}, {&resolveOther, "HTTP/1.0 406 Not Acceptable", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answerStart);
        plat_peer_set_resolver(c.resolver);
        g_resolverCalls = 0;
        seen->reset();
        std::vector<int> fds;
        for (int i = 0; i < kQueued; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(s.server.serverPort());
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
            ASSERT_EQ(static_cast<ssize_t>(kGetRoot.size()), send(fd, kGetRoot.data(), kGetRoot.size(), MSG_NOSIGNAL));
            fds.push_back(fd);
        }
        std::vector<std::string> got(kQueued);
        std::vector<bool> ended(kQueued, false);
        EXPECT_TRUE(httpsrv::spinUntil([&] {
            for (int i = 0; i < kQueued; ++i) {
                char buf[4096];
                ssize_t n;
                while (!ended[i] && (n = recv(fds[i], buf, sizeof buf, MSG_DONTWAIT)) >= 0) {
                    if (n == 0) ended[i] = true;
                    got[i].append(buf, static_cast<size_t>(n));
                }
            }
            return std::find(ended.begin(), ended.end(), false) == ended.end();
        }));
        for (int i = 0; i < kQueued; ++i) {
            EXPECT_EQ(0u, got[i].find(c.answerStart)) << "connection " << i << ": " << got[i];
            close(fds[i]);
        }
        EXPECT_EQ(kQueued, g_resolverCalls);
        std::lock_guard<std::mutex> g(seen->m);
        EXPECT_EQ(c.processed, seen->processed);
    }
}

TEST(QkHttpLogging, RequestBytesAreMaskedAndCapped) {
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    LogCapture log;
    s.exchange({"GET / FTP/1.0\r\nAuthorization: Bearer sekret-token\r\n\r\n{\"password\":\"hunter2\"}" +
                std::string(10000, 'z')});
    const QString text = log.sink->all();
    EXPECT_TRUE(text.contains(QStringLiteral("Bad request: "))) << text.left(400).toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("sekret-token")));
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2")));
    EXPECT_LT(text.size(), 8000);
}

// Closing the server ends every exchange still open on its thread: each
// handler is cancelled at once and each peer sees its connection end.
TEST(QkHttpServerLife, CloseEndsEveryOpenExchange) {
    constexpr int kOpen = 3;
    // Before the server: should one be left open, the server's end closes
    // its socket before the client's thread is joined.
    std::vector<std::unique_ptr<httpsrv::RawClient>> clients;
    ServerUnderTest s;
    ASSERT_TRUE(s.ok);
    Script silent;
    silent.neverAnswers = true;
    auto seen = s.add("/", silent);
    for (int i = 0; i < kOpen; ++i) {
        clients.push_back(std::make_unique<httpsrv::RawClient>());
        clients.back()->pieces = {kGetRoot};
        clients.back()->start(s.server.serverPort());
    }
    ASSERT_TRUE(httpsrv::spinUntil([&] {
        std::lock_guard<std::mutex> g(seen->m);
        return seen->completes == kOpen;
    }));
    s.server.close();
    {
        std::lock_guard<std::mutex> g(seen->m);
        EXPECT_EQ(kOpen, seen->cancels);
    }
    for (int i = 0; i < kOpen; ++i)
        EXPECT_TRUE(httpsrv::spinUntil([&] { return clients[i]->done.load(); })) << "client " << i;
    EXPECT_TRUE(httpsrv::spinUntil([&] {
        // Deletions wait for an event loop; none runs here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::lock_guard<std::mutex> g(seen->m);
        return seen->handlersEnded == kOpen;
    })) << "the connections go, and their handlers with them";
}

TEST(QkHttpServerLife, AnOpenExchangeEndsWithTheServer) {
    // A handler that never answers keeps its connection open until the
    // server goes; the connection, and with it the handler, ends then.
    std::shared_ptr<httpsrv::Seen> seen;
    httpsrv::RawClient client;
    client.pieces = {kGetRoot};
    {
        ServerUnderTest s;
        ASSERT_TRUE(s.ok);
        Script silent;
        silent.neverAnswers = true;
        seen = s.add("/", silent);
        client.start(s.server.serverPort());
        ASSERT_TRUE(httpsrv::spinUntil([&] {
            std::lock_guard<std::mutex> g(seen->m);
            return seen->completes == 1;
        }));
    }
    ASSERT_TRUE(httpsrv::spinUntil([&] { return client.done.load(); })) << "the client saw the server close";
    client.thread.join();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::lock_guard<std::mutex> g(seen->m);
    EXPECT_EQ(1, seen->handlersEnded);
    EXPECT_EQ("", client.received);
}

namespace {

// A handler on the server's thread that runs an event loop of its own
// inside process(), as a modal dialog does, while the server closes (from an
// event of that loop) and the loop takes its turn at what that posted. The
// request and response it was given must still be there when the loop
// ends, the answer given or not; a cancelled handler answers nothing.
class ModalHandler : public IHandler {
public:
    struct State {
        bool answerFirst = false;
        std::function<void()> inLoop;  // once the loop runs
        bool settled = false;          // what inLoop posted has been taken
        bool responseOutlivedLoop = false;
        bool requestOutlivedLoop = false;
        bool loopEnded = false;
        int cancels = 0;
    };
    explicit ModalHandler(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void process(AbstractHttpRequest* request, AbstractHttpResponse* response) override {
        connect(this, &IHandler::sendResponse, response, &AbstractHttpResponse::onResponseReceived,
                Qt::DirectConnection);
        if (m_state->answerFirst) answer();
        QPointer<QObject> liveResponse(response);
        QPointer<QObject> liveRequest(request);
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [this, &loop] {
            m_state->inLoop();
            // Queued behind whatever the close posted (deletions included).
            QMetaObject::invokeMethod(
                &loop,
                [this, &loop] {
                    m_state->settled = true;
                    loop.quit();
                },
                Qt::QueuedConnection);
        });
        loop.exec();
        m_state->loopEnded = true;
        m_state->responseOutlivedLoop = !liveResponse.isNull();
        m_state->requestOutlivedLoop = !liveRequest.isNull();
        // What a handler does once its dialog has closed: answer, unless it
        // was cancelled meanwhile.
        if (liveResponse && !m_state->answerFirst) answer();
    }
    void cancel() override {
        ++m_state->cancels;
        m_cancelled = true;
    }

private:
    void answer() {
        if (m_cancelled) return;
        emit sendResponse(200, QByteArrayLiteral("{}"));
        emit processDone();
    }
    std::shared_ptr<State> m_state;
    bool m_cancelled = false;
};

class ModalFactory : public HandlerFactory {
public:
    explicit ModalFactory(std::shared_ptr<ModalHandler::State> state) : m_state(std::move(state)) {}
    IHandler* create() override { return new ModalHandler(m_state); }

private:
    std::shared_ptr<ModalHandler::State> m_state;
};

}  // namespace

TEST(QkHttpServerLife, AConnectionOutlivesAHandlerThatRunsALoopOfItsOwnWhileTheServerCloses) {
    struct Case {
        const char* name;
        bool answerFirst;
        int cancels;
        const char* received;  // what the peer got
    } cases[] = {
        {"before the answer", false, 1, ""},
        {"after the answer", true, 0, "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        httpsrv::RawClient client;
        ServerUnderTest s;
        ASSERT_TRUE(s.ok);
        auto state = std::make_shared<ModalHandler::State>();
        state->answerFirst = c.answerFirst;
        state->inLoop = [&s] { s.server.close(); };
        s.server.registerHandler(QStringLiteral("/"), new ModalFactory(state));
        client.pieces = {kGetRoot};
        client.start(s.server.serverPort());
        ASSERT_TRUE(httpsrv::spinUntil([&] { return state->loopEnded; }));
        EXPECT_TRUE(state->settled);
        EXPECT_TRUE(state->responseOutlivedLoop);
        EXPECT_TRUE(state->requestOutlivedLoop);
        EXPECT_EQ(c.cancels, state->cancels);
        ASSERT_TRUE(httpsrv::spinUntil([&] { return client.done.load(); }));
        client.thread.join();
        EXPECT_EQ(0u, client.received.find(c.received)) << client.received;
    }
}
