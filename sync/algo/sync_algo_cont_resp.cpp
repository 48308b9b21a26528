// The peer's answers to this side's content requests: send the file, the
// content is there already, an error, a conflict or a potential conflict.
// Each answer is weighed against what this side offered (still the record's
// pending content) and against the local file, which may have changed or
// gone while the request travelled.
#include <sstream>
#include <string>

#include "snap_file_system.h"
#include "sync_algo.h"
#include "sync_algo_local_steps.h"
#include "update_items.h"

using namespace Algo_local;

namespace {

// Each name prefixes its handler's log lines. Cont_resp_main serves two answers and picks between
// the last two names, so one body logs under either.
const char* const kContConf = "Sync_algo::Process_peer_resp_cont_conf";
const char* const kContErr = "Sync_algo::Process_peer_resp_cont_err";
const char* const kContSyncd = "Sync_algo::Process_peer_resp_cont_syncd";
const char* const kXfer = "Sync_algo::Process_peer_resp_cont_xfer";

// Carries only a pointer, and the operator below dereferences it unchecked. Cont_resp_record
// therefore streams it after its null test on the item.
struct Cont_item_text {
    const Event_item* item;
};
std::ostream& operator<<(std::ostream& out, Cont_item_text i) { return Print_event_item(out, *i.item); }

// How a synchronised or transfer answer fits the record's state.
enum class Fit { MAIN, BAD_CONFLICT, BAD_ERROR };

// Sorts by state alone, before any flag or file is looked at. SS_HALF_SYNCD is the one state where
// the kind of answer matters: a synchronised answer completes it, a transfer answer contradicts
// it. The switches in Cont_resp_main rely on this set through their default labels, so a state
// added to MAIN needs its own case there.
Fit Fit_of(uint8_t state, bool syncd) {
    switch (state) {
    case W_META_RESP_UP_W_CONT_RESP:
    case W_META_RESP_RM_W_CONT_RESP:
    case W_CONT_RESP: return Fit::MAIN;
    case SS_HALF_SYNCD: return syncd ? Fit::MAIN : Fit::BAD_CONFLICT;
    case W_META_RESP_UP_W_XFER_RES:
    case W_META_RESP_RM_W_XFER_RES:
    case W_XFER_RES:
    case W_CONT_REQ:
    case W_PEER_XFER:
    case SS_SYNCD:
    case SS_CONFLICT:
    case SS_POTENTIAL_CONFLICT:
    case SS_HALF_CONFLICT: return Fit::BAD_CONFLICT;
    default: return Fit::BAD_ERROR;
    }
}

// The folder levels up from a path's own; empty past the root.
std::string Folder_up(const std::string& path, int32_t levels) {
    // With levels 2, "/a/b/c.txt" goes to "/a/b" and then to "/a". A count of zero or less returns
    // the path itself, and a count larger than the depth ends the loop early at "/" or at the
    // empty string.
    std::string up = path;
    for (int32_t i = 0; i < levels && !up.empty() && up != "/"; ++i) up = Get_parent_path(up);
    return up;
}

}  // namespace

// The start every content response shares: the record of the item's id
// with the commit versions the peer reports, or null (logged) when there is
// nothing to act on.
Snap_file_system_node* Sync_algo::Cont_resp_record(Cont_resp_update_item* item, Algo_followup& f, const char* name,
                                                   const char* received) {
    Sync_logger* log = logger_.get();
    // Set before the first early return, so a caller that gets null still hands back a followup
    // that asks for nothing.
    f.action = SA_NOP;
    if (!item) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << name << ": Invalid Update_item ptr";
        return nullptr;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": " << received << Cont_item_text{item};
    // The caller owns the record returned from here and must release it on each of its exits.
    Snap_file_system_node* r = snap_->Find_node_by_locl_rec_id(item->recid);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": ssfsn(recid=" << item->recid << ") = " << Record{r};
    // No answer of the database (or no id): nothing is decided.
    if (r && r->record_id == 0 && r->state == SS_ERROR) {
        // This node is held even though it is useless, so it is given back here; the caller sees
        // null and has nothing to release.
        snap_->Release_node(r);
        return nullptr;
    }
    if (!r) return nullptr;
    // Both versions go into the record before the caller decides on a state, so whatever commit
    // follows carries them. An exit without a commit leaves them unsaved.
    Sdr_set_commit_version(*r, item->cv);
    r->Set_peer_commit_version(item->pcv);
    return r;
}

// Accepts the answer in any state and never looks at the local file. The item's flag alone
// separates a conflict from a potential one, and the followup keeps the SA_NOP set by
// Cont_resp_record.
int Sync_algo::Process_peer_resp_cont_conf(Cont_resp_update_item* item, Algo_followup& f) {
    Sync_logger* log = logger_.get();
    Snap_file_system_node* r = Cont_resp_record(item, f, kContConf, "Received peer cont resp conflict, ");
    if (!r) return ALGO_ERR_INVALID;
    // Taken before Set_state, because the commit needs the state the record had on arrival as well
    // as the new one.
    const uint8_t before = r->state;
    const std::string path = Report_path(r->f_meta.path, r->c_meta.path);
    if (item->flag == SMSG_FLAG_CONFLICT) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kContConf << ": " << State{before} << " -> SS_CONFLICT";
        // A crossing conflict was reported when it was found.
        if (before != SS_HALF_CONFLICT)
            Report_sync_result(path, r->nodeid, r->c_meta.type, "CONFLICT", r->c_cont, r->message, REPORT_CONFLICT);
        // A one-way receiver that holds no folder above the file counts the
        // folders up to the outermost one gone there.
        if (push_ && item->resp > 0) Offer_folder_again(Sync_meta(FT_DIR, 0, Folder_up(path, item->resp)), path);
        // SS_HALF_CONFLICT ends here too; only its second report is skipped.
        Set_state(r, SS_CONFLICT);
    } else {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kContConf << ": " << State{before} << " -> SS_POTENTIAL_CONFLICT";
        Report_sync_result(path, r->nodeid, r->c_meta.type, "POTENTIALCONFLICT", r->c_cont, r->message,
                           REPORT_POTCONFL);
        Set_state(r, SS_POTENTIAL_CONFLICT);
    }
    // The offer is over, so nothing stays pending. The current content is left alone and still
    // describes what the record held before the offer.
    r->Set_p_content(Sync_content());
    const int rc = Commit_record(before, r);
    if (rc != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kContConf << ": Commit_node() failed";
    snap_->Release_node(r);
    return rc;
}

// Also works from any state. The report is made while the record still has its old content, then
// the offer is dropped; no followup is raised towards the peer.
int Sync_algo::Process_peer_resp_cont_err(Cont_resp_update_item* item, Algo_followup& f) {
    Sync_logger* log = logger_.get();
    Snap_file_system_node* r = Cont_resp_record(item, f, kContErr, "Received peer cont resp err, ");
    if (!r) return ALGO_ERR_INVALID;
    const uint8_t before = r->state;
    SYNC_LOG(log, SYNC_LOG_ERROR) << kContErr << ": " << State{before} << " -> SS_ERROR";
    Report_sync_result(Report_path(r->f_meta.path, r->c_meta.path), r->nodeid, r->c_meta.type, "ERROR", r->c_cont,
                       r->message, REPORT_ERROR);
    Set_state(r, SS_ERROR);
    r->Set_p_content(Sync_content());
    const int rc = snap_->Commit_node(before, r, false);
    if (rc != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kContErr << ": Commit_node() failed";
    snap_->Release_node(r);
    return rc;
}

int Sync_algo::Process_peer_resp_cont_syncd(Cont_resp_update_item* item, Algo_followup& f) {
    Dispatch_state(logger_.get(), Test_flags(), STEP_PEER_RESP_CONT_SYNCD, kContSyncd);
    Dispatch_state(logger_.get(), Test_flags(), STEP_PEER_RESP_CONT_SYNCD_EXIT, kContSyncd);
    return Cont_resp_main(item, f, true);
}

int Sync_algo::Process_peer_resp_cont_xfer(Cont_resp_update_item* item, Algo_followup& f) {
    Dispatch_state(logger_.get(), Test_flags(), STEP_PEER_RESP_CONT_XFER, kXfer);
    return Cont_resp_main(item, f, false);
}

// Runs in fixed order: fetch the record, turn away states that expect no such answer, compare the
// file on disk with the offer, then choose the next state by role, flags and file. Every exit must
// release the record and any file node still held in ofn. A node handed to the followup leaves ofn
// null, so it has one owner at a time.
int Sync_algo::Cont_resp_main(Cont_resp_update_item* item, Algo_followup& f, bool syncd) {
    Sync_logger* log = logger_.get();
    const char* name = syncd ? kContSyncd : kXfer;
    Snap_file_system_node* r =
        Cont_resp_record(item, f, name, syncd ? "Received peer cont resp syncd , " : "Received peer cont resp xfer, ");
    if (!r) return ALGO_ERR_INVALID;
    // Checked for synchronised answers only. Returning 0 without a commit leaves the stored record
    // as it was, including its commit versions.
    if (syncd && r->nodeid == 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << name << ": Cont resp Syncd with 0 locl nodeid";
        snap_->Release_node(r);
        return 0;
    }
    const std::string path = Report_path(r->f_meta.path, r->c_meta.path);
    const uint8_t before = r->state;
    // Reads the record through the captured pointer, so it must run before the record is released.
    // The content is an argument because a settled answer is reported before the record takes the
    // offered content over; passing c_cont there would report the older one.
    auto report = [&](const char* state, int32_t code, const Sync_content& content) {
        Report_sync_result(path, r->nodeid, r->c_meta.type, state, content, r->message, code);
    };

    // Null until the path lookup, which lets the bad-state exits below share finish with the main
    // steps.
    OS_file_system_node* ofn = nullptr;
    // Releases what is still ours. After a failed commit the Consumer drops
    // the followup, so a node it names is given back here.
    auto finish = [&](int rc) {
        // On success a node in the followup stays there for the receiver of the followup. On
        // failure the pointer is cleared after the release, so it cannot be released twice.
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << name << ": Commit_node() failed";
            if (f.cooloff_element) fs_->Release_node(f.cooloff_element);
            f.cooloff_element = nullptr;
        }
        if (ofn) fs_->Release_node(ofn);
        snap_->Release_node(r);
        return rc;
    };
    // The commit runs first, as the argument, and finish then releases the record; the other order
    // would commit a released node.
    auto commit = [&] { return finish(snap_->Commit_node(before, r, false)); };

    const Fit fit = Fit_of(before, syncd);
    // Both bad fits leave before the file system is touched, so they report the current content,
    // raise no followup and hold no file node.
    if (fit == Fit::BAD_CONFLICT) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << name << ": Bad state. " << State{before} << " -> SS_CONFLICT";
        report("CONFLICT", REPORT_CONFLICT, r->c_cont);
        Set_state(r, SS_CONFLICT);
        return finish(Commit_record(before, r));
    }
    if (fit == Fit::BAD_ERROR) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << name << ": Bad state. " << State{before} << " -> SS_ERROR";
        report("ERROR", REPORT_ERROR, r->c_cont);
        Set_state(r, SS_ERROR);
        return commit();
    }

    // --- main steps ---
    const bool pending = r->Meta_request_outstanding();
    const bool del = r->tobe_deleted;
    // A copy, since cool_off and settle overwrite the record's pending content while the offered
    // one is still needed for the current content and the reports.
    const Sync_content pc = r->p_cont;
    bool found = false;
    bool changed = false;
    Sync_content nc;
    // An empty path only gets logged. It then counts as not found and takes the same branches as a
    // file that has gone.
    if (r->f_meta.path.empty()) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << name << ": Empty filesys meta path field";
    } else if (Check_contained(r->f_meta.path, "look up") == 0) {
        // A path outside the pair is never looked at nor sent: it counts
        // as not found.
        ofn = fs_->Find_node_by_path(Fs_path(r->f_meta.path), false);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": Last known meta ofn = " << Node_text{ofn};
        // The lookup can return a node that merely says the path is absent. Turning it into null
        // here lets the code below treat any non-null ofn as a real file.
        if (ofn && ofn->type == FT_ABSENT) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": Path not found after checksum";
            fs_->Release_node(ofn);
            ofn = nullptr;
        }
    }
    if (ofn) {
        found = true;
        // What is on disk now, next to pc, what was offered. If a file was offered at 100 bytes
        // and has since grown to 120, the peer's answer speaks of the 100-byte content, and the
        // new one needs a round of its own.
        nc = Node_content(*ofn);
        // A crossing request that both sides settled compares nothing.
        changed = !(syncd && before == SS_HALF_SYNCD) && Content_changed(pc, ofn->size, ofn->mtime, ofn->checksum);
        if (changed) SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": Content change since sending cont req";
        // An unchanged file is no transfer's node for a synchronised answer.
        if (syncd && !changed) {
            // From here on a synchronised answer has a non-null ofn exactly when changed is true,
            // so its branches must test found, not ofn, to learn whether the file exists. A
            // transfer answer keeps the unchanged node, because send needs it.
            fs_->Release_node(ofn);
            ofn = nullptr;
        }
    }
    // For flags that contradict the state. Nothing is committed and 0 is returned, so the stored
    // record keeps its state and the followup stays SA_NOP.
    auto invalid = [&] {
        SYNC_LOG(log, SYNC_LOG_ERROR) << name << ": Invalid state and flags combination";
        if (ofn) fs_->Release_node(ofn);
        snap_->Release_node(r);
        return 0;
    };
    // The changed file goes through cool-off and a new checksum.
    auto cool_off = [&](bool agree_current) {
        // Needs a non-null ofn, which changed guarantees. Say A was offered and the file now holds
        // B. After a synchronised answer the peer has A, so current becomes A and pending B. After
        // a transfer answer the peer lacks A, so current stays and only pending and file content
        // become B.
        f.action = SA_COOLOFF;
        ofn->record_id = r->record_id;
        f.cooloff_element = ofn;
        ofn = nullptr;
        if (agree_current) r->Set_c_content(pc);
        r->Set_p_content(nc);
        r->Set_f_content(nc);
        r->Set_flag(SDR_FLAG_DEFERRED_CSUM, false);
    };
    // The file is gone here: the peer is asked to put its record in error.
    auto ask_error = [&] {
        // Changes only the record in memory and the followup; the caller still has to commit.
        Set_state(r, SS_ERROR);
        f.action = SA_CANCEL;
        f.msg_flag = SMSG_FLAG_ERROR;
        f.recid = r->record_id;
        f.peer_recid = r->peer_rid;
    };
    // The peer holds the offered content, so it becomes the current one and nothing is left
    // pending. Used for synchronised answers only.
    auto settle = [&] {
        r->Set_c_content(pc);
        r->Set_p_content(Sync_content());
    };
    // Used when the file is missing in continuous mode. There is no node to hand over, so the
    // record just waits in a checksum state with the flag set and the followup stays SA_NOP.
    auto defer = [&](uint8_t state) {
        Set_state(r, state);
        r->Set_flag(SDR_FLAG_DEFERRED_CSUM, true);
    };
    // The initiator sends the file through the transfer channel.
    auto send = [&](uint8_t state) {
        // Needs the unchanged node in ofn, so it may only be called where found is true and
        // changed is false. The record id is stamped on the node before ownership passes to the
        // followup.
        f.action = SA_PROCEED;
        f.recid = item->recid;
        f.peer_recid = item->peer_recid;
        ofn->record_id = r->record_id;
        f.cooloff_element = ofn;
        ofn = nullptr;
        Set_state(r, state);
    };

    if (syncd) {
        switch (before) {
        case W_META_RESP_UP_W_CONT_RESP:
            // This state implies an outstanding metadata request and no deletion. The answer
            // settles the content only, so every branch but the error one moves to a state that
            // still waits for the metadata answer.
            if (!pending || del) return invalid();
            if (changed) {
                SYNC_LOG(log, SYNC_LOG_NORMAL)
                    << name << ": Marking (" << r->f_meta.path << ") syncd"
                    << ". Processing new local changes on node" << State{before} << " -> W_META_RESP_UP_W_CSUM";
                cool_off(true);
                Set_state(r, W_META_RESP_UP_W_CSUM);
            } else if (found) {
                SYNC_LOG(log, SYNC_LOG_DEBUG)
                    << name << ": Peer says syncd. Commit pending "
                    << "content stat and wait for meta mv resp" << State{before} << " -> W_META_RESP_UP";
                Set_state(r, W_META_RESP_UP);
                settle();
            } else if (Continuous()) {
                SYNC_LOG(log, SYNC_LOG_DEBUG)
                    << name << ": Peer says syncd. But path not found in the filesystem. marking deferred checksum. "
                    << State{before} << " -> W_META_RESP_UP -> W_META_RESP_UP_W_CSUM";
                defer(W_META_RESP_UP_W_CSUM);
                settle();
            } else {
                SYNC_LOG(log, SYNC_LOG_ERROR)
                    << name << ": Peer says syncd. But path not found in the filesystem. marking error "
                    << State{before} << " -> SS_ERROR. Request peer to set ERROR";
                ask_error();
                // The peer did confirm the offered content, so it is recorded as current even
                // though the file is gone and the record ends in error.
                settle();
            }
            return commit();
        case W_META_RESP_RM_W_CONT_RESP: {
            // Here the deletion must be flagged and its request still open. Whether a file exists
            // does not affect the next state.
            if (!(del && pending)) return invalid();
            SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": Peer says syncd. Commit pending cont "
                                          << "stat and wait for meta resp rm" << State{before} << " -> W_META_RESP_RM";
            Set_state(r, W_META_RESP_RM);
            settle();
            // A node is still held only in this case; finish releases it inside commit, and it is
            // not handed to the followup.
            if (changed)
                SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": Noticed newly created ofn with same nodeid! Dropping it";
            return commit();
        }
        case W_CONT_RESP:
            if (pending) return invalid();
            // Reported ahead of the file checks, since the offered content was agreed whatever has
            // happened on disk since. The deletion wins over the item's count: with del set and
            // resp 1 the result is "SYNCHRONIZED(del)", without del it is "SYNCHRONIZED(ddp)".
            if (del)
                report("SYNCHRONIZED(del)", REPORT_DELETED, pc);
            else if (item->resp)
                report("SYNCHRONIZED(ddp)", REPORT_DEDUPED, pc);
            else
                report("SYNCHRONIZED(exs)", REPORT_EXISTING, pc);
            if (del) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": Del bit set. Deleting node";
                // The record is removed, not committed, so finish does not fit and both nodes are
                // released by hand. A file node is left here only if the content had changed.
                const int rc = Delete_record(r);
                if (ofn) fs_->Release_node(ofn);
                snap_->Release_node(r);
                return rc;
            }
            if (changed) {
                SYNC_LOG(log, SYNC_LOG_NORMAL)
                    << name << ": Marking (" << r->f_meta.path << ") syncd"
                    << ". Processing new local changes on node. " << State{before} << " -> SS_SYNCD -> W_CSUM";
                cool_off(true);
                Set_state(r, W_CSUM);
            } else if (found) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": " << State{before} << " -> SS_SYNCD";
                Set_state(r, SS_SYNCD);
                settle();
            } else if (Continuous()) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": path not found in filesystem. marking deferred checksum. "
                                              << State{before} << " -> SS_SYNCD -> W_CSUM";
                defer(W_CSUM);
                settle();
            } else {
                SYNC_LOG(log, SYNC_LOG_ERROR) << name << ": path not found in filesystem. " << State{before}
                                              << " -> SS_ERROR. Request peer to set ERROR";
                ask_error();
                settle();
            }
            return commit();
        default:  // SS_HALF_SYNCD: both contents stay as they are
            // There is no changed branch because the comparison was skipped for this state, which
            // also means ofn is already null.
            if (found) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": " << State{before} << " -> SS_SYNCD";
                Set_state(r, SS_SYNCD);
            } else if (Continuous()) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": path not found in filesystem. marking deferred checksum";
                SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": " << State{before} << " -> SS_SYNCD -> W_CSUM";
                defer(W_CSUM);
            } else {
                SYNC_LOG(log, SYNC_LOG_ERROR) << name << ": path not found in filesystem. " << State{before}
                                              << " -> SS_ERROR. Request peer to set ERROR";
                ask_error();
            }
            return commit();
        }
    }

    switch (before) {
    case W_META_RESP_UP_W_CONT_RESP:
        // Same flag rule as for the synchronised answer in this state.
        if (del || !pending) return invalid();
        // The reactor does not send, so it ignores whether its file changed or vanished: it
        // proceeds and waits for the transfer result. Only the initiator goes on to the file
        // checks below.
        if (!Initiator()) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << name << ": got cont resp xfer on reactor " << State{before} << " -> W_META_RESP_UP_W_XFER_RES";
            f.action = SA_PROCEED;
            Set_state(r, W_META_RESP_UP_W_XFER_RES);
        } else if (changed) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": Peer says xfer needed, but "
                                          << "local change bit set. " << State{before} << " -> W_META_RESP_UP_W_CSUM";
            // Sending now would deliver content other than what was offered, so the file gets a
            // new checksum first. The argument is false because the peer never had the offered
            // content.
            cool_off(false);
            Set_state(r, W_META_RESP_UP_W_CSUM);
        } else if (found) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << name << ": Resp xfer: Add to xfer cache" << State{before} << " -> W_META_RESP_UP_W_XFER_RES";
            send(W_META_RESP_UP_W_XFER_RES);
        } else if (Continuous()) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << name << ": path not found in filesystem for Xfer! marking deferred checksum. " << State{before}
                << " -> W_META_RESP_UP_W_CSUM";
            // No settle here, unlike the synchronised answer: the peer does not have the offered
            // content, so it must not become current.
            defer(W_META_RESP_UP_W_CSUM);
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR) << name << ": path not found in filesystem for Xfer! marking error. "
                                          << State{before} << " -> SS_ERROR. Request peer to set ERROR";
            ask_error();
        }
        return commit();
    case W_META_RESP_RM_W_CONT_RESP:
        if (!(del && pending)) return invalid();
        // The file is being deleted, so the initiator sends nothing and goes back to waiting for
        // the removal answer alone. The reactor still proceeds and waits for both results.
        if (Initiator()) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << name << ": Resp xfer, but del bit set. " << State{before} << " -> W_META_RESP_RM";
            Set_state(r, W_META_RESP_RM);
        } else {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << name << ": got cont resp xfer on reactor " << State{before} << " -> W_META_RESP_RM_W_XFER_RES";
            f.action = SA_PROCEED;
            Set_state(r, W_META_RESP_RM_W_XFER_RES);
        }
        return commit();
    default:  // W_CONT_RESP
        // The default stands for W_CONT_RESP alone, as Fit_of turns SS_HALF_SYNCD away for a
        // transfer answer.
        if (pending) return invalid();
        // Tested before the role, so initiator and reactor alike drop the record and no transfer
        // is started. In this path ofn may hold an unchanged file too, and it is released either
        // way.
        if (del) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": Del bit set. Deleting node";
            report("SYNCHRONIZED(del)", REPORT_DELETED, pc);
            const int rc = Delete_record(r);
            if (ofn) fs_->Release_node(ofn);
            snap_->Release_node(r);
            return rc;
        }
        if (!Initiator()) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << name << ": got cont resp xfer on reactor: " << State{before} << " -> W_XFER_RES";
            f.action = SA_PROCEED;
            Set_state(r, W_XFER_RES);
        } else if (changed) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": Peer says xfer needed, but "
                                          << "local change bit set. " << State{before} << " -> W_CSUM";
            cool_off(false);
            Set_state(r, W_CSUM);
        } else if (found) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": Resp xfer: Add to Xfer " << State{before} << " -> W_XFER_RES";
            // The pending content stays on the record while the transfer runs, as nothing has been
            // agreed yet.
            send(W_XFER_RES);
        } else if (Continuous()) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << name << ": path not found in filesystem for Xfer! marking deferred checksum. " << State{before}
                << " -> W_CSUM";
            defer(W_CSUM);
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR) << name << ": path not found in filesystem for transfer, " << State{before}
                                          << " -> SS_ERROR. Request peer to set ERROR";
            ask_error();
        }
        return commit();
    }
}
