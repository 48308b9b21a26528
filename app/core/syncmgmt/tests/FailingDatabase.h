// A data file for the sync tests whose writes or reads of one table can be
// made to fail, over a real SQLite data file.
#pragma once

#include <memory>

#include "qk/KVDatabase.h"

namespace synctest {

using Qk::Database::KVDatabase;
using Qk::Database::KVRow;
using Qk::Database::SqliteKVDatabase;

// The data file, with one write and one read that can be made to fail.
class FailingDatabase : public KVDatabase {
public:
    explicit FailingDatabase(std::shared_ptr<SqliteKVDatabase> real) : m_real(std::move(real)) {}
    Qk::Core::Error close() override { return m_real->close(); }
    Qk::Core::Error open() override { return m_real->open(); }
    Qk::Core::Error createTable(const QString& t) override { return m_real->createTable(t); }
    Qk::Core::Error dropTable(const QString& t) override { return m_real->dropTable(t); }
    Qk::Core::Error clearTable(const QString& t) override { return m_real->clearTable(t); }
    Qk::Core::Error list(const QString& t, QList<KVRow>& rows) override {
        if (t == failListTable) return Qk::Core::Error(Qk::Database::kFailed, QStringLiteral("unreadable"), false);
        return m_real->list(t, rows);
    }
    Qk::Core::Error get(const QString& t, const QString& id, QVariant& v) override { return m_real->get(t, id, v); }
    Qk::Core::Error put(const QString& t, const QString& id, const QVariant& v) override {
        return m_real->put(t, id, v);
    }
    Qk::Core::Error remove(const QString& t, const QString& id) override { return m_real->remove(t, id); }
    Qk::Core::Error putAll(const QString& t, const QList<KVRow>& rows) override {
        if (t == failTable) return Qk::Core::Error(Qk::Database::kFailed, QStringLiteral("disk full"), false);
        return m_real->putAll(t, rows);
    }
    Qk::Core::Error beginTransaction() override { return m_real->beginTransaction(); }
    Qk::Core::Error commitTransaction() override { return m_real->commitTransaction(); }
    Qk::Core::Error rollbackTransaction() override { return m_real->rollbackTransaction(); }

    QString failTable;      // its putAll fails
    QString failListTable;  // its list fails

private:
    std::shared_ptr<SqliteKVDatabase> m_real;
};

}  // namespace synctest
