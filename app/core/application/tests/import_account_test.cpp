// Account import and validation on the account manager's and the inbox
// manager's real data file, with a sync module stand-in and a recording
// shell helper: replacement with its log line, a refusal that keeps the old
// account, inbox and sync tasks merged or created, start on and off, the
// sync capability added to the account's own document, and the validation
// messages in order.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "AccountManager.h"
#include "CoreAppFixture.h"
#include "FakeSync.h"
#include "RecordingShell.h"
#include "model/Account.h"
#include "model/Exceptions.h"
#include "qk/Keychain.h"

namespace {

class ImportTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        accounts = Core::getAccountManager();
        accounts->loadAccounts();
        inboxes = Core::getCrateoInboxManager();
        inboxes->initialize();
        sync.reset(new FakeSyncModule());
        QSharedPointer<FakeSyncModule> module = sync;
        Core::setSyncModuleFactory([module](std::shared_ptr<Qk::Database::KVDatabase>, QSharedPointer<Core::Settings>) {
            return module.staticCast<tavelamirra::SyncModule>();
        });
        shell = std::make_shared<RecordingShell>(sync, accounts, inboxes);
        Core::setShellHelper(shell);
    }
    void TearDown() override {
        Core::setShellHelper(nullptr);
        shell.reset();
        inboxes.reset();
        Qk::Core::Keychain::instance()->waitForBackground();
        accounts.reset();
        AppFixture::TearDown();
    }

    Core::SAccount make(const QString& name, const QString& host, bool packages = false) {
        Core::SAccount a =
            Core::AccountManager::createAccount(name, host, QStringLiteral("ann"), QStringLiteral("pw-") + name);
        if (packages) {
            Core::CrateoServiceDiscovery discovery;
            discovery.fromVariantMap(QVariantMap{{Core::CrateoServiceDiscovery::kPackageAccessType, host + "/in"}});
            a->setCrateoServiceDiscovery(discovery);
        }
        return a;
    }
    std::shared_ptr<Core::CrateoInboxTask> inboxTask(const QVariantMap& values) {
        return std::make_shared<Core::CrateoInboxTask>(values);
    }

    QSharedPointer<Core::AccountManager> accounts;
    QSharedPointer<Core::CrateoInboxManager> inboxes;
    QSharedPointer<FakeSyncModule> sync;
    std::shared_ptr<RecordingShell> shell;
};

TEST_F(ImportTest, ReplacesTheAccountOfTheSameName) {
    const Core::SAccount old = make(QStringLiteral("Acme"), QStringLiteral("https://old.example"));
    accounts->insert(old);
    record();
    const Core::SAccount fresh = make(QStringLiteral("Acme"), QStringLiteral("https://new.example"));
    app->importAccount(fresh, nullptr, QSharedPointer<tavelamirra::SyncTask>(), false);
    EXPECT_FALSE(accounts->contains(old->id()));
    EXPECT_TRUE(accounts->contains(fresh->id()));
    EXPECT_TRUE(logged(QStringLiteral("Replacing existing account with the same name: Acme")));
    EXPECT_TRUE(logged(QStringLiteral("[account=Acme crateo=null sync=null]")));
    EXPECT_EQ((QStringList{"updates 0", "updates 1"}), shell->calls);
    EXPECT_TRUE(shell->isUpdatesEnabled());
}

TEST_F(ImportTest, RefusalKeepsTheOldAccountAndTouchesNoTask) {
    accounts->setAllowDuplicateHosts(false);
    const Core::SAccount other = make(QStringLiteral("Other"), QStringLiteral("https://shared.example"));
    const Core::SAccount old = make(QStringLiteral("Acme"), QStringLiteral("https://old.example"));
    accounts->insert(other);
    accounts->insert(old);
    ASSERT_TRUE(accounts->contains(old->id()));
    const Core::SAccount fresh = make(QStringLiteral("Acme"), QStringLiteral("https://shared.example"), true);
    const auto given = sync->make(QVariantMap{{"id", "s-1"}, {"auto_start", true}});
    record();
    app->importAccount(fresh, inboxTask(QVariantMap{{"id", "i-1"}}), given, true);
    EXPECT_TRUE(accounts->contains(old->id()));
    EXPECT_FALSE(accounts->contains(fresh->id()));
    EXPECT_EQ("pw-Acme", accounts->item(old->id())->properties()->password());
    EXPECT_FALSE(inboxes->taskForAccount(fresh->id()));
    EXPECT_TRUE(sync->madeTasks.isEmpty());
    EXPECT_TRUE(sync->updatedTasks.isEmpty());
    EXPECT_TRUE(shell->isUpdatesEnabled());
    EXPECT_FALSE(logged(QStringLiteral("Replacing existing account")));
    EXPECT_TRUE(logged(QStringLiteral("Import of account Acme refused")));

    // The old account is still there after a reload, with its password.
    Qk::Core::Keychain::instance()->waitForBackground();
    accounts.reset();
    Core::releaseManagers();
    QSharedPointer<Core::AccountManager> again = Core::getAccountManager();
    again->loadAccounts();
    Qk::Core::Keychain::instance()->waitForBackground();
    ASSERT_TRUE(again->contains(old->id()));
    EXPECT_EQ("pw-Acme", again->item(old->id())->properties()->password());
}

TEST_F(ImportTest, InboxTasksMergedOrCreated) {
    // The inbox manager already holds a task of the account (as after a
    // reload): the imported values merge into it.
    const Core::SAccount a = make(QStringLiteral("Parcels"), QStringLiteral("https://pkg.example"), true);
    const auto existing = Core::CrateoInboxManager::createTask(a);
    const QString existingId = existing->properties()->id();
    inboxes->insert(existing);
    app->importAccount(
        a, inboxTask(QVariantMap{{"id", "given-id"}, {"download_dir", dir("parcels")}, {"auto_start", true}}),
        QSharedPointer<tavelamirra::SyncTask>(), false);
    std::shared_ptr<Core::CrateoInboxTask> task = inboxes->taskForAccount(a->id());
    ASSERT_TRUE(task);
    EXPECT_EQ(existingId, task->properties()->id());
    EXPECT_EQ(dir("parcels"), task->properties()->downloadDir());
    EXPECT_EQ(task->account(), a);
    EXPECT_FALSE(task->isActive());  // start was off

    // An account without packages has no task yet: one is made from the
    // given one.
    const Core::SAccount b = make(QStringLiteral("Plain"), QStringLiteral("https://plain.example"));
    app->importAccount(b, inboxTask(QVariantMap{{"id", "made-id"}, {"download_dir", dir("plain")}}),
                       QSharedPointer<tavelamirra::SyncTask>(), true);
    task = inboxes->taskForAccount(b->id());
    ASSERT_TRUE(task);
    EXPECT_EQ("made-id", task->properties()->id());
    EXPECT_EQ(dir("plain"), task->properties()->downloadDir());
    EXPECT_FALSE(task->isActive());  // the account offers no packages
}

TEST_F(ImportTest, SyncTasksMergedCreatedAndStarted) {
    const QVariantList selection{QVariantMap{{"remotedir", "/docs"}}};
    const struct {
        bool existing;
        bool start;
        QVariantList selection;
        bool autoStart;
        QString validation;
        bool started;
    } cases[] = {
        {false, true, selection, true, QString(), true},
        {true, true, selection, true, QString(), true},
        {true, false, selection, true, QString(), false},
        {true, true, QVariantList(), true, QString(), false},
        {true, true, selection, false, QString(), false},
        {true, true, selection, true, QStringLiteral("localdir is empty"), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString name = QStringLiteral("Sync %1").arg(n++);
        const Core::SAccount a = make(name, QStringLiteral("https://sync%1.example").arg(n));
        if (c.existing) sync->add(QVariantMap{{"id", "own-" + name}, {"account_id", a->id()}, {"localdir", "/keep"}});
        sync->validation = c.validation;
        sync->madeTasks.clear();
        sync->startedTasks.clear();
        const auto given = sync->make(QVariantMap{{"id", "given"},
                                                  {"account_id", "someone-else"},
                                                  {"stats_id", "st-1"},
                                                  {"remote_selection", c.selection},
                                                  {"auto_start", c.autoStart},
                                                  {"direction", "push"},
                                                  {"localdir", "/given/" + name}});
        app->importAccount(a, nullptr, given, c.start);
        const auto task = sync->findTaskForAccount(a->id());
        ASSERT_TRUE(task) << name.toStdString();
        const auto properties = sync->taskProperties(task);
        EXPECT_EQ(c.existing ? QStringList() : QStringList{properties->id()}, sync->madeTasks) << name.toStdString();
        if (c.existing) {
            EXPECT_EQ("own-" + name, properties->id());
        }
        EXPECT_EQ("/given/" + name, properties->localdir());
        EXPECT_EQ(a->id(), properties->accountId());
        EXPECT_NE("st-1", properties->value("stats_id").toString());
        EXPECT_EQ("push", properties->value("direction").toString());
        EXPECT_TRUE(sync->updatedTasks.contains(properties->id()));
        EXPECT_EQ(c.started ? QStringList{properties->id()} : QStringList(), sync->startedTasks) << name.toStdString();
        // The account can sync now, its own document kept.
        EXPECT_TRUE(a->supportsSync());
    }
}

// A sync whose local folder lies inside, holds or is another sync's is not
// imported: two syncs on nested folders would mix their server folders.
TEST_F(ImportTest, ASyncOnAFolderNestedWithAnothersIsNotImported) {
    sync->add(QVariantMap{{"id", "other"}, {"account_id", "acct-other"}, {"localdir", "/data/sync"}});
    const struct {
        const char* localdir;
        const char* refusal;
    } cases[] = {
        {"/data/sync/inner",
         "The local folder /data/sync/inner lies inside the local folder /data/sync of the sync of "
         "acct-other"},
        {"/data", "The local folder /data holds the local folder /data/sync of the sync of acct-other"},
        {"/data/sync/", "The local folder /data/sync is already the local folder of the sync of acct-other"},
        {"/data/sync2", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.localdir);
        const Core::SAccount a = make(QStringLiteral("Nested %1").arg(n), QStringLiteral("https://n%1.example").arg(n));
        ++n;
        sync->madeTasks.clear();
        sync->updatedTasks.clear();
        record();
        app->importAccount(a, nullptr, sync->make(QVariantMap{{"id", "given"}, {"localdir", c.localdir}}), true);
        if (!c.refusal) {
            EXPECT_EQ(1, sync->madeTasks.size());
            continue;
        }
        EXPECT_TRUE(sync->madeTasks.isEmpty());
        EXPECT_TRUE(sync->updatedTasks.isEmpty());
        EXPECT_FALSE(sync->findTaskForAccount(a->id()));
        // The account stays as its server described it: made able to sync,
        // it would be given a task of its own.
        EXPECT_FALSE(a->supportsSync());
        EXPECT_TRUE(logged(QStringLiteral("The sync of %1 was not imported: %2").arg(a->name(), c.refusal)));
    }
}

// The folders are compared as the file system reaches them: a link into
// another sync's folder, or a path through one, is that folder.
TEST_F(ImportTest, ASyncReachingAnothersFolderThroughALinkIsNotImported) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = QFileInfo(tmp.path()).canonicalFilePath();
    const QString first = root + QStringLiteral("/first");
    ASSERT_TRUE(QDir().mkpath(first + QStringLiteral("/A")));
    ASSERT_TRUE(QFile::link(first, root + QStringLiteral("/link")));
    ASSERT_TRUE(QFile::link(root, first + QStringLiteral("/up")));
    sync->add(QVariantMap{{"id", "other"}, {"account_id", "acct-other"}, {"localdir", first}});
    const struct {
        QString localdir;
        const char* how;  // how the refusal names the relation, or null
    } cases[] = {
        {root + QStringLiteral("/link/A"), "lies inside"}, {root + QStringLiteral("/link/new/B"), "lies inside"},
        {root + QStringLiteral("/link"), "is already"},    {first + QStringLiteral("/up"), "holds"},
        {root + QStringLiteral("/second"), nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.localdir.toStdString());
        const Core::SAccount a = make(QStringLiteral("Linked %1").arg(n), QStringLiteral("https://l%1.example").arg(n));
        ++n;
        sync->madeTasks.clear();
        record();
        app->importAccount(a, nullptr, sync->make(QVariantMap{{"id", "given"}, {"localdir", c.localdir}}), true);
        if (!c.how) {
            EXPECT_EQ(1, sync->madeTasks.size());
            continue;
        }
        EXPECT_TRUE(sync->madeTasks.isEmpty());
        EXPECT_TRUE(logged(QStringLiteral("The sync of %1 was not imported: The local folder %2 %3")
                               .arg(a->name(), c.localdir, QLatin1String(c.how))));
    }
}

TEST_F(ImportTest, SyncCapabilityJoinsTheAccountsOwnDocument) {
    const Core::SAccount a = make(QStringLiteral("Node"), QStringLiteral("https://node.example"));
    Core::NodeApiCaps caps;
    caps.fromVariantMap(QVariantMap{
        {"application", "node"},
        {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", "https://node.example/n"}}}},
        {"capabilities",
         QVariantList{QVariantMap{{"name", "sync"}, {"value", false}}, QVariantMap{{"name", "limit"}, {"value", 5}}}}});
    a->setNodeApiCaps(caps);
    app->importAccount(a, nullptr, sync->make(QVariantMap{{"id", "given"}}), false);
    EXPECT_TRUE(a->supportsSync());
    EXPECT_TRUE(a->supportsNodeApiV2());
    EXPECT_EQ(5, a->nodeApiCaps().capability("limit").toInt());
    EXPECT_EQ("node", a->nodeApiCaps().application());
    EXPECT_TRUE(a->properties()->nodeServices().contains("apis"));
}

TEST_F(ImportTest, SyncModuleNotReadySkipsOnlyTheSyncPart) {
    sync->initialized = false;
    const Core::SAccount a = make(QStringLiteral("Early"), QStringLiteral("https://early.example"), true);
    record();
    app->importAccount(a, inboxTask(QVariantMap{{"download_dir", dir("early")}}), sync->make(QVariantMap{{"id", "g"}}),
                       false);
    EXPECT_TRUE(logged(QStringLiteral("Sync module has not been initialized.")));
    EXPECT_TRUE(accounts->contains(a->id()));
    EXPECT_TRUE(inboxes->taskForAccount(a->id()));
    EXPECT_TRUE(sync->madeTasks.isEmpty());
    EXPECT_FALSE(a->supportsSync());
    // The links are refreshed once updates are on again.
    EXPECT_EQ("updates 1", shell->calls.value(shell->calls.size() - 2));
    EXPECT_TRUE(shell->calls.last().startsWith(QStringLiteral("inbox ")));
}

TEST_F(ImportTest, ValidationMessagesInOrder) {
    const Core::SAccount a = make(QStringLiteral("Acme"), QStringLiteral("https://acme.example"));
    accounts->insert(a);
    try {
        app->validateAccount(QStringLiteral("Acme"), QString(), QStringLiteral("ann"), QStringLiteral("pw"), QString(),
                             QString(), QString(), QStringLiteral("BASIC"), QString(), QString(), QString(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const Core::ApplicationException& e) {
        EXPECT_EQ(2, e.code());
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Accounts: Description is already taken.\nAccounts: ")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("\nAccounts: Server address"))) << e.message().toStdString();
    }
    // The edited account's own name is not taken.
    EXPECT_NO_THROW(app->validateAccount(QStringLiteral("Acme"), QStringLiteral("https://acme.example"),
                                         QStringLiteral("ann"), QStringLiteral("pw"), QString(), QString(), QString(),
                                         QStringLiteral("BASIC"), QString(), QString(), QString(), a));
    try {
        app->validateAccount(QStringLiteral("Fresh"), QString(), QStringLiteral("ann"), QStringLiteral("pw"), QString(),
                             QString(), QString(), QStringLiteral("BASIC"), QString(), QString(), QString(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const Core::ApplicationException& e) {
        EXPECT_FALSE(e.message().contains(QStringLiteral("already taken")));
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("\nAccounts: "))) << e.message().toStdString();
    }
}

}  // namespace
