// The JSON record store's operations over SQLite.
#include "Db/SimpleDbSqlite.h"

#include <sqlite3.h>

#include <exception>
#include <typeinfo>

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

// The statements of one table. The texts are the store's layout; a table of
// another layout fails in SQLite with SQLite's own message.
enum StatementKind { kCount, kSelectOne, kSelectAll, kInsert, kUpdate, kDelete, kDeleteAll, kStatementKinds };

std::string statementSql(int kind, const std::string& table) {
    switch (kind) {
    case kCount: return "select count(*) from " + table + " where id=?";
    case kSelectOne: return "select * from " + table + " where id=?";
    case kSelectAll: return "select * from " + table;
    case kInsert: return "insert into " + table + "(id, data, schemaVersion, recordVersion) values (?, ?, ?, ?)";
    case kUpdate:
        return "update " + table + " set data=?, schemaVersion=?, recordVersion=? where id=? and recordVersion<?";
    case kDelete: return "delete from " + table + " where id=? and recordVersion=?";
    default: return "delete from " + table;
    }
}

// Rewinds a statement when a query on it ends, however it ends, so no
// cursor keeps a read lock between calls.
class ResetAfter {
public:
    explicit ResetAfter(sqliteStatement& st) : m_st(st) {}
    ResetAfter(const ResetAfter&) = delete;
    ResetAfter& operator=(const ResetAfter&) = delete;
    ~ResetAfter() { m_st.reset(); }

private:
    sqliteStatement& m_st;
};

}  // namespace

// Where the record's columns stand in a "select *" row, looked up once per
// query: a table altered by another connection may have gained columns.
struct SimpleDbSqlite::Columns {
    explicit Columns(const sqliteQuery& row)
        : id(row.columnIndex("id")),
          data(row.columnIndex("data")),
          schemaVersion(row.columnIndex("schemaVersion")),
          recordVersion(row.columnIndex("recordVersion")) {}
    int id, data, schemaVersion, recordVersion;
};

void SimpleDbSqlite::fill(const sqliteQuery& row, const Columns& at, const std::string& collection, DbRecord& record) {
    record.collection = collection;
    record.id = row.textValue(at.id, "");
    // A plain record takes the text as it is read; a subclass turns it into
    // its object in setData.
    if (typeid(record) == typeid(DbRecord))
        record.m_data = row.textValue(at.data, "");
    else
        record.setData(row.textValue(at.data, ""));
    record.schemaVersion = row.intValue(at.schemaVersion, 0);
    record.recordVersion = row.intValue(at.recordVersion, 0);
}

struct SimpleDbSqlite::Table {
    std::string ident;
    size_t listed = 0;  // records in the last listing
    sqliteStatement statements[kStatementKinds];
};

// The transaction a single write needs for itself: its own BEGIN IMMEDIATE
// when no scope is open, nothing when it runs inside one (the scope's commit
// or rollback decides). Left without commit, it rolls back.
class SimpleDbSqlite::WriteScope {
public:
    explicit WriteScope(SimpleDbSqlite& db) : m_db(db), m_own(db.m_depth == 0) {
        if (m_own) m_db.beginTransaction();
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    ~WriteScope() {
        if (!m_own) return;
        try {
            m_db.endTransaction(false);
        } catch (const SQLiteException&) {
            // The failure that brought us here is the one worth reporting.
        }
    }
    void commit() {
        if (!m_own) return;
        m_own = false;
        m_db.endTransaction(true);
    }

private:
    SimpleDbSqlite& m_db;
    bool m_own;
};

// Runs one operation and turns SQLite's exception into AppError. A table
// this connection already knew may have been dropped or rebuilt by another
// connection since: on an SQL error in such a table, the table is looked up
// afresh and the operation runs once more, as a store that kept nothing
// would have done. The failed attempt changed nothing.
template <class Fn>
auto SimpleDbSqlite::guarded(const std::string* collection, Fn&& fn) -> decltype(fn()) {
    bool known = collection && m_tables.count(*collection) != 0;
    try {
        return fn();
    } catch (const SQLiteException& e) {
        if (collection) m_tables.erase(*collection);
        if (!known || e.errorCode() != SQLITE_ERROR) throw toAppError(e);
    }
    try {
        return fn();
    } catch (const SQLiteException& e) {
        m_tables.erase(*collection);
        throw toAppError(e);
    }
}

SimpleDbSqlite::SimpleDbSqlite(const std::string& path) : m_path(path) {
    m_db.open(path.c_str());
    if (path.empty() || path == ":memory:") return;
    try {
        sqliteQuery mode = m_db.query("pragma journal_mode=wal");
        if (!mode.atEnd() && mode.textValue(0, "") == "wal") {
            mode.finalize();
            m_db.execute("pragma synchronous=normal");
        }
    } catch (const SQLiteException&) {
        // A read-only file or one whose log cannot be made keeps its journal
        // mode; the store works the same, only slower.
    }
}

SimpleDbSqlite::~SimpleDbSqlite() {
    // Statements end before their connection closes.
    m_tables.clear();
    for (sqliteStatement* st : {&m_probe, &m_begin, &m_commit, &m_rollback}) *st = sqliteStatement();
    try {
        m_db.close();  // an open transaction is rolled back by the close
    } catch (const SQLiteException&) {
        // A refused close leaves the handle to the connection's destructor.
    }
}

void SimpleDbSqlite::checkScope() const {
    // SQLite rolls a transaction back on its own after some I/O and memory
    // failures; writing on would store the rest of the batch without its
    // start.
    if (m_depth > 0 && !m_db.inTransaction()) throw AppError(0, "Transaction rolled back by an earlier failure");
}

sqliteStatement& SimpleDbSqlite::fixed(sqliteStatement& st, const char* sql) {
    if (!st.isPrepared()) st = m_db.prepare(sql);
    return st;
}

SimpleDbSqlite::Table* SimpleDbSqlite::table(const std::string& collection, bool create) {
    auto found = m_tables.find(collection);
    if (found != m_tables.end()) return found->second.get();

    bool exists = false;
    {
        // The name travels as a bound value: any text is a valid probe.
        sqliteStatement& probe = fixed(m_probe, "select count(*) from sqlite_master where type='table' and name=?");
        ResetAfter reset(probe);
        probe.bindTextRef(1, collection);
        sqliteQuery q = probe.query();
        exists = !q.atEnd() && q.intValue(0, 0) > 0;
    }
    std::unique_ptr<Table> table(new Table);
    table->ident = ident(collection);
    if (!exists) {
        if (!create) return nullptr;
        // "if not exists": another connection may have made it since the probe.
        std::string sql = "create table if not exists " + table->ident + "(" + "id varchar primary key not null, " +
                          "data varchar, " + "schemaVersion int default 0, " + "recordVersion int default 0);";
        m_db.execute(sql.c_str());
    }
    return m_tables.emplace(collection, std::move(table)).first->second.get();
}

sqliteStatement& SimpleDbSqlite::statement(Table& table, int kind) {
    sqliteStatement& st = table.statements[kind];
    if (!st.isPrepared()) st = m_db.prepare(statementSql(kind, table.ident).c_str());
    return st;
}

bool SimpleDbSqlite::rowExists(Table& table, const std::string& id) {
    sqliteStatement& st = statement(table, kCount);
    ResetAfter reset(st);
    st.bindTextRef(1, id);
    sqliteQuery q = st.query();
    return !q.atEnd() && q.intValue(0, 0) > 0;
}

void SimpleDbSqlite::insert(Table& table, const DbRecord& record, const std::string& data) {
    sqliteStatement& st = statement(table, kInsert);
    st.bindTextRef(1, record.id);
    st.bindTextRef(2, data);
    st.bindInt(3, record.schemaVersion);
    st.bindInt(4, record.recordVersion);
    st.execute();
}

bool SimpleDbSqlite::versionedWrite(Table& table, const DbRecord& record, const std::string& data) {
    sqliteStatement* update = nullptr;
    try {
        update = &statement(table, kUpdate);
    } catch (const SQLiteException&) {
        // A table of another layout: the check below comes first and fails
        // with the message it always gave.
    }
    if (!update) {
        if (!rowExists(table, record.id)) {
            insert(table, record, data);
            return true;
        }
        statement(table, kUpdate);  // throws again
    }
    // The write is tried first; only when it changes nothing does the check
    // tell a missing record (stored now) from a newer one (denied). Inside
    // one transaction this is the same as checking first.
    int next = record.recordVersion + 1;
    update->bindTextRef(1, data);
    update->bindInt(2, record.schemaVersion);
    update->bindInt(3, next);
    update->bindTextRef(4, record.id);
    update->bindInt(5, next);
    if (update->execute() == 1) return true;
    if (rowExists(table, record.id)) return false;
    insert(table, record, data);
    return true;
}

const std::string& SimpleDbSqlite::textOf(const DbRecord& record, std::string& copy) {
    // A plain record's getData is its stored text; only a subclass may make
    // the text on request.
    if (typeid(record) == typeid(DbRecord)) return record.m_data;
    copy = record.getData();
    return copy;
}

void SimpleDbSqlite::create(std::shared_ptr<DbRecord> record) {
    checkRecord(record);
    checkScope();
    std::string copy;
    const std::string& data = textOf(*record, copy);
    guarded(&record->collection, [&] { insert(*table(record->collection, true), *record, data); });
}

bool SimpleDbSqlite::exists(const std::string& collection, const std::string& id) {
    return guarded(&collection, [&] {
        Table* t = table(collection, false);
        return t && rowExists(*t, id);
    });
}

void SimpleDbSqlite::get(const std::string& collection, const std::string& id, std::shared_ptr<DbRecord> record) {
    guarded(&collection, [&] {
        sqliteStatement& st = statement(*table(collection, true), kSelectOne);
        ResetAfter reset(st);
        st.bindTextRef(1, id);
        sqliteQuery q = st.query();
        if (!q.atEnd() && record) fill(q, Columns(q), collection, *record);
    });
}

std::vector<std::shared_ptr<DbRecord>> SimpleDbSqlite::list(const std::string& collection) {
    return guarded(&collection, [&] {
        std::vector<std::shared_ptr<DbRecord>> out;
        Table& t = *table(collection, true);
        sqliteStatement& st = statement(t, kSelectAll);
        ResetAfter reset(st);
        sqliteQuery q = st.query();
        if (q.atEnd()) {
            t.listed = 0;
            return out;
        }
        Columns at(q);
        out.reserve(t.listed);  // the last listing's size is a fair guess
        for (; !q.atEnd(); q.next()) {
            auto record = DbRecord::create();
            fill(q, at, collection, *record);
            out.push_back(std::move(record));
        }
        t.listed = out.size();
        // A collection that shrank must not hand the caller the old room.
        if (out.capacity() > 2 * out.size() + 16) out.shrink_to_fit();
        return out;
    });
}

void SimpleDbSqlite::update(std::shared_ptr<DbRecord> record) {
    checkRecord(record);
    checkScope();
    std::string copy;
    const std::string& data = textOf(*record, copy);
    bool stored = guarded(&record->collection, [&] {
        WriteScope scope(*this);
        Table& t = *table(record->collection, true);
        bool done = versionedWrite(t, *record, data);
        scope.commit();
        return done;
    });
    if (!stored) throw AppError(0, "Update denied. A newer version of the record exists");
}

void SimpleDbSqlite::del(std::shared_ptr<DbRecord> record) {
    checkRecord(record);
    checkScope();
    guarded(&record->collection, [&] {
        Table& t = *table(record->collection, true);
        if (!rowExists(t, record->id)) return;
        sqliteStatement& st = statement(t, kDelete);
        st.bindTextRef(1, record->id);
        st.bindInt(2, record->recordVersion);
        st.execute();
    });
}

void SimpleDbSqlite::deleteAll(const std::string& collection) {
    checkScope();
    guarded(&collection, [&] {
        Table* t = table(collection, false);
        if (t) statement(*t, kDeleteAll).execute();
    });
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

// ------------------------------------------------------------- transactions

void SimpleDbSqlite::beginTransaction() { fixed(m_begin, "begin immediate").execute(); }

void SimpleDbSqlite::endTransaction(bool store) {
    m_doomed = false;
    try {
        if (store) {
            fixed(m_commit, "commit").execute();
            return;
        }
        // SQLite may already have rolled back on its own after an I/O or
        // memory failure; there is nothing left to undo then.
        if (m_db.inTransaction()) fixed(m_rollback, "rollback").execute();
    } catch (const SQLiteException&) {
        // A refused commit can leave the transaction open; the scope ends
        // here all the same, with nothing of the batch stored.
        if (m_db.inTransaction()) {
            try {
                fixed(m_rollback, "rollback").execute();
            } catch (const SQLiteException&) {
                // The connection's close undoes what is still open.
            }
        }
        m_tables.clear();
        throw;
    }
    // Tables made inside the transaction are gone with it.
    m_tables.clear();
}

void SimpleDbSqlite::begin() {
    if (m_depth == 0) {
        guarded(nullptr, [&] { beginTransaction(); });
        m_doomed = false;
    }
    ++m_depth;
}

void SimpleDbSqlite::commit() {
    if (m_depth == 0) throw AppError(TV_EINVAL, "No transaction is open");
    if (--m_depth > 0) return;
    if (m_doomed) {
        guarded(nullptr, [&] { endTransaction(false); });
        throw AppError(0, "Transaction rolled back by an inner scope");
    }
    guarded(nullptr, [&] { endTransaction(true); });
}

void SimpleDbSqlite::rollback() {
    if (m_depth == 0) throw AppError(TV_EINVAL, "No transaction is open");
    if (--m_depth > 0) {
        m_doomed = true;
        return;
    }
    guarded(nullptr, [&] { endTransaction(false); });
}

}  // namespace Foundation
}  // namespace Tavela
