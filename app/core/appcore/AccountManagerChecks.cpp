// The account manager's background checks (see AccountManager.h): starting
// one after its refusals, cancelling, ending, and the shutdown that lets the
// running ones go.
#include <QByteArray>

#include "AccountManager.h"
#include "AccountManagerTexts.h"
#include "model/CoreServices.h"

namespace Core {

namespace {

using AccountTexts::localised;

// The check's disposal once its thread has ended.
void dispose(AccountCheck* check) {
    check->disconnect();
    check->wait();
    check->deleteLater();
}

}  // namespace

void AccountManager::queryAccountServices(const SAccount& account) {
    startCheck(account, AccountCheck::Kind::Services);
}

void AccountManager::queryAccountStorage(const SAccount& account) { startCheck(account, AccountCheck::Kind::Storage); }

void AccountManager::startCheck(const SAccount& account, AccountCheck::Kind kind) {
    if (!account) return;
    const bool services = kind == AccountCheck::Kind::Services;
    AccountCheck* check = createAccountCheck(kind, account->values());
    if (services)
        connect(check, &QThread::finished, this, &AccountManager::onQueryAccountServicesFinished, Qt::QueuedConnection);
    else
        connect(check, &QThread::finished, this, &AccountManager::onQueryAccountStorageFinished, Qt::QueuedConnection);
    const QString refused = startQuery(account, check);
    // A check that did not start is ours to discard.
    if (m_workers.value(account->id()) != check) delete check;
    if (refused.isEmpty()) return;
    if (services)
        emit queryAccountServicesError(account->id(), refused);
    else
        emit queryAccountStorageError(account->id(), refused);
}

QString AccountManager::startQuery(const SAccount& account, AccountCheck* check) {
    if (!account || !check) return QString();
    const auto properties = account->properties();
    const QString id = account->id();
    const QString name = account->name();
    logInfo(
        QStringLiteral("Querying account name (%1) id (%2), host %3, for storage").arg(name, id, properties->host()));
    if (id.isEmpty()) {
        logError(QStringLiteral("id is empty."));
        return localised("Account name(%s) has no id.", name);
    }
    if (AccountCheck* running = m_workers.value(id)) {
        // A running check reports to whoever asks next; a cancelled one
        // reports to no one, so refusing the new check would leave its
        // asker waiting for ever.
        if (!running->isCancelled()) {
            logError(QStringLiteral("Account name(%1) id(%2) is already being queried.").arg(name, id));
            return QString();
        }
        m_workers.remove(id);
        m_pending.remove(id);
        m_replaced.append(running);
    }
    const QString type = properties->authenticationType();
    if (check->host().isEmpty()) {
        logError(QStringLiteral("Account name(%1) id(%2) host is empty.").arg(name, id));
        return localised("Account name(%s) id(%s) has empty host", name, id);
    }
    if (type.isEmpty()) {
        logError(QStringLiteral("Account name (%1) id(%2) authentication type is empty.").arg(name, id));
        return localised("Account name(%s) id(%s) has empty authentication type", name, id);
    }
    if (type == AccountProperties::kBasic && check->user().isEmpty()) {
        logError(QStringLiteral("Account name(%1) id(%2) user is empty.").arg(name, id));
        return localised("Account name(%s) id(%s) has empty user", name, id);
    }
    if (type == AccountProperties::kBasic && check->password().isEmpty()) {
        logError(QStringLiteral("Account name(%1) id(%2) password is empty.").arg(name, id));
        return localised("Account name(%s) id(%s) has empty password", name, id);
    }
    // A signed-on account's token is read on the check's own thread, which
    // ends with the error when there is none.
    // Counted before the new one joins: nine threads may run at once.
    if (runningChecks() > kMaxChecks - 1) {
        logError(QStringLiteral("Thread limit exceeds 8."));
        return localised("Max threads reached.");
    }
    m_workers.insert(id, check);
    m_pending.insert(id, account);
    if (m_checkBody) check->setBody(m_checkBody);
    check->start();
    return QString();
}

void AccountManager::cancelQuery(const QString& id) {
    logTrace(QStringLiteral("id: %1").arg(id));
    AccountCheck* check = m_workers.value(id);
    if (check) check->cancel();
}

AccountCheck* AccountManager::finishedCheck() {
    // Compared as a pointer only: a check let go at shutdown may have been
    // deleted before its queued finished() arrives.
    const QObject* from = sender();
    for (int i = 0; i < m_replaced.size(); ++i) {
        if (static_cast<QObject*>(m_replaced.at(i)) != from) continue;
        dispose(m_replaced.takeAt(i));
        return nullptr;
    }
    for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
        if (static_cast<QObject*>(it.value()) != from) continue;
        AccountCheck* check = it.value();
        m_workers.erase(it);
        return check;
    }
    return nullptr;
}

QList<AccountCheck*> AccountManager::ownedChecks() const { return m_workers.values() + m_replaced; }

void AccountManager::onQueryAccountServicesFinished() {
    AccountCheck* check = finishedCheck();
    if (!check) return;
    const QString id = check->accountId();
    const bool cancelled = check->isCancelled();
    const QString errorText = check->errorString();
    const NodeApiCaps caps = check->nodeApiCaps();
    const CrateoServiceDiscovery crateo = check->crateoServiceDiscovery();
    const FilesServiceDiscovery files = check->filesServiceDiscovery();
    // Who signed on, as the sign-on library keeps it with the token.
    const QString user = check->user();
    const SAccount pending = m_pending.take(id);
    dispose(check);
    if (cancelled) return;
    if (!errorText.isEmpty()) {
        emit queryAccountServicesError(id, errorText);
        return;
    }
    if (!pending) {
        emit queryAccountServicesError(id, localised("Account has been deleted."));
        return;
    }
    // Judged on a trial copy: a discovery that found nothing must not take
    // the services (and with them the inbox) the account already has. The
    // account's own error text is the last check's, so it is not asked.
    Account trial(pending->properties() ? pending->properties()->values() : QVariantMap());
    trial.setCrateoServiceDiscovery(crateo);
    trial.setFilesServiceDiscovery(files);
    trial.setNodeApiCaps(caps);
    if (!trial.validate().isEmpty()) {
        emit queryAccountServicesError(pending->id(), localised("No services discovered."));
        return;
    }
    pending->setCrateoServiceDiscovery(crateo);
    pending->setFilesServiceDiscovery(files);
    pending->setNodeApiCaps(caps);
    // A signed-on account names its user as the server does, so the
    // account says who it is signed on as.
    const auto properties = pending->properties();
    if (properties && properties->authenticationType() == AccountProperties::kOAuth && !user.isEmpty())
        properties->setUser(user);
    emit queryAccountServicesFinished(pending->id());
}

void AccountManager::onQueryAccountStorageFinished() {
    AccountCheck* check = finishedCheck();
    if (!check) return;
    const QString id = check->accountId();
    const bool cancelled = check->isCancelled();
    const QString errorText = check->errorString();
    const SAccount pending = m_pending.take(id);
    dispose(check);
    if (cancelled) return;
    if (!errorText.isEmpty()) {
        emit queryAccountStorageError(id, errorText);
        return;
    }
    if (!pending) {
        emit queryAccountStorageError(id, localised("Account has been deleted."));
        return;
    }
    emit queryAccountStorageFinished(pending->id());
}

void AccountManager::shutdown() {
    disconnect(this, nullptr, nullptr, nullptr);
    for (AccountCheck* check : ownedChecks()) {
        check->disconnect();
        check->cancel();
        if (check->isFinished())
            delete check;
        else
            connect(check, &QThread::finished, check, &QObject::deleteLater);
    }
    m_workers.clear();
    m_replaced.clear();
    m_pending.clear();
    if (!m_readOnly) {
        const Qk::Core::Error saved = saveAll();
        if (saved != 0) logWarning(QStringLiteral("Could not save the accounts at shutdown: %1").arg(saved.message()));
    }
}

}  // namespace Core
