// The JSON record store over one SQLite file (Db/Sqlite.h).
//
// Collection names reach SQL only as quoted identifiers and every value is a
// bound parameter, so neither can change what a statement does. The store
// has no lock of its own: one object serves one thread at a time, and other
// connections to the same file are waited for by SQLite's busy handler.
#pragma once

#include <string>

#include "Db/SimpleDb.h"
#include "Db/SimpleDbTransactions.h"
#include "Db/Sqlite.h"

namespace Tavela {
namespace Foundation {

class SimpleDbSqlite : public SimpleDb, public SimpleDbTransactions {
public:
    // Opens or creates the file; an empty path is a private temporary
    // database. An open failure escapes as SQLiteException.
    explicit SimpleDbSqlite(const std::string& path);
    ~SimpleDbSqlite() override;

    void create(std::shared_ptr<DbRecord> record) override;
    bool exists(const std::string& collection, const std::string& id) override;
    void get(const std::string& collection, const std::string& id, std::shared_ptr<DbRecord> record) override;
    std::vector<std::shared_ptr<DbRecord>> list(const std::string& collection) override;
    void update(std::shared_ptr<DbRecord> record) override;
    void del(std::shared_ptr<DbRecord> record) override;
    void deleteAll(const std::string& collection) override;
    int getMigrationLevel() override;

    // The transaction scope (Db/SimpleDbTransactions.h). The outermost scope
    // takes the file's write lock at once (BEGIN IMMEDIATE), so a batch never
    // fails half-way for want of it.
    void begin() override;
    void commit() override;
    void rollback() override;

    const std::string& path() const { return m_path; }

private:
    void ensureTable(const std::string& collection);
    void endTransaction(bool store);
    void fill(const sqliteQuery& row, const std::string& collection, DbRecord& record);

    std::string m_path;
    sqlite_crud m_db;
    int m_depth = 0;      // open scopes; the transaction is open while above 0
    bool m_doomed = false;  // an inner scope rolled back
};

}  // namespace Foundation
}  // namespace Tavela
