// The accounts and hosts models and the Accounts pane on real widgets over
// the account manager's data file: colours, removal rows, masked secrets;
// the pane's status texts and their precedence, greyed sign-on fields and
// the signed-on user learned off the GUI thread, the discard question, the stored password kept out of the field, the
// certificate switch, and the removal of an account with everything it runs.
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <thread>

#include "Account.h"
#include "AccountsModel.h"
#include "AddAccountWizard2.h"
#include "Db/JsonDbRecord.h"
#include "Db/SimpleDbSqlite.h"
#include "FileSystem.h"
#include "FilesNodeProvider.h"
#include "HeldSso.h"
#include "IHiddenFileFilter.h"
#include "PreferenceTexts.h"
#include "PrefsFixture.h"
#include "SyncSettingsDialog.h"
#include "SyncTask.h"
#include "node/NodeApi.h"
#include "transfers/Transfer.h"

using namespace Coregui;
using Tavela::Testing::keepScreenshot;

namespace {

class PrefsAccounts : public PrefsFixture {
protected:
    QColor colourOf(const AccountsModel& model, int row) {
        return model.data(model.index(row), Qt::ForegroundRole).value<QColor>();
    }
    AccountsPrefWidget* accountsPane() { return pane<AccountsPrefWidget>(WinPreferencesWindow::ACCOUNTS); }
    QString status() { return part<QLabel>(accountsPane(), "_statusLbl")->text(); }
};

}  // namespace

TEST_F(PrefsAccounts, AccountsModelColoursAndRemovalRows) {
    const Core::SAccount a = addAccount(QStringLiteral("A"));
    const Core::SAccount b = addAccount(QStringLiteral("B"));
    const Core::SAccount c = addAccount(QStringLiteral("C"));
    AccountsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(3, model.rowCount());
    EXPECT_EQ(QStringLiteral("Accounts"), model.headerData(0, Qt::Horizontal).toString());

    const int row = model.rowOf(b->id());
    EXPECT_EQ(QStringLiteral("B"), model.data(model.index(row)).toString());
    EXPECT_EQ(QColor(Qt::black), colourOf(model, row));
    b->properties()->setErrorMessage(QStringLiteral("Server unreachable"));
    EXPECT_EQ(QColor(Qt::red), colourOf(model, row));
    b->properties()->setErrorMessage(QString());
    EXPECT_EQ(QColor(Qt::black), colourOf(model, row));

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    const QString first = model.accountId(0);
    const QString last = model.accountId(2);
    accounts->remove(first);
    accounts->remove(last);
    accounts->remove(QStringLiteral("never-announced"));
    ASSERT_EQ(2, removed.size());
    EXPECT_EQ(1, model.rowCount());
    // A later account takes the row after the others, whatever its id.
    const Core::SAccount d = addAccount(QStringLiteral("D"));
    EXPECT_EQ(QStringLiteral("D"), model.data(model.index(1)).toString());
    EXPECT_EQ(0, removed[0][1].toInt());
    EXPECT_EQ(1, removed[1][1].toInt());
}

TEST_F(PrefsAccounts, HostsModelMasksTheSecretsForEveryRole) {
    const Core::SAccount account = addAccount(QStringLiteral("Work"));
    account->properties()->setFileEncryptionPassphrase(QStringLiteral("pass-phrase"));
    const Core::SAccount bare = addAccount(QStringLiteral("Bare"), QStringLiteral("https://other.example"),
                                           QStringLiteral("bob"), QStringLiteral("x"));
    bare->properties()->setPassword(QString());
    HostsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(6, model.columnCount());
    const int row = accounts->indexOf(account->id());
    const int bareRow = accounts->indexOf(bare->id());
    for (int role : {int(Qt::DisplayRole), int(Qt::EditRole), int(Qt::AccessibleTextRole)}) {
        for (int column : {int(HostsModel::PASSWORD), int(HostsModel::PASSPHRASE)}) {
            EXPECT_EQ(secretMask(), model.data(model.index(row, column), role).toString()) << role << column;
            EXPECT_TRUE(model.data(model.index(bareRow, HostsModel::PASSWORD), role).toString().isEmpty());
        }
        for (int column = 0; column < model.columnCount(); ++column) {
            const QString shown = model.data(model.index(row, column), role).toString();
            EXPECT_FALSE(shown.contains(QStringLiteral("s3cret"))) << role << column;
            EXPECT_FALSE(shown.contains(QStringLiteral("pass-phrase"))) << role << column;
        }
    }
    EXPECT_EQ(QStringLiteral("s3cret"), model.secretAt(row, HostsModel::PASSWORD));
    EXPECT_TRUE(model.data(model.index(row, HostsModel::TRUST_STATE)).toString().isEmpty());
    EXPECT_TRUE(model.hasHost(QStringLiteral("files.example")));
    EXPECT_FALSE(model.isHostTrusted(QStringLiteral("nobody.example")));
}

TEST_F(PrefsAccounts, StatusTextsAndTheirPrecedence) {
    struct Case {
        const char* name;
        const char* password;
        bool services;
        const char* error;
        const char* status;
        bool link;
    } const cases[] = {
        {"fine", "s3cret", true, "", "", false},
        {"its own error", "s3cret", true, "Server unreachable", "Server unreachable", false},
        {"incomplete", "", true, "", "Please complete the account information.", false},
        {"no services", "s3cret", false, "", "There are no Tavela services associated with this account.", true},
        {"incomplete without services", "", false, "", "There are no Tavela services", true},
    };
    openWindow();
    for (const Case& c : cases) {
        const Core::SAccount account = Core::AccountManager::createAccount(
            QString::fromLatin1(c.name), QStringLiteral("https://files.example"), QStringLiteral("ann"),
            QStringLiteral("s3cret"), QStringLiteral("BASIC"));
        if (c.services) {
            Core::NodeApiCaps caps;
            caps.fromVariantMap(QVariantMap{
                {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", "https://n"}}}}});
            account->setNodeApiCaps(caps);
        }
        account->properties()->setPassword(QString::fromLatin1(c.password));
        account->properties()->setErrorMessage(QString::fromLatin1(c.error));
        accounts->insert(account);
        window->accounts(account->id());
        EXPECT_TRUE(status().contains(QString::fromLatin1(c.status))) << c.name << ": " << status().toStdString();
        EXPECT_EQ(c.link, status().contains(QStringLiteral("href=\"clicked\""))) << c.name;
        if (QByteArray(c.name) == "its own error") keepScreenshot(window.get(), QStringLiteral("prefs/accounts-error"));
        accounts->remove(account->id());
    }
}

TEST_F(PrefsAccounts, SignOnAccountsShowTheirFieldsGreyed) {
    const Core::SAccount account =
        addAccount(QStringLiteral("Cloud"), QStringLiteral("https://files.example"), QString(), QString());
    ASSERT_EQ(QStringLiteral("OAUTH"), account->properties()->authenticationType());
    openWindow();
    window->accounts(account->id());
    for (const char* name : {"_hostEdt", "_userEdt", "_passwordEdt", "_hostLbl", "_userLbl", "_passwordLbl"})
        EXPECT_FALSE(part<QWidget>(accountsPane(), name)->isEnabled()) << name;
    EXPECT_TRUE(part<QWidget>(accountsPane(), "_nameEdt")->isEnabled());
}

// The sign-on lookup of the user may ask the server: the pane and the hosts
// model show the user as a lookup on another thread last learned it, and
// take it when it comes.
TEST_F(PrefsAccounts, ASignedOnAccountsUserIsShownWithoutAskingTheProviderOnTheGuiThread) {
    auto held = std::make_shared<HeldSso>();
    Core::setSsoAdapter(held);
    const Core::SAccount account =
        addAccount(QStringLiteral("Cloud"), QStringLiteral("https://files.example"), QString(), QString());
    ASSERT_EQ(QStringLiteral("OAUTH"), account->properties()->authenticationType());
    HostsModel model;
    const int row = accounts->indexOf(account->id());
    auto shownUser = [&] { return model.data(model.index(row, HostsModel::USER)).toString(); };
    openWindow();
    window->accounts(account->id());
    auto* field = part<QLineEdit>(accountsPane(), "_userEdt");
    EXPECT_EQ(QString(), field->text());
    EXPECT_EQ(QString(), shownUser());

    // A lookup off the GUI thread, as the account's check makes one.
    const QVariantMap values = account->properties()->values();
    std::atomic<bool> looked{false};
    std::thread lookup([&] {
        EXPECT_EQ(held->user, Core::AccountProperties(values).effectiveUser());
        looked = true;
    });
    const bool ended = waitFor([&] { return looked.load(); });
    lookup.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(waitFor([&] { return field->text() == held->user; })) << field->text().toStdString();
    EXPECT_EQ(held->user, shownUser());
    EXPECT_GT(held->calls(), 0);
    EXPECT_EQ(0, held->onMainThread());
    EXPECT_EQ(held->calls(), held->served());
    window.reset();
    Core::setSsoAdapter(sso);
}

TEST_F(PrefsAccounts, DiscardIsAskedOnceAndNoKeepsTheSelection) {
    const Core::SAccount first = addAccount(QStringLiteral("First"));
    const Core::SAccount second = addAccount(QStringLiteral("Second"), QStringLiteral("https://second.example"));
    openWindow();
    window->accounts(first->id());
    ASSERT_TRUE(Tavela::Testing::showAndWait(window.get()));
    keepScreenshot(window.get(), QStringLiteral("prefs/accounts"));
    auto* list = part<QListView>(accountsPane(), "_accountList");
    auto* name = part<QLineEdit>(accountsPane(), "_nameEdt");
    typeInto(name, QStringLiteral("First edited"));

    utils->answers = {false};
    auto* model = qobject_cast<AccountsModel*>(list->model());
    const QModelIndex firstIndex = model->index(model->rowOf(first->id()), 0);
    const QModelIndex secondIndex = model->index(model->rowOf(second->id()), 0);
    list->setCurrentIndex(secondIndex);
    settle();
    ASSERT_EQ(1, utils->questions.size());
    EXPECT_EQ(QStringLiteral("All changes will be discarded. Are you sure you want to proceed?"), utils->questions[0]);
    EXPECT_EQ(firstIndex, list->currentIndex());
    EXPECT_EQ(QStringLiteral("First edited"), name->text());
    EXPECT_EQ(first, accountsPane()->currentAccount());

    // Yes: every pane reverts and the other account shows.
    utils->answers = {true};
    list->setCurrentIndex(secondIndex);
    settle();
    EXPECT_EQ(2, utils->questions.size());
    EXPECT_EQ(QStringLiteral("Second"), name->text());
    EXPECT_EQ(QStringLiteral("First"), first->name());
}

TEST_F(PrefsAccounts, PasswordStaysOutOfTheFieldAndIsKeptUnlessTyped) {
    const Core::SAccount account = addAccount(QStringLiteral("Work"));
    openWindow();
    window->accounts(account->id());
    auto* password = part<QLineEdit>(accountsPane(), "_passwordEdt");
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_EQ(secretMask(), password->placeholderText());
    typeInto(part<QLineEdit>(accountsPane(), "_nameEdt"), QStringLiteral("Work renamed"));
    window->applyButton()->click();
    EXPECT_TRUE(utils->questions.isEmpty()) << utils->questions.join('|').toStdString();
    EXPECT_EQ(QStringLiteral("Work renamed"), account->name());
    EXPECT_EQ(QStringLiteral("s3cret"), account->properties()->password());
    EXPECT_TRUE(password->text().isEmpty());

    typeInto(password, QStringLiteral("n3w-secret"));
    window->applyButton()->click();
    EXPECT_EQ(QStringLiteral("n3w-secret"), account->properties()->password());
}

TEST_F(PrefsAccounts, TheCertificateSwitchMarksTheAccountUnverifiedAndKeepsTheProfile) {
    const Core::SAccount account = addAccount(QStringLiteral("Work"));
    openWindow();
    window->accounts(account->id());
    auto* insecure = part<QCheckBox>(accountsPane(), "_insecureChk");
    auto* unverified = part<QLabel>(accountsPane(), "_unverifiedLbl");
    EXPECT_TRUE(unverified->isHidden());
    insecure->click();
    EXPECT_FALSE(unverified->isHidden());
    EXPECT_EQ(QStringLiteral("unverified"), unverified->text());
    window->applyButton()->click();
    EXPECT_TRUE(settings->isHostProfileSet(account->host()));
    EXPECT_TRUE(insecure->isChecked());
    insecure->click();
    window->applyButton()->click();
    EXPECT_FALSE(settings->isHostProfileSet(account->host()));
    EXPECT_TRUE(unverified->isHidden());
}

TEST_F(PrefsAccounts, RemovalStopsTheTransfersThenRemoves) {
    const Core::SAccount keep = addAccount(QStringLiteral("Keep"));
    const Core::SAccount gone = addAccount(QStringLiteral("Gone"), QStringLiteral("https://gone.example"));
    const auto transfers = Core::getTransferManager();
    transfers->addTransfer(std::make_shared<Core::Transfer>(QVariantMap{{"id", "tg"},
                                                                        {"transfer_mode", "manual-only"},
                                                                        {"account_id", gone->id()},
                                                                        {"host", "h"},
                                                                        {"host_user", "u"}}));
    openWindow();
    window->accounts(gone->id());
    utils->answers = {false};
    part<QToolButton>(accountsPane(), "_removeBtn")->click();
    ASSERT_EQ(1, utils->questions.size());
    EXPECT_TRUE(utils->questions[0].startsWith(QStringLiteral("Are you sure you want to remove Gone?")));
    EXPECT_TRUE(accounts->findById(gone->id()) != nullptr);
    EXPECT_EQ(gone, accountsPane()->currentAccount());

    utils->answers = {true};
    part<QToolButton>(accountsPane(), "_removeBtn")->click();
    EXPECT_EQ(2, utils->questions.size());
    EXPECT_EQ(nullptr, accounts->findById(gone->id()));
    const Core::STransfer stopped = transfers->item(QStringLiteral("tg"));
    EXPECT_TRUE(!stopped || stopped->state() == QStringLiteral("removed"));
    EXPECT_NE(gone, accountsPane()->currentAccount());
    EXPECT_TRUE(accounts->findById(keep->id()) != nullptr);
}

// The sync settings opened from the accounts pane run as one of the
// program's counted modal windows, as they do from the activity window.
TEST_F(PrefsAccounts, TheSyncSettingsRunAsACountedModalWindow) {
    const Core::SAccount account = addAccount(QStringLiteral("Synced"));
    auto* module = dynamic_cast<PrefsSyncModule*>(Core::getSyncModule().data());
    ASSERT_NE(nullptr, module);
    module->accountTask = QSharedPointer<tavelamirra::SyncTask>(
        new tavelamirra::SyncTask(QVariantMap{{"id", "task-1"}, {"account_id", account->id()}}));
    SyncSettingsDialog dialog;
    QList<QDialog*> counted;
    setPreferencesServices({nullptr, nullptr, [&dialog] { return &dialog; },
                            [&counted](QDialog* shown) {
                                counted << shown;
                                return int(QDialog::Rejected);
                            }});
    // Run by itself instead, the dialog ends at once.
    QTimer::singleShot(0, &dialog, &QDialog::reject);
    openWindow();
    window->accounts(account->id());
    part<QPushButton>(accountsPane(), "_fileSyncBtn")->click();
    EXPECT_EQ(QList<QDialog*>{&dialog}, counted);
    module->accountTask.reset();
}

namespace {

// The wizard as "+" runs it: records its runs and, when told to, finishes
// with a new account on the data file.
class RecordingWizard : public AddAccountWizard2 {
public:
    QList<bool> runs;
    std::function<Core::SAccount()> finish;
    Core::SAccount made;
    bool run(bool showWelcome) override {
        runs << showWelcome;
        made = finish ? finish() : Core::SAccount();
        return made != nullptr;
    }
    WizardAccount account() const override { return made; }
};

}  // namespace

TEST_F(PrefsAccounts, PlusRunsTheWizardAfterTheDiscardQuestionAndShowsTheNewAccount) {
    const Core::SAccount first = addAccount(QStringLiteral("First"));
    RecordingWizard wizard;
    wizard.finish = [this] { return addAccount(QStringLiteral("Made"), QStringLiteral("https://made.example")); };
    setPreferencesServices({nullptr, [&wizard] { return static_cast<AddAccountWizard2*>(&wizard); }, nullptr, nullptr});
    openWindow();
    window->accounts(first->id());
    typeInto(part<QLineEdit>(accountsPane(), "_nameEdt"), QStringLiteral("First edited"));
    utils->answers = {false};
    part<QToolButton>(accountsPane(), "_addBtn")->click();
    EXPECT_EQ(1, utils->questions.size());
    EXPECT_TRUE(wizard.runs.isEmpty());

    utils->answers = {true};
    part<QToolButton>(accountsPane(), "_addBtn")->click();
    ASSERT_EQ(QList<bool>{false}, wizard.runs);  // from its Account page
    ASSERT_TRUE(wizard.made);
    EXPECT_EQ(wizard.made, accountsPane()->currentAccount());
    EXPECT_EQ(QStringLiteral("Made"), part<QLineEdit>(accountsPane(), "_nameEdt")->text());
    EXPECT_EQ(QStringLiteral("First"), first->name());
}

TEST_F(PrefsAccounts, ACheckedOutFileBlocksTheRemoval) {
    using Tavela::Foundation::ServiceLocator;
    namespace FS = Tavela::FileSystem;
    const Core::SAccount account = addAccount(QStringLiteral("Locked"));
    // The lock manager over a record store holding one checked-out file of
    // the account.
    auto store = std::make_shared<Tavela::Foundation::SimpleDbSqlite>(dir("locks.db").toStdString());
    auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
    lock->fileId = "f1";
    lock->tags = std::make_shared<Tavela::Node::V3::FileLockTags>();
    lock->tags->accountId = account->id().toStdString();
    lock->tags->remotePath = "/ws/doc.txt";
    auto record = std::make_shared<Tavela::Foundation::JsonDbRecord<Tavela::Node::V3::FileLock>>();
    record->collection = FS::FileLocksManager::kCollection;
    record->id = lock->tags->uuid;
    record->setPayload(lock);
    store->create(record);
    ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(store);
    ServiceLocator::registerInstance<FS::AccountProvider>(nullptr);
    ServiceLocator::registerInstance<FS::FileSystem>(nullptr);
    ServiceLocator::registerInstance<FS::IHiddenFileFilter>(nullptr);
    ServiceLocator::registerInstance<Tavela::Node::V2::NodeApi>(nullptr);
    ServiceLocator::registerInstance<FS::FilesNodeProvider>(nullptr);
    ServiceLocator::registerInstance<FS::FileLocksManager>(std::make_shared<FS::FileLocksManager>());

    openWindow();
    window->accounts(account->id());
    part<QToolButton>(accountsPane(), "_removeBtn")->click();
    EXPECT_TRUE(utils->questions.isEmpty());
    EXPECT_EQ(QStringList{QStringLiteral(
                  "You have files checked out. Check in or revert your changes before removing the account.")},
              utils->messages);
    EXPECT_TRUE(accounts->findById(account->id()) != nullptr);
    EXPECT_EQ(account, accountsPane()->currentAccount());
    ServiceLocator::registerInstance<FS::FileLocksManager>(nullptr);
    ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(nullptr);
}

namespace {

// The sign-on adapter with every stored token expired.
class ExpiredSso : public ScriptedSso {
public:
    bool isTokenExpired(const QString&) override { return true; }
};

}  // namespace

TEST_F(PrefsAccounts, AStaleSignOnTokenAsksToSignOnAgainBeforeAnythingElse) {
    auto expired = std::make_shared<ExpiredSso>();
    Core::setSsoAdapter(expired);
    // No services and a stale token: the token's link wins.
    const Core::SAccount account = Core::AccountManager::createAccount(
        QStringLiteral("Cloud"), QStringLiteral("https://files.example"), QString(), QString());
    accounts->insert(account);
    openWindow();
    window->accounts(account->id());
    EXPECT_TRUE(
        status().contains(QStringLiteral("Your authentication token has gone stale. Click here to re-authenticate.")));
    EXPECT_TRUE(status().contains(QStringLiteral("href=\"clicked\"")));
    window.reset();
    Core::setSsoAdapter(sso);
}

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_SetupFixture.cpp"
