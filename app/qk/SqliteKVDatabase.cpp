// The key-value table database on Qt's SQLite driver (see KVDatabase.h).
#include "KVDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "Logger.h"
#include "QVariantJson.h"
#include "tvmgmt/MaskSecrets.h"

namespace Qk {
namespace Database {

namespace {

const QString kCategory = QStringLiteral("qk.database");
const QString kDriver = QStringLiteral("QSQLITE");
const QString kId = QStringLiteral("id");
const QString kData = QStringLiteral("data");

void debug(const QString& text) { Core::Logger::instance()->log(Core::LevelDebug, kCategory, text); }
void info(const QString& text) { Core::Logger::instance()->log(Core::LevelInfo, kCategory, text); }
void warning(const QString& text) { Core::Logger::instance()->log(Core::LevelWarning, kCategory, text); }
void error(const QString& text) { Core::Logger::instance()->log(Core::LevelError, kCategory, text); }

// Rows are records that may still hold a secret from an earlier version:
// what a debug line shows of them is masked first.
QString masked(const QString& text) {
    return QString::fromStdString(Tavela::Foundation::maskSecrets(text.toStdString()));
}

Core::Error failure(const QString& message) { return Core::Error(kFailed, message, true); }

Core::Error queryError(const QSqlQuery& query) {
    const QSqlError e = query.lastError();
    error(QStringLiteral("Database query \"%1\" failed: %2").arg(query.lastQuery(), e.text()));
    // The database's own words ("database or disk is full") are what a user
    // is told; the driver's step that failed is for the log.
    return failure(e.databaseText().isEmpty() ? e.text() : e.databaseText());
}

bool prepared(QSqlQuery& query, const QString& sql) {
    debug(QStringLiteral("SQL query: %1").arg(sql));
    return query.prepare(sql);
}

bool executed(QSqlQuery& query, const QString& sql) {
    debug(QStringLiteral("SQL query: %1").arg(sql));
    return query.exec(sql);
}

}  // namespace

QString sqlIdentifier(const QString& table) {
    QString out = table;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

namespace {

// Writes rows of one table: the row of the id is updated, and where no row
// has the id one is inserted. Both statements are prepared once for any
// number of rows, and no row is looked up before its write.
class RowWriter {
public:
    RowWriter(QSqlDatabase& db, const QString& table) : m_update(db), m_insert(db) {
        m_ready =
            prepared(m_update,
                     QStringLiteral("update %1 set %2 = :%2 where %3 = :%3").arg(sqlIdentifier(table), kData, kId)) &&
            prepared(m_insert,
                     QStringLiteral("insert into %1 (%2, %3) values (:%2, :%3)").arg(sqlIdentifier(table), kId, kData));
    }

    Core::Error write(const QString& id, const QVariant& value) {
        if (!m_ready) return queryError(m_update.lastError().isValid() ? m_update : m_insert);
        bool ok = true;
        const QByteArray json = qvariant_json_serialize(value, ok);
        if (!ok) return failure(QStringLiteral("Failed to serialize JSON: %1").arg(value.toString()));
        const QString text = QString::fromUtf8(json);
        if (!bound(m_update, id, text)) return queryError(m_update);
        const int updated = m_update.numRowsAffected();
        m_update.finish();
        if (updated > 0) return Core::Error();
        if (!bound(m_insert, id, text)) return queryError(m_insert);
        m_insert.finish();
        return Core::Error();
    }

private:
    static bool bound(QSqlQuery& query, const QString& id, const QString& text) {
        query.bindValue(kIdPlaceholder, id);
        query.bindValue(kDataPlaceholder, text);
        return query.exec();
    }

    static const QString kIdPlaceholder;
    static const QString kDataPlaceholder;
    QSqlQuery m_update;
    QSqlQuery m_insert;
    bool m_ready = false;
};

const QString RowWriter::kIdPlaceholder = QLatin1Char(':') + kId;
const QString RowWriter::kDataPlaceholder = QLatin1Char(':') + kData;

}  // namespace

SqliteKVDatabase::SqliteKVDatabase(const QString& path) : m_path(QFileInfo(path).absoluteFilePath()) {}

SqliteKVDatabase::~SqliteKVDatabase() { close(); }

// ------------------------------------------------------------- connection

Core::Error SqliteKVDatabase::connect() {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    return connectLocked();
}

Core::Error SqliteKVDatabase::connectLocked() {
    debug(QStringLiteral("[path: %1]").arg(m_path));
    if (m_db.isValid()) {
        if (m_db.isOpen()) {
            warning(QStringLiteral("Database %1 is already open").arg(m_path));
            return Core::Error();
        }
        warning(QStringLiteral("Expected QSqlDatabase::isValid() to be false"));
        m_connections.forgetPrimary(m_db);
    }
    const QString dir = QFileInfo(m_path).absolutePath();
    if (!makePrivateFolder(dir)) return failure(QStringLiteral("Failed to create directory path %1").arg(dir));

    m_db = QSqlDatabase::addDatabase(kDriver, m_path);
    if (!m_db.isValid()) {
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_path);
        return failure(QStringLiteral("Failed to create database connection %1").arg(m_path));
    }
    makePrivateFile(m_path);
    m_db.setDatabaseName(m_path);
    m_db.setConnectOptions(sqliteConnectOptions());
    if (!m_db.open()) {
        const QString text = m_db.lastError().text();
        error(text);
        return failure(text);
    }
    m_connections.setPrimary(m_db);
    return Core::Error();
}

Core::Error SqliteKVDatabase::open() {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    const bool existed = QFileInfo::exists(m_path);
    Core::Error e = connectLocked();
    if (e == 0) e = existed ? checkVersionLocked() : writeVersionLocked();
    if (e == 0) return e;

    // A file open here can be deleted and written on unseen by this
    // connection: close first, so the backup is taken of a quiet file and the
    // version is written into the new one.
    closeLocked();
    m_lastBackup.clear();
    Core::Error recovered = backupAndDelete();
    // Said again once the program's log is open, which is after this store.
    if (recovered == 0 && !m_lastBackup.isEmpty())
        m_setAside = QStringLiteral(
                         "Created database backup at %1: the data file could not be used (%2), so the "
                         "program starts with a new one")
                         .arg(m_lastBackup, e.message());
    if (recovered == 0) recovered = connectLocked();
    if (recovered == 0) writeVersionLocked();
    return e;
}

Core::Error SqliteKVDatabase::close() {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    return closeLocked();
}

Core::Error SqliteKVDatabase::closeLocked() {
    debug(QStringLiteral("[path: %1, connection name: %2]").arg(m_path, m_db.connectionName()));
    m_connections.dropClones();
    m_connections.closePrimary(m_db);
    return Core::Error();
}

Core::Error SqliteKVDatabase::connection(QSqlDatabase& db) {
    QString why;
    db = m_connections.forThisThread(&why);
    if (!db.isValid()) return failure(why);
    return Core::Error();
}

// ----------------------------------------------------------------- version

Core::Error SqliteKVDatabase::checkVersion() {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    return checkVersionLocked();
}

Core::Error SqliteKVDatabase::checkVersionLocked() {
    QSqlDatabase db;
    Core::Error e = connection(db);
    if (e != 0) return e;
    QSqlQuery query(db);
    if (!executed(query, QStringLiteral("PRAGMA user_version"))) return queryError(query);
    if (!query.next()) return failure(QStringLiteral("Database version not found"));
    const int version = query.value(0).toInt();
    query.finish();
    debug(QStringLiteral("[version: %1]").arg(version));
    if (version != kSchemaVersion)
        return failure(QStringLiteral("Database schema version %1 does not match expected version %2")
                           .arg(version)
                           .arg(kSchemaVersion));
    return Core::Error();
}

Core::Error SqliteKVDatabase::writeVersion() {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    return writeVersionLocked();
}

Core::Error SqliteKVDatabase::writeVersionLocked() {
    QSqlDatabase db;
    Core::Error e = connection(db);
    if (e != 0) return e;
    QSqlQuery query(db);
    if (!executed(query, QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion))) return queryError(query);
    query.finish();
    return Core::Error();
}

Core::Error SqliteKVDatabase::backupAndDelete() {
    debug(QStringLiteral("[database file path: %1]").arg(m_path));
    if (!QFileInfo::exists(m_path)) return Core::Error();
    QString backup;
    for (int n = 0;; ++n) {
        backup = QStringLiteral("%1.%2.bak").arg(m_path).arg(n);
        if (!QFileInfo::exists(backup) || n == INT_MAX - 1) break;
    }
    // The file becomes the backup by its name, in one step: a copy would
    // open a descriptor of it, and closing that drops the locks of every
    // other connection of this process still open on the file.
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(backup).constData()) != 0) {
        const int code = errno;
        return failure(QStringLiteral("Failed to move database to %1: %2 (code %3)")
                           .arg(backup, QString::fromLocal8Bit(std::strerror(code)))
                           .arg(code));
    }
    info(QStringLiteral("Created database backup at %1").arg(backup));
    m_lastBackup = backup;
    return Core::Error();
}

// ------------------------------------------------------------------ tables

Core::Error SqliteKVDatabase::execTable(const QString& format, const QString& table) {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    if (table.isEmpty()) return failure(QStringLiteral("Invalid table name"));
    QSqlDatabase db;
    Core::Error e = connection(db);
    if (e != 0) return e;
    QSqlQuery query(db);
    if (!executed(query, format)) return queryError(query);
    query.finish();
    return Core::Error();
}

Core::Error SqliteKVDatabase::createTable(const QString& table) {
    return execTable(QStringLiteral("create table if not exists %1 (%2 %3, %4 %5)")
                         .arg(sqlIdentifier(table), kId, QStringLiteral("varchar primary key not null"), kData,
                              QStringLiteral("varchar")),
                     table);
}

Core::Error SqliteKVDatabase::dropTable(const QString& table) {
    return execTable(QStringLiteral("drop table if exists %1").arg(sqlIdentifier(table)), table);
}

Core::Error SqliteKVDatabase::clearTable(const QString& table) {
    return execTable(QStringLiteral("delete from %1").arg(sqlIdentifier(table)), table);
}

// -------------------------------------------------------------------- rows

Core::Error SqliteKVDatabase::exists(const QString& table, const QString& id) {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    if (table.isEmpty()) return failure(QStringLiteral("Invalid table name"));
    QSqlDatabase db;
    Core::Error e = connection(db);
    if (e != 0) return e;
    return existsLocked(db, table, id);
}

Core::Error SqliteKVDatabase::existsLocked(QSqlDatabase& db, const QString& table, const QString& id) {
    const QString sql = QStringLiteral("select %1 from %2 where %1 = :%1").arg(kId, sqlIdentifier(table));
    QSqlQuery query(db);
    if (!prepared(query, sql)) return queryError(query);
    query.bindValue(QStringLiteral(":%1").arg(kId), id);
    if (!query.exec()) return queryError(query);
    const bool found = query.next();
    query.finish();
    return found ? Core::Error() : Core::Error(kNoSuchRow, QString(), false);
}

Core::Error SqliteKVDatabase::list(const QString& table, QList<KVRow>& rows) {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    if (table.isEmpty()) return failure(QStringLiteral("Invalid table name"));
    QSqlDatabase db;
    Core::Error e = connection(db);
    if (e != 0) return e;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!executed(query, QStringLiteral("select %1, %2 from %3").arg(kId, kData, sqlIdentifier(table))))
        return queryError(query);
    while (query.next()) {
        const QString id = query.value(0).toString();
        const QString text = query.value(1).toString();
        debug(QStringLiteral("Result: %1: %2").arg(id, masked(text)));
        bool ok = true;
        QVariant value = qvariant_json_parse(text, ok);
        if (!ok) return failure(QStringLiteral("Failed to parse JSON: %1").arg(masked(text)));
        rows.append(KVRow(id, value));
    }
    query.finish();
    return Core::Error();
}

Core::Error SqliteKVDatabase::get(const QString& table, const QString& id, QVariant& value) {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    if (table.isEmpty()) return failure(QStringLiteral("Invalid table name"));
    QSqlDatabase db;
    Core::Error e = connection(db);
    if (e != 0) return e;
    const QString sql = QStringLiteral("select %1, %2 from %3 where %1 = :%1").arg(kId, kData, sqlIdentifier(table));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!prepared(query, sql)) return queryError(query);
    query.bindValue(QStringLiteral(":%1").arg(kId), id);
    if (!query.exec()) return queryError(query);
    if (!query.next()) return Core::Error(kNoSuchRow, QString(), false);
    const QString text = query.value(1).toString();
    query.finish();
    debug(QStringLiteral("%1: %2").arg(id, masked(text)));
    bool ok = true;
    value = qvariant_json_parse(text, ok);
    if (!ok) return failure(QStringLiteral("Failed to parse JSON: %1").arg(masked(text)));
    return Core::Error();
}

Core::Error KVDatabase::putAll(const QString& table, const QList<KVRow>& rows) {
    for (const KVRow& row : rows) {
        Core::Error e = put(table, row.first, row.second);
        if (e != 0) return e;
    }
    return Core::Error();
}

Core::Error SqliteKVDatabase::put(const QString& table, const QString& id, const QVariant& value) {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    if (table.isEmpty()) return failure(QStringLiteral("Invalid table name"));
    QSqlDatabase db;
    Core::Error e = connection(db);
    if (e != 0) return e;
    return putLocked(db, table, id, value);
}

Core::Error SqliteKVDatabase::putAll(const QString& table, const QList<KVRow>& rows) {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    if (table.isEmpty()) return failure(QStringLiteral("Invalid table name"));
    if (rows.isEmpty()) return Core::Error();
    QSqlDatabase db;
    Core::Error e = connection(db);
    if (e != 0) return e;
    // One transaction: one sync of the file instead of one per row, and a
    // program that dies half-way leaves the table as it was. Inside the
    // caller's transaction the rows become part of it.
    const bool own = m_transactionDepth == 0;
    if (own && !db.transaction())
        return failure(QStringLiteral("Could not begin a transaction: %1").arg(db.lastError().text()));
    RowWriter writer(db, table);
    for (const KVRow& row : rows) {
        e = writer.write(row.first, row.second);
        if (e != 0) break;
    }
    if (!own) {
        if (e != 0) m_transactionFailed = true;
        return e;
    }
    if (e == 0 && !db.commit()) e = failure(QStringLiteral("Could not commit: %1").arg(db.lastError().text()));
    if (e != 0) db.rollback();
    return e;
}

// ------------------------------------------------------------ transactions

Core::Error SqliteKVDatabase::beginTransaction() {
    // Held until the transaction ends; recursive, so the thread's own calls
    // inside it go through.
    m_connections.mutex().lock();
    if (m_transactionDepth > 0) {
        ++m_transactionDepth;
        return Core::Error();
    }
    QSqlDatabase db;
    Core::Error e = connection(db);
    if (e == 0 && !db.transaction())
        e = failure(QStringLiteral("Could not begin a transaction: %1").arg(db.lastError().text()));
    if (e != 0) {
        m_connections.mutex().unlock();
        return e;
    }
    m_transactionDepth = 1;
    m_transactionFailed = false;
    return e;
}

Core::Error SqliteKVDatabase::commitTransaction() { return endTransaction(true); }

Core::Error SqliteKVDatabase::rollbackTransaction() { return endTransaction(false); }

Core::Error SqliteKVDatabase::endTransaction(bool commit) {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    if (m_transactionDepth == 0) return failure(QStringLiteral("No transaction is open"));
    // The lock taken by the matching begin goes when this call returns.
    m_connections.mutex().unlock();
    if (!commit) m_transactionFailed = true;
    if (--m_transactionDepth > 0) return Core::Error();
    QSqlDatabase db;
    Core::Error e = connection(db);
    if (e != 0) return e;
    if (commit && m_transactionFailed) {
        db.rollback();
        return failure(QStringLiteral("Transaction rolled back: a part of it failed"));
    }
    if (!commit) {
        if (!db.rollback()) return failure(QStringLiteral("Could not roll back: %1").arg(db.lastError().text()));
        return Core::Error();
    }
    if (!db.commit()) {
        e = failure(QStringLiteral("Could not commit: %1").arg(db.lastError().text()));
        db.rollback();
    }
    return e;
}

Core::Error SqliteKVDatabase::putLocked(QSqlDatabase& db, const QString& table, const QString& id,
                                        const QVariant& value) {
    return RowWriter(db, table).write(id, value);
}

Core::Error SqliteKVDatabase::remove(const QString& table, const QString& id) {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    if (table.isEmpty()) return failure(QStringLiteral("Invalid table name"));
    QSqlDatabase db;
    Core::Error e = connection(db);
    if (e != 0) return e;
    const QString sql = QStringLiteral("delete from %1 where %2 = :%2").arg(sqlIdentifier(table), kId);
    QSqlQuery query(db);
    if (!prepared(query, sql)) return queryError(query);
    query.bindValue(QStringLiteral(":%1").arg(kId), id);
    if (!query.exec()) return queryError(query);
    query.finish();
    return Core::Error();
}

Core::Error SqliteKVDatabase::compact() {
    std::lock_guard<std::recursive_mutex> hold(m_connections.mutex());
    // SQLite rebuilds the file only outside a transaction.
    if (m_transactionDepth > 0) return failure(QStringLiteral("Cannot compact the data file inside a transaction"));
    QSqlDatabase db;
    Core::Error e = connection(db);
    if (e != 0) return e;
    QSqlQuery query(db);
    if (!executed(query, QStringLiteral("VACUUM"))) return queryError(query);
    // With a write-ahead log the rebuilt pages wait in the log and the file
    // keeps its old ones (and the log the frames written before) until a
    // checkpoint, which a program that runs for days may not reach: the
    // pages go into the file now and the log is cut to nothing. Without a
    // log this does nothing.
    if (!executed(query, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"))) return queryError(query);
    // The first column is 1 when another connection's read kept it back.
    const bool heldBack = query.next() && query.value(0).toInt() != 0;
    query.finish();
    if (heldBack) return failure(QStringLiteral("Another reader kept the rebuilt data file in its log"));
    return Core::Error();
}

// ------------------------------------------------------------- inert store

LmdbKVDatabase::~LmdbKVDatabase() { close(); }
Core::Error LmdbKVDatabase::close() { return Core::Error(); }
Core::Error LmdbKVDatabase::open() { return Core::Error(); }
Core::Error LmdbKVDatabase::createTable(const QString&) { return Core::Error(); }
Core::Error LmdbKVDatabase::dropTable(const QString&) { return Core::Error(); }
Core::Error LmdbKVDatabase::clearTable(const QString&) { return Core::Error(); }
Core::Error LmdbKVDatabase::list(const QString&, QList<KVRow>&) { return Core::Error(); }
Core::Error LmdbKVDatabase::get(const QString&, const QString&, QVariant&) { return Core::Error(); }
Core::Error LmdbKVDatabase::put(const QString&, const QString&, const QVariant&) { return Core::Error(); }
Core::Error LmdbKVDatabase::remove(const QString&, const QString&) { return Core::Error(); }

}  // namespace Database
}  // namespace Qk
