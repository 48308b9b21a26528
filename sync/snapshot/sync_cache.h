// The write-back cache of one snapshot database: records in transient states
// kept in memory instead of in their rows, which the SQL function
// callback_cache_filter_check hides from every lookup. Nothing of it is saved;
// closing the database discards it. It also keeps the undo lists of the
// current transaction for the two bulk changes (deletion, conflict marking).
//
// Thread rule: the cache has no lock; its owner calls it only while holding
// the database's mutex, also from the SQL functions that run inside a
// statement. Records it hands out stay its own objects (marked so) and are
// valid until the next operation that changes the cache.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sdr.h"
#include "ssdb.h"
#include "sync_logger.h"

class Sqlite3_SSDB;

enum Mark_flag_number : int {
    MARK_TOBE_DELETED = 1,
    MARK_DEFERRED_CSUM = 2,
    MARK_SCN_NOT_VISITED = 3,
    MARK_SCN_REQUIRED = 4,
    MARK_CANDIDATE_IN_PROG = 5,
};

class Sync_cache {
public:
    using Record_list = Sdr_list;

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
    // A transaction nested in the open one (a savepoint): its rollback undoes
    // only what came after its start; its release keeps that for the outer
    // transaction's end.
    void Begin_nested();
    void Release_nested();
    void Rollback_nested();

    // Writing. Insert takes the record over; Put stores a copy or refreshes
    // the cached copy; Evict frees the cached copy; Remove erases it (counted
    // out, kept on the deleted list until the transaction ends).
    void Insert(std::unique_ptr<Sdr> record);
    void Put(const Sdr& record);
    void Evict(uint64_t record_id);
    void Remove(uint64_t record_id);
    void Delete_children(uint64_t parent_record_id);

    // Lookups: each appends to the caller's container.
    void Select_by_record_id(uint64_t record_id, Record_list& out);
    // The cached record of a record id, or null.
    Sdr* Find(uint64_t record_id);
    void Select_by_node_id(uint64_t node_id, Record_list& out);
    void Select_record_ids_by_node_id(uint64_t node_id, Id_list& out);
    void Select_by_fs_path(const std::string& path, Record_list& out);
    // The live cached record of an f_meta path, or null.
    Sdr* Find_by_fs_path(const std::string& path);
    void Select_record_id_by_fs_path(const std::string& path, Id_list& out);
    void Select_node_id_by_fs_path(const std::string& path, Id_list& out);
    void Select_by_peer_record_id(uint64_t peer_record_id, Record_list& out);
    void Select_by_peer_node_id(uint64_t peer_node_id, Record_list& out);
    void Select_children(uint64_t parent_record_id, Record_list& out);
    void Select_child_dir_ids(uint64_t parent_record_id, Id_list& out);
    // Also clears scn_not_visited of every cached child on the file-system
    // side.
    void Select_child_dir_paths(uint64_t parent_record_id, Text_list& out);
    void Select_flagged(int flag, Record_list& out);

    // Bulk changes.
    void Mark_flag_under(const Mark_flag_list& flags, const std::string& prefix);
    void Replace_paths(const std::string& old_path, const std::string& new_path, bool all_paths);
    // False when writing a changed record to the database failed.
    bool Set_child_dirs_conflict(const std::string& path);

    size_t Size() const { return records_.size(); }
    size_t Deleted_size() const { return deleted_.size(); }
    size_t Old_state_size() const { return old_states_.size(); }

private:
    using Record_map = std::map<uint64_t, std::unique_ptr<Sdr>>;

    // Record ids filed under one number of theirs (a peer record id, a parent
    // record id), in record id order.
    class Id_index {
    public:
        void File(uint64_t record_id, uint64_t key);
        void Unfile(uint64_t record_id, uint64_t key);
        // None when nothing is filed under the key.
        const std::set<uint64_t>* Ids(uint64_t key) const;
        void Clear();

    private:
        std::map<uint64_t, std::set<uint64_t>> by_key_;
    };
    // The numbers a record is filed under in each id index, in the order of
    // Id_keys, so that it is refiled only in the indexes whose number
    // changed since.
    enum Id_key { KEY_PEER_RID, KEY_PEER_NID, KEY_F_PARENT, KEY_C_PARENT, KEY_COUNT };
    using Id_keys = std::array<uint64_t, KEY_COUNT>;
    static Id_keys Keys_of(const Sdr& record);

    // Restores the states and deleted records the undo lists hold beyond
    // these lengths, and shortens the lists to them.
    void Undo_to(size_t states, size_t deleted);
    // Counts the record out of its state, moves it to the deleted list.
    void Erase(Record_map::iterator it);
    void Enter(std::unique_ptr<Sdr> record);
    void Index_path(Sdr* record);
    void Unindex_path(Sdr* record);
    void Index_node_id(Sdr* record);
    void Unindex_node_id(Sdr* record);
    // Files the record under its current peer record id and parents (moving
    // it when one changed since it was filed); Unindex takes it out of all.
    void Index_ids(const Sdr* record);
    void Unindex_ids(uint64_t record_id);
    // Visits the records filed under the key, in record id order.
    template <typename Visit>
    void For_each_filed(const Id_index& index, uint64_t key, Visit visit);

    Sqlite3_SSDB* owner_;
    std::unique_ptr<Sync_logger> logger_;
    Record_map records_;
    std::vector<std::unique_ptr<Sdr>> deleted_;
    std::vector<std::pair<uint64_t, uint8_t>> old_states_;
    // Where each open nested transaction began in the two undo lists.
    std::vector<std::pair<size_t, size_t>> nested_marks_;
    std::map<std::string, Sdr*> path_index_;
    std::map<uint64_t, std::vector<Sdr*>> node_id_index_;
    // Lookups by the peer's id and by parent need not visit every record:
    // the scan and the folder walks ask once per folder. The current side's
    // parent serves the child folder names, the file-system side's the rest.
    Id_index peer_rid_index_;
    Id_index peer_nid_index_;
    Id_index f_parent_index_;
    Id_index c_parent_index_;
    // The keys each cached record is filed under, one entry per record for
    // all four indexes.
    std::unordered_map<uint64_t, Id_keys> filed_;
    // The indexes in the order of Id_key.
    Id_index* Id_indexes(size_t key);
};
