// The sign-in window on Qt WebEngine against the identity-provider stand-in
// (reached through it as proxy under made-up host names): its title, size
// and a screenshot of the login page (also in a program whose widgets are
// all native windows), closing, and the request watcher
// (sub-requests, a redirect to a port where nothing listens, no other
// browser watched, nothing after the window is gone).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTimer>

#include <string>
#include <vector>

#include "IdpStub.h"
#include "LogonView.h"
#include "WebBrowserFactory.h"
#include "sso_frame.h"
#include "sso_screen.h"

namespace {

using Sso::Window::CLogonView;
using Tavela::Testing::IdpStub;
using Tavela::Web::WebBrowser;

// A run that hangs is ended by closing its window, so the test fails instead
// of the whole program stopping at ctest's limit.
constexpr int kHangGuardMs = 60000;

const char kLoginPage[] =
    "<html><head><title>Tavela sign-in</title></head><body style='font-family:sans-serif'>"
    "<h1>Sign in to Tavela</h1><p>User <input name='u'></p><p>Password <input type='password' name='p'></p>"
    "<img src='/logo.png' width='16' height='16'><script src='/app.js'></script></body></html>";

// How often and how many times the screenshot looks for the painted page.
constexpr int kPaintCheckMs = 100;
constexpr int kPaintTries = 100;

// A loopback port where nothing listens.
int closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Every request a browser reports, in order.
struct RequestLog {
    explicit RequestLog(WebBrowser& browser) {
        QObject::connect(&browser, &WebBrowser::requestSeen, &browser,
                         [this](const QUrl& url) { urls.push_back(url.toString().toStdString()); });
    }
    bool has(const std::string& url) const {
        for (const auto& seen : urls)
            if (seen == url) return true;
        return false;
    }
    std::vector<std::string> urls;
};

class WebWindowTest : public ::testing::Test {
protected:
    WebWindowTest() : provider(ssotest::FixedProxy::loopback(idp.port())) {
        idp.stub().route("GET", "/login", 200, kLoginPage, {{"Content-Type", "text/html"}});
        idp.stub().route("GET", "/logo.png", 404, "");
        idp.stub().route("GET", "/app.js", 200, "document.title = document.title;",
                         {{"Content-Type", "application/javascript"}});
        idp.deadHost("cb.test");
    }
    SsoInputRecord record(int hostType, const char* serverUrl, const char* redirect) {
        SsoInputRecord in{};
        in.accountId = "acc";
        in.displayName = "Ann";
        in.hostType = hostType;
        in.serverUrl = serverUrl;
        in.redirectUri = redirect;
        in.proxyProvider = &provider;
        return in;
    }
    static void guard(CLogonView& view) {
        QTimer::singleShot(kHangGuardMs, &view, [&view] { view.closeWindow(); });
    }

    IdpStub idp;
    ssotest::FixedProxy provider;
};

TEST_F(WebWindowTest, ShowsTheLoginPageWithItsTitleAndClosesWith2) {
    const SsoInputRecord in = record(SSO_HOST_FILES, "http://idp.test/login?state=S", "http://cb.test/cb");
    const auto made = Tavela::Web::createWebBrowser();
    ASSERT_NE(nullptr, made);
    WebBrowser& browser = *made;
    RequestLog requests(browser);
    CLogonView view(in, &browser);
    QString title;
    QSize size;
    QObject::connect(&browser, &WebBrowser::documentComplete, &view, [&](const QUrl& url) {
        if (url.path() != QLatin1String("/login") || !title.isEmpty()) return;
        title = view.window()->windowTitle();
        size = view.window()->size();
        // The engine paints the loaded page a few frames later: the picture
        // is taken once the window shows more than one colour.
        auto* painter = new QTimer(&view);
        QObject::connect(painter, &QTimer::timeout, &view, [&view, painter, tries = 0]() mutable {
            const QImage shot = QGuiApplication::primaryScreen()->grabWindow(view.window()->winId()).toImage();
            if (!ssotest::oneColour(shot) || ++tries >= kPaintTries) {
                painter->stop();
                QDir().mkpath(QStringLiteral(TV_SSO_ARTIFACTS));
                shot.save(QStringLiteral(TV_SSO_ARTIFACTS "/sign-in-window.png"));
                view.closeWindow();
            }
        });
        painter->start(kPaintCheckMs);
    });
    guard(view);
    EXPECT_EQ(view.runModal(nullptr, 0), CLogonView::kClosed);
    EXPECT_EQ(view.getResult(), "");
    EXPECT_EQ(title, QStringLiteral("Account: Ann - Tavela sign-in"));
    const QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_EQ(size, CLogonView::initialSize(static_cast<int>(screen->logicalDotsPerInchX()),
                                            static_cast<int>(screen->logicalDotsPerInchY())));
    // The page and its sub-requests were all watched.
    EXPECT_TRUE(requests.has("http://idp.test/login?state=S"));
    EXPECT_TRUE(requests.has("http://idp.test/logo.png"));
    EXPECT_TRUE(requests.has("http://idp.test/app.js"));
}

// The desktop program makes every widget a native window, the page's Qt
// Quick widget too, which Qt cannot compose OpenGL into: the page is still
// on the screen (sso_native_view, a program of its own).
TEST_F(WebWindowTest, ThePageIsOnTheScreenInAProgramWhoseWidgetsAreAllNativeWindows) {
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    QDir().mkpath(QStringLiteral(TV_SSO_ARTIFACTS));
    program.start(QStringLiteral(TV_NATIVE_VIEW),
                  {QString::number(idp.port()), QStringLiteral("http://idp.test/login?state=S"),
                   QStringLiteral(TV_SSO_ARTIFACTS "/sign-in-window-native.png")});
    // Its own guard ends it first.
    program.waitForFinished(kHangGuardMs + kHangGuardMs);
    EXPECT_EQ(QProcess::NormalExit, program.exitStatus());
    EXPECT_EQ(0, program.exitCode()) << "1: the window showed one colour where the page is";
}

TEST_F(WebWindowTest, ARedirectToAClosedPortIsWatchedAndOnlyThisBrowser) {
    const std::string redirect = "http://127.0.0.1:" + std::to_string(closedPort()) + "/cb";
    idp.authorize("/authorize", redirect, "XYZ");
    idp.stub().route("GET", "/other", 200, "<html><title>other</title></html>", {{"Content-Type", "text/html"}});
    const std::string start = "http://idp.test/authorize?response_type=code&state=S1";
    const SsoInputRecord in = record(SSO_HOST_FILES, start.c_str(), redirect.c_str());

    const auto made = Tavela::Web::createWebBrowser();
    ASSERT_NE(nullptr, made);
    WebBrowser& browser = *made;
    RequestLog requests(browser);
    // A second browser in the process, busy at the same time.
    const auto madeOther = Tavela::Web::createWebBrowser();
    ASSERT_NE(nullptr, madeOther);
    WebBrowser& other = *madeOther;
    RequestLog otherRequests(other);
    {
        CLogonView view(in, &browser);
        EXPECT_EQ(browser.requestWatchers(), 2);  // the view and this test
        EXPECT_EQ(other.requestWatchers(), 1);
        other.navigate(QUrl("http://idp.test/other"), 0, QByteArray(), {});
        guard(view);
        EXPECT_EQ(view.runModal(nullptr, 0), CLogonView::kCaptured);
        EXPECT_EQ(view.getResult(), "XYZ");
    }
    EXPECT_TRUE(requests.has(redirect + "?code=XYZ&scope=user:all&state=S1"));
    EXPECT_FALSE(requests.has("http://idp.test/other"));
    // Once the window is gone, only the test still listens.
    EXPECT_EQ(browser.requestWatchers(), 1);

    // The other browser's page completes on its own.
    QEventLoop loop;
    QObject::connect(&other, &WebBrowser::documentComplete, &loop, &QEventLoop::quit);
    QTimer::singleShot(kHangGuardMs, &loop, &QEventLoop::quit);
    if (other.readyState() != WebBrowser::ReadyState::Complete) loop.exec();
    EXPECT_TRUE(otherRequests.has("http://idp.test/other"));
}

TEST_F(WebWindowTest, TheSamlPagePostsItsResponseToTheCallback) {
    const char* login = "http://px.test/tavela/crateo/auth/saml/login?id=7";
    idp.samlLogin("/tavela/crateo/auth/saml/login", "http://px.test/tavela/crateo/auth/saml/callback", "PHN0=", "x");
    idp.stub().route("POST", "/tavela/crateo/auth/saml/callback", 200, "<html>done</html>",
                     {{"Content-Type", "text/html"}});
    const SsoInputRecord in = record(SSO_HOST_CRATEO, login, nullptr);
    CLogonView view(in);
    guard(view);
    EXPECT_EQ(view.runModal(nullptr, 0), CLogonView::kCaptured);
    EXPECT_EQ(view.getResult(), "PHN0=");
    EXPECT_EQ(view.getIdpUri(), login);
}

}  // namespace
