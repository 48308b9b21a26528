// Both HTTP clients keep their connections between requests: two requests to
// one server arrive on one connection (plain and TLS), while a changed proxy
// or security setting is honoured at once (a new connection, never the old
// one reused), the queued client's own CA bundle path, and several threads
// on one client.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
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

}  // namespace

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
