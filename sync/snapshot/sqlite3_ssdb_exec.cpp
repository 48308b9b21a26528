// The execution layer of the snapshot database: SQL text and prepared
// statements under one busy policy, one way of reporting failures, the
// transaction commands, the result handlers and the access-time statistics.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "snapdb_columns.h"
#include "sqlite3_ssdb.h"
#include "sync_result_codes.h"
#include "tvplatform/tv_num.h"
#include "tvplatform/tv_time.h"

namespace {

// Microseconds since start on the runtime's monotonic clock.
uint64_t Usec_since(const tv_timeval& start) {
    // Starts at 0, so a failed clock read gives a time of 0 instead of an undefined one.
    int64_t usec = 0;
    TV_IGNORE_RESULT(get_usec_since_small(&start, &usec), "the time stays 0 when the clock cannot be read");
    // A negative difference becomes 0. Cast straight to unsigned, -1 would be about 1.8e19
    // microseconds and would spoil the statistics.
    return usec > 0 ? static_cast<uint64_t>(usec) : 0;
}

// Start values for Usec_since. The value is zeroed first, so it is defined even if the clock call
// did not fill it.
tv_timeval Clock_now() {
    tv_timeval now{};
    TV_IGNORE_RESULT(tv_clock_get_usec(&now), "the monotonic clock does not fail on this platform");
    return now;
}

// Handle_select_result takes a negative answer to mean that the column is not one of the record's
// and skips it.
int Column_index(const char* name) { return Snapdb_column_index(name); }

// The texts of a handler that takes one named column of every row: its log
// prefix, the column, what goes before an appended value and what it says of
// a row without the column.
struct One_column_texts {
    const char* prefix;
    const char* column;
    const char* appended;
    const char* missing;
};

// The body of the one-column handlers: each row's value of the column (""
// for NULL) through add. EXEC_FAILED without an output or with a nameless
// column, EXEC_NO_ROWS for an empty table.
template <class Add>
int Handle_one_column(Sync_logger* logger, const One_column_texts& texts, char** table, int rows, int columns,
                      bool have_out, Add add) {
    // Tested before the table, so a missing output is a failure even when there are no rows.
    // Handle_select_result tests in the other order.
    if (!have_out) {
        SYNC_LOG(logger, SYNC_LOG_ERROR) << texts.prefix << "invalid parameter";
        return EXEC_FAILED;
    }
    if (!table || rows <= 0 || columns <= 0) {
        SYNC_LOG(logger, SYNC_LOG_TRACE) << texts.prefix << "nothing to do";
        return EXEC_NO_ROWS;
    }
    SYNC_LOG(logger, SYNC_LOG_TRACE) << texts.prefix << "ncols=" << columns << ", nrows=" << rows;
    // sqlite3_get_table puts the column names first and the rows after them in one flat array, so
    // rows count from 1. With 2 columns, the second value of row 1 is table[1 * 2 + 1], entry 3.
    for (int row = 1; row <= rows; ++row) {
        bool found = false;
        for (int col = 0; col < columns; ++col) {
            if (!table[col]) {
                SYNC_LOG(logger, SYNC_LOG_ERROR) << texts.prefix << "NULL pointer in column header name";
                return EXEC_FAILED;
            }
            // The search does not stop at the first match, so a result that carries the column
            // twice adds two values per row.
            if (std::strcmp(table[col], texts.column) != 0) continue;
            const char* value = table[row * columns + col];
            add(value ? value : "");
            SYNC_LOG(logger, SYNC_LOG_TRACE) << texts.prefix << texts.appended << (value ? value : "") << "]";
            found = true;
        }
        // A row without the column is only logged. The remaining rows are still handled and the
        // result stays EXEC_OK.
        if (!found) SYNC_LOG(logger, SYNC_LOG_ERROR) << texts.prefix << texts.missing;
    }
    return EXEC_OK;
}

// The columns Store_column takes as text: the paths, attributes, checksums
// and the message.
bool Is_text_column(int column) {
    // This list has to match the cases of Store_column that call t. A text column left out here
    // would be stored as "" for every value that is not NULL, because Store_result_column would
    // never ask for its text.
    switch (column) {
    case 7:
    case 8:
    case 10:
    case 14:
    case 19:
    case 20:
    case 22:
    case 27:
    case 38: return true;
    default: return false;
    }
}

// Stores one column of sync_snapdb_table into the record. number is the
// column's integer value, text its text (null for NULL); s and c are the
// generation values the flags are stored against. A text goes straight into
// its field (up to its first NUL), without a string of its own on the way.
void Store_column(Sdr& r, int column, int64_t number, const char* text, uint64_t s, uint64_t c) {
    // SQLite integers are signed. The cast keeps the bit pattern, so an unsigned 64-bit id above
    // the signed range, stored as a negative number, comes back unchanged.
    const uint64_t u = static_cast<uint64_t>(number);
    auto t = [text](std::string& field) { field.assign(text ? text : ""); };
    // The numbers are positions in the table. Copy_row_to_record passes a result position as the
    // column number, so a column added or moved in the table has to be moved here and in
    // Is_text_column as well.
    switch (column) {
    case 0: r.record_id = u; break;
    case 1: r.nodeid = u; break;
    case 2: r.peer_rid = u; break;
    // Only the low byte is kept: a stored 257 would be read as 1.
    case 3: r.state = static_cast<uint8_t>(static_cast<int32_t>(number)); break;
    case 4: r.version = static_cast<uint32_t>(number); break;
    case 5: r.c_meta.type = static_cast<int32_t>(number); break;
    case 6: r.c_meta.parentrid = u; break;
    case 7: t(r.c_meta.path); break;
    case 8: t(r.c_meta.attrs); break;
    case 9: r.c_cont.size = u; break;
    case 10: t(r.c_cont.checksum); break;
    case 11: r.c_cont.mtime = number; break;
    case 12: r.c_cont.timestamp = number; break;
    case 13: r.p_cont.size = u; break;
    case 14: t(r.p_cont.checksum); break;
    case 15: r.p_cont.mtime = number; break;
    case 16: r.p_cont.timestamp = number; break;
    case 17: r.f_meta.type = static_cast<int32_t>(number); break;
    case 18: r.f_meta.parentrid = u; break;
    case 19: t(r.f_meta.path); break;
    case 20: t(r.f_meta.attrs); break;
    case 21: r.f_cont.size = u; break;
    case 22: t(r.f_cont.checksum); break;
    case 23: r.f_cont.mtime = number; break;
    case 24: r.f_cont.timestamp = number; break;
    case 25: r.pcr_reqno = u; break;
    case 26: r.pp_cont.size = u; break;
    case 27: t(r.pp_cont.checksum); break;
    case 28: r.pp_cont.mtime = number; break;
    case 29: r.pp_cont.timestamp = number; break;
    // Only exactly 1 sets the flag. NULL arrives as 0 and any other number is false too.
    case 30: r.tobe_deleted = static_cast<int32_t>(number) == 1; break;
    // Both scan flags are decoded against s and the candidate flag against c. The stored number
    // means nothing without the current generation value, so callers pass scan_value_ and
    // candidate_value_.
    case 31: r.scn_not_visited = Decode_scn_not_visited(u, s); break;
    case 32: r.scn_required = Decode_scn_required(u, s); break;
    case 33: r.candidate_in_prog = Decode_candidate_in_prog(u, c); break;
    case 34: r.meta_lastreq_no = u; break;
    case 35: r.meta_lastresp_no = u; break;
    case 36: r.commit_version = u; break;
    case 37: r.peer_commit_version = u; break;
    case 38: t(r.message); break;
    case 39: r.c_meta.uid = static_cast<uint32_t>(number); break;
    case 40: r.c_meta.gid = static_cast<uint32_t>(number); break;
    case 41: r.c_meta.mtime = number; break;
    case 42: r.c_meta.atime = number; break;
    case 43: r.c_meta.ctime = number; break;
    case 45: r.f_meta.uid = static_cast<uint32_t>(number); break;
    case 46: r.f_meta.gid = static_cast<uint32_t>(number); break;
    case 47: r.f_meta.mtime = number; break;
    case 48: r.f_meta.atime = number; break;
    case 49: r.f_meta.ctime = number; break;
    case 51:
        // text serves here only as the mark for NULL. number alone cannot tell, since it is 0 both
        // for NULL and for a stored 0.
        if (text) r.recursive_mtime = number;  // NULL leaves the record's value
        break;
    case 52: r.peer_nodeid = u; break;
    // -1 keeps an unknown nanosecond part apart from a real 0.
    case 53: r.f_cont.mtime_ns = text ? static_cast<int32_t>(number) : -1; break;  // NULL: not known
    case 54: r.c_cont.mtime_ns = text ? static_cast<int32_t>(number) : -1; break;
    default: break;  // c_meta_xattrs and f_meta_xattrs are never read back
    }
}

// Stores result column at of a statement, which holds table column column.
void Store_result_column(sqlite3_stmt* statement, int at, int column, Sdr& r, uint64_t s, uint64_t c) {
    // The type has to be asked first: the text or integer access below may convert the value, and
    // after a conversion SQLite no longer defines what sqlite3_column_type returns.
    const bool is_null = sqlite3_column_type(statement, at) == SQLITE_NULL;
    // Only the text columns are read as text: asking for a number's text
    // makes SQLite format it into a new buffer, for every column of every
    // row read (Store_column reads the rest as numbers, and only whether
    // they are null).
    const unsigned char* text = Is_text_column(column) ? sqlite3_column_text(statement, at) : nullptr;
    // A number that is not NULL gets "" as its text. Store_column's cases for columns 51, 53 and
    // 54 look only at whether the pointer is null, so this is enough to tell a stored 0 from NULL.
    // A text SQLite could not supply also becomes "".
    const char* value = is_null ? nullptr : (text ? reinterpret_cast<const char*>(text) : "");
    // The text belongs to the statement and lasts only until the next step or reset, so
    // Store_column copies it into the record at once.
    Store_column(r, column, sqlite3_column_int64(statement, at), value, s, c);
}

// Handle_select_journal_result compares the result's header with this list entry by entry and then
// reads the values by position. A change of order or length here must be made in its v[...]
// indexes too.
const char* const JOURNAL_COLUMNS[] = {
    "journal_seqno", "record_id",  "commit_version", "peer_record_id", "peer_commit_version", "meta_seq_no", "op",
    "flag",          "meta_ftype", "meta_parentrid", "meta_path",      "meta_attrs",          "errmsg"};
constexpr int JOURNAL_COLUMN_COUNT = 13;

}  // namespace

std::ostream& Print_cmd_type(std::ostream& out, uint32_t kind) {
    // A kind without a case of its own is printed with its number, so a log line still tells which
    // one it was.
    switch (kind) {
    case S_CREATE: return out << "S_CREATE";
    case S_INSERT: return out << "S_INSERT";
    case S_UPDATE: return out << "S_UPDATE";
    case S_DELETE: return out << "S_DELETE";
    case S_GENERIC: return out << "S_GENERIC";
    case S_SELECT_SDRLIST: return out << "S_SELECT_SDRLIST";
    case S_SELECT_CHILD_IDS: return out << "S_SELECT_CHILD_IDS";
    case S_SELECT_CHILD_NAMES: return out << "S_SELECT_CHILD_NAMES";
    case S_SELECT_JOURNAL: return out << "S_SELECT_JOURNAL";
    case S_SELECT_RECORD_IDS: return out << "S_SELECT_RECORD_IDS";
    case S_SELECT_CURRENT_METAPATHS: return out << "S_SELECT_CURRENT_METAPATHS";
    case S_SELECT_NODE_IDS: return out << "S_SELECT_NODE_IDS";
    case S_SELECT_FIRST_RECORD: return out << "S_SELECT_FIRST_RECORD";
    case S_SELECT_ROW_CHANGES: return out << "S_SELECT_ROW_CHANGES";
    case S_SELECT_VERSIONS: return out << "S_SELECT_VERSIONS";
    default: return out << "Unknown command, " << kind;
    }
}

void Sqlite3_SSDB::Notify(int32_t code, const std::string& text) {
    // The handler is optional. Without one the report is dropped, and the caller learns of the
    // failure from the return code alone.
    if (error_handler_) error_handler_->Notify_error(code, text);
}

// The function must be callable: Busy_wait invokes it without a test, and an empty std::function
// throws when called.
void Sqlite3_SSDB::Set_sleep(std::function<void(uint32_t ms)> sleep) { sleep_ = std::move(sleep); }

// After a busy answer: sleep, count the attempt, and once past the limit
// report "DB I/O error." and give up.
void Sqlite3_SSDB::Busy_wait(int& attempts, bool& give_up) {
    sleep_(BUSY_SLEEP_MS);
    ++attempts;
    // The attempt is counted before the comparison, so the limit is the number of retries. With a
    // limit of 3, the first three busy answers lead to another try and the fourth gives up, after
    // a last sleep. Execute_sqlite3_cmd, Execute_sqlite3_cmd_nb and Execute_transaction_cmd then
    // send their own report as well, so the handler hears twice. Step_statement sends no second
    // one.
    give_up = attempts > BUSY_RETRY_LIMIT;
    if (give_up) Notify(SSDB_DB_ERROR, "DB I/O error.");
}

// The index is not checked here, so callers pass one of the H_ constants. Histogram_count does
// check, and answers 0 for an index out of range.
void Sqlite3_SSDB::Add_time(int histogram, uint64_t usec) { tv_histogram_add(&histograms_[histogram], usec); }

uint64_t Sqlite3_SSDB::Histogram_count(int histogram) const {
    if (histogram < 0 || histogram >= static_cast<int>(histograms_.size())) return 0;
    // Summed in 64 bits, so that adding several large 32-bit counters does not wrap.
    uint64_t total = 0;
    for (uint32_t c : histograms_[histogram].counters) total += c;
    return total;
}

// Runs text and reads the whole result into memory before a handler chosen by kind copies it into
// output. output is cast without a check, so its type must fit the kind: an Sdr_list for
// S_SELECT_SDRLIST, a std::string for S_GENERIC, a Snap_journal for S_SELECT_JOURNAL.
int Sqlite3_SSDB::Execute_sqlite3_cmd(const std::string& sql, uint32_t kind, void* output) {
    // Taken once before the loop, so the recorded time includes the busy sleeps and every retry.
    const tv_timeval start = Clock_now();
    char** table = nullptr;
    int rows = 0;
    int columns = 0;
    char* error = nullptr;
    int rc = SQLITE_OK;
    for (int attempts = 0;;) {
        // Print_cmd_type writes to a stream, so the line is put together by hand, and only when
        // debug lines are wanted.
        if (logger_ && Sync_log_wanted(SYNC_LOG_DEBUG)) {
            Sync_log_line line(logger_.get(), SYNC_LOG_DEBUG);
            line.Stream() << "Sqlite3_SSDB::Execute_sqlite3_cmd: Executing [" << sql << "], Cmd_type ";
            Print_cmd_type(line.Stream(), kind);
        }
        // The message of the previous busy attempt has to be freed before the next call overwrites
        // the pointer, or it would leak.
        if (error) {
            sqlite3_free(error);
            error = nullptr;
        }
        rc = sqlite3_get_table(db_, sql.c_str(), &table, &rows, &columns, &error);
        if (rc != SQLITE_BUSY) break;
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "rc = SQLITE_BUSY. Sleeping...";
        bool give_up = false;
        Busy_wait(attempts, give_up);
        if (give_up) break;
    }
    const uint64_t took = Usec_since(start);
    // Counted as a find whatever the kind, and before rc is looked at, so failed commands are in
    // the statistics too. The other executors record only commands that succeeded.
    Add_time(H_FIND, took);
    Add_time(H_ALL, took);
    if (rc != SQLITE_OK) {
        std::string text = "Command [" + sql + "] failed, ";
        if (error) text += std::string(", error=") + error;
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << text;
        Notify(SSDB_DB_ERROR, "DB Error");
        // Both release calls accept null, which is what they get when SQLite set no message or no
        // table.
        sqlite3_free(error);
        sqlite3_free_table(table);
        return EXEC_FAILED;
    }
    sqlite3_free(error);
    // Stays EXEC_OK for the writing kinds. For the reading kinds the handler's answer takes its
    // place, so EXEC_NO_ROWS can reach the caller from here.
    int result = EXEC_OK;
    switch (kind) {
    case S_INSERT: SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "INSERT success."; break;
    case S_UPDATE: SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "UPDATE success."; break;
    case S_CHILD_DIRS_CONFLICT: SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "CHILD_DIRS_CONFLICT success."; break;
    case S_DELETE: SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "DELETE success."; break;
    case S_GENERIC:
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "User query success. Processing results.";
        result = Handle_generic_query(table, rows, columns, static_cast<std::string*>(output));
        break;
    case S_SELECT_SDRLIST:
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "SELECT success. Processing results.";
        result = Handle_select_result(table, rows, columns, static_cast<Sdr_list*>(output));
        break;
    case S_SELECT_JOURNAL:
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Read_journal success. Processing results";
        result = Handle_select_journal_result(table, rows, columns, static_cast<Snap_journal*>(output));
        break;
    case S_SELECT_CHILD_IDS:
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "SELECT success. Processing results.";
        result = Handle_select_child_dir_ids_result(table, rows, columns, static_cast<Id_list*>(output));
        break;
    case S_SELECT_CHILD_NAMES:
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "SELECT success. Processing results.";
        result = Handle_select_child_dir_names_result(table, rows, columns, static_cast<Text_list*>(output));
        break;
    // The command has already run by now. An unknown kind only means that its rows are dropped,
    // and the answer is still EXEC_OK.
    default: SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unknown command (succeeded)"; break;
    }
    // The handlers read pointers into the table and copy what they keep, so it is freed only after
    // they are done.
    sqlite3_free_table(table);
    return result;
}

// Runs text without collecting rows; a callback may be given to see them. A busy answer starts the
// whole text again, so a callback must cope with rows it has seen before.
int Sqlite3_SSDB::Execute_sqlite3_cmd_nb(const std::string& sql, int (*callback)(void*, int, char**, char**),
                                         void* data) {
    const tv_timeval start = Clock_now();
    char* error = nullptr;
    int rc = SQLITE_OK;
    for (int attempts = 0;;) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sqlite3_SSDB::Execute_sqlite3_cmd_nb: Executing [" << sql << "]";
        if (error) {
            sqlite3_free(error);
            error = nullptr;
        }
        rc = sqlite3_exec(db_, sql.c_str(), callback, callback ? data : nullptr, &error);
        if (rc != SQLITE_BUSY) break;
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "rc = SQLITE_BUSY. Sleeping...";
        bool give_up = false;
        Busy_wait(attempts, give_up);
        if (give_up) break;
    }
    if (rc == SQLITE_OK) {
        const uint64_t took = Usec_since(start);
        // Looks at the first seven characters as written. "UPDATE t SET ..." counts as an update,
        // while "update t ..." or a text with a leading space counts as miscellaneous. A shorter
        // text simply compares unequal.
        Add_time(sql.compare(0, 7, "UPDATE ") == 0 ? H_WRITE_UPDATE_REPLACE : H_WRITE_MISC, took);
        Add_time(H_ALL, took);
        return EXEC_OK;
    }
    // A null message is replaced by "", since streaming a null char pointer is undefined.
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Command [" << sql << "] failed, error = " << (error ? error : "");
    Notify(SSDB_DB_ERROR, "DB Error.");
    sqlite3_free(error);
    return EXEC_FAILED;
}

// Every record write inside a commit group begins and releases a savepoint,
// so the transaction commands are prepared once per connection (by their
// text) and reset after each step instead of parsed on every write. Log
// lines, busy waits, timing and failure handling are those of a command run
// as text, and a command that cannot be prepared is run as text.
int Sqlite3_SSDB::Execute_transaction_cmd(const std::string& sql) {
    // A reference into the map: the first use of a text inserts a null entry, and the prepare call
    // below writes the new statement straight into it. The text is the key, so each savepoint
    // depth gets its own statement.
    sqlite3_stmt*& statement = transaction_statements_[sql];
    if (!statement && sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
        // The reference dies with the entry, so statement must not be used from here on. The map
        // is left with prepared statements only, and the next call with this text tries to prepare
        // it again.
        transaction_statements_.erase(sql);
        return Execute_sqlite3_cmd_nb(sql, nullptr, nullptr);
    }
    const tv_timeval start = Clock_now();
    int rc = SQLITE_OK;
    std::string error;
    for (int attempts = 0;;) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sqlite3_SSDB::Execute_sqlite3_cmd_nb: Executing [" << sql << "]";
        rc = sqlite3_step(statement);
        // Copied before the reset and the retry, because SQLite's message buffer belongs to the
        // connection and later calls may overwrite it.
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) error = sqlite3_errmsg(db_);
        // Done after every step, busy or not, so the cached statement starts afresh on the next
        // attempt or the next call. The return value is not needed: it repeats the error of the
        // step, which rc already holds.
        sqlite3_reset(statement);
        if (rc != SQLITE_BUSY) break;
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "rc = SQLITE_BUSY. Sleeping...";
        bool give_up = false;
        Busy_wait(attempts, give_up);
        if (give_up) break;
    }
    // A row counts as success too. Transaction commands have no result to read, so one step is
    // enough.
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        const uint64_t took = Usec_since(start);
        Add_time(H_WRITE_MISC, took);
        Add_time(H_ALL, took);
        return EXEC_OK;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Command [" << sql << "] failed, error = " << error;
    Notify(SSDB_DB_ERROR, "DB Error.");
    return EXEC_FAILED;
}

// Has to run before the connection is closed: sqlite3_close refuses with SQLITE_BUSY while
// statements are still open. Clearing the map also keeps a later connection from picking up dead
// pointers.
void Sqlite3_SSDB::Finalize_transaction_statements() {
    for (auto& [sql, statement] : transaction_statements_) sqlite3_finalize(statement);
    transaction_statements_.clear();
}

// Steps a statement whose parameters the caller has bound, to its end, and hands each row to
// output as it comes, with no table in between. The statement is reset and not finalized, so the
// caller keeps it for the next use. As in Execute_sqlite3_cmd, output must have the type that kind
// stands for.
int Sqlite3_SSDB::Step_statement(sqlite3_stmt* statement, uint32_t kind, void* output) {
    if (!statement) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Invalid statement pointer";
        return EXEC_FAILED;
    }
    const tv_timeval start = Clock_now();
    int rc = SQLITE_OK;
    for (int attempts = 0;;) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Executing sqlite3_step";
        rc = sqlite3_step(statement);
        if (rc == SQLITE_BUSY) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "rc = SQLITE_BUSY. Sleeping..";
            bool give_up = false;
            Busy_wait(attempts, give_up);
            if (give_up) break;
            continue;
        }
        if (rc == SQLITE_ROW) {
            const int columns = sqlite3_column_count(statement);
            switch (kind) {
            case S_SELECT_SDRLIST: {
                // Ownership goes to the list along with the raw pointer. Nothing here frees the
                // record, not even when a later step fails.
                Sdr* record = new Sdr();
                Copy_row_to_record(statement, *record);
                static_cast<Sdr_list*>(output)->push_back(record);
                break;
            }
            case S_SELECT_RECORD_IDS:
            case S_SELECT_NODE_IDS:
                // A wrong column count is only logged, and the first column is taken as the id all
                // the same.
                if (columns != 1) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Expected 1 column, but got " << columns;
                static_cast<Id_list*>(output)->push_back(static_cast<uint64_t>(sqlite3_column_int64(statement, 0)));
                break;
            case S_SELECT_CURRENT_METAPATHS: {
                if (columns != 1) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Expected 1 column, but got " << columns;
                const unsigned char* text = sqlite3_column_text(statement, 0);
                // A NULL path is added as "", so the list has one entry per row.
                static_cast<Text_list*>(output)->push_back(text ? reinterpret_cast<const char*>(text) : "");
                break;
            }
            case S_SELECT_FIRST_RECORD: {
                auto* first = static_cast<First_record*>(output);
                // Only the first row fills the record, which is reset first so nothing of an
                // earlier use shows through. Every row is counted, though: after three matching
                // rows the record holds the first and rows has gone up by 3, which lets the caller
                // notice duplicates.
                if (!first->found) {
                    *first->record = Sdr();
                    // Without a column list the statement must select the whole table in table
                    // order. With one, the list says which table column each result column is.
                    if (first->columns)
                        Copy_columns_to_record(statement, *first->columns, *first->record);
                    else
                        Copy_row_to_record(statement, *first->record);
                    first->found = true;
                }
                ++first->rows;
                break;
            }
            case S_SELECT_ROW_CHANGES: {
                auto* changes = static_cast<Row_changes*>(output);
                // Overwritten by every row, so with several rows the mask of the last one remains.
                // Callers select a single record.
                changes->mask = Changed_columns(statement, *changes->record);
                changes->found = true;
                break;
            }
            case S_SELECT_VERSIONS: {
                auto* first = static_cast<First_versions*>(output);
                // Later rows are stepped over and not counted, unlike for S_SELECT_FIRST_RECORD.
                if (!first->found) {
                    // The columns of STMT_SELECT_RECID_VERSIONS, in its order;
                    // read as Store_column reads them.
                    Sdr_versions& v = *first->versions;
                    v.record_id = static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
                    v.state = static_cast<uint8_t>(static_cast<int32_t>(sqlite3_column_int64(statement, 1)));
                    v.commit_version = static_cast<uint64_t>(sqlite3_column_int64(statement, 2));
                    v.peer_commit_version = static_cast<uint64_t>(sqlite3_column_int64(statement, 3));
                    first->found = true;
                }
                break;
            }
            case S_SELECT_SYNC_POINT: {
                if (columns != 2) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Expected 2 column, but got " << columns;
                const unsigned char* text = sqlite3_column_text(statement, 0);
                static_cast<Sync_point_list*>(output)->emplace_back(
                    text ? reinterpret_cast<const char*>(text) : "",
                    static_cast<uint64_t>(sqlite3_column_int64(statement, 1)));
                break;
            }
            // Rows of other kinds are skipped, but stepping goes on: the statement has to reach
            // SQLITE_DONE to count as a success.
            default: SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "rc = SQLITE_ROW. Not processing.."; break;
            }
            continue;
        }
        if (rc == SQLITE_DONE) {
            // Taken at the end of the statement, so it covers all rows, their copying into output
            // and the busy sleeps.
            const uint64_t took = Usec_since(start);
            switch (kind) {
            case S_INSERT:
            case S_JOURNAL_COMMIT: Add_time(H_WRITE_INSERT, took); break;
            case S_UPDATE:
            case S_CHILD_DIRS_CONFLICT:
            case S_JOURNAL_PRUNE: Add_time(H_WRITE_UPDATE_REGULAR, took); break;
            case S_SELECT_SDRLIST:
            case S_SELECT_FIRST_RECORD:
            case S_SELECT_ROW_CHANGES:
            case S_SELECT_VERSIONS:
            case S_SELECT_RECORD_IDS:
            case S_SELECT_CURRENT_METAPATHS:
            case S_SELECT_NODE_IDS: Add_time(H_FIND, took); break;
            // Kinds not listed, such as S_SELECT_SYNC_POINT, appear only in the total below.
            default: break;
            }
            Add_time(H_ALL, took);
            break;
        }
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error executing statement, err = " << sqlite3_errmsg(db_);
        break;
    }
    // Every way out of the loop passes here. The reset ends the statement's read or write and lets
    // go of what it holds in the database, and it makes the statement ready for the next bind.
    // After a failed step it returns that step's error again, so one failure gives two log lines.
    if (sqlite3_reset(statement) != SQLITE_OK)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "reset failed on statement, err=" << sqlite3_errmsg(db_);
    // Rows taken before the failure stay in output, so after EXEC_FAILED its content may be only
    // part of the result.
    if (rc != SQLITE_DONE) return EXEC_FAILED;
    // The answer is read from the output as a whole, not from the rows of this call. A list that
    // already had entries gives EXEC_OK even if no row came, so callers pass empty lists and a
    // found flag that is false.
    switch (kind) {
    case S_SELECT_SDRLIST: return static_cast<Sdr_list*>(output)->empty() ? EXEC_NO_ROWS : EXEC_OK;
    case S_SELECT_FIRST_RECORD: return static_cast<First_record*>(output)->found ? EXEC_OK : EXEC_NO_ROWS;
    case S_SELECT_ROW_CHANGES: return static_cast<Row_changes*>(output)->found ? EXEC_OK : EXEC_NO_ROWS;
    case S_SELECT_VERSIONS: return static_cast<First_versions*>(output)->found ? EXEC_OK : EXEC_NO_ROWS;
    case S_SELECT_RECORD_IDS:
    case S_SELECT_NODE_IDS: return static_cast<Id_list*>(output)->empty() ? EXEC_NO_ROWS : EXEC_OK;
    case S_SELECT_CURRENT_METAPATHS: return static_cast<Text_list*>(output)->empty() ? EXEC_NO_ROWS : EXEC_OK;
    // Writes come here, and so does S_SELECT_SYNC_POINT: for that kind an empty list is EXEC_OK,
    // not EXEC_NO_ROWS.
    default: return EXEC_OK;
    }
}

// For statements that select every column in table order, so that result position i is also table
// column i.
void Sqlite3_SSDB::Copy_row_to_record(sqlite3_stmt* statement, Sdr& record) {
    const int columns = sqlite3_column_count(statement);
    if (columns != SNAPDB_COLUMN_COUNT)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Expected " << SNAPDB_COLUMN_COUNT << " columns but got " << columns;
    // A table of another width is logged and read as far as both sides go: surplus columns are
    // ignored, and the fields of missing ones keep the value they had.
    const int n = columns < SNAPDB_COLUMN_COUNT ? columns : SNAPDB_COLUMN_COUNT;
    for (int i = 0; i < n; ++i) Store_result_column(statement, i, i, record, scan_value_, candidate_value_);
    record.in_db = true;
}

// For statements that select some of the columns. With columns = {0, 36}, result column 0 goes to
// record_id and result column 1 to commit_version. Fields not listed keep their value.
void Sqlite3_SSDB::Copy_columns_to_record(sqlite3_stmt* statement, const std::vector<int>& columns, Sdr& record) {
    const int n = std::min(sqlite3_column_count(statement), static_cast<int>(columns.size()));
    for (int i = 0; i < n; ++i) Store_result_column(statement, i, columns[i], record, scan_value_, candidate_value_);
    record.in_db = true;
}

// Inside a commit group (or any open transaction) a write's own transaction
// becomes a savepoint, since SQLite does not nest BEGIN. The cache's undo
// lists then keep growing until the outermost transaction ends, so that a
// rollback of the whole group restores everything the group changed.
int Sqlite3_SSDB::Begin_transaction() {
    // In each branch the SQL runs first, and the cache and the depth follow only if it succeeded,
    // so a failed begin leaves all three as they were. From depth 0 this issues BEGIN and goes to
    // depth 1, from depth 1 it issues SAVEPOINT nested_1 and goes to depth 2.
    if (transaction_depth_ == 0) {
        if (Execute_transaction_cmd("BEGIN TRANSACTION;") != 0) return SSDB_DB_ERROR;
        cache_->Begin_transaction();
    } else if (Execute_transaction_cmd("SAVEPOINT nested_" + std::to_string(transaction_depth_) + ";") != 0) {
        return SSDB_DB_ERROR;
    } else {
        cache_->Begin_nested();
    }
    ++transaction_depth_;
    return 0;
}

int Sqlite3_SSDB::Commit_transaction() {
    // Without an open transaction there is nothing to commit. This keeps the depth from going
    // below 0.
    if (transaction_depth_ <= 0) return SSDB_DB_ERROR;
    if (transaction_depth_ == 1) {
        // A failed END leaves the transaction open for the caller's rollback.
        if (Execute_transaction_cmd("END TRANSACTION;") != 0) return SSDB_DB_ERROR;
        // Only after the database has committed, because the undo lists are needed for a rollback
        // until then.
        cache_->Commit_transaction();
    } else if (Execute_transaction_cmd("RELEASE nested_" + std::to_string(transaction_depth_ - 1) + ";") != 0) {
        return SSDB_DB_ERROR;
    } else {
        // The nested changes now belong to the level around them, and a rollback there still
        // undoes them.
        cache_->Release_nested();
    }
    --transaction_depth_;
    return 0;
}

int Sqlite3_SSDB::Rollback_transaction() {
    if (transaction_depth_ <= 0) return SSDB_DB_ERROR;
    // Lowered before any SQL, and not raised again on failure, which the loop in End_commit_group
    // depends on. It also gives the name below: a savepoint begun at depth 2 is nested_2 and made
    // the depth 3, so going back from 3 to 2 yields the same name.
    --transaction_depth_;
    // What was remembered may have been read from rows the rollback undoes.
    Forget_remembered_rows();
    int rc = 0;
    if (transaction_depth_ == 0) {
        // SQLite may have ended the transaction itself after an I/O error;
        // there is nothing left to roll back then.
        if (!sqlite3_get_autocommit(db_) && Execute_sqlite3_cmd_nb("ROLLBACK TRANSACTION;", nullptr, nullptr) != 0)
            rc = SSDB_DB_ERROR;
    } else {
        const std::string name = "nested_" + std::to_string(transaction_depth_);
        // ROLLBACK TO undoes the changes but leaves the savepoint itself in place, so RELEASE has
        // to follow, or SQLite would stay one level deeper than transaction_depth_.
        if (Execute_sqlite3_cmd_nb("ROLLBACK TO " + name + "; RELEASE " + name + ";", nullptr, nullptr) != 0)
            rc = SSDB_DB_ERROR;
        // Only the nested part is undone: the outer transaction's changes
        // before it stay, in the rows and in the cache alike.
        cache_->Rollback_nested();
        return rc;
    }
    // Reached even when the ROLLBACK failed, so the cache drops the changes in either case and rc
    // carries the failure.
    cache_->Rollback_transaction();
    return rc;
}

// The owner of a group has held mutex_ since Begin_group, and taking it again would make it wait
// for itself, so it gets null. The look at group_owner_ needs no lock: only a thread itself ever
// stores its own id there, so no other thread can make this comparison true or false for it.
tv_mutex* Sqlite3_SSDB::Lock_target() { return group_owner_.load() == std::this_thread::get_id() ? nullptr : &mutex_; }

// A group begun inside a group of the same thread is a savepoint of the
// outer one: it ends on its own (kept or rolled back), and only the outer
// group's end commits and lets other threads in.
int Sqlite3_SSDB::Begin_commit_group() { return Begin_group(false); }

// Differs from a commit group only in the flag, by which Begin_write_transaction leaves out the
// savepoint of each single write.
int Sqlite3_SSDB::Begin_write_group() { return Begin_group(true); }

int Sqlite3_SSDB::Begin_group(bool write_group) {
    // Already the owner: the mutex is held, so only a savepoint and a new entry on the two group
    // stacks are needed.
    if (group_owner_.load() == std::this_thread::get_id()) {
        if (Begin_transaction() != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sqlite3_SSDB::Begin_commit_group: nested group failed";
            return SSDB_DB_ERROR;
        }
        // The depth after the begin is the group's own level. End_commit_group compares with it to
        // see whether something inside the group was left open.
        group_depths_.push_back(transaction_depth_);
        group_is_write_.push_back(write_group);
        return 0;
    }
    // Held beyond this function, until the outermost End_commit_group. The same thread has to end
    // the group, and until then calls of other threads that need the mutex wait.
    if (tv_mutex_acquire(&mutex_) != TV_OK) return SSDB_DB_ERROR;
    if (!db_ || Begin_transaction() != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sqlite3_SSDB::Begin_commit_group: Begin_transaction() failed";
        TV_IGNORE_RESULT(tv_mutex_release(&mutex_), "releasing a mutex this thread holds cannot fail");
        return SSDB_DB_ERROR;
    }
    // assign replaces whatever the stacks held with this one group, so the two always have the
    // same length.
    group_depths_.assign(1, transaction_depth_);
    group_is_write_.assign(1, write_group);
    // Stored once the transaction is open, because Lock_target and the group functions go by it
    // from then on.
    group_owner_.store(std::this_thread::get_id());
    // mutex_ is taken first and reads_mutex_ second. Code that already holds reads_mutex_ must not
    // wait for mutex_, or the two threads could block each other.
    std::lock_guard<std::mutex> reads(reads_mutex_);
    group_open_ = true;
    return 0;
}

// Only a write made at the group's own depth is covered by it: a write
// inside a transaction some other write opened within the group keeps its
// savepoint, since that one's failure is not the group's end.
int Sqlite3_SSDB::Begin_write_transaction(bool& own) {
    // The owner test comes first, since the group stacks belong to the owner, and the test for
    // empty comes before back(). In a write group at depth 1, a write at depth 1 gets own = false
    // and no savepoint. A write made inside that one's transaction, at depth 2, gets its own.
    own = !(group_owner_.load() == std::this_thread::get_id() && !group_depths_.empty() && group_is_write_.back() &&
            group_depths_.back() == transaction_depth_);
    // With own = false nothing was begun, so the caller must not commit a transaction of its own
    // either. The value has to be kept for the end of the write.
    return own ? Begin_transaction() : 0;
}

void Sqlite3_SSDB::Rollback_write_transaction(bool own) {
    // A write without its own transaction undoes nothing here. What it changed goes away only when
    // its group, or one around it, is rolled back.
    if (own)
        TV_IGNORE_RESULT(Rollback_transaction(),
                         "the operation already failed and says so; its rollback logs its own failure");
}

int Sqlite3_SSDB::End_commit_group(bool commit) {
    // Only the owning thread may end a group, so it holds the mutex and the stacks are its own
    // from here on.
    if (group_owner_.load() != std::this_thread::get_id() || group_depths_.empty()) return SSDB_DB_ERROR;
    const int depth = group_depths_.back();
    group_depths_.pop_back();
    group_is_write_.pop_back();
    int rc = 0;
    // Commits only if the group's level is the current one. With a group at depth 1 and a
    // transaction left open at depth 2, the commit is refused and the loop below rolls back 2 and
    // then 1. After a commit that worked, the depth is already below the group's and the loop does
    // nothing.
    if (commit && (transaction_depth_ != depth || Commit_transaction() != 0)) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sqlite3_SSDB::End_commit_group: Commit_transaction() failed";
        rc = SSDB_DB_ERROR;
    }
    // Whatever the group opened and did not end is rolled back; a rollback
    // that failed may have left the group's writes in place, which is no
    // success (each rollback lowers the depth, so the loop ends).
    while (transaction_depth_ >= depth) {
        if (Rollback_transaction() != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sqlite3_SSDB::End_commit_group: Rollback_transaction() failed";
            rc = SSDB_DB_ERROR;
        }
    }
    // An inner group ends here. The mutex, the ownership and the queue of look-ups stay with the
    // outer one.
    if (!group_depths_.empty()) return rc;
    {
        // Look-ups still waiting are withdrawn by their callers, who then
        // take the mutex like any other.
        std::lock_guard<std::mutex> reads(reads_mutex_);
        // Changed under reads_mutex_, so a caller that has just tested it and is about to wait
        // cannot miss the notification.
        group_open_ = false;
    }
    reads_answered_.notify_all();
    // Cleared while the mutex is still held. After the release, another thread could already have
    // stored its own id, and this line would wipe it out.
    group_owner_.store(std::thread::id());
    TV_IGNORE_RESULT(tv_mutex_release(&mutex_), "releasing a mutex this thread holds cannot fail");
    return rc;
}

// A look-up that a thread without the group leaves for the group's owner. It lives on the stack of
// the waiting caller while waiting_reads_ holds a pointer to it, so that caller may return only
// once the entry is answered or taken off the list.
struct Sqlite3_SSDB::Waiting_read {
    Waiting_read(uint64_t record_id, Sdr* into) : id(record_id), out(into) {}
    uint64_t id = 0;
    Sdr* out = nullptr;
    // Written by the owner, like *out, before answered is set. The waiting thread reads them only
    // after it has seen answered.
    int rc = 0;
    std::atomic<bool> answered{false};  // set under reads_mutex_, looked at without it too
};

// Lets another thread read a record while a group is open, without waiting for the whole group:
// the look-up is queued, and the owner answers it in Serve_waiting_reads. With no group open, or
// for the owner itself, it is an ordinary Select_record.
int Sqlite3_SSDB::Select_record_between_items(uint64_t id, Sdr& out) {
    // The owner must not queue: it would wait for an answer that only it can give.
    if (group_owner_.load() != std::this_thread::get_id()) {
        std::unique_lock<std::mutex> reads(reads_mutex_);
        // Tested and queued under one lock, so no entry can be added after a group has closed its
        // queue.
        if (group_open_) {
            Waiting_read read(id, &out);
            waiting_reads_.push_back(&read);
            // The owner answers between two of its items, mostly well within
            // the look: an answer taken while the caller still looks costs
            // the owner no wake-up of a sleeping thread.
            reads.unlock();
            // Limits how long the caller yields in a loop before it sleeps on the condition
            // variable. With a look time of 0 it goes to sleep almost at once.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(answer_look_us_.load());
            while (!read.answered.load(std::memory_order_acquire) && group_open_.load() &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            // Taken again even if the answer has been seen. Serve_waiting_reads sets the flags
            // under this mutex, so the entry on this stack cannot vanish while it is still going
            // through its list.
            reads.lock();
            // The condition is tested before sleeping, so an answer that came between the look and
            // the lock is not missed.
            reads_answered_.wait(reads, [&] { return read.answered.load() || !group_open_; });
            // Tested before anything else, so an answer given just before the group ended is still
            // used.
            if (read.answered) return read.rc;
            // Not answered, so the entry is still on the list: the owner answers what it took
            // before it ends the group. It must come off, because it is destroyed on leaving this
            // block.
            waiting_reads_.erase(std::find(waiting_reads_.begin(), waiting_reads_.end(), &read));
        }
    }
    // reads_mutex_ is free again here. A group's owner needs it to close the queue before it
    // releases mutex_, so holding it during this call could block both threads.
    return Select_record(id, 1, out);
}

// Called by the owner of a group between its items. For any other thread it does nothing.
void Sqlite3_SSDB::Serve_waiting_reads() {
    if (group_owner_.load() != std::this_thread::get_id()) return;
    std::vector<Waiting_read*> reads;
    {
        std::lock_guard<std::mutex> hold(reads_mutex_);
        // The whole list is taken in one step, so the database work runs without reads_mutex_ and
        // other threads can queue meanwhile. What they add waits for the next call.
        reads.swap(waiting_reads_);
    }
    if (reads.empty()) return;
    // The owner holds the mutex for the group: the look-ups run as its own.
    // A caller withdraws only once the group ended, so every entry taken
    // here still waits for its answer.
    for (Waiting_read* read : reads) read->rc = Select_record(read->id, 1, *read->out);
    {
        std::lock_guard<std::mutex> hold(reads_mutex_);
        // From the end of this block the entries may be gone, since their callers are free to
        // return. Nothing below may touch them.
        for (Waiting_read* read : reads) read->answered = true;
    }
    reads_answered_.notify_all();
}

size_t Sqlite3_SSDB::Waiting_reads() {
    // Counts only what has not been taken yet: look-ups being answered right now have already left
    // the list.
    std::lock_guard<std::mutex> hold(reads_mutex_);
    return waiting_reads_.size();
}

// One plain attempt on the given connection, with no busy retries, timing or report to the error
// handler. error is written only on failure.
bool Sqlite3_SSDB::Exec_sql(sqlite3* db, const std::string& sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : sqlite3_errmsg(db);
    // Freed after the text has been copied into error. Null is accepted.
    sqlite3_free(message);
    return false;
}

void Sqlite3_SSDB::Sql_quote(const std::string& text, std::string& out) {
    // %q doubles each single quote, so "it's" becomes "it''s". It does not add the quotes around
    // the text; the SQL it goes into has to supply them. The text is read up to its first NUL.
    char* quoted = sqlite3_mprintf("%q", text.c_str());
    // If SQLite could not allocate the result, out becomes empty.
    out = quoted ? quoted : "";
    sqlite3_free(quoted);
}

int Sqlite3_SSDB::Execute_generic_cmd(const std::string& sql, std::string& out) {
    Scoped_mutex hold(Lock_target());
    // Tested under the lock, so the connection cannot be closed by a holder of the mutex between
    // the test and its use.
    if (!db_) return SSDB_DB_ERROR;
    return Execute_sqlite3_cmd(sql, S_GENERIC, &out) != 0 ? SSDB_DB_ERROR : 0;
}

void Sqlite3_SSDB::Log_access_times() {
    // Indexed together with histograms_, so a new histogram needs its name at the same position
    // here.
    static const char* const names[] = {
        "All", "Find", "Write_insert", "Write_update_regular", "Write_update_replace", "Write_misc"};
    for (size_t i = 0; i < histograms_.size(); ++i) {
        char title[512];
        // A long name is cut to fit: snprintf writes at most 511 characters and the final NUL.
        snprintf(title, sizeof title, "[%s] DB access times: %s", logger_->Name().c_str(), names[i]);
        tv_histogram_print(&histograms_[i], title, TV_HISTOGRAM_PRINT_EMPTY);
    }
}

int Sqlite3_SSDB::Handle_generic_query(char** table, int rows, int columns, std::string* out) {
    if (rows <= 0 || columns <= 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Handle_generic_query() : no rows or columns";
        // An empty result is a success here and leaves out unchanged. Execute_generic_cmd turns
        // every answer but 0 into SSDB_DB_ERROR, so EXEC_NO_ROWS would make an ordinary empty
        // query look like a failure.
        return EXEC_OK;
    }
    if (!table || !out) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Handle_generic_query() : invalid parameters";
        return EXEC_FAILED;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Handling Generic Query, ncols=" << columns << ", nrows=" << rows;
    for (int row = 1; row <= rows; ++row) {
        for (int col = 0; col < columns; ++col) {
            const char* name = table[col];
            const char* value = table[row * columns + col];
            // A NULL value is left out with its name. Columns a and b with the rows 1, NULL and 2,
            // x give "(a=1)#(a=2)(b=x)#". The text is appended to what out already holds.
            if (name && value) *out += std::string("(") + name + "=" + value + ")";
        }
        *out += "#";
    }
    return EXEC_OK;
}

int Sqlite3_SSDB::Handle_select_result(char** table, int rows, int columns, Sdr_list* out) {
    // Tested before the pointers, so an empty result is EXEC_NO_ROWS even without a table or an
    // output.
    if (rows <= 0 || columns <= 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Sqlite3_SSDB::Handle_select_result: result empty";
        return EXEC_NO_ROWS;
    }
    if (!table || !out) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sqlite3_SSDB::Handle_select_result: null parameters";
        return EXEC_FAILED;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
        << "Sqlite3_SSDB::Handle_select_result: rows = " << rows << ", cols = " << columns;
    for (int row = 1; row <= rows; ++row) {
        // Owned here until the row is complete, so the early return below frees a half-filled
        // record. Records of earlier rows stay in the list.
        auto record = std::make_unique<Sdr>();
        for (int col = 0; col < columns; ++col) {
            const char* name = table[col];
            if (!name) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "NULL pointer in column header name";
                return EXEC_FAILED;
            }
            // Columns are found by name, so the query may select any of them in any order, unlike
            // with Copy_row_to_record. Unknown names are skipped, and columns not selected keep
            // the defaults of a new Sdr.
            const int index = Column_index(name);
            if (index < 0) continue;
            const char* value = table[row * columns + col];
            // Numbers by leading digits, as the runtime converts them; 0 for NULL.
            Store_column(*record, index, value ? tv_atoll(value) : 0, value, scan_value_, candidate_value_);
        }
        record->in_db = true;
        // Passes ownership to the list, which holds plain pointers.
        out->push_back(record.release());
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Sqlite3_SSDB::Handle_select_result: Processed row " << row - 1;
    }
    return EXEC_OK;
}

int Sqlite3_SSDB::Handle_select_child_dir_ids_result(char** table, int rows, int columns, Id_list* out) {
    static const One_column_texts texts{"Sqlite3_SSDB::Handle_select_child_dir_ids_result: ", "record_id",
                                        "Appended child id [", "Returned record missing record_id"};
    return Handle_one_column(logger_.get(), texts, table, rows, columns, out != nullptr,
                             [out](const char* value) { out->push_back(static_cast<uint64_t>(tv_atoll(value))); });
}

int Sqlite3_SSDB::Handle_select_child_dir_names_result(char** table, int rows, int columns, Text_list* out) {
    static const One_column_texts texts{"Sqlite3_SSDB::Handle_select_child_dir_names_result: ", "c_meta_path",
                                        "Appended child [", "Returned record missing f_meta_path"};
    return Handle_one_column(logger_.get(), texts, table, rows, columns, out != nullptr,
                             [out](const char* value) { out->push_back(value); });
}

int Sqlite3_SSDB::Handle_select_journal_result(char** table, int rows, int columns, Snap_journal* out) {
    if (rows <= 0 || columns <= 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Handle_select_journal_result() : result empty";
        return EXEC_NO_ROWS;
    }
    if (!table || !out) return EXEC_FAILED;
    // The values below are read by position, so the count and every name are checked first. A
    // table with another layout is refused before any entry is added.
    if (columns != JOURNAL_COLUMN_COUNT) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Bad snapshot database format, " << columns << " columns";
        return EXEC_FAILED;
    }
    for (int col = 0; col < columns; ++col) {
        const char* name = table[col] ? table[col] : "";
        if (std::strcmp(name, JOURNAL_COLUMNS[col]) != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "Bad snapshot database format, got column " << name << ", expected " << JOURNAL_COLUMNS[col];
            return EXEC_FAILED;
        }
    }
    for (int row = 1; row <= rows; ++row) {
        // Points at the first value of the row. With 13 columns, row 1 starts at entry 13 and row
        // 2 at entry 26, after the header in 0 to 12.
        char** v = table + row * columns;
        auto text = [](const char* s) { return std::string(s ? s : ""); };
        auto u64 = [](const char* s) { return static_cast<uint64_t>(s ? tv_atoll(s) : 0); };
        // journal_seqno in v[0] is not taken into the entry. Entries are added in the order of the
        // result's rows.
        Snap_journal_entry e;
        e.record_id = u64(v[1]);
        e.commit_version = u64(v[2]);
        e.peer_record_id = u64(v[3]);
        e.peer_commit_version = u64(v[4]);
        e.meta_seq_no = u64(v[5]);
        // Only the low byte is kept, here and in the next two fields: a stored 300 would be read
        // as 44.
        e.op = static_cast<uint8_t>(static_cast<int32_t>(u64(v[6])));
        e.flag = static_cast<uint8_t>(static_cast<int32_t>(u64(v[7])));
        e.meta_ftype = static_cast<uint8_t>(static_cast<int32_t>(u64(v[8])));
        e.meta_parentrid = u64(v[9]);
        e.meta_path = text(v[10]);
        e.meta_attrs = text(v[11]);
        e.errmsg = text(v[12]);
        out->Add(e);
    }
    return EXEC_OK;
}
