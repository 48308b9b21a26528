// The JSON record store over one SQLite file (Db/Sqlite.h).
//
// Collection names reach SQL only as quoted identifiers and every value is a
// bound parameter, so neither can change what a statement does. The store
// has no lock of its own: one object serves one thread at a time, and other
// connections to the same file are waited for by SQLite's busy handler. The
// object keeps its connection's prepared statements and the tables it has
// seen, and an open transaction scope belongs to the object: every call made
// on it while a scope is open is part of that batch.
//
// A file is kept in write-ahead-log mode with synchronous=NORMAL: readers on
// other connections go on while a batch is written, and a commit costs no
// sync of its own. A program that dies keeps every committed batch and loses
// only the open one; a power cut may take back the last commits but never
// leaves the file damaged. An in-memory or private temporary database keeps
// SQLite's own journal.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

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
    // The version check and the write run in one transaction that holds the
    // file's write lock (or in the open scope), so two connections cannot
    // both pass the check.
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
    struct Table;
    struct Columns;
    class WriteScope;

    static void fill(const sqliteQuery& row, const Columns& at, const std::string& collection, DbRecord& record);

    template <class Fn>
    auto guarded(const std::string* collection, Fn&& fn) -> decltype(fn());
    void checkScope() const;
    Table* table(const std::string& collection, bool create);
    sqliteStatement& statement(Table& table, int kind);
    sqliteStatement& fixed(sqliteStatement& st, const char* sql);
    bool rowExists(Table& table, const std::string& id);
    void insert(Table& table, const DbRecord& record, const std::string& data);
    static const std::string& textOf(const DbRecord& record, std::string& copy);
    bool versionedWrite(Table& table, const DbRecord& record, const std::string& data);
    void beginTransaction();
    void endTransaction(bool store);

    std::string m_path;
    sqlite_crud m_db;
    // Statements of this connection, prepared on first use; they end before it.
    sqliteStatement m_probe, m_begin, m_commit, m_rollback;
    std::unordered_map<std::string, std::unique_ptr<Table>> m_tables;  // tables seen to exist
    int m_depth = 0;        // open scopes; the transaction is open while above 0
    bool m_doomed = false;  // an inner scope rolled back
};

}  // namespace Foundation
}  // namespace Tavela
