// The upgrade of a pair's database file to the current schema and the read
// of the identity stored in it, both before the pair's database object
// exists. Each version step runs in one transaction with its version update,
// so a file always reports a complete version; the version 8 to 9 step copies
// the database into "_tmp.db" (explicit column lists, the copy flushed to the
// disk) and then replaces the file with it.
#include <fcntl.h>
#include <unistd.h>
#include <cinttypes>
#include <cstring>

#include <optional>
#include <vector>

#include "sqlite3_ssdb.h"
#include "sync_file_helpers.h"
#include "sync_result_codes.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_num.h"
#include "tvplatform/tv_thread.h"

namespace {

// Upgrade runs the steps from the file's version up to 17, each raising it by one. A higher number
// here needs a matching case in Run_step, because a version without a case ends in its default and
// fails the upgrade.
constexpr uint64_t CURRENT_VERSION = 18;
// The wait comes between attempts, so a database that stays busy costs at most 99 sleeps of 1000
// ms, about 99 seconds, before Get_rows gives up.
constexpr int READ_ATTEMPTS = 100;
constexpr uint32_t READ_BUSY_SLEEP_MS = 1000;

void Default_sleep(uint32_t ms) { TV_IGNORE_RESULT(tv_sleep_ms(ms), "an interrupted sleep only shortens the wait"); }
void (*g_upgrade_sleep)(uint32_t) = Default_sleep;

using Row = std::vector<std::optional<std::string>>;

// Any status other than TV_OK counts as absent, so a path that cannot be examined is treated like
// a missing file.
bool File_exists(const std::string& path) {
    tv_stat st{};
    return tv_file_stat(path.c_str(), &st, 0) == TV_OK;
}

// Flushes a file or a directory's entries to the disk.
bool Make_durable(const std::string& path, bool directory) {
    // A directory can only be opened for reading, and O_DIRECTORY makes the open fail when the
    // path is something else.
    const int fd = open(path.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDWR);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// The directory whose entries hold the file's name: "a.db" gives ".", "/a.db" gives "/" and
// "/x/a.db" gives "/x".
std::string Parent_dir(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// One query with sqlite3_get_table; with retry, busy answers are waited
// for up to READ_ATTEMPTS attempts in all.
bool Get_rows(sqlite3* db, const std::string& sql, std::vector<Row>& rows, std::string& error, bool retry) {
    // Cleared first, so a failed query leaves no rows of an earlier one behind. A query that
    // matches nothing succeeds with rows empty, which is why callers test the row count
    // themselves.
    rows.clear();
    for (int attempt = 1;; ++attempt) {
        char** table = nullptr;
        int nrows = 0;
        int ncols = 0;
        char* message = nullptr;
        const int rc = sqlite3_get_table(db, sql.c_str(), &table, &nrows, &ncols, &message);
        if (rc == SQLITE_OK) {
            sqlite3_free(message);
            // The first ncols entries of the table are the column names, so data starts at row 1.
            // With 5 columns, the first value of the first row is table[5].
            for (int r = 1; r <= nrows; ++r) {
                Row row;
                for (int c = 0; c < ncols; ++c) {
                    const char* v = table[r * ncols + c];
                    // A null pointer stands for SQL NULL and stays distinct from an empty string;
                    // callers depend on the difference to detect unset values.
                    row.push_back(v ? std::optional<std::string>(v) : std::nullopt);
                }
                rows.push_back(std::move(row));
            }
            sqlite3_free_table(table);
            return true;
        }
        // The text is copied into error before the message is freed.
        error = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        sqlite3_free_table(table);
        // Only SQLITE_BUSY is worth another attempt; any other code is returned at once. Queries
        // made inside an upgrade step pass retry as false and fail on the first busy answer.
        if (!retry || rc != SQLITE_BUSY || attempt >= READ_ATTEMPTS) return false;
        g_upgrade_sleep(READ_BUSY_SLEEP_MS);
    }
}

bool Exec(sqlite3* db, const std::string& sql, std::string& error) { return Sqlite3_SSDB::Exec_sql(db, sql, error); }

// Makes a complete SQL literal, quotes included: it's becomes 'it''s'. If the allocation fails the
// result is the bare keyword NULL, so the statement built around it still parses.
std::string Quoted_literal(const std::string& text) {
    char* q = sqlite3_mprintf("%Q", text.c_str());
    std::string out = q ? q : "NULL";
    sqlite3_free(q);
    return out;
}

// Stops at the first column that fails. Columns added before it are taken back only by the
// caller's ROLLBACK, so this belongs inside a transaction.
bool Add_columns(sqlite3* db, const char* table, std::initializer_list<std::pair<const char*, const char*>> columns,
                 std::string& error) {
    for (const auto& [name, type] : columns)
        if (!Sqlite3_SSDB::Add_column(db, table, name, type, error)) return false;
    return true;
}

// Replaces the first occurrence of what in text; false when it is absent.
bool Replace_first(std::string& text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    if (at == std::string::npos) return false;
    text.replace(at, what.size(), with);
    return true;
}

// The creation text of a table with its name prefixed by "new_db." and ";".
bool Creation_text(sqlite3* db, const std::string& table, std::string& text, std::string& error) {
    std::vector<Row> rows;
    // REPLACE changes every occurrence of the table name in the stored text, not just the first.
    // The text is the one SQLite keeps in sqlite_master, so columns added later by ALTER TABLE are
    // part of it.
    if (!Get_rows(db,
                  "SELECT REPLACE(sql, '" + table + "', 'new_db." + table +
                      "') FROM sqlite_master WHERE type='table' AND name='" + table + "';",
                  rows, error, false))
        return false;
    if (rows.size() != 1 || rows[0].empty() || !rows[0][0]) {
        error = table + " not found in main database";
        return false;
    }
    // The closing semicolon lets callers append further statements and run everything as one
    // script.
    text = *rows[0][0] + ";";
    return true;
}

// The creation texts of the triggers or indexes of the main database, each
// moved into new_db; leave_out names one to skip.
bool Schema_texts(sqlite3* db, const char* type, const char* leave_out, std::string& out, std::string& error) {
    std::vector<Row> rows;
    if (!Get_rows(db, std::string("SELECT name, sql FROM sqlite_master WHERE type='") + type + "';", rows, error,
                  false))
        return false;
    for (const Row& row : rows) {
        if (row.size() != 2 || !row[0] || !row[1]) continue;  // indexes SQLite made itself have no text
        if (leave_out && *row[0] == leave_out) continue;
        std::string sql = *row[1];
        // The first occurrence is the name right after CREATE, so "CREATE INDEX i2nid ON t"
        // becomes "CREATE INDEX new_db.i2nid ON t". The table after ON stays unqualified, since
        // SQLite looks for it in the index's own database.
        Replace_first(sql, *row[0], "new_db." + *row[0]);
        out += sql + ";";
    }
    return true;
}

// Takes the handle by reference because it closes the connection and opens another. On failure db
// may be the old connection, null, or a handle whose open failed; the caller closes whatever is
// left, and sqlite3_close accepts null.
bool Copy_version_8(sqlite3*& db, const std::string& d, std::string& error) {
    const std::string t = d + "_tmp.db";
    // An interrupted attempt can leave this file behind. ATTACH would open it with its tables in
    // place, and creating them again would fail.
    if (File_exists(t)) {
        const tv_err_t rc = tv_file_delete(t.c_str());
        if (rc != TV_OK) {
            error = "Cannot delete " + t + ", err = " + std::to_string(rc);
            return false;
        }
    }
    std::string quoted;
    Sqlite3_SSDB::Sql_quote(t, quoted);
    if (!Exec(db, "ATTACH '" + quoted + "' AS new_db;", error)) return false;
    // Copy_sequence has to come last, because the inserts of the earlier copies write to the
    // sequence table it replaces. The first failure skips the rest and leaves its text in error.
    const bool copied = Sqlite3_SSDB::Copy_meta_table(db, error) && Sqlite3_SSDB::Copy_snapdb_table(db, error) &&
                        Sqlite3_SSDB::Copy_journal_table(db, error) && Sqlite3_SSDB::Copy_counters_table(db, error) &&
                        Sqlite3_SSDB::Copy_sequence(db, error);
    // Closing the connection also releases the attached copy, so SQLite has finished with both
    // files before the flush and the rename.
    sqlite3_close(db);
    db = nullptr;
    if (!copied) {
        // The old file is untouched; the partial copy goes now rather than
        // at the next attempt.
        TV_IGNORE_RESULT(tv_file_delete(t.c_str()), "best-effort removal of a temporary or stale file");
        return false;
    }
    // The copy must be on the disk before it replaces the only other copy.
    if (!Make_durable(t, false)) {
        error = "Cannot flush " + t;
        return false;
    }
    // After a failed flush or rename the temporary file stays where it is; the next attempt
    // deletes it before it attaches a new one.
    if (tv_file_rename_inherit_acl(t.c_str(), d.c_str()) != TV_OK) {
        error = "Cannot rename database file " + t + " to " + d;
        return false;
    }
    // The rename is a change to the directory's entries, so flushing the file alone does not make
    // it durable.
    Make_durable(Parent_dir(d), true);
    // The steps from 9 on must work on the new file. The new connection also starts without the
    // synchronous and journal settings that Copy_snapdb_table turned off on the old one.
    if (Open_sqlite_db(d, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, Sqlite3_SSDB::Vfs_name()) != SQLITE_OK) {
        error = "Cannot open database (" + d + "), err = " + (db ? sqlite3_errmsg(db) : "path refused");
        return false;
    }
    return true;
}

// The step from version i to i + 1 (not 8, which is a copy).
bool Run_step(sqlite3* db, uint64_t i, const std::string& checksum_type, const std::string& inode_format,
              std::string& error) {
    const char* meta = "sync_snapmeta_table";
    const char* snap = "sync_snapdb_table";
    // Runs inside the transaction Upgrade has opened. A case returns false as soon as one
    // statement fails, and the rollback there undoes what the case had already changed.
    switch (i) {
    case 1: {
        std::vector<Row> rows;
        if (!Get_rows(db, "PRAGMA table_info('sync_snapmeta_table');", rows, error, false)) {
            error = "Unable to read sync_snapmeta_table definition, err=" + error;
            return false;
        }
        // The second column of table_info is the column name. A file that already has checksum
        // needs nothing here, and adding the column again would be an error.
        for (const Row& row : rows)
            if (row.size() > 1 && row[1] && *row[1] == "checksum") return true;
        return Add_columns(db, meta, {{"inode_format", "TEXT"}, {"checksum", "TEXT"}}, error) &&
               Exec(db,
                    "UPDATE sync_snapmeta_table SET inode_format='hash', checksum=" + Quoted_literal(checksum_type) +
                        ";",
                    error);
    }
    case 2: return Add_columns(db, meta, {{"start_time", "datetime"}, {"stop_time", "datetime"}}, error);
    // The schema does not change in this step; only the stored version moves from 3 to 4.
    case 3: return true;
    case 4:
        // The DROP has no IF EXISTS, so a file without this trigger fails the step and stays at
        // version 4.
        return Exec(db,
                    "DROP TRIGGER callback_state_trigger_ondel; CREATE TRIGGER callback_state_trigger_ondel AFTER "
                    "DELETE ON sync_snapdb_table FOR EACH ROW BEGIN  SELECT callback_tobe_deleted_change(OLD.state, "
                    "OLD.c_meta_type, OLD.c_cont_size, OLD.record_id); END;",
                    error);
    case 5: {
        if (!Add_columns(db, meta, {{"scn_true_val", "INTEGER"}}, error) ||
            !Exec(db, "UPDATE sync_snapmeta_table SET scn_true_val=1;", error))
            return false;
        std::vector<Row> rows;
        // Files come with one of two index layouts. Where i2c_cont_csum_state exists it is
        // replaced by an index that leads with state; otherwise an index on state alone is
        // created.
        if (!Get_rows(db, "SELECT 1 FROM sqlite_master WHERE type='index' AND name='i2c_cont_csum_state';", rows, error,
                      false))
            return false;
        if (rows.size() == 1)
            return Sqlite3_SSDB::Drop_index(db, "i2c_cont_csum_state", error) &&
                   Exec(db, "CREATE INDEX i2state_c_cont_csum ON sync_snapdb_table(state, c_cont_csum);", error);
        return Exec(db, "CREATE INDEX i2state ON sync_snapdb_table (state);", error);
    }
    case 6:
        if (!Sqlite3_SSDB::Drop_index(db, "i2tbdel_nid_fmpath", error) ||
            !Sqlite3_SSDB::Drop_index(db, "i2tbdel_fmpath", error))
            return false;
        // The format tested is the caller's argument, not the value stored in the file. With
        // "hash" no nodeid index is made in this step.
        if (inode_format != "hash" &&
            !Exec(db, "CREATE INDEX IF NOT EXISTS i2nid ON sync_snapdb_table(nodeid);", error))
            return false;
        return Exec(db, "CREATE INDEX IF NOT EXISTS i2fmpath ON sync_snapdb_table(f_meta_path);", error);
    case 7: return Add_columns(db, meta, {{"sync_point", "INTEGER"}}, error);
    // Creates the nodeid index for every format. Step 6 may have made it already, and the copy in
    // step 8 carries it over, hence IF NOT EXISTS.
    case 9: return Exec(db, "CREATE INDEX IF NOT EXISTS i2nid ON sync_snapdb_table(nodeid);", error);
    case 10:
        // The columns have no default, so rows that exist already read NULL in all of them.
        return Add_columns(db, snap,
                           {{"c_meta_uid", "INTEGER"},
                            {"c_meta_gid", "INTEGER"},
                            {"c_meta_mtime", "INTEGER"},
                            {"c_meta_atime", "INTEGER"},
                            {"c_meta_ctime", "INTEGER"},
                            {"c_meta_xattrs", "INTEGER"},
                            {"f_meta_uid", "INTEGER"},
                            {"f_meta_gid", "INTEGER"},
                            {"f_meta_mtime", "INTEGER"},
                            {"f_meta_atime", "INTEGER"},
                            {"f_meta_ctime", "INTEGER"},
                            {"f_meta_xattrs", "INTEGER"}},
                           error);
    case 11: return Add_columns(db, meta, {{"sync_uuid", "TEXT"}}, error);
    case 12:
        // The first update stores the highest candidate_in_prog: rows with 3, 7 and 5 give 7. On
        // an empty table max yields NULL, which the second update turns into 0.
        return Add_columns(db, meta, {{"cip_true_val", "INTEGER"}}, error) &&
               Exec(db,
                    "UPDATE sync_snapmeta_table SET cip_true_val = (SELECT max(candidate_in_prog) FROM "
                    "sync_snapdb_table)",
                    error) &&
               Exec(db, "UPDATE sync_snapmeta_table SET cip_true_val = IFNULL(cip_true_val, 0)", error);
    case 13:
        return Add_columns(db, meta, {{"exclude_dirs_older_than", "INTEGER"}}, error) &&
               Exec(db, "UPDATE sync_snapmeta_table SET exclude_dirs_older_than = -1", error) &&
               Add_columns(db, snap, {{"recursive_mtime", "INTEGER"}}, error);
    case 14: return Exec(db, " CREATE TABLE sync_should_quit_table  (id INTEGER PRIMARY KEY) ;", error);
    case 15:
        return Add_columns(db, meta, {{"path_synced", "INTEGER"}, {"byte_synced", "INTEGER"}, {"filters", "TEXT"}},
                           error);
    case 16:
        return Add_columns(db, snap, {{"peer_nodeid", "INTEGER"}}, error) &&
               Exec(db, "CREATE INDEX IF NOT EXISTS i2peer_nid ON sync_snapdb_table(peer_nodeid);", error);
    case 17:
        // The rows keep NULL: their files' nanoseconds were never seen.
        return Add_columns(db, snap, {{"f_cont_mtime_ns", "INTEGER"}, {"c_cont_mtime_ns", "INTEGER"}}, error);
    default: return false;  // no step (version 0): fails with no text
    }
}

}  // namespace

// Passing null restores the default, so g_upgrade_sleep can be called without a check.
void Sqlite3_SSDB::Set_upgrade_sleep(void (*sleep)(uint32_t ms)) { g_upgrade_sleep = sleep ? sleep : Default_sleep; }

// Returns 0 with an empty version when the metadata table is absent or its version is NULL;
// Upgrade takes that as nothing to do. A failed query, or anything but one version row, gives
// SSDB_DB_ERROR.
int Sqlite3_SSDB::Read_version(sqlite3* db, const std::string& db_path, std::string& version, std::string& error) {
    version.clear();
    std::vector<Row> rows;
    // The table is looked up first because selecting from a missing table is an SQL error, which
    // could not be told apart from a real failure.
    if (!Get_rows(db, "SELECT * FROM sqlite_master WHERE type='table' AND name='sync_snapmeta_table';", rows, error,
                  true))
        return SSDB_DB_ERROR;
    if (rows.size() != 1) return 0;
    if (!Get_rows(db, "SELECT dbversion FROM sync_snapmeta_table;", rows, error, true)) return SSDB_DB_ERROR;
    if (rows.size() != 1 || rows[0].size() != 1) {
        error = "Corrupt database " + db_path;
        return SSDB_DB_ERROR;
    }
    version = rows[0][0] ? *rows[0][0] : "";
    return 0;
}

int Sqlite3_SSDB::Upgrade(const std::string& checksum_type, const std::string& inode_format, const std::string& db_path,
                          std::string& error) {
    if (Storage_mode() == SSDB_STORAGE_MEMORY) return 0;
    std::string d = db_path;
    // When the main file is absent the upgrade works on the backup instead, temporary copy and
    // rename included: for "/x/a" that is "/x/a_bck.db", copied through "/x/a_bck.db_tmp.db". With
    // neither file there is nothing to upgrade, which is success.
    if (!File_exists(d)) {
        if (!File_exists(d + "_bck.db")) return 0;
        d += "_bck.db";
    }
    sqlite3* db = nullptr;
    if (Open_sqlite_db(d, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, Vfs_name()) != SQLITE_OK) {
        error = "Cannot open database (" + d + "), err = " + (db ? sqlite3_errmsg(db) : "path refused");
        // SQLite can hand back a handle even when opening fails, and it must still be closed. The
        // message is built first because it reads from that handle.
        sqlite3_close(db);
        return SSDB_DB_ERROR;
    }
    std::string version;
    int rc = Read_version(db, d, version, error);
    if (rc != 0 || version.empty()) {
        sqlite3_close(db);
        return rc;
    }
    // "1.0" is the one version written with a decimal point and is mapped by hand; the others are
    // read as whole numbers. A negative result turns into a huge unsigned value and is refused
    // below as newer.
    const uint64_t v = version == "1.0" ? 1 : static_cast<uint64_t>(tv_atoll(version.c_str()));
    if (v > CURRENT_VERSION) {
        error = "The database (" + d + ") has a newer version (" + std::to_string(v) + ") than the application (" +
                std::to_string(CURRENT_VERSION) + ")";
        sqlite3_close(db);
        return SSDB_DB_ERROR;
    }
    // A file at version 16 runs steps 16 and 17 and ends at 18; one already at 18 skips the loop.
    // After a failure at a later step, the steps already committed remain, and the next call
    // resumes from the stored version.
    for (uint64_t i = v; i < CURRENT_VERSION; ++i) {
        // The copy runs outside a transaction because it changes the synchronous and journal
        // settings, which SQLite does not do while one is open. It needs no version update either:
        // Copy_meta_table writes '9' into the new file.
        if (i == 8) {
            if (!Copy_version_8(db, d, error)) {
                sqlite3_close(db);
                return SSDB_DB_ERROR;
            }
            continue;
        }
        if (!Exec(db, "BEGIN TRANSACTION;", error)) {
            sqlite3_close(db);
            return SSDB_DB_ERROR;
        }
        // SQLite's schema changes are transactional, so a failure in the step, the version update
        // or the commit leaves both the tables and dbversion as they were.
        if (!Run_step(db, i, checksum_type, inode_format, error) ||
            !Exec(db, "UPDATE sync_snapmeta_table set dbversion='" + std::to_string(i + 1) + "';", error) ||
            !Exec(db, "END TRANSACTION;", error)) {
            // The rollback reports into its own string, so the message of the statement that
            // failed survives in error.
            std::string ignored;
            Exec(db, "ROLLBACK TRANSACTION;", ignored);
            sqlite3_close(db);
            return SSDB_DB_ERROR;
        }
    }
    sqlite3_close(db);
    return 0;
}

// Returns 0 with all five values set, SYNC_ERR_NOTHING when no stored database exists, or
// SSDB_DB_ERROR with a text in error. The output strings are written only on success.
int Sqlite3_SSDB::Check_identity(const std::string& db_path, std::string& ldir, std::string& rhost, std::string& rdir,
                                 std::string& inode_format, std::string& checksum, std::string& error) {
    if (Storage_mode() == SSDB_STORAGE_MEMORY) return SYNC_ERR_NOTHING;
    std::string d = db_path;
    // The same choice between main file and backup as in Upgrade, so both look at the same
    // database.
    if (!File_exists(d)) {
        if (!File_exists(d + "_bck.db")) return SYNC_ERR_NOTHING;
        d += "_bck.db";
    }
    sqlite3* db = nullptr;
    if (Open_sqlite_db(d, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, Vfs_name()) != SQLITE_OK) {
        error = "Cannot open database (" + d + "), err = " + (db ? sqlite3_errmsg(db) : "path refused");
        sqlite3_close(db);
        return SSDB_DB_ERROR;
    }
    std::vector<Row> rows;
    int rc = 0;
    // Step 1 of the upgrade adds inode_format and checksum to files that lack them. On such a file
    // this query fails, so Upgrade has to run first.
    if (!Get_rows(db, "SELECT ldir, rhost, rdir, inode_format, checksum FROM sync_snapmeta_table;", rows, error,
                  true)) {
        rc = SSDB_DB_ERROR;
    } else if (rows.size() != 1 || rows[0].size() != 5 || !rows[0][0] || !rows[0][1] || !rows[0][2] || !rows[0][3] ||
               !rows[0][4]) {
        // Exactly one metadata row is expected, with none of the five values NULL. An empty string
        // is accepted.
        error = "Corrupt database " + d;
        rc = SSDB_DB_ERROR;
    } else {
        ldir = *rows[0][0];
        rhost = *rows[0][1];
        rdir = *rows[0][2];
        inode_format = *rows[0][3];
        checksum = *rows[0][4];
    }
    sqlite3_close(db);
    return rc;
}

// The new table is the old definition plus max_recid, filled from the sequence entry of
// sync_snapdb_table: a seq of 120 gives 120, and no entry gives 0. The version is the literal '9'
// instead of the old value, which makes the finished copy a complete version 9 file.
bool Sqlite3_SSDB::Copy_meta_table(sqlite3* db, std::string& error) {
    std::string text;
    if (!Creation_text(db, "sync_snapmeta_table", text, error)) return false;
    text +=
        "ALTER TABLE new_db.sync_snapmeta_table ADD COLUMN max_recid INTEGER;"
        "INSERT INTO new_db.sync_snapmeta_table (dbversion, pairname, ldir, rhost, rdir, direction, inode_format, "
        "checksum, start_time, stop_time, condition, scn_true_val, sync_point, max_recid) SELECT '9', pairname, ldir, "
        "rhost, rdir, direction, inode_format, checksum, start_time, stop_time, condition, scn_true_val, sync_point, "
        "IFNULL((SELECT seq FROM sqlite_sequence WHERE name='sync_snapdb_table'),0) FROM sync_snapmeta_table;";
    return Exec(db, text, error);
}

bool Sqlite3_SSDB::Copy_snapdb_table(sqlite3* db, std::string& error) {
    std::string table;
    if (!Creation_text(db, "sync_snapdb_table", table, error)) return false;
    // These pieces are cut out of the stored creation text, so they must match it character for
    // character, runs of spaces included. The column list below leaves the same columns out.
    static const char* const dropped[] = {
        " p_meta_type       INTEGER, p_meta_parentrid  INTEGER, p_meta_path       TEXT, p_meta_attrs      TEXT,",
        " deferred_csum     INTEGER,", " err_count         INTEGER,"};
    for (const char* definition : dropped) {
        // A version 8 file always carries the text version 8 wrote; anything
        // else is not copied, so the file stays as it is.
        if (!Replace_first(table, definition, "")) {
            error = "Unexpected definition of sync_snapdb_table in main database";
            return false;
        }
    }
    std::string triggers, indexes;
    // Both are read before anything is created in new_db. i2tbdel_deferredcsum is the one index
    // not carried over.
    if (!Schema_texts(db, "trigger", nullptr, triggers, error) ||
        !Schema_texts(db, "index", "i2tbdel_deferredcsum", indexes, error))
        return false;
    static const char* const columns =
        "record_id, nodeid, peer_rid, state, version, c_meta_type, c_meta_parentrid, c_meta_path, c_meta_attrs, "
        "c_cont_size, c_cont_csum, c_cont_mtime, c_cont_timestamp, p_cont_size, p_cont_csum, p_cont_mtime, "
        "p_cont_timestamp, f_meta_type, f_meta_parentrid, f_meta_path, f_meta_attrs, f_cont_size, f_cont_csum, "
        "f_cont_mtime, f_cont_timestamp, pcr_reqno, pp_cont_size, pp_cont_csum, pp_cont_mtime, pp_cont_timestamp, "
        "tobe_deleted, scn_not_visited, candidate_in_prog, scn_required, meta_lastreq_no, meta_lastresp_no, "
        "commit_version, peer_commit_version, message";
    // Both sides name their columns, so no two columns can trade values
    // whatever order the old table has them in.
    const std::string text = "PRAGMA synchronous = OFF;PRAGMA journal_mode = OFF;" + table +
                             "INSERT INTO new_db.sync_snapdb_table (" + columns + ") SELECT " + columns +
                             " FROM sync_snapdb_table;" + triggers + indexes;
    // Rows go in before the triggers and indexes exist, so no trigger fires during the copy and
    // each index is built once over the full table. With journal and synchronous off a crash can
    // ruin the copy, which is acceptable because the old file is replaced only after Make_durable
    // succeeds.
    return Exec(db, text, error);
}

// SELECT * is enough here: the new table is created from the old one's own text, so the columns
// stand in the same order on both sides.
bool Sqlite3_SSDB::Copy_journal_table(sqlite3* db, std::string& error) {
    std::string text;
    if (!Creation_text(db, "sync_snapdb_journal", text, error)) return false;
    return Exec(db, text + "INSERT INTO new_db.sync_snapdb_journal SELECT * FROM sync_snapdb_journal;", error);
}

// Copied by position like the journal, again relying on both tables sharing one definition.
bool Sqlite3_SSDB::Copy_counters_table(sqlite3* db, std::string& error) {
    std::string text;
    if (!Creation_text(db, "sync_snap_counters_table", text, error)) return false;
    return Exec(db, text + "INSERT INTO new_db.sync_snap_counters_table SELECT * FROM sync_snap_counters_table;",
                error);
}

// SQLite creates sqlite_sequence only once a database has an AUTOINCREMENT table, so this works
// only after Copy_snapdb_table. If the old mark is 500 but the highest remaining record_id is 480,
// the copy alone would leave 480; restoring 500 keeps 481 to 500 from being given out again.
bool Sqlite3_SSDB::Copy_sequence(sqlite3* db, std::string& error) {
    // The copies above already made entries for the tables they filled; the
    // old high-water marks replace them rather than sit beside them.
    return Exec(db,
                "DELETE FROM new_db.sqlite_sequence; INSERT INTO new_db.sqlite_sequence SELECT * FROM sqlite_sequence;",
                error);
}
