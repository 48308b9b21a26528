// Bulk changes of the snapshot database: marking every record under a
// directory, rewriting the path prefix of a moved directory, and putting the
// directory records under a directory into conflict. Each is one UPDATE over
// a range of paths that skips cached rows; the cache gets the same change
// once the statement has succeeded. Paths in the texts are quoted with %q.
#include "sqlite3_ssdb.h"
#include "sync_result_codes.h"

namespace {

// An empty path becomes "/", and a path that already ends in a slash is returned unchanged, so
// "/a", "/a/" and "/" give "/a/", "/a/" and "/".
std::string With_slash(const std::string& path) { return !path.empty() && path.back() == '/' ? path : path + "/"; }

// The upper bound of a subtree: the lower bound with its last character
// replaced by "0", the character after "/".
std::string Upper_bound(const std::string& lower) { return lower.substr(0, lower.size() - 1) + "0"; }

}  // namespace

// Builds the text only; Mark_flag_under runs it. For an empty list out is left as it was. For any
// path but "/" the range covers the subtree only when path ends in a slash, because Upper_bound
// replaces the last character whatever it is: "/a/b/" gives >= '/a/b/' and < '/a/b0'.
void Sqlite3_SSDB::Make_mark_flag_cmd(const Mark_flag_list& flags, const std::string& path, std::string& out) {
    if (flags.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Empty flag in call to Make_mark_flag_cmd()";
        return;
    }
    std::ostringstream text;
    text << "UPDATE sync_snapdb_table SET ";
    bool first = true;
    for (const auto& [number, value] : flags) {
        // Skipped entries must leave first untouched, or the next assignment would start with a
        // stray comma. The continue in the default case below leaves the loop body for the same
        // reason. A deferred checksum followed by a set MARK_TOBE_DELETED gives just "SET
        // tobe_deleted = 1".
        if (number == MARK_DEFERRED_CSUM) continue;  // no column
        switch (number) {
        case MARK_TOBE_DELETED: text << (first ? "" : ", ") << "tobe_deleted = " << (value ? 1 : 0); break;
        case MARK_SCN_NOT_VISITED:
            text << (first ? "" : ", ") << "scn_not_visited = " << Encode_scn_not_visited(value, scan_value_);
            break;
        case MARK_SCN_REQUIRED:
            text << (first ? "" : ", ") << "scn_required = " << Encode_scn_required(value, scan_value_);
            break;
        case MARK_CANDIDATE_IN_PROG:
            text << (first ? "" : ", ") << "candidate_in_prog = " << Encode_candidate_in_prog(value, candidate_value_);
            break;
        default:
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sqlite3_SSDB::Make_mark_flag_cmd: Unexpected flag " << number;
            continue;
        }
        first = false;
    }
    // The unary plus keeps SQLite from using an index on tobe_deleted, which leaves the path range
    // as the term to search by. For the root there is no path range, so the term stays plain and
    // an index on it may serve.
    const bool root = path == "/";
    text << " WHERE " << (root ? "" : "+") << "tobe_deleted = 0";
    if (!root) {
        std::string lower, upper;
        Sql_quote(path, lower);
        Sql_quote(Upper_bound(path), upper);
        text << " AND f_meta_path >= '" << lower << "' AND f_meta_path < '" << upper << "'";
    }
    text << " AND 1 = callback_cache_filter_check(record_id);";
    out = text.str();
}

// The column name goes into the text unquoted, so it must be a fixed column name and never data.
// With old "/a/b" and new "/x", the range is '/a/b/' up to '/a/b0', SUBSTR starts at character 6,
// and "/a/b/c.txt" becomes "/x/c.txt". A row whose path is exactly "/a/b" sorts before the range
// and keeps its path.
void Sqlite3_SSDB::Make_replace_path_cmd(const std::string& old_path, const std::string& new_path,
                                         const std::string& column, std::string& out) {
    const std::string o = With_slash(old_path);
    const std::string n = With_slash(new_path);
    std::string qo, qu, qn;
    Sql_quote(o, qo);
    Sql_quote(Upper_bound(o), qu);
    Sql_quote(n, qn);
    const char* plus = column == "f_meta_path" ? "+" : "";
    // The length is taken by SQL from the quoted literal, not from qo.size(): quoting doubles each
    // apostrophe, and LENGTH and SUBSTR both count characters where size() counts bytes.
    out = "UPDATE sync_snapdb_table SET " + column + " = '" + qn + "' || SUBSTR(" + column + ", LENGTH('" + qo +
          "')+1) WHERE " + plus + "tobe_deleted = 0 AND " + column + " >= '" + qo + "' AND " + column + " < '" + qu +
          "' AND 1 = callback_cache_filter_check(record_id);";
}

int Sqlite3_SSDB::Mark_flag_under(const Mark_flag_list& flags, const std::string& prefix) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    bool has_column = false;
    for (const auto& entry : flags) has_column = has_column || entry.first != MARK_DEFERRED_CSUM;
    // A list of deferred checksums only changes records in memory: there is
    // no column to set, so no statement runs.
    if (has_column) {
        std::string command;
        Make_mark_flag_cmd(flags, prefix, command);
        // Marking moves no record to another state, so the deltas are emptied on both sides of the
        // statement and never applied. The second clear comes before the result is tested, so a
        // failed statement leaves none behind either.
        Clear_callback_deltas();
        const int rc = Execute_sqlite3_cmd_nb(command, nullptr, nullptr);
        Clear_callback_deltas();
        if (rc != 0) return SSDB_DB_ERROR;
    }
    cache_->Mark_flag_under(flags, prefix);
    return 0;
}

// Both path columns change in one transaction, so a failure on the second column also undoes the
// first. The cache is touched only after the commit; on each failing return it still holds the old
// paths, as the rolled back table does.
int Sqlite3_SSDB::Replace_all_paths(const std::string& old_path, const std::string& new_path) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    if (Begin_transaction() != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sqlite3_SSDB::Replace_all_paths: Begin_transaction() failed";
        return SSDB_DB_ERROR;
    }
    for (const char* column : {"c_meta_path", "f_meta_path"}) {
        std::string command;
        Make_replace_path_cmd(old_path, new_path, column, command);
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "In Replace_all_paths(), old = " << old_path << ", new = " << new_path << ", cmd = " << command;
        if (Execute_sqlite3_cmd_nb(command, nullptr, nullptr) != 0) {
            TV_IGNORE_RESULT(Rollback_transaction(),
                             "the operation already failed and says so; its rollback logs its own failure");
            return SSDB_DB_ERROR;
        }
    }
    if (Commit_transaction() != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sqlite3_SSDB::Replace_all_paths: Commit_transaction() failed";
        TV_IGNORE_RESULT(Rollback_transaction(),
                         "the operation already failed and says so; its rollback logs its own failure");
        return SSDB_DB_ERROR;
    }
    cache_->Replace_paths(old_path, new_path, true);
    return 0;
}

// One statement is atomic by itself in SQLite, so no explicit transaction is opened as in
// Replace_all_paths.
int Sqlite3_SSDB::Replace_fs_paths(const std::string& old_path, const std::string& new_path) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    std::string command;
    Make_replace_path_cmd(old_path, new_path, "f_meta_path", command);
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "In Replace_fs_paths(), old = " << old_path << ", new = " << new_path << ", cmd = " << command;
    if (Execute_sqlite3_cmd_nb(command, nullptr, nullptr) != 0) return SSDB_DB_ERROR;
    cache_->Replace_paths(old_path, new_path, false);
    return 0;
}

// Returns true on failure, the reverse of what the name may suggest. The path must carry no
// trailing slash unless it is the root: "/a" binds "/a/" and "/a0", and "/" binds "/" and "0".
bool Sqlite3_SSDB::Bind_child_dirs_conflict(sqlite3_stmt* statement, const std::string& path) {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Bind child_dirs_conflict statement";
    const std::string lower = path == "/" ? path : path + "/";
    std::string upper = lower;
    upper.back() = static_cast<char>(upper.back() + 1);
    // SQLITE_TRANSIENT makes SQLite copy the texts. The bounds are locals that are gone by the
    // time the caller steps the statement.
    if (!statement ||
        sqlite3_bind_text(statement, 1, lower.c_str(), static_cast<int>(lower.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_text(statement, 2, upper.c_str(), static_cast<int>(upper.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind child_dirs_conflict statement";
        return true;
    }
    return false;
}

// Takes no lock itself, so the caller has to keep other users off the shared statement. The path
// comes from the first of c_meta, p_meta and f_meta that has one; if all three are empty the call
// is refused before anything is bound.
int Sqlite3_SSDB::Set_child_dirs_conflict(const Sdr& record) {
    const std::string& path = !record.c_meta.path.empty()   ? record.c_meta.path
                              : !record.p_meta.path.empty() ? record.p_meta.path
                                                            : record.f_meta.path;
    if (path.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Sqlite3_SSDB::Set_child_dirs_conflict: Trying to mark children of an empty path as in conflict";
        return SYNC_ERR_UNSUPPORTED;
    }
    sqlite3_stmt* statement = statements_[STMT_CHILD_DIRS_CONFLICT];
    // A statement that was not prepared is caught by the bind helper, which is why db_ is not
    // tested here.
    if (Bind_child_dirs_conflict(statement, path)) return SSDB_DB_ERROR;
    if (Step_statement(statement, S_CHILD_DIRS_CONFLICT, nullptr) != 0) return SSDB_DB_ERROR;
    // The cache follows the statement, so a false from it is reported as a database error after
    // the rows have already been updated.
    if (!cache_->Set_child_dirs_conflict(path)) return SSDB_DB_ERROR;
    return 0;
}
