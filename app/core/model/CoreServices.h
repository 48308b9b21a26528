// The few application-core services the data model reads: the utilities
// object, the settings calls about host profiles and custom configuration,
// and the application log functions. The application frame turns this unit
// into its manager registry, settings store and log; until then the GUI (or
// a test) installs what it has here.
//
// Thread rule: install and set the level at start-up on the main thread;
// the accessors and log functions may then be called from any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Qk {
namespace Database {
class KVDatabase;
}
}  // namespace Qk

namespace tavelamirra {
class ConnectionInfo;
}

namespace Core {

class Account;
class Exception;
class FileInfoGathererBase;
class NodeFileModelItem;
class Utils;

// What the data model asks of the settings store (Core::Settings of the
// application frame implements it).
class SettingsView {
public:
    virtual ~SettingsView() = default;
    // "custom_configuration", false when absent.
    virtual bool getCustomConfiguration() = 0;
    // Whether "security.hostProfiles" has an entry for the address's host.
    virtual bool getSecurityHostProfiles(const QString& address) = 0;
    // That entry as a boolean, false when absent.
    virtual bool isHostProfileSet(const QString& address) = 0;
    // Removes the address's host from "security.hostProfiles" and saves.
    virtual void setHostProfiles(const QString& address) = 0;
    // "security.nodeHosts": hosts besides an account's own that may receive
    // its credentials as the node of its Node API; none by default.
    virtual QStringList nodeHostAllowList() { return QStringList(); }
};

// The installed utilities object, else a plain Core::Utils made on first use.
std::shared_ptr<Utils> getUtils();
// Installs the process's utilities object (the GUI's subclass); null goes
// back to the plain one.
void setUtils(std::shared_ptr<Utils> utils);

// The installed settings store; null until one is installed (the frame's
// settings accessor installs its object here when it makes it).
std::shared_ptr<SettingsView> getSettingsView();
void setSettingsView(std::shared_ptr<SettingsView> settings);

// The application log's level ("logging.level": 0 normal, 1 debug, 2 trace;
// above 2 taken as 2); -1 means no log exists yet, and the log functions
// then write nothing. Setting it applies the logger threshold the log uses
// (0 → info, 1 → debug, 2 → trace).
void setLoggingLevel(int level);
int loggingLevel();
// The application log's own form: the level as it keeps it (0..3, -1 for
// no log) and the logger threshold it chose, taken as they are.
void setLogState(int level, int threshold);

bool isDebugLogging();  // level above 0
bool isTraceLogging();  // level above 1

void logError(const QString& message);
void logWarning(const QString& message);
void logInfo(const QString& message);
void logDebug(const QString& message);
void logTrace(const QString& message);
// "Exception thrown for domain %1, code %2. %3" at error level.
void logException(const Exception& e);

// The store of the main data file's key-value tables, made on first use on
// kvDatabasePath() and opened at once (a failed open is logged, and the
// program runs on); the first call also makes the inert second store.
// Start-up order: this store opens (and recovers the file) before the JSON
// record store opens its own connection on the same file.
std::shared_ptr<Qk::Database::KVDatabase> getKVDatabase();
// Once: the store's line about a data file it set aside when it opened
// (SqliteKVDatabase::setAsideNotice), for the log that opens after it.
QString takeDataFileNotice();
std::shared_ptr<Qk::Database::KVDatabase> getLmdbKVDatabase();
// The main data file: the path installed here, else
// "<generic data folder>/Tavela/Tavela Didez/var/tavela.data". Installing
// takes effect for a store made afterwards.
void setKVDatabasePath(const QString& path);
QString kvDatabasePath();
// Asked for the path when no path is installed (the application frame asks
// its application object); an empty answer or function falls back to the
// default path.
void setKVDatabasePathSource(std::function<QString()> source);
// Lets both stores go (at shutdown; the store closes when its last user
// drops it).
void releaseKVDatabases();

// What the data model asks of the sign-on adapter. The default adapter
// answers as one whose sign-on library is missing: no account, empty texts,
// tokens never expired. Tokens are kept by account id, so every call names
// the account by its id, never by its display name.
class ISsoAdapter {
public:
    virtual ~ISsoAdapter() = default;
    virtual bool accountExists(const QString& accountId);
    virtual QString authenticatedUserName(const QString& accountId, int hostType);
    virtual QString refreshToken(const QString& accountId, int hostType, bool allowSignInWindow);
    virtual bool isTokenExpired(const QString& accountId);
    // Forgets the account's stored token.
    virtual void deleteToken(const QString& accountId);
    // Why the calling thread's last sign-on call that could fail (a sign-in,
    // a refresh, a user lookup) failed, in the sign-on library's words, so
    // the user is told; empty after one that succeeded or gave no reason.
    virtual QString lastRefusal() const;
};

// The message a user is shown for a failed sign-on, with the sign-on
// library's reason after it when it gave one.
QString withSignOnReason(const QString& message, const QString& reason);

// The installed sign-on adapter, else one made on first use by the
// installed factory (see setSsoAdapterFactory).
std::shared_ptr<ISsoAdapter> getSsoAdapter();
// Installs the process's adapter; null goes back to the default.
void setSsoAdapter(std::shared_ptr<ISsoAdapter> adapter);
// What getSsoAdapter makes on first use while none is installed (the
// application frame installs the adapter over the sign-on library); an empty
// factory, or one that answers null, gives the default adapter.
using SsoAdapterFactory = std::function<std::shared_ptr<ISsoAdapter>()>;
void setSsoAdapterFactory(SsoAdapterFactory factory);

// The application's payload folder (the accounts' folders lie in it): the
// installed folder, else the user's documents folder; made when missing.
// When it cannot be made, the error is logged and the home folder returned.
QString payloadFolder();
void setPayloadFolder(const QString& path);

// Makes the browse worker of a remote-folder tree: the account the model
// holds, its connection record, the root item and the synchronous flag. The
// worker is made without parent; the model owns it as its lifecycle says.
using FileInfoGathererFactory =
    std::function<FileInfoGathererBase*(std::shared_ptr<Account> account, const tavelamirra::ConnectionInfo& connection,
                                        NodeFileModelItem* root, bool synchronous)>;
// Installs the factory; an empty one goes back to a worker that lists nothing.
void setFileInfoGathererFactory(FileInfoGathererFactory factory);
FileInfoGathererBase* createFileInfoGatherer(std::shared_ptr<Account> account,
                                             const tavelamirra::ConnectionInfo& connection, NodeFileModelItem* root,
                                             bool synchronous);

}  // namespace Core
