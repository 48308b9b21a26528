// The peer's request to remove a node both sides know: the local node goes
// (into the keep folder when one is set) only when it is the node the record
// knows and nothing changed here since the last synchronisation; otherwise
// the answer is a conflict, a potential conflict or an error, and the record
// stays, marked for deletion.
#include <deque>
#include <sstream>

#include "sync_algo.h"
#include "sync_algo_local_steps.h"
#include "sync_paths.h"
#include "update_items.h"

using Algo_local::Node_text;
using Algo_local::Record;
using Algo_local::State;

namespace {

const char* const kRemove = "Sync_algo::Process_peer_req_meta_rm";

std::string Meta_text(const Sync_meta& meta) {
    std::ostringstream out;
    Print_meta(out, meta);
    return out.str();
}

}  // namespace

// A marked record is invisible to the scan's look-ups, so the node left in
// place is a new node to the scan: a scan that reaches it after this offers
// it to the peer. Whether this session's scans still reach it would depend
// on how the scan and the peer's request interleave; the rescan of its
// directory makes it this session in every order (a full scan still to
// come covers it and drops the rescan).
void Sync_algo::Rescan_kept_node(const std::string& path, uint64_t parent_nodeid, Algo_followup& f) {
    const std::string dir = Get_parent_path(path);
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kRemove << ": Requesting scan of " << dir << " for kept node " << path;
    f.rescan_paths.push_back(dir);
    f.nodeid = parent_nodeid;
}

// The peer no longer holds the folder (removed or moved away) and this side
// keeps it: its synchronised records below say both sides hold what they
// hold here, which is no longer so. Taken out of the synchronised state they
// go at the next clean-up, and what stays here is offered to the peer again
// as new, the unchanged entries with the changed ones, so that the folder
// comes back whole. Below a folder the session's settings keep in place
// (removals left out), whose record is marked and whose parent is scanned
// again at once, they are marked the same way instead: invisible to that
// scan, they are new to it with the folder, which goes back whole in this
// session (left in conflict they would stay known to the scan and come only
// after the next clean-up, a session after their folder). Records waiting
// for a step of this session are left to it.
void Sync_algo::Offer_again_below(uint64_t dir_recid, Offer_below how) {
    std::deque<uint64_t> queue{dir_recid};
    while (!queue.empty()) {
        const uint64_t id = queue.front();
        queue.pop_front();
        Node_list children;
        if (snap_->Find_children(id, children) != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kRemove << ": Failed to read children of recid=" << id;
            snap_->Release_nodes(children);
            return;
        }
        for (Snap_file_system_node* child : children) {
            if (child->c_meta.type == FT_DIR) queue.push_back(child->record_id);
            if (child->state == SS_SYNCD && !child->tobe_deleted) {
                if (how == Offer_below::With_kept_folder) {
                    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                        << kRemove << ": Offering again " << child->c_meta.path << " with its kept folder";
                    child->Set_flag(SDR_FLAG_TOBE_DELETED, true);
                } else {
                    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                        << kRemove << ": Offering again " << child->c_meta.path << " SS_SYNCD -> SS_CONFLICT";
                    child->Set_state(SS_CONFLICT);
                }
                if (Commit_record(SS_SYNCD, child) != 0)
                    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kRemove << ": Failed to commit record";
            }
        }
        snap_->Release_nodes(children);
    }
}

int Sync_algo::Process_peer_req_meta_rm(Meta_req_update_item* item, Algo_followup& f) {
    Sync_logger* log = logger_.get();
    Dispatch_state(log, testflags_, STEP_PEER_REQ_META_RM, kRemove);
    if (const int rc = Peer_meta_entry(kRemove, item, f)) return rc;
    // Unanswered: the session ends, and the peer asks again in the next.
    if (!Root_in_place(kRemove)) {
        f.action = SA_NOP;
        return ALGO_ERR_FILE_MISSING;
    }
    int found = 0;
    Snap_file_system_node* rec = Peer_request_record(kRemove, *item, false, found);
    if (!rec) return found;
    const uint64_t locl = item->recid != 0 ? item->recid : rec->record_id;
    auto answer = [&](int32_t flag) {
        f.action = SA_PROCEED;
        f.recid = locl;
        f.peer_recid = item->peer_recid;
        f.resp_flag = flag;
    };
    if (rec->state == SS_NIL) {
        // Nothing here to remove.
        snap_->Release_node(rec);
        answer(SMSG_FLAG_SYNCD);
        f.recid = item->recid;
        return 0;
    }
    Sdr_set_commit_version(*rec, item->cv);
    rec->Set_peer_commit_version(item->pcv);
    const Sync_meta cmeta = rec->c_meta;
    const Sync_content sscurr = rec->c_cont;
    const uint8_t entry = rec->state;
    Report_admit_candidate(C_REMOVE, cmeta.path, rec->nodeid, cmeta.type == FT_DIR ? FT_DIR : FT_FILE, sscurr.size,
                           sscurr.mtime);

    const Sync_meta& cur = item->cm;
    if (cur.path.empty()) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": Refusing a remove request without path";
        snap_->Release_node(rec);
        return ALGO_ERR_INVALID;
    }
    if (Check_peer_path(cur.path, "remove") != 0) {
        // Nothing is touched for such a path; the record stays as it is.
        snap_->Release_node(rec);
        answer(SMSG_FLAG_ERROR);
        return 0;
    }

    OS_file_system_node* ofn = Find_os_node(cur.path);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kRemove << ": ofn = " << Node_text{ofn};
    if (Algo_local::Kept_out(ofn)) {
        // What this side holds there cannot be seen: nothing is removed, the
        // record stays as it is, and the peer asks again.
        SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": " << cur.path << " cannot be read here";
        fs_->Release_node(ofn);
        snap_->Release_node(rec);
        answer(SMSG_FLAG_ERROR);
        return 0;
    }
    bool present = ofn && ofn->type != FT_ABSENT && ofn->id != 0;
    // This side asked to remove the node as well (the peer, killed before it
    // recorded its removal on this side's behalf, asks again), or removed it
    // before its scan came by: a node of another type at the path is a new
    // one made here, which the removal does not name. Both sides removed the
    // old node; the new one goes to the peer as new.
    if (present && (entry == W_META_RESP_RM || entry == SS_SYNCD) && ofn->type != cur.type) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kRemove << ": Both sides remove the node; a new node of another type "
                                      << "stands at the path";
        present = false;
    }
    uint64_t parent_recid = 0, parent_nodeid = 0;
    if (cur.parentrid != 0) {
        Snap_file_system_node* parent = snap_->Find_node_by_peer_rec_id(cur.parentrid);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kRemove << ": ssfsn(peer parent recid=" << cur.parentrid
                                      << ") = " << Record{parent};
        if (parent) {
            parent_recid = parent->record_id;
            parent_nodeid = parent->nodeid;
            snap_->Release_node(parent);
        }
    }

    if (Check_filelock(item->pm, rec, FILELOCK_OP_PEER_REMOVE) != 0)
        return Helper_reply_error(rec, ofn, item, false, f);

    bool same = true, changed = false;
    if (present && ofn->id != rec->nodeid && !trust_paths_) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": Requested path has a different nodeid "
                                      << "than that of the matching record";
        same = false;
    }
    // A node of another type at the path is a new node made here, whatever
    // its id (a freed id is soon given again): removing it would take what
    // the peer never saw.
    if (present && ofn->type != cur.type) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": Requested path has a node of another type here";
        same = false;
    }
    if (cur.type != cmeta.type || cur.path != cmeta.path || parent_recid != cmeta.parentrid) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": Current Meta stats differ current=" << Meta_text(cmeta)
                                      << " peer=" << Meta_text(cur) << " locl_node_idof_peer_parent " << parent_nodeid
                                      << " ss_curr_meta_parent " << cmeta.parentrid;
        changed = true;
    }
    const std::string message_state = Sdr_message_state(*rec).state;
    std::string skip, overwrite;
    if (!bidi_ && overwrite_policy_ != 3) Figure_overwrite_delete(overwrite_policy_, message_state, skip, overwrite);
    // Both the agreed content and the record's last view of the file count,
    // to the nanosecond: an edit within the recorded second differs from
    // them only there.
    if (present && cur.type != FT_DIR &&
        (Changed_since_recorded(sscurr, *ofn) || Changed_since_recorded(rec->f_cont, *ofn)) &&
        message_state != "skipped" && skip.empty() && overwrite.empty()) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": File changed locally since last "
                                      << "snapshot";
        changed = true;
    }
    Node_list pending;
    if (cur.type == FT_DIR && Have_children_changed(rec, &pending) == ALGO_ERR_CHILD_CHANGED) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": Directory's children changed locally";
        changed = true;
    }

    if (!same || changed) {
        snap_->Release_nodes(pending);
        answer(SMSG_FLAG_CONFLICT);
        if (present && cur.type == FT_DIR) Offer_again_below(rec->record_id);
        rec->Set_state(SS_CONFLICT);
        const int rc = Commit_record_with_journal(entry, rec, SMSG_RESP_META, SMSG_FLAG_CONFLICT, 0);
        if (rc != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": Commit_node() failed";
        Release(rec, ofn);
        return rc;
    }

    if (!skip.empty() || !overwrite.empty()) {
        snap_->Release_nodes(pending);
        if (overwrite.empty()) {
            if (present) {
                Sync_content content;
                Sync_meta meta;
                Node_to_meta(ofn, cmeta.parentrid, content, meta);
                rec->Set_f_meta(meta);
            }
            SYNC_LOG(log, SYNC_LOG_DEBUG) << "Overwrite: skip deletion " << cmeta.path;
            rec->Set_message(Message_state_reason("skipped", skip));
            return Helper_reply_syncd_meta(rec, ofn, item, false, true, REPORT_SKIPPED, f);
        }
        if (present && ignore_delete_) {
            // The session leaves local nodes in place: the record stays,
            // marked, until the next session's clean-up.
            rec->Set_flag(SDR_FLAG_TOBE_DELETED, true);
            Rescan_kept_node(cmeta.path, parent_nodeid, f);
            return Helper_reply_syncd_meta(rec, ofn, item, false, true, REPORT_SYNCD, f);
        }
        if (present) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << "Overwrite: delete " << cmeta.path;
            if (Keep_or_delete_node(cmeta.path, ofn->type) != 0) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << "Overwrite: failed to delete " << cmeta.path;
                rec->Set_message("{\"reason\":\"" + overwrite + "\",\"errmsg\":\"failed to delete existing file\"}");
                return Helper_reply_error(rec, ofn, item, false, f);
            }
            Note_own_removal(cmeta.path);
            rec->Set_message(Message_state_reason("overwritten", overwrite));
        }
        return Helper_reply_syncd_meta(rec, ofn, item, false, true, REPORT_DELETED, f);
    }

    int32_t flag = SMSG_FLAG_CONFLICT;
    bool deleted = false;
    // Whether the local node is still there after a deletion the session
    // leaves out (ignore_delete): then the record stays, flagged.
    bool kept = false;
    const char* report = nullptr;
    int32_t report_code = REPORT_CONFLICT;
    uint8_t after = entry;
    switch (entry) {
    case W_META_RESP_RM:
        if (!present) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kRemove << ": Peer requests remove for a locally absent path for which we already sent a remove "
                << "request. Just reply with SYNCD, and we shall cleanup db record upon the receipt of meta rm resp";
            flag = SMSG_FLAG_SYNCD;
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": Replying SMSG_FLAG_CONFLICT" << State{entry};
            report = "CONFLICT";
            after = SS_CONFLICT;
        }
        break;
    case W_META_RESP_UP_W_CONT_RESP:
    case W_META_RESP_RM_W_CONT_RESP:
    case W_CONT_REQ_W_CSUM:
    case W_CSUM_PEND_PEER_CONT_REQ:
    case W_CONT_RESP:
    case SS_POTENTIAL_CONFLICT:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": Replying SMSG_FLAG_POTCONFL " << State{entry};
        flag = SMSG_FLAG_POTCONFL;
        report = "POTENTIALCONFLICT";
        report_code = REPORT_POTCONFL;
        after = SS_POTENTIAL_CONFLICT;
        break;
    case W_CSUM:
    case W_CONT_REQ:
    case W_PEER_XFER:
    case SS_SYNCD:
    case SS_HALF_SYNCD: {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kRemove << ": Trying to delete node (" << cur.path << ") in " << State{entry};
        int rc = 0;
        if (!present && (entry == SS_SYNCD || entry == W_CONT_REQ || entry == W_PEER_XFER)) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << "nothing to delete, node absent in filesystem";
        } else {
            rc = Keep_or_delete_node(cur.path, cur.type);
            Note_own_removal(cur.path);
            kept = rc == 0 && present && ignore_delete_;
        }
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": Delete node failed";
            flag = SMSG_FLAG_ERROR;
            report = "ERROR";
            report_code = REPORT_ERROR;
            after = SS_ERROR;
        } else if (kept) {
            // Left in place by the session's settings: nothing went, and
            // what is below a folder kept here goes back to the peer with it.
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kRemove << ": Node kept, the session ignores removals";
            flag = SMSG_FLAG_SYNCD;
            report = "SYNCHRONIZED(skp)";
            report_code = REPORT_SKIPPED;
            deleted = true;
            if (cur.type == FT_DIR) Offer_again_below(rec->record_id, Offer_below::With_kept_folder);
        } else {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kRemove << ": Delete node ok";
            flag = SMSG_FLAG_SYNCD;
            report = "SYNCHRONIZED(del)";
            report_code = REPORT_DELETED;
            deleted = true;
        }
        break;
    }
    case SS_ERROR:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": Replying SMSG_FLAG_ERROR" << State{entry};
        flag = SMSG_FLAG_ERROR;
        report = "ERROR";
        report_code = REPORT_ERROR;
        after = SS_ERROR;
        break;
    default:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": Replying SMSG_FLAG_CONFLICT" << State{entry};
        report = "CONFLICT";
        after = SS_CONFLICT;
        break;
    }
    if (report)
        Report_sync_result(cur.path, rec->nodeid, rec->c_meta.type, report, rec->c_cont, rec->message, report_code);
    rec->Set_state(after);

    // Descendants waiting for content go with their directory.
    for (Snap_file_system_node* child : pending) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kRemove << ": ssfsn(pending descendent)=" << Record{child};
        if (deleted && !kept) {
            const uint8_t before = child->state;
            child->Set_flag(SDR_FLAG_TOBE_DELETED, true);
            child->Set_parent_rids(0);
            if (Commit_record_with_journal(before, child, SMSG_RESP_META, flag, 0) != 0)
                SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": Failed to commit";
        }
    }
    snap_->Release_nodes(pending);

    answer(flag);
    f.resp_meta = item->pm;
    int rc = 0;
    if (deleted && !kept && (entry == SS_SYNCD || entry == W_CONT_REQ || entry == W_PEER_XFER)) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kRemove << ": Deleting db record in " << State{entry};
        f.recid = 0;
        rc = snap_->Append_journal(rec, SMSG_RESP_META, flag);
        if (rc == 0) rc = Delete_record(rec);
        if (rc != 0) {
            f.recid = locl;
            f.resp_flag = SMSG_FLAG_ERROR;
        }
    } else {
        // A node that stays (not deleted, or left in place by the session's
        // settings) keeps its record, marked, until the next session's
        // clean-up. One whose removal failed keeps it unmarked: the peer
        // asks again, and the clean-up puts back what both sides agreed
        // (dropped, it would leave the node new here and what lies below it
        // recorded as held by both).
        if (after != SS_ERROR) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kRemove << ": Marking db record in " << State{entry} << " with delete bit";
            rec->Set_flag(SDR_FLAG_TOBE_DELETED, true);
        }
        rc = snap_->Commit_journal(entry, rec, SMSG_RESP_META, flag, item->mrs, false);
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kRemove << ": Commit_node() failed";
            f.resp_flag = SMSG_FLAG_ERROR;
        }
    }
    if (kept) Rescan_kept_node(cur.path, parent_nodeid, f);
    Release(rec, ofn);
    return rc;
}
