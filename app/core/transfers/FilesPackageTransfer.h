// Core::FilesPackageTransfer: the download of one package of the cloud Files
// service. It keeps the package folder logic of Core::CrateoTransfer but
// starts, stops and loads its token as a plain transfer does (a bearer token
// of the Files service), and reads token failures its own way.
// Core::FilesPackageTransferProperties is its record: a package record of
// type "files_package" whose package map is stored as it comes.
//
// Thread rule: main thread, like every transfer.
#pragma once

#include <memory>

#include "CrateoTransfer.h"

namespace Core {

class FilesPackageTransferProperties : public CrateoTransferProperties {
    Q_OBJECT
public:
    static const QString kKindFilesPackage;  // "files_package"

    explicit FilesPackageTransferProperties(const QVariantMap& values, QObject* parent = nullptr);
    explicit FilesPackageTransferProperties(QObject* parent = nullptr);

    QString packageKind() const override;
    // Stored unchanged: no sources or connection settings are taken from it.
    void setPackageMap(const QVariantMap& map) override;
};

class FilesPackageTransfer : public CrateoTransfer {
    Q_OBJECT
public:
    explicit FilesPackageTransfer(const QVariantMap& values, QObject* parent = nullptr);
    explicit FilesPackageTransfer(std::shared_ptr<FilesPackageTransferProperties> properties,
                                  QObject* parent = nullptr);
    ~FilesPackageTransfer() override;

    // Always the first path's destination below "destination_root".
    QString localPath() const override;
    // The record as a Files package record; Core::InternalException when it
    // is of another class.
    virtual std::shared_ptr<FilesPackageTransferProperties> filesPackageProperties() const;

public slots:
    void start() override;
    void stop() override;

protected slots:
    void onTokenError(const QString& errorMessage) override;

protected:
    void loadToken() override;
    void transfer(const QString& token) override;
};

}  // namespace Core
