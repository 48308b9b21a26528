// Test helper: writes the program's shared data file as the program lays it
// out (key-value tables of a text "id" and a JSON text "data"), with plain
// SQLite, so the readers under test meet a real file on disk.
#pragma once

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

namespace shelltest {

using Rows = std::vector<std::pair<std::string, const char*>>;  // id, data (null: SQL NULL)

// The schema version the program's record store writes and expects: a file
// without it is one the program sets aside as unreadable.
constexpr int kStoreSchemaVersion = 1;

// Creates the table (when missing) and appends the rows; false on any error.
inline bool writeTable(const std::string& file, const std::string& table, const Rows& rows,
                       const std::string& columns = "id text, data text") {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK;
    const std::string version = "pragma user_version = " + std::to_string(kStoreSchemaVersion);
    ok = ok && sqlite3_exec(db, version.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    const std::string create = "create table if not exists \"" + table + "\" (" + columns + ")";
    ok = ok && sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    const std::string insert = "insert into \"" + table + "\" values (?, ?)";
    for (const auto& [id, data] : rows) {
        sqlite3_stmt* stmt = nullptr;
        ok = ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
        if (!ok) break;
        sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        if (data)
            sqlite3_bind_text(stmt, 2, data, -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(stmt, 2);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return ok;
}

}  // namespace shelltest
