/* The password store over SQLite and data protection (see tv_keychain.h). */
#define _GNU_SOURCE
#include "tv_keychain.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include "plat_dataprotect.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_progdir.h"

#define KC_START_BUFFER 1024
#define KC_BUSY_TIMEOUT_MS 5000
#define KC_USER_DIR_MODE 0700
#define KC_MACHINE_DIR_MODE 0755
#define KC_FILE_MODE 0600

enum { KC_READ_ONLY = 0, KC_READ_WRITE = 1 };

static const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS " TV_KEYCHAIN_TABLE " (Id TEXT PRIMARY KEY, Password TEXT);";

/* Debug lines of the store are written only when the runtime's level asks for them. */
#define KC_DBG(lvl, ...)                                          \
    do {                                                          \
        if (tv_log_get_level() >= (lvl)) tv_log_dbg(__VA_ARGS__); \
    } while (0)

static int is_machine(const tv_keychain_config* c) { return c && c->machine_wide; }

static void wipe_free(void* p, size_t n) {
    if (!p) return;
    OPENSSL_cleanse(p, n);
    free(p);
}

/* ---- location ---- */

tv_err_t tv_keychain_db_path(const tv_keychain_config* config, char* out, size_t size) {
    if (!out || size == 0) return TV_EINVAL;
    const char* name = config && config->file_name && *config->file_name ? config->file_name : TV_KEYCHAIN_DEFAULT_FILE;
    if (strlen(name) > TV_KEYCHAIN_PATH_MAX) {
        tv_log_err("Invalid db_name is too long, max = %u", (unsigned)TV_KEYCHAIN_PATH_MAX);
        return TV_EINVAL;
    }
    char dir[4096];
    int n;
    if (config && config->folder && *config->folder) {
        n = snprintf(dir, sizeof dir, "%s", config->folder);
    } else if (is_machine(config)) {
        char module[4096];
        if (tv_get_module_path_cached(module, sizeof module) < 0 || tv_conf_file_path(module, dir, sizeof dir) < 0) {
            tv_log_err("Unexpected error while getting application path");
            return TV_EINTERNAL1;
        }
        n = (int)strlen(dir);
    } else {
        const char* data = getenv("XDG_DATA_HOME");
        const char* home = getenv("HOME");
        if (data && *data)
            n = snprintf(dir, sizeof dir, "%s/Tavela", data);
        else if (home && *home)
            n = snprintf(dir, sizeof dir, "%s/.local/share/Tavela", home);
        else
            n = -1;
    }
    if (n < 0 || (size_t)n >= sizeof dir) {
        tv_log_err("Unexpected error while getting application path");
        return TV_EINTERNAL1;
    }
    n = snprintf(out, size, "%s/%s", dir, name);
    if (n < 0 || (size_t)n >= size || n > TV_KEYCHAIN_PATH_MAX) {
        tv_log_err("Unexpected error while getting application path");
        return TV_EINTERNAL1;
    }
    return 0;
}

/* Creates the folder and its missing parents with the store's folder mode
 * (set exactly, whatever the umask, on the folders made here). */
static void tv_keychain_make_db_dir(const tv_keychain_config* config, const char* path) {
    char parent[4096];
    const char* slash = strrchr(path, '/');
    if (!slash || slash == path || (size_t)(slash - path) >= sizeof parent) {
        tv_log_err("Could not retrieve parent dir of %s", path);
        return;
    }
    memcpy(parent, path, (size_t)(slash - path));
    parent[slash - path] = '\0';
    mode_t mode = is_machine(config) ? KC_MACHINE_DIR_MODE : KC_USER_DIR_MODE;
    for (char* p = parent + 1;; ++p) {
        if (*p != '/' && *p != '\0') continue;
        char saved = *p;
        *p = '\0';
        if (mkdir(parent, mode) == 0) {
            chmod(parent, mode);
        } else if (errno != EEXIST) {
            char desc[256];
            tv_log_err("tv_dir_create failed for path %s, error %s", parent, tv_err_desc(errno, desc, sizeof desc));
            return;
        }
        *p = saved;
        if (saved == '\0') break;
    }
}

/* ---- open ---- */

static int table_exists(sqlite3* db) {
    sqlite3_stmt* st = NULL;
    int found = 0;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?;", -1, &st, NULL) ==
        SQLITE_OK) {
        sqlite3_bind_text(st, 1, TV_KEYCHAIN_TABLE, -1, SQLITE_STATIC);
        found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    return found;
}

/* Opens the store. Read-write opening creates a missing file owner-only and
 * makes sure the table exists, so a file that lost its table (or was made
 * empty by another program) does not fail every later write. */
static tv_err_t setup_db(const tv_keychain_config* config, int mode, sqlite3** out) {
    *out = NULL;
    char path[4096];
    tv_err_t rc = tv_keychain_db_path(config, path, sizeof path);
    if (rc != 0) return rc;
    KC_DBG(2, "DB full path: %s", path);

    sqlite3* db = NULL;
    if (mode == KC_READ_ONLY) {
        /* Opened for writing when it may be, though only read: a writer
         * killed in the middle of a batch leaves its journal behind, and only
         * a connection that may write rolls that back on its first read. A
         * read-only one cannot read the file at all then, and every id
         * would look missing. Without the create flag a missing file stays
         * missing; a file this user may not write is read as before. */
        int src = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL);
        if (src != SQLITE_OK && access(path, F_OK) == 0) {
            sqlite3_close(db);
            db = NULL;
            src = sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, NULL);
        }
        if (src != SQLITE_OK) {
            struct stat st;
            int missing = stat(path, &st) != 0 && errno == ENOENT;
            if (missing)
                KC_DBG(1, "Database doesn't exist for SQLITE_OPEN_READONLY mode");
            else
                tv_log_err("Can't open database on SQLITE_OPEN_READONLY mode: %s", db ? sqlite3_errmsg(db) : "");
            sqlite3_close(db);
            return missing ? TV_ENOENT : TV_EINTERNAL1;
        }
    } else {
        tv_keychain_make_db_dir(config, path);
        /* Made here first so that SQLite opens a file that was owner-only
         * from its first byte; its journal takes the same mode. */
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, KC_FILE_MODE);
        if (fd >= 0) {
            KC_DBG(2, "setup_db: DB does not exist, creating it...");
            close(fd);
        }
        int src = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL);
        if (src != SQLITE_OK) {
            tv_log_err("Can't open database: %s", db ? sqlite3_errmsg(db) : "");
            sqlite3_close(db);
            return TV_EINTERNAL1;
        }
        /* Every read-write use is one immediate transaction: the write lock
         * is taken up front (waiting on other users), so two writers never
         * meet half-way, when SQLite would refuse one without waiting, and
         * an update-or-insert of one id cannot race another. The table is
         * made inside it when the file lacks it. */
        sqlite3_busy_timeout(db, KC_BUSY_TIMEOUT_MS);
        char* err = NULL;
        if (sqlite3_exec(db, "BEGIN IMMEDIATE;", NULL, NULL, &err) != SQLITE_OK ||
            (!table_exists(db) && sqlite3_exec(db, kCreateTable, NULL, NULL, &err) != SQLITE_OK)) {
            tv_log_err("SQL exec error: %s", err ? err : sqlite3_errmsg(db));
            sqlite3_free(err);
            sqlite3_close(db); /* an open transaction is rolled back */
            return TV_EINTERNAL1;
        }
    }
    sqlite3_busy_timeout(db, KC_BUSY_TIMEOUT_MS);
    *out = db;
    return 0;
}

/* ---- statements ---- */

/* Raw read of the protected bytes, with size negotiation; buf null asks for
 * the size only (TV_EBUFFER). */
static tv_err_t tv_keychain_db_read(const tv_keychain_config* config, const char* id, void* buf, size_t* len) {
    sqlite3* db = NULL;
    tv_err_t rc = setup_db(config, KC_READ_ONLY, &db);
    if (rc != 0) return rc;
    sqlite3_stmt* st = NULL;
    int src = sqlite3_prepare_v2(db, "SELECT Password FROM " TV_KEYCHAIN_TABLE " WHERE Id = ?;", -1, &st, NULL);
    if (src != SQLITE_OK) {
        /* A file without the table holds no entry. */
        if (!table_exists(db)) {
            KC_DBG(1, "There is no value associated with the id: %s", id);
            rc = TV_ENOENT;
        } else {
            tv_log_err("SQL prepare error (%i): %s", src, sqlite3_errmsg(db));
            rc = TV_EINTERNAL1;
        }
        sqlite3_close(db);
        return rc;
    }
    sqlite3_bind_text(st, 1, id, -1, SQLITE_TRANSIENT);
    src = sqlite3_step(st);
    if (src != SQLITE_ROW && src != SQLITE_DONE) {
        tv_log_err("SQL step error (%i): %s", src, sqlite3_errmsg(db));
        rc = TV_EINTERNAL1;
    } else {
        const void* blob = src == SQLITE_ROW ? sqlite3_column_blob(st, 0) : NULL;
        size_t size = src == SQLITE_ROW ? (size_t)sqlite3_column_bytes(st, 0) : 0;
        if (size == 0) {
            KC_DBG(1, "There is no value associated with the id: %s", id);
            rc = TV_ENOENT;
        } else if (!buf || *len < size) {
            if (buf && *len != 0) tv_log_err("Buffer given is too short, required: %lu", (unsigned long)size);
            *len = size;
            rc = TV_EBUFFER;
        } else {
            memcpy(buf, blob, size);
            *len = size;
            rc = 0;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rc;
}

/* Runs one prepared statement with the blob as ?1 and the id as ?2, then
 * readies it for the next row. */
static tv_err_t step_bound(sqlite3* db, sqlite3_stmt* st, const char* id, const void* blob, size_t size, int* changed) {
    tv_err_t rc = 0;
    if (sqlite3_bind_blob(st, 1, blob, (int)size, SQLITE_STATIC) != SQLITE_OK ||
        sqlite3_bind_text(st, 2, id, -1, SQLITE_TRANSIENT) != SQLITE_OK) {
        tv_log_err("SQL bind error: %s", sqlite3_errmsg(db));
        rc = TV_EINTERNAL1;
    } else {
        int src = sqlite3_step(st);
        if (src != SQLITE_DONE) {
            tv_log_err("SQL step error (%i): %s", src, sqlite3_errmsg(db));
            rc = TV_EINTERNAL1;
        } else if (changed) {
            *changed = sqlite3_changes(db);
        }
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc;
}

/* The statements of an update-or-insert, prepared on first use and kept for
 * every row of a batch. */
struct upsert_stmts {
    sqlite3_stmt* update;
    sqlite3_stmt* insert;
};

static tv_err_t prepare_once(sqlite3* db, const char* sql, sqlite3_stmt** st) {
    if (*st) return 0;
    if (sqlite3_prepare_v2(db, sql, -1, st, NULL) == SQLITE_OK) return 0;
    tv_log_err("SQL prepare_v2 error: %s", sqlite3_errmsg(db));
    return TV_EINTERNAL1;
}

static void upsert_done(struct upsert_stmts* s) {
    sqlite3_finalize(s->update);
    sqlite3_finalize(s->insert);
    s->update = s->insert = NULL;
}

/* Commits the read-write transaction of setup_db (or rolls it back after a
 * failure) and closes the connection. */
static tv_err_t finish_write(sqlite3* db, tv_err_t rc) {
    if (rc == 0 && sqlite3_exec(db, "COMMIT;", NULL, NULL, NULL) != SQLITE_OK) {
        tv_log_err("SQL exec error: %s", sqlite3_errmsg(db));
        rc = TV_EINTERNAL1;
    }
    if (rc != 0) sqlite3_exec(db, "ROLLBACK;", NULL, NULL, NULL);
    sqlite3_close(db);
    return rc;
}

/* Updates or inserts one row inside the open transaction. */
static tv_err_t upsert(sqlite3* db, struct upsert_stmts* s, const char* id, const void* blob, size_t size) {
    int changed = 0;
    tv_err_t rc = prepare_once(db, "UPDATE " TV_KEYCHAIN_TABLE " SET Password=?1 WHERE Id=?2;", &s->update);
    if (rc == 0) rc = step_bound(db, s->update, id, blob, size, &changed);
    if (rc == 0 && changed == 0) {
        KC_DBG(2, "No Key found with id %s, inserting...", id);
        rc = prepare_once(db, "INSERT INTO " TV_KEYCHAIN_TABLE " (Password, Id) VALUES (?1, ?2);", &s->insert);
        if (rc == 0) rc = step_bound(db, s->insert, id, blob, size, NULL);
    }
    return rc;
}

static tv_err_t tv_keychain_db_write(const tv_keychain_config* config, const char* id, const void* blob, size_t size) {
    sqlite3* db = NULL;
    tv_err_t rc = setup_db(config, KC_READ_WRITE, &db);
    if (rc != 0) return rc;
    struct upsert_stmts stmts = {NULL, NULL};
    rc = upsert(db, &stmts, id, blob, size);
    upsert_done(&stmts);
    return finish_write(db, rc);
}

static tv_err_t tv_keychain_db_delete(const tv_keychain_config* config, const char* id) {
    size_t len = 0;
    tv_err_t rc = tv_keychain_db_read(config, id, NULL, &len);
    if (rc == TV_ENOENT) return rc;
    if (rc != 0 && rc != TV_EBUFFER) return rc;
    sqlite3* db = NULL;
    rc = setup_db(config, KC_READ_WRITE, &db);
    if (rc != 0) return rc;
    sqlite3_stmt* st = NULL;
    if (sqlite3_prepare_v2(db, "DELETE FROM " TV_KEYCHAIN_TABLE " WHERE Id=?;", -1, &st, NULL) != SQLITE_OK ||
        sqlite3_bind_text(st, 1, id, -1, SQLITE_TRANSIENT) != SQLITE_OK || sqlite3_step(st) != SQLITE_DONE) {
        tv_log_err("SQL exec error: %s", sqlite3_errmsg(db));
        rc = TV_EINTERNAL1;
    }
    sqlite3_finalize(st);
    return finish_write(db, rc);
}

/* ---- protection ---- */

static tv_err_t negotiate(void* out, size_t* len, const void* result, size_t size, int copy) {
    if (!out) {
        *len = size;
        return 0;
    }
    if (*len < size) {
        KC_DBG(2, "Output buffer of length %lu is shorter than required length %lu", (unsigned long)*len,
               (unsigned long)size);
        KC_DBG(2, "Buffer length of %lu required", (unsigned long)size);
        *len = size;
        return TV_EBUFFER;
    }
    if (copy) memcpy(out, result, size);
    *len = size;
    return 0;
}

/* ring: the batch's keys, or null for this value alone. */
static tv_err_t protect_step(const tv_keychain_config* config, plat_dp_ring* ring, void* out, size_t* len,
                             const void* in, size_t size, int seal) {
    if (!len || (!in && size > 0)) return TV_EINVAL;
    size_t need = 0;
    int rc = seal ? plat_data_protect_in(ring, in, size, is_machine(config), NULL, &need)
                  : plat_data_unprotect_in(ring, in, size, NULL, &need, NULL);
    if (rc == 0) {
        if (!out || *len < need) return negotiate(out, len, NULL, need, 0);
        size_t got = *len;
        rc = seal ? plat_data_protect_in(ring, in, size, is_machine(config), out, &got)
                  : plat_data_unprotect_in(ring, in, size, out, &got, NULL);
        if (rc == 0) {
            *len = got;
            return 0;
        }
    }
    char desc[256];
    tv_log_err(seal ? "CryptProtectData() failed, errno:%d, err desc:%s"
                    : "CryptUnprotectData() failed, errno:%d, err desc:%s",
               rc, plat_data_protect_error_text(rc, desc, sizeof desc));
    return rc;
}

tv_err_t tv_keychain_protect(const tv_keychain_config* config, void* out, size_t* len, const void* in, size_t size) {
    return protect_step(config, NULL, out, len, in, size, 1);
}

tv_err_t tv_keychain_unprotect(const tv_keychain_config* config, void* out, size_t* len, const void* in, size_t size) {
    return protect_step(config, NULL, out, len, in, size, 0);
}

/* ---- public operations ---- */

static tv_err_t check_id(const char* id) {
    if (!id) {
        tv_log_err("Id was NULL");
        return TV_EINVAL;
    }
    size_t n = strlen(id);
    if (n > TV_KEYCHAIN_ID_MAX) {
        tv_log_err("Id was of size %zu but max size is %i", n, TV_KEYCHAIN_ID_MAX);
        return TV_EINVAL;
    }
    if (n == 0) {
        tv_log_err("Id was empty");
        return TV_EINVAL;
    }
    return 0;
}

/* Runs a negotiating step into a 1024-byte zeroed buffer, retrying once with
 * the reported size; the buffer is the caller's to wipe and free. */
typedef tv_err_t (*step_fn)(const tv_keychain_config*, const void* arg, const void* in, size_t size, void* out,
                            size_t* len);

static tv_err_t run_with_buffer(step_fn fn, const tv_keychain_config* config, const void* arg, const void* in,
                                size_t size, unsigned char** out, size_t* len) {
    size_t cap = KC_START_BUFFER;
    unsigned char* buf = calloc(1, cap);
    if (!buf) return TV_ENOMEM;
    *len = cap;
    tv_err_t rc = fn(config, arg, in, size, buf, len);
    if (rc == TV_EBUFFER) {
        wipe_free(buf, cap);
        cap = *len;
        buf = calloc(1, cap ? cap : 1);
        if (!buf) return TV_ENOMEM;
        *len = cap;
        rc = fn(config, arg, in, size, buf, len);
    }
    if (rc != 0) {
        wipe_free(buf, cap);
        return rc;
    }
    *out = buf;
    return 0;
}

static tv_err_t read_step(const tv_keychain_config* c, const void* id, const void* in, size_t size, void* out,
                          size_t* len) {
    (void)in;
    (void)size;
    return tv_keychain_db_read(c, id, out, len);
}
/* arg: the batch's key ring (plat_dp_ring), or null. */
static tv_err_t unprotect_step(const tv_keychain_config* c, const void* arg, const void* in, size_t size, void* out,
                               size_t* len) {
    return protect_step(c, (plat_dp_ring*)arg, out, len, in, size, 0);
}
static tv_err_t protect_fn(const tv_keychain_config* c, const void* arg, const void* in, size_t size, void* out,
                           size_t* len) {
    return protect_step(c, (plat_dp_ring*)arg, out, len, in, size, 1);
}

int tv_keychain_has_password(const tv_keychain_config* config, const char* id) {
    if (!id || strlen(id) > TV_KEYCHAIN_ID_MAX) {
        if (id) tv_log_err("Id was of size %zu but max size is %i", strlen(id), TV_KEYCHAIN_ID_MAX);
        return 0;
    }
    size_t len = 0;
    tv_err_t rc = tv_keychain_db_read(config, id, NULL, &len);
    return rc != TV_ENOENT;
}

tv_err_t tv_keychain_get_password(const tv_keychain_config* config, const char* id, void* buf, size_t* len) {
    tv_err_t rc = check_id(id);
    if (rc != 0) return rc;
    if (!len) return TV_EINVAL;
    unsigned char* sealed = NULL;
    size_t sealedLen = 0;
    rc = run_with_buffer(read_step, config, id, NULL, 0, &sealed, &sealedLen);
    if (rc != 0) {
        tv_log_err("Error retrieving login data");
        return rc;
    }
    unsigned char* plain = NULL;
    size_t plainLen = 0;
    rc = run_with_buffer(unprotect_step, config, NULL, sealed, sealedLen, &plain, &plainLen);
    wipe_free(sealed, sealedLen);
    if (rc != 0) {
        tv_log_err("Error decrypting password");
        return rc;
    }
    rc = negotiate(buf, len, plain, plainLen, 1);
    wipe_free(plain, plainLen > KC_START_BUFFER ? plainLen : KC_START_BUFFER);
    return rc;
}

static tv_err_t check_value(const void* value, size_t size) {
    if (!value) {
        tv_log_err("Password was NULL");
        return TV_EINVAL;
    }
    if (size == 0) {
        tv_log_err("Password was empty");
        return TV_EINVAL;
    }
    if (size > TV_KEYCHAIN_VALUE_MAX) {
        tv_log_err("Password was of size %zu but max size is %i", size, TV_KEYCHAIN_VALUE_MAX);
        return TV_EINVAL;
    }
    return 0;
}

tv_err_t tv_keychain_get_passwords(const tv_keychain_config* config, const char* const* ids, size_t count,
                                   tv_keychain_value_fn fn, void* context) {
    if (count == 0) return 0;
    if (!ids || !fn) return TV_EINVAL;
    sqlite3* db = NULL;
    tv_err_t rc = setup_db(config, KC_READ_ONLY, &db);
    if (rc != 0) return rc;
    sqlite3_stmt* st = NULL;
    if (sqlite3_prepare_v2(db, "SELECT Password FROM " TV_KEYCHAIN_TABLE " WHERE Id = ?;", -1, &st, NULL) !=
        SQLITE_OK) {
        /* A file without the table holds no entry. */
        rc = table_exists(db) ? TV_EINTERNAL1 : TV_ENOENT;
        if (rc != TV_ENOENT) tv_log_err("SQL prepare error: %s", sqlite3_errmsg(db));
        sqlite3_close(db);
        return rc;
    }
    /* One read transaction for the batch: one snapshot of the file, and its
     * lock and journal checks once rather than per row. */
    const int in_txn = sqlite3_exec(db, "BEGIN;", NULL, NULL, NULL) == SQLITE_OK;
    /* The keys are read and the ciphers keyed once for the whole batch. */
    plat_dp_ring* ring = plat_dp_ring_new();
    if (!ring) rc = TV_ENOMEM;
    for (size_t i = 0; i < count && rc == 0; ++i) {
        if (check_id(ids[i]) != 0) continue;
        sqlite3_reset(st);
        sqlite3_bind_text(st, 1, ids[i], -1, SQLITE_TRANSIENT);
        const int src = sqlite3_step(st);
        if (src == SQLITE_DONE) continue;
        if (src != SQLITE_ROW) {
            tv_log_err("SQL step error (%i): %s", src, sqlite3_errmsg(db));
            rc = TV_EINTERNAL1;
            break;
        }
        const size_t size = (size_t)sqlite3_column_bytes(st, 0);
        if (size == 0) continue;
        unsigned char* plain = NULL;
        size_t plainLen = 0;
        /* A value that does not open is left out, as a missing one. */
        if (run_with_buffer(unprotect_step, config, ring, sqlite3_column_blob(st, 0), size, &plain, &plainLen) != 0)
            continue;
        fn(context, i, plain, plainLen);
        wipe_free(plain, plainLen > KC_START_BUFFER ? plainLen : KC_START_BUFFER);
    }
    plat_dp_ring_free(ring);
    sqlite3_finalize(st);
    if (in_txn) sqlite3_exec(db, "COMMIT;", NULL, NULL, NULL);
    sqlite3_close(db);
    return rc;
}

tv_err_t tv_keychain_set_passwords(const tv_keychain_config* config, const tv_keychain_entry* entries, size_t count) {
    if (count == 0) return 0;
    if (!entries) return TV_EINVAL;
    /* Every entry is checked before anything is written. */
    for (size_t i = 0; i < count; ++i) {
        tv_err_t rc = check_id(entries[i].id);
        if (rc == 0) rc = check_value(entries[i].value, entries[i].size);
        if (rc != 0) return rc;
    }
    sqlite3* db = NULL;
    tv_err_t rc = setup_db(config, KC_READ_WRITE, &db);
    if (rc != 0) return rc;
    struct upsert_stmts stmts = {NULL, NULL};
    /* The key is read and the cipher keyed once for the whole batch. */
    plat_dp_ring* ring = plat_dp_ring_new();
    if (!ring) rc = TV_ENOMEM;
    for (size_t i = 0; i < count && rc == 0; ++i) {
        unsigned char* sealed = NULL;
        size_t sealedLen = 0;
        rc = run_with_buffer(protect_fn, config, ring, entries[i].value, entries[i].size, &sealed, &sealedLen);
        if (rc != 0) break;
        rc = upsert(db, &stmts, entries[i].id, sealed, sealedLen);
        wipe_free(sealed, sealedLen > KC_START_BUFFER ? sealedLen : KC_START_BUFFER);
    }
    plat_dp_ring_free(ring);
    upsert_done(&stmts);
    /* One commit for the batch: the file holds all of it or none of it,
     * also when the program dies half-way (SQLite's journal). */
    rc = finish_write(db, rc);
    if (rc != 0) tv_log_err("Error storing the passwords in db");
    return rc;
}

tv_err_t tv_keychain_set_password(const tv_keychain_config* config, const char* id, const void* value, size_t size) {
    tv_err_t rc = check_id(id);
    if (rc != 0) return rc;
    rc = check_value(value, size);
    if (rc != 0) return rc;
    unsigned char* sealed = NULL;
    size_t sealedLen = 0;
    rc = run_with_buffer(protect_fn, config, NULL, value, size, &sealed, &sealedLen);
    if (rc != 0) return rc;
    rc = tv_keychain_db_write(config, id, sealed, sealedLen);
    wipe_free(sealed, sealedLen > KC_START_BUFFER ? sealedLen : KC_START_BUFFER);
    if (rc != 0) tv_log_err("Error storing the password in db");
    return rc;
}

tv_err_t tv_keychain_remove_password(const tv_keychain_config* config, const char* id) {
    tv_err_t rc = check_id(id);
    if (rc != 0) return rc;
    rc = tv_keychain_db_delete(config, id);
    if (rc != 0) KC_DBG(1, "Error removing the password from db");
    return rc;
}

tv_err_t tv_keychain_remove_passwords(const tv_keychain_config* config, const char* const* ids, size_t count) {
    if (count == 0) return 0;
    if (!ids) return TV_EINVAL;
    for (size_t i = 0; i < count; ++i) {
        tv_err_t rc = check_id(ids[i]);
        if (rc != 0) return rc;
    }
    /* Nothing to delete from a store that does not exist, and no store is
     * made for it. */
    char path[4096];
    tv_err_t rc = tv_keychain_db_path(config, path, sizeof path);
    if (rc != 0) return rc;
    if (access(path, F_OK) != 0 && errno == ENOENT) return 0;
    sqlite3* db = NULL;
    rc = setup_db(config, KC_READ_WRITE, &db);
    if (rc != 0) return rc;
    sqlite3_stmt* st = NULL;
    if (sqlite3_prepare_v2(db, "DELETE FROM " TV_KEYCHAIN_TABLE " WHERE Id=?;", -1, &st, NULL) != SQLITE_OK) {
        tv_log_err("SQL prepare error: %s", sqlite3_errmsg(db));
        rc = TV_EINTERNAL1;
    }
    for (size_t i = 0; i < count && rc == 0; ++i) {
        sqlite3_reset(st);
        if (sqlite3_bind_text(st, 1, ids[i], -1, SQLITE_TRANSIENT) != SQLITE_OK || sqlite3_step(st) != SQLITE_DONE) {
            tv_log_err("SQL exec error: %s", sqlite3_errmsg(db));
            rc = TV_EINTERNAL1;
        }
    }
    sqlite3_finalize(st);
    /* One commit for all of them. */
    rc = finish_write(db, rc);
    if (rc != 0) tv_log_err("Error removing the passwords from db");
    return rc;
}

/* ---- buffer decryption ---- */

static void tv_openssl_log_errors(const char* step) {
    unsigned long e;
    int any = 0;
    char text[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, text, sizeof text);
        tv_log_err("%s - %s", step, text);
        any = 1;
    }
    if (!any) tv_log_err("%s - %s", step, "failed");
}

tv_err_t tv_decrypt_buffer_ex(const EVP_CIPHER* cipher, const unsigned char* key, void* out, size_t* len,
                              const void* in, size_t size, int no_padding) {
    if (!len || !cipher || !key || (!in && size > 0)) return TV_EINVAL;
    if (size == 0) {
        *len = 0;
        return 0;
    }
    if (size > (size_t)0x7fffff00) return TV_EINVAL;
    size_t need = size + (size_t)EVP_CIPHER_get_block_size(cipher);
    if (!out) {
        *len = need;
        return 0;
    }
    if (*len < need) {
        *len = need;
        KC_DBG(2, "Buffer length of %lu required", (unsigned long)need);
        return TV_EBUFFER;
    }
    ERR_clear_error();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int ok = ctx != NULL;
    int n = 0, total = 0;
    if (ok && !(ok = EVP_DecryptInit_ex(ctx, cipher, NULL, key, NULL) == 1))
        tv_openssl_log_errors("EVP_DecryptInit_ex()");
    if (ok && no_padding && !(ok = EVP_CIPHER_CTX_set_padding(ctx, 0) == 1))
        tv_openssl_log_errors("EVP_CIPHER_CTX_set_padding()");
    if (ok && !(ok = EVP_DecryptUpdate(ctx, out, &n, in, (int)size) == 1)) tv_openssl_log_errors("EVP_DecryptUpdate()");
    if (ok) {
        total = n;
        if (!(ok = EVP_DecryptFinal_ex(ctx, (unsigned char*)out + total, &n) == 1)) {
            tv_openssl_log_errors("EVP_DecryptFinal_ex()");
            total = 0;
        } else {
            total += n;
        }
    }
    if (!ok) OPENSSL_cleanse(out, need);
    if (ctx && EVP_CIPHER_CTX_reset(ctx) != 1) tv_openssl_log_errors("EVP_CIPHER_CTX_cleanup()");
    EVP_CIPHER_CTX_free(ctx);
    *len = ok ? (size_t)total : 0;
    return ok ? 0 : TV_EINTERNAL1;
}

tv_err_t tv_decrypt_buffer(const EVP_CIPHER* cipher, const unsigned char* key, void* out, size_t* len, const void* in,
                           size_t size) {
    return tv_decrypt_buffer_ex(cipher, key, out, len, in, size, 0);
}

tv_err_t tv_decrypt_buffer_nopad(const EVP_CIPHER* cipher, const unsigned char* key, void* out, size_t* len,
                                 const void* in, size_t size) {
    return tv_decrypt_buffer_ex(cipher, key, out, len, in, size, 1);
}
