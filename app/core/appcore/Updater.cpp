// Core::Updater and Core::UpdaterThread (see Updater.h).
#include "Updater.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ApplicationBase.h"
#include "Registry.h"
#include "ServerRequests.h"
#include "Settings.h"
#include "UpdateSignature.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "plat_launch.h"
#include "plat_machine.h"
#include "plat_products.h"
#include "qk/Localisation.h"
#include "qk/QkHttpClient.h"

namespace Core {

const char* const Updater::kDefaultEndpoint = "https://updates.tavela.example/drive/update.json";
const char* const Updater::kDefaultPlatformVersion = "6.3";

namespace {

const QString kEndpointKey = QStringLiteral("UpdateServerEndpoint");
const QString kSkipKey = QStringLiteral("SkipVersion");
const QString kLaterKey = QStringLiteral("UpdateLater");
const QString kPublisherKey = QStringLiteral("UpdatePublisherKey");
const QString kInstallerKey = QStringLiteral("UpdateInstallerProgram");
// The system version the update document's entries are compared with;
// this system reports no such version, so it is configuration (default "6.3",
// the newest the document's scheme names).
const QString kPlatformVersionKey = QStringLiteral("UpdatePlatformVersion");
const QString kSignatureSuffix = QStringLiteral(".sig");
constexpr int kVersionParts = 3;
constexpr qint64 kRemindLaterDays = 3;
// Bounds the product names read, as the installer's query does.
constexpr int kProductNameMax = 260;
// The update document is a few entries of text: anything much larger is
// not one, and is not read on into memory.
constexpr size_t kMaxDocumentBytes = 4 * 1024 * 1024;
// A detached signature is one line of Base64.
constexpr size_t kMaxSignatureBytes = 64 * 1024;

std::mutex g_productsLock;
std::function<QStringList()> g_products;

QString updaterLocalised(const char* key) { return QString::fromStdString(TVLOCAL::format("%s", key)); }

QVariant setting(const QString& key, const QVariant& fallback) {
    auto settings = getSettings();
    return settings ? settings->value(key, fallback) : fallback;
}

QString publisherKey() { return setting(kPublisherKey, QString()).toString().trimmed(); }

int collectProduct(const char* name, void* ctx) {
    static_cast<QStringList*>(ctx)->append(QString::fromUtf8(name).left(kProductNameMax));
    return 0;
}

QStringList systemProducts() {
    QStringList names;
    plat_products_each(collectProduct, &names);
    return names;
}

// A plain file name from the link's last path segment: no folder parts,
// no query, nothing that names a folder.
QString plainBaseName(const QUrl& url) {
    QString name = url.fileName(QUrl::FullyDecoded);
    const int cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) name = name.mid(cut + 1);
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0))) return QString();
    return name;
}

// A fresh folder only the user can enter, below the temporary folder.
QString makePrivateFolder() {
    // Qt answers "" for a temporary folder that does not exist; the
    // package must not land in the root folder then.
    const QString base = QDir::tempPath();
    if (base.isEmpty() || !QFileInfo(base).isDir()) {
        errno = ENOENT;
        return QString();
    }
    QByteArray tmpl = QFile::encodeName(base + QStringLiteral("/tavela-update-XXXXXX"));
    if (!::mkdtemp(tmpl.data())) return QString();
    return QFile::decodeName(tmpl);
}

}  // namespace

// ---- UpdaterThread ----

UpdaterThread::UpdaterThread(Operation operation, Updater* updater) : m_operation(operation), m_updater(updater) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

UpdaterThread::~UpdaterThread() = default;

void UpdaterThread::run() {
    try {
        (m_updater->*m_operation)();
    } catch (const Exception& e) {
        logException(e);
        m_updater->operationFailed(m_operation, e.message());
    } catch (const std::exception& e) {
        // The library's text ("std::bad_alloc") says nothing to the user.
        logError(QStringLiteral("Updater operation failed: %1").arg(QString::fromUtf8(e.what())));
        m_updater->operationFailed(m_operation, updaterLocalised("Failed to communicate with the update server"));
    } catch (...) {
        logError(QStringLiteral("Updater operation failed with an unknown exception"));
        m_updater->operationFailed(m_operation, updaterLocalised("Failed to communicate with the update server"));
    }
    m_updater->threadDone(this);
}

// ---- Updater ----

Updater::Updater(QObject* parent)
    : QObject(parent), m_endpoint(QString::fromLatin1(kDefaultEndpoint)), m_client(new Qk::Net::Http::HttpClient()) {}

Updater::~Updater() {
    stop();
    // Wait for the thread object's own end too: it may still be finishing
    // after the operation returned.
}

void Updater::loadSettings() {
    m_endpoint = setting(kEndpointKey, QString::fromLatin1(kDefaultEndpoint)).toString();
    if (ApplicationBase* app = ApplicationBase::instance()) m_ownVersion = app->releaseVersion();
}

void Updater::checkUpdates(bool automatic) {
    m_automatic = automatic;
    m_cancel = false;
    m_downloaded = false;
    emit versionsChecking();
    runInThread(&Updater::checkUpdatesBlocking);
}

QStringList Updater::versionInfo() const {
    return {m_platformName, m_platformVersion, m_offeredVersion, m_downloadLink};
}

bool Updater::isUpdateAvailable() const {
    return !m_downloadLink.isEmpty() && compareVersions(m_ownVersion, m_offeredVersion) > 0;
}

bool Updater::isVersionSuppressed(const QString& version) const {
    if (version == setting(kSkipKey, QString()).toString()) return true;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 later = static_cast<qint64>(setting(kLaterKey, static_cast<qulonglong>(now)).toULongLong());
    return now < later;
}

void Updater::skipVersion(const QString& version) {
    if (auto settings = getSettings()) settings->setValue(kSkipKey, version);
}

void Updater::remindLater() {
    const qint64 when = QDateTime::currentDateTime().addDays(kRemindLaterDays).toSecsSinceEpoch();
    if (auto settings = getSettings()) settings->setValue(kLaterKey, static_cast<qulonglong>(when));
}

void Updater::startDownload() {
    if (m_downloadLink.isEmpty()) return;
    // Until this download succeeds there is nothing to install.
    m_downloaded = false;
    runInThread(&Updater::doUpdate);
}

bool Updater::isBusy() const {
    QMutexLocker hold(&m_threadLock);
    return m_thread != nullptr;
}

QString Updater::installerPath() const {
    QMutexLocker hold(&m_threadLock);
    return m_installerPath;
}

int Updater::compareVersions(const QString& a, const QString& b) {
    if (b.isEmpty()) return 0;
    if (a.isEmpty()) return 1;
    const QStringList pa = a.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QStringList pb = b.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const int n = std::min({kVersionParts, static_cast<int>(pa.size()), static_cast<int>(pb.size())});
    for (int i = 0; i < n; ++i) {
        if (pa.at(i) == pb.at(i)) continue;
        bool okA = false, okB = false;
        const qlonglong na = pa.at(i).toLongLong(&okA, 10);
        const qlonglong nb = pb.at(i).toLongLong(&okB, 10);
        if (okA && okB) return na < nb ? 1 : (na > nb ? -1 : 0);
        return QString::compare(pb.at(i), pa.at(i), Qt::CaseSensitive);
    }
    return 0;
}

void Updater::setInstalledProducts(std::function<QStringList()> products) {
    std::lock_guard<std::mutex> hold(g_productsLock);
    g_products = std::move(products);
}

bool Updater::isMachineInstall() {
    std::function<QStringList()> products;
    {
        std::lock_guard<std::mutex> hold(g_productsLock);
        products = g_products;
    }
    // The application name goes in unescaped, as the installer's names are
    // matched against it.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("%1($|(\\s+\\d+).*$)").arg(QCoreApplication::applicationName())));
    if (!pattern.isValid()) return false;
    const QStringList names = products ? products() : systemProducts();
    for (const QString& name : names)
        if (pattern.match(name).hasMatch()) return true;
    return false;
}

// ---- the operation thread ----

void Updater::runInThread(Operation operation) {
    stop();
    m_cancel = false;
    auto* thread = new UpdaterThread(operation, this);
    {
        QMutexLocker hold(&m_threadLock);
        m_thread = thread;
    }
    thread->start(QThread::InheritPriority);
}

void Updater::stop() { stopWithin(-1); }

bool Updater::stopWithin(int msecs) {
    UpdaterThread* running;
    {
        QMutexLocker hold(&m_threadLock);
        running = m_thread;
    }
    if (!running) return true;
    m_cancel = true;
    // The thread object is deleted later on this (the main) thread's event
    // loop, never while we wait here. The client forgets a cancel that
    // comes before its download starts, so it is repeated while waiting.
    constexpr qint64 kCancelRepeatMs = 50;
    const QDeadlineTimer deadline(msecs < 0 ? qint64(-1) : qint64(msecs));
    for (;;) {
        m_client->cancelDownload();
        const qint64 left = deadline.isForever() ? kCancelRepeatMs : qMin(kCancelRepeatMs, deadline.remainingTime());
        if (running->wait(static_cast<unsigned long>(qMax<qint64>(left, 0)))) return true;
        if (deadline.hasExpired()) return false;
    }
}

void Updater::threadDone(UpdaterThread* thread) {
    QMutexLocker hold(&m_threadLock);
    if (m_thread == thread) m_thread = nullptr;
}

void Updater::operationFailed(Operation operation, const QString& text) {
    if (operation == &Updater::doUpdate) {
        m_downloaded = false;
        emit downloadProgress(-1);
    }
    emit failed(text);
}

void Updater::checkUpdatesBlocking() {
    const QUrl endpoint(m_endpoint);
    // The document decides what gets downloaded: only over verified TLS.
    if (endpoint.scheme() != QLatin1String("https") || endpoint.host().isEmpty()) {
        logError(QStringLiteral("Updater::checkUpdatesBlocking() Refused endpoint %1: only https is allowed")
                     .arg(endpoint.toString(QUrl::RemoveUserInfo)));
        emit failed(updaterLocalised("Failed to communicate with the update server"));
        return;
    }
    Qk::Net::Http::HttpContext context;
    context.url = endpoint;
    int status = 0;
    QString error;
    const QString body = m_client->get(boundedRequest(context, kMaxDocumentBytes), &status, &error);
    if (m_cancel) return;
    if (error.startsWith(QLatin1String(Tavela::Http::kBodyTooLargeText))) {
        logError(QStringLiteral("Updater::checkUpdatesBlocking() Refused the document: %1").arg(error));
        emit failed(updaterLocalised("Update server returned invalid data."));
        return;
    }
    // A document cut off on its way carries the server's status.
    if (status != 200 || !error.isEmpty()) {
        logError(QStringLiteral("Updater::checkUpdatesBlocking() Failed with HTTP code: %1, error: %2")
                     .arg(status)
                     .arg(error));
        emit failed(updaterLocalised("Failed to communicate with the update server"));
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(body.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject()) {
        logError(QStringLiteral("Updater::checkUpdatesBlocking() Failed to parse JSON"));
        emit failed(updaterLocalised("Update server returned invalid data."));
        return;
    }
    if (!readEntries(json.object().toVariantMap())) {
        emit failed(updaterLocalised("Update server returned invalid data."));
        return;
    }
    emit versionsReady();
}

bool Updater::readEntries(const QVariantMap& document) {
    // Every document read stands on its own: what an earlier one offered is
    // not offered again when this one offers nothing (a release withdrawn,
    // or its package link gone), or the old package would be installed.
    QString offered;
    QString link;
    if (!document.contains(QStringLiteral("entries"))) {
        setOffer(offered, link);
        return true;
    }
    const QString platform =
        m_platformOverride.isEmpty() ? QString::fromLatin1(plat_machine_platform_name()) : m_platformOverride;
    const QString systemVersion = setting(kPlatformVersionKey, QString::fromLatin1(kDefaultPlatformVersion)).toString();

    for (const QVariant& item : document.value(QStringLiteral("entries")).toList()) {
        const QVariantMap entry = item.toMap();
        if (!entry.contains(QStringLiteral("platform")) || !entry.contains(QStringLiteral("version")) ||
            !entry.contains(QStringLiteral("links")))
            continue;
        const QVariantMap entryPlatform = entry.value(QStringLiteral("platform")).toMap();
        if (entryPlatform.value(QStringLiteral("os")).toString() != platform) continue;
        const QString lowest = entryPlatform.value(QStringLiteral("version")).toString();
        if (!lowest.isEmpty() && !systemVersion.isEmpty() && compareVersions(lowest, systemVersion) < 0) continue;

        for (const QVariant& l : entry.value(QStringLiteral("links")).toList()) {
            const QVariantMap map = l.toMap();
            if (map.contains(QStringLiteral("rel")) && map.contains(QStringLiteral("href")) &&
                map.value(QStringLiteral("rel")).toString() == QLatin1String("enclosure")) {
                link = map.value(QStringLiteral("href")).toString();
                break;
            }
        }
        if (!link.isEmpty()) {
            // A link that leads off the endpoint's host, or off https, is
            // refused before anything is taken from the entry.
            const QUrl endpoint(m_endpoint);
            const QUrl target = endpoint.resolved(QUrl(link));
            if (!target.isValid() || target.scheme() != QLatin1String("https") ||
                target.host().compare(endpoint.host(), Qt::CaseInsensitive) != 0 ||
                target.port(443) != endpoint.port(443) || plainBaseName(target).isEmpty()) {
                logError(QStringLiteral("Updater::readEntries() Refused package link %1: not https on %2")
                             .arg(target.toString(QUrl::RemoveUserInfo), endpoint.host()));
                return false;
            }
        }
        offered = entry.value(QStringLiteral("version")).toString();
        break;
    }
    setOffer(offered, link);
    m_platformName = platform;
    m_platformVersion = systemVersion;
    return true;
}

void Updater::setOffer(const QString& version, const QString& link) {
    m_offeredVersion = version;
    m_downloadLink = link;
}

Tavela::Http::HttpRequest Updater::boundedRequest(const Qk::Net::Http::HttpContext& context, size_t limit) {
    Tavela::Http::HttpRequest request = createHttpContext(context);
    request.setBodyLimit(limit);
    // A stop ends the exchange at once, whatever the server does.
    request.setStopCheck([this] { return m_cancel.load(); });
    return request;
}

QString Updater::packageUrl() const { return QUrl(m_endpoint).resolved(QUrl(m_downloadLink)).toString(); }

void Updater::discardDownload() {
    QString folder;
    {
        QMutexLocker hold(&m_threadLock);
        folder = m_downloadFolder;
        m_downloadFolder.clear();
    }
    if (!folder.isEmpty()) QDir(folder).removeRecursively();
}

void Updater::doUpdate() {
    const QUrl url(packageUrl());
    const QUrl endpoint(m_endpoint);
    const QString name = plainBaseName(url);
    // Checked again here: the link may come from an earlier document.
    if (url.scheme() != QLatin1String("https") || url.host().compare(endpoint.host(), Qt::CaseInsensitive) != 0 ||
        name.isEmpty())
        throw ApplicationException(0, updaterLocalised("Update server returned invalid data."));

    discardDownload();
    const QString folder = makePrivateFolder();
    if (folder.isEmpty())
        throw ApplicationException(
            0, QStringLiteral("Cannot create a download folder: %1").arg(QString::fromUtf8(std::strerror(errno))));
    const QString path = folder + QLatin1Char('/') + name;
    {
        QMutexLocker hold(&m_threadLock);
        m_downloadFolder = folder;
        m_installerPath = path;
        m_signature.clear();
    }

    Qk::Net::Http::HttpContext context;
    context.url = url;
    int status = 0;
    QString error;
    // 100 is announced once, when the package has passed its checks.
    const auto link = connect(
        m_client.get(), &Qk::Net::Http::HttpClient::progress, this,
        [this](int percent) {
            if (percent < 100) emit downloadProgress(percent);
        },
        Qt::DirectConnection);
    const bool kept = m_client->download(createHttpContext(context), path, &status, &error);
    disconnect(link);
    // A package that did not arrive whole leaves no folder behind; the
    // path is kept.
    if (m_cancel) {
        discardDownload();
        return;
    }
    // The status alone does not tell: a 200 whose body broke off is no
    // package.
    if (!kept || status != 200) {
        discardDownload();
        m_downloaded = false;
        emit downloadProgress(-1);
        if (isTraceLogging()) logTrace(QStringLiteral("Updater::doUpdate() failed with %1, %2").arg(status).arg(error));
        return;
    }

    const QString key = publisherKey();
    if (!key.isEmpty()) {
        context.url = QUrl(url.toString() + kSignatureSuffix);
        const QString text = m_client->get(boundedRequest(context, kMaxSignatureBytes), &status, &error);
        if (m_cancel) {
            discardDownload();
            return;
        }
        const QByteArray signature =
            status == 200 && error.isEmpty() ? decodeUpdateSignature(text.toLatin1()) : QByteArray();
        QString why;
        if (!verifyUpdatePackage(path, signature, key, &why)) {
            logError(QStringLiteral("Updater::doUpdate() The package %1 failed its signature check (%2); deleted")
                         .arg(QDir::toNativeSeparators(path), why));
            discardDownload();
            m_downloaded = false;
            emit downloadProgress(-1);
            emit failed(updaterLocalised("The update package's signature is not valid."));
            return;
        }
        QMutexLocker hold(&m_threadLock);
        m_signature = signature;
    } else {
        logWarning(
            QStringLiteral("Updater::doUpdate() No publisher key is configured: the package at %1 can be offered "
                           "but will not be run")
                .arg(QDir::toNativeSeparators(path)));
    }
    m_downloaded = true;
    emit downloadProgress(100);
}

void Updater::install() {
    QString path;
    QByteArray signature;
    {
        QMutexLocker hold(&m_threadLock);
        path = m_installerPath;
        signature = m_signature;
    }
    logInfo(QStringLiteral("Running update on file: %1").arg(QDir::toNativeSeparators(path)));
    const QString key = publisherKey();
    if (key.isEmpty())
        throw ApplicationException(
            0,
            updaterLocalised("The update cannot be verified because no publisher key is configured. It was not run."));
    if (!m_downloaded || path.isEmpty()) throw ApplicationException(0, updaterLocalised("Installer failed to start"));
    // Again just before the start: the file may have changed since.
    QString why;
    if (!verifyUpdatePackage(path, signature, key, &why)) {
        logError(QStringLiteral("Updater::install() The package %1 failed its signature check (%2); deleted")
                     .arg(QDir::toNativeSeparators(path), why));
        discardDownload();
        m_downloaded = false;
        throw ApplicationException(0, updaterLocalised("The update package's signature is not valid."));
    }
    const QString program = setting(kInstallerKey, QString()).toString();
    const QByteArray programBytes = QFile::encodeName(program);
    const QByteArray pathBytes = QFile::encodeName(QDir::toNativeSeparators(path));
    const char* args[] = {"/i", pathBytes.constData()};
    // A full path only: a bare name would be looked up wherever the working
    // folder happens to be.
    const int rc = !QDir::isAbsolutePath(program) ? ENOENT : plat_launch_detached(programBytes.constData(), args, 2);
    if (rc != 0) {
        logError(QStringLiteral("Updater::install() Could not start %1: %2")
                     .arg(program, QString::fromUtf8(std::strerror(rc))));
        throw ApplicationException(0, updaterLocalised("Installer failed to start"));
    }
}

// ---- the registry slot ----

namespace {
std::mutex g_updaterLock;
QSharedPointer<Updater> g_updater;
}  // namespace

QSharedPointer<Updater> getUpdater() {
    std::lock_guard<std::mutex> hold(g_updaterLock);
    if (!g_updater) {
        g_updater = QSharedPointer<Updater>(new Updater());
        setReleaseStep(ReleaseStep::Updater, [] {
            QSharedPointer<Updater> dropped;
            {
                std::lock_guard<std::mutex> hold(g_updaterLock);
                dropped.swap(g_updater);
            }
        });
    }
    return g_updater;
}

}  // namespace Core

#include "moc_Updater.cpp"
