// The shell helper and the registry's slot for it (see ShellHelper.h).
#include "ShellHelper.h"

#include <mutex>

#include "AccountManager.h"
#include "Registry.h"
#include "SyncModule.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/SyncProperties.h"
#include "model/TaskProperties.h"
#include "transfers/CrateoInboxManager.h"

namespace Core {

namespace {

const QString kStateChange = QStringLiteral("STATE_CHANGE");
const QString kSessionStats = QStringLiteral("SESSION_STATS");
const QString kSessionReady = QStringLiteral("SYNC_EVENT_SESSION_READY");

std::mutex g_lock;  // guards g_helper
std::shared_ptr<IShellHelper> g_helper;

}  // namespace

// Returns a copy of the pointer taken under the lock, so the caller's helper stays alive even if
// the slot is emptied or replaced meanwhile.
std::shared_ptr<IShellHelper> getShellHelper() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_helper;
}

void setShellHelper(std::shared_ptr<IShellHelper> helper) {
    // Must be worked out before the move below, which leaves helper empty. An empty pointer or
    // another kind of IShellHelper gives false, and the folder hook is then cleared.
    const bool links = static_cast<bool>(std::dynamic_pointer_cast<ShellHelper>(helper));
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_helper = std::move(helper);
    }
    // An inbox task that made its download folder asks for its link.
    if (links)
        CrateoInboxTask::setFolderCreatedHook([](CrateoInboxTask* task) {
            // The hook asks the slot each time instead of capturing the helper. It therefore keeps
            // no helper alive, and does nothing once the slot is empty.
            const auto shell = std::dynamic_pointer_cast<ShellHelper>(getShellHelper());
            if (!shell || !task || !task->properties()) return;
            // The hook receives a raw pointer but updateCrateoInbox takes a shared one, so the
            // task is looked up again by its id.
            shell->updateCrateoInbox(getCrateoInboxManager()->item(task->properties()->id()));
        });
    else
        CrateoInboxTask::setFolderCreatedHook(nullptr);
    setReleaseStep(ReleaseStep::ShellHelper, [] {
        // Declared before the lock so that it is destroyed after it: the helper's destructor then
        // runs with g_lock free and may itself call getShellHelper without a deadlock.
        std::shared_ptr<IShellHelper> gone;
        std::lock_guard<std::mutex> hold(g_lock);
        gone.swap(g_helper);
    });
}

ShellHelper::ShellHelper(QSharedPointer<tavelamirra::SyncModule> sync, QSharedPointer<AccountManager> accounts,
                         QSharedPointer<CrateoInboxManager> inboxes, QObject* parent)
    : QObject(parent), m_sync(std::move(sync)), m_accounts(std::move(accounts)), m_inboxes(std::move(inboxes)) {
    // During construction this runs ShellHelper's own version, not a subclass override, so
    // RecordingShell records no "updates" text for it.
    setEnableUpdates(true);
    // Each of the three sources may be null. Its signals are then left unconnected, and the slots
    // check the pointer again because they can also be called directly.
    if (m_accounts) connect(m_accounts.data(), &AccountManager::changed, this, &ShellHelper::onAccountChanged);
    if (m_sync) {
        connect(m_sync.data(), &tavelamirra::SyncModule::willBeRemoved, this, &ShellHelper::onSyncWillBeRemoved);
        connect(m_sync.data(), &tavelamirra::SyncModule::updated, this, &ShellHelper::onSyncUpdated);
    }
    if (m_inboxes) {
        connect(m_inboxes.data(), &CrateoInboxManager::willBeRemoved, this, &ShellHelper::onInboxWillBeRemoved);
        connect(m_inboxes.data(), &CrateoInboxManager::changed, this, &ShellHelper::onInboxChanged);
    }
}

ShellHelper::~ShellHelper() = default;

// These three do nothing here; a platform subclass overrides those it supports.
void ShellHelper::showRemotePath(const QString&, const QString&) {}
void ShellHelper::refreshAllLinks() {}
void ShellHelper::removeTemporaryCopies() {}

void ShellHelper::updateAllLinks() {
    if (!m_accounts) return;
    // An id whose account is gone gives an empty pointer, which updateAccountLinks ignores.
    for (const QString& id : m_accounts->keys()) updateAccountLinks(m_accounts->item(id));
}

void ShellHelper::updateAccountLinks(const std::shared_ptr<Account>& account) {
    if (!account || !m_updatesEnabled) return;
    const QString id = account->id();
    // An account without an inbox task still leads to a call, with an empty task, which
    // implementations have to accept. RecordingShell notes it as "inbox none".
    if (account->supportsPackages())
        updateCrateoInbox(m_inboxes ? m_inboxes->taskForAccount(id) : std::shared_ptr<CrateoInboxTask>());
    if (account->supportsSync() && m_sync && m_sync->isInitialized()) {
        const QSharedPointer<tavelamirra::SyncTask> task = m_sync->findTaskForAccount(id);
        if (task) updateSync(task, true);
    }
}

// The new value is not used: the account is read afresh, and changes under keys other than these
// three leave the links alone.
void ShellHelper::onAccountChanged(QString id, QString key, QVariant) {
    if (!m_accounts) return;
    const SAccount account = m_accounts->findById(id);
    if (!account) return;
    if (key == QLatin1String("name") || key == QLatin1String("crateo_services") ||
        key == QLatin1String("node_services"))
        updateAccountLinks(account);
}

// Needs the task to be still in the module, because the link path and the folder are read from its
// properties. Updates being disabled does not hold this back: link and folder look are cleaned up
// all the same.
void ShellHelper::onSyncWillBeRemoved(QString id) {
    const QSharedPointer<tavelamirra::SyncTask> task =
        m_sync ? m_sync->task(id) : QSharedPointer<tavelamirra::SyncTask>();
    const std::shared_ptr<tavelamirra::SyncProperties> properties = task ? m_sync->taskProperties(task) : nullptr;
    if (!task || !properties) {
        logError(QStringLiteral("Failed to find SyncTask for taskId: %1").arg(id));
        return;
    }
    removeLink(false, properties->lastFavlink());
    resetFolder(properties->localdir());
}

void ShellHelper::onSyncUpdated(QString id) {
    if (!m_sync || id.isEmpty()) return;
    const QSharedPointer<tavelamirra::SyncTask> task = m_sync->task(id);
    if (task) updateSync(task, true);
}

void ShellHelper::onInboxChanged(QString id, QString prop) {
    // Only a new download folder matters to the link, so the frequent changes of other properties,
    // such as the state, stop here.
    if (!m_inboxes || prop != QLatin1String("download_dir")) return;
    const std::shared_ptr<CrateoInboxTask> task = m_inboxes->item(id);
    if (task) updateCrateoInbox(task);
}

// The inbox counterpart of onSyncWillBeRemoved: the manager must still hold the task, otherwise
// the id is logged and neither link nor folder is touched.
void ShellHelper::onInboxWillBeRemoved(QString id) {
    const std::shared_ptr<CrateoInboxTask> task = m_inboxes ? m_inboxes->item(id) : nullptr;
    if (!task || !task->properties()) {
        logError(QStringLiteral("Failed to find CrateoInboxTask for id: %1").arg(id));
        return;
    }
    removeLink(true, task->properties()->lastFavlink());
    resetFolder(task->properties()->downloadDir());
}

void ShellHelper::handleSyncEvent(const QString& taskId, const QString& statisticsType, const QString& engineEvent) {
    if (taskId.isEmpty()) return;
    // STATE_CHANGE counts whatever the engine event is, while SESSION_STATS counts only together
    // with SYNC_EVENT_SESSION_READY; other session statistics cause no refresh.
    if (statisticsType == kStateChange || (statisticsType == kSessionStats && engineEvent == kSessionReady))
        onSyncUpdated(taskId);
}

bool ShellHelper::isUpdatesEnabled() const { return m_updatesEnabled; }

void ShellHelper::setEnableUpdates(bool enabled) {
    if (isTraceLogging())
        logTrace(QStringLiteral("ShellHelper::setEnableUpdates %1")
                     .arg(enabled ? QStringLiteral("true") : QStringLiteral("false")));
    // Only sets the flag. Changes passed over while updates were disabled are not caught up on
    // enabling; that takes a call of updateAllLinks.
    m_updatesEnabled = enabled;
}

}  // namespace Core

#include "moc_ShellHelper.cpp"
