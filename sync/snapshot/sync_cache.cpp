#include "sync_cache.h"

#include "sqlite3_ssdb.h"

Sync_cache::Sync_cache(const std::string& pair_name, Sqlite3_SSDB* owner)
    : owner_(owner), logger_(std::make_unique<Sync_logger>("Cache/" + pair_name)) {}

Sync_cache::~Sync_cache() { Clear(); }

void Sync_cache::Clear() {
    records_.clear();
    deleted_.clear();
}

bool Sync_cache::Contains(uint64_t record_id) const { return records_.count(record_id) != 0; }

bool Sync_cache::Delete_child(uint64_t record_id, uint64_t parent_record_id) {
    auto it = records_.find(record_id);
    if (it == records_.end()) return true;
    if (it->second->f_meta.parentrid != parent_record_id) return false;
    Erase(it);
    return true;
}

void Sync_cache::Erase(std::map<uint64_t, std::unique_ptr<Sdr>>::iterator it) {
    Sdr& r = *it->second;
    owner_->Update_callback_counters(r.state, r.c_meta.type, static_cast<int64_t>(r.c_cont.size));
    deleted_.push_back(std::move(it->second));
    records_.erase(it);
}

void Sync_cache::Reset_scan_flags() {
    for (auto& [id, record] : records_) {
        record->scn_not_visited = true;
        record->scn_required = false;
    }
}

void Sync_cache::Begin_transaction() {
    if (!deleted_.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
            << "Sync_cache::Begin_transaction: Discard " << deleted_.size() << " entries in deleted list";
        deleted_.clear();
    }
}

void Sync_cache::Commit_transaction() {
    if (!deleted_.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
            << "Sync_cache::Commit_transaction: Discard " << deleted_.size() << " entries in deleted map";
        deleted_.clear();
    }
}

void Sync_cache::Rollback_transaction() {
    for (auto& record : deleted_) {
        const uint64_t id = record->record_id;
        records_[id] = std::move(record);
    }
    deleted_.clear();
}
