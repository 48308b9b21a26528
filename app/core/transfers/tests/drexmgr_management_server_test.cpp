// The management server: start-up and shutdown, pairing a program's
// connection with its worker by "UserStr" exactly once, unexpected and
// invalidated sessions, and the registry slot.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DrexManagementServer.h"
#include "DrexmgrTestSupport.h"
#include "Registry.h"

using Core::DrexManagementServer;
using drexmgrtest::RawClient;
using drexmgrtest::RecordingWorker;
using drexmgrtest::waitFor;
using Tav::Drex::Mgr::DrexmgrConnection;
using Tav::Drex::Mgr::DrexmgrMessage;

namespace {

// The tests tell the server's two refusals apart by counting these exact texts in the log, so
// rewording either message in the server has to be matched here.
const QString kUnexpected = QStringLiteral("Unexpected session connected to DREX management.");
const QString kInvalidated = QStringLiteral("Expected transfer was invalidated before connecting to DREX management.");

// The closing "\n\n" ends the message; without it the channel's reader keeps waiting and nothing
// is paired. initFor("xfer-1") yields the lines "DREXMGR 2", "SessionId: s-1", "UserStr: xfer-1"
// and "Type: INIT", then the empty line. The texts are pasted in as they are, so they must not
// hold a line break.
QByteArray initFor(const char* userStr, const char* session = "s-1") {
    return QByteArray("DREXMGR 2\nSessionId: ") + session + "\nUserStr: " + userStr + "\nType: INIT\n\n";
}

// Gives each test a started server of its own. A worker declared in a test body is destroyed
// before this fixture's server, so the server outlives it.
class ManagementServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        drexmgrtest::ensureQtApp();
        server.reset(new DrexManagementServer());
        server->initialize();
        ASSERT_NE(server->serverPort(), 0);
    }

    // Connected, and the connection's first bytes read by the server.
    std::unique_ptr<RawClient> say(const QByteArray& bytes) {
        // Taken before the client connects: the new connection is recognised only by not being in
        // this list.
        const QList<DrexmgrConnection*> before = server->server()->connections();
        auto client = std::make_unique<RawClient>(server->serverPort());
        // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(client->ok());
        EXPECT_TRUE(client->write(bytes));
        // The byte count must match the whole write, however many reads it takes. Callers check
        // adoptions and log lines straight after say() returns, without waiting again.
        EXPECT_TRUE(waitFor([&] {
            for (DrexmgrConnection* c : server->server()->connections())
                if (!before.contains(c) && c->bytesReceived() == bytes.size()) return true;
            return false;
        }));
        return client;
    }

    // Exists before SetUp() runs, so it can catch the port line that initialize() logs, and it is
    // destroyed after the server declared below it.
    drexmgrtest::LogLines log;
    std::unique_ptr<DrexManagementServer> server;
};

TEST_F(ManagementServerTest, ListensOnLoopbackAndLogsThePort) {
    EXPECT_EQ(log.count(QStringLiteral("DREX management server listening on port %1.").arg(server->serverPort())), 1);
    RawClient program(server->serverPort());
    EXPECT_TRUE(program.ok());
}

TEST_F(ManagementServerTest, PairsByUserStrExactlyOnce) {
    RecordingWorker worker;
    DrexmgrMessage reply;
    reply.setType(QStringLiteral("QUERYRSP"));
    // The worker answers from inside the delivery, over the connection it adopted. INIT is not
    // answered, so the reply bytes checked later can come only from the QUERY.
    worker.onEach = [&](const DrexmgrMessage& m) {
        if (m.type() == QLatin1String("QUERY")) worker.connection->sendMessage(reply);
    };
    server->registerWorker(QStringLiteral("xfer-1"), &worker);
    ASSERT_TRUE(server->isRegistered(QStringLiteral("xfer-1")));

    auto program = say(initFor("xfer-1"));
    ASSERT_EQ(worker.adoptions, 1);
    // The message that made the match is itself handed to the worker. Its keys are listed in
    // sorted order, not in the order initFor() sends them.
    EXPECT_EQ(worker.messages, QStringList{QStringLiteral("v2 SessionId=[s-1] Type=[INIT] UserStr=[xfer-1]")});
    EXPECT_FALSE(server->isRegistered(QStringLiteral("xfer-1")));

    // Later messages reach the worker alone, and it can answer.
    program->write("DREXMGR 2\nType: QUERY\nQuery: PASSWORD\nUserStr: xfer-1\n\n");
    ASSERT_TRUE(waitFor([&] { return worker.messages.size() == 2; }));
    EXPECT_EQ(worker.adoptions, 1);
    QByteArray answer;
    // The reply may arrive in pieces, so they are collected until the length is reached; the
    // comparison afterwards also fails on surplus bytes.
    ASSERT_TRUE(waitFor([&] {
        answer += program->readAvailable();
        return answer.size() >= reply.toBytes().size();
    }));
    EXPECT_EQ(answer, reply.toBytes());

    // A second program naming the same text is unexpected and stays open.
    auto second = say(initFor("xfer-1", "s-2"));
    EXPECT_EQ(worker.adoptions, 1);
    EXPECT_EQ(log.count(kUnexpected), 1);
    second->write("DREXMGR 2\nType: STATS\nUserStr: xfer-1\n\n");
    // A wrong delivery can only be ruled out by giving it time to happen, hence a pause instead of
    // a condition to wait for.
    drexmgrtest::settle();
    EXPECT_FALSE(second->peerClosed());
    EXPECT_EQ(worker.messages.size(), 2);
    EXPECT_EQ(server->server()->connections().size(), 2);
}

TEST_F(ManagementServerTest, UnknownOrMissingUserStrIsUnexpected) {
    RecordingWorker worker;
    server->registerWorker(QStringLiteral("xfer-1"), &worker);
    // Another name, the same name in other letter case, and no "UserStr" at all: matching is
    // exact, and a failed match leaves the registration in place.
    const QByteArray firsts[] = {
        initFor("xfer-2"),
        initFor("XFER-1"),
        "DREXMGR 2\nType: INIT\nSessionId: s\n\n",
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const QByteArray& first : firsts) clients.push_back(say(first));
    EXPECT_EQ(log.count(kUnexpected), 3);
    EXPECT_EQ(worker.adoptions, 0);
    EXPECT_TRUE(server->isRegistered(QStringLiteral("xfer-1")));
    for (auto& client : clients) EXPECT_FALSE(client->peerClosed());

    // The registration still pairs its own program afterwards.
    auto own = say(initFor("xfer-1"));
    EXPECT_EQ(worker.adoptions, 1);
}

TEST_F(ManagementServerTest, WorkerDestroyedBeforeTheFirstMessage) {
    auto* worker = new RecordingWorker();
    server->registerWorker(QStringLiteral("xfer-9"), worker);
    delete worker;
    auto program = say(initFor("xfer-9"));
    // The entry outlives its deleted worker, so a match is still found but has no one to go to.
    // That is logged differently from a text that was never registered.
    EXPECT_EQ(log.count(kInvalidated), 1);
    EXPECT_EQ(log.count(kUnexpected), 0);
    EXPECT_FALSE(server->isRegistered(QStringLiteral("xfer-9")));
    // The entry was used up: the next program with that text is unexpected.
    auto again = say(initFor("xfer-9"));
    EXPECT_EQ(log.count(kUnexpected), 1);
}

TEST_F(ManagementServerTest, ALaterRegistrationReplacesTheEarlierOne) {
    RecordingWorker first, second;
    server->registerWorker(QStringLiteral("xfer-3"), &first);
    server->registerWorker(QStringLiteral("xfer-3"), &second);
    auto program = say(initFor("xfer-3"));
    EXPECT_EQ(first.adoptions, 0);
    EXPECT_EQ(second.adoptions, 1);
}

TEST_F(ManagementServerTest, FirstMessageSplitAcrossReadsPairsOnce) {
    RecordingWorker worker;
    server->registerWorker(QStringLiteral("xfer-5"), &worker);
    const QByteArray first = initFor("xfer-5");
    RawClient program(server->serverPort());
    ASSERT_TRUE(program.ok());
    for (char byte : first) {
        ASSERT_TRUE(program.write(QByteArray(1, byte)));
        // Lets the server read between the single-byte writes, so that it meets the header, keys
        // and final empty line in fragments.
        drexmgrtest::settle(2);
    }
    ASSERT_TRUE(waitFor([&] { return worker.adoptions == 1; }));
    // Leaves time for a second pairing to show up before the counts are checked again.
    drexmgrtest::settle();
    EXPECT_EQ(worker.adoptions, 1);
    EXPECT_EQ(worker.messages.size(), 1);
}

// The program's next message arrives in the same read as its first: the
// worker that adopted the connection gets it, the server does not.
TEST_F(ManagementServerTest, MessagesInTheFirstReadAfterTheFirstReachTheWorker) {
    RecordingWorker worker;
    server->registerWorker(QStringLiteral("xfer-6"), &worker);
    // SESSION carries no "UserStr", so it can reach the worker only through the connection already
    // adopted. Were the server still handling messages after the first, it would log these as
    // unexpected.
    auto program = say(initFor("xfer-6") + "DREXMGR 2\nType: QUERY\nUserStr: xfer-6\n\nDREXMGR 2\nType: SESSION\n\n");
    EXPECT_EQ(worker.adoptions, 1);
    EXPECT_EQ(worker.types, (QStringList{QStringLiteral("INIT"), QStringLiteral("QUERY"), QStringLiteral("SESSION")}));
    EXPECT_EQ(log.count(kUnexpected), 0);
}

TEST_F(ManagementServerTest, ShutdownStopsListeningAndReleasesConnections) {
    RecordingWorker worker;
    server->registerWorker(QStringLiteral("xfer-7"), &worker);
    auto program = say(initFor("xfer-7"));
    ASSERT_TRUE(worker.connection);
    // Kept before shutdown(), after which serverPort() answers 0 and the old port could no longer
    // be tried.
    const quint16 port = server->serverPort();
    server->shutdown();
    EXPECT_EQ(server->serverPort(), 0);
    EXPECT_TRUE(waitFor([&] { return worker.connection.isNull() && program->peerClosed(); }));
    RawClient late(port);
    EXPECT_FALSE(late.ok());
}

TEST(ManagementServerRegistryTest, OneServerUntilTheRegistryReleasesIt) {
    drexmgrtest::ensureQtApp();
    QSharedPointer<DrexManagementServer> first = Core::getDrexManagementServer();
    ASSERT_TRUE(first);
    EXPECT_EQ(Core::getDrexManagementServer(), first);
    first->initialize();
    EXPECT_NE(first->serverPort(), 0);

    Core::releaseManagers();
    QSharedPointer<DrexManagementServer> next = Core::getDrexManagementServer();
    // Holding the first server keeps its address from being reused, so differing pointers prove
    // that a new object was made.
    EXPECT_NE(next, first);
    // Handles held by callers stay valid.
    EXPECT_NE(first->serverPort(), 0);
    first->shutdown();
    // Empties the slot again, so the server made above is not handed to a later test.
    Core::releaseManagers();
}

}  // namespace
