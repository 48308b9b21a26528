// The program object's first turn of the event loop and its own reactions
// to the core, on the real account and transfer managers in a temporary
// home, offscreen Qt and the GUI utilities' answerer: which box or window
// the start-up review leads to, the start-up event seen by a waiting
// process, the order of a --protocol URL, the shell integration, the notices
// that reach a real publish-subscribe client over its socket, and the
// package that a finished upload marks as sent on the API stand-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QUuid>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AccountManagerFixture.h"
#include "AccountVerificationDialog.h"
#include "ApiStub.h"
#include "DriveProcess.h"
#include "FilesApi.h"
#include "GuiUtils.h"
#include "HeldSso.h"
#include "HttpSecurityHandler.h"
#include "IpcEvents.h"
#include "OffscreenArgs.h"
#include "Pubsub.h"
#include "Registry.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "ShellHelper.h"
#include "StubClientServices.h"
#include "WindowRegistry.h"
#include "WindowsShellHelper.h"
#include "ZarurOzidevovide.h"
#include "activity/ActivityWindow.h"
#include "model/AccountProperties.h"
#include "plat_startup_event.h"
#include "pubsub_support.h"
#include "setup/AddAccountWizard2.h"
#include "setup/WinPreferencesWindow.h"
#include "transfers/Transfer.h"
#include "transfers/TransferManager.h"

extern char** environ;

namespace {

using Coregui::ModalAnswer;
using Coregui::ModalRequest;
using Tavela::Testing::ApiStub;

const QString kWelcome = QStringLiteral(
    "Welcome to Tavela Didez. Your setup is almost complete. Please enter your account login information.");
const QString kReview = QStringLiteral("You have invalid accounts. Would you like to review them?");
const QString kReadyLine = QStringLiteral("Number of transfers ready to start: ");

// The program object with the protected reactions reachable, the protocol
// URL's hand-over recorded, and what it publishes also handed to a test
// exchange (start-up makes the program's own only in initialize).
class TestDrive : public Didez::ZarurOzidevovide {
public:
    TestDrive() : ZarurOzidevovide(OffscreenArgs::argc(), OffscreenArgs::argv()) { Core::setApplication(this); }
    ~TestDrive() override {
        if (Core::Application::instance() == this) Core::setApplication(nullptr);
    }

    using ZarurOzidevovide::onAccountAdded;
    using ZarurOzidevovide::onAccountChanged;
    using ZarurOzidevovide::onAccountRemoved;
    using ZarurOzidevovide::onSettingsChanged;
    using ZarurOzidevovide::onTransferCompleted;
    using ZarurOzidevovide::postStartup;

    void handleProtocolUrl(const QString& url) override {
        protocolUrls.append(url);
        if (onProtocolUrl) onProtocolUrl();
    }
    void publish(std::shared_ptr<Core::PubsubMessage> message) override {
        published.push_back(message);
        if (exchange) exchange->publish(message);
        ZarurOzidevovide::publish(message);
    }

    QStringList protocolUrls;
    std::function<void()> onProtocolUrl;
    std::vector<std::shared_ptr<Core::PubsubMessage>> published;
    std::shared_ptr<Core::Pubsub> exchange;
};

// An upload whose source deletion is counted.
class CountingTransfer : public Core::Transfer {
public:
    using Core::Transfer::Transfer;
    bool deleteSourceFiles() override {
        ++deletions;
        return true;
    }
    int deletions = 0;
};

// A shell helper installed before the program sets up its own.
class EarlierShellHelper : public Core::IShellHelper {
public:
    void showRemotePath(const QString&, const QString&) override {}
    void refreshAllLinks() override {}
    void removeTemporaryCopies() override {}
    void uninstall() override {}
};

ModalAnswer answered(int result) {
    ModalAnswer a;
    a.result = result;
    return a;
}

class PostStartupTest : public AppFrame<TestDrive> {
protected:
    PostStartupTest() : AppFrame("post_startup") {}
    TestDrive* newApp() override { return new TestDrive(); }

    static void SetUpTestSuite() {
        using Tavela::Foundation::ServiceLocator;
        if (!ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>()) Tavela::Testing::registerStubHttpServices();
        ServiceLocator::registerInstance<Tavela::Files::V2::FilesApi>(std::make_shared<Tavela::Files::V2::FilesApi>());
    }

    void SetUp() override {
        AppFrame::SetUp();
        // Start-up makes the data file's folder before the managers open it.
        QDir().mkpath(QFileInfo(app->dataFilePath()).absolutePath());
        sso = std::make_shared<RecordingSso>();
        Core::setSsoAdapter(sso);
        utils = Coregui::GuiUtils::instance();
        utils->setAnswerer([this](const ModalRequest& request) {
            if (!Core::getShellHelper()) ++askedWithoutShell;
            // The verification each invalid account gets of its server:
            // cancelled here, as a server that does not answer leaves it.
            if (qobject_cast<Coregui::AccountVerificationDialog*>(request.dialog)) {
                verifications.push_back(request);
                return answered(QDialog::Rejected);
            }
            requests.push_back(request);
            return answer(request);
        });
        transfers = Core::getTransferManager();
        transfers->setMaxConcurrent(0);
        accounts = Core::getAccountManager();
        // As start-up does: the table is made and loaded.
        accounts->loadAccounts();
        record();
    }

    void TearDown() override {
        transfers.reset();
        accounts.reset();
        Coregui::releaseWindows();
        Core::releaseManagers();
        Core::setSsoAdapter(nullptr);
        Qk::Core::Keychain::instance()->waitForBackground();
        AppFrame::TearDown();
    }

    // An account in the manager: "BASIC" with the user and password given;
    // with services it can use the Node API, so it is valid when complete.
    Core::SAccount addAccount(const QString& name, const QString& password, bool services,
                              const QString& host = QStringLiteral("https://files.example.test")) {
        Core::SAccount account =
            Core::AccountManager::createAccount(name, host, QStringLiteral("ann"), password, QStringLiteral("BASIC"));
        if (services) account->setNodeApiCaps(nodeCaps(false));
        accounts->insert(account);
        EXPECT_TRUE(accounts->contains(account->id())) << name.toStdString();
        return account;
    }
    template <typename T = Core::Transfer>
    std::shared_ptr<T> addTransfer(QVariantMap values) {
        values.insert(QStringLiteral("host"), QStringLiteral("files.example.test"));
        auto transfer = std::make_shared<T>(values);
        transfers->insert(transfer);
        return transfer;
    }
    void parse(const QString& commandLine) {
        ASSERT_TRUE(app->argsParser().parse(commandLine)) << commandLine.toStdString();
    }

    // Back to an empty account table and transfer list, no window shown,
    // nothing recorded, between the cases of one test.
    void resetCase() {
        for (const QString& id : transfers->keys()) transfers->remove(id);
        for (const QString& id : accounts->keys()) accounts->remove(id);
        if (Coregui::hasActivityWindow()) Coregui::activityWindow()->hide();
        Coregui::preferencesWindow()->hide();
        requests.clear();
        verifications.clear();
        std::lock_guard<std::mutex> hold(linesLock);
        lines.clear();
    }

    QStringList texts() const {
        QStringList out;
        for (const ModalRequest& r : requests) out.append(r.text);
        return out;
    }
    bool activityShown() const { return Coregui::hasActivityWindow() && Coregui::activityWindow()->isVisible(); }
    bool firstSetupRan() const {
        for (const ModalRequest& r : requests)
            if (r.dialog && r.dialog == Coregui::accountWizard()) return true;
        return false;
    }
    bool preferencesOn(const QString& accountId) const {
        Coregui::WinPreferencesWindow* window = Coregui::preferencesWindow();
        return window->isVisible() && window->selectedAccount() == accountId;
    }

    ScopedEnv runtime{"XDG_RUNTIME_DIR", tmp.path() + "/run"};
    std::shared_ptr<RecordingSso> sso;
    Coregui::GuiUtils* utils = nullptr;
    QSharedPointer<Core::TransferManager> transfers;
    QSharedPointer<Core::AccountManager> accounts;
    // What the answerer gives; Rejected (a cancelled dialog, No) by default.
    std::function<ModalAnswer(const ModalRequest&)> answer = [](const ModalRequest& r) {
        return answered(r.kind == ModalRequest::Confirm ? int(QMessageBox::No) : int(QDialog::Rejected));
    };
    std::vector<ModalRequest> requests;
    std::vector<ModalRequest> verifications;
    // Requests made before the shell integration was in place: an account
    // removed through the local API meanwhile would keep its links.
    int askedWithoutShell = 0;
};

}  // namespace

// ---- the start-up review ----

TEST_F(PostStartupTest, AFirstRunWithoutAccountsStartsTheSetUpAndStillWatchesDiskAndShell) {
    app->postStartup();

    ASSERT_EQ(1u, requests.size()) << texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(firstSetupRan());
    EXPECT_EQ(0, askedWithoutShell);
    EXPECT_FALSE(texts().contains(kWelcome));
    EXPECT_FALSE(texts().contains(kReview));
    EXPECT_TRUE(app->diskCheckTimer().isActive());
    EXPECT_EQ(60000, app->diskCheckTimer().interval());
    const auto shell = Core::getShellHelper();
    ASSERT_TRUE(shell);
    EXPECT_NE(nullptr, dynamic_cast<Coregui::WindowsShellHelper*>(shell.get()));
    // The certificate prompts hold the program's one event pipe.
    EXPECT_EQ(Core::getIpcEvents(), app->securityHandler()->ipcEvents());
}

TEST_F(PostStartupTest, AnIncompleteAccountBesideAnInvalidOneGetsOnlyTheWelcomeBoxAndItsSettings) {
    const Core::SAccount invalid = addAccount(QStringLiteral("Broken"), QStringLiteral("pw"), false);
    const Core::SAccount incomplete = addAccount(QStringLiteral("Half"), QString(), true);
    ASSERT_TRUE(accounts->invalidAccounts().contains(invalid));
    answer = [](const ModalRequest&) { return answered(QMessageBox::Yes); };

    app->postStartup();

    // The invalid one lacks only its services: its server is asked.
    EXPECT_EQ(1u, verifications.size());
    EXPECT_EQ(0, askedWithoutShell);
    ASSERT_EQ(1u, requests.size()) << texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(ModalRequest::Message, requests[0].kind);
    EXPECT_EQ(kWelcome, requests[0].text);
    EXPECT_EQ(int(QMessageBox::Information), requests[0].icon);
    EXPECT_TRUE(preferencesOn(incomplete->id()));
    EXPECT_FALSE(activityShown());
    EXPECT_TRUE(Core::getShellHelper());
}

TEST_F(PostStartupTest, InvalidAccountsAreOfferedForReviewAndNoGoesOnToTheTransfers) {
    struct Case {
        const char* what;
        int reply;
        bool settings;
        bool activity;
    };
    const Case cases[] = {
        {"Yes: the first invalid account's settings", QMessageBox::Yes, true, false},
        {"No: the waiting transfers as usual", QMessageBox::No, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetCase();
        addAccount(QStringLiteral("First"), QStringLiteral("pw"), false);
        addAccount(QStringLiteral("Second"), QStringLiteral("pw"), false);
        const QList<Core::SAccount> invalid = accounts->invalidAccounts();
        ASSERT_EQ(2, invalid.size());
        addTransfer({{"id", "t1"}, {"operation", "pull"}, {"state", "running"}});
        const int reply = c.reply;
        answer = [reply](const ModalRequest&) { return answered(reply); };

        app->postStartup();

        EXPECT_EQ(2u, verifications.size());
        ASSERT_EQ(1u, requests.size()) << texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(ModalRequest::Confirm, requests[0].kind);
        EXPECT_EQ(kReview, requests[0].text);
        EXPECT_EQ(c.settings, preferencesOn(invalid.first()->id()));
        EXPECT_EQ(c.activity, activityShown());
        EXPECT_EQ(c.activity ? 1 : 0, count(kReadyLine + QLatin1Char('1')));
        EXPECT_FALSE(firstSetupRan());
    }
}

TEST_F(PostStartupTest, WaitingTransfersOpenTheActivityWindowUnlessTheShellExtensionStartedTheProgram) {
    struct Case {
        const char* what;
        QString commandLine;
        int running;
        bool shown;
    };
    const Case cases[] = {
        {"two running", QStringLiteral("TavelaDrive"), 2, true},
        {"started with -s", QStringLiteral("TavelaDrive -s"), 2, false},
        {"nothing running", QStringLiteral("TavelaDrive"), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetCase();
        parse(c.commandLine);
        addAccount(QStringLiteral("Valid"), QStringLiteral("pw"), true);
        ASSERT_TRUE(accounts->invalidAccounts().isEmpty());
        for (int i = 0; i < c.running; ++i)
            addTransfer({{"id", QStringLiteral("run%1").arg(i)}, {"operation", "pull"}, {"state", "running"}});
        addTransfer({{"id", "done"}, {"operation", "pull"}, {"state", "finished"}});

        app->postStartup();

        EXPECT_TRUE(requests.empty()) << texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(c.shown, activityShown());
        EXPECT_EQ(c.shown ? 1 : 0, count(kReadyLine));
        if (c.shown) {
            EXPECT_EQ(1, count(kReadyLine + QLatin1Char('2')));
            EXPECT_EQ(Coregui::ActivityWindow::TRANSFERS, Coregui::activityWindow()->currentPage());
        }
        EXPECT_TRUE(app->diskCheckTimer().isActive());
    }
}

TEST_F(PostStartupTest, AProcessWaitingForTheStartUpEventSeesTheProgramReady) {
    // The event is the user's one (other programs' runs set it too): a set
    // left behind is taken first, so the wait ends by this start-up. The
    // name is never removed here, as a waiter of another run would then
    // wait on a lost event.
    plat_event_wait(PLAT_STARTUP_EVENT_NAME, 0);
    const std::string timeout = "60000";
    char* argv[] = {const_cast<char*>(EVENT_WAITER_PATH), const_cast<char*>(PLAT_STARTUP_EVENT_NAME),
                    const_cast<char*>(timeout.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, EVENT_WAITER_PATH, nullptr, nullptr, argv, environ));

    app->postStartup();

    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// The shell integration comes first of all (see the review's test), so the
// link is handed on with it in place.
TEST_F(PostStartupTest, AProtocolUrlIsHandledAfterTheAccountReviewWithTheShellIntegrationInPlace) {
    const QString url = QStringLiteral("drex://ann@files.example.test:33001/inbox/report.pdf?auth=yes");
    parse(QStringLiteral("TavelaDrive --protocol ") + url);
    addAccount(QStringLiteral("Half"), QString(), true);
    size_t boxesBefore = 0;
    bool shellBefore = false;
    bool diskBefore = false;
    app->onProtocolUrl = [&] {
        boxesBefore = requests.size();
        shellBefore = static_cast<bool>(Core::getShellHelper());
        diskBefore = app->diskCheckTimer().isActive();
    };

    app->postStartup();

    EXPECT_EQ(QStringList{url}, app->protocolUrls);
    EXPECT_EQ(1u, boxesBefore);
    EXPECT_TRUE(diskBefore);
    EXPECT_TRUE(shellBefore);
    EXPECT_TRUE(Core::getShellHelper());
}

TEST_F(PostStartupTest, WithoutAProtocolUrlNothingIsHandedOn) {
    app->postStartup();
    EXPECT_TRUE(app->protocolUrls.isEmpty());
}

// ---- the shell integration ----

TEST_F(PostStartupTest, AnInstalledShellHelperIsKeptAndOnlyThePipeIsMade) {
    auto earlier = std::make_shared<EarlierShellHelper>();
    Core::setShellHelper(earlier);

    app->setupShellIntegration();

    EXPECT_EQ(earlier, Core::getShellHelper());
    const QSharedPointer<Core::IpcEvents> events = Core::getIpcEvents();
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->isListening());
}

TEST_F(PostStartupTest, TheShellIntegrationIsSetUpOnceAndListensOnThePipe) {
    app->setupShellIntegration();
    const auto first = Core::getShellHelper();
    ASSERT_TRUE(first);
    app->setupShellIntegration();
    EXPECT_EQ(first, Core::getShellHelper());
    const QSharedPointer<Core::IpcEvents> events = app->securityHandler()->ipcEvents();
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->isListening());
    EXPECT_TRUE(events->pipePath().startsWith(dir("run")));
}

// ---- notices to the publish-subscribe clients ----

TEST_F(PostStartupTest, AccountAndSettingsEventsReachAConnectedClientAsNotices) {
    app->exchange = std::make_shared<Core::Pubsub>();
    pubsubtest::RecordingPublisher publisher;
    ASSERT_TRUE(app->exchange->registerPublisher(QLatin1String(Didez::ZarurOzidevovide::kPubsubName), &publisher));
    pubsubtest::LocalClient client(app->exchange->socketPath());
    ASSERT_TRUE(client.connected());
    client.idle(50);
    ASSERT_EQ(1, app->exchange->clientCount());

    app->onAccountAdded(QStringLiteral("a1"));
    app->onAccountChanged(QStringLiteral("a1"), QStringLiteral("name"), QStringLiteral("Other"));
    app->onAccountRemoved(QStringLiteral("a1"));
    app->onSettingsChanged(QStringLiteral("transfers.closeOnComplete"), true);

    const QStringList expected = {QStringLiteral("ACCOUNTS_CHANGED"), QStringLiteral("ACCOUNTS_CHANGED"),
                                  QStringLiteral("ACCOUNTS_CHANGED"), QStringLiteral("SETTINGS_CHANGED")};
    QStringList ids;
    for (const QString& type : expected) {
        QString text;
        ASSERT_TRUE(client.readFrame(&text)) << type.toStdString();
        const QJsonObject notice = QJsonDocument::fromJson(text.toUtf8()).object();
        EXPECT_EQ(type, notice.value(QStringLiteral("type")).toString());
        EXPECT_EQ(QString(), notice.value(QStringLiteral("data")).toString());
        const QString id = notice.value(QStringLiteral("id")).toString();
        EXPECT_EQ(36, id.size());
        EXPECT_EQ(id.toLower(), id);
        EXPECT_FALSE(QUuid(id).isNull());
        EXPECT_FALSE(ids.contains(id));
        ids.append(id);
    }
    // Nothing came from the client, so the publisher heard nothing.
    EXPECT_TRUE(publisher.received.empty());
}

TEST_F(PostStartupTest, WithoutTheServerTheNoticesGoNowhere) {
    app->onAccountAdded(QStringLiteral("a1"));
    app->onSettingsChanged(QStringLiteral("k"), 1);
    // Both were handed over; the program's server does not exist before
    // start-up made it, so nothing is sent and nothing breaks.
    ASSERT_EQ(2u, app->published.size());
    EXPECT_FALSE(app->pubsub());
}

// ---- a completed transfer ----

class PackageTest : public PostStartupTest {
protected:
    // One stand-in for the suite; each test starts with its routes and
    // requests cleared.
    static void SetUpTestSuite() {
        PostStartupTest::SetUpTestSuite();
        stub = new ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        PostStartupTest::SetUp();
        stub->clear();
        const QString base = QString::fromStdString(stub->baseUrl());
        account = addAccount(QStringLiteral("Cloud"), QStringLiteral("s3cret"), true, base);
        Core::FilesServiceDiscovery discovery;
        discovery.addService(Core::FilesServiceDiscovery::kApiUrl, base + QStringLiteral("/api/v2"));
        account->setFilesServiceDiscovery(discovery);
    }
    // An upload as its stored record comes back: the package identifier is
    // one of the record's keys.
    std::shared_ptr<Core::Transfer> upload(const QString& id, const QString& packageId) {
        QVariantMap record{{"id", id}, {"operation", "push"}, {"state", "finished"}, {"account_id", account->id()}};
        if (!packageId.isEmpty()) record.insert(QStringLiteral("package_id"), packageId);
        auto transfer = addTransfer(record);
        EXPECT_EQ(packageId, transfer->properties()->packageId());
        return transfer;
    }

    // The completion to its end: the package is marked as sent on a worker,
    // and the program tells the end through transferFinished.
    bool complete(const QString& id) {
        QSignalSpy finished(app.get(), &Didez::ZarurOzidevovide::transferFinished);
        app->onTransferCompleted(id);
        return finished.count() > 0 || finished.wait(kBoundMs);
    }
    // Only against a completion that never ends.
    static constexpr int kBoundMs = 30000;

    static ApiStub* stub;
    Core::SAccount account;
};

ApiStub* PackageTest::stub = nullptr;

TEST_F(PackageTest, AFinishedPackageUploadMarksThePackageAsSent) {
    stub->route("PUT", "/api/v2/packages/pkg-77", 204);
    upload(QStringLiteral("up1"), QStringLiteral("pkg-77"));
    QSignalSpy finished(app.get(), &Didez::ZarurOzidevovide::transferFinished);

    ASSERT_TRUE(complete(QStringLiteral("up1")));

    const auto received = stub->requests();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ("PUT", received[0].method);
    EXPECT_EQ("/api/v2/packages/pkg-77", received[0].path);
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(received[0].body)).object();
    EXPECT_EQ(QStringLiteral("pkg-77"), body.value(QStringLiteral("id")).toString());
    EXPECT_EQ(QJsonValue(true), body.value(QStringLiteral("sent")));
    EXPECT_EQ(QJsonValue(1), body.value(QStringLiteral("transfers_expected")));
    EXPECT_EQ(QJsonValue(false), body.value(QStringLiteral("archived")));
    EXPECT_EQ("Basic " + QByteArray("ann:s3cret").toBase64().toStdString(), received[0].header("Authorization"));
    ASSERT_EQ(1, finished.count());
    EXPECT_EQ(QStringLiteral("up1"), finished.at(0).at(0).toString());
    EXPECT_FALSE(logged(QStringLiteral("Failed to mark package as sent")));
    // The password never reaches the log.
    EXPECT_FALSE(logged(QStringLiteral("s3cret")));
}

TEST_F(PackageTest, TheSignOnTokenGoesAsBearer) {
    // The adapter keys an account's sign-on by its name or, later, its id.
    sso->tokens.insert(account->name(), QStringLiteral("tok-1"));
    sso->tokens.insert(account->id(), QStringLiteral("tok-1"));
    stub->route("PUT", "/api/v2/packages/pkg-1", 204);
    upload(QStringLiteral("up1"), QStringLiteral("pkg-1"));

    ASSERT_TRUE(complete(QStringLiteral("up1")));

    const auto received = stub->requests();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ("Bearer tok-1", received[0].header("Authorization"));
    EXPECT_FALSE(logged(QStringLiteral("tok-1")));
}

// Nobody receives a package the server did not take: the transfer's row
// shows the failure with its reason (and offers the retry), never "Done".
TEST_F(PackageTest, ARefusedUpdateFailsTheTransferWithItsReason) {
    stub->route("PUT", "/api/v2/packages/pkg-9", 500, "{\"error\":\"down\"}");
    const auto transfer = upload(QStringLiteral("up1"), QStringLiteral("pkg-9"));
    QSignalSpy finished(app.get(), &Didez::ZarurOzidevovide::transferFinished);

    ASSERT_TRUE(complete(QStringLiteral("up1")));

    EXPECT_EQ(1u, stub->requests().size());
    EXPECT_EQ(1, count(QStringLiteral("Failed to mark package as sent [500]")));
    EXPECT_EQ(QStringLiteral("failed"), transfer->state());
    EXPECT_EQ(
        QStringLiteral("The files were uploaded, but the package was not sent: Failed to mark package as sent [500]"),
        transfer->properties()->errorMessage());
    EXPECT_EQ(1, finished.count());
}

TEST_F(PackageTest, WithoutAPackageOrItsAccountNothingIsSentAndTheSignalStillComes) {
    struct Case {
        const char* what;
        QString transferId;
    };
    upload(QStringLiteral("plain"), QString());
    auto orphan = upload(QStringLiteral("orphan"), QStringLiteral("pkg-2"));
    orphan->properties()->setAccountId(QStringLiteral("no-such-account"));
    const Core::SAccount undiscovered = addAccount(QStringLiteral("Undiscovered"), QStringLiteral("pw"), true);
    auto nowhere = upload(QStringLiteral("nowhere"), QStringLiteral("pkg-4"));
    nowhere->properties()->setAccountId(undiscovered->id());
    const Case cases[] = {
        {"no package id", QStringLiteral("plain")},
        {"account gone", QStringLiteral("orphan")},
        {"account without a Files API address", QStringLiteral("nowhere")},
        {"transfer unknown", QStringLiteral("never-added")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy finished(app.get(), &Didez::ZarurOzidevovide::transferFinished);
        app->onTransferCompleted(c.transferId);
        EXPECT_TRUE(stub->requests().empty());
        ASSERT_EQ(1, finished.count());
        EXPECT_EQ(c.transferId, finished.at(0).at(0).toString());
    }
    EXPECT_EQ(1, count(QStringLiteral("Failed to mark package as sent: account ")));
    EXPECT_EQ(1, count(QStringLiteral("Package pkg-2 not marked as sent: no account no-such-account")));
}

TEST_F(PackageTest, AnUnreachableApiFailsTheTransfer) {
    Core::FilesServiceDiscovery discovery;
    discovery.addService(Core::FilesServiceDiscovery::kApiUrl,
                         QStringLiteral("http://127.0.0.1:%1/api/v2").arg(Tavela::Testing::closedPort()));
    account->setFilesServiceDiscovery(discovery);
    upload(QStringLiteral("up1"), QStringLiteral("pkg-3"));
    QSignalSpy finished(app.get(), &Didez::ZarurOzidevovide::transferFinished);

    const auto transfer = transfers->item(QStringLiteral("up1"));
    ASSERT_TRUE(complete(QStringLiteral("up1")));

    EXPECT_EQ(1, count(QStringLiteral("Failed to mark package as sent")));
    EXPECT_EQ(1, finished.count());
    ASSERT_TRUE(transfer);
    EXPECT_EQ(QStringLiteral("failed"), transfer->state());
}

// The mark's user and token may wait on the sign-on provider, its answer on
// the server: the program's event loop runs on meanwhile, and the upload is
// done (its sources deleted) only once the server took the mark.
TEST_F(PackageTest, TheMarkWaitsOnTheProviderAndTheServerOffTheMainThread) {
    auto held = std::make_shared<HeldSso>();
    Core::setSsoAdapter(held);
    account->properties()->setAuthenticationType(Core::AccountProperties::kOAuth);
    Tavela::Testing::StubAnswer taken;
    taken.status = 204;
    taken.hold = true;
    const std::string path = "/api/v2/packages/pkg-5";
    stub->route("PUT", path, {taken});
    Core::getSettings()->setValue(QStringLiteral("transfers.deleteSourceEnabled"), true);
    const auto transfer = addTransfer<CountingTransfer>({{"id", "up1"},
                                                         {"operation", "push"},
                                                         {"state", "finished"},
                                                         {"account_id", account->id()},
                                                         {"package_id", "pkg-5"},
                                                         {"delete_upload_files_on_complete", true}});
    QSignalSpy finished(app.get(), &Didez::ZarurOzidevovide::transferFinished);

    app->onTransferCompleted(QStringLiteral("up1"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return stub->requestsTo(path).size() == 1; }, kBoundMs));
    EXPECT_EQ(0, finished.count());
    EXPECT_EQ(0, transfer->deletions);
    EXPECT_EQ(QStringLiteral("finished"), transfer->state());
    stub->release();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(kBoundMs));

    const auto received = stub->requestsTo(path);
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ("PUT", received[0].method);
    EXPECT_EQ("Bearer " + held->token.toStdString(), received[0].header("Authorization"));
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(received[0].body)).object();
    EXPECT_EQ(QJsonValue(true), body.value(QStringLiteral("sent")));
    EXPECT_EQ(1, transfer->deletions);
    EXPECT_EQ(QStringLiteral("finished"), transfer->state());
    // The user lookup and the refresh, both while the loop ran.
    EXPECT_EQ(2, held->calls());
    EXPECT_EQ(0, held->onMainThread());
    EXPECT_EQ(held->calls(), held->served());
}

// A transfer removed while the server held its answer has no row to fail:
// the refusal is only logged.
TEST_F(PackageTest, ARefusalForATransferRemovedMeanwhileIsOnlyLogged) {
    Tavela::Testing::StubAnswer refused;
    refused.status = 500;
    refused.hold = true;
    const std::string path = "/api/v2/packages/pkg-6";
    stub->route("PUT", path, {refused});
    const auto transfer = upload(QStringLiteral("up1"), QStringLiteral("pkg-6"));
    QSignalSpy finished(app.get(), &Didez::ZarurOzidevovide::transferFinished);

    app->onTransferCompleted(QStringLiteral("up1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stub->requestsTo(path).size() == 1; }, kBoundMs));
    transfers->remove(QStringLiteral("up1"));
    stub->release();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(kBoundMs));

    EXPECT_EQ(QStringLiteral("up1"), finished.at(0).at(0).toString());
    EXPECT_TRUE(transfer->isRemoved());
    EXPECT_TRUE(transfer->properties()->errorMessage().isEmpty());
    EXPECT_EQ(1, count(QStringLiteral("Failed to mark package as sent [500]")));
}

// Uploaded sources are deleted by one rule only: the transfer asked for it
// and the user allows deletion at all.
TEST_F(PostStartupTest, AFinishedUploadDeletesItsSourcesOnceAndOnlyWhereAllowed) {
    struct Case {
        const char* what;
        bool requested;
        bool allowed;
        int deletions;
    };
    const Case cases[] = {
        {"requested and allowed", true, true, 1},
        {"requested, deletion not allowed", true, false, 0},
        {"not requested", false, true, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = QStringLiteral("up%1").arg(++n);
        Core::getSettings()->setValue(QStringLiteral("transfers.deleteSourceEnabled"), c.allowed);
        auto transfer = addTransfer<CountingTransfer>({{"id", id},
                                                       {"operation", "push"},
                                                       {"state", "finished"},
                                                       {"delete_upload_files_on_complete", c.requested}});
        app->onTransferCompleted(id);
        EXPECT_EQ(c.deletions, transfer->deletions);
    }
}

// ---- the program itself ----

// TavelaDrive as a child process in a temporary user's folders: a settings
// change made through the local API reaches a client of the program's own
// publish-subscribe server.
TEST(PostStartupProgramTest, TheRunningProgramTellsItsClientsOfSettingsChanges) {
    TempDir tmp{"post_startup_program"};
    drivetest::DriveUser user{tmp.path()};
    drivetest::DriveProcess run(user);
    ASSERT_TRUE(run.start({}));
    ASSERT_TRUE(run.waitPublished()) << run.errors() << user.log();

    pubsubtest::LocalClient client(QString::fromStdString(user.runtimeFolder() + "/TAVELA_DRIVE"));
    ASSERT_TRUE(client.connected()) << user.log();
    // The server takes the client on before the change is made.
    client.idle(200);
    const tvtest::Reply changed =
        tvtest::httpRequest(run.port(), "POST", "/v5/settings", "{\"downloads.promptForDir\": true}",
                            "Authorization: Bearer " + run.key() + "\r\n");
    EXPECT_EQ(200, changed.status) << changed.body;

    QString text;
    ASSERT_TRUE(client.readFrame(&text)) << user.log();
    const QJsonObject notice = QJsonDocument::fromJson(text.toUtf8()).object();
    EXPECT_EQ(QStringLiteral("SETTINGS_CHANGED"), notice.value(QStringLiteral("type")).toString());
    EXPECT_EQ(36, notice.value(QStringLiteral("id")).toString().size());
    EXPECT_EQ(QString(), notice.value(QStringLiteral("data")).toString());

    EXPECT_EQ(0, run.stop()) << run.errors();
}
