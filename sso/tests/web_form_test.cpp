// The sign-in window on Qt WebEngine sends each form submission as the page
// made it: a page on the provider's origin holds a filled-in login form, a
// GET form and a multipart form that go to another origin and a form with
// an empty action; each case submits one of them in one way (a page
// script's submit(), a button pressed, requestSubmit), and what each origin
// received is compared: the submitted form's own method, action, encoding
// and fields, and the login form's password nowhere but at its own action.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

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
    const char* action;  // the page script that submits
    Expected expected;   // the one request the submission makes
};

const FormCase kCases[] = {
    {"ScriptSubmitsTheGetFormOfTheOtherHost",
     "document.getElementById('search').submit();",
     {"other.test", "GET", "/search", "q=help", {}, ""}},
    {"TheUserPressesTheGetFormsButton",
     "document.getElementById('find').click();",
     {"other.test", "GET", "/search", "q=help", {}, ""}},
    {"ScriptSubmitsTheFormWithAnEmptyAction",
     "document.getElementById('here').submit();",
     {"idp.test",
      "POST",
      "/forms/ScriptSubmitsTheFormWithAnEmptyAction",
      "",
      {"note=hi+there"},
      "application/x-www-form-urlencoded"}},
    {"ScriptSubmitsTheMultipartForm",
     "document.getElementById('upload').submit();",
     {"other.test",
      "POST",
      "/upload",
      "",
      {"name=\"title\"\r\n\r\nT\r\n", "name=\"doc\"; filename=\"a.txt\"", "file body"},
      "multipart/form-data; boundary="}},
    {"TheMultipartFormsButtonWithItsOwnAction",
     "document.getElementById('send').click();",
     {"other.test",
      "POST",
      "/upload2",
      "",
      {"name=\"how\"\r\n\r\nbutton\r\n", "filename=\"a.txt\""},
      "multipart/form-data; boundary="}},
    {"RequestSubmitOfTheGetForm",
     "document.getElementById('search').requestSubmit();",
     {"other.test", "GET", "/search", "q=help", {}, ""}},
    {"TheUserSignsIn",
     "document.getElementById('signIn').click();",
     {"idp.test", "POST", "/idp/auth", "", {"user=alice&password=SECRETPW&go=1"}, "application/x-www-form-urlencoded"}},
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

std::string queryOf(const StubRequest& r) {
    const auto mark = r.target.find('?');
    return mark == std::string::npos ? "" : r.target.substr(mark + 1);
}

bool isExpected(const StubRequest& r, const Expected& e) {
    return r.host() == e.host && r.method == e.method && r.path == e.path;
}

class WebFormTest : public ::testing::TestWithParam<FormCase> {
protected:
    WebFormTest() : provider(ssotest::FixedProxy::loopback(idp.port())) {
        const std::string path = std::string("/forms/") + GetParam().name;
        std::string page = kFormsPage;
        page.replace(page.find("%ACTION%"), 8, GetParam().action);
        idp.stub().route("GET", path, 200, page, {{"Content-Type", "text/html"}});
        for (const char* answered : {"/idp/auth", "/upload", "/upload2", path.c_str()})
            idp.stub().route("POST", answered, 200, kDonePage, {{"Content-Type", "text/html"}});
        idp.stub().route("GET", "/search", 200, kDonePage, {{"Content-Type", "text/html"}});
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
    {
        CLogonView view(in, browser.get());
        // The window is closed once the submission's answer has loaded.
        QObject::connect(browser.get(), &Tavela::Web::WebBrowser::titleChanged, &view, [&](const QString& title) {
            if (title == QLatin1String("done")) view.closeWindow();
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
            // Only the page itself (and its icon) was asked for besides.
            EXPECT_EQ(r.host(), "idp.test");
            EXPECT_EQ(r.method, "GET");
            if (r.path != "/favicon.ico") {
                EXPECT_EQ(r.target, start);
            }
        }
        if (r.path != "/idp/auth") {
            EXPECT_EQ(r.body.find(kPassword), std::string::npos) << r.body;
            EXPECT_EQ(r.target.find(kPassword), std::string::npos);
        }
    }
    std::string seen;
    for (const StubRequest& r : received) seen += r.method + " " + r.target + "\n";
    EXPECT_EQ(submissions, 1) << seen;
}

INSTANTIATE_TEST_SUITE_P(Forms, WebFormTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

}  // namespace
