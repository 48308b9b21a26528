// Coregui::WindowsShellHelper: the desktop shell's side of the program's
// shell helper. It keeps one favourite link ("<account name>.lnk" in the
// Links folder of platform/shell, with its bookmark line) for every package
// inbox's download folder and every sync task's local folder, gives those
// folders the program's folder icon, opens a shell window on a remote path
// of an account (the event pipe tells the extension which path) and deletes
// the temporary copy folder at shutdown.
//
// Each task's property "last_favlink" holds the link path the helper aimed
// at last, so it names every link the program made; a link the user
// deleted stays deleted while the account keeps its name.
//
// Thread rule: main thread, like its base; start() connects the sync
// module's events there.
#pragma once

#include <QHash>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>

#include "ShellHelper.h"
#include "model/SyncEvent.h"

namespace Core {
class AccountManager;
class CrateoInboxManager;
class IpcEvents;
}  // namespace Core

namespace tavelamirra {
class SyncModule;
}

namespace Coregui {

class WindowsShellHelper : public Core::ShellHelper {
    Q_OBJECT
public:
    // Folder icon indices of the program's icon set.
    static constexpr int kIconOther = 1;
    static constexpr int kIconStopped = 2;
    static constexpr int kIconRunning = 3;
    static constexpr int kIconInbox = 4;

    // The sleep between looks for the new shell window (tests inject one).
    using SleepFn = std::function<void(unsigned ms)>;

    WindowsShellHelper(QSharedPointer<Core::AccountManager> accounts, QSharedPointer<Core::CrateoInboxManager> inboxes,
                       QSharedPointer<tavelamirra::SyncModule> sync, QSharedPointer<Core::IpcEvents> events,
                       QObject* parent = nullptr);
    ~WindowsShellHelper() override;

    // Connects the sync module's events (a task's link follows its state
    // and its ready sessions) and makes the Links folder when it is missing.
    // Once; later calls do nothing.
    void start();

    // ---- Core::IShellHelper ----
    void showRemotePath(const QString& accountId, const QString& path) override;
    void refreshAllLinks() override;
    // The shutdown step: deletes the temporary copy folder silently.
    void removeTemporaryCopies() override;
    void uninstall() override;

    // ---- Core::ShellHelper ----
    void updateCrateoInbox(const std::shared_ptr<Core::CrateoInboxTask>& task) override;
    void updateSync(const QSharedPointer<tavelamirra::SyncTask>& task, bool force) override;
    void removeLink(bool inbox, const QString& path) override;
    void resetFolder(const QString& folder) override;

    // The icon file the links name (default: this program's executable).
    void setIconFile(const QString& iconFile);
    QString iconFile() const;
    // Replaces the wait between looks for the shell window.
    void setSleep(SleepFn sleep);

    // The link path for an account name: empty when the name cannot name a
    // link or the Links folder does not exist.
    static QString linkPathForName(const QString& name);

protected:
    // Places or refreshes the link of one task's folder; returns the link
    // path now in use (also when making it failed).
    QString placeFavLink(const QString& name, const QString& lastLink, const QString& folder, const QString& wantedLink,
                         const QString& iconFile, int iconIndex);
    void createShortcut(const QString& target, const QString& linkPath, const QString& iconFile, int iconIndex);
    void updateLinkTarget(const QString& linkPath, const QString& target);
    // Gives the folder the last link pointed at its default look, when that
    // link exists and points elsewhere than folder.
    void resetPreviousTarget(const QString& lastLink, const QString& folder);
    void setFolderIcon(const QString& folder, int iconIndex);

private slots:
    void onSyncModuleEvent(tavelamirra::SSyncEvent event);

private:
    QSharedPointer<Core::IpcEvents> m_events;
    // Sync task id -> the task state last acted on.
    QHash<QString, QString> m_taskStates;
    QString m_iconFile;
    SleepFn m_sleep;
    bool m_started = false;
};

}  // namespace Coregui
