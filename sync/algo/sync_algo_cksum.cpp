// The algorithm's reaction to one finished checksum of a local file: cool
// off again when the file changed meanwhile, settle the record when the
// content is the synchronised one, ask the peer to take the new content, or
// answer the peer's waiting content request; a vanished file or a failed
// checksum defers, marks an error or retries after a sharing violation.
#include <sstream>

#include "candidates.h"
#include "os_file_system.h"
#include "snap_file_system.h"
#include "sync_algo.h"
#include "sync_algo_local_steps.h"
#include "sync_file_helpers.h"
#include "sync_validate.h"
#include "tvplatform/tv_path.h"

using namespace Algo_local;

namespace {

const char* const kCksum = "Sync_algo::Process_cksum_complete";

// The algorithm path of the node's parent folder ("/" for the root's
// children).
std::string Parent_path(const std::string& path) {
    char out[TV_PATH_MAX];
    if (tv_path_parent(path.c_str(), out, sizeof out) <= 0) return "/";
    return out;
}

bool Given_up_state(uint32_t state) {
    return state == SS_ERROR || state == SS_CONFLICT || state == SS_POTENTIAL_CONFLICT || state == SS_HALF_CONFLICT;
}

Candidate_item* Candidate_from_node(uint32_t change, const OS_file_system_node* node, uint64_t recid,
                                    const std::string& path, const std::string& dst_path, bool from_scan) {
    const int32_t type = node->type == FT_DIR ? FT_DIR : FT_FILE;
    return new Candidate_item(change, node->id, node->parent_id, Parent_path(path), recid, type,
                              static_cast<uint32_t>(Str_to_int(node->attrs)), node->uid, node->gid, node->mtime,
                              node->atime, node->ctime, node->size, node->xattrs.Ref(), path, dst_path, false,
                              from_scan);
}

}  // namespace

int Sync_algo::Process_cksum_complete(OS_file_system_node* e, Algo_followup& f, Candidate_item*& candidate) {
    Sync_logger* log = Logger();
    Snap_file_system* snap = Snap();
    Dispatch_state(log, Test_flags(), STEP_CKSUM_COMPLETE, kCksum);
    f.action = SA_NOP;
    candidate = nullptr;
    if (!e) return ALGO_ERR_INVALID;
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Called with ofn = " << Node_text{e};

    Snap_file_system_node* r = snap->Find_node_by_locl_rec_id(e->record_id);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": ssfsn(recid=" << e->record_id << ") = " << Record{r};
    if (!r || r->state == SS_NIL) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum
                                      << ": record of checksummed file not found in DB. Maybe this or parent "
                                         "directory got deleted. Dropping checksum result";
        snap->Release_node(r);
        return 0;
    }
    const uint8_t before = r->state;
    const Sync_content start = r->p_cont;
    const uint64_t recid = r->record_id;
    const std::string path = Report_path(r->f_meta.path, Algo_path(e->relative_path));

    // Commits with the state before, gives everything back and undoes what
    // the followup would hand on when the commit fails.
    OS_file_system_node* node = nullptr;
    auto finish = [&](int journal_op) {
        const int rc =
            journal_op ? Commit_record_with_journal(before, r, journal_op, f.resp_flag, 0) : Commit_record(before, r);
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kCksum << ": Failed to commit record";
            f.action = SA_NOP;
            if (f.cooloff_element) {
                if (f.cooloff_element == node) node = nullptr;
                fs_->Release_node(f.cooloff_element);
                f.cooloff_element = nullptr;
            }
            delete candidate;
            candidate = nullptr;
        }
        if (node && node != f.cooloff_element) fs_->Release_node(node);
        snap->Release_node(r);
        return rc;
    };
    auto unexpected = [&](const char* text) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCksum << ": " << text << State{before};
        if (node) fs_->Release_node(node);
        snap->Release_node(r);
        return ALGO_ERR_INCONSISTENT;
    };
    auto cancel_with_error = [&] {
        f.action = SA_CANCEL;
        f.msg_flag = SMSG_FLAG_ERROR;
        f.recid = r->record_id;
        f.peer_recid = r->peer_rid;
    };

    if (r->tobe_deleted) {
        uint8_t next = before;
        switch (before) {
        case W_META_RESP_UP_W_CSUM: next = W_META_RESP_UP; break;
        case W_META_RESP_RM_W_CSUM: next = W_META_RESP_RM; break;
        case W_CONT_REQ_W_CSUM: next = W_CONT_REQ; break;
        case W_CSUM: {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Removing record as DEL flag is set";
            Report_sync_result(path, r->nodeid, r->f_meta.type, "SYNCHRONIZED(del)", r->c_cont, r->message,
                               REPORT_DELETED);
            const int rc = Delete_record(r);
            snap->Release_node(r);
            return rc;
        }
        default:
            if (!Given_up_state(before)) return unexpected("Unexpected state ");
            SYNC_LOG(log, SYNC_LOG_ERROR) << kCksum << ": Not processing DEL node in " << State{before};
            return finish(0);
        }
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": " << State{before} << " -> " << State{next};
        Set_state(r, next);
        return finish(0);
    }

    if (!r->f_meta.path.empty()) {
        node = Find_os_node(r->f_meta.path);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Last known meta ofn " << Node_text{node};
        if (node && node->type == FT_ABSENT) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Path not found after checksum";
            fs_->Release_node(node);
            node = nullptr;
        }
    }

    if (!node) {
        switch (before) {
        case W_META_RESP_UP_W_CSUM:
        case W_CSUM:
            if (Continuous()) {
                SYNC_LOG(log, SYNC_LOG_DEBUG)
                    << kCksum << ": Cannot find file path upon checksum completion. Mark for deferred checksum, "
                    << State{before} << " -> " << State{before};
                r->Set_flag(SDR_FLAG_DEFERRED_CSUM, true);
            } else {
                SYNC_LOG(log, SYNC_LOG_ERROR)
                    << kCksum << ": Cannot find file path upon checksum completion. Mark error. " << State{before}
                    << " -> SS_ERROR. Request peer to set ERROR";
                Set_state(r, SS_ERROR);
                cancel_with_error();
            }
            break;
        case W_CONT_REQ_W_CSUM:
        case W_CSUM_PEND_PEER_CONT_REQ:
            if (Continuous()) {
                SYNC_LOG(log, SYNC_LOG_ERROR)
                    << kCksum << ": On checksum done, path not found. " << State{before} << " -> SS_POTENTIAL_CONFLICT";
                Set_state(r, SS_POTENTIAL_CONFLICT);
            } else {
                SYNC_LOG(log, SYNC_LOG_ERROR) << kCksum << ": On checksum done, path not found. " << State{before}
                                              << " -> SS_ERROR. Request peer to set ERROR";
                Set_state(r, SS_ERROR);
                cancel_with_error();
            }
            break;
        case SS_ERROR:
            if (Continuous()) return unexpected("state is ");
            SYNC_LOG(log, SYNC_LOG_ERROR) << kCksum << ": Cannot find file path upon checksum completion. Stay in "
                                          << State{before} << ". Request peer to set ERROR";
            cancel_with_error();
            break;
        default: return unexpected("Invalid state ");
        }
        return finish(0);
    }

    if (e->file_error != 0 || e->checksum.empty()) {
        const std::string error_text = File_error_name(e->file_error);
        std::ostringstream prefix;
        prefix << kCksum << ": Error " << e->file_error << " during checksum. Computed checksum = [" << e->checksum;
        int32_t& retries = Sharing_retries()[recid];
        const bool retry = e->file_error == SYNC_FILE_SHARING_VIOLATION && Cooloff() != 0 &&
                           before != W_CSUM_PEND_PEER_CONT_REQ && retries + 1 <= Sharing_retry_max();
        if (before == W_CSUM_PEND_PEER_CONT_REQ) {
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << prefix.str() << "]. Respond with error. " << State{before} << " -> SS_ERROR";
            f.action = SA_PROCEED;
            f.resp_flag = SMSG_FLAG_ERROR;
            f.resp_rq_no = r->pcr_reqno;
            f.recid = r->record_id;
            f.peer_recid = r->peer_rid;
            Set_state(r, SS_ERROR);
            r->Set_pp_content(Sync_content());
            r->Set_pending_xattrs(Xattrs_ref());
            r->Set_pcr_reqno(0);
        } else if (retry) {
            ++retries;
            SYNC_LOG(log, SYNC_LOG_NORMAL)
                << prefix.str() << "]. Sharing violation(" << (Continuous() ? 1 : 2) << ") - back to cooloff";
            r->Set_flag(SDR_FLAG_DEFERRED_CSUM, false);
            node->record_id = recid;
            f.action = SA_COOLOFF;
            f.cooloff_element = node;
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << prefix.str() << "]. Marking error in db. " << State{before} << " -> SS_ERROR";
            Set_state(r, SS_ERROR);
            if (!(Continuous() && e->file_error != SYNC_FILE_ACCESS_DENIED &&
                  e->file_error != SYNC_FILE_SHARING_VIOLATION))
                cancel_with_error();
        }
        if (!retry) {
            Report_sync_result(path, r->nodeid, FT_FILE, "ERROR", r->c_cont, Message_errmsg(error_text), REPORT_ERROR);
            Sharing_retries().erase(recid);
        }
        return finish(0);
    }

    SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Checksum for the cooled-off path (" << path << "),[" << e->checksum
                                  << "]";
    Sharing_retries().erase(recid);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ":  os_size=" << node->size << " os_tstamp=" << node->stat_time
                                  << " os_atime=" << node->atime << " os_mtime=" << node->mtime
                                  << " cks StartSZ=" << start.size << " cks StartTS=" << start.timestamp
                                  << " cks StartMT=" << start.mtime;
    const bool changed_since_start =
        (start.mtime > 0 && start.mtime != node->mtime) || (start.size != 0 && start.size != node->size);
    if (changed_since_start) SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Change seen since starting cksum";
    // Without checksums the stand-in text holds size and whole seconds: a
    // time moved within its second is a change of content too, times kept
    // or not.
    const bool content_differs = e->checksum != r->c_cont.checksum || e->size != r->c_cont.size ||
                                 (Sync_no_checksum && !Same_file_time(r->c_cont, node->mtime, node->mtime_ns));
    Sync_content observed = Node_content(*node);
    observed.checksum.clear();

    auto cool_off_again = [&] {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Need cooloff again, cont changed " << State{before} << " -> "
                                      << State{before};
        r->Set_p_content(observed);
        r->Set_f_content(observed);
        r->Set_p_xattrs(node->xattrs.Ref());
        r->Set_f_xattrs(node->xattrs.Ref());
        r->Set_flag(SDR_FLAG_DEFERRED_CSUM, false);
        node->record_id = recid;
        f.action = SA_COOLOFF;
        f.cooloff_element = node;
    };

    switch (before) {
    case W_META_RESP_UP_W_CSUM:
    case W_CONT_REQ_W_CSUM:
    case W_CSUM: break;
    case W_CSUM_PEND_PEER_CONT_REQ: {
        if (changed_since_start) {
            cool_off_again();
            return finish(0);
        }
        observed.checksum = e->checksum;
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ":  locl content: " << [&] {
            std::ostringstream text;
            Print_content(text, observed) << ", peer's pending content: ";
            Print_content(text, r->pp_cont);
            return text.str();
        }();
        f.action = SA_PROCEED;
        f.recid = r->record_id;
        f.peer_recid = r->peer_rid;
        f.resp_rq_no = r->pcr_reqno;
        int64_t peer_mtime = 0;
        auto remembered = Request_metas().find(r->peer_rid);
        if (remembered != Request_metas().end()) {
            peer_mtime = remembered->second.mtime;
            Request_metas().erase(remembered);
        }
        std::string skip, overwrite;
        Figure_overwrite(Overwrite_policy(), static_cast<uint64_t>(peer_mtime), static_cast<uint64_t>(node->mtime),
                         skip, overwrite);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Overwrite: peer_recid=" << r->peer_rid << " mtime=" << peer_mtime
                                      << " local=" << node->mtime << " ovr=" << overwrite << " skp=" << skip;
        constexpr int32_t OVERWRITE_OLDER = 2;
        const bool same = Same_new_content(observed, r->pp_cont) &&
                          (Overwrite_policy() != OVERWRITE_OLDER || node->mtime >= peer_mtime);
        auto settle_synced = [&] {
            Set_state(r, SS_SYNCD);
            f.resp_flag = SMSG_FLAG_SYNCD;
            r->Set_c_content(observed);
            r->Set_c_xattrs(node->xattrs.Ref());
            r->Set_p_content(Sync_content());
            r->Set_p_xattrs(Xattrs_ref());
            r->Set_pp_content(Sync_content());
            r->Set_pending_xattrs(Xattrs_ref());
            r->Set_pcr_reqno(0);
        };
        if (same) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Local stat matches peer request. "
                                          << "Replying syncd " << State{before} << " -> SS_SYNCD";
            settle_synced();
            Report_sync_result(path, r->nodeid, FT_FILE, "SYNCHRONIZED(exs)", observed, r->message, REPORT_EXISTING);
        } else if (!overwrite.empty()) {
            // The local file stays until the transfer's result: the received
            // file lands in the private folder and replaces it only when the
            // transfer completes, so a failed transfer leaves the old version.
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Local stat doesn't match peer request. Delete local file "
                                          << "and proceed with transfer (" << overwrite << ").";
            const Sync_content requested = r->pp_cont;
            const Xattrs_ref requested_xattrs = r->pending_xattrs;
            const int answer = Helper_xfer_dedup(r, node, requested, requested_xattrs, r->peer_nodeid, f);
            if (answer == DEDUP_DONE) {
                r->Set_pcr_reqno(0);
                r->Set_p_content(Sync_content());
                r->Set_p_xattrs(Xattrs_ref());
                r->Set_pp_content(Sync_content());
                r->Set_pending_xattrs(Xattrs_ref());
            } else if (answer == DEDUP_POSTPONE && node) {
                SYNC_LOG(log, SYNC_LOG_TRACE) << kCksum << ": Need cooloff again, Waiting for another file before "
                                              << "linking" << State{before} << " -> " << State{r->state};
                node->record_id = recid;
                f.action = SA_COOLOFF;
                f.cooloff_element = node;
            }
        } else if (!skip.empty()) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kCksum << ": Local stat doesn't match peer request. Skip and report SYNCD (" << skip << ")";
            settle_synced();
            r->Set_message(Message_state_reason("skipped", skip));
            Report_sync_result(path, r->nodeid, FT_FILE, "SYNCHRONIZED(skp)", observed, r->message, REPORT_SKIPPED);
        } else {
            SYNC_LOG(log, SYNC_LOG_NORMAL) << kCksum << ": Local stat doesn't match peer request. "
                                           << "Replying conflict " << State{before} << " -> SS_CONFLICT";
            Set_state(r, SS_CONFLICT);
            f.resp_flag = SMSG_FLAG_CONFLICT;
            r->Set_pp_content(Sync_content());
            r->Set_pending_xattrs(Xattrs_ref());
            r->Set_pcr_reqno(0);
            Report_sync_result(path, r->nodeid, FT_FILE, "CONFLICT", observed, r->message, REPORT_CONFLICT);
        }
        return finish(SMSG_RESP_CONT);
    }
    default:
        if (!Given_up_state(before)) return unexpected("Unexpected state ");
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCksum << ": Not processing cksumdone in " << State{before};
        f.action = SA_NOP;
        return finish(0);
    }

    // W_META_RESP_UP_W_CSUM, W_CONT_REQ_W_CSUM and W_CSUM.
    if (content_differs && changed_since_start) {
        cool_off_again();
        return finish(0);
    }
    if (content_differs && before == W_CSUM && Remove_after_xfer() && !r->c_cont.checksum.empty()) {
        if (node->parent_type == FT_ABSENT) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": file no longer exists Dropping local change " << State{before}
                                          << " -> " << static_cast<int>(SS_SYNCD);
            Set_state(r, SS_SYNCD);
            return finish(0);
        }
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum
                                      << ": Content change observed locally. Deleting current record, then "
                                         "retransferring.";
        Set_state(r, SS_SYNCD);
        f.action = SA_PROCEED;
        candidate = Candidate_from_node(C_CREATE, node, 0, Algo_path(node->relative_path), std::string(), true);
        return finish(0);
    }
    if (content_differs) {
        const uint8_t next = before == W_META_RESP_UP_W_CSUM ? W_META_RESP_UP_W_CONT_RESP : W_CONT_RESP;
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Content change observed locally " << State{before} << " -> "
                                      << State{next};
        observed.checksum = e->checksum;
        f.action = SA_PROCEED;
        f.recid = r->record_id;
        f.peer_recid = r->peer_rid;
        f.old_cont = r->c_cont;
        f.old_xattrs = r->c_meta.xattrs;
        f.new_cont = observed;
        f.new_xattrs = node->xattrs.Ref();
        f.nodeid = node->id;
        r->Set_p_content(observed);
        r->Set_f_content(observed);
        r->Set_p_xattrs(node->xattrs.Ref());
        r->Set_f_xattrs(node->xattrs.Ref());
        Set_state(r, next);
        return finish(0);
    }

    // The content is the synchronised one.
    const uint8_t next = before == W_META_RESP_UP_W_CSUM ? W_META_RESP_UP
                         : before == W_CONT_REQ_W_CSUM   ? W_CONT_REQ
                                                         : SS_SYNCD;
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": No change in checksum for path=" << Algo_path(node->relative_path);
    Sync_meta fs_meta = r->f_meta;
    fs_meta.attrs = e->attrs;
    fs_meta.xattrs = e->xattrs.Ref();
    fs_meta.uid = e->uid;
    fs_meta.gid = e->gid;
    fs_meta.mtime = e->mtime;
    fs_meta.atime = e->atime;
    fs_meta.ctime = e->ctime;
    r->Set_f_meta(fs_meta);
    r->Set_f_xattrs(e->xattrs.Ref());
    bool meta_changed = false;
    if (next == SS_SYNCD) {
        const Sync_meta& c = r->c_meta;
        meta_changed = (Preserve_mtime() && e->mtime != c.mtime) || (Preserve_atime() && e->atime != c.atime) ||
                       (Preserve_ctime() && e->ctime != c.ctime) || (Preserve_uid() && e->uid != c.uid) ||
                       (Preserve_gid() && e->gid != c.gid) || (Acl_mode() != 0 && e->attrs != c.attrs) ||
                       (Xattr_mode() != 0 && !e->xattrs.Equals(Sync_xattrs(c.xattrs)));
    }
    if (meta_changed && Peer_fs()) {
        const std::string node_path = Algo_path(e->relative_path);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Metadata has changed, post C_METACHANGE for path=" << node_path;
        candidate = Candidate_from_node(C_METACHANGE, e, recid, node_path, node_path, false);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Posting new candidate = " << Candidate{candidate};
        f.action = SA_PROCEED;
        r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, true);
    } else {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCksum << ": Dropping metachange for path=" << Algo_path(node->relative_path);
        Sync_content current = r->c_cont;
        current.mtime = node->mtime;
        current.mtime_ns = node->mtime_ns;
        current.timestamp = node->stat_time;
        r->Set_c_content(current);
        r->Set_f_content(current);
        r->Set_c_xattrs(node->xattrs.Ref());
        r->Set_f_xattrs(node->xattrs.Ref());
    }
    Set_state(r, next);
    if (Remove_after_xfer() && next == SS_SYNCD && Check_contained(r->f_meta.path, "delete") == 0)
        TV_IGNORE_RESULT(fs_->Delete_node(Fs_path(r->f_meta.path), false),
                         "Delete_node logs its own failure; the record is settled either way");
    return finish(0);
}
