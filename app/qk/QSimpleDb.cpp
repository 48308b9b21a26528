// The JSON record store on Qt's SQLite driver (see QSimpleDb.h).
#include "QSimpleDb.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include <exception>

#include "AppError.h"
#include "KVDatabase.h"
#include "Logger.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

using Tavela::Foundation::AppError;
using Tavela::Foundation::DbRecord;

namespace Core {

namespace {

const QString kCategory = QStringLiteral("qk.database");

void debug(const QString& text) { Qk::Core::Logger::instance()->log(Qk::Core::LevelDebug, kCategory, text); }
void warning(const QString& text) { Qk::Core::Logger::instance()->log(Qk::Core::LevelWarning, kCategory, text); }
void error(const QString& text) { Qk::Core::Logger::instance()->log(Qk::Core::LevelError, kCategory, text); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

void checkRecord(const std::shared_ptr<DbRecord>& record) {
    if (!record) throw AppError(TV_EINVAL, "Null record");
    if (record->collection.empty()) throw AppError(TV_EINVAL, "Invalid table name");
    if (record->id.empty()) throw AppError(TV_EINVAL, "Invalid record id");
}

void checkTable(const std::string& collection) {
    if (collection.empty()) throw AppError(TV_EINVAL, "Invalid table name");
}

QString ident(const QString& table) { return Qk::Database::sqlIdentifier(table); }

int intColumn(const QSqlQuery& query, int column) { return column < 0 ? 0 : query.value(column).toInt(); }

}  // namespace

// One public call: holds the store's lock, waits while another thread's
// scope is open, and gives the calling thread's connection.
class QSimpleDb::Entry {
public:
    explicit Entry(QSimpleDb& store) : m_hold(store.m_connections.mutex()) {
        const std::thread::id self = std::this_thread::get_id();
        store.m_scopeEnded.wait(m_hold, [&] { return store.m_depth == 0 || store.m_scopeOwner == self; });
    }

private:
    std::unique_lock<std::recursive_mutex> m_hold;
};

QSimpleDb::QSimpleDb(const QString& path) : m_path(QFileInfo(path).absoluteFilePath()) { open(); }

QSimpleDb::~QSimpleDb() {
    try {
        close();
    } catch (const std::exception& e) {
        error(QStringLiteral("Failed to close db: %1").arg(QString::fromUtf8(e.what())));
    }
}

void QSimpleDb::raise(const QString& label, const QSqlQuery& query) {
    const QString text = query.lastError().text();
    // A table dropped or rebuilt by another connection is looked up afresh.
    m_tables.clear();
    throw AppError(0, QStringLiteral("%1 failed [%2]").arg(label, text).toStdString());
}

QSqlDatabase QSimpleDb::connection() {
    QString why;
    QSqlDatabase db = m_connections.forThisThread(&why);
    if (!db.isValid()) throw AppError(0, why.toStdString());
    return db;
}

// ------------------------------------------------------------ open, close

void QSimpleDb::open() {
    Entry entry(*this);
    openLocked();
}

void QSimpleDb::openLocked() {
    if (m_db.isValid()) {
        if (m_db.isOpen()) {
            warning(QStringLiteral("Database %1 is already open").arg(m_path));
            return;
        }
        warning(QStringLiteral("Expected QSqlDatabase::isValid() to be false"));
        m_connections.forgetPrimary(m_db);
    }
    const QString dir = QFileInfo(m_path).absolutePath();
    if (!Qk::Database::makePrivateFolder(dir))
        throw AppError(0, QStringLiteral("Failed to create directory path %1").arg(dir).toStdString());
    const QString name = QStringLiteral("QSqlDatabase-") + m_path;
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    if (!m_db.isValid()) {
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw AppError(0, QStringLiteral("Failed to create database connection %1").arg(m_path).toStdString());
    }
    Qk::Database::makePrivateFile(m_path);
    m_db.setDatabaseName(m_path);
    m_db.setConnectOptions(Qk::Database::sqliteConnectOptions());
    if (!m_db.open()) {
        const QString text = m_db.lastError().text();
        error(text);
        throw AppError(0, text.toStdString());
    }
    m_connections.setPrimary(m_db);
}

void QSimpleDb::close() {
    Entry entry(*this);
    closeLocked();
}

void QSimpleDb::closeLocked() {
    debug(QStringLiteral("[path: %1, connection name: %2]").arg(m_path, m_db.connectionName()));
    m_connections.dropClones();  // an open scope is rolled back by its close
    m_tables.clear();
    if (m_depth > 0) {
        m_depth = 0;
        m_doomed = false;
        m_scopeEnded.notify_all();
    }
    m_connections.closePrimary(m_db);
}

// ---------------------------------------------------------------- tables

void QSimpleDb::createTable(QSqlDatabase& db, const QString& table) {
    if (m_tables.contains(table)) return;
    if (!db.tables(QSql::Tables).contains(table, Qt::CaseSensitive)) {
        QSqlQuery query(db);
        const QString sql = QStringLiteral(
                                "create table if not exists %1 (id varchar primary key not null, data varchar, "
                                "schemaVersion int default 0, recordVersion int default 0);")
                                .arg(ident(table));
        if (!query.exec(sql)) raise(QStringLiteral("QSimpleDb::createTable"), query);
    }
    m_tables.insert(table);
}

// ------------------------------------------------------------------ rows

void QSimpleDb::createLocked(QSqlDatabase& db, const DbRecord& record) {
    const QString table = qs(record.collection);
    createTable(db, table);
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("insert into %1 (id, data, schemaVersion, recordVersion) values (:id, :data, "
                                      ":schemaVersion, :recordVersion)")
                           .arg(ident(table))))
        raise(QStringLiteral("QSimpleDb::create prepare"), query);
    query.bindValue(QStringLiteral(":id"), qs(record.id));
    query.bindValue(QStringLiteral(":data"), qs(record.getData()));
    query.bindValue(QStringLiteral(":schemaVersion"), record.schemaVersion);
    query.bindValue(QStringLiteral(":recordVersion"), record.recordVersion);
    if (!query.exec()) raise(QStringLiteral("QSimpleDb::create"), query);
}

void QSimpleDb::create(std::shared_ptr<DbRecord> record) {
    checkRecord(record);
    Entry entry(*this);
    QSqlDatabase db = connection();
    createLocked(db, *record);
}

bool QSimpleDb::existsLocked(QSqlDatabase& db, const QString& table, const QString& id) {
    createTable(db, table);
    const QString sql = QStringLiteral("select id from %1 where id = :id").arg(ident(table));
    debug(QStringLiteral("QSimpleDb::exists [%1]").arg(sql));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) raise(QStringLiteral("QSimpleDb::exists prepare"), query);
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) raise(QStringLiteral("QSimpleDb::exists exec"), query);
    return query.next();
}

bool QSimpleDb::exists(const std::string& collection, const std::string& id) {
    checkTable(collection);
    Entry entry(*this);
    QSqlDatabase db = connection();
    return existsLocked(db, qs(collection), qs(id));
}

void QSimpleDb::get(const std::string& collection, const std::string& id, std::shared_ptr<DbRecord> record) {
    checkTable(collection);
    Entry entry(*this);
    QSqlDatabase db = connection();
    const QString table = qs(collection);
    createTable(db, table);
    const QString sql = QStringLiteral("select * from %1 where id = :id").arg(ident(table));
    debug(QStringLiteral("QSimpleDb::get [%1]").arg(sql));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) raise(QStringLiteral("QSimpleDb::get prepare"), query);
    query.bindValue(QStringLiteral(":id"), qs(id));
    if (!query.exec()) raise(QStringLiteral("QSimpleDb::get exec"), query);
    if (!query.next() || !record) return;
    // Tables of the key-value store may not have the version columns yet:
    // a missing column reads as 0.
    const QSqlRecord columns = query.record();
    record->collection = collection;
    record->id = query.value(columns.indexOf(QStringLiteral("id"))).toString().toStdString();
    record->setData(query.value(columns.indexOf(QStringLiteral("data"))).toString().toStdString());
    record->schemaVersion = intColumn(query, columns.indexOf(QStringLiteral("schemaVersion")));
    record->recordVersion = intColumn(query, columns.indexOf(QStringLiteral("recordVersion")));
}

std::vector<std::shared_ptr<DbRecord>> QSimpleDb::list(const std::string& collection) {
    checkTable(collection);
    Entry entry(*this);
    QSqlDatabase db = connection();
    const QString table = qs(collection);
    createTable(db, table);
    const QString sql = QStringLiteral("select id, data, schemaVersion, recordVersion from %1").arg(ident(table));
    debug(QStringLiteral("QSimpleDb::list [%1]").arg(sql));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(sql)) raise(QStringLiteral("QSimpleDb::list exec"), query);
    std::vector<std::shared_ptr<DbRecord>> out;
    while (query.next()) {
        auto record = DbRecord::create();
        record->collection = collection;
        record->id = query.value(0).toString().toStdString();
        record->setData(query.value(1).toString().toStdString());
        record->schemaVersion = query.value(2).toInt();
        record->recordVersion = query.value(3).toInt();
        out.push_back(std::move(record));
    }
    return out;
}

void QSimpleDb::update(std::shared_ptr<DbRecord> record) {
    checkRecord(record);
    Entry entry(*this);
    QSqlDatabase db = connection();
    const QString table = qs(record->collection);
    // The check and the write run under the store's lock, so no caller of
    // this store slips between them.
    if (!existsLocked(db, table, qs(record->id))) {
        createLocked(db, *record);
        return;
    }
    const QString sql = QStringLiteral(
                            "update %1 set data=:data, schemaVersion=:schemaVersion, recordVersion=:recordVersion "
                            "where id=:id and recordVersion<:recordVersion")
                            .arg(ident(table));
    debug(QStringLiteral("QSimpleDb::update [%1]").arg(sql));
    QSqlQuery query(db);
    if (!query.prepare(sql)) raise(QStringLiteral("QSimpleDb::update prepare"), query);
    query.bindValue(QStringLiteral(":data"), qs(record->getData()));
    query.bindValue(QStringLiteral(":schemaVersion"), record->schemaVersion);
    query.bindValue(QStringLiteral(":recordVersion"), record->recordVersion + 1);
    query.bindValue(QStringLiteral(":id"), qs(record->id));
    if (!query.exec()) raise(QStringLiteral("QSimpleDb::update exec"), query);
    if (query.numRowsAffected() != 1) throw AppError(0, "Update denied. A newer version of the record exists");
}

void QSimpleDb::del(std::shared_ptr<DbRecord> record) {
    checkRecord(record);
    Entry entry(*this);
    QSqlDatabase db = connection();
    const QString table = qs(record->collection);
    if (!existsLocked(db, table, qs(record->id))) return;
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("delete from %1 where id = :id").arg(ident(table))))
        raise(QStringLiteral("QSimpleDb::del prepare"), query);
    query.bindValue(QStringLiteral(":id"), qs(record->id));
    if (!query.exec()) raise(QStringLiteral("QSimpleDb::del"), query);
}

void QSimpleDb::deleteAll(const std::string& collection) {
    checkTable(collection);
    Entry entry(*this);
    QSqlDatabase db = connection();
    const QString table = qs(collection);
    if (!m_tables.contains(table) && !db.tables(QSql::Tables).contains(table, Qt::CaseSensitive)) return;
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("delete from %1").arg(ident(table))))
        raise(QStringLiteral("QSimpleDb::deleteAll prepare"), query);
    if (!query.exec()) raise(QStringLiteral("QSimpleDb::deleteAll"), query);
}

int QSimpleDb::getMigrationLevel() {
    try {
        auto record = DbRecord::create();
        get("master", "migration.level", record);
        const std::string data = record->getData();
        if (data.empty()) return 0;
        return std::stoi(data);
    } catch (const std::exception& e) {
        tv_log_err("Failed to get migration level: %s", e.what());
        return 0;
    }
}

// ---------------------------------------------------------- transactions

void QSimpleDb::endTransaction(bool store) {
    QSqlDatabase db = connection();
    QSqlQuery query(db);
    const bool ok = query.exec(store ? QStringLiteral("commit") : QStringLiteral("rollback"));
    m_depth = 0;
    m_doomed = false;
    m_scopeEnded.notify_all();
    // Tables made inside a transaction that did not store are gone with it.
    if (!store || !ok) m_tables.clear();
    if (ok) return;
    const QString text = query.lastError().text();
    if (store) {
        QSqlQuery undo(db);
        undo.exec(QStringLiteral("rollback"));
    }
    throw AppError(
        0,
        QStringLiteral("%1 failed [%2]").arg(store ? "QSimpleDb::commit" : "QSimpleDb::rollback", text).toStdString());
}

void QSimpleDb::begin() {
    Entry entry(*this);
    if (m_depth == 0) {
        QSqlDatabase db = connection();
        QSqlQuery query(db);
        // The write lock is taken at once, so a batch never fails half-way
        // for want of it.
        if (!query.exec(QStringLiteral("begin immediate"))) raise(QStringLiteral("QSimpleDb::begin"), query);
        m_scopeOwner = std::this_thread::get_id();
        m_doomed = false;
    }
    ++m_depth;
}

void QSimpleDb::commit() {
    Entry entry(*this);
    if (m_depth == 0) throw AppError(TV_EINVAL, "No transaction is open");
    if (--m_depth > 0) return;
    if (m_doomed) {
        endTransaction(false);
        throw AppError(0, "Transaction rolled back by an inner scope");
    }
    endTransaction(true);
}

void QSimpleDb::rollback() {
    Entry entry(*this);
    if (m_depth == 0) throw AppError(TV_EINVAL, "No transaction is open");
    if (--m_depth > 0) {
        m_doomed = true;
        return;
    }
    endTransaction(false);
}

}  // namespace Core
