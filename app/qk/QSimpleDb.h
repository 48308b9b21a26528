// Core::QSimpleDb: the JSON record store (Tavela::Foundation::SimpleDb) on
// Qt's SQLite driver, on the main data file beside the key-value tables,
// through connections of its own ("QSqlDatabase-" and the path). Records
// carry a schema and a record version; an update is stored only while the
// stored record version is not newer than the writer's. Failures throw
// Tavela::Foundation::AppError.
//
// Collection names reach SQL as quoted identifiers and every value is bound.
// The transaction scope (SimpleDbTransactions) makes a batch of calls all or
// nothing; while a scope is open on one thread, other threads wait for it to
// end, so a scope is begun and ended on the same thread.
//
// Thread rule: any thread may call; calls are serialised by the store's lock
// and each thread works through a connection of its own.
#pragma once

#include <QSet>
#include <QSqlDatabase>
#include <QString>

#include <condition_variable>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Db/SimpleDb.h"
#include "Db/SimpleDbTransactions.h"
#include "qk/SqlConnections.h"

class QSqlQuery;

namespace Core {

class QSimpleDb : public Tavela::Foundation::SimpleDb, public Tavela::Foundation::SimpleDbTransactions {
public:
    // Opens (and creates) the file; a failure throws AppError.
    explicit QSimpleDb(const QString& path);
    ~QSimpleDb() override;

    void create(std::shared_ptr<Tavela::Foundation::DbRecord> record) override;
    bool exists(const std::string& collection, const std::string& id) override;
    void get(const std::string& collection, const std::string& id,
             std::shared_ptr<Tavela::Foundation::DbRecord> record) override;
    std::vector<std::shared_ptr<Tavela::Foundation::DbRecord>> list(const std::string& collection) override;
    void update(std::shared_ptr<Tavela::Foundation::DbRecord> record) override;
    void del(std::shared_ptr<Tavela::Foundation::DbRecord> record) override;
    void deleteAll(const std::string& collection) override;
    // Never throws: 0 when the level is missing or unreadable.
    int getMigrationLevel() override;

    virtual void open();
    virtual void close();

    void begin() override;
    void commit() override;
    void rollback() override;

    QString path() const { return m_path; }

private:
    class Entry;

    void openLocked();
    void closeLocked();
    void createTable(QSqlDatabase& db, const QString& table);
    bool existsLocked(QSqlDatabase& db, const QString& table, const QString& id);
    void createLocked(QSqlDatabase& db, const Tavela::Foundation::DbRecord& record);
    void endTransaction(bool store);
    QSqlDatabase connection();
    [[noreturn]] void raise(const QString& label, const QSqlQuery& query);

    QString m_path;
    QSqlDatabase m_db;
    Qk::Database::SqlConnections m_connections;
    QSet<QString> m_tables;  // tables seen to exist
    std::condition_variable_any m_scopeEnded;
    std::thread::id m_scopeOwner;  // the thread of the open scope
    int m_depth = 0;               // open scopes
    bool m_doomed = false;         // an inner scope rolled back
};

}  // namespace Core
