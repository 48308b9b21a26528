// First light: a session started through the work queues and the start
// worker against the real sync program behind sshd (the sync-pair install
// tree: mirra as sshd's forced command) with the real engine in this
// process reaches OPENED and READY, and a stop brings it to CLOSED.
#include <gtest/gtest.h>

#include <algorithm>

#include "CoreAppFixture.h"
#include "EngineDispatch.h"
#include "ServiceContainer.h"
#include "SessionStates.h"
#include "SessionTestSupport.h"
#include "sync_pair.h"
#include "tv_ssh.h"

using synctest::pumpUntil;
using Tavela::Foundation::ServiceLocator;
using Tavela::Testing::SyncPair;
using tavelamirra::Session;

namespace {

class FirstLight : public AppFixture {};

bool has(const std::vector<int>& kinds, int kind) { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }

TEST_F(FirstLight, ASessionAgainstTheSyncProgramOpensIsReadyAndStopsToClosed) {
    SyncPair pair(SyncPair::Transport::Ssh);
    if (!pair.Start_ssh_server()) GTEST_SKIP() << "sshd cannot run here: " << pair.Skip_reason();
    ASSERT_TRUE(pair.Start_initiator()) << pair.Start_error();
    ASSERT_EQ(0, tv_ssh_init());
    auto& paths = tavelamirra::SyncPaths::instance();
    paths.setStateFolder(dir("var/sync"));
    paths.setSshKeyPath(QString::fromStdString(pair.Ssh_key()));
    QSharedPointer<synctest::TestModule> module(new synctest::TestModule());
    ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(
        std::make_shared<tavelamirra::SyncQueueManager>(module));
    {
        synctest::EngineDispatch dispatch(pair.Instance());
        Tavela::Testing::SshServer& sshd = *pair.Ssh_server();
        Session session(pair.Instance(), synctest::spec("firstlight", "127.0.0.1",
                                                        {{"tcpport", QString::number(sshd.port())},
                                                         {"user", QString::fromStdString(sshd.user())},
                                                         {"sshfp", QString::fromStdString(sshd.fingerprint())},
                                                         {"localdir", QString::fromStdString(pair.Local())},
                                                         {"remotedir", "/remote"},
                                                         {"direction", "push"},
                                                         {"continuous", "1"}}));
        dispatch.follow(&session);
        session.start();
        const bool ready = pumpUntil(
            [&] {
                dispatch.deliver();
                return session.stats().state() == tavelamirra::SessionStats::Running ||
                       (!session.isBusy() && !session.stats().workerRunning());
            },
            60000);
        ASSERT_TRUE(ready) << pair.Logs() << "\n--- sshd log ---\n" << pair.Ssh_server()->log();
        ASSERT_EQ(tavelamirra::SessionStats::Running, session.stats().state())
            << session.stats().error().toString().toStdString() << "\n"
            << pair.Logs() << "\n--- sshd log ---\n"
            << pair.Ssh_server()->log();
        EXPECT_TRUE(has(dispatch.delivered, SYNC_EVENT_SESSION_OPENED));
        EXPECT_TRUE(has(dispatch.delivered, SYNC_EVENT_SESSION_READY));
        EXPECT_EQ("mirra -q -S -s-", pair.Ssh_commands().back());

        session.stop();
        ASSERT_TRUE(pumpUntil(
            [&] {
                dispatch.deliver();
                return !session.isBusy();
            },
            60000))
            << pair.Logs();
        EXPECT_TRUE(has(dispatch.delivered, SYNC_EVENT_SESSION_CLOSED));
        EXPECT_EQ(*tavelamirra::SessionStateStopped::instance(), *session.state());
        EXPECT_EQ(nullptr, session.sshFeed());
    }
    ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(nullptr);
    // The responder ends cleanly, also when the stop reached it while it
    // still started its side of the session or waited for our journal.
    EXPECT_EQ(0, pair.Stop_responder(30000)) << pair.Logs();
}

}  // namespace
