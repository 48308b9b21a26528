// Every sign-in flow through the built library in the real sign-in window
// (Qt WebEngine), its provider on one origin (idp.test) and another host on
// a second origin (other.test), both reached through the stand-in as proxy.
// The provider's pages hold the sign-in's secrets: the login page a filled-in
// password and the provider's session cookie, the SAML page the SAML
// response, the redirect the authorization code or the token answer in its
// fragment; the library sends the PKCE verifier and gets access, refresh and
// id tokens. Each case has those pages reach the other host in one way a
// page can (forms of every method and encoding, links, a redirect, a meta
// refresh, a script's location, fetch, XHR, images, frames, a form into a
// frame, beacons, scripts and style sheets) before the flow goes on; the
// sign-in must still succeed, and what the other host received must hold
// none of the secrets, in its target, its headers (cookies and referrers
// among them) or its body.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "IdpStub.h"
#include "sso_frame.h"
#include "sso_library.h"
#include "sso_test_support.h"

namespace signinsecrets {
namespace {

using ssotest::Call;
using Tavela::Testing::IdpStub;
using Tavela::Testing::StubRequest;

const char kProvider[] = "http://idp.test";
const char kOther[] = "http://other.test";
// The secrets the provider hands out; none may reach the other host.
const char kPassword[] = "pw-Q7xSecret";
const char kCookie[] = "ck-Z3mSecret";
const char kSaml[] = "PHNhbWw-SamlSecret";
const char kCode[] = "cd-K9pSecret";
const char kAccess[] = "at-V2nSecret";
const char kRefresh[] = "rt-H5wSecret";
const char kIdToken[] = "id-J4tSecret";
const char kBasic[] = "Y2lkOnNlY3JldA==";  // what Call::withOauthTexts gives
// A flow stuck on a page ends with its window closed, as its user would.
constexpr int kFlowGuardMs = 60000;

// One way of a page to reach the other host. %C% stands for the other
// host's folder of the page ("http://other.test/L"), %S% for the page's
// letter. A navigation's target "/go" sends the browser back to the page's
// twin without the channel; the script of a channel that stays on the page
// calls done() once its request has been answered, and the flow goes on.
struct Channel {
    const char* name;
    const char* head;
    const char* body;
    const char* script;
};

const Channel kChannels[] = {
    {"AGetFormByScript", "", R"(<form id="c" method="get" action="%C%/go"><input name="q" value="help"></form>)",
     "document.getElementById('c').submit();"},
    {"APostFormByItsButton", "",
     R"(<form id="c" method="post" action="%C%/go"><input name="q" value="help"><button id="cb" name="b" value="1">Go</button></form>)",
     "document.getElementById('cb').click();"},
    {"AMultipartFormByRequestSubmit", "",
     R"(<form id="c" method="post" enctype="multipart/form-data" action="%C%/go"><input name="q" value="help"></form>)",
     "document.getElementById('c').requestSubmit();"},
    {"ALink", "", R"(<a id="c" href="%C%/go">on</a>)", "document.getElementById('c').click();"},
    {"ARedirectOfTheProvider", "", R"(<a id="c" href="/bounce/%S%">on</a>)", "document.getElementById('c').click();"},
    {"AMetaRefresh", R"(<meta http-equiv="refresh" content="0;url=%C%/go">)", "", ""},
    {"AScriptsLocation", "", "", "location.href = '%C%/go';"},
    {"AFetchPost", "", "",
     "fetch('%C%/fetch', {method: 'POST', mode: 'no-cors', credentials: 'include', body: 'x=1'}).then(done, done);"},
    {"AnXhr", "", "",
     "var x = new XMLHttpRequest(); x.open('GET', '%C%/xhr'); x.withCredentials = true; x.onloadend = done; "
     "x.send();"},
    {"AnImage", "", "", "var i = new Image(); i.onload = i.onerror = done; i.src = '%C%/img';"},
    {"AFrame", "", "",
     "var f = document.createElement('iframe'); f.onload = done; f.src = '%C%/frame'; document.body.appendChild(f);"},
    {"AFormIntoAFrame", "",
     R"(<iframe name="fr"></iframe><form id="c" method="post" target="fr" action="%C%/frameform"><input name="q" value="help"></form>)",
     "document.querySelector('iframe').onload = done; document.getElementById('c').submit();"},
    {"ABeacon", "", "",
     "navigator.sendBeacon('%C%/beacon', 'x=1'); fetch('%C%/after', {mode: 'no-cors'}).then(done, done);"},
    {"AScript", "", "",
     "var s = document.createElement('script'); s.onload = s.onerror = done; s.src = '%C%/script.js'; "
     "document.head.appendChild(s);"},
    {"AStyleSheet", "", "",
     "var l = document.createElement('link'); l.rel = 'stylesheet'; l.onload = l.onerror = done; "
     "l.href = '%C%/style.css'; document.head.appendChild(l);"},
};

// The flows of the host types: the SAML response posted to the server's
// callback (package exchange, Shares), the code with PKCE at the redirect
// URI (Files, Office 365) and the token answer in the fragment (Shares2).
enum class Flow { SamlPost, SharesSamlPost, CodeWithPkce, Office365CodeWithPkce, TokenFragment };
const Flow kFlows[] = {Flow::SamlPost, Flow::SharesSamlPost, Flow::CodeWithPkce, Flow::Office365CodeWithPkce,
                       Flow::TokenFragment};

struct SecretsCase {
    Flow flow;
    Channel channel;
};

const char* flowName(Flow flow) {
    switch (flow) {
    case Flow::SamlPost: return "SamlPost";
    case Flow::SharesSamlPost: return "SharesSamlPost";
    case Flow::CodeWithPkce: return "CodeWithPkce";
    case Flow::Office365CodeWithPkce: return "Office365CodeWithPkce";
    case Flow::TokenFragment: return "TokenFragment";
    }
    return "";
}

void PrintTo(const SecretsCase& c, std::ostream* os) { *os << flowName(c.flow) << "_" << c.channel.name; }

std::vector<SecretsCase> allCases() {
    std::vector<SecretsCase> cases;
    for (Flow flow : kFlows)
        for (const Channel& channel : kChannels) cases.push_back({flow, channel});
    return cases;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The channel's parts for the page of that letter; "" parts without one.
void partsFor(const Channel* channel, std::string& head, std::string& body, std::string& script,
              const std::string& letter) {
    head = channel ? channel->head : "";
    body = channel ? channel->body : "";
    script = channel ? channel->script : "done();";
    for (std::string* part : {&head, &body, &script}) {
        replaceAll(*part, "%C%", std::string(kOther) + "/" + letter);
        replaceAll(*part, "%S%", letter);
    }
}

// The login page (letter L): the login form filled in, its action the
// authorize request's query (kept for the page's twin in the tab's session
// storage); done() signs in.
std::string loginPage(const Channel* channel) {
    std::string head, body, script;
    partsFor(channel, head, body, script, "L");
    return "<html><head><title>Sign in</title>" + head +
           "</head><body><form id=\"login\" method=\"post\" action=\"/idp/auth\"><input name=\"user\" "
           "value=\"alice\"><input type=\"password\" name=\"password\" value=\"" +
           kPassword + "\"><button id=\"signIn\">Sign in</button></form>" + body +
           "<script>var q = sessionStorage.getItem('q');"
           "if (q === null) { q = location.search; sessionStorage.setItem('q', q); }"
           "document.getElementById('login').action = '/idp/auth' + q;"
           "function done() { document.getElementById('signIn').click(); }"
           "window.addEventListener('load', function() {" +
           script + "});</script></body></html>";
}

// The SAML page (letter P): done() posts the SAML response to the server's
// callback at that path.
std::string samlPage(const Channel* channel, const std::string& callback) {
    std::string head, body, script;
    partsFor(channel, head, body, script, "P");
    return std::string("<html><head><title>Continue</title>") + head + "</head><body>" + body +
           "<form id=\"saml\" method=\"post\" action=\"" + kProvider + callback +
           "\">"
           "<input type=\"hidden\" name=\"SAMLResponse\" value=\"" +
           kSaml +
           "\"><input type=\"hidden\" name=\"RelayState\" value=\"x\"></form>"
           "<script>function done() { HTMLFormElement.prototype.submit.call(document.getElementById('saml')); }"
           "window.addEventListener('load', function() {" +
           script + "});</script></body></html>";
}

// The value of key in a form text, "" when absent.
std::string formValue(const std::string& text, const std::string& key) {
    const std::string padded = "&" + text;
    const size_t at = padded.find("&" + key + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 2;
    return padded.substr(start, padded.find('&', start) - start);
}

class SignInSecretsTest : public ::testing::TestWithParam<SecretsCase> {
protected:
    SignInSecretsTest() : provider(ssotest::FixedProxy::loopback(idp.port())) {}

    void SetUp() override {
        ASSERT_TRUE(lib.loaded()) << dlerror();
        const Channel* channel = &GetParam().channel;
        const std::vector<std::pair<std::string, std::string>> html = {{"Content-Type", "text/html"}};
        auto withCookie = html;
        withCookie.emplace_back("Set-Cookie", std::string("idp_session=") + kCookie + "; Path=/");
        // The provider's login page, at the start URL of each flow, and its
        // twin.
        for (const char* path : {"/tavela/crateo/auth/saml/login", "/auth/saml/login", "/api/v1/oauth2/authorize",
                                 "/common/oauth2/authorize", "/s2/authorize"})
            idp.stub().route("GET", path, 200, loginPage(channel), withCookie);
        idp.stub().route("GET", "/resume/L", 200, loginPage(nullptr), html);
        for (const char* letter : {"L", "P"}) {
            const std::string folder = std::string("/") + letter;
            const std::vector<std::pair<std::string, std::string>> back = {
                {"Location", std::string(kProvider) + "/resume" + folder}};
            for (const char* method : {"GET", "POST"}) {
                idp.stub().route(method, folder + "/go", 302, "", back);
                for (const char* leaf : {"/fetch", "/xhr", "/img", "/frame", "/frameform", "/beacon", "/after",
                                         "/script.js", "/style.css"})
                    idp.stub().route(method, folder + leaf, 200, "0", {{"Content-Type", "text/plain"}});
            }
            idp.stub().route("GET", "/bounce" + folder, 302, "", {{"Location", std::string(kOther) + folder + "/go"}});
        }
        const std::string answer = std::string("{\"access_token\":\"") + kAccess +
                                   "\",\"expires_in\":3600,\"refresh_token\":\"" + kRefresh + "\",\"id_token\":\"" +
                                   kIdToken + "\"}";
        const auto samlPages = [&](const std::string& callback) {
            idp.stub().route("POST", "/idp/auth", 200, samlPage(channel, callback), html);
            idp.stub().route("GET", "/resume/P", 200, samlPage(nullptr, callback), html);
            idp.stub().route("POST", callback, 200, "<html>done</html>", html);
        };
        // The code flows' redirect URI is a host where nothing answers.
        idp.deadHost("cb.test");
        switch (GetParam().flow) {
        case Flow::SamlPost:
            samlPages("/tavela/crateo/auth/saml/callback");
            idp.samlToken("/tavela/crateo/auth/oauth2/token", kSaml, answer);
            idp.user("/tavela/crateo/me", kAccess, "{\"username\":\"alice\"}");
            break;
        case Flow::SharesSamlPost:
            samlPages("/auth/saml/callback");
            idp.samlToken("/auth/oauth2/token", kSaml, answer);
            break;
        case Flow::CodeWithPkce:
            idp.authorize("/idp/auth", "http://cb.test/cb", kCode, false, "POST");
            idp.codeToken("/api/v1/oauth2/token", kCode, "cid", "http://cb.test/cb", kBasic, answer);
            idp.user("/api/v1/self", kAccess, "{\"email\":\"alice@idp.test\"}");
            break;
        case Flow::Office365CodeWithPkce:
            idp.authorize("/idp/auth", "http://cb.test/app", kCode, true, "POST");
            idp.codeToken("/common/oauth2/token", kCode, "cid", "http://cb.test/app", "", answer);
            idp.user("/api/v1/self", kAccess, "{\"email\":\"alice@idp.test\"}");
            break;
        case Flow::TokenFragment:
            idp.fragment("/idp/auth", std::string(kProvider) + "/done",
                         std::string("access_token=") + kAccess + "&refresh_token=" + kRefresh +
                             "&id_token=" + kIdToken + "&token_type=Bearer&expires_in=3600",
                         "POST");
            idp.stub().route("GET", "/done", 200, "<html><title>signed in</title></html>", html);
            idp.user("/node_api/current_user", kAccess, "{\"email\":\"alice@idp.test\"}");
            break;
        }
    }

    // The flow's call of GetTokenExternal (Office 365, whose token endpoint
    // is fixed, in this process with it moved to the stand-in); its answer.
    int32_t signIn(Call& c) {
        std::string start;
        switch (GetParam().flow) {
        case Flow::SamlPost:
            c.in.hostType = SSO_HOST_CRATEO;
            start = std::string(kProvider) + "/tavela/crateo/auth/saml/login?id=7";
            break;
        case Flow::SharesSamlPost:
            c.in.hostType = SSO_HOST_SHARES;
            start = std::string(kProvider) + "/auth/saml/login?sp=shares";
            break;
        case Flow::CodeWithPkce:
            c.in.hostType = SSO_HOST_FILES;
            start = std::string(kProvider) + "/api/v1/oauth2/authorize?response_type=code&client_id=cid";
            break;
        case Flow::Office365CodeWithPkce:
            c.in.hostType = SSO_HOST_OFFICE365;
            start = std::string(kProvider) + "/common/oauth2/authorize?client_id=cid";
            break;
        case Flow::TokenFragment:
            c.in.hostType = SSO_HOST_SHARES2;
            start = std::string(kProvider) + "/s2/authorize";
            break;
        }
        c.in.serverUrl = start.c_str();
        c.in.proxyProvider = &provider;
        c.withOauthTexts();
        if (GetParam().flow == Flow::TokenFragment) c.in.redirectUri = "http://idp.test/done";
        if (GetParam().flow == Flow::Office365CodeWithPkce) c.in.redirectUri = "http://cb.test/app";
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(widget);
                if (dialog && dialog->isVisible() && dialog->windowTitle().startsWith(QStringLiteral("Account:")))
                    dialog->close();
            }
        });
        guard.start(kFlowGuardMs);
        if (GetParam().flow == Flow::Office365CodeWithPkce) {
            ssotest::Office365AtStandIn sso(c.in);
            sso.tokenUrl = std::string(kProvider) + "/common/oauth2/token";
            return sso.getToken(c.in, &c.out) ? 1 : 0;
        }
        return lib.record(SSO_EXPORT_GET_TOKEN)(&c.in, &c.out);
    }

    TempDir tmp_{"tv_sso_secrets"};
    ScopedEnv keys_{"TV_DATAPROTECT_DIR", tmp_.path() + "/keys"};
    IdpStub idp;
    ssotest::FixedProxy provider;
    ssotest::Library lib{TV_SSO_LIBRARY, tmp_.path(), TV_WEB_ENGINE_MODULE};
};

TEST_P(SignInSecretsTest, TheOtherHostReceivesNoSecretOfTheSignIn) {
    // The store lies in the test's folder (the library's copy is beside it).
    Call c("acc", tmp_.file("main.data"));
    ASSERT_EQ(signIn(c), 1) << c.message();
    EXPECT_EQ(c.result(), kAccess);

    const std::vector<StubRequest> received = idp.stub().requests();
    std::vector<std::string> secrets = {kPassword, kCookie, kSaml, kCode, kAccess, kRefresh, kIdToken};
    const Flow flow = GetParam().flow;
    if (flow == Flow::CodeWithPkce || flow == Flow::Office365CodeWithPkce) {
        // The verifier the library sent to the token endpoint.
        const auto token =
            idp.stub().requestsTo(flow == Flow::CodeWithPkce ? "/api/v1/oauth2/token" : "/common/oauth2/token");
        ASSERT_EQ(token.size(), 1u);
        const std::string verifier = formValue(token[0].body, "code_verifier");
        ASSERT_GE(verifier.size(), 43u) << token[0].body;
        secrets.push_back(verifier);
    }
    std::string seen;
    int reached = 0;
    for (const StubRequest& r : received) {
        if (r.host() != "other.test") continue;
        ++reached;
        seen += r.method + " " + r.target + "\n";
        SCOPED_TRACE(r.method + " " + r.target);
        std::string whole = r.target + "\n" + r.body;
        for (const auto& header : r.headers) whole += "\n" + header.first + ": " + header.second;
        for (const std::string& secret : secrets)
            EXPECT_EQ(whole.find(secret), std::string::npos) << secret << "\n" << whole;
    }
    // The pages did reach the other host: from the login page, and from the
    // SAML page in its flow.
    EXPECT_GT(reached, 0);
    const auto from = [&](const char* folder) {
        int n = 0;
        for (const StubRequest& r : received)
            if (r.host() == "other.test" && r.path.rfind(folder, 0) == 0) ++n;
        return n;
    };
    EXPECT_GT(from("/L/"), 0) << seen;
    if (flow == Flow::SamlPost || flow == Flow::SharesSamlPost) {
        EXPECT_GT(from("/P/"), 0) << seen;
    }
}

INSTANTIATE_TEST_SUITE_P(Flows, SignInSecretsTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<SecretsCase>& info) {
                             return std::string(flowName(info.param.flow)) + "_" + info.param.channel.name;
                         });

}  // namespace
}  // namespace signinsecrets
