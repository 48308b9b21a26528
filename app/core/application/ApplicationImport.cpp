// Account import and validation of the application object (see
// Application.h).
#include <algorithm>

#include "AccountManager.h"
#include "Application.h"
#include "Registry.h"
#include "Settings.h"
#include "ShellHelper.h"
#include "SyncModule.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/SyncProperties.h"
#include "model/TaskProperties.h"
#include "model/Utils.h"
#include "qk/Localisation.h"
#include "transfers/CrateoInboxManager.h"

namespace Core {

namespace {

constexpr int kInvalidAccount = 2;
const QString kId = QStringLiteral("id");
const QString kAccountId = QStringLiteral("account_id");
const QString kStatsId = QStringLiteral("stats_id");
const QString kAutoStart = QStringLiteral("auto_start");
const QString kRemoteSelection = QStringLiteral("remote_selection");
const QString kCapabilities = QStringLiteral("capabilities");
const QString kApis = QStringLiteral("apis");
const QString kSync = QStringLiteral("sync");

// The account's capability document with "sync" set to true, every other
// entry kept.
NodeApiCaps withSync(const NodeApiCaps& caps) {
    QVariantMap document = caps.toVariantMap();
    if (!document.contains(kApis)) document.insert(kApis, QVariantList());
    QVariantList capabilities;
    for (const QVariant& entry : document.value(kCapabilities).toList())
        if (entry.toMap().value(QStringLiteral("name")).toString() != kSync) capabilities.append(entry);
    capabilities.append(QVariantMap{{QStringLiteral("name"), kSync}, {QStringLiteral("value"), true}});
    document.insert(kCapabilities, capabilities);
    NodeApiCaps out;
    out.fromVariantMap(document);
    return out;
}

// Switches the installed shell helper's link updates, when there is one.
void enableShellUpdates(const std::shared_ptr<ShellHelper>& shell, bool on) {
    if (shell) shell->setEnableUpdates(on);
}

// The given values over a task's, keeping the task's record of what it has
// downloaded (a file's fresh inbox knows none of it) and its folder unless
// the file names one.
QVariantMap mergedInboxValues(const CrateoInboxProperties& existing, QVariantMap given) {
    QStringList downloaded = existing.value(CrateoInboxProperties::kPackagesDownloaded).toStringList();
    for (const QString& id : given.value(CrateoInboxProperties::kPackagesDownloaded).toStringList())
        if (!downloaded.contains(id)) downloaded.append(id);
    given.insert(CrateoInboxProperties::kPackagesDownloaded, downloaded);
    const quint64 sequence = std::max(existing.value(CrateoInboxProperties::kSequenceId).toULongLong(),
                                      given.value(CrateoInboxProperties::kSequenceId).toULongLong());
    given.insert(CrateoInboxProperties::kSequenceId, QVariant::fromValue<quint64>(sequence));
    if (given.value(CrateoInboxProperties::kDownloadDir).toString().isEmpty())
        given.insert(CrateoInboxProperties::kDownloadDir, existing.value(CrateoInboxProperties::kDownloadDir));
    return given;
}

// Whether two accounts name the same server.
bool sameServer(const Account& a, const Account& b) {
    return a.host().trimmed().compare(b.host().trimmed(), Qt::CaseInsensitive) == 0;
}

void importInbox(const std::shared_ptr<Account>& account, const std::shared_ptr<CrateoInboxTask>& inbox, bool start) {
    const QSharedPointer<CrateoInboxManager> inboxes = getCrateoInboxManager();
    std::shared_ptr<CrateoInboxTask> task = inboxes->taskForAccount(account->id());
    QVariantMap values = inbox->properties() ? inbox->properties()->values() : QVariantMap();
    if (task) {
        values.remove(kId);
        // The task belongs to the account it is bound to below, whatever
        // account the given values name.
        values.remove(kAccountId);
        task->properties()->setValues(mergedInboxValues(*task->properties(), values));
        task->setAccount(account);
        // The merged values are kept like every change of a task.
        inboxes->update(task);
    } else {
        task = CrateoInboxManager::createTask(account, std::make_shared<CrateoInboxProperties>(values));
        if (!task) return;
        inboxes->insert(task);
    }
    if (start && account->supportsPackages() && task->properties()->autoStart()) task->start();
}

void importSync(const std::shared_ptr<Account>& account, const QSharedPointer<tavelamirra::SyncTask>& sync,
                bool start) {
    const QSharedPointer<tavelamirra::SyncModule> module = getSyncModule();
    if (!module || !module->isInitialized()) {
        logError(QStringLiteral("Sync module has not been initialized."));
        return;
    }
    QSharedPointer<tavelamirra::SyncTask> task = module->findTaskForAccount(account->id());
    const std::shared_ptr<tavelamirra::SyncProperties> given = module->taskProperties(sync);
    const std::shared_ptr<tavelamirra::SyncProperties> own = task ? module->taskProperties(task) : nullptr;
    const QString nested =
        module->nestedFolderConflict(given ? given->localdir() : QString(), own ? own->id() : QString());
    if (!nested.isEmpty()) {
        logError(QStringLiteral("The sync of %1 was not imported: %2").arg(account->name(), nested));
        return;
    }
    // Added to what the server said, not in place of it, and only for a sync
    // that is taken: the module gives an account that can sync a task of its
    // own, which is the one the file's values go into.
    if (!account->supportsSync()) {
        account->setNodeApiCaps(withSync(account->nodeApiCaps()));
        task = module->findTaskForAccount(account->id());
    }
    if (!task) task = module->createTask(account, sync);
    const std::shared_ptr<tavelamirra::SyncProperties> target = task ? module->taskProperties(task) : nullptr;
    if (!target) return;
    QVariantMap values = given ? given->values() : QVariantMap();
    values.remove(kId);
    values.remove(kAccountId);
    values.remove(kStatsId);
    target->setValues(values);
    module->updateTask(task);
    if (start && module->validateTask(task).isEmpty() && !target->value(kRemoteSelection).toList().isEmpty() &&
        target->value(kAutoStart).toBool())
        module->startTask(task);
}

}  // namespace

void Application::importAccount(std::shared_ptr<Account> account, std::shared_ptr<CrateoInboxTask> inbox,
                                QSharedPointer<tavelamirra::SyncTask> sync, bool start) {
    if (!account) return;
    if (isDebugLogging())
        logDebug(QStringLiteral("[account=%1 crateo=%2 sync=%3]")
                     .arg(account->name(),
                          inbox && inbox->properties() ? shortId(inbox->properties()->id()) : QStringLiteral("null"),
                          sync && getSyncModule() && getSyncModule()->taskProperties(sync)
                              ? shortId(getSyncModule()->taskProperties(sync)->id())
                              : QStringLiteral("null")));
    const std::shared_ptr<ShellHelper> shell = std::dynamic_pointer_cast<ShellHelper>(getShellHelper());
    enableShellUpdates(shell, false);

    const QSharedPointer<AccountManager> accounts = getAccountManager();
    const SAccount old = accounts->findByName(account->name());
    // The account being replaced must not be lost to a refusal: the
    // manager's duplicate-host rule is asked first, skipping that account.
    if (old && !accounts->allowDuplicateHosts() && accounts->hasAccountForHost(account->host(), old)) {
        logError(QStringLiteral("Import of account %1 refused: another account already uses host %2")
                     .arg(account->name(), account->host()));
        enableShellUpdates(shell, true);
        return;
    }
    // The inbox of an account replaced by one on the same server goes over
    // to the new account with its record of what it has downloaded; its
    // row names the new account in the replacement's own transaction, so
    // the removal of the old account passes it over.
    const QSharedPointer<CrateoInboxManager> inboxes = old ? getCrateoInboxManager() : nullptr;
    const std::shared_ptr<CrateoInboxTask> kept = old && sameServer(*old, *account) && inboxes->db() == accounts->db()
                                                      ? inboxes->taskForAccount(old->id())
                                                      : nullptr;
    if (old) {
        // The replaced account's id makes each replacement a line of its own
        // (the log folds repeated lines into a count).
        logWarning(
            QStringLiteral("Replacing existing account with the same name: %1 (%2)").arg(account->name(), old->id()));
        if (kept) kept->properties()->setAccountId(account->id());
        // One stored step: a program stopped during an import keeps the old
        // account or the new one, never neither.
        accounts->replace(old, account, [&]() { return kept ? inboxes->update(kept) : Qk::Core::Error(); });
    } else {
        accounts->insert(account);
    }
    if (!accounts->contains(account->id())) {
        if (kept) kept->properties()->setAccountId(old->id());
        if (old)
            logError(QStringLiteral("Import of account %1 refused by the account manager; the existing account "
                                    "was kept")
                         .arg(account->name()));
        enableShellUpdates(shell, true);
        return;
    }
    if (kept) kept->setAccount(account);
    if (inbox) importInbox(account, inbox, start);
    if (sync) importSync(account, sync, start);
    if (shell) {
        shell->setEnableUpdates(true);
        shell->updateAccountLinks(account);
    }
}

void Application::validateAccount(const QString& name, const QString& serverAddress, const QString& user,
                                  const QString& password, const QString& storageType,
                                  const QString& sharedAccessSignature, const QString& storagePath,
                                  const QString& authenticationType, const QString& storageText1,
                                  const QString& storageText2, const QString& storageText3,
                                  const std::shared_ptr<Account>& edited) {
    const QString prefix = QString::fromStdString(TVLOCAL::format("Accounts: "));
    QString error;
    bool taken = false;
    if (getAccountManager()->hasAccountNamed(name, edited)) {
        error +=
            QString::fromStdString(TVLOCAL::format("%sDescription is already taken.", prefix.toUtf8().constData()));
        taken = true;
    }
    const bool fieldsValid = getUtils()->validateAccount(name, serverAddress, user, password, storageType,
                                                         sharedAccessSignature, storageText1, storageText2, storagePath,
                                                         &error, prefix, authenticationType, storageText3);
    if (taken || !fieldsValid) throw ApplicationException(kInvalidAccount, error);
}

void Application::saveAccount(const QString& name, const QString& host, const QString& user, const QString& password,
                              const QString& authenticationType, const QString& validationText,
                              const QString& storageType, const QString& storageHost, const QString& storageUser,
                              const QString& storagePassword, const QString& storagePath,
                              std::shared_ptr<Account> edited, bool trustCertificate) {
    // The pane always edits an account; without one nothing takes the result.
    if (!edited)
        throw ApplicationException(kInvalidAccount, QString::fromStdString(TVLOCAL::format("Accounts: ")) +
                                                        QString::fromStdString(TVLOCAL::format("Account is Null.")));
    validateAccount(name, host, user, password, storageType, storagePassword, storagePath, authenticationType,
                    storageHost, storageUser, validationText, edited);
    getSettings()->setSecurityHostProfile(host, trustCertificate);
    const auto properties = edited->properties();
    properties->setName(name);
    properties->setHost(host);
    properties->setUser(user);
    properties->setPassword(password);
    properties->setStorageType(storageType);
    properties->setStorageHost(storageHost);
    properties->setStorageUser(storageUser);
    properties->setStoragePassword(storagePassword);
    properties->setStoragePath(storagePath);
}

}  // namespace Core
