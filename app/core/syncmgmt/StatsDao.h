// tavelamirra::StatsDao: the key-value table "sync_stats" of the main data
// file, where the sync task table keeps each task's statistics between runs
// of the program: one Core::Properties record per task, keyed by the id the
// task keeps in its "stats_id".
//
// Thread rule: made for one load or one save on the main thread and
// destroyed right after; the database guards itself.
#pragma once

#include <memory>

#include "model/Properties.h"
#include "qk/KVDatabase.h"
#include "records/KVTableModel.h"

namespace tavelamirra {

class StatsDao : public Qk::Database::KVTableModel<Core::Properties> {
public:
    static const QString kTableName;  // "sync_stats"

    explicit StatsDao(std::shared_ptr<Qk::Database::KVDatabase> database);
    ~StatsDao() override;

    // Creates the table when it is missing (its error stops the load), then
    // the base's load: malformed rows are skipped with a warning.
    Qk::Core::Error load() override;
};

}  // namespace tavelamirra
