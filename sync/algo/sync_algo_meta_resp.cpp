// The peer's answers to this side's metadata requests: a created node
// acknowledged (its checksum starts, or waits for the path to come back),
// metadata applied (the wait state gives way to the content step that is
// due, a removed node's record goes, a renamed directory's descendants take
// the new path), an error, or a conflict.
#include <deque>
#include <sstream>

#include "sync_algo.h"
#include "sync_algo_local_steps.h"
#include "update_items.h"

using Algo_local::Node_text;
using Algo_local::Record;
using Algo_local::State;

namespace {

const char* const kConf = "Sync_algo::Process_peer_resp_meta_conf";
const char* const kCreate = "Sync_algo::Process_peer_resp_meta_create";
const char* const kErr = "Sync_algo::Process_peer_resp_meta_err";
const char* const kSyncd = "Sync_algo::Process_peer_resp_meta_syncd";

std::string Meta_resp_item_text(const Event_item& item) {
    std::ostringstream out;
    Print_event_item(out, item);
    return out.str();
}

}  // namespace

// The common start of the four: the record the response names, with the
// response's commit versions and sequence number taken. Null when there is
// nothing to act on (no record, or the store failed): the caller changes
// nothing and returns 0.
Snap_file_system_node* Sync_algo::Meta_resp_record(const char* name, Meta_resp_update_item* item) {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << name << ": Received peer meta resp, " << Meta_resp_item_text(*item);
    Snap_file_system_node* rec = item->recid != 0 ? snap_->Find_node_by_locl_rec_id(item->recid) : nullptr;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << name << ": ssfsn(recid=" << item->recid << ") = " << Record{rec};
    if (rec && (rec->record_id == 0 || rec->f_meta.type == FT_ERROR)) {
        // An unknown record gets no answer and no change.
        snap_->Release_node(rec);
        rec = nullptr;
    }
    if (!rec) return nullptr;
    Sdr_set_commit_version(*rec, item->cv);
    rec->Set_peer_commit_version(item->pcv);
    if (rec->meta_lastresp_no != item->mrs) {
        rec->meta_lastresp_no = item->mrs;
        rec->changed_field |= Sdr_bit(SDR_BIT_META_LASTRESP_NO);
    }
    return rec;
}

int Sync_algo::Process_peer_resp_meta_conf(Meta_resp_update_item* item, Algo_followup& f) {
    if (const int rc = Peer_meta_entry(kConf, item, f)) return rc;
    Snap_file_system_node* rec = Meta_resp_record(kConf, item);
    if (!rec) return 0;
    const uint8_t old = rec->state;
    const std::string& path = Report_path(rec->f_meta.path, rec->c_meta.path);
    if (old == SS_ERROR) {
        Report_sync_result(rec->f_meta.path, rec->nodeid, rec->c_meta.type, "ERROR", rec->c_cont, rec->message,
                           REPORT_ERROR);
    } else if (item->flag == SMSG_FLAG_CONFLICT) {
        // A folder the peer refused: its records below are offered again
        // as the peer's own refusal of a removal or move offers them, so
        // the folder comes back whole wherever it still is (the folders
        // below alone would come back, empty).
        if (old != SS_CONFLICT && rec->c_meta.type == FT_DIR && !rec->f_meta.path.empty())
            Offer_again_below(rec->record_id);
        if (push_) Offer_folder_again(item->ncm, path);
        rec->Set_state(SS_CONFLICT);
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kConf << ": " << State{old} << " -> SS_CONFLICT";
        Report_sync_result(path, rec->nodeid, rec->c_meta.type, "CONFLICT", rec->c_cont, rec->message, REPORT_CONFLICT);
    } else {
        rec->Set_state(SS_POTENTIAL_CONFLICT);
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kConf << ": " << State{old} << " -> SS_POTENTIAL_CONFLICT";
        Report_sync_result(path, rec->nodeid, rec->c_meta.type, "POTENTIALCONFLICT", rec->c_cont, rec->message,
                           REPORT_POTCONFL);
    }
    rec->Set_peer_rid(item->peer_recid);
    const int rc = Commit_record(old, rec);
    if (rc != 0) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kConf << ": Commit_node() failed";
    snap_->Release_node(rec);
    return rc;
}

void Sync_algo::Offer_folder_again(const Sync_meta& gone, const std::string& path) {
    // The peer's text names a folder only when it lies above the refused
    // node's path here; any other answer is a conflict of the node alone.
    if (gone.type != FT_DIR || gone.path.empty() || gone.path == "/" || path.size() <= gone.path.size() ||
        path.compare(0, gone.path.size(), gone.path) != 0 || path[gone.path.size()] != '/')
        return;
    Snap_file_system_node* folder = snap_->Find_live_node_by_path(gone.path);
    // Only a folder both sides held as synchronised: one on its way to the
    // peer goes there whole already.
    if (folder && folder->state == SS_SYNCD && folder->c_meta.type == FT_DIR && !folder->tobe_deleted) {
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL)
            << kConf << ": The peer holds no folder " << gone.path << "; offering it again whole";
        Offer_again_below(folder->record_id);
        folder->Set_state(SS_CONFLICT);
        if (Commit_record(SS_SYNCD, folder) != 0)
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kConf << ": Commit_node() failed";
    }
    if (folder) snap_->Release_node(folder);
}

int Sync_algo::Process_peer_resp_meta_err(Meta_resp_update_item* item, Algo_followup& f) {
    if (const int rc = Peer_meta_entry(kErr, item, f)) return rc;
    Snap_file_system_node* rec = Meta_resp_record(kErr, item);
    if (!rec) return 0;
    const uint8_t old = rec->state;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kErr << ": " << State{old} << " -> SS_ERROR";
    Report_sync_result(Report_path(rec->f_meta.path, rec->c_meta.path), rec->nodeid, rec->c_meta.type, "ERROR",
                       rec->c_cont, rec->message, REPORT_ERROR);
    Take_back_refused_change(rec, old);
    rec->Set_state(SS_ERROR);
    rec->Set_peer_rid(item->peer_recid);
    const int rc = snap_->Commit_node(old, rec, false);
    if (rc != 0) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kErr << ": Commit_node() failed";
    snap_->Release_node(rec);
    return rc;
}

namespace {

bool Waits_for_removal(uint8_t state) {
    return state == W_META_RESP_RM || state == W_META_RESP_RM_W_CSUM || state == W_META_RESP_RM_W_CONT_RESP ||
           state == W_META_RESP_RM_W_XFER_RES;
}

bool Waits_for_update(uint8_t state) {
    return state == W_META_RESP_UP || state == W_META_RESP_UP_W_CSUM || state == W_META_RESP_UP_W_CONT_RESP ||
           state == W_META_RESP_UP_W_XFER_RES;
}

}  // namespace

void Sync_algo::Take_back_refused_change(Snap_file_system_node* rec, uint8_t old) {
    const bool removal = Waits_for_removal(old);
    // Left as made, a removal's marks would drop the records at the next
    // clean-up and a move's new path would stand as agreed: either way the
    // peer is never asked again, and the sides stay apart unreported.
    if ((!removal && !Waits_for_update(old)) || rec->c_meta.type == FT_ABSENT || rec->c_meta.path.empty()) return;
    const Sync_meta made = rec->f_meta;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << kErr << ": the peer did not take the " << (removal ? "removal" : "update") << " of " << rec->c_meta.path
        << ", offered again at the next scan";
    if (removal) {
        rec->Set_flag(SDR_FLAG_TOBE_DELETED, false);
        std::deque<uint64_t> folders{rec->record_id};
        while (rec->c_meta.type == FT_DIR && !folders.empty()) {
            const uint64_t id = folders.front();
            folders.pop_front();
            Node_list children;
            // A folder with nothing recorded below it has nothing to put back.
            if (snap_->Find_children(id, children) == 0) {
                for (Snap_file_system_node* child : children) {
                    if (child->f_meta.type == FT_DIR) folders.push_back(child->record_id);
                    if (!child->tobe_deleted) continue;
                    child->Set_flag(SDR_FLAG_TOBE_DELETED, false);
                    if (Commit_record(child->state, child) != 0)
                        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kErr << ": Failed to commit record";
                }
            }
            snap_->Release_nodes(children);
        }
    } else if (made.type == FT_DIR && !made.path.empty() && made.path != rec->c_meta.path &&
               snap_->Change_fs_paths(made.path, rec->c_meta.path) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kErr << ": Failed to put back the paths below " << made.path;
    }
    rec->Set_f_meta(rec->c_meta);
    rec->Set_p_meta(Sync_meta());
}

int Sync_algo::Process_peer_resp_meta_create(Meta_resp_update_item* item, Algo_followup& f) {
    Sync_logger* log = logger_.get();
    Dispatch_state(log, testflags_, STEP_PEER_RESP_META_CREATE, kCreate);
    if (const int rc = Peer_meta_entry(kCreate, item, f)) return rc;
    Snap_file_system_node* rec = Meta_resp_record(kCreate, item);
    if (!rec) return 0;
    const uint8_t old = rec->state;
    OS_file_system_node* ofn = nullptr;
    if (!rec->f_meta.path.empty() && Check_contained(rec->f_meta.path, "look up") == 0) {
        ofn = fs_->Find_node_by_path(Fs_path(rec->f_meta.path), false);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": ofn = " << Node_text{ofn};
        if (ofn && ofn->type == FT_ABSENT) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": Created path missing. Not using os node";
            fs_->Release_node(ofn);
            ofn = nullptr;
        }
    }
    const Sync_content nc = ofn ? Node_content(*ofn) : Sync_content();
    auto start_checksum = [&](uint8_t state) {
        ofn->record_id = rec->record_id;
        f.action = SA_COOLOFF;
        f.cooloff_element = ofn;
        ofn = nullptr;
        rec->Set_state(state);
        rec->Set_peer_rid(item->peer_recid);
        rec->Set_c_meta(item->ncm);
        rec->Set_p_content(nc);
        rec->Set_f_content(nc);
        rec->Set_flag(SDR_FLAG_DEFERRED_CSUM, false);
    };
    auto defer_checksum = [&](uint8_t state) {
        rec->Set_peer_rid(item->peer_recid);
        rec->Set_state(state);
        rec->Set_flag(SDR_FLAG_DEFERRED_CSUM, true);
        f.action = SA_NOP;
    };
    auto ask_peer_error = [&]() {
        rec->Set_peer_rid(item->peer_recid);
        rec->Set_state(SS_ERROR);
        f.action = SA_CANCEL;
        f.msg_flag = SMSG_FLAG_ERROR;
        f.recid = rec->record_id;
        f.peer_recid = rec->peer_rid;
    };
    switch (old) {
    case W_META_RESP_CR:
        if (ofn) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": Start csum on create ack, " << State{old} << " -> W_CSUM";
            start_checksum(W_CSUM);
        } else if (continuous_) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kCreate << ": On create resp " << State{old} << " -> W_CSUM but defer checksum";
            defer_checksum(W_CSUM);
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": On create resp " << State{old}
                                          << " -> SS_ERROR on absent path. Request peer to set ERROR";
            ask_peer_error();
        }
        break;
    case W_META_RESP_CR_W_META_RESP_UP:
        if (ofn) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kCreate << ": Start csum on create ack, " << State{old} << " -> W_META_RESP_UP_W_CSUM";
            start_checksum(W_META_RESP_UP_W_CSUM);
        } else if (continuous_) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kCreate << ": On create resp, " << State{old} << " -> W_META_RESP_UP_W_CSUM but defer checksum";
            defer_checksum(W_META_RESP_UP_W_CSUM);
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": On create resp, " << State{old}
                                          << " -> SS_ERROR on absent path. Request peer to set ERROR";
            ask_peer_error();
        }
        break;
    case W_META_RESP_CR_W_CONT_REQ:
        if (ofn) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kCreate << ": Start csum on create ack, " << State{old} << " -> W_CONT_REQ_W_CSUM";
            start_checksum(W_CONT_REQ_W_CSUM);
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << kCreate << ": On create resp, path not found. " << State{old} << " -> SS_POTENTIAL_CONFLICT";
            Report_sync_result(rec->f_meta.path, rec->nodeid, rec->c_meta.type, "POTENTIALCONFLICT", rec->c_cont,
                               rec->message, REPORT_POTCONFL);
            rec->Set_state(SS_POTENTIAL_CONFLICT);
            rec->Set_peer_rid(item->peer_recid);
        }
        break;
    case W_META_RESP_RM:
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": On create resp, not proceeding with "
                                      << "checksum. " << State{old} << " -> W_META_RESP_RM";
        rec->Set_peer_rid(item->peer_recid);
        rec->Set_c_meta(item->ncm);
        break;
    default: {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": invalid DB record state, " << State{old};
        const bool error = old == SS_ERROR || old > SS_HALF_CONFLICT;
        Report_sync_result(rec->f_meta.path, rec->nodeid, rec->c_meta.type, error ? "ERROR" : "CONFLICT", rec->c_cont,
                           rec->message, error ? REPORT_ERROR : REPORT_CONFLICT);
        rec->Set_state(error ? SS_ERROR : SS_CONFLICT);
        rec->Set_peer_rid(item->peer_recid);
        break;
    }
    }
    const int rc = Commit_record(old, rec);
    if (rc != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Commit_node() failed";
        // The Consumer ignores the followup now: its node is given back here.
        if (f.cooloff_element) {
            fs_->Release_node(f.cooloff_element);
            f.cooloff_element = nullptr;
        }
    }
    Release(rec, ofn);
    return rc;
}

// The peer's answer to this side's removal. A session that leaves
// removals out has the peer keep its node: the answer says the request was
// taken, not that anything went, and the report says so.
void Sync_algo::Report_removal(const std::string& path, const Sdr& rec) {
    // The peer's own node for the path is already on its way here (a folder
    // in conflict comes back whole): the removal took the old record only,
    // and the path is reported when that node arrives, as it is when the
    // peer's create comes after the answer.
    Snap_file_system_node* other = snap_->Find_live_node_by_path(path);
    const bool refilled = other && other->record_id != 0 && other->record_id != rec.record_id && other->peer_rid != 0;
    if (other) snap_->Release_node(other);
    if (refilled) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << kSyncd << ": The peer's node for " << path << " is arriving; the old record goes unreported";
        return;
    }
    if (ignore_delete_)
        Report_sync_result(path, rec.nodeid, rec.c_meta.type, "SYNCHRONIZED(skp)", rec.c_cont, rec.message,
                           REPORT_SKIPPED);
    else
        Report_sync_result(path, rec.nodeid, rec.c_meta.type, "SYNCHRONIZED(del)", rec.c_cont, rec.message,
                           REPORT_DELETED);
}

int Sync_algo::Process_peer_resp_meta_syncd(Meta_resp_update_item* item, Algo_followup& f) {
    Sync_logger* log = logger_.get();
    Dispatch_state(log, testflags_, STEP_PEER_RESP_META_SYNCD, kSyncd);
    Dispatch_state(log, testflags_, STEP_PEER_RESP_META_SYNCD_EXIT, kSyncd);
    if (const int rc = Peer_meta_entry(kSyncd, item, f)) return rc;
    Snap_file_system_node* rec = Meta_resp_record(kSyncd, item);
    if (!rec) return 0;
    const uint8_t old = rec->state;
    const std::string old_path = rec->c_meta.path;
    const bool pending = rec->Meta_request_outstanding();
    const bool del = rec->tobe_deleted;
    const Sync_meta& ncm = item->ncm;
    const char* const synced_text = ncm.type == FT_DIR ? "SYNCHRONIZED" : "SYNCHRONIZED(skp)";
    const int32_t synced_code = ncm.type == FT_DIR ? REPORT_SYNCD : REPORT_SKIPPED;

    // The children of a renamed directory take its new path. A directory
    // answered with the path it had (every directory of a session without
    // renames, the root above all) has nothing to rewrite: the rewrite would
    // visit its whole subtree and write every row back unchanged.
    auto rewrite_children = [&]() -> int {
        if (rec->f_meta.type != FT_DIR || ncm.path == old_path) return 0;
        const int rc = snap_->Change_all_paths(old_path, ncm.path);
        if (rc != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kSyncd << ": All children path change failed";
        return rc;
    };
    auto commit = [&](const char* failure) {
        const int rc = snap_->Commit_node(old, rec, false);
        if (rc != 0) {
            if (failure)
                SYNC_LOG(log, SYNC_LOG_ERROR) << kSyncd << ": " << failure << rc;
            else
                SYNC_LOG(log, SYNC_LOG_ERROR) << kSyncd << ": Commit_node() failed";
        }
        return rc;
    };
    // The new meta: c meta from the response, committed, then the children.
    auto commit_new_meta = [&](int& rewrite) {
        rec->Set_c_meta(ncm);
        const int rc = commit(nullptr);
        rewrite = rewrite_children();
        return rc;
    };
    auto mismatch = [&](const std::string& text) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kSyncd << ": " << text;
        snap_->Release_node(rec);
        return 0;
    };
    auto stay_or_go = [&](uint8_t next) {
        int rewrite = 0;
        if (pending) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kSyncd << ": Committing new curr meta, stay "
                                          << "in same state -> " << State{old};
        } else {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kSyncd << ": Committing new curr meta, change " << State{old} << " -> " << State{next};
            rec->Set_state(next);
        }
        const int rc = commit_new_meta(rewrite);
        snap_->Release_node(rec);
        return rc;
    };
    std::ostringstream state_text;
    Print_sync_state(state_text, old);
    const std::string state_name = state_text.str();

    int rc = 0;
    switch (old) {
    case W_META_RESP_CR:
    case W_META_RESP_CR_W_META_RESP_UP:
    case W_META_RESP_CR_W_CONT_REQ: {
        if (del) return mismatch("Record cannot be in to_be_deleted");
        rec->Set_peer_rid(item->peer_recid);
        rec->Set_c_meta(ncm);
        // The scan may meet the folder's refusal only after this answer, so
        // the folder is also tried here.
        if (old == W_META_RESP_CR && ncm.type == FT_DIR &&
            (unlisted_folders_.count(ncm.path) != 0 || fs_->Cannot_list(Fs_path(ncm.path)))) {
            // The peer made the folder, but nothing in it could be read
            // here: the error this side reported goes to the peer too.
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << kSyncd << ": folder not listed, " << State{old} << " -> SS_ERROR. Request peer to set ERROR";
            rec->Set_state(SS_ERROR);
            f.action = SA_CANCEL;
            f.msg_flag = SMSG_FLAG_ERROR;
            f.recid = rec->record_id;
            f.peer_recid = rec->peer_rid;
            rc = commit(nullptr);
            break;
        }
        if (ncm.path != "/")
            Report_sync_result(ncm.path, rec->nodeid, rec->c_meta.type, synced_text, rec->p_cont, rec->message,
                               synced_code);
        rec->Set_c_content(rec->p_cont);
        rec->Set_p_content(Sync_content());
        const uint8_t next = old == W_META_RESP_CR_W_META_RESP_UP ? W_META_RESP_UP : SS_SYNCD;
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kSyncd << ": " << State{old} << " -> " << State{next};
        rec->Set_state(next);
        rc = commit(nullptr);
        if (!old_path.empty()) rewrite_children();
        break;
    }
    case W_META_RESP_UP:
        if (del) return mismatch("Record cannot be in to_be_deleted");
        if (pending) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kSyncd << ": we have meta pending, " << State{old} << " -> " << State{old};
            rec->Set_c_meta(ncm);
        } else {
            SYNC_LOG(log, SYNC_LOG_NORMAL)
                << kSyncd << ": Marking (" << ncm.path << ") syncd, " << State{old} << " -> SS_SYNCD";
            rec->Set_c_meta(ncm);
            Report_sync_result(ncm.path, rec->nodeid, rec->c_meta.type, synced_text, rec->c_cont, rec->message,
                               synced_code);
            rec->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);
            rec->Set_state(SS_SYNCD);
        }
        rc = commit("Failed to commit node, error=");
        rewrite_children();
        break;
    case W_META_RESP_RM:
        if (pending) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kSyncd << ": Committing new curr meta, stay in same state " << State{old};
            int rewrite = 0;
            rc = commit_new_meta(rewrite);
            if (rec->f_meta.type == FT_DIR) rc = rewrite;
        } else if (del) {
            Report_removal(old_path, *rec);
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kSyncd << ": Removing rec id " << item->recid;
            rc = Delete_record(rec);
        } else {
            return mismatch("Record cannot be in " + state_name + " while no meta_req_pending and no to_be_del");
        }
        break;
    case W_META_RESP_UP_W_CSUM:
    case W_META_RESP_RM_W_CSUM:
        if (old == W_META_RESP_UP_W_CSUM && del) return mismatch("Mismatch of to_be_del flag with " + state_name);
        if (old == W_META_RESP_RM_W_CSUM && !del) return mismatch("Mismatch of to_be_del flag with " + state_name);
        return stay_or_go(W_CSUM);
    case W_META_RESP_UP_W_CONT_RESP:
        if (del) return mismatch("O_be_del flag not expected when in " + state_name);
        return stay_or_go(W_CONT_RESP);
    case W_META_RESP_RM_W_CONT_RESP:
        if (!pending && !del)
            return mismatch("Record cannot be in " + state_name + " while no meta_req_pending and no to_be_del");
        return stay_or_go(W_CONT_RESP);
    case W_META_RESP_UP_W_XFER_RES:
        if (del) return mismatch("Record cannot be in " + state_name + "and to_be_del");
        return stay_or_go(W_XFER_RES);
    case W_META_RESP_RM_W_XFER_RES:
        if (pending) return stay_or_go(old);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kSyncd << ": Removing rec id " << item->recid;
        rc = Delete_record(rec);
        if (rc == 0) Report_removal(old_path, *rec);
        break;
    case SS_SYNCD:
        if (rec->f_meta.type == FT_DIR && rec->f_meta.path == "/") {
            SYNC_LOG(log, SYNC_LOG_TRACE) << kSyncd << ": Root directory already syncd";
            Report_sync_result(rec->f_meta.path, rec->nodeid, rec->c_meta.type, "SYNCHRONIZED", rec->c_cont,
                               rec->message, REPORT_SYNCD);
            // The answer's versions are kept: the peer sends this answer
            // again in its journal at every start, and only they tell the
            // replay that it was taken (else the root is reported in every
            // session).
            rc = commit(nullptr);
            snap_->Release_node(rec);
            return rc;
        }
        // fall through
    case W_CSUM:
    case W_CSUM_PEND_PEER_CONT_REQ:
    case W_CONT_RESP:
    case W_XFER_RES:
    case W_CONT_REQ:
    case W_PEER_XFER:
    case SS_CONFLICT:
    case SS_POTENTIAL_CONFLICT:
    case SS_HALF_SYNCD:
    case SS_HALF_CONFLICT:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kSyncd << ": invalid DB record state, " << State{old}
                                      << ", marking record as conflict";
        Report_sync_result(rec->f_meta.path, rec->nodeid, rec->c_meta.type, "CONFLICT", rec->c_cont, rec->message,
                           REPORT_CONFLICT);
        rec->Set_state(SS_CONFLICT);
        rc = Commit_record(old, rec);
        if (rc != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kSyncd << ": Commit_node() failed";
        break;
    default:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kSyncd << ": invalid DB record state, " << State{old}
                                      << ", marking record as error";
        Report_sync_result(rec->f_meta.path, rec->nodeid, rec->c_meta.type, "ERROR", rec->c_cont, rec->message,
                           REPORT_ERROR);
        rec->Set_state(SS_ERROR);
        rc = commit(nullptr);
        break;
    }
    snap_->Release_node(rec);
    return rc;
}
