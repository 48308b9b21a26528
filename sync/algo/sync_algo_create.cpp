// The algorithm's reaction to a local path that appeared: a new record that
// waits for the peer's answer to a create request, or, for a path that has a
// record already, nothing but the scan's bookkeeping. Also the replace step
// that the move handler shares: an older file of another node at the path
// goes toward removal first.
#include <sys/stat.h>

#include <ctime>
#include <sstream>

#include "candidates.h"
#include "os_file_system.h"
#include "snap_file_system.h"
#include "sync_algo.h"
#include "sync_algo_local_steps.h"
#include "sync_file_helpers.h"
#include "sync_xattrs.h"

namespace Algo_local {

std::ostream& operator<<(std::ostream& out, State s) { return Print_sync_state(out, s.value); }

std::ostream& operator<<(std::ostream& out, Record r) {
    if (!r.record) return out << "NULL";
    return Sdr_dump(out, *r.record);
}

std::ostream& operator<<(std::ostream& out, Candidate c) {
    if (!c.candidate) return out << "NULL";
    c.candidate->Dump(out);
    return out;
}

bool Replaces_older_record(const Sync_algo& algo, const Sdr& record, uint64_t node_id) {
    return record.state != SS_NIL && record.nodeid != node_id && !algo.Trust_paths() && record.f_meta.type == FT_FILE;
}

void Replace_older_record(Sync_algo& algo, const char* handler, Sdr* record, const Candidate_item* candidate,
                          Algo_followup& removal) {
    Sync_logger* log = algo.Logger();
    const uint8_t before = record->state;
    const Sync_meta old_fs_meta = record->f_meta;
    uint8_t after = before;
    switch (before) {
    case W_META_RESP_CR:
    case W_META_RESP_UP:
    case W_META_RESP_CR_W_META_RESP_UP:
    case SS_SYNCD: after = W_META_RESP_RM; break;
    case W_META_RESP_UP_W_CSUM:
    case W_CSUM:
        if (record->deferred_csum) {
            // The checksum was never started: nothing to wait for but the
            // removal's answer.
            record->Set_flag(SDR_FLAG_DEFERRED_CSUM, false);
            after = W_META_RESP_RM;
        } else {
            after = W_META_RESP_RM_W_CSUM;
        }
        break;
    case W_META_RESP_UP_W_CONT_RESP:
    case W_CONT_RESP: after = W_META_RESP_RM_W_CONT_RESP; break;
    case W_META_RESP_UP_W_XFER_RES:
    case W_XFER_RES: after = W_META_RESP_RM_W_XFER_RES; break;
    case W_META_RESP_RM:
    case W_META_RESP_RM_W_CSUM:
    case W_META_RESP_RM_W_CONT_RESP:
    case W_META_RESP_RM_W_XFER_RES: after = SS_CONFLICT; break;
    case W_META_RESP_CR_W_CONT_REQ:
    case W_CONT_REQ_W_CSUM:
    case W_CSUM_PEND_PEER_CONT_REQ:
    case W_CONT_REQ:
    case W_PEER_XFER:
    case SS_HALF_SYNCD: after = SS_POTENTIAL_CONFLICT; break;
    default: break;  // error and conflict states stay
    }
    if (after == SS_CONFLICT || after == SS_POTENTIAL_CONFLICT) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << handler << ": Destination record in " << State{before} << ", -> "
                                      << State{after};
    } else if (after == before) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << handler << ": Destination record in " << State{before};
    } else {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << handler << ": " << State{before} << " -> " << State{after};
    }
    algo.Set_state(record, after);

    removal.action = SA_PROCEED;
    removal.recid = record->record_id;
    removal.peer_recid = record->peer_rid;
    removal.msg_flag = SMSG_FLAG_REMOVE;
    removal.old_meta = old_fs_meta;
    removal.new_meta = Sync_meta();

    record->Set_meta_lastreq_no(candidate->seq_no);
    record->Set_p_meta(Sync_meta());
    record->Set_flag(SDR_FLAG_TOBE_DELETED, true);
    record->Set_f_content(Sync_content());
    record->Set_f_meta(Sync_meta());
    if (algo.Commit_record(before, record) != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << handler << ": Failed to commit record";
        removal.action = SA_NOP;
    }
}

Snap_file_system_node* Candidate_record(Sync_algo& algo, const char* handler, const Candidate_item* c) {
    Sync_logger* log = algo.Logger();
    Snap_file_system* snap = algo.Snap();
    Snap_file_system_node* r = nullptr;
    if (c->from_scan) {
        r = snap->Find_node_by_locl_rec_id(c->recid);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << handler << ": ssfsn(rid=" << c->recid << ") = " << Record{r};
        // A candidate without a record id names no record.
        if (!r && c->recid == 0) r = snap->New_absent_node();
        if (r && r->tobe_deleted) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << handler << ": Releasing record marked for deletion";
            snap->Release_node(r);
            r = snap->New_absent_node();
            SYNC_LOG(log, SYNC_LOG_DEBUG) << handler << ": ssfsn(default) = " << Record{r};
        }
    } else {
        r = snap->Find_live_node_by_path(c->path);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << handler << ": ssfsn(path=" << c->path << ") = " << Record{r};
    }
    // No record object, or the error record of a failed look-up.
    if (!r || (r->record_id == 0 && r->state != SS_NIL)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << handler << ": Failed to look up the record of " << c->path;
        snap->Release_node(r);
        return nullptr;
    }
    return r;
}

void Await_creation(Sync_algo& algo, Sdr* record, const Sync_meta& pending, uint32_t request_no) {
    algo.Set_state(record, W_META_RESP_CR);
    record->Set_c_meta(Sync_meta());
    record->Set_p_meta(pending);
    record->Set_f_meta(pending);
    record->Set_meta_lastreq_no(request_no);
}

std::ostream& operator<<(std::ostream& out, Node_text n) {
    if (!n.node) return out << "NULL";
    n.node->Dump(out);
    return out;
}

bool Kept_out(const OS_file_system_node* node) { return node && node->file_error == SYNC_FILE_ACCESS_DENIED; }

bool Shut_folder_mode(uint32_t mode) { return (mode & (S_IRUSR | S_IXUSR)) != (S_IRUSR | S_IXUSR); }

}  // namespace Algo_local

using namespace Algo_local;

namespace {

const char* const kCreate = "Sync_algo::Process_locl_new_node";

// The mode of the folder's record that this side keeps marked for a
// removal it refused, the folder going back to the peer as new: the same
// node at the same path under the same parent. Empty when there is none.
std::string Kept_folder_attrs(Sync_algo& algo, const Candidate_item* c, uint64_t parent) {
    Node_list children;
    std::string attrs;
    if (parent != 0 && algo.Snap()->Find_children(parent, children) == 0) {
        for (const Snap_file_system_node* child : children)
            if (child->tobe_deleted && child->nodeid == c->nodeid && child->f_meta.type == FT_DIR &&
                child->f_meta.path == c->path)
                attrs = child->f_meta.attrs;
    }
    algo.Snap()->Release_nodes(children);
    return attrs;
}

// The pending metadata of a new directory: the mode with the owner's bits
// forced on, and the owner and times of a fresh stat when any of them is
// preserved.
void Directory_meta(Sync_algo& algo, const Candidate_item* c, uint64_t parent, const std::string& full,
                    Sync_meta& meta) {
    Sync_logger* log = algo.Logger();
    meta.attrs = c->mode == 0 ? std::string() : std::to_string(c->mode | 0700u);
    if (c->mode != 0 && Shut_folder_mode(c->mode)) {
        // A shut folder shows no mode of its own: the owner's bits forced
        // on make one up, which the peer would take and which would meet
        // the folder's own as a change once it opens. A folder this side
        // kept against the peer's removal still has its record's.
        const std::string kept = Kept_folder_attrs(algo, c, parent);
        if (!kept.empty()) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": " << c->path << " is shut, keeping its mode " << kept;
            meta.attrs = kept;
        }
    }
    bool stated = false;
    if (algo.Preserve_uid() || algo.Preserve_gid() || algo.Preserve_mtime()) {
        tv_stat st{};
        if (algo.Fs() && algo.Fs()->sync_stat_file(full, &st, nullptr) == 0) {
            stated = true;
            meta.uid = static_cast<uint32_t>(st.uid);
            meta.gid = static_cast<uint32_t>(st.gid);
            // An mtime of all ones is the platform's "unknown".
            meta.mtime = st.mod_time == -1 ? 0 : st.mod_time;
            meta.atime = st.access_time;
            meta.ctime = st.change_time;
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Error, cannot stat() " << full;
        }
    }
    if (algo.Acl_mode() != 0 || algo.Xattr_mode() != 0) {
        Sync_xattrs xattrs;
        const int32_t rc = xattrs.Read(log, full.c_str(), algo.Acl_mode(), algo.Xattr_mode());
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << kCreate << ": Unable to read attributes for " << full << (stated ? " error=" : ", error=") << rc;
        } else {
            meta.xattrs = xattrs.Ref();
        }
    }
}

void File_meta(Sync_algo& algo, const Candidate_item* c, const std::string& full, Sync_meta& meta) {
    meta.attrs = Uint_to_string(c->mode);
    meta.uid = c->uid;
    meta.gid = c->gid;
    meta.mtime = c->mtime;
    meta.atime = c->atime;
    meta.ctime = c->ctime;
    if (algo.Acl_mode() != 0 || algo.Xattr_mode() != 0) {
        Sync_xattrs xattrs;
        const int32_t rc = xattrs.Read(algo.Logger(), full.c_str(), algo.Acl_mode(), algo.Xattr_mode());
        if (rc != 0) {
            SYNC_LOG(algo.Logger(), SYNC_LOG_ERROR)
                << kCreate << ": Failed to read attributes for " << full << ", error=" << rc;
        } else {
            meta.xattrs = xattrs.Ref();
        }
    }
}

}  // namespace

int Sync_algo::Process_locl_new_node(Candidate_item* c, Algo_followup& f, Algo_followup& rf) {
    Sync_logger* log = Logger();
    Dispatch_state(log, Test_flags(), STEP_LOCL_NEW_NODE, kCreate);
    f.action = SA_NOP;
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": Candidate = " << Candidate{c};

    Snap_file_system_node* r = Snap()->Find_live_node_by_path(c->path);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": ssfsn(path=" << c->path << ") = " << Record{r};
    // No record object, or the error record of a failed lookup: nothing can
    // be decided about the path now.
    if (!r || (r->record_id == 0 && r->state != SS_NIL)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Failed to look up the record of " << c->path;
        Snap()->Release_node(r);
        return ALGO_ERR_MISMATCH;
    }

    if (c->replace_check) {
        rf.action = SA_NOP;
        if (Replaces_older_record(*this, *r, c->nodeid)) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kCreate << ": Found existing record with created path name. Need to generate a delete event";
            Replace_older_record(*this, kCreate, r, c, rf);
        }
    }

    if (Check_filelock(c, FILELOCK_OP_LOCAL_CHANGE) != 0) {
        Snap()->Release_node(r);
        return ALGO_ERR_EXCLUDED;
    }

    if (r->state != SS_NIL) {
        f.action = SA_NOP;
        if (r->state == W_CONT_REQ) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": Already processed a META REQ CR. W_CONT_REQ -> W_CONT_REQ 2";
        } else {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kCreate << ": Nothing to do. " << State{r->state} << " -> " << State{r->state};
        }
        if (c->from_scan) {
            r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);
            if (Commit_record(r->state, r) != 0)
                SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Failed to commit record";
        }
        Snap()->Release_node(r);
        return 0;
    }

    // A change monitor's notice can come after its node is gone again: the
    // peer's removal request took the file and its record meanwhile, or it
    // was deleted here. There is nothing at the path to announce; a record
    // made for it would wait for a file that never comes, and the removal's
    // notice, taken for the echo of that request, would not undo it.
    if (!c->from_scan && Gone_since_notice(c)) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": " << c->path << " is gone, dropping its notice";
        Snap()->Release_node(r);
        return 0;
    }

    uint64_t parent = 0;
    if (c->path != "/" && !Get_recid_from_path(c->parent_path, parent)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Failed to find parent record in DB node=" << c->path
                                      << " parent=" << c->parent_path;
        Snap()->Release_node(r);
        return ALGO_ERR_INCONSISTENT;
    }

    const int32_t type = c->ftype == FT_DIR ? FT_DIR : FT_FILE;
    Sync_meta pending(type, parent, c->path);
    const std::string full = Local_path(c->path);
    if (type == FT_DIR)
        Directory_meta(*this, c, parent, full, pending);
    else
        File_meta(*this, c, full, pending);
    if (Sync_log_wanted(SYNC_LOG_DEBUG)) {
        Sync_log_line line(log, SYNC_LOG_DEBUG);
        Print_meta(line.Stream() << kCreate << ": path " << c->path << " set pend meta ", pending);
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": SS_NIL -> W_META_RESP_CR";

    r->Set_nodeid(c->nodeid);
    r->Set_peer_rid(0);
    Await_creation(*this, r, pending, c->seq_no);
    const Sync_content preliminary(c->size, std::string(), c->mtime, static_cast<int64_t>(std::time(nullptr)));
    if (Sync_log_wanted(SYNC_LOG_DEBUG)) {
        Sync_log_line line(log, SYNC_LOG_DEBUG);
        Print_content(line.Stream() << kCreate << ": Setting ", preliminary) << " as preliminary pending content";
    }
    r->Set_p_content(preliminary);

    if (type == FT_DIR && !c->from_scan && !Watch_service_changes()) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": Requesting scan of newly created directory " << c->path;
        f.rescan_paths.push_back(c->path);
    }
    if (c->from_scan) r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);

    if (Commit_record(SS_NIL, r) != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Failed to commit record";
        f.action = SA_NOP;
        Snap()->Release_node(r);
        return ALGO_ERR_MISMATCH;
    }
    f.action = SA_PROCEED;
    f.recid = r->record_id;
    f.peer_recid = 0;
    f.old_meta = Sync_meta();
    f.new_meta = pending;
    f.nodeid = r->nodeid;
    Snap()->Release_node(r);
    return 0;
}
