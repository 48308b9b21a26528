// The state counters of an open snapshot database and the slots that store
// them, the pair's condition, the scan value and the synchronization point;
// the journal read; and the clean-up that runs once after an open.
#include "sqlite3_ssdb.h"
#include "sync_result_codes.h"
#include "tvplatform/tv_time.h"

namespace {

const char* const SET_COUNTER = "Sqlite3_SSDB::Set_counter: ";
const char* const UPDATE_CALLBACK_COUNTERS = "Sqlite3_SSDB::Update_callback_counters: ";

// Wraps the state so that the stream operator below prints its name; a bare uint8_t would be
// written as a character.
struct State_name {
    uint8_t state;
};
std::ostream& operator<<(std::ostream& out, State_name s) { return Print_sync_state(out, s.state); }
// Does the same for the file type, which as a plain int32_t would be printed as a number.
struct Type_name {
    int32_t type;
};
std::ostream& operator<<(std::ostream& out, Type_name t) { return Print_file_type(out, t.type); }

// Directories count as paths but never as bytes. The counting query in Cleanup_snaptable follows
// the same rule by summing sizes for type 2 only.
bool Counts_bytes(int32_t type, int64_t size) { return type != FT_DIR && size != 0; }

// Fractions are cut off, so 1999999 microseconds give 1. The value is used for log lines only.
int64_t Whole_seconds_since(const tv_timeval& start) {
    int64_t usec = 0;
    TV_IGNORE_RESULT(get_usec_since_small(&start, &usec), "the time stays 0 when the clock cannot be read");
    return usec / 1000000;
}

}  // namespace

// Moves one record between slots by taking its old figures out and putting its new ones in. A file
// of 100 bytes going from SS_SYNCD to SS_ERROR takes 1 path and 100 bytes from the first and adds
// them to the second. If the state stays and the size grows to 150, the path count ends where it
// was and the bytes rise by 50.
void Sqlite3_SSDB::Set_counter(uint8_t old_state, int32_t old_type, int64_t old_size, uint8_t new_state,
                               int32_t new_type, int64_t new_size) {
    // The states index fixed arrays, so one out of range is dropped here. While counting_ is off
    // nothing is tracked, because Cleanup_snaptable sets the figures itself at the end.
    if (!counting_ || old_state >= STATE_COUNT || new_state >= STATE_COUNT) return;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << SET_COUNTER << " old_state=" << State_name{old_state} << " new_state=" << State_name{new_state};
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << SET_COUNTER << " old_type=" << Type_name{old_type} << " new_type=" << Type_name{new_type};
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << SET_COUNTER << " old_size=" << old_size << " new_size=" << new_size;
    // An old state of SS_NIL means there is nothing to take out, so the record is only added to
    // its new slot.
    if (old_state != SS_NIL) {
        // A count that would wrap below zero is kept at zero, like bytes.
        if (path_counts_[old_state] == 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << SET_COUNTER << "Path count underflow: old_state=" << State_name{old_state};
        } else {
            --path_counts_[old_state];
        }
        if (Counts_bytes(old_type, old_size)) {
            const uint64_t size = static_cast<uint64_t>(old_size);
            // The counters are unsigned, so the comparison has to come before the subtraction;
            // afterwards a wrapped value would look like a huge valid one.
            if (byte_counts_[old_state] < size) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << SET_COUNTER << "Byte count underflow: old_state=" << State_name{old_state}
                    << " old_size=" << old_size << " old_cbc=" << byte_counts_[old_state];
                byte_counts_[old_state] = 0;
            } else {
                byte_counts_[old_state] -= size;
            }
        }
    }
    ++path_counts_[new_state];
    if (Counts_bytes(new_type, new_size)) byte_counts_[new_state] += static_cast<uint64_t>(new_size);
}

// Adds one row to the deltas and leaves the real counters alone until Apply_callback_counters. The
// deltas can therefore still be thrown away, as Mark_flag_under does, when the rows did not change
// state.
void Sqlite3_SSDB::Update_callback_counters(uint8_t state, int32_t type, int64_t size) {
    if (state >= STATE_COUNT) return;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << UPDATE_CALLBACK_COUNTERS << " state=" << State_name{state}
                                            << " type=" << Type_name{type} << " size=" << size;
    ++callback_path_deltas_[state];
    if (Counts_bytes(type, size)) callback_byte_deltas_[state] += static_cast<uint64_t>(size);
}

// Takes the gathered rows out of their old slots and puts them all into new_state, or into none
// when new_state is 0. The deltas are emptied at the end so that no row is applied twice.
void Sqlite3_SSDB::Apply_callback_counters(uint8_t new_state) {
    if (!counting_) return;
    for (int i = 0; i < STATE_COUNT; ++i) {
        if (path_counts_[i] < callback_path_deltas_[i]) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Internal error: state " << i << " paths crt=" << path_counts_[i]
                                                    << " new=" << callback_path_deltas_[i];
            path_counts_[i] = 0;
        } else {
            path_counts_[i] -= callback_path_deltas_[i];
        }
        if (byte_counts_[i] < callback_byte_deltas_[i]) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Internal error: state " << i << " bytes crt=" << byte_counts_[i]
                                                    << " new=" << callback_byte_deltas_[i];
            byte_counts_[i] = 0;
        } else {
            byte_counts_[i] -= callback_byte_deltas_[i];
        }
        // Rows already in new_state come out even. With counts of 4 in state 3 and 7 in state 5,
        // deltas of 2 and 1, and new_state 5, pass 3 leaves 2 and 9, and pass 5 takes 1 from the 9
        // and adds it back.
        if (new_state != 0 && new_state < STATE_COUNT) {
            path_counts_[new_state] += callback_path_deltas_[i];
            byte_counts_[new_state] += callback_byte_deltas_[i];
        }
    }
    callback_path_deltas_.fill(0);
    callback_byte_deltas_.fill(0);
}

// Takes no lock; the callers here hold the mutex. Each state lands in exactly one group, so the
// total is the sum of synchronised, error, conflict, potential conflict and pending. A state
// without a case of its own counts as pending, which is also where a newly added state would go.
void Sqlite3_SSDB::Sum_counters(Snap_counters& t) const {
    t = Snap_counters();
    for (int i = 0; i < STATE_COUNT; ++i) {
        const uint64_t paths = path_counts_[i];
        const uint64_t bytes = byte_counts_[i];
        t.all_paths += paths;
        t.all_bytes += bytes;
        switch (i) {
        // SS_NIL is added to the synchronised group here, so syncd_paths can be larger than the
        // SS_SYNCD slot alone. Record_condition stores the slot, not this sum.
        case SS_NIL:
        case SS_SYNCD:
            t.syncd_paths += paths;
            t.syncd_bytes += bytes;
            break;
        case SS_ERROR:
            t.error_paths += paths;
            t.error_bytes += bytes;
            break;
        case SS_CONFLICT:
            t.conflict_paths += paths;
            t.conflict_bytes += bytes;
            break;
        case SS_POTENTIAL_CONFLICT:
            t.potential_conflict_paths += paths;
            t.potential_conflict_bytes += bytes;
            break;
        default:
            t.pending_paths += paths;
            t.pending_bytes += bytes;
            break;
        }
    }
}

// Works from memory alone, so it returns 0 even when no database is open.
int Sqlite3_SSDB::Read_counters(Snap_counters& totals) {
    Scoped_mutex hold(Lock_target());
    Sum_counters(totals);
    return 0;
}

// Failures are only logged, as there is no return value. A stop is written as its own text so that
// the condition and the synchronised counts go into the meta row in one statement; other
// conditions use the prepared statement.
void Sqlite3_SSDB::Record_condition(int condition) {
    if (logger_ && Sync_log_wanted(SYNC_LOG_TRACE)) {
        Sync_log_line line(logger_.get(), SYNC_LOG_TRACE);
        Print_session_condition(line.Stream() << "In Record_condition(), ", condition);
    }
    Scoped_mutex hold(Lock_target());
    if (!db_) return;
    if (condition == SESSION_STOPPED) {
        text_.str("");
        text_ << "UPDATE sync_snapmeta_table SET condition='stopped'";
        // Three cases: while counting, the live slots are stored; when not counting and the stored
        // figures are not valid, they are set to null together with the filters; when not counting
        // but they are valid, the row keeps what it has. The slots written are the ones
        // Cleanup_snaptable fills back from the stored values.
        if (counting_)
            text_ << ", path_synced=" << path_counts_[SS_SYNCD] << ", byte_synced=" << byte_counts_[SS_SYNCD];
        else if (!synced_values_valid_)
            text_ << ", path_synced=null, byte_synced=null, filters=null";
        if (Execute_sqlite3_cmd_nb(text_.str(), nullptr, nullptr) != 0)
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error updating path, byte sync metadata";
        return;
    }
    sqlite3_stmt* statement = statements_[STMT_CONDITION];
    const std::string& name = Session_condition_name(condition);
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Binding condition statement";
    bool failed = !statement || sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK;
    if (failed && statement) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind condition statement";
    if (!failed) failed = Step_statement(statement, S_UPDATE, nullptr) != 0;
    // The database work is done at this point, so the mutex is given up before the error is
    // logged.
    TV_IGNORE_RESULT(hold.Release(), "releasing a mutex this thread holds cannot fail");
    if (failed) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to record condition (running/idle)";
}

void Sqlite3_SSDB::Record_counters() {
    // The whole write runs under the mutex: the statement is shared with
    // every other operation of the object.
    Scoped_mutex hold(Lock_target());
    if (!counting_ || !db_) return;
    Snap_counters t;
    Sum_counters(t);
    sqlite3_stmt* statement = statements_[STMT_COUNTERS_UPDATE];
    // The order must match the parameters of the prepared statement, which are numbered from 1.
    // The sixth value is always 0, and byte totals are not stored here.
    const uint64_t values[] = {t.syncd_paths, t.conflict_paths, t.potential_conflict_paths,
                               t.error_paths, t.pending_paths,  0};
    for (int i = 0; i < 6; ++i) {
        if (!statement || sqlite3_bind_int64(statement, i + 1, static_cast<sqlite3_int64>(values[i])) != SQLITE_OK) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind  counters update statement";
            return;
        }
    }
    if (Step_statement(statement, S_UPDATE, nullptr) == 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "Recorded counters: syncd " << t.syncd_paths << " confl " << t.conflict_paths << " err " << t.error_paths
            << " pend " << t.pending_paths;
    else
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to record counters ";
}

// Copies the counters under the mutex and formats the line after releasing it, so slow logging
// does not hold up database work.
void Sqlite3_SSDB::Log_counters() {
    Scoped_mutex hold(Lock_target());
    if (!counting_) return;
    const auto paths = path_counts_;
    Snap_counters t;
    Sum_counters(t);
    TV_IGNORE_RESULT(hold.Release(), "releasing a mutex this thread holds cannot fail");
    if (!logger_ || !Sync_log_wanted(SYNC_LOG_NORMAL)) return;
    Sync_log_line line(logger_.get(), SYNC_LOG_NORMAL);
    std::ostream& out = line.Stream();
    // The s figure is the SS_SYNCD slot alone and SS_NIL is printed apart as n, so t equals the
    // five figures after it plus n. The last p is the pending sum, which the w list then breaks
    // down by state.
    out << "STATES t=" << t.all_paths << " s/c/p/e/p=" << paths[SS_SYNCD] << "/" << paths[SS_CONFLICT] << "/"
        << paths[SS_POTENTIAL_CONFLICT] << "/" << paths[SS_ERROR] << "/" << t.pending_paths << " w=";
    bool first = true;
    for (int i = 1; i < STATE_COUNT; ++i) {
        // Relies on the synchronised, conflict, potential conflict and error states being
        // neighbours in the numbering, since it skips them as one range; they are already printed
        // above.
        if (i >= SS_SYNCD && i <= SS_POTENTIAL_CONFLICT) continue;
        out << (first ? "" : "/") << paths[i];
        first = false;
    }
    out << " n=" << paths[SS_NIL];
}

// The scan flags of the rows are encoded against scan_value_, as Make_mark_flag_cmd shows, so
// raising it by one affects how all stored flags compare without an update of each row. Cached
// records are reset separately.
int Sqlite3_SSDB::Store_scan_value() {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    // The new value is taken over only once it is stored, so memory and the
    // meta row never disagree.
    const uint64_t next = scan_value_ + 1;
    if (Execute_sqlite3_cmd_nb("UPDATE sync_snapmeta_table set scn_true_val = " + std::to_string(next) + ";", nullptr,
                               nullptr) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error updating sync metadata";
        return SSDB_DB_ERROR;
    }
    scan_value_ = next;
    cache_->Reset_scan_flags();
    return 0;
}

// Exactly one row is expected; none or several count as a database error. The output arguments are
// written only on success.
int Sqlite3_SSDB::Get_synchronization_point(std::string& uuid, uint64_t& point) {
    Scoped_mutex hold(Lock_target());
    if (!db_) return SSDB_DB_ERROR;
    Sync_point_list rows;
    if (Step_statement(statements_[STMT_SELECT_SYNC_POINT], S_SELECT_SYNC_POINT, &rows) != 0 || rows.size() != 1)
        return SSDB_DB_ERROR;
    uuid = rows.front().first;
    point = rows.front().second;
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL)
        << "Get_synchronization_point(): Successfully retrieved synchronization point " << point << ".";
    return 0;
}

int Sqlite3_SSDB::Set_synchronization_point(const std::string& uuid, uint64_t point) {
    Scoped_mutex hold(Lock_target());
    sqlite3_stmt* statement = statements_[STMT_UPDATE_SYNC_POINT];
    if (!db_ || !statement) return SSDB_DB_ERROR;
    if (sqlite3_bind_text(statement, 1, uuid.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "bind_text update snapshot uuid " << uuid << " at 1 err=" << sqlite3_errmsg(db_);
        return SSDB_DB_ERROR;
    }
    // SQLite integers are signed, so a point above 2^63-1 is held as a negative number with the
    // same bits.
    if (sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(point)) != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "bind_int64 update snapshot point " << point << " at 2 err=" << sqlite3_errmsg(db_);
        return SSDB_DB_ERROR;
    }
    return Step_statement(statement, S_UPDATE, nullptr) != 0 ? SSDB_DB_ERROR : 0;
}

// Null is accepted. A record that is not cached is destroyed here, so the caller must not use the
// pointer afterwards.
void Sqlite3_SSDB::Release_record(Sdr* record) {
    // Ownership follows where the record came from, not its state: a cached
    // record moved to SS_CONFLICT inside a transaction is still the cache's.
    if (record && !record->cache_mark.cached) delete record;
}

int Sqlite3_SSDB::Read_journal(Snap_journal& journal) {
    Scoped_mutex hold(Lock_target());
    return Read_journal_locked(journal);
}

// For callers that already hold the mutex; Read_journal is the same with the lock taken. An empty
// journal is a success that adds no entries, and the sort makes the entries arrive in sequence
// order.
int Sqlite3_SSDB::Read_journal_locked(Snap_journal& journal) {
    if (!db_) return SSDB_DB_ERROR;
    const int rc =
        Execute_sqlite3_cmd("SELECT * FROM sync_snapdb_journal ORDER BY journal_seqno;", S_SELECT_JOURNAL, &journal);
    return rc == EXEC_OK || rc == EXEC_NO_ROWS ? 0 : SSDB_DB_ERROR;
}

int Sqlite3_SSDB::Cleanup_db() {
    Scoped_mutex hold(Lock_target());
    // A database in memory skips the clean-up: the counters start from zero and counting begins at
    // once.
    if (Storage_mode() == SSDB_STORAGE_MEMORY) {
        Zero_counters();
        counting_ = true;
        return 0;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Clearing pending states on existing database";
    Zero_counters();
    // When Cleanup_snaptable fails, counting_ stays off, because it is turned on again only in its
    // last step.
    if (!db_ || !Cleanup_snaptable()) {
        callback_path_deltas_.fill(0);
        callback_byte_deltas_.fill(0);
        // The object is given up after this; its statements go with the
        // connection so that nothing keeps the file open.
        Finalize_statements();
        Notify(SSDB_CLEANUP_FAILED, "Cleanup DB fails");
        return SSDB_CLEANUP_FAILED;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Cleaning DB success";
    return 0;
}

// The argument is the tail of a statement, starting at " FROM", so that the rows deleted are those
// the caller's SELECT looked for. The journal mode is not put back here; the caller does that
// through Apply_pragmas.
bool Sqlite3_SSDB::Delete_leftover_rows(const std::string& leftover) {
    // Without the write-ahead log while the rows go: a large delete would
    // grow the log by every page it touches.
    const char* const journal_delete = "PRAGMA journal_mode = DELETE";
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sqlite3_SSDB::Cleanup_snaptable: Executing [" << journal_delete << "]";
    char* error = nullptr;
    const int prc = sqlite3_exec(db_, journal_delete, nullptr, nullptr, &error);
    if (prc != SQLITE_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Command [" << journal_delete << "] failed, error = " << (error ? error : "");
        sqlite3_free(error);
        // A busy database only means that the mode could not be switched, and the delete works in
        // either mode, so it goes on. Any other error ends the clean-up.
        if (prc != SQLITE_BUSY) {
            Notify(SSDB_DB_ERROR, "DB Error.");
            return false;
        }
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to change journal_mode. Continuing with the current mode";
    }
    if (Execute_sqlite3_cmd_nb("DELETE" + leftover + ";", nullptr, nullptr) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cleanup fails on delete";
        return false;
    }
    return true;
}

bool Sqlite3_SSDB::Restore_agreed_error_rows() {
    // Agreed: a current meta of a folder, or of a file with a version both
    // sides held, and the peer's record id, under a parent that stays
    // (synchronised, or restored here). A file whose first transfer failed
    // has no such version: it is new again to both sides.
    const std::string agreed = "state = " + std::to_string(SS_ERROR) +
                               " AND tobe_deleted = 0 AND peer_rid != 0 AND (c_meta_type = 1 OR (c_meta_type = 2 "
                               "AND c_cont_mtime != 0))";
    // The file side takes the content values of the current side, and those of the peer side are
    // emptied. A row with c_cont_size 100 and f_cont_size 120 ends with 100 in both and
    // p_cont_size 0. The agreed text is used twice: inside the subquery its column names refer to
    // the parent row. A parent in error thus matches whether or not this statement has already
    // changed it to synchronised.
    const std::string sql =
        "UPDATE sync_snapdb_table SET state = " + std::to_string(SS_SYNCD) +
        ", f_cont_size = c_cont_size, f_cont_csum = c_cont_csum, f_cont_mtime = c_cont_mtime, "
        "f_cont_timestamp = c_cont_timestamp, f_cont_mtime_ns = c_cont_mtime_ns, p_cont_size = 0, p_cont_csum = '', "
        "p_cont_mtime = 0, p_cont_timestamp = 0 WHERE " +
        agreed +
        " AND (f_meta_parentrid = 0 OR f_meta_parentrid IN (SELECT record_id FROM "
        "sync_snapdb_table WHERE tobe_deleted = 0 AND (state = " +
        std::to_string(SS_SYNCD) + " OR (" + agreed + "))));";
    if (Execute_sqlite3_cmd_nb(sql, nullptr, nullptr) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cleanup fails on restoring rows in error";
        return false;
    }
    // This reports the most recent change on the connection, so it has to be read before another
    // statement modifies rows.
    const int restored = sqlite3_changes(db_);
    if (restored > 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Cleanup - Restored " << restored << " rows in error";
        // The synchronised counts grew: they are counted again below.
        synced_values_valid_ = false;
    }
    return true;
}

bool Sqlite3_SSDB::Cleanup_snaptable() {
    // Off while rows are restored and deleted, so that these changes do not move the counters.
    // Each failing return below leaves it off.
    counting_ = false;
    tv_timeval start{};
    TV_IGNORE_RESULT(tv_clock_get_usec(&start), "the monotonic clock does not fail on this platform");

    // A row in error that both sides had agreed on goes back to what they
    // agreed: a failed transfer changed nothing of that agreement, and the
    // file's own scan then finds what changed on its side since, so only
    // that side sends it. Removed instead, the row would leave the file new
    // to both sides, and a change made on one side only would meet the other
    // side's unchanged copy as a conflict.
    if (!Restore_agreed_error_rows()) return false;

    // The rows a clean-up removes: those marked deleted and those of work
    // left unfinished (every state but synchronised).
    const std::string leftover = " FROM sync_snapdb_table WHERE tobe_deleted=1 OR state < 19 OR state > 19";
    // A snapshot a session left clean has none of them; it keeps its
    // journal mode, as the switch to a rollback journal and back costs a
    // checkpoint, file syncs and three files made and removed.
    bool any = false;
    // Runs only if a row is found, so any stays false for a clean table. It must return 0, as
    // another value makes SQLite abort the query with an error.
    auto found = [](void* data, int, char**, char**) {
        *static_cast<bool*>(data) = true;
        return 0;
    };
    // One matching row is enough to decide, hence the limit. The two range tests on the state can
    // each use an index, which SQLite does not do for a "not equal" test.
    if (Execute_sqlite3_cmd_nb("SELECT 1" + leftover + " LIMIT 1;", found, &any) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cleanup fails on select";
        return false;
    }
    if (any && !Delete_leftover_rows(leftover)) return false;
    // Runs whether or not rows were deleted, and has to come after the delete, which may have left
    // the connection in rollback journal mode.
    Apply_pragmas(pragma_synchronous_on_, pragma_journal_off_, pragma_cache_size_);
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Cleanup - Delete time: " << Whole_seconds_since(start) << "s";
    TV_IGNORE_RESULT(tv_clock_get_usec(&start), "the monotonic clock does not fail on this platform");

    const std::string filters = Filter_text();
    // The stored counts hold only for the filters they were made with, so a changed filter text
    // forces a new count even if the figures are otherwise valid.
    if (synced_values_valid_ && stored_filters_ == filters) {
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Cleanup - Counters already valid";
        path_counts_[SS_SYNCD] = stored_path_synced_;
        byte_counts_[SS_SYNCD] = stored_byte_synced_;
    } else {
        // The query needs no test on the state, because the rows still in the table at this point
        // are synchronised and not marked deleted. A folder and two files of 100 and 50 bytes give
        // 3 paths and 150 bytes.
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Cleanup - Loading counters and applying filters";
        std::string sql =
            "SELECT count(*), sum(CASE WHEN c_meta_type = 2 THEN c_cont_size ELSE 0 END) FROM "
            "sync_snapdb_table";
        // The root is counted whatever the filters say; other rows count only when the filter
        // function returns 1 for them.
        if (filter_list_ && filter_list_->count > 0)
            sql += " WHERE (c_meta_path = '/')  OR (callback_filter_check(c_meta_type, c_meta_path) = 1)";
        sql += ";";
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Preparing [" << sql << "]";
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "prepare select stmt for cleanup failed, err=" << sqlite3_errmsg(db_);
            sqlite3_finalize(statement);
            return false;
        }
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Prepared select for cleanup statement";
        if (sqlite3_step(statement) != SQLITE_ROW) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cleanup fails on select";
            sqlite3_finalize(statement);
            return false;
        }
        path_counts_[SS_SYNCD] = static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
        // On an empty result the sum is NULL, which SQLite reads as 0 here, so an empty table
        // gives 0 paths and 0 bytes.
        byte_counts_[SS_SYNCD] = static_cast<uint64_t>(sqlite3_column_int64(statement, 1));
        sqlite3_finalize(statement);
        std::string quoted;
        Sql_quote(filters, quoted);
        // The counts are stored together with the filter text they belong to, which is what the
        // comparison above checks. The filter text is quoted first because it may contain
        // apostrophes.
        const std::string update =
            "UPDATE sync_snapmeta_table SET path_synced=" + std::to_string(path_counts_[SS_SYNCD]) +
            ", byte_synced=" + std::to_string(byte_counts_[SS_SYNCD]) + ", filters='" + quoted + "';";
        if (Execute_sqlite3_cmd_nb(update, nullptr, nullptr) != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error updating path, byte and filters sync metadata";
            return false;
        }
    }
    // Set last, once the SS_SYNCD slot holds a real figure; from here on Set_counter changes the
    // counts.
    counting_ = true;
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL)
        << "Cleanup - Initialize counters time: " << Whole_seconds_since(start) << "s";
    return true;
}
