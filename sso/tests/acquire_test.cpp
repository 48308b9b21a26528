// Token acquisition per host type with the window scripted and the servers
// the API stand-in: what each flow sends (URL with its port, headers, form
// pairs, PKCE verifier), what it stores (service URI, user, expiration) and
// how it fails (configuration, answers, too small a buffer).
#include <gtest/gtest.h>

#include <list>

#include "ApiStub.h"
#include "HttpClient.h"
#include "SsoText.h"
#include "sso_frame.h"
#include "sso_test_support.h"

namespace {

using ssotest::Call;
using ssotest::FixedProxy;
using ssotest::ScriptedSso;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubRequest;

// The scripted clock's start. With a fixed time the stored expiration can be checked to the second
// instead of within a range.
constexpr int64_t T = 1700000000;
// Tests compare the stored text with this byte for byte, so the store has to keep the server's
// answer as it came, refresh token included, and not a rewritten form of it.
const char kAnswer[] = "{\"access_token\":\"AT\",\"expires_in\":3600,\"refresh_token\":\"RT\"}";
const char kFormType[] = "application/x-www-form-urlencoded";

// Office 365's token endpoint, moved to the stand-in.
class Office365Sso : public ScriptedSso {
public:
    using ScriptedSso::ScriptedSso;
    // Has to be set before getToken runs. The override reads it at call time, so setting it after
    // construction is early enough.
    std::string tokenUrl;

protected:
    std::string office365TokenUrl() const override { return tokenUrl; }
};

// Sets the body alone; everything else stays at StubAnswer's defaults. Used where a route is given
// a list of answers, one for each request in turn.
Tavela::Testing::StubAnswer ok(const std::string& body) {
    Tavela::Testing::StubAnswer answer;
    answer.body = body;
    return answer;
}

// The query value of key in url, "" when absent.
std::string queryValue(const std::string& url, const std::string& key) {
    // The separator is part of the search, so "state" is not found inside a longer key that ends
    // in it. The value is returned as it stands in the URL, still percent-encoded.
    const size_t at =
        url.find("&" + key + "=") != std::string::npos ? url.find("&" + key + "=") : url.find("?" + key + "=");
    if (at == std::string::npos) return "";
    // The 2 skips the separator and the equals sign. In "?a=1&code=XY" the key "code" is found at
    // 4, so the value starts at 4 + 4 + 2 = 10. For the last pair find gives npos, and substr
    // stops at the end of the string.
    const size_t start = at + key.size() + 2;
    return url.substr(start, url.find('&', start) - start);
}

// Adds to the store fixture a builder for acquisition calls. Every call it makes uses the account
// "acc" in the same database, so a row stored by one call is seen by the next within a test.
class AcquireTest : public ssotest::StoreFixture {
protected:
    // The proxy is a static setting of HttpClient and would outlive the test that caused it.
    // TearDown runs even when an ASSERT has ended the test early, so the next test starts without
    // a proxy.
    void TearDown() override { Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", ""); }

    // Builds a call that is ready for getToken. Tests that need a missing or empty setting change
    // the fields of c->in afterwards, since withOauthTexts has filled them by then.
    std::unique_ptr<Call> call(int hostType, const std::string& serverUrl, uint32_t capacity = 2048) {
        auto c = std::make_unique<Call>("acc", callerDb(), capacity);
        // The input record holds bare char pointers, so the text has to live somewhere for the
        // whole test. A list never moves its elements; a vector would on growth, and the pointers
        // of earlier calls could dangle.
        serverUrls_.push_back(serverUrl);
        c->in.serverUrl = serverUrls_.back().c_str();
        c->in.hostType = hostType;
        c->withOauthTexts();
        return c;
    }

    std::list<std::string> serverUrls_;
};

TEST_F(AcquireTest, FilesExchangesTheCodeWithItsVerifierAndStoresTheUser) {
    ApiStub stub;
    stub.route("POST", "/api/v1/oauth2/token", 200, kAnswer);
    stub.route("GET", "/api/v1/self", 200, "{\"email\":\"ann@files.test\"}");
    const std::string serverUrl = stub.baseUrl() + "/api/v1/oauth2/authorize?response_type=code&client_id=cid";
    auto c = call(SSO_HOST_FILES, serverUrl);
    ScriptedSso sso(c->in);
    sso.clock = T;
    // What the window hands back is the authorization code itself; it turns up again as code=XYZ
    // in the exchange below.
    sso.windowText = "XYZ";
    ASSERT_TRUE(sso.getToken(c->in, &c->out)) << c->message();
    EXPECT_EQ(c->result(), "AT");

    // The window opened the authorize URL with a state and an S256 challenge.
    ASSERT_EQ(sso.windows.size(), 1u);
    const std::string start = sso.windows[0].second;
    // rfind with position 0 succeeds only at the very start, so this is a "starts with" check. The
    // server URL already has a query, so the state is joined with an ampersand.
    EXPECT_EQ(start.rfind(serverUrl + "&state=", 0), 0u) << start;
    EXPECT_EQ(queryValue(start, "code_challenge_method"), "S256");
    // The state differs on every run, so only its length can be checked here.
    EXPECT_GE(queryValue(start, "state").size(), 20u);

    const auto token = stub.requestsTo("/api/v1/oauth2/token");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].header("Content-Type"), kFormType);
    EXPECT_EQ(token[0].header("Authorization"), "Basic Y2lkOnNlY3JldA==");
    // A form body has no leading separator, and queryValue needs one to find a pair that comes
    // first.
    const std::string verifier = queryValue("?" + token[0].body, "code_verifier");
    // 43 is the shortest verifier RFC 7636 allows, and the length of 32 bytes in Base64url without
    // padding.
    EXPECT_EQ(verifier.size(), 43u);
    // Ties the two ends of the flow together: the verifier sent with the code must hash to the
    // challenge the window was opened with. Keys made anew for the exchange would fail here.
    EXPECT_EQ(Sso::s256Challenge(verifier), queryValue(start, "code_challenge"));
    // The whole body is compared, so an extra, missing or reordered pair fails too. The pairs come
    // in alphabetical order of their names.
    EXPECT_EQ(token[0].body, "client_id=cid&code=XYZ&code_verifier=" + verifier +
                                 "&grant_type=authorization_code&redirect_uri=http%3A%2F%2Fcb.test%2Fcb"
                                 "&scope=user%3Aall");

    const auto self = stub.requestsTo("/api/v1/self");
    ASSERT_EQ(self.size(), 1u);
    EXPECT_EQ(self[0].method, "GET");
    EXPECT_EQ(self[0].header("Authorization"), "Bearer AT");
    EXPECT_EQ(self[0].header("Accept"), "application/json");

    Sso::TokenModel record;
    // The caller's buffer got just "AT", while the record keeps the entire answer; a later refresh
    // needs its refresh token.
    EXPECT_EQ(read("acc", record), kAnswer);
    EXPECT_EQ(record.getServiceUri(), serverUrl);
    EXPECT_EQ(record.getUser(), "ann@files.test");
    EXPECT_EQ(record.getHostType(), SSO_HOST_FILES);
    // The 3600 seconds of the answer less a margin of 10, so the token counts as expired shortly
    // before the server would refuse it.
    EXPECT_EQ(record.getExpirationTime(), T + 3590);
}

TEST_F(AcquireTest, CrateoSendsTheAssertionToTheLoginUrlsServerAndStoresThatUrl) {
    ApiStub stub;
    stub.route("POST", "/tavela/crateo/auth/oauth2/token?id=7", 200, kAnswer);
    stub.route("GET", "/tavela/crateo/me", 200, "{\"username\":\"ann\"}");
    // Differs from the configured URL below in its id, 7 against 1. That makes it visible which of
    // the two the exchange follows: only the token path with id=7 has a route.
    const std::string login = stub.baseUrl() + "/tavela/crateo/auth/saml/login?id=7";
    auto c = call(SSO_HOST_CRATEO, stub.baseUrl() + "/tavela/crateo/auth/saml/login?id=1");
    ScriptedSso sso(c->in);
    sso.clock = T;
    sso.windowText = sso.makeSamlResult("PHN0=", login);
    ASSERT_TRUE(sso.getToken(c->in, &c->out)) << c->message();
    EXPECT_EQ(c->result(), "AT");
    const auto token = stub.requestsTo("/tavela/crateo/auth/oauth2/token");
    ASSERT_EQ(token.size(), 1u);
    // The login URL's tail /saml/login has become /oauth2/token and its query is kept. requestsTo
    // is asked by path alone, so the query is checked on the target.
    EXPECT_EQ(token[0].target, "/tavela/crateo/auth/oauth2/token?id=7");
    EXPECT_EQ(token[0].header("Accept"), "application/json");
    // The equals sign that ends the assertion has to be percent-encoded, or it could be read as
    // form syntax.
    EXPECT_EQ(token[0].body, "assertion=PHN0%3D&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Asaml2-bearer");
    const auto me = stub.requestsTo("/tavela/crateo/me");
    ASSERT_EQ(me.size(), 1u);
    EXPECT_EQ(me[0].header("Authorization"), "Bearer AT");
    EXPECT_EQ(me[0].header("Content-Type"), kFormType);
    Sso::TokenModel record;
    EXPECT_EQ(read("acc", record), kAnswer);
    // The URL the window reported is stored, not the configured one, so that later requests for
    // this account go to the server that really signed the user in.
    EXPECT_EQ(record.getServiceUri(), login);
    EXPECT_EQ(record.getUser(), "ann");
}

TEST_F(AcquireTest, SharesAndShares2) {
    ApiStub stub;
    stub.route("POST", "/auth/oauth2/token", 200, kAnswer);
    stub.route("GET", "/node_api/current_user", 200, "{\"email\":\"bo@s2.test\"}");
    {
        auto c = call(SSO_HOST_SHARES, stub.baseUrl() + "/auth/saml/login");
        ScriptedSso sso(c->in);
        // With an empty login URL the exchange falls back to the configured server URL, which is
        // how the request reaches the stub here.
        sso.windowText = sso.makeSamlResult("S1", "");
        ASSERT_TRUE(sso.getToken(c->in, &c->out)) << c->message();
        Sso::TokenModel record;
        EXPECT_EQ(read("acc", record), kAnswer);
        // Shares has no user lookup, so the record is stored with an empty name and this is not an
        // error.
        EXPECT_EQ(record.getUser(), "");
        const auto token = stub.requestsTo("/auth/oauth2/token");
        ASSERT_EQ(token.size(), 1u);
        EXPECT_EQ(token[0].body, "assertion=S1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Asaml2-bearer");
    }
    {
        // The Shares row is still in the store under the same id, so this save replaces it instead
        // of adding a row; reading the new text back below shows that.
        auto c = call(SSO_HOST_SHARES2, stub.baseUrl() + "/authorize");
        ScriptedSso sso(c->in);
        sso.clock = T;
        // For Shares2 the window returns the token answer itself. Nothing is exchanged, the text
        // is stored unchanged, and the one request to the server is the user lookup.
        sso.windowText = R"({"access_token":"AT2","token_type":"Bearer","expires_in":3600})";
        ASSERT_TRUE(sso.getToken(c->in, &c->out)) << c->message();
        EXPECT_EQ(c->result(), "AT2");
        Sso::TokenModel record;
        EXPECT_EQ(read("acc", record), sso.windowText);
        EXPECT_EQ(record.getUser(), "bo@s2.test");
        EXPECT_EQ(record.getExpirationTime(), T + 3590);
        const auto user = stub.requestsTo("/node_api/current_user");
        ASSERT_EQ(user.size(), 1u);
        EXPECT_EQ(user[0].header("Authorization"), "Bearer AT2");
        EXPECT_EQ(user[0].header("Content-Type"), "application/json");
    }
}

TEST_F(AcquireTest, AnAnswerWithoutALifetimeServesAnHourThenIsRefreshed) {
    ApiStub stub;
    // Two answers for one path, served in order: the first to the code exchange, the second to the
    // refresh. Neither has an expires_in, so the default lifetime applies to both.
    stub.route("POST", "/api/v1/oauth2/token",
               {ok("{\"access_token\":\"AT\",\"refresh_token\":\"RT\"}"),
                ok("{\"access_token\":\"AT2\",\"refresh_token\":\"RT2\"}")});
    stub.route("GET", "/api/v1/self", 200, "{\"email\":\"ann@files.test\"}");
    auto c = call(SSO_HOST_FILES, stub.baseUrl() + "/api/v1/oauth2/authorize?response_type=code");
    ScriptedSso sso(c->in);
    sso.clock = T;
    sso.windowText = "XYZ";
    ASSERT_TRUE(sso.getToken(c->in, &c->out)) << c->message();
    ASSERT_EQ(stub.requestsTo("/api/v1/oauth2/token").size(), 1u);

    // The next requests of the hour get the stored token; the server is not
    // asked.
    for (const int64_t at : {T + 1, T + Sso::kDefaultLifetimeSeconds - Sso::kExpiryMarginSeconds - 1}) {
        // The loop's second time is the last second before the stored expiration. Together with
        // refreshedAt below, exactly one second later, it pins the edge: a token is served while
        // the clock is below the expiration and refreshed once they are equal.
        Call next("acc", callerDb());
        sso.clock = at;
        ASSERT_TRUE(sso.refreshToken(next.in, &next.out)) << next.message();
        EXPECT_EQ(next.result(), "AT");
        // Still one: the count includes the first exchange, so a refresh made too early would
        // raise it to two.
        EXPECT_EQ(stub.requestsTo("/api/v1/oauth2/token").size(), 1u);
    }

    // Then it is refreshed with its refresh token, and the new one serves
    // an hour again.
    Call later("acc", callerDb());
    const int64_t refreshedAt = T + Sso::kDefaultLifetimeSeconds - Sso::kExpiryMarginSeconds;
    sso.clock = refreshedAt;
    ASSERT_TRUE(sso.refreshToken(later.in, &later.out)) << later.message();
    EXPECT_EQ(later.result(), "AT2");
    const auto token = stub.requestsTo("/api/v1/oauth2/token");
    ASSERT_EQ(token.size(), 2u);
    // RT comes from the first answer as it was stored. A refresh carries neither the code nor the
    // verifier.
    EXPECT_EQ(token[1].body, "client_id=cid&grant_type=refresh_token&refresh_token=RT&scope=user%3Aall");
    Sso::TokenModel record;
    // The refreshed answer replaces the old one as a whole. If RT stayed in the store, a provider
    // that rotates refresh tokens would reject the next refresh.
    EXPECT_EQ(read("acc", record), "{\"access_token\":\"AT2\",\"refresh_token\":\"RT2\"}");
    // Counted from the time of the refresh, not from the first sign-in.
    EXPECT_EQ(record.getExpirationTime(), refreshedAt + Sso::kDefaultLifetimeSeconds - Sso::kExpiryMarginSeconds);
}

TEST_F(AcquireTest, Office365SendsTheResourceAndReadsATextLifetime) {
    ApiStub stub;
    stub.route(
        "POST", "/common/oauth2/token",
        {ok("{\"access_token\":\"AT\",\"expires_in\":\"3600\"}"), ok("{\"access_token\":\"AT\",\"expires_in\":\"\"}")});
    stub.route("GET", "/api/v1/self", 200, "{\"email\":\"cy@o.test\"}");
    const std::string serverUrl = stub.baseUrl() + "/common/oauth2/authorize?client_id=cid";
    auto c = call(SSO_HOST_OFFICE365, serverUrl);
    Office365Sso sso(c->in);
    // Only the token address needs moving to the stub; the window URL and the user lookup already
    // follow serverUrl, which points there.
    sso.tokenUrl = stub.baseUrl() + "/common/oauth2/token";
    sso.clock = T;
    sso.windowText = "AB";
    ASSERT_TRUE(sso.getToken(c->in, &c->out)) << c->message();
    const auto token = stub.requestsTo("/common/oauth2/token");
    ASSERT_EQ(token.size(), 1u);
    const std::string verifier = queryValue("?" + token[0].body, "code_verifier");
    // Unlike the Files body this one has a resource and no scope, and the request carries no
    // Authorization header.
    EXPECT_EQ(token[0].body, "client_id=cid&code=AB&code_verifier=" + verifier +
                                 "&grant_type=authorization_code&redirect_uri=http%3A%2F%2Fcb.test%2Fcb&resource=res");
    EXPECT_FALSE(token[0].hasHeader("Authorization"));
    Sso::TokenModel record;
    // Called for the record it fills; the token text it returns is not needed here.
    read("acc", record);
    EXPECT_EQ(record.getExpirationTime(), T + 3590);
    EXPECT_EQ(record.getUser(), "cy@o.test");

    // Takes the second answer, whose lifetime is an empty string. That is not the same as a
    // missing lifetime, which gets the default hour: a member that is present but cannot be read
    // as a number fails the whole answer.
    auto empty = call(SSO_HOST_OFFICE365, serverUrl);
    Office365Sso again(empty->in);
    again.tokenUrl = sso.tokenUrl;
    again.windowText = "AB";
    EXPECT_FALSE(again.getToken(empty->in, &empty->out));
    EXPECT_EQ(empty->out.errorCode, 31);
    EXPECT_EQ(empty->message(), "Error parsing token.");
}

TEST_F(AcquireTest, BufferTooSmallStoresOnlyForTheCodeFlows) {
    ApiStub stub;
    stub.route("POST", "/api/v1/oauth2/token", 200, kAnswer);
    stub.route("POST", "/tavela/crateo/auth/oauth2/token", 200, kAnswer);
    // stored tells the two kinds of flow apart. The code flow has saved the answer by the time the
    // result does not fit, so the token is not lost with the failed call; the SAML flow leaves the
    // store empty.
    const struct {
        int hostType;
        const char* path;
        bool stored;
    } cases[] = {
        {SSO_HOST_FILES, "/api/v1/oauth2/authorize?response_type=code", true},
        {SSO_HOST_CRATEO, "/tavela/crateo/auth/saml/login?id=7", false},
    };
    for (const auto& c : cases) {
        // The account is shared by both cases, so its row is deleted next; the row the Files case
        // leaves would otherwise be found by the Crateo case.
        SCOPED_TRACE(c.hostType);
        { Sso::TokenStore(callerDb()).tokens.deleteToken("acc"); }
        // Exactly as long as "AT": no room for the NUL.
        auto records = call(c.hostType, stub.baseUrl() + c.path, 2);
        ScriptedSso sso(records->in);
        // Each flow gets the window text it understands: a bare code for Files, a SAML result for
        // Crateo.
        sso.windowText = c.hostType == SSO_HOST_FILES ? "XYZ" : sso.makeSamlResult("A", "");
        EXPECT_FALSE(sso.getToken(records->in, &records->out));
        EXPECT_EQ(records->out.errorCode, 122);
        EXPECT_EQ(records->message(), "Output buffer too small.");
        EXPECT_EQ(read("acc"), c.stored ? kAnswer : "");
    }
}

TEST_F(AcquireTest, RefusedInputAndAnswers) {
    ApiStub stub;
    // One answer for each of the three Files cases with a bad token answer, used up in the order
    // of the table. Moving or adding a Files case shifts which answer a case meets.
    stub.route("POST", "/api/v1/oauth2/token", {ok("<html>"), ok("{}"), ok("")});
    stub.route("POST", "/auth/oauth2/token", 200, "not json");
    const std::string files = stub.baseUrl() + "/api/v1/oauth2/authorize?response_type=code";
    struct Case {
        const char* name;
        int hostType;
        std::string serverUrl;
        std::string window;
        // A null pointer means the call stays as call() built it. Lambdas fit this type only while
        // they capture nothing.
        void (*change)(Call&);
        int32_t code;
        const char* message;
        size_t windows;
    } cases[] = {
        {"Shares2 needs no redirect: its window opens", SSO_HOST_SHARES2, files, "{}",
         [](Call& c) { c.in.redirectUri = nullptr; }, 31, "Error parsing response. Token not found.", 1},
        {"Files answer not JSON", SSO_HOST_FILES, files, "XYZ", nullptr, 31, "Error parsing token.", 1},
        {"Files answer without a token", SSO_HOST_FILES, files, "XYZ", nullptr, 31, "Error parsing token.", 1},
        {"Files answer empty", SSO_HOST_FILES, files, "XYZ", nullptr, 31, "Error parsing token.", 1},
        {"Files URL without its authorize part", SSO_HOST_FILES, stub.baseUrl() + "/x", "XYZ", nullptr, 31,
         "Error parsing token.", 1},
        {"Shares answer not JSON", SSO_HOST_SHARES, stub.baseUrl() + "/auth/saml", R"({"saml_response":"A"})", nullptr,
         31, "Token response is empty.", 1},
        {"Shares window without a response", SSO_HOST_SHARES, stub.baseUrl(), R"({"saml_response":""})", nullptr, 31,
         "Dialog returned empty Saml response.", 1},
        {"Shares2 text not JSON", SSO_HOST_SHARES2, files, "x", nullptr, 31, "Token response is empty.", 1},
        {"Shares2 without a token", SSO_HOST_SHARES2, files, "{\"a\":1}", nullptr, 31,
         "Error parsing response. Token not found.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = call(c.hostType, c.serverUrl);
        // Applied before ScriptedSso is constructed, because the constructor is given the input
        // record too.
        if (c.change) c.change(*records);
        ScriptedSso sso(records->in);
        sso.windowText = c.window;
        EXPECT_FALSE(sso.getToken(records->in, &records->out));
        EXPECT_EQ(records->out.errorCode, c.code);
        EXPECT_EQ(records->message(), c.message);
        // One window in every case: even the unusable server URL is refused only after the user
        // has seen the window.
        EXPECT_EQ(sso.windows.size(), c.windows);
        // No row is deleted between the cases, so a token stored by mistake in one of them would
        // also fail those after it.
        EXPECT_EQ(read("acc"), "");
    }
}

TEST_F(AcquireTest, AnEmptyClientSettingIsReportedAndTheCodeIsStillExchanged) {
    ApiStub stub;
    const std::string files = stub.baseUrl() + "/api/v1/oauth2/authorize?response_type=code";
    const std::string office = stub.baseUrl() + "/common/oauth2/authorize?client_id=cid";
    // Expected even from calls that succeed: an empty setting is written to the output record as a
    // report, and the flow goes on to the exchange.
    const char* const kInvalid = "Error getting token. Invalid input parameters.";
    struct Case {
        const char* name;
        int hostType;
        void (*change)(Call&);
        const char* tokenPath;
        std::string answer;
        int32_t code;  // what the output record carries at the end
        const char* message;
        bool succeeds;
    } cases[] = {
        {"Files without a client id", SSO_HOST_FILES, [](Call& c) { c.in.clientId = nullptr; }, "/api/v1/oauth2/token",
         kAnswer, 22, kInvalid, true},
        {"Files without a redirect", SSO_HOST_FILES, [](Call& c) { c.in.redirectUri = ""; }, "/api/v1/oauth2/token",
         kAnswer, 22, kInvalid, true},
        {"Files without a client credential", SSO_HOST_FILES, [](Call& c) { c.in.clientCredential = nullptr; },
         "/api/v1/oauth2/token", kAnswer, 22, kInvalid, true},
        {"Office 365 without a resource", SSO_HOST_OFFICE365, [](Call& c) { c.in.resource = nullptr; },
         "/common/oauth2/token", kAnswer, 22, kInvalid, true},
        {"Office 365 without a client id", SSO_HOST_OFFICE365, [](Call& c) { c.in.clientId = ""; },
         "/common/oauth2/token", kAnswer, 22, kInvalid, true},
        // A failure after the report replaces it.
        {"Files without a client id, answer without a token", SSO_HOST_FILES, [](Call& c) { c.in.clientId = nullptr; },
         "/api/v1/oauth2/token", "{}", 31, "Error parsing token.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        { Sso::TokenStore(callerDb()).tokens.deleteToken("acc"); }
        // Routing the path again sets the answer for this case; the requests already seen stay in
        // the stub's list.
        stub.route("POST", c.tokenPath, 200, c.answer);
        // The stub serves all cases, so its count keeps growing. Taking the count beforehand lets
        // the check below ask for exactly one new request.
        const size_t sent = stub.requestsTo(c.tokenPath).size();
        auto records = call(c.hostType, c.hostType == SSO_HOST_FILES ? files : office);
        c.change(*records);
        // Used for the Files cases as well, which take their token address from the server URL and
        // not from tokenUrl.
        Office365Sso sso(records->in);
        sso.tokenUrl = stub.baseUrl() + "/common/oauth2/token";
        sso.windowText = "XYZ";
        // The return value and the error code are independent here: five cases return true and
        // still carry code 22 with its message.
        EXPECT_EQ(sso.getToken(records->in, &records->out), c.succeeds);
        EXPECT_EQ(sso.windows.size(), 1u);
        EXPECT_EQ(stub.requestsTo(c.tokenPath).size(), sent + 1);
        EXPECT_EQ(records->out.errorCode, c.code);
        EXPECT_EQ(records->message(), c.message);
        if (c.succeeds) {
            EXPECT_EQ(records->result(), "AT");
        }
        EXPECT_EQ(read("acc"), c.succeeds ? kAnswer : "");
    }
}

TEST_F(AcquireTest, ATokenAnswerOverOneMebibyteIsRefusedBeforeItIsParsedOrStored) {
    // A valid token answer of exactly size bytes.
    auto answerOfSize = [](size_t size) {
        // The head is 46 bytes and the closing quote and brace are 2, so for 1048576 the padding
        // is 1048528 bytes. size must be at least 48, or the subtraction wraps around.
        const std::string head = "{\"access_token\":\"AT\",\"expires_in\":3600,\"pad\":\"";
        return head + std::string(size - head.size() - 2, 'p') + "\"}";
    };
    const size_t bound = 1024 * 1024;
    ApiStub stub;
    const std::string files = stub.baseUrl() + "/api/v1/oauth2/authorize?response_type=code";
    const std::string crateo = stub.baseUrl() + "/tavela/crateo/auth/saml/login";
    const std::string shares = stub.baseUrl() + "/auth/saml/login";
    struct Case {
        const char* name;
        int hostType;
        // A reference, so the three URL strings above have to be declared before the table and
        // outlive it.
        const std::string& serverUrl;
        std::string window;  // the answer itself for Shares2, whose window gives it
    };
    // Needed only for its makeSamlResult, since the table is built before any call exists.
    ScriptedSso saml;
    const Case cases[] = {
        {"Files", SSO_HOST_FILES, files, "XYZ"},
        {"Crateo", SSO_HOST_CRATEO, crateo, saml.makeSamlResult("PHN0=", crateo)},
        {"Shares", SSO_HOST_SHARES, shares, saml.makeSamlResult("S1", "")},
        {"Shares2", SSO_HOST_SHARES2, files, ""},
    };
    // The two sizes sit on either side of the limit: one byte over is refused, exactly one
    // mebibyte is taken.
    for (const size_t size : {bound + 1, bound}) {
        for (const char* path : {"/api/v1/oauth2/token", "/tavela/crateo/auth/oauth2/token", "/auth/oauth2/token"})
            stub.route("POST", path, 200, answerOfSize(size));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
            auto records = call(c.hostType, c.serverUrl);
            ScriptedSso sso(records->in);
            // Shares2 has no exchange, so its oversized answer comes from the window; the limit
            // has to hold for that way in too.
            sso.windowText = c.hostType == SSO_HOST_SHARES2 ? answerOfSize(size) : c.window;
            const bool taken = size <= bound;
            // No user lookup has a route in this test, and the calls of the right size still
            // succeed: a name that cannot be found does not cost the user the token.
            EXPECT_EQ(sso.getToken(records->in, &records->out), taken) << records->message();
            EXPECT_EQ(read("acc").size(), taken ? size : 0u);
            if (!taken) {
                EXPECT_EQ(records->out.errorCode, 31);
                EXPECT_EQ(records->message(), "The sign-on server's answer is too large.");
            }
            // Keeps the cases apart. Without it the row of an accepted answer would remain for the
            // next case, whose own save could then fail unnoticed.
            sso.deleteToken("acc", callerDb());
        }
    }
}

TEST_F(AcquireTest, TheProviderProxyCarriesExchangeAndLookupToNamedHosts) {
    ApiStub proxy;
    proxy.route("POST", "/api/v1/oauth2/token", 200, kAnswer);
    proxy.route("GET", "/api/v1/self", 200, "{\"email\":\"ann@files.test\"}");
    // The input record keeps only the address of the provider, so it has to stay alive until
    // getToken has returned.
    FixedProxy provider(FixedProxy::loopback(proxy.port()));
    auto c = call(SSO_HOST_FILES, "http://files.test:8080/api/v1/oauth2/authorize?response_type=code&client_id=cid");
    c->in.proxyProvider = &provider;
    ScriptedSso sso(c->in);
    sso.windowText = "XYZ";
    ASSERT_TRUE(sso.getToken(c->in, &c->out)) << c->message();
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    // For plain HTTP a proxy is sent the full URL in the request line, so host and port can be
    // checked here. The name itself need not resolve, as only the proxy is connected to.
    EXPECT_EQ(seen[0].target, "http://files.test:8080/api/v1/oauth2/token");
    EXPECT_EQ(seen[1].target, "http://files.test:8080/api/v1/self");
}

TEST_F(AcquireTest, HttpsThroughTheProxysTunnel) {
    ApiStub server(true, {"files.test"});
    server.route("POST", "/api/v1/oauth2/token", 200, kAnswer);
    server.route("GET", "/api/v1/self", 200, "{\"email\":\"ann@files.test\"}");
    ApiStub proxy;
    // A CONNECT for files.test is led to the local TLS stub, whatever port the client asked for,
    // so the https URL needs no port of its own.
    proxy.tunnel("files.test", server.port());
    FixedProxy provider(FixedProxy::loopback(proxy.port()));
    // A static setting, like the proxy, but TearDown does not reset it; the test does so itself
    // right after the call.
    Tavela::Http::HttpClient::setCaBundlePath(server.certFile());
    auto c = call(SSO_HOST_FILES, "https://files.test/api/v1/oauth2/authorize?response_type=code&client_id=cid");
    c->in.proxyProvider = &provider;
    ScriptedSso sso(c->in);
    sso.windowText = "XYZ";
    // EXPECT and not ASSERT: a failure must not end the test before the next line puts the CA
    // bundle path back.
    EXPECT_TRUE(sso.getToken(c->in, &c->out)) << c->message();
    Tavela::Http::HttpClient::setCaBundlePath("");
    EXPECT_EQ(c->result(), "AT");
    // The proxy sees only the CONNECT and the encrypted bytes after it; the token request itself
    // shows up at the server stub.
    EXPECT_EQ(proxy.requests().at(0).method, "CONNECT");
    EXPECT_EQ(server.requestsTo("/api/v1/oauth2/token").size(), 1u);
    Sso::TokenModel record;
    read("acc", record);
    EXPECT_EQ(record.getUser(), "ann@files.test");
}

TEST(SsoCodeFlowKeys, StateAndChallengeAreFreshAndWellFormed) {
    const Sso::CodeFlowKeys a = Sso::CodeFlowKeys::make();
    const Sso::CodeFlowKeys b = Sso::CodeFlowKeys::make();
    EXPECT_NE(a.state, b.state);
    EXPECT_NE(a.verifier, b.verifier);
    EXPECT_EQ(a.verifier.size(), 43u);
    // RFC 7636, appendix B.
    EXPECT_EQ(Sso::s256Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(Sso::withCodeFlowKeys("http://a/b", a),
              "http://a/b?state=" + a.state + "&code_challenge=" + a.challenge + "&code_challenge_method=S256");
    // The new pairs go before the fragment, which a browser does not send to the server. The first
    // 16 characters end in "&s", the start of the state pair, where "#f" stood before.
    EXPECT_EQ(Sso::withCodeFlowKeys("http://a/b?x=1#f", a).substr(0, 16), "http://a/b?x=1&s");
}

}  // namespace

namespace {

// Adds nothing to the fixture; it gives the lookup tests a suite name of their own.
class UserNameTest : public AcquireTest {};

TEST_F(UserNameTest, RequestShapesPerHostTypeAndRefusals) {
    ApiStub stub;
    const std::string base = stub.baseUrl();
    const struct {
        const char* name;
        int hostType;
        std::string uri;
        std::string path;  // "" no request
        // Only the headers listed are checked, so an empty list asks for nothing beyond the
        // Authorization header.
        std::vector<std::pair<const char*, const char*>> headers;
        int result;
        int32_t code;
        const char* answer;  // the name, or the error text
    } cases[] = {
        {"package exchange keeps its prefix",
         1,
         base + "/prefix/tavela/crateo/auth/saml/login?id=7",
         "/prefix/tavela/crateo/me",
         {{"Content-Type", kFormType}, {"Accept", "application/json"}},
         1,
         0,
         "ann"},
        {"Files keeps the port and drops the path",
         2,
         base + "/api/v1/oauth2/authorize?response_type=code",
         "/api/v1/self",
         {{"Accept", "application/json"}},
         1,
         0,
         "bo@files.test"},
        {"an empty answer object", 2, base + "/x", "/api/v1/self", {}, 0, 31, "Error parsing response."},
        {"Shares2",
         6,
         base + "/s2",
         "/node_api/current_user",
         {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
         1,
         0,
         "cy@s2.test"},
        {"Office 365 has no lookup", 3, base, "", {}, 0, 22, " Not supported host type."},
        {"Shares has no lookup", 4, base, "", {}, 0, 22, " Not supported host type."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the routes and the recorded requests of the case before, so that seen below holds
        // this case's requests alone. The routes have to be set again after it.
        stub.clear();
        stub.route("GET", "/prefix/tavela/crateo/me", 200, "{\"username\":\"ann\"}");
        stub.route("GET", "/node_api/current_user", 200, "{\"email\":\"cy@s2.test\"}");
        // Only the case with host type 2 that expects a failure ever sees the empty object; the
        // unsupported types send no request at all.
        stub.route("GET", "/api/v1/self", 200, c.result ? "{\"email\":\"bo@files.test\"}" : "{}");
        // The record is written straight to the store, without a sign-in. The lookup takes its URL
        // and host type from there: the call made below is given neither.
        ASSERT_EQ(save("acc", c.uri, c.hostType, "{\"access_token\":\"AT\"}", T), 0);
        Call records("acc", callerDb());
        ScriptedSso sso(records.in);
        EXPECT_EQ(sso.getAuthenticatedUserName(records.in, &records.out), c.result);
        if (c.result)
            EXPECT_EQ(records.result(), c.answer);
        else
            EXPECT_EQ(records.message(), c.answer);
        EXPECT_EQ(records.out.errorCode, c.code);
        const auto seen = stub.requests();
        ASSERT_EQ(seen.size(), c.path.empty() ? 0u : 1u);
        // Host types without a lookup have no request to inspect, and seen[0] would read past the
        // end of an empty vector.
        if (c.path.empty()) continue;
        EXPECT_EQ(seen[0].target, c.path);
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer AT");
        for (const auto& header : c.headers) EXPECT_EQ(seen[0].header(header.first), header.second) << header.first;
    }
}

// The user's name comes only from a whole answer with status 200: a
// refusal whose body carries a name, or an answer that broke off on its
// way, names nobody.
TEST_F(UserNameTest, ARefusedOrBrokenOffAnswerNamesNobody) {
    ApiStub stub;
    const std::string named = "{\"email\":\"bo@files.test\"}";
    const struct {
        const char* name;
        int status;
        // In the last case the length promises 1000 bytes more than the 25 of the body. The client
        // gets the complete JSON and then the end of the connection, so a name could be read from
        // it if the missing rest went unnoticed.
        std::vector<std::pair<std::string, std::string>> headers;
        const char* message;  // how the text the caller is given starts
    } cases[] = {
        {"a server error", 500, {}, "The server answered with HTTP status 500."},
        {"a refused token", 401, {}, "The server answered with HTTP status 401."},
        {"a redirect", 302, {{"Location", "/elsewhere"}}, "The server answered with HTTP status 302."},
        {"broken off",
         200,
         {{"Content-Length", std::to_string(named.size() + 1000)}, {"Connection", "close"}},
         "The server's answer did not arrive: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.clear();
        stub.route("GET", "/api/v1/self", c.status, named, c.headers);
        ASSERT_EQ(save("acc", stub.baseUrl() + "/x", 2, "{\"access_token\":\"AT\"}", T), 0);
        Call records("acc", callerDb());
        ScriptedSso sso(records.in);
        EXPECT_EQ(sso.getAuthenticatedUserName(records.in, &records.out), 0);
        // Only the start is compared, because the text for a broken-off answer goes on with the
        // transport's own reason.
        EXPECT_EQ(records.message().rfind(c.message, 0), 0u) << records.message();
        EXPECT_EQ(records.out.errorCode, 31);
        // One request and no more: a refusal is not tried again. For the redirect, the message
        // with status 302 shows that the new location was not followed.
        EXPECT_EQ(stub.requestsTo("/api/v1/self").size(), 1u);
    }
}

}  // namespace
