// The desktop shell's side of the shell helper (see WindowsShellHelper.h).
#include "WindowsShellHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "AccountManager.h"
#include "SyncModule.h"
#include "localapi/IpcEvents.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/SyncProperties.h"
#include "model/TaskProperties.h"
#include "qk/Utils.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"

extern "C" {
#include "plat_foldericon.h"
#include "plat_links.h"
#include "plat_shellsvc.h"
}

namespace Coregui {

namespace {

// The second name a link gets when a file of the first name is not its own.
const QString kSecondName = QStringLiteral("%1 (%2)");
const QString kSecondNameWord = QStringLiteral("Tavela");
// The engine's report code of a session that is ready.
const int kSessionReadyCode = 18;

QByteArray native(const QString& path) { return QFile::encodeName(QDir::toNativeSeparators(path)); }

bool fileExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

QString errorText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

}  // namespace

WindowsShellHelper::WindowsShellHelper(QSharedPointer<Core::AccountManager> accounts,
                                       QSharedPointer<Core::CrateoInboxManager> inboxes,
                                       QSharedPointer<tavelamirra::SyncModule> sync,
                                       QSharedPointer<Core::IpcEvents> events, QObject* parent)
    : Core::ShellHelper(std::move(sync), std::move(accounts), std::move(inboxes), parent),
      m_events(std::move(events)) {}

WindowsShellHelper::~WindowsShellHelper() = default;

void WindowsShellHelper::start() {
    if (m_started) return;
    m_started = true;
    // The sync module's events refresh the task's link on a state change
    // and when a session is ready.
    if (m_sync)
        connect(m_sync.data(), &tavelamirra::SyncModule::syncEvent, this, &WindowsShellHelper::onSyncModuleEvent);
    // The program's Links folder is its own: made here when missing.
    const int made = plat_links_make_dir();
    if (made != 0) Core::logError(QStringLiteral("Could not make the Links folder: %1").arg(errorText(made)));
}

void WindowsShellHelper::onSyncModuleEvent(tavelamirra::SSyncEvent event) {
    if (!event) return;
    const QString engineEvent =
        event->reportType() == kSessionReadyCode ? QStringLiteral("SYNC_EVENT_SESSION_READY") : QString();
    handleSyncEvent(event->taskId(), tavelamirra::SyncEvent::statsTypeName(event->statsType()), engineEvent);
}

// ---- Core::IShellHelper ----

void WindowsShellHelper::showRemotePath(const QString& accountId, const QString& path) {
    const int browsed = plat_shellwin_browse(PLAT_SHELL_ROOT_ID);
    if (browsed != 0) Core::logError(QStringLiteral("BrowseObject() failed (%1)").arg(browsed));
    struct Ctx {
        SleepFn* sleep;
    } ctx{&m_sleep};
    const plat_sleep_fn sleeper = [](unsigned ms, void* data) {
        auto* c = static_cast<Ctx*>(data);
        if (*c->sleep)
            (*c->sleep)(ms);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    if (plat_shellwin_wait(PLAT_SHELL_ROOT_ID, PLAT_SHELLWIN_WAIT_TRIES, PLAT_SHELLWIN_WAIT_MS, sleeper, &ctx) == 0)
        Core::logError(QStringLiteral("No shell window on the root after %1 tries").arg(PLAT_SHELLWIN_WAIT_TRIES));

    const Core::SAccount account = m_accounts ? m_accounts->findById(accountId) : Core::SAccount();
    const QString shown = account ? QDir::toNativeSeparators(account->name() + QLatin1Char('/') + path) : path;
    if (m_events)
        m_events->notifyOpenToPath(shown);
    else
        Core::logError(QStringLiteral("No event pipe to show %1").arg(shown));
}

void WindowsShellHelper::refreshAllLinks() { updateAllLinks(); }

void WindowsShellHelper::removeTemporaryCopies() {
    char dir[PLAT_LINK_PATH_MAX];
    const int found = plat_shell_copy_dir(dir, sizeof dir);
    if (found != 0) {
        Core::logError(QStringLiteral("No temporary folder: %1").arg(errorText(found)));
        return;
    }
    const int removed = plat_shell_delete_tree(dir);
    if (removed != 0)
        Core::logError(QStringLiteral("Could not delete %1: %2").arg(QFile::decodeName(dir), errorText(removed)));
}

void WindowsShellHelper::uninstall() {}

// ---- links ----

void WindowsShellHelper::setIconFile(const QString& iconFile) { m_iconFile = iconFile; }

QString WindowsShellHelper::iconFile() const {
    if (!m_iconFile.isEmpty()) return m_iconFile;
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

void WindowsShellHelper::setSleep(SleepFn sleep) { m_sleep = std::move(sleep); }

QString WindowsShellHelper::linkPathForName(const QString& name) {
    // The account's name, made safe for a file name; the platform layer
    // takes one path component of 1 to 100 characters only.
    const QString safe = Tav::Core::Utils::validateFileName(name);
    char out[PLAT_LINK_PATH_MAX];
    if (safe.isEmpty() || plat_link_path(safe.toUtf8().constData(), out, sizeof out) != 0) return QString();
    return QFile::decodeName(out);
}

QString WindowsShellHelper::placeFavLink(const QString& name, const QString& lastLink, const QString& folder,
                                         const QString& wantedLink, const QString& iconFile, int iconIndex) {
    if (wantedLink.isEmpty()) return wantedLink;
    if (wantedLink == lastLink) {
        // A link the user deleted stays deleted.
        if (fileExists(lastLink)) updateLinkTarget(lastLink, folder);
        return wantedLink;
    }
    QString link = wantedLink;
    if (fileExists(link)) link = linkPathForName(kSecondName.arg(name, kSecondNameWord));
    if (link.isEmpty()) return link;
    if (fileExists(lastLink)) {
        const int renamed = plat_link_rename(native(lastLink).constData(), native(link).constData());
        if (renamed != 0) {
            Core::logError(QStringLiteral("Failed to rename link %1: %2").arg(lastLink, errorText(renamed)));
            // The task keeps its own link: a file already at the new name
            // belongs to someone else, and the task's removal would delete it.
            return renamed == EEXIST ? lastLink : link;
        }
        if (Core::isTraceLogging())
            Core::logTrace(QStringLiteral("WindowsShellHelper renamed link from[%1] to[%2]").arg(lastLink, link));
        updateLinkTarget(link, folder);
    } else {
        createShortcut(folder, link, iconFile, iconIndex);
    }
    return link;
}

void WindowsShellHelper::createShortcut(const QString& target, const QString& linkPath, const QString& iconFile,
                                        int iconIndex) {
    if (!QDir().mkpath(target)) {
        Core::logError(QStringLiteral("Failed to create directory: %1").arg(target));
        return;
    }
    const int made = plat_link_create(native(linkPath).constData(), native(target).constData(),
                                      native(iconFile).constData(), iconIndex);
    if (made != 0) {
        Core::logError(QStringLiteral("Failed to save shortcut: %1").arg(linkPath));
        return;
    }
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("WindowsShellHelper saved link[%1] with destination[%2]").arg(linkPath, target));
}

void WindowsShellHelper::updateLinkTarget(const QString& linkPath, const QString& target) {
    plat_link_info info;
    const int read = plat_link_resolve(native(linkPath).constData(), &info);
    if (read != 0) {
        Core::logError(QStringLiteral("Failed to read shortcut %1: %2").arg(linkPath, errorText(read)));
        return;
    }
    if (QFile::decodeName(info.target) == QDir::toNativeSeparators(target)) return;
    const int moved = plat_link_retarget(native(linkPath).constData(), native(target).constData());
    if (moved != 0) {
        Core::logError(QStringLiteral("Failed to save shortcut: %1").arg(linkPath));
        return;
    }
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("WindowsShellHelper updated link[%1] destination[%2]").arg(linkPath, target));
}

void WindowsShellHelper::resetPreviousTarget(const QString& lastLink, const QString& folder) {
    if (!fileExists(lastLink)) return;
    plat_link_info info;
    if (plat_link_resolve(native(lastLink).constData(), &info) != 0) return;
    const QString previous = QDir::fromNativeSeparators(QFile::decodeName(info.target));
    if (!previous.isEmpty() && QDir::cleanPath(previous) != QDir::cleanPath(QDir::fromNativeSeparators(folder)))
        resetFolder(previous);
}

void WindowsShellHelper::setFolderIcon(const QString& folder, int iconIndex) {
    const int set = plat_folder_icon_set(native(folder).constData(), iconIndex);
    if (set != 0) Core::logError(QStringLiteral("Failed to set the folder icon of %1: %2").arg(folder, errorText(set)));
}

void WindowsShellHelper::resetFolder(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
    const int reset = plat_folder_icon_reset(native(folder).constData());
    if (reset != 0)
        Core::logError(QStringLiteral("Failed to reset the folder icon of %1: %2").arg(folder, errorText(reset)));
}

void WindowsShellHelper::removeLink(bool, const QString& path) {
    if (path.isEmpty()) return;
    // Only a link file directly inside the Links folder is ours to delete;
    // the stored path may have been changed by anyone who can write the
    // data file.
    const int removed = plat_link_remove(native(path).constData());
    if (removed == EPERM)
        Core::logWarning(QStringLiteral("Not deleting %1: not a link in the Links folder").arg(path));
    else if (removed != 0)
        Core::logError(QStringLiteral("Failed to delete link %1: %2").arg(path, errorText(removed)));
}

// ---- tasks ----

void WindowsShellHelper::updateCrateoInbox(const std::shared_ptr<Core::CrateoInboxTask>& task) {
    if (!task || !task->properties()) {
        Core::logTrace(QStringLiteral("ShellHelper updateCrateoInbox task is null"));
        return;
    }
    if (!isUpdatesEnabled()) {
        Core::logTrace(QStringLiteral("ShellHelper updateCrateoInbox updates not enabled"));
        return;
    }
    const std::shared_ptr<Core::CrateoInboxProperties> properties = task->properties();
    const Core::SAccount account = task->account();
    const QString name = account ? account->name() : QString();
    const QString folder = properties->downloadDir();
    if (folder.isEmpty()) {
        Core::logTrace(QStringLiteral("ShellHelper updateCrateoInbox download dir path empty"));
        return;
    }
    if (!QFileInfo(folder).isDir()) {
        Core::logTrace(QStringLiteral("ShellHelper updateCrateoInbox download dir doesn't exist"));
        return;
    }
    const QString lastLink = properties->lastFavlink();
    const QString wanted = linkPathForName(name);
    resetPreviousTarget(lastLink, folder);
    const QString link = placeFavLink(name, lastLink, folder, wanted, iconFile(), kIconInbox);
    if (link != lastLink) {
        properties->setLastFavlink(link);
        if (m_inboxes) m_inboxes->update(task);
    }
    setFolderIcon(folder, kIconInbox);
}

void WindowsShellHelper::updateSync(const QSharedPointer<tavelamirra::SyncTask>& task, bool force) {
    const std::shared_ptr<tavelamirra::SyncProperties> properties =
        task && m_sync ? m_sync->taskProperties(task) : nullptr;
    if (!properties) {
        Core::logTrace(QStringLiteral("ShellHelper updateSync task is null"));
        return;
    }
    if (!isUpdatesEnabled()) {
        Core::logTrace(QStringLiteral("ShellHelper updateSync updates not enabled"));
        return;
    }
    const QString state = properties->state();
    if (!force) {
        const auto seen = m_taskStates.constFind(properties->id());
        if (seen != m_taskStates.constEnd() && seen.value() == state) return;
    }
    m_taskStates.insert(properties->id(), state);

    const Core::SAccount account = m_accounts ? m_accounts->findById(properties->accountId()) : Core::SAccount();
    const QString name = account ? account->name() : QString();
    const QString folder = properties->localdir();
    if (folder.isEmpty()) {
        Core::logTrace(QStringLiteral("ShellHelper updateSync local dir path empty"));
        return;
    }
    const QString lastLink = properties->lastFavlink();
    const QString wanted = linkPathForName(name);
    resetPreviousTarget(lastLink, folder);

    int icon = kIconOther;
    if (state == Core::TaskState::Running) {
        icon = kIconRunning;
    } else if (state == Core::TaskState::Stopped) {
        // A stopped task that never had a link gets none.
        if (lastLink.isEmpty()) return;
        icon = kIconStopped;
    }
    const QString link = placeFavLink(name, lastLink, folder, wanted, iconFile(), icon);
    if (link != lastLink) {
        properties->setLastFavlink(link);
        // The module announces the change (updated()), which comes back
        // here with the same link and stops.
        m_sync->updateTask(task);
    }
    setFolderIcon(folder, icon);
}

}  // namespace Coregui

#include "moc_WindowsShellHelper.cpp"
