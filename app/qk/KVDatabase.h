// The key-value table database of the main data file: tables of (id, JSON
// text) rows addressed by table name and record id, exchanging whole records
// as QVariant values.
//   Qk::Database::KVDatabase        the interface the record models use;
//   Qk::Database::SqliteKVDatabase  the store on Qt's SQLite driver;
//   Qk::Database::LmdbKVDatabase    an inert store: every call succeeds, nothing happens.
//
// Results are Qk::Core::Error: 0 success, -1 failure (logged as an error),
// 93100 when the row is missing (not logged as an error).
#pragma once

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include "qk/Error.h"
#include "qk/SqlConnections.h"

namespace Qk {
namespace Database {

using KVRow = QPair<QString, QVariant>;

constexpr int kNoSuchRow = 93100;
constexpr int kFailed = -1;

class KVDatabase {
public:
    virtual ~KVDatabase() = default;
    virtual Core::Error close() = 0;
    virtual Core::Error open() = 0;
    virtual Core::Error createTable(const QString& table) = 0;
    virtual Core::Error dropTable(const QString& table) = 0;
    virtual Core::Error clearTable(const QString& table) = 0;
    // Appends every row of the table, parsed, in the order the query gives.
    virtual Core::Error list(const QString& table, QList<KVRow>& rows) = 0;
    virtual Core::Error get(const QString& table, const QString& id, QVariant& value) = 0;
    // Updates the row's JSON text or inserts the row.
    virtual Core::Error put(const QString& table, const QString& id, const QVariant& value) = 0;
    // A missing row is not an error.
    virtual Core::Error remove(const QString& table, const QString& id) = 0;
    // Puts every row, in one write where the store can: all of them or, on
    // a failure, none. The default puts them one by one.
    virtual Core::Error putAll(const QString& table, const QList<KVRow>& rows);

    // A transaction around several calls of the calling thread: everything
    // between begin and commit is written together, rollback undoes it.
    // Transactions nest: only the outermost commit or rollback ends it (an
    // inner rollback makes the outer commit fail and roll back). A store
    // without transactions answers success and writes at once.
    virtual Core::Error beginTransaction() { return Core::Error(); }
    virtual Core::Error commitTransaction() { return Core::Error(); }
    virtual Core::Error rollbackTransaction() { return Core::Error(); }

    // Rewrites the store without its free space, where the bytes of rows
    // written before may still lie (a secret such a row held among them),
    // and leaves no copy of them in a log beside it either. Not inside a
    // transaction. A store without free space answers success.
    virtual Core::Error compact() { return Core::Error(); }
};

// One transaction for a scope: rolled back unless commit() was called.
class KVTransaction {
public:
    explicit KVTransaction(KVDatabase& database) : m_database(database), m_began(database.beginTransaction()) {}
    ~KVTransaction() {
        if (m_began == 0 && !m_ended) (void)m_database.rollbackTransaction();
    }
    KVTransaction(const KVTransaction&) = delete;
    KVTransaction& operator=(const KVTransaction&) = delete;

    // The error of begin, when it failed.
    const Core::Error& began() const { return m_began; }
    Core::Error commit() {
        if (m_began != 0) return m_began;
        m_ended = true;
        return m_database.commitTransaction();
    }
    Core::Error rollback() {
        if (m_began != 0 || m_ended) return Core::Error();
        m_ended = true;
        return m_database.rollbackTransaction();
    }

private:
    KVDatabase& m_database;
    Core::Error m_began;
    bool m_ended = false;
};

// The file's schema version (SQLite's user_version) is 1. A file that cannot
// be opened or has another version is renamed to the first free
// "<path>.<n>.bak" (never opened for a copy) and recreated; open still
// returns the first error.
//
// Table names reach SQL as quoted identifiers (an empty name is refused) and
// every id and value is bound, so neither can change a statement.
//
// Thread rule: any thread may call; calls are serialised by the store's lock
// and each thread works through a connection of its own (SqlConnections.h).
// A transaction holds the store's lock from begin to its end, so other
// threads wait for it instead of failing on a busy file; the thread that
// began it ends it.
class SqliteKVDatabase : public KVDatabase {
public:
    static constexpr int kSchemaVersion = 1;

    explicit SqliteKVDatabase(const QString& path);
    ~SqliteKVDatabase() override;

    Core::Error close() override;
    Core::Error open() override;
    Core::Error createTable(const QString& table) override;
    Core::Error dropTable(const QString& table) override;
    Core::Error clearTable(const QString& table) override;
    Core::Error list(const QString& table, QList<KVRow>& rows) override;
    Core::Error get(const QString& table, const QString& id, QVariant& value) override;
    Core::Error put(const QString& table, const QString& id, const QVariant& value) override;
    Core::Error remove(const QString& table, const QString& id) override;
    // One transaction for the rows (part of the caller's, when one is open).
    Core::Error putAll(const QString& table, const QList<KVRow>& rows) override;
    Core::Error beginTransaction() override;
    Core::Error commitTransaction() override;
    Core::Error rollbackTransaction() override;
    Core::Error compact() override;

    Core::Error connect();
    Core::Error checkVersion();
    Core::Error writeVersion();
    Core::Error backupAndDelete();
    // 0 when the row exists, 93100 when not.
    Core::Error exists(const QString& table, const QString& id);

    QString path() const { return m_path; }
    // When open set the file aside: where the backup is and why it was
    // taken, as one line for the program's log. Empty otherwise.
    QString setAsideNotice() const { return m_setAside; }

private:
    Core::Error closeLocked();
    Core::Error connectLocked();
    Core::Error checkVersionLocked();
    Core::Error writeVersionLocked();
    Core::Error existsLocked(QSqlDatabase& db, const QString& table, const QString& id);
    // put on the caller's connection, under the store's lock.
    Core::Error putLocked(QSqlDatabase& db, const QString& table, const QString& id, const QVariant& value);
    Core::Error execTable(const QString& format, const QString& table);
    // The calling thread's connection, or a failure.
    Core::Error connection(QSqlDatabase& db);

    // Ends the outermost transaction: commits when asked and nothing inside
    // rolled back, else rolls back. Releases the lock begin took.
    Core::Error endTransaction(bool commit);

    QString m_path;
    QString m_lastBackup;  // of the last backupAndDelete that moved the file
    QString m_setAside;
    QSqlDatabase m_db;
    SqlConnections m_connections;
    // Open transactions of the thread holding the lock; only that thread
    // reads or writes these two.
    int m_transactionDepth = 0;
    bool m_transactionFailed = false;
};

class LmdbKVDatabase : public KVDatabase {
public:
    LmdbKVDatabase() = default;
    ~LmdbKVDatabase() override;

    Core::Error close() override;
    Core::Error open() override;
    Core::Error createTable(const QString& table) override;
    Core::Error dropTable(const QString& table) override;
    Core::Error clearTable(const QString& table) override;
    Core::Error list(const QString& table, QList<KVRow>& rows) override;
    Core::Error get(const QString& table, const QString& id, QVariant& value) override;
    Core::Error put(const QString& table, const QString& id, const QVariant& value) override;
    Core::Error remove(const QString& table, const QString& id) override;
};

// The table name as an SQL identifier: in double quotes, inner quotes doubled.
QString sqlIdentifier(const QString& table);

}  // namespace Database
}  // namespace Qk
