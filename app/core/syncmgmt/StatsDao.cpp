// tavelamirra::StatsDao (see StatsDao.h).
#include "StatsDao.h"

namespace tavelamirra {

// Ties the key-value table model to one fixed table and creates that table before the base class
// reads its rows, so a first run loads an empty table.
const QString StatsDao::kTableName = QStringLiteral("sync_stats");

StatsDao::StatsDao(std::shared_ptr<Qk::Database::KVDatabase> database)
    : Qk::Database::KVTableModel<Core::Properties>(std::move(database), kTableName) {}

StatsDao::~StatsDao() = default;

Qk::Core::Error StatsDao::load() {
    Qk::Core::Error created = m_db->createTable(m_table);
    if (created != 0) return created;
    return KVTableModel<Core::Properties>::load();
}

}  // namespace tavelamirra
