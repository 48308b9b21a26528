// Coregui::AccountVerificationDialog: checks one existing or edited account
// against its server while the user waits: service discovery, the cloud
// storage test or the single-sign-on question, with the loader and a
// Cancel button, on the wizard-style frame. A check that succeeds accepts
// the dialog; one that fails shows the error (showErrors) or rejects with
// the error kept in errorText(). A sign-on account whose token is missing
// is offered "Next" (sign in again) and "Remove" (the Accounts pane's
// removal, asked first); a dialog that may not remove the account (the
// check of an edit not saved yet) offers "Next" beside its Cancel.
//
// Closing the window is Cancel: the account is kept. The sign-in of "Next"
// runs on a worker thread with the dialog disabled, so the window never
// freezes while the sign-on library waits.
//
// Thread rule: GUI thread only; the checks report from worker threads and
// their results arrive queued.
#pragma once

#include <QPointer>
#include <QString>

#include <memory>

#include "SsoAdapter.h"
#include "WizardDialog.h"

class QLabel;
class QMovie;
class QPushButton;

namespace Core {
class Account;
}
namespace Tav {
namespace Gui {
class ElidedLabel;
}
}  // namespace Tav

namespace Coregui {

class AccountVerificationDialog : public WizardDialog {
    Q_OBJECT
public:
    explicit AccountVerificationDialog(QWidget* parent = nullptr);
    ~AccountVerificationDialog() override;

    // Ignored for a null account; otherwise reset, then keeps both.
    virtual void setAccount(const std::shared_ptr<Core::Account>& account, bool showErrors);
    // Whether a missing sign-in offers "Remove" too (the default).
    void setOffersRemoval(bool offers) { m_offersRemoval = offers; }
    // Whether the account signs on with a token and the store holds no
    // valid one: only a new sign-in can make it pass.
    static bool needsSignIn(const Core::Account& account);
    virtual void lookUpHost();
    virtual void verifyStorage();
    virtual void verifySsoHost();
    // Runs only with an account set; 0 at once without one.
    int showModal() override;
    virtual QString errorText() const { return m_errorText; }
    virtual void reset();
    virtual bool hasError() const { return m_hasError; }
    virtual bool isSsoHost() const { return m_isSsoHost; }
    virtual QString samlUrl() const { return m_samlUrl; }
    virtual Core::SsoAdapter::HostType hostType() const { return m_hostType; }

    std::shared_ptr<Core::Account> account() const { return m_account; }
    bool showErrors() const { return m_showErrors; }
    // What the status line says now.
    QString statusText() const;
    QString messageText() const;
    // An answerer standing in for the server writes the error it reports.
    void setErrorText(const QString& text) { m_errorText = text; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* dialogCancelButton() const { return m_cancelButton; }

    // The names GuiUtils::verifyAccount runs the dialog by.
    void start() { lookUpHost(); }
    int run() { return showModal(); }
    // GuiUtils::verifyAccount's flag the dialog was set up with.
    int flag() const { return (m_showErrors ? 1 : 0) | (m_offersRemoval ? 0 : 2); }

protected slots:
    virtual void onQueryError(QString id, QString message);
    virtual void onQueryFinished(QString id);
    virtual void onButtonClicked();
    virtual void onButtonRemoveClicked();
    virtual void onButtonNextClicked();
    virtual void onSsoHostQueryFinished(bool isSsoHost, Core::SsoAdapter::HostType hostType, QString samlUrl);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void beginCheck(const QString& status);
    void listenToAccountManager(bool storage);
    void stopListening();
    // Whether the account signs on with a token and none is stored.
    bool missingToken() const;
    // The sign-in of "Next" came back (on the GUI thread); reason: why it
    // gave no token.
    void onSignInDone(const QString& token, const QString& reason);

    std::shared_ptr<Core::Account> m_account;
    QPushButton* m_cancelButton;
    bool m_showErrors = false;
    bool m_offersRemoval = true;
    QString m_errorText;
    Tav::Gui::ElidedLabel* m_status;
    bool m_hasError = false;
    QLabel* m_busy;
    QMovie* m_movie;
    QLabel* m_message;
    QPushButton* m_remove = nullptr;
    QPushButton* m_next = nullptr;
    bool m_isSsoHost = false;
    Core::SsoAdapter::HostType m_hostType = Core::SsoAdapter::None;
    QString m_samlUrl;
    std::shared_ptr<Core::ISsoAdapter> m_adapterHold;
};

}  // namespace Coregui
