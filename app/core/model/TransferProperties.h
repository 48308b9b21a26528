// Core::TransferProperties: the record of one transfer: what is moved, to
// and from which server and how, its credentials, rate policy and the live
// status its job writes. Secure keys ("host_password", "passphrase",
// "token", "cookie") go to the password store, never into the stored row,
// and never into a log line.
//
// Thread rule: used from the thread that owns its transfer and from request
// threads through the managers, which serialise the calls; no lock here.
#pragma once

#include "TaskProperties.h"

namespace Tav {
namespace Drex {
class DrexUrl;
}
}  // namespace Tav

namespace Core {

class TransferProperties : public TaskProperties {
    Q_OBJECT
public:
    explicit TransferProperties(const QVariantMap& values, QObject* parent = nullptr);
    explicit TransferProperties(QObject* parent = nullptr);

    int currentVersion() const override;
    // "initializing" first clears the error code and message.
    void setState(const QString& state) override;
    // Loads a received map key by key (rate policy, credentials and state
    // through their setters), keeps a received "version" and migrates.
    void setValues(const QVariantMap& values) override;

    virtual QString transferMode() const;  // "normal" when empty
    virtual void setTransferMode(const QString& mode);
    virtual QString nodeTransferId() const;
    virtual void setNodeTransferId(const QString& id);
    virtual bool deleteUploadFilesOnComplete() const;
    virtual void setDeleteUploadFilesOnComplete(bool remove);
    // A plain text kept with the object, never stored.
    virtual QString transientText() const;
    virtual void setTransientText(const QString& text);
    // The Files package whose content this upload sends ("package_id");
    // empty for a transfer that belongs to no package. Stored with the
    // record, so a transfer finished after a restart still marks its package.
    virtual QString packageId() const;
    virtual void setPackageId(const QString& id);
    static const QString kFilesPackageId;
    // Deep merge of source into target (see the source file).
    virtual void mergeMaps(QVariantMap& target, const QVariantMap& source);

    // "fair" (priority 2), "fixed", "trickle"/"low" → "trickle", "high" →
    // "fair" with priority 1, compared without case; other texts as given.
    void setRatePolicy(const QString& policy);
    void setFailed(int code, const QString& message);
    void setTags(const QVariantMap& tags);
    void mergeTags(const QVariantMap& tags);
    // Fills the record from a drex URL text; PropertiesException code 1 when
    // the text is not one or cannot be read (nothing is written then).
    void parseInputUrl(const QString& text);
    void applyDrexUrl(const Tav::Drex::DrexUrl& url);
    // "paths" from URL texts (drex, drexe, file; others give "/"); the first
    // drex URL's settings are applied. PropertiesException code 1 when a
    // drex entry cannot be read (nothing of the list is stored then).
    void setSourcePathsFromDrexUrl(const QStringList& urls);

    // The transfer job's typed lookup: the map's value as text when the key
    // is there with the default's type (or both are numbers), else the
    // default with *usedDefault set.
    static QString lookup(const QVariantMap& map, const QString& key, const QVariant& defaultValue, bool* usedDefault);

    // ---- typed accessors ----
    QString input() const;
    void setInput(const QString& v);
    QString appId() const;
    QString backLink() const;
    bool allowDialogs() const;
    void setAllowDialogs(bool v);
    QString token() const;
    void setToken(const QString& v);
    QString cookie() const;
    QVariantList paths() const;
    void setPaths(const QVariantList& v);
    QString destinationRoot() const;
    void setDestinationRoot(const QString& v);
    QString sourceRoot() const;
    void setSourceRoot(const QString& v);
    QString operation() const;
    void setOperation(const QString& v);
    QString host() const;
    void setHost(const QString& v);
    uint hostPort() const;
    void setHostPort(uint v);
    QString hostUser() const;
    void setHostUser(const QString& v);
    bool httpFallbackAllowed() const;
    uint httpPort() const;
    bool createPath() const;
    bool preserveAccessTime() const;
    bool preserveCreationTime() const;
    bool preserveModificationTime() const;
    bool preserveSourceAccessTime() const;
    QString resumeCheck() const;
    void setResumeCheck(const QString& v);
    bool contentProtection() const;
    void setContentProtection(bool v);
    uint udpPort() const;
    uint datagramSize() const;
    bool autoDetectPathMtu() const;
    QString ratePolicy() const;
    bool ratePolicyLocked() const;
    void setRatePolicyLocked(bool v);
    quint64 targetRate() const;
    void setTargetRate(quint64 v);
    bool targetRateIsPercentage() const;
    void setTargetRateIsPercentage(bool v);
    bool targetRateLocked() const;
    void setTargetRateLocked(bool v);
    quint64 minimumRate() const;
    void setMinimumRate(quint64 v);
    bool minimumRateIsPercentage() const;
    void setMinimumRateIsPercentage(bool v);
    bool minimumLocked() const;
    void setMinimumLocked(bool v);
    quint64 bandwidthCap() const;
    void setBandwidthCap(quint64 v);
    quint64 iterationToken() const;
    void setIterationToken(quint64 v);
    int errorCode() const;
    void setErrorCode(int v);
    QString errorMessage() const;
    void setErrorMessage(const QString& v);
    quint64 addedTime() const;
    quint64 startTime() const;
    void setStartTime(quint64 v);
    quint64 modifiedTime() const;
    quint64 endTime() const;
    void setEndTime(quint64 v);
    bool useAbsoluteDestinationPath() const;
    void setUseAbsoluteDestinationPath(bool v);
    QString manifestFilePath() const;
    void setManifestFilePath(const QString& v);
    QString type() const;
    void setType(const QString& v);
    QString accountId() const;
    void setAccountId(const QString& v);
    QString dataFolder() const;
    void setDataFolder(const QString& v);
    float progress() const;
    void setProgress(double v);
    quint64 bytesWritten() const;
    void setBytesWritten(quint64 v);
    quint64 bytesExpected() const;
    void setBytesExpected(quint64 v);
    quint64 bitRate() const;
    void setBitRate(quint64 v);
    quint64 microSecondsElapsed() const;
    void setMicroSecondsElapsed(quint64 v);
    QString currentFile() const;
    void setCurrentFile(const QString& v);
    void setRateHistory(const QVariantList& v);
    void setDrexSessionId(const QString& v);
    bool inHttpFallbackMode() const;
    void setInHttpFallbackMode(bool v);
    bool inEncryptionMode() const;
    void setInEncryptionMode(bool v);
    QString authenticationMethod() const;
    void setAuthenticationMethod(const QString& v);
    QString hostPassword() const;
    void setHostPassword(const QString& v);
    QString passphrase() const;
    void setPassphrase(const QString& v);
    QString encryptionCipher() const;
    bool markReadOnly() const;
    bool openWhenDone() const;
    QString pathsFile() const;
    void setPathsFile(const QString& v);
    QString sourceBase() const;
    void setSourceBase(const QString& v);
    QString sshFp() const;
    QString nodeId() const;
    QString nodeHost() const;
    void setNodeHost(const QString& v);
    QString nodeAccessKey() const;
    void setNodeAccessKey(const QString& v);
    QVariantMap tags() const;
    int ratePriority() const;
    void setRatePriority(int v);

    // Keys of the record.
    static const QString kInput, kAppId, kBackLink, kAllowDialogs, kToken, kCookie, kPaths, kDestinationRoot,
        kSourceRoot, kOperation, kHost, kHostPort, kHostUser, kHttpFallbackAllowed, kHttpPort, kCreatePath,
        kPreserveAccessTime, kPreserveCreationTime, kPreserveModificationTime, kPreserveSourceAccessTime, kResumeCheck,
        kContentProtection, kUdpPort, kDatagramSize, kAutoDetectPathMtu, kRatePolicy, kRatePolicyLocked, kTargetRate,
        kTargetRateIsPercentage, kTargetRateLocked, kMinimumRate, kMinimumRateIsPercentage, kMinimumLocked,
        kBandwidthCap, kIterationToken, kErrorCode, kErrorMessage, kAddedTime, kStartTime, kModifiedTime, kEndTime,
        kUseAbsoluteDestinationPath, kManifestFilePath, kType, kAccountId, kDataFolder, kProgress, kBytesWritten,
        kBytesExpected, kBitRate, kMicroSecondsElapsed, kCurrentFile, kRateHistory, kDrexSessionId, kInHttpFallbackMode,
        kInEncryptionMode, kShouldSaveCredentials, kTransferMode, kNodeTransferId, kDeleteUploadFilesOnComplete,
        kAuthenticationMethod, kHostPassword, kPassphrase, kEncryptionCipher, kMarkReadOnly, kOpenWhenDone, kPathsFile,
        kSourceBase, kSshFp, kNodeId, kNodeHost, kNodeAccessKey, kTags, kRatePriority;

protected:
    void migratePasswords();

private:
    void applyTransferDefaults();
    QString m_transientText;
};

}  // namespace Core
