// The peer's request to move a node both sides know, or to change its
// attributes, owner, extended attributes or times: applied here when the
// node is the one the record knows and unchanged since the last
// synchronisation (checked in two-way sessions and under the conflict
// policy). A move never replaces another node at its target, and the
// target's folder must be the one the peer names before anything moves.
#include <sstream>

#include "sync_algo.h"
#include "sync_algo_local_steps.h"
#include "sync_xattrs.h"
#include "tvplatform/tv_hash.h"
#include "update_items.h"

using Algo_local::Node_text;
using Algo_local::Record;
using Algo_local::State;

namespace {

const char* const kUpdate = "Sync_algo::Process_peer_req_meta_update";

// The report code of a node moved or changed as the peer asked.
constexpr int32_t kReportMoved = 5;

std::string Meta_text(const Sync_meta& meta) {
    std::ostringstream out;
    Print_meta(out, meta);
    return out.str();
}

std::string Meta_move_parent_path(const std::string& path) {
    const size_t at = path.rfind('/');
    if (at == std::string::npos || at == 0) return "/";
    return path.substr(0, at);
}

uint32_t Mode_bits(const std::string& attrs) {
    return static_cast<uint32_t>(std::strtoul(attrs.c_str(), nullptr, 10)) & 07777u;
}

bool Present(const OS_file_system_node* node) { return node && node->type != FT_ABSENT && node->id != 0; }

// Each entry of a peer's attribute set is logged as it is applied.
void Log_applied_xattrs(Sync_logger* log, const Sync_xattrs& xattrs, const std::string& path) {
    tv_hash* table = xattrs.Table();
    if (!table) return;
    tv_hash_iter it;
    for (int more = tv_hash_begin(&it, table); more; more = tv_hash_iter_advance(&it)) {
        const char* key = static_cast<const char*>(tv_hash_iterator_key(&it));
        SYNC_LOG(log, SYNC_LOG_NORMAL) << kUpdate << ": Applying the peer's " << (key ? key : "") << " on " << path;
    }
}

}  // namespace

int Sync_algo::Process_peer_req_meta_update(Meta_req_update_item* item, Algo_followup& f) {
    Sync_logger* log = logger_.get();
    Dispatch_state(log, testflags_, STEP_PEER_REQ_META_UPDATE, kUpdate);
    if (const int rc = Peer_meta_entry(kUpdate, item, f)) return rc;
    int found = 0;
    Snap_file_system_node* rec = Peer_request_record(kUpdate, *item, true, found);
    if (!rec) return found;
    const uint64_t locl = item->recid != 0 ? item->recid : rec->record_id;
    auto answer = [&](int32_t flag) {
        f.action = SA_PROCEED;
        f.recid = locl;
        f.peer_recid = item->peer_recid;
        f.resp_flag = flag;
    };
    Sdr_set_commit_version(*rec, item->cv);
    rec->Set_peer_commit_version(item->pcv);
    const Sync_meta cmeta = rec->c_meta;
    const Sync_content sscurr = rec->c_cont;
    const uint8_t entry = rec->state;
    Report_admit_candidate(C_MOVE, cmeta.path, rec->nodeid, cmeta.type == FT_DIR ? FT_DIR : FT_FILE, sscurr.size,
                           sscurr.mtime);

    const Sync_meta& cur = item->cm;
    const Sync_meta& nw = item->pm;
    if (cur.path.empty() || nw.path.empty()) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Refusing an update request without path";
        snap_->Release_node(rec);
        return ALGO_ERR_INVALID;
    }
    if (Check_peer_path(cur.path, "move from") != 0 || Check_peer_path(nw.path, "move to") != 0) {
        // Nothing is touched for such a path; the record stays as it is.
        snap_->Release_node(rec);
        answer(SMSG_FLAG_ERROR);
        return 0;
    }

    OS_file_system_node* ofn = Find_os_node(cur.path);
    if (Algo_local::Kept_out(ofn)) {
        // Neither moved nor changed as far as this side can tell; the record
        // stays as it is, and the peer asks again.
        SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": " << cur.path << " cannot be read here";
        fs_->Release_node(ofn);
        snap_->Release_node(rec);
        answer(SMSG_FLAG_ERROR);
        return 0;
    }
    // A kill in the middle of a move leaves it made on disk but not in every
    // record: a requester killed before it took this side's answer asks again
    // from the old path, while the record here stands at the target already
    // (moved_here), or this side was killed too, after it moved its node and
    // before it recorded that (moved_on_disk: the record's own node stands at
    // the target, no other record holds the target), and its scan may have
    // found the same move again and asked for it in turn. The node at the
    // target is the one to compare and update; only the move is no longer to
    // be made.
    const bool own_same_move = entry == W_META_RESP_UP && rec->f_meta.path == nw.path;
    bool moved_here = false, moved_on_disk = false;
    if ((entry == SS_SYNCD || own_same_move) && !Present(ofn) && cur.path != nw.path && cur.type == cmeta.type) {
        OS_file_system_node* there = Find_os_node(nw.path);
        moved_here = entry == SS_SYNCD && cmeta.path == nw.path;
        if (!moved_here && cmeta.path == cur.path && Present(there) && there->id == rec->nodeid &&
            there->type == cur.type) {
            Snap_file_system_node* holder = snap_->Find_live_node_by_path(nw.path);
            moved_on_disk = !holder || holder->state == SS_NIL || holder->record_id == rec->record_id;
            if (holder) snap_->Release_node(holder);
        }
        if (moved_here || moved_on_disk) {
            if (ofn) fs_->Release_node(ofn);
            ofn = there;
        } else if (there) {
            fs_->Release_node(there);
        }
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kUpdate << ": ofn = " << Node_text{ofn};
    const bool present = Present(ofn);
    uint64_t src_parent_recid = 0, dst_parent_recid = 0, dst_parent_nodeid = 0;
    std::string dst_parent_path;
    if (cur.path == "/") {
        dst_parent_nodeid = ofn ? ofn->parent_id : 0;
    } else {
        Snap_file_system_node* src = cur.parentrid ? snap_->Find_node_by_peer_rec_id(cur.parentrid) : nullptr;
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kUpdate << ": ssfsn(srcparent recid=" << cur.parentrid
                                      << ") = " << Record{src};
        if (src) {
            src_parent_recid = src->record_id;
            snap_->Release_node(src);
        }
        Snap_file_system_node* dst = nw.parentrid ? snap_->Find_node_by_peer_rec_id(nw.parentrid) : nullptr;
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kUpdate << ": ssfsn(dstparent recid=" << nw.parentrid << ") = " << Record{dst};
        if (dst) {
            dst_parent_recid = dst->record_id;
            dst_parent_nodeid = dst->nodeid;
            dst_parent_path = dst->c_meta.path;
            snap_->Release_node(dst);
        }
    }

    if ((locl != 0 && Check_filelock(cur, rec, FILELOCK_OP_PEER_REMOVE) != 0) ||
        Check_filelock(nw, rec, FILELOCK_OP_PEER_CREATE) != 0)
        return Helper_reply_error(rec, ofn, item, false, f);

    if (bidi_ || overwrite_policy_ == 3) {
        bool same = true, changed = false;
        if (!present && rec->nodeid != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Requested path is absent, but there "
                                          << "is a matching record with non-zero local node id";
            same = false;
        } else if (present && ofn->id != rec->nodeid && !trust_paths_) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Requested path has a different nodeid"
                                          << "than that of the matching record";
            same = false;
        } else if (present && ofn->type != cur.type) {
            // A new node of another type made here (its id may be a freed one).
            SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Requested path has a node of another type here";
            same = false;
        }
        const bool where_peer_says =
            moved_here ? dst_parent_recid == cmeta.parentrid
                       : cur.type == cmeta.type && cur.path == cmeta.path && src_parent_recid == cmeta.parentrid;
        if (!where_peer_says) {
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << kUpdate << ": Current Meta stats differ current=" << Meta_text(cmeta) << " peer=" << Meta_text(cur);
            changed = true;
        }
        if (cur.type == FT_FILE && present) {
            if (sscurr.size != ofn->size) {
                SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": File size changed locally since last snapshot"
                                              << " (" << sscurr.size << " != " << ofn->size << ")";
                changed = true;
            }
            if (sscurr.mtime != ofn->mtime) {
                SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": File mod time changed locally since last snapshot"
                                              << " (" << sscurr.mtime << " != " << ofn->mtime << ")";
                changed = true;
            }
        }
        if (cur.type == FT_DIR && present && Algo_path(ofn->relative_path) != nw.path &&
            Have_children_changed(rec, nullptr) == ALGO_ERR_CHILD_CHANGED) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Directory's children changed locallyfor directory move - "
                                          << "local path " << ofn->relative_path << " peer path " << nw.path;
            changed = true;
        }
        if (!same || changed) {
            answer(SMSG_FLAG_CONFLICT);
            // The peer, taking this conflict, offers its records below the
            // folder again; so does this side, also where it moved or
            // removed the folder itself. Left agreed here, those records
            // would ask the peer, once this side's scan found them gone, to
            // remove files the peer no longer records: answered as nothing
            // there to remove, reported removed, and the files would come
            // back from the peer as new.
            if (cur.type == FT_DIR) Offer_again_below(rec->record_id);
            rec->Set_state(SS_CONFLICT);
            const int rc = Commit_record_with_journal(entry, rec, SMSG_RESP_META, SMSG_FLAG_CONFLICT, item->mrs);
            if (rc != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Commit_node() failed";
            Report_sync_result(cmeta.path, rec->nodeid, cmeta.type, "CONFLICT", sscurr, rec->message, REPORT_CONFLICT);
            Release(rec, ofn);
            return rc;
        }
    }

    bool moved = false;
    int32_t update_error = 0;
    switch (entry) {
    case W_META_RESP_UP:
    case W_META_RESP_UP_W_CSUM:
    case W_META_RESP_CR_W_CONT_REQ:
    case W_CSUM:
    case W_CONT_REQ:
    case W_PEER_XFER:
    case SS_SYNCD:
    case SS_HALF_SYNCD: {
        if (!present) {
            // An embryonic record: no local node yet, only its place changes.
            const Sync_meta meta(cmeta.type, dst_parent_recid, nw.path);
            rec->Set_c_meta(meta);
            rec->Set_f_meta(meta);
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kUpdate << ": Changing meta information of "
                                          << "embryonic node to " << Meta_text(meta);
            answer(SMSG_FLAG_SYNCD);
            f.resp_meta = nw;
            break;
        }
        const std::string here = Algo_path(ofn->relative_path);
        const bool is_move = here != nw.path;
        Snap_file_system_node* target = snap_->Find_live_node_by_path(nw.path);
        if (target && target->state == SS_CONFLICT) {
            answer(SMSG_FLAG_CONFLICT);
            f.resp_meta = nw;
            Report_sync_result(here, ofn->id, target->c_meta.type, "CONFLICT", target->c_cont, target->message,
                               REPORT_CONFLICT);
            SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Cannot update. Conflict with existing " << Record{target};
            rec->Set_state(SS_CONFLICT);
            snap_->Release_node(target);
            break;
        }
        if (target) snap_->Release_node(target);
        if (is_move) {
            // A node of its own at the target is never replaced, and the
            // target's folder must be the one the peer names: both are
            // checked before anything moves.
            OS_file_system_node* there = Find_os_node(nw.path);
            const bool occupied = Present(there) && there->id != ofn->id;
            // The same node under the target name (another spelling or link
            // of it) is the only thing a move may replace.
            const bool same_node_there = Present(there) && there->id == ofn->id;
            if (there) fs_->Release_node(there);
            OS_file_system_node* folder = Find_os_node(Meta_move_parent_path(nw.path));
            // Where node ids may change, the named folder's path decides.
            const bool folder_ok = Present(folder) && folder->type == FT_DIR && dst_parent_recid != 0 &&
                                   (folder->id == dst_parent_nodeid ||
                                    (trust_paths_ && dst_parent_path == Meta_move_parent_path(nw.path)));
            if (folder) fs_->Release_node(folder);
            if (occupied || !folder_ok) {
                if (occupied)
                    SYNC_LOG(log, SYNC_LOG_ERROR)
                        << kUpdate << ": Cannot move " << here << " to " << nw.path << ": another node exists there";
                else
                    SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Cannot move " << here << " to " << nw.path
                                                  << ": target's parent nid differs from peer request target's "
                                                  << "parent's peer nid";
                answer(SMSG_FLAG_CONFLICT);
                f.resp_meta = nw;
                Report_sync_result(here, ofn->id, cmeta.type, "CONFLICT", sscurr, rec->message, REPORT_CONFLICT);
                rec->Set_state(SS_CONFLICT);
                break;
            }
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kUpdate << ": Attempting to move"
                                          << " from " << here << " to " << nw.path << " state " << State{entry};
            const int rc = fs_->Move_node(ofn, Fs_path(nw.path), same_node_there);
            if (rc == 0 && ofn) {
                moved = true;
            } else {
                SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Unable to move " << here << " error " << rc;
                update_error = rc != 0 ? rc : ALGO_ERR_FILE_MISSING;
            }
        }
        bool applied_xattrs = false, any_change = moved;
        const std::string node_path = ofn ? Algo_path(ofn->relative_path) : here;
        if (ofn && !(node_path == "/" && !preserve_root_attrs_)) {
            const std::string wanted = Peer_mode_to_apply(nw.attrs, ofn->type == FT_DIR);
            if (Mode_bits(wanted) != Mode_bits(ofn->attrs)) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kUpdate << ": Attempting to set attributes on " << node_path;
                const int rc = fs_->Set_attrs(ofn, wanted);
                if (rc != 0) {
                    SYNC_LOG(log, SYNC_LOG_ERROR)
                        << kUpdate << ": Unable to set attributes on " << node_path << " error " << rc;
                    update_error = rc;
                }
                any_change = true;
            }
            if ((preserve_uid_ && ofn->uid != nw.uid) || (preserve_gid_ && ofn->gid != nw.gid)) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kUpdate << ": Attempting to set owner on " << node_path;
                const int rc = fs_->Set_owner(ofn, nw.uid, nw.gid);
                if (rc == SYNC_OWNER_NOT_APPLIED) {
                    // This platform gives no owners: the local one stays.
                    SYNC_LOG(log, SYNC_LOG_DEBUG) << kUpdate << ": Owner of " << node_path << " left as it is";
                } else if (rc != 0) {
                    SYNC_LOG(log, SYNC_LOG_ERROR)
                        << kUpdate << ": Unable to set owner on " << node_path << " error " << rc;
                    update_error = rc;
                }
                any_change = true;
            }
            Sync_xattrs peer_xattrs(nw.xattrs);
            if ((acl_mode_ != 0 || xattr_mode_ != 0) && !peer_xattrs.Equals(ofn->xattrs)) {
                SYNC_LOG(log, SYNC_LOG_TRACE) << kUpdate << ":  xattrs differs on " << node_path;
                Log_applied_xattrs(log, peer_xattrs, node_path);
                const int rc = peer_xattrs.Write(log, ofn->full_path.c_str(), acl_mode_, xattr_mode_);
                if (rc == 0) {
                    applied_xattrs = true;
                } else {
                    SYNC_LOG(log, SYNC_LOG_ERROR)
                        << kUpdate << ": Unable to set xattrs on " << node_path << " error " << rc;
                    update_error = rc;
                }
                any_change = true;
            }
            if ((preserve_mtime_ && ofn->mtime != nw.mtime) || (preserve_atime_ && ofn->atime != nw.atime) ||
                (preserve_ctime_ && ofn->ctime != nw.ctime)) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kUpdate << ": Attempting to set times on " << node_path;
                const int rc =
                    fs_->Set_times(ofn, preserve_mtime_ ? nw.mtime : ofn->mtime,
                                   preserve_atime_ ? nw.atime : ofn->atime, preserve_ctime_ ? nw.ctime : ofn->ctime);
                if (rc != 0) {
                    SYNC_LOG(log, SYNC_LOG_ERROR)
                        << kUpdate << ": Unable to set times on " << node_path << " error " << rc;
                    update_error = rc;
                }
                any_change = true;
            }
        }
        if (update_error == 0 && ofn) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kUpdate << ": Metadata update ok";
            if (moved) Note_own_move(cur.path);
            const Sync_meta meta(ofn->type, dst_parent_recid, node_path, ofn->attrs,
                                 applied_xattrs ? nw.xattrs : ofn->xattrs.Ref(), ofn->uid, ofn->gid, ofn->mtime,
                                 ofn->atime, ofn->ctime);
            rec->Set_c_meta(meta);
            rec->Set_f_meta(meta);
            Sync_content content = sscurr;
            content.mtime = ofn->mtime;
            content.mtime_ns = ofn->mtime_ns;
            rec->Set_c_content(content);
            rec->Set_flag(SDR_FLAG_SCN_NOT_VISITED, false);
            answer(SMSG_FLAG_SYNCD);
            f.resp_meta = rec->c_meta;
            if (dst_parent_nodeid == ofn->parent_id) {
                if (item->flag == SMSG_FLAG_CREATE && node_path == "/" && (!any_change || !continuous_)) {
                    SYNC_LOG(log, SYNC_LOG_TRACE)
                        << kUpdate << ": Don't report metadata changes on / because "
                        << (continuous_ ? "nothing has changed" : "a create report will be reported");
                } else if (!any_change && !moved_here && !moved_on_disk) {
                    // The peer asked for what the node already is (its view
                    // of this side's node was behind, as after a folder it
                    // made while it could not read it): nothing moved or
                    // changed, so it is reported as synchronised, not as
                    // a move.
                    Report_sync_result(node_path, ofn->id, rec->c_meta.type, "SYNCHRONIZED", rec->c_cont, rec->message,
                                       REPORT_SYNCD);
                } else {
                    Report_sync_result(node_path, ofn->id, rec->c_meta.type, "SYNCHRONIZED(mov)", rec->c_cont,
                                       rec->message, kReportMoved);
                }
            } else {
                Report_sync_result(node_path, ofn->id, rec->c_meta.type, "CONFLICT", rec->c_cont, rec->message,
                                   REPORT_CONFLICT);
                answer(SMSG_FLAG_CONFLICT);
                rec->Set_state(SS_CONFLICT);
                SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Moved. But target's parent "
                                              << "nid differs from peer request target's "
                                              << "parent's peer nid";
            }
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Metadata update failed, error=" << update_error;
            answer(SMSG_FLAG_ERROR);
            rec->Set_state(SS_ERROR);
            Report_sync_result(nw.path, ofn ? ofn->id : 0, cmeta.type, "ERROR", sscurr, "", REPORT_ERROR);
            Report_sync_result(cmeta.path, rec->nodeid, cmeta.type, "CONFLICT", sscurr, "", REPORT_CONFLICT);
        }
        break;
    }
    case W_META_RESP_UP_W_CONT_RESP:
    case W_META_RESP_RM_W_CONT_RESP:
    case W_CONT_REQ_W_CSUM:
    case W_CSUM_PEND_PEER_CONT_REQ:
    case W_CONT_RESP:
    case SS_POTENTIAL_CONFLICT:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Replying SMSG_FLAG_POTCONFL " << State{entry};
        Report_sync_result(nw.path, rec->nodeid, cmeta.type, "POTENTIALCONFLICT", sscurr, rec->message,
                           REPORT_POTCONFL);
        answer(SMSG_FLAG_POTCONFL);
        rec->Set_state(SS_POTENTIAL_CONFLICT);
        break;
    case SS_ERROR:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Replying SMSG_FLAG_ERROR" << State{entry};
        Report_sync_result(nw.path, rec->nodeid, cmeta.type, "ERROR", sscurr, rec->message, REPORT_ERROR);
        answer(SMSG_FLAG_ERROR);
        rec->Set_state(SS_ERROR);
        break;
    default:
        SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Replying SMSG_FLAG_CONFLICT state=" << State{entry};
        Report_sync_result(nw.path, rec->nodeid, cmeta.type, "CONFLICT", sscurr, rec->message, REPORT_CONFLICT);
        answer(SMSG_FLAG_CONFLICT);
        rec->Set_state(SS_CONFLICT);
        break;
    }

    const int rc = Commit_record_with_journal(entry, rec, SMSG_RESP_META, f.resp_flag, item->mrs);
    if (rc != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Commit_node() failed";
    if ((moved || moved_on_disk) && update_error == 0 && cur.type == FT_DIR) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kUpdate << ": Changing children paths (if any) for (" << cur.path << ")";
        if (snap_->Change_all_paths(cur.path, nw.path) != 0)
            SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Failed to change children paths";
        // A scan that runs now listed the folder at its old path and will not
        // find what is below it there: left unvisited, the end-of-scan sweep
        // would take every moved record for a deletion and remove the files
        // on both sides.
        else if (snap_->Mark_flag_under({{SDR_FLAG_SCN_NOT_VISITED, false}}, nw.path) != 0)
            SYNC_LOG(log, SYNC_LOG_ERROR) << kUpdate << ": Failed to mark children visited";
    }
    Release(rec, ofn);
    return rc;
}
