// Verifying an account against its server and bringing its tasks in line
// (see GuiUtils.h): the verification dialog through the modal seam, the
// re-verification of an existing account, and the inbox and sync task
// alignment that saving an account shares.
#include "GuiUtils.h"

#include "AccountManager.h"
#include "AccountVerificationDialog.h"
#include "Registry.h"
#include "SyncModule.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/SyncProperties.h"
#include "model/TaskProperties.h"
#include "qk/Localisation.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"

namespace Coregui {

namespace {

// The log lines and problems of the task alignment, by flow.
struct AlignTexts {
    const char* nodeFound;
    const char* crateoFound;
    const char* autostart;
    const char* syncFound;
};

const AlignTexts kSaveTexts = {
    "Node found for account %1",
    "Crateo found for account %1",
    "Autostart specified.  Starting Inbox task...",
    "Sync found for account %1",
};
const AlignTexts kQueryTexts = {
    "Node found",
    "Crateo found",
    "Autostart specified. Starting Crateo task.",
    "Sync found",
};

// The catalogue's text for the key, never read as a format: a translation
// may hold a "%" of its own.
QString accountsLocalised(const char* key) {
    return QString::fromStdString(TVLOCAL::format("%s", TVLOCAL::localisation_table_instance().lookup(key).c_str()));
}

// Saving: a task the account needs is missing, which the account shows.
void markTaskMissing(const Core::SAccount& account, const QString& logLine) {
    Core::logError(logLine);
    account->properties()->setErrorMessage(
        accountsLocalised("Account is invalid. Check network connection, account information and save."));
}

}  // namespace

bool GuiUtils::verifyAccount(const Core::SAccount& account, int flag, QString* errorText) {
    AccountVerificationDialog dialog;
    dialog.setAccount(account, (flag & kVerifyShowErrors) != 0);
    dialog.setOffersRemoval((flag & kVerifyKeepsAccount) == 0);
    ModalRequest request;
    request.kind = ModalRequest::Question;
    request.title = dialog.windowTitle();
    request.dialog = &dialog;
    const ModalAnswer answer = runModal(request, [&dialog] {
        ModalAnswer a;
        dialog.start();
        a.result = dialog.run() == 1 ? QDialog::Accepted : QDialog::Rejected;
        return a;
    });
    if (errorText) *errorText = dialog.errorText();
    return answer.result == QDialog::Accepted;
}

QString GuiUtils::alignAccountTasks(const Core::SAccount& account, bool saving) {
    const AlignTexts& texts = saving ? kSaveTexts : kQueryTexts;
    const QString id = account->id();
    const QString name = account->name();
    auto line = [&](const char* text) {
        return saving ? QString::fromLatin1(text).arg(name) : QString::fromLatin1(text);
    };
    QString problem;

    if (account->supportsNodeApiV2()) Core::logInfo(line(texts.nodeFound));

    if (account->supportsPackages()) {
        Core::logInfo(line(texts.crateoFound));
        const auto inboxes = Core::getCrateoInboxManager();
        const auto task = inboxes ? inboxes->taskForAccount(id) : nullptr;
        if (task) {
            task->setAccount(account);
            if (task->properties()->autoStart()) {
                Core::logInfo(QString::fromLatin1(texts.autostart));
                task->start();
            }
        } else if (saving) {
            markTaskMissing(account, QStringLiteral("Inbox task for Account %1 is NULL on validation").arg(id));
        } else {
            problem = QStringLiteral("Crateo task not found");
        }
    }

    const auto module = Core::getSyncModule();
    if (account->supportsSync() && module && module->isInitialized()) {
        Core::logInfo(line(texts.syncFound));
        const QSharedPointer<tavelamirra::SyncTask> task = module->findTaskForAccount(id);
        if (task) {
            const auto properties = module->taskProperties(task);
            if (properties) {
                properties->setAccountId(id);
                properties->setAccountName(name);
            }
            module->updateTask(task);
            if (!(properties && properties->stopped()) && module->validateTask(task).isEmpty()) {
                Core::logInfo(QStringLiteral("Starting sync task."));
                module->startTask(task);
            }
        } else if (saving) {
            markTaskMissing(account, QStringLiteral("SyncTask for Account %1 is NULL on validation").arg(id));
        } else {
            problem = QStringLiteral("Sync task not found");
        }
    }
    return problem;
}

bool GuiUtils::queryServerCapabilities(const Core::SAccount& account, int flag) {
    if (!account) {
        Core::logError(QStringLiteral("Account is Null."));
        return false;
    }
    // Only an incomplete account is passed over: one that merely lacks its
    // services yet is what this query fills in.
    const QString invalid = account->properties()->validate();
    if (!invalid.isEmpty()) {
        Core::logInfo(QStringLiteral("Skipping server capabilities query for invalid account %1 (id=%2): %3")
                          .arg(account->name(), account->id(), invalid));
        account->properties()->setErrorMessage(accountsLocalised("Please complete account information."));
        return false;
    }
    Core::logInfo(
        QStringLiteral("Retrieving server capabilities for account %1 (id=%2)").arg(account->name(), account->id()));
    if (!verifyAccount(account, flag, nullptr)) {
        Core::logInfo(QStringLiteral("User canceled query"));
        return false;
    }
    // What the verification left on the account is written to its record.
    account->setFilesServiceDiscovery(account->filesServiceDiscovery());
    account->setNodeApiCaps(account->nodeApiCaps());
    account->setCrateoServiceDiscovery(account->crateoServiceDiscovery());

    QString problem = alignAccountTasks(account, false);
    if (Core::getAccountManager()->save(account) != 0) problem = QStringLiteral("Failed to save account.");
    if (problem.isEmpty()) return true;
    Core::logError(problem);
    return false;
}

}  // namespace Coregui
