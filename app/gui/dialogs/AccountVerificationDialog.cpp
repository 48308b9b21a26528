/*
 * Runs one service discovery for an account and turns its outcome into the dialog's result. Both
 * start and run do nothing until setAccount has supplied an account; start sends the query, while
 * run just executes the modal loop and does not start anything itself. The loop then ends through
 * accept or reject, called from the manager's signals or the Cancel button. A non-null m_accounts
 * marks a query as under way, and stopListening clears it on each of those paths.
 */
#include "AccountVerificationDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "AccountManager.h"
#include "model/Account.h"
#include "qk/Localisation.h"

namespace Coregui {

AccountVerificationDialog::AccountVerificationDialog(QWidget* parent)
    : QDialog(parent), m_status(new QLabel(this)), m_busy(new QProgressBar(this)) {
    setObjectName(QStringLiteral("AccountVerificationDialog"));
    setWindowTitle(tr("Account verification"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    m_busy->setRange(0, 0);  // no known end: the bar runs as an animation
    m_busy->setTextVisible(false);
    m_busy->hide();
    layout->addWidget(m_busy);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromStdString(TVLOCAL::format("Cancel")));
    connect(buttons, &QDialogButtonBox::rejected, this, &AccountVerificationDialog::onCancel);
    layout->addWidget(buttons);
}

// start sets m_accounts after checking the account, and setAccount clears it before swapping
// accounts, so m_account is not null whenever m_accounts is set.
AccountVerificationDialog::~AccountVerificationDialog() {
    // A discovery still under way has no one to report to.
    if (m_accounts) m_accounts->cancelQuery(m_account->id());
}

void AccountVerificationDialog::setAccount(const std::shared_ptr<Core::Account>& account, int flag) {
    stopListening();
    m_errorText.clear();
    m_status->clear();
    m_account = account;
    m_flag = account ? flag : 0;
}

QString AccountVerificationDialog::statusText() const { return m_status->text(); }

void AccountVerificationDialog::start() {
    if (!m_account) return;
    m_status->setText(QString::fromStdString(TVLOCAL::format("Looking up host...")));
    m_busy->show();
    stopListening();
    m_accounts = Core::getAccountManager();
    // Connected before the query is sent, so that an answer given during the call itself is not
    // missed. The stopListening above keeps a second start from connecting the slots twice.
    connect(m_accounts.data(), &Core::AccountManager::queryAccountServicesFinished, this,
            &AccountVerificationDialog::onServicesFinished);
    connect(m_accounts.data(), &Core::AccountManager::queryAccountServicesError, this,
            &AccountVerificationDialog::onServicesError);
    m_accounts->queryAccountServices(m_account);
}

int AccountVerificationDialog::run() {
    if (!m_account) return 0;
    return exec() == QDialog::Accepted ? 1 : 0;
}

void AccountVerificationDialog::onServicesFinished(QString id) {
    // The signals name the account they are about; an answer for a different account must not
    // close this dialog.
    if (!m_accounts || id != m_account->id()) return;
    stopListening();
    accept();
}

void AccountVerificationDialog::onServicesError(QString id, QString message) {
    if (!m_accounts || id != m_account->id()) return;
    stopListening();
    m_errorText = message;
    reject();
}

void AccountVerificationDialog::onCancel() {
    // The query has to be cancelled first, because stopListening drops the manager pointer.
    if (m_accounts) m_accounts->cancelQuery(m_account->id());
    stopListening();
    reject();
}

void AccountVerificationDialog::stopListening() {
    m_busy->hide();
    if (!m_accounts) return;
    disconnect(m_accounts.data(), nullptr, this, nullptr);
    m_accounts.reset();
}

}  // namespace Coregui
