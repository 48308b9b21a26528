// The data model's view of the application core (see CoreServices.h).
#include "CoreServices.h"

#include <atomic>
#include <mutex>

#include <QDir>
#include <QStandardPaths>

#include "Exceptions.h"
#include "FileInfoGatherer.h"
#include "SignedOnUsers.h"
#include "Utils.h"
#include "qk/KVDatabase.h"
#include "qk/Logger.h"

namespace Core {

namespace {

constexpr int kNoLog = -1;
constexpr int kMaxLevel = 2;

// Guards the installed objects, the factories and the payload folder. It is not recursive, so code
// that calls out to a factory first copies it and releases the lock.
std::mutex g_lock;
std::shared_ptr<Utils> g_utils;
std::shared_ptr<SettingsView> g_settings;
// Atomic, so the log functions can test the level without a lock, even while g_lock or g_storeLock
// is held.
std::atomic<int> g_level{kNoLog};
std::shared_ptr<ISsoAdapter> g_sso;
SsoAdapterFactory g_ssoFactory;
QString g_payloadFolder;
FileInfoGathererFactory g_gathererFactory;

std::mutex g_storeLock;  // guards the stores and the path
QString g_kvPath;
// Runs with g_storeLock held, so it must not call getKVDatabase, kvDatabasePath or another
// function here that takes that lock; doing so would deadlock.
std::function<QString()> g_kvPathSource;
std::shared_ptr<Qk::Database::KVDatabase> g_kv;
QString g_kvNotice;  // guarded by g_storeLock, like g_kv
std::shared_ptr<Qk::Database::KVDatabase> g_lmdb;

// The caller holds g_storeLock. getKVDatabase uses this form because getLmdbKVDatabase would lock
// the mutex a second time.
std::shared_ptr<Qk::Database::KVDatabase> lmdbLocked() {
    if (!g_lmdb) {
        g_lmdb = std::make_shared<Qk::Database::LmdbKVDatabase>();
        g_lmdb->open();
    }
    return g_lmdb;
}

// The caller holds g_storeLock. The installed path wins, then the source's answer, then the
// default. The source's answer is not kept, so it is asked again on each call and may change until
// the store is made.
QString pathLocked() {
    if (!g_kvPath.isEmpty()) return g_kvPath;
    if (g_kvPathSource) {
        const QString path = g_kvPathSource();
        if (!path.isEmpty()) return path;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Tavela/Tavela Didez/var/tavela.data");
}

void write(int level, const QString& message) {
    // Only the missing log is tested here; filtering by severity is left to the logger's
    // threshold.
    if (g_level.load() == kNoLog) return;
    Qk::Core::Logger::instance()->log(level, QString(), message);
}

}  // namespace

std::shared_ptr<Utils> getUtils() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_utils) g_utils = std::make_shared<Utils>();
    return g_utils;
}

void setUtils(std::shared_ptr<Utils> utils) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_utils = std::move(utils);
}

std::shared_ptr<SettingsView> getSettingsView() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_settings;
}

void setSettingsView(std::shared_ptr<SettingsView> settings) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_settings = std::move(settings);
}

void setLoggingLevel(int level) {
    // A negative level turns the log functions off and leaves the logger's threshold as it was.
    if (level < 0) {
        g_level.store(kNoLog);
        return;
    }
    // A level of 7, for example, is stored as 2 and gives the trace threshold.
    level = level > kMaxLevel ? kMaxLevel : level;
    g_level.store(level);
    const int threshold = level == 2 ? Qk::Core::LevelTrace : level == 1 ? Qk::Core::LevelDebug : Qk::Core::LevelInfo;
    Qk::Core::Logger::instance()->setThreshold(threshold);
}

int loggingLevel() { return g_level.load(); }

void setLogState(int level, int threshold) {
    // Not capped at kMaxLevel as in setLoggingLevel: a level of 3 stays 3, and isTraceLogging is
    // true for it. The threshold is applied even when the level means no log.
    g_level.store(level < 0 ? kNoLog : level);
    Qk::Core::Logger::instance()->setThreshold(threshold);
}

bool isDebugLogging() { return g_level.load() > 0; }
bool isTraceLogging() { return g_level.load() > 1; }

void logError(const QString& message) { write(Qk::Core::LevelError, message); }
void logWarning(const QString& message) { write(Qk::Core::LevelWarning, message); }
void logInfo(const QString& message) { write(Qk::Core::LevelInfo, message); }
void logDebug(const QString& message) { write(Qk::Core::LevelDebug, message); }
void logTrace(const QString& message) { write(Qk::Core::LevelTrace, message); }

std::shared_ptr<Qk::Database::KVDatabase> getKVDatabase() {
    std::lock_guard<std::mutex> hold(g_storeLock);
    if (!g_kv) {
        auto store = std::make_shared<Qk::Database::SqliteKVDatabase>(pathLocked());
        store->open();  // its failure is logged by the store
        // Read after open, since opening is what may set a data file aside. The text waits in
        // g_kvNotice until takeDataFileNotice collects it.
        g_kvNotice = store->setAsideNotice();
        g_kv = store;
        lmdbLocked();
    }
    return g_kv;
}

QString takeDataFileNotice() {
    std::lock_guard<std::mutex> hold(g_storeLock);
    QString notice;
    // The swap empties the stored notice, so a second call returns an empty text.
    notice.swap(g_kvNotice);
    return notice;
}

std::shared_ptr<Qk::Database::KVDatabase> getLmdbKVDatabase() {
    std::lock_guard<std::mutex> hold(g_storeLock);
    return lmdbLocked();
}

void setKVDatabasePath(const QString& path) {
    std::lock_guard<std::mutex> hold(g_storeLock);
    g_kvPath = path;
}

void setKVDatabasePathSource(std::function<QString()> source) {
    std::lock_guard<std::mutex> hold(g_storeLock);
    g_kvPathSource = std::move(source);
}

QString kvDatabasePath() {
    std::lock_guard<std::mutex> hold(g_storeLock);
    return pathLocked();
}

void releaseKVDatabases() {
    std::shared_ptr<Qk::Database::KVDatabase> kv, lmdb;
    {
        std::lock_guard<std::mutex> hold(g_storeLock);
        // The references move to locals that outlive the lock. A store whose last user is this
        // function is therefore destroyed after g_storeLock is released. A later getKVDatabase
        // makes a new store.
        kv.swap(g_kv);
        lmdb.swap(g_lmdb);
    }
}

void logException(const Exception& e) {
    logError(
        QStringLiteral("Exception thrown for domain %1, code %2. %3").arg(e.category()).arg(e.code()).arg(e.message()));
}

bool ISsoAdapter::accountExists(const QString&) { return false; }
QString ISsoAdapter::authenticatedUserName(const QString&, int) { return QString(); }
QString ISsoAdapter::refreshToken(const QString&, int, bool) { return QString(); }
bool ISsoAdapter::isTokenExpired(const QString&) { return false; }
void ISsoAdapter::deleteToken(const QString&) {}
QString ISsoAdapter::lastRefusal() const { return QString(); }

QString withSignOnReason(const QString& message, const QString& reason) {
    // A reason of blanks only counts as none. "Sign-on failed" with the reason " expired " becomes
    // "Sign-on failed: expired".
    const QString why = reason.trimmed();
    return why.isEmpty() ? message : message + QStringLiteral(": ") + why;
}

std::shared_ptr<ISsoAdapter> getSsoAdapter() {
    SsoAdapterFactory factory;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_sso) return g_sso;
        factory = g_ssoFactory;
    }
    // Made outside the lock: the factory may load a library and ask for
    // other services of this unit.
    std::shared_ptr<ISsoAdapter> made = factory ? factory() : nullptr;
    if (!made) made = std::make_shared<ISsoAdapter>();
    std::lock_guard<std::mutex> hold(g_lock);
    // Checked again because the lock was released meanwhile: two threads may both have made an
    // adapter, or setSsoAdapter may have installed one. The first one stored wins, and every
    // caller gets that one.
    if (!g_sso) g_sso = std::move(made);
    return g_sso;
}

void setSsoAdapterFactory(SsoAdapterFactory factory) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_ssoFactory = std::move(factory);
}

void setSsoAdapter(std::shared_ptr<ISsoAdapter> adapter) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // After a null the next getSsoAdapter runs the factory again. The lock ends with this
        // block, so the name cache is cleared without it.
        g_sso = std::move(adapter);
    }
    // Names learned from another adapter are not this one's.
    signedOnUsers().clear();
}

QString payloadFolder() {
    QString path;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // Copied under the lock so that the disk work below runs without it.
        path = g_payloadFolder;
    }
    if (path.isEmpty()) path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // mkpath also makes missing parent folders.
    if (QDir(path).exists() || QDir().mkpath(path)) return path;
    logError(QStringLiteral("Application::payloadFolder() could not create path ") + path);
    // The home folder is not remembered, so the next call tries the configured path again.
    return QDir::homePath();
}

void setPayloadFolder(const QString& path) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_payloadFolder = path;
}

void setFileInfoGathererFactory(FileInfoGathererFactory factory) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_gathererFactory = std::move(factory);
}

FileInfoGathererBase* createFileInfoGatherer(std::shared_ptr<Account> account,
                                             const tavelamirra::ConnectionInfo& connection, NodeFileModelItem* root,
                                             bool synchronous) {
    FileInfoGathererFactory factory;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        factory = g_gathererFactory;
    }
    if (factory) {
        // Called without g_lock, so the factory may use the other services here. The account is
        // moved into it; the fallback worker below is made without one.
        FileInfoGathererBase* made = factory(std::move(account), connection, root, synchronous);
        if (made) return made;
    }
    return new FileInfoGathererBase();
}

}  // namespace Core
