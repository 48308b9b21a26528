// The shell helper with a recording subclass, on the account manager's real
// data file and a sync module stand-in: which account changes refresh
// links, only the first sync task of an account, sync updates and
// removals, the sync events that refresh a link, and updates switched off.
#include <gtest/gtest.h>

#include "AccountManager.h"
#include "CoreAppFixture.h"
#include "FakeSync.h"
#include "ShellHelper.h"
#include "model/Account.h"
#include "qk/Keychain.h"

namespace {

// Keeps the base class's decisions real and replaces the platform operations with short text lines
// in calls. A test then compares one list, which checks the operations, their arguments and their
// order together.
class RecordingShell : public Core::ShellHelper {
public:
    // The base takes its own copy of sync before the member is initialised, because C++ builds
    // bases first. Only then may the pointer be moved into fake.
    RecordingShell(QSharedPointer<FakeSyncModule> sync, QSharedPointer<Core::AccountManager> accounts)
        : ShellHelper(sync, std::move(accounts)), fake(std::move(sync)) {}

    // The task is turned back into its id through the sync module, so expectations can name it.
    // The bool prints as 0 or 1: task t1 with force set gives "sync t1 1". A task without
    // properties gives "?" instead of a null access.
    void updateSync(const QSharedPointer<tavelamirra::SyncTask>& task, bool force) override {
        const auto properties = fake->taskProperties(task);
        calls.append(QStringLiteral("sync %1 %2").arg(properties ? properties->id() : QStringLiteral("?")).arg(force));
    }
    void removeLink(bool inbox, const QString& path) override {
        calls.append(QStringLiteral("remove %1 %2").arg(inbox).arg(path));
    }
    void resetFolder(const QString& folder) override { calls.append(QStringLiteral("reset %1").arg(folder)); }
    void uninstall() override {}
    using ShellHelper::handleSyncEvent;

    // The same module the base class was given, kept under its concrete type for the lookup in
    // updateSync.
    QSharedPointer<FakeSyncModule> fake;
    QStringList calls;
};

class ShellHelperTest : public AppFixture {
protected:
    // The accounts are loaded and the sync module exists before the shell is built, since its
    // constructor takes both.
    void SetUp() override {
        AppFixture::SetUp();
        accounts = Core::getAccountManager();
        accounts->loadAccounts();
        sync.reset(new FakeSyncModule());
        shell.reset(new RecordingShell(sync, accounts));
    }
    // Goes in the reverse order of SetUp: the shell holds the account manager and is dropped
    // first, and the keychain's background work is waited for before the accounts and the base
    // fixture go.
    void TearDown() override {
        shell.reset();
        Qk::Core::Keychain::instance()->waitForBackground();
        accounts.reset();
        AppFixture::TearDown();
    }
    // A stored account that can sync.
    Core::SAccount syncAccount(const QString& name) {
        Core::SAccount a = Core::AccountManager::createAccount(name, QStringLiteral("https://srv.example"),
                                                               QStringLiteral("ann"), QStringLiteral("pw-1"));
        Core::NodeApiCaps caps;
        // This single entry is what makes the account count as able to sync. The first test later
        // replaces the capabilities with empty ones and expects the refreshes to stop.
        caps.fromVariantMap(QVariantMap{
            {"apis", QVariantList{}}, {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", true}}}}});
        a->setNodeApiCaps(caps);
        // Accounts made here share one host and user, so duplicates are allowed before the insert.
        accounts->setAllowDuplicateHosts(true);
        accounts->insert(a);
        EXPECT_TRUE(accounts->contains(a->id()));
        return a;
    }
    // The paths are built from the id, so removal expectations can be derived: t1 has the folder
    // /home/ann/t1 and the link /links/t1.lnk.
    void task(const QString& id, const QString& account) {
        sync->add(QVariantMap{{"id", id},
                              {"account_id", account},
                              {"localdir", "/home/ann/" + id},
                              {"last_favlink", "/links/" + id + ".lnk"}});
    }

    QSharedPointer<Core::AccountManager> accounts;
    QSharedPointer<FakeSyncModule> sync;
    std::unique_ptr<RecordingShell> shell;
};

TEST_F(ShellHelperTest, AccountChangesThatRefreshLinks) {
    const Core::SAccount a = syncAccount(QStringLiteral("Alpha"));
    task(QStringLiteral("t1"), a->id());
    task(QStringLiteral("t2"), a->id());
    // Adding the account and its tasks may already have caused calls; only those made from here on
    // count.
    shell->calls.clear();

    // The shell is not called directly here: the rename has to reach it through the account's own
    // change notification.
    a->properties()->setName(QStringLiteral("Alpha 2"));
    EXPECT_EQ(QStringList{"sync t1 1"}, shell->calls);  // only the first task of the account

    shell->calls.clear();
    a->properties()->setHost(QStringLiteral("https://other.example"));
    EXPECT_TRUE(shell->calls.isEmpty());
    shell->onAccountChanged(QStringLiteral("no-such-id"), QStringLiteral("name"), QVariant());
    EXPECT_TRUE(shell->calls.isEmpty());
    // The value passed is an empty QVariant, so the refresh is decided by the account id and the
    // property name alone.
    shell->onAccountChanged(a->id(), QStringLiteral("node_services"), QVariant());
    EXPECT_EQ(QStringList{"sync t1 1"}, shell->calls);

    // A module that is not ready yet, or an account that cannot sync.
    shell->calls.clear();
    sync->initialized = false;
    shell->updateAccountLinks(a);
    // The module is ready again before the capabilities are emptied, so each of the two calls has
    // just one reason to do nothing.
    sync->initialized = true;
    a->setNodeApiCaps(Core::NodeApiCaps());
    shell->updateAccountLinks(a);
    EXPECT_TRUE(shell->calls.isEmpty());
}

TEST_F(ShellHelperTest, UpdatesSwitchedOffRefreshNoAccountLinks) {
    const Core::SAccount a = syncAccount(QStringLiteral("Alpha"));
    task(QStringLiteral("t1"), a->id());
    record();
    shell->setEnableUpdates(false);
    EXPECT_TRUE(logged(QStringLiteral("ShellHelper::setEnableUpdates false")));
    EXPECT_FALSE(shell->isUpdatesEnabled());
    shell->calls.clear();
    a->properties()->setName(QStringLiteral("Renamed"));
    // Covers both ways to a refresh while the switch is off: the account's notification from the
    // rename, and the direct request for all links.
    shell->updateAllLinks();
    EXPECT_TRUE(shell->calls.isEmpty());
    // Sync changes still reach the platform operations, which check the flag.
    emit sync->updated(QStringLiteral("t1"));
    EXPECT_EQ(QStringList{"sync t1 1"}, shell->calls);
    shell->setEnableUpdates(true);
    // Cleared after switching on, so the line expected below comes from updateAllLinks itself.
    shell->calls.clear();
    shell->updateAllLinks();
    EXPECT_EQ(QStringList{"sync t1 1"}, shell->calls);
}

TEST_F(ShellHelperTest, SyncUpdatesRemovalsAndEvents) {
    const Core::SAccount a = syncAccount(QStringLiteral("Alpha"));
    task(QStringLiteral("t1"), a->id());
    shell->calls.clear();
    record();

    // An empty id and an id without a task both end without a call.
    emit sync->updated(QString());
    emit sync->updated(QStringLiteral("unknown"));
    EXPECT_TRUE(shell->calls.isEmpty());

    emit sync->willBeRemoved(QStringLiteral("t1"));
    // The link goes first, then the folder is reset, and the list comparison fixes that order. The
    // 0 is the inbox flag, so the task's link is removed as a non-inbox one.
    EXPECT_EQ((QStringList{"remove 0 /links/t1.lnk", "reset /home/ann/t1"}), shell->calls);
    shell->calls.clear();
    emit sync->willBeRemoved(QStringLiteral("gone"));
    EXPECT_TRUE(shell->calls.isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("Failed to find SyncTask for taskId: gone")));

    // Type and event count together: the session-ready event refreshes under SESSION_STATS but not
    // under SETUP, while STATE_CHANGE needs no event name. The last row repeats the first without
    // a task id and must do nothing.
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

TEST_F(ShellHelperTest, RegistrySlot) {
    EXPECT_EQ(nullptr, Core::getShellHelper());
    auto helper = std::make_shared<RecordingShell>(sync, accounts);
    Core::setShellHelper(helper);
    EXPECT_EQ(helper, Core::getShellHelper());
    // The local pointer still owns the helper, so the null expected next shows that the slot was
    // emptied, not that the object happened to die.
    Core::releaseManagers();
    EXPECT_EQ(nullptr, Core::getShellHelper());
}

}  // namespace
