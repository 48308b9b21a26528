// The write-back cache of one snapshot database: records in transient states
// kept in memory instead of in their rows, which the SQL function
// callback_cache_filter_check hides from every lookup. Nothing of it is saved;
// closing the database discards it.
//
// Thread rule: the cache has no lock; its owner calls it only while holding
// the database's mutex, also from the SQL functions that run inside a
// statement.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdr.h"
#include "sync_logger.h"

class Sqlite3_SSDB;

class Sync_cache {
public:
    Sync_cache(const std::string& pair_name, Sqlite3_SSDB* owner);
    ~Sync_cache();
    Sync_cache(const Sync_cache&) = delete;
    Sync_cache& operator=(const Sync_cache&) = delete;

    // Deletes every cached record and every record of the deleted list.
    void Clear();
    bool Contains(uint64_t record_id) const;
    // Whether a row under a deleted parent may go: true when the id is not
    // cached; false when the cached record has moved to another parent (its
    // row stays); otherwise the cached record is erased and true.
    bool Delete_child(uint64_t record_id, uint64_t parent_record_id);
    // Every cached record becomes not visited and not scan-required.
    void Reset_scan_flags();

    void Begin_transaction();
    void Commit_transaction();
    void Rollback_transaction();

    size_t Size() const { return records_.size(); }

private:
    // Counts the record out of its state, moves it to the deleted list.
    void Erase(std::map<uint64_t, std::unique_ptr<Sdr>>::iterator it);

    Sqlite3_SSDB* owner_;
    std::unique_ptr<Sync_logger> logger_;
    std::map<uint64_t, std::unique_ptr<Sdr>> records_;
    std::vector<std::unique_ptr<Sdr>> deleted_;
};
