// The url-list document's exact bytes, and the token loader against the
// loopback stand-in on real worker threads: what the server receives, which
// answers give loaded and which give error, abort, several loads at once,
// the blocking form, a loader destroyed under a running worker, and what
// reaches the log.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

#include "ApiStub.h"
#include "StubClientServices.h"
#include "frameworks/api/crateo/CrateoConstants.h"
#include "qk/syndication/TokenLoader.h"
#include "syndication_test_support.h"
#include "tvmgmt/MaskSecrets.h"

namespace {

using Qk::Syndication::TokenLoader;
using Qk::Syndication::TokenThread;
using Qk::Syndication::UrlListSerializer;
using SyndicationTest::LogLines;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;

const QString kNs = QString::fromStdString(Tavela::Crateo::V2::kUrlListNamespace);

// One application object for the whole program: the loader's queued
// notifications need an event loop on this thread.
class QtApp : public ::testing::Environment {
public:
    void SetUp() override { m_app = std::make_unique<QCoreApplication>(m_argc, m_argv); }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char m_name[16] = "token_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_app;
};
const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new QtApp);

// Runs the event loop until done() holds or the generous limit passes.
bool waitUntil(const std::function<bool()>& done, int limitMs = 30000) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// The signals one loader gave, in order.
struct Signals {
    QStringList events;
    void watch(TokenLoader* loader) {
        QObject::connect(loader, &TokenLoader::loaded, [this](const QString& t) { events << "loaded " + t; });
        QObject::connect(loader, &TokenLoader::error, [this](const QString& e) { events << "error " + e; });
    }
};

TEST(UrlList, ExactBytes) {
    const QString open = "<url-list xmlns=\"" + kNs + "\">";
    const struct {
        QStringList urls;
        QString want;
    } cases[] = {
        {{}, "<url-list xmlns=\"" + kNs + "\"/>"},
        {{"drex://h/a"}, open + "<url href=\"drex://h/a\"/></url-list>"},
        {{"drex://xfer@h/p/a.txt?token=T&enc=yes", "drex://h/\"q\" <b>'.txt", QString::fromUtf8("drex://h/\xc3\xa9")},
         open + "<url href=\"drex://xfer@h/p/a.txt?token=T&amp;enc=yes\"/>" +
             "<url href=\"drex://h/&quot;q&quot; &lt;b&gt;'.txt\"/>" +
             QString::fromUtf8("<url href=\"drex://h/\xc3\xa9\"/>") + "</url-list>"},
    };
    UrlListSerializer serializer;
    for (const auto& c : cases) {
        const QByteArray bytes = serializer.serialize(c.urls);  // the same serializer, reused
        EXPECT_EQ(bytes, c.want.toUtf8()) << c.want.toStdString();
    }
}

struct TokenLoaderTest : ::testing::Test {
    void SetUp() override {
        SyndicationTest::registerHttpServices();
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
    }
    Tavela::Http::HttpRequest request(const std::string& path = "/token") {
        return Tavela::Http::HttpRequest(Tavela::Http::HttpUrl(stub.baseUrl() + path), "ann", "pw", "", "");
    }
    ApiStub stub;
};

TEST_F(TokenLoaderTest, TheServerReceivesTheUrlListWithItsMediaTypes) {
    stub.route("POST", "/token", 200, "TOKEN-1");
    TokenLoader loader;
    Signals got;
    got.watch(&loader);
    Tavela::Http::HttpRequest r = request();
    r.setHeader("X-Caller", "1");
    const QStringList urls = {"drex://h/a&b", "drex://h/\"c\""};
    loader.load(r, urls);
    ASSERT_TRUE(waitUntil([&] { return !got.events.isEmpty(); }));
    EXPECT_EQ(got.events, QStringList({"loaded TOKEN-1"}));
    EXPECT_TRUE(loader.workers().isEmpty());

    const auto received = stub.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].header("Content-Type"), "application/vnd.tavela.url-list+xml");
    EXPECT_EQ(received[0].header("Accept"), "text/plain");
    EXPECT_EQ(received[0].header("X-Caller"), "1");
    EXPECT_EQ(received[0].header("Authorization"), "Basic YW5uOnB3");
    EXPECT_EQ(QByteArray::fromStdString(received[0].body), UrlListSerializer().serialize(urls));
    // The caller's request is untouched.
    EXPECT_EQ(r.headers().count("Content-Type"), 0u);
    EXPECT_TRUE(r.body().empty());
}

TEST_F(TokenLoaderTest, OnlyA200WithATokenIsLoaded) {
    const struct {
        int status;
        const char* body;
        const char* want;
    } cases[] = {
        {200, "tok-abc", "loaded tok-abc"}, {200, "", "error "},  // no token
        {201, "tok-201", "error "},                               // logged as a success, reported as an error
        {300, "tok-300", "error "},         {401, "denied", "error "}, {500, "", "error "},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route("POST", "/token", c.status, c.body);
        LogLines log;
        TokenLoader loader;
        Signals got;
        got.watch(&loader);
        loader.load(request(), {"drex://h/a"});
        ASSERT_TRUE(waitUntil([&] { return !got.events.isEmpty(); })) << c.status;
        EXPECT_EQ(got.events, QStringList({c.want})) << c.status;
        const bool loggedSuccess = c.status >= 200 && c.status <= 300;
        EXPECT_EQ(log.starting("INFO: Token success:\n").size(), loggedSuccess ? 1 : 0) << c.status;
        EXPECT_EQ(log.starting("ERROR: Token response:\n").size(), loggedSuccess ? 0 : 1) << c.status;
        EXPECT_EQ(log.starting("INFO: Loading token:\n  url: " + QString::fromStdString(stub.baseUrl()) +
                               "/token\n  user: ann\n  proxy: \n")
                      .size(),
                  1);
        EXPECT_EQ(log.starting("TRACE: TokenLoader::onThreadFinished()").size(), 1);
        EXPECT_EQ(log.starting("TRACE: TokenThread::~TokenThread():").size(), 1);
        if (loggedSuccess && *c.body) {
            EXPECT_FALSE(log.all().contains(c.body)) << "the token is never logged";
        }
    }
}

TEST_F(TokenLoaderTest, NoServerGivesTheAdaptersText) {
    TokenLoader loader;
    Signals got;
    got.watch(&loader);
    loader.load(
        Tavela::Http::HttpRequest("http://127.0.0.1:" + std::to_string(Tavela::Testing::closedPort()) + "/token"), {});
    ASSERT_TRUE(waitUntil([&] { return !got.events.isEmpty(); }));
    ASSERT_EQ(got.events.size(), 1);
    EXPECT_TRUE(got.events[0].startsWith("error "));
    EXPECT_GT(got.events[0].size(), 6);
}

TEST_F(TokenLoaderTest, AnErrorAnswerIsLoggedMaskedAndCapped) {
    const std::string body =
        "{\"token\":\"SECRET-TOKEN\",\"detail\":\"drex://u:PW-in-url@h/x\"}" + std::string(20000, 'z');
    stub.route("POST", "/token", 500, body);
    LogLines log;
    TokenLoader loader;
    Signals got;
    got.watch(&loader);
    loader.load(request(), {"drex://h/a"});
    ASSERT_TRUE(waitUntil([&] { return !got.events.isEmpty(); }));
    const QStringList lines = log.starting("ERROR: Token response:\n");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("  status: 500\n  errorString:   response: {\"token\":\"***\""));
    EXPECT_FALSE(log.all().contains("SECRET-TOKEN"));
    EXPECT_FALSE(log.all().contains("PW-in-url"));
    EXPECT_LT(static_cast<size_t>(lines[0].size()), Tavela::Foundation::kLogBodyCap + 512);
}

TEST_F(TokenLoaderTest, AbortDropsTheAnswerAndFreesTheWorker) {
    stub.route("POST", "/token", 200, "tok");
    LogLines log;
    TokenLoader loader;
    Signals got;
    got.watch(&loader);
    loader.load(request(), {"drex://h/a"});
    QPointer<TokenThread> worker = loader.workers().value(0);
    ASSERT_FALSE(worker.isNull());
    // The finish notification is queued to this thread, so the flag is set
    // before it is looked at, however fast the worker is.
    loader.abort();
    ASSERT_TRUE(waitUntil([&] { return worker.isNull(); }));
    EXPECT_TRUE(loader.workers().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_TRUE(got.events.isEmpty());
    EXPECT_EQ(log.starting("TRACE: TokenLoader::abort()").size(), 1);
    EXPECT_EQ(stub.requests().size(), 1u);  // the worker still ran its request
}

TEST_F(TokenLoaderTest, TwoLoadsGiveTwoIndependentAnswers) {
    StubAnswer t1;
    t1.body = "T1";
    StubAnswer t2;
    t2.body = "T2";
    stub.route("POST", "/token", {t1, t2});
    stub.route("POST", "/bad", 403, "no");
    TokenLoader loader;
    Signals got;
    got.watch(&loader);
    loader.load(request(), {"drex://h/a"});
    loader.load(request(), {"drex://h/b"});
    loader.load(request("/bad"), {"drex://h/c"});
    EXPECT_EQ(loader.workers().size(), 3);
    ASSERT_TRUE(waitUntil([&] { return got.events.size() == 3; }));
    QStringList sorted = got.events;
    sorted.sort();
    EXPECT_EQ(sorted, QStringList({"error ", "loaded T1", "loaded T2"}));
    EXPECT_TRUE(loader.workers().isEmpty());
    EXPECT_EQ(stub.requests().size(), 3u);
}

TEST_F(TokenLoaderTest, BlockingLoadSendsTheSameRequestAndReportsNothing) {
    stub.route("POST", "/token", 201, "tok-b");
    LogLines log;
    TokenLoader loader;
    Signals got;
    got.watch(&loader);
    int status = 0;
    QString error = "old";
    const QString answer = loader.loadBlocking(request(), {"drex://h/a"}, &status, &error);
    EXPECT_EQ(answer, "tok-b");  // whatever the status: the caller decides
    EXPECT_EQ(status, 201);
    EXPECT_EQ(error, "");
    QCoreApplication::processEvents();
    EXPECT_TRUE(got.events.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty()) << log.all().toStdString();
    const auto received = stub.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("Content-Type"), "application/vnd.tavela.url-list+xml");
    EXPECT_EQ(received[0].header("Accept"), "text/plain");
    EXPECT_EQ(QByteArray::fromStdString(received[0].body), UrlListSerializer().serialize({"drex://h/a"}));
}

TEST_F(TokenLoaderTest, TheFormFromValuesSendsTheRequestAsBuilt) {
    stub.route("POST", "/token", 200, "tok-v");
    LogLines log;
    TokenLoader loader;
    Signals got;
    got.watch(&loader);
    loader.load(QUrl(QString::fromStdString(stub.baseUrl() + "/token")), "", "", "bearer-1", {"drex://h/a"},
                {{"User-Agent", "Drive/1"}});
    ASSERT_TRUE(waitUntil([&] { return !got.events.isEmpty(); }));
    EXPECT_EQ(got.events, QStringList({"loaded tok-v"}));
    const auto received = stub.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("Authorization"), "Bearer bearer-1");
    EXPECT_EQ(received[0].header("User-Agent"), "Drive/1");
    EXPECT_NE(received[0].header("Accept"), "text/plain");
    EXPECT_EQ(received[0].body, "");  // the URLs stay with the worker
    EXPECT_EQ(log.starting("TRACE: TokenLoader::load()").size(), 1);
}

TEST_F(TokenLoaderTest, ALoaderDestroyedUnderARunningWorkerLeavesItToFreeItself) {
    StubAnswer slow;
    slow.body = "late";
    slow.delayMs = 1500;
    stub.route("POST", "/token", {slow});
    LogLines log;
    auto loader = std::make_unique<TokenLoader>();
    Signals got;
    got.watch(loader.get());
    loader->load(request(), {"drex://h/a"});
    QPointer<TokenThread> worker = loader->workers().value(0);
    ASSERT_FALSE(worker.isNull());
    // The request has reached the server: the worker waits for the answer.
    ASSERT_TRUE(waitUntil([&] { return !stub.requests().empty(); }));
    loader.reset();
    EXPECT_EQ(log.starting("TRACE: TokenLoader::~TokenLoader()").size(), 1);
    // Running or not by now, the worker is gone once it has finished.
    ASSERT_TRUE(waitUntil([&] { return worker.isNull(); }));
    EXPECT_TRUE(got.events.isEmpty());
    EXPECT_EQ(log.starting("TRACE: TokenThread::~TokenThread():").size(), 1);
}

TEST_F(TokenLoaderTest, AFinishedSignalFromAnotherSenderIsIgnored) {
    TokenLoader loader;
    Signals got;
    got.watch(&loader);
    std::unique_ptr<QThread> other(QThread::create([] {}));
    QObject::connect(other.get(), &QThread::finished, &loader, &TokenLoader::onThreadFinished);
    other->start();
    other->wait();
    QCoreApplication::processEvents();
    EXPECT_TRUE(got.events.isEmpty());
    // A worker of another loader is not this loader's to report or free.
    TokenLoader owner;
    stub.route("POST", "/token", 200, "t");
    owner.load(request(), {});
    QPointer<TokenThread> foreign = owner.workers().value(0);
    ASSERT_FALSE(foreign.isNull());
    QObject::connect(foreign.data(), &QThread::finished, &loader, &TokenLoader::onThreadFinished);
    Signals ownerGot;
    ownerGot.watch(&owner);
    ASSERT_TRUE(waitUntil([&] { return !ownerGot.events.isEmpty(); }));
    EXPECT_EQ(ownerGot.events, QStringList({"loaded t"}));
    EXPECT_TRUE(got.events.isEmpty());
}

}  // namespace
