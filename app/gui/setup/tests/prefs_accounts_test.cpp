// The accounts and hosts models and the Accounts pane on real widgets over
// the account manager's data file: colours, removal rows, masked secrets;
// the pane's status texts and their precedence, greyed sign-on fields, the
// discard question, the stored password kept out of the field, the
// certificate switch, and the removal of an account with everything it runs.
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QToolButton>

#include "AccountsModel.h"
#include "PreferenceTexts.h"
#include "PrefsFixture.h"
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
