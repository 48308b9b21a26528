// The JSON record store's operations over SQLite.
#include "Db/SimpleDbSqlite.h"

#include <exception>

#include "AppError.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace Foundation {

namespace {

// The collection name as an SQL identifier: in double quotes, with inner
// double quotes doubled. The table is still named exactly like the
// collection.
std::string ident(const std::string& collection) {
    std::string out = "\"";
    for (char c : collection) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

AppError toAppError(const SQLiteException& e) {
    const char* message = e.errorMessage();
    return AppError(0, message ? message : "Unknown sqlite error");
}

void checkRecord(const std::shared_ptr<DbRecord>& record) {
    if (!record) throw AppError(TV_EINVAL, "Null record");
    if (record->collection.empty()) throw AppError(TV_EINVAL, "Invalid table name");
    if (record->id.empty()) throw AppError(TV_EINVAL, "Invalid record id");
}

}  // namespace

SimpleDbSqlite::SimpleDbSqlite(const std::string& path) : m_path(path) {
    m_db.open(path.c_str());
}

SimpleDbSqlite::~SimpleDbSqlite() {
    try {
        m_db.close();
    } catch (const SQLiteException&) {
        // A refused close leaves the handle to the connection's destructor.
    }
}

void SimpleDbSqlite::ensureTable(const std::string& collection) {
    if (m_db.tableExists(collection.c_str())) return;
    std::string sql = "create table " + ident(collection) + "(" + "id varchar primary key not null, " +
                      "data varchar, " + "schemaVersion int default 0, " + "recordVersion int default 0);";
    m_db.execute(sql.c_str());
}

void SimpleDbSqlite::fill(const sqliteQuery& row, const std::string& collection, DbRecord& record) {
    record.collection = collection;
    record.id = row.textValue("id", "");
    record.setData(row.textValue("data", ""));
    record.schemaVersion = row.intValue("schemaVersion", 0);
    record.recordVersion = row.intValue("recordVersion", 0);
}

void SimpleDbSqlite::create(std::shared_ptr<DbRecord> record) {
    checkRecord(record);
    try {
        ensureTable(record->collection);
        std::string sql = "insert into " + ident(record->collection) +
                          "(id, data, schemaVersion, recordVersion) values (?, ?, ?, ?)";
        sqliteStatement st = m_db.prepare(sql.c_str());
        st.bindText(1, record->id);
        st.bindText(2, record->getData());
        st.bindInt(3, record->schemaVersion);
        st.bindInt(4, record->recordVersion);
        st.execute();
    } catch (const SQLiteException& e) {
        throw toAppError(e);
    }
}

bool SimpleDbSqlite::exists(const std::string& collection, const std::string& id) {
    try {
        if (!m_db.tableExists(collection.c_str())) return false;
        std::string sql = "select count(*) from " + ident(collection) + " where id=?";
        sqliteStatement st = m_db.prepare(sql.c_str());
        st.bindText(1, id);
        sqliteQuery q = st.query();
        return !q.atEnd() && q.intValue(0, 0) > 0;
    } catch (const SQLiteException& e) {
        throw toAppError(e);
    }
}

void SimpleDbSqlite::get(const std::string& collection, const std::string& id, std::shared_ptr<DbRecord> record) {
    try {
        ensureTable(collection);
        std::string sql = "select * from " + ident(collection) + " where id=?";
        sqliteStatement st = m_db.prepare(sql.c_str());
        st.bindText(1, id);
        sqliteQuery q = st.query();
        if (!q.atEnd() && record) fill(q, collection, *record);
    } catch (const SQLiteException& e) {
        throw toAppError(e);
    }
}

std::vector<std::shared_ptr<DbRecord>> SimpleDbSqlite::list(const std::string& collection) {
    std::vector<std::shared_ptr<DbRecord>> out;
    try {
        ensureTable(collection);
        std::string sql = "select * from " + ident(collection);
        sqliteStatement st = m_db.prepare(sql.c_str());
        for (sqliteQuery q = st.query(); !q.atEnd(); q.next()) {
            auto record = DbRecord::create();
            fill(q, collection, *record);
            out.push_back(std::move(record));
        }
    } catch (const SQLiteException& e) {
        throw toAppError(e);
    }
    return out;
}

void SimpleDbSqlite::update(std::shared_ptr<DbRecord> record) {
    checkRecord(record);
    try {
        ensureTable(record->collection);
    } catch (const SQLiteException& e) {
        throw toAppError(e);
    }
    if (!exists(record->collection, record->id)) {
        create(record);
        return;
    }
    int changed = 0;
    try {
        std::string sql = "update " + ident(record->collection) +
                          " set data=?, schemaVersion=?, recordVersion=? where id=? and recordVersion<?";
        sqliteStatement st = m_db.prepare(sql.c_str());
        int next = record->recordVersion + 1;
        st.bindText(1, record->getData());
        st.bindInt(2, record->schemaVersion);
        st.bindInt(3, next);
        st.bindText(4, record->id);
        st.bindInt(5, next);
        changed = st.execute();
    } catch (const SQLiteException& e) {
        throw toAppError(e);
    }
    if (changed != 1) throw AppError(0, "Update denied. A newer version of the record exists");
}

void SimpleDbSqlite::del(std::shared_ptr<DbRecord> record) {
    checkRecord(record);
    try {
        ensureTable(record->collection);
    } catch (const SQLiteException& e) {
        throw toAppError(e);
    }
    if (!exists(record->collection, record->id)) return;
    try {
        std::string sql = "delete from " + ident(record->collection) + " where id=? and recordVersion=?";
        sqliteStatement st = m_db.prepare(sql.c_str());
        st.bindText(1, record->id);
        st.bindInt(2, record->recordVersion);
        st.execute();
    } catch (const SQLiteException& e) {
        throw toAppError(e);
    }
}

void SimpleDbSqlite::deleteAll(const std::string& collection) {
    try {
        if (!m_db.tableExists(collection.c_str())) return;
        std::string sql = "delete from " + ident(collection);
        m_db.execute(sql.c_str());
    } catch (const SQLiteException& e) {
        throw toAppError(e);
    }
}

void SimpleDbSqlite::endTransaction(bool store) {
    m_doomed = false;
    // SQLite may already have rolled back on its own after an I/O or memory
    // error; there is nothing left to undo then.
    if (!store && !m_db.inTransaction()) return;
    try {
        m_db.execute(store ? "commit" : "rollback");
    } catch (const SQLiteException& e) {
        // A refused commit can leave the transaction open; the scope ends
        // here all the same, with nothing of the batch stored.
        if (m_db.inTransaction()) {
            try {
                m_db.execute("rollback");
            } catch (const SQLiteException&) {
                // The connection's close undoes what is still open.
            }
        }
        throw toAppError(e);
    }
}

void SimpleDbSqlite::begin() {
    if (m_depth == 0) {
        try {
            m_db.execute("begin immediate");
        } catch (const SQLiteException& e) {
            throw toAppError(e);
        }
        m_doomed = false;
    }
    ++m_depth;
}

void SimpleDbSqlite::commit() {
    if (m_depth == 0) throw AppError(TV_EINVAL, "No transaction is open");
    if (--m_depth > 0) return;
    if (m_doomed) {
        endTransaction(false);
        throw AppError(0, "Transaction rolled back by an inner scope");
    }
    endTransaction(true);
}

void SimpleDbSqlite::rollback() {
    if (m_depth == 0) throw AppError(TV_EINVAL, "No transaction is open");
    if (--m_depth > 0) {
        m_doomed = true;
        return;
    }
    endTransaction(false);
}

int SimpleDbSqlite::getMigrationLevel() {
    try {
        auto record = DbRecord::create();
        get("master", "migration.level", record);
        std::string data = record->getData();
        if (data.empty()) return 0;
        return std::stoi(data);
    } catch (const std::exception& e) {
        tv_log_err("Failed to get migration level: %s", e.what());
        return 0;
    }
}

}  // namespace Foundation
}  // namespace Tavela
