// Saving an edited account and re-verifying an existing one, on the real
// account manager over the data file, the password store, the sign-on
// library's stand-in loaded through the real loader, and offscreen Qt. The
// verification dialog's server and user are played by the GUI utilities'
// answerer: it fills in what the server would offer, or refuses with a
// reason. The dialog itself runs against the account manager's check seam.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "AccountCheck.h"
#include "AccountManager.h"
#include "AccountVerificationDialog.h"
#include "ApiStub.h"
#include "FakeSync.h"
#include "GuiAppFixture.h"
#include "ProxyProvider.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "SsoAdapter.h"
#include "SsoAdapterWin.h"
#include "StubClientServices.h"
#include "model/Exceptions.h"
#include "qk/Utils.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"

namespace {

using Coregui::AccountVerificationDialog;

// Loopback ports nobody serves: a started inbox task fails its check at once.
const QString kHost = QStringLiteral("https://127.0.0.1:%1").arg(Tavela::Testing::closedPort());
const QString kNewHost = QStringLiteral("https://127.0.0.2:%1").arg(Tavela::Testing::closedPort());

// A Node API capability document of version 2, with sync or without.
Core::NodeApiCaps nodeCaps(bool sync) {
    Core::NodeApiCaps caps;
    caps.fromVariantMap(QVariantMap{
        {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", "https://node.example.com"}}}},
        {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", sync}}}}});
    return caps;
}

// What the server offers: the Node API of version 2 with sync, and the
// package service.
void offerEverything(const Core::SAccount& account) {
    account->setNodeApiCaps(nodeCaps(true));
    Core::CrateoServiceDiscovery crateo;
    crateo.fromVariantMap(QVariantMap{{Core::CrateoServiceDiscovery::kPackageAccessType, kHost + "/pkgaccess"}});
    account->setCrateoServiceDiscovery(crateo);
}

class SaveAccountTest : public GuiAppFixture {
protected:
    // What a started inbox task's HTTP client looks up.
    static void SetUpTestSuite() {
        if (!Tavela::Foundation::ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>())
            Tavela::Testing::registerStubHttpServices();
    }
    void SetUp() override {
        GuiAppFixture::SetUp();
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(
            std::make_shared<Core::ProxyProvider>());
        QDir().mkpath(dir("program"));
        std::filesystem::copy_file(TV_LOGONVIEW_LIB, (dir("program") + "/liblogonview.so").toStdString());
        Tav::Core::Utils::setProgramFolder(dir("program"));
        Core::setSsoAdapter(std::make_shared<Core::SsoAdapterWin>());
        sync = QSharedPointer<FakeSyncModule>::create();
        Core::setSyncModuleFactory([this](std::shared_ptr<Qk::Database::KVDatabase>, QSharedPointer<Core::Settings>) {
            return sync.staticCast<tavelamirra::SyncModule>();
        });
        accounts = Core::getAccountManager();
        accounts->loadAccounts();
        edited = Core::AccountManager::createAccount("Office", kHost, "alice", "secret-1");
        edited->setNodeApiCaps(nodeCaps(false));
        accounts->insert(edited);
        other = Core::AccountManager::createAccount("Taken", kNewHost, "bob", "secret-2");
        other->setNodeApiCaps(nodeCaps(false));
        accounts->insert(other);
        // The inbox manager is left uninitialised: initialised, it would make
        // the inbox task itself as soon as an account offers packages.

        answer = [this](const Coregui::ModalRequest& request) {
            Coregui::ModalAnswer a;
            auto* dialog = qobject_cast<AccountVerificationDialog*>(request.dialog);
            if (!dialog) return a;
            verified.push_back(dialog->account());
            flags.push_back(dialog->flag());
            if (realDialogs) {
                // Shown offscreen, checked through the account manager.
                dialog->start();
                a.result = dialog->run() == 1 ? QDialog::Accepted : QDialog::Rejected;
                return a;
            }
            if (serverAccepts) {
                if (serverOffers) offerEverything(dialog->account());
                if (filesFound) {
                    Core::FilesServiceDiscovery files;
                    files.fromVariantMap(QVariantMap{{Core::FilesServiceDiscovery::kApiUrl, kHost + "/api"},
                                                     {Core::FilesServiceDiscovery::kSelfData, R"({"id":"u-7"})"}});
                    dialog->account()->setFilesServiceDiscovery(files);
                }
                a.result = QDialog::Accepted;
            } else {
                dialog->setErrorText(QStringLiteral("Host not found."));
                a.result = QDialog::Rejected;
            }
            return a;
        };
        record();
    }
    void TearDown() override {
        edited.reset();
        other.reset();
        accounts.reset();
        Core::setSsoAdapter(nullptr);
        Tav::Core::Utils::setProgramFolder(QString());
        GuiAppFixture::TearDown();
    }

    // The sign-on library's calls that move or remove a token.
    std::string tokenCalls() const {
        std::ifstream in((dir("program") + "/logonview.calls").toStdString());
        std::string out;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("RenameAccountExternal", 0) == 0 || line.rfind("DeleteTokenExternal", 0) == 0)
                out += line.substr(0, line.find(" db=")) + "\n";
        return out;
    }

    // Saves the edited account with these values, then tells the program
    // it was stored, as the preferences' Apply does; the exception's text,
    // or empty when it was stored.
    QString save(const QString& name, const QString& host = kNewHost, const QString& user = "carol",
                 const QString& password = "secret-3", bool trust = false,
                 const Core::SAccount& target = Core::SAccount(), bool useTarget = false) {
        const Core::SAccount account = useTarget ? target : edited;
        try {
            app->saveAccount(name, host, user, password, "BASIC", QString(), "Windows Azure", "store-host",
                             "store-user", "store-secret", "/container", account, trust);
            app->onAccountSaved(account);
            return QString();
        } catch (const Core::ApplicationException& e) {
            EXPECT_EQ(2, e.code());
            return e.message();
        }
    }

    // The edited account as the data file holds it, read by a manager of
    // its own.
    std::shared_ptr<Core::AccountProperties> stored(const QString& id) {
        Core::AccountManager reader(Core::getKVDatabase(), true);
        reader.loadAccounts();
        const Core::SAccount account = reader.findById(id);
        return account ? std::make_shared<Core::AccountProperties>(account->values()) : nullptr;
    }

    std::shared_ptr<Core::CrateoInboxTask> addInbox(const QString& accountId, bool autoStart) {
        auto task = std::make_shared<Core::CrateoInboxTask>(
            QVariantMap{{"id", "inbox-" + accountId}, {"account_id", accountId}, {"auto_start", autoStart}});
        Core::getCrateoInboxManager()->insert(task);
        return task;
    }
    // Turns the event loop until the condition holds; the bound only keeps
    // a broken test from hanging.
    static bool waitFor(const std::function<bool()>& condition) {
        QElapsedTimer clock;
        clock.start();
        while (!condition() && clock.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        return condition();
    }
    void clearLines() {
        std::lock_guard<std::mutex> hold(linesLock);
        lines.clear();
    }

    void addSync(const QString& accountId, bool stopped) {
        sync->add(QVariantMap{{"id", "sync-" + accountId}, {"account_id", accountId}, {"stopped", stopped}});
    }

    QSharedPointer<FakeSyncModule> sync;
    QSharedPointer<Core::AccountManager> accounts;
    Core::SAccount edited, other;
    bool serverAccepts = true;
    bool serverOffers = true;
    bool filesFound = false;
    // The verification dialogs run as they are instead of the answers above.
    bool realDialogs = false;
    std::vector<Core::SAccount> verified;
    std::vector<int> flags;
};

// ---- saving ----

TEST_F(SaveAccountTest, RefusedValuesChangeNothing) {
    struct {
        const char* what;
        QString name, host, user;
        bool useTarget;
        QString message;
    } cases[] = {
        {"name of another account", "Taken", kNewHost, "carol", false, "Accounts: Description is already taken."},
        {"empty name", "", kNewHost, "carol", false, "\nAccounts: Description is empty."},
        {"no server", "Office", "", "carol", false, "\nAccounts: Server address is empty."},
        {"no user for a basic account", "Office", kNewHost, "", false, "\nAccounts: Username is empty."},
        {"no account to edit", "Office", kNewHost, "carol", true, "Accounts: Account is Null."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.message, save(c.name, c.host, c.user, "secret-3", false, nullptr, c.useTarget));
    }
    EXPECT_TRUE(verified.empty());
    EXPECT_EQ("", tokenCalls());
    const auto kept = stored(edited->id());
    ASSERT_TRUE(kept);
    EXPECT_EQ("Office", kept->name());
    EXPECT_EQ(kHost, kept->host());
    EXPECT_EQ("alice", kept->value("user").toString());
    EXPECT_EQ("secret-1", kept->password());
}

TEST_F(SaveAccountTest, AcceptedValuesAreStoredWithWhatTheServerOffers) {
    addInbox(edited->id(), false);
    addSync(edited->id(), true);
    ASSERT_EQ("", save("Office 2"));

    ASSERT_EQ(1u, verified.size());
    const Core::SAccount trial = verified.front();
    EXPECT_NE(edited->id(), trial->id());  // a fresh id of its own
    EXPECT_EQ(0, flags.front());
    EXPECT_EQ(kNewHost, trial->host());

    // The token of the verification now belongs to the edited account.
    EXPECT_EQ("RenameAccountExternal id=" + trial->id().toStdString() + " to=" + edited->id().toStdString() + "\n",
              tokenCalls());

    const auto kept = stored(edited->id());
    ASSERT_TRUE(kept);
    EXPECT_EQ("Office 2", kept->name());
    EXPECT_EQ(kNewHost, kept->host());
    EXPECT_EQ("carol", kept->value("user").toString());
    EXPECT_EQ("secret-3", kept->password());
    EXPECT_EQ("Windows Azure", kept->storageType());
    EXPECT_EQ("store-host", kept->storageHost());
    EXPECT_EQ("store-user", kept->storageUser());
    EXPECT_EQ("store-secret", kept->storagePassword());
    EXPECT_EQ("/container", kept->storagePath());
    EXPECT_EQ("", kept->errorMessage());
    EXPECT_TRUE(edited->supportsSync());
    EXPECT_TRUE(edited->supportsPackages());
    Core::Account reloaded(kept->values());
    reloaded.loadServices();
    EXPECT_TRUE(reloaded.supportsSync());
    EXPECT_TRUE(reloaded.supportsPackages());

    // Both tasks are there: given the account, neither meant to start.
    EXPECT_TRUE(logged("INFO: Node found for account Office 2"));
    EXPECT_TRUE(logged("INFO: Crateo found for account Office 2"));
    EXPECT_TRUE(logged("INFO: Sync found for account Office 2"));
    EXPECT_FALSE(logged("Autostart specified"));
    EXPECT_FALSE(logged("Starting sync task."));
    EXPECT_TRUE(sync->startedTasks.isEmpty());
    EXPECT_EQ(QStringList{"sync-" + edited->id()}, sync->updatedTasks);
    EXPECT_EQ("Office 2", sync->tasks.front().properties->accountName());
}

// What the check found about a Files service stays with the saved account
// and comes back when the account is loaded again.
TEST_F(SaveAccountTest, FilesDiscoveryIsSavedWithTheAccount) {
    filesFound = true;
    ASSERT_EQ("", save("Office 2"));
    EXPECT_EQ(kHost + "/api", edited->filesServiceDiscovery().value(Core::FilesServiceDiscovery::kApiUrl));
    const auto kept = stored(edited->id());
    ASSERT_TRUE(kept);
    Core::Account reloaded(kept->values());
    reloaded.loadServices();
    EXPECT_EQ(kHost + "/api", reloaded.filesServiceDiscovery().value(Core::FilesServiceDiscovery::kApiUrl));
    EXPECT_EQ(R"({"id":"u-7"})", reloaded.filesServiceDiscovery().value(Core::FilesServiceDiscovery::kSelfData));
}

TEST_F(SaveAccountTest, TasksMeantToRunAreStarted) {
    addInbox(edited->id(), true);
    addSync(edited->id(), false);
    ASSERT_EQ("", save("Office"));
    EXPECT_EQ(1, count("INFO: Autostart specified.  Starting Inbox task..."));
    EXPECT_TRUE(logged("Inbox task Office start"));
    EXPECT_EQ(1, count("INFO: Starting sync task."));
    EXPECT_EQ(QStringList{"sync-" + edited->id()}, sync->startedTasks);

    // A task whose own validation fails is not started.
    sync->startedTasks.clear();
    sync->validation = QStringLiteral("Local folder is missing");
    ASSERT_EQ("", save("Office"));
    EXPECT_TRUE(sync->startedTasks.isEmpty());
}

TEST_F(SaveAccountTest, MissingTasksMarkTheAccount) {
    ASSERT_EQ("", save("Office"));
    EXPECT_EQ(1, count("ERROR: Inbox task for Account " + edited->id() + " is NULL on validation"));
    EXPECT_EQ(1, count("ERROR: SyncTask for Account " + edited->id() + " is NULL on validation"));
    EXPECT_EQ("Account is invalid. Check network connection, account information and save.",
              stored(edited->id())->errorMessage());

    // Without an initialised sync module nothing is asked of sync.
    sync->initialized = false;
    addInbox(edited->id(), false);
    ASSERT_EQ("", save("Office"));
    EXPECT_EQ(1, count("SyncTask for Account"));
}

TEST_F(SaveAccountTest, RefusedVerificationLeavesTheAccountAndNoToken) {
    serverAccepts = false;
    EXPECT_EQ("Accounts: Host not found.", save("Office 2"));
    ASSERT_EQ(1u, verified.size());
    const std::string trialId = verified.front()->id().toStdString();
    EXPECT_EQ("DeleteTokenExternal id=" + trialId + "\n", tokenCalls());

    // Accepted, but the server offers nothing the program can use: the
    // dialog's (empty) error text.
    serverAccepts = true;
    serverOffers = false;
    EXPECT_EQ("Accounts: ", save("Office 3"));
    ASSERT_EQ(2u, verified.size());
    EXPECT_EQ(
        "DeleteTokenExternal id=" + trialId + "\nDeleteTokenExternal id=" + verified.back()->id().toStdString() + "\n",
        tokenCalls());

    const auto kept = stored(edited->id());
    EXPECT_EQ("Office", kept->name());
    EXPECT_EQ(kHost, kept->host());
    EXPECT_EQ("alice", kept->value("user").toString());
    EXPECT_EQ("secret-1", kept->password());
    EXPECT_FALSE(edited->supportsSync());
}

TEST_F(SaveAccountTest, ASignedOnAccountIsCheckedWithItsOwnTokenAndKeepsIt) {
    // The library's stand-in keeps a token for the id "exists" only.
    const Core::SAccount signedOn = Core::AccountManager::createAccount("Signed", kHost, "alice", "secret-1");
    signedOn->properties()->setValue("id", "exists");
    signedOn->setNodeApiCaps(nodeCaps(false));
    accounts->insert(signedOn);
    std::string callsAtCheck;
    const auto server = answer;
    answer = [&, server](const Coregui::ModalRequest& request) {
        callsAtCheck = tokenCalls();
        return server(request);
    };
    for (const bool accepts : {false, true}) {
        SCOPED_TRACE(accepts);
        serverAccepts = accepts;
        std::filesystem::remove((dir("program") + "/logonview.calls").toStdString());
        const QString error =
            save(accepts ? "Signed 2" : "Signed 3", kHost, "alice", "secret-1", false, signedOn, true);
        EXPECT_EQ(error, accepts ? QString() : QStringLiteral("Accounts: Host not found."));
        const std::string trialId = verified.back()->id().toStdString();
        // The check saw the account's own token, under the trial's id.
        EXPECT_EQ("RenameAccountExternal id=exists to=" + trialId + "\n", callsAtCheck);
        // Accepted or refused, the token is the account's again, never deleted.
        EXPECT_EQ(
            "RenameAccountExternal id=exists to=" + trialId + "\nRenameAccountExternal id=" + trialId + " to=exists\n",
            tokenCalls());
    }
    EXPECT_EQ("Signed 2", stored("exists")->name());
}

// The server's side of a check for a signed-on account whose sign-in is
// gone: it passes, with the Node API, once the library's stand-in was asked
// for a token under the checked account's id, and refuses before that as a
// check without a valid token does.
class SignInCheck : public Core::AccountCheck {
public:
    SignInCheck(const QVariantMap& account, std::function<bool(const QString&)> signedIn)
        : AccountCheck(account), m_signedIn(std::move(signedIn)) {}
    Core::NodeApiCaps nodeApiCaps() const override { return nodeCaps(false); }

protected:
    void work() override {
        if (!m_signedIn(accountId())) setErrorString(QStringLiteral("The account has no valid token."));
    }

private:
    std::function<bool(const QString&)> m_signedIn;
};

// A host that signs on with SAML, as the dialog's Next looks it up.
void signOnHost(Tavela::Testing::ApiStub& server) {
    server.route("GET", "/", 200, "{}");
    server.route("POST", "/tavela/crateo", 200,
                 "<?xml version=\"1.0\"?><xrds:XRDS xmlns:xrds=\"xri://$xrds\" xmlns=\"xri://$xrd*($v*2.0)\"><XRD>"
                 "<Service><Type>" +
                     Core::SsoAdapter::kSamlLoginServiceType.toStdString() +
                     "</Type><URI>https://idp.example/saml</URI></Service></XRD></xrds:XRDS>");
}

// A signed-on account whose sign-in is gone cannot pass its check: saving
// it offers the sign-in in the verification dialog, shown with its reason,
// a Next and no removal of the account; signed in, it is saved with the new
// token; declined, it is not, and the message says why.
TEST_F(SaveAccountTest, AnEditWhoseSignInIsGoneOffersTheSignIn) {
    Tavela::Testing::ApiStub server;
    signOnHost(server);
    const QString host = QString::fromStdString(server.baseUrl());
    const std::string callsFile = (dir("program") + "/logonview.calls").toStdString();
    auto signedIn = [callsFile](const QString& id) {
        std::ifstream in(callsFile);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("GetTokenExternal", 0) == 0 &&
                line.find(" id=" + id.toStdString() + " ") != std::string::npos)
                return true;
        return false;
    };
    Core::setAccountCheckFactory([signedIn](Core::AccountCheck::Kind, const QVariantMap& account) {
        return new SignInCheck(account, signedIn);
    });
    realDialogs = true;
    const struct Case {
        const char* what;
        bool signIn;
        QString name;  // the edit
        QString error;
    } cases[] = {
        {"the user signs in", true, "Signed 2", ""},
        {"the user declines", false, "Signed 3",
         "Accounts: The account 'Signed 3' was not signed in again, so its changes were not saved."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The library's stand-in keeps no token for this id.
        const Core::SAccount signedOn = Core::AccountManager::createAccount(c.name + " before", host, "", "");
        signedOn->setNodeApiCaps(nodeCaps(false));
        accounts->insert(signedOn);
        std::filesystem::remove(callsFile);
        verified.clear();
        flags.clear();
        // The user at the offered dialog: reads it, then signs in or closes it.
        QString offered;
        bool offersRemoval = true;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<AccountVerificationDialog*>(window);
                if (!dialog || !dialog->isVisible() || !dialog->nextButton() || !dialog->nextButton()->isEnabled() ||
                    !offered.isEmpty())
                    continue;
                offered = dialog->messageText();
                offersRemoval = dialog->removeButton() != nullptr;
                QTest::mouseClick(c.signIn ? dialog->nextButton() : dialog->dialogCancelButton(), Qt::LeftButton);
            }
        });
        user.start(10);
        QString error;
        try {
            app->saveAccount(c.name, host, "", "", "OAUTH", QString(), Core::AccountProperties::kStorageDefault, "", "",
                             "", "", signedOn, false);
        } catch (const Core::ApplicationException& e) {
            error = e.message();
        }
        user.stop();
        EXPECT_EQ(c.error, error);
        EXPECT_EQ("Please click 'Next' to re-authenticate the account: '" + c.name + "'.", offered);
        EXPECT_FALSE(offersRemoval);
        // Checked out of sight first, then with the dialog shown.
        EXPECT_EQ((std::vector<int>{0, Coregui::GuiUtils::kVerifyShowErrors | Coregui::GuiUtils::kVerifyKeepsAccount}),
                  flags);
        ASSERT_FALSE(verified.empty());
        const std::string trialId = verified.back()->id().toStdString();
        EXPECT_EQ(c.signIn, signedIn(verified.back()->id()));
        // The new sign-in's token becomes the account's; a declined one
        // leaves nothing behind.
        EXPECT_EQ(c.signIn ? "RenameAccountExternal id=" + trialId + " to=" + signedOn->id().toStdString() + "\n"
                           : "DeleteTokenExternal id=" + trialId + "\n",
                  tokenCalls());
        EXPECT_EQ(c.signIn ? c.name : c.name + " before", stored(signedOn->id())->name());
        // The account is still there either way.
        EXPECT_TRUE(accounts->findById(signedOn->id()));
    }
    Core::setAccountCheckFactory(nullptr);
}

// The sign-on library refuses every call for this account ("fail" to its
// stand-in): the check's error and the dialog, after the user's Next, say
// why in the library's words.
TEST_F(SaveAccountTest, ASignOnTheLibraryRefusesIsShownWithItsReason) {
    Tavela::Testing::ApiStub server;
    signOnHost(server);
    const Core::SAccount refused =
        Core::AccountManager::createAccount("Refused", QString::fromStdString(server.baseUrl()), "", "");
    refused->properties()->setValue("id", "fail");
    refused->setNodeApiCaps(nodeCaps(false));
    accounts->insert(refused);
    QSignalSpy checkErrors(accounts.data(), &Core::AccountManager::queryAccountServicesError);
    realDialogs = true;
    // The user presses the offered Next once, reads what the dialog says
    // once the sign-in is back, and closes it.
    QString afterSignIn;
    bool pressed = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<AccountVerificationDialog*>(window);
            if (!dialog || !dialog->isVisible() || !dialog->nextButton() || !dialog->isEnabled() ||
                !dialog->nextButton()->isEnabled())
                continue;
            if (!pressed) {
                pressed = true;
                QTest::mouseClick(dialog->nextButton(), Qt::LeftButton);
            } else if (afterSignIn.isEmpty()) {
                afterSignIn = dialog->messageText();
                dialog->close();
            }
        }
    });
    user.start(10);
    EXPECT_FALSE(utils->queryServerCapabilities(refused, 1));
    user.stop();
    ASSERT_FALSE(checkErrors.isEmpty());
    EXPECT_EQ("Account name(Refused) id(fail) has empty authentication token: Sign-in failed.",
              checkErrors.first().at(1).toString());
    EXPECT_TRUE(pressed);
    EXPECT_EQ("The sign-in did not succeed: Sign-in failed.", afterSignIn);
}

TEST_F(SaveAccountTest, TrustFlagIsForgottenAndRestoredOnRefusal) {
    const auto settings = Core::getSettings();
    const auto handler = app->securityHandler();
    struct {
        const char* what;
        int profileBefore;  // -1 none, else the flag
        bool trust;
        bool accepts;
        int profileAfter;
        int trustedAfter;  // whether the handler trusts the host afterwards; -1 not asked
    } cases[] = {
        // The run's decision is forgotten; the restored profile trusts again.
        {"trusted, cleared, refused", 1, false, false, 1, 1},
        {"trusted, cleared, accepted", 1, false, true, 0, 0},
        {"trusted, kept, accepted", 1, true, true, 1, 1},
        {"no profile, trusted, refused", -1, true, false, -1, -1},
        {"no profile, trusted, accepted", -1, true, true, 1, -1},
        // The field validation drops an untrusted profile before anything.
        {"untrusted, trusted, refused", 0, true, false, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A decision of this run, then the profile as the case has it.
        handler->setHostProfile(kNewHost.toStdString(), c.profileBefore == 1 ? 1 : 0);
        QCoreApplication::processEvents();
        settings->removeHostProfile(kNewHost);
        if (c.profileBefore >= 0) settings->setSecurityHostProfile(kNewHost, c.profileBefore == 1);
        serverAccepts = c.accepts;
        const QString error = save("Office", kNewHost, "carol", "secret-3", c.trust);
        EXPECT_EQ(c.accepts, error.isEmpty()) << error.toStdString();
        EXPECT_EQ(c.profileAfter >= 0, settings->hasHostProfile(kNewHost));
        EXPECT_EQ(c.profileAfter == 1, settings->isHostProfileSet(kNewHost));
        if (c.trustedAfter >= 0) {
            EXPECT_EQ(c.trustedAfter == 1, handler->isTrusted(kNewHost.toStdString()));
        }
    }
}

// ---- re-verifying ----

TEST_F(SaveAccountTest, QueryRefusesNoAccountAndAnIncompleteOne) {
    EXPECT_FALSE(utils->queryServerCapabilities(nullptr, 1));
    EXPECT_EQ(1, count("ERROR: Account is Null."));

    // One without an id is incomplete.
    auto loose = std::make_shared<Core::Account>(QVariantMap{{"name", "Loose"}, {"host", kHost}});
    loose->properties()->setId(QString());
    EXPECT_FALSE(utils->queryServerCapabilities(loose, 1));
    EXPECT_EQ(1, count("INFO: Skipping server capabilities query for invalid account Loose (id=): id is empty"));
    EXPECT_EQ("Please complete account information.", loose->properties()->errorMessage());
    EXPECT_TRUE(verified.empty());

    // One the server has told nothing yet is complete: it is asked, which
    // is what fills its services in.
    other->setNodeApiCaps(Core::NodeApiCaps());
    utils->queryServerCapabilities(other, 1);
    EXPECT_EQ(0, count("Skipping server capabilities query for invalid account Taken"));
    EXPECT_TRUE(logged("INFO: Retrieving server capabilities for account Taken (id=" + other->id() + ")"));
    ASSERT_EQ(1u, verified.size());
    EXPECT_EQ(verified.front(), other);
    EXPECT_NE("Please complete account information.", stored(other->id())->errorMessage());
}

TEST_F(SaveAccountTest, QueryCancelled) {
    serverAccepts = false;
    EXPECT_FALSE(utils->queryServerCapabilities(edited, 1));
    EXPECT_EQ(std::vector<int>{1}, flags);
    EXPECT_EQ(verified.front(), edited);  // the account itself is verified
    EXPECT_TRUE(logged("INFO: Retrieving server capabilities for account Office (id=" + edited->id() + ")"));
    EXPECT_EQ(1, count("INFO: User canceled query"));
}

TEST_F(SaveAccountTest, QueryKeepsWhatTheServerOffersAndStartsTasks) {
    addInbox(edited->id(), true);
    addSync(edited->id(), false);
    EXPECT_TRUE(utils->queryServerCapabilities(edited, 1));
    for (const char* line :
         {"INFO: Node found", "INFO: Crateo found", "INFO: Autostart specified. Starting Crateo task.",
          "INFO: Sync found", "INFO: Starting sync task."})
        EXPECT_EQ(1, count(line)) << line;
    EXPECT_FALSE(logged("found for account"));
    EXPECT_EQ(QStringList{"sync-" + edited->id()}, sync->startedTasks);
    Core::Account reloaded(stored(edited->id())->values());
    reloaded.loadServices();
    EXPECT_TRUE(reloaded.supportsSync());
    EXPECT_TRUE(reloaded.supportsPackages());
}

TEST_F(SaveAccountTest, QueryReportsTheLastMissingTask) {
    struct {
        bool inbox, sync;
        const char* problem;
        const char* notLogged;
    } cases[] = {
        {false, true, "Crateo task not found", "Sync task not found"},
        {true, false, "Sync task not found", "Crateo task not found"},
        // One problem is told: the later one.
        {false, false, "Sync task not found", "Crateo task not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        for (const QString& id : Core::getCrateoInboxManager()->keys()) Core::getCrateoInboxManager()->remove(id);
        sync->tasks.clear();
        if (c.inbox) addInbox(edited->id(), false);
        if (c.sync) addSync(edited->id(), true);
        clearLines();
        EXPECT_FALSE(utils->queryServerCapabilities(edited, 1));
        EXPECT_EQ(1, count("ERROR: " + QString::fromLatin1(c.problem)));
        EXPECT_EQ(0, count(QString::fromLatin1(c.notLogged)));
    }
}

// ---- the dialog on its own, over the account manager's check seam ----

TEST_F(SaveAccountTest, DialogReportsTheDiscoveryError) {
    AccountVerificationDialog dialog;
    EXPECT_EQ(0, dialog.run());  // no account: at once

    accounts->setCheckBody([](const QString&) { return QStringLiteral("Could not resolve host."); });
    // Errors not shown: the error closes the dialog and stays readable.
    dialog.setAccount(edited, 0);
    dialog.start();
    EXPECT_EQ("Looking up host...", dialog.statusText());
    EXPECT_EQ(0, dialog.run());
    EXPECT_EQ("Could not resolve host.", dialog.errorText());

    // With errors shown, the end of a run (its reset) clears the error text.
    dialog.setAccount(edited, 1);
    dialog.reset();
    EXPECT_EQ("", dialog.errorText());
    dialog.setAccount(nullptr, 1);
    EXPECT_EQ(0, dialog.run());
}

TEST_F(SaveAccountTest, DialogCancelDropsTheRunningCheck) {
    std::atomic<bool> release{false};
    accounts->setCheckBody([&release](const QString&) {
        while (!release) QThread::msleep(2);
        return QStringLiteral("too late");
    });
    AccountVerificationDialog dialog;
    dialog.setAccount(edited, 1);
    dialog.start();
    QTimer::singleShot(0, &dialog, [&dialog] {
        for (auto* button : dialog.findChildren<QAbstractButton*>()) button->click();
    });
    EXPECT_EQ(0, dialog.run());
    EXPECT_EQ("", dialog.errorText());
    release = true;
    EXPECT_TRUE(waitFor([this] { return accounts->runningChecks() == 0; }));
    EXPECT_EQ("", dialog.errorText());
}

}  // namespace

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_GuiAppFixture.cpp"
