// Core::Settings: every user setting of the desktop program in one map from
// text keys to variants, kept as one JSON object in the main data file's
// table "settings" under the id "user", with the two proxy passwords in the
// password store; and Core::CoreConfigProvider, the same map seen through the
// shared libraries' configuration interface.
//
// The typed accessors are static: each reaches the process's object through
// Core::getSettings (created and loaded on first use) and wraps value or
// setValue with the key's default, limits and conversions. Setters change the
// map only; the caller runs store when done.
//
// Secrets: the rows written never hold the proxy passwords. A password the
// store cannot take (over its size limit) goes into the row sealed with the
// user's data protection, never in the clear.
//
// Thread rule: the map is changed, loaded and stored on the main thread;
// value, contains, values and the typed getters may run on any thread (the
// map is behind a read-write lock). Signals are emitted on the changing
// thread, after the lock is released.
#pragma once

#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <string>

#include "ConfigProvider.h"
#include "model/CoreServices.h"
#include "qk/Error.h"

namespace Core {

class Settings : public QObject, public SettingsView {
    Q_OBJECT
public:
    Settings();
    ~Settings() override;

    virtual QVariantMap values() const;
    // values without "passwords" and the two proxy password keys.
    virtual QVariantMap publicValues() const;
    virtual bool autoStore() const;
    virtual void setAutoStore(bool on);
    virtual QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    // Nothing happens when the value equals the current one (an absent key
    // compares as an invalid variant).
    virtual void setValue(const QString& key, const QVariant& value);
    virtual bool contains(const QString& key) const;
    // Load from the data file (and the password store), with the first-run
    // defaults and the record migrations.
    virtual void sync();
    // Writes the map to the data file; the write's error when it failed (the
    // map stays as it is, and settingsStored is not emitted).
    virtual Qk::Core::Error store();
    // Runs the changes and stores once: a store asked for inside them waits
    // for that one. When it fails, the map is put back as it was before the
    // changes (settingsChanged for each key put back), so what is read is
    // what is stored, and the error is answered.
    Qk::Core::Error storeChanges(const std::function<void()>& changes);
    // Empties the map and the table; no signal.
    virtual void clear();

    // ---- what the data model asks (SettingsView) ----
    bool getCustomConfiguration() override;
    void setCustomConfiguration(bool on);
    bool getSecurityHostProfiles(const QString& url) override;
    bool isHostProfileSet(const QString& url) override;
    void setHostProfiles(const QString& url) override;
    QStringList nodeHostAllowList() override;
    void setNodeHostAllowList(const QStringList& hosts);

    // ---- host profiles ("security.hostProfiles", keyed by the URL's host) ----
    bool hasHostProfile(const QString& url);
    // These two write the map back and store.
    void setSecurityHostProfile(const QString& url, bool proceed);
    void removeHostProfile(const QString& url);

    // ---- typed accessors ----
    // Units of the rate limits and of the retry interval, and the remove
    // modes, as codes; a text the code table does not know reads as the
    // table's default.
    enum RateUnit { Kbps = 0, Mbps = 1, Gbps = 2 };
    enum RetryUnit { Seconds = 0, Minutes = 1, Hours = 2 };
    enum RemoveMode { RemoveManual = 0, RemoveOnComplete = 1, RemoveOnQuit = 2 };

    // Limits of the local HTTP server, read when it is made: the largest
    // request body (16 MiB unless set, within 1 KiB..1 GiB), the seconds a
    // connection may stay silent (30, within 1..3600) and the connections
    // served at once (256, within 1..4096).
    static qint64 getLocalApiMaxBodyBytes();
    static void setLocalApiMaxBodyBytes(qint64 bytes);
    static int getLocalApiIdleSeconds();
    static void setLocalApiIdleSeconds(int seconds);
    static int getLocalApiMaxConnections();
    static void setLocalApiMaxConnections(int count);

    // Limited to 1..9999 both ways: 0 would stop every transfer and the sync
    // queue for good.
    static int getTransfersMaxConcurrent();
    static void setTransfersMaxConcurrent(int count);
    static bool getTransfersQueue();
    static void setTransfersQueue(bool on);
    static bool getTransfersOpenOnBegin();
    static void setTransfersOpenOnBegin(bool on);
    static bool getTransfersCloseOnComplete();
    static void setTransfersCloseOnComplete(bool on);
    static bool getTransfersPromptOnDeleteSource();
    static void setTransfersPromptOnDeleteSource(bool on);
    static bool getTransfersDeleteSourceEnabled();
    static int getTransfersRemoveMode();
    static void setTransfersRemoveMode(int mode);
    static quint64 getTransfersIterationToken();
    static void setTransfersIterationToken(quint64 token);

    static bool getRetryEnable();
    static void setRetryEnable(bool on);
    static uint getRetryAttempts();            // at most 99
    static void setRetryAttempts(uint count);  // stored within 1..99
    static uint getRetryInterval();
    static void setRetryInterval(uint interval);
    static int getRetryUnit();
    static void setRetryUnit(int unit);

    static QString getDownloadsDefaultDir();  // the user's download folder when unset
    static void setDownloadsDefaultDir(const QString& dir);
    static QString getDownloadsLastSavedDir();
    static void setDownloadsLastSavedDir(const QString& dir);
    static bool getDownloadsPromptForDir();
    static void setDownloadsPromptForDir(bool on);
    static QString getAccountsDefault();
    static void setAccountsDefault(const QString& id);

    // 0 normal, 1 debug, 2 trace; a stored value above 2 reads as 3.
    static int getLoggingLevel();
    // Stores the level at once; the log follows through settingsChanged.
    static void setLoggingLevel(int level);

    static bool getPlatformLaunchOnStart();
    static void setPlatformLaunchOnStart(bool on);

    // "manual" or "system"; when unset, derived (and written) from whether
    // an HTTP proxy host and port were ever set.
    // The stored "proxy.provider"; when none is stored, first stores
    // "manual" when an HTTP proxy host and port are stored, else "system".
    static QString applyProxyProvider();
    static QString getProxyProvider();
    static void setProxyProvider(const QString& provider);
    static bool getProxyHttpUse();
    static void setProxyHttpUse(bool on);
    static QString getProxyHttpHost();
    static void setProxyHttpHost(const QString& host);
    static quint16 getProxyHttpPort();
    static void setProxyHttpPort(int port);
    static QString getProxyHttpUser();
    static void setProxyHttpUser(const QString& user);
    static QString getProxyHttpPassword();
    static void setHttpProxyPassword(const QString& password);
    static bool getProxyDrexUse();
    static void setProxyDrexUse(bool on);
    // The normalised address (getDrexProxyAddress).
    static QString getProxyDrexHost();
    static void setProxyDrexHost(const QString& host);
    static quint16 getProxyDrexPort();
    static void setProxyDrexPort(int port);
    static int getProxyDrexType();
    static void setProxyDrexType(int type);
    static QString getProxyDrexUser();
    static void setProxyDrexUser(const QString& user);
    static QString getProxyDrexPassword();
    static void setDrexProxyPassword(const QString& password);
    // "dnats://" for type 1, else "dnat://".
    static QString getDrexProxyScheme();
    // The trimmed host with "https://" in front unless it starts with
    // "http://" or "https://" (exact case).
    static QString getDrexProxyAddress();
    static QString getDrexProxyHostName();

    // The four rate limits: 100 when 0 or unset, else within 1..99999.
    static double getConnectionLimitDownload();
    static void setConnectionLimitDownload(double limit);
    static double getConnectionLimitUpload();
    static void setConnectionLimitUpload(double limit);
    static double getConnectionLimitBgDownload();
    static void setConnectionLimitBgDownload(double limit);
    static double getConnectionLimitBgUpload();
    static void setConnectionLimitBgUpload(double limit);
    static int getConnectionLimitDownloadUnit();
    static void setConnectionLimitDownloadUnit(int unit);
    static int getConnectionLimitUploadUnit();
    static void setConnectionLimitUploadUnit(int unit);
    static int getConnectionLimitBgDownloadUnit();
    static void setConnectionLimitBgDownloadUnit(int unit);
    static int getConnectionLimitBgUploadUnit();
    static void setConnectionLimitBgUploadUnit(int unit);
    static bool getConnectionLimitDownloadEnable();
    static void setConnectionLimitDownloadEnable(bool on);
    static bool getConnectionLimitUploadEnable();
    static void setConnectionLimitUploadEnable(bool on);
    static bool getConnectionLimitBgDownloadEnable();
    static void setConnectionLimitBgDownloadEnable(bool on);
    static bool getConnectionLimitBgUploadEnable();
    static void setConnectionLimitBgUploadEnable(bool on);
    // Each limit in bits per second by its unit.
    static quint64 getConnectionLimitDownloadBps();
    static quint64 getConnectionLimitUploadBps();
    static quint64 getConnectionLimitBgDownloadBps();
    static quint64 getConnectionLimitBgUploadBps();
    // The background limits in kilobits per second, 0 while not enabled.
    static quint64 getConnectionLimitBgDownloadKbps();
    static quint64 getConnectionLimitBgUploadKbps();

    // 1000 when 0 or unset; stored within 1..99999.
    static int getFsListLimit();
    static void setFsListLimit(int limit);

    // ---- local API: web pages that may open the package dialogs ----
    // "api.allowedOrigins": the origins (scheme, host and port as a browser
    // sends them in "Origin") whose pages may open the package-sending and
    // inbox dialogs without the per-run key; empty by default. Entries are
    // trimmed, empty ones dropped; a single text counts as one entry.
    static QStringList getApiAllowedOrigins();
    static void setApiAllowedOrigins(const QStringList& origins);
    // ---- end local API block ----

    // Names of the stored record, the password-store ids and the keys
    // the dumps leave out.
    static const QString kTable;
    static const QString kRecordId;
    static const QString kHttpPasswordKey;
    static const QString kDrexPasswordKey;
    static constexpr uint kCurrentVersion = 2;

signals:
    void settingsChanged(QString key, QVariant value);
    void settingsStored();
    void settingsSynced();

private:
    // The map as text lines for the debug dumps, secrets left out.
    QString dump() const;
    void migratePasswords(uint version);
    void migrateSyncExclusions();
    void readPasswords(const QVariantMap& sealed);
    // The row to write: the map without the passwords, with a sealed form of
    // a password the password store cannot hold.
    QVariantMap rowToStore();
    // store, unless the last load found a row it could not use: a migration
    // does not replace such a row with defaults.
    void storeMigrated();
    // The map set back to before, with settingsChanged for each key that differed.
    void putBack(const QVariantMap& before);

    mutable QReadWriteLock m_lock;
    QVariantMap m_map;  // guarded by m_lock
    bool m_autoStore = false;
    bool m_rowUnusable = false;  // the last sync could not read a map
    bool m_storesHeld = false;   // inside storeChanges: stores wait for its own
};

// The settings as the shared libraries read them; keys and the text default
// cross as UTF-8.
class CoreConfigProvider : public Tavela::Foundation::ConfigProvider {
public:
    explicit CoreConfigProvider(const QSharedPointer<Settings>& settings) : m_settings(settings) {}
    bool getBool(const std::string& key, bool defaultValue) override;
    int getInt(const std::string& key, int defaultValue) override;
    std::string getString(const std::string& key, const std::string& defaultValue) override;
    bool contains(const std::string& key);

private:
    // Not owned: the registry may let the settings go at shutdown while the
    // provider is still registered; the callers' defaults apply then.
    QWeakPointer<Settings> m_settings;
};

}  // namespace Core
