/*
 * Keeps snapshot records in memory in one map ordered by record id, which owns them, and finds
 * them through side indexes. The path and node id indexes hold raw pointers into that map, while
 * the peer and parent indexes hold record ids that are looked up again on use. A record therefore
 * has to leave the indexes before it is freed or refiled. Deletions and conflict marks also go
 * onto two undo lists, which a commit discards and a rollback replays through Undo_to.
 */
#include "sync_cache.h"

#include <algorithm>

#include "sqlite3_ssdb.h"

namespace {

bool Begins_with(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The closing slash keeps a prefix match on whole path components: "/a" becomes "/a/", which
// matches "/a/x" but not "/ab". "/" stays as it is, and an empty path becomes "/".
std::string With_slash(const std::string& path) { return !path.empty() && path.back() == '/' ? path : path + "/"; }

}  // namespace

Sync_cache::Sync_cache(const std::string& pair_name, Sqlite3_SSDB* owner)
    : owner_(owner), logger_(std::make_unique<Sync_logger>("Cache/" + pair_name)) {}

Sync_cache::~Sync_cache() { Clear(); }

// The indexes go first because two of them point into records_.
void Sync_cache::Clear() {
    path_index_.clear();
    node_id_index_.clear();
    peer_rid_index_.Clear();
    peer_nid_index_.Clear();
    f_parent_index_.Clear();
    c_parent_index_.Clear();
    filed_.clear();
    old_states_.clear();
    records_.clear();
    deleted_.clear();
}

bool Sync_cache::Contains(uint64_t record_id) const { return records_.count(record_id) != 0; }

// A path names one record at a time: filing a second record under the same path takes the entry
// over. Records without a path are not filed.
void Sync_cache::Index_path(Sdr* record) {
    if (!record->f_meta.path.empty()) path_index_[record->f_meta.path] = record;
}

void Sync_cache::Unindex_path(Sdr* record) {
    if (record->f_meta.path.empty()) return;
    // The entry may already name a newer record with the same path.
    auto it = path_index_.find(record->f_meta.path);
    if (it != path_index_.end() && it->second == record) path_index_.erase(it);
}

// Several records may share a node id, so each id has a list. Node id 0 is not filed.
void Sync_cache::Index_node_id(Sdr* record) {
    if (record->nodeid != 0) node_id_index_[record->nodeid].push_back(record);
}

// Takes the key from the record itself, so it has to run while the record still carries the node
// id it was filed under.
void Sync_cache::Unindex_node_id(Sdr* record) {
    auto it = node_id_index_.find(record->nodeid);
    if (it == node_id_index_.end()) return;
    auto& list = it->second;
    for (auto entry = list.begin(); entry != list.end(); ++entry) {
        if ((*entry)->record_id == record->record_id) {
            list.erase(entry);
            break;
        }
    }
    if (list.empty()) node_id_index_.erase(it);
}

void Sync_cache::Id_index::File(uint64_t record_id, uint64_t key) { by_key_[key].insert(record_id); }

// Drops a set that becomes empty, so that Ids answers null instead of an empty set.
void Sync_cache::Id_index::Unfile(uint64_t record_id, uint64_t key) {
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return;
    it->second.erase(record_id);
    if (it->second.empty()) by_key_.erase(it);
}

// The pointer leads into the index and dies when the last id under the key is unfiled; copy the
// ids before a walk that erases records.
const std::set<uint64_t>* Sync_cache::Id_index::Ids(uint64_t key) const {
    auto it = by_key_.find(key);
    return it == by_key_.end() ? nullptr : &it->second;
}

void Sync_cache::Id_index::Clear() { by_key_.clear(); }

Sync_cache::Id_keys Sync_cache::Keys_of(const Sdr& record) {
    Id_keys keys{};
    keys[KEY_PEER_RID] = record.peer_rid;
    keys[KEY_PEER_NID] = record.peer_nodeid;
    keys[KEY_F_PARENT] = record.f_meta.parentrid;
    keys[KEY_C_PARENT] = record.c_meta.parentrid;
    return keys;
}

Sync_cache::Id_index* Sync_cache::Id_indexes(size_t key) {
    // The order has to match Id_key, since the enum value is the subscript.
    Id_index* const indexes[KEY_COUNT] = {&peer_rid_index_, &peer_nid_index_, &f_parent_index_, &c_parent_index_};
    return indexes[key];
}

// Compares the record with the keys noted in filed_, not with changed_field. If only the
// file-system parent moved from 7 to 9, the id leaves set 7 and enters set 9 of that index, and
// the other three are not touched. A record seen for the first time is filed in all four.
void Sync_cache::Index_ids(const Sdr* record) {
    const Id_keys now = Keys_of(*record);
    const auto [filed, fresh] = filed_.try_emplace(record->record_id, now);
    for (size_t key = 0; key < KEY_COUNT; ++key) {
        if (!fresh && filed->second[key] == now[key]) continue;
        if (!fresh) Id_indexes(key)->Unfile(record->record_id, filed->second[key]);
        Id_indexes(key)->File(record->record_id, now[key]);
    }
    // The next move or removal unfiles by these noted keys, so they have to follow every refiling.
    filed->second = now;
}

// Works from the noted keys, so it finds the entries even after the record's own fields have
// changed.
void Sync_cache::Unindex_ids(uint64_t record_id) {
    auto filed = filed_.find(record_id);
    if (filed == filed_.end()) return;
    for (size_t key = 0; key < KEY_COUNT; ++key) Id_indexes(key)->Unfile(record_id, filed->second[key]);
    filed_.erase(filed);
}

void Sync_cache::Enter(std::unique_ptr<Sdr> record) {
    // An older copy with the same id has to leave the indexes first; assigning over it in the map
    // would free it while they still point to it.
    Evict(record->record_id);
    record->cache_mark.cached = true;
    Sdr* raw = record.get();
    records_[raw->record_id] = std::move(record);
    Index_path(raw);
    Index_node_id(raw);
    Index_ids(raw);
}

void Sync_cache::Insert(std::unique_ptr<Sdr> record) {
    if (record) Enter(std::move(record));
}

// An unknown id gets a new copy. A known one is overwritten in place, so pointers to the cached
// object stay good, and its path and node id are refiled only when their changed_field bits are
// set.
void Sync_cache::Put(const Sdr& record) {
    auto it = records_.find(record.record_id);
    if (it == records_.end()) {
        Enter(std::make_unique<Sdr>(record));
        return;
    }
    Sdr* cached = it->second.get();
    if (cached == &record) {
        // The caller changed the cached object itself: its peer ids and
        // parents may have moved.
        Index_ids(cached);
        return;
    }
    const bool path_changed = (record.changed_field & Sdr_bit(SDR_BIT_F_META_PATH)) != 0;
    const bool node_changed = (record.changed_field & Sdr_bit(SDR_BIT_NODEID)) != 0;
    // Unfiling has to come before the copy, because it looks up the old path and the old node id
    // in the cached object.
    if (path_changed) Unindex_path(cached);
    if (node_changed) Unindex_node_id(cached);
    *cached = record;
    if (path_changed) Index_path(cached);
    if (node_changed) Index_node_id(cached);
    Index_ids(cached);
}

// Frees the copy at once, without counting it out or noting it for undo, so a rollback cannot
// bring it back. An id that is not cached is ignored.
void Sync_cache::Evict(uint64_t record_id) {
    auto it = records_.find(record_id);
    if (it == records_.end()) return;
    Unindex_path(it->second.get());
    Unindex_node_id(it->second.get());
    Unindex_ids(record_id);
    records_.erase(it);
}

void Sync_cache::Remove(uint64_t record_id) {
    auto it = records_.find(record_id);
    if (it != records_.end()) Erase(it);
}

void Sync_cache::Erase(Record_map::iterator it) {
    Sdr* r = it->second.get();
    // Uses the state, type and size the record has now, so it comes before anything that alters
    // them.
    owner_->Update_callback_counters(r->state, r->c_meta.type, static_cast<int64_t>(r->c_cont.size));
    Unindex_path(r);
    Unindex_node_id(r);
    Unindex_ids(r->record_id);
    // Ownership moves to the deleted list, so the object outlives its map entry and a rollback can
    // enter it again.
    deleted_.push_back(std::move(it->second));
    records_.erase(it);
}

// Covers the direct children on the file-system side only; deeper levels need their own call.
void Sync_cache::Delete_children(uint64_t parent_record_id) {
    const std::set<uint64_t>* ids = f_parent_index_.Ids(parent_record_id);
    if (!ids) return;
    // Erasing unfiles: walk a copy.
    const std::vector<uint64_t> children(ids->begin(), ids->end());
    for (uint64_t id : children) {
        auto it = records_.find(id);
        if (it != records_.end()) Erase(it);
    }
}

bool Sync_cache::Delete_child(uint64_t record_id, uint64_t parent_record_id) {
    auto it = records_.find(record_id);
    if (it == records_.end()) return true;
    if (it->second->f_meta.parentrid != parent_record_id) return false;
    Erase(it);
    return true;
}

void Sync_cache::Reset_scan_flags() {
    for (auto& [id, record] : records_) {
        record->scn_not_visited = true;
        record->scn_required = false;
    }
}

// Starts with empty undo lists, so that a full rollback to lengths 0 and 0 touches only this
// transaction's changes.
void Sync_cache::Begin_transaction() {
    nested_marks_.clear();
    if (!old_states_.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
            << "Sync_cache::Begin_transaction: Discard " << old_states_.size() << " entries in old state list";
        old_states_.clear();
    }
    if (!deleted_.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
            << "Sync_cache::Begin_transaction: Discard " << deleted_.size() << " entries in deleted list";
        deleted_.clear();
    }
}

// Conflict-marked records leave the cache here, so that later lookups no longer meet a cached
// copy. An id listed twice or already gone does no harm, as Evict ignores it.
void Sync_cache::Commit_transaction() {
    nested_marks_.clear();
    if (!old_states_.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
            << "Sync_cache::Commit_transaction: Discard " << old_states_.size() << " entries in old state list";
        // Those records were written to their rows in SS_CONFLICT.
        for (const auto& [id, state] : old_states_) Evict(id);
        old_states_.clear();
    }
    if (!deleted_.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
            << "Sync_cache::Commit_transaction: Discard " << deleted_.size() << " entries in deleted map";
        deleted_.clear();
    }
}

void Sync_cache::Rollback_transaction() {
    nested_marks_.clear();
    Undo_to(0, 0);
}

// Notes the current lengths of both undo lists. With 3 old states and 1 deleted record the mark is
// (3, 1), and a nested rollback undoes from the fourth state and the second deleted record on.
void Sync_cache::Begin_nested() { nested_marks_.emplace_back(old_states_.size(), deleted_.size()); }

void Sync_cache::Release_nested() {
    // Only the mark goes; the undo entries stay, so a rollback of the outer transaction still
    // covers them.
    if (!nested_marks_.empty()) nested_marks_.pop_back();
}

void Sync_cache::Rollback_nested() {
    if (nested_marks_.empty()) return;
    const auto [states, deleted] = nested_marks_.back();
    nested_marks_.pop_back();
    Undo_to(states, deleted);
}

void Sync_cache::Undo_to(size_t states, size_t deleted) {
    // Latest first, so that a record changed twice gets its earliest state.
    for (size_t i = old_states_.size(); i > states; --i) {
        // With entries (5, A) and (5, B) in that order, record 5 is set to B and then to A, the
        // state it had first. Records no longer cached are skipped.
        const auto& [id, state] = old_states_[i - 1];
        auto it = records_.find(id);
        if (it != records_.end()) it->second->state = state;
    }
    if (old_states_.size() > states) old_states_.resize(states);
    // The records are moved out before the list is shortened, since resize would otherwise free
    // them. Enter then files them again and replaces any copy cached under the same id since.
    std::vector<std::unique_ptr<Sdr>> back;
    for (size_t i = deleted; i < deleted_.size(); ++i) back.push_back(std::move(deleted_[i]));
    if (deleted_.size() > deleted) deleted_.resize(deleted);
    for (auto& record : back) Enter(std::move(record));
}

// Also returns records marked tobe_deleted, unlike the lookups by path and by node id.
Sdr* Sync_cache::Find(uint64_t record_id) {
    auto it = records_.find(record_id);
    return it != records_.end() ? it->second.get() : nullptr;
}

void Sync_cache::Select_by_record_id(uint64_t record_id, Record_list& out) {
    if (Sdr* found = Find(record_id)) out.push_back(found);
}

void Sync_cache::Select_by_node_id(uint64_t node_id, Record_list& out) {
    auto it = node_id_index_.find(node_id);
    if (it == node_id_index_.end()) return;
    for (Sdr* r : it->second)
        if (!r->tobe_deleted) out.push_back(r);
}

void Sync_cache::Select_record_ids_by_node_id(uint64_t node_id, Id_list& out) {
    auto it = node_id_index_.find(node_id);
    if (it == node_id_index_.end()) return;
    for (Sdr* r : it->second)
        if (!r->tobe_deleted) out.push_back(r->record_id);
}

Sdr* Sync_cache::Find_by_fs_path(const std::string& path) {
    auto it = path_index_.find(path);
    return it != path_index_.end() && !it->second->tobe_deleted ? it->second : nullptr;
}

void Sync_cache::Select_by_fs_path(const std::string& path, Record_list& out) {
    if (Sdr* found = Find_by_fs_path(path)) out.push_back(found);
}

void Sync_cache::Select_record_id_by_fs_path(const std::string& path, Id_list& out) {
    if (const Sdr* found = Find_by_fs_path(path)) out.push_back(found->record_id);
}

void Sync_cache::Select_node_id_by_fs_path(const std::string& path, Id_list& out) {
    if (const Sdr* found = Find_by_fs_path(path)) out.push_back(found->nodeid);
}

// The visitor must not file or unfile ids under this key, because the walk runs over the live set.
template <typename Visit>
void Sync_cache::For_each_filed(const Id_index& index, uint64_t key, Visit visit) {
    const std::set<uint64_t>* ids = index.Ids(key);
    if (!ids) return;
    for (uint64_t id : *ids) {
        auto it = records_.find(id);
        if (it != records_.end()) visit(it->second.get());
    }
}

void Sync_cache::Select_by_peer_record_id(uint64_t peer_record_id, Record_list& out) {
    For_each_filed(peer_rid_index_, peer_record_id, [&](Sdr* r) {
        // The filing is only as fresh as the last Index_ids. A handed-out record may have been
        // changed in place since, so its current value decides; the lookups below check theirs for
        // the same reason.
        if (r->peer_rid == peer_record_id) out.push_back(r);
    });
}

void Sync_cache::Select_by_peer_node_id(uint64_t peer_node_id, Record_list& out) {
    For_each_filed(peer_nid_index_, peer_node_id, [&](Sdr* r) {
        if (r->peer_nodeid == peer_node_id) out.push_back(r);
    });
}

void Sync_cache::Select_children(uint64_t parent_record_id, Record_list& out) {
    For_each_filed(f_parent_index_, parent_record_id, [&](Sdr* r) {
        if (r->f_meta.parentrid == parent_record_id) out.push_back(r);
    });
}

void Sync_cache::Select_child_dir_ids(uint64_t parent_record_id, Id_list& out) {
    For_each_filed(f_parent_index_, parent_record_id, [&](Sdr* r) {
        if (r->f_meta.parentrid == parent_record_id && r->f_meta.type == FT_DIR) out.push_back(r->record_id);
    });
}

// Two walks over different parents: the names come from the current side, while the visited mark
// is cleared for children on the file-system side, whatever their type.
void Sync_cache::Select_child_dir_paths(uint64_t parent_record_id, Text_list& out) {
    For_each_filed(c_parent_index_, parent_record_id, [&](Sdr* r) {
        if (r->c_meta.parentrid == parent_record_id && r->c_meta.type == FT_DIR) out.push_back(r->c_meta.path);
    });
    For_each_filed(f_parent_index_, parent_record_id, [&](Sdr* r) {
        if (r->f_meta.parentrid == parent_record_id) r->scn_not_visited = false;
    });
}

void Sync_cache::Select_flagged(int flag, Record_list& out) {
    for (auto& [id, r] : records_) {
        if (r->tobe_deleted) continue;
        bool set = false;
        switch (flag) {
        case MARK_DEFERRED_CSUM: set = r->deferred_csum; break;
        case MARK_SCN_NOT_VISITED: set = r->scn_not_visited; break;
        case MARK_SCN_REQUIRED: set = r->scn_required; break;
        // Any other flag number ends the walk with nothing appended.
        default: return;
        }
        if (set) out.push_back(r.get());
    }
}

// Matches on the file-system path with the prefix as given: "/a/" reaches "/a/x" but not "/a"
// itself. An unknown number is logged for each matching record and the other flags still apply.
void Sync_cache::Mark_flag_under(const Mark_flag_list& flags, const std::string& prefix) {
    if (flags.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Empty flag in call to Mark_flag_under()";
        return;
    }
    for (auto& [id, r] : records_) {
        // Tested once per record, so a list that sets MARK_TOBE_DELETED still applies the flags
        // after it.
        if (r->tobe_deleted || !Begins_with(r->f_meta.path, prefix)) continue;
        for (const auto& [number, value] : flags) {
            switch (number) {
            case MARK_TOBE_DELETED: r->tobe_deleted = value; break;
            case MARK_DEFERRED_CSUM: r->deferred_csum = value; break;
            case MARK_SCN_NOT_VISITED: r->scn_not_visited = value; break;
            case MARK_SCN_REQUIRED: r->scn_required = value; break;
            case MARK_CANDIDATE_IN_PROG: r->candidate_in_prog = value; break;
            default:
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_cache::Mark_flag_under: Unexpected flag " << number;
                break;
            }
        }
    }
}

// Renaming "/a" to "/b" turns "/a/x" into "/b/x" and leaves a record whose path is exactly "/a"
// alone.
void Sync_cache::Replace_paths(const std::string& old_path, const std::string& new_path, bool all_paths) {
    const std::string o = With_slash(old_path);
    const std::string n = With_slash(new_path);
    for (auto& [id, record] : records_) {
        Sdr* r = record.get();
        if (r->tobe_deleted) continue;
        if (Begins_with(r->f_meta.path, o)) {
            // The index is keyed by path, so the record leaves it under the old path and returns
            // under the new one.
            Unindex_path(r);
            r->f_meta.path.replace(0, o.size(), n);
            Index_path(r);
        }
        if (!all_paths) continue;
        if (Begins_with(r->c_meta.path, o)) r->c_meta.path.replace(0, o.size(), n);
        if (Begins_with(r->p_meta.path, o)) r->p_meta.path.replace(0, o.size(), n);
    }
}

// Marks each live directory record below the path on any of its three sides and writes it to the
// database at once. A failure returns early with the earlier records already changed; their old
// states are on the undo list for a rollback.
bool Sync_cache::Set_child_dirs_conflict(const std::string& path) {
    const std::string p = path == "/" ? path : path + "/";
    for (auto& [id, record] : records_) {
        Sdr* r = record.get();
        // Records already in conflict are passed over, so they are neither counted nor noted for
        // undo again.
        if (r->tobe_deleted || r->state == SS_CONFLICT) continue;
        const bool under = (r->c_meta.type == FT_DIR && Begins_with(r->c_meta.path, p)) ||
                           (r->p_meta.type == FT_DIR && Begins_with(r->p_meta.path, p)) ||
                           (r->f_meta.type == FT_DIR && Begins_with(r->f_meta.path, p));
        if (!under) continue;
        // The counters and the undo entry both need the old state, so they come before the change.
        owner_->Update_callback_counters(r->state, r->c_meta.type, static_cast<int64_t>(r->c_cont.size));
        old_states_.emplace_back(id, r->state);
        r->state = SS_CONFLICT;
        r->changed_field |= Sdr_bit(SDR_BIT_STATE);
        sqlite3_stmt* statement = nullptr;
        uint32_t kind = S_UPDATE;
        // A record that has no row yet is inserted instead of updated.
        if (r->in_db) {
            if (owner_->Bind_update(*r, statement) != 0) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind update statement";
                return false;
            }
        } else {
            if (owner_->Bind_insert(*r) != 0) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to bind insert statement";
                return false;
            }
            statement = owner_->Statement(Sqlite3_SSDB::STMT_INSERT);
            kind = S_INSERT;
        }
        if (owner_->Step_statement(statement, kind, nullptr) != 0) return false;
    }
    return true;
}
