// Transfers of other origins: Core::CrateoTransferProperties, a package
// transfer of the package-exchange server made from its package record, and
// Core::ExternalTransferProperties, a transfer that runs outside the program
// and is only mirrored in it (it differs by its class identity alone).
#pragma once

#include "TransferProperties.h"

namespace Core {

class CrateoTransferProperties : public TransferProperties {
    Q_OBJECT
public:
    explicit CrateoTransferProperties(const QVariantMap& values, QObject* parent = nullptr);
    explicit CrateoTransferProperties(QObject* parent = nullptr);

    virtual bool hasStarted() const;
    // Marks the transfer as started at least once (there is no way back).
    virtual void setHasStarted();
    virtual QVariantMap packageMap() const;
    // Takes sources and connection settings from the package record's
    // "package_sources"; PropertiesException code 1 when the first source is
    // not a drex URL (the map is not stored then).
    virtual void setPackageMap(const QVariantMap& map);
    virtual QString packageKind() const;
    virtual bool separatePackageFolders() const;
    virtual void setSeparatePackageFolders(bool separate);
    virtual bool autoDownloaded() const;
    virtual void setAutoDownloaded(bool automatic);

    static const QString kPackageMap, kSeparatePackageFolders, kAutoDownloaded, kHasStarted, kPackageSources,
        kPackageId, kPackageSequenceId, kKindCrateo;
};

class ExternalTransferProperties : public TransferProperties {
    Q_OBJECT
public:
    using TransferProperties::TransferProperties;
};

}  // namespace Core
