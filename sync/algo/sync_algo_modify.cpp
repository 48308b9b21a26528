// The algorithm's reaction to a local path whose content may have changed:
// by the record's state and what the file system shows now, nothing, a
// cool-off before the checksum, a deferred checksum, a conflict, an error
// shared with the peer, or the file sent again as a new one.
#include <sstream>

#include "candidates.h"
#include "os_file_system.h"
#include "snap_file_system.h"
#include "sync_algo.h"
#include "sync_algo_local_steps.h"

using namespace Algo_local;

namespace {

const char* const kModify = "Sync_algo::Process_locl_mod_node";

// The node of the path when it belongs to the candidate's node (or paths
// are trusted), else null (released).
OS_file_system_node* Matching_node(Sync_algo& algo, const std::string& path, uint64_t node_id, const char* what) {
    // The lookup gives a node that must be released: the caller does so for a returned node, and
    // this function for a rejected one. If the candidate names node 42 but the path now holds node
    // 57, the node is rejected unless paths are trusted.
    OS_file_system_node* node = algo.Find_os_node(path);
    SYNC_LOG(algo.Logger(), SYNC_LOG_DEBUG) << kModify << ": ofn(" << path << ") = " << Node_text{node};
    if (node && (node->id == node_id || algo.Trust_paths())) {
        SYNC_LOG(algo.Logger(), SYNC_LOG_DEBUG) << kModify << ": " << what;
        return node;
    }
    if (node) algo.Fs()->Release_node(node);
    return nullptr;
}

}  // namespace

// Works in three stages: a record in SS_NIL is announced as a creation, a record in error or in an
// overridable conflict is sent again as new, and the rest goes through the switch on its state. On
// success with SA_COOLOFF, f.cooloff_element carries a node that the caller then owns.
int Sync_algo::Process_locl_mod_node(Candidate_item* c, Algo_followup& f) {
    Sync_logger* log = Logger();
    Snap_file_system* snap = Snap();
    Dispatch_state(log, Test_flags(), STEP_LOCL_MOD_NODE, kModify);
    f.action = SA_NOP;
    f.cooloff_element = nullptr;
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kModify << ": Candidate = " << Candidate{c};

    Snap_file_system_node* r = Candidate_record(*this, kModify, c);
    if (!r) return ALGO_ERR_MISMATCH;

    if (Check_filelock(c, FILELOCK_OP_LOCAL_CHANGE) != 0) {
        snap->Release_node(r);
        return ALGO_ERR_EXCLUDED;
    }

    if (r->state == SS_NIL) {
        if (c->from_scan) {
            // The scan found a node whose own record is still SS_NIL, yet the path may already
            // have a live record. That one is reused, so the path does not end up with two
            // records.
            Snap_file_system_node* at_path = snap->Find_live_node_by_path(c->path);
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kModify << ": ssfsn (dstname)=" << Record{at_path};
            if (at_path && at_path->record_id != 0 && at_path->state != SS_NIL) {
                snap->Release_node(r);
                return Reuse_embryonic_record(c, at_path);
            }
            snap->Release_node(at_path);
        }
        // A notice that comes after its node is gone again names nothing to
        // announce (see Process_locl_new_node).
        if (!c->from_scan && Gone_since_notice(c)) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kModify << ": " << c->path << " is gone, dropping its notice";
            snap->Release_node(r);
            return 0;
        }
        uint64_t parent = 0;
        if (c->path != "/" && !Get_recid_from_path(c->parent_path, parent)) {
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << kModify << ": Failed to find parent record in DB node=" << c->path << " parent=" << c->parent_path;
            snap->Release_node(r);
            return ALGO_ERR_INCONSISTENT;
        }
        // The filter is asked only for notices. It gets a stat built from the candidate's type and
        // time, not one read from disk. An excluded path is a normal outcome and returns 0, while
        // another failure is passed on as ALGO_ERR_INCONSISTENT.
        if (!c->from_scan) {
            tv_stat st{};
            st.type = c->ftype == FT_DIR ? TV_FILE_TYPE_DIR : TV_FILE_TYPE_REG;
            st.mod_time = c->mtime;
            const int rc = Filter_check_path(c->path, &st);
            if (rc == ALGO_ERR_EXCLUDED) {
                snap->Release_node(r);
                return 0;
            }
            if (rc != 0) {
                snap->Release_node(r);
                return ALGO_ERR_INCONSISTENT;
            }
        }
        // Whatever the candidate's type: a modification is of a file.
        const Sync_meta pending(FT_FILE, parent, c->path);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kModify << ": SS_NIL -> W_META_RESP_CR";
        r->Set_nodeid(c->nodeid);
        // The peer has no record for this file yet, so both the record and the request below carry
        // 0 as its id.
        r->Set_peer_rid(0);
        Await_creation(*this, r, pending, c->seq_no);
        if (c->from_scan) r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);
        // The first argument is the state before the change, here SS_NIL, since the record has
        // already been set up to wait for the creation.
        if (Commit_record(SS_NIL, r) != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kModify << ": Failed to commit record";
            snap->Release_node(r);
            return ALGO_ERR_MISMATCH;
        }
        // Copied before the release, because r must not be read afterwards.
        f.recid = r->record_id;
        f.peer_recid = 0;
        f.nodeid = r->nodeid;
        snap->Release_node(r);
        f.action = SA_PROCEED;
        f.old_meta = Sync_meta();
        f.new_meta = pending;
        return 0;
    }

    if (!Known_state(r->state)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kModify << ": Unsupported snapshot state " << static_cast<int>(r->state)
                                      << ", dropping candidate " << Candidate{c} << ". We should get a "
                                      << "C_CREATE for this later";
        snap->Release_node(r);
        return 0;
    }

    OS_file_system_node* node = nullptr;
    // The path kept in the record is tried first and the candidate's path second, so a file whose
    // record and candidate disagree on the path can still be found under either.
    if (!r->f_meta.path.empty())
        node = Matching_node(*this, r->f_meta.path, c->nodeid, "Matching ofn from meta filesys path");
    if (!node) node = Matching_node(*this, c->path, c->nodeid, "Matching ofn candidate path");
    if (!node) SYNC_LOG(log, SYNC_LOG_DEBUG) << kModify << ": Have not found a matching ofn";
    // An absent path is treated as no node at all, so the code below needs to test only for null.
    if (node && node->type == FT_ABSENT) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kModify << ": Not using matching ofn since path is absent";
        Fs()->Release_node(node);
        node = nullptr;
    }

    // Kept because Set_state overwrites r->state, while the switch, the logs and the commit need
    // the state on entry.
    const uint8_t entry = r->state;
    // A record in SS_ERROR is sent again whenever a regular file is found. One in SS_CONFLICT
    // needs, besides the file, one-way operation and overwrite policy 0; otherwise it falls
    // through to the switch and keeps its state.
    const bool resend =
        node && node->type == FT_FILE &&
        (entry == SS_ERROR || (entry == SS_CONFLICT && !Bidi() && Overwrite_policy() == 0 /* always */));
    if (resend) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kModify << ": Using ofn = " << Node_text{node};
        f.action = SA_PROCEED;
        f.old_meta = Sync_meta();
        uint64_t parent = 0;
        if (c->path != "/" && !Get_recid_from_path(c->parent_path, parent)) {
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << kModify << ": Failed to find parent record in DB node=" << c->path << " parent=" << c->parent_path;
            f.action = SA_NOP;
            snap->Release_node(r);
            Fs()->Release_node(node);
            return ALGO_ERR_INCONSISTENT;
        }
        // The resend is a fresh creation: the peer's record and node ids are dropped, and the node
        // id comes from the candidate, which may differ from the recorded one.
        f.recid = r->record_id;
        f.peer_recid = 0;
        f.nodeid = c->nodeid;
        r->Set_nodeid(c->nodeid);
        r->Set_peer_rid(0);
        r->Set_peer_nodeid(0);
        if (entry == SS_ERROR)
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kModify << ": Recovering " << Node_text{node} << " SS_ERROR -> W_META_RESP_CR";
        else
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kModify << ": Forcing always " << Node_text{node} << " SS_CONFLICT -> W_META_RESP_CR";
        const Sync_meta pending(FT_FILE, parent, c->path);
        Await_creation(*this, r, pending, c->seq_no);
        if (c->from_scan) r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);
        if (Commit_record(entry, r) != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kModify << ": Failed to commit record";
            f.action = SA_NOP;
            snap->Release_node(r);
            Fs()->Release_node(node);
            return ALGO_ERR_MISMATCH;
        }
        f.new_meta = pending;
        snap->Release_node(r);
        Fs()->Release_node(node);
        return 0;
    }

    // What the scan saw differ may be only the nanoseconds the record kept.
    const bool unseen = node && Changed_since_recorded(r->f_cont, *node);
    if (node) r->Set_f_content(Node_content(*node));
    const uint64_t os_size = node ? node->size : 0;
    const int64_t os_mtime = node ? node->mtime : 0;
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kModify << ":  osSZ = " << os_size << " osMT = " << os_mtime
                                  << " currentSZ = " << r->c_cont.size << " currentMT = " << r->c_cont.mtime;
    // Either difference is enough. A file that is back to what c_cont holds, but differs from what
    // f_cont held, still counts as changed and gets a new checksum.
    const bool changed = node && (Changed_since_recorded(r->c_cont, *node) || unseen);
    // Tells whether the node now belongs to f.cooloff_element; if not, it is released at the end.
    bool handed_over = false;

    switch (entry) {
    case W_META_RESP_UP:
    case SS_SYNCD: {
        // A metadata answer still awaited must not be forgotten: SS_SYNCD becomes W_CSUM, but
        // W_META_RESP_UP becomes W_META_RESP_UP_W_CSUM, which waits for both.
        const uint8_t checksum_wait = entry == SS_SYNCD ? W_CSUM : W_META_RESP_UP_W_CSUM;
        if (node && !changed) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kModify << ": No change observed" << State{entry} << " -> " << State{entry};
        } else if (node) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kModify << ": Change seen since last snapshot " << State{entry} << " -> " << State{checksum_wait};
            Set_state(r, checksum_wait);
            // The content seen now is stored as pending, and the record id ties the node to its
            // record for the checksum that follows the cool-off.
            r->Set_p_content(Node_content(*node));
            node->record_id = r->record_id;
            f.action = SA_COOLOFF;
            f.cooloff_element = node;
            handed_over = true;
        } else if (r->f_meta.type == FT_FILE && Continuous()) {
            // The file may come back under this or another name: the
            // checksum waits for it.
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kModify << ": " << State{entry} << " -> " << State{checksum_wait} << ", but defer checksum";
            // No action is set, so nothing is queued now. When the file turns up at a move's
            // destination, Process_locl_mv_node clears the flag and hands the node to the
            // cool-off.
            Set_state(r, checksum_wait);
            r->Set_flag(SDR_FLAG_DEFERRED_CSUM, true);
        } else if (r->f_meta.type == FT_FILE) {
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << kModify << ": Path not found, " << State{entry} << " -> SS_ERROR. Request peer to set ERROR"
                << (entry == SS_SYNCD ? " " : "");
            // Without continuous operation the missing file is not waited for: the record goes to
            // SS_ERROR, and the peer's record id goes along so that it can mark its side too.
            Set_state(r, SS_ERROR);
            f.action = SA_CANCEL;
            f.msg_flag = SMSG_FLAG_ERROR;
            f.recid = r->record_id;
            f.peer_recid = r->peer_rid;
        }
        break;
    }
    // The record was on its way to removal, so a change to its content contradicts that. The
    // conflict is recorded locally and f.action stays SA_NOP.
    case W_META_RESP_RM:
    case W_META_RESP_RM_W_CSUM:
    case W_META_RESP_RM_W_CONT_RESP:
    case W_META_RESP_RM_W_XFER_RES:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kModify << ": Unexpected MODIFY event for deleted node" << State{entry}
                                      << " -> SS_CONFLICT";
        Set_state(r, SS_CONFLICT);
        break;
    case W_CONT_REQ:
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kModify << ": Already processed a META REQ CR. W_CONT_REQ -> W_CONT_REQ 2";
        break;
    case W_PEER_XFER:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kModify << ": Unexpected MODIFY event when waiting for file to arrive. "
                                      << State{entry} << " -> SS_POTENTIAL_CONFLICT";
        Set_state(r, SS_POTENTIAL_CONFLICT);
        break;
    // Reached by SS_ERROR and SS_CONFLICT only when the resend above did not apply, for instance
    // because no regular file was found.
    case SS_ERROR:
    case SS_CONFLICT:
    case SS_POTENTIAL_CONFLICT:
    case SS_HALF_CONFLICT:
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kModify << ": " << State{entry} << " -> " << State{entry} << ", New_chg flag";
        break;
    default: SYNC_LOG(log, SYNC_LOG_DEBUG) << kModify << ": " << State{entry} << " -> " << State{entry}; break;
    }

    // Cleared in the same commit as the outcome, also when the state did not change, so the scan's
    // mark does not outlive the candidate.
    if (c->from_scan) r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);
    const int rc = Commit_record(entry, r);
    // A checksum must not start for a state that was not stored. The node is taken back from f
    // before it is released below, or the caller would hold a pointer to a released node.
    if (rc != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kModify << ": Failed to commit record";
        f.action = SA_NOP;
        f.cooloff_element = nullptr;
        handed_over = false;
    }
    if (!handed_over && node) Fs()->Release_node(node);
    snap->Release_node(r);
    return rc;
}
