// The snapshot database object: construction, where the pair's file lives,
// opening in the three storage modes with the checks of an existing file and
// the meta row, closing with the save of an in-memory database, the page
// copy between file and memory, the connection settings and the record-id
// allocator.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "sqlite3_ssdb.h"
#include "sync_config.h"
#include "sync_file_helpers.h"
#include "sync_result_codes.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_num.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_thread.h"

namespace {

int g_storage_mode = SSDB_STORAGE_DISK;

std::string& Vfs_name_storage() {
    static std::string name;
    return name;
}

bool File_exists(const std::string& path) {
    tv_stat st{};
    return tv_file_stat(path.c_str(), &st, 0) == TV_OK;
}

// Flushes a file (or a directory's entries) to the disk; best effort.
void Make_durable(const std::string& path) {
    tv_handle h;
    TV_IGNORE_RESULT(tv_handle_init(&h), "fails only for a null argument, never passed here");
    if (tv_file_open_read(path.c_str(), &h) != TV_OK) return;
    TV_IGNORE_RESULT(tv_file_flush(&h), "a log file's flush error has no one left to be told");
    TV_IGNORE_RESULT(tv_handle_close(&h), "closing a handle only read from, or on clean-up: nothing to recover");
}

std::string Parent_dir(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int Open_sqlite_db(const std::string& path, sqlite3** db, int flags, const std::string& vfs_name) {
    *db = nullptr;
    // Paths of the engine fit its path buffers; a longer one is refused
    // rather than cut to a different file.
    if (path.size() >= TV_PATH_MAX) {
        tv_log_err("Open_sqlite_db: path of %zu bytes is too long to open: %.64s...", path.size(), path.c_str());
        return SQLITE_CANTOPEN;
    }
    // No connection of the engine is ever used by two threads at once: the
    // store's connection only under the store's mutex (the cache's
    // write-back and the SQL functions included), the upgrade's and the
    // close's copies within one call on one thread. SQLite's own
    // per-connection mutex would only be taken again on every step, bind
    // and column read.
    return sqlite3_open_v2(path.c_str(), db, flags | SQLITE_OPEN_NOMUTEX,
                           vfs_name.empty() ? nullptr : vfs_name.c_str());
}

void Sqlite3_SSDB::Set_storage(int mode, const std::string& vfs_name) {
    g_storage_mode = mode;
    Vfs_name_storage() = vfs_name;
}

namespace {
// SQLite's memory statistics take one process-wide mutex on every allocation
// and free; nothing in the process reads them (no status query, no heap
// limit), so they are turned off. This runs while the program's statics are
// built, before main and any thread, so before SQLite is first initialised;
// if something had initialised it already, SQLite refuses the change
// (SQLITE_MISUSE) and keeps the statistics, which is only slower.
[[maybe_unused]] const int g_memstatus_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// The configuration (in the floor, below this stage) tells the store its
// storage choice through this setter, installed whenever the store is linked.
[[maybe_unused]] const Sync_storage_setter g_setter_before = Set_sync_storage_setter(&Sqlite3_SSDB::Set_storage);
}  // namespace

int Sqlite3_SSDB::Storage_mode() { return g_storage_mode; }

const std::string& Sqlite3_SSDB::Vfs_name() { return Vfs_name_storage(); }

struct Sqlite3_SSDB::Snapmeta_row {
    std::string direction;
    std::string pairname;
    int64_t scn_true_val = 0;
    int64_t cip_true_val = 0;
    int64_t max_recid = 0;
    int64_t exclude_dirs_older_than = 0;
    uint64_t path_synced = 0;
    uint64_t byte_synced = 0;
    std::string filters;
    bool synced_values_valid = false;
};

Sqlite3_SSDB::Sqlite3_SSDB(const std::string& pair_name, const std::string& pairname, const std::string& local_dir,
                           const std::string& private_dir_name, const std::string& host, const std::string& remote_dir,
                           const std::string& direction, const std::string& checksum_type,
                           const std::string& db_sync_on, const std::string& local_db_dir, bool dedup,
                           tv_list* filter_list, Error_handler* error_handler, int64_t exclude_dirs_older_than)
    : db_path_(
          Sync_canonical_path((local_db_dir.empty() ? local_dir : local_db_dir) + "/" + private_dir_name + "/snap.db")),
      logger_(std::make_unique<Sync_logger>("SQLT3/" + pair_name)),
      pairname_(pairname),
      local_dir_(local_dir),
      remote_dir_(remote_dir),
      host_(host),
      direction_(direction),
      checksum_type_(checksum_type),
      db_sync_on_(db_sync_on),
      dedup_(dedup),
      local_db_dir_(local_db_dir),
      error_handler_(error_handler),
      exclude_dirs_older_than_(exclude_dirs_older_than),
      filter_list_(filter_list),
      sleep_([](uint32_t ms) { TV_IGNORE_RESULT(tv_sleep_ms(ms), "an interrupted sleep only shortens the wait"); }) {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "DB file is (" << db_path_ << ")";
    TV_IGNORE_RESULT(tv_mutex_init(&mutex_), "a default mutex initialises without failure on this platform");
    for (tv_histogram& h : histograms_) h.usec_resolution = 100;
    cache_ = std::make_unique<Sync_cache>(pair_name, this);
}

Sqlite3_SSDB::~Sqlite3_SSDB() {
    TV_IGNORE_RESULT(Close(), "tear-down: nothing is left to do if it fails");
    TV_IGNORE_RESULT(tv_mutex_destroy(&mutex_), "tear-down: nothing is left to do if it fails");
    Log_access_times();
}

void Sqlite3_SSDB::Zero_counters() {
    callback_path_deltas_.fill(0);
    callback_byte_deltas_.fill(0);
    path_counts_.fill(0);
    byte_counts_.fill(0);
}

int Sqlite3_SSDB::Open() {
    Scoped_mutex hold(Lock_target());
    return Open_locked();
}

int Sqlite3_SSDB::Find_sync_table_row(void* data, int columns, char** values, char** names) {
    bool* found = static_cast<bool*>(data);
    for (int i = 0; i < columns; ++i) {
        if (!values || !names || !found || !values[i] || !names[i]) continue;
        if (std::strcmp(names[i], "tbl_name") == 0 && std::strcmp(values[i], "sync_snapdb_table") == 0) {
            *found = true;
            break;
        }
    }
    return EXEC_CALLBACK_GO_ON;
}

int Sqlite3_SSDB::Read_snapmeta_row(void* data, int columns, char** values, char** names) {
    static const char* const expected[] = {
        "direction",   "pairname",    "scn_true_val", "cip_true_val", "max_recid", "exclude_dirs_older_than",
        "path_synced", "byte_synced", "filters",      "condition"};
    auto* row = static_cast<Snapmeta_row*>(data);
    if (!row || !values || !names || columns != 10) return EXEC_CALLBACK_STOP;
    for (int i = 0; i < 10; ++i)
        if (!names[i] || std::strcmp(names[i], expected[i]) != 0) return EXEC_CALLBACK_STOP;
    for (int i : {0, 1, 2, 3, 4, 5, 9})
        if (!values[i]) return EXEC_CALLBACK_STOP;
    const int synced_set = (values[6] ? 1 : 0) + (values[7] ? 1 : 0) + (values[8] ? 1 : 0);
    if (synced_set != 0 && synced_set != 3) return EXEC_CALLBACK_STOP;
    row->direction = values[0];
    row->pairname = values[1];
    row->scn_true_val = tv_atoll(values[2]);
    row->cip_true_val = tv_atoll(values[3]);
    row->max_recid = tv_atoll(values[4]);
    row->exclude_dirs_older_than = tv_atoll(values[5]);
    if (synced_set == 0) {
        row->synced_values_valid = false;
    } else {
        row->path_synced = std::strtoull(values[6], nullptr, 10);
        row->byte_synced = std::strtoull(values[7], nullptr, 10);
        row->filters = values[8];
        row->synced_values_valid = std::strcmp(values[9], "stopped") == 0;
    }
    return EXEC_CALLBACK_GO_ON;
}

int Sqlite3_SSDB::Create_snapshot() {
    if (!Create_tables() || !Create_triggers() || !Create_indices()) return SSDB_DB_ERROR;
    // Texts from the pair's configuration are quoted as SQL literals.
    std::string pairname, ldir, rhost, rdir, direction, checksum;
    Sql_quote(pairname_, pairname);
    Sql_quote(local_dir_, ldir);
    Sql_quote(host_, rhost);
    Sql_quote(remote_dir_, rdir);
    Sql_quote(direction_, direction);
    Sql_quote(checksum_type_, checksum);
    text_.str("");
    text_ << "INSERT INTO "
          << "sync_snapmeta_table"
          << " "
          << "(dbversion, pairname, ldir, rhost, rdir, direction, inode_format, checksum, start_time, stop_time, "
             "condition, scn_true_val, sync_point, max_recid, sync_uuid, cip_true_val, exclude_dirs_older_than)"
          << " VALUES ("
          << " '" << SCHEMA_VERSION << "',"
          << " '" << pairname << "',"
          << " '" << ldir << "',"
          << " '" << rhost << "',"
          << " '" << rdir << "',"
          << " '" << direction << "',"
          << " 'hash',"
          << " '" << checksum << "',"
          << " CURRENT_TIMESTAMP,"
          << " CURRENT_TIMESTAMP,"
          << " 'starting'," << scan_value_ << ","
          << "'NULL'"
          << "," << 0 << ","
          << "0," << candidate_value_ << "," << exclude_dirs_older_than_ << ");";
    if (Execute_sqlite3_cmd_nb(text_.str(), nullptr, nullptr) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error inserting sync metadata";
        return SSDB_DB_ERROR;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Insert sync metadata success";
    synced_values_valid_ = false;
    return 0;
}

int Sqlite3_SSDB::Open_locked() {
    open_succeeded_ = false;
    const int mode = Storage_mode();
    const std::string& d = db_path_;
    const std::string b = d + "_bck.db";
    bool exists = File_exists(d);

    // An interrupted save leaves "_bck.db": alone it is the newest complete
    // copy; beside the database it is a save that did not finish.
    if (File_exists(b)) {
        if (!exists) {
            if (tv_file_rename_inherit_acl(b.c_str(), d.c_str()) != TV_OK) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cannot rename database file " << b << " to " << d;
                Notify(SSDB_RENAME_FAILED, "Database file " + b + " cannot be renamed" + " to " + d + ".");
                return SSDB_RENAME_FAILED;
            }
            exists = true;
        } else if (tv_file_delete(b.c_str()) != TV_OK) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cannot delete database file " << b;
            Notify(SSDB_DELETE_FAILED, "Database file " + b + " cannot be deleted.");
            return SSDB_DELETE_FAILED;
        }
    }

    // Kept transaction statements belong to the connection they were made on.
    Finalize_transaction_statements();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    sqlite3* file_db = nullptr;
    if (mode == SSDB_STORAGE_DISK || mode == SSDB_STORAGE_LMS) {
        if (Open_sqlite_db(d, &file_db, flags, Vfs_name()) != SQLITE_OK) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "Cannot open database [" << d << "], err = " << (file_db ? sqlite3_errmsg(file_db) : "path refused");
            sqlite3_close(file_db);
            Notify(SSDB_OPEN_FAILED, "Check DB " + d + " It cannot be opened.");
            return SSDB_OPEN_FAILED;
        }
        db_ = file_db;
    }
    if (mode == SSDB_STORAGE_MEMORY || mode == SSDB_STORAGE_LMS) {
        sqlite3* memory_db = nullptr;
        if (Open_sqlite_db(":memory:", &memory_db, flags, "") != SQLITE_OK) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "Cannot open in-memory database, err = " << (memory_db ? sqlite3_errmsg(memory_db) : "");
            sqlite3_close(memory_db);
            if (mode == SSDB_STORAGE_LMS) {
                sqlite3_close(file_db);
                db_ = nullptr;
            }
            Notify(SSDB_OPEN_FAILED, "Check in-memory DB. It cannot be opened.");
            return SSDB_OPEN_FAILED;
        }
        if (mode == SSDB_STORAGE_LMS) {
            const int rc = Backup(file_db, d, memory_db, ":memory:", true);
            if (rc != 0) {
                sqlite3_close(memory_db);
                return rc;
            }
            sqlite3_close(file_db);
        } else {
            exists = false;
        }
        db_ = memory_db;
    }

    bool found = false;
    if (Execute_sqlite3_cmd_nb("SELECT * FROM sqlite_master WHERE type='table';", Find_sync_table_row, &found) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error reading sqlite_master";
        return SSDB_DB_ERROR;
    }
    if (exists && found) {
        for (const char* table : {"sync_snapmeta_table", "sync_snapdb_table", "sync_snapdb_journal"}) {
            if (Table_exists(table) == 0) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error: check DB, some tables don't exist.";
                sqlite3_close(db_);
                db_ = nullptr;
                Notify(SSDB_TABLES_MISSING, "Check DB " + d + " Some tables missing.");
                return SSDB_TABLES_MISSING;
            }
        }
    } else if (exists) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "DB existed but sync table missing";
        sqlite3_close(db_);
        db_ = nullptr;
        Notify(SSDB_TABLES_MISSING, "Check DB " + d + " Sync table is missing.");
        return SSDB_TABLES_MISSING;
    }

    // The journal mode and the syncs are set before anything is written: a
    // new snapshot is then made in the write-ahead log like every later
    // change, with one sync at its commit, not with a rollback journal's
    // syncs and then a switch of modes.
    Apply_pragmas(Db_sync_on(db_sync_on_), false, MIN_CACHE_SIZE);
    if (!found) {
        // A new snapshot is made in one transaction, the index every open
        // ensures included: a crash leaves no half-made file.
        if (Execute_sqlite3_cmd_nb("BEGIN TRANSACTION;", nullptr, nullptr) != 0) return SSDB_DB_ERROR;
        const int made = Create_snapshot() == 0 && Ensure_journal_index() ? 0 : SSDB_DB_ERROR;
        if (made != 0 || Execute_sqlite3_cmd_nb("COMMIT TRANSACTION;", nullptr, nullptr) != 0) {
            if (!sqlite3_get_autocommit(db_))
                TV_IGNORE_RESULT(Execute_sqlite3_cmd_nb("ROLLBACK TRANSACTION;", nullptr, nullptr),
                                 "the open fails either way; a rollback that fails leaves nothing committed");
            return SSDB_DB_ERROR;
        }
    } else {
        if (dedup_ && !Ensure_dedup_index()) return SSDB_DB_ERROR;
        Snapmeta_row row;
        if (Execute_sqlite3_cmd_nb("SELECT direction, pairname, scn_true_val, cip_true_val, max_recid, "
                                   "exclude_dirs_older_than, path_synced, byte_synced, filters, condition FROM "
                                   "sync_snapmeta_table;",
                                   Read_snapmeta_row, &row) != 0 ||
            row.direction.empty()) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cannot read direction/name of sync file-system snapshot";
            return SSDB_DB_ERROR;
        }
        if (row.direction != direction_ || row.pairname != pairname_) {
            const std::string text = "Cannot use '" + row.direction + "/" + row.pairname +
                                     "' file-system snapshot for '" + direction_ + "/" + pairname_ + "' sync";
            Notify(SSDB_DB_ERROR, text);
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << text;
            return SSDB_DB_ERROR;
        }
        if ((row.exclude_dirs_older_than < 0) != (exclude_dirs_older_than_ < 0)) {
            const std::string text = "Cannot change exclude-dirs-older-than mode";
            Notify(SSDB_DB_ERROR, text);
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << text;
            return SSDB_DB_ERROR;
        }
        scan_value_ = static_cast<uint64_t>(row.scn_true_val) + 1;
        candidate_value_ = static_cast<uint64_t>(row.cip_true_val) + 1;
        next_record_id_ = static_cast<uint64_t>(row.max_recid) + 1;
        reserved_limit_ = static_cast<uint64_t>(row.max_recid);
        synced_values_valid_ = row.synced_values_valid;
        stored_path_synced_ = row.path_synced;
        stored_byte_synced_ = row.byte_synced;
        stored_filters_ = row.filters;
        text_.str("");
        text_ << "UPDATE "
              << "sync_snapmeta_table"
              << " SET start_time = CURRENT_TIMESTAMP,"
              << " scn_true_val = " << scan_value_ << ","
              << " cip_true_val = " << candidate_value_ << ","
              << " exclude_dirs_older_than = " << exclude_dirs_older_than_ << ","
              << " stop_time = CURRENT_TIMESTAMP, condition = 'starting';";
        if (Execute_sqlite3_cmd_nb(text_.str(), nullptr, nullptr) != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error updating sync metadata condition";
            return SSDB_DB_ERROR;
        }
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Update sync metadata success";
    }

    // A new snapshot has made its journal index already.
    if (!Create_functions() || (found && !Ensure_journal_index())) return SSDB_DB_ERROR;
    // A write inside a commit group is a savepoint, and SQLite keeps the
    // pages it changes in a sub-journal. On disk that sub-journal, once it
    // has spilled, costs two pwrite calls per page for every record placed
    // in the rest of the group; in memory it is a copy, emptied when each
    // savepoint is released. The database file and its journal are the
    // same either way.
    if (Execute_sqlite3_cmd_nb("PRAGMA temp_store = MEMORY", nullptr, nullptr) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error on PRAGMA temp_store";
    if (Prepare_statements() != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error preparing SQL statements";
        return SSDB_DB_ERROR;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Open DB success";
    open_succeeded_ = true;
    return 0;
}

int Sqlite3_SSDB::Close() {
    Scoped_mutex hold(Lock_target());
    return Close_locked();
}

int Sqlite3_SSDB::Close_locked() {
    cache_->Clear();
    if (db_) Store_max_recid();
    if (Storage_mode() != SSDB_STORAGE_LMS || !db_ || !open_succeeded_) {
        open_succeeded_ = false;
        Finalize_statements();
        return 0;
    }
    // A failed save keeps the connection, so the next close tries again.
    const std::string& d = db_path_;
    const std::string b = d + "_bck.db";
    sqlite3* backup_db = nullptr;
    if (Open_sqlite_db(b, &backup_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, Vfs_name()) != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Cannot open database [" << b << "], err = " << (backup_db ? sqlite3_errmsg(backup_db) : "path refused");
        sqlite3_close(backup_db);
        Notify(SSDB_OPEN_FAILED, "Check DB " + b + ". It cannot be opened.");
        return SSDB_OPEN_FAILED;
    }
    const int rc = Backup(db_, ":memory:", backup_db, d, false);
    sqlite3_close(backup_db);
    if (rc != 0) return rc;
    // The complete copy reaches the disk before it replaces the database.
    Make_durable(b);
    if (File_exists(d) && tv_file_delete(d.c_str()) != TV_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cannot delete database file " << d;
        Notify(SSDB_DELETE_FAILED, "Database file " + d + " cannot be deleted.");
        return SSDB_DELETE_FAILED;
    }
    // Companions of the old file would be applied to the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string companion = d + suffix;
        if (File_exists(companion) && tv_file_delete(companion.c_str()) != TV_OK) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cannot delete journal database file " << companion;
            Notify(SSDB_DELETE_FAILED, "Database journal file " + companion + " cannot be deleted.");
            return SSDB_DELETE_FAILED;
        }
    }
    if (tv_file_rename_inherit_acl(b.c_str(), d.c_str()) != TV_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cannot rename database file " << b << " to " << d;
        Notify(SSDB_RENAME_FAILED, "Database file " + b + " cannot be renamed" + " to " + d + ".");
        return SSDB_RENAME_FAILED;
    }
    Make_durable(Parent_dir(d));
    open_succeeded_ = false;
    Finalize_statements();
    return 0;
}

int Sqlite3_SSDB::Backup(sqlite3* source, const std::string& source_name, sqlite3* destination,
                         const std::string& destination_name, bool loading) {
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL)
        << "Starting backup from " << source_name << " to " << destination_name << " ...";
    bool failed = false;
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
    if (!backup) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cannot create backup object, err = " << sqlite3_errmsg(destination);
        failed = true;
    } else {
        int rc = SQLITE_OK;
        // A file another process holds is waited for, but not for ever.
        for (int attempts = 0;; ++attempts) {
            rc = sqlite3_backup_step(backup, -1);
            if (rc == SQLITE_OK) continue;
            if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
            if (attempts >= BACKUP_RETRY_LIMIT) break;
            sleep_(BACKUP_SLEEP_MS);
        }
        if (rc != SQLITE_DONE) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failure in sqlite3_backup_step, err = " << rc;
            failed = true;
        }
        const int finish = sqlite3_backup_finish(backup);
        if (finish != SQLITE_OK) {
            if (!failed) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cannot release backup object, err = " << finish;
            failed = true;
        }
    }
    if (!failed) {
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Backup succeeded";
        return 0;
    }
    if (loading) {
        Notify(SSDB_LOAD_FAILED, "Check DB " + source_name + ". It cannot be loaded.");
        return SSDB_LOAD_FAILED;
    }
    Notify(SSDB_SAVE_FAILED, "Check DB " + destination_name + ". It cannot be saved.");
    return SSDB_SAVE_FAILED;
}

void Sqlite3_SSDB::Set_pragmas(bool synchronous_on, bool journal_off, int32_t cache_size) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return;
    Apply_pragmas(synchronous_on, journal_off, cache_size);
}

void Sqlite3_SSDB::Apply_pragmas(bool synchronous_on, bool journal_off, int32_t cache_size) {
    pragma_synchronous_on_ = synchronous_on;
    pragma_journal_off_ = journal_off;
    pragma_cache_size_ = cache_size;
    if (cache_size > MIN_CACHE_SIZE) {
        if (Execute_sqlite3_cmd_nb("PRAGMA page_size = 4096", nullptr, nullptr) != 0)
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error on PRAGMA page_size";
        if (Execute_sqlite3_cmd_nb("PRAGMA cache_size = " + std::to_string(cache_size), nullptr, nullptr) != 0)
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error on PRAGMA cache_size";
    } else if (Execute_sqlite3_cmd_nb("PRAGMA cache_size=16000", nullptr, nullptr) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "SQL error setting cache_size to 16,000";
    }
    // Without a journal or below NORMAL a crash can corrupt the snapshot, so
    // those requests are logged and the safe settings kept.
    if (synchronous_on) {
        if (Execute_sqlite3_cmd_nb("PRAGMA synchronous = ON", nullptr, nullptr) != 0)
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error on PRAGMA synchronous on";
    } else {
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Synchronous writes stay at NORMAL; OFF is not used";
        if (Execute_sqlite3_cmd_nb("PRAGMA synchronous = NORMAL", nullptr, nullptr) != 0)
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error on PRAGMA synchronous off";
    }
    if (journal_off) SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Journal mode stays WAL; OFF is not used";
    if (Execute_sqlite3_cmd_nb("PRAGMA journal_mode = WAL", nullptr, nullptr) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error on PRAGMA journal on";
}

bool Sqlite3_SSDB::Next_record_id(uint64_t& id) {
    if (next_record_id_ > reserved_limit_) {
        // The block is stored before any of its ids is handed out, so ids
        // never repeat after a crash.
        if (Step_statement(statements_[STMT_UPDATE_MAX_RECID], S_UPDATE, nullptr) != 0) return false;
        reserved_limit_ += RECID_BLOCK;
    }
    id = next_record_id_++;
    return true;
}

bool Sqlite3_SSDB::Store_max_recid() {
    if (next_record_id_ > reserved_limit_) return true;
    std::string error;
    if (!Exec_sql(db_, "UPDATE sync_snapmeta_table SET max_recid=" + std::to_string(next_record_id_ - 1), error)) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to update max_recid. Err: " << error;
        return false;
    }
    return true;
}
