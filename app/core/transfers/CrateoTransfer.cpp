// Package downloads of a package-exchange server: the token request, the
// package folder and the transfer manager's factories (see CrateoTransfer.h).
#include "CrateoTransfer.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <mutex>

#include "CrateoServices.h"
#include "FilesPackageTransfer.h"
#include "ServerRequests.h"
#include "TransferManager.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "qk/Utils.h"
#include "qk/syndication/TokenLoader.h"

namespace Core {

namespace {

constexpr int kWrongRecordClass = 1;
// The management protocol's codes a token failure ends in.
constexpr int kConnectionError = 14;

const QString kPackageTitle = QStringLiteral("package_title");
const QString kDestinationKey = QStringLiteral("destination");

// Serialises the naming and creation of package folders in the process.
QMutex g_folderLock;

std::atomic<int> g_folderNumberLimit{CrateoTransfer::kMaxFolderNumber};

std::mutex g_hookLock;  // guards g_folderCreated
std::function<void()> g_folderCreated;

void folderCreated() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(g_hookLock);
        hook = g_folderCreated;
    }
    if (hook) hook();
}

// Creates path (its parents as needed) only when it does not exist yet:
// false when something is there already or it cannot be made.
bool createExclusively(const QString& path) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) return false;
    return QDir().mkdir(path);
}

// The name and number nextFreeFolderName would pick, from the first number;
// the folder's own name is cut so that it still fits with the number.
QString numbered(const QString& stripped, int n) {
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    const int slash = stripped.lastIndexOf(QLatin1Char('/'));
    const QString name = stripped.mid(slash + 1);
    const int room = Tav::Core::Utils::kMaxFileNameBytes - suffix.toUtf8().size();
    return stripped.left(slash + 1) + Tav::Core::Utils::cutToUtf8Bytes(name, room) + suffix;
}

QString strippedName(const QString& path) {
    static const QRegularExpression trailingNumber(QStringLiteral("\\s+\\(\\d+\\)$"));
    QString stripped = path;
    stripped.remove(trailingNumber);
    return stripped;
}

// A new folder for candidate, created exclusively: candidate itself when it
// could be made, else the next free numbered names in turn. A name that
// cannot be made for another reason than existing ends the search (the
// transfer program reports the folder itself).
QString createNewFolder(const QString& candidate) {
    QString name = QFileInfo::exists(candidate) ? CrateoTransfer::nextFreeFolderName(candidate) : candidate;
    const QString stripped = strippedName(name);
    int n = 2;
    for (;;) {
        if (createExclusively(name)) {
            folderCreated();
            return name;
        }
        // Either something appeared under this name meanwhile (then the
        // next free number is tried) or it cannot be made at all.
        if (!QFileInfo::exists(name)) {
            logError(QStringLiteral("CrateoTransfer::createPackageFolder() - could not create ") + name);
            return name;
        }
        const int limit = CrateoTransfer::folderNumberLimit();
        while (n <= limit && QFileInfo::exists(numbered(stripped, n))) ++n;
        if (n > limit) {
            logError(QStringLiteral("CrateoTransfer::createPackageFolder() - no free name for ") + candidate);
            return name;
        }
        name = numbered(stripped, n);
    }
}

}  // namespace

CrateoTransfer::CrateoTransfer(const QVariantMap& values, QObject* parent)
    : CrateoTransfer(std::make_shared<CrateoTransferProperties>(values), parent) {}

CrateoTransfer::CrateoTransfer(std::shared_ptr<CrateoTransferProperties> properties, QObject* parent)
    : Transfer(std::static_pointer_cast<TransferProperties>(std::move(properties)), parent) {
    createTokenLoader();
}

CrateoTransfer::~CrateoTransfer() {
    if (m_tokenLoader) {
        releaseLoader(true);
        m_tokenLoader->deleteLater();
    }
}

void CrateoTransfer::createTokenLoader() {
    QSharedPointer<CrateoServices> services = getCrateoServices();
    if (services) m_tokenLoader = services->createTokenLoader();
    if (!m_tokenLoader) onTokenError(QStringLiteral("Could not create token loader"));
}

Qk::Syndication::TokenLoader* CrateoTransfer::tokenLoader() const { return m_tokenLoader.data(); }

std::shared_ptr<CrateoTransferProperties> CrateoTransfer::crateoProperties() const {
    auto cast = std::dynamic_pointer_cast<CrateoTransferProperties>(m_properties);
    if (!cast)
        throw InternalException(kWrongRecordClass,
                                QStringLiteral("Could not convert TransferProperties to CrateoTransferProperties"));
    return cast;
}

QVariant CrateoTransfer::packageValue(const QString& key) const {
    auto record = std::dynamic_pointer_cast<CrateoTransferProperties>(m_properties);
    return record ? record->packageMap().value(key) : QVariant();
}

QString CrateoTransfer::displayName() {
    const QString title = packageValue(kPackageTitle).toString();
    return title.isEmpty() ? Transfer::displayName() : title;
}

QString CrateoTransfer::localPath() const {
    if (!m_properties) return QString();
    if (m_properties->sourceBase().isEmpty()) return Transfer::localPath();
    const QVariantList paths = m_properties->paths();
    const QString destination = paths.isEmpty() ? QString() : paths.first().toMap().value(kDestinationKey).toString();
    return Tav::Core::Utils::joinPath(m_properties->destinationRoot(), destination, false);
}

void CrateoTransfer::start() {
    auto record = std::dynamic_pointer_cast<CrateoTransferProperties>(m_properties);
    if (record && !record->packageMap().isEmpty()) logInfo(QStringLiteral("CrateoTransfer start: ") + displayName());
    Transfer::start();
}

void CrateoTransfer::stop() {
    logInfo(QStringLiteral("CrateoTransfer stop: ") + displayName());
    if (m_tokenLoader) releaseLoader(true);
    m_loading = false;
    Transfer::stop();
}

void CrateoTransfer::releaseLoader(bool abort) {
    if (!m_tokenLoader) return;
    m_tokenLoader->disconnect(this);
    if (abort) m_tokenLoader->abort();
}

// ---- the token ----

void CrateoTransfer::loadToken() {
    logInfo(QStringLiteral("CrateoTransfer::loadToken()"));
    if (!m_tokenLoader) {
        logError(QStringLiteral("CrateoTransfer::loadToken() - token loader is NULL."));
        return;
    }
    if (m_loading) {
        if (isTraceLogging()) logTrace(QStringLiteral("Transfer::loadToken() - Already loading...abort."));
        return;
    }
    const std::shared_ptr<Account> account = transferAccountById(m_properties->accountId());
    if (!account || !account->properties()) {
        onTokenError(QStringLiteral("Transfer has no account."));
        return;
    }
    releaseLoader(false);
    connect(m_tokenLoader.data(), &Qk::Syndication::TokenLoader::loaded, this, &CrateoTransfer::onTokenLoaded);
    connect(m_tokenLoader.data(), &Qk::Syndication::TokenLoader::error, this, &CrateoTransfer::onTokenError);

    // The request is made on the loader's worker from a copy of the account:
    // a signed-on account's token may wait on the provider.
    const auto properties = std::make_shared<AccountProperties>(account->properties()->values());
    const QString tokenUrl = account->issueTokenUrl();

    QStringList sources =
        crateoProperties()->packageMap().value(CrateoTransferProperties::kPackageSources).toStringList();
    if (sources.isEmpty()) {
        const QString input = m_properties->input();
        if (input.isEmpty()) {
            onTokenError(QStringLiteral("No sources found for Drex Transfer."));
            return;
        }
        sources << input;
    }
    m_tokenLoader->load([properties, tokenUrl] { return createHttpContext(accountHttpContext(*properties, tokenUrl)); },
                        sources);
    m_loading = true;
}

void CrateoTransfer::onTokenLoaded(const QString& token) {
    logInfo(QStringLiteral("CrateoTransfer::onTokenLoaded()"));
    m_loading = false;
    releaseLoader(false);
    transfer(token);
}

void CrateoTransfer::onTokenError(const QString& errorMessage) {
    logInfo(QStringLiteral("CrateoTransfer::onTokenError()"));
    m_loading = false;
    releaseLoader(false);
    logError(QStringLiteral("Could not get token: %1").arg(errorMessage));
    auto has = [&errorMessage](const char* word) {
        return errorMessage.contains(QLatin1String(word), Qt::CaseInsensitive);
    };
    if (has("host") || has("connect"))
        setFailed(kConnectionError, errorMessage);
    else if (has("authenti") || has("credentials"))
        setFailed(TransferError::NoToken, QStringLiteral("Authentication failure."));
    else
        setFailed(TransferError::NoToken, QStringLiteral("Could not get token for transfer."));
}

// ---- the start of the program ----

void CrateoTransfer::transfer(const QString& token) { preparePackageTransfer(token, "CrateoTransfer"); }

void CrateoTransfer::preparePackageTransfer(const QString& token, const char* label) {
    const QString name = QString::fromLatin1(label);
    logInfo(name + QStringLiteral("::transfer() ") + displayName());
    std::shared_ptr<CrateoTransferProperties> record = crateoProperties();
    if (!token.isEmpty()) record->setToken(token);
    QString folder = record->destinationRoot();
    if (record->separatePackageFolders()) {
        folder = createPackageFolder(folder, displayName(), record->hasStarted());
        record->setDestinationRoot(folder);
    }
    if (!folder.isEmpty() && !QFileInfo(folder).exists() && !QDir().mkpath(folder))
        logError(name + QStringLiteral("::transfer() - could not create path ") + folder);
    record->setHasStarted();
    // The folder chosen is stored before the transfer program writes a
    // byte into it: a program killed after that resumes there, never in a
    // second folder.
    const QSharedPointer<TransferManager> manager = getTransferManager();
    if (manager && manager->contains(id()) && manager->update(shared_from_this()) != 0) {
        setFailed(TransferError::PackageFolder, QStringLiteral("Could not store the transfer's download folder."));
        return;
    }
    // The token is in the record already.
    Transfer::transfer(QString());
}

// ---- package folders ----

QString CrateoTransfer::createPackageFolder(const QString& folder, const QString& title, bool hasStarted) {
    QMutexLocker hold(&g_folderLock);
    if (folder.isEmpty()) return folder;
    if (!QFileInfo::exists(folder)) {
        if (createExclusively(folder)) {
            folderCreated();
            return folder;
        }
        // Appeared meanwhile (another process): it is not ours to reuse
        // unless the download has started before.
        if (!QFileInfo::exists(folder)) {
            logError(QStringLiteral("CrateoTransfer::createPackageFolder() - could not create ") + folder);
            return folder;
        }
    }
    if (hasStarted) return folder;

    static const QRegularExpression numberedTitle(QStringLiteral("^.*\\(\\d+\\)$"));
    const QString candidate = numberedTitle.match(title).hasMatch() ? numbered(folder, 2) : folder;
    return createNewFolder(candidate);
}

QString CrateoTransfer::nextFreeFolderName(const QString& path) {
    const QString stripped = strippedName(path);
    QString candidate;
    const int limit = folderNumberLimit();
    for (int n = 2; n <= limit; ++n) {
        candidate = numbered(stripped, n);
        if (!QFileInfo(candidate).isDir()) return candidate;
    }
    return candidate;
}

void CrateoTransfer::setFolderNumberLimit(int limit) { g_folderNumberLimit = limit > 0 ? limit : kMaxFolderNumber; }

int CrateoTransfer::folderNumberLimit() { return g_folderNumberLimit; }

void CrateoTransfer::setFolderCreatedHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(g_hookLock);
    g_folderCreated = std::move(hook);
}

// ---- the transfer manager's factories ----

void registerPackageTransferTypes() {
    TransferManager::registerTransferType(QStringLiteral("crateo"), [](const QVariantMap& values) {
        return STransfer(std::make_shared<CrateoTransfer>(values));
    });
    TransferManager::registerTransferType(QStringLiteral("files_package"), [](const QVariantMap& values) {
        return STransfer(std::make_shared<FilesPackageTransfer>(values));
    });
}

}  // namespace Core

#include "moc_CrateoTransfer.cpp"
