// The operations frame without a network: the small shared operations, the
// result and error buffers, getToken's dispatch, getAssertion, refreshToken
// over a scripted refresh request, the account operations with the clock
// seam, and the export guards.
#include <stdexcept>

#include "LogCapture.h"
#include "SsoExports.h"
#include "sso_frame.h"
#include "sso_test_support.h"

namespace {

using ssotest::Call;
using ssotest::ScriptedSso;

TEST(SsoSmallOperations, EncodeFormEscapesValuesInKeyOrder) {
    ScriptedSso sso;
    const struct {
        std::map<std::string, std::string> form;
        const char* text;
    } cases[] = {
        {{{"b", "x y"}, {"a", "1/2"}}, "a=1%2F2&b=x%20y"},
        {{}, ""},
        {{{"k", "-._~AZaz09"}}, "k=-._~AZaz09"},
        {{{"k", "\xC3\xBC&=+?#"}, {"e", ""}}, "e=&k=%C3%BC%26%3D%2B%3F%23"},
        {{{"scope", "user:all"}}, "scope=user%3Aall"},
    };
    for (const auto& c : cases) EXPECT_EQ(sso.encodeForm(c.form), c.text);
}

TEST(SsoSmallOperations, SamlResultRoundTrip) {
    ScriptedSso sso;
    const std::string text = sso.makeSamlResult("PHNhbWw+\"q\"", "https://idp.test/login?id=7&x=1");
    EXPECT_EQ(text,
              "{\n    \"idp_uri\": \"https://idp.test/login?id=7&x=1\",\n    \"saml_response\": "
              "\"PHNhbWw+\\\"q\\\"\"\n}");
    std::string saml = "old", base = "https://server", suffix;
    sso.parseSamlResult(text, saml, base, suffix);
    EXPECT_EQ(saml, "PHNhbWw+\"q\"");
    EXPECT_EQ(base, "https://idp.test/login?id=7&x=1");
    EXPECT_EQ(suffix, "?id=7&x=1");

    // Not an object: nothing changes. An empty IdP keeps the base URL; an
    // empty SAML response is taken as it is.
    sso.parseSamlResult("not json", saml, base, suffix);
    EXPECT_EQ(saml, "PHNhbWw+\"q\"");
    base = "https://server";
    suffix.clear();
    sso.parseSamlResult(sso.makeSamlResult("", ""), saml, base, suffix);
    EXPECT_EQ(saml, "");
    EXPECT_EQ(base, "https://server");
    EXPECT_EQ(suffix, "");
}

TEST(SsoBuffers, ResultsAndErrorsFitOrAreRefused) {
    const std::string saml = "0123456789";
    struct Case {
        const char* name;
        uint32_t capacity;
        bool errorBuffer;
        uint32_t errorCapacity;
        bool ok;
        int32_t code;
        const char* message;
    } cases[] = {
        {"fits with its NUL", 11, true, 2024, true, 0, ""},
        {"as long as the buffer", 10, true, 2024, false, 122, "Output buffer too small."},
        {"no error buffer: code untouched", 10, false, 0, false, 777, ""},
        {"error buffer too small: empty text, code set", 10, true, 5, false, 122, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Call call("acc", "", c.capacity);
        call.out.errorCode = c.errorBuffer ? 0 : 777;
        if (!c.errorBuffer) call.out.errorText = nullptr;
        call.out.errorTextCapacity = c.errorCapacity;
        ScriptedSso sso(call.in);
        sso.windowText = saml;
        EXPECT_EQ(sso.getAssertion(call.in, &call.out), c.ok);
        EXPECT_EQ(call.out.errorCode, c.code);
        if (c.errorBuffer && !c.ok) {
            EXPECT_EQ(call.message(), c.message);
        }
        if (c.ok) {
            EXPECT_EQ(call.result(), saml);
            EXPECT_EQ(call.out.resultLength, saml.size());
        } else {
            EXPECT_TRUE(call.bufferAllZero());
            EXPECT_EQ(call.out.resultLength, 4242u);
        }
    }
}

TEST(SsoBuffers, NullBufferAndClosedWindow) {
    Call call;
    call.out.buffer = nullptr;
    ScriptedSso sso(call.in);
    for (auto op : {&ScriptedSso::getToken, &ScriptedSso::getAssertion, &ScriptedSso::refreshToken}) {
        call.out.errorCode = 0;
        EXPECT_FALSE((sso.*op)(call.in, &call.out));
        EXPECT_EQ(call.out.errorCode, 122);
        EXPECT_EQ(call.message(), "Output buffer is NULL.");
    }
    Call closed;
    EXPECT_FALSE(sso.getAssertion(closed.in, &closed.out));
    EXPECT_EQ(closed.out.errorCode, 31);
    EXPECT_EQ(closed.message(), "Dialog returned empty saml response.");
}

TEST(SsoGetToken, DispatchesKnownHostTypesAndRefusesTheRest) {
    const struct {
        int hostType;
        int32_t code;
        const char* message;
        size_t windows;
    } cases[] = {
        {0, 22, "Not supported host type.", 0},
        {5, 22, "Not supported host type.", 0},
        {7, 22, "Not supported host type.", 0},
        {-1, 22, "Not supported host type.", 0},
        {1, 31, "Dialog returned empty Saml response.", 1},
        {4, 31, "Dialog returned empty Saml response.", 1},
        {2, 31, "Dialog returned empty token.", 1},
        {3, 31, "Dialog returned empty token.", 1},
        {6, 31, "Dialog returned empty token.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostType);
        Call call;
        call.in.hostType = c.hostType;
        call.withOauthTexts();
        ScriptedSso sso(call.in);
        EXPECT_FALSE(sso.getToken(call.in, &call.out));
        EXPECT_EQ(call.out.errorCode, c.code);
        EXPECT_EQ(call.message(), c.message);
        EXPECT_TRUE(call.bufferAllZero());
        EXPECT_EQ(call.out.resultLength, 4242u);
        EXPECT_EQ(sso.windows.size(), c.windows);
    }
}

// ---- refreshToken over a scripted request ----

class SsoRefreshTest : public ssotest::StoreFixture {
protected:
    static constexpr int64_t T = 1700000000;
    const std::string kFilesUri = "https://files.test/api/v1/oauth2/authorize?response_type=code&client_id=cid";
    const std::string kStored = "{\"access_token\":\"old\",\"refresh_token\":\"r1\"}";

    Sso::TokenModel stored(const std::string& id = "acc") const {
        Sso::TokenModel record;
        read(id, record);
        return record;
    }
};

TEST_F(SsoRefreshTest, AValidTokenIsReturnedWithoutARequestUntilItsSecond) {
    ASSERT_EQ(save("acc", kFilesUri, 2, kStored, T), 0);
    Call call("acc", callerDb());
    ScriptedSso sso(call.in);
    sso.scriptRefresh = true;
    sso.clock = T - 1;
    EXPECT_TRUE(sso.refreshToken(call.in, &call.out));
    EXPECT_EQ(call.result(), "old");
    EXPECT_TRUE(sso.refreshes.empty());
    EXPECT_FALSE(sso.isTokenExpired("acc", callerDb()));

    sso.clock = T;
    EXPECT_TRUE(sso.isTokenExpired("acc", callerDb()));
    sso.refreshAnswer = "{\"access_token\":\"new\",\"expires_in\":3600,\"refresh_token\":\"r2\"}";
    Call again("acc", callerDb());
    EXPECT_TRUE(sso.refreshToken(again.in, &again.out));
    EXPECT_EQ(again.result(), "new");
    ASSERT_EQ(sso.refreshes.size(), 1u);
    EXPECT_EQ(sso.refreshes[0].token, "r1");
    // The whole answer is kept, with the server's lifetime less ten seconds.
    EXPECT_EQ(read("acc"), sso.refreshAnswer);
    EXPECT_EQ(stored().getExpirationTime(), T + 3590);
    EXPECT_EQ(stored().getServiceUri(), kFilesUri);
    EXPECT_EQ(stored().getHostType(), 2);
}

TEST_F(SsoRefreshTest, TheEndpointFollowsTheStoredHostType) {
    const struct {
        int hostType;
        const char* serviceUri;
        const char* endpoint;
    } cases[] = {
        {2, "https://f.test/api/v1/oauth2/authorize?response_type=code&client_id=cid",
         "https://f.test/api/v1/oauth2/token"},
        {2, "https://f.test/api/v1/oauth2/login", ""},
        {1, "https://c.test/pre/tavela/crateo/auth/saml/login?id=7",
         "https://c.test/pre/tavela/crateo/auth/oauth2/token?id=7"},
        {1, "https://c.test/tavela/crateo/auth/saml/login", "https://c.test/tavela/crateo/auth/oauth2/token"},
        {1, "https://c.test/other", ""},
        {4, "https://s.test/sp/auth/saml/login?x=1", "https://s.test/sp/auth/oauth2/token"},
        {6, "https://n.test:8443/a/b?q=1", "https://n.test:8443/oauth2/token?q=1"},
        {3, "https://anything.test/", Sso::kOffice365TokenUrl},
        {5, "https://anything.test/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serviceUri);
        ASSERT_EQ(save("acc", c.serviceUri, c.hostType, kStored, 0), 0);
        Call call("acc", callerDb());
        ScriptedSso sso(call.in);
        sso.scriptRefresh = true;
        sso.refreshAnswer = "{\"access_token\":\"new\"}";
        sso.refreshToken(call.in, &call.out);
        ASSERT_EQ(sso.refreshes.size(), 1u);
        EXPECT_EQ(sso.refreshes[0].url, c.endpoint);
        EXPECT_EQ(sso.refreshes[0].hostType, c.hostType);
    }
}

TEST_F(SsoRefreshTest, FailuresAndTheWindowFallback) {
    struct Case {
        const char* name;
        std::string storedToken;  // "" stores nothing
        std::string answer;
        bool showUI;
        bool ok;
        int32_t code;
        const char* message;
        size_t requests;
        size_t windows;
    } cases[] = {
        {"nothing stored", "", "", true, false, 31, "Empty token to refresh.", 0, 0},
        {"no refresh token, even with the window allowed", "{\"access_token\":\"old\"}", "", true, false, 31,
         "Error getting refresh_token.", 0, 0},
        {"stored text not JSON", "old", "", true, false, 31, "Error getting refresh_token.", 0, 0},
        {"empty object, no window", kStored, "{}", false, false, 31, "Error getting refresh_token.", 1, 0},
        {"nothing arrived, no window", kStored, "", false, false, 31, "Error getting refresh_token.", 1, 0},
        {"not JSON, window", kStored, "<html>", true, false, 31, "Dialog returned empty token.", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        { Sso::TokenStore(callerDb()).tokens.deleteToken("acc"); }
        if (!c.storedToken.empty()) {
            ASSERT_EQ(save("acc", kFilesUri, 2, c.storedToken, 0), 0);
        }
        Call call("acc", callerDb());
        call.in.showUI = c.showUI ? 1 : 0;
        call.in.hostType = 4;  // the stored one counts
        call.withOauthTexts();
        ScriptedSso sso(call.in);
        sso.scriptRefresh = true;
        sso.refreshAnswer = c.answer;
        EXPECT_EQ(sso.refreshToken(call.in, &call.out), c.ok);
        EXPECT_EQ(call.out.errorCode, c.code);
        EXPECT_EQ(call.message(), c.message);
        EXPECT_EQ(sso.refreshes.size(), c.requests);
        ASSERT_EQ(sso.windows.size(), c.windows);
        if (c.windows) {
            EXPECT_EQ(sso.windows[0].first, 2);
            // The code flow adds its state and challenge to the stored URI.
            EXPECT_EQ(sso.windows[0].second.rfind(std::string(kFilesUri) + "&state=", 0), 0u) << sso.windows[0].second;
        }
    }
}

TEST_F(SsoRefreshTest, LifetimesOfTheAnswer) {
    struct Case {
        const char* name;
        int hostType;
        std::string answer;
        bool ok;
        int64_t expiry;  // of the stored record afterwards
    } cases[] = {
        {"integer", 2, "{\"access_token\":\"new\",\"expires_in\":3600}", true, T + 3590},
        {"absent: the default lifetime", 2, "{\"access_token\":\"new\"}", true, T + Sso::kDefaultLifetimeSeconds - 10},
        {"Office 365 decimal text", 3, "{\"access_token\":\"new\",\"expires_in\":\" 120\"}", true, T + 110},
        {"Office 365 empty text", 3, "{\"access_token\":\"new\",\"expires_in\":\"\"}", false, 0},
        {"Office 365 not a number", 3, "{\"access_token\":\"new\",\"expires_in\":\"soon\"}", false, 0},
        {"text for another host type: the default lifetime", 6, "{\"access_token\":\"new\",\"expires_in\":\"99\"}",
         true, T + Sso::kDefaultLifetimeSeconds - 10},
        {"beyond any clock: held at the limit", 2, "{\"access_token\":\"new\",\"expires_in\":9000000000000000000}",
         true, T + INT32_MAX - 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(save("acc", "https://x.test/a", c.hostType, kStored, 0), 0);
        Call call("acc", callerDb());
        ScriptedSso sso(call.in);
        sso.scriptRefresh = true;
        sso.refreshAnswer = c.answer;
        EXPECT_EQ(sso.refreshToken(call.in, &call.out), c.ok);
        EXPECT_EQ(stored().getExpirationTime(), c.expiry);
        if (!c.ok) {
            EXPECT_EQ(call.message(), "Error parsing token.");
            EXPECT_EQ(read("acc"), kStored);
        } else {
            EXPECT_EQ(call.result(), "new");
            EXPECT_EQ(sso.isTokenExpired("acc", callerDb()), c.expiry <= T);
        }
    }
}

TEST_F(SsoRefreshTest, ATooLongNewTokenIsStoredButNotReturned) {
    ASSERT_EQ(save("acc", kFilesUri, 2, kStored, 0), 0);
    Call call("acc", callerDb(), 4);
    ScriptedSso sso(call.in);
    sso.scriptRefresh = true;
    sso.refreshAnswer = "{\"access_token\":\"abcd\",\"expires_in\":60,\"refresh_token\":\"r2\"}";
    EXPECT_FALSE(sso.refreshToken(call.in, &call.out));
    EXPECT_EQ(call.out.errorCode, 122);
    EXPECT_EQ(call.message(), " Output buffer too small.");
    EXPECT_TRUE(call.bufferAllZero());
    EXPECT_EQ(read("acc"), sso.refreshAnswer);

    // The same for a still valid token, with the text without the blank.
    Call valid("acc", callerDb(), 4);
    EXPECT_FALSE(sso.refreshToken(valid.in, &valid.out));
    EXPECT_EQ(valid.message(), "Output buffer too small.");
}

// ---- account operations ----

TEST_F(SsoRefreshTest, RenameMovesARecordAndNothingElse) {
    ASSERT_EQ(save("a", "https://s", 2, kStored, T + 5, "ann"), 0);
    ScriptedSso sso;
    sso.renameAccount("a", "a", callerDb());
    EXPECT_EQ(read("a"), kStored);

    sso.renameAccount("unknown", "b", callerDb());
    EXPECT_FALSE(sso.accountExists("b", callerDb()));
    EXPECT_EQ(rowCount(), 1);

    sso.renameAccount("a", "b", callerDb());
    EXPECT_FALSE(sso.accountExists("a", callerDb()));
    Sso::TokenModel record = stored("b");
    EXPECT_EQ(read("b"), kStored);
    EXPECT_EQ(record.getUser(), "ann");
    EXPECT_EQ(record.getExpirationTime(), T + 5);
    EXPECT_EQ(record.getServiceUri(), "https://s");
}

TEST_F(SsoRefreshTest, TokenFromDbCopiesOnlyWhatFits) {
    ASSERT_EQ(save("a", "https://s", 2, "0123456789", T), 0);
    ScriptedSso sso;
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(sso.getTokenFromDb("a", callerDb(), buffer, 11), 0);
    EXPECT_STREQ(buffer, "0123456789");
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(sso.getTokenFromDb("a", callerDb(), buffer, 10), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(sso.getTokenFromDb("nobody", callerDb(), buffer, 16), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(sso.isTokenExpired("nobody", callerDb()));
}

// ---- the export guards ----

class ThrowingStore : public ScriptedSso {
public:
    using ScriptedSso::ScriptedSso;
    std::unique_ptr<Sso::TokenStore> openStore(const std::string&) override {
        throw std::runtime_error("the disk went away");
    }
};

TEST_F(SsoRefreshTest, ExportsCatchEverythingAndRefuseMissingTexts) {
    Call call("acc", callerDb());
    EXPECT_EQ(Sso::Exports::guardRecord(&call.out,
                                        [&] {
                                            ThrowingStore sso(call.in);
                                            return sso.refreshToken(call.in, &call.out);
                                        }),
              0);
    EXPECT_EQ(call.out.errorCode, 31);
    EXPECT_EQ(call.message(), "the disk went away");
    EXPECT_EQ(Sso::Exports::guardShort(1, [&]() -> int32_t { throw 5; }), 1);

    // Required texts missing: 22 before anything runs.
    Call noAccount("acc", callerDb());
    noAccount.in.accountId = nullptr;
    Call noStore("acc");
    for (Call* c : {&noAccount, &noStore}) {
        for (auto entry :
             {&Sso::Exports::refreshToken, &Sso::Exports::getToken, &Sso::Exports::getAuthenticatedUserName}) {
            c->out.errorCode = 0;
            EXPECT_EQ(entry(&c->in, &c->out), 0);
            EXPECT_EQ(c->out.errorCode, 22);
            EXPECT_EQ(c->message(), "Invalid input parameters.");
        }
    }
    EXPECT_EQ(Sso::Exports::refreshToken(&call.in, nullptr), 0);
    EXPECT_EQ(Sso::Exports::isTokenExpired(nullptr, "x.data"), 1);
    EXPECT_EQ(Sso::Exports::accountExists("acc", nullptr), 0);
    // A database name without an extension is a failure, not a crash.
    Call noExtension("acc", tmp().file("store"));
    EXPECT_EQ(Sso::Exports::refreshToken(&noExtension.in, &noExtension.out), 0);
    EXPECT_EQ(noExtension.out.errorCode, 31);
}

}  // namespace
