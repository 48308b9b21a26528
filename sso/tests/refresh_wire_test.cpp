// The refresh-token grant on the wire, against the API stand-in over HTTP,
// HTTPS and its forward proxy: what each server type receives, what is
// stored after the answer, which certificates the library trusts, and that
// no secret reaches the log.
#include <sqlite3.h>

#include <functional>

#include "ApiStub.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "sso_frame.h"
#include "sso_test_support.h"

namespace {

using ssotest::Call;
using ssotest::FixedProxy;
using ssotest::ScriptedSso;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubRequest;

constexpr int64_t T = 1700000000;
const char kStored[] = "{\"access_token\":\"old\",\"refresh_token\":\"r1\"}";
// With a refresh token of its own, so it is stored exactly as it came.
const char kAnswer[] = "{\"access_token\":\"new\",\"expires_in\":3600,\"refresh_token\":\"r2\"}";
const char kFormType[] = "application/x-www-form-urlencoded";

class RefreshWireTest : public ssotest::StoreFixture {
protected:
    void SetUp() override { Tavela::Http::HttpClient::setCaBundlePath(""); }
    void TearDown() override {
        Tavela::Http::HttpClient::setCaBundlePath("");
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
    }

    // One refresh of a stored, expired record, as the desktop program calls
    // it (Files constants given); the call's records for inspection.
    std::unique_ptr<Call> refresh(const std::string& serviceUri, int hostType, const std::string& stored, bool* ok,
                                  void* proxyProvider = nullptr) {
        EXPECT_EQ(save("acc", serviceUri, hostType, stored, T - 1), 0);
        auto call = std::make_unique<Call>("acc", callerDb());
        call->in.clientCredential = "Y3JlZA==";
        call->in.clientId = "cid";
        call->in.proxyProvider = proxyProvider;
        ScriptedSso sso(call->in);
        sso.clock = T;
        *ok = sso.refreshToken(call->in, &call->out);
        return call;
    }
};

TEST_F(RefreshWireTest, EachServerTypeReceivesItsOwnGrant) {
    ApiStub stub;
    const std::string base = stub.baseUrl();
    struct Case {
        const char* name;
        int hostType;
        std::string serviceUri;
        std::string stored;
        const char* route;
        std::string target;
        std::string body;
        const char* contentType;
        const char* accept;
        const char* authorization;
    } cases[] = {
        {"Files", 2, base + "/api/v1/oauth2/authorize?response_type=code&client_id=cid", kStored,
         "/api/v1/oauth2/token", "/api/v1/oauth2/token",
         "client_id=cid&grant_type=refresh_token&refresh_token=r1&scope=user%3Aall", kFormType, nullptr,
         "Basic Y3JlZA=="},
        {"package exchange", 1, base + "/tavela/crateo/auth/saml/login?id=7", kStored,
         "/tavela/crateo/auth/oauth2/token", "/tavela/crateo/auth/oauth2/token?id=7",
         "grant_type=refresh_token&refresh_token=r1", kFormType, "application/json", nullptr},
        {"Shares", 4, base + "/sp/auth/saml/login", kStored, "/sp/auth/oauth2/token", "/sp/auth/oauth2/token",
         "grant_type=refresh_token&refresh_token=r1", kFormType, "application/json", nullptr},
        {"Shares2: the token escaped in the query, no body", 6, base + "/a/b?q=1",
         "{\"access_token\":\"old\",\"refresh_token\":\"x&y\"}", "/oauth2/token",
         "/oauth2/token?grant_type=refresh_token&refresh_token=x%26y", "", nullptr, "application/json", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.clear();
        stub.route("POST", c.route, 200, kAnswer);
        bool ok = false;
        auto call = refresh(c.serviceUri, c.hostType, c.stored, &ok);
        EXPECT_TRUE(ok) << call->message();
        EXPECT_EQ(call->result(), "new");
        Sso::TokenModel record;
        EXPECT_EQ(read("acc", record), kAnswer);
        EXPECT_EQ(record.getExpirationTime(), T + 3590);
        EXPECT_EQ(record.getServiceUri(), c.serviceUri);

        const std::vector<StubRequest> seen = stub.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].target, c.target);
        EXPECT_EQ(seen[0].body, c.body);
        EXPECT_EQ(seen[0].hasHeader("Content-Type"), c.contentType != nullptr);
        EXPECT_EQ(seen[0].header("Content-Type"), c.contentType ? c.contentType : "");
        if (c.accept) {
            EXPECT_EQ(seen[0].header("Accept"), c.accept);
        }
        EXPECT_EQ(seen[0].hasHeader("Authorization"), c.authorization != nullptr);
        EXPECT_EQ(seen[0].header("Authorization"), c.authorization ? c.authorization : "");
    }
}

TEST_F(RefreshWireTest, Office365SendsTheFivePairs) {
    ApiStub stub;
    stub.route("POST", "/common/oauth2/token", 200, kAnswer);
    Call call("acc", callerDb());
    call.in.clientId = "cid";
    call.in.redirectUri = "https://app.test/cb";
    call.in.resource = "https://res.test";
    ScriptedSso sso(call.in);
    EXPECT_EQ(
        sso.refreshTokenRequestOffice365(Tavela::Http::HttpUrl(stub.baseUrl() + "/common/oauth2/token"), "r1", {}),
        kAnswer);
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body,
              "client_id=cid&grant_type=refresh_token&redirect_uri=https%3A%2F%2Fapp.test%2Fcb&refresh_token=r1&"
              "resource=https%3A%2F%2Fres.test");
    EXPECT_EQ(seen[0].header("Content-Type"), kFormType);
    EXPECT_FALSE(seen[0].hasHeader("Authorization"));
}

TEST_F(RefreshWireTest, AnswersThatGiveNoTokenKeepTheStoredRecord) {
    ApiStub stub;
    const std::string uri = stub.baseUrl() + "/api/v1/oauth2/authorize?response_type=code&client_id=cid";
    const struct {
        const char* name;
        int status;
        std::string body;
    } cases[] = {
        {"empty object", 200, "{}"},
        {"error status with an error object", 400, "{\"error\":\"invalid_grant\"}"},
        {"not JSON", 200, "<html>"},
        {"nothing", 502, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.clear();
        stub.route("POST", "/api/v1/oauth2/token", c.status, c.body);
        bool ok = true;
        auto call = refresh(uri, 2, kStored, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(call->out.errorCode, 31);
        EXPECT_EQ(call->message(), "Error getting refresh_token.");
        EXPECT_EQ(read("acc"), kStored);
        EXPECT_EQ(stub.requests().size(), 1u);
    }
}

// A refresh refused while another caller (one that does not wait for this
// one) saved a new token pair answers the stored token; refused with the
// record unchanged, it fails as before.
TEST_F(RefreshWireTest, ARefusalAfterAnotherCallerSavedANewTokenAnswersThatToken) {
    struct RacedSso : ScriptedSso {
        using ScriptedSso::ScriptedSso;
        std::function<void()> meanwhile;
        std::string refreshTokenRequest(Tavela::Http::HttpUrl, std::string, Tavela::Http::ProxySettings,
                                        int32_t) override {
            meanwhile();
            return "{\"error\":\"invalid_grant\"}";
        }
    };
    const std::string uri = "https://files.test/api/v1/oauth2/authorize?response_type=code&client_id=cid";
    const struct {
        const char* name;
        std::string saved;  // what the other caller saved, "" for nothing
        int64_t expiry;
        bool ok;
        std::string answer;
    } cases[] = {
        {"a new pair", "{\"access_token\":\"theirs\",\"refresh_token\":\"r9\"}", T + 3600, true, "theirs"},
        {"nothing", "", 0, false, ""},
        {"the same refresh token", "{\"access_token\":\"same\",\"refresh_token\":\"r1\"}", T + 3600, false, ""},
        {"a new pair already expired", "{\"access_token\":\"late\",\"refresh_token\":\"r9\"}", T - 5, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(save("acc", uri, 2, kStored, T - 1), 0);
        Call call("acc", callerDb());
        RacedSso sso(call.in);
        sso.clock = T;
        sso.meanwhile = [&] {
            if (!c.saved.empty()) {
                EXPECT_EQ(save("acc", uri, 2, c.saved, c.expiry), 0);
            }
        };
        EXPECT_EQ(sso.refreshToken(call.in, &call.out), c.ok);
        EXPECT_EQ(call.result(), c.answer);
        if (!c.ok) {
            EXPECT_EQ(call.message(), "Error getting refresh_token.");
        }
    }
}

TEST_F(RefreshWireTest, TheLibraryTrustsOnlyVerifiedOrUserAcceptedCertificates) {
    ApiStub other(true);  // another self-signed certificate
    enum Accepted { None, This, Other };
    const struct {
        const char* name;
        bool caBundle;
        bool trustedHost;
        Accepted accepted;
        bool ok;
    } cases[] = {
        {"not trusted anywhere", false, false, None, false},
        {"the CA bundle names it", true, false, None, true},
        {"the user accepted this certificate", false, true, This, true},
        {"the user accepted another certificate", false, true, Other, false},
        {"a certificate kept for a host no longer trusted", false, false, This, false},
        {"a trusted host without an accepted certificate", false, true, None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own per case: a connection kept open from an
        // earlier case would not be verified again.
        ApiStub stub(true);
        stub.route("POST", "/api/v1/oauth2/token", 200, kAnswer);
        Tavela::Http::HttpClient::setCaBundlePath(c.caBundle ? stub.certFile() : "");
        const std::string sha = c.accepted == This ? stub.certSha256() : other.certSha256();
        writeSettings(
            std::string("{\"security.hostProfiles\": {\"127.0.0.1\": ") + (c.trustedHost ? "true" : "false") + "}" +
            (c.accepted == None ? std::string() : ", \"security.hostCertificates\": {\"127.0.0.1\": \"" + sha + "\"}") +
            "}");
        bool ok = false;
        auto call =
            refresh(stub.baseUrl() + "/api/v1/oauth2/authorize?response_type=code&client_id=cid", 2, kStored, &ok);
        EXPECT_EQ(ok, c.ok) << call->message();
        EXPECT_EQ(read("acc"), c.ok ? kAnswer : kStored);
        EXPECT_EQ(stub.requests().size(), c.ok ? 1u : 0u);
    }
}

TEST_F(RefreshWireTest, TheProviderProxyCarriesTheRequest) {
    ApiStub proxy;
    proxy.route("POST", "/api/v1/oauth2/token", 200, kAnswer);
    Tavela::Http::ProxySettings settings;
    settings.httpUse = true;
    settings.httpHost = "127.0.0.1";
    settings.httpPort = proxy.port();
    FixedProxy provider(settings);
    bool ok = false;
    auto call =
        refresh("http://idp.test/api/v1/oauth2/authorize?response_type=code&client_id=cid", 2, kStored, &ok, &provider);
    EXPECT_TRUE(ok) << call->message();
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].proxied);
    EXPECT_EQ(seen[0].target, "http://idp.test/api/v1/oauth2/token");
    EXPECT_EQ(Tavela::Http::HttpClient::proxyUrl().getHost(), "127.0.0.1");

    // A call without a provider clears the proxy again.
    ApiStub direct;
    direct.route("POST", "/api/v1/oauth2/token", 200, kAnswer);
    auto second = refresh(direct.baseUrl() + "/api/v1/oauth2/authorize?response_type=code", 2, kStored, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Tavela::Http::HttpClient::proxyUrl().getHost(), "");
}

TEST_F(RefreshWireTest, TheUserNameIsAskedOnceThenStored) {
    // The lookup asks the service URI's host and port: the stand-in
    // answers as the proxy of a named host.
    ApiStub proxy;
    proxy.route("GET", "/api/v1/self", 200, "{\"email\":\"ann@files.test\"}");
    Tavela::Http::ProxySettings settings;
    settings.httpUse = true;
    settings.httpHost = "127.0.0.1";
    settings.httpPort = proxy.port();
    FixedProxy provider(settings);
    ASSERT_EQ(save("acc", "http://files.test:8080/api/v1/oauth2/authorize?response_type=code", 2, kStored, T), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Call call("acc", callerDb());
        call.in.proxyProvider = &provider;
        ScriptedSso sso(call.in);
        EXPECT_EQ(sso.getAuthenticatedUserName(call.in, &call.out), 1) << call.message();
        EXPECT_EQ(call.result(), "ann@files.test");
    }
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "http://files.test:8080/api/v1/self");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer old");
    Sso::TokenModel record;
    EXPECT_EQ(read("acc", record), kStored);
    EXPECT_EQ(record.getUser(), "ann@files.test");

    // A Shares record has no lookup.
    ASSERT_EQ(save("shares", "http://shares.test/auth/saml", 4, kStored, T), 0);
    Call shares("shares", callerDb());
    ScriptedSso sso(shares.in);
    EXPECT_EQ(sso.getAuthenticatedUserName(shares.in, &shares.out), 0);
    EXPECT_EQ(shares.out.errorCode, 22);
    EXPECT_EQ(shares.message(), " Not supported host type.");
}

TEST_F(RefreshWireTest, NoSecretReachesTheLog) {
    ApiStub stub;
    const struct {
        int hostType;
        std::string uri;
        const char* route;
    } cases[] = {
        {2, stub.baseUrl() + "/api/v1/oauth2/authorize?response_type=code&client_id=cid", "/api/v1/oauth2/token"},
        {6, stub.baseUrl() + "/a/b?q=1", "/oauth2/token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostType);
        LogCapture log(2, 1);
        stub.clear();
        Tavela::Testing::StubAnswer granted, empty;
        granted.body = kAnswer;
        empty.body = "{}";
        stub.route("POST", c.route, {granted, empty});
        bool ok = false;
        refresh(c.uri, c.hostType, kStored, &ok);
        EXPECT_TRUE(ok);
        refresh(c.uri, c.hostType, kStored, &ok);  // the answer without a token
        EXPECT_FALSE(ok);
        const std::string text = log.Text();
        EXPECT_NE(text.find("SsoInternalBase::"), std::string::npos) << text;
        // The HTTP client's trace stays on at this level: the refresh token
        // it carries, in the body or in the query, is masked there.
        EXPECT_NE(text.find("HttpClient thread["), std::string::npos) << text;
        EXPECT_NE(text.find("refresh_token=***"), std::string::npos) << text;
        for (const char* secret : {"old", "r1", "new", "Y3JlZA=="})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
    }
}

}  // namespace
