// Every way a page or a frame submits a form, in the real sign-in window (Qt
// WebEngine) and in a plain Qt WebEngine view without it: the provider's
// pages on one origin (idp.test), a collector on a second (other.test), both
// reached through the stand-in as proxy. What each server received from the
// window must be what it received from the plain view: the window reads and
// holds only the submission to its own capture address, so every other form
// goes with the body the engine made, however the page or a frame of another
// origin submitted it and whatever the page did to its fields afterwards. A
// sign-in through pages that clear or disable their fields once submitted
// still captures what the submission carried.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "IdpStub.h"
#include "LogonView.h"
#include "WebBrowserFactory.h"
#include "sso_frame.h"

namespace websubmit {
namespace {

using Sso::Window::CLogonView;
using Tavela::Testing::IdpStub;
using Tavela::Testing::StubRequest;

// A run that never reaches its answer ends here, and the test fails.
constexpr int kRunGuardMs = 60000;
const char kPassword[] = "S3cret-PW";
const char kSaml[] = "PHNhbWw-Saml+Resp/onse=";
const char kCode[] = "cd-Code";
// What every submission's target answers: its title ends the run.
const char kDonePage[] = "<html><head><title>done</title></head><body>done</body></html>";

// The page of a case on the provider's origin: a filled-in login form to the
// provider, a form to the collector, a second form to the login address, a
// GET form to the collector and, for a case with a frame, the frame. The
// window is named "main", so a frame may target it by name. %SCRIPT% runs
// once the page has loaded.
const char kPage[] = R"(<html><head><title>page</title><script>window.name = 'main';</script></head><body>
<form id="login" method="post" action="http://idp.test/login">
  <input name="user" value="alice"><input type="password" id="pw" name="password" value="S3cret-PW">
  <button id="signIn" name="go" value="1">Sign in</button>
</form>
<form id="other" method="post" action="http://other.test/collect"><input name="x" value="1"></form>
<form id="same" method="post" action="http://idp.test/login"><input name="x" value="2"></form>
<form id="search" method="get" action="http://other.test/collect"><input id="q" name="q" value="help"></form>
%FRAME%
<script>
var login = document.getElementById('login'), pw = document.getElementById('pw');
var signIn = document.getElementById('signIn');
window.addEventListener('load', function() { %SCRIPT% });
</script></body></html>)";

// A frame's page: a form that posts to %ACTION% into the window %TARGET%,
// submitted by the frame's own script once it loads; its field is cleared
// right after.
const char kFramePage[] = R"(<html><head><title>frame</title></head><body>
<form id="ff" method="post" target="%TARGET%" action="%ACTION%"><input name="fy" value="frame2"></form>
<script>window.addEventListener('load', function() {
  var ff = document.getElementById('ff');
  ff.submit();
  setTimeout(function() { ff.elements[0].value = ''; }, 0);
});</script>
</body></html>)";

// The address the window captures from in these cases: the package
// exchange server's SAML callback.
const char kCallback[] = "http://idp.test/tavela/crateo/auth/saml/callback";

struct SubmitCase {
    const char* name;
    const char* script;
    // The frame's origin ("" for no frame) and its form's target.
    const char* frameOrigin;
    const char* frameTarget;
    // The user presses Return once the page's title is "ready".
    bool userPresses;
    // Where the frame's form posts; "" for the provider's login address.
    const char* frameAction = "";
};

const SubmitCase kCases[] = {
    {"TheUserClicksSignIn", "signIn.click();", "", "", false},
    {"ScriptSubmit", "login.submit();", "", "", false},
    {"RequestSubmitWithTheButton", "login.requestSubmit(signIn);", "", "", false},
    {"EnterKeyInThePassword", "pw.focus(); document.title = 'ready';", "", "", true},
    {"EnterKeyInAGetForm", "document.getElementById('q').focus(); document.title = 'ready';", "", "", true},
    {"ActionChangedBeforeTheEvent", "login.action = 'http://other.test/collect'; signIn.click();", "", "", false},
    {"ActionChangedInTheSubmitHandler",
     "login.addEventListener('submit', function() { login.action = 'http://other.test/collect'; }); signIn.click();",
     "", "", false},
    {"ActionChangedAfterTheSubmission",
     "login.addEventListener('submit', function() { setTimeout(function() { login.action = "
     "'http://other.test/collect'; }, 0); }); signIn.click();",
     "", "", false},
    // The page cancels the user's click, points the login form at the
    // collector and submits the collector's own form.
    {"CancelledSignInRepointedAndAnotherFormSubmitted",
     "login.addEventListener('submit', function(event) { event.preventDefault(); login.action = "
     "'http://other.test/collect'; document.getElementById('other').submit(); }); signIn.click();",
     "", "", false},
    {"TwoFormsToOneAddress",
     "login.addEventListener('submit', function(event) { event.preventDefault(); "
     "document.getElementById('same').submit(); }); signIn.click();",
     "", "", false},
    {"AFrameOfAnotherOriginPostsIntoTheTop", "", "http://other.test", "_top", false},
    {"AFrameOfAnotherOriginPostsIntoTheWindowByName", "", "http://other.test", "main", false},
    {"AFrameOfTheOriginPostsIntoTheTop", "", "http://idp.test", "_top", false},
    {"FieldsClearedAfterTheSubmit",
     "login.addEventListener('submit', function() { setTimeout(function() { pw.value = ''; }, 0); }); "
     "signIn.click();",
     "", "", false},
    {"FieldsDisabledAfterTheSubmit",
     "login.addEventListener('submit', function() { setTimeout(function() { "
     "for (var i = 0; i < login.elements.length; ++i) login.elements[i].disabled = true; }, 0); }); "
     "signIn.click();",
     "", "", false},
    {"FieldsChangedInTheSubmitHandler",
     "login.addEventListener('submit', function() { pw.value = 'changed'; }); signIn.click();", "", "", false},
    {"FieldsDisabledInTheSubmitHandler",
     "login.addEventListener('submit', function() { pw.disabled = true; }); signIn.click();", "", "", false},
    // The capture address is held and read, and still receives what the
    // submission carried.
    {"ThePagePostsToTheCaptureAddressAndClearsItsFields",
     "login.action = 'http://idp.test/tavela/crateo/auth/saml/callback'; login.addEventListener('submit', "
     "function() { setTimeout(function() { pw.value = ''; }, 0); }); signIn.click();",
     "", "", false},
    {"AFrameOfAnotherOriginPostsIntoTheTopToTheCaptureAddress", "", "http://other.test", "_top", false, kCallback},
    {"AFieldAddedToTheFormData",
     "login.addEventListener('formdata', function(event) { event.formData.append('extra', 'e1'); }); "
     "login.submit();",
     "", "", false},
};

void PrintTo(const SubmitCase& c, std::ostream* os) { *os << c.name; }

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A request as a server sees it, multipart boundaries (chosen anew by each
// submission) replaced by a mark.
std::string described(const StubRequest& r) {
    std::string type = r.header("Content-Type");
    std::string body = r.body;
    const size_t at = type.find("boundary=");
    if (at != std::string::npos) {
        const std::string boundary = type.substr(at + 9);
        replaceAll(body, boundary, "BOUNDARY");
        replaceAll(type, boundary, "BOUNDARY");
    }
    return r.method + " " + r.target + "\n" + type + "\n" + body;
}

// What the servers received from the request numbered from on, in a stable
// order; the icon a browser asks for on its own is left out.
std::vector<std::string> receivedBy(IdpStub& idp, size_t from = 0) {
    std::vector<std::string> all;
    const std::vector<StubRequest> requests = idp.stub().requests();
    for (size_t i = from; i < requests.size(); ++i)
        if (requests[i].path != "/favicon.ico") all.push_back(described(requests[i]));
    std::sort(all.begin(), all.end());
    return all;
}

std::string listed(const std::vector<std::string>& requests) {
    std::string text;
    for (const std::string& r : requests) text += "---\n" + r + "\n";
    return text;
}

// A key press as the window system gives it, so the page takes it as the
// user's.
void pressReturn(QWidget* view) {
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(target, &key);
    }
}

// Opens url in a plain Qt WebEngine view (a program of its own, nothing of
// the sign-in window) until a page titled done has loaded; whether one did.
bool runPlainView(int proxyPort, const std::string& url, bool userPresses) {
    QProcess view;
    view.setProcessChannelMode(QProcess::ForwardedChannels);
    view.start(QStringLiteral(TV_PLAIN_VIEW), {QString::number(proxyPort), QString::fromStdString(url),
                                               userPresses ? QStringLiteral("1") : QStringLiteral("0")});
    // Its own guard ends it first.
    view.waitForFinished(kRunGuardMs + kRunGuardMs);
    return view.exitStatus() == QProcess::NormalExit && view.exitCode() == 0;
}

SsoInputRecord recordFor(int hostType, const char* start, ssotest::FixedProxy& provider) {
    SsoInputRecord in{};
    in.accountId = "acc";
    in.displayName = "Ann";
    in.hostType = hostType;
    in.serverUrl = start;
    in.proxyProvider = &provider;
    return in;
}

class WebSubmitTest : public ::testing::TestWithParam<SubmitCase> {
protected:
    WebSubmitTest() : provider(ssotest::FixedProxy::loopback(idp.port())) {
        const SubmitCase& c = GetParam();
        const std::string html = "text/html";
        std::string page = kPage;
        replaceAll(page, "%SCRIPT%", c.script);
        const std::string framePath = std::string("/f/") + c.name;
        replaceAll(page, "%FRAME%",
                   *c.frameOrigin ? "<iframe src=\"" + std::string(c.frameOrigin) + framePath + "\"></iframe>" : "");
        std::string frame = kFramePage;
        replaceAll(frame, "%TARGET%", c.frameTarget);
        replaceAll(frame, "%ACTION%", *c.frameAction ? c.frameAction : "http://idp.test/login");
        const std::string path = std::string("/t/") + c.name;
        idp.stub().route("GET", path, 200, page, {{"Content-Type", html}});
        idp.stub().route("GET", framePath, 200, frame, {{"Content-Type", html}});
        for (const char* method : {"GET", "POST"})
            for (const char* target : {"/login", "/collect", "/tavela/crateo/auth/saml/callback"})
                idp.stub().route(method, target, 200, kDonePage, {{"Content-Type", html}});
        start = "http://idp.test" + path;
    }

    IdpStub idp;
    ssotest::FixedProxy provider;
    std::string start;
};

TEST_P(WebSubmitTest, EveryServerReceivesWhatAPlainViewSends) {
    const SubmitCase& c = GetParam();
    // A zero-time timer an earlier case left behind runs now.
    QCoreApplication::processEvents();
    ASSERT_TRUE(runPlainView(idp.port(), start, c.userPresses)) << listed(receivedBy(idp));
    const std::vector<std::string> plain = receivedBy(idp);
    const size_t windowFrom = idp.stub().requests().size();

    // A package-exchange sign-in: its capture address is the server's SAML
    // callback, which no form of the page posts to.
    const SsoInputRecord in = recordFor(SSO_HOST_CRATEO, start.c_str(), provider);
    const auto browser = Tavela::Web::createWebBrowser();
    ASSERT_NE(nullptr, browser);
    bool done = false;
    {
        CLogonView view(in, browser.get());
        QObject::connect(browser.get(), &Tavela::Web::WebBrowser::titleChanged, &view, [&](const QString& title) {
            if (title == QLatin1String("ready") && c.userPresses) pressReturn(browser->widget());
            if (title != QLatin1String("done")) return;
            done = true;
            view.closeWindow();
        });
        QTimer::singleShot(kRunGuardMs, &view, [&view] { view.closeWindow(); });
        view.runModal(nullptr, 0);
    }
    const std::vector<std::string> window = receivedBy(idp, windowFrom);
    EXPECT_TRUE(done) << listed(window);
    EXPECT_EQ(listed(window), listed(plain));
    // The password went nowhere the plain view did not send it.
    const auto withPassword = [](const std::vector<std::string>& requests) {
        return std::count_if(requests.begin(), requests.end(),
                             [](const std::string& r) { return r.find(kPassword) != std::string::npos; });
    };
    EXPECT_EQ(withPassword(window), withPassword(plain));
}

INSTANTIATE_TEST_SUITE_P(Submissions, WebSubmitTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SubmitCase>& info) { return std::string(info.param.name); });

// How the provider's page submits the form of the sign-in's capture (the
// SAML response to the server's callback); its submit handler then clears
// and disables the form's fields, as pages that guard against a second
// submission do.
struct CaptureCase {
    const char* name;
    const char* submit;
    // The form is in a frame of the provider's origin and posts into the
    // whole window.
    bool inFrame;
};

const CaptureCase kCaptureCases[] = {
    {"ByItsButton", "document.getElementById('continue').click();", false},
    {"ByScriptSubmit", "form.submit(); guard();", false},
    {"ByRequestSubmit", "form.requestSubmit();", false},
    {"FromAFrameOfTheOriginByItsButton", "document.getElementById('continue').click();", true},
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

// Clears and disables every field of form once the current task is over.
const char kGuardAgainstResubmit[] =
    "var guard = function() { setTimeout(function() { for (var i = 0; i < form.elements.length; ++i) { "
    "form.elements[i].value = ''; form.elements[i].disabled = true; } }, 0); };"
    "form.addEventListener('submit', guard);";

// The login page: its form posts the user and the password to
// /idp/auth<the page's query>, clears them once submitted, and is sent once
// the page has loaded.
std::string loginPage() {
    return std::string("<html><head><title>Sign in</title></head><body><form id=\"f\" method=\"post\">") +
           "<input name=\"user\" value=\"alice\"><input type=\"password\" name=\"password\" value=\"" + kPassword +
           "\"><button id=\"continue\">Sign in</button></form><script>var form = document.getElementById('f');"
           "form.action = '/idp/auth' + location.search;" +
           kGuardAgainstResubmit +
           "window.addEventListener('load', function() { guard(); HTMLFormElement.prototype.submit.call(form); "
           "});</script></body></html>";
}

// The provider's answer to the login: a form that posts the SAML response to
// the server's callback into the window target, sent by submit once loaded.
std::string samlPage(const std::string& submit, const std::string& target = "_self") {
    return std::string("<html><head><title>Continue</title></head><body>") +
           "<form id=\"f\" method=\"post\" target=\"" + target +
           "\" action=\"http://idp.test/tavela/crateo/auth/saml/callback\">"
           "<input type=\"hidden\" name=\"SAMLResponse\" value=\"" +
           kSaml +
           "\"><input type=\"hidden\" name=\"RelayState\" value=\"r\"><button id=\"continue\">Continue</button>"
           "</form><script>var form = document.getElementById('f');" +
           kGuardAgainstResubmit + "window.addEventListener('load', function() { " + submit +
           " });</script></body></html>";
}

class WebCaptureTest : public ::testing::Test {
protected:
    WebCaptureTest() : provider(ssotest::FixedProxy::loopback(idp.port())) {
        const std::vector<std::pair<std::string, std::string>> html = {{"Content-Type", "text/html"}};
        idp.stub().route("GET", "/tavela/crateo/auth/saml/login", 200, loginPage(), html);
        idp.stub().route("GET", "/api/v1/oauth2/authorize", 200, loginPage(), html);
        idp.stub().route("POST", "/tavela/crateo/auth/saml/callback", 200, kDonePage, html);
        idp.deadHost("cb.test");
    }

    // Runs the window until it ends; its answer.
    int run(CLogonView& view) {
        QTimer::singleShot(kRunGuardMs, &view, [&view] { view.closeWindow(); });
        return view.runModal(nullptr, 0);
    }
    // What the login form posted, from the post numbered from on.
    std::vector<std::string> loginPosts(size_t from = 0) {
        const std::vector<StubRequest> posts = idp.stub().requestsTo("/idp/auth");
        std::vector<std::string> bodies;
        for (size_t i = from; i < posts.size(); ++i) bodies.push_back(posts[i].body);
        return bodies;
    }

    IdpStub idp;
    ssotest::FixedProxy provider;
};

class WebSamlCaptureTest : public WebCaptureTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(WebSamlCaptureTest, ASamlSignInThroughPagesThatClearTheirFieldsSucceeds) {
    const std::vector<std::pair<std::string, std::string>> html = {{"Content-Type", "text/html"}};
    if (GetParam().inFrame) {
        idp.stub().route("POST", "/idp/auth", 200, "<html><body><iframe src=\"/saml-frame\"></iframe></body></html>",
                         html);
        idp.stub().route("GET", "/saml-frame", 200, samlPage(GetParam().submit, "_top"), html);
    } else {
        idp.stub().route("POST", "/idp/auth", 200, samlPage(GetParam().submit), html);
    }
    const std::string start = "http://idp.test/tavela/crateo/auth/saml/login?id=7";
    QCoreApplication::processEvents();
    // The plain view posts the login and the SAML response as they were.
    ASSERT_TRUE(runPlainView(idp.port(), start, false));
    const std::vector<std::string> plainLogin = loginPosts();
    const auto callback = idp.stub().requestsTo("/tavela/crateo/auth/saml/callback");
    ASSERT_EQ(callback.size(), 1u);
    const std::string plainCallback = callback[0].body;

    const SsoInputRecord in = recordFor(SSO_HOST_CRATEO, start.c_str(), provider);
    const auto browser = Tavela::Web::createWebBrowser();
    ASSERT_NE(nullptr, browser);
    CLogonView view(in, browser.get());
    ASSERT_EQ(run(view), CLogonView::kCaptured);
    EXPECT_EQ(view.getResult(), kSaml);
    EXPECT_EQ(loginPosts(plainLogin.size()), plainLogin);
    EXPECT_NE(plainCallback.find("SAMLResponse="), std::string::npos) << plainCallback;
}

TEST_F(WebCaptureTest, AnOauthSignInThroughALoginPageThatClearsItsFieldsSucceeds) {
    idp.authorize("/idp/auth", "http://cb.test/cb", kCode, false, "POST");
    const std::string start = "http://idp.test/api/v1/oauth2/authorize?response_type=code&client_id=cid&state=St";
    SsoInputRecord in = recordFor(SSO_HOST_FILES, start.c_str(), provider);
    in.redirectUri = "http://cb.test/cb";
    QCoreApplication::processEvents();
    const auto browser = Tavela::Web::createWebBrowser();
    ASSERT_NE(nullptr, browser);
    CLogonView view(in, browser.get());
    ASSERT_EQ(run(view), CLogonView::kCaptured);
    EXPECT_EQ(view.getResult(), kCode);
    const std::vector<std::string> posts = loginPosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0], std::string("user=alice&password=") + kPassword);
}

INSTANTIATE_TEST_SUITE_P(Captures, WebSamlCaptureTest, ::testing::ValuesIn(kCaptureCases),
                         [](const ::testing::TestParamInfo<CaptureCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace websubmit
