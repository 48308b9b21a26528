// Speed of the sign-in window (built, not run by ctest; Qt WebEngine needs a
// display): xvfb-run -a build/sso/bench/sso_window_bench [seconds-per-figure]
// Each figure is printed beside a reference measured in the same run:
//   a Files sign-in end to end (window, code exchange, user lookup, store)
//     with the scripted browser and with Qt WebEngine / three loopback HTTP
//     round trips on one kept-open client;
//   fragmentToJson of a 2 KB fragment / a hand-written splitter that pastes
//     the pairs into the same text;
//   Qt WebEngine start-up (a browser made and its first page drawn), cold
//     and warm / starting /bin/true.
#include <QApplication>
#include <QEventLoop>
#include <QUrlQuery>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "CaptureRules.h"
#include "HttpClient.h"
#include "IdpStub.h"
#include "PairedBench.h"
#include "ScopedEnv.h"
#include "ScriptedBrowser.h"
#include "ServiceContainer.h"
#include "SsoInternal.h"
#include "TempDir.h"
#include "WebBrowserFactory.h"

namespace {

using benchsupport::compare;
using benchsupport::Figures;

const char kAnswer[] = "{\"access_token\":\"AT\",\"expires_in\":3600,\"refresh_token\":\"RT\"}";
const char kRedirect[] = "http://127.0.0.1:9/cb";

void printPair(const char* ours, const char* reference, const Figures& f) {
    std::printf("%-44s %12.1f /s   %-40s %12.1f /s   ratio %.4f (cpu %.4f)\n", ours, f.ours, reference, f.reference,
                f.ratio, f.cpuRatio);
}

// A sign-on object whose window shows the given browser.
class BenchSso : public Sso::SsoInternalWin {
public:
    BenchSso(const SsoInputRecord& in, Tavela::Web::WebBrowser* browser) : SsoInternalWin(in), m_browser(browser) {}

protected:
    Tavela::Web::WebBrowser* windowBrowser() override { return m_browser; }

private:
    Tavela::Web::WebBrowser* m_browser;
};

// The scripted browser plays the authorize redirect: the watcher sees the
// redirect with the start URL's state, then the error page completes.
void scriptRedirect(Tavela::Web::ScriptedBrowser& browser) {
    browser.onNavigate = [](Tavela::Web::ScriptedBrowser& b, const Tavela::Web::ScriptedBrowser::Navigation& n) {
        const QString state = QUrlQuery(n.url).queryItemValue(QStringLiteral("state"));
        const QUrl target(QString::fromLatin1(kRedirect) + QStringLiteral("?code=XYZ&scope=user:all&state=") + state);
        b.fireRequest(target);
        QMetaObject::invokeMethod(
            &b, [&b, target] { b.fireDocumentComplete(target); }, Qt::QueuedConnection);
    };
}

double fragmentSplitter(const std::string& text, std::string& out) {
    out = "{";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const size_t eq = text.find('=', start);
        if (eq != std::string::npos && eq < end) {
            if (out.size() > 1) out += ',';
            out += '"' + text.substr(start, eq - start) + "\":\"" + text.substr(eq + 1, end - eq - 1) + '"';
        }
        start = end + 1;
    }
    out += '}';
    return static_cast<double>(out.size());
}

// Milliseconds to make a browser and see its first page complete.
double browserStartMs() {
    const auto t0 = std::chrono::steady_clock::now();
    const auto browser = Tavela::Web::createWebBrowser();
    if (!browser) {
        // The factory has said why.
        std::fprintf(stderr, "no Qt WebEngine browser\n");
        std::exit(1);
    }
    QEventLoop loop;
    QObject::connect(browser.get(), &Tavela::Web::WebBrowser::documentComplete, &loop, &QEventLoop::quit);
    browser->widget()->resize(200, 100);
    browser->widget()->show();
    browser->loadDocument("<html><body>start</body></html>", QUrl("about:blank"));
    loop.exec();
    return benchsupport::sinceMs(t0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) benchsupport::g_seconds = std::atof(argv[1]);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TempDir tmp("tv_sso_window_bench");
    ScopedEnv keys("TV_DATAPROTECT_DIR", tmp.path() + "/keys");
    const std::string caller = tmp.file("main.data");

    // WebEngine start-up first: the first browser of the process is cold.
    const double cold = browserStartMs();
    std::vector<double> warm;
    for (int i = 0; i < 5; ++i) warm.push_back(browserStartMs());
    std::vector<double> floor;
    for (int i = 0; i < 5; ++i) floor.push_back(benchsupport::processStartMs());
    std::printf("%-44s %10.1f ms cold %8.1f ms warm   %-28s %8.2f ms\n", "Qt WebEngine start-up (browser, first page)",
                cold, benchsupport::median(warm), "start /bin/true", benchsupport::median(floor));

    Tavela::Testing::IdpStub idp;
    idp.stub().route("POST", "/api/v1/oauth2/token", 200, kAnswer);
    idp.stub().route("GET", "/api/v1/self", 200, "{\"email\":\"ann@files.test\"}");
    idp.authorize("/api/v1/oauth2/authorize", kRedirect, "XYZ");
    const std::string serverUrl = idp.stub().baseUrl() + "/api/v1/oauth2/authorize?response_type=code&client_id=cid";
    SsoInputRecord in{};
    in.accountId = "acc";
    in.serverUrl = serverUrl.c_str();
    in.tokenDbPath = caller.c_str();
    in.hostType = SSO_HOST_FILES;
    in.clientCredential = "Y2lkOnNlY3JldA==";
    in.clientId = "cid";
    in.redirectUri = kRedirect;
    char buffer[2048];
    char error[2024];
    auto signIn = [&](Tavela::Web::WebBrowser* browser) {
        SsoOutputRecord out{};
        out.buffer = buffer;
        out.capacity = sizeof buffer;
        out.errorText = error;
        out.errorTextCapacity = sizeof error;
        BenchSso sso(in, browser);
        const bool ok = sso.getToken(in, &out);
        if (!ok) std::fprintf(stderr, "sign-in failed: %s\n", error);
        return ok;
    };
    // Three requests on the client the library uses: the sign-in's exchange,
    // lookup and (for the real browser) authorize are as many round trips.
    Sso::SsoInternalWin services;
    auto client = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Http::HttpClient>();
    auto threeRoundTrips = [&] {
        for (int i = 0; i < 3; ++i) {
            int32_t status = 0;
            std::string failure;
            Tavela::Http::HttpRequest request(idp.stub().baseUrl() + "/api/v1/self");
            if (client->get(request, status, failure).empty()) return false;
        }
        return true;
    };

    Tavela::Web::ScriptedBrowser scripted;
    scriptRedirect(scripted);
    printPair("Files sign-in, scripted browser", "three loopback HTTP round trips",
              compare(
                  threeRoundTrips, [&] { return signIn(&scripted); }, 5));
    const double seconds = benchsupport::g_seconds;
    benchsupport::g_seconds = std::max(seconds, 2.0);
    printPair("Files sign-in, Qt WebEngine", "three loopback HTTP round trips",
              compare(
                  threeRoundTrips, [&] { return signIn(nullptr); }, 1));
    benchsupport::g_seconds = seconds;

    // A 2 KB fragment of the shape a Shares2 redirect carries.
    std::string fragment = "access_token=" + std::string(1900, 'a') + "&token_type=Bearer&expires_in=3600";
    while (fragment.size() < 2048) fragment += "&x=y";
    std::string sink;
    printPair("fragmentToJson, 2 KB", "hand-written splitter, 2 KB",
              compare([&] { return fragmentSplitter(fragment, sink) > 0; },
                      [&] { return !Sso::Window::fragmentToJson(fragment).empty(); }, 200));
    return 0;
}
