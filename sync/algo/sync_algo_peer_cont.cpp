// The peer's content requests: the peer has new content for a file both
// sides know and asks whether this side takes it. The answer is a transfer
// (SMSG_FLAG_XFER), "already here" (SMSG_FLAG_SYNCD), a conflict, a
// potential conflict or an error; or the request is held until the local
// file settles and its checksum is known. Also the peer's cancel request,
// which puts the record into error.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "snap_file_system.h"
#include "sync_algo.h"
#include "sync_algo_local_steps.h"
#include "sync_engine.h"
#include "sync_validate.h"
#include "sync_xattrs.h"
#include "update_items.h"

using namespace Algo_local;

namespace {

const char* const kReq = "Sync_algo::Process_peer_req_cont";
const char* const kCancel = "Sync_algo::Process_peer_req_cancel_err";

// The overwrite policies of a session.
constexpr int32_t kPolicyNever = 1;
constexpr int32_t kPolicyOlder = 2;
constexpr int32_t kPolicyConflict = 3;

// The contents both sides agreed on are the same when size and checksum
// agree; their times are each side's own unless times are kept.
bool Same_agreed_content(const Sync_content& a, const Sync_content& b) {
    return a.size == b.size && a.checksum == b.checksum;
}

// The peer's new content is already here (size, checksum and, with no
// checksum kept, time).
bool Same_content(const Sync_content& a, const Sync_content& b) { return Same_new_content(a, b); }

struct Content_text {
    const Sync_content& content;
};
std::ostream& operator<<(std::ostream& out, Content_text c) { return Print_content(out, c.content); }

struct Peer_cont_item_text {
    const Event_item* item;
};
std::ostream& operator<<(std::ostream& out, Peer_cont_item_text i) { return Print_event_item(out, *i.item); }

// The database could not answer (the view's error record).
bool Peer_cont_lookup_failed(const Snap_file_system_node* record) {
    return !record || (record->record_id == 0 && record->state == SS_ERROR);
}

}  // namespace

int Sync_algo::Process_peer_req_cont(Cont_req_update_item* item, Algo_followup& f) {
    Sync_logger* log = logger_.get();
    Dispatch_state(log, Test_flags(), STEP_PEER_REQ_CONT, kReq);
    if (!item) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Invalid Update_item ptr";
        return ALGO_ERR_INVALID;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": Received peer content request, " << Peer_cont_item_text{item};
    f.action = SA_NOP;

    uint64_t locl = item->recid;
    Snap_file_system_node* r = nullptr;
    if (locl != 0) {
        r = snap_->Find_node_by_locl_rec_id(locl);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": ssfsn(locl_recid=" << locl << ") = " << Record{r};
    } else if (item->peer_recid == 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Invalid peer content request (locl_rec_id==0, peer_rec_id==0) "
                                      << Peer_cont_item_text{item};
        return ALGO_ERR_NO_RECORD;
    } else {
        r = snap_->Find_node_by_peer_rec_id(item->peer_recid);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": ssfsn(peer_recid=" << item->peer_recid << ") = " << Record{r};
        if (r) locl = r->record_id;
    }
    // Without an answer of the database nothing is decided.
    if (Peer_cont_lookup_failed(r)) {
        if (r) snap_->Release_node(r);
        return ALGO_ERR_INVALID;
    }
    if (r->state == SS_NIL) {
        // Not held here (gone with a folder removed here, or never agreed):
        // left unanswered the peer would wait for good and its session never
        // end; a conflict has it offer the node again as new.
        SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": No record for the request, replying conflict "
                                      << Peer_cont_item_text{item};
        snap_->Release_node(r);
        f.action = SA_PROCEED;
        f.recid = item->recid;
        f.peer_recid = item->peer_recid;
        f.resp_flag = SMSG_FLAG_CONFLICT;
        return 0;
    }
    Sdr_set_commit_version(*r, item->cv);
    r->Set_peer_commit_version(item->pcv);

    const uint8_t before = r->state;
    const Sync_content sscurr = r->c_cont;
    const Sync_content sspend = r->p_cont;
    const Sync_content& peercurr = item->cc;
    // The peer's new content; its timestamp means nothing here.
    Sync_content peerpend(item->pc.size, item->pc.checksum, item->pc.mtime, 0);
    peerpend.mtime_ns = item->pc.mtime_ns;
    const std::string path = Report_path(r->f_meta.path, r->c_meta.path);

    if (before == SS_SYNCD)
        Report_admit_candidate(C_MODIFY, r->c_meta.path, r->nodeid, FT_FILE, sscurr.size, sscurr.mtime);

    OS_file_system_node* ofn = nullptr;
    auto report = [&](const char* state, int32_t code, uint64_t nodeid) {
        Report_sync_result(path, nodeid, r->c_meta.type, state, r->c_cont, r->message, code);
    };
    auto answer = [&](int32_t flag) {
        f.action = SA_PROCEED;
        f.recid = locl;
        f.peer_recid = item->peer_recid;
        f.resp_flag = flag;
    };
    // Releases what is still ours.
    auto give_up = [&](int rc) {
        if (ofn) fs_->Release_node(ofn);
        snap_->Release_node(r);
        return rc;
    };
    // The end of a commit. After a failed one the Consumer drops the
    // followup, so a node it names is given back here.
    auto finish = [&](int rc) {
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Commit_node() failed";
            if (f.cooloff_element) fs_->Release_node(f.cooloff_element);
            f.cooloff_element = nullptr;
        }
        return give_up(rc);
    };
    auto decide = [&](const char* state, int32_t code, int32_t flag, uint8_t new_state) {
        report(state, code, r->nodeid);
        answer(flag);
        Set_state(r, new_state);
        return finish(Commit_record(before, r));
    };
    auto hold = [&] {
        Set_state(r, W_CSUM_PEND_PEER_CONT_REQ);
        r->Set_pp_content(peerpend);
        r->Set_pending_xattrs(item->pxattrs);
        r->Set_pcr_reqno(item->rq_no);
    };
    // The local node goes to cool-off and from there to a new checksum.
    auto cool_off = [&] {
        f.action = SA_COOLOFF;
        ofn->record_id = r->record_id;
        f.cooloff_element = ofn;
        ofn = nullptr;
    };

    // --- checks every request passes ---
    if (item->peer_recid != r->peer_rid || locl != r->record_id) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Record ids do not match";
        return decide("ERROR", REPORT_ERROR, SMSG_FLAG_ERROR, SS_ERROR);
    }
    if (r->f_meta.path.empty()) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Expected valid filesys meta path";
        return decide("CONFLICT", REPORT_CONFLICT, SMSG_FLAG_CONFLICT, SS_CONFLICT);
    }
    if (r->f_meta.type != FT_FILE) {
        std::ostringstream type;
        Print_file_type(type, r->f_meta.type);
        SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Found snapshot record of type " << type.str();
        return decide("CONFLICT", REPORT_CONFLICT, SMSG_FLAG_CONFLICT, SS_CONFLICT);
    }
    // The record's path is where the file goes: never outside the pair.
    if (Check_contained(r->f_meta.path, "receive into") != 0) {
        r->Set_message(Message_errmsg("path outside the local folder"));
        return decide("ERROR", REPORT_ERROR, SMSG_FLAG_ERROR, SS_ERROR);
    }
    if (!Same_agreed_content(peercurr, sscurr)) {
        // A skip the peer has not taken over leaves the two current
        // contents apart on purpose. And a peer killed before it recorded
        // the end of its own transfer offers again what this side holds
        // already: no conflict, the content is in place.
        const bool already_here = before == SS_SYNCD && Same_content(sscurr, peerpend);
        if (Sdr_message_state(*r).state != "skipped" && !already_here) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Current content stats differ current=" << Content_text{sscurr}
                                          << " peer=" << Content_text{peercurr};
            return decide("CONFLICT", REPORT_CONFLICT, SMSG_FLAG_CONFLICT, SS_CONFLICT);
        }
    } else {
        Snap_file_system_node* parent = snap_->Find_node_by_locl_rec_id(r->c_meta.parentrid);
        if (!parent) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Can't find parent record ID " << r->c_meta.parentrid;
            return decide("ERROR", REPORT_ERROR, SMSG_FLAG_ERROR, SS_ERROR);
        }
        const bool parent_conflict = parent->state == SS_CONFLICT;
        snap_->Release_node(parent);
        if (parent_conflict) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Parent is in conflict";
            return decide("CONFLICT", REPORT_CONFLICT, SMSG_FLAG_CONFLICT, SS_CONFLICT);
        }
    }

    ofn = Find_os_node_alone(r->f_meta.path);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": ofn = " << Node_text{ofn};
    if (!ofn) return give_up(ALGO_ERR_INVALID);
    Sync_content oscont;
    Sync_meta osmeta;
    Node_to_meta(ofn, r->f_meta.parentrid, oscont, osmeta);
    const bool present = ofn->id != 0 && ofn->type != FT_ABSENT;
    // The agreed content keeps whole seconds only; the file-system part of
    // the record keeps the nanoseconds the scan compares, so an edit that
    // kept the size and moved the time within its second shows there.
    const bool unchanged = !Content_changed(sscurr, oscont.size, oscont.mtime, oscont.checksum) &&
                           !Changed_since_recorded(r->f_cont, *ofn);
    // A checksum of a change the scan saw runs or is due, and the record's
    // file-system part holds that change already: where the agreed content
    // cannot tell the time within its second, only the checksum says
    // whether the file is still the agreed one.
    const bool checksum_decides = (before == W_CSUM || before == W_CSUM_PEND_PEER_CONT_REQ) &&
                                  !(sscurr.mtime_ns >= 0 && sscurr.mtime_ns == oscont.mtime_ns);
    if (!Known_state(before)) return give_up(ALGO_ERR_INVALID);

    auto contents = [&](bool with_os) {
        std::ostringstream out;
        out << "State is " << State{before} << ", peercurr=" << Content_text{peercurr}
            << ", peerpend=" << Content_text{peerpend} << ", sscurr=" << Content_text{sscurr}
            << ", sspend=" << Content_text{sspend};
        if (with_os)
            out << ", oscont=" << Content_text{oscont};
        else
            out << ", OS nodeid = 0";
        return out.str();
    };
    auto journal = [&](int32_t flag) { return Commit_record_with_journal(before, r, SMSG_RESP_CONT, flag, 0); };
    // The content goes into place here (deduplication) or the transfer is
    // agreed; what dedup did decides the commit. failed: the result when
    // another name of the same peer file is still arriving.
    auto dedup = [&](const char* agreed, const char* to, bool restore, bool mark_deduped, int failed) {
        const int result = Helper_xfer_dedup(r, ofn, peerpend, item->pxattrs, item->snid, f);
        if (result == DEDUP_DONE) {
            if (restore) Restore_deduped_attrs(ofn, r->p_meta, item->pxattrs);
            if (mark_deduped) f.deduped = 1;
            return finish(journal(f.resp_flag));
        }
        if (result == DEDUP_TRANSFER) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": " << agreed << State{before} << to;
            return finish(Commit_record(before, r));
        }
        if (result == DEDUP_POSTPONE) return give_up(failed);
        return finish(Commit_record(before, r));
    };

    if (Algo_local::Kept_out(ofn) && (before == SS_SYNCD || before == W_PEER_XFER)) {
        // The file's state cannot be read here (a folder above it shut for
        // a while): neither gone nor changed. An error, and the record as
        // it was, so that the peer's content comes once it can be read.
        SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": File (" << r->f_meta.path << ") cannot be read here";
        report("ERROR", REPORT_ERROR, r->nodeid);
        answer(SMSG_FLAG_ERROR);
        return finish(snap_->Commit_node(before, r, false));
    }

    switch (before) {
    case W_META_RESP_UP_W_CONT_RESP:
    case W_META_RESP_RM_W_CONT_RESP:
    case SS_POTENTIAL_CONFLICT:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Replying potential conflict. state = " << State{before};
        report("POTENTIALCONFLICT", REPORT_POTCONFL, r->nodeid);
        answer(SMSG_FLAG_POTCONFL);
        return finish(snap_->Commit_node(before, r, false));

    case SS_ERROR:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Replying error. state = " << State{before};
        report("ERROR", REPORT_ERROR, r->nodeid);
        answer(SMSG_FLAG_ERROR);
        return finish(snap_->Commit_node(before, r, false));

    case W_CONT_REQ_W_CSUM:
        // A checksum of ours runs: the answer waits for it.
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": Save peer content request till cksum "
                                      << "completion, " << State{before} << " -> W_CSUM_PEND_PEER_CONT_REQ";
        hold();
        return finish(snap_->Commit_node(before, r, false));

    case W_CSUM:
    case W_CSUM_PEND_PEER_CONT_REQ:
    case W_CONT_REQ:
        if (present && (ofn->id == r->nodeid || Trust_paths())) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": " << contents(true);
            if (unchanged && !checksum_decides) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": OS node time has not changed "
                                              << "since snapshot";
                if (Same_content(sscurr, peerpend)) {
                    SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": Peer's pending size and "
                                                  << "checksum matches our current stat";
                    report("SYNCHRONIZED(exs)", REPORT_EXISTING, ofn->id);
                    Set_state(r, SS_SYNCD);
                    r->Set_f_meta(osmeta);
                    answer(SMSG_FLAG_SYNCD);
                    return finish(journal(SMSG_FLAG_SYNCD));
                }
                f.recid = locl;
                f.peer_recid = item->peer_recid;
                r->Set_f_meta(osmeta);
                return dedup("No local changes since last snapshot. Therefore agree to transfer ", " -> SMSG_FLAG_XFER",
                             false, false, ALGO_ERR_INVALID);
            }
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kReq << ": Local changes seen, cooloff "
                << "before deciding about conflict. " << State{before} << " -> W_CSUM_PEND_PEER_CONT_REQ";
            // A running checksum answers the held request; otherwise the
            // file goes through cool-off and checksum again.
            if (before == W_CONT_REQ) cool_off();
            hold();
            return finish(snap_->Commit_node(before, r, false));
        }
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": " << contents(false);
        f.recid = locl;
        f.peer_recid = item->peer_recid;
        if (r->nodeid != 0) {
            if (present)
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": local file found, does not match previous " << State{before}
                                              << " -> SS_POTENTIAL_CONFLICT";
            else
                SYNC_LOG(log, SYNC_LOG_DEBUG)
                    << kReq << ": local file found, now absent" << State{before} << " -> SS_POTENTIAL_CONFLICT";
            answer(SMSG_FLAG_POTCONFL);
            Set_state(r, SS_POTENTIAL_CONFLICT);
            report("POTENTIALCONFLICT", REPORT_POTCONFL, r->nodeid);
            return finish(journal(SMSG_FLAG_POTCONFL));
        }
        return dedup("No local file, Respond with transfer, ", " -> W_PEER_XFER", Preserve_any(), false, 0);

    case W_CONT_RESP:
        // Both sides asked to send the same file at once.
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": On receiving content request in " << State{before}
                                      << " compare local and peer pending contents. locl pc = " << Content_text{sspend}
                                      << " peer pc = " << Content_text{peerpend};
        if (Same_content(sspend, peerpend)) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": " << State{before} << " -> SS_HALF_SYNCD";
            r->Set_c_content(sspend);
            r->Set_p_content(Sync_content());
            Set_state(r, SS_HALF_SYNCD);
            answer(SMSG_FLAG_SYNCD);
            report("SYNCHRONIZED(exs)", REPORT_EXISTING, r->nodeid);
        } else {
            Set_state(r, SS_HALF_CONFLICT);
            r->Set_p_content(Sync_content());
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": " << State{before} << " -> SS_HALF_CONFLICT";
            answer(SMSG_FLAG_CONFLICT);
            report("CONFLICT", REPORT_CONFLICT, r->nodeid);
        }
        return finish(journal(f.resp_flag));

    case W_PEER_XFER:
    case SS_SYNCD:
        if (present) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": " << contents(true);
            f.recid = locl;
            f.peer_recid = item->peer_recid;
            f.action = SA_PROCEED;
            r->Set_f_meta(osmeta);
            if (!unchanged) {
                r->Set_pp_content(peerpend);
                r->Set_pending_xattrs(item->pxattrs);
                r->Set_pcr_reqno(item->rq_no);
                if (!Bidi()) {
                    // A one-way session may keep the local file by policy.
                    std::string skip;
                    if (Overwrite_policy() == kPolicyNever) {
                        skip = "skip-overwrite-never";
                    } else if (Overwrite_policy() == kPolicyOlder) {
                        if (peerpend.mtime == 0) {
                            SYNC_LOG(log, SYNC_LOG_DEBUG)
                                << kReq << ": invalid source mtime while figuring overwrite condition";
                        } else if (peerpend.mtime <= ofn->mtime) {
                            SYNC_LOG(log, SYNC_LOG_DEBUG)
                                << kReq << ": src=" << peerpend.mtime << " dst=" << ofn->mtime;
                            skip = "skipped-overwrite-older";
                        }
                    }
                    if (!skip.empty()) {
                        r->Set_message(Message_state_reason("skipped", skip));
                        OS_file_system_node* node = ofn;
                        ofn = nullptr;
                        return Helper_reply_syncd_cont(r, node, item, f);
                    }
                }
                SYNC_LOG(log, SYNC_LOG_DEBUG)
                    << kReq << ": Local changes seen, cooloff "
                    << "before deciding about conflict. " << State{before} << " -> W_CSUM_PEND_PEER_CONT_REQ";
                cool_off();
                Set_state(r, W_CSUM_PEND_PEER_CONT_REQ);
                return finish(Commit_record(before, r));
            }
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": OS node time has not changed "
                                          << "since snapshot";
            if (Same_content(sscurr, peerpend) &&
                (Overwrite_policy() != kPolicyOlder || peerpend.mtime <= oscont.mtime)) {
                SYNC_LOG(log, SYNC_LOG_DEBUG)
                    << kReq << ": Peer's pending size and "
                    << "checksum matches our current stat -- overwrite: " << Overwrite_policy();
                report("SYNCHRONIZED(exs)", REPORT_EXISTING, r->nodeid);
                Set_state(r, SS_SYNCD);
                answer(SMSG_FLAG_SYNCD);
                return finish(journal(SMSG_FLAG_SYNCD));
            }
            if (Overwrite_policy() != kPolicyConflict) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": Overwrite policy is older."
                                              << " Need to do mtime comparison";
                r->Set_pp_content(peerpend);
                r->Set_pending_xattrs(item->pxattrs);
                r->Set_pcr_reqno(item->rq_no);
                OS_file_system_node* node = ofn;
                ofn = nullptr;
                return Helper_reply_overwrite(r, node, item, f);
            }
            return dedup("No local change observed, agree to receive the file. ", " -> W_PEER_XFER", false, false, 0);
        }
        f.recid = locl;
        f.peer_recid = item->peer_recid;
        if (before == SS_SYNCD && Bidi()) {
            // Deleted here while the peer changed it.
            SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": File (" << r->f_meta.path << ") missing in the filesystem";
            Set_state(r, SS_CONFLICT);
            answer(SMSG_FLAG_CONFLICT);
            report("CONFLICT", REPORT_CONFLICT, r->nodeid);
            return finish(journal(SMSG_FLAG_CONFLICT));
        }
        if (!Bidi()) {
            // A receiving side of a one-way pair whose own change took a
            // folder on the way away (its record still says both sides hold
            // it): made again for this file alone, the folder would stay
            // without the rest of the sending side's entries for good. The
            // content is refused, and the answer's byte counts the folders
            // from the file's up to the outermost one gone here, which the
            // sending side then offers again whole, this file with it.
            const std::string gone = Outermost_absent_folder(Get_parent_path(r->f_meta.path));
            if (!gone.empty()) {
                SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Refusing " << path << ": folder " << gone << " is not here";
                const auto levels = std::count(r->f_meta.path.begin() + gone.size(), r->f_meta.path.end(), '/');
                // A folder too far up for the byte is not named: the file's
                // conflict alone.
                f.deduped = levels <= std::numeric_limits<uint8_t>::max() ? static_cast<uint8_t>(levels) : 0;
                // A synchronised record stays so: both sides still hold the
                // content it agrees on. The next session's clean-up drops a
                // record in conflict, and a sending side cut off before it
                // read this answer offers the edit again to no record, whose
                // conflict names no folder; kept, the record has the edit
                // refused the same way again.
                return decide("CONFLICT", REPORT_CONFLICT, SMSG_FLAG_CONFLICT,
                              before == SS_SYNCD ? SS_SYNCD : SS_CONFLICT);
            }
        }
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": " << contents(false);
        return dedup("No locl file, Respond with transfer, ", " -> W_PEER_XFER", false, true, 0);

    default:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Replying conflict. State = " << State{before};
        report("CONFLICT", REPORT_CONFLICT, r->nodeid);
        answer(SMSG_FLAG_CONFLICT);
        return finish(Commit_record(before, r));
    }
}

bool Sync_algo::Preserve_any() const {
    return preserve_mtime_ || preserve_atime_ || preserve_ctime_ || preserve_uid_ || preserve_gid_ ||
           acl_mode_ != XATTR_MODE_NONE || xattr_mode_ != XATTR_MODE_NONE;
}

void Sync_algo::Restore_deduped_attrs(OS_file_system_node* node, const Sync_meta& peer_meta,
                                      const Xattrs_ref& peer_xattrs) {
    Sync_logger* log = logger_.get();
    if (!node) return;
    if (preserve_mtime_ || preserve_atime_ || preserve_ctime_) {
        const int64_t mtime = preserve_mtime_ ? peer_meta.mtime : node->mtime;
        const int64_t atime = preserve_atime_ ? peer_meta.atime : node->atime;
        const int64_t ctime = preserve_ctime_ ? peer_meta.ctime : node->ctime;
        if (fs_->Set_times(node, mtime, atime, ctime) != 0)
            SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Failed setting times on deduped file " << node->full_path;
    }
    if (preserve_uid_ || preserve_gid_) {
        const uint32_t uid = preserve_uid_ ? peer_meta.uid : node->uid;
        const uint32_t gid = preserve_gid_ ? peer_meta.gid : node->gid;
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": owner " << uid << ":" << gid << " for deduped file "
                                      << node->full_path;
        if (fs_->Set_owner(node, uid, gid) != 0)
            SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Failed setting owner/group on deduped file " << node->full_path;
    }
    if (acl_mode_ != XATTR_MODE_NONE || xattr_mode_ != XATTR_MODE_NONE) {
        const Sync_xattrs xattrs(peer_xattrs);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kReq << ": applying " << xattrs.Count()
                                      << " attribute entries of the peer to deduped file " << node->full_path;
        if (xattrs.Write(log, node->full_path.c_str(), acl_mode_, xattr_mode_) != 0)
            SYNC_LOG(log, SYNC_LOG_ERROR) << kReq << ": Failed setting xattrs on deduped file " << node->full_path;
    }
}

// ------------------------------------------------------------ cancel

int Sync_algo::Process_peer_req_cancel_err(Cancel_req_update_item* item, Algo_followup& f) {
    Sync_logger* log = logger_.get();
    if (!item) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCancel << ": Invalid Update_item ptr";
        return ALGO_ERR_INVALID;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kCancel << ": Received peer cancel request, " << Peer_cont_item_text{item};
    f.action = SA_NOP;
    const uint64_t id = item->recid != 0 ? item->recid : item->peer_recid;
    Snap_file_system_node* r = item->recid != 0 ? snap_->Find_node_by_locl_rec_id(item->recid)
                                                : snap_->Find_node_by_peer_rec_id(item->peer_recid);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kCancel << ": ssfsn(recid=" << id << ") = " << Record{r};
    // No record object (no id, or no answer of the database): nothing to
    // put into error.
    if (Peer_cont_lookup_failed(r)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCancel << ": Peer requests to set local record to error, "
                                      << "but we are in unexpected state " << State{SS_NIL};
        if (r) snap_->Release_node(r);
        return ALGO_ERR_INCONSISTENT;
    }
    Sdr_set_commit_version(*r, item->cv);
    r->Set_peer_commit_version(item->pcv);
    const uint8_t before = r->state;
    auto report_error = [&] {
        Report_sync_result(Report_path(r->f_meta.path, r->c_meta.path), r->nodeid, r->c_meta.type, "ERROR", r->c_cont,
                           r->message, REPORT_ERROR);
    };
    int rc = 0;
    switch (before) {
    case W_CONT_RESP:
    case W_CONT_REQ:
    case W_PEER_XFER:
    case SS_SYNCD:
        report_error();
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCancel << ": Peer requests to set local record to error. " << State{before}
                                      << " -> SS_ERROR";
        Set_state(r, SS_ERROR);
        rc = snap_->Commit_node(before, r, false);
        if (rc != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kCancel << ": Commit_node() failed";
        break;
    case SS_ERROR:
    case SS_CONFLICT:
    case SS_POTENTIAL_CONFLICT:
        report_error();
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCancel
                                      << ": Peer requests to set local record to error, but we are already in "
                                      << State{before} << ". Not changing anything";
        break;
    default:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCancel << ": Peer requests to set local record to error, "
                                      << "but we are in unexpected state " << State{before};
        rc = ALGO_ERR_INCONSISTENT;
        break;
    }
    snap_->Release_node(r);
    return rc;
}
