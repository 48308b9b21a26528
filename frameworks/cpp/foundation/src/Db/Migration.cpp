// The record store's first migration (see Db/Migration.h).
#include "Db/Migration.h"

#include "AppError.h"
#include "Db/DbRecord.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace Foundation {

namespace {

// The desktop program's collections, in the order they are upgraded.
const char* const kTables[] = {"account", "crateo_inbox", "settings", "sync", "sync_stats", "transfer"};

const char* const kMasterCollection = "master";
const char* const kLevelId = "migration.level";

}  // namespace

Migration_01_ZiriZodur2::Migration_01_ZiriZodur2(const std::string& path)
    : DbMigration(1), m_path(path), m_store(path) {
    m_db.open(path.c_str());
}

void Migration_01_ZiriZodur2::run() {
    // The store makes an empty "master" as soon as anyone reads the level
    // (the runner does, on a fresh file too): only one that already holds
    // records is worth a warning.
    if (m_db.tableExists(kMasterCollection) &&
        m_db.scalarInt((std::string("select count(*) from ") + kMasterCollection).c_str()) > 0)
        tv_log_msg("Warning. Master table already exists.");

    if (m_store.getMigrationLevel() > level) throw AppError(TV_EINVAL, "Database is already migrated.");

    for (const char* name : kTables) {
        if (!m_db.tableExists(name)) continue;
        // Each version column is looked for on its own: a table holding one
        // of them gains the other, or the store could not use it.
        bool hasSchemaVersion = false, hasRecordVersion = false;
        {
            sqliteStatement st = m_db.prepare("select name from pragma_table_info(?)");
            st.bindText(1, name);
            for (sqliteQuery q = st.query(); !q.atEnd(); q.next()) {
                // Compared exactly, as the store finds its columns: a column
                // spelled in another case makes the ALTER fail loudly instead
                // of leaving a table the store cannot read.
                std::string column = q.textValue(0, "");
                if (column == "schemaVersion") hasSchemaVersion = true;
                if (column == "recordVersion") hasRecordVersion = true;
            }
        }
        if (hasSchemaVersion && hasRecordVersion) {
            tv_log_msg("Migration_01_ZiriZodur2 table[%s] doesn't need upgrade", name);
            continue;
        }
        tv_log_msg("Migration_01_ZiriZodur2 upgrading table[%s]", name);
        // The names come from the fixed list above, never from the file.
        if (!hasSchemaVersion)
            m_db.execute((std::string("alter table ") + name + " add column schemaVersion int default 0").c_str());
        if (!hasRecordVersion)
            m_db.execute((std::string("alter table ") + name + " add column recordVersion int default 0").c_str());
    }

    bool exists = m_store.exists(kMasterCollection, kLevelId);
    auto record = DbRecord::create();
    m_store.get(kMasterCollection, kLevelId, record);
    record->collection = kMasterCollection;
    record->id = kLevelId;
    record->setData(std::to_string(level));
    if (exists)
        m_store.update(record);
    else
        m_store.create(record);
}

}  // namespace Foundation
}  // namespace Tavela
