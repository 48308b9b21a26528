// Record queries of the snapshot database. A record lives either as a row or,
// while transient, in the write-back cache, which is authoritative for every
// id it holds: database statements skip cached ids through
// callback_cache_filter_check and the cache adds its own matches. Records a
// select makes from rows belong to the caller; records from the cache stay
// the cache's (Release_record tells them apart).
#include <cstring>

#include "snapdb_columns.h"
#include "sqlite3_ssdb.h"
#include "sync_result_codes.h"

namespace {

// Most paths whose record ids are remembered; past it the memory starts over.
constexpr size_t kPathIdsMax = 4096;

// Copies a found record into out: whether there was one.
bool Copy_found(const Sdr* found, Sdr& out) {
    // A null leaves out as it was, so callers can try one source after another with || and stop at
    // the first that has the record.
    if (!found) return false;
    out = *found;
    return true;
}

// Deletes the records from index from onward and cuts them off the list. Entries before from are
// left alone because they belong to the cache; from = 0 frees a list made of rows only.
void Free_records(Sdr_list& list, size_t from) {
    for (size_t i = from; i < list.size(); ++i) delete list[i];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from), list.end());
}

}  // namespace

// Binds to parameter 1, so it serves statements whose first parameter is the one integer to fill.
// A null statement gives SQLITE_MISUSE without a log line. The value goes in as a signed 64-bit
// integer, so an id above 2^63 - 1 is stored as a negative number and comes back the same through
// the reverse cast.
int Sqlite3_SSDB::Bind_int64_param(sqlite3_stmt* statement, uint64_t value, const char* message) {
    if (!statement) return SQLITE_MISUSE;
    const int rc = sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(value));
    if (rc != SQLITE_OK)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << message << value << " at 1 err=" << sqlite3_errmsg(db_);
    return rc;
}

// Text counterpart of Bind_int64_param, with the same null rule. SQLITE_TRANSIENT makes SQLite
// copy the bytes during the call, so the caller's string may change or go before the statement is
// stepped.
int Sqlite3_SSDB::Bind_text_param(sqlite3_stmt* statement, const std::string& value, const char* message) {
    if (!statement) return SQLITE_MISUSE;
    const int rc = sqlite3_bind_text(statement, 1, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << message << value << " at 1 err=" << sqlite3_errmsg(db_);
    return rc;
}

// Takes the lock and checks for an open database, both of which Select_by_node_id_locked relies
// on.
int Sqlite3_SSDB::Select_record(uint64_t node_id, Sdr& out, int selector) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    return Select_by_node_id_locked(node_id, out, selector);
}

// Puts the cache's matches first and the rows' records after them, with own_from marking the
// border. With 2 cached matches and 3 rows own_from is 2, and the caller frees entries 2 to 4. On
// failure matches stays untouched and the rows read so far are freed here, so the caller has
// nothing to clean up.
int Sqlite3_SSDB::Gather_by_id(int statement_index, uint64_t id, const char* bind_text, const char* bind_failed,
                               const std::function<void(Sdr_list&)>& select_cached, Sdr_list& matches,
                               size_t& own_from) {
    sqlite3_stmt* statement = statements_[statement_index];
    if (Bind_int64_param(statement, id, bind_text) != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << bind_failed;
        return SSDB_DB_ERROR;
    }
    Sdr_list rows;
    if (Step_statement(statement, S_SELECT_SDRLIST, &rows) == EXEC_FAILED) {
        Free_records(rows, 0);
        return SSDB_DB_ERROR;
    }
    // Asked only after the step succeeded, so a failed select adds no cached pointers to matches.
    select_cached(matches);
    own_from = matches.size();
    matches.insert(matches.end(), rows.begin(), rows.end());
    return 0;
}

// Needs the lock held and db_ open. Several records may share a node id: selector 1 treats that as
// an error, any other selector picks the record with the highest record id. out is written only
// when the result is 0.
int Sqlite3_SSDB::Select_by_node_id_locked(uint64_t node_id, Sdr& out, int selector) {
    Sdr_list matches;
    size_t own_from = 0;
    if (Gather_by_id(
            STMT_SELECT_NID, node_id, "bind_int64 select loclid failed ", "Failed to bind select (locl id) statement",
            [&](Sdr_list& cached) { cache_->Select_by_node_id(node_id, cached); }, matches, own_from) != 0)
        return SSDB_DB_ERROR;
    int rc = 0;
    if (matches.empty()) {
        rc = SSDB_NOT_FOUND;
    } else if (matches.size() == 1) {
        // A copy, since the record itself may be a row that Free_records deletes below.
        out = *matches.front();
    } else {
        const bool unique = selector == 1;
        // The level is asked first so that the matches are not dumped one by one for a log that
        // drops them.
        if (logger_ && Sync_log_wanted(unique ? SYNC_LOG_ERROR : SYNC_LOG_DEBUG)) {
            const int level = unique ? SYNC_LOG_ERROR : SYNC_LOG_DEBUG;
            SYNC_LOG(logger_.get(), level) << (unique ? "Select_record(by node id), Too many matches, "
                                                      : "Select_record(by node id), returns multiple records ")
                                           << matches.size();
            for (size_t i = 0; i < matches.size(); ++i) {
                Sync_log_line line(logger_.get(), level);
                Sdr_dump(line.Stream() << "Record " << i << " is ", *matches[i]);
            }
        }
        if (unique) {
            rc = SSDB_DB_ERROR;
        } else {
            // Record ids are compared across cached and row records alike: ids 7, 12 and 9 give
            // record 12, wherever it came from.
            const Sdr* best = matches.front();
            for (const Sdr* r : matches)
                if (r->record_id > best->record_id) best = r;
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Max rec id " << best->record_id;
            out = *best;
            if (logger_ && Sync_log_wanted(SYNC_LOG_DEBUG)) {
                Sync_log_line line(logger_.get(), SYNC_LOG_DEBUG);
                Sdr_dump(line.Stream() << "Returning record ", out);
            }
        }
    }
    // Every outcome after a successful gather passes here. Only entries from own_from on are
    // deleted; deleting the ones before would destroy records the cache still holds.
    Free_records(matches, own_from);
    return rc;
}

// Follows the selector rule of Select_by_node_id_locked but reads ids only, so no record is
// allocated and nothing needs freeing.
int Sqlite3_SSDB::Select_record_ids(uint64_t node_id, uint64_t& out, int selector) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    sqlite3_stmt* statement = statements_[STMT_SELECT_NID_RECORD_IDS];
    if (Bind_int64_param(statement, node_id, "bind_int64 select_record_ids loclid failed ") != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind select (locl id) record ids statement";
        return SSDB_DB_ERROR;
    }
    Id_list ids;
    if (Step_statement(statement, S_SELECT_RECORD_IDS, &ids) == EXEC_FAILED) return SSDB_DB_ERROR;
    // Appends to the ids from rows. The statement skipped cached ids, so a record present in both
    // places is counted once and cannot cause a false "too many matches".
    cache_->Select_record_ids_by_node_id(node_id, ids);
    if (ids.empty()) return SSDB_NOT_FOUND;
    if (ids.size() == 1) {
        out = ids.front();
        return 0;
    }
    const bool unique = selector == 1;
    const int level = unique ? SYNC_LOG_ERROR : SYNC_LOG_DEBUG;
    SYNC_LOG(logger_.get(), level) << (unique ? "Select_record_ids(by node id), Too many matches, "
                                              : "Select_record_ids(by node id), returns multiple records ")
                                   << ids.size();
    for (size_t i = 0; i < ids.size(); ++i) SYNC_LOG(logger_.get(), level) << "Record " << i << " is " << ids[i];
    if (unique) return SSDB_DB_ERROR;
    // At least two ids are left here. Ids 4, 9 and 6 leave 9.
    uint64_t best = 0;
    for (uint64_t id : ids)
        if (id > best) best = id;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Returning record " << best;
    out = best;
    return 0;
}

// No column list is passed, since this statement selects the whole row.
int Sqlite3_SSDB::Select_record_by_fs_path(const std::string& path, Sdr& out) {
    return Select_first_by_fs_path(STMT_SELECT_FMPATH, nullptr, path, out);
}

// Cheaper variant for a scan: its statement names only some columns, and scan_field_columns_ keeps
// their positions between calls.
int Sqlite3_SSDB::Select_scan_fields_by_fs_path(const std::string& path, Sdr& out) {
    return Select_first_by_fs_path(STMT_SELECT_FMPATH_SCAN_FIELDS, &scan_field_columns_, path, out);
}

// Shared path lookup. The cache answers first, and only without a cached match is the statement
// run. A null columns means a whole-row select; otherwise it points to the list that maps result
// columns to table columns.
int Sqlite3_SSDB::Select_first_by_fs_path(int statement_index, std::vector<int>* columns, const std::string& path,
                                          Sdr& out) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    // A cached copy is the whole record, and newer than its row.
    if (const Sdr* cached = cache_->Find_by_fs_path(path)) {
        out = *cached;
        return 0;
    }
    sqlite3_stmt* statement = statements_[statement_index];
    // A select of some columns names them: they are found at its first use.
    if (columns && columns->empty() && statement) {
        // Entry i receives the table column index for result column i, so for the scan fields
        // entry 1 is the index of nodeid. The statement's text is fixed, so the list stays right
        // for later calls.
        for (int i = 0; i < sqlite3_column_count(statement); ++i)
            columns->push_back(Snapdb_column_index(sqlite3_column_name(statement, i)));
    }
    if (Bind_text_param(statement, path, "bind_text select path failed ") != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind select (fs path) statement";
        return SSDB_DB_ERROR;
    }
    // The first row is read straight into out: no list, no copy.
    First_record first{&out, false, 0, columns};
    const int rc = Step_statement(statement, S_SELECT_FIRST_RECORD, &first);
    if (rc == EXEC_FAILED) return SSDB_DB_ERROR;
    // A step without rows succeeds too; only found tells an absent path from one that was read.
    if (!first.found) return SSDB_NOT_FOUND;
    // A row of some columns has its path from the select's own condition.
    if (columns) out.f_meta.path = path;
    return 0;
}

// Tries three sources in turn: the cache, the ids remembered by path, then the database. Only ids
// that came from rows are remembered, because a cached record can change without any row changing.
int Sqlite3_SSDB::Select_record_id_by_fs_path(const std::string& path, uint64_t& out) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    Id_list ids;
    cache_->Select_record_id_by_fs_path(path, ids);
    if (ids.empty()) {
        const auto known = path_ids_.find(path);
        if (known != path_ids_.end()) {
            // The cache was searched by path just above and had no match. If it holds the
            // remembered id all the same, its newer copy no longer answers for this path, so the
            // remembered id is stale. The select below skips that id as well.
            if (!cache_->Contains(known->second)) {
                out = known->second;
                return 0;
            }
            Forget_path_ids();
        }
        sqlite3_stmt* statement = statements_[STMT_SELECT_RECORD_ID_FMPATH];
        if (Bind_text_param(statement, path, "bind_text select_record_id path failed ") != SQLITE_OK) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind select_record_id (fs path) statement";
            return SSDB_DB_ERROR;
        }
        if (Step_statement(statement, S_SELECT_RECORD_IDS, &ids) == EXEC_FAILED) return SSDB_DB_ERROR;
        // A path without a row is not remembered, so a row added later is found by the next call.
        if (!ids.empty()) {
            // Clearing before the insert keeps the map at 4096 paths at most: the 4097th path
            // starts a new memory with itself as the only entry.
            if (path_ids_.size() >= kPathIdsMax) Forget_path_ids();
            path_ids_[path] = ids.front();
            // Lets On_row_change ask whether an id is remembered without searching through the
            // paths.
            ++path_id_counts_[ids.front()];
        }
    }
    if (ids.empty()) return SSDB_NOT_FOUND;
    out = ids.front();
    return 0;
}

// SQLite's update hook, called for inserted, updated and deleted rows. It drops remembered answers
// the change may have made wrong, and touches memory only, since a hook must not use the
// connection that called it.
void Sqlite3_SSDB::On_row_change(void* self, int op, const char* database, const char* table, sqlite3_int64 rowid) {
    (void)database;
    auto* db = static_cast<Sqlite3_SSDB*>(self);
    // Cheap way out for bulk writes: with nothing remembered, or for a change to another table
    // such as the journal, there is nothing to drop.
    const bool remembering = !db->path_ids_.empty() || db->peer_row_.key != 0 || db->id_row_.key != 0;
    if (!remembering || std::strcmp(table, "sync_snapdb_table") != 0) return;
    const uint64_t id = static_cast<uint64_t>(rowid);
    // A removed row that no remembered answer names changes none of them.
    const bool other_row = op != SQLITE_DELETE && id != db->row_being_written_;
    // The writer announced by Note_row_write has already dealt with its new path, so for that row
    // only answers naming its id matter. With row 12 announced, an update of 12 clears the paths
    // only if 12 is remembered, an update of 15 clears them regardless, and a delete of 15 only if
    // 15 is remembered.
    if (db->path_id_counts_.count(id) != 0 || other_row) db->Forget_path_ids();
    // An unannounced insert or update may have given another row the remembered peer id, which
    // would make it a second match, so it drops this answer too.
    if (id == db->peer_row_.record.record_id || other_row) db->peer_row_.key = 0;
    // Here the key is the record id itself, so no other row can change the answer.
    if (id == db->id_row_.key) db->id_row_.key = 0;
}

// Must come before the row is written: the hook compares against row_being_written_ while the
// write runs. A remembered path or peer id that the record now claims is dropped here, because the
// hook sees only the row id and not the new values.
void Sqlite3_SSDB::Note_row_write(const Sdr& record) {
    if (path_ids_.count(record.f_meta.path) != 0) Forget_path_ids();
    if (record.peer_rid == peer_row_.key) peer_row_.key = 0;
    row_being_written_ = record.record_id;
}

// A key of 0 marks a remembered row as empty; the old record stays in memory, but Recall no longer
// hands it out.
void Sqlite3_SSDB::Forget_remembered_rows() {
    Forget_path_ids();
    peer_row_.key = 0;
    id_row_.key = 0;
}

// Both maps go together. A path kept without its count would let On_row_change miss a change to
// its row.
void Sqlite3_SSDB::Forget_path_ids() {
    path_ids_.clear();
    path_id_counts_.clear();
}

// The result points into row and holds until row is overwritten or forgotten, so callers copy it
// while they hold the lock.
const Sdr* Sqlite3_SSDB::Recall(const Remembered_row& row, uint64_t key) const {
    // Key 0 is refused outright, or it would match a row that is merely empty.
    if (key == 0 || row.key != key) return nullptr;
    // The flags read back differently once a new scan or candidate value
    // begins, and a cached copy of the record is newer than its row.
    if (row.scan_value != scan_value_ || row.candidate_value != candidate_value_) return nullptr;
    // Asks for the record's own id and not for key, which for peer_row_ is the peer's id.
    return cache_->Contains(row.record.record_id) ? nullptr : &row.record;
}

// Stamps the copy with the current scan and candidate values, which Recall later compares with the
// ones then in force.
void Sqlite3_SSDB::Remember(Remembered_row& row, uint64_t key, const Sdr& record) const {
    row.key = key;
    row.scan_value = scan_value_;
    row.candidate_value = candidate_value_;
    row.record = record;
}

// Rows are read only when the cache has no match for the path. The answer is not remembered,
// unlike the record id of Select_record_id_by_fs_path.
int Sqlite3_SSDB::Select_node_id_by_fs_path(const std::string& path, uint64_t& out) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    Id_list ids;
    cache_->Select_node_id_by_fs_path(path, ids);
    if (ids.empty()) {
        sqlite3_stmt* statement = statements_[STMT_SELECT_FMPATH_NODE_ID];
        if (Bind_text_param(statement, path, "bind_text select path failed ") != SQLITE_OK) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind select (fs path) node id statement";
            return SSDB_DB_ERROR;
        }
        if (Step_statement(statement, S_SELECT_NODE_IDS, &ids) == EXEC_FAILED) return SSDB_DB_ERROR;
    }
    if (ids.empty()) return SSDB_NOT_FOUND;
    out = ids.front();
    return 0;
}

// With local = 1 id is this database's record id; with any other value it is the peer's record id,
// which can match more than one record.
int Sqlite3_SSDB::Select_record(uint64_t id, int local, Sdr& out) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    if (local == 1) {
        // The cache comes first because its copy is newer. Its miss also explains why the
        // statement below needs no cache filter.
        if (Copy_found(cache_->Find(id), out) || Copy_found(Recall(id_row_, id), out)) return 0;
        // The record id is the row's key: one row at most, read straight
        // into out.
        First_record first{&out, false};
        if (Step_by_record_id(STMT_SELECT_RECID, id, S_SELECT_FIRST_RECORD, &first) == EXEC_FAILED)
            return SSDB_DB_ERROR;
        if (!first.found) return SSDB_NOT_FOUND;
        // Only a whole row that was found is kept; a missing id is looked up again each time.
        Remember(id_row_, id, out);
        return 0;
    }
    return Select_by_peer_record_id_locked(id, out);
}

// Reads four columns in place of the whole row. It profits from id_row_ but does not fill it,
// because versions alone could not answer a later Select_record.
int Sqlite3_SSDB::Select_record_versions(uint64_t id, Sdr_versions& out) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    // A cached copy is newer than its row, as in Select_record.
    const Sdr* known = cache_->Find(id);
    if (!known) known = Recall(id_row_, id);
    if (known) {
        out = Versions_of(*known);
        return 0;
    }
    First_versions first{&out, false};
    if (Step_by_record_id(STMT_SELECT_RECID_VERSIONS, id, S_SELECT_VERSIONS, &first) == EXEC_FAILED)
        return SSDB_DB_ERROR;
    return first.found ? 0 : SSDB_NOT_FOUND;
}

// Reports a failed bind and a failed step alike as EXEC_FAILED, so callers need one test. output
// is untyped and must fit kind: First_record for S_SELECT_FIRST_RECORD, First_versions for
// S_SELECT_VERSIONS.
int Sqlite3_SSDB::Step_by_record_id(int statement_index, uint64_t id, uint32_t kind, void* output) {
    sqlite3_stmt* statement = statements_[statement_index];
    if (Bind_int64_param(statement, id, "bind_int64 select recid failed ") != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind select (recid) statement";
        return EXEC_FAILED;
    }
    return Step_statement(statement, kind, output);
}

// Needs the lock held and db_ open. Exactly one match is allowed over cache and rows together.
int Sqlite3_SSDB::Select_by_peer_record_id_locked(uint64_t peer_rid, Sdr& out) {
    Sdr_list cached;
    cache_->Select_by_peer_record_id(peer_rid, cached);
    // With a cached match the remembered row is not enough: the rows must still be counted to
    // notice a second match.
    if (cached.empty() && Copy_found(Recall(peer_row_, peer_rid), out)) return 0;
    sqlite3_stmt* statement = statements_[STMT_SELECT_PRID];
    if (Bind_int64_param(statement, peer_rid, "bind_int64 select precid failed ") != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind select (precid) statement";
        return SSDB_DB_ERROR;
    }
    // Without a cached match the first row is read straight into out; the
    // others are only counted, for the error of more than one match. out is
    // a fresh record again when there is no answer.
    Sdr beside_cached;
    // With a cached match the row goes to beside_cached, so that out is not overwritten by a
    // record that is not the answer.
    First_record first{cached.empty() ? &out : &beside_cached, false, 0};
    const bool stepped = Step_statement(statement, S_SELECT_FIRST_RECORD, &first) != EXEC_FAILED;
    // One cached record and one row make 2 and end in the error; no cached record and one row make
    // 1, and out already holds the answer.
    const size_t matches = cached.size() + first.rows;
    if (stepped && matches > 1)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Select_record(by recid), Too many matches, " << matches;
    if (!stepped || matches > 1) {
        if (first.record == &out && first.found) out = Sdr();
        return SSDB_DB_ERROR;
    }
    if (matches == 0) return SSDB_NOT_FOUND;
    // There is exactly one match at this point, so a cached record means that no row matched.
    if (!cached.empty()) {
        out = *cached.front();
        return 0;
    }
    Remember(peer_row_, peer_rid, out);
    return 0;
}

// Answers from rows alone: the statement skips cached ids and asks for state 19 with this
// checksum, at most one row.
int Sqlite3_SSDB::Select_current_path_by_cksum(const std::string& checksum, std::string& out) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    sqlite3_stmt* statement = statements_[STMT_SELECT_CKSUM];
    if (Bind_text_param(statement, checksum, "bind_text select cksum for dedup failed ") != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind select (cksum) current path statement";
        return SSDB_DB_ERROR;
    }
    Text_list paths;
    if (Step_statement(statement, S_SELECT_CURRENT_METAPATHS, &paths) == EXEC_FAILED) return SSDB_DB_ERROR;
    if (paths.empty()) return SSDB_NOT_FOUND;
    out = paths.front();
    return 0;
}

// Appends to out, rows first and cached records after them. Rows become the caller's to delete
// while cached records stay the cache's, so the caller has to tell them apart.
int Sqlite3_SSDB::Select_records(int flag, Sdr_list& out) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    const size_t before = out.size();
    if (flag == MARK_DEFERRED_CSUM) {
        // The flag has no column: only cached records can carry it.
        cache_->Select_flagged(flag, out);
    } else {
        sqlite3_stmt* statement = flag == MARK_SCN_REQUIRED ? statements_[STMT_SELECT_SCAN_REQUIRED] : nullptr;
        if (statement &&
            Bind_int64_param(statement, scan_value_, "bind_int64 select by scan required failed ") != SQLITE_OK)
            return SSDB_DB_ERROR;
        // Any other number has no statement, and the step reports it.
        if (Step_statement(statement, S_SELECT_SDRLIST, &out) == EXEC_FAILED) return SSDB_DB_ERROR;
        cache_->Select_flagged(flag, out);
    }
    // Compares with the size at entry, since out may have held records already; those do not count
    // as a find.
    return out.size() == before ? SSDB_NOT_FOUND : 0;
}

// Picks records whose scan mark is below the current scan value. The statement returns at most
// 10000 rows, so a longer remainder takes several calls, each made after the records of the last
// one were re-marked or removed.
int Sqlite3_SSDB::Select_records(Sdr_list& out) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    const size_t before = out.size();
    sqlite3_stmt* statement = statements_[STMT_SELECT_SCAN_NOT_VISITED];
    if (Bind_int64_param(statement, scan_value_, "bind_int64 select by scan not visited failed ") != SQLITE_OK)
        return SSDB_DB_ERROR;
    if (Step_statement(statement, S_SELECT_SDRLIST, &out) == EXEC_FAILED) return SSDB_DB_ERROR;
    cache_->Select_flagged(MARK_SCN_NOT_VISITED, out);
    return out.size() == before ? SSDB_NOT_FOUND : 0;
}

// Finds children by their f_meta parent. text_ is shared by the methods that build SQL, so it is
// emptied first and used only under the lock. The id is a number, so the text needs no quoting.
int Sqlite3_SSDB::Select_children_records(uint64_t parent_record_id, Sdr_list& out) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    const size_t before = out.size();
    text_.str("");
    text_ << "SELECT * FROM sync_snapdb_table WHERE f_meta_parentrid = " << parent_record_id
          << " AND 1 = callback_cache_filter_check(record_id);";
    if (Execute_sqlite3_cmd(text_.str(), S_SELECT_SDRLIST, &out) == EXEC_FAILED) return SSDB_DB_ERROR;
    cache_->Select_children(parent_record_id, out);
    return out.size() == before ? SSDB_NOT_FOUND : 0;
}

// Collects the paths of child directories, then marks the children as visited by this scan. No
// match is no error here: the result is 0 and out is unchanged.
int Sqlite3_SSDB::Select_child_names(uint64_t parent_record_id, Text_list& out) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    text_.str("");
    text_ << "SELECT c_meta_path FROM sync_snapdb_table WHERE c_meta_parentrid = " << parent_record_id
          << " AND c_meta_type = 1 AND 1 = callback_cache_filter_check(record_id);";
    if (Execute_sqlite3_cmd(text_.str(), S_SELECT_CHILD_NAMES, &out) == EXEC_FAILED) return SSDB_DB_ERROR;
    text_.str("");
    // Marks children of every type, not just the directories read above, and goes by the f_meta
    // parent. With scan value 5 a child marked 4 becomes 5, and the "below 5" select of
    // Select_records passes over it. The update hook runs for each changed row and drops a
    // remembered copy with the old mark.
    text_ << "UPDATE sync_snapdb_table SET scn_not_visited = " << scan_value_
          << " WHERE f_meta_parentrid = " << parent_record_id << " AND 1 = callback_cache_filter_check(record_id);";
    if (Execute_sqlite3_cmd(text_.str(), S_UPDATE, nullptr) == EXEC_FAILED) return SSDB_DB_ERROR;
    cache_->Select_child_dir_paths(parent_record_id, out);
    return 0;
}

// Several records may share a peer node id, and all are returned. An empty result still gives 0,
// so callers look at the list.
int Sqlite3_SSDB::Select_records_by_peer_node_id(uint64_t peer_node_id, Sdr_list& out) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    sqlite3_stmt* statement = statements_[STMT_SELECT_PEER_NODE_ID];
    if (Bind_int64_param(statement, peer_node_id, "bind_int64 select records by peer_node id failed ") != SQLITE_OK)
        return SSDB_DB_ERROR;
    if (Step_statement(statement, S_SELECT_SDRLIST, &out) == EXEC_FAILED) return SSDB_DB_ERROR;
    cache_->Select_by_peer_node_id(peer_node_id, out);
    return 0;
}

// Takes no lock and does not check db_: the caller must hold the lock with the database open,
// since the SQL is built in the shared text_.
int Sqlite3_SSDB::Select_child_dir_ids(uint64_t parent_record_id, Id_list& out) {
    text_.str("");
    text_ << "SELECT record_id FROM sync_snapdb_table WHERE f_meta_parentrid = " << parent_record_id
          << " AND f_meta_type = 1 AND 1 = callback_cache_filter_check(record_id);";
    if (Execute_sqlite3_cmd(text_.str(), S_SELECT_CHILD_IDS, &out) == EXEC_FAILED) return SSDB_DB_ERROR;
    cache_->Select_child_dir_ids(parent_record_id, out);
    return 0;
}
