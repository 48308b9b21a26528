// The shell helper with a recording subclass, on the account manager's real
// data file and a sync module stand-in: which account changes refresh
// links, only the first sync task of an account, sync updates and
// removals, the sync events that refresh a link, and updates switched off.
#include <gtest/gtest.h>

#include "AccountManager.h"
#include "CoreAppFixture.h"
#include "FakeSync.h"
#include "RecordingShell.h"
#include "ShellHelper.h"
#include "model/Account.h"
#include "qk/Keychain.h"

namespace {

// Apart from the registry test, each test stores an account with a sync or inbox task, empties the
// shell's calls list, makes a change and compares the list with the expected texts, such as "sync
// t1 1". Changes arrive in two ways: through setters and signals of the account, sync and inbox
// objects, or by direct calls on the shell. The fixture's managers and shell are shared by a
// test's steps, so the list has to be cleared between steps, or earlier entries would count again.
class ShellHelperTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        accounts = Core::getAccountManager();
        accounts->loadAccounts();
        sync.reset(new FakeSyncModule());
        inboxes = Core::getCrateoInboxManager();
        inboxes->initialize();
        // Built last, because it is given the three objects made above.
        shell.reset(new RecordingShell(sync, accounts, inboxes));
    }
    void TearDown() override {
        // The shell goes first, while the objects it was built on are still held by the fixture.
        // The sync member needs no reset: googletest makes a new fixture object for each test, and
        // its destructor releases the pointer.
        shell.reset();
        inboxes.reset();
        // Waits for the keychain's background work before the accounts and the base fixture are
        // taken down.
        Qk::Core::Keychain::instance()->waitForBackground();
        accounts.reset();
        AppFixture::TearDown();
    }
    // A stored account that can sync.
    Core::SAccount syncAccount(const QString& name) {
        Core::SAccount a = Core::AccountManager::createAccount(name, QStringLiteral("https://srv.example"),
                                                               QStringLiteral("ann"), QStringLiteral("pw-1"));
        Core::NodeApiCaps caps;
        // One capability, "sync" set to true, with an empty list of apis. Replacing these caps
        // with a default NodeApiCaps is how a test later makes the account unable to sync.
        caps.fromVariantMap(QVariantMap{
            {"apis", QVariantList{}}, {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", true}}}}});
        a->setNodeApiCaps(caps);
        accounts->setAllowDuplicateHosts(true);
        accounts->insert(a);
        // EXPECT and not ASSERT: the fatal form returns without a value and would not compile in a
        // function that returns an account.
        EXPECT_TRUE(accounts->contains(a->id()));
        return a;
    }
    // Folder and link follow from the id: "t1" gives "/home/ann/t1" and "/links/t1.lnk", the texts
    // the removal test expects back.
    void task(const QString& id, const QString& account) {
        sync->add(QVariantMap{{"id", id},
                              {"account_id", account},
                              {"localdir", "/home/ann/" + id},
                              {"last_favlink", "/links/" + id + ".lnk"}});
    }

    QSharedPointer<Core::AccountManager> accounts;
    QSharedPointer<FakeSyncModule> sync;
    QSharedPointer<Core::CrateoInboxManager> inboxes;
    std::unique_ptr<RecordingShell> shell;
};

TEST_F(ShellHelperTest, AccountChangesThatRefreshLinks) {
    const Core::SAccount a = syncAccount(QStringLiteral("Alpha"));
    task(QStringLiteral("t1"), a->id());
    task(QStringLiteral("t2"), a->id());
    // Drops whatever the setup recorded, so that the comparisons see the change under test alone.
    shell->calls.clear();

    a->properties()->setName(QStringLiteral("Alpha 2"));
    EXPECT_EQ(QStringList{"sync t1 1"}, shell->calls);  // only the first task of the account

    shell->calls.clear();
    // A new host is a change of the same account, but not one that refreshes links.
    a->properties()->setHost(QStringLiteral("https://other.example"));
    EXPECT_TRUE(shell->calls.isEmpty());
    // "name" refreshes a known account, so the empty list here comes from the unknown id.
    shell->onAccountChanged(QStringLiteral("no-such-id"), QStringLiteral("name"), QVariant());
    EXPECT_TRUE(shell->calls.isEmpty());
    shell->onAccountChanged(a->id(), QStringLiteral("node_services"), QVariant());
    EXPECT_EQ(QStringList{"sync t1 1"}, shell->calls);

    // A module that is not ready yet, or an account that cannot sync.
    shell->calls.clear();
    // The two conditions are tried one at a time: first an account that can sync with the module
    // not ready, then a ready module with an account that cannot. Setting the flag back keeps the
    // second case from passing because of the first.
    sync->initialized = false;
    shell->updateAccountLinks(a);
    sync->initialized = true;
    a->setNodeApiCaps(Core::NodeApiCaps());
    shell->updateAccountLinks(a);
    EXPECT_TRUE(shell->calls.isEmpty());
}

TEST_F(ShellHelperTest, UpdatesSwitchedOffRefreshNoAccountLinks) {
    const Core::SAccount a = syncAccount(QStringLiteral("Alpha"));
    task(QStringLiteral("t1"), a->id());
    // Recording starts before the call whose log line is looked for below.
    record();
    shell->setEnableUpdates(false);
    EXPECT_TRUE(logged(QStringLiteral("ShellHelper::setEnableUpdates false")));
    EXPECT_FALSE(shell->isUpdatesEnabled());
    shell->calls.clear();
    // Two routes are tried while updates are off: the account's own change and the request to
    // refresh everything.
    a->properties()->setName(QStringLiteral("Renamed"));
    shell->updateAllLinks();
    EXPECT_TRUE(shell->calls.isEmpty());
    // Sync changes still reach the platform operations, which check the flag.
    emit sync->updated(QStringLiteral("t1"));
    EXPECT_EQ(QStringList{"sync t1 1"}, shell->calls);
    shell->setEnableUpdates(true);
    // Cleared after the switch, so that nothing recorded by switching on is taken for the result
    // of updateAllLinks.
    shell->calls.clear();
    shell->updateAllLinks();
    EXPECT_EQ(QStringList{"sync t1 1"}, shell->calls);
}

TEST_F(ShellHelperTest, SyncUpdatesRemovalsAndEvents) {
    const Core::SAccount a = syncAccount(QStringLiteral("Alpha"));
    task(QStringLiteral("t1"), a->id());
    shell->calls.clear();
    record();

    // Neither an empty nor an unknown task id may reach the platform operations.
    emit sync->updated(QString());
    emit sync->updated(QStringLiteral("unknown"));
    EXPECT_TRUE(shell->calls.isEmpty());

    // Emits the signal alone; t1 stays in the module, and the event rows below depend on that.
    emit sync->willBeRemoved(QStringLiteral("t1"));
    // The link is removed before the folder is reset. The extra parentheses keep the comma inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ((QStringList{"remove 0 /links/t1.lnk", "reset /home/ann/t1"}), shell->calls);
    shell->calls.clear();
    emit sync->willBeRemoved(QStringLiteral("gone"));
    EXPECT_TRUE(shell->calls.isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("Failed to find SyncTask for taskId: gone")));

    // STATE_CHANGE refreshes with an empty event, while SESSION_STATS does so for the READY event
    // and not for STATS. The SETUP row shows that READY under another type is not enough, and the
    // last row that an empty task id refreshes nothing.
    const struct {
        const char* task;
        const char* type;
        const char* event;
        bool refreshes;
    } events[] = {
        {"t1", "STATE_CHANGE", "", true},
        {"t1", "SESSION_STATS", "SYNC_EVENT_SESSION_READY", true},
        {"t1", "SESSION_STATS", "SYNC_EVENT_SESSION_STATS", false},
        {"t1", "SETUP", "SYNC_EVENT_SESSION_READY", false},
        {"", "STATE_CHANGE", "", false},
    };
    for (const auto& e : events) {
        shell->calls.clear();
        shell->handleSyncEvent(QString::fromLatin1(e.task), QString::fromLatin1(e.type), QString::fromLatin1(e.event));
        EXPECT_EQ(e.refreshes ? QStringList{"sync t1 1"} : QStringList(), shell->calls) << e.type << " " << e.event;
    }
}

// The fixture's own shell is never registered, so the slot starts empty. The local pointer keeps
// the helper alive past releaseManagers, so the final null shows that the slot was cleared, not
// that the object died.
TEST_F(ShellHelperTest, RegistrySlot) {
    EXPECT_EQ(nullptr, Core::getShellHelper());
    auto helper = std::make_shared<RecordingShell>(sync, accounts, inboxes);
    Core::setShellHelper(helper);
    EXPECT_EQ(helper, Core::getShellHelper());
    Core::releaseManagers();
    EXPECT_EQ(nullptr, Core::getShellHelper());
}

}  // namespace

namespace {

TEST_F(ShellHelperTest, InboxLinks) {
    Core::SAccount a =
        Core::AccountManager::createAccount(QStringLiteral("Parcels"), QStringLiteral("https://pkg.example"),
                                            QStringLiteral("ann"), QStringLiteral("pw-1"));
    Core::CrateoServiceDiscovery discovery;
    // The package access address is what the test supplies to make the account support packages.
    discovery.fromVariantMap(QVariantMap{{Core::CrateoServiceDiscovery::kPackageAccessType, "https://pkg.example/in"}});
    a->setCrateoServiceDiscovery(discovery);
    accounts->insert(a);
    // Fatal, since every later step needs an account with packages.
    ASSERT_TRUE(a->supportsPackages());
    std::shared_ptr<Core::CrateoInboxTask> task = inboxes->taskForAccount(a->id());
    // Covers both cases, a task already there after the insert and none yet, so the test does not
    // depend on which one holds.
    if (!task) {
        task = Core::CrateoInboxManager::createTask(a);
        inboxes->insert(task);
    }
    const QString id = task->properties()->id();
    // Stored now so that the removal below has a link path to report; the clear that follows drops
    // any entry this causes.
    task->properties()->setLastFavlink(QStringLiteral("/links/parcels.lnk"));
    shell->calls.clear();

    a->properties()->setName(QStringLiteral("Parcels 2"));
    EXPECT_EQ(QStringList{"inbox " + id}, shell->calls);

    shell->calls.clear();
    task->properties()->setDownloadDir(dir("parcels"));
    EXPECT_EQ(QStringList{"inbox " + id}, shell->calls);
    shell->calls.clear();
    // A change of this setting, unlike the download folder, leaves the link as it is.
    shell->onInboxChanged(id, QStringLiteral("view_max_packages"));
    EXPECT_TRUE(shell->calls.isEmpty());

    record();
    shell->onInboxWillBeRemoved(QStringLiteral("no-such-inbox"));
    EXPECT_TRUE(logged(QStringLiteral("Failed to find CrateoInboxTask for id: no-such-inbox")));
    EXPECT_TRUE(shell->calls.isEmpty());
    // Here the manager really removes the task, where the sync test only emits a signal. The
    // number after "remove" is 1 for an inbox link and 0 for a sync link.
    inboxes->remove(id);
    EXPECT_EQ((QStringList{"remove 1 /links/parcels.lnk", "reset " + dir("parcels")}), shell->calls);

    // An account that offers packages but has no inbox task.
    shell->calls.clear();
    // The account outlives its inbox task, so the shell has to cope with finding none; the
    // recorder shows that as "inbox none".
    shell->updateAccountLinks(a);
    EXPECT_EQ(QStringList{"inbox none"}, shell->calls);
}

}  // namespace
