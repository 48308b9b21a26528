// The package-inbox manager on the real data file and password store: rows
// without secrets and the passphrase back after a restart, tasks restarted
// by their stored state, the class a row asks for, tasks following their
// accounts' package service, rows of missing accounts removed once, and
// signals that are not doubled.
#include <QSignalSpy>

#include "CrateoServices.h"
#include "InboxTestSupport.h"
#include "qk/KVDatabase.h"
#include "qk/Keychain.h"

namespace {

using Core::CrateoInboxManager;
using Core::CrateoInboxTask;
using inboxtest::InboxFixture;

// Each test works on a manager that has loaded the fixture's files, and it can replace that
// manager with restart(). The helpers read the row store and the key chain directly, so a test
// sees what was really written and not what the manager holds in memory.
class InboxManager : public InboxFixture {
protected:
    // The empty feed is routed before initialize(), because loading can start stored tasks and a
    // started task asks the feed at once.
    void SetUp() override {
        InboxFixture::SetUp();
        serve({});
        manager = Core::getCrateoInboxManager();
        manager->initialize();
    }
    // The manager goes before the base fixture takes its surroundings down. The null check covers
    // a SetUp that ended before the manager was assigned, as GoogleTest calls TearDown in that
    // case too.
    void TearDown() override {
        if (manager) manager->shutdown();
        manager.reset();
        InboxFixture::TearDown();
    }
    // Shutdown and start-up of the program on the same files.
    void restart() {
        // Shutdown comes first, as it writes the rows that the new manager will read. The fixture
        // then drops its own shared pointers, which would otherwise keep the old objects alive
        // past releaseManagers().
        manager->shutdown();
        manager.reset();
        transfers.reset();
        accounts.reset();
        // Secrets are written in the background, so the restart waits here until the key chain
        // holds what the next load reads back.
        Qk::Core::Keychain::instance()->waitForBackground();
        Core::releaseManagers();
        accounts = Core::getAccountManager();
        accounts->loadAccounts();
        // The old account object is still held by this pointer, so its id can be read to find the
        // newly loaded object that replaces it.
        account = accounts->findById(account->id());
        transfers = Core::getTransferManager();
        transfers->setMaxConcurrent(0);
        manager = Core::getCrateoInboxManager();
        manager->initialize();
    }
    // A failed read and a missing row both give an empty map, which lets the tests use isEmpty()
    // for "no row left".
    static QVariantMap row(const QString& id) {
        QVariant value;
        if (Core::getKVDatabase()->get(CrateoInboxManager::kTable, id, value).code() != 0) return QVariantMap();
        return value.toMap();
    }
    // The function returns void because ASSERT_EQ needs that. A failed write marks the test as
    // failed but leaves this helper alone, not the calling test.
    static void putRow(const QString& id, const QVariantMap& values) {
        ASSERT_EQ(Core::getKVDatabase()->put(CrateoInboxManager::kTable, id, values).code(), 0);
    }
    // The key-chain entry under this program's name, "<none>" when absent.
    static QString keychain(const QString& id, const QString& field = "passphrase") {
        // Waiting first makes a write or removal requested just before visible to the look-up
        // below.
        Qk::Core::Keychain::instance()->waitForBackground();
        const QString name = QStringLiteral("Frame Test_crateo_inbox_%1_%2").arg(id, field);
        // The marker keeps an absent entry apart from one that holds an empty password.
        if (!Qk::Core::Keychain::instance()->hasPassword(name)) return QStringLiteral("<none>");
        QString text;
        Qk::Core::Keychain::instance()->readPassword(name, text);
        return text;
    }

    QSharedPointer<CrateoInboxManager> manager;
};

TEST_F(InboxManager, RowsCarryNoPassphraseAndItComesBackAfterARestart) {
    auto task = CrateoInboxManager::createTask(account);
    task->properties()->setValue("passphrase", "open sesame");
    // A stopped task is not started at load, so the restart below brings it back without a check
    // of the feed.
    task->properties()->setValue("state", "stopped");
    const QString id = task->id();
    manager->insert(task);

    EXPECT_FALSE(row(id).contains("passphrase"));
    EXPECT_EQ(row(id).value("account_id").toString(), account->id());
    EXPECT_EQ(keychain(id), "open sesame");
    EXPECT_EQ(manager->keychainId(id, "passphrase"), "Frame Test_crateo_inbox_" + id + "_passphrase");

    restart();
    auto back = manager->item(id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->properties()->passphrase(), "open sesame");
    // The pointers are compared: the task must hold the account object loaded by restart(), not an
    // equal copy or the old one.
    EXPECT_EQ(back->account(), account);
    EXPECT_EQ(manager->taskForAccount(account->id()), back);
    EXPECT_FALSE(manager->taskForAccount("someone-else"));
}

TEST_F(InboxManager, UsualApplicationNameLeavesThePrefixOut) {
    // The name is changed just while the manager is constructed. keychainId() is asked after it is
    // back to "Frame Test" and still gives no prefix, so the prefix is fixed at construction.
    QCoreApplication::setApplicationName("Tavela Didez");
    CrateoInboxManager plain(Core::getKVDatabase());
    QCoreApplication::setApplicationName("Frame Test");
    EXPECT_EQ(plain.keychainId("t1", "passphrase"), "crateo_inbox_t1_passphrase");
}

// Every stored state except "stopped" and "new" in the table starts the task again, "failed"
// included.
TEST_F(InboxManager, StoredStateDecidesWhatStartsAtLoad) {
    struct Case {
        const char* state;
        bool starts;
    } cases[] = {{"running", true}, {"checking", true}, {"initializing", true}, {"retrying", true},
                 {"failed", true},  {"stopped", false}, {"new", false}};
    QStringList ids;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("task-%1").arg(c.state);
        // The rows go into the store without the running manager knowing them, so they must also
        // survive its shutdown in restart().
        putRow(id, {{"id", id}, {"account_id", account->id()}, {"state", c.state}, {"name", "Inbox"}});
        ids << id;
    }
    // Recording begins before the restart, as the start lines counted below are logged while the
    // new manager loads.
    record();
    restart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        auto task = manager->item(QStringLiteral("task-%1").arg(c.state));
        ASSERT_TRUE(task);
        EXPECT_EQ(task->isTimerActive(), c.starts);
        // The state is compared for the resting tasks alone, since a started one has already moved
        // on from its stored state.
        if (!c.starts) {
            EXPECT_EQ(task->properties()->state(), c.state);
        }
    }
    EXPECT_EQ(count("Inbox task Exchange start"), 5);
    // The started ones checked the feed once each.
    ASSERT_TRUE(waitUntil([&]() { return inboxtest::InboxFixture::feedRequests() >= 5; }));
}

// The stored "inbox_type" is looked at first: "files" gives the files task even on a plain
// account, and "crateo" gives the package task even on a cloud account. Without it the kind of
// account decides, and an unknown type on a plain account ends as the package task.
TEST_F(InboxManager, InboxTypeOrTheAccountChoosesTheClass) {
    auto cloud = addAccount("Cloud", "https://acme.files.tavela.example", false);
    ASSERT_TRUE(cloud->isCloudAccount());
    struct Case {
        const char* id;
        QString accountId;
        const char* type;  // null: no "inbox_type"
        bool files;
    } cases[] = {
        {"c-none", cloud->id(), nullptr, true},     {"c-crateo", cloud->id(), "crateo", false},
        {"e-files", account->id(), "files", true},  {"e-none", account->id(), nullptr, false},
        {"e-other", account->id(), "other", false},
    };
    for (const Case& c : cases) {
        QVariantMap v{{"id", c.id}, {"account_id", c.accountId}, {"state", "stopped"}};
        // A null type leaves the key out of the row altogether, which is a different case from an
        // unknown value such as "other".
        if (c.type) v.insert("inbox_type", c.type);
        putRow(c.id, v);
    }
    restart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto task = manager->item(c.id);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->inherits("Core::FilesInboxTask"), c.files);
        // inherits() would accept a further subclass as well, so the exact class name is compared
        // too.
        EXPECT_EQ(QString(task->metaObject()->className()), c.files ? "Core::FilesInboxTask" : "Core::CrateoInboxTask");
    }
    EXPECT_TRUE(CrateoInboxManager::createTask(cloud)->inherits("Core::FilesInboxTask"));
    EXPECT_FALSE(CrateoInboxManager::createTask(account)->inherits("Core::FilesInboxTask"));
}

TEST_F(InboxManager, TasksFollowTheAccountsPackageService) {
    QStringList events;
    QObject::connect(manager.data(), &CrateoInboxManager::added, [&](QString id) { events << "added " + id; });
    QObject::connect(manager.data(), &CrateoInboxManager::willBeRemoved,
                     [&](QString id) { events << "willBeRemoved " + id; });
    QObject::connect(manager.data(), &CrateoInboxManager::removed, [&](QString id) { events << "removed " + id; });

    // A new account gets nothing until its package service is reported.
    auto later = addAccount("Later", "https://later.example.test", false);
    EXPECT_FALSE(manager->taskForAccount(later->id()));
    // The task is expected on the next line with no event loop run in between, so the manager must
    // react to the report directly.
    later->setCrateoServiceDiscovery(discovery());
    auto task = manager->taskForAccount(later->id());
    ASSERT_TRUE(task);
    const QString id = task->id();
    task->properties()->setValue("passphrase", "pp");
    // update() writes the changed secret to the key chain but must not announce the task a second
    // time, as the single "added" event shows.
    manager->update(task);
    EXPECT_EQ(keychain(id), "pp");
    EXPECT_EQ(events, QStringList({"added " + id}));

    // Losing the service removes the task, its secret and its row at once:
    // a program stopped before its next whole save finds no row left.
    events.clear();
    // A default-constructed discovery means that the account no longer offers the service.
    later->setCrateoServiceDiscovery(Core::CrateoServiceDiscovery());
    EXPECT_EQ(events, QStringList({"willBeRemoved " + id, "removed " + id}));
    EXPECT_FALSE(manager->taskForAccount(later->id()));
    EXPECT_EQ(keychain(id), "<none>");
    EXPECT_TRUE(row(id).isEmpty());
    // A whole save must not bring the removed row back, so the row is read again afterwards.
    ASSERT_EQ(manager->saveAll().code(), 0);
    EXPECT_TRUE(row(id).isEmpty());

    // Removing an account removes its task, and its row with it.
    auto own = CrateoInboxManager::createTask(account);
    manager->insert(own);
    ASSERT_FALSE(row(own->id()).isEmpty());
    events.clear();
    accounts->remove(account->id());
    EXPECT_EQ(events, QStringList({"willBeRemoved " + own->id(), "removed " + own->id()}));
    EXPECT_TRUE(row(own->id()).isEmpty());
    // Removing an unknown id is answered with 0 and is no error.
    EXPECT_EQ(manager->remove("not-there"), 0);
}

TEST_F(InboxManager, RowsOfMissingAccountsGoOnce) {
    putRow("orphan", {{"id", "orphan"}, {"account_id", "gone-account"}, {"name", "Old Inbox"}});
    putRow("kept", {{"id", "kept"}, {"account_id", account->id()}, {"state", "stopped"}});
    // The secret is stored under the name the manager builds for this id, so the clean-up of the
    // row has a key-chain entry to delete with it.
    ASSERT_EQ(Qk::Core::Keychain::instance()->writePassword("Frame Test_crateo_inbox_orphan_passphrase", "old").code(),
              0);
    record();
    restart();
    EXPECT_EQ(count("Could not find account gone-account for task Old Inbox (orphan)"), 1);
    EXPECT_FALSE(manager->contains("orphan"));
    EXPECT_TRUE(manager->contains("kept"));
    EXPECT_TRUE(row("orphan").isEmpty());
    EXPECT_EQ(keychain("orphan"), "<none>");

    // The earlier warning is cleared from the record, so the zero below speaks for the second
    // restart alone.
    lines.clear();
    restart();
    EXPECT_EQ(count("Could not find account"), 0);
    EXPECT_TRUE(manager->contains("kept"));
}

TEST_F(InboxManager, InsertingAgainDoesNotDoubleTheSignals) {
    auto task = CrateoInboxManager::createTask(account);
    manager->insert(task);
    manager->insert(task);
    // The spy is set up after both inserts, so it counts just the property change: a doubled
    // connection would give 2 here.
    QSignalSpy changed(manager.data(), &CrateoInboxManager::changed);
    task->properties()->setValue("skip_owner_packages", false);
    // This is an ASSERT because the next lines read the first signal, which must exist.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), task->id());
    EXPECT_EQ(changed.at(0).at(1).toString(), "skip_owner_packages");

    // After shutdown nothing reaches anyone, and every row is current.
    task->properties()->setValue("check_interval_seconds", 1200);
    manager->shutdown();
    // The interval change was made before the shutdown and was signalled too, so the spy is
    // emptied before the change that must go unheard.
    changed.clear();
    task->properties()->setValue("skip_owner_packages", true);
    EXPECT_EQ(changed.count(), 0);
    // Neither update() nor saveAll() was called for the new interval, so it is shutdown() that has
    // to leave it in the row.
    EXPECT_EQ(row(task->id()).value("check_interval_seconds").toInt(), 1200);
}

TEST_F(InboxManager, DefaultsAndTheLookUpsOthersAsk) {
    auto defaults = CrateoInboxManager::defaultProperties(account);
    EXPECT_EQ(defaults->accountId(), account->id());
    EXPECT_EQ(defaults->name(), "Exchange Inbox");
    EXPECT_TRUE(manager->isEmpty());

    EXPECT_FALSE(manager->hasTaskForAccount(account->id()));
    // -1 says that the account has no task, while 0 is the limit of a task that has its default
    // values.
    EXPECT_EQ(manager->pageLimitForAccount(account->id()), -1);
    auto task = CrateoInboxManager::createTask(account);
    manager->insert(task);
    EXPECT_TRUE(manager->hasTaskForAccount(account->id()));
    EXPECT_EQ(manager->pageLimitForAccount(account->id()), 0);
    EXPECT_EQ(manager->allProperties().size(), 1);
    EXPECT_EQ(manager->servicesForAccount(account), Core::getCrateoServices());
}

}  // namespace
