// The SQLite object layer: connection, statement, cursor and their exception.
#include "Db/Sqlite.h"

#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <utility>

namespace {

// Takes a null handle, which a failed open can leave, and answers with empty text then. The
// returned text belongs to SQLite and may change with the next call on the connection, so callers
// hand it straight to an SQLiteException, which copies it.
const char* errmsg(sqlite3* db) {
    const char* m = db ? sqlite3_errmsg(db) : nullptr;
    return m ? m : "";
}

const char kNotOpen[] = "Database not open";
const char kNoStatement[] = "Null Virtual Machine pointer";

}  // namespace

// ---------------------------------------------------------------- exception

SQLiteException::SQLiteException(int code, const char* detail)
    : m_code(code), m_message(sqlite3_mprintf("%s[%d]: %s", codeName(code), code, detail ? detail : "")) {}

// Each exception owns its message, so copying duplicates it; a shared pointer would be freed
// twice. The text goes through "%s" so that a percent sign in it is not taken as a format.
SQLiteException::SQLiteException(const SQLiteException& other)
    : m_code(other.m_code), m_message(other.m_message ? sqlite3_mprintf("%s", other.m_message) : nullptr) {}

SQLiteException& SQLiteException::operator=(const SQLiteException& other) {
    if (this != &other) {
        // Copied before the old text is released. If the allocation fails the message becomes
        // null, while the code is still taken over.
        char* copy = other.m_message ? sqlite3_mprintf("%s", other.m_message) : nullptr;
        sqlite3_free(m_message);
        m_message = copy;
        m_code = other.m_code;
    }
    return *this;
}

SQLiteException::~SQLiteException() { sqlite3_free(m_message); }

// The table is indexed by the result code itself, so its order is fixed: 5 gives SQLITE_BUSY and
// 19 gives SQLITE_CONSTRAINT. An extended code such as 2067 lies beyond the table and ends as
// UNKNOWN_ERROR.
const char* SQLiteException::codeName(int code) {
    static const char* const names[] = {
        "SQLITE_OK",       "SQLITE_ERROR",      "SQLITE_INTERNAL", "SQLITE_PERM",      "SQLITE_ABORT", "SQLITE_BUSY",
        "SQLITE_LOCKED",   "SQLITE_NOMEM",      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR", "SQLITE_CORRUPT",
        "SQLITE_NOTFOUND", "SQLITE_FULL",       "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",  "SQLITE_EMPTY", "SQLITE_SCHEMA",
        "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT", "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS", "SQLITE_AUTH",
        "SQLITE_FORMAT",   "SQLITE_RANGE"};
    if (code >= 0 && code < static_cast<int>(sizeof names / sizeof names[0])) return names[code];
    if (code == 100) return "SQLITE_ROW";
    if (code == 101) return "SQLITE_DONE";
    if (code == CPPSQLITE_ERROR) return "SQLiteException::CPPSQLITE_ERROR";
    return "UNKNOWN_ERROR";
}

// ------------------------------------------------------------------- cursor

sqliteQuery::sqliteQuery(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool ownsStatement)
    : m_db(db),
      m_stmt(stmt),
      m_atEnd(atEnd),
      m_columns(stmt ? sqlite3_column_count(stmt) : 0),
      m_ownsStatement(ownsStatement) {}

// The source gives up both the statement and its ownership, so one cursor at most finalises it;
// using the source afterwards fails in checkStatement.
sqliteQuery::sqliteQuery(sqliteQuery&& o) noexcept
    : m_db(o.m_db), m_stmt(o.m_stmt), m_atEnd(o.m_atEnd), m_columns(o.m_columns), m_ownsStatement(o.m_ownsStatement) {
    o.m_stmt = nullptr;
    o.m_ownsStatement = false;
}

sqliteQuery& sqliteQuery::operator=(sqliteQuery&& o) noexcept {
    if (this != &o) {
        if (m_ownsStatement && m_stmt) sqlite3_finalize(m_stmt);
        m_db = o.m_db;
        m_stmt = o.m_stmt;
        m_atEnd = o.m_atEnd;
        m_columns = o.m_columns;
        m_ownsStatement = o.m_ownsStatement;
        o.m_stmt = nullptr;
        o.m_ownsStatement = false;
    }
    return *this;
}

// A cursor from sqlite_crud::query ends its statement here. One from sqliteStatement::query leaves
// it where it stands, so whoever holds the statement must reset it.
sqliteQuery::~sqliteQuery() {
    if (m_ownsStatement && m_stmt) sqlite3_finalize(m_stmt);
}

void sqliteQuery::checkStatement() const {
    if (!m_stmt) throw SQLiteException(SQLiteException::CPPSQLITE_ERROR, kNoStatement);
}

void sqliteQuery::checkIndex(int index) const {
    checkStatement();
    if (index < 0 || index >= m_columns)
        throw SQLiteException(SQLiteException::CPPSQLITE_ERROR, "Invalid field index requested");
}

// After finalize on an owned cursor, or after a failed next, this throws instead of answering
// true.
bool sqliteQuery::atEnd() const {
    checkStatement();
    return m_atEnd;
}

// Call this only while atEnd is false: stepping a finished statement would run it again from the
// start, with m_atEnd still true.
void sqliteQuery::next() {
    checkStatement();
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE) {
        m_atEnd = true;
    } else if (rc != SQLITE_ROW) {
        if (m_ownsStatement) {
            // Finalising repeats the failed step's code. The pointer is cleared so that the
            // destructor does not finalise a second time.
            rc = sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
        } else {
            // The statement belongs to its sqliteStatement, which finalises it;
            // a reset yields the same code and leaves it reusable.
            rc = sqlite3_reset(m_stmt);
            m_stmt = nullptr;
        }
        m_atEnd = true;
        throw SQLiteException(rc, errmsg(m_db));
    }
}

int sqliteQuery::columnType(int index) const {
    checkIndex(index);
    return sqlite3_column_type(m_stmt, index);
}

// The match is exact, including case, and the first of two equal names wins. Only the statement's
// column names are needed, so this also works on an empty result. It scans on each call, so loops
// over many rows should look the index up once.
int sqliteQuery::columnIndex(const char* name) const {
    checkStatement();
    if (name) {
        for (int i = 0; i < m_columns; ++i) {
            const char* col = sqlite3_column_name(m_stmt, i);
            if (col && std::strcmp(col, name) == 0) return i;
        }
    }
    throw SQLiteException(SQLiteException::CPPSQLITE_ERROR, "Invalid field name requested");
}

int sqliteQuery::intValue(int index, int nullValue) const {
    checkIndex(index);
    // SQLite reads NULL as 0, so only another stand-in needs the type.
    if (nullValue != 0 && sqlite3_column_type(m_stmt, index) == SQLITE_NULL) return nullValue;
    // SQLite converts other types and keeps the low 32 bits of a wider integer, so a stored
    // 4294967297 reads as 1.
    return sqlite3_column_int(m_stmt, index);
}

int sqliteQuery::intValue(const char* name, int nullValue) const { return intValue(columnIndex(name), nullValue); }

std::string sqliteQuery::textValue(int index, const char* nullValue) const {
    checkIndex(index);
    // SQLite answers a NULL column with a null pointer (and any text, even
    // an empty one, with a pointer), so one call tells both apart.
    const unsigned char* text = sqlite3_column_text(m_stmt, index);
    if (!text) return nullValue ? nullValue : "";
    // The length is asked for after the text, because fetching the text may convert the value and
    // change its size. Using it keeps embedded NULs, and the copy outlives the next step, which
    // invalidates SQLite's pointer.
    int len = sqlite3_column_bytes(m_stmt, index);
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(len));
}

std::string sqliteQuery::textValue(const char* name, const char* nullValue) const {
    return textValue(columnIndex(name), nullValue);
}

// Does nothing on a borrowed cursor. The pointer is cleared before a possible throw, so the
// destructor has nothing left to release.
void sqliteQuery::finalize() {
    if (!m_ownsStatement || !m_stmt) return;
    int rc = sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    if (rc != SQLITE_OK) throw SQLiteException(rc, errmsg(m_db));
}

// ---------------------------------------------------------------- statement

sqliteStatement::sqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}

sqliteStatement::sqliteStatement(sqliteStatement&& o) noexcept : m_db(o.m_db), m_stmt(o.m_stmt) { o.m_stmt = nullptr; }

// Ends the statement held so far. Assigning an empty sqliteStatement is therefore a way to
// finalise early, as the store's destructor does before it closes the connection.
sqliteStatement& sqliteStatement::operator=(sqliteStatement&& o) noexcept {
    if (this != &o) {
        if (m_stmt) sqlite3_finalize(m_stmt);
        m_db = o.m_db;
        m_stmt = o.m_stmt;
        o.m_stmt = nullptr;
    }
    return *this;
}

sqliteStatement::~sqliteStatement() {
    if (m_stmt) sqlite3_finalize(m_stmt);
}

void sqliteStatement::checkDatabase() const {
    if (!m_db) throw SQLiteException(SQLiteException::CPPSQLITE_ERROR, kNotOpen);
}

void sqliteStatement::checkStatement() const {
    if (!m_stmt) throw SQLiteException(SQLiteException::CPPSQLITE_ERROR, kNoStatement);
}

// Parameters count from 1. Bound values survive a reset, so a reused statement keeps the old value
// of any parameter not bound again; a statement still in the middle of its rows must be reset
// before binding.
void sqliteStatement::bindInt(int index, int value) {
    checkStatement();
    int rc = sqlite3_bind_int(m_stmt, index, value);
    if (rc != SQLITE_OK) throw SQLiteException(rc, "Error binding int param");
}

// Reads up to the first NUL and has SQLite copy the text, so the caller may release it at once. A
// null pointer binds SQL NULL.
void sqliteStatement::bindText(int index, const char* text) {
    checkStatement();
    int rc = sqlite3_bind_text(m_stmt, index, text, -1, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw SQLiteException(rc, "Error binding string param");
}

// SQLite keeps a pointer to the text and makes no copy, so the string must stay alive and
// unchanged until the statement has run. The explicit length lets embedded NULs through.
void sqliteStatement::bindTextRef(int index, const std::string& text) {
    checkStatement();
    // SQLite takes the length as an int; a longer text would be cut or read
    // up to its first NUL.
    if (text.size() > static_cast<size_t>(INT_MAX)) throw SQLiteException(SQLITE_TOOBIG, "Error binding string param");
    int rc = sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    if (rc != SQLITE_OK) throw SQLiteException(rc, "Error binding string param");
}

void sqliteStatement::reset() {
    // The code sqlite3_reset returns repeats the last step's failure, which
    // was reported when it happened.
    if (m_stmt) sqlite3_reset(m_stmt);
}

// For statements that return no rows; a row is treated as a failure. The result is the number of
// rows changed, which versionedWrite compares with 1. After a statement such as "commit" it is
// still the count of an earlier write.
int sqliteStatement::execute() {
    checkDatabase();
    checkStatement();
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE) {
        int changes = sqlite3_changes(m_db);
        rc = sqlite3_reset(m_stmt);
        if (rc != SQLITE_OK) throw SQLiteException(rc, errmsg(m_db));
        return changes;
    }
    // The reset repeats the step's error code and rewinds the statement, so it can be bound and
    // run again after the exception.
    rc = sqlite3_reset(m_stmt);
    throw SQLiteException(rc, errmsg(m_db));
}

// The first step is taken here, so a caller tests atEnd, reads the row and then calls next. The
// cursor borrows the statement and must not be used after it is reset or finalised.
sqliteQuery sqliteStatement::query() {
    checkDatabase();
    checkStatement();
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE) return sqliteQuery(m_db, m_stmt, true, false);
    if (rc == SQLITE_ROW) return sqliteQuery(m_db, m_stmt, false, false);
    rc = sqlite3_reset(m_stmt);
    throw SQLiteException(rc, errmsg(m_db));
}

void sqliteStatement::finalize() {
    if (!m_stmt) return;
    int rc = sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    if (rc != SQLITE_OK) throw SQLiteException(rc, errmsg(m_db));
}

// --------------------------------------------------------------- connection

sqlite_crud::sqlite_crud() : m_db(nullptr), m_busyTimeoutMs(60000) {}

sqlite_crud::~sqlite_crud() {
    if (m_db) sqlite3_close(m_db);
}

void sqlite_crud::checkDatabase() const {
    if (!m_db) throw SQLiteException(SQLiteException::CPPSQLITE_ERROR, kNotOpen);
}

// An earlier connection is closed first; if that close is refused, the exception leaves it in
// place. A null path acts like an empty one and opens a private temporary database.
void sqlite_crud::open(const char* path) {
    close();
    sqlite3* db = nullptr;
    // A connection serves one thread at a time (see the header), so SQLite
    // need not lock around every call on it.
    int rc = sqlite3_open_v2(path ? path : "", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // Built before the close, because the message lives in the handle.
        SQLiteException e(rc, errmsg(db));
        // The handle SQLite returns with a failure serves only its message;
        // released here, so the connection stays plainly closed.
        sqlite3_close(db);
        throw e;
    }
    m_db = db;
    sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
}

void sqlite_crud::close() {
    if (!m_db) return;
    // SQLite refuses to close while statements are not finalised. The handle is kept then, so the
    // close can be tried again once they have ended.
    if (sqlite3_close(m_db) != SQLITE_OK)
        throw SQLiteException(SQLiteException::CPPSQLITE_ERROR, "Unable to close database");
    m_db = nullptr;
}

// Autocommit is off from BEGIN until the commit or rollback, including a rollback SQLite makes by
// itself, which is how checkScope notices a lost transaction.
bool sqlite_crud::inTransaction() const { return m_db && !sqlite3_get_autocommit(m_db); }

bool sqlite_crud::tableExists(const char* name) {
    // The name travels as a bound value: any text is a valid probe, and none
    // can change the statement.
    sqliteStatement st = prepare("select count(*) from sqlite_master where type='table' and name=?");
    st.bindText(1, name ? name : "");
    sqliteQuery q = st.query();
    if (q.atEnd() || q.numFields() < 1) throw SQLiteException(SQLiteException::CPPSQLITE_ERROR, "Invalid scalar query");
    return q.intValue(0, 0) > 0;
}

// Runs every statement in the text in turn and stops at the first failure; outside a transaction
// the earlier ones stay in effect. Rows are discarded.
int sqlite_crud::execute(const char* sql) {
    checkDatabase();
    char* err = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        SQLiteException e(rc, err ? err : "");
        sqlite3_free(err);
        throw e;
    }
    return sqlite3_changes(m_db);
}

// Compiles the first statement of the text and ignores what follows. Blank text yields a null
// statement without an error. The caller takes ownership of the result.
sqlite3_stmt* sqlite_crud::compile(const char* sql) {
    checkDatabase();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) throw SQLiteException(rc, errmsg(m_db));
    return stmt;
}

sqliteStatement sqlite_crud::prepare(const char* sql) {
    checkDatabase();
    return sqliteStatement(m_db, compile(sql));
}

sqliteQuery sqlite_crud::query(const char* sql) {
    checkDatabase();
    sqlite3_stmt* stmt = compile(sql);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return sqliteQuery(m_db, stmt, true, true);
    if (rc == SQLITE_ROW) return sqliteQuery(m_db, stmt, false, true);
    // No cursor exists yet to own the statement, so it is released here.
    rc = sqlite3_finalize(stmt);
    throw SQLiteException(rc, errmsg(m_db));
}

int sqlite_crud::scalarInt(const char* sql, int nullValue) {
    sqliteQuery q = query(sql);
    if (q.atEnd() || q.numFields() < 1) throw SQLiteException(SQLiteException::CPPSQLITE_ERROR, "Invalid scalar query");
    return q.intValue(0, nullValue);
}
