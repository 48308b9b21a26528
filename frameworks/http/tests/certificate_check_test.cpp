// The accepted-certificate check of the three libcurl clients against a TLS
// stand-in with a self-signed certificate: the question carries the SHA-256
// of the certificate the server showed, exactly the accepted certificate
// passes without a question, another one is asked about, and the host name
// is still checked when the accepted certificate lets the chain through.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>

#include "ApiStub.h"
#include "HttpClient.h"
#include "HttpClient2.h"
#include "TempDir.h"
#include "http_test_support.h"

using namespace Tavela::Http;
using Tavela::Testing::ApiStub;

namespace {

// Accepts exactly one certificate and records each question with the
// fingerprint it came with. Never switches verification off.
class AcceptingHandler : public IHttpSecurityHandler {
public:
    bool isTrusted(const std::string&) override { return false; }
    bool skipVerification(const std::string&) override { return false; }
    bool confirmCertificate(const std::string&, const std::string&, bool) override {
        std::lock_guard<std::mutex> g(m);
        ++plainQuestions;
        return false;
    }
    void removeTrust(const std::string&) override {}
    void setHostProfile(const std::string&, int) override {}
    std::string acceptedCertificate(const std::string& host) override {
        std::lock_guard<std::mutex> g(m);
        hostsAsked.push_back(host);
        return accepted;
    }
    bool confirmPresentedCertificate(const std::string&, const std::string&, bool, const std::string& sha256) override {
        std::lock_guard<std::mutex> g(m);
        ++questions;
        presented = sha256;
        return false;
    }

    std::mutex m;
    std::string accepted;
    std::string presented;
    std::vector<std::string> hostsAsked;
    int questions = 0;
    int plainQuestions = 0;
};

struct CertificateCheckTest : ::testing::Test {
    void SetUp() override {
        httptest::registerCurl();
        handler = std::make_shared<AcceptingHandler>();
        Tavela::Foundation::ServiceLocator::registerInstance<IHttpSecurityHandler>(handler);
        Tavela::Foundation::ServiceLocator::registerInstance<IProxyProvider>(
            std::make_shared<httptest::SettableProxyProvider>());
        HttpClient::setProxy(false, HttpUrl(), "", "");
        HttpClient::setCaBundlePath("");
    }
    void TearDown() override { HttpClient::setProxy(false, HttpUrl(), "", ""); }
    std::shared_ptr<AcceptingHandler> handler;
};

// One GET through each client: the status it ended with.
using Fetch = std::function<int32_t(const std::string& url)>;

std::vector<std::pair<const char*, Fetch>> clients(const std::string& folder) {
    return {
        {"blocking",
         [](const std::string& url) {
             HttpClient client;
             int32_t status = 0;
             std::string error;
             client.get(HttpRequest(url), status, error);
             return status;
         }},
        {"queued",
         [](const std::string& url) {
             HttpClient2 client;
             return client.execute(HttpRequest(url)).status;
         }},
        {"download",
         [folder](const std::string& url) {
             HttpClient client;
             int32_t status = 0;
             std::string error;
             client.download(HttpRequest(url), folder + "/file", status, error);
             return status;
         }},
    };
}

}  // namespace

TEST_F(CertificateCheckTest, QuestionCarriesFingerprintAndOnlyTheAcceptedCertificatePasses) {
    ApiStub stub(true);
    ApiStub other(true);  // another self-signed certificate
    const std::string mine = stub.certSha256();
    const std::string theirs = other.certSha256();
    ASSERT_EQ(64u, mine.size());
    ASSERT_NE(mine, theirs);
    TempDir tmp("certcheck");
    const std::string url = stub.baseUrl() + "/s";

    struct Case {
        const char* name;
        std::string accepted;
        int32_t status;
        int questions;
    } cases[] = {
        {"nothing accepted", "", 0, 1},
        {"exactly this certificate", mine, 200, 0},
        {"another certificate", theirs, 0, 1},
    };
    for (const auto& client : clients(tmp.path())) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(client.first) + ": " + c.name);
            stub.clear();
            stub.route("GET", "/s", 200, "secure");
            {
                std::lock_guard<std::mutex> g(handler->m);
                handler->accepted = c.accepted;
                handler->questions = 0;
                handler->presented.clear();
                handler->hostsAsked.clear();
            }
            EXPECT_EQ(c.status, client.second(url));
            std::lock_guard<std::mutex> g(handler->m);
            EXPECT_EQ(c.questions, handler->questions);
            EXPECT_EQ(0, handler->plainQuestions);
            if (c.questions) {
                EXPECT_EQ(mine, handler->presented);
            }
            EXPECT_EQ(static_cast<size_t>(c.status == 200 ? 1 : 0), stub.requests().size());
            ASSERT_FALSE(handler->hostsAsked.empty());
            EXPECT_EQ("127.0.0.1", handler->hostsAsked.front());
        }
    }
}

TEST_F(CertificateCheckTest, HostNameIsStillCheckedForTheAcceptedCertificate) {
    ApiStub origin(true, {"named.test"});
    ApiStub proxy;
    proxy.tunnel("named.test", origin.port());
    proxy.tunnel("unnamed.test", origin.port());
    origin.route("GET", "/s", 200, "secure");
    handler->accepted = origin.certSha256();
    HttpClient::setProxy(true, HttpUrl(proxy.baseUrl()), "", "");
    HttpClient client;
    int32_t status = 0;
    std::string error;

    EXPECT_EQ("secure",
              client.get(HttpRequest("https://named.test:" + std::to_string(origin.port()) + "/s"), status, error));
    EXPECT_EQ(200, status);

    // The certificate is the accepted one, the name is not in it: refused,
    // and nobody is asked, since accepting again could not help.
    client.get(HttpRequest("https://unnamed.test:" + std::to_string(origin.port()) + "/s"), status, error);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, error.rfind("(CURLCode: 60) ", 0)) << error;
    EXPECT_EQ(0, handler->questions);
    EXPECT_EQ(1u, origin.requests().size());
}

namespace {

// Remembers the certificate the user accepted, as the program's handler
// does; forget() takes the acceptance back, and later questions are
// answered with `answer`.
class RememberingHandler : public IHttpSecurityHandler {
public:
    bool isTrusted(const std::string&) override { return false; }
    bool skipVerification(const std::string&) override { return false; }
    bool confirmCertificate(const std::string&, const std::string&, bool) override { return false; }
    void removeTrust(const std::string&) override {}
    void setHostProfile(const std::string&, int) override {}
    std::string acceptedCertificate(const std::string&) override {
        std::lock_guard<std::mutex> g(m);
        return accepted;
    }
    bool confirmPresentedCertificate(const std::string&, const std::string&, bool, const std::string& sha256) override {
        std::lock_guard<std::mutex> g(m);
        ++questions;
        if (answer) accepted = sha256;
        return answer;
    }
    void forget(bool later) {
        std::lock_guard<std::mutex> g(m);
        accepted.clear();
        answer = later;
    }

    std::mutex m;
    std::string accepted;
    bool answer = true;
    int questions = 0;
};

}  // namespace

// Accept, forget, ask again: a connection or TLS session kept from before
// the host was forgotten must not carry the next request past the question,
// whether the server keeps its connections open or closes them (then the
// client would resume the TLS session).
TEST_F(CertificateCheckTest, ForgettingAHostAsksAgainOnTheNextRequest) {
    ApiStub stub(true);
    const std::string url = stub.baseUrl() + "/s";
    using Get = std::function<int32_t(const std::string&)>;
    struct Client {
        const char* name;
        std::function<Get()> make;
    } clients[] = {
        {"blocking",
         [] {
             auto client = std::make_shared<HttpClient>();
             return Get([client](const std::string& u) {
                 int32_t status = 0;
                 std::string error;
                 client->get(HttpRequest(u), status, error);
                 return status;
             });
         }},
        {"queued",
         [] {
             auto client = std::make_shared<HttpClient2>();
             return Get([client](const std::string& u) { return client->execute(HttpRequest(u)).status; });
         }},
    };
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> servers[] = {
        {"keeps connections", {}},
        {"closes connections", {{"Connection", "close"}}},
    };
    for (const auto& client : clients) {
        for (const auto& server : servers) {
            SCOPED_TRACE(std::string(client.name) + ", server " + server.first);
            auto remembering = std::make_shared<RememberingHandler>();
            Tavela::Foundation::ServiceLocator::registerInstance<IHttpSecurityHandler>(remembering);
            stub.clear();
            stub.route("GET", "/s", 200, "secure", server.second);
            Get get = client.make();

            EXPECT_EQ(200, get(url));  // asked, accepted, repeated
            EXPECT_EQ(200, get(url));  // the accepted certificate passes
            EXPECT_EQ(1, remembering->questions);
            EXPECT_EQ(stub.certSha256(), remembering->accepted);

            remembering->forget(false);
            EXPECT_EQ(0, get(url));
            EXPECT_EQ(2, remembering->questions);
            EXPECT_EQ(2u, stub.requests().size());
        }
    }
}
