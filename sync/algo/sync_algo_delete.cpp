// The algorithm's reaction to a local path that disappeared: the record and
// everything under it wait for the peer's answer to a removal request;
// records in error or conflict leave the snapshot; deletions the algorithm
// made itself, every deletion while the pair's mount signature is gone, and
// every deletion once the local folder is not the synced one, are not sent.
#include "candidates.h"
#include "os_file_system.h"
#include "snap_file_system.h"
#include "sync_algo.h"
#include "sync_algo_local_steps.h"

using namespace Algo_local;

namespace {

const char* const kDelete = "Sync_algo::Process_locl_del_node";

}  // namespace

int Sync_algo::Process_locl_del_node(Candidate_item* c, Algo_followup& f) {
    Sync_logger* log = Logger();
    Snap_file_system* snap = Snap();

    if (Take_own_removal(c->path)) {
        SYNC_LOG(log, SYNC_LOG_NORMAL) << kDelete << ": RM notif'n matches previous META_REQ/REMOVE action, discarding";
        f.action = SA_NOP;
        return 0;
    }
    // A folder whose mount is gone looks empty: none of its "deletions" may
    // reach the peer.
    if (Fs() && Fs()->Mount_signature_missing()) {
        SYNC_LOG(log, SYNC_LOG_NORMAL) << kDelete << ": Not deleting not visited file " << c->path
                                       << " due to missing mount signature";
        SYNC_LOG(log, SYNC_LOG_ERROR) << kDelete << ": Stopping mirra due to missing signature file";
        f.action = SA_CANCEL;
        return ALGO_ERR_FILE_MISSING;
    }
    if (!Root_in_place(kDelete)) {
        f.action = SA_CANCEL;
        return ALGO_ERR_FILE_MISSING;
    }
    if (Remove_after_xfer() && c->ftype != FT_DIR) {
        SYNC_LOG(log, SYNC_LOG_TRACE) << kDelete << ": file delete notification, discarding";
        f.action = SA_NOP;
        return 0;
    }

    Dispatch_state(log, Test_flags(), STEP_LOCL_DEL_NODE, kDelete);
    f.action = SA_NOP;
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kDelete << ": Candidate = " << Candidate{c};

    Snap_file_system_node* r = nullptr;
    if (c->from_scan) {
        r = snap->Find_node_by_locl_rec_id(c->recid);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kDelete << ": ssfsn(rid=" << c->recid << ") = " << Record{r};
        if (r && r->tobe_deleted) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kDelete << ": Releasing record marked for deletion";
            snap->Release_node(r);
            return 0;
        }
        // Between the scan and now the record took another node that stands
        // at the path (the peer's create of the same name): the node the
        // scan missed is no longer this record's, and its removal would
        // take the new one.
        if (r && r->nodeid != 0 && r->nodeid != c->nodeid && Still_present(c->path)) {
            SYNC_LOG(log, SYNC_LOG_NORMAL) << kDelete << ": " << c->path << " holds node " << r->nodeid
                                           << " now, not the removed " << c->nodeid << "; no removal";
            snap->Release_node(r);
            return 0;
        }
    } else {
        r = snap->Find_live_node_by_path(c->path);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kDelete << ": ssfsn(path=" << c->path << ") = " << Record{r};
    }
    if (!r || r->nodeid == 0) {
        if (Sync_log_wanted(SYNC_LOG_DEBUG)) {
            Sync_log_line line(log, SYNC_LOG_DEBUG);
            line.Stream() << kDelete << ": Dropping delete notification as we don't have a valid DB record, ";
            if (r)
                Sdr_dump(line.Stream(), *r);
            else
                line.Stream() << "ssfsn = NULL";
        }
        snap->Release_node(r);
        return 0;
    }

    if (Check_filelock(c, FILELOCK_OP_LOCAL_CHANGE) != 0) {
        snap->Release_node(r);
        return ALGO_ERR_EXCLUDED;
    }

    const uint64_t record_id = r->record_id;
    const uint64_t peer_rid = r->peer_rid;
    const uint8_t before = r->state;
    Sync_meta old_meta = r->f_meta;
    old_meta.mtime = r->f_cont.mtime;

    // Marks every record below the path for deletion and clears their
    // deferred checksums; a failure is logged and the removal goes on.
    auto mark_children = [&](const char* failure) {
        const Mark_flag_list flags{{SDR_FLAG_TOBE_DELETED, true}, {SDR_FLAG_DEFERRED_CSUM, false}};
        if (snap->Mark_flag_under(flags, c->path) != 0)
            SYNC_LOG(log, SYNC_LOG_ERROR) << kDelete << ": " << failure << " and to reset def cksum flag on children";
    };
    auto log_marking = [&](uint8_t after) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kDelete << ": db record in " << State{before}
                                      << ", setting children records' to-be-del flag and resetting children "
                                         "records' deferred cksum flag";
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kDelete << ": " << State{before} << " -> " << State{after};
    };

    uint8_t after = before;
    switch (before) {
    case W_META_RESP_CR:
    case W_META_RESP_UP:
    case W_META_RESP_CR_W_META_RESP_UP:
    case SS_SYNCD:
        after = W_META_RESP_RM;
        log_marking(after);
        mark_children("Failed to mark del on children records");
        break;
    case W_META_RESP_UP_W_CSUM:
    case W_CSUM:
        if (r->deferred_csum) {
            after = W_META_RESP_RM;
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kDelete << ": Remove got for a deferred checksum record"
                << ". Clear defer cksum state and send remove req" << State{before} << " -> W_META_RESP_RM";
            r->Set_flag(SDR_FLAG_DEFERRED_CSUM, false);
        } else {
            after = W_META_RESP_RM_W_CSUM;
            log_marking(after);
            mark_children("Failed to set del flag on children");
        }
        break;
    case W_META_RESP_UP_W_CONT_RESP:
    case W_CONT_RESP:
        after = W_META_RESP_RM_W_CONT_RESP;
        log_marking(after);
        mark_children("Failed to mark del on children records");
        break;
    case W_META_RESP_UP_W_XFER_RES:
    case W_XFER_RES:
        after = W_META_RESP_RM_W_XFER_RES;
        log_marking(after);
        mark_children("Failed to mark del on children records");
        break;
    case W_META_RESP_RM:
    case W_META_RESP_RM_W_CSUM:
    case W_META_RESP_RM_W_CONT_RESP:
    case W_META_RESP_RM_W_XFER_RES:
        after = SS_CONFLICT;
        SYNC_LOG(log, SYNC_LOG_ERROR) << kDelete << ": db record in " << State{before} << " marking CONFLICT";
        break;
    case W_META_RESP_CR_W_CONT_REQ:
    case W_CONT_REQ_W_CSUM:
    case W_CSUM_PEND_PEER_CONT_REQ:
    case W_CONT_REQ:
    case W_PEER_XFER:
    case SS_HALF_SYNCD:
        after = SS_POTENTIAL_CONFLICT;
        SYNC_LOG(log, SYNC_LOG_ERROR) << kDelete << ": db record in " << State{before} << " marking POTENTIAL CONFLICT";
        break;
    case SS_ERROR:
    case SS_CONFLICT:
    case SS_POTENTIAL_CONFLICT:
    case SS_HALF_CONFLICT: {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kDelete << ": local file deleted, removing " << State{before}
                                      << " problem record from ssdb";
        const int rc = Delete_record(r);
        snap->Release_node(r);
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kDelete << ": Delete problem db record failed";
            return rc;
        }
        return 0;
    }
    default: {
        // SS_NIL or a value no handler writes: only the scan's bookkeeping.
        SYNC_LOG(log, SYNC_LOG_ERROR) << kDelete << ": ignoring db record in " << State{before};
        if (c->from_scan) {
            r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);
            if (Commit_record(r->state, r) != 0)
                SYNC_LOG(log, SYNC_LOG_ERROR) << kDelete << ": Failed to commit record";
        }
        snap->Release_node(r);
        return 0;
    }
    }

    Set_state(r, after);
    const bool sends = after != SS_CONFLICT && after != SS_POTENTIAL_CONFLICT;
    if (before == W_CSUM_PEND_PEER_CONT_REQ) {
        // The peer's pending content request is dropped with the file.
        r->Set_pcr_reqno(0);
        r->Set_pp_content(Sync_content());
        r->Set_pending_xattrs(Xattrs_ref());
    } else {
        f.old_meta = old_meta;
        f.new_meta = Sync_meta();
        r->Set_meta_lastreq_no(c->seq_no);
        r->Set_p_meta(Sync_meta());
    }
    r->Set_flag(SDR_FLAG_TOBE_DELETED, true);
    r->Set_f_content(Sync_content());
    r->Set_f_meta(Sync_meta());
    f.recid = record_id;
    f.peer_recid = peer_rid;
    if (c->from_scan) r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);
    if (Commit_record(before, r) != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kDelete << ": Failed to commit record";
        f.action = SA_NOP;
        snap->Release_node(r);
        return ALGO_ERR_MISMATCH;
    }
    if (sends) f.action = SA_PROCEED;
    snap->Release_node(r);
    return 0;
}
