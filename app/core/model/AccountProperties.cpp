// The account record.
#include "AccountProperties.h"

#include <QDir>
#include <QUrl>
#include <QUuid>

#include "CoreServices.h"
#include "Exceptions.h"
#include "SignedOnUsers.h"
#include "Utils.h"

namespace Core {

// Stores an account as keyed values in the Properties base and puts typed, normalising getters and
// setters in front of them. Construction registers the secure keys, fills in missing values and
// then migrates old passwords, in that order. setValues() is the bulk entry: it merges a map,
// moves cleartext secrets to their secure keys, and repeats the name clean-up and the migration.
// For sign-on accounts, effectiveUser() asks the sign-on adapter and remembers the answer, which
// knownUser() later reads without asking. validate() and storageUrl() work from the stored values.
const QString AccountProperties::kName = QStringLiteral("name");
const QString AccountProperties::kHost = QStringLiteral("host");
const QString AccountProperties::kUser = QStringLiteral("user");
const QString AccountProperties::kPassword = QStringLiteral("password");
const QString AccountProperties::kAuthenticationType = QStringLiteral("authentication_type");
const QString AccountProperties::kState = QStringLiteral("state");
const QString AccountProperties::kErrorMessage = QStringLiteral("error_message");
const QString AccountProperties::kNodeServices = QStringLiteral("node_services");
const QString AccountProperties::kCrateoServices = QStringLiteral("crateo_services");
const QString AccountProperties::kFilesServices = QStringLiteral("files_services");
const QString AccountProperties::kSsoAuthUrl = QStringLiteral("sso_auth_url");
const QString AccountProperties::kSsoHostType = QStringLiteral("sso_host_type");
const QString AccountProperties::kHostTrustState = QStringLiteral("host_trust_state");
const QString AccountProperties::kStorageType = QStringLiteral("storage_type");
const QString AccountProperties::kStorageHost = QStringLiteral("storage_host");
const QString AccountProperties::kStorageUser = QStringLiteral("storage_user");
const QString AccountProperties::kStoragePassword = QStringLiteral("storage_password");
const QString AccountProperties::kStoragePath = QStringLiteral("storage_path");
const QString AccountProperties::kStoragePageBlobs = QStringLiteral("storage_page_blobs");
const QString AccountProperties::kFileEncryptionEnabled = QStringLiteral("file_encryption_enabled");
const QString AccountProperties::kFileEncryptionPassphrase = QStringLiteral("file_encryption_passphrase");
// The three cleartext keys only carry input: setValues() moves a non-empty value to the matching
// secure key and removes the cleartext one. They are not registered as secure keys themselves, so
// a secret should not be left under them.
const QString AccountProperties::kPasswordCleartext = QStringLiteral("password_cleartext");
const QString AccountProperties::kStoragePasswordCleartext = QStringLiteral("storage_password_cleartext");
const QString AccountProperties::kFileEncryptionPassphraseCleartext =
    QStringLiteral("file_encryption_passphrase_cleartext");

const QString AccountProperties::kBasic = QStringLiteral("BASIC");
const QString AccountProperties::kOAuth = QStringLiteral("OAUTH");
const QString AccountProperties::kActive = QStringLiteral("active");
const QString AccountProperties::kError = QStringLiteral("error");
const QString AccountProperties::kStorageDefault = QStringLiteral("Default");
const QString AccountProperties::kStorageAzure = QStringLiteral("Windows Azure");
const QString AccountProperties::kStorageAzureSas = QStringLiteral("Windows Azure SAS");

// Both suffixes start with a dot, so the bare domain is not taken for a cloud host.
const QStringList AccountProperties::kCloudHostSuffixes = {QStringLiteral(".files.tavela.example"),
                                                           QStringLiteral(".filesdev.tavela.example")};
const QString AccountProperties::kCloudDirectoryLoginPrefix = QStringLiteral("https://login.microsoftonline.com/");
const QString AccountProperties::kBlobStorageHostSuffix = QStringLiteral("blob.core.windows.net");

namespace {
// This is both the version reported for new records and the limit below which migratePasswords()
// runs. Raising it to 3 would send version 2 records through the legacy decryption as well, unless
// that method gets its own limit.
constexpr int kAccountVersion = 2;
constexpr int kDirectoryHostType = 3;
constexpr int kTenantPart = 3;
const QString kSlash = QStringLiteral("/");

QString emptyText() { return QString(QLatin1String("")); }
}  // namespace

AccountProperties::AccountProperties(const QVariantMap& values, QObject* parent) : Properties(values, parent) {
    applyAccountDefaults();
}

AccountProperties::AccountProperties(QObject* parent) : Properties(parent) { applyAccountDefaults(); }

// Only keys without a valid value are filled, so a loaded record keeps what it has, including
// values that are present but empty.
void AccountProperties::applyAccountDefaults() {
    // The secrets are registered as secure before any default or migrated value is written.
    addSecureKey(kPassword);
    addSecureKey(kStoragePassword);
    // The encryption passphrase is as secret as the passwords.
    addSecureKey(kFileEncryptionPassphrase);
    if (!value(kErrorMessage).isValid()) setValue(kErrorMessage, emptyText());
    if (!value(kCrateoServices).isValid()) setValue(kCrateoServices, QVariantMap());
    if (!value(kHost).isValid()) setHost(emptyText());
    if (!value(kName).isValid()) setName(emptyText());
    if (!value(kNodeServices).isValid()) setValue(kNodeServices, QVariantMap());
    if (!value(kState).isValid()) setState(kActive);
    if (!value(kStorageHost).isValid()) setValue(kStorageHost, emptyText());
    // setStoragePath() looks at the storage type, so a record that arrives as "Windows Azure SAS"
    // without a path gets "/". A record without a type still has none at this step, and its path
    // stays empty.
    if (!value(kStoragePath).isValid()) setStoragePath(emptyText());
    if (!value(kStorageType).isValid()) setValue(kStorageType, kStorageDefault);
    if (!value(kStorageUser).isValid()) setValue(kStorageUser, emptyText());
    if (!value(kUser).isValid()) setValue(kUser, emptyText());
    if (!value(kAuthenticationType).isValid()) setAuthenticationType(kBasic);
    // Migration comes last because it reads the host, the user and the authentication type, which
    // the lines above have filled in.
    migratePasswords();
}

int AccountProperties::currentVersion() const { return kAccountVersion; }

// Name and host are cleaned on reading too, since setValues() merges values without going through
// the setters. A stored " Cloud.Example " reads as "cloud.example" from host().
QString AccountProperties::name() const { return value(kName).toString().simplified(); }
QString AccountProperties::host() const { return value(kHost).toString().toLower().trimmed(); }
QString AccountProperties::authenticationType() const { return value(kAuthenticationType).toString(); }
QString AccountProperties::state() const { return value(kState).toString(); }
QString AccountProperties::errorMessage() const { return value(kErrorMessage).toString(); }
QVariantMap AccountProperties::crateoServices() const { return value(kCrateoServices).toMap(); }
QVariantMap AccountProperties::filesServices() const { return value(kFilesServices).toMap(); }
QVariantMap AccountProperties::nodeServices() const { return value(kNodeServices).toMap(); }
QString AccountProperties::password() const { return value(kPassword).toString(); }
QString AccountProperties::ssoAuthUrl() const { return value(kSsoAuthUrl).toString(); }
int AccountProperties::ssoHostType() const { return value(kSsoHostType).toInt(); }
QString AccountProperties::storageType() const { return value(kStorageType).toString(); }
QString AccountProperties::storageHost() const { return value(kStorageHost).toString(); }
QString AccountProperties::storageUser() const { return value(kStorageUser).toString(); }
QString AccountProperties::storagePassword() const { return value(kStoragePassword).toString(); }
QString AccountProperties::hostTrustState() const { return value(kHostTrustState).toString(); }
QString AccountProperties::fileEncryptionPassphrase() const { return value(kFileEncryptionPassphrase).toString(); }

// Covers an empty path stored before the type was changed to SAS, which the setter could not have
// seen.
QString AccountProperties::storagePath() const {
    const QString path = value(kStoragePath).toString();
    if (path.isEmpty() && storageType() == kStorageAzureSas) return kSlash;
    return path;
}

void AccountProperties::setName(const QString& name) { setValue(kName, validName(name)); }
void AccountProperties::setHost(const QString& host) { setValue(kHost, Tav::Core::Utils::normalizeHostUrl(host)); }
void AccountProperties::setUser(const QString& user) { setValue(kUser, user.trimmed()); }
void AccountProperties::setPassword(const QString& password) { setValue(kPassword, password.trimmed()); }

// The text is compared exactly as given, so " BASIC " or "basic" throws and the stored type stays
// as it was.
void AccountProperties::setAuthenticationType(const QString& type) {
    if (type != kBasic && type != kOAuth)
        throw PropertiesException(
            1, QStringLiteral("Authentication type %1 is not valid for account %2").arg(type, name()));
    setValue(kAuthenticationType, type.trimmed());
}

// Trims before the check, so " OAUTH " is accepted here although setAuthenticationType() would
// throw for it.
void AccountProperties::validateAuthenticationType(const QString& type) { setAuthenticationType(type.trimmed()); }

// Case is folded but spaces are not trimmed: "Active" is stored as "active", while " active"
// throws. The exception quotes the text as it was passed in.
void AccountProperties::setState(const QString& stateIn) {
    const QString lowered = stateIn.toLower();
    if (lowered != kActive && lowered != kError)
        throw PropertiesException(1, QStringLiteral("State %1 is not valid for account %2").arg(stateIn, name()));
    setValue(kState, lowered);
}

void AccountProperties::setErrorMessage(const QString& message) { setValue(kErrorMessage, message); }
void AccountProperties::setNodeServices(const QVariantMap& services) { setValue(kNodeServices, services); }
void AccountProperties::setCrateoServices(const QVariantMap& services) { setValue(kCrateoServices, services); }
void AccountProperties::setFilesServices(const QVariantMap& services) { setValue(kFilesServices, services); }
void AccountProperties::setSsoAuthUrl(const QString& url) { setValue(kSsoAuthUrl, url); }
void AccountProperties::setSsoHostType(int type) { setValue(kSsoHostType, type); }
void AccountProperties::setStorageType(const QString& type) { setValue(kStorageType, type.trimmed()); }
void AccountProperties::setStorageHost(const QString& host) { setValue(kStorageHost, host.trimmed()); }
void AccountProperties::setStorageUser(const QString& user) { setValue(kStorageUser, user.trimmed()); }
// Stored exactly as given; setPassword() and setFileEncryptionPassphrase() trim surrounding white
// space, this one does not.
void AccountProperties::setStoragePassword(const QString& password) { setValue(kStoragePassword, password); }
void AccountProperties::setStoragePageBlobs(bool on) { setValue(kStoragePageBlobs, on); }

void AccountProperties::setStoragePath(const QString& path) {
    // The emptiness test comes before the trim. A path of only spaces is therefore stored as
    // empty, and for a SAS account storagePath() then supplies the "/".
    const QString stored = path.isEmpty() && storageType() == kStorageAzureSas ? kSlash : path;
    setValue(kStoragePath, stored.trimmed());
}

void AccountProperties::setFileEncryptionPassphrase(const QString& passphrase) {
    setValue(kFileEncryptionPassphrase, passphrase.trimmed());
}

// The result also serves as a folder name in folderPath(), hence the file name rules. The length
// cut comes first, so the later steps work on the shortened text. If the file name check leaves it
// alone, "Main.Site  v1.2" becomes "Main_Site v1_2".
QString AccountProperties::validName(const QString& nameIn) {
    QString name = nameIn;
    const int limit = getUtils()->maxDescriptionLength();
    if (name.size() > limit) name.truncate(limit);
    name = Tav::Core::Utils::validateFileName(name);
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    name = name.simplified();
    return Tav::Core::Utils::truncateAtNul(name);
}

// Merged values bypass the setters, so the steps after the merge restore the rules the setters
// would have applied.
void AccountProperties::setValues(const QVariantMap& values) {
    mergeValues(values);
    const QString password = value(kPasswordCleartext).toString();
    if (!password.isEmpty()) {
        // The cleartext key is removed before the secure one is set, so listeners to the password
        // change no longer find the cleartext in the record. An empty cleartext value leaves the
        // stored password untouched.
        remove(kPasswordCleartext);
        setPassword(password);
    }
    const QString storagePassword = value(kStoragePasswordCleartext).toString();
    if (!storagePassword.isEmpty()) {
        remove(kStoragePasswordCleartext);
        setStoragePassword(storagePassword);
    }
    const QString passphrase = value(kFileEncryptionPassphraseCleartext).toString();
    if (!passphrase.isEmpty()) {
        remove(kFileEncryptionPassphraseCleartext);
        setFileEncryptionPassphrase(passphrase);
    }
    // Runs the merged name through validName(), which the merge itself did not do.
    setName(name());
    // A merge can leave the authentication type empty. With a user and a password present, the
    // account is then taken as BASIC; otherwise the type stays empty.
    if (authenticationType().isEmpty() && !knownUser().isEmpty() && !this->password().isEmpty())
        setAuthenticationType(kBasic);
    migratePasswords();
}

// Returns the first problem found, or an empty string. The label falls back to the id, for example
// "ID 7", so a message about a nameless account still says which one is meant.
QString AccountProperties::validate() {
    const QString base = Properties::validate();
    if (!base.isEmpty()) return base;
    const QString label = name().isEmpty() ? QStringLiteral("ID %1").arg(id()) : name();
    // User and password are required for BASIC only. Because of this test, the effectiveUser()
    // call below takes its stored-value branch and does not reach the sign-on adapter.
    if (authenticationType() == kBasic) {
        if (effectiveUser().isEmpty()) return QStringLiteral("User is empty for account %1").arg(label);
        if (password().isEmpty()) return QStringLiteral("Password is empty for account %1").arg(label);
    }
    if (name().isEmpty()) return QStringLiteral("Name is empty for account %1").arg(label);
    if (host().isEmpty()) return QStringLiteral("Host is empty for account %1").arg(label);
    return QString();
}

// Falls back to the stored user when the adapter does not know the account or returns an empty
// name, so a sign-on account can still yield the stored value.
QString AccountProperties::effectiveUser() const {
    if (authenticationType() == kOAuth) {
        auto sso = getSsoAdapter();
        if (sso->accountExists(id())) {
            const QString user = sso->authenticatedUserName(id(), ssoHostType());
            if (!user.isEmpty()) {
                // This is what knownUser() later returns for the same id; without it, the GUI
                // thread would go on showing the stored user.
                signedOnUsers().remember(id(), user);
                return user;
            }
        }
    }
    return value(kUser).toString();
}

// The stored user is returned until effectiveUser() has learned a name for this id.
QString AccountProperties::knownUser() const {
    if (authenticationType() == kOAuth) {
        const QString user = signedOnUsers().known(id());
        if (!user.isEmpty()) return user;
    }
    return value(kUser).toString();
}

QString AccountProperties::refreshSsoToken(bool showUi) const {
    return getSsoAdapter()->refreshToken(id(), ssoHostType(), showUi);
}

QString AccountProperties::ssoToken() const { return refreshSsoToken(false); }

bool AccountProperties::isSsoTokenExpired() const { return getSsoAdapter()->isTokenExpired(id()); }

// Each condition that fails gives an empty string: another host type, a login address with a
// different prefix, or a tenant part that is not a UUID, such as "common".
QString AccountProperties::ssoTenantId() const {
    if (ssoHostType() != kDirectoryHostType) return QString();
    const QString url = ssoAuthUrl();
    if (!url.startsWith(kCloudDirectoryLoginPrefix)) return QString();
    // The prefix splits into the scheme, an empty part from the double slash, and the login host
    // at indexes 0 to 2, so the tenant is at index 3.
    const QStringList parts = url.split(QLatin1Char('/'));
    if (parts.size() <= kTenantPart) return QString();
    const QString tenant = parts.at(kTenantPart);
    return QUuid(tenant).isNull() ? QString() : tenant;
}

// The host text has to include a scheme, because a plain QUrl reads a bare name as a path and
// leaves the host part empty, which answers false.
bool AccountProperties::isCloudHost() const {
    const QString hostPart = QUrl(host()).host(QUrl::FullyDecoded);
    if (hostPart.isEmpty()) return false;
    for (const QString& suffix : kCloudHostSuffixes)
        if (hostPart.endsWith(suffix)) return true;
    return false;
}

// Reads the raw node document in the record, so the answer does not depend on
// Account::loadServices() having run.
bool AccountProperties::isShares2() const {
    return nodeServices().value(QStringLiteral("application")).toString() == QLatin1String("shares2");
}

QString AccountProperties::storageUrl() const {
    const QString type = storageType();
    // Slashes stay as separators while other reserved characters are encoded: "/my dir/a" becomes
    // "/my%20dir/a". Nothing is inserted in front of the path below, so it has to bring its own
    // leading slash.
    const QString path = QString::fromUtf8(QUrl::toPercentEncoding(storagePath(), "/"));
    if (type == kStorageAzure) {
        // For this type the storage host value takes the account position of the URL, and the
        // password is encoded so that a "/", "+" or "=" in it cannot break the URL apart.
        return QStringLiteral("azu://") + storageHost() + QLatin1Char(':') +
               QString::fromUtf8(QUrl::toPercentEncoding(storagePassword())) + QLatin1Char('@') +
               kBlobStorageHostSuffix + path;
    }
    if (type == kStorageAzureSas) {
        // The container's SAS URL: https://<account>.<blob host>/<container>?<token>
        const QString sas = storageHost();
        // Example: "//acct.blob/box?sv=1" gives accountFrom 2, dot 6, slash 11 and query 15. The
        // account is then "acct", the token "sv=1" and the container "/box".
        const int start = sas.indexOf(QStringLiteral("//"));
        const int accountFrom = start < 0 ? 0 : start + 2;
        const int dot = sas.indexOf(QLatin1Char('.'), accountFrom);
        const int query = sas.indexOf(QLatin1Char('?'));
        const QString account = dot < 0 ? sas.mid(accountFrom) : sas.mid(accountFrom, dot - accountFrom);
        const QString token = query < 0 ? QString() : sas.mid(query + 1);
        // The search starts at the dot so that it skips the double slash after the scheme. Without
        // a dot no container is looked for.
        const int slash = dot < 0 ? -1 : sas.indexOf(QLatin1Char('/'), dot);
        QString container;
        // The container keeps its leading slash, which separates it from the blob host in the
        // result. Without a query after it, it runs to the end of the text.
        if (slash >= 0) container = query > slash ? sas.mid(slash, query - slash) : sas.mid(slash);
        // The token contains "&" and "=", so it travels as Base64, and the Base64 text is
        // percent-encoded in turn: "sv=1" becomes "c3Y9MQ==" and then "c3Y9MQ%3D%3D". Whatever
        // reads the URL has to undo both steps in reverse order.
        const QByteArray token64 = token.toUtf8().toBase64();
        return QStringLiteral("azu://") + account + QLatin1Char(':') +
               QString::fromUtf8(QUrl::toPercentEncoding(QString::fromLatin1(token64))) + QLatin1Char('@') +
               kBlobStorageHostSuffix + container + path;
    }
    return QString();
}

// The path is worked out from the current name on each call, so it changes with setName(); no
// folder is created or moved here.
QString AccountProperties::folderPath() const {
    return Tav::Core::Utils::toNativeSeparators(payloadFolder() + kSlash + name());
}

// Runs from construction and from setValues(). The version test makes repeated calls harmless, as
// a record at version 2 or above returns at once.
void AccountProperties::migratePasswords() {
    if (version() >= kAccountVersion) return;
    logInfo(QStringLiteral("Migrating account passwords to secure storage from version %1").arg(version()));
    const QString legacyKey = Tav::Core::Utils::legacyKeyText();
    const QString stored = password();
    if (!stored.isEmpty()) {
        QString plain;
        // A password that cannot be decrypted keeps its stored text. Records
        // are built on the GUI thread too, so the user is the one known
        // without asking the sign-on provider.
        if (Tav::Core::Utils::migrateEncryptedData(stored, plain, legacyKey, host(), knownUser())) setPassword(plain);
    }
    const QString storedStorage = storagePassword();
    if (!storedStorage.isEmpty()) {
        QString plain;
        // The storage password is decrypted with the storage host and user, not with the account's
        // own. As above, a failure keeps the stored text.
        if (Tav::Core::Utils::migrateEncryptedData(storedStorage, plain, legacyKey, storageHost(), storageUser()))
            setStoragePassword(plain);
    }
    // The version is raised even if a password could not be decrypted, so the attempt is not
    // repeated. It comes last so that both passwords are handled before the record counts as
    // migrated.
    setVersion(kAccountVersion);
}

}  // namespace Core

#include "moc_AccountProperties.cpp"
