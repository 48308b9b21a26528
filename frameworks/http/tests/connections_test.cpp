// Both HTTP clients keep their connections between requests: two requests to
// one server arrive on one connection (plain and TLS), while a changed proxy
// or security setting is honoured at once (a new connection, never the old
// one reused), the queued client's own CA bundle path, several threads on
// one client, and an answer whose first header line is folded after an
// earlier answer with headers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApiStub.h"
#include "HttpClient.h"
#include "HttpClient2.h"
#include "http_test_support.h"

using namespace Tavela::Http;
using Tavela::Testing::ApiStub;

namespace {

struct Connections : ::testing::Test {
    void SetUp() override {
        HttpClient::setProxy(false, HttpUrl(), "", "");
        HttpClient::setCaBundlePath("");
    }
    void TearDown() override {
        HttpClient::setProxy(false, HttpUrl(), "", "");
        HttpClient::setCaBundlePath("");
    }
    httptest::Services services;
};

// Runs a request with either client: the status and the error text.
struct Outcome {
    int32_t status = 0;
    std::string error;
    std::string body;
};

// The two clients behind one call, so that each case runs with both. The
// blocking client takes its CA bundle process-wide, the queued one per client.
struct Either {
    explicit Either(bool queued) : queued(queued) {}
    Outcome run(const HttpRequest& request) {
        Outcome o;
        if (queued) {
            HttpResponseBase r = q.execute(request);
            o.status = r.status;
            o.error = r.errorMessage;
            o.body = r.body;
        } else {
            o.body = b.get(request, o.status, o.error);
        }
        return o;
    }
    void setCaBundle(const std::string& path) {
        if (queued)
            q.setCaBundlePath(path);
        else
            HttpClient::setCaBundlePath(path);
    }
    bool queued;
    HttpClient b;
    HttpClient2 q;
};

// A loopback server that sends scripted answers byte for byte, one per
// request in order. A connection stays open for the next request unless the
// answer it got says "Connection: close". Records the client's port of each
// request.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<std::string> answers) : m_answers(std::move(answers)) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || listen(m_fd, 4) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        // Wakes a waiting accept; a connection still open ends when the
        // client closes it or after its receive time-out.
        if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) close(m_fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/x"; }
    std::vector<int> clientPorts() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_clientPorts;
    }

private:
    void serve() {
        size_t next = 0;
        while (next < m_answers.size()) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int c = accept(m_fd, reinterpret_cast<sockaddr*>(&peer), &len);
            if (c < 0) return;
            timeval tv{10, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            while (next < m_answers.size() && readRequest(c)) {
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_clientPorts.push_back(ntohs(peer.sin_port));
                }
                const std::string& answer = m_answers[next++];
                if (send(c, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) break;
                if (answer.find("Connection: close\r\n") != std::string::npos) break;
            }
            shutdown(c, SHUT_WR);
            close(c);
        }
    }
    // Reads one request up to its blank line; false at the end of the connection.
    static bool readRequest(int c) {
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) return false;
            request.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    std::vector<std::string> m_answers;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<int> m_clientPorts;
};

}  // namespace

TEST_F(Connections, FoldedFirstHeaderLineAfterAnEarlierAnswer) {
    // The second answer's first header line continues a header that answer
    // never had. libcurl refuses such an answer; nothing of the
    // first answer may be continued or reported with it, and the client goes
    // on serving the next request.
    const std::string folded =
        "HTTP/1.1 200 OK\r\n\tAccess-Control-Allow-Origin: *\r\n\tConnection: Keep-Alive\r\n"
        "X-Second: two\r\nContent-Length: 6\r\n\r\nsecond";
    const std::string third = "HTTP/1.1 200 OK\r\nX-Third: three\r\nContent-Length: 5\r\n\r\nthird";
    struct Case {
        const char* name;
        std::string first;
        bool sameConnection;
    } cases[] = {
        {"first answer closes its connection",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nX-First: one\r\nContent-Length: 5\r\n\r\nfirst", false},
        {"connection kept", "HTTP/1.1 200 OK\r\nX-First: one\r\nContent-Length: 5\r\n\r\nfirst", true},
    };
    const std::string refused = "(CURLCode: ";  // a transport failure, whichever libcurl names
    for (const auto& c : cases) {
        for (bool queued : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (queued ? ", queued" : ", blocking"));
            ScriptedServer server({c.first, folded, third});
            const HttpRequest request(server.url());
            if (queued) {
                HttpClient2 client;
                HttpResponseBase first = client.execute(request);
                EXPECT_EQ("first", first.body);
                EXPECT_EQ("one", first.headers["X-First"]);
                HttpResponseBase second = client.execute(request);
                EXPECT_EQ(0u, second.errorMessage.find(refused)) << second.errorMessage;
                EXPECT_EQ(0u, second.headers.count("X-First"));
                HttpResponseBase next = client.execute(request);
                EXPECT_EQ(200, next.status) << next.errorMessage;
                EXPECT_EQ("third", next.body);
                EXPECT_EQ("three", next.headers["X-Third"]);
                EXPECT_EQ(0u, next.headers.count("X-First"));
            } else {
                HttpClient client;
                int32_t status = 0;
                std::string error;
                std::vector<std::string> lines;
                EXPECT_EQ("first", client.getWithHeaders(request, status, error, lines));
                client.getWithHeaders(request, status, error, lines);
                EXPECT_EQ(0u, error.find(refused)) << error;
                std::string all;
                for (const auto& line : lines) all += line;
                EXPECT_EQ(std::string::npos, all.find("X-First")) << all;
                EXPECT_EQ("third", client.getWithHeaders(request, status, error, lines));
                EXPECT_EQ(200, status) << error;
                all.clear();
                for (const auto& line : lines) all += line;
                EXPECT_EQ("HTTP/1.1 200 OK\r\nX-Third: three\r\nContent-Length: 5\r\n\r\n", all);
            }
            auto ports = server.clientPorts();
            ASSERT_EQ(3u, ports.size());
            EXPECT_EQ(c.sameConnection, ports[0] == ports[1]);
        }
    }
}

TEST_F(Connections, TwoRequestsToOneServerShareOneConnection) {
    for (bool tls : {false, true}) {
        ApiStub stub(tls);
        stub.route("GET", "/a", 200, "first");
        stub.route("POST", "/b", 200, "second");
        for (bool queued : {false, true}) {
            SCOPED_TRACE(std::string(tls ? "https, " : "http, ") + (queued ? "queued" : "blocking"));
            stub.clear();
            stub.route("GET", "/a", 200, "first");
            stub.route("POST", "/b", 200, "second");
            Either client(queued);
            if (tls) client.setCaBundle(stub.certFile());  // verified, not skipped
            EXPECT_EQ("first", client.run(HttpRequest(stub.baseUrl() + "/a")).body);
            HttpRequest post(stub.baseUrl() + "/b");
            post.setVerb(VerbPost);
            post.setBody("x=1");
            Outcome second = queued ? client.run(post) : Outcome();
            if (!queued) second.body = client.b.post(post, second.status, second.error);
            EXPECT_EQ("second", second.body);
            auto got = stub.requests();
            ASSERT_EQ(2u, got.size());
            EXPECT_NE(0, got[0].clientPort);
            EXPECT_EQ(got[0].clientPort, got[1].clientPort);
            EXPECT_EQ("x=1", got[1].body);
            EXPECT_EQ(0, services.handler->prompts);
        }
    }
}

TEST_F(Connections, ChangedProxyIsHonoured) {
    ApiStub first;
    ApiStub second;
    first.route("GET", "/p", 200, "via first");
    second.route("GET", "/p", 200, "via second");
    auto useProxy = [&](bool queued, const ApiStub* proxy, const std::string& user) {
        if (queued) {
            ProxySettings s;
            s.httpUse = proxy != nullptr;
            s.httpHost = proxy ? "127.0.0.1" : "";
            s.httpPort = proxy ? proxy->port() : 0;
            s.httpUser = user;
            s.httpPassword = user.empty() ? "" : "pw";
            services.proxy->set(s);
        } else {
            HttpClient::setProxy(proxy != nullptr, proxy ? HttpUrl(proxy->baseUrl()) : HttpUrl(), user,
                                 user.empty() ? "" : "pw");
        }
    };
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "blocking");
        first.clear();
        second.clear();
        // The credentials go out in answer to the proxy's challenge.
        const Tavela::Testing::StubAnswer challenge{407, "", {{"Proxy-Authenticate", "Basic realm=\"p\""}}, 0, false};
        const Tavela::Testing::StubAnswer answer{200, "via first", {}, 0, false};
        first.route("GET", "/p", {challenge, answer, challenge, answer});
        second.route("GET", "/p", 200, "via second");
        Either client(queued);
        const HttpRequest far("http://example.invalid/p");

        useProxy(queued, &first, "alice");
        EXPECT_EQ("via first", client.run(far).body);
        useProxy(queued, &first, "bob");  // same proxy, new credentials
        EXPECT_EQ("via first", client.run(far).body);
        auto atFirst = first.requests();
        ASSERT_EQ(4u, atFirst.size());
        EXPECT_EQ("Basic YWxpY2U6cHc=", atFirst[1].header("Proxy-Authorization"));
        EXPECT_EQ("Basic Ym9iOnB3", atFirst[3].header("Proxy-Authorization"));

        useProxy(queued, &second, "");
        EXPECT_EQ("via second", client.run(far).body);
        EXPECT_EQ(4u, first.requests().size());
        ASSERT_EQ(1u, second.requests().size());
        EXPECT_TRUE(second.requests()[0].proxied);

        // Without a proxy the name is resolved directly, and fails.
        useProxy(queued, nullptr, "");
        Outcome direct = client.run(far);
        EXPECT_EQ(0, direct.status);
        EXPECT_EQ(0u, direct.error.find("(CURLCode: 6) ")) << direct.error;
        EXPECT_EQ(1u, second.requests().size());
    }
}

TEST_F(Connections, ChangedSecuritySettingIsHonoured) {
    ApiStub stub(true);
    stub.route("GET", "/s", 200, "secure");
    const HttpRequest req(stub.baseUrl() + "/s");
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "blocking");
        httptest::Services fresh;
        HttpClient::setCaBundlePath("");
        Either client(queued);

        // Verification switched off: answered over an unverified connection.
        fresh.handler->skipAll = true;
        EXPECT_EQ(200, client.run(req).status);
        // Switched on again: that connection is not used again; the
        // certificate fails verification and the user is asked.
        fresh.handler->skipAll = false;
        Outcome refused = client.run(req);
        EXPECT_EQ(0, refused.status);
        EXPECT_EQ(0u, refused.error.find("(CURLCode: 60) ")) << refused.error;
        EXPECT_EQ(1, fresh.handler->prompts);
        // Trusting the certificate's CA makes it pass.
        client.setCaBundle(stub.certFile());
        EXPECT_EQ(200, client.run(req).status);
        EXPECT_EQ(1, fresh.handler->prompts);
    }
}

TEST_F(Connections, QueuedClientCaBundlePathReplacesTheSearch) {
    ApiStub stub(true);
    stub.route("GET", "/s", 200, "secure");
    const HttpRequest req(stub.baseUrl() + "/s");
    HttpClient2 client;
    struct Step {
        const char* name;
        std::string path;
        int status;
    } steps[] = {
        {"the search finds nothing: libcurl's default", "", 0},
        {"the stand-in's certificate", stub.certFile(), 200},
        {"a file that does not exist", stub.certFile() + ".missing", 0},
        {"back to the search", "", 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        client.setCaBundlePath(s.path);
        HttpResponseBase r = client.execute(req);
        EXPECT_EQ(s.status, r.status) << r.errorMessage;
        if (s.status == 0) {
            EXPECT_EQ(0u, r.errorMessage.find("(CURLCode: ")) << r.errorMessage;
        }
    }
    // Another client keeps its own setting.
    HttpClient2 other;
    client.setCaBundlePath(stub.certFile());
    EXPECT_EQ(0, other.execute(req).status);
    EXPECT_EQ(200, client.execute(req).status);
}

TEST_F(Connections, ThreadsShareOneClient) {
    ApiStub stub;
    stub.route("GET", "/t", 200, "ok");
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "blocking");
        stub.clear();
        stub.route("GET", "/t", 200, "ok");
        Either client(queued);
        constexpr int kThreads = 4, kEach = 10;
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kEach; ++i)
                    if (client.run(HttpRequest(stub.baseUrl() + "/t")).body == "ok") ++good;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(kThreads * kEach, good.load());
        EXPECT_EQ(static_cast<size_t>(kThreads * kEach), stub.requests().size());
    }
}
