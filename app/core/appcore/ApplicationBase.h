// Core::ApplicationBase: the services half of the desktop program's
// application object, what every folder of the core may ask of it. It
// supplies the building blocks of start-up and shutdown (banner, library
// start and clean-up, record store, locale), the per-run authorization key
// of the local API, the folder layout (every path is a virtual operation so
// a subclass can move it), the system-proxy query, and quit and restart. The
// object that builds and wires the managers on top of it is Core::Application
// (app/core/application); the subclass decides the order in initialize and
// shutdown.
//
// Thread rule: lives on the main thread and all its slots run there. The
// authorization key and the path operations return copies of texts that do
// not change once start-up has filled them, so other threads may read them.
#pragma once

#include <QFutureWatcher>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QTranslator>
#include <QVariant>

#include <functional>
#include <memory>

#include "IManager.h"

namespace Tavela {
namespace Http {
class IHttpSecurityHandler;
}
}  // namespace Tavela

namespace Core {

class ApplicationBase : public QObject, public IManager {
    Q_OBJECT
    Q_INTERFACES(Core::IManager)
public:
    ApplicationBase(int argc, char** argv);
    ~ApplicationBase() override;

    // The object registered with Core::setApplication, or null.
    static ApplicationBase* instance();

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
    virtual bool confirm(const QString& text);
    virtual void removeDirectoryInBackground(const QString& path);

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
};

// A new random UUID as 36 lower-case characters without braces, from the
// system's secure random source.
QString newAuthorizationKey();

}  // namespace Core
