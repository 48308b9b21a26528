// Coregui::AccountVerificationDialog: checks an account against its server
// before the program relies on it. Started, it shows "Looking up host..."
// with a busy bar and a Cancel button and has the account manager discover
// the account's services; the discovered documents land on the account
// itself. It accepts when the discovery succeeds and rejects with the
// reason in its error text when it fails or the user cancels.
//
// The error text can also be set from outside: the program runs the dialog
// through the GUI utilities' modal seam, where an answerer may stand in for
// the server and the user.
//
// Thread rule: main thread only.
#pragma once

#include <QDialog>
#include <QSharedPointer>
#include <QString>

#include <memory>

class QLabel;
class QProgressBar;

namespace Core {
class Account;
class AccountManager;
}  // namespace Core

namespace Coregui {

class AccountVerificationDialog : public QDialog {
    Q_OBJECT
public:
    explicit AccountVerificationDialog(QWidget* parent = nullptr);
    ~AccountVerificationDialog() override;

    // Resets the dialog (no error, nothing running) and keeps the account
    // and the flag; a null account leaves the dialog without one.
    void setAccount(const std::shared_ptr<Core::Account>& account, int flag);
    std::shared_ptr<Core::Account> account() const { return m_account; }
    int flag() const { return m_flag; }

    // Shows the lookup and starts the discovery; nothing without an account.
    void start();
    // Runs modally: 1 when the verification succeeded and was accepted, 0
    // otherwise and at once when no account was set.
    int run();

    QString errorText() const { return m_errorText; }
    void setErrorText(const QString& text) { m_errorText = text; }
    QString statusText() const;

private slots:
    void onServicesFinished(QString id);
    void onServicesError(QString id, QString message);
    void onCancel();

private:
    void stopListening();

    std::shared_ptr<Core::Account> m_account;
    int m_flag = 0;
    // The manager running the discovery; null while none runs.
    QSharedPointer<Core::AccountManager> m_accounts;
    QString m_errorText;
    QLabel* m_status;
    QProgressBar* m_busy;
};

}  // namespace Coregui
