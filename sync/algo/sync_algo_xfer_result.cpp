// The peer's transfer results for files this side sent: a conflict or
// potential conflict the peer found, a failed transfer (with a recovery
// when the peer could not read the file's source because it had moved or
// gone here), and a file the peer put in place, which settles the record as
// synchronised, cools a file changed meanwhile off again, or removes a
// record marked for deletion.
#include <sstream>

#include "os_file_system.h"
#include "snap_file_system.h"
#include "sync_algo.h"
#include "sync_algo_local_steps.h"
#include "update_items.h"

using namespace Algo_local;

namespace {

// The file's time went with its content when times are kept: the record's
// metadata takes it too, so that the next scan sees the file as it is now
// and finds no change of its times.
void Take_sent_mtime(const Sync_algo& algo, Sdr& r, const Sync_content& sent) {
    // A sent mtime of 0 counts as no time at all and leaves the record's metadata alone.
    if (!algo.Preserve_mtime() || sent.mtime == 0) return;
    // Both metadata sets are copied, changed in the one field and put back through the setters, so
    // path, type and the other fields stay as they were.
    Sync_meta c = r.c_meta, fm = r.f_meta;
    c.mtime = sent.mtime;
    fm.mtime = sent.mtime;
    r.Set_c_meta(c);
    r.Set_f_meta(fm);
}

// Prefixes for the log lines; Result_run also carries one as its name, so that the shared steps
// log under the operation that called them.
const char* const kOk = "Sync_algo::Process_peer_result_xfer_ok";
const char* const kErr = "Sync_algo::Process_peer_result_xfer_err";
const char* const kConf = "Sync_algo::Process_peer_result_xfer_conf";

// The transfer layer's code of a transfer whose source file was absent.
constexpr uint32_t XFER_SOURCE_ABSENT = 4;

// An item's dump, for "<<".
struct Item {
    // Borrowed, not owned. The wrapper lets the stream operator below print the item's fields,
    // where streaming the bare pointer would print an address.
    const Event_item* item;
};
std::ostream& operator<<(std::ostream& out, Item i) {
    if (!i.item) return out << "NULL";
    return Print_event_item(out, *i.item);
}

// An empty string and the word "none" both mean that no checksum is known, so neither may be
// compared as a value.
bool Has_checksum(const std::string& checksum) { return !checksum.empty() && checksum != "none"; }

// Whether the file now differs from the content that was sent: by size or
// mtime, and by checksum where both sides carry one.
bool Changed_since(const OS_file_system_node& node, const Sync_content& sent) {
    // A differing mtime or size settles it without a look at the checksums. With both equal, say
    // size 100 and mtime 50 on each side, a sent checksum of "none" gives unchanged, while two
    // real checksums that differ give changed.
    if (node.mtime != sent.mtime || node.size != sent.size) return true;
    return Has_checksum(node.checksum) && Has_checksum(sent.checksum) && node.checksum != sent.checksum;
}

}  // namespace

// ------------------------------------------------------------ conflict

int Sync_algo::Process_peer_result_xfer_conf(Result_update_item* item, Algo_followup& f) {
    Sync_logger* log = Logger();
    // Set ahead of every return, so that a caller who gets an early exit still finds a follow-up
    // that asks for nothing.
    f.action = SA_NOP;
    if (!item) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kConf << ": Invalid Update_item ptr";
        return ALGO_ERR_INVALID;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kConf << ": Cont result conflict, " << Item{item};
    Snap_file_system_node* r = Snap()->Find_node_by_locl_rec_id(item->recid);
    // No record object (id 0, no database): nothing to act on. An id the
    // store does not hold is an unknown record: no change either.
    if (!r || r->state == SS_NIL) {
        // Only a null item is an error to the caller; a result for a record that cannot be found
        // is logged and answered with 0. A node that was found but is in SS_NIL still has to be
        // released.
        SYNC_LOG(log, SYNC_LOG_ERROR) << kConf << ": Unable to find locl_rec_id: " << item->recid;
        if (r) Snap()->Release_node(r);
        return 0;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kConf << ": ssfsn(src recid " << item->recid << ") = " << Record{r};
    Sdr_set_commit_version(*r, item->cv);
    r->Set_peer_commit_version(item->pcv);
    // Kept because Set_state below overwrites it and Commit_record needs the state the record is
    // leaving.
    const uint8_t before = r->state;
    const std::string path = Report_path(r->f_meta.path, r->c_meta.path);
    // Any flag other than SMSG_FLAG_CONFLICT lands in the else branch and is recorded as a
    // potential conflict. Both branches report the c content, not the pending one.
    if (item->flag == SMSG_FLAG_CONFLICT) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kConf << ": " << State{before} << " -> SS_CONFLICT";
        Report_sync_result(path, r->nodeid, r->c_meta.type, "CONFLICT", r->c_cont, r->message, REPORT_CONFLICT);
        r->Set_state(SS_CONFLICT);
    } else {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kConf << ": " << State{before} << " -> SS_POTENTIAL_CONFLICT";
        Report_sync_result(path, r->nodeid, r->c_meta.type, "POTENTIALCONFLICT", r->c_cont, r->message,
                           REPORT_POTCONFL);
        r->Set_state(SS_POTENTIAL_CONFLICT);
    }
    // The transfer is over without a settled result, so the pending content is dropped in both
    // cases, and in the same commit as the new state.
    r->Set_p_content(Sync_content());
    const int rc = Commit_record(before, r);
    if (rc != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kConf << ": Commit_node() failed";
    Snap()->Release_node(r);
    return rc;
}

// ------------------------------------------------------------ shared steps

namespace {

// One result operation's view of its record and of the file it sent.
struct Result_run {
    // The callers fill this struct by position, so the order of the members from here down to del
    // must match the two initialiser lists.
    Sync_algo& algo;
    const char* name;
    Snap_file_system_node* r;
    Algo_followup& f;
    // State, pending content and the two flags are copies taken before any step runs. They keep
    // describing the record as the result found it, even after Cool_off or a setter has changed r.
    uint8_t before;
    Sync_content pc;  // what this side sent
    bool pending;
    bool del;
    // Owned by the run while it is set. It ends either in Release_ofn or in Cool_off, which passes
    // it to the follow-up.
    OS_file_system_node* ofn = nullptr;

    Sync_logger* Log() { return algo.Logger(); }

    // Commit_node with the state the record had and no directory
    // conflict; a failure drops a node the follow-up names, since the
    // Consumer ignores the follow-up then.
    int Commit(uint8_t previous) {
        // The argument is the state the record held before the caller's changes, not the one now
        // in r. The caller therefore makes all its changes to r first and commits once after them.
        const int rc = algo.Snap()->Commit_node(previous, r, false);
        if (rc != 0) {
            SYNC_LOG(Log(), SYNC_LOG_ERROR) << name << ": Commit_node() failed";
            if (f.cooloff_element) {
                algo.Fs()->Release_node(f.cooloff_element);
                f.cooloff_element = nullptr;
            }
            f.action = SA_NOP;
        }
        return rc;
    }

    // Hands ofn to the Consumer for a new cool-off; the record's p and f
    // content become what the file holds now.
    void Cool_off(uint8_t state) {
        // Needs ofn to be set, so callers come here only with a file that was found. Only the
        // content half of what Node_to_meta fills is used; the record's own metadata is left as it
        // is. Since p content is overwritten here, a caller that wants the sent content as c
        // content must store it first or take it from pc.
        Sync_content now;
        Sync_meta meta;
        algo.Node_to_meta(ofn, r->f_meta.parentrid, now, meta);
        r->Set_p_content(now);
        r->Set_f_content(now);
        // The file is at hand, so the record no longer waits for its path; Defer sets the same
        // flag the other way.
        r->Set_flag(SDR_FLAG_DEFERRED_CSUM, false);
        r->Set_state(state);
        // Ties the node to its record, as the follow-up carries only the node in this case and no
        // record id.
        ofn->record_id = r->record_id;
        f.action = SA_COOLOFF;
        f.cooloff_element = ofn;
        // The follow-up now holds the node. Clearing the pointer keeps the later Release_ofn from
        // releasing it a second time.
        ofn = nullptr;
    }

    // The record waits for its path to show up again.
    void Defer(uint8_t state) {
        // No node is handed over, as there is no file to cool off; the flag and the state alone
        // mark the record as waiting.
        f.action = SA_NOP;
        r->Set_state(state);
        r->Set_flag(SDR_FLAG_DEFERRED_CSUM, true);
    }

    // SS_ERROR here, and a cancel request asks the peer to set ERROR too.
    void Ask_peer_error() {
        // Changes r and the follow-up only; the caller still has to commit. If that commit fails,
        // Commit sets the action back to SA_NOP and the peer is not asked.
        r->Set_state(SS_ERROR);
        f.action = SA_CANCEL;
        f.msg_flag = SMSG_FLAG_ERROR;
        f.recid = r->record_id;
        f.peer_recid = r->peer_rid;
    }

    // Takes the content as an argument because callers differ in which one they report: the sent
    // copy in pc, or the p content still in the record. Calls that use the latter must come before
    // Cool_off or before the pending content is cleared.
    void Report(const char* state, const Sync_content& content, int32_t code, int32_t direction) {
        algo.Report_sync_result(Report_path(r->f_meta.path, r->c_meta.path), r->nodeid, r->c_meta.type, state, content,
                                r->message, code, direction);
    }

    // Logs and nothing more: the record keeps its state, nothing is committed, and the caller's
    // result stays 0 at that point.
    void Invalid_combination() { SYNC_LOG(Log(), SYNC_LOG_ERROR) << name << ": Invalid state flag combination"; }

    // May be called repeatedly, and after Cool_off, since a null ofn is skipped.
    void Release_ofn() {
        if (ofn) algo.Fs()->Release_node(ofn);
        ofn = nullptr;
    }
};

}  // namespace

// ------------------------------------------------------------ error

int Sync_algo::Process_peer_result_xfer_err(Result_update_item* item, Algo_followup& f) {
    Sync_logger* log = Logger();
    f.action = SA_NOP;
    if (!item) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kErr << ": Invalid Update_item ptr";
        return ALGO_ERR_INVALID;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kErr << ": Cont result error local_rec_id=" << item->recid
                                  << " peer_rec_id=" << item->peer_recid << " ui=" << Item{item};
    // Id 0 is turned away before the store is asked, with 0 as the result, like an id that the
    // store does not know.
    if (item->recid == 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kErr << ": Invalid locl_rec_id: " << item->recid;
        return 0;
    }
    Snap_file_system_node* r = Snap()->Find_node_by_locl_rec_id(item->recid);
    if (!r) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kErr << ": Unable to find locl_rec_id: " << item->recid;
        return 0;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kErr << ": ssfsn(src recid " << item->recid << ") = " << Record{r};
    // An unknown record: nothing to recover and nothing to mark.
    if (r->state == SS_NIL) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kErr << ": Unable to find locl_rec_id: " << item->recid;
        Snap()->Release_node(r);
        return 0;
    }
    Sdr_set_commit_version(*r, item->cv);
    r->Set_peer_commit_version(item->pcv);

    Result_run run{*this, kErr, r, f, r->state, r->p_cont, r->Meta_request_outstanding(), r->tobe_deleted};
    // Starting value for the decision at the end: it takes both a zero re and continuous mode to
    // leave the record out of SS_ERROR. The switch can only take this away, in its default case,
    // and never grants it.
    bool recoverable = item->re == 0 && Continuous();
    bool deleted = false;
    int result = 0;
    const std::string& fpath = r->f_meta.path;

    // Only an absent source is worth a search for the file. With any other code the switch is
    // skipped, and recoverable alone decides between leaving the record as it is and marking it
    // SS_ERROR.
    if (item->fe == XFER_SOURCE_ABSENT) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kErr
                                      << ": On Xfer error due to 'path not found', trying to see if we can recover";
        if (!fpath.empty()) {
            run.ofn = Find_os_node(fpath);
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kErr << ": Last known meta ofn = " << Node_text{run.ofn};
            // A lookup can return a node that merely says the path is absent. It is released here
            // so that a non-null ofn afterwards means a real entry. A node with another id than
            // the record's is dropped likewise, unless paths are trusted, because it is a
            // different file under the old name.
            if (run.ofn && run.ofn->type == FT_ABSENT) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kErr << ": Path not found after transfer";
                run.Release_ofn();
            } else if (run.ofn && run.ofn->id != r->nodeid && !Trust_paths()) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kErr << ": Path nid does not match snapshot nid";
                run.Release_ofn();
            }
        }
        const bool found = run.ofn != nullptr;
        const uint8_t before = run.before;
        // Each state admits one set of flags: W_META_RESP_UP_W_XFER_RES needs an outstanding
        // metadata request and no deletion mark, W_META_RESP_RM_W_XFER_RES needs both, and
        // W_XFER_RES needs no outstanding request. For example, W_XFER_RES with no deletion mark
        // and no file, in continuous mode, is deferred to W_CSUM, committed, and left there if re
        // is 0.
        switch (before) {
        case W_META_RESP_UP_W_XFER_RES:
            if (!run.pending || run.del) {
                run.Invalid_combination();
            } else if (found) {
                SYNC_LOG(log, SYNC_LOG_DEBUG)
                    << kErr << ": On Xfer error, found new valid path. " << State{before} << " -> "
                    << "W_META_RESP_UP_W_CSUM";
                run.Cool_off(W_META_RESP_UP_W_CSUM);
                result = run.Commit(before);
            } else if (Continuous()) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kErr << ": On Xfer error, path not found in filesystem. "
                                              << "Defer checksum. " << State{before} << " -> W_META_RESP_UP_W_CSUM";
                run.Defer(W_META_RESP_UP_W_CSUM);
                result = run.Commit(before);
            } else {
                SYNC_LOG(log, SYNC_LOG_ERROR) << kErr << ": On Xfer error, path not found in filesystem. Mark error "
                                              << State{before} << " -> SS_ERROR. Request peer to set ERROR";
                run.Ask_peer_error();
                result = run.Commit(before);
            }
            break;
        case W_META_RESP_RM_W_XFER_RES:
            if (!run.pending || !run.del) {
                run.Invalid_combination();
            } else {
                SYNC_LOG(log, SYNC_LOG_DEBUG)
                    << kErr << ": On Xfer error, set " << State{before} << " -> W_META_RESP_RM";
                // The record is marked for deletion, so whether the file was found does not
                // matter. Only the wait for the transfer result ends; the metadata response is
                // still due.
                f.action = SA_NOP;
                r->Set_state(W_META_RESP_RM);
                result = run.Commit(before);
            }
            break;
        case W_XFER_RES:
            if (run.pending) {
                run.Invalid_combination();
            } else if (run.del) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kErr << ": Del bit set. Deleting node";
                // No metadata response is outstanding, so nothing keeps a record marked for
                // deletion alive. It is reported first and then deleted.
                run.Report("SYNCHRONIZED(del)", run.pc, REPORT_DELETED, 0);
                result = Delete_record(r);
                // Set whatever Delete_record returned, so a failed deletion is passed on through
                // result and the SS_ERROR step below is still skipped.
                deleted = true;
            } else if (found) {
                SYNC_LOG(log, SYNC_LOG_DEBUG)
                    << kErr << ": On Xfer error, found new valid path. " << State{before} << " -> W_CSUM";
                run.Cool_off(W_CSUM);
                result = run.Commit(before);
            } else if (Continuous()) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kErr << ": On Xfer error, path not found in filesystem. "
                                              << "Defer checksum. " << State{before} << " -> W_CSUM";
                run.Defer(W_CSUM);
                result = run.Commit(before);
            } else {
                SYNC_LOG(log, SYNC_LOG_ERROR) << kErr << ": On Xfer error, path not found in filesystem. Mark error. "
                                              << State{before} << " -> SS_ERROR. Request peer to set ERROR";
                run.Ask_peer_error();
                result = run.Commit(before);
            }
            break;
        default:
            // A state that was not waiting for a transfer result has no recovery, so the record
            // goes on to SS_ERROR even in continuous mode.
            SYNC_LOG(log, SYNC_LOG_ERROR) << kErr << ": Invalid state";
            recoverable = false;
            break;
        }
        // Frees a node that was found but not handed on, as when the record is marked for
        // deletion.
        run.Release_ofn();
    }

    if (deleted) {
        // The row is gone: marking it SS_ERROR would write it back.
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kErr << ": Record deleted, nothing left to mark";
    } else if (recoverable) {
        // The record stays as the switch committed it, and result is that commit's. If the switch
        // did not run, nothing is committed here and the result is 0.
        SYNC_LOG(log, SYNC_LOG_DEBUG)
            << kErr << ": Returning without updating state because  this could be a recoverable error";
    } else {
        // Read afresh rather than taken from run.before, because the switch may already have
        // committed a new state. After Ask_peer_error, for instance, this is SS_ERROR, and the
        // commit below stores the dropped pending content on top of it.
        const uint8_t present = r->state;
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kErr << ": " << State{present} << " -> SS_ERROR";
        // Must come before the pending content is cleared, since that is the content being
        // reported.
        run.Report("ERROR", r->p_cont, REPORT_ERROR, 0);
        r->Set_state(SS_ERROR);
        r->Set_p_content(Sync_content());
        result = run.Commit(present);
    }
    Snap()->Release_node(r);
    return result;
}

namespace {

// Deletes the local file of a record whose content the peer now holds
// (remove_after_xfer), only while the file still holds what was sent.
void Remove_sent_file(Sync_algo& algo, const std::string& path, const Sync_content& sent,
                      const Sync_content& recorded) {
    // The path is checked before the file system is touched; any result but 0 leaves the file in
    // place.
    if (algo.Check_contained(path, "remove after transfer") != 0) return;
    // Looked up anew, because the caller has released its own node by now and the file may have
    // changed since. The checksum recorded for the file is compared as well, which covers a node
    // that carries none itself.
    OS_file_system_node* node = algo.Fs()->Find_node_by_path(Sync_algo::Fs_path(path), false);
    // The file as it is now must still be what was sent: same size and
    // mtime, and, where the last checksum of the file and the sent content
    // both carry one, the same checksum.
    const bool same =
        node && node->type == FT_FILE && !Changed_since(*node, sent) &&
        !(Has_checksum(recorded.checksum) && Has_checksum(sent.checksum) && recorded.checksum != sent.checksum);
    // The verdict is already in same, so the node can go before the deletion.
    if (node) algo.Fs()->Release_node(node);
    // Also taken when the path gave no node or something other than a plain file.
    if (!same) {
        SYNC_LOG(algo.Logger(), SYNC_LOG_NORMAL)
            << kOk << ": Keeping (" << path << "): it no longer holds the content that was sent";
        return;
    }
    // A failure is only logged: the record is already committed as synchronised, and the caller's
    // result does not change.
    if (algo.Fs()->Delete_node(Sync_algo::Fs_path(path), false) != 0)
        SYNC_LOG(algo.Logger(), SYNC_LOG_ERROR) << kOk << ": Failed to remove (" << path << ") after transfer";
}

}  // namespace

// ------------------------------------------------------------ synchronised

int Sync_algo::Process_peer_result_xfer_ok(Result_update_item* item, Algo_followup& f) {
    Sync_logger* log = Logger();
    Dispatch_state(log, Test_flags(), STEP_PEER_RESULT_XFER_OK, kOk);
    Dispatch_state(log, Test_flags(), STEP_PEER_RESULT_XFER_OK_EXIT, kOk);
    f.action = SA_NOP;
    if (!item) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kOk << ": Invalid Update_item ptr";
        return ALGO_ERR_INVALID;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kOk << ": got xfer syncd for locl_rec_id=" << item->recid
                                  << " peer_rec_id=" << item->peer_recid << " ui=" << Item{item};
    Snap_file_system_node* r = Snap()->Find_node_by_locl_rec_id(item->recid);
    // A record in SS_NIL is not stopped here; it reaches the default case of the switch and yields
    // ALGO_ERR_INCONSISTENT.
    if (!r) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kOk << ": Unable to find node for locl_rec_id " << item->recid;
        return 0;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kOk << ": ssfsn(src recid=" << item->recid << ") = " << Record{r};
    Sdr_set_commit_version(*r, item->cv);
    r->Set_peer_commit_version(item->pcv);

    Result_run run{*this, kOk, r, f, r->state, r->p_cont, r->Meta_request_outstanding(), r->tobe_deleted};
    // A copy, so that the log lines and Remove_sent_file keep the path used for the lookup
    // whatever is later set in the record.
    const std::string fpath = r->f_meta.path;
    // Not a reason to stop: the peer has the content all the same, and the record is then handled
    // like one whose path was not found.
    if (fpath.empty()) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kOk << ": Empty filesys meta path field";
    } else {
        run.ofn = Fs()->Find_node_by_path(Fs_path(fpath), false);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kOk << ": Last known meta ofn = " << Node_text{run.ofn};
        if (run.ofn && run.ofn->type == FT_ABSENT) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kOk << ": Path not found after transfer";
            run.Release_ofn();
        }
    }
    // Fixed before the comparison below, which releases ofn for an unchanged file. From there on
    // ofn is set only when changed is true, so found must be asked here and not by testing the
    // pointer.
    const bool found = run.ofn != nullptr;
    bool changed = false;
    if (found) {
        if (!Changed_since(*run.ofn, run.pc)) {
            run.Release_ofn();
        } else {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kOk << ": Content change since starting xfer";
            changed = true;
        }
    }

    const uint8_t before = run.before;
    int result = 0;
    // Within a state, changed is tested before found, as a changed file is also a found one.
    // Example in W_XFER_RES and continuous mode: 100 bytes were sent and the file now has 120. The
    // c content becomes the 100-byte one, p and f content the 120-byte one, the state W_CSUM, and
    // the node leaves in the follow-up for a cool-off.
    switch (before) {
    case W_META_RESP_UP_W_XFER_RES:
        if (!run.pending || run.del) {
            run.Invalid_combination();
        } else if (changed) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kOk << ": Marking (" << fpath << ") as syncd. "
                << "Processing new local changes on node. " << State{before} << " -> SS_SYNCD -> W_META_RESP_UP_W_CSUM";
            run.Report("SYNCHRONIZED", r->p_cont, REPORT_SYNCD, 1);
            // Must precede Cool_off, which replaces the p content with what the file holds now;
            // afterwards the sent content would be left only in run.pc.
            r->Set_c_content(r->p_cont);
            run.Cool_off(W_META_RESP_UP_W_CSUM);
            result = run.Commit(before);
        } else if (found) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kOk << ": Marking (" << fpath << ") as syncd. " << State{before} << " -> W_META_RESP_UP";
            // The content is settled but the metadata request is not, so the record moves on to
            // wait for that response and not to SS_SYNCD.
            r->Set_state(W_META_RESP_UP);
            r->Set_c_content(run.pc);
            result = run.Commit(before);
        } else if (Continuous()) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kOk << ": On Xfer OK, path (" << fpath << ") not found in file system. "
                                          << "Commit pending content and defer checksum, " << State{before}
                                          << " -> W_META_RESP_UP -> W_META_RESP_UP_W_CSUM";
            // The deferral concerns only what the path may hold later. What was sent has arrived,
            // so it still becomes the c content in the same commit.
            run.Defer(W_META_RESP_UP_W_CSUM);
            r->Set_c_content(run.pc);
            result = run.Commit(before);
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kOk << ": On Xfer OK, path (" << fpath << ") not found in file system. "
                                          << "Commit pending content and mark error. " << State{before}
                                          << " -> SS_ERROR. Request peer to set ERROR";
            run.Ask_peer_error();
            // Even with the record in error, the content the peer confirmed is kept as the c
            // content.
            r->Set_c_content(run.pc);
            result = run.Commit(before);
        }
        break;
    case W_META_RESP_RM_W_XFER_RES:
        // Here the deletion mark belongs with an outstanding request. The transfer is reported and
        // its content stored, and the record then waits for the response to the removal.
        if (run.pending && run.del) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kOk << ": Marking (" << fpath << ") as syncd. "
                                          << "Local delete observed " << State{before} << " -> W_META_RESP_RM";
            run.Report("SYNCHRONIZED", run.pc, REPORT_SYNCD, 1);
            r->Set_state(W_META_RESP_RM);
            r->Set_c_content(run.pc);
            result = run.Commit(before);
        } else {
            run.Invalid_combination();
        }
        break;
    case W_CONT_RESP:
    case W_XFER_RES:
        // Both states above share this handling, so a good result that arrives while the record is
        // still in W_CONT_RESP settles it just as in W_XFER_RES.
        if (run.pending) {
            run.Invalid_combination();
        } else if (run.del) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kOk << ": Del bit set. Deleting node";
            run.Report("SYNCHRONIZED(del)", run.pc, REPORT_DELETED, 0);
            result = Delete_record(r);
        } else if (changed && Continuous()) {
            SYNC_LOG(log, SYNC_LOG_NORMAL)
                << kOk << ": Marking (" << fpath << ") syncd"
                << ". Processing new local changes on node" << State{before} << " -> SS_SYNCD -> W_CSUM";
            run.Report("SYNCHRONIZED", r->p_cont, REPORT_SYNCD, 1);
            r->Set_c_content(r->p_cont);
            run.Cool_off(W_CSUM);
            result = run.Commit(before);
        } else if (changed) {
            SYNC_LOG(log, SYNC_LOG_NORMAL) << kOk << ": File changed during transfer (" << fpath << ")"
                                           << "Marking ERROR (" << State{before} << " -> SS_ERROR)";
            // The peer holds what was sent: that is the content both sides
            // now share, and the change made meanwhile is this side's own to
            // send next.
            r->Set_c_content(run.pc);
            run.Ask_peer_error();
            result = run.Commit(before);
        } else if (found) {
            run.Report("SYNCHRONIZED", run.pc, REPORT_SYNCD, 1);
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kOk << ": On Xfer OK, commit pending "
                                          << "content stat. " << State{before} << " -> SS_SYNCD";
            r->Set_state(SS_SYNCD);
            r->Set_c_content(run.pc);
            // Nothing is pending any more. The steps after this one use run.pc, the copy, because
            // the record's own p content is now empty.
            r->Set_p_content(Sync_content());
            // Before the commit, so that the time is stored with the new state. In this branch the
            // file's mtime was just found equal to the sent one, so the value is true for the file
            // too.
            Take_sent_mtime(*this, *r, run.pc);
            result = run.Commit(before);
            // The local copy goes only once the peer's copy is on record and
            // the file still holds what was sent.
            if (result == 0 && Remove_after_xfer()) Remove_sent_file(*this, fpath, run.pc, r->f_cont);
        } else if (Continuous()) {
            run.Report("SYNCHRONIZED", run.pc, REPORT_SYNCD, 1);
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kOk << ": On Xfer OK, path not found in filesystem. "
                << "commit pending content stat and defer checksum. " << State{before} << " -> SS_SYNCD -> W_CSUM";
            // SS_SYNCD appears only in the log line; the state committed is W_CSUM, with the sent
            // content as c content and no pending content.
            run.Defer(W_CSUM);
            r->Set_c_content(run.pc);
            r->Set_p_content(Sync_content());
            result = run.Commit(before);
        } else {
            run.Report("SYNCHRONIZED", run.pc, REPORT_SYNCD, 1);
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kOk << ": On Xfer OK, path not found in filesystem. "
                << "commit pending content as syncd state, " << State{before} << " -> SS_SYNCD";
            // Outside continuous mode the missing path is not waited for: the record settles on
            // the content the peer holds, with no follow-up.
            r->Set_state(SS_SYNCD);
            r->Set_c_content(run.pc);
            r->Set_p_content(Sync_content());
            result = run.Commit(before);
        }
        break;
    default:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kOk << ": Invalid state " << State{before};
        // An unexpected state is an error to the caller, whereas a wrong flag combination in a
        // known state is only logged and returns 0.
        result = ALGO_ERR_INCONSISTENT;
        break;
    }
    // Does nothing in most branches, since an unchanged file's node is already released and
    // Cool_off has passed its own on. It matters where a changed file was found but no cool-off
    // followed, such as a record marked for deletion.
    run.Release_ofn();
    Snap()->Release_node(r);
    return result;
}
