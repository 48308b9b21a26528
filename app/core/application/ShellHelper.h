// The shell integration as the core sees it:
//   Core::IShellHelper   what the rest of the program asks of the shell
//                        (show a remote folder, refresh every link, remove
//                        the temporary copies, uninstall), held in the
//                        manager registry's slot (getShellHelper is empty
//                        until the desktop shell installs its helper);
//   Core::ShellHelper    keeps the favourite links of package inboxes and
//                        sync tasks in step with the account manager, the
//                        package-inbox manager and the sync module, and
//                        leaves the link files and folder looks to the
//                        platform subclass.
//
// Thread rule: main thread; the managers emit their signals there.
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <memory>

namespace tavelamirra {
class SyncModule;
class SyncTask;
}  // namespace tavelamirra

namespace Core {

class Account;
class AccountManager;
class CrateoInboxManager;
class CrateoInboxTask;

class IShellHelper {
public:
    virtual ~IShellHelper() = default;
    // Shows that remote folder of the account in a window of the shell.
    virtual void showRemotePath(const QString& accountId, const QString& path) = 0;
    // Kept for its place; nothing calls it.
    virtual void reserved() {}
    virtual void refreshAllLinks() = 0;
    virtual void removeTemporaryCopies() = 0;
    virtual void uninstall() = 0;
};

class ShellHelper : public QObject, public IShellHelper {
    Q_OBJECT
public:
    ShellHelper(QSharedPointer<tavelamirra::SyncModule> sync, QSharedPointer<AccountManager> accounts,
                QSharedPointer<CrateoInboxManager> inboxes, QObject* parent = nullptr);
    ~ShellHelper() override;

    void showRemotePath(const QString& accountId, const QString& path) override;
    void refreshAllLinks() override;
    void removeTemporaryCopies() override;

    // Every account of the manager, in list order.
    virtual void updateAllLinks();
    // The account's inbox link (when it offers packages) and the link of its
    // first sync task (when it can sync and the module is ready); nothing
    // for no account or while updates are disabled.
    virtual void updateAccountLinks(const std::shared_ptr<Account>& account);
    // Creates or refreshes the inbox's link (task possibly empty); the
    // implementations do nothing while updates are disabled, for an empty
    // task, an empty download folder text or a folder that does not exist.
    virtual void updateCrateoInbox(const std::shared_ptr<CrateoInboxTask>& task) = 0;
    // Creates or refreshes the link of the task's local folder; the
    // implementations do nothing while updates are disabled, for an empty
    // task or an empty folder text.
    virtual void updateSync(const QSharedPointer<tavelamirra::SyncTask>& task, bool force) = 0;
    // Deletes the link file when it exists (inbox true for an inbox link).
    virtual void removeLink(bool inbox, const QString& path) = 0;
    // Gives the folder its default look back.
    virtual void resetFolder(const QString& folder) = 0;
    virtual bool isUpdatesEnabled() const;
    virtual void setEnableUpdates(bool enabled);

public slots:
    virtual void onAccountChanged(QString id, QString key, QVariant value);
    virtual void onSyncWillBeRemoved(QString id);
    virtual void onSyncUpdated(QString id);
    virtual void onInboxWillBeRemoved(QString id);
    virtual void onInboxChanged(QString id, QString prop);

protected:
    // What a sync event asks of the links: the task's link is refreshed on
    // a state change and when a session is ready.
    void handleSyncEvent(const QString& taskId, const QString& statisticsType, const QString& engineEvent);

    QSharedPointer<tavelamirra::SyncModule> m_sync;
    QSharedPointer<AccountManager> m_accounts;
    QSharedPointer<CrateoInboxManager> m_inboxes;

private:
    bool m_updatesEnabled = true;
};

// The registry's slot: empty until a helper is installed.
std::shared_ptr<IShellHelper> getShellHelper();
void setShellHelper(std::shared_ptr<IShellHelper> helper);

}  // namespace Core
