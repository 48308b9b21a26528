// Coregui::AccountsPrefWidget: the "Accounts" pane: the registered accounts
// on the left ("+" runs the account wizard, "-" stops and removes one after
// the checks), the selected account on the right (description, server,
// user, password, the certificate switch, its cloud storage, its services
// and a status line). Edits are validated and stored through the window's
// Apply; the server checks the values before the account takes them.
// Secrets (the password and the storage key) are shown as placeholders and
// written only when the user typed a new one. The certificate switch keeps
// the host's profile and the certificate the user accepted; while it is on
// the account is marked "unverified". A signed-on account's user is shown
// as last learned off the GUI thread (the sign-on lookup may ask the
// server) and renewed when a lookup learns it.
//
// Also here: PreferencesServices, how the pane reaches the program's single
// accounts model, account wizard and sync settings dialog (the window
// registry sets them; without them the pane makes its own model and has no
// wizard or dialog).
//
// Thread rule: GUI thread only; the wizard and the sync settings dialog run
// in nested event loops, during which the manager's signals may arrive.
#pragma once

#include <QModelIndex>
#include <QSharedPointer>
#include <QVariant>

#include <functional>
#include <memory>

#include "PreferencesWindow.h"

class QCheckBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace Core {
class Account;
class AccountManager;
class CrateoInboxManager;
}  // namespace Core
namespace tavelamirra {
class SyncModule;
}

namespace Coregui {

class AccountsModel;
class AddAccountWizard2;
class SyncSettingsDialog;

struct PreferencesServices {
    std::function<AccountsModel*()> accountsModel;
    std::function<AddAccountWizard2*()> accountWizard;
    std::function<SyncSettingsDialog*()> syncSettingsDialog;
    // Runs a dialog as one of the program's counted modal windows and gives
    // its result; unset, the dialog's own exec() runs.
    std::function<int(QDialog*)> runModal;
};
void setPreferencesServices(const PreferencesServices& services);
const PreferencesServices& preferencesServices();

}  // namespace Coregui

namespace Ui {

struct AccountsPrefWidget {
    QWidget* _contentWidget = nullptr;
    QVBoxLayout* _contentLayout = nullptr;
    QListView* _accountList = nullptr;
    QFrame* _infoFrame = nullptr;
    QWidget *_accountTitleGroup = nullptr, *_storageGroup = nullptr, *_storageTitleGroup = nullptr,
            *_servicesGroup = nullptr, *_servicesTitleGroup = nullptr;
    QLabel *_accountTitle = nullptr, *_storageTitle = nullptr, *_servicesTitle = nullptr;
    QLabel *_nameLbl = nullptr, *_hostLbl = nullptr, *_userLbl = nullptr, *_passwordLbl = nullptr;
    QLineEdit *_nameEdt = nullptr, *_hostEdt = nullptr, *_userEdt = nullptr, *_passwordEdt = nullptr;
    QCheckBox* _insecureChk = nullptr;
    QLabel* _unverifiedLbl = nullptr;
    QLabel* _storageTypeLbl = nullptr;
    QStackedWidget* _storageStackWidget = nullptr;
    QLabel *_azureHostLbl = nullptr, *_azureKeyLbl = nullptr, *_azurePathLbl = nullptr, *_sasUrlLbl = nullptr,
           *_sasPathLbl = nullptr;
    QLineEdit *_azureHostEdt = nullptr, *_azureKeyEdt = nullptr, *_azurePathEdt = nullptr, *_sasUrlEdt = nullptr,
              *_sasPathEdt = nullptr;
    QWidget *_crateoFrm = nullptr, *_fileSyncFrm = nullptr;
    QLabel *_crateoLbl = nullptr, *_fileSyncLbl = nullptr;
    QPushButton *_crateoBtn = nullptr, *_fileSyncBtn = nullptr;
    QLabel* _statusLbl = nullptr;
    QToolButton *_addBtn = nullptr, *_removeBtn = nullptr;

    void setupUi(QWidget* pane);
    void retranslateUi(QWidget* pane);
};

}  // namespace Ui

namespace Coregui {

class AccountsPrefWidget : public PreferencesWidget, protected Ui::AccountsPrefWidget {
    Q_OBJECT
public:
    // The storage pages.
    enum StoragePage { STORAGE_NONE = 0, STORAGE_AZURE = 1, STORAGE_AZURE_SAS = 2 };

    explicit AccountsPrefWidget(QWidget* parent = nullptr);
    ~AccountsPrefWidget() override;

    // Validates the edited fields on a copy of the account (through the
    // application, which checks them with the server); throws
    // Core::Exception with the reasons. The account takes the checked
    // values when Apply saves the panes.
    void validateInput() override;
    void retranslate() override;
    std::shared_ptr<Core::Account> currentAccount() const { return m_account; }

signals:
    void switchBackToIndex(QModelIndex index);

public slots:
    void loadSettings() override;
    virtual void showAccount();
    virtual void onAddButtonClicked();
    virtual void onRemoveButtonClicked();
    virtual void onFileSyncButtonClicked();
    virtual void onCrateoButtonClicked();
    virtual void onStorageTypeChanged(int ix);
    virtual void onAccountSelectionChanged(QModelIndex current, QModelIndex previous);
    virtual void onStatusChanged(QString, QString) {}
    virtual void onSelectAccount(QString id);
    virtual void onCrateoTaskChanged(QString, QVariant) {}

protected slots:
    virtual void setAccountIndex(QModelIndex index);
    virtual void queryServices();
    virtual void onAccountPropertyChanged(QString id, QString key, QVariant value);
    // A signed-on account's user, learned off the GUI thread.
    void onUserLearned(QString id);
    virtual void connectAccountSignals();
    virtual void onInsecureClicked(bool on);

protected:
    bool save() override;
    virtual bool saveAccount();
    virtual void setStatus(QString text, bool link);
    virtual bool confirmDiscard();
    void showEvent(QShowEvent* event) override;

private:
    void connectSelection();
    void disconnectAccount();
    void setEditorsEnabled(bool on);

    QSharedPointer<Core::AccountManager> m_accounts;
    QSharedPointer<Core::CrateoInboxManager> m_inboxes;
    QSharedPointer<tavelamirra::SyncModule> m_sync;
    AccountsModel* m_model = nullptr;
    std::shared_ptr<Core::Account> m_account;
    // The edited values as the last validation accepted them, until Apply
    // saves them into m_account or the edits are discarded.
    std::shared_ptr<Core::Account> m_checked;
};

}  // namespace Coregui
