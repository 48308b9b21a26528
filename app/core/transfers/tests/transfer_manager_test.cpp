// The transfer manager on the real data file and password store: admission
// and its refusals (prompts answered by test receivers), the limit of
// active transfers, iteration tokens, what a restart restores, rows that
// cannot be used, pruning of removed transfers, activity, clean-up, secrets
// kept out of the rows and the log, the credential test after a failure,
// and save errors.
#include <QFile>
#include <QSignalSpy>

#include <atomic>
#include <thread>

#include "AccountManager.h"
#include "HeldSso.h"
#include "TransferManager.h"
#include "TransferTestSupport.h"
#include "model/Exceptions.h"
#include "qk/KVDatabase.h"
#include "qk/Keychain.h"

namespace {

using Core::Settings;
using Core::STransfer;
using Core::Transfer;
using Core::TransferManager;
using transfertest::WorkerFixture;

class TransferManagerTest : public WorkerFixture {
protected:
    void SetUp() override {
        WorkerFixture::SetUp();
        Settings::setDownloadsDefaultDir(local("downloads"));
        Settings::setDownloadsPromptForDir(false);
        scenario("");
        open();
    }
    void TearDown() override {
        manager.reset();
        WorkerFixture::TearDown();
    }
    // The manager of the process; its queue starts nothing unless a test
    // raises the limit.
    void open() {
        manager = Core::getTransferManager();
        manager->setMaxConcurrent(0);
    }
    // Shutdown and start-up of the program, on the same data file.
    void restart() {
        manager->close();
        manager.reset();
        Core::releaseManagers();
        Core::getAccountManager()->loadAccounts();
        open();
        ASSERT_EQ(manager->load().code(), 0);
    }

    static QVariantMap values(const QString& id, const QVariantMap& more = {}) {
        QVariantMap v{{"id", id},
                      {"operation", "push"},
                      {"host", "files.example.test"},
                      {"host_user", "bob"},
                      {"authentication_method", "public_key"},
                      {"source_root", "/data/src"},
                      {"destination_root", "/inbox"},
                      {"paths", QVariantList{QVariantMap{{"source", "report.pdf"}}}}};
        for (auto it = more.begin(); it != more.end(); ++it) v.insert(it.key(), it.value());
        return v;
    }
    static STransfer make(const QString& id, const QVariantMap& more = {}) {
        return std::make_shared<Transfer>(values(id, more));
    }
    // The stored row, or an invalid value.
    static QVariantMap row(const QString& id) {
        QVariant value;
        if (Core::getKVDatabase()->get(TransferManager::kTable, id, value).code() != 0) return QVariantMap();
        return value.toMap();
    }
    static bool hasRow(const QString& id) { return !row(id).isEmpty(); }
    static QByteArray dataFile() {
        QFile f(Core::kvDatabasePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QString keychainEntry(const QString& id, const QString& field) {
        QString text;
        Qk::Core::Keychain::instance()->waitForBackground();
        const QString name = QStringLiteral("Frame Test_transfer_%1_%2").arg(id, field);
        if (!Qk::Core::Keychain::instance()->hasPassword(name)) return QStringLiteral("<none>");
        Qk::Core::Keychain::instance()->readPassword(name, text);
        return text;
    }
    // Adds and answers with the refusal's text (empty when admitted).
    QString admit(const STransfer& t) {
        try {
            manager->addTransfer(t);
        } catch (const Core::ApplicationException& e) {
            EXPECT_EQ(e.code(), 2);
            return e.message();
        }
        return QString();
    }

    QSharedPointer<TransferManager> manager;
};

TEST_F(TransferManagerTest, AdmissionStepsAndTheirRefusals) {
    struct Case {
        const char* name;
        QVariantMap more;
        bool promptForDir;
        const char* folder;  // answers, null: left untouched
        const char* passphrase;
        const char* password;
        const char* refusal;  // empty: admitted
        const char* prompts;  // the prompts shown, in order
    } cases[] = {
        {"no host", {{"host", ""}}, false, nullptr, nullptr, nullptr, "Host is empty.", ""},
        {"no user", {{"host_user", ""}}, false, nullptr, nullptr, nullptr, "User is empty.", ""},
        {"password answered",
         {{"authentication_method", "password"}},
         false,
         nullptr,
         nullptr,
         "pw-typed",
         "",
         "password"},
        {"password cancelled",
         {{"authentication_method", "password"}},
         false,
         nullptr,
         nullptr,
         nullptr,
         "Password required but none given.",
         "password"},
        {"password given",
         {{"authentication_method", "password"}, {"host_password", "pw-1"}},
         false,
         nullptr,
         nullptr,
         nullptr,
         "",
         ""},
        {"folder cancelled",
         {{"operation", "pull"}, {"destination_root", ""}},
         true,
         nullptr,
         nullptr,
         nullptr,
         "Choose folder dialog was cancelled.  Transfer report.pdf, will not proceed.",
         "folder"},
        {"folder answered",
         {{"operation", "pull"}, {"destination_root", ""}},
         true,
         "/picked",
         nullptr,
         nullptr,
         "",
         "folder"},
        {"upload passphrase cancelled",
         {{"content_protection", true}},
         false,
         nullptr,
         nullptr,
         nullptr,
         "Passphrase required but none given.",
         "passphrase"},
        {"upload passphrase answered",
         {{"content_protection", true}},
         false,
         nullptr,
         "secret words",
         nullptr,
         "",
         "passphrase"},
        {"download passphrase cancelled",
         {{"content_protection", true}, {"operation", "pull"}},
         false,
         nullptr,
         nullptr,
         nullptr,
         "",
         "passphrase"},
        {"no dialogs, passphrase",
         {{"content_protection", true}, {"allow_dialogs", false}},
         false,
         nullptr,
         nullptr,
         nullptr,
         "(Allow Dialogs = false) Passphrase required but none given.",
         ""},
        {"no dialogs, password",
         {{"authentication_method", "password"}, {"allow_dialogs", false}},
         false,
         nullptr,
         nullptr,
         nullptr,
         "(Allow Dialogs = false) User/Password is empty.",
         ""},
        // Only a transfer that arrives as "new" is asked anything.
        {"arrives running",
         {{"authentication_method", "password"}, {"state", "running"}},
         false,
         nullptr,
         nullptr,
         nullptr,
         "",
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        Settings::setDownloadsPromptForDir(c.promptForDir);
        const QString id = QStringLiteral("t%1").arg(++n, 2, 10, QLatin1Char('0'));
        STransfer t = make(id, c.more);
        QStringList prompts;
        QObject context;
        QObject::connect(manager.data(), &TransferManager::downloadsFolderRequired, &context, [&](STransfer asked) {
            prompts << "folder";
            if (c.folder) asked->properties()->setDestinationRoot(c.folder);
        });
        QObject::connect(manager.data(), &TransferManager::passphraseRequired, &context, [&](STransfer asked) {
            prompts << "passphrase";
            if (c.passphrase) asked->properties()->setPassphrase(c.passphrase);
        });
        QObject::connect(manager.data(), &TransferManager::authenticationRequired, &context, [&](STransfer asked) {
            prompts << "password";
            if (c.password) asked->properties()->setHostPassword(c.password);
        });
        QSignalSpy added(manager.data(), &TransferManager::transferAdded);

        EXPECT_EQ(admit(t), c.refusal) << c.name;
        EXPECT_EQ(prompts.join(','), c.prompts) << c.name;
        const bool admitted = QString(c.refusal).isEmpty();
        EXPECT_EQ(manager->contains(id), admitted) << c.name;
        EXPECT_EQ(hasRow(id), admitted) << c.name;
        EXPECT_EQ(added.count(), admitted ? 1 : 0) << c.name;
        if (admitted) {
            EXPECT_EQ(t->state(), "queued") << c.name;
        }
    }
    // What the answers and the completion steps left in the records.
    EXPECT_EQ(manager->item("t03")->properties()->hostPassword(), "pw-typed");
    EXPECT_EQ(keychainEntry("t03", "host_password"), "pw-typed");
    EXPECT_EQ(manager->item("t07")->properties()->destinationRoot(), "/picked");
    EXPECT_EQ(keychainEntry("t09", "passphrase"), "secret words");
    EXPECT_EQ(manager->item("t05")->properties()->dataFolder(), dataRoot() + "/filelists/frame test-t05");
    EXPECT_THROW(manager->addTransfer(STransfer()), Core::InternalException);

    // A download without a folder prompt takes the default folder.
    STransfer download = make("dl", {{"operation", "pull"}, {"destination_root", "/elsewhere"}});
    EXPECT_EQ(admit(download), "");
    EXPECT_EQ(download->properties()->destinationRoot(), local("downloads"));
}

TEST_F(TransferManagerTest, TheAccountOfTheHostLendsItsPasswordAndProtection) {
    auto accounts = Core::getAccountManager();
    accounts->loadAccounts();
    Core::SAccount account =
        Core::AccountManager::createAccount("Work", "https://files.example.test", "bob", "acct-pw");
    account->properties()->setValue("file_encryption_enabled", true);
    accounts->insert(account);
    ASSERT_TRUE(accounts->findById(account->id()));

    struct Case {
        const char* id;
        QVariantMap more;
        const char* refusal;
        int passwordPrompts;
        const char* password;
    } cases[] = {
        // The host's account has the transfer's user: its password, no prompt.
        {"h1", {}, "", 0, "acct-pw"},
        // Another user of the same host is asked.
        {"h2", {{"host_user", "carol"}}, "Password required but none given.", 1, ""},
        // Without dialogs the account's password is not taken.
        {"h3", {{"allow_dialogs", false}}, "(Allow Dialogs = false) User/Password is empty.", 0, ""},
        // Another host has no account.
        {"h4", {{"host", "other.example.test"}}, "Password required but none given.", 1, ""},
    };
    for (const Case& c : cases) {
        QVariantMap more{{"authentication_method", "password"}, {"operation", "pull"}};
        for (auto it = c.more.begin(); it != c.more.end(); ++it) more.insert(it.key(), it.value());
        STransfer t = make(c.id, more);
        QSignalSpy asked(manager.data(), &TransferManager::authenticationRequired);
        EXPECT_EQ(admit(t), c.refusal) << c.id;
        EXPECT_EQ(asked.count(), c.passwordPrompts) << c.id;
        EXPECT_EQ(t->properties()->hostPassword(), c.password) << c.id;
    }
    // The account's file encryption turns content protection on.
    EXPECT_TRUE(manager->item("h1")->properties()->contentProtection());

    // At start-up a stored transfer without password takes the account's.
    auto db = Core::getKVDatabase();
    db->put(TransferManager::kTable, "h5", values("h5", {{"state", "failed"}, {"operation", "pull"}}));
    db->put(TransferManager::kTable, "h6",
            values("h6", {{"state", "failed"}, {"operation", "pull"}, {"host_user", "carol"}}));
    restart();
    EXPECT_EQ(manager->item("h5")->properties()->hostPassword(), "acct-pw");
    EXPECT_EQ(manager->item("h6")->properties()->hostPassword(), "");
}

// A signed-on account's user comes from the sign-on lookup, which may ask
// the server: a transfer added on the GUI thread is matched against the user
// a lookup on another thread learned.
TEST_F(TransferManagerTest, ASignedOnAccountLendsItsPasswordWithoutAskingTheProvider) {
    auto held = std::make_shared<HeldSso>();
    Core::setSsoAdapter(held);
    auto accounts = Core::getAccountManager();
    accounts->loadAccounts();
    Core::SAccount account = Core::AccountManager::createAccount("Cloud", "https://files.example.test", "", "");
    ASSERT_EQ(account->properties()->authenticationType(), "OAUTH");
    account->properties()->setPassword("acct-pw");
    accounts->insert(account);
    const QVariantMap more{{"authentication_method", "password"}, {"operation", "pull"}, {"host_user", held->user}};
    // Before any lookup the user is not known: the password is asked for.
    EXPECT_EQ(admit(make("s1", more)), "Password required but none given.");

    const QVariantMap values = account->properties()->values();
    std::atomic<bool> looked{false};
    std::thread lookup([&] {
        Core::AccountProperties(values).effectiveUser();
        looked = true;
    });
    while (!looked.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    lookup.join();
    STransfer lent = make("s2", more);
    EXPECT_EQ(admit(lent), "");
    EXPECT_EQ(lent->properties()->hostPassword(), "acct-pw");
    EXPECT_EQ(held->calls(), 1);
    EXPECT_EQ(held->onMainThread(), 0);
    EXPECT_EQ(held->served(), 1);
    Core::setSsoAdapter(nullptr);
}

TEST_F(TransferManagerTest, FiveHundredActiveTransfersRefuseTheNext) {
    for (int i = 0; i < 500; ++i) ASSERT_EQ(admit(make(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0')))), "");
    EXPECT_EQ(manager->activeCount(), 500);
    EXPECT_EQ(admit(make("b-next")), "Max Active Transfers reached. Transfer can not be added");
    EXPECT_FALSE(hasRow("b-next"));
    // A transfer that arrives removed is still kept.
    EXPECT_EQ(admit(make("b-removed", {{"state", "removed"}})), "");
    EXPECT_TRUE(manager->contains("b-removed"));
    // A finished one is not active: one slot more for the next.
    manager->item("a000")->properties()->setState("finished");
    EXPECT_EQ(admit(make("b-next")), "");
}

TEST_F(TransferManagerTest, IterationTokensGrowArePersistedAndDriveActivity) {
    ASSERT_EQ(admit(make("x1", {{"app_id", "web"}})), "");
    ASSERT_EQ(admit(make("x2", {{"app_id", "web"}})), "");
    ASSERT_EQ(admit(make("x3", {{"app_id", "shell"}})), "");
    const quint64 afterAdding = manager->iterationToken();
    EXPECT_EQ(afterAdding, 3u);  // each one's change to "queued"
    EXPECT_EQ(row("x3").value("iteration_token").toULongLong(), 3u);
    EXPECT_EQ(manager->nextIterationToken(), 4u);

    manager->item("x1")->properties()->setState("running");
    manager->item("x2")->properties()->setState("stopped");
    EXPECT_EQ(manager->iterationToken(), 5u);
    EXPECT_EQ(Settings::getTransfersIterationToken(), 5u);
    manager->remove("x3");

    auto ids = [](const QList<STransfer>& list) {
        QStringList out;
        for (const STransfer& t : list) out << t->id();
        return out;
    };
    EXPECT_EQ(ids(manager->activity(QString(), 0)), (QStringList{"x1", "x2"}));
    EXPECT_EQ(ids(manager->activity("web", 0)), (QStringList{"x1", "x2"}));
    // Since a token: everything stamped from then on, removed ones too, and
    // every running one.
    EXPECT_EQ(ids(manager->activity(QString(), 5)), (QStringList{"x1", "x2", "x3"}));
    EXPECT_EQ(ids(manager->activity(QString(), 6)), (QStringList{"x1", "x3"}));
    EXPECT_EQ(ids(manager->activity("shell", 6)), (QStringList{"x3"}));

    // The tokens keep growing across a restart.
    const quint64 last = manager->iterationToken();
    restart();
    EXPECT_GE(manager->iterationToken(), last);
    manager->item("x2")->properties()->setState("queued");
    EXPECT_GT(manager->item("x2")->properties()->iterationToken(), last);
}

TEST_F(TransferManagerTest, RestartRestoresByStoredState) {
    struct Case {
        const char* stored;
        const char* restored;
    } cases[] = {
        {"finished", "finished"}, {"stopped", "stopped"},     {"removed", "removed"},
        {"failed", "queued"},     {"running", "queued"},      {"queued", "queued"},
        {"retrying", "queued"},   {"initializing", "queued"}, {"stopping", "queued"},
    };
    auto db = Core::getKVDatabase();
    ASSERT_EQ(db->createTable(TransferManager::kTable).code(), 0);
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("r%1").arg(n++);
        ASSERT_EQ(db->put(TransferManager::kTable, id, values(id, {{"state", c.stored}})).code(), 0);
    }
    record();
    restart();
    n = 0;
    for (const Case& c : cases) {
        STransfer t = manager->item(QStringLiteral("r%1").arg(n++));
        ASSERT_TRUE(t) << c.stored;
        EXPECT_EQ(t->state(), c.restored) << c.stored;
        EXPECT_EQ(row(t->id()).value("state").toString(), c.restored) << c.stored;
    }
    EXPECT_EQ(manager->removedTransfers().size(), 1);
}

TEST_F(TransferManagerTest, UnusableRowsAreSkippedAndTheRestLoads) {
    auto db = Core::getKVDatabase();
    ASSERT_EQ(db->createTable(TransferManager::kTable).code(), 0);
    db->put(TransferManager::kTable, "a-external", values("a-external", {{"type", "external"}}));
    db->put(TransferManager::kTable, "b-unknown", values("b-unknown", {{"type", "teleport"}}));
    db->put(TransferManager::kTable, "c-list", QVariantList{1, 2});
    db->put(TransferManager::kTable, "d-text", QString("not a record"));
    // Stored "new": admitted like a new transfer, and the password prompt
    // finds nobody to answer it.
    db->put(TransferManager::kTable, "e-prompt",
            values("e-prompt", {{"state", "new"}, {"authentication_method", "password"}}));
    db->put(TransferManager::kTable, "f-good", values("f-good", {{"state", "failed"}}));
    db->put(TransferManager::kTable, "g-good", values("g-good", {{"state", "finished"}}));
    record();
    restart();
    EXPECT_EQ(manager->keys(), (QList<QString>{"f-good", "g-good"}));
    EXPECT_TRUE(logged("Skipping transfer a-external of type external"));
    EXPECT_TRUE(logged("Skipping transfer b-unknown: Transfer has undefined type"));
    EXPECT_TRUE(logged("Unexpected type"));
    EXPECT_TRUE(logged("Transfer e-prompt not restored: Password required but none given."));
    // Skipped rows stay in the table for a program that knows them.
    EXPECT_TRUE(hasRow("a-external"));
    EXPECT_TRUE(hasRow("e-prompt"));

    // A row type registered by another part of the program is rebuilt.
    int built = 0;
    TransferManager::registerTransferType("teleport", [&](const QVariantMap& v) {
        ++built;
        return std::make_shared<Transfer>(v);
    });
    restart();
    TransferManager::registerTransferType("teleport", nullptr);
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(manager->contains("b-unknown"));
}

TEST_F(TransferManagerTest, RemovedBeyondAHundredAreDeletedOldestFirst) {
    for (int i = 0; i < 101; ++i) ASSERT_EQ(admit(make(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')))), "");
    // Removed in the reverse order of their ids: the oldest removed is p100.
    QSignalSpy removed(manager.data(), &TransferManager::transferRemoved);
    for (int i = 100; i >= 1; --i) manager->remove(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')));
    EXPECT_EQ(removed.count(), 100);
    EXPECT_EQ(manager->removedTransfers().size(), 100);
    EXPECT_EQ(row("p100").value("state").toString(), "removed");

    manager->remove("p000");
    EXPECT_EQ(manager->removedTransfers().size(), 100);
    EXPECT_FALSE(hasRow("p100"));
    EXPECT_FALSE(manager->contains("p100"));
    EXPECT_EQ(row("p099").value("state").toString(), "removed");
    EXPECT_EQ(row("p000").value("state").toString(), "removed");

    // After a restart the order is still the order of removal.
    restart();
    EXPECT_EQ(manager->removedTransfers().size(), 100);
    EXPECT_EQ(manager->removedTransfers().first()->id(), "p099");
    ASSERT_EQ(admit(make("q-last")), "");
    manager->remove("q-last");
    EXPECT_FALSE(hasRow("p099"));
    EXPECT_TRUE(hasRow("p098"));
    EXPECT_EQ(manager->remove("no-such-id"), 0);
}

// With the history of removed transfers full, a remove deletes the oldest
// removed row and writes the removed one's: the other rows are not written
// again (a change kept in memory only stays there).
TEST_F(TransferManagerTest, ARemovePastTheHistoryWritesOnlyTheRowsItChanges) {
    for (int i = 0; i < 101; ++i) ASSERT_EQ(admit(make(QStringLiteral("h%1").arg(i, 3, 10, QLatin1Char('0')))), "");
    ASSERT_EQ(admit(make("other")), "");
    for (int i = 0; i < 100; ++i) manager->remove(QStringLiteral("h%1").arg(i, 3, 10, QLatin1Char('0')));
    ASSERT_EQ(manager->removedTransfers().size(), 100);
    manager->item("other")->properties()->setValue("note", "in memory only");
    manager->item("h099")->properties()->setValue("note", "in memory only");

    manager->remove("h100");
    EXPECT_FALSE(hasRow("h000"));
    EXPECT_EQ(row("h100").value("state").toString(), "removed");
    EXPECT_FALSE(row("other").contains("note"));
    EXPECT_FALSE(row("h099").contains("note"));
    EXPECT_EQ(manager->removedTransfers().size(), 100);
}

TEST_F(TransferManagerTest, CleanUpRemovesEndedAndNewTransfersOnly) {
    const QStringList states{"new", "stopped", "finished", "failed", "queued", "running", "retrying"};
    for (const QString& s : states) {
        ASSERT_EQ(admit(make("c-" + s)), "");
        manager->item("c-" + s)->properties()->setState(s);
    }
    manager->cleanUp();
    for (const QString& s : states) {
        const bool gone = s == "new" || s == "stopped" || s == "finished" || s == "failed";
        EXPECT_EQ(manager->item("c-" + s)->state(), gone ? "removed" : s) << s.toStdString();
        EXPECT_EQ(row("c-" + s).value("state").toString(), gone ? "removed" : s) << s.toStdString();
    }
    EXPECT_EQ(manager->removedTransfers().size(), 4);
}

TEST_F(TransferManagerTest, SecretsStayOutOfRowsAndLogsAndSurviveARestart) {
    const QString longToken = "Bearer " + QString(3000, QLatin1Char('t')) + "-end";
    record();
    STransfer t = make("s1", {{"authentication_method", "password"},
                              {"host_password", "pw-secret-1"},
                              {"content_protection", true},
                              {"passphrase", "phrase-secret-2"},
                              {"token", longToken},
                              {"input", "drex://bob:url-secret-3@files.example.test/inbox"}});
    ASSERT_EQ(admit(t), "");
    const QVariantMap stored = row("s1");
    for (const char* key : {"host_password", "passphrase", "token"}) EXPECT_FALSE(stored.contains(key)) << key;
    EXPECT_TRUE(stored.contains("token_protected"));
    EXPECT_EQ(stored.value("input").toString(), "drex://bob@files.example.test/inbox");
    EXPECT_EQ(keychainEntry("s1", "host_password"), "pw-secret-1");
    EXPECT_EQ(keychainEntry("s1", "passphrase"), "phrase-secret-2");
    EXPECT_EQ(keychainEntry("s1", "token"), "<none>");

    restart();
    for (const char* secret : {"pw-secret-1", "phrase-secret-2", "url-secret-3", "tttttttttttttttt-end"}) {
        EXPECT_FALSE(dataFile().contains(secret)) << secret;
        EXPECT_FALSE(logged(secret)) << secret;
    }
    STransfer back = manager->item("s1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->properties()->token(), longToken);
    EXPECT_EQ(back->properties()->hostPassword(), "pw-secret-1");
    EXPECT_EQ(back->properties()->passphrase(), "phrase-secret-2");
    EXPECT_EQ(back->state(), "queued");
}

TEST_F(TransferManagerTest, ProtectedUploadBackWithoutItsPassphraseIsAskedOrRefused) {
    auto db = Core::getKVDatabase();
    ASSERT_EQ(db->createTable(TransferManager::kTable).code(), 0);
    db->put(TransferManager::kTable, "u1", values("u1", {{"state", "failed"}, {"content_protection", true}}));
    db->put(TransferManager::kTable, "u2",
            values("u2", {{"state", "failed"}, {"content_protection", true}, {"allow_dialogs", false}}));
    manager->close();
    manager.reset();
    Core::releaseManagers();
    open();
    QStringList asked;
    QObject::connect(manager.data(), &TransferManager::passphraseRequired, [&](STransfer t) {
        asked << t->id();
        t->properties()->setPassphrase("typed again");
    });
    record();
    ASSERT_EQ(manager->load().code(), 0);
    EXPECT_EQ(asked, QStringList{"u1"});
    EXPECT_EQ(manager->keys(), QList<QString>{"u1"});
    EXPECT_EQ(manager->item("u1")->properties()->passphrase(), "typed again");
    EXPECT_TRUE(logged("Transfer u2 not restored: (Allow Dialogs = false) Passphrase required but none given."));
}

TEST_F(TransferManagerTest, CredentialTestFollowsOnlyAuthenticationFailures) {
    struct Case {
        int code;
        const char* method;
        bool retryEnabled;
        bool tested;
    } cases[] = {
        {19, "password", true, true},  {37, "password", true, true},    {13, "password", true, false},
        {41, "password", true, false}, {19, "public_key", true, false}, {19, "password", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        Settings::setRetryEnable(c.retryEnabled);
        STransfer t =
            make(QStringLiteral("k%1").arg(n++), {{"authentication_method", c.method}, {"host_password", "pw-1"}});
        ASSERT_EQ(admit(t), "");
        QSignalSpy results(t.get(), &Transfer::testCredentialsResult);
        t->setFailed(c.code, "failed");
        if (c.tested) {
            // The stand-in accepts the password: the transfer is queued again.
            ASSERT_TRUE(waitUntil([&]() { return results.count() == 1; })) << c.code;
            EXPECT_TRUE(results.at(0).at(0).toBool());
            EXPECT_EQ(t->state(), "queued");
        } else {
            EXPECT_TRUE(t->canRetryCredAttempt()) << c.code;
            EXPECT_EQ(t->state(), "failed") << c.code;
        }
    }
    // The tests are attempts: after three the transfer stays failed.
    Settings::setRetryEnable(true);
    STransfer t = make("k-loop", {{"authentication_method", "password"}, {"host_password", "pw-1"}});
    ASSERT_EQ(admit(t), "");
    QSignalSpy results(t.get(), &Transfer::testCredentialsResult);
    for (int i = 0; i < 4; ++i) {
        t->properties()->setState("running");
        t->setFailed(19, "refused");
        if (i < 3) {
            ASSERT_TRUE(waitUntil([&]() { return results.count() == i + 1; }));
        }
    }
    EXPECT_EQ(results.count(), 3);
    EXPECT_EQ(t->state(), "failed");
    EXPECT_FALSE(t->canRetryCredAttempt());
}

TEST_F(TransferManagerTest, RefusedCredentialsFailAndAskForAPassword) {
    STransfer t = make("w1", {{"authentication_method", "password"}, {"host_password", "wrong"}});
    ASSERT_EQ(admit(t), "");
    QSignalSpy asked(manager.data(), &TransferManager::authenticationRequired);
    QSignalSpy results(t.get(), &Transfer::testCredentialsResult);
    t->setFailed(19, "refused");
    ASSERT_TRUE(waitUntil([&]() { return results.count() == 1; }));
    EXPECT_FALSE(results.at(0).at(0).toBool());
    EXPECT_EQ(t->state(), "failed");
    EXPECT_EQ(t->properties()->errorMessage(), "Authentication failed.");
    EXPECT_EQ(asked.count(), 1);
}

TEST_F(TransferManagerTest, FinishedTransfersGoAtOnceInRemoveModeComplete) {
    Settings::setTransfersRemoveMode(Settings::RemoveOnComplete);
    ASSERT_EQ(admit(make("m1")), "");
    QStringList order;
    QObject::connect(manager.data(), &TransferManager::transferCompleted, [&](QString) { order << "completed"; });
    QObject::connect(manager.data(), &TransferManager::transferStatusChanged,
                     [&](QString, QString state) { order << "status " + state; });
    QObject::connect(manager.data(), &TransferManager::transferRemoved, [&](QString) { order << "removed"; });
    manager->item("m1")->properties()->setState("finished");
    EXPECT_EQ(order, (QStringList{"completed", "status finished", "status removed", "removed"}));
    EXPECT_EQ(row("m1").value("state").toString(), "removed");
}

TEST_F(TransferManagerTest, SaveErrorsAreLoggedAndReported) {
    ASSERT_EQ(admit(make("e1")), "");
    QSignalSpy failed(manager.data(), &TransferManager::saveFailed);
    record();
    ASSERT_EQ(Core::getKVDatabase()->dropTable(TransferManager::kTable).code(), 0);
    manager->item("e1")->properties()->setState("stopped");
    ASSERT_GE(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), "e1");
    EXPECT_TRUE(logged("Could not save transfer e1"));
    EXPECT_NE(manager->saveAll().code(), 0);
    EXPECT_EQ(failed.last().at(0).toString(), "");
}

}  // namespace
