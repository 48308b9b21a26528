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
