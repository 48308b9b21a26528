// Two local changes without content: a synchronised node whose metadata
// alone changed (owner, times, mode, attributes) becomes a metadata update
// request to the peer, and a directory that could not be scanned is marked
// so that no later scan takes it as unchanged.
#include <string>

#include "candidates.h"
#include "snap_file_system.h"
#include "sync_algo.h"
#include "sync_algo_local_steps.h"

using namespace Algo_local;

namespace {

const char* const kMeta = "Sync_algo::Process_locl_metachange_node";
const char* const kScf = "Sync_algo::Process_locl_scf_node";

}  // namespace

// Handles only a record in SS_SYNCD: it stores the new metadata, moves the record to
// W_META_RESP_UP and fills f with the request for the peer. The caller has something to send only
// when f.action is SA_PROCEED; a return of 0 alone can also mean the candidate was ignored.
int Sync_algo::Process_locl_metachange_node(Candidate_item* c, Algo_followup& f) {
    Sync_logger* log = Logger();
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kMeta << ": Candidate = " << Candidate{c};
    Dispatch_state(log, Test_flags(), STEP_LOCL_METACHANGE_NODE, kMeta);
    // Set before the first early return, so that each exit before SA_PROCEED below leaves the
    // caller with no action and no node to cool off.
    f.action = SA_NOP;
    f.cooloff_element = nullptr;
    if (!c) return ALGO_ERR_INVALID;

    Snap_file_system_node* r = Snap()->Find_live_node_by_path(c->path);
    if (!r || r->state == SS_NIL) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kMeta << ": Can't find live node by path " << c->path;
        Snap()->Release_node(r);
        return ALGO_ERR_UNRESOLVED;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kMeta << ": ssfsn(path=" << c->path << ") = " << Record{r};

    // The scan that posted the candidate marked the record; whatever comes of
    // the candidate, the mark goes, or every later full scan would wait on it.
    auto clear_scan_mark = [&]() {
        // Does nothing for a candidate that came from a notice, or when the mark is already gone,
        // which saves a commit. A failed commit is only logged and does not change what the method
        // returns.
        if (!c->from_scan || !r->candidate_in_prog) return;
        r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);
        if (Commit_record(r->state, r) != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kMeta << ": Failed to commit record";
    };

    if (r->state != SS_SYNCD) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kMeta << ": Ignoring metachange for state " << State{r->state};
        clear_scan_mark();
        Snap()->Release_node(r);
        return 0;
    }

    // An empty parent path skips the lookup and leaves the parent id at 0; a parent path that is
    // given but has no record ends the candidate.
    uint64_t parent = 0;
    if (!c->parent_path.empty() && !Get_recid_from_path(c->parent_path, parent)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kMeta << ": Can't find parent recid by path " << c->parent_path;
        clear_scan_mark();
        Snap()->Release_node(r);
        return ALGO_ERR_UNRESOLVED;
    }

    const Sync_meta meta(c->ftype == FT_DIR ? FT_DIR : FT_FILE, parent, c->path, c->mode, c->xattrs, c->uid, c->gid,
                         c->mtime, c->atime, c->ctime);
    // The new metadata goes into f_meta and p_meta but not c_meta, so c_meta still holds the
    // earlier values that are reported as old_meta below.
    r->Set_f_meta(meta);
    r->Set_p_meta(meta);
    r->Set_meta_lastreq_no(c->seq_no);
    // Cleared directly rather than through clear_scan_mark, so that the flag, the metadata and the
    // new state go out in the single commit below.
    if (c->from_scan) r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);
    Set_state(r, W_META_RESP_UP);

    f.recid = r->record_id;
    f.peer_recid = r->peer_rid;
    f.old_meta = r->c_meta;
    f.old_cont = r->c_cont;
    f.old_xattrs = r->c_meta.xattrs;
    f.new_meta = r->p_meta;
    f.new_cont = r->p_cont;
    f.new_xattrs = r->p_meta.xattrs;
    f.nodeid = r->nodeid;
    f.action = SA_PROCEED;

    // Set_state has already changed r->state, so the state the record had before is passed as a
    // constant; the check above guarantees it was SS_SYNCD.
    const int rc = Snap()->Commit_node(SS_SYNCD, r, false);
    if (rc != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kMeta << ": Failed to commit record, error=" << rc;
        // The other fields of f stay filled after a failed commit; SA_NOP is what keeps the
        // request from being sent for a record that was not stored.
        f.action = SA_NOP;
    }
    Snap()->Release_node(r);
    return rc;
}

// Only the local record changes here: f.action stays SA_NOP on each path, so the peer is not told
// of the failed scan.
int Sync_algo::Process_locl_scf_node(Candidate_item* c, Algo_followup& f) {
    Sync_logger* log = Logger();
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kScf << ": Candidate = " << Candidate{c};
    Dispatch_state(log, Test_flags(), STEP_LOCL_SCF_NODE, kScf);
    f.action = SA_NOP;
    f.cooloff_element = nullptr;
    if (!c) return ALGO_ERR_INVALID;

    Snap_file_system_node* r = Snap()->Find_live_node_by_path(c->path);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kScf << ": ssfsn(path=" << c->path << ") = " << Record{r};
    // A missing record is no error here, unlike in Process_locl_metachange_node: with no live
    // directory there is nothing left to mark.
    if (!r || r->state == SS_NIL) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kScf << ": Ignoring scan-failed for deleted record";
        Snap()->Release_node(r);
        return 0;
    }
    if (r->f_meta.type != FT_DIR) {
        if (Sync_log_wanted(SYNC_LOG_ERROR)) {
            Sync_log_line line(log, SYNC_LOG_ERROR);
            Print_file_type(line.Stream() << kScf << ": Expected to see FT_DIR but fs meta shows ", r->f_meta.type)
                << ". Ignoring this candidate";
        }
        Snap()->Release_node(r);
        return 0;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kScf << ": Setting scan-required flag";
    // The state stays as it is. Process_locl_mv_node reads this flag too, and queues a rescan at
    // the new path when a marked directory is moved.
    r->Set_flag(SDR_FLAG_SCN_REQUIRED, true);
    if (Commit_record(r->state, r) != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kScf << ": Failed to commit record";
        f.action = SA_NOP;
        Snap()->Release_node(r);
        return ALGO_ERR_MISMATCH;
    }
    Snap()->Release_node(r);
    return 0;
}
