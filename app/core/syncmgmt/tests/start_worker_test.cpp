// The session start worker against a real sshd on loopback and the
// stand-in engine: the exact parameter block the engine receives, the
// remote command and the preamble the server sees, the order of the key
// files, the host-key checks, the DNAT proxy through the API stand-in,
// the failures with their types and codes, and logins that never overlap.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <thread>

#include "ApiStub.h"
#include "CoreAppFixture.h"
#include "FakeEngine.h"
#include "HostKeyPins.h"
#include "LogCapture.h"
#include "ServiceContainer.h"
#include "SessionTestSupport.h"
#include "Settings.h"
#include "SshTestSupport.h"
#include "StartWorker.h"
#include "StubClientServices.h"
#include "TransferWorker.h"
#include "node/NodeApi.h"
#include "tvplatform/tv_err.h"

using Tavela::Testing::FakeEngine;
using tavelamirra::StartSpec;
using tavelamirra::StartWorker;
using tavelamirra::SyncError;
using tavelamirra::SyncFeed;

namespace {

QString password() { return Core::TransferWorker::kTokenAuthPasswordDefault; }

struct Outcome {
    bool started = false;
    bool finished = false;
    SyncError error;
    SyncFeed* feed = nullptr;
    void* session = nullptr;
};

class StartWorkerTest : public synctest::SinkFixture {
protected:
    void SetUp() override {
        SinkFixture::SetUp();
        if (!sshRuns()) GTEST_SKIP() << sink->skipReason();
        auto& paths = tavelamirra::SyncPaths::instance();
        paths.setTokenKeyPath(QString::fromStdString(sink->tokenKey()));
        sink->clearPreamble();
        engine = std::make_unique<FakeEngine>();
        record();
    }
    void TearDown() override {
        engine.reset();
        AppFixture::TearDown();
    }

    QString local() const { return dir("L"); }
    StartSpec spec(const QVariantMap& more = {}, int port = 0) const {
        QVariantMap map{{"name", "pairA"},
                        {"host", "127.0.0.1"},
                        {"tcpport", QString::number(port ? port : sink->server().port())},
                        {"user", QString::fromStdString(sink->server().user())},
                        {"sshfp", QString::fromStdString(sink->server().fingerprint())},
                        {"localdir", local()},
                        {"remotedir", "/remote"},
                        {"direction", "push"}};
        for (auto it = more.begin(); it != more.end(); ++it) map.insert(it.key(), it.value());
        StartSpec s;
        s.setData(map);
        s.setTaskId("task-1");
        return s;
    }

    // One worker run on this thread; a started session's feed is closed.
    Outcome run(const StartSpec& s, bool reset = false) {
        Outcome out;
        StartWorker worker;
        worker.setResetDb(reset);
        worker.setEngineInstance(engine->instance());
        worker.setSpec(s);
        QObject::connect(&worker, &StartWorker::syncStarted, [&](void* session, void* feed) {
            out.started = true;
            out.session = session;
            out.feed = static_cast<SyncFeed*>(feed);
        });
        QObject::connect(&worker, &StartWorker::syncFailed, [&](SyncError e) { out.error = e; });
        QObject::connect(&worker, &StartWorker::finished, [&] { out.finished = true; });
        worker.handleStart();
        return out;
    }
    // The block of the last sync_start.
    std::string lastBlock() {
        std::string block;
        for (const FakeEngine::Call& c : engine->calls())
            if (c.name == "sync_start") block = c.block;
        return block;
    }
    int starts() {
        auto names = engine->callNames();
        return static_cast<int>(std::count(names.begin(), names.end(), "sync_start"));
    }
    static std::string entries(const std::vector<std::string>& list) {
        std::string block;
        for (const std::string& e : list) block += e + '\0';
        return block + '\0';
    }
    bool anyLineHas(const QString& text) const { return logged(text); }

    std::unique_ptr<FakeEngine> engine;
};

TEST_F(StartWorkerTest, TheEngineReceivesTheExactParameterBlock) {
    const std::string user = sink->server().user();
    const std::string port = std::to_string(sink->server().port());
    const std::string fp = sink->server().fingerprint();
    const std::string L = local().toStdString();
    const std::string state = dir("var/sync").toStdString();
    const QVariantMap full{{"overwritemethod", "always"},
                           {"exclude", QStringList{"*.tmp"}},
                           {"include", QStringList{"/a", "/b"}},
                           {"tags", QVariantMap{{"k", "v"}}},
                           {"additional_params", QStringList{"delete_delay=5"}},
                           {"privatekeypath", "/spec/own_key"}};
    struct Case {
        const char* what;
        QVariantMap more;
        bool tokenKey;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> head = {"direction=push",      "host_ip=127.0.0.1", "host=127.0.0.1",
                                           "localdbdir=" + state, "localdir=" + L,     "name=pairA"};
    auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> filters = {"exclude=*.tmp", "include=/a/**", "include=/b/**", "exclude=/**",
                                              "delete_delay=5"};
    const std::vector<std::string> tail = {"remotedir=/remote", "reset=0", "tcpport=" + port, "user=" + user,
                                           "tags={\"k\":\"v\"}"};
    QVariantMap bidi = full;
    bidi.insert("direction", "bidi");
    const std::vector<Case> cases = {
        {"push with a token key", full, true,
         joined(joined(joined(head, {"overwritemethod=always", "privatekeypath=" + sink->tokenKey(),
                                     "pass=" + password().toStdString(), "privatekeypath=" + sink->webKey()}),
                       tail),
                filters)},
        {"bidi", bidi, true,
         joined(joined(joined({"direction=bidi", "host_ip=127.0.0.1", "host=127.0.0.1", "localdbdir=" + state,
                               "localdir=" + L, "name=pairA"},
                              {"privatekeypath=" + sink->tokenKey(), "pass=" + password().toStdString(),
                               "privatekeypath=" + sink->webKey()}),
                       tail),
                filters)},
        {"no token key", full, false,
         joined(joined(joined(head, {"overwritemethod=always", "privatekeypath=" + sink->webKey()}), tail), filters)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tavelamirra::SyncPaths::instance().setTokenKeyPath(c.tokenKey ? QString::fromStdString(sink->tokenKey())
                                                                      : QString());
        Outcome out = run(spec(c.more));
        ASSERT_TRUE(out.started) << out.error.toString().toStdString();
        EXPECT_TRUE(out.finished);
        EXPECT_EQ(entries(c.expected), lastBlock());
        StartWorker::closeFeed(out.feed);
    }
    EXPECT_TRUE(QDir(local() + "/a").exists());
    EXPECT_TRUE(QDir(local() + "/b").exists());
    EXPECT_FALSE(anyLineHas(password()));
    EXPECT_TRUE(anyLineHas("[param pass=***"));
}

TEST_F(StartWorkerTest, TheServerRunsTheSyncProgramAndGetsThePreamble) {
    LogCapture tvlog(1);
    Outcome out = run(spec());
    ASSERT_TRUE(out.started) << out.error.toString().toStdString();
    ASSERT_TRUE(synctest::pumpUntil([&] { return sink->preamble().size() == 4; }))
        << "--- sshd log ---\n"
        << sink->server().log() << "\n--- client log ---\n"
        << tvlog.Text();
    EXPECT_EQ(std::string("\x00\xA5\x9E\xBA", 4), sink->preamble());
    EXPECT_EQ("mirra -q -S -s-", sink->server().commands().back());
    StartWorker::closeFeed(out.feed);
    EXPECT_EQ(std::string::npos, tvlog.Text().find(password().toStdString()));
}

TEST_F(StartWorkerTest, ThePrivateKeyIsOfferedBeforeTheTokenKey) {
    tavelamirra::SyncPaths::instance().setSshKeyPath(QString::fromStdString(sink->strangerKey()));
    LogCapture tvlog(1);
    Outcome out = run(spec());
    const std::string text = tvlog.Text();
    ASSERT_TRUE(out.started) << out.error.toString().toStdString() << text;
    const size_t first = text.find("public-key authentication from file " + sink->strangerKey());
    const size_t second = text.find("public-key authentication from file " + sink->tokenKey());
    ASSERT_NE(std::string::npos, first) << text;
    ASSERT_NE(std::string::npos, second) << text;
    EXPECT_LT(first, second);
    StartWorker::closeFeed(out.feed);
}

// The host-key rule: the server's "sshfp" is checked and pins nothing;
// without it the pinned key is checked, a first login pins the key it saw
// (the default) unless the setting is off, and a changed key is refused
// with both fingerprints and the way to forget the pin.
TEST_F(StartWorkerTest, HostKeysAreCheckedPinnedAtFirstUseAndAChangedKeyIsRefused) {
    const QString fp = QString::fromStdString(sink->server().fingerprint());
    const QString other(40, '0');
    const QString hostPort = "127.0.0.1:" + QString::number(sink->server().port());
    const QString mismatch = "SSH host-key authentication failed - fingerprint mismatch";
    const QString changed = "The SSH host key of " + hostPort +
                            " has changed: the key pinned at the first login has "
                            "the fingerprint " +
                            other + ", the server presented " + fp +
                            ". If the server's key was changed on purpose, forget the pinned key through the local "
                            "API (POST /v5/settings with {\"sync.hostKeys\": {\"" +
                            hostPort +
                            "\": \"\"}}) and resume the sync; otherwise someone may be posing as the server.";
    const QString missing = "SSH host-key fingerprint missing for " + hostPort +
                            ": the server sent none, no key is pinned for it and pinning at the first login is off "
                            "(\"sync.pinHostKeyOnFirstUse\")";
    enum Setting { Unset, On, Off };
    struct Case {
        const char* what;
        QString sshfp;
        QString pinnedBefore;
        Setting setting;
        bool starts;
        QString message;  // of a refusal
        QString pinnedAfter;
    };
    const std::vector<Case> cases = {
        // Nothing set, nothing pinned: the first login pins.
        {"nothing pinned, default", "", "", Unset, true, "", fp},
        // The server names the key: checked as it is, the pins play no part.
        {"sshfp right, nothing pinned", fp, "", On, true, "", ""},
        {"sshfp right, other key pinned", fp, other, Off, true, "", other},
        {"sshfp wrong, nothing pinned", other, "", On, false, mismatch, ""},
        {"sshfp wrong, same key pinned", other, fp, Off, false, mismatch, fp},
        // No sshfp, a pinned key: checked against it whatever the setting.
        {"pinned, same key, on", "", fp, On, true, "", fp},
        {"pinned, same key, off", "", fp, Off, true, "", fp},
        {"pinned, key changed, on", "", other, On, false, changed, other},
        {"pinned, key changed, off", "", other, Off, false, changed, other},
        // No sshfp, nothing pinned: the first login pins, unless turned off.
        {"nothing pinned, on", "", "", On, true, "", fp},
        {"nothing pinned, off", "", "", Off, false, missing, ""},
    };
    tavelamirra::HostKeyPins pins(dir("var/sync"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(pins.forget(hostPort));
        if (!c.pinnedBefore.isEmpty()) {
            ASSERT_TRUE(pins.pin(hostPort, c.pinnedBefore));
        }
        if (c.setting == Unset) {
            ASSERT_FALSE(Core::getSettings()->contains(StartWorker::kPinOnFirstUseKey));
        } else {
            Core::getSettings()->setValue(StartWorker::kPinOnFirstUseKey, c.setting == On);
        }
        const int warningsBefore = count("Pinned the host key of " + hostPort + " at its first login: " + fp);
        Outcome out = run(spec({{"sshfp", c.sshfp}}));
        EXPECT_EQ(c.starts, out.started) << out.error.toString().toStdString();
        EXPECT_EQ(c.starts ? 0 : int(SyncError::AuthenticationFailed), out.error.type());
        EXPECT_EQ(c.starts ? 0 : int(TV_ECONNINSECURE), out.error.code());
        EXPECT_EQ(c.message, out.error.message());
        EXPECT_FALSE(out.error.isRecoverable());
        EXPECT_EQ(c.pinnedAfter, pins.pinned(hostPort));
        const bool pinnedNow = c.pinnedBefore.isEmpty() && !c.pinnedAfter.isEmpty();
        EXPECT_EQ(pinnedNow,
                  count("Pinned the host key of " + hostPort + " at its first login: " + fp) > warningsBefore);
        if (out.started) StartWorker::closeFeed(out.feed);
    }
    // Forgotten, the changed key is pinned at the next login; the pins of
    // other hosts stay.
    ASSERT_TRUE(pins.pin(hostPort, other));
    ASSERT_TRUE(pins.pin("node.example:33001", other));
    Core::getSettings()->setValue(StartWorker::kPinOnFirstUseKey, true);
    EXPECT_FALSE(run(spec({{"sshfp", ""}})).started);
    ASSERT_TRUE(pins.forget(hostPort));
    Outcome again = run(spec({{"sshfp", ""}}));
    EXPECT_TRUE(again.started) << again.error.toString().toStdString();
    if (again.started) StartWorker::closeFeed(again.feed);
    EXPECT_EQ((QMap<QString, QString>{{hostPort, fp}, {"node.example:33001", other}}), pins.all());
}

TEST_F(StartWorkerTest, BadInputFailsWithItsTypeAndCode) {
    const int refused = Tavela::Testing::closedPort();
    struct Case {
        const char* what;
        StartSpec spec;
        bool stateFolder;
        int type;
        QString message;
        int code;
        bool recoverable;
    };
    const std::vector<Case> cases = {
        {"no local folder", spec({{"localdir", ""}}), true, SyncError::InvalidParameters, "Missing local directory", 0,
         false},
        {"no state folder", spec(), false, SyncError::InvalidParameters, "Missing sync state directory", 0, false},
        {"refused", spec({}, refused), true, SyncError::ConnectionFailed, QString(), TV_ECONNREFUSED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.stateFolder) tavelamirra::SyncPaths::instance().clear();
        const size_t commands = sink->settledCommands();
        Outcome out = run(c.spec);
        EXPECT_FALSE(out.started);
        EXPECT_TRUE(out.finished);
        EXPECT_EQ(c.type, out.error.type());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(c.message, out.error.message());
        }
        EXPECT_EQ(c.code, out.error.code());
        EXPECT_EQ(c.recoverable, out.error.isRecoverable());
        EXPECT_EQ("127.0.0.1", out.error.host());
        EXPECT_EQ(0, starts());
        EXPECT_EQ(commands, sink->settledCommands());
        tavelamirra::SyncPaths::instance().setStateFolder(dir("var/sync"));
    }
}

// The folders are made for a sync that has not synced yet only: once its
// snapshot exists, a missing local folder fails the start before anything
// is sent, and a missing include folder is left to the engine to take as
// the user's removal inside a folder it knows.
TEST_F(StartWorkerTest, OnlyAFirstSessionMakesItsFolders) {
    enum class Local { Missing, Folder, File };
    struct Case {
        const char* what;
        bool synced;
        Local local;
        bool started;
        bool localMade;
        bool includeMade;
    };
    const std::vector<Case> cases = {
        {"first session, no folder", false, Local::Missing, true, true, true},
        {"first session, folder there", false, Local::Folder, true, true, true},
        {"later session, folder gone", true, Local::Missing, false, false, false},
        {"later session, a file in its place", true, Local::File, false, false, false},
        {"later session, folder there", true, Local::Folder, true, true, false},
    };
    const QString snapshot = tavelamirra::SyncPaths::databaseFolder(dir("var/sync"), "pairA");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(local()).removeRecursively();
        QFile::remove(local());
        QDir(snapshot).removeRecursively();
        if (c.synced) {
            ASSERT_TRUE(QDir().mkpath(snapshot));
        }
        if (c.local == Local::Folder) {
            ASSERT_TRUE(QDir().mkpath(local()));
        }
        if (c.local == Local::File) {
            QFile file(local());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const int before = starts();
        const size_t commands = sink->settledCommands();
        Outcome out = run(spec({{"include", QStringList{"/keep"}}}));
        if (out.feed) StartWorker::closeFeed(out.feed);
        EXPECT_EQ(c.started, out.started);
        EXPECT_EQ(c.localMade, QFileInfo(local()).isDir());
        EXPECT_EQ(c.includeMade, QFileInfo(local() + "/keep").isDir());
        if (c.started) continue;
        EXPECT_EQ(SyncError::InvalidParameters, out.error.type());
        EXPECT_EQ("The local folder " + local() + " is missing", out.error.message());
        EXPECT_FALSE(out.error.isRecoverable());
        EXPECT_EQ(before, starts());
        EXPECT_EQ(commands, sink->settledCommands());
    }
}

TEST_F(StartWorkerTest, AFailingEngineStartIsReportedWithItsText) {
    engine->failStart(0xB001, "sync_start: no room");
    Outcome out = run(spec());
    EXPECT_FALSE(out.started);
    EXPECT_EQ(SyncError::StartFailed, out.error.type());
    EXPECT_EQ(0xB001, out.error.code());
    EXPECT_EQ("sync_start: no room", out.error.message());
    EXPECT_FALSE(out.error.isRecoverable());
}

TEST_F(StartWorkerTest, AWorkerThatNeverRanStillSaysItFinished) {
    int finished = 0;
    {
        StartWorker worker;
        QObject::connect(&worker, &StartWorker::finished, [&] { ++finished; });
    }
    EXPECT_EQ(1, finished);
    Outcome out = run(spec({{"localdir", ""}}));  // a worker that ran says it once
    EXPECT_TRUE(out.finished);
}

TEST(StartWorkerPrompts, OnlyThePasswordPromptGetsThePassword) {
    QByteArray password("secret-pw");
    struct Case {
        const char* prompt;
        int size;
        int result;
        const char* answer;
    };
    const std::vector<Case> cases = {
        {"Password: ", 1024, 0, "secret-pw"},
        {"Key passphrase: ", 1024, 1, ""},
        {"Verification code: ", 1024, 1, ""},
        {"Password: ", 5, 122, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        char answer[1024] = "";
        EXPECT_EQ(c.result, StartWorker::passwordCallback(c.prompt, static_cast<int>(strlen(c.prompt)), answer, c.size,
                                                          &password));
        EXPECT_STREQ(c.answer, answer);
    }
}

// ---- the DNAT proxy ----

class StartWorkerProxy : public StartWorkerTest {
protected:
    static void SetUpTestSuite() {
        SinkFixture::SetUpTestSuite();
        Tavela::Testing::registerStubHttpServices();
        Tavela::Foundation::ServiceLocator::registerFactory<Tavela::Node::V2::NodeApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Node::V2::NodeApi>(); });
    }
    void SetUp() override {
        StartWorkerTest::SetUp();
        if (IsSkipped()) return;
        stub = std::make_unique<Tavela::Testing::ApiStub>();
        Core::Settings::setProxyDrexUse(true);
        Core::Settings::setProxyDrexHost("http://127.0.0.1");
        Core::Settings::setProxyDrexPort(stub->port());
        Core::Settings::setProxyDrexUser("user");
        Core::Settings::setDrexProxyPassword("pw");
        stub->route("POST", "/proxy/keepalive", 200, R"({"proxy_id":"px1"})");
        stub->route("POST", "/proxy/close", 200, R"({"proxy_id":"px1"})");
    }
    void TearDown() override {
        stub.reset();
        StartWorkerTest::TearDown();
    }
    std::vector<Tavela::Testing::StubRequest> seen(const std::string& path) {
        std::vector<Tavela::Testing::StubRequest> out;
        for (const auto& r : stub->requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    std::unique_ptr<Tavela::Testing::ApiStub> stub;
};

TEST_F(StartWorkerProxy, TheConnectionGoesToTheForwardingTheProxyOpened) {
    stub->route("POST", "/proxy/open", 200,
                R"({"proxy_addr":"127.0.0.1","server_addr":"10.1.2.3","proxy_tcp_port":)" +
                    std::to_string(sink->server().port()) + R"(,"proxy_id":"px1"})");
    // The spec's own port has nothing behind it: only the forwarding reaches sshd.
    Outcome out = run(spec({{"udpport", "33001"}}, Tavela::Testing::closedPort()));
    ASSERT_TRUE(out.started) << out.error.toString().toStdString();
    const std::string uri = "proxy_uri=dnat://user:pw@127.0.0.1:" + std::to_string(stub->port());
    const std::string block = lastBlock();
    ASSERT_GE(block.size(), uri.size() + 2);
    EXPECT_EQ(uri + std::string(2, '\0'), block.substr(block.size() - uri.size() - 2));
    EXPECT_TRUE(
        anyLineHas(QString::fromStdString("proxy_uri=dnat://user:***@127.0.0.1:" + std::to_string(stub->port()))));
    EXPECT_FALSE(anyLineHas("user:pw@"));
    const auto opens = seen("/proxy/open");
    ASSERT_EQ(1u, opens.size());
    EXPECT_NE(std::string::npos, opens[0].body.find("\"127.0.0.1\"")) << opens[0].body;
    EXPECT_NE(std::string::npos, opens[0].body.find("33001")) << opens[0].body;
    StartWorker::closeFeed(out.feed);
    EXPECT_EQ(1u, seen("/proxy/close").size());
}

TEST_F(StartWorkerProxy, AProxyThatFailsEndsTheStartWithoutADirectConnection) {
    stub->route("POST", "/proxy/open", 502, "");
    const size_t commands = sink->settledCommands();
    Outcome out = run(spec());
    EXPECT_FALSE(out.started);
    EXPECT_EQ(SyncError::ConnectionFailed, out.error.type());
    EXPECT_EQ(StartWorker::kProxyFailureCode, out.error.code());
    EXPECT_FALSE(out.error.isRecoverable());
    EXPECT_EQ(commands, sink->settledCommands());
}

// ---- logins of several workers ----

struct LoginWatch {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> entries{0};
    static void hook(void* context, bool entering) {
        auto* w = static_cast<LoginWatch*>(context);
        if (!entering) {
            --w->inside;
            return;
        }
        ++w->entries;
        const int now = ++w->inside;
        int seen = w->most.load();
        while (now > seen && !w->most.compare_exchange_weak(seen, now)) {
        }
    }
};

TEST_F(StartWorkerTest, LoginsOfConcurrentWorkersNeverOverlap) {
    LoginWatch watch;
    StartWorker::setLoginHook(&LoginWatch::hook, &watch);
    std::vector<Outcome> outcomes(4);
    std::vector<std::unique_ptr<StartWorker>> workers;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        workers.push_back(std::make_unique<StartWorker>());
        workers.back()->setEngineInstance(engine->instance());
        workers.back()->setSpec(spec({{"name", QString("pair%1").arg(i)}}));
        Outcome* out = &outcomes[i];
        QObject::connect(workers.back().get(), &StartWorker::syncStarted, [out](void*, void* feed) {
            out->started = true;
            out->feed = static_cast<SyncFeed*>(feed);
        });
    }
    std::vector<std::thread> threads;
    for (auto& w : workers) threads.emplace_back([&w] { w->handleStart(); });
    for (auto& t : threads) t.join();
    StartWorker::setLoginHook(nullptr, nullptr);
    EXPECT_EQ(4, watch.entries.load());
    EXPECT_EQ(1, watch.most.load());
    for (Outcome& o : outcomes) {
        EXPECT_TRUE(o.started);
        StartWorker::closeFeed(o.feed);
    }
    EXPECT_EQ(4, starts());
}

}  // namespace
