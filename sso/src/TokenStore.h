// The sign-on library's token store: one SQLite file beside the caller's
// database ("-sso" before the extension, created 0600) with the table
// "tokens" (id, data), one row per account holding the record's JSON text.
//   IDbAdapter / SqliteDbAdapter     the table; ids are always bound as
//                                    parameters;
//   ITokenStorageAdapter /
//   TvKeychainTokenStorageAdapter    seals the token text for the current
//                                    user (data protection), keeps it as
//                                    Base64, and chooses insert or update.
// A database that cannot be opened or read answers as if the account had no
// record; failures are logged, never with a token, a key or a blob.
//
// Thread rule: one SqliteDbAdapter serialises its own statements with a
// recursive mutex; each export call makes and drops its own adapters, and
// SQLite's file locking (60 s busy time-out) orders calls and processes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Db/Sqlite.h"
#include "TokenModel.h"

namespace Sso {

class IDbAdapter {
public:
    virtual ~IDbAdapter() = default;
    virtual std::map<std::string, TokenModel> getAll() = 0;
    // A new, empty record when there is no row.
    virtual TokenModel get(const std::string& id) = 0;
    virtual bool insert(const std::string& id, const TokenModel& record) = 0;
    virtual bool remove(const std::string& id) = 0;
    virtual bool update(const std::string& id, const TokenModel& record) = 0;
    virtual bool exists(const std::string& id) = 0;
};

class SqliteDbAdapter : public IDbAdapter {
public:
    static constexpr int kBusyTimeoutMs = 60000;

    // Opens (creating when missing) the "-sso" file beside callerPath and
    // creates the table. Throws SsoError when callerPath's file name has no
    // extension; a file that does not open is logged and leaves an adapter
    // whose every operation answers empty.
    explicit SqliteDbAdapter(const std::string& callerPath);
    ~SqliteDbAdapter() override;

    std::map<std::string, TokenModel> getAll() override;
    TokenModel get(const std::string& id) override;
    bool insert(const std::string& id, const TokenModel& record) override;
    bool remove(const std::string& id) override;
    bool update(const std::string& id, const TokenModel& record) override;
    bool exists(const std::string& id) override;

    const std::string& path() const { return m_path; }

private:
    std::recursive_mutex m_lock;
    sqlite_crud m_db;
    std::string m_path;
};

class ITokenStorageAdapter {
public:
    explicit ITokenStorageAdapter(std::shared_ptr<IDbAdapter> db) : m_db(std::move(db)) {}
    virtual ~ITokenStorageAdapter() = default;
    // 0 when stored; otherwise nothing changed and the code says why.
    virtual int saveToken(const std::string& id, const std::string& serviceUri, int32_t hostType,
                          const std::string& token, int64_t expirationTime, const std::string& user) = 0;
    // The plain token text, or "" (then record is left as it was).
    virtual std::string readToken(const std::string& id, TokenModel& record) = 0;
    virtual void deleteToken(const std::string& id) = 0;
    virtual bool tokenExists(const std::string& id) = 0;

protected:
    std::shared_ptr<IDbAdapter> m_db;
};

class TvKeychainTokenStorageAdapter : public ITokenStorageAdapter {
public:
    // What saveToken answers when it could not store: the protection gave
    // no blob, the Base64 step failed, or the row was not written.
    static constexpr int kSaveFailed = 31;

    explicit TvKeychainTokenStorageAdapter(std::shared_ptr<IDbAdapter> db);

    int saveToken(const std::string& id, const std::string& serviceUri, int32_t hostType, const std::string& token,
                  int64_t expirationTime, const std::string& user) override;
    std::string readToken(const std::string& id, TokenModel& record) override;
    void deleteToken(const std::string& id) override;
    bool tokenExists(const std::string& id) override;

private:
    // Data protection scope: always the current user's.
    bool m_machineScope = false;
};

// Orders the refreshes of one token store across the threads and processes
// that use it: an exclusive lock (flock) on the store's "-sso" file name
// followed by ".lock" (created 0600), held while the object lives and let
// go by the system when the process ends. A provider that rotates refresh
// tokens takes each one only once, so a refresh must read what the one
// before it saved. A lock file that cannot be opened or locked leaves the
// refresh unordered and says so in the log.
class RefreshLock {
public:
    explicit RefreshLock(const std::string& callerPath);
    ~RefreshLock();
    RefreshLock(const RefreshLock&) = delete;
    RefreshLock& operator=(const RefreshLock&) = delete;

private:
    int m_fd = -1;
};

// The two adapters of one call, made together.
struct TokenStore {
    explicit TokenStore(const std::string& callerPath);
    std::shared_ptr<SqliteDbAdapter> db;
    TvKeychainTokenStorageAdapter tokens;
};

}  // namespace Sso
