/*
 * Makes sure an account may go, asks the user, then shuts its services down one after another
 * before the account manager drops it. One id, read at the start, ties the steps together: it
 * filters the file locks and finds the inbox task, the sync task and the transfers. A service or
 * task that is absent is skipped, and the removal goes on with the rest.
 */
#include "AccountRemoval.h"

#include <QString>

#include "AccountManager.h"
#include "FileLocksManager.h"
#include "LocalText.h"
#include "Registry.h"
#include "ServiceContainer.h"
#include "SyncModule.h"
#include "SyncTask.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Utils.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"
#include "transfers/TransferManager.h"

namespace Coregui {

bool hasCheckedOutFiles(const QString& accountId) {
    using Tavela::FileSystem::FileLocksManager;
    using Tavela::Foundation::ServiceLocator;
    if (!ServiceLocator::isRegistered<FileLocksManager>()) return false;
    const auto locks = ServiceLocator::resolveNamed<FileLocksManager>();
    if (!locks) return false;
    const std::string id = accountId.toStdString();
    // A null lock, or one without tags, names no account and is passed over; the first match ends
    // the search.
    for (const auto& lock : locks->getLocks())
        if (lock && lock->tags && lock->tags->accountId == id) return true;
    return false;
}

RemovalOutcome removeAccountAfterChecks(const std::shared_ptr<Core::Account>& account, QWidget* parent) {
    if (!account) return RemovalOutcome::Declined;
    const QString id = account->id();
    const auto utils = Core::getUtils();
    // Tested before the question, so the user is not asked to confirm a removal that would then be
    // refused.
    if (hasCheckedOutFiles(id)) {
        utils->showMessage(
            localText("You have files checked out. Check in or revert your changes before removing the account."));
        return RemovalOutcome::FilesCheckedOut;
    }
    const QString question = localText("Are you sure you want to remove %s?", account->name()) +
                             localText("\nAll account transfers and services will be stopped and removed.");
    if (!utils->confirm(question, parent)) return RemovalOutcome::Declined;

    if (account->supportsPackages())
        if (const auto inboxes = Core::getCrateoInboxManager())
            if (const auto inbox = inboxes->taskForAccount(id)) inbox->stop();
    const auto module = Core::getSyncModule();
    if (account->supportsSync() && module && module->isInitialized())
        if (const auto task = module->findTaskForAccount(id)) {
            const tavelamirra::SyncError stopped = task->stop();
            // A sync task that fails to stop is only logged; the transfers are still stopped and
            // the account is still removed.
            if (stopped.code() != 0)
                Core::logWarning(QStringLiteral("The sync task did not stop: %1").arg(stopped.message()));
        }
    if (const auto transfers = Core::getTransferManager()) transfers->stopTransfers(id, QString(), true);
    if (const auto accounts = Core::getAccountManager()) accounts->remove(id);
    return RemovalOutcome::Removed;
}

}  // namespace Coregui
