// The daemon and subscription stubs against the watch-daemon stand-in on a
// real redis-server: the commands they send, the records they read, their
// failures, background calls, and the monitor's whole calling order over two
// snapshots the stand-in wrote.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "WatchDaemon.h"
#include "WatchTreeBuilder.h"
#include "common/KVStoreCommunicator.h"
#include "common/Utils.h"
#include "persistence_support.h"
#include "stub/Stub.h"

using namespace Tavela::Watcher;
using Tavela::Json::Object;
using Tavela::Testing::WatchDaemon;
using Tavela::Testing::WatchTreeBuilder;
using namespace watcher_test;
using Link = Message::Address::Link;

namespace {

const tv_timeval kScanPeriod{60, 5};

class StubTest : public KvServerSuite {
protected:
    void SetUp() override {
        m_domain = FreshDomain("d").substr(1);
        m_identifier = "daemon-" + m_domain;
        m_daemon.reset(
            new WatchDaemon(s_server->Spec(), Message::Address(Link(Link::KEY, "wtd:" + m_domain + ":in"), "")));
        m_daemon->Serve(m_identifier, m_domain);
        m_communicator.reset(new KVStoreCommunicator(s_server->Spec()));
    }
    void TearDown() override {
        m_communicator.reset();
        m_daemon.reset();
    }
    std::unique_ptr<Stub::Daemon> Create() {
        return std::unique_ptr<Stub::Daemon>(
            Stub::Daemon::Create(m_identifier, s_server->Spec(), m_communicator.get()));
    }
    void Script(Command::Type_t type, const std::string& payload, int32_t error = 0) {
        WatchDaemon::Script script;
        script.payload = payload;
        script.error = error;
        m_daemon->SetScript(type, script);
    }
    Command LastCommand() {
        auto commands = m_daemon->Commands();
        return commands.back().command;
    }

    std::string m_domain, m_identifier;
    std::unique_ptr<WatchDaemon> m_daemon;
    std::unique_ptr<KVStoreCommunicator> m_communicator;
};

TEST(DefaultDaemonTest, IdentifierIsTheCanonicalUserName) {
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(DefaultDaemonIdentifier(), CanonicalUserName(user->pw_name));
    EXPECT_FALSE(DefaultDaemonIdentifier().empty());
}

TEST_F(StubTest, CreateReadsTheStoredConfiguration) {
    auto stub = Create();
    EXPECT_EQ(stub->GetConfiguration().domain, m_domain);
    EXPECT_EQ(stub->GetConfiguration().domain_input, m_daemon->Input());
    EXPECT_EQ(stub->GetEnvironment().db_spec, s_server->Spec());

    Failure unknown =
        Catch([&] { Stub::Daemon::Create("nobody-" + m_domain, s_server->Spec(), m_communicator.get()); });
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(unknown.reason, "Daemon nobody-" + m_domain + " does not exist");

    WatchDaemon::StoreDaemonText(s_server->Spec(), "broken-" + m_domain, "{\"domain\":\"x\"}");
    Failure broken = Catch([&] { Stub::Daemon::Create("broken-" + m_domain, s_server->Spec(), m_communicator.get()); });
    EXPECT_EQ(broken.code, 28700);
    EXPECT_NE(broken.reason.find("No key 'broadcast'"), std::string::npos) << broken.reason;

    EXPECT_EQ(Catch([&] { Stub::Daemon::Create(m_identifier, "type:Redis", m_communicator.get()); }).reason,
              "type:Redis is an invalid db-spec");
}

TEST_F(StubTest, SubscribeSendsFlatKeysAndReadsTheRecord) {
    auto stub = Create();
    bool newly_created = false;
    std::unique_ptr<Stub::Subscription> subscription(stub->Subscribe("/data/w", kScanPeriod, &newly_created, 86400));
    EXPECT_TRUE(newly_created);
    Command sent = LastCommand();
    EXPECT_EQ(sent.type, Command::DAEMON_SUBSCRIBE);
    EXPECT_EQ(sent.priority, 6u);
    EXPECT_TRUE(sent.is_callback_required);
    EXPECT_EQ(sent.payload.ToString(),
              "{\"wt:path\":\"/data/w\",\"wt:subscription:expire_in\":86400,"
              "\"wt:subscription:scan_period\":{\"sec\":60,\"usec\":5}}");
    const Tavela::Watcher::Persistence::Subscription& record = subscription->GetRecord();
    EXPECT_EQ(record.path, "/data/w");
    EXPECT_EQ(record.expiration, 86400);
    EXPECT_EQ(record.scan_period.tv_sec, 60);
    EXPECT_EQ(record.snapshot, -1);

    // Without the member the flag reads false; without a flag nothing is read.
    Script(Command::DAEMON_SUBSCRIBE,
           "{\"wt:subscription\":{\"identifier\":\"s\",\"path\":\"/p\",\"scan_period\":{\"sec\":1,\"usec\":0},"
           "\"expiration\":5,\"snapshot\":2}}");
    newly_created = true;
    subscription.reset(stub->Subscribe("/p", kScanPeriod, &newly_created, 10));
    EXPECT_FALSE(newly_created);
    EXPECT_EQ(subscription->GetRecord().snapshot, 2);
    subscription.reset(stub->Subscribe("/p", kScanPeriod, nullptr, 10));
    EXPECT_EQ(subscription->GetRecord().identifier, "s");
}

TEST_F(StubTest, SubscribeWithoutARecordIsNoWatchInstance) {
    auto stub = Create();
    // The daemon's error is not looked at; the missing member is the failure.
    Script(Command::DAEMON_SUBSCRIBE, "{}", 7);
    try {
        stub->Subscribe("/p", kScanPeriod, nullptr, 10);
        ADD_FAILURE() << "no exception";
    } catch (const Tavela::Exception& e) {
        EXPECT_EQ(e.Code(), 28700);
        EXPECT_EQ(e.Reason(), "Unable to get watch instance");
        ASSERT_NE(e.Cause(), nullptr);
        EXPECT_NE(e.Cause()->Reason().find("No key 'wt:subscription'"), std::string::npos);
    }
    Script(Command::DAEMON_SUBSCRIBE, "{\"wt:subscription\":{\"identifier\":\"s\"}}");
    EXPECT_EQ(Catch([&] { stub->Subscribe("/p", kScanPeriod, nullptr, 10); }).reason, "Unable to get watch instance");
}

TEST_F(StubTest, SnapshotVersionCountsFromZero) {
    auto stub = Create();
    std::unique_ptr<Stub::Subscription> subscription(stub->Subscribe("/data/w", kScanPeriod, nullptr, 86400));
    struct {
        const char* payload;
        int code;
        int32_t version;
    } cases[] = {
        {"{\"snapshot\":1}", 0, 0},
        {"{\"snapshot\":0}", 0, -1},
        {"{\"snapshot\":2147483647}", 0, 2147483646},
        {"{}", 22, 0},
        {"{\"snapshot\":-2147483648}", 22, 0},
        {"{\"snapshot\":\"1\"}", 22, 0},
        {"{\"snapshot\":4294967296}", 22, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        Script(Command::TREE_CREATE_SNAPSHOT, c.payload);
        int32_t version = 0;
        Failure failure = Catch([&] { version = subscription->Snapshot(); });
        EXPECT_EQ(failure.code, c.code) << failure.reason;
        if (c.code == 0) {
            EXPECT_EQ(version, c.version);
        }
        EXPECT_EQ(LastCommand().type, Command::TREE_CREATE_SNAPSHOT);
    }
    Script(Command::TREE_CREATE_SNAPSHOT, "{}");
    Failure failure = Catch([&] { subscription->Snapshot(); });
    EXPECT_EQ(failure.reason.rfind("Callback [job=", 0), 0u) << failure.reason;
    EXPECT_NE(failure.reason.find(" does not contain a version number"), std::string::npos);
}

TEST_F(StubTest, StoredSubscriptionRecords) {
    auto stub = Create();
    const std::string period = "\"scan_period\":{\"sec\":1,\"usec\":2}";
    struct {
        const char* id;
        std::string text;
        int code;
        int32_t snapshot;
    } cases[] = {
        {"with", "{\"identifier\":\"with\",\"path\":\"/p\"," + period + ",\"expiration\":9,\"snapshot\":3}", 0, 3},
        {"without", "{\"identifier\":\"without\",\"path\":\"/p\"," + period + ",\"expiration\":9}", 0, -1},
        {"no-path", "{\"identifier\":\"no-path\"," + period + ",\"expiration\":9}", 28700, 0},
        {"no-period", "{\"identifier\":\"no-period\",\"path\":\"/p\",\"expiration\":9}", 28700, 0},
        {"no-expiration", "{\"identifier\":\"x\",\"path\":\"/p\"," + period + "}", 28700, 0},
        {"no-identifier", "{\"path\":\"/p\"," + period + ",\"expiration\":9}", 28700, 0},
        {"bad-snapshot", "{\"identifier\":\"x\",\"path\":\"/p\"," + period + ",\"expiration\":9,\"snapshot\":1.5}", 22,
         0},
        {"not-json", "{", 22, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        WatchDaemon::StoreSubscriptionText(s_server->Spec(), m_domain, c.id, c.text);
        std::unique_ptr<Stub::Subscription> subscription;
        Failure failure = Catch([&] { subscription.reset(stub->OpenSubscription(c.id)); });
        EXPECT_EQ(failure.code, c.code) << failure.reason;
        if (subscription) {
            EXPECT_EQ(subscription->GetRecord().snapshot, c.snapshot);
            EXPECT_EQ(subscription->GetRecord().scan_period.tv_usec, 2);
        }
    }
    Failure unknown = Catch([&] { stub->OpenSubscription("unknown"); });
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(unknown.reason, "Key unknown not present");
}

TEST_F(StubTest, ResubscribeAndCallbacksWithAnError) {
    auto stub = Create();
    std::unique_ptr<Stub::Subscription> subscription(stub->Subscribe("/data/w", kScanPeriod, nullptr, 86400));
    subscription->Resubscribe(86400);
    Command sent = LastCommand();
    EXPECT_EQ(sent.type, Command::DAEMON_RESUBSCRIBE);
    EXPECT_EQ(sent.payload.ToString(), "{\"wt:subscription\":\"" + subscription->GetRecord().identifier +
                                           "\",\"wt:subscription:expire_in\":86400}");
    // A subscription the daemon does not know.
    Tavela::Watcher::Persistence::Subscription forgotten = subscription->GetRecord();
    forgotten.identifier = "forgotten";
    Failure failure = Catch([&] { stub->Resubscribe(forgotten, 60); });
    EXPECT_EQ(failure.code, 2);
    EXPECT_NE(failure.reason.find(" has an error"), std::string::npos) << failure.reason;
    Script(Command::DAEMON_RESUBSCRIBE, "{}", 5);
    EXPECT_EQ(Catch([&] { subscription->Resubscribe(60); }).code, 5);
}

TEST_F(StubTest, BackgroundCalls) {
    auto stub = Create();
    Object payload;
    payload.SetString("path", "/data/w");
    payload.SetBool("scanner:recursive", true);
    Command scan(NewIdentifier(), 6, Command::SCANNER_SCAN, true, payload);
    Script(Command::SCANNER_SCAN, "{\"done\":true}");
    {
        Stub::Core::Asynchronous call(stub.get(), stub->GetConfiguration().domain_input, scan);
        EXPECT_FALSE(call.HasResult());
        EXPECT_EQ(call.GetResult(), nullptr);
        call.Start();
        ASSERT_TRUE(m_daemon->WaitForCommands(1, 20000));
        call.Join();
        ASSERT_TRUE(call.HasResult());
        std::unique_ptr<Callback> result = call.GetResult();
        EXPECT_EQ(result->job.command, scan.identifier);
        EXPECT_EQ(result->result.payload.ToString(), "{\"done\":true}");
        // The stored result stays.
        EXPECT_TRUE(call.HasResult());
    }
    {
        // No link to send on: the request fails before reaching anyone.
        Stub::Core::Asynchronous call(stub.get(), Message::Address(), scan);
        call.Start();
        call.Join();
        std::unique_ptr<Callback> result = call.GetResult();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->result.error, 22);
        EXPECT_EQ(result->result.payload.ToString(), "{}");
        EXPECT_EQ(result->job.command, scan.identifier);
        EXPECT_FALSE(result->job.identifier.empty());
    }
    {
        // Never started: destroyed at once.
        Stub::Core::Asynchronous call(stub.get(), stub->GetConfiguration().domain_input, scan);
    }
}

// What the sync engine's watch monitor does, from creating the stub to the
// last batch of events.
TEST_F(StubTest, MonitorCallingOrderOverTwoSnapshots) {
    WatchTreeBuilder builder(s_server->Spec(), m_domain, "/data/w");
    builder.AddSnapshot({{"a", WatchTreeBuilder::File(1)},
                         {"d/x", WatchTreeBuilder::File(1)},
                         {"d/y", WatchTreeBuilder::File(1)},
                         {"gone", WatchTreeBuilder::File(1)}});
    WatchTreeBuilder::Files second = {{"a", WatchTreeBuilder::File(2)},
                                      {"d/x", WatchTreeBuilder::File(1)},
                                      {"d/y", WatchTreeBuilder::File(3)},
                                      {"new/z", WatchTreeBuilder::File(1)}};
    for (int i = 0; i < 150; ++i) second["many/f" + std::to_string(1000 + i)] = WatchTreeBuilder::File(i);
    builder.AddSnapshot(second);

    auto stub = Create();
    std::unique_ptr<Stub::Subscription> subscription;
    Failure reopen = Catch([&] { subscription.reset(stub->OpenSubscription("remembered")); });
    ASSERT_EQ(reopen.code, 2);
    subscription.reset(stub->Subscribe("/data/w", kScanPeriod, nullptr, 86400));
    subscription->Resubscribe(86400);
    int32_t version = subscription->Snapshot();
    EXPECT_EQ(version, 1);

    Stub::Tree& tree = *subscription;
    auto token = tree.GetToken(0, version);
    std::vector<std::string> paths;
    int batches = 0;
    while (!token.empty()) {
        std::vector<Synchronization::Event> batch = tree.Next(token, 100);
        EXPECT_LE(batch.size(), 100u);
        ++batches;
        for (const auto& event : batch) paths.push_back(ToText(event.event) + " " + event.path);
    }
    // Breadth-first: the unchanged directory d is compared before the new
    // directories' contents are listed, so its changed file comes last.
    std::vector<std::string> expected = {"MODIFY /a", "REMOVE /gone", "CREATE /many", "CREATE /new"};
    for (int i = 0; i < 150; ++i) expected.push_back("CREATE /many/f" + std::to_string(1000 + i));
    expected.push_back("CREATE /new/z");
    expected.push_back("MODIFY /d/y");
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(batches, 2);

    // The subscription reopens from the daemon's store, and lists a version.
    std::unique_ptr<Stub::Subscription> again(stub->OpenSubscription(subscription->GetRecord().identifier));
    auto listing = again->GetToken(0);
    std::vector<std::string> listed;
    for (const auto& event : again->Next(listing, 100)) listed.push_back(event.path);
    EXPECT_EQ(listed, (std::vector<std::string>{"/a", "/d", "/gone", "/d/x", "/d/y"}));
    auto below = again->GetToken("d", 0, 1);
    EXPECT_EQ(again->Next(below, 100).size(), 1u);
}

}  // namespace
