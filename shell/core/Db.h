// Read access to the program's shared data file: the SQLite file of
// key-value tables (a text "id" and a JSON text "data" per row) that only the
// program writes.
//
// The file is opened read-only, so a reader never creates or changes it; a
// missing file fails the open. Only the tables the extension reads can be
// named ("account", "settings", "crateo_inbox", "sync").
//
// Thread rule: an object belongs to the thread that made it. Several readers
// may hold their own connections while the program writes; SQLite's locks
// and the busy time-out order them.
#pragma once

#include <map>
#include <string>

struct sqlite3;

namespace Didez {

class Db {
public:
    static constexpr int kBusyTimeoutMs = 60000;

    // Opens the file read-only; std::runtime_error with the SQLite layer's
    // message ("<code name>[<code>]: <detail>") when it cannot be opened.
    explicit Db(const std::string& path);
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    virtual ~Db();

    // Whether the extension reads a table of that name.
    static bool isKnownTable(const std::string& table);

    // Every row's "id" and "data" ("" for NULL data), ordered by id; a later
    // row with the same id wins. A missing table gives no rows. Throws
    // SQLiteException for a table name the extension does not read, for a
    // table without an "id" or "data" column (1000, "Invalid field name
    // requested") and for any failure of SQLite (a file that is not a
    // database included).
    std::map<std::string, std::string> selectAll(const std::string& table);

    const std::string& path() const { return m_path; }

private:
    bool tableExists(const std::string& table);

    sqlite3* m_db = nullptr;
    std::string m_path;
};

}  // namespace Didez
