// Record writes of the snapshot database: the insert and update binds, the
// recursive modification time of directories, insert, update, the cascade
// delete, the journal append, the stop time. A settled record is a row; a
// pending one goes to the write-back cache. Writes of more than one
// statement run in one transaction, and every failed transaction is rolled
// back in SQLite and in the cache together.
#include <cstring>

#include "snapdb_columns.h"
#include "sqlite3_ssdb.h"
#include "sync_result_codes.h"

namespace {

// The kind picks both the sqlite3_bind call and the comparison in Changed_columns, so a new kind
// needs a branch in Bind_insert, Bind_update, Changed_columns and Bind_journal.
enum Value_kind { V_INT, V_INT64, V_TEXT, V_NULL };

// One value on its way to a statement parameter. A V_TEXT value only borrows its string from the
// record, so it must not outlive that record; the other kinds carry their value in number, and
// V_NULL uses neither field.
struct Column_value {
    Value_kind kind = V_INT64;
    int64_t number = 0;
    const std::string* text = nullptr;
};

Column_value Int(int64_t v) { return {V_INT, v, nullptr}; }
// SQLite integers are signed 64-bit, so an unsigned value keeps its bits but may change sign:
// 18446744073709551615 is stored as -1 and gives the same id again when cast back to uint64_t.
Column_value Int64(uint64_t v) { return {V_INT64, static_cast<int64_t>(v), nullptr}; }
Column_value Int64s(int64_t v) { return {V_INT64, v, nullptr}; }
// Keeps the address of its argument, so it must be given a string that lives on, such as a record
// member. A temporary would leave the pointer dangling before the bind.
Column_value Text(const std::string& t) { return {V_TEXT, 0, &t}; }

// The value a write stores in a table column; s and c are the scan and
// candidate values, exclude the pair's exclude_dirs_older_than.
Column_value Value_of(const Sdr& r, int column, uint64_t s, uint64_t c, int64_t exclude) {
    // The case numbers are table column positions. Bind_insert, Bind_update and Changed_columns
    // all take their values from here, so a value is compared with the row in the same form in
    // which it is written.
    switch (column) {
    case 0: return Int64(r.record_id);
    case 1: return Int64(r.nodeid);
    case 2: return Int64(r.peer_rid);
    case 3: return Int(r.state);
    case 4: return Int(static_cast<int32_t>(r.version));
    case 5: return Int(r.c_meta.type);
    case 6: return Int64(r.c_meta.parentrid);
    case 7: return Text(r.c_meta.path);
    case 8: return Text(r.c_meta.attrs);
    case 9: return Int64(r.c_cont.size);
    case 10: return Text(r.c_cont.checksum);
    case 11: return Int64s(r.c_cont.mtime);
    case 12: return Int64s(r.c_cont.timestamp);
    case 13: return Int64(r.p_cont.size);
    case 14: return Text(r.p_cont.checksum);
    case 15: return Int64s(r.p_cont.mtime);
    case 16: return Int64s(r.p_cont.timestamp);
    case 17: return Int(r.f_meta.type);
    case 18: return Int64(r.f_meta.parentrid);
    case 19: return Text(r.f_meta.path);
    case 20: return Text(r.f_meta.attrs);
    case 21: return Int64(r.f_cont.size);
    case 22: return Text(r.f_cont.checksum);
    case 23: return Int64s(r.f_cont.mtime);
    case 24: return Int64s(r.f_cont.timestamp);
    case 25: return Int64(r.pcr_reqno);
    case 26: return Int64(r.pp_cont.size);
    case 27: return Text(r.pp_cont.checksum);
    case 28: return Int64s(r.pp_cont.mtime);
    case 29: return Int64s(r.pp_cont.timestamp);
    case 30: return Int(r.tobe_deleted ? 1 : 0);
    // The next three columns are encoded with the current scan or candidate value, so the number
    // stored depends on s or c as well as on the record's own field.
    case 31: return Int64(Encode_scn_not_visited(r.scn_not_visited, s));
    case 32: return Int64(Encode_scn_required(r.scn_required, s));
    case 33: return Int64(Encode_candidate_in_prog(r.candidate_in_prog, c));
    case 34: return Int64(r.meta_lastreq_no);
    case 35: return Int64(r.meta_lastresp_no);
    case 36: return Int64(r.commit_version);
    case 37: return Int64(r.peer_commit_version);
    case 38: return Text(r.message);
    case 39: return Int(static_cast<int32_t>(r.c_meta.uid));
    case 40: return Int(static_cast<int32_t>(r.c_meta.gid));
    case 41: return Int64s(r.c_meta.mtime);
    case 42: return Int64s(r.c_meta.atime);
    case 43: return Int64s(r.c_meta.ctime);
    case 44: return Int64(0);  // extended-attribute value: 0 on this platform
    case 45: return Int(static_cast<int32_t>(r.f_meta.uid));
    case 46: return Int(static_cast<int32_t>(r.f_meta.gid));
    case 47: return Int64s(r.f_meta.mtime);
    case 48: return Int64s(r.f_meta.atime);
    case 49: return Int64s(r.f_meta.ctime);
    case 50: return Int64(0);
    // A directory starts with its own content time as its recursive time, and only while exclude
    // is 0 or more. Every other record stores NULL, which Update_text and Changed_columns treat as
    // having no recursive time yet.
    case 51:
        if (r.f_meta.type == FT_DIR && exclude >= 0) return Int64s(r.c_cont.mtime);
        return {V_NULL, 0, nullptr};
    case 52: return Int64(r.peer_nodeid);
    case 53:
        // A negative nanosecond part is stored as NULL, which keeps it apart from a real value of
        // 0.
        if (r.f_cont.mtime_ns < 0) return {V_NULL, 0, nullptr};
        return Int(r.f_cont.mtime_ns);
    case 54:
        if (r.c_cont.mtime_ns < 0) return {V_NULL, 0, nullptr};
        return Int(r.c_cont.mtime_ns);
    default: return {V_NULL, 0, nullptr};
    }
}

// The insert statement's own column list, as table columns: the same as
// the table's order except that candidate_in_prog comes before
// scn_required there.
int Insert_column(int parameter_index) {
    // Only these two positions trade places. Value_of has scn_required at 32 and candidate_in_prog
    // at 33, so index 32 yields column 33 and index 33 yields column 32. Without the swap each
    // value would land in the other's column without any SQLite error.
    if (parameter_index == COL_SCN_REQUIRED) return COL_CANDIDATE_IN_PROG;
    if (parameter_index == COL_CANDIDATE_IN_PROG) return COL_SCN_REQUIRED;
    return parameter_index;
}

}  // namespace

// Update_record and Delete_record_by_rec_id call this before their work and again on failure, so
// that deltas left by a transaction that was rolled back cannot reach the counters through a later
// Apply_callback_counters.
void Sqlite3_SSDB::Clear_callback_deltas() {
    callback_path_deltas_.fill(0);
    callback_byte_deltas_.fill(0);
}

// Binds every column of the record to the shared insert statement and stops at the first error,
// returning SQLite's code. It does not step the statement; the caller must do that under the same
// lock, before another record is bound over this one.
int Sqlite3_SSDB::Bind_insert(const Sdr& record) {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Binding insert statement";
    sqlite3_stmt* statement = statements_[STMT_INSERT];
    if (!statement) return SQLITE_MISUSE;
    for (int i = 0; i < SNAPDB_COLUMN_COUNT; ++i) {
        // SQLite numbers parameters from 1 while columns count from 0, so column index 0 goes to
        // parameter 1.
        const int parameter = i + 1;
        const Column_value v =
            Value_of(record, Insert_column(i), scan_value_, candidate_value_, exclude_dirs_older_than_);
        int rc = SQLITE_OK;
        switch (v.kind) {
        case V_INT:
            rc = sqlite3_bind_int(statement, parameter, static_cast<int>(v.number));
            if (rc != SQLITE_OK)
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << "bind_int insert failed " << v.number << " at " << parameter << " err=" << sqlite3_errmsg(db_);
            break;
        case V_INT64:
            rc = sqlite3_bind_int64(statement, parameter, v.number);
            if (rc != SQLITE_OK)
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << "bind_int64 insert failed " << v.number << " at " << parameter << " err=" << sqlite3_errmsg(db_);
            break;
        case V_TEXT:
            // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the call, so the
            // record's string may change or go away before the statement is stepped.
            rc = sqlite3_bind_text(statement, parameter, v.text->c_str(), -1, SQLITE_TRANSIENT);
            if (rc != SQLITE_OK)
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << "bind_txt insert failed '" << *v.text << "' at " << parameter << " err=" << sqlite3_errmsg(db_);
            break;
        case V_NULL:
            // NULL has to be bound explicitly: a reset keeps old bindings, so a skipped parameter
            // would carry over the value of the record inserted before.
            rc = sqlite3_bind_null(statement, parameter);
            if (rc != SQLITE_OK)
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << "bind_null insert failed at " << parameter << " err=" << sqlite3_errmsg(db_);
            break;
        }
        if (rc != SQLITE_OK) return rc;
    }
    return 0;
}

// Builds the UPDATE for the columns chosen by mask, which must pick at least one, since an empty
// SET list is not valid SQL. With a stored recursive time of 500, a content time of 300 leaves 500
// and one of 700 raises it to 700. IFNULL is needed because SQLite's two-argument MAX returns NULL
// if either argument is NULL; with it, NULL and 300 give 300.
std::string Sqlite3_SSDB::Update_text(uint64_t mask) const {
    const char* const* names = Snapdb_columns();
    std::string text = "UPDATE sync_snapdb_table SET ";
    int parameter = 0;
    bool first = true;
    for (int column = 1; column < SNAPDB_COLUMN_COUNT; ++column) {
        // Columns without a bit cannot be chosen by a mask and are left out. Column 0 is not
        // visited at all, as it is the record id that the WHERE clause matches.
        const int bit = Snapdb_column_bit(column);
        if (bit < 0 || (mask & Sdr_bit(bit)) == 0) continue;
        ++parameter;
        text += (first ? "" : ",") + std::string(names[column]) + "=?";
        first = false;
        // A directory's recursive time never goes back: it follows its own
        // content time upwards. A row without one yet (it was not a directory
        // when written) takes the content time.
        if (bit == SDR_BIT_C_CONT_MTIME && exclude_dirs_older_than_ >= 0)
            text += ",recursive_mtime=MAX(IFNULL(recursive_mtime,-1),?" + std::to_string(parameter) + ")";
    }
    // A bare ? takes the number after the highest one used so far, and the numbered ?N in the
    // recursive_mtime clause reuses a parameter without adding one. With two columns set, the
    // record id is therefore parameter 3, with or without that clause.
    text += " WHERE record_id = ?;";
    return text;
}

// Takes the mask from the record's own changed_field, dropping any bits outside SDR_ALL_FIELDS so
// that they cannot make separate entries in the statement cache.
int Sqlite3_SSDB::Bind_update(const Sdr& record, sqlite3_stmt*& statement) {
    return Bind_update(record, record.changed_field & SDR_ALL_FIELDS, statement);
}

// Finds or prepares the statement for this mask, then binds the chosen columns and the record id.
// The statement argument is set only when every bind succeeded; on failure it keeps what the
// caller put there.
int Sqlite3_SSDB::Bind_update(const Sdr& record, uint64_t mask, sqlite3_stmt*& statement) {
    // An id of 0 is refused before anything is prepared, since the UPDATE finds its row by id
    // alone.
    if (record.record_id == 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unexpected parameters in update bind";
        return -1;
    }
    // One prepared statement is kept for each distinct mask, so repeated updates of the same set
    // of fields skip the parsing. The mask is the whole key: a kept statement has the
    // recursive_mtime clause or lacks it according to exclude_dirs_older_than_ at the time it was
    // prepared.
    auto found = update_statements_.find(mask);
    if (found == update_statements_.end()) {
        const std::string text = Update_text(mask);
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Preparing [" << text << "]";
        sqlite3_stmt* prepared = nullptr;
        const int rc = sqlite3_prepare_v2(db_, text.c_str(), -1, &prepared, nullptr);
        if (rc != SQLITE_OK) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "prepare update stmt failed, changed_field=" << std::hex << mask
                                                    << std::dec << ", err=" << sqlite3_errmsg(db_);
            // After a failed prepare the handle is NULL, and finalizing NULL does nothing. The
            // failed mask is not cached, so the next call tries again.
            sqlite3_finalize(prepared);
            return rc;
        }
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Prepared update statement, changed_field=" << std::hex << mask;
        found = update_statements_.emplace(mask, prepared).first;
    }
    sqlite3_stmt* s = found->second;
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Binding update statement, changed_field[" << std::hex << mask;
    int parameter = 0;
    // This walk must visit columns in the same order and with the same skip test as Update_text,
    // because parameters are matched by position only. A difference in either loop would write
    // values into the wrong columns.
    for (int column = 1; column < SNAPDB_COLUMN_COUNT; ++column) {
        const int bit = Snapdb_column_bit(column);
        if (bit < 0 || (mask & Sdr_bit(bit)) == 0) continue;
        ++parameter;
        const Column_value v = Value_of(record, column, scan_value_, candidate_value_, exclude_dirs_older_than_);
        int rc = SQLITE_OK;
        switch (v.kind) {
        case V_INT:
            rc = sqlite3_bind_int(s, parameter, static_cast<int>(v.number));
            if (rc != SQLITE_OK)
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << "bind_int update failed " << v.number << " at " << parameter << " err=" << sqlite3_errmsg(db_);
            break;
        case V_TEXT:
            rc = sqlite3_bind_text(s, parameter, v.text->c_str(), static_cast<int>(v.text->size()), SQLITE_TRANSIENT);
            if (rc != SQLITE_OK)
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << "bind_text update failed " << *v.text << " at " << parameter << " err=" << sqlite3_errmsg(db_);
            break;
        case V_NULL:
            rc = sqlite3_bind_null(s, parameter);
            if (rc != SQLITE_OK)
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << "bind_null update failed at " << parameter << " err=" << sqlite3_errmsg(db_);
            break;
        default:
            rc = sqlite3_bind_int64(s, parameter, v.number);
            if (rc != SQLITE_OK)
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << "bind_int64 update failed " << v.number << " at " << parameter << " err=" << sqlite3_errmsg(db_);
            break;
        }
        if (rc != SQLITE_OK) return rc;
    }
    // The record id follows the last column parameter: with three columns set, it is parameter 4.
    const int rc = sqlite3_bind_int64(s, parameter + 1, static_cast<sqlite3_int64>(record.record_id));
    if (rc != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "bind_int64 update failed " << record.record_id << " at "
                                                << parameter + 1 << " err=" << sqlite3_errmsg(db_);
        return rc;
    }
    // The statement stays in update_statements_ and is only lent to the caller, who must not
    // finalize it.
    statement = s;
    return 0;
}

// Compares the record with the row the statement now stands on and returns a bit for each column
// that differs. The result columns must come in table order, since the same index is used for
// Value_of and for reading the row.
uint64_t Sqlite3_SSDB::Changed_columns(sqlite3_stmt* statement, const Sdr& record) const {
    uint64_t mask = 0;
    for (int column = 1; column < SNAPDB_COLUMN_COUNT; ++column) {
        const int bit = Snapdb_column_bit(column);
        if (bit < 0) continue;
        const Column_value v = Value_of(record, column, scan_value_, candidate_value_, exclude_dirs_older_than_);
        // The type is compared as well as the value, because SQLite reads a NULL as 0 or as empty
        // text; without this a NULL column would pass for a stored 0. It is read first, since it
        // is no longer reliable once a column has been converted.
        const int type = sqlite3_column_type(statement, column);
        bool same = false;
        switch (v.kind) {
        case V_INT:
            // The cast repeats the one made when binding, so the comparison uses the number that
            // would really be stored.
            same = type == SQLITE_INTEGER && sqlite3_column_int64(statement, column) == static_cast<int>(v.number);
            break;
        case V_TEXT: {
            // Sizes are compared before the bytes, so memcmp never reads beyond the shorter text.
            const size_t size = v.text->size();
            same = type == SQLITE_TEXT && static_cast<size_t>(sqlite3_column_bytes(statement, column)) == size &&
                   std::memcmp(sqlite3_column_text(statement, column), v.text->data(), size) == 0;
            break;
        }
        case V_INT64: same = type == SQLITE_INTEGER && sqlite3_column_int64(statement, column) == v.number; break;
        case V_NULL: same = type == SQLITE_NULL; break;
        }
        if (!same) mask |= Sdr_bit(bit);
    }
    // The content time's update also raises the row's recursive time (see
    // Update_text): written when that would change the row.
    if (exclude_dirs_older_than_ >= 0) {
        // The stored content time can equal the record's while the recursive time lags behind.
        // With both content times at 500 and a recursive time of 300 or NULL, the loop above finds
        // no difference, yet the bit is set here so that the update raises the recursive time.
        const bool unset = sqlite3_column_type(statement, COL_RECURSIVE_MTIME) == SQLITE_NULL;
        if (unset || sqlite3_column_int64(statement, COL_RECURSIVE_MTIME) < record.c_cont.mtime)
            mask |= Sdr_bit(SDR_BIT_C_CONT_MTIME);
    }
    return mask;
}

// Gives the mask for an update whose row may be out of date. If the row cannot be read, it asks
// for every column, which costs a wider write but loses no change.
uint64_t Sqlite3_SSDB::Columns_unlike_row(const Sdr& record) {
    sqlite3_stmt* statement = statements_[STMT_SELECT_RECID];
    if (Bind_int64_param(statement, record.record_id, "bind_int64 select row of an update failed ") != SQLITE_OK)
        return SDR_ALL_FIELDS;
    Row_changes changes{&record, 0, false};
    if (Step_statement(statement, S_SELECT_ROW_CHANGES, &changes) != EXEC_OK) return SDR_ALL_FIELDS;
    // An update needs one column: the commit version, which no index holds,
    // stands in when the row already holds every value.
    return changes.mask != 0 ? changes.mask : Sdr_bit(SDR_BIT_COMMIT_VERSION);
}

// Passes the record's content time on to its parents, starting from f_meta.parentrid. It opens no
// transaction and undoes nothing: callers run it in the same transaction as the row write and roll
// both back when it returns nonzero.
int Sqlite3_SSDB::Update_parents_recursive_mtime(const Sdr& record) {
    sqlite3_stmt* statement = statements_[STMT_UPDATE_PARENTS_RECURSIVE_MTIME];
    if (!statement ||
        sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(record.f_meta.parentrid)) != SQLITE_OK ||
        sqlite3_bind_int64(statement, 2, record.c_cont.mtime) != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind parents recursive mtime update statement";
        return EXEC_FAILED;
    }
    const int rc = Step_statement(statement, S_UPDATE, nullptr);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to update recursive mtime";
    } else {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
            << sqlite3_changes(db_) << " recursive mtime updated to: " << record.c_cont.mtime << " for "
            << record.f_meta.path;
    }
    return rc;
}

// Gives the record a new id and stores it as a row or in the cache, depending on its state. The
// counters are touched only after the store succeeded, so a failed insert leaves them unchanged.
int Sqlite3_SSDB::Insert_record(Sdr* record) {
    if (!record) return SYNC_ERR_INVALID_ARG;
    if (logger_ && Sync_log_wanted(SYNC_LOG_TRACE)) {
        Sync_log_line line(logger_.get(), SYNC_LOG_TRACE);
        Sdr_dump(line.Stream() << "In Insert_record(), sdr = ", *record);
    }
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    // The id is written straight into the caller's record and stays there even if the insert fails
    // later; calling again draws another id.
    if (!Next_record_id(record->record_id)) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to get a record id";
        return SSDB_DB_ERROR;
    }
    record->changed_field = 0;
    if (Sdr_is_settled_state(record->state)) {
        // Parents need raising only while directory exclusion is on, and a parentrid of 0 or 1 is
        // left out. Without this step the insert is a single statement, which SQLite already
        // applies whole or not at all, so no transaction is opened.
        const bool parents = exclude_dirs_older_than_ >= 0 && record->f_meta.parentrid > 1;
        // Binding comes before the transaction begins, so a bind error can return at once with
        // nothing to roll back.
        const int bound = Bind_insert(*record);
        if (bound != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind insert statement, error " << bound;
            return SSDB_DB_ERROR;
        }
        // The same flag must go to begin, commit and rollback, so that all three agree on the
        // transaction they handle.
        bool own = false;
        if (parents && Begin_write_transaction(own) != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sqlite3_SSDB::Insert_record: Begin_transaction() failed";
            return SSDB_DB_ERROR;
        }
        Note_row_write(*record);
        const int stepped = Step_statement(statements_[STMT_INSERT], S_INSERT, nullptr);
        // Cleared before the result is tested, so that both the failure path and the parents'
        // update run with no row marked as being written.
        row_being_written_ = 0;
        if (stepped != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to execute insert statement, error " << stepped;
            Rollback_write_transaction(own);
            return SSDB_DB_ERROR;
        }
        if (parents) {
            int rc = Update_parents_recursive_mtime(*record);
            if (rc == 0) rc = Commit_write_transaction(own);
            if (rc != 0) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << "Sqlite3_SSDB::Insert_record: INSERT transaction failed, error " << rc;
                Rollback_write_transaction(own);
                return SSDB_DB_ERROR;
            }
        }
        // Set only after the row and its parents are committed. Update_record relies on this flag
        // to choose between UPDATE and INSERT.
        record->in_db = true;
    } else {
        record->in_db = false;
        // The cache gets its own copy, so later changes to the caller's record reach it only
        // through Update_record.
        cache_->Insert(std::make_unique<Sdr>(*record));
    }
    const int32_t type = Sdr_counting_type(*record);
    const int64_t size = Sdr_counting_size(*record);
    // The old side is empty, SS_NIL with size 0, so the record is purely added. What was counted
    // is then kept in the counted fields: if 100 was counted here and the size becomes 250,
    // Update_record passes 100 as the old size and 250 as the new.
    Set_counter(SS_NIL, FT_ABSENT, 0, record->state, type, size);
    record->counted_state = record->state;
    record->counted_type = type;
    record->counted_size = size;
    return 0;
}

// Stores a changed record and moves its counts from previous_state to the current state. A settled
// record with changes goes to its row, a pending one to the cache, and a settled one without
// changes to neither, though its children can still be marked and its counters are still set.
int Sqlite3_SSDB::Update_record(uint8_t previous_state, Sdr* record, bool mark_children) {
    if (!record) return SYNC_ERR_INVALID_ARG;
    Scoped_mutex hold(Lock_target());
    if (logger_ && Sync_log_wanted(SYNC_LOG_TRACE)) {
        Sync_log_line line(logger_.get(), SYNC_LOG_TRACE);
        Sdr_dump(line.Stream() << "In Update_record(), sdr = ", *record);
    }
    if (!db_) return SSDB_DB_ERROR;
    Clear_callback_deltas();
    // Stays null unless a row is to be written; the code below uses it as the test for that.
    sqlite3_stmt* statement = nullptr;
    bool parents = false;
    uint32_t kind = S_UPDATE;
    if (record->changed_field != 0 && Sdr_is_settled_state(record->state)) {
        parents = exclude_dirs_older_than_ >= 0 && record->f_meta.parentrid > 1;
        if (record->in_db) {
            uint64_t mask = record->changed_field & SDR_ALL_FIELDS;
            // When a record turns from pending to settled, its parents are raised whatever the
            // mask says, because updates made while it was pending went only to the cache and
            // never reached them.
            if (!Sdr_is_settled_state(previous_state)) {
                // The row may be older than the cached copy that shadowed it:
                // every column that differs from the row is written (only
                // those, so that an index whose columns kept their values is
                // left alone).
                record->changed_field |= SDR_ALL_FIELDS;
                mask = Columns_unlike_row(*record);
            } else {
                // Between two settled states, the parents already had the old content time, so
                // they need another pass only if that time changed.
                parents = parents && (record->changed_field & Sdr_bit(SDR_BIT_C_CONT_MTIME)) != 0;
            }
            if (Bind_update(*record, mask, statement) != 0) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind update statement";
                return SSDB_DB_ERROR;
            }
        } else {
            if (Bind_insert(*record) != 0) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind insert statement";
                return SSDB_DB_ERROR;
            }
            // A record that was pending since its creation has no row yet, so settling it takes an
            // INSERT of all columns instead of an UPDATE.
            statement = statements_[STMT_INSERT];
            kind = S_INSERT;
        }
    }
    // The row write, the parents' times and the children's conflict marks must take effect
    // together. A lone row write needs no explicit transaction.
    const bool transaction = mark_children || parents;
    bool own = false;
    if (transaction && Begin_write_transaction(own) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sqlite3_SSDB::Update_record: Begin_transaction() failed";
        return SSDB_DB_ERROR;
    }
    bool ok = true;
    if (statement) {
        Note_row_write(*record);
        ok = Step_statement(statement, kind, nullptr) == 0;
        row_being_written_ = 0;
        if (ok && parents) ok = Update_parents_recursive_mtime(*record) == 0;
    }
    if (ok && mark_children) ok = Set_child_dirs_conflict(*record) == 0;
    if (ok && transaction) ok = Commit_write_transaction(own) == 0;
    // Returns before in_db, the cache entry and the counters are changed, so after a failure these
    // still describe the state before the call.
    if (!ok) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sqlite3_SSDB::Update_record: UPDATE/INSERT transaction failed";
        if (transaction) Rollback_write_transaction(own);
        Clear_callback_deltas();
        return SSDB_DB_ERROR;
    }
    if (statement) {
        record->in_db = true;
        // The cached copy shadows the row, so it must go once the row is current. Doing this only
        // after the commit matters: evicting earlier could lose the newest values if the write
        // were then rolled back.
        cache_->Evict(record->record_id);
    } else if (!Sdr_is_settled_state(record->state)) {
        cache_->Put(*record);
    }
    const int32_t type = Sdr_counting_type(*record);
    const int64_t size = Sdr_counting_size(*record);
    // The old side uses the counted fields because the record itself already holds its new type
    // and size; computing them again would subtract amounts that were never added.
    Set_counter(previous_state, record->counted_type, record->counted_size, record->state, type, size);
    // The deltas gathered while the children were marked are applied only now, after the commit,
    // with SS_CONFLICT as the state those records moved to.
    if (mark_children) Apply_callback_counters(SS_CONFLICT);
    record->counted_state = record->state;
    record->counted_type = type;
    record->counted_size = size;
    return 0;
}

// Removes one record from the table and then from the cache. It takes no lock and opens no
// transaction; Delete_record_by_rec_id calls it while holding both.
int Sqlite3_SSDB::Delete_record(const Sdr& record) {
    // The row goes whatever the caller's copy believes about it: a row the
    // copy does not know of would otherwise outlive its record.
    if (Execute_sqlite3_cmd_nb(
            "DELETE FROM sync_snapdb_table WHERE record_id = " + std::to_string(record.record_id) + ";", nullptr,
            nullptr) != 0)
        return SSDB_DB_ERROR;
    cache_->Remove(record.record_id);
    return 0;
}

// Deletes a record and everything below it, level by level, in one transaction. If directory 10
// holds file 11 and directory 12, and 12 holds file 13, the first pass queues 12 and deletes 11
// and 12, the second deletes 13, and row 10 goes last.
int Sqlite3_SSDB::Delete_record_by_rec_id(Sdr* record) {
    static const char* const prefix = "Sqlite3_SSDB::Delete_record_by_rec_id: ";
    if (!record || record->record_id == 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Delete_record(): recid cannot be 0";
        return SYNC_ERR_INVALID_ARG;
    }
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    std::deque<uint64_t> queue{record->record_id};
    Clear_callback_deltas();
    bool own = false;
    if (Begin_write_transaction(own) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << prefix << "Begin_transaction() failed";
        return SSDB_DB_ERROR;
    }
    // Shared exit for every failure after the transaction has begun: it logs, rolls back, drops
    // the gathered deltas and supplies the return code.
    auto fail = [&](const char* what) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << prefix << what;
        Rollback_write_transaction(own);
        Clear_callback_deltas();
        return SSDB_DB_ERROR;
    };
    while (!queue.empty()) {
        const uint64_t id = queue.front();
        queue.pop_front();
        Id_list children;
        // The child directories must be listed before the delete below, which removes their rows;
        // afterwards nothing would lead to the levels beneath them.
        if (Select_child_dir_ids(id, children) != 0) return fail("Select_child_dir_ids() failed");
        queue.insert(queue.end(), children.begin(), children.end());
        sqlite3_stmt* statement = statements_[STMT_DELETE_CHILDREN];
        if (Bind_int64_param(statement, id, "bind_int64 delete children fm_parentrid failed ") != SQLITE_OK ||
            Step_statement(statement, S_DELETE, nullptr) != 0)
            return fail("Delete_children_record() failed");
        // Pending children exist in the cache, perhaps without a row, so the same parent has to be
        // cleared there too.
        cache_->Delete_children(id);
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Records pending deletion in the queue: " << queue.size();
    }
    // The loop deletes only children of queued ids, so the starting record itself is still left
    // and needs its own delete.
    if (Delete_record(*record) != 0) return fail("Delete_record() failed");
    if (Commit_write_transaction(own) != 0) return fail("Commit_transaction() failed");
    // Waits for the commit, so the counters never reflect deletions that were undone; SS_NIL means
    // the records leave the counts altogether.
    Apply_callback_counters(SS_NIL);
    return 0;
}

// Prepares both journal statements at once. The prune takes the commit version held in the record,
// while the new entry takes the commit_version argument, so the two must not be swapped. Neither
// statement is stepped here.
int Sqlite3_SSDB::Bind_journal(const Sdr& r, int op, int flag, uint64_t meta_seq_no, uint64_t commit_version) {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Binding journal commit statement";
    sqlite3_stmt* prune = statements_[STMT_JOURNAL_PRUNE];
    sqlite3_stmt* commit = statements_[STMT_JOURNAL_COMMIT];
    if (!prune || !commit) return SQLITE_MISUSE;
    int rc = sqlite3_bind_int64(prune, 1, static_cast<sqlite3_int64>(r.commit_version));
    if (rc != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "bind_int64 journal prune failed " << r.commit_version << " err=" << sqlite3_errmsg(db_);
        return rc;
    }
    // The order is the parameter order of the commit statement, with record_id as parameter 1 and
    // message as parameter 12. The metadata comes from p_meta, which Value_of stores in no column
    // of the snapshot table.
    const Column_value values[] = {Int64(r.record_id),
                                   Int64(commit_version),
                                   Int64(r.peer_rid),
                                   Int64(r.peer_commit_version),
                                   Int64(meta_seq_no),
                                   Int(op),
                                   Int(flag),
                                   Int(r.p_meta.type),
                                   Int64(r.p_meta.parentrid),
                                   Text(r.p_meta.path),
                                   Text(r.p_meta.attrs),
                                   Text(r.message)};
    int parameter = 0;
    for (const Column_value& v : values) {
        ++parameter;
        if (v.kind == V_TEXT) {
            rc = sqlite3_bind_text(commit, parameter, v.text->c_str(), static_cast<int>(v.text->size()),
                                   SQLITE_TRANSIENT);
            if (rc != SQLITE_OK)
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "bind_text journal commit failed " << *v.text << " at "
                                                        << parameter << " err=" << sqlite3_errmsg(db_);
        } else if (v.kind == V_INT) {
            rc = sqlite3_bind_int(commit, parameter, static_cast<int>(v.number));
            if (rc != SQLITE_OK)
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "bind_int journal commit failed " << v.number << " at "
                                                        << parameter << " err=" << sqlite3_errmsg(db_);
        } else {
            rc = sqlite3_bind_int64(commit, parameter, v.number);
            if (rc != SQLITE_OK)
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "bind_int64 journal commit failed " << v.number << " at "
                                                        << parameter << " err=" << sqlite3_errmsg(db_);
        }
        if (rc != SQLITE_OK) return rc;
    }
    return 0;
}

// Replaces older journal entries with a new one for this record. Both statements are bound before
// the transaction begins, so a bind error returns with nothing to undo.
int Sqlite3_SSDB::Append_journal(Sdr* record, int op, int flag, uint64_t meta_seq_no, uint64_t commit_version) {
    static const char* const prefix = "Sqlite3_SSDB::Append_journal: ";
    if (!record) return SYNC_ERR_INVALID_ARG;
    Scoped_mutex hold(Lock_target());
    if (logger_ && Sync_log_wanted(SYNC_LOG_TRACE)) {
        Sync_log_line line(logger_.get(), SYNC_LOG_TRACE);
        Sdr_dump(line.Stream() << "In Append_journal(), sdr = ", *record);
    }
    if (!db_) return SSDB_DB_ERROR;
    if (Bind_journal(*record, op, flag, meta_seq_no, commit_version) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind journal append statement";
        return SSDB_DB_ERROR;
    }
    bool own = false;
    if (Begin_write_transaction(own) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << prefix << "Begin_transaction() failed";
        return SSDB_DB_ERROR;
    }
    // Prune and append share one transaction: if the append fails, the rollback brings the pruned
    // entries back. The || also keeps the append from running after a failed prune.
    if (Step_statement(statements_[STMT_JOURNAL_PRUNE], S_JOURNAL_PRUNE, nullptr) != 0 ||
        Step_statement(statements_[STMT_JOURNAL_COMMIT], S_JOURNAL_COMMIT, nullptr) != 0) {
        Rollback_write_transaction(own);
        return SSDB_DB_ERROR;
    }
    if (Commit_write_transaction(own) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << prefix << "Commit_transaction() failed";
        Rollback_write_transaction(own);
        return SSDB_DB_ERROR;
    }
    return 0;
}

// A single statement with nothing to bind here, so the lock is enough and no transaction is
// opened. Any step error is reported as SSDB_DB_ERROR.
int Sqlite3_SSDB::Update_stop_time() {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    return Step_statement(statements_[STMT_UPDATE_STOP_TIME], S_UPDATE, nullptr) != 0 ? SSDB_DB_ERROR : 0;
}
