// The SQLite snapshot database of one sync pair: where the file lives, the
// three storage modes (the file itself, a file loaded into memory and saved
// back at close, memory only), opening with its schema and meta-row checks,
// closing, the execution layer with its busy policy and statistics, the
// prepared statement set, the state counters, and the clean-up at start.
//
// Thread rule: one mutex (not recursive) serialises every operation and the
// write-back cache; the SQL functions SQLite calls inside a statement run
// under it on the statement's thread. Release_record and Should_quit take no
// lock themselves (Should_quit is one locked command); Open, Close and the
// clean-up call the unlocked helpers, never another locked operation. The
// process-wide storage mode and VFS name are set while the configuration
// loads, before any pair starts.
#pragma once

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error_handler.h"
#include "ssdb.h"
#include "sync_cache.h"
#include "sync_logger.h"
#include "tvplatform/tv_filter.h"
#include "tvplatform/tv_latency.h"
#include "tvplatform/tv_mutex.h"

// Opens a database file the way the engine does: "/" separators kept, a path
// of TV_PATH_MAX bytes or more refused with SQLITE_CANTOPEN and a log
// line; an empty VFS name means SQLite's default. The connection has no mutex
// of its own (SQLITE_OPEN_NOMUTEX): one thread at a time uses it. *db may be
// set even when the open fails; the caller closes it.
[[nodiscard]] int Open_sqlite_db(const std::string& path, sqlite3** db, int flags, const std::string& vfs_name);

// What an execution does with result rows; also names its log lines and
// picks its access-time histogram.
enum Cmd_type : uint32_t {
    S_CREATE = 0,
    S_INSERT = 1,
    S_UPDATE = 2,
    S_CHILD_DIRS_CONFLICT = 3,
    S_DELETE = 4,
    S_GENERIC = 5,
    S_SELECT_SDRLIST = 6,
    S_SELECT_CHILD_IDS = 7,
    S_SELECT_CHILD_NAMES = 8,
    S_SELECT_JOURNAL = 9,
    S_JOURNAL_PRUNE = 10,
    S_JOURNAL_COMMIT = 11,
    S_SELECT_RECORD_IDS = 12,
    S_SELECT_CURRENT_METAPATHS = 13,
    S_SELECT_NODE_IDS = 14,
    S_SELECT_SYNC_POINT = 15,
    S_SELECT_FIRST_RECORD = 16,
    S_SELECT_ROW_CHANGES = 17,
    S_SELECT_VERSIONS = 18,
};
std::ostream& Print_cmd_type(std::ostream& out, uint32_t kind);

// What the executors and their result handlers return: the statement ran (and
// its rows, if any, were taken), it ran and gave no rows, or it failed.
enum Exec_result : int { EXEC_OK = 0, EXEC_NO_ROWS = 1, EXEC_FAILED = 2 };
// What a row callback of sqlite3_exec answers: take the next row, or stop
// (the statement then fails with SQLITE_ABORT).
enum Exec_callback_answer : int { EXEC_CALLBACK_GO_ON = 0, EXEC_CALLBACK_STOP = 1 };

// Output containers of the executors, by kind: Sdr_list (S_SELECT_SDRLIST),
// Id_list (S_SELECT_RECORD_IDS, S_SELECT_NODE_IDS, S_SELECT_CHILD_IDS),
// Text_list (S_SELECT_CURRENT_METAPATHS, S_SELECT_CHILD_NAMES).
using Sync_point_list = std::deque<std::pair<std::string, uint64_t>>;  // S_SELECT_SYNC_POINT
// S_SELECT_FIRST_RECORD: the first row goes into record; found says there
// was one, rows how many there were. The record is reset before the row is
// copied, as a fresh read.
// With columns set the statement selects those table columns, in that
// order, and only they are copied.
struct First_record {
    Sdr* record = nullptr;
    bool found = false;
    size_t rows = 0;
    const std::vector<int>* columns = nullptr;
};
// S_SELECT_ROW_CHANGES: the columns of the row that an update of record
// would change (Sdr bits); found says there was a row.
struct Row_changes {
    const Sdr* record = nullptr;
    uint64_t mask = 0;
    bool found = false;
};
// S_SELECT_VERSIONS: the first row's fields of Sdr_versions; found says there
// was a row.
struct First_versions {
    Sdr_versions* versions = nullptr;
    bool found = false;
};

// Storage modes of snapshot databases.
enum Ssdb_storage : int { SSDB_STORAGE_DISK = 0, SSDB_STORAGE_LMS = 1, SSDB_STORAGE_MEMORY = 2 };

class Sqlite3_SSDB : public SSDB {
public:
    // Busy policy: a busy answer is followed by a sleep of BUSY_SLEEP_MS; an
    // execution gives up after BUSY_RETRY_LIMIT retries (so at most 101
    // attempts).
    static constexpr uint32_t BUSY_SLEEP_MS = 1000;
    static constexpr int BUSY_RETRY_LIMIT = 100;
    // A page copy between a file and memory that stays busy or locked backs
    // off BACKUP_SLEEP_MS per attempt and gives up after this many attempts.
    static constexpr uint32_t BACKUP_SLEEP_MS = 100;
    static constexpr int BACKUP_RETRY_LIMIT = 300;
    // Page cache below which no configuration goes.
    static constexpr int32_t MIN_CACHE_SIZE = 16000;
    // The record-id block reserved in max_recid at a time.
    static constexpr uint64_t RECID_BLOCK = 10000;
    static constexpr int STATE_COUNT = 25;
    static constexpr const char* SCHEMA_VERSION = "18";

    Sqlite3_SSDB(const std::string& pair_name, const std::string& pairname, const std::string& local_dir,
                 const std::string& private_dir_name, const std::string& host, const std::string& remote_dir,
                 const std::string& direction, const std::string& checksum_type, const std::string& db_sync_on,
                 const std::string& local_db_dir, bool dedup, tv_list* filter_list, Error_handler* error_handler,
                 int64_t exclude_dirs_older_than);
    ~Sqlite3_SSDB() override;
    Sqlite3_SSDB(const Sqlite3_SSDB&) = delete;
    Sqlite3_SSDB& operator=(const Sqlite3_SSDB&) = delete;

    // Process-wide: mode 0 Disk, 1 LMS, 2 Memory; the VFS of database files.
    static void Set_storage(int mode, const std::string& vfs_name);
    static int Storage_mode();
    static const std::string& Vfs_name();
    // The one rule for the engine parameter "db_sync_on": on unless "0"
    // (never given counts as on).
    static bool Db_sync_on(const std::string& text) { return text != "0"; }

    // Slots of SSDB.
    [[nodiscard]] int Open() override;
    [[nodiscard]] int Close() override;
    [[nodiscard]] int Read_journal(Snap_journal& journal) override;
    [[nodiscard]] int Cleanup_db() override;
    void Record_condition(int condition) override;
    void Record_counters() override;
    [[nodiscard]] int Read_counters(Snap_counters& totals) override;
    [[nodiscard]] int Execute_generic_cmd(const std::string& sql, std::string& out) override;
    void Set_pragmas(bool synchronous_on, bool journal_off, int32_t cache_size) override;
    void Log_counters() override;
    [[nodiscard]] int Get_synchronization_point(std::string& uuid, uint64_t& point) override;
    [[nodiscard]] int Set_synchronization_point(const std::string& uuid, uint64_t point) override;
    void Release_record(Sdr* record) override;
    [[nodiscard]] int Store_scan_value() override;
    bool Should_quit() override;

    // Queries (slots 7 to 17 and 35).
    [[nodiscard]] int Select_record(uint64_t node_id, Sdr& out, int selector) override;
    [[nodiscard]] int Select_record_ids(uint64_t node_id, uint64_t& out, int selector) override;
    [[nodiscard]] int Select_record_by_fs_path(const std::string& path, Sdr& out) override;
    [[nodiscard]] int Select_scan_fields_by_fs_path(const std::string& path, Sdr& out) override;
    [[nodiscard]] int Select_record_id_by_fs_path(const std::string& path, uint64_t& out) override;
    [[nodiscard]] int Select_node_id_by_fs_path(const std::string& path, uint64_t& out) override;
    [[nodiscard]] int Select_record(uint64_t id, int local, Sdr& out) override;
    [[nodiscard]] int Select_record_versions(uint64_t id, Sdr_versions& out) override;
    [[nodiscard]] int Select_current_path_by_cksum(const std::string& checksum, std::string& out) override;
    [[nodiscard]] int Select_records(int flag, Sdr_list& out) override;
    [[nodiscard]] int Select_records(Sdr_list& out) override;
    [[nodiscard]] int Select_children_records(uint64_t parent_record_id, Sdr_list& out) override;
    [[nodiscard]] int Select_child_names(uint64_t parent_record_id, Text_list& out) override;
    [[nodiscard]] int Select_records_by_peer_node_id(uint64_t peer_node_id, Sdr_list& out) override;
    // The caller holds the mutex.
    [[nodiscard]] int Select_child_dir_ids(uint64_t parent_record_id, Id_list& out);

    // Writes (slots 18 to 24, 29).
    [[nodiscard]] int Delete_record_by_rec_id(Sdr* record) override;
    [[nodiscard]] int Insert_record(Sdr* record) override;
    [[nodiscard]] int Update_record(uint8_t previous_state, Sdr* record, bool mark_children) override;
    [[nodiscard]] int Replace_fs_paths(const std::string& old_path, const std::string& new_path) override;
    [[nodiscard]] int Replace_all_paths(const std::string& old_path, const std::string& new_path) override;
    [[nodiscard]] int Mark_flag_under(const Mark_flag_list& flags, const std::string& prefix) override;
    [[nodiscard]] int Append_journal(Sdr* record, int op, int flag, uint64_t meta_seq_no,
                                     uint64_t commit_version) override;
    [[nodiscard]] int Update_stop_time() override;
    [[nodiscard]] int Begin_commit_group() override;
    [[nodiscard]] int End_commit_group(bool commit) override;
    [[nodiscard]] int Begin_write_group() override;
    [[nodiscard]] int Select_record_between_items(uint64_t id, Sdr& out) override;
    void Serve_waiting_reads() override;
    // Look-ups now waiting for the group's owner (tests wait for one).
    size_t Waiting_reads();
    // How long a look-up waiting for the group's owner looks for its answer
    // before it sleeps until woken (kAnswerLook unless set; a test sets 0 or
    // hours to take one way or the other). Any thread.
    static constexpr std::chrono::microseconds kAnswerLook{300};
    void Set_answer_look(std::chrono::microseconds look) { answer_look_us_.store(look.count()); }

    // Binds and helpers of the writes (the caller holds the mutex). The
    // binds return SQLite's code; Bind_update -1 for a record id of 0.
    [[nodiscard]] int Bind_insert(const Sdr& record);
    [[nodiscard]] int Bind_update(const Sdr& record, sqlite3_stmt*& statement);
    // The same for the columns of mask only.
    [[nodiscard]] int Bind_update(const Sdr& record, uint64_t mask, sqlite3_stmt*& statement);
    // The columns (Sdr bits) whose stored value in the row under statement
    // differs from what an update of record writes; C_CONT_MTIME also when
    // only the row's recursive time would change.
    uint64_t Changed_columns(sqlite3_stmt* statement, const Sdr& record) const;
    // The same for the record's row as stored now; every column when the row
    // cannot be read.
    uint64_t Columns_unlike_row(const Sdr& record);
    [[nodiscard]] int Update_parents_recursive_mtime(const Sdr& record);
    [[nodiscard]] int Delete_record(const Sdr& record);
    [[nodiscard]] int Bind_journal(const Sdr& record, int op, int flag, uint64_t meta_seq_no, uint64_t commit_version);
    // The UPDATE text for a change mask, in table column order.
    std::string Update_text(uint64_t mask) const;

    // Bulk changes (the caller holds the mutex). path: the directory with a
    // trailing "/", or "/".
    void Make_mark_flag_cmd(const Mark_flag_list& flags, const std::string& path, std::string& out);
    static void Make_replace_path_cmd(const std::string& old_path, const std::string& new_path,
                                      const std::string& column, std::string& out);
    // 0, SSDB_DB_ERROR, or SYNC_ERR_UNSUPPORTED for a record without a path.
    [[nodiscard]] int Set_child_dirs_conflict(const Sdr& record);
    // True on failure.
    bool Bind_child_dirs_conflict(sqlite3_stmt* statement, const std::string& path);

    // Upgrade and identity of a database file before its object exists.
    // 0 when current, absent, unversioned or upgraded; SSDB_DB_ERROR with a
    // text otherwise.
    [[nodiscard]] static int Upgrade(const std::string& checksum_type, const std::string& inode_format,
                                     const std::string& db_path, std::string& error);
    // 0 with the five stored texts; SYNC_ERR_NOTHING when there is no
    // database; SSDB_DB_ERROR with a text.
    [[nodiscard]] static int Check_identity(const std::string& db_path, std::string& ldir, std::string& rhost,
                                            std::string& rdir, std::string& inode_format, std::string& checksum,
                                            std::string& error);
    // The version text, empty without sync_snapmeta_table.
    [[nodiscard]] static int Read_version(sqlite3* db, const std::string& db_path, std::string& version,
                                          std::string& error);
    static bool Copy_meta_table(sqlite3* db, std::string& error);
    static bool Copy_snapdb_table(sqlite3* db, std::string& error);
    static bool Copy_journal_table(sqlite3* db, std::string& error);
    static bool Copy_counters_table(sqlite3* db, std::string& error);
    static bool Copy_sequence(sqlite3* db, std::string& error);
    // The busy wait of the version and identity reads, replaceable so tests
    // need not wait (process-wide; tests put it back).
    static void Set_upgrade_sleep(void (*sleep)(uint32_t ms));

    // Counting (the caller holds the mutex).
    void Set_counter(uint8_t old_state, int32_t old_type, int64_t old_size, uint8_t new_state, int32_t new_type,
                     int64_t new_size);
    void Update_callback_counters(uint8_t state, int32_t type, int64_t size);
    void Apply_callback_counters(uint8_t new_state);
    void Sum_counters(Snap_counters& totals) const;

    // The record-id allocator (the caller holds the mutex).
    bool Next_record_id(uint64_t& id);
    bool Store_max_recid();

    // Executors (the caller holds the mutex). Results: 0 success, 1 a select
    // found nothing, 2 failure.
    [[nodiscard]] int Execute_sqlite3_cmd(const std::string& sql, uint32_t kind, void* output);
    [[nodiscard]] int Execute_sqlite3_cmd_nb(const std::string& sql, int (*callback)(void*, int, char**, char**),
                                             void* data);
    [[nodiscard]] int Step_statement(sqlite3_stmt* statement, uint32_t kind, void* output);
    // A transaction command (BEGIN, END, SAVEPOINT, RELEASE) through a
    // statement kept for the connection; as Execute_sqlite3_cmd_nb.
    [[nodiscard]] int Execute_transaction_cmd(const std::string& sql);
    void Finalize_transaction_statements();
    [[nodiscard]] int Begin_transaction();
    [[nodiscard]] int Commit_transaction();
    [[nodiscard]] int Rollback_transaction();
    // A write's own transaction: none (own false) when the write runs
    // directly inside a write group, whose end undoes it on failure;
    // otherwise Begin_transaction. The two ends act only on one it opened.
    [[nodiscard]] int Begin_write_transaction(bool& own);
    [[nodiscard]] int Commit_write_transaction(bool own) { return own ? Commit_transaction() : 0; }
    void Rollback_write_transaction(bool own);
    // Runs SQL text once: no retry, nothing logged; SQLite's message in error.
    static bool Exec_sql(sqlite3* db, const std::string& sql, std::string& error);
    // The text with every single quote doubled.
    static void Sql_quote(const std::string& text, std::string& out);
    void Log_access_times();

    // Schema (the caller holds the mutex).
    // The tables, triggers, indices and metadata row of a new snapshot.
    int Create_snapshot();
    bool Create_tables();
    bool Create_triggers();
    bool Create_indices();
    bool Create_functions();
    bool Ensure_dedup_index();
    bool Ensure_journal_index();
    [[nodiscard]] int Table_exists(const std::string& table);
    static bool Add_column(sqlite3* db, const std::string& table, const std::string& column, const std::string& type,
                           std::string& error);
    static bool Drop_index(sqlite3* db, const std::string& index, std::string& error);
    // 1 when the path passes the pair's filter rules, else 0.
    [[nodiscard]] int filter_check(int32_t type, const char* path);

    // Statements.
    [[nodiscard]] int Prepare_statements();
    bool Finalize_statements();

    // The busy and back-off sleep, replaceable so tests need not wait.
    void Set_sleep(std::function<void(uint32_t ms)> sleep);

    // Read-only views for the layers above and the tests.
    const std::string& Db_path() const { return db_path_; }
    sqlite3* Connection() const { return db_; }
    uint64_t Scan_value() const { return scan_value_; }
    uint64_t Candidate_value() const { return candidate_value_; }
    bool Counting() const { return counting_; }
    uint64_t Path_count(int state) const { return path_counts_[state]; }
    uint64_t Byte_count(int state) const { return byte_counts_[state]; }
    bool Synced_values_valid() const { return synced_values_valid_; }
    Sync_cache& Cache() { return *cache_; }
    // Executions counted in an access-time histogram: 0 All, 1 Find,
    // 2 Write_insert, 3 Write_update_regular, 4 Write_update_replace,
    // 5 Write_misc.
    uint64_t Histogram_count(int histogram) const;
    sqlite3_stmt* Statement(int index) const { return statements_[index]; }
    // The filter text: the pair's rules joined with ",".
    std::string Filter_text() const;

    // Handlers of sqlite3_get_table results (0 processed, 1 nothing, 2 unusable).
    [[nodiscard]] int Handle_generic_query(char** table, int rows, int columns, std::string* out);
    [[nodiscard]] int Handle_select_result(char** table, int rows, int columns, Sdr_list* out);
    [[nodiscard]] int Handle_select_journal_result(char** table, int rows, int columns, Snap_journal* out);
    [[nodiscard]] int Handle_select_child_dir_ids_result(char** table, int rows, int columns, Id_list* out);
    [[nodiscard]] int Handle_select_child_dir_names_result(char** table, int rows, int columns, Text_list* out);
    // Transactions open now (the outermost one and its savepoints).
    int Transaction_depth() const { return transaction_depth_; }
    void Copy_row_to_record(sqlite3_stmt* statement, Sdr& record);
    // The row of a statement that selects the given table columns.
    void Copy_columns_to_record(sqlite3_stmt* statement, const std::vector<int>& columns, Sdr& record);

    // Indexes into the prepared statement set, in the order of preparation.
    enum Statement_index : int {
        STMT_INSERT = 0,
        STMT_CHILD_DIRS_CONFLICT,
        STMT_UPDATE_STOP_TIME,
        STMT_SELECT_SYNC_POINT,
        STMT_UPDATE_SYNC_POINT,
        STMT_SELECT_NID,
        STMT_SELECT_NID_RECORD_IDS,
        STMT_SELECT_PRID,
        STMT_SELECT_FMPATH,
        STMT_SELECT_RECORD_ID_FMPATH,
        STMT_SELECT_FMPATH_NODE_ID,
        STMT_SELECT_RECID,
        STMT_SELECT_CKSUM,
        STMT_SELECT_PEER_NODE_ID,
        STMT_SELECT_SCAN_NOT_VISITED,
        STMT_SELECT_SCAN_REQUIRED,
        STMT_JOURNAL_PRUNE,
        STMT_JOURNAL_COMMIT,
        STMT_CONDITION,
        STMT_COUNTERS_UPDATE,
        STMT_DELETE_CHILDREN,
        STMT_UPDATE_MAX_RECID,
        STMT_UPDATE_PARENTS_RECURSIVE_MTIME,
        STMT_SELECT_RECID_VERSIONS,
        STMT_SELECT_FMPATH_SCAN_FIELDS,
        STMT_COUNT
    };
    // The SQL text of a statement of the set.
    static const std::string& Statement_text(int index);

private:
    struct Snapmeta_row;
    enum Histogram : int {
        H_ALL,
        H_FIND,
        H_WRITE_INSERT,
        H_WRITE_UPDATE_REGULAR,
        H_WRITE_UPDATE_REPLACE,
        H_WRITE_MISC
    };

    // The mutex to take: none when this thread holds it for a commit group.
    tv_mutex* Lock_target();
    [[nodiscard]] int Begin_group(bool write_group);
    // Binds one value as parameter 1; logs message, value and SQLite's text.
    [[nodiscard]] int Bind_int64_param(sqlite3_stmt* statement, uint64_t value, const char* message);
    [[nodiscard]] int Bind_text_param(sqlite3_stmt* statement, const std::string& value, const char* message);
    void Clear_callback_deltas();
    // The live record ids of paths the rows answered (folders mostly: the
    // parent of every placed file is looked up by path), and the last rows
    // found by a peer record id and by a record id (the parent folder of a
    // peer's new files, one after another). Any row change that may change an
    // answer forgets it: a change to a remembered record, a row written with
    // a remembered path or peer record id, a change to any row but the one
    // record being written (statements over many rows; a record id's answer
    // is only its own row's), and a rollback. Only answers of the rows are
    // kept, never of the write-back cache, and a remembered record that the
    // write-back cache now shadows or matches is asked of the rows again.
    static void On_row_change(void* self, int op, const char* database, const char* table, sqlite3_int64 rowid);
    // The record about to be written as one row: a remembered path or peer
    // record id it takes forgets that answer; its own row change then keeps
    // the paths.
    void Note_row_write(const Sdr& record);
    void Forget_remembered_rows();
    void Forget_path_ids();
    // The last record read by a key (0: none), as read under the scan and
    // candidate values of that moment, which its flags decode by.
    struct Remembered_row {
        uint64_t key = 0;
        uint64_t scan_value = 0;
        uint64_t candidate_value = 0;
        Sdr record;
    };
    // Binds id to a statement selecting by record id and steps it: an
    // Exec_result; a failed bind is logged and counts as failed.
    [[nodiscard]] int Step_by_record_id(int statement_index, uint64_t id, uint32_t kind, void* output);
    // The record remembered under key when it is still the answer of the
    // rows: null otherwise. The caller knows the cache has no answer.
    [[nodiscard]] const Sdr* Recall(const Remembered_row& row, uint64_t key) const;
    void Remember(Remembered_row& row, uint64_t key, const Sdr& record) const;
    [[nodiscard]] int Select_by_peer_record_id_locked(uint64_t peer_rid, Sdr& out);
    // The first record of a select by f_meta_path (the cache's copy first);
    // columns as in First_record.
    [[nodiscard]] int Select_first_by_fs_path(int statement_index, std::vector<int>* columns, const std::string& path,
                                              Sdr& out);
    [[nodiscard]] int Select_by_node_id_locked(uint64_t node_id, Sdr& out, int selector);
    // The rows of a prepared select by one id (bind failures logged with
    // bind_text and bind_failed) after the cache's own matches, which
    // select_cached adds; matches from own_from on are the caller's to free.
    // 0 or SSDB_DB_ERROR.
    [[nodiscard]] int Gather_by_id(int statement_index, uint64_t id, const char* bind_text, const char* bind_failed,
                                   const std::function<void(Sdr_list&)>& select_cached, Sdr_list& matches,
                                   size_t& own_from);
    [[nodiscard]] int Select_one_of(Sdr_list& found, size_t own_from, Sdr& out, const char* many_text);

    [[nodiscard]] int Open_locked();
    [[nodiscard]] int Close_locked();
    void Apply_pragmas(bool synchronous_on, bool journal_off, int32_t cache_size);
    [[nodiscard]] int Backup(sqlite3* source, const std::string& source_name, sqlite3* destination,
                             const std::string& destination_name, bool loading);
    bool Cleanup_snaptable();
    // Rows in error that both sides had agreed on back to synchronised with
    // their agreed content; false when the update failed.
    bool Restore_agreed_error_rows();
    // Deletes the rows the clause leftover (" FROM ... WHERE ...") selects,
    // under a rollback journal; false on failure, logged.
    bool Delete_leftover_rows(const std::string& leftover);
    void Notify(int32_t code, const std::string& text);
    void Busy_wait(int& attempts, bool& give_up);
    void Add_time(int histogram, uint64_t usec);
    void Zero_counters();
    [[nodiscard]] int Read_journal_locked(Snap_journal& journal);
    [[nodiscard]] static int Find_sync_table_row(void* data, int columns, char** values, char** names);
    [[nodiscard]] static int Read_snapmeta_row(void* data, int columns, char** values, char** names);

    bool counting_ = false;
    // Set by a successful Open: only then is a memory-loaded database saved
    // back, so a refused database is never rewritten by the close after it.
    bool open_succeeded_ = false;
    std::ostringstream text_;
    std::string db_path_;
    std::unique_ptr<Sync_logger> logger_;
    sqlite3* db_ = nullptr;
    tv_mutex mutex_;
    std::array<sqlite3_stmt*, STMT_COUNT> statements_{};
    std::map<uint64_t, sqlite3_stmt*> update_statements_;
    // The table columns of STMT_SELECT_FMPATH_SCAN_FIELDS, in its order;
    // found from its column names at its first use.
    std::vector<int> scan_field_columns_;
    // The transaction commands by their text (see Execute_transaction_cmd).
    std::unordered_map<std::string, sqlite3_stmt*> transaction_statements_;
    std::string pairname_;
    std::string local_dir_;
    std::string remote_dir_;
    std::string host_;
    std::string direction_;
    std::string checksum_type_;
    std::string db_sync_on_;
    bool dedup_;
    std::array<tv_histogram, 6> histograms_{};
    std::array<uint64_t, STATE_COUNT> callback_path_deltas_{};
    std::array<uint64_t, STATE_COUNT> callback_byte_deltas_{};
    std::array<uint64_t, STATE_COUNT> path_counts_{};
    std::array<uint64_t, STATE_COUNT> byte_counts_{};
    std::string local_db_dir_;
    Error_handler* error_handler_;
    int64_t exclude_dirs_older_than_;
    bool pragma_synchronous_on_ = false;
    bool pragma_journal_off_ = false;
    int32_t pragma_cache_size_ = 0;
    uint64_t scan_value_ = 1;
    uint64_t candidate_value_ = 1;
    tv_list* filter_list_;
    bool synced_values_valid_ = false;
    std::string stored_filters_;
    uint64_t stored_path_synced_ = 0;
    uint64_t stored_byte_synced_ = 0;
    uint64_t next_record_id_ = 1;
    uint64_t reserved_limit_ = 0;
    std::unique_ptr<Sync_cache> cache_;
    std::function<void(uint32_t)> sleep_;
    int transaction_depth_ = 0;
    std::atomic<std::thread::id> group_owner_{};
    // The transaction depth each open commit group began at, outermost first,
    // and whether it is a write group (Begin_write_group).
    std::vector<int> group_depths_;
    std::vector<bool> group_is_write_;
    // Look-ups of other threads waiting for the group's owner to answer them
    // (Select_record_between_items). Each entry lives on its caller's stack
    // until it is answered or withdrawn. Under reads_mutex_, with
    // group_open_: an outermost group holds mutex_.
    struct Waiting_read;
    std::mutex reads_mutex_;
    std::condition_variable reads_answered_;
    std::vector<Waiting_read*> waiting_reads_;
    std::atomic<bool> group_open_{false};  // set under reads_mutex_, looked at without it too
    std::atomic<int64_t> answer_look_us_{kAnswerLook.count()};
    // Guarded like the rows; see On_row_change.
    std::unordered_map<std::string, uint64_t> path_ids_;
    std::unordered_map<uint64_t, size_t> path_id_counts_;
    uint64_t row_being_written_ = 0;
    Remembered_row peer_row_;  // by peer record id
    Remembered_row id_row_;    // by record id
};
