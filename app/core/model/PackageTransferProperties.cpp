// Package and external transfer records.
#include "PackageTransferProperties.h"

#include "CoreServices.h"
#include "Exceptions.h"

namespace Core {

// Keeps a package transfer's own settings as values in the inherited property map, together with
// the package record they belong to. Construction fills in whichever of them the given map lacks,
// and setPackageMap reads the record's sources before it stores the record. The getters read
// straight from the map, so there is no second copy to keep in step.
const QString CrateoTransferProperties::kPackageMap = QStringLiteral("package_map");
const QString CrateoTransferProperties::kSeparatePackageFolders = QStringLiteral("separate_package_folders");
const QString CrateoTransferProperties::kAutoDownloaded = QStringLiteral("auto_downloaded");
const QString CrateoTransferProperties::kHasStarted = QStringLiteral("has_started");
const QString CrateoTransferProperties::kPackageSources = QStringLiteral("package_sources");
const QString CrateoTransferProperties::kPackageId = QStringLiteral("package_id");
const QString CrateoTransferProperties::kPackageSequenceId = QStringLiteral("package_sequence_id");
const QString CrateoTransferProperties::kKindCrateo = QStringLiteral("crateo");

CrateoTransferProperties::CrateoTransferProperties(const QVariantMap& values, QObject* parent)
    : TransferProperties(values, parent) {
    // Validity separates a missing key from a stored empty map or false, so values given by the
    // caller survive. The setters are named with their class because a virtual call made during
    // construction would not reach a subclass anyway.
    if (!value(kPackageMap).isValid()) {
        try {
            CrateoTransferProperties::setPackageMap(QVariantMap());
        } catch (const Exception&) {
            logError(QStringLiteral("Error setting package map for transfer: %1").arg(id()));
        }
    }
    setType(kKindCrateo);
    if (!value(kSeparatePackageFolders).isValid()) CrateoTransferProperties::setSeparatePackageFolders(false);
    if (!value(kAutoDownloaded).isValid()) CrateoTransferProperties::setAutoDownloaded(false);
    // Written directly, because setHasStarted can write only true.
    if (!value(kHasStarted).isValid()) setValue(kHasStarted, false);
}

CrateoTransferProperties::CrateoTransferProperties(QObject* parent) : CrateoTransferProperties(QVariantMap(), parent) {}

bool CrateoTransferProperties::hasStarted() const { return value(kHasStarted).toBool(); }
void CrateoTransferProperties::setHasStarted() { setValue(kHasStarted, true); }
QVariantMap CrateoTransferProperties::packageMap() const { return value(kPackageMap).toMap(); }

void CrateoTransferProperties::setPackageMap(const QVariantMap& map) {
    const QStringList sources = map.value(kPackageSources).toStringList();
    // Set before the sources are parsed, so the operation is already "pull" if parsing throws.
    setOperation(QStringLiteral("pull"));
    if (!sources.isEmpty()) {
        // The first source alone is parsed as the input URL, while the whole list supplies the
        // source paths.
        parseInputUrl(sources.first());
        setSourcePathsFromDrexUrl(sources);
    }
    // An empty id is only logged; the map is stored all the same, as happens with the
    // constructor's empty default.
    if (map.value(kPackageId).toString().isEmpty())
        logWarning(QStringLiteral("CrateoTransferProperties::setPackageMap() Package Id is empty."));
    setValue(kPackageMap, map);
}

QString CrateoTransferProperties::packageKind() const { return kKindCrateo; }
bool CrateoTransferProperties::separatePackageFolders() const { return value(kSeparatePackageFolders).toBool(); }
void CrateoTransferProperties::setSeparatePackageFolders(bool separate) { setValue(kSeparatePackageFolders, separate); }
bool CrateoTransferProperties::autoDownloaded() const { return value(kAutoDownloaded).toBool(); }
void CrateoTransferProperties::setAutoDownloaded(bool automatic) { setValue(kAutoDownloaded, automatic); }

}  // namespace Core

#include "moc_PackageTransferProperties.cpp"
