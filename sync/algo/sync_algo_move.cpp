// The algorithm's reaction to a local move or rename: the record takes its
// new path and waits for the peer's answer to an update request, its
// children follow it, rescans and deferred checksums below it are queued
// again, an older file at the destination goes toward removal first, and an
// unknown node is created at the destination. Moves the algorithm made
// itself are not sent.
//
// The children's paths change only together with the moved record: in the
// same database transaction, after the record's commit succeeded, and never
// for an outcome that commits no new path for the record. A directory whose
// record kept its old path while its children moved (or the other way
// round) would be lost to both sides.
#include "candidates.h"
#include "os_file_system.h"
#include "snap_file_system.h"
#include "sync_algo.h"
#include "sync_algo_local_steps.h"

using namespace Algo_local;

namespace {

const char* const kMove = "Sync_algo::Process_locl_mv_node";

// The transaction that moved the record was rolled back, but the store keeps
// a record in a waiting state in memory, outside the transaction: the record
// as it was read goes back in, so the record and its children agree again.
void Restore_moved_record(Sync_algo& algo, const Sdr& as_read, uint8_t written_state) {
    Sdr restore(as_read);
    restore.changed_field = SDR_ALL_FIELDS;
    if (algo.Commit_record(written_state, &restore) != 0)
        SYNC_LOG(algo.Logger(), SYNC_LOG_ERROR) << kMove << ": Failed to restore record " << Record{&as_read};
}

}  // namespace

int Sync_algo::Process_locl_mv_node(Candidate_item* c, Algo_followup& f, Algo_followup& rf) {
    Sync_logger* log = Logger();
    Snap_file_system* snap = Snap();

    if (Take_own_move(c->path)) {
        SYNC_LOG(log, SYNC_LOG_TRACE) << kMove << ": MV notif'n matches previous META_REQ/MOVE action, discarding";
        f.action = SA_NOP;
        return 0;
    }
    Dispatch_state(log, Test_flags(), STEP_LOCL_MV_NODE, kMove);
    f.action = SA_NOP;
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kMove << ": Candidate = " << Candidate{c};

    // The source record.
    Snap_file_system_node* r = Candidate_record(*this, kMove, c);
    if (!r) return ALGO_ERR_MISMATCH;

    // An older file of another node at the destination goes first.
    rf.action = SA_NOP;
    Snap_file_system_node* d = snap->Find_live_node_by_path(c->dst_path);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kMove << ": ssfsn (path=" << c->dst_path << ") = " << Record{d};
    if (d && d->record_id != 0 && d->record_id != r->record_id && Replaces_older_record(*this, *d, c->nodeid)) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kMove
                                      << ": Found valid move destination record. Need to generate a delete event";
        Replace_older_record(*this, kMove, d, c, rf);
    }
    snap->Release_node(d);

    uint64_t parent = 0;
    if (c->path != "/" && !Get_recid_from_path(c->parent_path, parent)) {
        SYNC_LOG(log, SYNC_LOG_NORMAL) << kMove << ": Dropping move notification because "
                                       << "destination node's parent directory does not have"
                                       << " a DB entry. We'll subsequently catch up";
        snap->Release_node(r);
        return 0;
    }

    if (Check_filelock(c, FILELOCK_OP_LOCAL_CHANGE) != 0) {
        snap->Release_node(r);
        return ALGO_ERR_EXCLUDED;
    }

    if (r->state == SS_NIL) {
        // A node the snapshot does not know: a creation at the destination.
        const Sync_meta pending(c->ftype == FT_DIR ? FT_DIR : FT_FILE, parent, c->dst_path);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kMove << ": SS_NIL -> W_META_RESP_CR";
        r->Set_nodeid(c->nodeid);
        r->Set_peer_rid(0);
        Await_creation(*this, r, pending, c->seq_no);
        if (Commit_record(SS_NIL, r) != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kMove << ": Failed to commit record";
            f.action = SA_NOP;
            snap->Release_node(r);
            return ALGO_ERR_MISMATCH;
        }
        f.recid = r->record_id;
        f.peer_recid = 0;
        f.nodeid = r->nodeid;
        snap->Release_node(r);
        if (pending.type == FT_DIR && !c->from_scan && !Watch_service_changes()) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kMove << ": Requesting scan of newly created directory " << c->dst_path;
            f.rescan_paths.push_back(c->dst_path);
        }
        f.action = SA_PROCEED;
        f.old_meta = Sync_meta();
        f.new_meta = pending;
        f.msg_flag = SMSG_FLAG_CREATE;
        return 0;
    }

    if (r->nodeid == 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kMove << ": invalid record " << Record{r};
        snap->Release_node(r);
        return ALGO_ERR_INCONSISTENT;
    }

    const uint64_t record_id = r->record_id;
    const uint64_t peer_rid = r->peer_rid;
    const uint64_t node_id = r->nodeid;
    const bool deferred = r->deferred_csum;
    const Sync_meta old_meta = r->f_meta;
    const std::string& old_path = old_meta.path;
    // The record as stored, put back when its children cannot follow it.
    const Sdr as_read(*r);

    if (c->ftype == FT_DIR) {
        if (r->scn_required) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kMove << ": Add current dir (" << c->dst_path << ") for rescan";
            f.rescan_paths.push_back(c->dst_path);
            r->Set_flag(SDR_FLAG_SCN_REQUIRED, false);
        } else {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kMove << ": Checking if children of fs meta path (" << old_path << ") require a rescan";
            Node_list required;
            TV_IGNORE_RESULT(snap->Find_paths_matching_flag_under(SDR_FLAG_SCN_REQUIRED, old_path, required),
                             "a flag left as it was only makes the next scan look at the folder again; the store logs "
                             "its own failure");
            for (Snap_file_system_node* child : required) {
                const std::string moved = c->dst_path + child->f_meta.path.substr(old_path.size());
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kMove << ": Add child dir (" << moved << ") for rescan";
                f.rescan_paths.push_back(moved);
            }
            snap->Release_nodes(required);
        }
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kMove << ": Resetting SCAN REQD flag";
        TV_IGNORE_RESULT(
            snap->Mark_flag_under(Mark_flag_list{{SDR_FLAG_SCN_REQUIRED, false}}, old_path),
            "a flag left as it was only makes the next scan look at the folder again; the store logs its own failure");
        if (!Find_valid_deferred_cksum_children(old_path, c->dst_path, f.cooloff_children))
            SYNC_LOG(log, SYNC_LOG_ERROR) << kMove << ": Error checking children with deferred checksum";
    }

    OS_file_system_node* node = nullptr;
    if (c->ftype != FT_DIR && deferred) {
        const int rc = Find_cksum_OS_node(node_id, record_id, c->dst_path, node);
        if (rc != 0 && rc != ALGO_ERR_NOT_FOUND)
            SYNC_LOG(log, SYNC_LOG_ERROR) << kMove << ": Error finding deferred cksum node";
        if (rc != 0) node = nullptr;
    }

    Sync_meta new_meta(old_meta.type, parent, c->dst_path, Uint_to_string(c->mode), c->xattrs, c->uid, c->gid, c->mtime,
                       c->atime, c->ctime);

    if (old_meta.path != c->path)
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kMove << ": Record found by nodeid has fs meta path (" << old_meta.path
                                      << ") that differs from candidate's "
                                      << "source path (" << c->path << ")";
    if (old_meta.path == c->dst_path) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kMove << ": Record already has the move destination path (" << c->dst_path
                                      << ") in current and filesys meta. Ignoring.";
        if (c->from_scan) {
            r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);
            if (Commit_record(r->state, r) != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kMove << ": Failed to commit record";
        }
        if (node) Fs()->Release_node(node);
        snap->Release_node(r);
        return 0;
    }

    const uint8_t before = r->state;
    uint8_t after = before;
    bool update = true;
    bool unchanged_row = false;  // the new metadata is not committed
    bool resume_checksum = false;
    switch (before) {
    case W_META_RESP_CR:
    case W_META_RESP_CR_W_META_RESP_UP:
        after = W_META_RESP_CR_W_META_RESP_UP;
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kMove << ": On local move, " << State{before}
                                      << " -> W_META_RESP_CR_W_META_RESP_UP";
        break;
    case W_META_RESP_UP:
    case SS_SYNCD:
        after = W_META_RESP_UP;
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kMove << ": On local move, " << State{before} << " -> W_META_RESP_UP";
        break;
    case W_META_RESP_UP_W_CSUM:
    case W_CSUM:
        after = W_META_RESP_UP_W_CSUM;
        if (deferred && node) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kMove << ": Resuming deferred checksum. " << State{before} << " -> W_META_RESP_UP_W_CSUM";
            r->Set_p_content(Sync_content());
            r->Set_flag(SDR_FLAG_DEFERRED_CSUM, false);
            resume_checksum = true;
        } else {
            // Without the file at the destination the checksum stays
            // deferred until the node shows up again.
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kMove << ": " << State{before} << " -> W_META_RESP_UP_W_CSUM";
        }
        break;
    case W_META_RESP_UP_W_CONT_RESP:
    case W_CONT_RESP: after = W_META_RESP_UP_W_CONT_RESP; break;
    case W_META_RESP_UP_W_XFER_RES:
    case W_XFER_RES: after = W_META_RESP_UP_W_XFER_RES; break;
    case W_META_RESP_RM:
    case W_META_RESP_RM_W_CSUM:
    case W_META_RESP_RM_W_CONT_RESP:
    case W_META_RESP_RM_W_XFER_RES:
        update = false;
        unchanged_row = true;
        SYNC_LOG(log, SYNC_LOG_ERROR) << kMove << ": Unexpected move request for node in " << State{before};
        break;
    case SS_ERROR:
    case SS_CONFLICT:
    case SS_POTENTIAL_CONFLICT:
    case SS_HALF_CONFLICT:
        update = false;
        unchanged_row = true;
        SYNC_LOG(log, SYNC_LOG_ERROR) << kMove << ": db record in " << State{before};
        break;
    case W_META_RESP_CR_W_CONT_REQ:
    case W_CONT_REQ_W_CSUM:
    case W_CSUM_PEND_PEER_CONT_REQ:
    case W_CONT_REQ:
    case W_PEER_XFER:
    case SS_HALF_SYNCD:
        update = false;
        after = SS_POTENTIAL_CONFLICT;
        SYNC_LOG(log, SYNC_LOG_ERROR) << kMove << ": Potential conflict at " << State{before};
        break;
    default:
        update = false;
        after = SS_ERROR;
        SYNC_LOG(log, SYNC_LOG_ERROR) << kMove << ": Invalid state of record, " << static_cast<int>(before)
                                      << " at move notification. Setting it to ERROR";
        break;
    }

    if (unchanged_row) {
        // The record keeps the path it has stored: only the scan's
        // bookkeeping is committed, and its children stay where they are.
        if (c->from_scan) {
            r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);
            if (Commit_record(before, r) != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kMove << ": Failed to commit record";
        }
        if (node) Fs()->Release_node(node);
        snap->Release_node(r);
        return 0;
    }

    r->Set_f_meta(new_meta);
    Set_state(r, after);
    if (update) {
        r->Set_p_meta(new_meta);
        r->Set_meta_lastreq_no(c->seq_no);
        f.recid = record_id;
        f.peer_recid = peer_rid;
        f.old_meta = old_meta;
        f.new_meta = new_meta;
        f.msg_flag = SMSG_FLAG_UPDATE;
    }
    if (c->from_scan) r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);

    const bool children_follow = old_meta.type == FT_DIR && !old_path.empty();
    int rc = 0;
    if (!children_follow) {
        rc = Commit_record(before, r);
    } else {
        // The record and its children's paths in one transaction, the
        // children only once the record is written.
        SSDB* db = snap->Database();
        rc = db ? db->Begin_commit_group() : ALGO_ERR_MISMATCH;
        if (rc == 0) {
            rc = Commit_record(before, r);
            bool written = rc == 0;
            if (rc == 0) {
                rc = snap->Change_fs_paths(old_path, c->dst_path);
                if (rc != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kMove << ": Failed to modify children fs paths";
            }
            const int ended = db->End_commit_group(rc == 0);
            if (rc == 0 && ended != 0) rc = ended;
            if (rc != 0 && written) Restore_moved_record(*this, as_read, after);
        }
    }
    if (rc != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kMove << ": Failed to commit record";
        f.action = SA_NOP;
        if (node) Fs()->Release_node(node);
        snap->Release_node(r);
        return ALGO_ERR_MISMATCH;
    }
    if (update) {
        f.action = SA_PROCEED;
        if (resume_checksum) {
            f.action |= SA_COOLOFF;
            f.cooloff_element = node;
            node = nullptr;
        }
    }
    f.nodeid = node_id;
    if (node) Fs()->Release_node(node);
    snap->Release_node(r);
    return 0;
}
