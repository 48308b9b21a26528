// Package downloads of the cloud Files service (see FilesPackageTransfer.h).
#include "FilesPackageTransfer.h"

#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "qk/Utils.h"

namespace Core {

namespace {
constexpr int kPackageWrongRecordClass = 1;
const QString kPackageDestinationKey = QStringLiteral("destination");
}  // namespace

const QString FilesPackageTransferProperties::kKindFilesPackage = QStringLiteral("files_package");

FilesPackageTransferProperties::FilesPackageTransferProperties(const QVariantMap& values, QObject* parent)
    : CrateoTransferProperties(values, parent) {
    setType(kKindFilesPackage);
    for (const QString& key : {kSeparatePackageFolders, kAutoDownloaded, kHasStarted})
        if (!value(key).isValid()) setValue(key, false);
}

FilesPackageTransferProperties::FilesPackageTransferProperties(QObject* parent)
    : FilesPackageTransferProperties(QVariantMap(), parent) {}

QString FilesPackageTransferProperties::packageKind() const { return kKindFilesPackage; }

void FilesPackageTransferProperties::setPackageMap(const QVariantMap& map) { setValue(kPackageMap, map); }

FilesPackageTransfer::FilesPackageTransfer(const QVariantMap& values, QObject* parent)
    : FilesPackageTransfer(std::make_shared<FilesPackageTransferProperties>(values), parent) {}

FilesPackageTransfer::FilesPackageTransfer(std::shared_ptr<FilesPackageTransferProperties> properties, QObject* parent)
    : CrateoTransfer(std::static_pointer_cast<CrateoTransferProperties>(std::move(properties)), parent) {}

FilesPackageTransfer::~FilesPackageTransfer() = default;

std::shared_ptr<FilesPackageTransferProperties> FilesPackageTransfer::filesPackageProperties() const {
    auto cast = std::dynamic_pointer_cast<FilesPackageTransferProperties>(m_properties);
    if (!cast)
        throw InternalException(
            kPackageWrongRecordClass,
            QStringLiteral("Could not convert TransferProperties to FilesPackageTransferProperties"));
    return cast;
}

QString FilesPackageTransfer::localPath() const {
    if (!m_properties) return QString();
    const QVariantList paths = m_properties->paths();
    const QString destination =
        paths.isEmpty() ? QString() : paths.first().toMap().value(kPackageDestinationKey).toString();
    return Tav::Core::Utils::joinPath(m_properties->destinationRoot(), destination, false);
}

void FilesPackageTransfer::start() { Transfer::start(); }

void FilesPackageTransfer::stop() { Transfer::stop(); }

void FilesPackageTransfer::loadToken() { Transfer::loadToken(); }

void FilesPackageTransfer::transfer(const QString& token) {
    filesPackageProperties();  // a record of the wrong class is refused before anything changes
    preparePackageTransfer(token, "FilesPackageTransfer");
}

void FilesPackageTransfer::onTokenError(const QString& errorMessage) {
    logInfo(QStringLiteral("FilesPackageTransfer::onTokenError()"));
    logError(QStringLiteral("Could not get token: %1").arg(errorMessage));
    auto has = [&errorMessage](const char* word) {
        return errorMessage.contains(QLatin1String(word), Qt::CaseInsensitive);
    };
    QString message;
    if (has("host") || has("connect") || has("authoriz"))
        message = errorMessage;
    else if (has("authenti") || has("credentials"))
        message = QStringLiteral("Authentication failure.");
    else
        message = QStringLiteral("Server refused request.");
    setFailed(TransferError::NoToken, message);
}

}  // namespace Core

#include "moc_FilesPackageTransfer.cpp"
