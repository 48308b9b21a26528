// Task records: Core::TaskProperties (name, auto start, state and previous
// state), the base of transfers, inbox and sync tasks, and
// Core::CrateoInboxProperties, the periodic package-inbox check with its
// download folder, passphrase (a secure key) and the list of packages
// already downloaded.
//
// Thread rule: as for every property object, the owner serialises calls.
#pragma once

#include "Properties.h"

namespace Core {

// State names the owners use.
namespace TaskState {
extern const QString New, Queued, Checking, Initializing, Authenticating, Measuring, Running, Retrying, Stopping,
    Stopped, Finished, Failed, Removed;
}

class TaskProperties : public Properties {
    Q_OBJECT
public:
    explicit TaskProperties(const QVariantMap& values, QObject* parent = nullptr);
    explicit TaskProperties(QObject* parent = nullptr);

    int currentVersion() const override;

    virtual bool autoStart() const;
    virtual void setAutoStart(bool autoStart);
    virtual QString name() const;
    virtual void setName(const QString& name);
    virtual QString previousState() const;
    virtual void setPreviousState(const QString& state);
    virtual QString state() const;
    // Keeps the replaced state in "previous_state" when the state changes.
    virtual void setState(const QString& state);

    static const QString kAutoStart, kName, kState, kPreviousState;

private:
    void applyTaskDefaults();
};

class CrateoInboxProperties : public TaskProperties {
    Q_OBJECT
public:
    explicit CrateoInboxProperties(const QVariantMap& values, QObject* parent = nullptr);
    explicit CrateoInboxProperties(QObject* parent = nullptr);

    int currentVersion() const override;
    void setState(const QString& state) override;
    void setValues(const QVariantMap& values) override;
    QString validate() override;

    QString accountId() const;
    void setAccountId(const QString& id);
    int checkIntervalSeconds() const;
    // Below 60 seconds is stored as 900.
    void setCheckIntervalSeconds(int seconds);
    QString downloadDir() const;
    void setDownloadDir(const QString& dir);
    QString errorMessage() const;
    void setErrorMessage(const QString& message);
    QString lastFavlink() const;
    void setLastFavlink(const QString& path);
    QStringList packagesDownloaded() const;
    QString passphrase() const;
    bool passphraseEnabled() const;
    bool separatePackageFolders() const;
    void setSeparatePackageFolders(bool separate);
    quint64 sequenceId() const;
    void setSequenceId(quint64 id);
    bool skipOwnerPackages() const;
    void setSkipOwnerPackages(bool skip);
    qint64 startFrom() const;
    void setStartFrom(qint64 msecs);
    uint viewMaxPackages() const;
    // Appends a package id (empty ids are ignored); the list keeps at most
    // 1001 entries, dropping the oldest first.
    void addPackageDownloaded(const QString& id);

    static const QString kAccountId, kCheckIntervalSeconds, kDownloadDir, kErrorMessage, kLastFavlink, kPassphrase,
        kPassphraseCleartext, kPassphraseEnabled, kSeparatePackageFolders, kSequenceId, kSkipOwnerPackages, kStartFrom,
        kPackagesDownloaded, kViewMaxPackages, kInboxType, kPackagesReceived;

signals:
    void packageDownloadAdded(const QString& id);

private:
    void applyInboxDefaults();
    void migratePassphrase();
};

}  // namespace Core
