// Core::AccountProperties: the record of one registered account: its server,
// how the user signs on, the credentials, the outside storage behind the
// server, its state and last error, and the service documents discovered on
// the server. Secure keys ("password", "storage_password" and the
// client-side encryption passphrase) go to the password store when the
// record is saved. A version-1 record's legacy encrypted passwords are
// decrypted once when it is built.
//
// Thread rule: as for every property object, the owner serialises calls;
// the sign-on operations call the sign-on adapter on the calling thread
// (knownUser excepted).
#pragma once

#include "Properties.h"

namespace Core {

class AccountProperties : public Properties {
    Q_OBJECT
public:
    explicit AccountProperties(const QVariantMap& values, QObject* parent = nullptr);
    explicit AccountProperties(QObject* parent = nullptr);

    QString name() const;
    QString host() const;
    QString authenticationType() const;
    QString state() const;
    QString errorMessage() const;
    QVariantMap crateoServices() const;
    QVariantMap filesServices() const;
    QVariantMap nodeServices() const;
    QString password() const;
    QString ssoAuthUrl() const;
    int ssoHostType() const;
    QString storageType() const;
    QString storageHost() const;
    QString storageUser() const;
    QString storagePassword() const;
    // "/" for an empty path of a "Windows Azure SAS" account.
    QString storagePath() const;
    QString hostTrustState() const;
    QString fileEncryptionPassphrase() const;

    void setName(const QString& name);
    void setHost(const QString& host);
    void setUser(const QString& user);
    void setPassword(const QString& password);
    // Only "BASIC" or "OAUTH"; anything else throws PropertiesException 1.
    void setAuthenticationType(const QString& type);
    // The same check on the trimmed text: what the account wizard writes.
    void validateAuthenticationType(const QString& type);
    // Only "active" or "error" (any case); anything else throws
    // PropertiesException 1.
    void setState(const QString& state);
    void setErrorMessage(const QString& message);
    void setNodeServices(const QVariantMap& services);
    void setCrateoServices(const QVariantMap& services);
    void setFilesServices(const QVariantMap& services);
    void setSsoAuthUrl(const QString& url);
    void setSsoHostType(int type);
    void setStorageType(const QString& type);
    void setStorageHost(const QString& host);
    void setStorageUser(const QString& user);
    void setStoragePassword(const QString& password);
    void setStoragePath(const QString& path);
    void setStoragePageBlobs(bool on);
    void setFileEncryptionPassphrase(const QString& passphrase);

    // The signed-in user of a sign-on account, else "user". The sign-on
    // adapter keeps tokens by account id, so these three ask by id. The
    // adapter's lookup may ask the server: never on the GUI thread.
    QString effectiveUser() const;
    // What the GUI thread shows and uses: the signed-in user as a lookup on
    // another thread last learned it (SignedOnUsers), else "user". Never
    // calls the sign-on adapter.
    QString knownUser() const;
    QString refreshSsoToken(bool showUi) const;
    // The current sign-on token, without a sign-in window.
    QString ssoToken() const;
    // The directory tenant of host type 3, else empty.
    QString ssoTenantId() const;
    bool isSsoTokenExpired() const;
    bool isCloudHost() const;
    bool isShares2() const;
    // The "azu://" URL of the two Azure storage types; empty otherwise.
    QString storageUrl() const;
    // The account's folder in the payload folder, native separators.
    QString folderPath() const;

    // Cut to the utilities object's description length, sanitised as a
    // file name, dots made "_", white space simplified, cut at a NUL.
    static QString validName(const QString& name);

    void setValues(const QVariantMap& values) override;
    QString validate() override;
    int currentVersion() const override;

    static const QString kName, kHost, kUser, kPassword, kAuthenticationType, kState, kErrorMessage, kNodeServices,
        kCrateoServices, kFilesServices, kSsoAuthUrl, kSsoHostType, kHostTrustState, kStorageType, kStorageHost,
        kStorageUser, kStoragePassword, kStoragePath, kStoragePageBlobs, kFileEncryptionEnabled,
        kFileEncryptionPassphrase, kPasswordCleartext, kStoragePasswordCleartext, kFileEncryptionPassphraseCleartext;
    // Values of "authentication_type", "state" and "storage_type".
    static const QString kBasic, kOAuth, kActive, kError, kStorageDefault, kStorageAzure, kStorageAzureSas;
    // The host suffixes of the cloud Files service, the login prefix of the
    // public cloud directory and the blob-storage host suffix.
    static const QStringList kCloudHostSuffixes;
    static const QString kCloudDirectoryLoginPrefix;
    static const QString kBlobStorageHostSuffix;

private:
    void applyAccountDefaults();
    void migratePasswords();
};

}  // namespace Core
