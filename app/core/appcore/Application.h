// Core::Application: the core of the desktop program's application object.
// It supplies the building blocks of start-up and shutdown (banner, library
// start and clean-up, record store, service providers, locale), the per-run
// authorization key of the local API, the folder layout (every path is a
// virtual operation so a subclass can move it), the system-proxy query, and
// quit and restart. The subclass decides the order in initialize and
// shutdown.
//
// Thread rule: lives on the main thread and all its slots run there. The
// authorization key and the path operations return copies of texts that do
// not change once start-up has filled them, so other threads may read them.
#pragma once

#include <QFutureWatcher>
#include <QHash>
#include <QMultiHash>
#include <QMultiMap>
#include <QNetworkProxy>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QTranslator>

#include <memory>

#include "IManager.h"
#include "model/SyncEvent.h"

namespace Tavela {
namespace Http {
class IHttpSecurityHandler;
}
}  // namespace Tavela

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

class Application : public QObject, public IManager {
    Q_OBJECT
    Q_INTERFACES(Core::IManager)
public:
    Application(int argc, char** argv);
    ~Application() override;

    // The object registered with Core::setApplication, or null.
    static Application* instance();

    // ---- start-up and shutdown blocks ----
    virtual void uninstall() = 0;
    virtual void loadConfiguration() = 0;
    virtual void createShellHelper() = 0;
    virtual void connectSignals();
    // The data file's and log file's suffix ("" here).
    virtual QString dataFileSuffix();
    virtual QString userAgent() = 0;
    virtual QString productName() = 0;
    // Ends the event loop with 111, which asks the entry to start again.
    virtual void restart();
    virtual void logBanner();
    // TLS, TLS locking, sockets, SSH, clock; throws Core::Exception at the
    // first failing step, leaving the earlier ones started.
    virtual void initLibraries();
    virtual void openRecordStore();
    // Undoes exactly the started steps, in reverse; throws nothing.
    virtual void finiLibraries();
    virtual void registerProviders();
    virtual QString releaseVersion();
    virtual QString version();
    // The version built into the program, known before any object exists.
    static QString builtInVersion();
    virtual QString authorizationKey();

    // ---- folders and paths ----
    virtual QString documentsFolder();
    virtual QString payloadFolder();
    virtual QString archiveFolder();
    virtual QString dataRoot();
    virtual QString localesFolder(const QString& sub);
    virtual QString cryptToolPath();
    virtual QString logPath();
    virtual QString logFilePath();
    virtual QString varFolder();
    virtual void setVarFolder(const QString& path);
    virtual QString caBundlePath();
    virtual QString dataFilePath();
    virtual QString downloadsFolder();
    virtual QString servicesFolder();
    virtual QString legacyFolder();
    virtual QString desktopFolder();
    virtual QString localCachePath();
    virtual void accountsUiHook();
    virtual void cleanupHook();
    virtual QString transferProgramPath();
    virtual void setTransferProgramPath(const QString& path);
    virtual QString transferProgramFolder();
    virtual void setTransferProgramFolder(const QString& path);

    virtual void initLocale();
    // Runs the system-proxy lookup on the global thread pool unless one is
    // running; its result comes back through the proxy watcher.
    virtual void querySystemProxy();
    virtual std::shared_ptr<Tavela::Http::IHttpSecurityHandler> httpSecurityHandler();
    virtual std::shared_ptr<FSAccountProvider> fsAccountProvider();
    virtual bool confirm(const QString& text);
    virtual void removeDirectoryInBackground(const QString& path);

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

    // The watcher of the running system-proxy lookup (the shell connects
    // its finished() to onProxyWatcherFinished).
    QFutureWatcher<QNetworkProxy>& proxyWatcher() { return m_proxyWatcher; }

    // Seam for tests: the lookup the system-proxy query runs (null restores
    // the system's). Runs on a pool thread.
    using ProxyLookup = std::function<QNetworkProxy()>;
    void setProxyLookup(ProxyLookup lookup);

    // Which library steps are started.
    bool tlsStarted() const { return m_tlsStarted; }
    bool lockingStarted() const { return m_lockingStarted; }
    bool socketsStarted() const { return m_socketsStarted; }
    bool sshStarted() const { return m_sshStarted; }

signals:
    void aboutToQuit();
    void eventLoopStarted();
    void finishedSystemProxy(QNetworkProxy proxy);

public slots:
    virtual bool quitTriggered(int code);
    bool quitTriggered() { return quitTriggered(0); }
    virtual void openLogFolder();
    virtual void openPayloadFolder();
    virtual bool runFirstSetup();
    virtual void showAccountsConfiguration(QString id);

protected slots:
    virtual void postStartup() = 0;
    virtual void handleAboutToQuit();
    virtual void onEventLoopStarted();
    virtual void onTransferAdded(QString transferId);
    virtual void onTransferRemoved(QString transferId);
    virtual void onTransferCompleted(QString transferId);
    virtual void onProxyWatcherFinished();
    virtual void onAccountChanged(QString id, QString key, QVariant value);
    virtual void onSettingsChanged(QString key, QVariant value);

protected:
    virtual QString readReleaseVersion();
    virtual void refreshAccounts();
    virtual void afterAccountsRefresh();
    virtual void afterInitialize();

    // Makes a folder when missing: whether it exists afterwards.
    static bool ensureFolder(const QString& path);

    QString m_version;
    QString m_releaseVersion;
    QTranslator m_translator;
    QTranslator m_qtTranslator;
    int m_argc;
    char** m_argv;
    std::shared_ptr<Tavela::Http::IHttpSecurityHandler> m_httpSecurityHandler;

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

private:
    const QString m_authorizationKey;
    QFutureWatcher<QNetworkProxy> m_proxyWatcher;
    ProxyLookup m_proxyLookup;
    bool m_tlsStarted = false;
    bool m_lockingStarted = false;
    bool m_socketsStarted = false;
    bool m_sshStarted = false;
    QString m_productInfoPath;
    QString m_dataRoot;
    QString m_varFolder;
    QString m_transferProgramPath;
    QString m_transferProgramFolder;
    std::shared_ptr<FSAccountProvider> m_fsAccountProvider;
};

// A new random UUID as 36 lower-case characters without braces, from the
// system's secure random source.
QString newAuthorizationKey();

}  // namespace Core
