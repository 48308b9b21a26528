// Core::Application: the desktop program's application object, the top of
// the application core. On the services of Core::ApplicationBase it builds
// and wires what the folders below it make: the account providers of the
// service container (registerProviders, shared by the program and the
// headless test host), the file-system account provider, the sign-on
// adapter and the account checks, the free-disk-space watch over the
// transfers, the sync module and the package inboxes, the routing of the
// managers' events, and the import of accounts with their tasks.
//
// Thread rule: lives on the main thread and all its slots run there.
#pragma once

#include <QHash>
#include <QMultiHash>
#include <QMultiMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

#include "ApplicationBase.h"
#include "model/SyncEvent.h"

namespace tavelamirra {
class SyncTask;
}
namespace common {
class CheckDiskSpaceWorker;
}

namespace Core {

class Account;
class CrateoInboxTask;
class FSAccountProvider;
class FuseManager;
class Transfer;
using STransfer = std::shared_ptr<Transfer>;

class Application : public ApplicationBase {
    Q_OBJECT
public:
    Application(int argc, char** argv);
    ~Application() override;

    // The object registered with Core::setApplication when it is an
    // application object of this kind, else null.
    static Application* instance();

    // Registers the providers of the service container the local API and
    // the file system need: the configuration, the proxy provider, the
    // certificate handler, the prefetcher, the file system's services with
    // this object's account provider, the Node transfers client and the
    // remote-folder browse worker. The desktop program and the headless test
    // host both start with it.
    virtual void registerProviders();
    virtual std::shared_ptr<FSAccountProvider> fsAccountProvider();

    // ---- account import and validation (ApplicationImport.cpp) ----
    // Stores the account with its package-inbox task and its sync task
    // (either may be empty), replacing an account of the same name and
    // merging into the account's existing tasks; with start, tasks marked
    // "auto_start" are started. The account of the same name is removed only
    // once the manager is known to take the new one; should the manager
    // still refuse it, the old account goes back with its secrets.
    virtual void importAccount(std::shared_ptr<Account> account, std::shared_ptr<CrateoInboxTask> inbox,
                               QSharedPointer<tavelamirra::SyncTask> sync, bool start);
    // Throws Core::ApplicationException 2 with every problem at once: the
    // name taken by another account than the edited one, then one line per
    // failed field rule.
    virtual void validateAccount(const QString& name, const QString& serverAddress, const QString& user,
                                 const QString& password, const QString& storageType,
                                 const QString& sharedAccessSignature, const QString& storagePath,
                                 const QString& authenticationType, const QString& storageText1,
                                 const QString& storageText2, const QString& storageText3,
                                 const std::shared_ptr<Account>& edited);

    // Stores the values edited in the preferences' accounts pane into the
    // edited account, or throws Core::ApplicationException 2 whose text
    // begins "Accounts: " and names every problem. Here: the field checks of
    // validateAccount, then the values and the host's certificate decision
    // (trustCertificate) are stored without asking the server; the windowed
    // program checks the values with the server first.
    virtual void saveAccount(const QString& name, const QString& host, const QString& user, const QString& password,
                             const QString& authenticationType, const QString& validationText,
                             const QString& storageType, const QString& storageHost, const QString& storageUser,
                             const QString& storagePassword, const QString& storagePath,
                             std::shared_ptr<Account> edited, bool trustCertificate);

    // ---- the free-disk-space watch and the event routing
    // (ApplicationEvents.cpp) ----
    // The watch: every check measures the volumes that active downloads,
    // pulling sync sessions and active inboxes write to, on a thread of its
    // own; a volume with 5 percent or less free stops them. The single-shot
    // timer drives it; each finished check starts it again.
public:
    // Connects the timer to checkFreeDiskSpace, makes it single-shot with
    // the interval (60000 ms in the program) and starts it.
    void startDiskCheckTimer(int intervalMs = kDiskCheckIntervalMs);
    QTimer& diskCheckTimer() { return m_diskCheckTimer; }
    bool isCheckingDiskSpace() const;
    // The texts of the last finished check.
    QStringList lowDiskMessages() const { return m_lowDiskMessages; }
    // The last measurement of each mount point, in percent free.
    QHash<QString, int> freeSpacePerMount() const { return m_freeSpacePerMount; }
    // The mount process's manager, made on first use.
    FuseManager& fuseManager();
    static constexpr int kDiskCheckIntervalMs = 60000;

public slots:
    // Starts one check; nothing while a check runs.
    void checkFreeDiskSpace();
    // An automatic update check.
    virtual void onCheckUpdatesInBackground();

protected slots:
    // Connected to the worker's finished(); an override calls this first.
    virtual void onCheckDiskSpaceFinished();
    virtual void onMessageReceived(QString message);
    virtual void onAccountAdded(QString id);
    virtual void onAccountRemoved(QString id);
    virtual void onPassphraseRequired(Core::STransfer transfer);
    virtual void onAuthenticationRequired(Core::STransfer transfer);
    virtual void onDownloadsFolderRequired(Core::STransfer transfer);
    virtual void onSyncEvent(tavelamirra::SSyncEvent event);
    virtual void onInboxEvent(QString id, QString key);

private:
    // The package inboxes' part of a check (ApplicationInboxes.cpp, with
    // onInboxEvent).
    void collectInboxFolders();
    void stopInbox(const QString& accountId, const QString& text);

    QTimer m_diskCheckTimer;
    QMultiHash<QString, QString> m_transferDestinations;  // destination -> transfer id
    QMultiHash<QString, QString> m_syncFolders;           // local folder -> sync task id
    QMultiHash<QString, QString> m_inboxFolders;          // download folder -> account id
    common::CheckDiskSpaceWorker* m_diskCheckWorker = nullptr;
    QHash<QString, int> m_freeSpacePerMount;
    QStringList m_lowDiskMessages;
    // Per sync task (by identity), the error messages already logged.
    QMultiMap<const void*, QString> m_reportedSyncErrors;
    std::shared_ptr<FuseManager> m_fuseManager;
    std::shared_ptr<FSAccountProvider> m_fsAccountProvider;
};

}  // namespace Core
