// A sync algorithm on a fresh temporary pair for tests: a local folder, a
// snapshot database on disk, the local file system over the real file
// provider, and a stand-in session that answers parameters and records the
// algorithm's file results. Candidates are made from lstat as a change
// monitor reports them and run through the handler of their change type
// under the algorithm's lock. While it lives the harness collects the
// engine's log lines (debug included) for Log(); a test reads them there
// rather than with a LogCapture of its own.
//
// Parameters are "name=value" texts over the session defaults. Besides the
// session's own names these are read:
//   continuous, no_scan_dir_rename, scan_file_rename, assume_no_mods,
//   delete_delay, overwritemethod (always/never/older/other),
//   keepdirlocal (relative to the pair root), exclude_dirs_older_than
//   (seconds), preserve_acls / preserve_xattrs (mode names),
//   mount_signature (relative to the pair root), exclude / include (one
//   filter rule each, in order);
//   instance.<name>: the engine instance's cooloff, cooloff_max, db_sync_on,
//   db_journal_off, servermode, dbglevel, testflags (hex);
//   harness.log=0 (no log capture, engine logging off), harness.watch_service=1,
//   harness.monitor_no_scan=1, harness.initiator=0, harness.resume_suffix,
//   harness.partial_suffix (the configuration's suffixes),
//   harness.filelock_restriction (0 none, 1 write, 2 all; set: locks
//   enabled), harness.lock_identity, harness.lock_kind (1 node, 2 bearer).
//
// Thread rule: one thread uses a harness; Run takes the algorithm's lock.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "candidates.h"
#include "os_file_system.h"
#include "sync_algo.h"
#include "sync_session_base.h"

class LogCapture;
class TempDir;
class Transfer_item;
struct raza_ctx;
struct tv_list;

namespace Tavela {
namespace Testing {

// A session as the algorithm sees it: parameters by name and the result
// reports, which it keeps.
class Stand_in_session : public Sync_session_base, public Sync_result_sink {
public:
    struct Result {
        std::string path;
        std::string state;
        std::string message;
        std::string kind;  // "dir" or "file"
        std::string checksum;
        int32_t code = 0;
        uint64_t nodeid = 0;
        uint64_t size = 0;
        uint64_t mtime = 0;
        int32_t direction = 0;
        std::string pair_id, session_id, pair_name;
    };

    ~Stand_in_session() override;

    Sync_stats_base* Stats() override { return nullptr; }
    std::string Get_param(const std::string& name) override;
    // Keeps the items (in order) instead of queueing them.
    int Handle_peer_update_items(std::list<Update_item*>& items) override;
    void Count_sync_result(int32_t code, uint64_t size) override;
    void Update_transfer_counters(int32_t event, File_report_data* report) override;

    std::map<std::string, std::string> params;
    std::vector<Result> results;
    // (code, size) of every counted result.
    std::vector<std::pair<int32_t, uint64_t>> counted;
    std::list<Update_item*> peer_items;
    // The checksum processor's file reports (start and end of a checksum).
    struct Checksum_report {
        int32_t event = 0;
        std::string path, checksum, result;
        uint64_t nodeid = 0;
    };
    std::vector<Checksum_report> checksum_reports;
    // --- peer items: the path reports of the algorithm (an admitted
    // candidate), in order ---
    struct Path_report {
        int32_t event = 0;
        std::string change, path, type;
        uint64_t nodeid = 0, size = 0, mtime = 0;
    };
    std::vector<Path_report> path_reports;
};

class Algo_harness {
public:
    explicit Algo_harness(const std::vector<std::string>& params = {});
    ~Algo_harness();
    Algo_harness(const Algo_harness&) = delete;
    Algo_harness& operator=(const Algo_harness&) = delete;

    Sync_algo& Algo() { return *algo_; }
    // The pair's local folder (absolute, no trailing "/").
    std::string Local_dir() const { return local_dir_; }
    // A new candidate (the caller owns it): filled from an lstat of the local
    // path (for a move, of the destination when the source is gone); for a
    // path that is gone, zero node id and times and the type of its live
    // record. from_scan clear, the next seq_no.
    Candidate_item* Candidate(uint32_t change, const std::string& path, const std::string& dst = "");
    // The change type's handler under the algorithm's lock; deletes the
    // candidate.
    int Run(Candidate_item* candidate, Algo_followup& f, Algo_followup& r);
    // Commits an SS_SYNCD record of the local path with a peer id, its size
    // and mtime (and the checksum given) as current and file-system content;
    // its parent's record must exist (a missing root
    // record counts as id 0). 0 or the store's
    // code.
    int Make_synced(const std::string& path, const std::string& checksum = "");
    // The state of the path's live record, -1 without one.
    int State(const std::string& path);
    // The file-system attribute text of the path's live record.
    std::string Attrs(const std::string& path);
    // Every log line since the harness started.
    std::string Log();

    // --- more for tests ---
    Stand_in_session& Session() { return session_; }
    Snap_file_system& Snap() { return *algo_->Snap(); }
    OS_file_system& Fs() { return *fs_; }
    // The folder holding the local folder, the database and the keep folder.
    std::string Pair_root() const;
    // The snapshot database file.
    std::string Db_file() const;
    // The live record of a path (null for none); give it back with
    // Snap().Release_node.
    Snap_file_system_node* Record(const std::string& path);
    // Writes a file (making no folders) or makes a folder under the local
    // folder.
    void Write(const std::string& path, const std::string& data = "x");
    void Mkdir(const std::string& path, mode_t mode = 0755);
    // Releases the nodes a followup hands on.
    void Release(Algo_followup& f);
    // Closes the algorithm and builds and initialises a new one on the same
    // pair and settings, as a new session would: 0 or the first failure.
    int Reopen();
    // The next peer record id Make_synced gives.
    uint64_t Next_peer_id() const { return next_peer_id_; }

    // --- checksums ---
    // The checksum text a real checksum processor computes for the local
    // path ("/a/b") with the checksum setting (as the session's "checksum"
    // parameter); empty when the file cannot be read. The engine-wide
    // checksum-off switch is left as it was.
    std::string Checksum(const std::string& path, const std::string& spec);

    // --- peer items ---
    // Messages of the peer as its link hands them to the Consumer (place
    // EVI_INQ), one built per call; the caller owns each until Run_peer or
    // Run_transfer takes it. Ids are as this side reads them: recid names
    // this side's record, peer_recid the peer's.
    struct Ids {
        uint64_t recid = 0;
        uint64_t peer_recid = 0;
        uint64_t cv = 0;   // this side's commit version as the peer saw it
        uint64_t pcv = 0;  // the peer's commit version
        uint64_t rq_no = 1;
    };
    // The ids a peer that knows the path's live record sends: its record
    // id, peer id and commit version, pcv one above the record's; all 0
    // without a record.
    Ids Ids_of(const std::string& path);
    // The metadata of a path as a peer describes it: the type, the parent's
    // record id (0 without one), and mode, owner and times of the local
    // node when one exists.
    Sync_meta Meta(const std::string& path, int32_t type = FT_FILE);
    // A local file's content as the peer would announce it: size, checksum
    // (given), mtime; timestamp 0. Zero size and mtime when it is absent.
    Sync_content Content(const std::string& path, const std::string& checksum = "");
    // Metadata request of a flag (SMSG_FLAG_CREATE, _UPDATE, _REMOVE, ...):
    // before and after the change, the change's sequence number.
    Meta_req_update_item* Meta_req(int32_t flag, const Ids& ids, const Sync_meta& before, const Sync_meta& after,
                                   uint64_t mrs = 1);
    // Content request: the content both sides agreed on as the peer holds
    // it, the peer's new content, its node id and attributes.
    Cont_req_update_item* Cont_req(const Ids& ids, const Sync_content& peercurr, const Sync_content& peerpend,
                                   uint64_t peer_nodeid = 0, const Xattrs_ref& xattrs = Xattrs_ref());
    // Cancel request (flag SMSG_FLAG_ERROR unless given).
    Cancel_req_update_item* Cancel_req(const Ids& ids, int32_t flag = SMSG_FLAG_ERROR);
    Meta_resp_update_item* Meta_resp(int32_t flag, const Ids& ids, const Sync_meta& new_meta, uint64_t mrs = 1);
    // Content response; deduped: the peer produced the content itself.
    Cont_resp_update_item* Cont_resp(int32_t flag, const Ids& ids, bool deduped = false);
    // Transfer result with the transfer's error code and detail.
    Result_update_item* Result(int32_t flag, const Ids& ids, uint32_t error_code = 0, uint32_t error_detail = 0);
    // A transfer into this side: recid is this side's record, peer_recid the
    // sender's; dest_path the algorithm path; cache_path the received file.
    Transfer_item* Transfer(uint64_t recid, uint64_t peer_recid, const std::string& dest_path,
                            const std::string& cache_path = "", uint32_t error_code = 0, uint32_t error_detail = 0,
                            uint64_t rq_no = 1);
    // The handler the Consumer picks for the item's type and flag, under
    // the algorithm's lock; deletes the item. ALGO_ERR_INVALID for an item
    // no handler takes.
    int Run_peer(Update_item* item, Algo_followup& f);
    int Run_transfer(Transfer_item* item, Algo_followup& f);
    // Seeds a record state: edit changes the path's live record, which is
    // then committed with the state it had (a record that leaves the
    // settled states stays in the store's memory as pending ones do).
    // 0, ALGO_ERR_NOT_FOUND without a record, or the store's code.
    int Edit(const std::string& path, const std::function<void(Sdr&)>& edit);
    // The record of an id (null for none); give it back with
    // Snap().Release_node.
    Snap_file_system_node* Record_by_id(uint64_t recid);

private:
    void Restart_log();

    std::unique_ptr<TempDir> base_;
    std::string local_dir_, db_dir_;
    raza_ctx* ctx_ = nullptr;
    tv_list* filters_ = nullptr;
    Stand_in_session session_;
    std::unique_ptr<OS_file_system> fs_;
    Sync_algo_setup setup_;
    std::unique_ptr<Sync_algo> algo_;
    std::unique_ptr<LogCapture> capture_;
    std::string log_;
    bool logging_ = true;
    int32_t saved_debug_level_ = 0;
    uint32_t next_seq_ = 1;
    uint64_t next_peer_id_ = 1000;
};

}  // namespace Testing
}  // namespace Tavela
