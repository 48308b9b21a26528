// The Files node provider against the loopback API stand-in: one node
// listing per account, a 401 answered by one invalidation and one retry, two
// 401s as an authorisation error naming the account, not-found nodes
// remembered and later asked again, the token window through the clock, and
// invalidation by account prefix.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "AppError.h"
#include "AuthError.h"
#include "FilesNodeProvider.h"
#include "LogCapture.h"
#include "lock_test_support.h"
#include "node_test_support.h"

using namespace Tavela::FileSystem;
using fstest::answer;
using Tavela::Foundation::AppError;
using Tavela::Foundation::AuthError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;

namespace {

const std::string kNodes = R"([{"id":"n1","access_key":"ak1","url":"https://n1.example.test"}])";
const std::string kToken = R"({"access_token":"T","token_type":"bearer","expires_in":3600})";
constexpr int64_t kSecond = 1000000;

class Provider : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fstest::registerHttpClient();
        ServiceLocator::registerFactory<Tavela::Files::V2::FilesApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Files::V2::FilesApi>(); });
        stub = new ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        stub->clear();
        services.accounts->add("a1", "h", stub->baseUrl() + "/api");
        services.accounts->add("a12", "h", stub->baseUrl() + "/api");
        provider = std::make_shared<FilesNodeProvider>();
        auto clock = now;
        provider->setClock([clock] { return clock->load(); });
    }
    size_t count(const std::string& method, const std::string& path) {
        size_t n = 0;
        for (const auto& r : stub->requests())
            if (r.method == method && r.path == path) ++n;
        return n;
    }

    static ApiStub* stub;
    fstest::BuilderServices services;
    std::shared_ptr<FilesNodeProvider> provider;
    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1000 * kSecond);
};

ApiStub* Provider::stub = nullptr;

}  // namespace

TEST_F(Provider, NodesAreListedOnceAndTheRequestCarriesTheAccountsToken) {
    stub->route("GET", "/api/nodes", 200, kNodes);
    auto node = provider->getNode("a1", "n1");
    ASSERT_TRUE(node);
    EXPECT_EQ("ak1", node->accessKey);
    EXPECT_TRUE(provider->getNode("a1", "n1"));
    EXPECT_EQ(1u, count("GET", "/api/nodes"));
    auto requests = stub->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ("Bearer bearer-a1", requests[0].header("Authorization"));

    EXPECT_THROW(provider->createRequest("ghost"), AppError);
    try {
        provider->createRequest("ghost");
    } catch (const AppError& e) {
        EXPECT_EQ(1000, e.code());
        EXPECT_STREQ("Account not found", e.what());
    }
}

TEST_F(Provider, A401ThenSuccessInvalidatesOnceAndCaches) {
    stub->route("GET", "/api/self", {answer(401, "{}"), answer(200, R"({"id":"u1"})")});
    auto self = provider->getSelfRecord("a1");
    ASSERT_TRUE(self);
    EXPECT_EQ("u1", self->id);
    EXPECT_EQ("u1", provider->getSelfRecord("a1")->id);
    EXPECT_EQ(2u, count("GET", "/api/self"));
}

TEST_F(Provider, Two401sAreAnAuthErrorNamingTheAccountAndNothingIsCached) {
    stub->route("GET", "/api/self", {answer(401, "{}"), answer(401, "{}"), answer(200, R"({"id":"u1"})")});
    try {
        provider->getSelfRecord("a1");
        ADD_FAILURE() << "no error";
    } catch (const AuthError& e) {
        EXPECT_EQ(401, e.code());
        EXPECT_EQ("a1", e.accountId());
    }
    EXPECT_EQ(2u, count("GET", "/api/self"));
    EXPECT_EQ("u1", provider->getSelfRecord("a1")->id);
    EXPECT_EQ(3u, count("GET", "/api/self"));
}

TEST_F(Provider, AnUnknownNodeIsRememberedThenAskedAgain) {
    stub->route("GET", "/api/nodes", 200, kNodes);
    stub->route("GET", "/api/nodes/n9", 404, R"({"message":"no"})");
    EXPECT_FALSE(provider->getNode("a1", "n9"));
    EXPECT_FALSE(provider->getNode("a1", "n9"));
    EXPECT_FALSE(provider->getNodeToken("a1", "n9"));
    EXPECT_EQ(1u, count("GET", "/api/nodes/n9"));
    // The marker expires.
    *now += FilesNodeProvider::kNotFoundTtlUsec;
    EXPECT_FALSE(provider->getNode("a1", "n9"));
    EXPECT_EQ(2u, count("GET", "/api/nodes/n9"));
    // And invalidation drops it at once.
    provider->invalidateAccount("a1");
    EXPECT_FALSE(provider->getNode("a1", "n9"));
    EXPECT_EQ(3u, count("GET", "/api/nodes/n9"));
}

TEST_F(Provider, TokenWindowFollowsTheClockAndTheTokensOwnLifetime) {
    stub->route("GET", "/api/nodes", 200, kNodes);
    struct Case {
        std::string token;
        int64_t waitSeconds;
        size_t requests;
    };
    const std::vector<Case> cases = {
        {kToken, 59, 1},
        {kToken, 61, 2},
        // "expires_in" 30: reused for 20 s at most (a 10 s margin)
        {R"({"access_token":"T","expires_in":30})", 19, 1},
        {R"({"access_token":"T","expires_in":30})", 21, 2},
        // shorter than the margin: never reused
        {R"({"access_token":"T","expires_in":5})", 0, 2},
    };
    for (const Case& c : cases) {
        stub->clear();
        stub->route("GET", "/api/nodes", 200, kNodes);
        stub->route("POST", "/api/oauth2/tavela/token", 200, c.token);
        provider->invalidateAccount("a1");
        auto first = provider->getNodeToken("a1", "n1");
        ASSERT_TRUE(first);
        EXPECT_EQ("T", first->accessToken);
        *now += c.waitSeconds * kSecond;
        provider->getNodeToken("a1", "n1");
        EXPECT_EQ(c.requests, count("POST", "/api/oauth2/tavela/token")) << c.token << " after " << c.waitSeconds;
    }
    auto requests = stub->requests();
    std::string body;
    for (const auto& r : requests)
        if (r.method == "POST")
            for (char ch : r.body)
                if (ch != ' ' && ch != '\n') body += ch;
    EXPECT_NE(std::string::npos, body.find(R"("scope":"node.ak1:user:all")")) << body;
    EXPECT_NE(std::string::npos, body.find(R"("client_id":"client-a1")")) << body;
    EXPECT_NE(std::string::npos, body.find(R"("grant_type":"access_token")")) << body;
}

TEST_F(Provider, TheTracedTokenRequestKeepsTheAccessKeyOut) {
    stub->route("GET", "/api/nodes", 200, kNodes);
    stub->route("POST", "/api/oauth2/tavela/token", 200, kToken);
    LogCapture trace(2, 1);
    ASSERT_TRUE(provider->getNodeToken("a1", "n1"));
    const std::string text = trace.Text();
    EXPECT_EQ(std::string::npos, text.find("ak1")) << text;
    EXPECT_NE(std::string::npos, text.find(R"("scope":"node.***:user:all")")) << text;
}

TEST_F(Provider, InvalidationDropsEveryAccountWithThePrefix) {
    stub->route("GET", "/api/nodes", 200, kNodes);
    ASSERT_TRUE(provider->getNode("a1", "n1"));
    ASSERT_TRUE(provider->getNode("a12", "n1"));
    EXPECT_EQ(2u, count("GET", "/api/nodes"));
    stub->route("GET", "/api/nodes/n1", 200, R"({"id":"n1","access_key":"ak1"})");
    provider->invalidateAccount("a1");
    EXPECT_TRUE(provider->getNode("a1", "n1"));
    // a12's node went too (a plain text prefix), though its listing mark
    // stays: it is fetched by itself.
    EXPECT_TRUE(provider->getNode("a12", "n1"));
    EXPECT_EQ(3u, count("GET", "/api/nodes"));
    EXPECT_EQ(1u, count("GET", "/api/nodes/n1"));
}

TEST_F(Provider, AFailedNodeListingIsTriedAgain) {
    stub->route("GET", "/api/nodes", {answer(500, "{}"), answer(200, kNodes)});
    stub->route("GET", "/api/nodes/n1", 500, "{}");
    EXPECT_THROW(provider->getNode("a1", "n1"), AppError);
    ASSERT_TRUE(provider->getNode("a1", "n1"));
    EXPECT_EQ(2u, count("GET", "/api/nodes"));
}
