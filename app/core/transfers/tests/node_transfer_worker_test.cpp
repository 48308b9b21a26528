// The Node worker against the loopback API stand-in: what the start posts
// and which headers every call carries, the mapping of a status record into
// the transfer's properties, the final and unknown statuses, the refused
// starts, cancel and remove in every state, and the worker going away while
// a poll is on the wire. Its own program: the HTTP client and the Node
// transfers client are registered in the process's service container.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QThread>

#include <functional>
#include <memory>

#include "AccountManager.h"
#include "ApiStub.h"
#include "CoreAppFixture.h"
#include "HeldSso.h"
#include "NodeTransferWorker.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "Transfer.h"
#include "model/Account.h"
#include "model/AccountProperties.h"
#include "node/NodeTransfersApi.h"

namespace {

using Core::NodeTransferWorker;
using Core::TransferProperties;
using Tavela::Testing::StubAnswer;
using Tavela::Testing::StubRequest;

// The log lines, safe to write from the pool threads the worker logs on.
class LockedRecorder : public Qk::Core::Appender {
public:
    // The lock is needed because pool threads append while the test's thread counts, and a
    // QStringList must not be read while it grows.
    void append(const QString& line) override {
        QMutexLocker hold(&lock);
        lines.append(line);
    }
    // It counts lines that contain the text, not occurrences, so a line holding the text twice
    // counts once.
    int count(const QString& text) {
        QMutexLocker hold(&lock);
        int n = 0;
        for (const QString& line : lines)
            if (line.contains(text)) ++n;
        return n;
    }
    // It guards the lines below; code outside this class should go through count() and not read
    // the list itself.
    QMutex lock;
    QStringList lines;
};

// A sign-on adapter holding one token, stored under one account's id (as
// the sign-on library keeps them): any other key finds none.
class TokenSso : public Core::ISsoAdapter {
public:
    TokenSso(QString key, QString token) : key_(std::move(key)), token_(std::move(token)) {}
    // The empty string means "no token". A worker that asked with anything but the account's id
    // would get it and then fail the test on its Authorization header.
    QString refreshToken(const QString& key, int, bool) override { return key == key_ ? token_ : QString(); }

private:
    QString key_;
    QString token_;
};

StubAnswer answer(int status, const std::string& body, int delayMs = 0) {
    StubAnswer a;
    a.status = status;
    a.body = body;
    a.delayMs = delayMs;
    return a;
}

// The spec is wrapped in "transfer_spec", as in a transfer's stored input. The worker posts the
// inner object, so "direction" is at the top level of the request body.
const char* const kSpecInput = R"({"transfer_spec":{"direction":"send","remote_host":"n.example",
    "paths":[{"source":"/a"}]}})";

// The fixture holds a plain server account and a cloud account, and it owns the workers that a
// test makes through worker(). Results come back through the event loop, so a test has to wait
// with waitFor() or idle() before it looks at the properties.
class NodeWorker : public AppFixture {
protected:
    // The service container belongs to the whole process, so the registration is done once for the
    // suite and not for each test.
    static void SetUpTestSuite() {
        Tavela::Testing::registerStubHttpServices();
        Tavela::Foundation::ServiceLocator::registerFactory<Tavela::Node::V3::NodeTransfersApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Node::V3::NodeTransfersApi>(); });
    }

    void SetUp() override {
        AppFixture::SetUp();
        Core::getSettings();
        auto accounts = Core::getAccountManager();
        accounts->loadAccounts();
        server = Core::AccountManager::createAccount("Server", "https://files.example.test", "alice", "s3cret");
        // The Node V2 entry of the capability list names the stand-in.
        server->properties()->setNodeServices(QVariantMap{
            {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", base() + "/node-api"}}}}});
        accounts->insert(server);
        cloud = Core::AccountManager::createAccount("Cloud", "https://acme.files.tavela.example", "bob", "pw");
        accounts->insert(cloud);
        // The credential rules differ between the two kinds of account, so the tests would prove
        // nothing if the hosts were not classed as intended.
        ASSERT_TRUE(cloud->isCloudAccount());
        ASSERT_FALSE(server->isCloudAccount());

        recorder = new LockedRecorder;
        Qk::Core::Logger::instance()->setAppender(recorder);
        // The trace level lets through the low-level lines that several tests count.
        Core::setLogState(2, Qk::Core::LevelTrace);
    }

    void TearDown() override {
        workers.clear();
        // The adapter is global. Resetting it here keeps a test that ended early from handing its
        // tokens to the next one.
        Core::setSsoAdapter(nullptr);
        AppFixture::TearDown();
    }

    QString base() const { return QString::fromStdString(stub.baseUrl()); }

    // "nt-local" is the transfer's own id and appears in the log lines, while "nt-1" in the tests
    // is the id given by the node. Values in the second argument replace the defaults, since
    // insert() overwrites an existing key.
    std::shared_ptr<TransferProperties> props(const QString& accountId, const QVariantMap& more = {}) {
        QVariantMap v{{"id", "nt-local"},
                      {"transfer_mode", "node"},
                      {"account_id", accountId},
                      {"state", "initializing"},
                      {"input", kSpecInput}};
        for (auto it = more.begin(); it != more.end(); ++it) v.insert(it.key(), it.value());
        return std::make_shared<TransferProperties>(v);
    }

    // The returned pointer stays valid until TearDown: the vector may move its unique_ptrs when it
    // grows, but not the workers themselves.
    NodeTransferWorker* worker(const std::shared_ptr<TransferProperties>& p) {
        workers.push_back(std::make_unique<NodeTransferWorker>(p));
        // Polls come every 20 ms in place of the usual 3 seconds, so tests with several polls end
        // quickly.
        workers.back()->setStatusInterval(20);
        return workers.back().get();
    }

    // Runs the event loop until the condition holds; false after a
    // generous bound.
    static bool waitFor(const std::function<bool()>& done, int ms = 20000) {
        QElapsedTimer clock;
        clock.start();
        // The condition is checked before the clock, so a condition that became true during the
        // last round still counts even when the time is up.
        while (!done()) {
            if (clock.elapsed() > ms) return false;
            // Outcomes from the worker's threads are delivered on this thread while events are
            // processed. A plain sleep would never let the condition come true.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        return true;
    }

    // The result must be checked by the caller, as false means that the worker was still busy when
    // the time ran out.
    static bool idle(NodeTransferWorker* w) {
        return waitFor([w] { return !w->isBusy(); });
    }

    // One poll is made by calling the timer's slot by name. The timer itself is not started, so
    // exactly one status request can follow.
    static void poll(NodeTransferWorker* w) { QMetaObject::invokeMethod(w, "onStatsTimeout"); }

    std::vector<StubRequest> requestsTo(const std::string& method, const std::string& path) {
        std::vector<StubRequest> out;
        for (const StubRequest& r : stub.requests())
            if (r.method == method && r.path == path) out.push_back(r);
        return out;
    }

    // Header names are compared without regard to case, as HTTP treats them. Counting finds a
    // header sent twice, which a look-up by name could hide.
    static int headerCount(const StubRequest& r, const std::string& name) {
        int n = 0;
        for (const auto& h : r.headers)
            if (QString::fromStdString(h.first).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) ++n;
        return n;
    }

    // It is declared before the workers, and members are destroyed in reverse order, so it also
    // outlives any worker left in the vector.
    Tavela::Testing::ApiStub stub;
    Core::SAccount server;
    Core::SAccount cloud;
    LockedRecorder* recorder = nullptr;
    // A worker made directly in a test, outside this vector, must be destroyed by that test.
    std::vector<std::unique_ptr<NodeTransferWorker>> workers;
};

const std::string kStart = "/node-api/ops/transfers";
// The path ends in the id that the stubbed start answers give, so these requests show that the
// worker uses the node's id and not its own.
const std::string kStatus = "/node-api/ops/transfers/nt-1";

// The tags are posted if "tavela" holds "shares", and then all of them are, "spuser" included.
// Otherwise the whole "tags" member is left out, even where "tavela" holds something else such as
// "xfer_id".
TEST_F(NodeWorker, StartPostsTheSpecWithOnlyShareTagsAndPollsAtThePeriod) {
    const struct {
        const char* tags;  // the spec's "tags" member, or null for none
        bool kept;
    } cases[] = {
        {nullptr, false},
        {R"({"spuser":"u1"})", false},
        {R"({"tavela":{"xfer_id":"x1"}})", false},
        {R"({"tavela":{"shares":{"user":"bob","dest_share_id":7}},"spuser":"u1"})", true},
    };
    for (const auto& c : cases) {
        // Clearing drops the routes and the requests seen, so the counts below start from zero in
        // each case.
        stub.clear();
        stub.route("POST", kStart, 200, R"({"id":"nt-1","status":"waiting"})");
        stub.route("GET", kStatus, 200, R"({"id":"nt-1","status":"waiting"})");
        QString input = kSpecInput;
        if (c.tags) input = QStringLiteral(R"({"transfer_spec":{"direction":"send","tags":%1}})").arg(QString(c.tags));
        // The 77 stands for time left over from an earlier run, which the start has to set back to
        // 0.
        auto p = props(server->id(), {{"input", input}, {"micro_seconds_elapsed", 77}});
        NodeTransferWorker* w = worker(p);
        w->requestStart();
        ASSERT_TRUE(waitFor([&] { return p->nodeTransferId() == "nt-1"; })) << (c.tags ? c.tags : "none");
        EXPECT_EQ(p->microSecondsElapsed(), 0u);
        // The first poll decides the state; the start does not.
        EXPECT_EQ(p->state(), "initializing");
        // Two status requests show that the timer repeats; a single one could come from the start
        // alone.
        ASSERT_TRUE(waitFor([&] { return requestsTo("GET", kStatus).size() >= 2; }));
        EXPECT_TRUE(w->isPolling());

        auto posts = requestsTo("POST", kStart);
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
        EXPECT_EQ(posts[0].header("Accept"), "application/json");
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(posts[0].body)).object();
        EXPECT_EQ(body.value("direction").toString(), "send");
        EXPECT_EQ(body.contains("tags"), c.kept) << (c.tags ? c.tags : "none");
        if (c.kept) {
            const QJsonObject tags = body.value("tags").toObject();
            EXPECT_EQ(tags.value("spuser").toString(), "u1");
            EXPECT_EQ(tags.value("tavela").toObject().value("shares").toObject().value("user").toString(), "bob");
        }
        // The worker stays in the vector after its case, so it is stopped here. Otherwise its
        // polls would go on into the requests of the next case.
        w->cancel();
        ASSERT_TRUE(idle(w));
    }
    EXPECT_EQ(NodeTransferWorker::kStatusIntervalMs, 3000);
    // A worker without a record can be constructed, which also shows the default period untouched
    // by worker().
    EXPECT_EQ(NodeTransferWorker(nullptr).statusInterval(), 3000);
}

// A signed-on account's transfer starts without the main thread waiting on
// the provider: the token is refreshed on the worker's thread, and the
// account's user is the one already known.
TEST_F(NodeWorker, ASignedOnAccountsTransferAsksTheProviderOffTheMainThreadOnly) {
    auto held = std::make_shared<HeldSso>();
    Core::setSsoAdapter(held);
    auto signedOn = Core::AccountManager::createAccount("Signed on", "https://files.example.test", "", "");
    signedOn->properties()->setSsoHostType(6);
    // The account has neither user nor password of its own, so the token from the adapter is the
    // one credential the request can carry.
    signedOn->properties()->setNodeServices(QVariantMap{
        {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", base() + "/node-api"}}}}});
    Core::getAccountManager()->insert(signedOn);
    stub.route("POST", kStart, 200, R"({"id":"nt-1"})");
    auto p = props(signedOn->id());
    NodeTransferWorker* w = worker(p);
    w->requestStart();
    ASSERT_TRUE(waitFor([&] { return p->nodeTransferId() == "nt-1"; }));
    ASSERT_TRUE(idle(w));
    held->letGo();
    // Zero calls on the main thread is the point of the test: a call there would block the event
    // loop for as long as the provider takes.
    EXPECT_EQ(held->onMainThread(), 0);
    EXPECT_EQ(held->served(), held->calls());
    const auto posts = requestsTo("POST", kStart);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("Authorization"), "Bearer tok-HELD-1");
}

// A server account sends the sign-on token if the adapter has one, and its user and password
// otherwise. A cloud account sends the transfer's token, with "Bearer" put in front unless it is
// there already, so "tok-2" and "Bearer tok-1" both go out with one scheme word. An access key
// travels in a header of its own and does not change the authorization.
TEST_F(NodeWorker, CredentialsTravelInOneAuthorizationHeader) {
    const struct {
        const char* name;
        bool cloudAccount;
        const char* token;     // the transfer's "token" (cloud accounts)
        const char* ssoToken;  // the sign-on adapter's token (other accounts), null for none
        const char* accessKey;
        std::string authorization;
    } cases[] = {
        {"basic", false, "", nullptr, "", "Basic YWxpY2U6czNjcmV0"},
        {"basic and access key", false, "", nullptr, "ak-9", "Basic YWxpY2U6czNjcmV0"},
        {"sign-on token", false, "", "sso-tok", "", "Bearer sso-tok"},
        {"cloud token with its scheme word", true, "Bearer tok-1", nullptr, "ak-1", "Bearer tok-1"},
        {"cloud token alone", true, "tok-2", nullptr, "", "Bearer tok-2"},
        {"cloud account without a token", true, "", nullptr, "", "Basic Ym9iOnB3"},
    };
    for (const auto& c : cases) {
        stub.clear();
        const std::string start = c.cloudAccount ? "/ops/transfers" : kStart;
        stub.route("POST", start, 200, R"({"id":"nt-1"})");
        // The token is stored under the server account's id, so this case also checks the key with
        // which the worker asks.
        if (c.ssoToken) Core::setSsoAdapter(std::make_shared<TokenSso>(server->id(), c.ssoToken));
        auto p = props(c.cloudAccount ? cloud->id() : server->id(),
                       {{"token", c.token}, {"node_access_key", c.accessKey}, {"node_host", base()}});
        NodeTransferWorker* w = worker(p);
        w->requestStart();
        ASSERT_TRUE(idle(w)) << c.name;
        // Without the reset, the sign-on token would also be offered in the cases that follow.
        Core::setSsoAdapter(nullptr);
        auto posts = requestsTo("POST", start);
        ASSERT_EQ(posts.size(), 1u) << c.name;
        EXPECT_EQ(headerCount(posts[0], "Authorization"), 1) << c.name;
        EXPECT_EQ(posts[0].header("Authorization"), c.authorization) << c.name;
        // An empty key in the table means that the header must be absent, not sent empty.
        if (*c.accessKey)
            EXPECT_EQ(posts[0].header("X-Tavela-AccessKey"), c.accessKey) << c.name;
        else
            EXPECT_FALSE(posts[0].hasHeader("X-Tavela-AccessKey")) << c.name;
        EXPECT_EQ(p->nodeTransferId(), "nt-1") << c.name;
        w->cancel();
        ASSERT_TRUE(idle(w));
    }
}

// A signed-on account's token and, without one, its user are the sign-on's,
// which may wait on the provider: the start and the poll ask for them on
// their own threads, while the event loop runs on.
TEST_F(NodeWorker, ASignedOnAccountsCredentialsAreAskedOffTheMainThread) {
    const struct {
        const char* name;
        const char* token;  // the provider's answer
        std::string authorization;
    } cases[] = {
        {"token", "tok-HELD-1", "Bearer tok-HELD-1"},
        {"no token: the signed-on user", "",
         "Basic " + QByteArray("alice@example.com:s3cret").toBase64().toStdString()},
    };
    // The change of type applies to both cases. It does not reach other tests, as SetUp creates
    // the account anew.
    server->properties()->setAuthenticationType(Core::AccountProperties::kOAuth);
    for (const auto& c : cases) {
        stub.clear();
        stub.route("POST", kStart, 200, R"({"id":"nt-1","status":"waiting"})");
        stub.route("GET", kStatus, 200, R"({"id":"nt-1","status":"waiting"})");
        auto held = std::make_shared<HeldSso>();
        held->token = QString::fromLatin1(c.token);
        Core::setSsoAdapter(held);
        auto p = props(server->id());
        NodeTransferWorker* w = worker(p);
        w->requestStart();
        // The start, then a poll at the period.
        ASSERT_TRUE(waitFor([&] { return !requestsTo("GET", kStatus).empty() && !w->isBusy(); })) << c.name;

        const auto posts = requestsTo("POST", kStart);
        // The requests are copied after the worker went idle, but the timer runs on and may add
        // polls later, so the test asks for at least one and not for a fixed number.
        const auto polls = requestsTo("GET", kStatus);
        ASSERT_EQ(posts.size(), 1u) << c.name;
        ASSERT_FALSE(polls.empty()) << c.name;
        EXPECT_EQ(posts[0].header("Authorization"), c.authorization) << c.name;
        EXPECT_EQ(polls.back().header("Authorization"), c.authorization) << c.name;
        EXPECT_GT(held->calls(), 0) << c.name;
        EXPECT_EQ(held->onMainThread(), 0) << c.name;
        EXPECT_EQ(held->served(), held->calls()) << c.name;
        held->letGo();
        w->cancel();
        ASSERT_TRUE(idle(w));
        Core::setSsoAdapter(nullptr);
    }
}

TEST_F(NodeWorker, RunningRecordsMapIntoTheProperties) {
    // Progress is bytes written over bytes expected, 250 / 1000 = 0.25. Once all bytes are written
    // it is files completed over files expected, 3 / 4 = 0.75. The rate comes in kilobits per
    // second, so 2.0 becomes 2000 bits per second, and the 750 bytes left are 6000 bits, or 3
    // seconds.
    const struct {
        const char* name;
        const char* record;
        double progress;
        quint64 bitRate;
        quint64 bytesExpected;
        int seconds;
    } cases[] = {
        {"bytes remain",
         R"({"status":"running","bytes_written":250,"avg_rate_kbps":2.0,"precalc":{"status":"ready","bytes_expected":1000}})",
         0.25, 2000, 1000, 3},
        {"bytes done, files remain",
         R"({"status":"running","bytes_written":1000,"files_completed":3,"avg_rate_kbps":8.5,
             "precalc":{"status":"ready","bytes_expected":1000,"files_expected":4}})",
         0.75, 8500, 1000, 0},
        {"bytes and files done",
         R"({"status":"running","bytes_written":1000,"files_completed":2,"avg_rate_kbps":1,
             "precalc":{"status":"ready","bytes_expected":1000,"files_expected":2}})",
         0.5, 1000, 1000, 0},
        {"size not yet known",
         R"({"status":"running","bytes_written":400,"avg_rate_kbps":4,"precalc":{"status":"running","bytes_expected":900}})",
         0.5, 4000, 0, 0},
        {"no rate measured", R"({"status":"running","bytes_written":100,"avg_rate_kbps":0,
             "precalc":{"status":"ready","bytes_expected":400}})",
         0.25, 0, 400, 0},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route("GET", kStatus, 200, c.record);
        // The 0.5 is a marker that none of the records computes to. It must survive when bytes and
        // files are both complete, and when the size is still being worked out; the 900 bytes in
        // that record are not taken over either.
        auto p = props(server->id(), {{"node_transfer_id", "nt-1"}, {"progress", 0.5}});
        NodeTransferWorker* w = worker(p);
        poll(w);
        ASSERT_TRUE(idle(w)) << c.name;
        EXPECT_EQ(p->state(), "running") << c.name;
        EXPECT_DOUBLE_EQ(p->progress(), c.progress) << c.name;
        EXPECT_EQ(p->bitRate(), c.bitRate) << c.name;
        EXPECT_EQ(p->bytesExpected(), c.bytesExpected) << c.name;
        // With a rate of 0 the answer is 0 although 300 bytes remain, so the worker must not
        // divide by the rate there.
        EXPECT_EQ(w->secondsRemaining(), c.seconds) << c.name;
        // Polling is driven by the timer, which a single poll leaves alone.
        EXPECT_FALSE(w->isPolling());
    }
}

// Times are taken over in microseconds as they come. With three sessions the last one counts: its
// 100 and 5000 kilobits per second become 100000 and 5000000 bits per second, and both rates are
// marked as locked.
TEST_F(NodeWorker, TimesCountersAndTheLastSessionsLockedRates) {
    stub.route("GET", kStatus, 200, R"({"status":"running","bytes_written":42,"elapsed_usec":9000000,
        "start_time_usec":1700000000000001,"end_time_usec":1700000000000002,
        "sessions":[{"min_rate_kbps":1,"target_rate_kbps":2},{"min_rate_kbps":3,"target_rate_kbps":4},
                    {"min_rate_kbps":100,"target_rate_kbps":5000}]})");
    auto p = props(server->id(), {{"node_transfer_id", "nt-1"}});
    NodeTransferWorker* w = worker(p);
    poll(w);
    ASSERT_TRUE(idle(w));
    EXPECT_EQ(p->bytesWritten(), 42u);
    EXPECT_EQ(p->microSecondsElapsed(), 9000000u);
    EXPECT_EQ(p->startTime(), 1700000000000001u);
    EXPECT_EQ(p->endTime(), 1700000000000002u);
    EXPECT_EQ(p->minimumRate(), 100000u);
    EXPECT_EQ(p->targetRate(), 5000000u);
    EXPECT_TRUE(p->minimumLocked());
    EXPECT_TRUE(p->targetRateLocked());

    // Without sessions the rates and their locks stay as they were.
    stub.route("GET", kStatus, 200, R"({"status":"running","bytes_written":43})");
    // The rate of 77 was put there beforehand, so it shows that a record without sessions neither
    // clears the rate nor locks it.
    auto q = props(server->id(), {{"node_transfer_id", "nt-1"}, {"target_rate", 77}});
    NodeTransferWorker* v = worker(q);
    poll(v);
    ASSERT_TRUE(idle(v));
    EXPECT_EQ(q->bytesWritten(), 43u);
    EXPECT_EQ(q->targetRate(), 77u);
    EXPECT_FALSE(q->targetRateLocked());
}

TEST_F(NodeWorker, FinalStatusesEndPollingAndWaitingOnlyLogs) {
    const struct {
        const char* record;
        const char* state;
        int code;
        const char* message;
    } cases[] = {
        {R"({"status":"completed"})", "finished", 0, ""},
        {R"({"status":"canceled"})", "stopped", 0, ""},
        {R"({"status":"failed","error_code":45,"error_desc":"Disk full"})", "failed", 45, "Disk full"},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route("POST", kStart, 200, R"({"id":"nt-1"})");
        // The answers are served in order: the first poll finds the transfer running and the
        // second finds it ended.
        stub.route(
            "GET", kStatus,
            std::vector<StubAnswer>{answer(200, R"({"status":"running","bytes_written":5})"), answer(200, c.record)});
        auto p = props(server->id());
        NodeTransferWorker* w = worker(p);
        w->requestStart();
        ASSERT_TRUE(waitFor([&] { return p->state() == c.state; })) << c.state;
        ASSERT_TRUE(idle(w));
        EXPECT_FALSE(w->isPolling()) << c.state;
        // The code and the text come from the record in the failed case. For the other two they
        // stay at 0 and empty.
        EXPECT_EQ(p->errorCode(), c.code);
        EXPECT_EQ(p->errorMessage(), c.message);
        // Exactly two requests means that no poll was sent after the final status, although the
        // timer had been running.
        EXPECT_EQ(requestsTo("GET", kStatus).size(), 2u) << c.state;
    }

    stub.clear();
    stub.route("POST", kStart, 200, R"({"id":"nt-1"})");
    stub.route("GET", kStatus, 200, R"({"status":"waiting"})");
    auto p = props(server->id());
    NodeTransferWorker* w = worker(p);
    w->requestStart();
    ASSERT_TRUE(waitFor([&] { return requestsTo("GET", kStatus).size() >= 3; }));
    EXPECT_EQ(p->state(), "initializing");
    EXPECT_TRUE(w->isPolling());
    EXPECT_GE(recorder->count("Transfer waiting. nt-local"), 2);
}

// Nine unknown answers are tolerated and the tenth fails the transfer. The message quotes the
// status if there is one; an empty status gets the general text, as there is nothing to quote.
TEST_F(NodeWorker, TheTenthUnknownStatusFailsOnceAndStopsPolling) {
    const struct {
        const char* status;
        const char* message;
    } cases[] = {
        {"transferring", "Unknown status: transferring"},
        {"", "Could not retrieve status for transfer. Giving up."},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route("POST", kStart, 200, R"({"id":"nt-1"})");
        stub.route(
            "GET", kStatus, 200,
            QStringLiteral(R"({"status":"%1","start_spec":{"token":"secret-token-xyz"}})").arg(c.status).toStdString());
        auto p = props(server->id());
        NodeTransferWorker* w = worker(p);
        w->requestStart();
        ASSERT_TRUE(waitFor([&] { return p->state() == "failed"; })) << c.status;
        ASSERT_TRUE(idle(w));
        EXPECT_EQ(p->errorMessage(), c.message);
        EXPECT_EQ(p->errorCode(), -1);
        EXPECT_FALSE(w->isPolling());
        // The count is exact: fewer would mean giving up too early, more would mean that polling
        // went on after the failure.
        EXPECT_EQ(requestsTo("GET", kStatus).size(), 10u) << c.status;
        // The record in the warning shows no secret.
        EXPECT_GE(recorder->count("Error: Unknown status from transfer nt-local"), 10);
        EXPECT_EQ(recorder->count("secret-token-xyz"), 0);
    }
}

TEST_F(NodeWorker, RefusedStartsFailTheTransfer) {
    const struct {
        const char* name;
        const char* input;
        StubAnswer answer;
        int code;
        const char* message;
        size_t posts;
    } cases[] = {
        {"404 without body", kSpecInput, answer(404, ""), 404, "Resource not found. Cannot start transfer.", 1},
        {"error record", kSpecInput, answer(200, R"({"error":{"code":409,"user_message":"Busy","reason":"r"}})"), 409,
         "Busy", 1},
        {"server error with message", kSpecInput, answer(500, R"({"message":"Node down","request_id":"rq-1"})"), 500,
         "Node down Request id: rq-1", 1},
        {"input not JSON", "not json", answer(200, R"({"id":"nt-1"})"), 22, "Transfer input is not a transfer spec.",
         0},
        {"input without spec", R"({"tavela_connect_settings":{}})", answer(200, R"({"id":"nt-1"})"), 22,
         "Transfer input is not a transfer spec.", 0},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route("POST", kStart, std::vector<StubAnswer>{c.answer});
        auto p = props(server->id(), {{"input", c.input}});
        NodeTransferWorker* w = worker(p);
        w->requestStart();
        ASSERT_TRUE(idle(w)) << c.name;
        EXPECT_EQ(p->state(), "failed") << c.name;
        EXPECT_EQ(p->errorCode(), c.code) << c.name;
        EXPECT_EQ(p->errorMessage(), c.message) << c.name;
        // No node id may be left on a refused start, since cancel and poll take a stored id as a
        // transfer that exists on the node.
        EXPECT_TRUE(p->nodeTransferId().isEmpty()) << c.name;
        EXPECT_FALSE(w->isPolling()) << c.name;
        EXPECT_EQ(requestsTo("POST", kStart).size(), c.posts) << c.name;
    }
    // The five refused cases above each have to leave at least one such line.
    EXPECT_GE(recorder->count("Could not start transfer nt-local. "), 5);

    // Account problems end in the same failure path without a request.
    stub.clear();
    const struct {
        QString accountId;
        const char* message;
    } accounts[] = {{"", "Account id is empty"}, {"no-such-account", "Account is missing"}};
    for (const auto& a : accounts) {
        auto p = props(a.accountId);
        NodeTransferWorker* w = worker(p);
        w->requestStart();
        ASSERT_TRUE(idle(w));
        EXPECT_EQ(p->errorCode(), 22);
        EXPECT_EQ(p->errorMessage(), a.message);
    }
    EXPECT_TRUE(stub.requests().empty());
}

// Unlike at the start, an error record inside a 200 answer is reported here with the HTTP status
// 200 and not with the record's own code 1. A server message is followed by a space and the
// request id, so without an id the text is "Later " with the space kept.
TEST_F(NodeWorker, PollErrorsFailTheTransfer) {
    const struct {
        const char* name;
        StubAnswer answer;
        int code;
        const char* message;
    } cases[] = {
        {"server error", answer(503, R"({"message":"Later"})"), 503, "Later "},
        {"error record, user message", answer(200, R"({"error":{"code":1,"user_message":"Gone","reason":"R"}})"), 200,
         "Gone"},
        {"not found without body", answer(404, ""), 404, ""},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route("GET", kStatus, std::vector<StubAnswer>{c.answer});
        auto p = props(server->id(), {{"node_transfer_id", "nt-1"}});
        NodeTransferWorker* w = worker(p);
        poll(w);
        ASSERT_TRUE(idle(w)) << c.name;
        EXPECT_EQ(p->state(), "failed") << c.name;
        EXPECT_EQ(p->errorCode(), c.code) << c.name;
        // An empty message in the table means that the text is not compared; such a case checks
        // the state and the code alone.
        if (*c.message) {
            EXPECT_EQ(p->errorMessage(), c.message) << c.name;
        }
    }
    // A record error without an error text of the response: its user message.
    stub.clear();
    stub.route("GET", kStatus, 200, R"({"error":{"code":1,"user_message":"","reason":"Reason only"}})");
    auto p = props(server->id(), {{"node_transfer_id", "nt-1"}});
    NodeTransferWorker* w = worker(p);
    poll(w);
    ASSERT_TRUE(idle(w));
    EXPECT_EQ(p->state(), "failed");
    // The record's user message is empty here, so the reason takes its place.
    EXPECT_EQ(p->errorMessage(), "Reason only");

    // No node id: a warning at each tick, nothing else.
    stub.clear();
    auto none = props(server->id());
    NodeTransferWorker* v = worker(none);
    poll(v);
    poll(v);
    ASSERT_TRUE(idle(v));
    EXPECT_EQ(none->state(), "initializing");
    EXPECT_EQ(recorder->count("Transfer nt-local has no node id. Setting transfer to stopped."), 2);
    EXPECT_TRUE(stub.requests().empty());
}

// Queued, new and stopping transfers become stopped without a request, even with a node id.
// Finished, failed and stopped ones keep their state. Running and initializing ones are cancelled
// on the node by one PUT, while a running one without a node id is just set to stopped.
TEST_F(NodeWorker, CancelByState) {
    const struct {
        const char* state;
        const char* nodeId;
        const char* after;
        size_t puts;
    } cases[] = {
        {"queued", "nt-1", "stopped", 0},    {"new", "nt-1", "stopped", 0},     {"stopping", "nt-1", "stopped", 0},
        {"finished", "nt-1", "finished", 0}, {"failed", "nt-1", "failed", 0},   {"stopped", "nt-1", "stopped", 0},
        {"running", "", "stopped", 0},       {"running", "nt-1", "stopped", 1}, {"initializing", "nt-1", "stopped", 1},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route("PUT", kStatus, 200, "");
        auto p = props(server->id(), {{"state", c.state}, {"node_transfer_id", c.nodeId}});
        NodeTransferWorker* w = worker(p);
        w->cancel();
        ASSERT_TRUE(idle(w));
        EXPECT_EQ(p->state(), c.after) << c.state << " " << c.nodeId;
        auto puts = requestsTo("PUT", kStatus);
        ASSERT_EQ(puts.size(), c.puts) << c.state << " " << c.nodeId;
        if (c.puts) {
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(puts[0].body)).object();
            EXPECT_EQ(body.value("status").toString(), "canceled");
        }
    }
}

TEST_F(NodeWorker, CancelAnswered500StaysStoppingAndPollingFindsTheOutcome) {
    stub.route("PUT", kStatus, 500, R"({"message":"try later"})");
    // A single answer is routed and it is already final, so one poll is enough to end the wait.
    stub.route("GET", kStatus, std::vector<StubAnswer>{answer(200, R"({"status":"canceled"})")});
    auto p = props(server->id(), {{"state", "running"}, {"node_transfer_id", "nt-1"}});
    NodeTransferWorker* w = worker(p);
    // The states are collected as they change, because "stopping" is passed on the way and could
    // be missed by looking at the property afterwards.
    QStringList states;
    QObject::connect(p.get(), &Core::Properties::propertyChanged, [&](const QString& key, const QVariant& v) {
        if (key == "state") states << v.toString();
    });
    w->cancel();
    ASSERT_TRUE(waitFor([&] { return p->state() == "stopped"; }));
    EXPECT_EQ(states, QStringList({"stopping", "stopped"}));
    EXPECT_EQ(requestsTo("PUT", kStatus).size(), 1u);
    // This worker was never started and had no timer running, so the poll shows that the refused
    // cancel itself sets polling going.
    EXPECT_EQ(requestsTo("GET", kStatus).size(), 1u);
    EXPECT_EQ(recorder->count("Could not stop transfer nt-local. "), 1);
    ASSERT_TRUE(idle(w));
    EXPECT_FALSE(w->isPolling());

    // Another refusal fails the transfer and ends polling.
    stub.clear();
    stub.route("PUT", kStatus, 403, "");
    auto q = props(server->id(), {{"state", "running"}, {"node_transfer_id", "nt-1"}});
    NodeTransferWorker* v = worker(q);
    v->cancel();
    ASSERT_TRUE(idle(v));
    // A 403 is treated as final where a 500 is not: the transfer fails with that code instead of
    // waiting in "stopping".
    EXPECT_EQ(q->state(), "failed");
    EXPECT_EQ(q->errorCode(), 403);
    EXPECT_FALSE(v->isPolling());
}

TEST_F(NodeWorker, RepeatedStopRequestsWhileOneRunsAreDropped) {
    // The answer is held back for 400 ms, which leaves the stop request open while the next two
    // calls are made.
    stub.route("PUT", kStatus, std::vector<StubAnswer>{answer(200, "", 400)});
    auto p = props(server->id(), {{"state", "running"}, {"node_transfer_id", "nt-1"}});
    NodeTransferWorker* w = worker(p);
    w->cancel();
    // The test waits until the request has arrived, so that the later calls really meet a running
    // one.
    ASSERT_TRUE(waitFor([&] { return requestsTo("PUT", kStatus).size() == 1; }));
    w->cancel();
    w->remove();
    ASSERT_TRUE(idle(w));
    // The state is "stopped" and not "removed", so the remove() made in the meantime was dropped
    // and not kept for later.
    EXPECT_EQ(p->state(), "stopped");
    EXPECT_EQ(requestsTo("PUT", kStatus).size(), 1u);
}

TEST_F(NodeWorker, RemoveCancelsOnceMoreOrOnlyWarnsWithoutNodeId) {
    stub.route("PUT", kStatus, 200, "");
    auto p = props(server->id(), {{"state", "removed"}, {"node_transfer_id", "nt-1"}});
    NodeTransferWorker* w = worker(p);
    // The timer is started by hand with a period far longer than the test, so it counts as polling
    // but never fires, and remove() has something to stop.
    QMetaObject::invokeMethod(w, "onStartTimer", Q_ARG(int, 100000));
    ASSERT_TRUE(w->isPolling());
    w->remove();
    ASSERT_TRUE(idle(w));
    EXPECT_EQ(p->state(), "removed");
    EXPECT_EQ(requestsTo("PUT", kStatus).size(), 1u);
    EXPECT_FALSE(w->isPolling());

    // A running transfer: the cancel, then the removal's own request.
    stub.clear();
    stub.route("PUT", kStatus, 200, "");
    auto r = props(server->id(), {{"state", "running"}, {"node_transfer_id", "nt-1"}});
    NodeTransferWorker* x = worker(r);
    x->remove();
    ASSERT_TRUE(idle(x));
    EXPECT_EQ(r->state(), "removed");
    // Two requests are expected: the cancel brings the transfer to stopped, then the removal sends
    // its own. The final state is "removed" and not "stopped".
    EXPECT_EQ(requestsTo("PUT", kStatus).size(), 2u);

    stub.clear();
    auto q = props(server->id(), {{"state", "stopped"}});
    NodeTransferWorker* v = worker(q);
    v->remove();
    ASSERT_TRUE(idle(v));
    // Without a node id the transfer keeps its state, so an owner cannot wait for "removed" in
    // this case.
    EXPECT_EQ(q->state(), "stopped");
    EXPECT_EQ(recorder->count("Transfer nt-local has no node id. Setting transfer to stopped."), 1);
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(NodeWorker, WorkerGoesAwayWhileAPollIsOnTheWire) {
    // The record would set the transfer to finished, so any outcome that still got through would
    // show in the state.
    stub.route("GET", kStatus, std::vector<StubAnswer>{answer(200, R"({"status":"completed"})", 800)});
    auto p = props(server->id(), {{"node_transfer_id", "nt-1"}});
    // The worker is kept out of the fixture's vector, because the test has to destroy it at a
    // chosen moment.
    auto w = std::make_unique<NodeTransferWorker>(p);
    poll(w.get());
    ASSERT_TRUE(waitFor([&] { return requestsTo("GET", kStatus).size() == 1; }));
    ASSERT_TRUE(w->isBusy());
    w.reset();  // waits for the request; its outcome is dropped
    // The event loop is run twice so that an outcome still queued for the destroyed worker would
    // have its chance to arrive.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(p->state(), "initializing");
}

// The owner may let the worker go in reaction to a change the worker
// writes: the rest of that outcome is dropped.
TEST_F(NodeWorker, WorkerGoesAwayInReactionToItsOwnChange) {
    stub.route("PUT", kStatus, 200, "");
    auto p = props(server->id(), {{"state", "running"}, {"node_transfer_id", "nt-1"}});
    auto w = std::make_unique<NodeTransferWorker>(p);
    QStringList states;
    QObject::connect(p.get(), &Core::Properties::propertyChanged, [&](const QString& key, const QVariant& v) {
        if (key != "state") return;
        states << v.toString();
        // The worker is destroyed inside the signal raised by its own write, while its code is
        // still on the call stack. After each property it sets, the worker must therefore check
        // that it still exists before it touches its members.
        if (v.toString() == "stopped") w.reset();
    });
    w->remove();
    // The handler resets the captured pointer, so a null pointer is the sign that "stopped" was
    // reached.
    ASSERT_TRUE(waitFor([&] { return !w; }));
    QCoreApplication::processEvents();
    // The cancel's "stopped" ended the worker; the removal's state never came.
    EXPECT_EQ(states, QStringList({"stopping", "stopped"}));
    // With the worker alive, remove() on a running transfer ends in "removed"; here the state
    // stays at the last value written before the worker went.
    EXPECT_EQ(p->state(), "stopped");
}

TEST_F(NodeWorker, CredentialTestAnswersTrueAndAWorkerWithoutRecordDoesNothing) {
    auto p = props(server->id(), {{"host_password", "wrong"}});
    NodeTransferWorker* w = worker(p);
    QSignalSpy answers(w, &Core::ITransferWorker::testCredentialsResult);
    w->testCredentials(p);
    // The answer is there without a run of the event loop, so it is given inside the call. It is
    // true in spite of the wrong password, so it is no proof that the credentials work.
    ASSERT_EQ(answers.count(), 1);
    EXPECT_TRUE(answers.at(0).at(0).toBool());

    // Without a record each of these calls has to return at once, with no request and no access to
    // the null properties.
    NodeTransferWorker bare(nullptr);
    bare.requestStart();
    bare.cancel();
    bare.remove();
    poll(&bare);
    EXPECT_FALSE(bare.isBusy());
    EXPECT_EQ(bare.secondsRemaining(), 0);
    EXPECT_TRUE(bare.rateHistory().isEmpty());
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(NodeWorker, ANodeTransferRunsToTheEnd) {
    stub.route("POST", kStart, 200, R"({"id":"nt-1"})");
    stub.route("GET", kStatus,
               std::vector<StubAnswer>{answer(200, R"({"status":"running","bytes_written":10})"),
                                       answer(200, R"({"status":"running","bytes_written":20})"),
                                       answer(200, R"({"status":"completed","bytes_written":30})")});
    QVariantMap v = props(server->id())->values();
    // The helper's default state is "initializing", so the transfer is put back to "new" to go
    // through its whole life from start().
    v.insert("state", "new");
    v.insert("source_root", "/src");
    v.insert("destination_root", "/dst");
    auto t = std::make_shared<Core::Transfer>(v);
    // The "node" transfer mode in the values makes the transfer choose this worker, and a null
    // result of the cast would mean another kind.
    auto* w = qobject_cast<NodeTransferWorker*>(t->worker());
    ASSERT_NE(w, nullptr);
    w->setStatusInterval(20);
    QStringList states;
    QObject::connect(t.get(), &Core::Transfer::statusChanged, [&](const QString&, const QString& s) { states << s; });
    t->start();
    ASSERT_TRUE(waitFor([&] { return t->state() == "finished"; }));
    // Two polls report "running" but the change is announced once, since the second one sets the
    // same state again.
    EXPECT_EQ(states, QStringList({"initializing", "running", "finished"}));
    // The count stays at 20 from the last running record: the 30 in the completed record is not
    // taken over.
    EXPECT_EQ(t->properties()->bytesWritten(), 20u);
    EXPECT_EQ(recorder->count("TRANSFER FINISHED"), 1);
}

}  // namespace
