// The snapshot database's format: its tables, indexes, trigger and SQL
// functions, the prepared statement set, the filter check behind
// callback_filter_check, and the quit request.
#include <cstring>

#include "sqlite3_ssdb.h"
#include "sync_result_codes.h"

namespace {

// record_id is an INTEGER PRIMARY KEY and so is SQLite's row id, which is what lets On_row_change
// take the rowid it is given for a record id. AUTOINCREMENT keeps ids of deleted records from
// being used again. Selects with * return columns in the order written here, so a new column
// belongs at the end, where ALTER TABLE also puts it in an existing database.
const char* const CREATE_TABLES =
    "CREATE TABLE sync_snapmeta_table  (dbversion TEXT, pairname TEXT, ldir TEXT, rhost TEXT, rdir TEXT, direction "
    "TEXT, inode_format TEXT, checksum TEXT, start_time datetime, stop_time datetime, condition TEXT,  scn_true_val "
    "INTEGER, sync_point INTEGER, max_recid INTEGER,  sync_uuid TEXT, cip_true_val INTEGER, exclude_dirs_older_than "
    "INTEGER,  path_synced INTEGER, byte_synced INTEGER, filters TEXT);"
    " "
    "CREATE TABLE sync_snapdb_table  (record_id         INTEGER PRIMARY KEY AUTOINCREMENT, nodeid            "
    "INTEGER, peer_rid          INTEGER, state             INTEGER, version           INTEGER, c_meta_type       "
    "INTEGER, c_meta_parentrid  INTEGER, c_meta_path       TEXT, c_meta_attrs      TEXT, c_cont_size       INTEGER, "
    "c_cont_csum       TEXT, c_cont_mtime      INTEGER, c_cont_timestamp  INTEGER, p_cont_size       INTEGER, "
    "p_cont_csum       TEXT, p_cont_mtime      INTEGER, p_cont_timestamp  INTEGER, f_meta_type       INTEGER, "
    "f_meta_parentrid  INTEGER, f_meta_path       TEXT, f_meta_attrs      TEXT, f_cont_size       INTEGER, "
    "f_cont_csum       TEXT, f_cont_mtime      INTEGER, f_cont_timestamp  INTEGER, pcr_reqno         INTEGER, "
    "pp_cont_size      INTEGER, pp_cont_csum      TEXT, pp_cont_mtime     INTEGER, pp_cont_timestamp INTEGER, "
    "tobe_deleted      INTEGER, scn_not_visited   INTEGER, scn_required      INTEGER, candidate_in_prog INTEGER, "
    "meta_lastreq_no   INTEGER, meta_lastresp_no  INTEGER, commit_version    INTEGER, peer_commit_version INTEGER, "
    "message           TEXT, c_meta_uid        INTEGER, c_meta_gid        INTEGER, c_meta_mtime      INTEGER, "
    "c_meta_atime      INTEGER, c_meta_ctime      INTEGER, c_meta_xattrs     INTEGER, f_meta_uid        INTEGER, "
    "f_meta_gid        INTEGER, f_meta_mtime      INTEGER, f_meta_atime      INTEGER, f_meta_ctime      INTEGER, "
    "f_meta_xattrs     INTEGER, recursive_mtime   INTEGER, peer_nodeid      INTEGER, f_cont_mtime_ns INTEGER, "
    "c_cont_mtime_ns INTEGER);"
    " "
    "CREATE TABLE sync_snapdb_journal  (journal_seqno       INTEGER PRIMARY KEY AUTOINCREMENT, record_id           "
    "INTEGER, commit_version      INTEGER, peer_record_id      INTEGER, peer_commit_version INTEGER, meta_seq_no      "
    "   INTEGER, op                  INTEGER, flag                INTEGER, meta_ftype          INTEGER, "
    "meta_parentrid      INTEGER, meta_path           TEXT, meta_attrs          TEXT, errmsg              TEXT);"
    " "
    "CREATE TABLE sync_snap_counters_table  (syncd INTEGER, conflict INTEGER, potential_conflict INTEGER ,  error "
    "INTEGER, pending INTEGER, unused INTEGER ) ;"
    " "
    "CREATE TABLE sync_should_quit_table  (id INTEGER PRIMARY KEY) ;";

// The table is meant to hold this one row: the counters update statement has no WHERE and would
// write the same numbers into every row.
const char* const INSERT_COUNTERS =
    "INSERT INTO sync_snap_counters_table ( syncd, conflict, potential_conflict, error, pending, unused ) VALUES "
    "(0,0,0,0,0,0);";

// The trigger is stored in the database file, but the function it calls exists only on connections
// that registered it. A connection that has not run Create_functions cannot delete from the table.
// The order of the OLD values is the argument order Fn_tobe_deleted_change reads.
const char* const CREATE_TRIGGER =
    "CREATE TRIGGER callback_state_trigger_ondel AFTER DELETE ON sync_snapdb_table FOR EACH ROW BEGIN  SELECT "
    "callback_tobe_deleted_change(OLD.state, OLD.c_meta_type, OLD.c_cont_size, OLD.record_id); END;";

// The lookups by peer record id, node id and path each have their index. Those by node id and path
// write +tobe_deleted in their condition: the plus keeps SQLite from choosing a tobe_deleted
// index, which would leave it reading nearly all live rows. i2fmparentrid_prid covers c_meta_type
// and c_meta_parentrid, the two columns Select_child_names filters on.
const char* const CREATE_INDICES =
    " CREATE INDEX i2prid ON sync_snapdb_table(peer_rid);"
    " CREATE INDEX i2nid ON sync_snapdb_table(nodeid);"
    " CREATE INDEX i2fmpath ON  sync_snapdb_table(f_meta_path); CREATE INDEX i2tbdel_scnnotvisited ON "
    "sync_snapdb_table(tobe_deleted, scn_not_visited); CREATE INDEX i2tbdel_scnrequired ON "
    "sync_snapdb_table(tobe_deleted, scn_required); CREATE INDEX i2fmparentrid_fmtype ON "
    "sync_snapdb_table(f_meta_parentrid, f_meta_type); CREATE INDEX i2fmparentrid_prid ON "
    "sync_snapdb_table(c_meta_type, c_meta_parentrid);";
// Serves the checksum select, which fixes state and c_cont_csum. As state comes first, it also
// serves searches by state alone and so takes the place of i2state.
const char* const INDEX_DEDUP = " CREATE INDEX i2state_c_cont_csum ON sync_snapdb_table(state, c_cont_csum);";
// Smaller index for databases without dedup, where the checksum column need not be kept in order.
const char* const INDEX_STATE = " CREATE INDEX i2state ON sync_snapdb_table (state);";
// Serves Select_records_by_peer_node_id, which would otherwise read the whole table.
const char* const INDEX_PEER_NID = " CREATE INDEX i2peer_nid ON sync_snapdb_table(peer_nodeid);";
// Every journal commit prunes by commit version; without this index each prune
// reads the whole journal. Made at every open, so databases written before it
// existed get it too; older readers ignore an index they do not know.
const char* const INDEX_JOURNAL_VERSION =
    "CREATE INDEX IF NOT EXISTS i2journal_cv ON sync_snapdb_journal(commit_version);";

// The user data is the this pointer that Create_functions registers, so the object must stay at
// its address as long as the connection is open.
Sqlite3_SSDB* Owner(sqlite3_context* context) { return static_cast<Sqlite3_SSDB*>(sqlite3_user_data(context)); }

// Called by the delete trigger with the old row's state, type, size and record id. It passes the
// first three on to the counters, unless counting is off or the record is cached.
void Fn_tobe_deleted_change(sqlite3_context* context, int, sqlite3_value** args) {
    Sqlite3_SSDB* db = Owner(context);
    const uint64_t record_id = static_cast<uint64_t>(sqlite3_value_int64(args[3]));
    // A cached record counts its own removal.
    if (db->Counting() && !db->Cache().Contains(record_id))
        db->Update_callback_counters(static_cast<uint8_t>(sqlite3_value_int64(args[0])),
                                     static_cast<int32_t>(sqlite3_value_int64(args[1])), sqlite3_value_int64(args[2]));
    // The trigger's SELECT discards the value; it is there so that the function has a result.
    sqlite3_result_int(context, 1);
}

// Used as the new value in the UPDATE of the child directories' state: it reports the row's old
// state, type and size to the counters and returns the state to store. The statement's WHERE keeps
// out rows with state 21, rows to be deleted and cached ones, so those are not counted here.
void Fn_dir_conflict(sqlite3_context* context, int, sqlite3_value** args) {
    Owner(context)->Update_callback_counters(static_cast<uint8_t>(sqlite3_value_int64(args[0])),
                                             static_cast<int32_t>(sqlite3_value_int64(args[1])),
                                             sqlite3_value_int64(args[2]));
    sqlite3_result_int(context, SS_CONFLICT);
}

// Lets SQL ask filter_check about a type and a path. A NULL path arrives as a null pointer, which
// filter_check answers with 0. SQLite owns the text, so the pointer is good only during this call.
void Fn_filter_check(sqlite3_context* context, int, sqlite3_value** args) {
    const unsigned char* path = sqlite3_value_text(args[1]);
    sqlite3_result_int(context, Owner(context)->filter_check(static_cast<int32_t>(sqlite3_value_int64(args[0])),
                                                             reinterpret_cast<const char*>(path)));
}

// Stands in the WHERE of the delete children statement, so the cache has its say on each child row
// before it goes: 1 lets the row be deleted, 0 keeps it. The second argument is the parent id,
// which the statement passes again as ?1.
void Fn_delete_children(sqlite3_context* context, int, sqlite3_value** args) {
    const bool may_go = Owner(context)->Cache().Delete_child(static_cast<uint64_t>(sqlite3_value_int64(args[0])),
                                                             static_cast<uint64_t>(sqlite3_value_int64(args[1])));
    sqlite3_result_int(context, may_go ? 1 : 0);
}

// Returns 1 for a record the cache does not hold, which is why statements write 1 =
// callback_cache_filter_check(record_id). If id 42 is cached the result is 0 and its row is
// skipped, leaving the answer to the cache's copy.
void Fn_cache_filter_check(sqlite3_context* context, int, sqlite3_value** args) {
    const bool cached = Owner(context)->Cache().Contains(static_cast<uint64_t>(sqlite3_value_int64(args[0])));
    sqlite3_result_int(context, cached ? 0 : 1);
}

// One prepared statement with its log texts. SQLite's message is appended to failure.
struct Statement_spec {
    const char* text;
    const char* failure;
    // May be null, in which case a successful preparation is not logged.
    const char* success;
};

// Entry i is the statement with index i in the STMT_ enumeration, so the order here must follow
// it. A missing entry would still compile but leave a null text at the end. The insert names
// candidate_in_prog before scn_required while the table has them the other way round: values are
// bound in the insert's order, not the table's. A plain ? takes the next number, and ?1 or ?2
// reuses an earlier value, so the child directory conflict statement needs only two values for its
// four path bounds.
const Statement_spec STATEMENTS[Sqlite3_SSDB::STMT_COUNT] = {
    {"INSERT INTO sync_snapdb_table ( record_id, nodeid, peer_rid, state, version, c_meta_type, c_meta_parentrid, "
     "c_meta_path, c_meta_attrs, c_cont_size, c_cont_csum, c_cont_mtime, c_cont_timestamp, p_cont_size, "
     "p_cont_csum, p_cont_mtime, p_cont_timestamp, f_meta_type, f_meta_parentrid, f_meta_path,  f_meta_attrs, "
     "f_cont_size, f_cont_csum, f_cont_mtime, f_cont_timestamp, pcr_reqno, pp_cont_size, pp_cont_csum, "
     "pp_cont_mtime, pp_cont_timestamp, tobe_deleted, scn_not_visited, candidate_in_prog, scn_required, "
     "meta_lastreq_no, meta_lastresp_no, commit_version, peer_commit_version, message, c_meta_uid, c_meta_gid, "
     "c_meta_mtime, c_meta_atime, c_meta_ctime, c_meta_xattrs, f_meta_uid, f_meta_gid, f_meta_mtime, "
     "f_meta_atime, f_meta_ctime, f_meta_xattrs, recursive_mtime, peer_nodeid, f_cont_mtime_ns, c_cont_mtime_ns) "
     "VALUES ( ?,?,?,?,?, ?,?,?,?, ?,?,?,?, ?,?,?,?, ?,?,?,?, ?,?,?,?, ?, ?,?,?,?, ?,?,?, ?,?,?, ?,?,?, "
     "?,?,?,?,?,?, ?,?,?,?,?,?,?,?,?,?);",
     "prepare insert stmt failed, err=", "Prepared insert statement"},
    {"UPDATE sync_snapdb_table SET state = callback_dir_conflict(state, c_meta_type, c_cont_size) WHERE "
     "((c_meta_type = 1 AND c_meta_path >= ?  AND c_meta_path < ?) OR (f_meta_type = 1 AND f_meta_path >= ?1 AND "
     "f_meta_path < ?2)) AND state <> 21 AND tobe_deleted = 0 AND 1 = callback_cache_filter_check(record_id);",
     "prepare child_dirs_conflict statement failed, err=", "Prepared child_dirs_conflict statement"},
    {"UPDATE sync_snapmeta_table SET stop_time = CURRENT_TIMESTAMP",
     "prepare update_stop_time stmt failed, err=", "Prepared update_stop_time statement"},
    {"SELECT sync_uuid, sync_point FROM sync_snapmeta_table",
     "prepare select_synchronization_point stmt failed, err=", "Prepared select_synchronization_point statement"},
    {"UPDATE sync_snapmeta_table SET sync_uuid=?, sync_point=?",
     "prepare update_synchronization_point stmt failed, err=", "Prepared update_synchronization_point statement"},
    {"SELECT * FROM sync_snapdb_table WHERE nodeid = ? AND +tobe_deleted = 0 AND 1 = "
     "callback_cache_filter_check(record_id);",
     "prepare select(nid) failed, err=", "Prepared select(nid) statement"},
    {"SELECT record_id FROM sync_snapdb_table WHERE nodeid = ? AND +tobe_deleted = 0 AND 1 = "
     "callback_cache_filter_check(record_id);",
     "prepare select(nid) record ids failed, err=", "Prepared select(nid) record ids statement"},
    {"SELECT * FROM sync_snapdb_table WHERE peer_rid = ? AND 1 = callback_cache_filter_check(record_id);",
     "prepare select(prid) failed, err=", "Prepared select(prid) statement"},
    {"SELECT * FROM sync_snapdb_table WHERE f_meta_path = ? AND +tobe_deleted = 0 AND 1 = "
     "callback_cache_filter_check(record_id);",
     "prepare select(fmpath) failed, err=", "Prepared select(fmpath) statement"},
    {"SELECT record_id FROM sync_snapdb_table WHERE f_meta_path = ? AND +tobe_deleted = 0 AND 1 = "
     "callback_cache_filter_check(record_id) LIMIT 1;",
     "prepare select_record_id(fmpath) failed, err=", "Prepared select_record_id(fmpath) statement"},
    {"SELECT nodeid FROM sync_snapdb_table WHERE f_meta_path = ? AND +tobe_deleted = 0 AND 1 = "
     "callback_cache_filter_check(record_id) LIMIT 1;",
     "prepare select(fmpath) node id failed, err=", "Prepared select(fmpath) node id statement"},
    {"SELECT * FROM sync_snapdb_table WHERE record_id = ?;",
     "prepare select(recid) failed, err=", "Prepared select(recid) statement"},
    {"SELECT c_meta_path FROM sync_snapdb_table WHERE (state=19 AND c_cont_csum=?) AND 1 = "
     "callback_cache_filter_check(record_id) limit 1;",
     "prepare select(cksum for dedup) current path failed, err=",
     "Prepared select(cksum for dedup) current path statement"},
    {"SELECT * FROM sync_snapdb_table WHERE peer_nodeid = ?  AND 1 = callback_cache_filter_check(record_id);",
     "prepare select(records for hardlink) failed, err=", "Prepared select(records for hardlink) statement"},
    {"SELECT * FROM sync_snapdb_table WHERE tobe_deleted = 0 AND scn_not_visited < ? AND 1 = "
     "callback_cache_filter_check(record_id) limit 10000;",
     "prepare select by scan not visited failed, err=", "Prepared select by scan not visited statement"},
    {"SELECT * FROM sync_snapdb_table WHERE tobe_deleted = 0 AND scn_required = ? AND 1 = "
     "callback_cache_filter_check(record_id);",
     "prepare select by scan required failed, err=", "Prepared select by scan required statement"},
    {"DELETE FROM sync_snapdb_journal WHERE commit_version < ?; ",
     "prepare journal prune stmt failed, err=", "Prepared journal prune statement"},
    {"INSERT INTO sync_snapdb_journal (record_id, commit_version, peer_record_id, peer_commit_version, "
     "meta_seq_no, op, flag, meta_ftype, meta_parentrid, meta_path, meta_attrs, errmsg) VALUES "
     "(?,?,?,?,?,?,?,?,?,?,?,?);",
     "prepare journal commit stmt failed, err=", "Prepared journal commit statement"},
    {"UPDATE sync_snapmeta_table SET condition = ?;",
     "prepare condition stmt failed, err=", "Prepared condition statement"},
    {"UPDATE sync_snap_counters_table SET syncd = ?,  conflict = ?, potential_conflict = ?, error = ? , pending = "
     "?, unused = ?;",
     "prepare counters update stmt failed, err=", "Prepared counters update statement"},
    {"DELETE FROM sync_snapdb_table WHERE f_meta_parentrid = ? AND 1 = callback_delete_children(record_id, ?1);",
     "prepare delete children stmt failed, err=", "Prepared delete children statement"},
    {"UPDATE sync_snapmeta_table SET max_recid=max_recid+10000;",
     "prepare update max recid stmt failed, err=", "Prepared update max recid statement"},
    {"WITH RECURSIVE parents(pid) AS (VALUES(?) UNION ALL SELECT sync_snapdb_table.f_meta_parentrid FROM "
     "sync_snapdb_table, parents WHERE sync_snapdb_table.record_id = parents.pid AND "
     "IFNULL(sync_snapdb_table.recursive_mtime,-1) < ? AND sync_snapdb_table.f_meta_parentrid > 1) UPDATE "
     "sync_snapdb_table SET recursive_mtime = ?2 WHERE record_id IN parents AND IFNULL(recursive_mtime,-1) < ?2 "
     "AND record_id != 1;",
     "prepare update parents recursive mtime stmt failed, err=", "Prepared update parents recursive mtime statement"},
    // Made since the full select above; its preparation goes unlogged, so an
    // open logs what it always has.
    {"SELECT record_id, state, commit_version, peer_commit_version FROM sync_snapdb_table WHERE record_id = ?;",
     "prepare select(recid) versions failed, err=", nullptr},
    // The select(fmpath) above for what a scan compares and writes of a file.
    {"SELECT record_id, nodeid, peer_rid, state, c_meta_type, c_cont_size, c_cont_mtime, p_cont_size, p_cont_mtime, "
     "f_meta_type, f_meta_parentrid, f_meta_attrs, f_cont_size, f_cont_mtime, tobe_deleted, scn_not_visited, "
     "candidate_in_prog, commit_version, peer_commit_version, f_meta_uid, f_meta_gid, f_meta_mtime, f_meta_atime, "
     "f_meta_ctime, f_cont_mtime_ns, c_cont_mtime_ns FROM sync_snapdb_table WHERE f_meta_path = ? AND "
     "+tobe_deleted = 0 AND 1 = callback_cache_filter_check(record_id);",
     "prepare select(fmpath) scan fields failed, err=", nullptr},
};

// Finalize order and failure texts (by statement index).
const std::pair<int, const char*> FINALIZE_ORDER[] = {
    {Sqlite3_SSDB::STMT_SELECT_NID, "Error finalize select(nid) statement, err = "},
    {Sqlite3_SSDB::STMT_SELECT_NID_RECORD_IDS, "Error finalize select(nid) record ids statement, err = "},
    {Sqlite3_SSDB::STMT_SELECT_PRID, "Error finalize select(prid) statement, err = "},
    {Sqlite3_SSDB::STMT_SELECT_FMPATH, "Error finalize select(fmpath) statement, err = "},
    {Sqlite3_SSDB::STMT_SELECT_RECORD_ID_FMPATH, "Error finalize select_record_id(fmpath) statement, err = "},
    {Sqlite3_SSDB::STMT_SELECT_FMPATH_NODE_ID, "Error finalize select(fmpath) node id statement, err = "},
    {Sqlite3_SSDB::STMT_SELECT_RECID, "Error finalize select(recid) statement, err = "},
    {Sqlite3_SSDB::STMT_SELECT_CKSUM, "Error finalize select(cksum/recid) statement, err = "},
    {Sqlite3_SSDB::STMT_SELECT_SCAN_NOT_VISITED, "Error finalize select (scan not visited) statement, err = "},
    {Sqlite3_SSDB::STMT_SELECT_SCAN_REQUIRED, "Error finalize select (scan required) statement, err = "},
    {Sqlite3_SSDB::STMT_JOURNAL_COMMIT, "Error finalize journal commit statement, err = "},
    {Sqlite3_SSDB::STMT_JOURNAL_PRUNE, "Error finalize journal prune statement, err = "},
    {Sqlite3_SSDB::STMT_CONDITION, "Error finalize condition statement, err = "},
    {Sqlite3_SSDB::STMT_COUNTERS_UPDATE, "Error finalize counters statement, err = "},
    {Sqlite3_SSDB::STMT_DELETE_CHILDREN, "Error finalize delete children statement, err = "},
    {Sqlite3_SSDB::STMT_CHILD_DIRS_CONFLICT, "Error finalize child dirs conflict statement, err = "},
    {Sqlite3_SSDB::STMT_UPDATE_STOP_TIME, "Error finalize update stop time statement, err = "},
    {Sqlite3_SSDB::STMT_SELECT_SYNC_POINT, "Error finalize select synchronization point statement, err = "},
    {Sqlite3_SSDB::STMT_UPDATE_SYNC_POINT, "Error finalize update synchronization point statement, err = "},
    {Sqlite3_SSDB::STMT_UPDATE_MAX_RECID, "Error finalize update max recid statement, err = "},
    {Sqlite3_SSDB::STMT_UPDATE_PARENTS_RECURSIVE_MTIME, "Error finalize update recursive mtime statement, err = "},
    {Sqlite3_SSDB::STMT_SELECT_PEER_NODE_ID, "Error finalize select records(peer nodeid), err = "},
    {Sqlite3_SSDB::STMT_SELECT_RECID_VERSIONS, "Error finalize select(recid) versions statement, err = "},
    {Sqlite3_SSDB::STMT_SELECT_FMPATH_SCAN_FIELDS, "Error finalize select(fmpath) scan fields statement, err = "},
};

}  // namespace

// Builds the strings once, at the first call, and returns references that stay valid afterwards.
// An index outside 0 to STMT_COUNT - 1 gives an empty string.
const std::string& Sqlite3_SSDB::Statement_text(int index) {
    static const auto texts = [] {
        std::array<std::string, STMT_COUNT> t;
        for (int i = 0; i < STMT_COUNT; ++i) t[i] = STATEMENTS[i].text;
        return t;
    }();
    // Static because a reference to it is returned; a local string would be gone by then.
    static const std::string none;
    return index >= 0 && index < STMT_COUNT ? texts[index] : none;
}

// Meant for a new database: the CREATE statements have no IF NOT EXISTS, so they fail where the
// tables are already present.
bool Sqlite3_SSDB::Create_tables() {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Creating tables";
    if (Execute_sqlite3_cmd_nb(CREATE_TABLES, nullptr, nullptr) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error on create snapshot tables";
        return false;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Create snapshot tables success";
    // The counters row is rewritten by the first counters record; a missing
    // row costs only that record, so the schema still counts as made.
    if (Execute_sqlite3_cmd_nb(INSERT_COUNTERS, nullptr, nullptr) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error inserting counters record";
    return true;
}

// The tables must exist first. SQLite does not look up the callback when the trigger is created,
// only once a delete on the table is prepared.
bool Sqlite3_SSDB::Create_triggers() {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Creating triggers";
    if (Execute_sqlite3_cmd_nb(CREATE_TRIGGER, nullptr, nullptr) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error on create snapshot triggers";
        return false;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Create snapshot trigger success";
    return true;
}

// Needs the tables. Makes either the dedup index or the plain state index, never both, since the
// first covers searches by state too.
bool Sqlite3_SSDB::Create_indices() {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Creating indices";
    const std::string sql = std::string(CREATE_INDICES) + (dedup_ ? INDEX_DEDUP : INDEX_STATE) + INDEX_PEER_NID;
    if (Execute_sqlite3_cmd_nb(sql, nullptr, nullptr) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error on create snapshot indices";
        return false;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Create snapshot indices success";
    return true;
}

// Can be repeated at will, as an existing index is left alone. The journal table has to be there.
bool Sqlite3_SSDB::Ensure_journal_index() {
    if (Execute_sqlite3_cmd_nb(INDEX_JOURNAL_VERSION, nullptr, nullptr) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error on create journal index";
        return false;
    }
    return true;
}

// Registers the SQL functions and hooks. They belong to the connection and not to the file, so
// this is needed after every open and before Prepare_statements, whose texts name the functions.
// It stops at the first function that fails, before any hook is set.
bool Sqlite3_SSDB::Create_functions() {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Creating functions";
    using Fn = void (*)(sqlite3_context*, int, sqlite3_value**);
    // SQLite finds a function by name and argument count, so each count has to match the calls in
    // the SQL above. A call with another count fails when its statement is prepared.
    const struct {
        const char* name;
        int args;
        Fn fn;
    } functions[] = {{"callback_tobe_deleted_change", 4, Fn_tobe_deleted_change},
                     {"callback_dir_conflict", 3, Fn_dir_conflict},
                     {"callback_filter_check", 2, Fn_filter_check},
                     {"callback_delete_children", 2, Fn_delete_children},
                     {"callback_cache_filter_check", 1, Fn_cache_filter_check}};
    for (const auto& f : functions) {
        // Passes this as the user data that Owner reads back.
        if (sqlite3_create_function(db_, f.name, f.args, SQLITE_ANY, this, f.fn, nullptr, nullptr) != SQLITE_OK) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "Can't create " << f.name << " database function, ErrMsg:" << sqlite3_errmsg(db_);
            return false;
        }
    }
    // A new connection: nothing remembered of another one's rows holds.
    Forget_remembered_rows();
    // Row changes reach On_row_change from here on. A connection has one update hook, so setting
    // another would silently replace this one. A rollback restores old rows without calling it,
    // hence the separate rollback hook, which forgets everything remembered.
    sqlite3_update_hook(db_, On_row_change, this);
    // SQLite may end a transaction itself (a full disk, an I/O error).
    sqlite3_rollback_hook(
        db_, [](void* self) { static_cast<Sqlite3_SSDB*>(self)->Forget_remembered_rows(); }, this);
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Create snapshot function success";
    return true;
}

// Brings a database made without dedup into line: the combined index starts with state, so i2state
// would only cost time on each write. Both steps tolerate being repeated, so an already converted
// database passes unchanged.
bool Sqlite3_SSDB::Ensure_dedup_index() {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Checking/creating index for dedup";
    if (Execute_sqlite3_cmd_nb("DROP INDEX IF EXISTS i2state; CREATE INDEX IF NOT EXISTS i2state_c_cont_csum ON "
                               "sync_snapdb_table (state, c_cont_csum);",
                               nullptr, nullptr) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error on create dedup index";
        return false;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Checking/creating index for dedup success";
    return true;
}

// Returns the number of tables with that name: 1 if it exists, 0 if not. A failed read gives 0
// too, and only the log tells the two apart.
int Sqlite3_SSDB::Table_exists(const std::string& table) {
    // The name is one of the store's own table names; quoted all the same.
    std::string quoted;
    Sql_quote(table, quoted);
    Sdr_list rows;
    // The rows are read as records merely to be counted; sqlite_master has other columns, so their
    // fields mean nothing here.
    const int rc = Execute_sqlite3_cmd("SELECT * FROM sqlite_master WHERE type='table' AND name='" + quoted + "';",
                                       S_SELECT_SDRLIST, &rows);
    const int count = static_cast<int>(rows.size());
    // Freed before rc is looked at, so rows read ahead of a failure are not leaked.
    for (Sdr* r : rows) delete r;
    if (rc == EXEC_FAILED) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error reading sqlite_master for " << table;
        return 0;
    }
    return count;
}

// Works on the connection it is given, not on db_. The names go into the SQL unquoted, so they
// must be plain identifiers chosen by the program. A column that already exists makes the
// statement fail. SQLite appends the new column last, so columns have to be added in the order
// CREATE_TABLES lists them for SELECT * to read the same.
bool Sqlite3_SSDB::Add_column(sqlite3* db, const std::string& table, const std::string& column, const std::string& type,
                              std::string& error) {
    char sql[512];
    // snprintf returns the length the whole text would need, without its end mark. At most 511
    // characters fit; for 512 or more the text was cut, and it is refused rather than run in part.
    if (snprintf(sql, sizeof sql, "ALTER TABLE %s ADD COLUMN %s %s ;", table.c_str(), column.c_str(), type.c_str()) >=
        static_cast<int>(sizeof sql)) {
        error = "statement too long";
        return false;
    }
    return Exec_sql(db, sql, error);
}

// A missing index counts as success because of IF EXISTS. The name is unquoted and the length
// limit is that of Add_column.
bool Sqlite3_SSDB::Drop_index(sqlite3* db, const std::string& index, std::string& error) {
    char sql[512];
    if (snprintf(sql, sizeof sql, "DROP INDEX IF EXISTS %s ;", index.c_str()) >= static_cast<int>(sizeof sql)) {
        error = "statement too long";
        return false;
    }
    return Exec_sql(db, sql, error);
}

// Returns 1 if the path passes the filters and 0 if not. Without a filter list "/docs/a" gives 1,
// while "docs/a" and a null path give 0 with or without a list.
int Sqlite3_SSDB::filter_check(int32_t type, const char* path) {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Sqlite3_SSDB::filter_check: " << (path ? path : "");
    // Only paths of the pair (beginning with "/") can pass.
    if (!path || path[0] != '/') return 0;
    // No list means no filtering, so every path that begins with "/" passes.
    if (!filter_list_) return 1;
    // The match call wants a place for a value; only its return code is used. Any code but TV_OK
    // keeps the path out, so an error counts as no pass. Types other than FT_DIR are asked about
    // as files.
    int value = 0;
    return tv_filter_list_match(filter_list_, type == FT_DIR ? TV_FILTER_QUERY_DIR : TV_FILTER_QUERY_FILE, path, &value,
                                0) == TV_OK
               ? 1
               : 0;
}

// Writes the rules in list order as action, space, pattern, with commas between them: an action
// "exclude" for "*.tmp" followed by "include" for "*.c" gives "exclude *.tmp,include *.c". Without
// a filter list the text is empty.
std::string Sqlite3_SSDB::Filter_text() const {
    std::string text;
    if (!filter_list_) return text;
    // A null cursor starts at the head of the list; tv_list_next moves it on and returns null at
    // the end, which stops the loop.
    void* cursor = nullptr;
    bool first = true;
    while (const auto* rule = static_cast<const tv_filter_rule*>(tv_list_next(filter_list_, &cursor))) {
        if (!first) text += ",";
        first = false;
        text += std::string(rule->action) + " " + rule->pattern;
    }
    return text;
}

// Answers a request once: the call that returns true has also emptied the table, so the caller
// must act on it or remember it. Several waiting requests count as one.
bool Sqlite3_SSDB::Should_quit() {
    // One statement takes the requests and removes them, so a request that
    // arrives between a read and a delete is never lost.
    std::string out;
    // A failed command reads as no request, so a passing error does not stop the sync.
    if (Execute_generic_cmd("DELETE FROM sync_should_quit_table RETURNING id;", out) != 0) return false;
    // out holds the ids of the removed rows; any text at all means there was at least one request.
    return !out.empty();
}

// Needs the tables with all their columns and the functions in place, since SQLite resolves both
// names while preparing. It stops at the first failure and returns SQLite's code; statements
// prepared before it stay in statements_ until Finalize_statements releases them.
int Sqlite3_SSDB::Prepare_statements() {
    for (int i = 0; i < STMT_COUNT; ++i) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Preparing [" << STATEMENTS[i].text << "]";
        const int rc = sqlite3_prepare_v2(db_, STATEMENTS[i].text, -1, &statements_[i], nullptr);
        if (rc != SQLITE_OK) {
            // Keeps the slot null, which Bind_int64_param and Bind_text_param refuse with
            // SQLITE_MISUSE.
            statements_[i] = nullptr;
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << STATEMENTS[i].failure << sqlite3_errmsg(db_);
            return rc;
        }
        if (STATEMENTS[i].success) SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << STATEMENTS[i].success;
    }
    return SQLITE_OK;
}

// Releases the statements and then closes the connection. The order matters: sqlite3_close refuses
// with an error while a statement is still open. Problems are logged only, and the result is true
// on every path.
bool Sqlite3_SSDB::Finalize_statements() {
    // Already closed, or never opened, so a second call does nothing.
    if (!db_) return true;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Finalizing SQL statements..";
    // sqlite3_finalize reports the error of the statement's last run but releases the statement in
    // any case. The pointer is therefore cleared either way, and taking it by reference clears the
    // stored one.
    auto finalize = [this](sqlite3_stmt*& statement, const std::string& failure) {
        if (statement && sqlite3_finalize(statement) != SQLITE_OK)
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << failure << sqlite3_errmsg(db_);
        statement = nullptr;
    };
    Finalize_transaction_statements();
    // The insert is not in FINALIZE_ORDER and so is released by itself. Any other statement added
    // to STATEMENTS needs an entry there, or it would still be open at the close.
    finalize(statements_[STMT_INSERT], "Error finalize insert statement, err = ");
    for (auto& [mask, statement] : update_statements_)
        finalize(statement, "Error finalize update statement (" + std::to_string(mask) + "), err = ");
    // The pointers are null by now; clearing the map lets the update statements be made anew for
    // the next connection.
    update_statements_.clear();
    for (const auto& [index, failure] : FINALIZE_ORDER) finalize(statements_[index], failure);
    if (sqlite3_close(db_) != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error closing db handle, err = " << sqlite3_errmsg(db_);
        // The handle is forgotten below; let SQLite release it once whatever
        // still holds it is gone instead of leaking the connection.
        sqlite3_close_v2(db_);
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Closed DB";
    // The queries test db_ under their lock and return SSDB_DB_ERROR once it is null.
    db_ = nullptr;
    return true;
}
