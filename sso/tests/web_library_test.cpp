// The built library end to end, loaded with dlopen into this Qt program as
// the desktop program loads it: GetTokenExternal for Files, the package
// exchange and Shares2 against the identity-provider stand-in (reached as
// proxy under made-up host names), a buffer one byte short, a window the
// user closes, GetAssertionExternal, a sign-in page whose certificate the
// system does not trust, and a library installed without its
// browser module. Office 365, whose token endpoint is
// fixed, runs in-process with that endpoint moved to the stand-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "IdpStub.h"
#include "SsoInternal.h"
#include "StderrCapture.h"
#include "sso_frame.h"
#include "sso_library.h"
#include "sso_test_support.h"

namespace {

using ssotest::Call;
using Tavela::Testing::IdpStub;
using Tavela::Testing::StubRequest;

const char kAnswer[] = "{\"access_token\":\"AT\",\"expires_in\":3600,\"refresh_token\":\"RT\"}";
const char kBasic[] = "Y2lkOnNlY3JldA==";  // what Call::withOauthTexts gives
const char kFilesUrl[] = "http://files.test/api/v1/oauth2/authorize?response_type=code&client_id=cid";
const char kLoginUrl[] = "http://px.test/tavela/crateo/auth/saml/login?id=7";

// The query value of key in a URL or form text, "" when absent.
std::string valueOf(const std::string& text, const std::string& key) {
    for (const char* lead : {"?", "&"}) {
        const size_t at = (std::string(lead) + text).find(lead + key + "=");
        if (at == std::string::npos) continue;
        const size_t start = at + key.size() + 1;
        return text.substr(start, text.find('&', start) - start);
    }
    return "";
}

// Closes the sign-in window as its user would, once it is shown.
void closeTheWindowWhenShown() {
    QTimer::singleShot(0, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog->isVisible() && dialog->windowTitle().startsWith(QStringLiteral("Account:")))
                dialog->close();
        }
    });
}

class WebLibraryTest : public ssotest::StoreFixture {
protected:
    WebLibraryTest() : provider(ssotest::FixedProxy::loopback(idp.port())) {
        idp.deadHost("cb.test");
        idp.authorize("/api/v1/oauth2/authorize", "http://cb.test/cb", "XYZ");
        idp.codeToken("/api/v1/oauth2/token", "XYZ", "cid", "http://cb.test/cb", kBasic, kAnswer);
        idp.user("/api/v1/self", "AT", "{\"email\":\"ann@files.test\"}");
        idp.samlLogin("/tavela/crateo/auth/saml/login", "http://px.test/tavela/crateo/auth/saml/callback",
                      "PHN0=", "x");
        idp.stub().route("POST", "/tavela/crateo/auth/saml/callback", 200, "<html>done</html>",
                         {{"Content-Type", "text/html"}});
        idp.samlToken("/tavela/crateo/auth/oauth2/token", "PHN0=", kAnswer);
        idp.user("/tavela/crateo/me", "AT", "{\"username\":\"ann\"}");
    }
    void SetUp() override { ASSERT_TRUE(lib.loaded()) << dlerror(); }

    std::unique_ptr<Call> call(int hostType, const char* serverUrl, uint32_t capacity = 2048) {
        auto c = std::make_unique<Call>("acc", callerDb(), capacity);
        c->in.hostType = hostType;
        c->in.serverUrl = serverUrl;
        c->in.proxyProvider = &provider;
        c->withOauthTexts();
        return c;
    }
    int32_t getToken(Call& c) { return lib.record(SSO_EXPORT_GET_TOKEN)(&c.in, &c.out); }
    std::vector<StubRequest> requestsTo(const std::string& path) { return idp.stub().requestsTo(path); }

    IdpStub idp;
    ssotest::FixedProxy provider;
    ssotest::Library lib{TV_SSO_LIBRARY, tmp().path(), TV_WEB_ENGINE_MODULE};
};

TEST_F(WebLibraryTest, FilesSignInWithStateAndPkce) {
    auto c = call(SSO_HOST_FILES, kFilesUrl);
    ASSERT_EQ(getToken(*c), 1) << c->message();
    EXPECT_EQ(c->result(), "AT");

    const auto authorize = requestsTo("/api/v1/oauth2/authorize");
    ASSERT_EQ(authorize.size(), 1u);
    const std::string start = authorize[0].target;
    EXPECT_EQ(start.rfind(std::string(kFilesUrl) + "&state=", 0), 0u) << start;
    EXPECT_EQ(valueOf(start, "code_challenge_method"), "S256");
    const std::string state = valueOf(start, "state");
    // The redirect went to the callback host, which answered nothing.
    const auto callback = requestsTo("/cb");
    ASSERT_EQ(callback.size(), 1u);
    EXPECT_EQ(callback[0].target, "http://cb.test/cb?code=XYZ&scope=user:all&state=" + state);

    const auto token = requestsTo("/api/v1/oauth2/token");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].target, "http://files.test/api/v1/oauth2/token");
    const std::string verifier = valueOf(token[0].body, "code_verifier");
    EXPECT_EQ(token[0].body, "client_id=cid&code=XYZ&code_verifier=" + verifier +
                                 "&grant_type=authorization_code&redirect_uri=http%3A%2F%2Fcb.test%2Fcb"
                                 "&scope=user%3Aall");
    EXPECT_EQ(Sso::s256Challenge(verifier), valueOf(start, "code_challenge"));
    EXPECT_EQ(token[0].header("Authorization"), std::string("Basic ") + kBasic);

    const auto self = requestsTo("/api/v1/self");
    ASSERT_EQ(self.size(), 1u);
    EXPECT_EQ(self[0].target, "http://files.test/api/v1/self");
    EXPECT_EQ(self[0].header("Authorization"), "Bearer AT");
    EXPECT_EQ(self[0].header("Accept"), "application/json");

    Sso::TokenModel record;
    EXPECT_EQ(read("acc", record), kAnswer);
    EXPECT_EQ(record.getUser(), "ann@files.test");
    EXPECT_EQ(record.getServiceUri(), kFilesUrl);
}

TEST_F(WebLibraryTest, PackageExchangeAndShares2SignIn) {
    {
        auto c = call(SSO_HOST_CRATEO, kLoginUrl);
        ASSERT_EQ(getToken(*c), 1) << c->message();
        EXPECT_EQ(c->result(), "AT");
        const auto token = requestsTo("/tavela/crateo/auth/oauth2/token");
        ASSERT_EQ(token.size(), 1u);
        EXPECT_EQ(token[0].target, "http://px.test/tavela/crateo/auth/oauth2/token?id=7");
        Sso::TokenModel record;
        EXPECT_EQ(read("acc", record), kAnswer);
        EXPECT_EQ(record.getUser(), "ann");
        EXPECT_EQ(record.getServiceUri(), kLoginUrl);
    }
    {
        const char* fragment = "access_token=AT2&token_type=Bearer&expires_in=3600";
        idp.fragment("/s2/authorize", "http://s2.test/done", fragment);
        idp.stub().route("GET", "/done", 200, "<html>signed in</html>", {{"Content-Type", "text/html"}});
        idp.user("/node_api/current_user", "AT2", "{\"email\":\"bo@s2.test\"}");
        auto c = call(SSO_HOST_SHARES2, "http://s2.test/s2/authorize");
        c->in.redirectUri = "http://s2.test/done";
        ASSERT_EQ(getToken(*c), 1) << c->message();
        EXPECT_EQ(c->result(), "AT2");
        Sso::TokenModel record;
        EXPECT_EQ(read("acc", record), R"({"access_token":"AT2","token_type":"Bearer","expires_in":3600})");
        EXPECT_EQ(record.getUser(), "bo@s2.test");
    }
}

// Called from another thread of a program with an application object: the
// window runs on the application's thread, whose loop goes on serving while
// the calling thread waits for the server's answer to who signed in.
TEST_F(WebLibraryTest, ASignInFromAnotherThreadRunsItsWindowOnTheApplicationsThread) {
    idp.fragment("/s2/authorize", "http://s2.test/done", "access_token=AT2&token_type=Bearer&expires_in=3600");
    idp.stub().route("GET", "/done", 200, "<html>signed in</html>", {{"Content-Type", "text/html"}});
    Tavela::Testing::StubAnswer held;
    held.body = "{\"email\":\"bo@s2.test\"}";
    held.headers = {{"Content-Type", "application/json"}};
    held.hold = true;
    idp.stub().route("GET", "/node_api/current_user", {held});
    auto c = call(SSO_HOST_SHARES2, "http://s2.test/s2/authorize");
    c->in.redirectUri = "http://s2.test/done";

    std::atomic<int32_t> ended{-1};
    std::thread caller([&] { ended = getToken(*c); });
    // Only a loop that runs while the lookup is outstanding lets it go; the
    // stand-in answers a held request by itself after a minute.
    bool servedWhileHeld = false;
    while (ended.load() == -1) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!servedWhileHeld && !requestsTo("/node_api/current_user").empty()) {
            servedWhileHeld = true;
            idp.stub().release();
        }
    }
    caller.join();
    EXPECT_TRUE(servedWhileHeld);
    ASSERT_EQ(ended.load(), 1) << c->message();
    EXPECT_EQ(c->result(), "AT2");
    Sso::TokenModel record;
    EXPECT_FALSE(read("acc", record).empty());
    EXPECT_EQ(record.getUser(), "bo@s2.test");
}

TEST_F(WebLibraryTest, ABufferAsLongAsTheTokenAndAClosedWindow) {
    // "AT" and no room for its NUL: Files keeps the new token, the package
    // exchange does not.
    auto files = call(SSO_HOST_FILES, kFilesUrl, 2);
    EXPECT_EQ(getToken(*files), 0);
    EXPECT_EQ(files->out.errorCode, 122);
    EXPECT_EQ(read("acc"), kAnswer);
    { Sso::TokenStore(callerDb()).tokens.deleteToken("acc"); }
    auto crateo = call(SSO_HOST_CRATEO, kLoginUrl, 2);
    EXPECT_EQ(getToken(*crateo), 0);
    EXPECT_EQ(crateo->out.errorCode, 122);
    EXPECT_EQ(read("acc"), "");

    idp.stub().clear();
    idp.deadHost("cb.test");
    idp.stub().route("GET", "/wait", 200, "<html><title>wait</title></html>", {{"Content-Type", "text/html"}});
    auto closed = call(SSO_HOST_FILES, "http://files.test/wait/authorize?response_type=code");
    closeTheWindowWhenShown();
    EXPECT_EQ(getToken(*closed), 0);
    EXPECT_EQ(closed->out.errorCode, 31);
    EXPECT_EQ(closed->message(), "Dialog returned empty token.");
    EXPECT_EQ(read("acc"), "");
}

TEST_F(WebLibraryTest, ATokenAnswerOverOneMebibyteIsRefusedAndNothingStored) {
    std::string answer = "{\"access_token\":\"AT\",\"expires_in\":3600,\"pad\":\"";
    answer += std::string(1024 * 1024 + 1 - answer.size() - 2, 'p') + "\"}";
    idp.codeToken("/api/v1/oauth2/token", "XYZ", "cid", "http://cb.test/cb", kBasic, answer);
    auto c = call(SSO_HOST_FILES, kFilesUrl);
    EXPECT_EQ(getToken(*c), 0);
    EXPECT_EQ(c->out.errorCode, 31);
    EXPECT_EQ(c->message(), "The sign-on server's answer is too large.");
    EXPECT_EQ(c->result(), "");
    EXPECT_EQ(requestsTo("/api/v1/oauth2/token").size(), 1u);
    // Refused before the user lookup, which would have used its token.
    EXPECT_TRUE(requestsTo("/api/v1/self").empty());
    EXPECT_EQ(read("acc"), "");
}

TEST_F(WebLibraryTest, AssertionOfThePackageExchange) {
    auto c = call(SSO_HOST_CRATEO, kLoginUrl);
    ASSERT_EQ(lib.record(SSO_EXPORT_GET_ASSERTION)(&c->in, &c->out), 1) << c->message();
    const std::string expected =
        std::string("{\n    \"idp_uri\": \"") + kLoginUrl + "\",\n    \"saml_response\": \"PHN0=\"\n}";
    EXPECT_EQ(c->result(), expected);
    EXPECT_EQ(c->out.resultLength, expected.size());
    EXPECT_TRUE(requestsTo("/tavela/crateo/auth/oauth2/token").empty());
    EXPECT_EQ(read("acc"), "");
}

TEST_F(WebLibraryTest, Office365InProcess) {
    idp.authorize("/common/oauth2/authorize", "http://cb.test/app", "AB", true);
    auto c = call(SSO_HOST_OFFICE365, "http://files.test/common/oauth2/authorize?client_id=cid");
    c->in.redirectUri = "http://cb.test/app";
    ssotest::Office365AtStandIn sso(c->in);
    sso.tokenUrl = "http://login.test/common/oauth2/token";
    // The stand-in checks redirect_uri against the one it was given.
    idp.codeToken("/common/oauth2/token", "AB", "cid", "http://cb.test/app", "",
                  "{\"access_token\":\"AT\",\"expires_in\":\"3600\"}");
    ASSERT_TRUE(sso.getToken(c->in, &c->out)) << c->message();
    EXPECT_EQ(c->result(), "AT");
    const auto token = requestsTo("/common/oauth2/token");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].target, "http://login.test/common/oauth2/token");
    EXPECT_NE(token[0].body.find("&resource=res"), std::string::npos);
    Sso::TokenModel record;
    EXPECT_EQ(read("acc", record), "{\"access_token\":\"AT\",\"expires_in\":\"3600\"}");
    EXPECT_EQ(record.getUser(), "ann@files.test");
}

// A sign-in page whose certificate the system does not trust, on a TLS
// stand-in reached through the proxy's tunnel under a made-up host name: it
// loads only with the certificate the user accepted for that host in the
// program's settings; otherwise the sign-in ends by itself and says why.
class WebCertificateTest : public ssotest::StoreFixture {
protected:
    WebCertificateTest() : provider(ssotest::FixedProxy::loopback(proxy.port())) {
        proxy.deadHost("cb.test");
        for (const char* host : {"files.test", "elsewhere.test"}) proxy.stub().tunnel(host, server.port());
    }
    void SetUp() override { ASSERT_TRUE(lib.loaded()) << dlerror(); }
    // The stand-in's routes of a Files sign-in.
    void routes() {
        server.authorize("/api/v1/oauth2/authorize", "http://cb.test/cb", "XYZ");
        server.codeToken("/api/v1/oauth2/token", "XYZ", "cid", "http://cb.test/cb", kBasic, kAnswer);
        server.user("/api/v1/self", "AT", "{\"email\":\"ann@files.test\"}");
    }

    // The certificate names files.test, not elsewhere.test.
    IdpStub server{true, {"files.test"}};
    IdpStub proxy;
    ssotest::FixedProxy provider;
    ssotest::Library lib{TV_SSO_LIBRARY, tmp().path(), TV_WEB_ENGINE_MODULE};
};

TEST_F(WebCertificateTest, OnlyTheCertificateTheUserAcceptedForTheHostLetsThePageLoad) {
    enum Accepted { None, This, Other };
    const struct Case {
        const char* name;
        const char* host;
        Accepted accepted;
        bool signsIn;
    } cases[] = {
        {"nothing accepted", "files.test", None, false},
        {"the user accepted this certificate", "files.test", This, true},
        {"the user accepted another certificate", "files.test", Other, false},
        {"accepted for a host the certificate does not name", "elsewhere.test", This, false},
    };
    // What "another certificate" is: a second stand-in's.
    const Tavela::Testing::ApiStub other(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.stub().clear();
        routes();
        const std::string host = c.host;
        const std::string sha = c.accepted == This ? server.stub().certSha256() : other.certSha256();
        writeSettings("{\"security.hostProfiles\": {\"" + host + "\": true}" +
                      (c.accepted == None ? std::string()
                                          : ", \"security.hostCertificates\": {\"" + host + "\": \"" + sha + "\"}") +
                      "}");
        const std::string start = "https://" + host + "/api/v1/oauth2/authorize?response_type=code&client_id=cid";
        auto call = std::make_unique<Call>("acc", callerDb());
        call->in.hostType = SSO_HOST_FILES;
        call->in.serverUrl = start.c_str();
        call->in.proxyProvider = &provider;
        call->withOauthTexts();
        // A window that stays open (the stall this guards against) is
        // closed after a minute, and the case then fails on its message.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { closeTheWindowWhenShown(); });
        guard.start(60000);
        const int32_t ok = lib.record(SSO_EXPORT_GET_TOKEN)(&call->in, &call->out);
        if (c.signsIn) {
            EXPECT_EQ(ok, 1) << call->message();
            EXPECT_EQ(call->result(), "AT");
            EXPECT_EQ(server.stub().requestsTo("/api/v1/oauth2/authorize").size(), 1u);
            Sso::TokenModel record;
            EXPECT_EQ(read("acc", record), kAnswer);
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(call->out.errorCode, SSO_ERR_IO);
            const std::string said = call->message();
            EXPECT_EQ(said.rfind("The sign-in page of " + host +
                                     " could not be opened: its security certificate is not trusted (",
                                 0),
                      0u)
                << said;
            // Nothing of the sign-in reached the server.
            EXPECT_TRUE(server.stub().requests().empty());
            EXPECT_EQ(read("acc"), "");
        }
        { Sso::TokenStore(callerDb()).tokens.deleteToken("acc"); }
    }
}

// A library folder without the browser module: a sign-in fails with a reason
// instead of a window, the log says which file was missing, and nothing is
// stored.
class LibraryWithoutBrowserTest : public ssotest::StoreFixture {};

TEST_F(LibraryWithoutBrowserTest, ASignInFailsAndSaysWhy) {
    ssotest::Library lib{TV_SSO_LIBRARY, tmp().path()};
    ASSERT_TRUE(lib.loaded()) << dlerror();
    Call c("acc", callerDb());
    c.in.hostType = SSO_HOST_FILES;
    c.in.serverUrl = kFilesUrl;
    c.withOauthTexts();
    // A window shown after all is closed, so the case ends either way.
    closeTheWindowWhenShown();
    StderrCapture errors;
    EXPECT_EQ(lib.record(SSO_EXPORT_GET_TOKEN)(&c.in, &c.out), 0);
    const std::string said = errors.Take();
    EXPECT_EQ(c.message(), "Could not create the sign-in window: its web browser could not be loaded.");
    EXPECT_EQ(c.out.errorCode, SSO_ERR_IO);
    EXPECT_NE(said.find("No embedded browser: cannot load " + tmp().file("libtvwebengine.so")), std::string::npos)
        << said;
    EXPECT_EQ(read("acc"), "");
}

}  // namespace
