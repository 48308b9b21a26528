// Core::Application: the package inboxes' part of the free-disk-space watch
// and the routing of the inbox manager's changes.
#include "Application.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"

namespace Core {

namespace {
const QString kStateKey = QStringLiteral("state");
}  // namespace

// Adds one entry per active inbox, keyed by its download folder, and clears nothing first, so
// entries already in the map stay unless the same folder comes again.
void Application::collectInboxFolders() {
    auto inboxes = getCrateoInboxManager();
    if (!inboxes) return;
    for (const QString& id : inboxes->keys()) {
        const auto task = inboxes->item(id);
        if (!task || !task->isActive() || !task->properties()) continue;
        m_inboxFolders.insert(task->properties()->downloadDir(), task->properties()->accountId());
    }
}

void Application::stopInbox(const QString& accountId, const QString& text) {
    auto inboxes = getCrateoInboxManager();
    const auto task = inboxes ? inboxes->taskForAccount(accountId) : nullptr;
    if (!task) return;
    // The failure comes after the stop so that the task ends in the failed state with the text as
    // its error message, not merely stopped.
    task->stop();
    task->fail(text);
}

void Application::onInboxEvent(QString id, QString key) {
    auto inboxes = getCrateoInboxManager();
    const auto task = inboxes ? inboxes->item(id) : nullptr;
    // Changes of other properties pass silently, and so does a state change that leaves no error
    // message.
    if (!task || !task->properties() || key != kStateKey) return;
    const QString error = task->properties()->errorMessage();
    if (error.isEmpty()) return;
    const auto account = task->account();
    // Both values go into one arg() call, so a "%2" inside an account name is not taken for a
    // placeholder.
    logError(QStringLiteral("%1 Inbox - %2").arg(account ? account->name() : QString(), error));
}

}  // namespace Core
