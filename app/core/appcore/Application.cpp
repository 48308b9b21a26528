// Core::Application: construction, the start-up and shutdown blocks, the
// system-proxy query and quit (see Application.h). The folder layout is in
// ApplicationPaths.cpp.
#include "Application.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFutureInterface>
#include <QMetaType>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>

#include <openssl/ssl.h>

#include "Db/SimpleDbSqlite.h"
#include "Db/Sqlite.h"
#include "FSAccountProvider.h"
#include "FSPrefetch.h"
#include "FileSystemManager.h"
#include "HttpClient.h"
#include "HttpClient2.h"
#include "HttpSecurity.h"
#include "Log.h"
#include "MaskSecrets.h"
#include "ProxyProvider.h"
#include "Registry.h"
#include "ServiceContainer.h"
#include "ServicesThread.h"
#include "Settings.h"
#include "SsoAdapterWin.h"
#include "model/Exceptions.h"
#include "model/Utils.h"
#include "node/NodeTransfersApi.h"
#include "qk/Localisation.h"
#include "qk/QkHttpClient.h"
#include "tv_ssh.h"
#include "tvplatform/tv_sock.h"
#include "tvplatform/tv_time.h"
#include "tvplatform/tv_tls_lock.h"

namespace Core {

namespace {

const char* const kBuiltInVersion = "3.1.5.163173";
constexpr int kRestartCode = 111;
constexpr int kUuidBytes = 16;
const QStringList kHiddenSettings{QStringLiteral("proxy.http.password"), QStringLiteral("proxy.drex.password"),
                                  QStringLiteral("sso.files.clientCredential")};

using Tavela::Foundation::ServiceLocator;

// A failed library step: the error line, then the exception.
[[noreturn]] void failStep(const char* function, tv_err_t code, const std::string& localisedMessage) {
    logError(QStringLiteral("%1() failed (tv_err_t %2)").arg(QLatin1String(function)).arg(code));
    throw Exception(QString(), code, QString::fromStdString(localisedMessage));
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Hands the HTTP proxy settings to the HTTP layer's process-wide proxy.
void applyHttpProxy() {
    const QString host = Settings::getProxyHttpHost();
    const std::string url =
        host.isEmpty() ? std::string()
                       : QStringLiteral("http://%1:%2").arg(host).arg(Settings::getProxyHttpPort()).toStdString();
    Tavela::Http::HttpClient::setProxy(Settings::getProxyHttpUse(), Tavela::Http::HttpUrl(url),
                                       Settings::getProxyHttpUser().toStdString(),
                                       Settings::getProxyHttpPassword().toStdString());
}

// The adapter is a QObject whose host tests report to the main thread:
// made on another thread, it moves there at once.
std::shared_ptr<ISsoAdapter> makeSsoAdapter() {
    auto adapter = std::make_shared<SsoAdapterWin>();
    if (auto* qt = QCoreApplication::instance()) {
        if (adapter->thread() != qt->thread()) adapter->moveToThread(qt->thread());
    }
    return adapter;
}

}  // namespace

QString newAuthorizationKey() {
    // Sixteen bytes from the system's secure source, marked as a random
    // (version 4, variant 1) UUID.
    quint32 words[kUuidBytes / sizeof(quint32)];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char*>(words), kUuidBytes);
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    const QByteArray hex = bytes.toHex();
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
                               hex.mid(20, 12));
}

Application::Application(int argc, char** argv)
    : QObject(nullptr), m_argc(argc), m_argv(argv), m_authorizationKey(newAuthorizationKey()) {
    connect(this, &Application::eventLoopStarted, this, &Application::onEventLoopStarted);
    QTimer::singleShot(0, this, &Application::eventLoopStarted);
    QCoreApplication::setAttribute(Qt::AA_NativeWindows, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    // High-DPI scaling only takes effect (and Qt only accepts it) before the
    // Qt application object exists.
    if (!QCoreApplication::instance()) QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    if (!QMetaType::type("QAbstractSocket::SocketError"))
        qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    qRegisterMetaType<QAbstractSocket::SocketError>("SocketError");
    m_version = QLatin1String(kBuiltInVersion);
    m_fsAccountProvider = std::make_shared<FSAccountProvider>();
    // The sign-on adapter binds the sign-on library of the program folder
    // when it is first asked for; the registry lets it go at shutdown.
    setSsoAdapterFactory(makeSsoAdapter);
    setReleaseStep(ReleaseStep::SingleSignOn, [] { setSsoAdapter(nullptr); });
    // The account manager's checks are service discovery and the storage
    // test.
    installAccountChecks();
}

Application::~Application() {
    if (m_proxyWatcher.isRunning()) m_proxyWatcher.waitForFinished();
}

void Application::connectSignals() {
    if (auto* qt = QCoreApplication::instance())
        connect(qt, &QCoreApplication::aboutToQuit, this, &Application::aboutToQuit);
}

QString Application::dataFileSuffix() { return QString(); }

void Application::restart() {
    if (Application* app = instance()) app->quitTriggered(kRestartCode);
}

void Application::logBanner() {
    initLog(logFilePath(), getSettings());
    logInfo(QStringLiteral("\n\n\nInitializing %1").arg(QCoreApplication::applicationName()));
    logInfo(QStringLiteral("Release Version: %1").arg(releaseVersion()));
    logInfo(QStringLiteral("Internal Version: %1").arg(version()));
    logInfo(QStringLiteral("User-Agent: ") + userAgent());
    logInfo(QStringLiteral("Appplication file path: ") + QCoreApplication::applicationFilePath());
    logInfo(QStringLiteral("tvcp path: ") + transferProgramPath());
    logInfo(QStringLiteral("Log folder path: ") + logPath());
    logInfo(QStringLiteral("Ca Bundle folder path: ") + caBundlePath());
    logInfo(QStringLiteral("Log level: %1").arg(getSettings()->value(QStringLiteral("logging.level"), 0).toInt()));
    const QString settings = Tav::Core::Utils::formatVariantMap(getSettings()->values(), kHiddenSettings, 0, false);
    logInfo(QStringLiteral("Settings: %1").arg(qs(Tavela::Foundation::maskSecrets(settings.toStdString()))));
}

void Application::initLibraries() {
    // OpenSSL 3 loads its error strings itself; the call makes it explicit.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    m_tlsStarted = true;
    tv_err_t rc = tv_openssl_locking_init();
    if (rc != TV_OK)
        failStep("tv_openssl_locking_init", rc, TVLOCAL::format("Failed to initialize tv_openssl_locking"));
    m_lockingStarted = true;
    rc = tv_sock_init();
    if (rc != TV_OK) failStep("tv_sock_init", rc, TVLOCAL::format("Failed to initialize sockets"));
    m_socketsStarted = true;
    rc = tv_ssh_init();
    if (rc != TV_OK) failStep("tv_ssh_init", rc, TVLOCAL::format("Failed to initialize tv_ssh"));
    m_sshStarted = true;
    rc = tv_clock_init();
    if (rc != TV_OK) failStep("tv_time_init", rc, TVLOCAL::format("Failed to initialize tv_time"));
}

void Application::finiLibraries() {
    if (m_sshStarted) {
        const tv_err_t rc = tv_ssh_fini();
        if (rc != TV_OK) logError(QStringLiteral("tv_ssh_fini() failed (tv_err_t %1)").arg(rc));
        m_sshStarted = false;
    }
    // Sockets need no clean-up here.
    m_socketsStarted = false;
    if (m_lockingStarted) {
        const tv_err_t rc = tv_openssl_locking_fini();
        if (rc != TV_OK) logError(QStringLiteral("tv_openssl_locking_fini() failed (tv_err_t %1)").arg(rc));
        m_lockingStarted = false;
    }
    // OpenSSL 3 frees its error strings at exit by itself.
    m_tlsStarted = false;
}

void Application::openRecordStore() {
    const QString path = dataFilePath();
    // The store makes its file, not the folder the file lies in.
    ensureFolder(QFileInfo(path).absolutePath());
    try {
        auto store = std::make_shared<Tavela::Foundation::SimpleDbSqlite>(path.toUtf8().toStdString());
        ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(store);
    } catch (const SQLiteException& e) {
        // Start-up goes on; the record store's users report its absence.
        logError(QStringLiteral("Could not open the record store %1: %2")
                     .arg(path, QString::fromUtf8(e.errorMessage() ? e.errorMessage() : "")));
    }
}

void Application::registerProviders() {
    ServiceLocator::registerInstance<Tavela::Foundation::ConfigProvider>(
        std::make_shared<CoreConfigProvider>(getSettings()));
    ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(std::make_shared<ProxyProvider>());
    ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(httpSecurityHandler());
    ServiceLocator::registerFactory<Tavela::FileSystem::FSPrefetch>(
        false, [](const std::string&) { return std::make_shared<Tavela::FileSystem::FSPrefetch>(); });
    getFileSystemManager()->initialize();
    if (ServiceLocator::isRegistered<Tavela::Http::HttpClient2>())
        ServiceLocator::resolveNamed<Tavela::Http::HttpClient2>()->setCaBundlePath(
            caBundlePath().toUtf8().toStdString());
    ServiceLocator::registerFactory<Tavela::Node::V3::NodeTransfersApi>(
        false, [](const std::string&) { return std::make_shared<Tavela::Node::V3::NodeTransfersApi>(); });
}

QString Application::releaseVersion() {
    if (m_releaseVersion.isEmpty()) m_releaseVersion = readReleaseVersion();
    return m_releaseVersion;
}

QString Application::readReleaseVersion() {
    if (m_productInfoPath.isEmpty())
        m_productInfoPath = Tav::Core::Utils::programFolder() + QStringLiteral("/../product-info.mf");
    return getUtils()->readReleaseVersion(m_productInfoPath);
}

QString Application::version() { return m_version; }

QString Application::builtInVersion() { return QLatin1String(kBuiltInVersion); }

QString Application::authorizationKey() { return m_authorizationKey; }

void Application::initLocale() {
    const QString locale = getUtils()->systemLocaleName();
    const QString folder = localesFolder(QString());
    logInfo(QStringLiteral("Initializing Locale: %1 in folder %2").arg(locale, folder));
    try {
        TVLOCAL::localisation_table_instance().load(new TVLOCAL::KVParser(".utf8"), locale.toStdString(),
                                                    folder.toStdString());
    } catch (const std::string& text) {
        logWarning(QStringLiteral("Error initializing translations: ") + QString::fromStdString(text).trimmed());
    } catch (const char* text) {
        logWarning(QStringLiteral("Error initializing translations: ") + QString::fromUtf8(text).trimmed());
    }
}

void Application::setProxyLookup(ProxyLookup lookup) { m_proxyLookup = std::move(lookup); }

void Application::querySystemProxy() {
    if (m_proxyWatcher.isRunning()) return;
    ProxyLookup lookup = m_proxyLookup;
    if (!lookup) {
        lookup = [] {
            Qk::Net::SystemProxySettings system;
            return system.proxy(QNetworkProxy::HttpProxy);
        };
    }
    auto result = std::make_shared<QFutureInterface<QNetworkProxy>>();
    result->reportStarted();
    m_proxyWatcher.setFuture(result->future());
    QThreadPool::globalInstance()->start([result, lookup] {
        const QNetworkProxy proxy = lookup();
        result->reportResult(proxy);
        result->reportFinished();
    });
}

void Application::onProxyWatcherFinished() {
    const QNetworkProxy proxy = m_proxyWatcher.result();
    if (Settings::getProxyProvider() == QLatin1String("system")) {
        if (proxy.type() == QNetworkProxy::HttpProxy) {
            logDebug(QStringLiteral("System proxy found: %1:%2").arg(proxy.hostName()).arg(proxy.port()));
            Settings::setProxyHttpUse(true);
            Settings::setProxyHttpHost(proxy.hostName());
            Settings::setProxyHttpPort(proxy.port());
            Settings::setProxyHttpUser(proxy.user());
            Settings::setHttpProxyPassword(proxy.password());
        } else {
            logDebug(QStringLiteral("System proxy not found."));
            Settings::setProxyHttpUse(false);
            Settings::setProxyHttpHost(QString());
            Settings::setProxyHttpPort(0);
            Settings::setProxyHttpUser(QString());
            Settings::setHttpProxyPassword(QString());
        }
        applyHttpProxy();
    }
    emit finishedSystemProxy(proxy);
}

std::shared_ptr<Tavela::Http::IHttpSecurityHandler> Application::httpSecurityHandler() { return m_httpSecurityHandler; }

std::shared_ptr<FSAccountProvider> Application::fsAccountProvider() { return m_fsAccountProvider; }

bool Application::confirm(const QString&) { return false; }

void Application::removeDirectoryInBackground(const QString& path) {
    QThreadPool::globalInstance()->start([path] { Tav::Core::Utils::removeDirectory(path, true); });
}

bool Application::quitTriggered(int code) {
    logDebug(QStringLiteral("Application::quitTriggered()"));
    QCoreApplication::exit(code);
    return true;
}

void Application::openLogFolder() {}
void Application::openPayloadFolder() {}
bool Application::runFirstSetup() { return false; }
void Application::showAccountsConfiguration(QString) {}
void Application::handleAboutToQuit() {}
void Application::onTransferAdded(QString) {}
void Application::onTransferRemoved(QString) {}
void Application::onTransferCompleted(QString) {}
void Application::onAccountChanged(QString, QString, QVariant) {}
void Application::onSettingsChanged(QString, QVariant) {}
void Application::refreshAccounts() { accountsUiHook(); }
void Application::afterAccountsRefresh() {}
void Application::afterInitialize() {}

}  // namespace Core

#include "moc_Application.cpp"
