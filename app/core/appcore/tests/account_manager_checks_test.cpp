// The account manager's background checks on real threads under the Qt
// event loop: the refusals in their order, the limit of nine, one check per
// account, cancelling, the results copied into the account, and shutdown.
// Checks wait on a gate the test opens, so nothing depends on timing.
#include <QElapsedTimer>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>

#include <atomic>
#include <memory>

#include "AccountManager.h"
#include "AccountManagerFixture.h"

namespace {

using Core::AccountCheck;
using Core::AccountManager;
using Core::SAccount;

constexpr int kGenerousMs = 60000;

// Checks wait here until the test opens it; whatever happens, the gate is
// opened wide at the end so no thread stays blocked.
struct Gate {
    ~Gate() { open.release(1000); }
    std::function<QString(const QString&)> body(const QString& result = QString()) {
        return [this, result](const QString&) {
            open.acquire();
            return result;
        };
    }
    QSemaphore open;
};

// Runs the event loop until done answers true; false after a generous bound.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > kGenerousMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

class AccountChecksTest : public AccountManagerTest {
protected:
    // Lets the queued finished() calls in until no check runs any more.
    bool drained(AccountManager& manager) {
        const bool done = waitFor([&] { return manager.runningChecks() == 0; });
        QCoreApplication::processEvents();
        return done;
    }
};

TEST_F(AccountChecksTest, ACheckThatCannotStartSaysWhyInTheOrderOfTheRules) {
    struct Case {
        const char* what;
        std::function<void(SAccount&)> set;
        QString expected;  // "%id" stands for the account's id
        // Found on the check's own thread (the sign-on library may ask the
        // provider), so the check starts and ends with the error.
        bool onThread = false;
    };
    auto clear = [](const char* key) {
        return [key](SAccount& a) { a->properties()->setValue(QString::fromLatin1(key), QString()); };
    };
    const Case cases[] = {
        {"no id before anything else",
         [](SAccount& a) {
             a->properties()->setValue("host", QString());
             a->properties()->setValue("id", QString());
         },
         "Account name(Work) has no id."},
        {"no host before no user",
         [](SAccount& a) {
             a->properties()->setValue("host", QString());
             a->properties()->setValue("user", QString());
         },
         "Account name(Work) id(%id) has empty host"},
        {"no authentication type", clear("authentication_type"),
         "Account name(Work) id(%id) has empty authentication type"},
        {"BASIC without user before password",
         [](SAccount& a) {
             a->properties()->setValue("user", QString());
             a->properties()->setValue("password", QString());
         },
         "Account name(Work) id(%id) has empty user"},
        {"BASIC without password", clear("password"), "Account name(Work) id(%id) has empty password"},
        {"OAUTH without token", [](SAccount& a) { a->properties()->setAuthenticationType("OAUTH"); },
         "Account name(Work) id(%id) has empty authentication token", true},
    };
    auto manager = makeManager();
    manager->loadAccounts();
    manager->setCheckBody([](const QString&) { return QString(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SAccount account = AccountManager::createAccount("Work", "https://files.example.com", "ann", "pw");
        const QString id = account->id();
        c.set(account);
        QSignalSpy servicesError(manager.get(), &AccountManager::queryAccountServicesError);
        QSignalSpy storageError(manager.get(), &AccountManager::queryAccountStorageError);
        // One check of an account runs at a time: the second is asked once
        // the first has ended.
        manager->queryAccountServices(account);
        if (c.onThread) {
            ASSERT_TRUE(drained(*manager));
        }
        manager->queryAccountStorage(account);
        if (c.onThread) {
            ASSERT_TRUE(drained(*manager));
        }
        EXPECT_EQ(manager->runningChecks(), 0);
        ASSERT_EQ(servicesError.count(), 1);
        ASSERT_EQ(storageError.count(), 1);
        QString expected = c.expected;
        expected.replace("%id", id);
        EXPECT_EQ(servicesError.at(0).at(1).toString(), expected);
        EXPECT_EQ(storageError.at(0).at(1).toString(), expected);
    }
}

TEST_F(AccountChecksTest, AnOAuthCheckUsesTheTokenOfTheAccountId) {
    auto manager = makeManager();
    Gate gate;
    manager->setCheckBody(gate.body());
    SAccount account = AccountManager::createAccount("Work", "https://files.example.com", "", "");
    sso->tokens.insert(account->id(), "token-of-id");
    QSignalSpy finished(manager.get(), &AccountManager::queryAccountStorageFinished);
    manager->queryAccountStorage(account);
    EXPECT_EQ(manager->runningChecks(), 1);
    gate.open.release();
    ASSERT_TRUE(drained(*manager));
    EXPECT_EQ(sso->refreshed, QStringList{account->id()});
    // Tested before it was ever added, as the account wizard does.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(manager->contains(account->id()));
}

TEST_F(AccountChecksTest, ASignedOnAccountsTokenIsReadOnTheChecksThreadOnly) {
    SAccount account = AccountManager::createAccount("Work", "https://files.example.com", "", "");
    account->properties()->setAuthenticationType("OAUTH");
    sso->tokens.insert(account->id(), "token-of-id");
    std::unique_ptr<AccountCheck> check(Core::createAccountCheck(AccountCheck::Kind::Storage, account->values()));
    // Made on the main thread: the sign-on library was not asked.
    EXPECT_TRUE(sso->refreshed.isEmpty());
    EXPECT_EQ(check->ssoToken(), QString());
    QThread* asker = nullptr;
    check->setBody([&asker](const QString&) {
        asker = QThread::currentThread();
        return QString();
    });
    check->start();
    ASSERT_TRUE(check->wait(kGenerousMs));
    EXPECT_EQ(sso->refreshed, QStringList{account->id()});
    EXPECT_EQ(check->ssoToken(), "token-of-id");
    EXPECT_EQ(asker, check.get());
    EXPECT_EQ(check->errorString(), QString());
}

TEST_F(AccountChecksTest, NineChecksRunAndTheTenthIsRefused) {
    auto manager = makeManager();
    manager->loadAccounts();
    Gate gate;
    manager->setCheckBody(gate.body());
    QList<SAccount> accounts;
    for (int i = 0; i < 10; ++i)
        accounts.append(add(*manager, QStringLiteral("A%1").arg(i), QStringLiteral("https://h%1.example.com").arg(i)));
    Signals seen(*manager);
    QSignalSpy finished(manager.get(), &AccountManager::queryAccountStorageFinished);
    QSignalSpy refused(manager.get(), &AccountManager::queryAccountStorageError);

    for (int i = 0; i < 9; ++i) manager->queryAccountStorage(accounts.at(i));
    EXPECT_EQ(manager->runningChecks(), 9);
    EXPECT_EQ(refused.count(), 0);
    manager->queryAccountStorage(accounts.at(9));
    EXPECT_EQ(manager->runningChecks(), 9);
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.at(0).at(0).toString(), accounts.at(9)->id());
    EXPECT_EQ(refused.at(0).at(1).toString(), "Max threads reached.");

    gate.open.release(9);
    ASSERT_TRUE(drained(*manager));
    EXPECT_EQ(finished.count(), 9);
    // Once they ended, the refused account can be checked.
    manager->queryAccountStorage(accounts.at(9));
    EXPECT_EQ(manager->runningChecks(), 1);
    gate.open.release();
    ASSERT_TRUE(drained(*manager));
    EXPECT_EQ(finished.count(), 10);
    EXPECT_EQ(refused.count(), 1);
}

TEST_F(AccountChecksTest, ASecondCheckOfARunningAccountStartsNothingAndSaysNothing) {
    auto manager = makeManager();
    manager->loadAccounts();
    Gate gate;
    manager->setCheckBody(gate.body("Storage validation failed. no such root"));
    SAccount account = add(*manager, "Work", "https://files.example.com");
    Signals seen(*manager);
    manager->queryAccountStorage(account);
    manager->queryAccountStorage(account);
    manager->queryAccountServices(account);
    EXPECT_EQ(manager->runningChecks(), 1);
    EXPECT_TRUE(seen.names().isEmpty());
    QSignalSpy failed(manager.get(), &AccountManager::queryAccountStorageError);
    gate.open.release(3);
    ASSERT_TRUE(drained(*manager));
    EXPECT_EQ(seen.names(), QStringList{"storageError"});
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(1).toString(), "Storage validation failed. no such root");
}

TEST_F(AccountChecksTest, ACancelledCheckEndsWithoutASignal) {
    auto manager = makeManager();
    manager->loadAccounts();
    Gate gate;
    manager->setCheckBody(gate.body());
    SAccount one = add(*manager, "One", "https://one.example.com");
    SAccount two = add(*manager, "Two", "https://two.example.com");
    Signals seen(*manager);
    manager->queryAccountServices(one);
    manager->queryAccountStorage(two);
    manager->cancelQuery("not-running");
    manager->cancelQuery(one->id());
    manager->cancelQuery(two->id());
    gate.open.release(2);
    ASSERT_TRUE(drained(*manager));
    EXPECT_TRUE(seen.names().isEmpty());
}

// Leaving a verifying page cancels its check; coming back at once asks
// again while the cancelled thread still runs. The new check takes its
// place and reports; the cancelled one ends silently.
TEST_F(AccountChecksTest, ACheckAskedAgainAfterACancelRunsAndReports) {
    auto manager = makeManager();
    manager->loadAccounts();
    Gate gate;
    std::atomic<int> calls{0};
    QSemaphore entered;
    manager->setCheckBody([&](const QString&) {
        // The first (cancelled) check fails, the later ones succeed: only
        // a later one's answer may arrive.
        const bool first = ++calls == 1;
        entered.release();
        gate.open.acquire();
        return first ? QStringLiteral("stale answer") : QString();
    });
    SAccount account = add(*manager, "Work", "https://files.example.com");
    QSignalSpy finished(manager.get(), &AccountManager::queryAccountStorageFinished);
    QSignalSpy failed(manager.get(), &AccountManager::queryAccountStorageError);
    manager->queryAccountStorage(account);
    entered.acquire();  // the first check is in its body
    manager->cancelQuery(account->id());
    manager->queryAccountStorage(account);
    EXPECT_EQ(2, manager->runningChecks());
    EXPECT_EQ(0, failed.count());
    gate.open.release(2);
    ASSERT_TRUE(drained(*manager));
    EXPECT_EQ(0, failed.count());
    ASSERT_EQ(1, finished.count());
    EXPECT_EQ(account->id(), finished.at(0).at(0).toString());
    // A check that is not cancelled still keeps a second one out.
    manager->queryAccountStorage(account);
    manager->queryAccountStorage(account);
    EXPECT_EQ(1, manager->runningChecks());
    gate.open.release(2);
    ASSERT_TRUE(drained(*manager));
    EXPECT_EQ(2, finished.count());
}

TEST_F(AccountChecksTest, AnAccountRemovedDuringItsCheckIsStillReported) {
    auto manager = makeManager();
    manager->loadAccounts();
    Gate gate;
    manager->setCheckBody(gate.body());
    SAccount account = add(*manager, "Work", "https://files.example.com");
    const QString id = account->id();
    QSignalSpy finished(manager.get(), &AccountManager::queryAccountStorageFinished);
    manager->queryAccountStorage(account);
    manager->remove(id);
    account.reset();
    gate.open.release();
    ASSERT_TRUE(drained(*manager));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toString(), id);
}

// A discovery stand-in that finds what a test tells it, made by the
// installed factory like the real checks.
class FindingCheck : public AccountCheck {
public:
    FindingCheck(const QVariantMap& account, bool sync) : AccountCheck(account), m_sync(sync) {}

protected:
    void work() override {
        if (m_sync) setNodeApiCaps(nodeCaps(true));
    }

private:
    bool m_sync;
};

TEST_F(AccountChecksTest, ADiscoveryGivesItsResultsToTheAccountAndJudgesThem) {
    struct Case {
        const char* what;
        bool sync;
        QString host;
        QStringList expected;
    };
    // A discovery that finds nothing takes nothing from the account: what it
    // had stays, in memory and on disk.
    const Case cases[] = {
        {"sync found",
         true,
         "https://files.example.com",
         {"changed", "servicesChanged", "changed", "changed", "servicesChanged", "servicesFinished"}},
        {"nothing found", false, "https://files.example.com", {"servicesError"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<AccountCheck::Kind> kinds;
        Core::setAccountCheckFactory([&](AccountCheck::Kind kind, const QVariantMap& account) -> AccountCheck* {
            kinds.append(kind);
            return new FindingCheck(account, c.sync);
        });
        auto manager = makeManager();
        manager->loadAccounts();
        SAccount account = add(*manager, "Work", c.host);
        // Something to replace: package services, then Files, then the Node
        // API document, each announced as it lands.
        Core::CrateoServiceDiscovery old;
        old.fromVariantMap(QVariantMap{{"urn:old", "https://old"}});
        account->setCrateoServiceDiscovery(old);
        Core::FilesServiceDiscovery files;
        files.fromVariantMap(QVariantMap{{"API_URL", "https://api.example.com"}});
        account->setFilesServiceDiscovery(files);
        Signals seen(*manager);
        QSignalSpy failed(manager.get(), &AccountManager::queryAccountServicesError);
        manager->queryAccountServices(account);
        ASSERT_TRUE(drained(*manager));
        EXPECT_EQ(kinds, QList<AccountCheck::Kind>{AccountCheck::Kind::Services});
        EXPECT_EQ(seen.names(), c.expected);
        if (!failed.isEmpty()) {
            EXPECT_EQ(failed.at(0).at(1).toString(), "No services discovered.");
        }
        EXPECT_EQ(account->supportsSync(), c.sync);
        // The results reached the stored row as well, or left it alone.
        EXPECT_EQ(!c.sync, storedRow(account->id()).value("crateo_services").toMap().contains("urn:old"));
        EXPECT_EQ(!c.sync, account->crateoServiceDiscovery().toVariantMap().contains("urn:old"));
        Core::setAccountCheckFactory(nullptr);
    }
}

TEST_F(AccountChecksTest, ShutdownLetsRunningChecksGoWithoutSignalsAndSaves) {
    QPointer<AccountCheck> made;
    Core::setAccountCheckFactory([&](AccountCheck::Kind, const QVariantMap& account) -> AccountCheck* {
        auto* check = new AccountCheck(account);
        made = check;
        return check;
    });
    auto manager = makeManager();
    manager->loadAccounts();
    Gate gate;
    manager->setCheckBody(gate.body());
    SAccount account = add(*manager, "Work", "https://files.example.com");
    QSignalSpy anything(manager.get(), &AccountManager::queryAccountStorageFinished);
    manager->queryAccountStorage(account);
    ASSERT_TRUE(made);
    manager->shutdown();
    EXPECT_EQ(manager->runningChecks(), 0);
    gate.open.release();
    // The check ends on its own and then goes away.
    ASSERT_TRUE(waitFor([&] { return made.isNull(); }));
    EXPECT_EQ(anything.count(), 0);
    EXPECT_FALSE(storedRow(account->id()).isEmpty());
}

}  // namespace
