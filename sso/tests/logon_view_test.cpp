// The sign-in window with a scripted browser: what it captures per host type
// and what it refuses, how a run ends, its title and size, and the capture
// rules on their own (fragment to JSON, URLs in logs).
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <QCoreApplication>

#include <functional>
#include <string>
#include <thread>

#include "CaptureRules.h"
#include "LogonView.h"
#include "ScriptedBrowser.h"
#include "SsoInternal.h"

namespace {

using Sso::Window::CLogonView;
using Tavela::Web::ScriptedBrowser;

const char kFilesStart[] = "http://files.test/api/v1/oauth2/authorize?response_type=code&client_id=cid&state=S";
const char kSamlLogin[] = "https://px.test/tavela/crateo/auth/saml/login?id=7";

struct Record {
    Record(int hostType, const char* serverUrl, const char* redirectUri = nullptr) {
        in.accountId = "acc";
        in.displayName = "Ann";
        in.hostType = hostType;
        in.serverUrl = serverUrl;
        in.redirectUri = redirectUri;
    }
    SsoInputRecord in{};
};

// Runs fn on the view's thread after what is already queued to the view
// (posted events are delivered in order); dropped when the view is gone.
void later(CLogonView& view, const std::function<void()>& fn) {
    QMetaObject::invokeMethod(&view, fn, Qt::QueuedConnection);
}

// Runs the view; once the start URL is asked for, the script plays the
// browser's part inside the run, then closes the window: a run that
// captured nothing ends with 2.
int run(CLogonView& view, ScriptedBrowser& browser, const std::function<void()>& script) {
    browser.onNavigate = [&view, script](ScriptedBrowser&, const ScriptedBrowser::Navigation&) {
        later(view, [&view, script] {
            script();
            // Queued behind what the script queued (the request watcher's reports).
            later(view, [&view] { view.closeWindow(); });
        });
    };
    return view.runModal(nullptr, 0);
}

TEST(LogonViewTest, FilesCodeOnlyFromTheRedirectWithScopeAndState) {
    const struct {
        const char* name;
        const char* request;
        const char* result;
    } cases[] = {
        {"the redirect", "http://cb.test/cb?code=XYZ&scope=user:all&state=S", "XYZ"},
        {"no scope after the code", "http://cb.test/cb?code=XYZ&state=S", ""},
        {"another state", "http://cb.test/cb?code=XYZ&scope=user:all&state=T", ""},
        {"no state", "http://cb.test/cb?code=XYZ&scope=user:all", ""},
        {"a host that starts like it", "http://cb.test.evil/cb?code=XYZ&scope=user:all&state=S", ""},
        {"another port", "http://cb.test:81/cb?code=XYZ&scope=user:all&state=S", ""},
        {"another scheme", "https://cb.test/cb?code=XYZ&scope=user:all&state=S", ""},
        {"another path", "http://cb.test/cb2?code=XYZ&scope=user:all&state=S", ""},
        {"the redirect in another URL's query", "http://evil.test/?u=http://cb.test/cb?code=XYZ&scope=a&state=S", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record record(SSO_HOST_FILES, kFilesStart, "http://cb.test/cb");
        ScriptedBrowser browser;
        CLogonView view(record.in, &browser);
        const int end = run(view, browser, [&] {
            browser.fireRequest(QUrl(QString::fromLatin1(c.request)));
            // The redirect target itself fails to load: its error page completes.
            later(view, [&] {
                browser.fireNavigateError(QUrl(QString::fromLatin1(c.request)), 0);
                browser.fireDocumentComplete(QUrl(QString::fromLatin1(c.request)));
            });
        });
        EXPECT_EQ(view.getResult(), c.result);
        EXPECT_EQ(end, *c.result ? CLogonView::kCaptured : CLogonView::kClosed);
        EXPECT_EQ(browser.stops, *c.result ? 1 : 0);
    }
}

TEST(LogonViewTest, ARedirectRefusedForItsStateIsToldAndOffersTheStartAgain) {
    const struct {
        const char* name;
        int hostType;
        const char* start;
        const char* redirect;
        const char* arrived;
        bool told;
    } cases[] = {
        {"Files, another state", SSO_HOST_FILES, kFilesStart, "http://cb.test/cb",
         "http://cb.test/cb?code=XYZ&scope=user:all&state=T", true},
        {"Files, no state", SSO_HOST_FILES, kFilesStart, "http://cb.test/cb", "http://cb.test/cb?code=XYZ&scope=a",
         true},
        {"Files, the right state", SSO_HOST_FILES, kFilesStart, "http://cb.test/cb",
         "http://cb.test/cb?code=XYZ&scope=user:all&state=S", false},
        {"Files, another page", SSO_HOST_FILES, kFilesStart, "http://cb.test/cb",
         "http://cb.test/other?code=XYZ&state=T", false},
        {"Office 365, another state", SSO_HOST_OFFICE365, "https://login.test/authorize?client_id=c&state=S",
         "https://r.test/app", "https://r.test/app/?code=AB&session_state=S&state=X", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record record(c.hostType, c.start, c.redirect);
        ScriptedBrowser browser;
        CLogonView view(record.in, &browser);
        run(view, browser, [&] { browser.fireDocumentComplete(QUrl(QString::fromLatin1(c.arrived))); });
        ASSERT_EQ(browser.documents.size(), c.told ? 1u : 0u);
        if (c.told) {
            const QString page = QString::fromUtf8(browser.documents.front());
            EXPECT_TRUE(page.contains("The sign-in could not be completed.")) << page.toStdString();
            EXPECT_TRUE(page.contains(QUrl(QString::fromLatin1(c.start)).toString(QUrl::FullyEncoded).toHtmlEscaped()))
                << page.toStdString();
            EXPECT_EQ(view.getResult(), "");
        }
    }
}

TEST(LogonViewTest, FilesRunStartsAtTheStartUrlAndEndsOnlyAtTheNextDocument) {
    Record record(SSO_HOST_FILES, kFilesStart, "http://cb.test/cb");
    ScriptedBrowser browser;
    CLogonView view(record.in, &browser);
    // A code seen and the window closed before a document completed: the
    // user cancelled.
    const int end = run(view, browser, [&] { browser.fireRequest(QUrl("http://cb.test/cb?code=X&scope=a&state=S")); });
    EXPECT_EQ(end, CLogonView::kClosed);
    EXPECT_EQ(view.getResult(), "X");
    ASSERT_EQ(browser.navigations.size(), 1u);
    EXPECT_EQ(browser.navigations[0].url, QUrl(kFilesStart));
    EXPECT_EQ(browser.navigations[0].flags, 14);
    EXPECT_TRUE(browser.navigations[0].postData.isEmpty());
    EXPECT_EQ(browser.cacheClears, 1);
}

TEST(LogonViewTest, Office365CodeAtTheRedirectWithOrWithoutItsSlash) {
    const struct {
        const char* redirect;
        const char* url;
        const char* result;
    } cases[] = {
        {"https://r.test/app", "https://r.test/app/?code=AB&session_state=S&state=S", "AB"},
        {"https://r.test/app/", "https://r.test/app/?code=AB&session_state=S&state=S", "AB"},
        {"https://r.test/app", "https://r.test/app/?code=AB&state=S", ""},
        {"https://r.test/app", "https://r.test/app/?code=AB&session_state=S&state=X", ""},
        {"https://r.test/app", "https://r.test/apps/?code=AB&session_state=S&state=S", ""},
        {"", "https://r.test/app/?code=AB&session_state=S&state=S", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.redirect) + " " + c.url);
        Record record(SSO_HOST_OFFICE365, "https://login.test/authorize?client_id=c&state=S", c.redirect);
        ScriptedBrowser browser;
        CLogonView view(record.in, &browser);
        const int end = run(view, browser, [&] { browser.fireDocumentComplete(QUrl(QString::fromLatin1(c.url))); });
        EXPECT_EQ(view.getResult(), c.result);
        EXPECT_EQ(end, *c.result ? CLogonView::kCaptured : CLogonView::kClosed);
    }
}

TEST(LogonViewTest, SamlLoginUrlAndResponseOnlyOnTheServersOrigin) {
    const struct {
        const char* name;
        int hostType;
        const char* login;  // before-navigate without post data, "" none
        const char* post;   // URL of the posted callback
        const char* body;
        const char* result;
        const char* idpUri;
    } cases[] = {
        {"login then callback", 1, kSamlLogin, "https://px.test/tavela/crateo/auth/saml/callback",
         "SAMLResponse=PHN0%3D&RelayState=x", "PHN0=", kSamlLogin},
        {"a login on another host", 1, "https://evil.test/tavela/crateo/auth/saml/login?id=9",
         "https://px.test/tavela/crateo/auth/saml/callback", "SAMLResponse=A&RelayState=x", "A", ""},
        {"a login without id", 1, "https://px.test/tavela/crateo/auth/saml/login?x=1", "", "", "", ""},
        {"a callback on another host", 1, "", "https://evil.test/tavela/crateo/auth/saml/callback",
         "SAMLResponse=PHN0%3D", "", ""},
        {"a callback on another port", 1, "", "https://px.test:444/tavela/crateo/auth/saml/callback",
         "SAMLResponse=PHN0%3D", "", ""},
        {"a callback without a response", 1, "", "https://px.test/tavela/crateo/auth/saml/callback", "RelayState=x", "",
         ""},
        {"a plus stays a plus", 4, "", "https://px.test/auth/saml/callback", "RelayState=x&SAMLResponse=a+b%2B", "a+b+",
         ""},
        {"Shares takes no login URL", 4, kSamlLogin, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record record(c.hostType, kSamlLogin);
        ScriptedBrowser browser;
        CLogonView view(record.in, &browser);
        const int end = run(view, browser, [&] {
            if (*c.login) browser.fireBeforeNavigate(QUrl(QString::fromLatin1(c.login)));
            if (*c.post) browser.fireBeforeNavigate(QUrl(QString::fromLatin1(c.post)), QByteArray(c.body));
        });
        EXPECT_EQ(view.getResult(), c.result);
        EXPECT_EQ(view.getIdpUri(), c.idpUri);
        EXPECT_EQ(end, *c.result ? CLogonView::kCaptured : CLogonView::kClosed);
    }
}

TEST(LogonViewTest, Shares2TokenAnswerFromTheRedirectsFragment) {
    const struct {
        const char* redirect;  // null: none registered
        const char* url;
        const char* result;
    } cases[] = {
        {"https://s2.test/done", "https://s2.test/done#access_token=abc&token_type=Bearer&expires_in=3600",
         R"({"access_token":"abc","token_type":"Bearer","expires_in":3600})"},
        {"https://s2.test/done", "https://s2.test/done#token_type=Bearer", ""},
        {"https://s2.test/done", "https://evil.test/done#access_token=abc", ""},
        {"https://s2.test/done", "https://s2.test/other#access_token=abc", ""},
        // Without a redirect URI the server's own pages carry the answer.
        {nullptr, "https://s2.test/other?x=1#access_token=abc", R"({"access_token":"abc"})"},
        {nullptr, "https://evil.test/authorize#access_token=abc", ""},
        {nullptr, "https://s2.test:8443/authorize#access_token=abc", ""},
        {nullptr, "https://s2.test/authorize#token_type=Bearer", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Record record(SSO_HOST_SHARES2, "https://s2.test/authorize", c.redirect);
        ScriptedBrowser browser;
        CLogonView view(record.in, &browser);
        const int end = run(view, browser, [&] { browser.fireNavigateComplete(QUrl(QString::fromLatin1(c.url))); });
        EXPECT_EQ(view.getResult(), c.result);
        EXPECT_EQ(end, *c.result ? CLogonView::kCaptured : CLogonView::kClosed);
    }
}

TEST(LogonViewTest, TitleSizeAndASecondRun) {
    Record record(SSO_HOST_FILES, kFilesStart, "http://cb.test/cb");
    ScriptedBrowser browser;
    CLogonView view(record.in, &browser);
    QString before, after;
    int nested = 0;
    const int end = run(view, browser, [&] {
        before = view.window()->windowTitle();
        browser.fireTitleChange(QStringLiteral("Sign in"));
        after = view.window()->windowTitle();
        nested = view.runModal(nullptr, 0);
    });
    EXPECT_EQ(end, CLogonView::kClosed);
    EXPECT_EQ(nested, CLogonView::kAlreadyRunning);
    EXPECT_EQ(before, QStringLiteral("Account: Ann"));
    EXPECT_EQ(after, QStringLiteral("Account: Ann - Sign in"));
    EXPECT_EQ(view.getResult(), "");
    EXPECT_FALSE(view.window()->isVisible());
    EXPECT_EQ(CLogonView::initialSize(144, 144), QSize(1200, 900));
    EXPECT_EQ(CLogonView::initialSize(96, 96), QSize(800, 600));
    EXPECT_EQ(CLogonView::initialSize(120, 100), QSize(1000, 625));

    // Without a display name the account id is shown.
    record.in.displayName = nullptr;
    ScriptedBrowser second;
    CLogonView unnamed(record.in, &second);
    run(unnamed, second, [&] { before = unnamed.window()->windowTitle(); });
    EXPECT_EQ(before, QStringLiteral("Account: acc"));
}

TEST(LogonViewTest, NoWindowOffTheApplicationThread) {
    Record record(SSO_HOST_FILES, kFilesStart, "http://cb.test/cb");
    int end = 42;
    bool window = true;
    std::thread other([&] {
        CLogonView view(record.in);
        window = view.window() != nullptr;
        end = view.runModal(nullptr, 0);
    });
    other.join();
    EXPECT_FALSE(window);
    EXPECT_EQ(end, CLogonView::kNotShown);
}

TEST(LogonViewTest, ReportsAfterTheWindowIsGoneReachNothing) {
    Record record(SSO_HOST_FILES, kFilesStart, "http://cb.test/cb");
    ScriptedBrowser browser;
    {
        CLogonView view(record.in, &browser);
        EXPECT_EQ(browser.requestWatchers(), 1);
        // Queued to a view that is then destroyed.
        browser.fireRequest(QUrl("http://cb.test/cb?code=XYZ&scope=a&state=S"));
    }
    EXPECT_EQ(browser.requestWatchers(), 0);
    QCoreApplication::processEvents();
    browser.fireRequest(QUrl("http://cb.test/cb?code=XYZ&scope=a&state=S"));
    QCoreApplication::processEvents();
}

TEST(CaptureRulesTest, FragmentToJson) {
    const struct {
        const char* fragment;
        const char* json;
    } cases[] = {
        {"access_token=abc&token_type=Bearer&expires_in=3600",
         R"({"access_token":"abc","token_type":"Bearer","expires_in":3600})"},
        {R"(access_token=a&expires_in=1,"access_token":"evil")",
         R"({"access_token":"a","expires_in":"1,\"access_token\":\"evil\""})"},
        {R"(access_token=a"b\c)", R"({"access_token":"a\"b\\c"})"},
        {"expires_in=", R"({"expires_in":""})"},
        {"expires_in=99999999999999999999999", R"({"expires_in":"99999999999999999999999"})"},
        {"a.b=1&&c=2", R"({"b":"1","c":"2"})"},
        {"=x&k=v", R"({"k":"v"})"},
        {"k==v&x y=z", R"({"k":"=v","y":"z"})"},
        {"a%2B+b_1=v", R"({"a%2B+b_1":"v"})"},
        {"no pairs here", "{}"},
        {"", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fragment);
        const std::string json = Sso::Window::fragmentToJson(c.fragment);
        EXPECT_EQ(json, c.json);
        rapidjson::Document parsed;
        parsed.Parse(json.c_str());
        EXPECT_TRUE(parsed.IsObject());
    }
    rapidjson::Document evil;
    evil.Parse(Sso::Window::fragmentToJson(R"(expires_in=1,"access_token":"evil")").c_str());
    EXPECT_EQ(evil.MemberCount(), 1u);
}

TEST(CaptureRulesTest, UrlsInLogsHideTheirValues) {
    EXPECT_EQ(Sso::redactUrl("http://cb.test/cb?code=XYZ&scope=user:all&state=S"),
              "http://cb.test/cb?code=***&scope=***&state=***");
    EXPECT_EQ(Sso::redactUrl("https://s2.test/done#access_token=abc&expires_in=1"),
              "https://s2.test/done#access_token=***&expires_in=***");
    EXPECT_EQ(Sso::redactUrl("https://s2.test/a?b#c=d"), "https://s2.test/a?b#c=***");
    EXPECT_EQ(Sso::redactUrl("https://px.test/login"), "https://px.test/login");
}

}  // namespace
