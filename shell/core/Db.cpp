// The shared data file reader (see Db.h).
#include "Db.h"

#include <sqlite3.h>

#include <stdexcept>

#include "Db/Sqlite.h"

namespace Didez {

namespace {

constexpr const char* kKnownTables[] = {"account", "settings", "crateo_inbox", "sync"};

[[noreturn]] void fail(sqlite3* db, int rc) { throw SQLiteException(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)); }

// A statement compiled and stepped once; its cursor owns it.
sqliteQuery run(sqlite3* db, const std::string& sql, const std::string* parameter) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
    if (parameter) sqlite3_bind_text(stmt, 1, parameter->c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        SQLiteException e(rc, sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        throw e;
    }
    return sqliteQuery(db, stmt, rc == SQLITE_DONE, true);
}

}  // namespace

Db::Db(const std::string& path) : m_path(path) {
    // Read-only and without SQLite's own create: the program owns the file.
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const SQLiteException e(rc, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
        sqlite3_close(m_db);
        m_db = nullptr;
        throw std::runtime_error(e.errorMessage() ? e.errorMessage() : "SQLite open failed");
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

Db::~Db() {
    // A close that fails leaves nothing to undo for a reader.
    sqlite3_close_v2(m_db);
}

bool Db::isKnownTable(const std::string& table) {
    for (const char* known : kKnownTables)
        if (table == known) return true;
    return false;
}

bool Db::tableExists(const std::string& table) {
    sqliteQuery q = run(m_db, "select count(*) from sqlite_master where type='table' and name=?", &table);
    return !q.atEnd() && q.intValue(0) > 0;
}

std::map<std::string, std::string> Db::selectAll(const std::string& table) {
    // The name goes into the statement's text: only the known names may.
    if (!isKnownTable(table))
        throw SQLiteException(SQLiteException::CPPSQLITE_ERROR, ("Table not read by the extension: " + table).c_str());
    std::map<std::string, std::string> rows;
    if (!tableExists(table)) return rows;
    sqliteQuery q = run(m_db, "select * from \"" + table + "\"", nullptr);
    for (; !q.atEnd(); q.next()) rows[q.textValue("id")] = q.textValue("data");
    return rows;
}

}  // namespace Didez
