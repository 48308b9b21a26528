// The sync algorithm's view of one pair's snapshot database: every record the
// database hands out becomes a node the caller owns until it releases it;
// every commit is stamped with a commit version and goes to the database as
// an insert, an update or a delete; a journal commit writes its journal row
// and its record in one transaction. Also the two passes over the journal
// (pruning the local one at start, replaying the peer's).
//
// Thread rule: no lock of its own. The database serialises its operations;
// finds, commits and journal passes run on the session's consumer thread, and
// the commit-version counters are used only there. The synchronisation-point
// operations may come from another thread.
#pragma once

#include <atomic>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "sdr.h"
#include "snap_journal.h"
#include "ssdb.h"
#include "sync_logger.h"

class Error_handler;
class Snap_file_system;
struct tv_list;

// A full copy of one record, owned by whoever received it from the file
// system, given back through Release_node or Release_nodes.
class Snap_file_system_node : public Sdr {
public:
    Snap_file_system_node(Sdr record, Snap_file_system* owner);

    Snap_file_system* Owner() const { return owner_; }
    // "Snap_file_system_node/" + the pair name, made on first use.
    Sync_logger* Logger();

private:
    Snap_file_system* owner_;
    std::shared_ptr<Sync_logger> logger_;
};

using Node_list = std::deque<Snap_file_system_node*>;

// Applies one peer journal entry to the local snapshot; an engine code.
using Journal_replay_callback = int (*)(void* context, Snap_file_system_node* node, const Snap_journal_entry& entry);
// Whether the record as far as Sdr_versions tells already holds the entry,
// so that applying it would change nothing; logs what applying it would
// have logged then.
using Journal_settled_callback = bool (*)(void* context, const Sdr_versions& record, const Snap_journal_entry& entry);

// What the session knows of its pair when it starts.
struct Sync_pair_identity {
    uint64_t first = 0;
    uint64_t second = 0;
    uint32_t session_number = 0;
    bool initiator = false;  // the session's role number is 1
    std::string pair_name;
    std::string host;
    std::string direction;
    std::string checksum_type;
    std::string private_dir_name;
};

// The value of the "state" key of a record's message text (first text only).
struct Sdr_message_state_result {
    std::string state;
    std::string second;
    std::string third;
};
Sdr_message_state_result Sdr_message_state(const Sdr& record);

class Snap_file_system {
public:
    // The database parameters are those of Sqlite3_SSDB, passed through.
    Snap_file_system(const std::string& pair_name, const std::string& pairname, const std::string& local_dir,
                     const std::string& private_dir_name, const std::string& host, const std::string& remote_dir,
                     const std::string& direction, const std::string& checksum_type, const std::string& db_sync_on,
                     const std::string& local_db_dir, bool dedup, tv_list* filter_list, Error_handler* error_handler,
                     int64_t exclude_dirs_older_than, bool remove_after_xfer);
    virtual ~Snap_file_system();
    Snap_file_system(const Snap_file_system&) = delete;
    Snap_file_system& operator=(const Snap_file_system&) = delete;

    [[nodiscard]] virtual int Open();
    [[nodiscard]] virtual int Close();
    virtual Snap_file_system_node* Find_live_node_by_node_id(uint64_t node_id, int selector);
    [[nodiscard]] virtual int Find_live_record_id_by_path(const std::string& path, uint64_t& record_id);
    virtual Snap_file_system_node* Find_live_node_by_path(const std::string& path);
    // Find_live_node_by_path for what a scan compares and writes of a
    // settled record (SSDB::Select_scan_fields_by_fs_path). Such a node goes
    // back through Commit_node or is released; a caller that needs more of
    // the record looks the path up again.
    Snap_file_system_node* Find_live_scan_fields_by_path(const std::string& path);
    [[nodiscard]] virtual int Find_live_node_id_by_path(const std::string& path, uint64_t& node_id);
    virtual Snap_file_system_node* Find_node_by_locl_rec_id(uint64_t record_id);
    // The same, for a thread other than the one writing: an open commit
    // group's owner answers it between two of its items (see
    // SSDB::Select_record_between_items) instead of after the whole group.
    Snap_file_system_node* Find_node_by_locl_rec_id_between_items(uint64_t record_id);
    // What Find_node_by_locl_rec_id would give, as far as Sdr_versions goes,
    // without a node: 0 with out set (an absent record with state SS_NIL, a
    // failed read with SS_ERROR and record id 0, as their nodes have them),
    // kNoRecordNode where that look-up gives no node. Logs as it does.
    static constexpr int kNoRecordNode = -1;
    [[nodiscard]] int Find_versions_by_locl_rec_id(uint64_t record_id, Sdr_versions& out);
    virtual Snap_file_system_node* Find_node_by_peer_rec_id(uint64_t peer_record_id);
    [[nodiscard]] virtual int Find_current_path_by_cksum_for_dedup(const std::string& checksum, std::string& path);
    [[nodiscard]] virtual int Find_children(uint64_t parent_record_id, Node_list& out);
    [[nodiscard]] virtual int Find_child_names(uint64_t parent_record_id, Text_list& out);
    [[nodiscard]] virtual int Find_not_visited_nodes(Node_list& out);
    [[nodiscard]] virtual int Find_paths_matching_flag_under(int flag, const std::string& dir, Node_list& out);
    [[nodiscard]] virtual int Mark_flag_under(const Mark_flag_list& flags, const std::string& dir);
    [[nodiscard]] virtual int Delete_node_by_locl_rec_id(Sdr* record);
    [[nodiscard]] virtual int Commit_journal(uint8_t previous_state, Sdr* record, int op, int flag,
                                             uint64_t meta_seq_no, bool mark_children);
    [[nodiscard]] virtual int Commit_node(uint8_t previous_state, Sdr* record, bool mark_children);
    [[nodiscard]] virtual int Find_nodes_by_peer_node_id(uint64_t peer_node_id, Node_list& out);

    Snap_file_system_node* Internal_find_live_node_by_node_id(uint64_t node_id, int selector);
    [[nodiscard]] int Change_all_paths(const std::string& old_prefix, const std::string& new_prefix);
    [[nodiscard]] int Change_fs_paths(const std::string& old_prefix, const std::string& new_prefix);
    [[nodiscard]] int Append_journal(Sdr* record, int op, int flag);
    [[nodiscard]] int Clean_up();
    [[nodiscard]] int Read_journal(Snap_journal& journal);
    void Set_pragmas(bool synchronous_on, bool journal_off, int32_t cache_size);
    void Set_condition(int condition);
    void Record_counters();
    [[nodiscard]] int Read_counters(Snap_counters& totals);
    void Log_counters();
    [[nodiscard]] int Update_stop_time();
    [[nodiscard]] int Get_synchronization_point(std::string& uuid, uint64_t& point);
    [[nodiscard]] int Set_synchronization_point(const std::string& uuid, uint64_t point);
    [[nodiscard]] int Store_scan_value();
    uint64_t Raise_commit_versions(uint64_t value);
    Snap_file_system_node* New_absent_node();
    void Release_node(Snap_file_system_node* node);
    void Release_nodes(Node_list& nodes);
    [[nodiscard]] int Prune_journal(Snap_journal& journal);
    // The peer's journal through the callback, entry by entry, the writes in
    // commit groups of kReplayGroupEntries entries: 0, or the first
    // failure's code. With settled, an entry it finds settled from the
    // record's versions alone is not read whole nor handed to callback.
    static constexpr size_t kReplayGroupEntries = 1000;
    [[nodiscard]] int Replay_journal(Snap_journal& journal, Journal_replay_callback callback, void* context,
                                     Journal_settled_callback settled = nullptr);

    Snap_file_system_node* Wrap_found_record(Sdr record);
    Snap_file_system_node* Wrap_absent_record(Sdr record);
    Snap_file_system_node* Wrap_error_record(Sdr record);

    const std::string& Pair_name() const { return pair_name_; }
    uint32_t Outstanding() const { return outstanding_.load(); }
    uint64_t Last_commit_version() const { return last_commit_version_; }
    uint64_t Floor_commit_version() const { return floor_commit_version_; }
    uint64_t Max_peer_commit_version() const { return max_peer_commit_version_; }
    bool Opened() const { return opened_; }
    // The database object, none once closed (for the layers above and tests).
    SSDB* Database() const { return db_.get(); }

private:
    Snap_file_system_node* Find_by_locl_rec_id(uint64_t record_id, bool between_items);
    Snap_file_system_node* Find_by_path(const std::string& path, int (SSDB::*select)(const std::string&, Sdr&));
    // The versions of the record a journal entry names, by its record id or
    // else its peer's: 0 or kNoRecordNode, as Find_versions_by_locl_rec_id.
    [[nodiscard]] int Find_entry_versions(const Snap_journal_entry& entry, Sdr_versions& out);
    // The versions of a look-up's node, which is released: 0, or
    // kNoRecordNode when the look-up gave none.
    [[nodiscard]] int Take_versions(Snap_file_system_node* node, Sdr_versions& out);
    // The write of a commit: delete, update or insert by the record's state.
    [[nodiscard]] int Write_record(uint8_t previous_state, Sdr* record, bool mark_children);
    [[nodiscard]] int List_from(int rc, Sdr_list& found, Node_list& out, bool not_found_is_empty, const char* failure);
    std::shared_ptr<Sync_logger> Node_logger();

    std::unique_ptr<Sync_logger> logger_;
    std::unique_ptr<SSDB> db_;
    std::string pair_name_;
    // Nodes are wrapped and released on the session's several threads.
    std::atomic<uint32_t> outstanding_{0};
    uint64_t last_commit_version_ = 0;
    uint64_t floor_commit_version_ = 0;
    uint64_t max_peer_commit_version_ = 0;
    bool opened_ = false;
    bool remove_after_xfer_;
    std::shared_ptr<Sync_logger> node_logger_;

    friend class Snap_file_system_node;
};
