// The token store's table and its sealed token texts.
#include "TokenStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "SsoText.h"
#include "tv_keychain.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_log.h"

namespace Sso {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Gives "" for a null message: the result goes to a %s, where a null pointer is undefined
// behaviour.
const char* messageOf(const SQLiteException& e) { return e.errorMessage() ? e.errorMessage() : ""; }

// Creates the file 0600 before SQLite does (SQLite would take the umask's
// mode, and its journals copy the file's): the records are the user's own.
// Never through a descriptor of a file that exists: closing it would drop the
// locks another store of this process holds on the file.
void createPrivateFile(const std::string& path) { (void)tv_file_make_private(path.c_str(), 0600); }

// The fill has to come before clear(), which empties the vector but keeps its storage: afterwards
// there are no elements left to overwrite.
void wipe(std::vector<unsigned char>& bytes) {
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.clear();
}

// Data protection with size negotiation: the size first, then the blob.
// The length query's error is returned as it is; a zero size gives 0 and an
// empty out.
tv_err_t protectToken(bool machineScope, const std::string& plain, std::vector<unsigned char>& out) {
    tv_keychain_config config{};
    config.machine_wide = machineScope ? 1 : 0;
    size_t size = 0;
    tv_err_t rc = tv_keychain_protect(&config, nullptr, &size, plain.data(), plain.size());
    // A zero size with TV_OK returns TV_OK and leaves out alone, so a caller has to test out for
    // emptiness as well as the code.
    if (rc != TV_OK || size == 0) return rc;
    out.assign(size, 0);
    rc = tv_keychain_protect(&config, out.data(), &size, plain.data(), plain.size());
    if (rc != TV_OK) {
        tv_log_err("Logon View failed to encrypt token\n");
        out.clear();
        return rc;
    }
    out.resize(size);
    return TV_OK;
}

// The reverse of protectToken, with the same two calls. On an error or a zero size plain keeps
// what it held, so readToken starts from an empty string and treats an empty one as no token.
tv_err_t unprotectToken(bool machineScope, const std::vector<unsigned char>& blob, std::string& plain) {
    tv_keychain_config config{};
    config.machine_wide = machineScope ? 1 : 0;
    size_t size = 0;
    tv_err_t rc = tv_keychain_unprotect(&config, nullptr, &size, blob.data(), blob.size());
    if (rc != TV_OK || size == 0) return rc;
    std::vector<unsigned char> out(size, 0);
    rc = tv_keychain_unprotect(&config, out.data(), &size, blob.data(), blob.size());
    if (rc != TV_OK) {
        tv_log_err("Logon View failed to decrypt token\n");
        wipe(out);
        return rc;
    }
    // Taken by length, not as a C string, so a NUL inside the token would not cut it short.
    plain.assign(reinterpret_cast<const char*>(out.data()), size);
    wipe(out);
    return TV_OK;
}

}  // namespace

// ---- the refresh lock ----

RefreshLock::RefreshLock(const std::string& callerPath) {
    std::string path;
    try {
        // For a caller path such as dir/app.db this gives dir/app-sso.db.lock.
        path = siblingPath(callerPath) + ".lock";
    } catch (const SsoError&) {
        // No store can be opened for such a path either: nothing to order.
        return;
    }
    createPrivateFile(path);
    // No O_CREAT: the file comes from createPrivateFile. O_CLOEXEC matters because a flock lock
    // belongs to the open file description: a program started with an inherited copy would keep
    // the lock after this object is gone.
    m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        tv_log_err("Refresh lock %s could not be opened: %s", path.c_str(), std::strerror(errno));
        return;
    }
    // Blocks until the holder lets go. Each object opens the file itself, so two threads of one
    // process exclude each other just as two processes do. A signal during the wait gives EINTR,
    // and the wait starts again.
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        tv_log_err("Refresh lock %s could not be taken: %s", path.c_str(), std::strerror(errno));
        ::close(m_fd);
        // Without this the destructor would close the same number again, perhaps after another
        // open has been given it.
        m_fd = -1;
        return;
    }
}

RefreshLock::~RefreshLock() {
    // Closing the only descriptor of the lock file lets the lock go.
    if (m_fd >= 0) ::close(m_fd);
}

// ---- the table ----

SqliteDbAdapter::SqliteDbAdapter(const std::string& callerPath) : m_path(siblingPath(callerPath)) {
    Lock hold(m_lock);
    try {
        m_db.setBusyTimeout(kBusyTimeoutMs);
        createPrivateFile(m_path);
        m_db.open(m_path.c_str());
    } catch (const SQLiteException& e) {
        // Not rethrown: the object is built all the same, and the table statement below is tried
        // even after a failed open.
        tv_log_err("Error openning DB %s: %s", callerPath.c_str(), messageOf(e));
    }
    try {
        m_db.execute("create table if not exists tokens (id varchar primary key not null,data varchar);");
    } catch (const SQLiteException& e) {
        tv_log_err("DB error creating table: %s", messageOf(e));
    }
}

SqliteDbAdapter::~SqliteDbAdapter() {
    Lock hold(m_lock);
    try {
        m_db.close();
    } catch (const SQLiteException& e) {
        tv_log_err("DB error closing: %s", messageOf(e));
    }
}

std::map<std::string, TokenModel> SqliteDbAdapter::getAll() {
    Lock hold(m_lock);
    std::map<std::string, TokenModel> all;
    try {
        sqliteQuery rows = m_db.query("select * from tokens");
        for (; !rows.atEnd(); rows.next()) {
            // A data text that is no JSON object leaves record empty, yet its id is still listed.
            // Rows read before an exception stay in the result, so a failed read can return part
            // of the table.
            TokenModel record;
            record.fromJson(rows.textValue(Text::kData));
            all[rows.textValue(Text::kId)] = record;
        }
    } catch (const SQLiteException& e) {
        tv_log_err("DB get data failed: %s", messageOf(e));
    }
    return all;
}

TokenModel SqliteDbAdapter::get(const std::string& id) {
    Lock hold(m_lock);
    TokenModel record;
    try {
        // Bound, never spliced into the text: an id is the caller's input.
        sqliteStatement select = m_db.prepare("select data from tokens where id=?");
        select.bindText(1, id);
        sqliteQuery rows = select.query();
        if (!rows.atEnd()) record.fromJson(rows.textValue(0));
    } catch (const SQLiteException& e) {
        tv_log_err("DB get data failed: %s", messageOf(e));
        return TokenModel();
    }
    return record;
}

// A plain insert, not a replace: an id that is already there breaks the primary key and the old
// row stays.
bool SqliteDbAdapter::insert(const std::string& id, const TokenModel& record) {
    Lock hold(m_lock);
    try {
        sqliteStatement insert = m_db.prepare("insert into tokens (id,data) values (?, ?)");
        insert.bindText(1, id);
        insert.bindText(2, record.toJson());
        return insert.execute() == 1;
    } catch (const SQLiteException& e) {
        tv_log_err("DB error inserting token: %s", messageOf(e));
        return false;
    }
}

bool SqliteDbAdapter::remove(const std::string& id) {
    Lock hold(m_lock);
    try {
        sqliteStatement remove = m_db.prepare("delete from tokens where id=?");
        remove.bindText(1, id);
        return remove.execute() > 0;
    } catch (const SQLiteException& e) {
        tv_log_err("DB get data failed: %s", messageOf(e));
        return false;
    }
}

bool SqliteDbAdapter::update(const std::string& id, const TokenModel& record) {
    Lock hold(m_lock);
    try {
        sqliteStatement update = m_db.prepare("update tokens set data=? where id=?");
        // Positions follow the question marks, so data is 1 and id is 2, the reverse of insert. An
        // id without a row matches nothing and gives false; no row is made.
        update.bindText(1, record.toJson());
        update.bindText(2, id);
        return update.execute() == 1;
    } catch (const SQLiteException& e) {
        tv_log_err("DB error update token: %s", messageOf(e));
        return false;
    }
}

// False also when the query fails, so saveToken then tries an insert; the primary key keeps that
// from overwriting a row.
bool SqliteDbAdapter::exists(const std::string& id) {
    Lock hold(m_lock);
    try {
        sqliteStatement select = m_db.prepare("select id from tokens where id=?");
        select.bindText(1, id);
        return !select.query().atEnd();
    } catch (const SQLiteException& e) {
        tv_log_err("DB get data failed: %s", messageOf(e));
        return false;
    }
}

// ---- the sealed records ----

TvKeychainTokenStorageAdapter::TvKeychainTokenStorageAdapter(std::shared_ptr<IDbAdapter> db)
    : ITokenStorageAdapter(std::move(db)) {}

int TvKeychainTokenStorageAdapter::saveToken(const std::string& id, const std::string& serviceUri, int32_t hostType,
                                             const std::string& token, int64_t expirationTime,
                                             const std::string& user) {
    std::vector<unsigned char> blob;
    const tv_err_t sealed = protectToken(m_machineScope, token, blob);
    if (sealed != TV_OK) return sealed;
    // A seal without bytes would store a record that reads as no token,
    // over the one the account had: keep that one instead.
    if (blob.empty()) {
        tv_log_err("Logon View failed to encrypt token: no protected data\n");
        return kSaveFailed;
    }
    // Four characters for each started group of three bytes, plus one byte for the terminator,
    // which is cut off below: 100 bytes give 4 * 34 + 1 = 137, then 136 characters.
    std::string text(4 * ((blob.size() + 2) / 3) + 1, '\0');
    if (tv_base64_encode(blob.data(), blob.size(), &text[0], text.size()) != TV_OK) {
        tv_log_err("error converting token to  base64 ");
        return kSaveFailed;
    }
    text.resize(text.size() - 1);

    const TokenModel record(serviceUri, user, {{Text::kOauthToken, text}}, hostType, expirationTime);
    const bool written = m_db->exists(id) ? m_db->update(id, record) : m_db->insert(id, record);
    return written ? 0 : kSaveFailed;
}

std::string TvKeychainTokenStorageAdapter::readToken(const std::string& id, TokenModel& record) {
    TokenModel stored = m_db->get(id);
    // getAttributes returns by value; this named copy keeps text, a reference into it, valid for
    // the rest of the function.
    const TokenModel::Attributes attributes = stored.getAttributes();
    if (attributes.empty()) return std::string();
    const std::string& text = attributes.begin()->second;

    // Three bytes for every four characters, and three to spare for an incomplete last group: 136
    // characters give 105, and the resize cuts that to the 100 really decoded.
    std::vector<unsigned char> blob(text.size() / 4 * 3 + 3, 0);
    size_t size = 0;
    if (tv_str_base64_to_buf(text.data(), text.size(), blob.data(), blob.size(), &size) != TV_OK) {
        tv_log_err("error decoding token from  base64 ");
        return std::string();
    }
    blob.resize(size);
    std::string plain;
    if (unprotectToken(m_machineScope, blob, plain) != TV_OK || plain.empty()) return std::string();

    // Reached only when every step worked, which is what leaves record untouched on a failure. The
    // sealed text is swapped for the plain one, so this record must not be handed to the database
    // adapter as it is.
    record = stored;
    record.clearAttributes();
    record.setAttribute(Text::kOauthToken, plain);
    return plain;
}

void TvKeychainTokenStorageAdapter::deleteToken(const std::string& id) { m_db->remove(id); }

bool TvKeychainTokenStorageAdapter::tokenExists(const std::string& id) { return m_db->exists(id); }

// db is declared before tokens and so is built first; both then work on the same adapter and its
// one connection.
TokenStore::TokenStore(const std::string& callerPath) : db(std::make_shared<SqliteDbAdapter>(callerPath)), tokens(db) {}

}  // namespace Sso
