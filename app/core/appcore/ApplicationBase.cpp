// Core::ApplicationBase: construction, the start-up and shutdown blocks, the
// system-proxy query and quit (see ApplicationBase.h). The folder layout is
// in ApplicationPaths.cpp.
#include "ApplicationBase.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFutureInterface>
#include <QMetaType>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <openssl/ssl.h>

#include "Db/SimpleDbSqlite.h"
#include "Db/Sqlite.h"
#include "HttpClient.h"
#include "HttpSecurity.h"
#include "Log.h"
#include "MaskSecrets.h"
#include "Registry.h"
#include "ServerRequests.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "model/Exceptions.h"
#include "model/Utils.h"
#include "qk/Localisation.h"
#include "qk/Logger.h"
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

ApplicationBase::ApplicationBase(int argc, char** argv)
    : QObject(nullptr), m_argc(argc), m_argv(argv), m_authorizationKey(newAuthorizationKey()) {
    connect(this, &ApplicationBase::eventLoopStarted, this, &ApplicationBase::onEventLoopStarted);
    QTimer::singleShot(0, this, &ApplicationBase::eventLoopStarted);
    QCoreApplication::setAttribute(Qt::AA_NativeWindows, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    // High-DPI scaling only takes effect (and Qt only accepts it) before the
    // Qt application object exists.
    if (!QCoreApplication::instance()) QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    if (!QMetaType::type("QAbstractSocket::SocketError"))
        qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    qRegisterMetaType<QAbstractSocket::SocketError>("SocketError");
    m_version = QLatin1String(kBuiltInVersion);
    // Whatever a caller sends, the log never repeats the run's key.
    Qk::Core::Logger::instance()->setHiddenText(m_authorizationKey);
}

ApplicationBase::~ApplicationBase() {
    if (m_proxyWatcher.isRunning()) m_proxyWatcher.waitForFinished();
}

void ApplicationBase::connectSignals() {
    if (auto* qt = QCoreApplication::instance())
        connect(qt, &QCoreApplication::aboutToQuit, this, &ApplicationBase::aboutToQuit);
}

QString ApplicationBase::dataFileSuffix() { return QString(); }

void ApplicationBase::restart() {
    if (ApplicationBase* app = instance()) app->quitTriggered(kRestartCode);
}

void ApplicationBase::logBanner() {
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

void ApplicationBase::initLibraries() {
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

void ApplicationBase::finiLibraries() {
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

void ApplicationBase::openRecordStore() {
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

QString ApplicationBase::releaseVersion() {
    if (m_releaseVersion.isEmpty()) m_releaseVersion = readReleaseVersion();
    return m_releaseVersion;
}

QString ApplicationBase::readReleaseVersion() {
    if (m_productInfoPath.isEmpty())
        m_productInfoPath = Tav::Core::Utils::programFolder() + QStringLiteral("/../product-info.mf");
    return getUtils()->readReleaseVersion(m_productInfoPath);
}

QString ApplicationBase::version() { return m_version; }

QString ApplicationBase::builtInVersion() { return QLatin1String(kBuiltInVersion); }

QString ApplicationBase::authorizationKey() { return m_authorizationKey; }

void ApplicationBase::initLocale() {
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

void ApplicationBase::setProxyLookup(ProxyLookup lookup) { m_proxyLookup = std::move(lookup); }

void ApplicationBase::querySystemProxy() {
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

void ApplicationBase::onProxyWatcherFinished() {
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
        configureHttpProxy();
    }
    emit finishedSystemProxy(proxy);
}

std::shared_ptr<Tavela::Http::IHttpSecurityHandler> ApplicationBase::httpSecurityHandler() {
    return m_httpSecurityHandler;
}

bool ApplicationBase::confirm(const QString&) { return false; }

void ApplicationBase::removeDirectoryInBackground(const QString& path) {
    QThreadPool::globalInstance()->start([path] { Tav::Core::Utils::removeDirectory(path, true); });
}

bool ApplicationBase::quitTriggered(int code) {
    logDebug(QStringLiteral("ApplicationBase::quitTriggered()"));
    QCoreApplication::exit(code);
    return true;
}

void ApplicationBase::openLogFolder() {}
void ApplicationBase::openPayloadFolder() {}
bool ApplicationBase::runFirstSetup() { return false; }
void ApplicationBase::showAccountsConfiguration(QString) {}
void ApplicationBase::handleAboutToQuit() {}

void ApplicationBase::onEventLoopStarted() {
    if (isDebugLogging())
        logDebug(QStringLiteral("Thread ID: %1").arg(reinterpret_cast<quintptr>(QThread::currentThreadId())));
}

void ApplicationBase::onTransferAdded(QString) {}
void ApplicationBase::onTransferRemoved(QString) {}
void ApplicationBase::onTransferCompleted(QString) {}
void ApplicationBase::onAccountChanged(QString, QString, QVariant) {}
void ApplicationBase::onSettingsChanged(QString, QVariant) {}
void ApplicationBase::refreshAccounts() { accountsUiHook(); }
void ApplicationBase::afterAccountsRefresh() {}
void ApplicationBase::afterInitialize() {}

}  // namespace Core

#include "moc_ApplicationBase.cpp"
