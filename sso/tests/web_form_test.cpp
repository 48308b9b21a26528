// The sign-in window on Qt WebEngine sends each form submission as the page
// made it: a page on the provider's origin holds a filled-in login form, a
// GET form and a multipart form that go to another origin and a form with
// an empty action; each case submits one of them in one way (a page
// script's submit(), a button pressed, requestSubmit), and what each origin
// received is compared: the submitted form's own method, action, encoding
// and fields, and the login form's password nowhere but at its own action.
// A frame of the provider's origin or of another one holds a form that
// posts into the whole window, submitted by the frame's script or by the
// user's key press.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <ostream>
#include <string>
#include <vector>

#include "IdpStub.h"
#include "LogonView.h"
#include "WebBrowserFactory.h"
#include "sso_frame.h"

namespace {

using Sso::Window::CLogonView;
using Tavela::Testing::IdpStub;
using Tavela::Testing::StubRequest;

constexpr int kFormGuardMs = 60000;
const char kPassword[] = "SECRETPW";
const char kFramePin[] = "FRAMEPIN";
// What each submission's target answers: its title ends the run.
const char kDonePage[] = "<html><head><title>done</title></head></html>";

// The page's forms; %ACTION% is replaced by the script of the case, run once
// the page has loaded (the file field is filled in first).
const char kFormsPage[] = R"(<html><head><title>forms</title></head><body>
<form id="login" method="post" action="/idp/auth">
  <input name="user" value="alice"><input type="password" name="password" value="SECRETPW">
  <button id="signIn" name="go" value="1">Sign in</button>
</form>
<form id="search" method="get" action="http://other.test/search">
  <input name="q" value="help"><button id="find">Search</button>
</form>
<form id="here" method="post" action=""><input name="note" value="hi there"></form>
<form id="upload" method="post" enctype="multipart/form-data" action="http://other.test/upload">
  <input name="title" value="T"><input type="file" name="doc">
  <button id="send" formaction="http://other.test/upload2" name="how" value="button">Send</button>
</form>
<script>
window.addEventListener('load', function() {
  var files = new DataTransfer();
  files.items.add(new File(['file body'], 'a.txt', {type: 'text/plain'}));
  document.querySelector('input[type=file]').files = files.files;
  %ACTION%
});
</script></body></html>)";

// A frame's page with two forms that post to a third origin: one into the
// whole window, one into the frame itself unless its button's overrides (a
// multipart form with a file into the parent) send it. Once loaded, the
// button named by the frame's URL fragment (else "go") has the keyboard
// focus, the page that holds the frame is told "ready", and %ACTION% (the
// script of the case) runs.
const char kFramePage[] = R"(<html><head><title>frame</title></head><body>
<form id="framed" method="post" target="_top" action="http://third.test/framed-post">
  <input name="code" value="F1"><input type="password" name="pin" value="FRAMEPIN">
  <button id="go" name="b" value="2">Go</button>
</form>
<form id="files" method="post" action="http://third.test/framed-upload">
  <input name="title" value="T"><input type="file" name="doc">
  <button id="up" formtarget="_parent" formenctype="multipart/form-data" name="how" value="up">Upload</button>
</form>
<script>
window.addEventListener('load', function() {
  var files = new DataTransfer();
  files.items.add(new File(['file body'], 'a.txt', {type: 'text/plain'}));
  document.querySelector('input[type=file]').files = files.files;
  window.focus();
  document.getElementById(location.hash.slice(1) || 'go').focus();
  parent.postMessage('ready', '*');
  %ACTION%
});
</script></body></html>)";

// What the page that holds the frame runs: it shows the frame and takes the
// title "ready" when the frame says so.
const char kShowFrame[] = R"(
window.addEventListener('message', function(event) { if (event.data === 'ready') document.title = 'ready'; });
var frame = document.createElement('iframe');
frame.src = '%FRAME%';
document.body.appendChild(frame);)";

struct Expected {
    std::string host;
    std::string method;
    std::string path;
    std::string query;                // "" for none
    std::vector<std::string> inBody;  // each must be in the body
    std::string contentTypePrefix;    // "" when not checked
};

struct FormCase {
    const char* name;
    const char* action;  // the page script that submits (the frame's, with a frame)
    Expected expected;   // the one request the submission makes
    const char* frame;   // where the page shows kFramePage in a frame, else ""
    // The user presses Return once the page's title is "ready".
    bool userPresses = false;
};

const FormCase kCases[] = {
    {"ScriptSubmitsTheGetFormOfTheOtherHost",
     "document.getElementById('search').submit();",
     {"other.test", "GET", "/search", "q=help", {}, ""},
     ""},
    {"TheUserPressesTheGetFormsButton",
     "document.getElementById('find').click();",
     {"other.test", "GET", "/search", "q=help", {}, ""},
     ""},
    {"ScriptSubmitsTheFormWithAnEmptyAction",
     "document.getElementById('here').submit();",
     {"idp.test",
      "POST",
      "/forms/ScriptSubmitsTheFormWithAnEmptyAction",
      "",
      {"note=hi+there"},
      "application/x-www-form-urlencoded"},
     ""},
    {"ScriptSubmitsTheMultipartForm",
     "document.getElementById('upload').submit();",
     {"other.test",
      "POST",
      "/upload",
      "",
      {"name=\"title\"\r\n\r\nT\r\n", "name=\"doc\"; filename=\"a.txt\"", "file body"},
      "multipart/form-data; boundary="},
     ""},
    {"TheMultipartFormsButtonWithItsOwnAction",
     "document.getElementById('send').click();",
     {"other.test",
      "POST",
      "/upload2",
      "",
      {"name=\"how\"\r\n\r\nbutton\r\n", "filename=\"a.txt\""},
      "multipart/form-data; boundary="},
     ""},
    {"RequestSubmitOfTheGetForm",
     "document.getElementById('search').requestSubmit();",
     {"other.test", "GET", "/search", "q=help", {}, ""},
     ""},
    {"TheUserSignsIn",
     "document.getElementById('signIn').click();",
     {"idp.test", "POST", "/idp/auth", "", {"user=alice&password=SECRETPW&go=1"}, "application/x-www-form-urlencoded"},
     ""},
    {"AScriptPressesAPostFormsButtonInAFrameOfTheOrigin",
     "document.getElementById('go').click();",
     {"third.test", "POST", "/framed-post", "", {"code=F1&pin=FRAMEPIN&b=2"}, "application/x-www-form-urlencoded"},
     "http://idp.test/framed"},
    {"AScriptSubmitsAPostFormInAFrameOfTheOrigin",
     "document.getElementById('framed').submit();",
     {"third.test", "POST", "/framed-post", "", {"code=F1&pin=FRAMEPIN"}, "application/x-www-form-urlencoded"},
     "http://idp.test/framed"},
    {"TheUserPressesAPostFormsButtonInAFrameOfAnotherOrigin",
     "",
     {"third.test", "POST", "/framed-post", "", {"code=F1&pin=FRAMEPIN&b=2"}, "application/x-www-form-urlencoded"},
     "http://other.test/framed",
     true},
    {"AScriptPressesAFramesButtonThatPostsItsFileIntoTheParent",
     "document.getElementById('up').click();",
     {"third.test",
      "POST",
      "/framed-upload",
      "",
      {"name=\"title\"\r\n\r\nT\r\n", "name=\"doc\"; filename=\"a.txt\"", "file body", "name=\"how\"\r\n\r\nup\r\n"},
      "multipart/form-data; boundary="},
     "http://idp.test/framed"},
    {"TheUserPressesAButtonOfAFrameOfAnotherOriginThatPostsItsFileIntoTheParent",
     "",
     {"third.test",
      "POST",
      "/framed-upload",
      "",
      {"name=\"title\"\r\n\r\nT\r\n", "name=\"doc\"; filename=\"a.txt\"", "file body", "name=\"how\"\r\n\r\nup\r\n"},
      "multipart/form-data; boundary="},
     "http://other.test/framed#up",
     true},
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

std::string queryOf(const StubRequest& r) {
    const auto mark = r.target.find('?');
    return mark == std::string::npos ? "" : r.target.substr(mark + 1);
}

bool isExpected(const StubRequest& r, const Expected& e) {
    return r.host() == e.host && r.method == e.method && r.path == e.path;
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

class WebFormTest : public ::testing::TestWithParam<FormCase> {
protected:
    WebFormTest() : provider(ssotest::FixedProxy::loopback(idp.port())) {
        const std::string path = std::string("/forms/") + GetParam().name;
        std::string page = kFormsPage;
        std::string framePage = kFramePage;
        if (*GetParam().frame) {
            framePage.replace(framePage.find("%ACTION%"), 8, GetParam().action);
            std::string show = kShowFrame;
            show.replace(show.find("%FRAME%"), 7, GetParam().frame);
            page.replace(page.find("%ACTION%"), 8, show);
        } else {
            page.replace(page.find("%ACTION%"), 8, GetParam().action);
        }
        idp.stub().route("GET", path, 200, page, {{"Content-Type", "text/html"}});
        for (const char* answered : {"/idp/auth", "/upload", "/upload2", path.c_str()})
            idp.stub().route("POST", answered, 200, kDonePage, {{"Content-Type", "text/html"}});
        idp.stub().route("GET", "/search", 200, kDonePage, {{"Content-Type", "text/html"}});
        idp.stub().route("GET", "/framed", 200, framePage, {{"Content-Type", "text/html"}});
        for (const char* answered : {"/framed-post", "/framed-upload"})
            idp.stub().route("POST", answered, 200, kDonePage, {{"Content-Type", "text/html"}});
        start = "http://idp.test" + path;
    }

    IdpStub idp;
    ssotest::FixedProxy provider;
    std::string start;
};

TEST_P(WebFormTest, EachOriginReceivesOnlyTheSubmittedForm) {
    const Expected& expected = GetParam().expected;
    SsoInputRecord in{};
    in.accountId = "acc";
    in.displayName = "Ann";
    in.hostType = SSO_HOST_CRATEO;
    in.serverUrl = start.c_str();
    in.proxyProvider = &provider;
    // A zero-time timer an earlier case left behind (one that closes any
    // sign-in window) runs now, before this window exists.
    QCoreApplication::processEvents();
    const auto browser = Tavela::Web::createWebBrowser();
    ASSERT_NE(nullptr, browser);
    // The answer to the submission was loaded into the whole window.
    bool done = false;
    {
        CLogonView view(in, browser.get());
        // The window is closed once the submission's answer has loaded.
        QObject::connect(browser.get(), &Tavela::Web::WebBrowser::titleChanged, &view, [&](const QString& title) {
            if (title != QLatin1String("done")) return;
            done = true;
            view.closeWindow();
        });
        QObject::connect(browser.get(), &Tavela::Web::WebBrowser::titleChanged, &view, [&](const QString& title) {
            if (title == QLatin1String("ready") && GetParam().userPresses) pressReturn(browser->widget());
        });
        QTimer::singleShot(kFormGuardMs, &view, [&view] { view.closeWindow(); });
        view.runModal(nullptr, 0);
    }
    const std::vector<StubRequest> received = idp.stub().requests();
    int submissions = 0;
    for (const StubRequest& r : received) {
        SCOPED_TRACE(r.method + " " + r.target);
        if (isExpected(r, expected)) {
            ++submissions;
            EXPECT_EQ(queryOf(r), expected.query);
            for (const std::string& part : expected.inBody) EXPECT_NE(r.body.find(part), std::string::npos) << r.body;
            if (expected.method == "GET") {
                EXPECT_EQ(r.body, "");
            }
            if (!expected.contentTypePrefix.empty()) {
                EXPECT_EQ(r.header("Content-Type").rfind(expected.contentTypePrefix, 0), 0u)
                    << r.header("Content-Type");
            }
        } else {
            // Only the page itself, its frame and its icon were asked for
            // besides.
            EXPECT_EQ(r.method, "GET");
            if (r.path != "/favicon.ico" && r.target != start) {
                const std::string frame = GetParam().frame;
                EXPECT_EQ(r.target, frame.substr(0, frame.find('#')));
            }
        }
        if (r.path != "/idp/auth") {
            EXPECT_EQ(r.body.find(kPassword), std::string::npos) << r.body;
            EXPECT_EQ(r.target.find(kPassword), std::string::npos);
        }
        if (r.path != "/framed-post") {
            EXPECT_EQ(r.body.find(kFramePin), std::string::npos) << r.body;
            EXPECT_EQ(r.target.find(kFramePin), std::string::npos);
        }
    }
    std::string seen;
    for (const StubRequest& r : received) seen += r.method + " " + r.target + "\n";
    EXPECT_EQ(submissions, 1) << seen;
    EXPECT_TRUE(done) << seen;
}

INSTANTIATE_TEST_SUITE_P(Forms, WebFormTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

}  // namespace
