// The Qt-side client adapter against the loopback stand-in: requests built
// from a context as the server receives them, reachability, downloads with
// progress, failures and cancels, and the system proxy from the environment.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ApiStub.h"
#include "ScopedEnv.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "TempDir.h"
#include "qk/QkHttpClient.h"

using Tavela::Testing::closedPort;

using Qk::Net::Http::HttpContext;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;
namespace QkHttp = Qk::Net::Http;

namespace {

// Runs its body once per process, however many tests call it from SetUp, so the services are
// registered a single time and shared by the whole run.
void registerServices() {
    static std::once_flag once;
    std::call_once(once, [] {
        Tavela::Foundation::ServiceLocator::registerFactory<Tavela::Http::CurlInitializer>(
            false, [](const std::string&) { return std::make_shared<Tavela::Http::CurlInitializer>(); });
        // The returned object is dropped. What matters is that the initializer has been resolved
        // before a test makes its first client.
        Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Http::CurlInitializer>();
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(
            std::make_shared<Tavela::Http::InsecureHttpSecurityHandler>());
    });
}

// Each test gets a new fixture and with it a TempDir of its own. The tests that compare the whole
// listing of dir rely on it holding nothing but what they wrote themselves.
struct QkClient : ::testing::Test {
    void SetUp() override {
        registerServices();
        // The proxy is set through a static call, so it is not tied to one client. Resetting it
        // before each test keeps the loopback requests direct.
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
    }
    // Sorted because directory_iterator gives no particular order, while the callers compare the
    // result with a fixed list.
    static std::vector<std::string> entries(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A file that can't be opened gives an empty string, not an error, so only a comparison with
    // non-empty content also proves that the file exists.
    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    TempDir dir{"qkclient"};
};

}  // namespace

TEST_F(QkClient, RequestFromAContextAsTheServerReceivesIt) {
    ApiStub stub;
    stub.route("POST", "/api", 201, "{\"done\":true}");
    QkHttp::HttpClient client;
    HttpContext ctx;
    ctx.url = QUrl(QString::fromStdString(stub.baseUrl() + "/api"));
    ctx.user = QStringLiteral("ann");
    ctx.password = QStringLiteral("pw");
    ctx.token = QStringLiteral("tok");
    ctx.accessKey = QStringLiteral("key-1");
    ctx.headers.insert(QStringLiteral("X-One"), QStringLiteral("1"));
    // The two escaped bytes are one UTF-8 character, making the body 10 bytes long. The server
    // must get the same bytes back to back, not a re-encoded form.
    ctx.body = QByteArray("{\"a\":\"\xc3\xa9\"}");
    // Names under .invalid never resolve, so a request sent through this proxy would fail instead
    // of reaching the stub.
    ctx.proxyUrl = QUrl(QStringLiteral("http://proxy.invalid:1"));  // not passed on
    int status = 0;
    QString error;
    EXPECT_EQ(QStringLiteral("{\"done\":true}"), client.post(client.toHttpRequest(ctx), &status, &error));
    EXPECT_EQ(201, status);
    EXPECT_EQ(QString(), error);
    auto got = stub.requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("Bearer tok", got[0].header("Authorization")) << "the bearer token wins over basic credentials";
    EXPECT_EQ("key-1", got[0].header("X-Tavela-AccessKey"));
    EXPECT_EQ("1", got[0].header("X-One"));
    EXPECT_EQ("{\"a\":\"\xc3\xa9\"}", got[0].body);
    EXPECT_FALSE(got[0].proxied);

    // With only the URL set, no header may appear at all: an unset token, user or access key must
    // not turn into a header with an empty value.
    HttpContext bare;
    bare.url = ctx.url;
    const Tavela::Http::HttpRequest plain = client.toHttpRequest(bare);
    EXPECT_TRUE(plain.headers().empty());
    EXPECT_TRUE(plain.body().empty());
}

TEST_F(QkClient, ReachableForAnyAnswerBelow500) {
    ApiStub stub;
    stub.route("GET", "/404", 404, "");
    stub.route("GET", "/500", 500, "");
    struct Case {
        std::string url;
        bool reachable;
        int status;
    } cases[] = {
        {stub.baseUrl() + "/404", true, 404},
        {stub.baseUrl() + "/500", false, 500},
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Starts at -1 so that the 0 expected for the closed port must have been written by the
        // call.
        int status = -1;
        QString error;
        EXPECT_EQ(c.reachable, QkHttp::HttpClient::isReachable(QString::fromStdString(c.url), QUrl(), QString(),
                                                               QString(), &status, &error));
        EXPECT_EQ(c.status, status);
    }
}

TEST_F(QkClient, DownloadWithProgressAndFailuresLeavingNothing) {
    ApiStub stub;
    std::string file(300 * 1024, 'x');
    // The digits repeat, so byte 12345 is '5'. A block written at a wrong offset shows up unless
    // it is off by a multiple of ten, which a constant fill would hide.
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('0' + i % 10);
    stub.route("GET", "/file", 200, file);
    stub.route("GET", "/denied", 403, "{\"error\":\"no\"}");
    QkHttp::HttpClient client;
    std::vector<int> percents;
    // Connected without a context object, the lambda runs directly in the emitting thread, so
    // percents fills up without an event loop.
    QObject::connect(&client, &QkHttp::HttpClient::progress, [&](int p) { percents.push_back(p); });
    const QString target = QString::fromStdString(dir.file("file.bin"));
    int status = 0;
    QString error;
    client.download(Tavela::Http::HttpRequest(stub.baseUrl() + "/file"), target, &status, &error);
    EXPECT_EQ(200, status);
    EXPECT_EQ(QString(), error);
    EXPECT_EQ(file, readFile(target.toStdString()));
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(100, percents.back());
    // Strictly rising: a percentage reported twice, such as 10, 10, fails as much as one that
    // falls back.
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);

    // The second download uses the same client and connection, so the first one's values have to
    // go before the check for no progress.
    percents.clear();
    const QString other = QString::fromStdString(dir.file("denied.bin"));
    client.download(Tavela::Http::HttpRequest(stub.baseUrl() + "/denied"), other, &status, &error);
    EXPECT_EQ(403, status);
    EXPECT_TRUE(percents.empty()) << "an error answer's body is no progress";
    EXPECT_EQ(std::vector<std::string>{"file.bin"}, entries(dir.path())) << "no file and no temporary left";
}

TEST_F(QkClient, CancelFromAnotherThreadStopsAStalledDownload) {
    ApiStub stub;
    StubAnswer slow;
    slow.body = "late";
    // Far longer than the canceller's 200 ms, so the cancel comes while download() still waits.
    // Without it the call could end with status 200 and "late" in the target.
    slow.delayMs = 30000;
    stub.route("GET", "/slow", {slow});
    QkHttp::HttpClient client;
    const std::string target = dir.file("slow.bin");
    // The temporary stream closes at the end of this statement, so "kept" is on disk before the
    // download starts.
    std::ofstream(target) << "kept";
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client.cancelDownload();
    });
    int status = -1;
    QString error;
    client.download(Tavela::Http::HttpRequest(stub.baseUrl() + "/slow"), QString::fromStdString(target), &status,
                    &error);
    // Must come before the test returns: destroying a joinable std::thread ends the process, and
    // the thread uses client by reference.
    canceller.join();
    EXPECT_EQ(0, status);
    EXPECT_EQ(QStringLiteral("Download cancelled"), error);
    EXPECT_EQ("kept", readFile(target));
    EXPECT_EQ(std::vector<std::string>{"slow.bin"}, entries(dir.path()));
}

TEST_F(QkClient, SystemProxyFromTheEnvironment) {
    // By convention these variables list hosts that bypass the proxy. A value inherited from the
    // machine could change the results below.
    ScopedEnv noProxy("no_proxy", nullptr);
    ScopedEnv noProxyUpper("NO_PROXY", nullptr);
    // Created before http_proxy is set and used for all three environments, so the expectations
    // hold only if proxy() looks at the current environment on each call.
    Qk::Net::SystemProxySettings settings;
    {
        ScopedEnv proxy("http_proxy", "http://proxy.example.net:3128");
        const QNetworkProxy p = settings.proxy(QNetworkProxy::HttpProxy);
        EXPECT_EQ(QNetworkProxy::HttpProxy, p.type());
        EXPECT_EQ(QStringLiteral("proxy.example.net"), p.hostName());
        EXPECT_EQ(3128, p.port());
        // The type asked for must match the variable's scheme: an http proxy is not offered to a
        // caller that wants SOCKS5.
        EXPECT_EQ(QNetworkProxy::NoProxy, settings.proxy(QNetworkProxy::Socks5Proxy).type());
    }
    {
        ScopedEnv proxy("http_proxy", "socks5://socks.example.net:1080");
        EXPECT_EQ(QNetworkProxy::NoProxy, settings.proxy(QNetworkProxy::HttpProxy).type()) << "a SOCKS proxy only";
    }
    // The overrides above ended with their blocks, so the variable is overridden again to keep a
    // value from the machine out of the last case.
    ScopedEnv none("http_proxy", nullptr);
    const QNetworkProxy p = settings.proxy(QNetworkProxy::HttpProxy);
    EXPECT_EQ(QNetworkProxy::NoProxy, p.type());
    EXPECT_EQ(QString(), p.hostName());
    EXPECT_EQ(0, p.port());
}
