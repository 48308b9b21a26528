/*
 * Runs one check at a time for the account given to setAccount(), which has to come first because
 * the checks and showModal() do nothing without it. Each check resets the display, connects to the
 * account manager or the sign-on adapter and starts the query; the result slots then accept,
 * reject, or stay open with the error. The held account doubles as the sign that a check still
 * matters: the endings clear it through reset(), and late results find it null and are dropped. A
 * failed check of an account without a valid token leads through a worker sign-in back into the
 * look-up.
 */
#include "AccountVerificationDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QSpacerItem>
#include <QThread>
#include <QVBoxLayout>

#include "AccountManager.h"
#include "AccountRemoval.h"
#include "LocalText.h"
#include "SetupResources.h"
#include "SignInWorker.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "widgets/ElidedLabel.h"

namespace Coregui {

namespace {
constexpr int kSpacerSize = 20;

// Makes a new item on each call, because a layout takes ownership of its items. One goes above and
// one below the widgets, and as both expand alike the block stays centred.
QSpacerItem* expandingSpacer() {
    return new QSpacerItem(kSpacerSize, kSpacerSize, QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Gives null when the hold is empty or holds another implementation of the interface. The raw
// pointer owns nothing, so it may be used only while a shared pointer keeps the adapter alive.
Core::SsoAdapter* ssoAdapter(const std::shared_ptr<Core::ISsoAdapter>& hold) {
    return dynamic_cast<Core::SsoAdapter*>(hold.get());
}
}  // namespace

AccountVerificationDialog::AccountVerificationDialog(QWidget* parent)
    : WizardDialog(parent, true),
      m_cancelButton(new QPushButton(localText("Cancel"), this)),
      m_status(new Tav::Gui::ElidedLabel(this)),
      m_busy(new QLabel(this)),
      m_movie(new QMovie(this)),
      m_message(new QLabel(this)) {
    setObjectName(QStringLiteral("AccountVerificationDialog"));
    setWindowTitle(localText("%s Setup", QCoreApplication::applicationName()));
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addItem(expandingSpacer());
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setObjectName(QStringLiteral("_statusLbl"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setObjectName(QStringLiteral("_messageLbl"));
    m_message->hide();
    m_movie->setFileName(QStringLiteral(":/images/loaderAnimated.gif"));
    m_busy->setMovie(m_movie);
    m_busy->setAlignment(Qt::AlignCenter);
    for (QWidget* widget :
         {static_cast<QWidget*>(m_status), static_cast<QWidget*>(m_message), static_cast<QWidget*>(m_busy)}) {
        widget->setParent(content);
        layout->addWidget(widget);
    }
    m_busy->show();
    layout->addItem(expandingSpacer());
    addContent(content);

    // The frame's own Cancel is hidden; should it be pressed anyway, it
    // ends the check like the dialog's own.
    WizardDialog::cancelButton()->hide();
    // Drops what the frame connected from this button to the dialog, so that a press runs
    // onButtonClicked() alone.
    disconnect(WizardDialog::cancelButton(), nullptr, this, nullptr);
    connect(WizardDialog::cancelButton(), &QPushButton::clicked, this, &AccountVerificationDialog::onButtonClicked);
    m_cancelButton->setObjectName(QStringLiteral("_cancelBtn"));
    connect(m_cancelButton, &QPushButton::clicked, this, &AccountVerificationDialog::onButtonClicked);
    addButton(m_cancelButton);
    setTitle(localText("Connecting..."));
}

AccountVerificationDialog::~AccountVerificationDialog() {
    // A check still under way has no one to report to.
    if (m_account)
        if (const auto accounts = Core::getAccountManager()) accounts->cancelQuery(m_account->id());
    // A virtual call made in a destructor runs this class's version, not that of a derived class.
    // It comes after the cancel, which still needs the account's id.
    reset();
}

QString AccountVerificationDialog::statusText() const { return m_status->fullText(); }
// isHidden() tells whether the label itself was hidden, not whether it is on screen, so the text
// is reported even while the dialog is not shown.
QString AccountVerificationDialog::messageText() const { return m_message->isHidden() ? QString() : m_message->text(); }

void AccountVerificationDialog::setAccount(const std::shared_ptr<Core::Account>& account, bool showErrors) {
    if (!account) return;
    // Has to come before the assignments, since it clears both the account and the flag.
    reset();
    m_showErrors = showErrors;
    m_account = account;
}

int AccountVerificationDialog::showModal() {
    if (!m_account) return 0;
    return WizardDialog::showModal();
}

// Undoes what an earlier failed check left on display: the message is hidden, the stopped loader
// runs again and the button that had become "OK" reads "Cancel". The text in errorText() is not
// touched.
void AccountVerificationDialog::beginCheck(const QString& status) {
    m_status->setFullText(status);
    m_status->setAlignment(Qt::AlignCenter);
    m_message->hide();
    m_movie->start();
    m_busy->show();
    m_cancelButton->setText(localText("Cancel"));
    m_hasError = false;
}

void AccountVerificationDialog::listenToAccountManager(bool storage) {
    const auto accounts = Core::getAccountManager();
    if (!accounts) return;
    Core::AccountManager* manager = accounts.data();
    // Clears the connections of an earlier check first. Without this a repeated check would call
    // its slots twice, and a storage check started after a look-up would also be ended by the
    // look-up's result. The connections are made before the query starts, so that an early answer
    // is not missed.
    disconnect(manager, nullptr, this, nullptr);
    if (storage) {
        connect(manager, &Core::AccountManager::queryAccountStorageError, this,
                &AccountVerificationDialog::onQueryError);
        connect(manager, &Core::AccountManager::queryAccountStorageFinished, this,
                &AccountVerificationDialog::onQueryFinished);
        manager->queryAccountStorage(m_account);
    } else {
        connect(manager, &Core::AccountManager::queryAccountServicesError, this,
                &AccountVerificationDialog::onQueryError);
        connect(manager, &Core::AccountManager::queryAccountServicesFinished, this,
                &AccountVerificationDialog::onQueryFinished);
        manager->queryAccountServices(m_account);
    }
}

void AccountVerificationDialog::lookUpHost() {
    if (!m_account) return;
    beginCheck(localText("Looking up host..."));
    listenToAccountManager(false);
}

void AccountVerificationDialog::verifyStorage() {
    if (!m_account) return;
    beginCheck(localText("Verifying cloud storage..."));
    listenToAccountManager(true);
}

void AccountVerificationDialog::verifySsoHost() {
    if (!m_account) return;
    beginCheck(localText("Looking up host..."));
    // Kept in a member so that the adapter outlives this call while its query runs, and so that
    // stopListening() can disconnect from the same object later.
    m_adapterHold = Core::getSsoAdapter();
    Core::SsoAdapter* adapter = ssoAdapter(m_adapterHold);
    if (!adapter) return;
    disconnect(adapter, nullptr, this, nullptr);
    // Queued, so the slots run from the event loop and not inside the adapter's own call,
    // whichever thread emits the signal.
    connect(adapter, &Core::SsoAdapter::querySsoHostError, this, &AccountVerificationDialog::onQueryError,
            Qt::QueuedConnection);
    connect(adapter, &Core::SsoAdapter::querySsoHostFinished, this, &AccountVerificationDialog::onSsoHostQueryFinished,
            Qt::QueuedConnection);
    if (Core::isDebugLogging())
        Core::logDebug(QStringLiteral("AccountVerificationDialog::verifySsoHost() - slots are connected"));
    adapter->querySsoHost(m_account);
}

bool AccountVerificationDialog::needsSignIn(const Core::Account& account) {
    const auto properties = account.properties();
    // Accounts that sign on in another way hold no token here, so a failed check of theirs keeps
    // its own message and gets no "Next".
    if (!properties || properties->authenticationType() != Core::AccountProperties::kOAuth) return false;
    // Asked of the token store alone: the check that failed has asked the
    // provider already, and the main thread never waits on it. A token that
    // is gone, or expired after that check, needs a sign-in.
    const auto sso = Core::getSsoAdapter();
    return !sso->accountExists(account.id()) || sso->isTokenExpired(account.id());
}

bool AccountVerificationDialog::missingToken() const { return m_account && needsSignIn(*m_account); }

void AccountVerificationDialog::onQueryFinished(QString id) {
    // The account manager's signals carry an id because they are not tied to this dialog; results
    // for another account, or arriving after reset(), are ignored.
    if (!m_account || id != m_account->id()) return;
    // A server that answered is not enough: an account that fails its own validation takes the
    // error path, with the same id so that it passes the filter there.
    if (!m_account->validate().isEmpty()) {
        onQueryError(id, localText("Account is invalid."));
        return;
    }
    m_account->properties()->setErrorMessage(QString());
    accept();
    // Comes last because it lets go of the account, which the lines above still use.
    reset();
}

void AccountVerificationDialog::onSsoHostQueryFinished(bool isSsoHost, Core::SsoAdapter::HostType hostType,
                                                       QString samlUrl) {
    if (Core::isDebugLogging())
        Core::logDebug(QStringLiteral("AccountVerificationDialog::onSsoHostQueryFinished - signal received"));
    if (!m_account) return;
    // Finding that the host has no single sign-on is a valid answer too and also accepts the
    // dialog. The three values are left alone by reset(), so the caller can read them once the
    // dialog has closed.
    m_isSsoHost = isSsoHost;
    m_hostType = hostType;
    m_samlUrl = samlUrl;
    m_account->properties()->setErrorMessage(QString());
    accept();
    reset();
}

void AccountVerificationDialog::onQueryError(QString id, QString messageIn) {
    if (!m_account || id != m_account->id()) return;
    QString message = messageIn;
    // Decided on what the adapter answers for the account (no token), not
    // on the wording of the check's message.
    if (missingToken()) {
        if (m_offersRemoval) m_cancelButton->hide();
        // The buttons are made once and kept. If a second check fails for want of a token, the
        // existing ones serve again instead of a second pair being added.
        if (!m_next) {
            if (m_offersRemoval) {
                m_remove = new QPushButton(localText("Remove"), this);
                m_remove->setObjectName(QStringLiteral("_removeBtn"));
                connect(m_remove, &QPushButton::clicked, this, &AccountVerificationDialog::onButtonRemoveClicked);
                addButton(m_remove);
            }
            m_next = new QPushButton(localText("Next"), this);
            m_next->setObjectName(QStringLiteral("_nextBtn"));
            connect(m_next, &QPushButton::clicked, this, &AccountVerificationDialog::onButtonNextClicked);
            addButton(m_next);
        }
        setDefaultButton(m_next);
        message = localText("Please click 'Next' to re-authenticate the account: '%s'.", m_account->name());
    }
    const QString status = localText("Error verifying host: %s", m_account->host());
    m_errorText = message;
    Core::logError(QStringLiteral("Error: ") + message);
    m_hasError = true;
    m_account->properties()->setErrorMessage(message);
    // With showErrors the dialog stays open and keeps the account, which "Next" and "Remove" still
    // need. Otherwise it closes at once, and as showErrors is false reset() leaves the error text
    // for the caller to read.
    if (m_showErrors) {
        m_status->setFullText(status);
        m_message->setText(message);
        m_message->show();
        m_movie->stop();
        m_busy->hide();
        m_cancelButton->setText(localText("OK"));
    } else {
        reject();
        reset();
    }
}

void AccountVerificationDialog::onButtonClicked() {
    if (m_account) {
        if (const auto accounts = Core::getAccountManager()) accounts->cancelQuery(m_account->id());
        // Falls back to the current adapter when no host check has stored one. Both cancels come
        // before reset(), since the first needs the account's id.
        if (Core::SsoAdapter* adapter = ssoAdapter(m_adapterHold ? m_adapterHold : Core::getSsoAdapter()))
            adapter->abortQuerySsoHostTest();
    }
    reject();
    reset();
}

void AccountVerificationDialog::onButtonRemoveClicked() {
    if (!m_account) return;
    if (const auto accounts = Core::getAccountManager()) accounts->cancelQuery(m_account->id());
    // Refused (checked-out files) or declined: the dialog stays open.
    if (removeAccountAfterChecks(m_account, this) != RemovalOutcome::Removed) return;
    // A completed removal also ends in reject(), so the dialog's result alone does not tell it
    // from Cancel.
    reject();
    reset();
}

void AccountVerificationDialog::onButtonNextClicked() {
    if (!m_account) return;
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("AccountsPrefWidget::onUpdateTokenButtonClicked()"));
    if (m_next) m_next->setEnabled(false);
    if (m_remove) m_remove->setEnabled(false);
    setEnabled(false);
    // The detection and the sign-in block while the host answers and the
    // sign-on library's window is open: on a worker, never the GUI thread.
    const QString host = m_account->host();
    const QString accountId = m_account->id();
    startSignIn(
        Core::getSsoAdapter(), accountId,
        [host] {
            SignInTarget target;
            Core::SsoAdapter::HostType type = Core::SsoAdapter::None;
            Core::SsoAdapter::detectSsoHost(host, type, target.url);
            target.hostType = type;
            return target;
        },
        this, [this](const QString& token, const QString& reason) { onSignInDone(token, reason); });
}

void AccountVerificationDialog::onSignInDone(const QString& token, const QString& reason) {
    // Comes first and without a condition, so the dialog is usable again whether the sign-in gave
    // a token, failed, or came back after the account was cleared.
    setEnabled(true);
    if (m_account && token.isEmpty()) {
        // The user is told why, and may try again or give up.
        const QString message = Core::withSignOnReason(localText("The sign-in did not succeed"), reason);
        Core::logError(QStringLiteral("Error: ") + message);
        m_errorText = message;
        if (m_showErrors) {
            m_message->setText(message);
            m_message->show();
        }
    }
    if (m_account && !token.isEmpty()) {
        m_account->properties()->setErrorMessage(QString());
        // A new token does not prove that the account works, so the whole look-up runs again and
        // its result, not the sign-in, closes the dialog.
        lookUpHost();
        // The storage check replaces the look-up's connections: only its
        // result ends the dialog.
        if (m_account->hasExternalStorage()) verifyStorage();
    } else if (m_remove) {
        m_remove->setEnabled(true);
    }
    if (m_next) m_next->setEnabled(true);
}

void AccountVerificationDialog::stopListening() {
    if (const auto accounts = Core::getAccountManager()) disconnect(accounts.data(), nullptr, this, nullptr);
    if (Core::SsoAdapter* adapter = ssoAdapter(m_adapterHold)) disconnect(adapter, nullptr, this, nullptr);
}

// Only forgets the account and disconnects; it cancels no query, so callers that leave a running
// check do that first. The flag is read before it is cleared: with showErrors true the user has
// seen the error and the text is emptied, with false it stays for errorText().
void AccountVerificationDialog::reset() {
    m_account.reset();
    m_hasError = false;
    if (m_showErrors) m_errorText.clear();
    m_showErrors = false;
    stopListening();
}

void AccountVerificationDialog::closeEvent(QCloseEvent* event) {
    // Closing the window is Cancel; the account stays.
    event->accept();
    // Takes the same path as the button, so a running query is cancelled before the account is let
    // go.
    onButtonClicked();
}

}  // namespace Coregui

#include "moc_AccountVerificationDialog.cpp"
