// A thin object layer over the SQLite C library: a connection (sqlite_crud),
// a prepared statement with positional parameters (sqliteStatement), a
// forward-only cursor (sqliteQuery) and the one exception every failure
// becomes (SQLiteException: an SQLite result code, or 1000 for this layer's
// own checks, and the message "<code name>[<code>]: <detail>").
//
// One connection, its statements and its cursors belong to one thread at a
// time; statements and cursors must end before their connection. They are
// moved, never copied, so each handle is finalised exactly once.
#pragma once

#include <string>

struct sqlite3;
struct sqlite3_stmt;

class SQLiteException {
public:
    // The code of this layer's own errors.
    static constexpr int CPPSQLITE_ERROR = 1000;

    SQLiteException(int code, const char* detail);
    SQLiteException(const SQLiteException& other);
    SQLiteException& operator=(const SQLiteException& other);
    virtual ~SQLiteException();

    int errorCode() const { return m_code; }
    // The formatted message; may be null.
    const char* errorMessage() const { return m_message; }

    // "SQLITE_OK" ... "SQLITE_RANGE" for 0-25, "SQLITE_ROW", "SQLITE_DONE",
    // "SQLiteException::CPPSQLITE_ERROR" for 1000, "UNKNOWN_ERROR" otherwise.
    static const char* codeName(int code);

private:
    int m_code;
    char* m_message;  // sqlite3_mprintf'd, released with sqlite3_free
};

class sqliteQuery {
public:
    sqliteQuery(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool ownsStatement);
    sqliteQuery(sqliteQuery&& other) noexcept;
    sqliteQuery& operator=(sqliteQuery&& other) noexcept;
    sqliteQuery(const sqliteQuery&) = delete;
    sqliteQuery& operator=(const sqliteQuery&) = delete;
    virtual ~sqliteQuery();

    bool atEnd() const;
    void next();
    int numFields() const { return m_columns; }
    // SQLite's fundamental type of the column (5 is NULL).
    int columnType(int index) const;
    // The first column of that name, compared byte for byte.
    int columnIndex(const char* name) const;
    int intValue(int index, int nullValue = 0) const;
    int intValue(const char* name, int nullValue = 0) const;
    std::string textValue(int index, const char* nullValue = "") const;
    std::string textValue(const char* name, const char* nullValue = "") const;
    void finalize();

private:
    void checkStatement() const;
    void checkIndex(int index) const;

    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
    bool m_atEnd;
    int m_columns;
    bool m_ownsStatement;
};

class sqliteStatement {
public:
    // No statement: every use is refused until one is moved in.
    sqliteStatement() : m_db(nullptr), m_stmt(nullptr) {}
    sqliteStatement(sqlite3* db, sqlite3_stmt* stmt);
    sqliteStatement(sqliteStatement&& other) noexcept;
    sqliteStatement& operator=(sqliteStatement&& other) noexcept;
    sqliteStatement(const sqliteStatement&) = delete;
    sqliteStatement& operator=(const sqliteStatement&) = delete;
    virtual ~sqliteStatement();

    // Parameters are 1-based. Text is copied by SQLite.
    void bindInt(int index, int value);
    void bindText(int index, const char* text);
    void bindText(int index, const std::string& text) { bindText(index, text.c_str()); }
    // Binds the text without a copy (embedded NULs included): it must stay
    // alive and unchanged until the statement has stepped, and every
    // parameter bound this way must be bound again before the next step.
    void bindTextRef(int index, const std::string& text);
    // Steps once; returns the rows changed and resets the statement for reuse.
    int execute();
    // A cursor on the first row (or at end) that does not own the statement.
    sqliteQuery query();
    // Rewinds the statement after a query so it holds no read lock and
    // starts again at its first row; the bound values stay bound.
    void reset();
    bool isPrepared() const { return m_stmt != nullptr; }
    void finalize();

private:
    void checkDatabase() const;
    void checkStatement() const;

    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
};

class sqlite_crud {
public:
    sqlite_crud();
    sqlite_crud(const sqlite_crud&) = delete;
    sqlite_crud& operator=(const sqlite_crud&) = delete;
    virtual ~sqlite_crud();

    // Opens or creates the file (UTF-8 path); an empty path gives a private
    // temporary database. Sets the busy time-out after the open.
    void open(const char* path);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    // True while an explicit transaction is open (false when closed).
    bool inTransaction() const;

    bool tableExists(const char* name);
    int execute(const char* sql);
    sqliteStatement prepare(const char* sql);
    sqliteQuery query(const char* sql);
    int scalarInt(const char* sql, int nullValue = 0);

    void setBusyTimeout(int milliseconds) { m_busyTimeoutMs = milliseconds; }

private:
    void checkDatabase() const;
    sqlite3_stmt* compile(const char* sql);

    sqlite3* m_db;
    int m_busyTimeoutMs;
};
