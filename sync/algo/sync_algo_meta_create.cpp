// The peer's request to create a node: a new directory is made here at once,
// a new file gets a record that waits for the peer's content request, and a
// path this side knows already is answered with what it holds (synchronised,
// a conflict, a potential conflict or an error). Also the steps the metadata
// handlers share: the check of a path the peer names, the admitted-change
// report and the mode a peer's mode text may give a local node.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "sync_algo.h"
#include "sync_algo_local_steps.h"
#include "sync_config.h"
#include "sync_engine.h"
#include "sync_paths.h"
#include "update_items.h"

using Algo_local::Node_text;
using Algo_local::Record;
using Algo_local::State;

namespace {

const char* const kCreate = "Sync_algo::Process_peer_req_meta_create";

std::string Item_text(const Event_item& item) {
    std::ostringstream out;
    Print_event_item(out, item);
    return out.str();
}

std::string Type_name(int32_t type) {
    std::ostringstream out;
    Print_file_type(out, type);
    return out.str();
}

// The path without one trailing "/".
std::string_view Without_slash(std::string_view path) {
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

// The process's file creation mask, read without changing it (the kernel
// shows it in the status file); 022 when it cannot be read.
mode_t Creation_mask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

bool Is_present(const OS_file_system_node* node) { return node && node->type != FT_ABSENT; }

}  // namespace

// ------------------------------------------------------------ shared steps

int Sync_algo::Peer_meta_entry(const char* name, const Update_item* item, Algo_followup& f) {
    f.action = SA_NOP;
    if (!item) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << name << ": Invalid Update_item ptr";
        return ALGO_ERR_INVALID;
    }
    if (const auto* request = dynamic_cast<const Meta_req_update_item*>(item))
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << name << ": Received peer meta request, " << Item_text(*request);
    return 0;
}

Snap_file_system_node* Sync_algo::Peer_request_record(const char* name, const Meta_req_update_item& item, bool by_kind,
                                                      int& rc) {
    Sync_logger* log = logger_.get();
    rc = 0;
    if (item.recid == 0 && item.peer_recid == 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << name << ": Request names no record";
        rc = ALGO_ERR_NO_RECORD;
        return nullptr;
    }
    Snap_file_system_node* rec = item.recid != 0 ? snap_->Find_node_by_locl_rec_id(item.recid)
                                                 : snap_->Find_node_by_peer_rec_id(item.peer_recid);
    if (!by_kind)
        SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": ssfsn(recid=" << (item.recid ? item.recid : item.peer_recid)
                                      << ") = " << Record{rec};
    else if (item.recid != 0)
        SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": ssfsn(locl_recid=" << item.recid << ") = " << Record{rec};
    else
        SYNC_LOG(log, SYNC_LOG_DEBUG) << name << ": ssfsn(peer_recid=" << item.peer_recid << ") = " << Record{rec};
    if (!rec || rec->f_meta.type == FT_ERROR) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << name << ": Unable to look up the record";
        if (rec) snap_->Release_node(rec);
        rc = ALGO_ERR_INVALID;
        return nullptr;
    }
    return rec;
}

int Sync_algo::Check_peer_path(const std::string& path, const char* what) {
    // A peer's path is outside input: it may name nothing outside the pair,
    // in either separator form, nor another drive.
    if (path.empty() || path[0] != '/' || !Wire_path_is_contained(path)) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Check_peer_path: Refusing to " << what
                                                << " a peer path outside the pair, error " << ALGO_ERR_FILE_MISSING;
        return ALGO_ERR_FILE_MISSING;
    }
    return Check_contained(path, what);
}

void Sync_algo::Report_admit_candidate(int32_t change, const std::string& path, uint64_t nodeid, int32_t type,
                                       uint64_t size, int64_t mtime) {
    if (!results_) return;
    auto* info = new Sync_file_path_info{};
    info->event = strdup(Change_type_name(change));
    info->size = size;
    info->mtime = static_cast<uint64_t>(mtime);
    info->nid = nodeid;
    info->path = strdup(path.c_str());
    info->type = strdup(type == FT_DIR ? "dir" : "file");
    results_->Update_transfer_counters(
        SYNC_EVENT_FILE_ADMIT_CANDIDATE,
        new File_report_data(nullptr, pair_id_.c_str(), session_id_.c_str(), pair_name_.c_str(), info));
}

std::string Sync_algo::Peer_mode_to_apply(const std::string& peer_attrs, bool is_dir) {
    // The peer's bits never give more than a node made here would have: no
    // set-id or sticky bits, nothing the creation mask takes away.
    const uint32_t peer = static_cast<uint32_t>(std::strtoul(peer_attrs.c_str(), nullptr, 10));
    uint32_t mode = peer & 0777u & ~static_cast<uint32_t>(Creation_mask());
    if (is_dir && fs_ && fs_->Config()) mode = fs_->Config()->Effective_mode(mode) & 0777u;
    if (mode != (peer & 07777u))
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "Sync_algo::Peer_mode_to_apply: peer mode " << std::oct << peer << " applied as " << mode << std::dec;
    return std::to_string((peer & ~07777u) | mode);
}

// ------------------------------------------------------------ create

std::string Sync_algo::Outermost_absent_folder(const std::string& dir) {
    std::string gone;
    for (std::string up = dir; !up.empty() && up != "/"; up = Get_parent_path(up)) {
        OS_file_system_node* node = Find_os_node(up);
        // A folder whose state cannot be read here is not known to be gone.
        const bool absent = node && node->type == FT_ABSENT && !Algo_local::Kept_out(node);
        if (node) fs_->Release_node(node);
        if (!absent) break;
        gone = up;
    }
    return gone;
}

bool Sync_algo::Root_attrs_differ(const Sync_meta& here, const Sync_meta& peer) const {
    return here.Mode() != peer.Mode() || Sync_xattrs(here.xattrs).Digest() != Sync_xattrs(peer.xattrs).Digest() ||
           (preserve_uid_ && here.uid != peer.uid) || (preserve_gid_ && here.gid != peer.gid) ||
           (preserve_mtime_ && here.mtime != peer.mtime);
}

int Sync_algo::Process_peer_req_meta_create(Meta_req_update_item* item, Algo_followup& f) {
    Sync_logger* log = logger_.get();
    Dispatch_state(log, testflags_, STEP_PEER_REQ_META_CREATE, kCreate);
    if (const int rc = Peer_meta_entry(kCreate, item, f)) return rc;
    const Sync_meta& newmeta = item->pm;
    const std::string& path = newmeta.path;
    if (path.empty()) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Refusing a create request without path";
        return ALGO_ERR_INVALID;
    }
    auto answer = [&](Sdr* rec, int32_t flag) {
        f.action = SA_PROCEED;
        f.recid = rec ? rec->record_id : 0;
        f.peer_recid = item->peer_recid;
        f.resp_flag = flag;
    };
    auto take_peer_ids = [&](Sdr* rec) {
        rec->Set_peer_rid(item->peer_recid);
        Sdr_set_commit_version(*rec, item->cv);
        rec->Set_peer_commit_version(item->pcv);
    };
    if (Check_peer_path(path, "create") != 0) {
        // Nothing is looked up or touched for such a path.
        answer(nullptr, SMSG_FLAG_ERROR);
        Report_sync_result(path, 0, newmeta.type, "ERROR", Sync_content(),
                           Message_errmsg("peer path refused, error " + std::to_string(ALGO_ERR_FILE_MISSING)),
                           REPORT_ERROR);
        return 0;
    }

    OS_file_system_node* ofn = Find_os_node_alone(path);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": ofn = " << Node_text{ofn};
    Snap_file_system_node* rec = snap_->Find_live_node_by_path(path);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": ssfsn(path=" << path << ") = " << Record{rec};
    if (!rec || !ofn || rec->f_meta.type == FT_ERROR) {
        // The store or the file layer could not answer: nothing to act on.
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Unable to look up " << path;
        Release(rec, ofn);
        return ALGO_ERR_INVALID;
    }
    const bool present = Is_present(ofn);
    if (Algo_local::Kept_out(ofn)) {
        // Its state cannot be read here (a folder above it shut for a
        // while): an error, which the peer offers again, not a conflict;
        // a record of the path stays as it was.
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": " << path << " cannot be read here";
        answer(rec->record_id != 0 ? rec : nullptr, SMSG_FLAG_ERROR);
        Report_sync_result(path, 0, newmeta.type, "ERROR", Sync_content(), rec->message, REPORT_ERROR);
        Release(rec, ofn);
        return 0;
    }

    // The root is never created: it is read again and answered as in place.
    if (path == "/") {
        Sync_content oscont;
        Sync_meta osmeta;
        Node_to_meta(ofn, 0, oscont, osmeta);
        rec->Set_nodeid(ofn->id);
        rec->Set_c_content(oscont);
        rec->Set_f_content(oscont);
        rec->Set_c_meta(osmeta);
        rec->Set_f_meta(osmeta);
        const int rc = Helper_reply_syncd_meta(rec, ofn, item, false, false, REPORT_SYNCD, f);
        // A receiving side takes the peer's root attributes, when they are
        // not the root's already (taken again, they were reported as a
        // change in every session). A sending side never does, the
        // responder of a pull included: the two roots took each other's
        // times and both changed again in every session.
        if (rc == 0 && !Sends_root_attrs() && peer_fs_ && Root_attrs_differ(osmeta, newmeta)) {
            item->cm = newmeta;
            return Process_peer_req_meta_update(item, f);
        }
        return rc;
    }

    Report_admit_candidate(C_CREATE, path, 0, newmeta.type == FT_DIR ? FT_DIR : FT_FILE, 0, newmeta.mtime);

    // The real state on entry (for the commits' counters) and the state the
    // decisions below take it for.
    const uint8_t entry = rec->state;
    uint8_t old = entry;
    bool proceed = false;
    switch (entry) {
    case SS_NIL:
    case W_META_RESP_CR: proceed = true; break;
    case SS_SYNCD:
        SYNC_LOG(log, SYNC_LOG_NORMAL) << kCreate << ": Unexpected state " << State{entry}
                                       << ". Proceeding as if the record didn't exist";
        old = SS_NIL;
        rec->Set_c_content(Sync_content());
        rec->Set_f_content(Sync_content());
        proceed = true;
        break;
    case SS_ERROR:
    case SS_CONFLICT:
    case SS_POTENTIAL_CONFLICT:
    case SS_HALF_SYNCD:
    case SS_HALF_CONFLICT:
        if (!present) {
            old = SS_NIL;
            proceed = true;
        }
        break;
    default: SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Unexpected state " << State{entry}; break;
    }

    // The create answered as a conflict; the record keeps it when asked
    // (a record that existed before this request).
    auto refuse = [&](bool keep_record) {
        Report_sync_result(path, ofn->id, rec->c_meta.type, "CONFLICT", rec->c_cont, rec->message, REPORT_CONFLICT);
        answer(rec, SMSG_FLAG_CONFLICT);
        if (keep_record) {
            take_peer_ids(rec);
            rec->Set_state(SS_CONFLICT);
            if (Commit_record_with_journal(entry, rec, SMSG_RESP_META, SMSG_FLAG_CONFLICT, item->mrs) != 0)
                SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Commit_node() failed";
        }
        Release(rec, ofn);
        return 0;
    };
    if (!proceed && !(!bidi_ && overwrite_policy_ == 0 && present)) return refuse(true);

    // The parent, by the peer's record id of it.
    Snap_file_system_node* parent =
        newmeta.parentrid != 0 ? snap_->Find_node_by_peer_rec_id(newmeta.parentrid) : nullptr;
    // The answer for a parent that is not in place here (yet): a conflict,
    // which the peer offers again once the parent is settled.
    auto refuse_unstable = [&]() { return refuse(old != SS_NIL); };
    if (!parent || parent->record_id == 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate
                                      << ": Process_peer_req_meta_create: Invalid request (can't find parent) "
                                      << Item_text(*item);
        if (parent) snap_->Release_node(parent);
        // A parent below a folder this side refused (a conflict): the
        // peer's create of the parent was answered so, and this one follows
        // it. The nearest folder above with a record tells.
        bool refused = false;
        for (std::string up = Get_parent_path(path); !up.empty();) {
            Snap_file_system_node* here = snap_->Find_live_node_by_path(up);
            const uint8_t state = here ? here->state : static_cast<uint8_t>(SS_SYNCD);
            snap_->Release_node(here);
            if (state != SS_NIL) {
                refused = state == SS_CONFLICT;
                break;
            }
            if (up == "/") break;
            up = Get_parent_path(up);
        }
        if (refused) return refuse_unstable();
        const std::string text = "Invalid request (can't find parent)";
        Report_sync_result(path, ofn->id, rec->c_meta.type, "ERROR", rec->c_cont, text, REPORT_ERROR);
        answer(rec, SMSG_FLAG_ERROR);
        take_peer_ids(rec);
        rec->Set_state(SS_ERROR);
        if (Commit_record_with_journal(entry, rec, SMSG_RESP_META, SMSG_FLAG_ERROR, item->mrs) != 0)
            SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Commit_node() failed";
        Release(rec, ofn);
        return 0;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": ssfsn(peerparent-recid=" << newmeta.parentrid
                                  << ") = " << Record{parent};
    // The parent is stable when the path it has (or was last asked to take)
    // is the directory part of the requested path.
    std::string parent_path;
    switch (parent->state) {
    case W_META_RESP_CR:
    case W_META_RESP_UP:
    case W_META_RESP_CR_W_META_RESP_UP: parent_path = parent->p_meta.path; break;
    case SS_SYNCD: parent_path = parent->c_meta.path; break;
    default: break;
    }
    const uint64_t parent_recid = parent->record_id;
    const uint8_t parent_state = parent->state;
    snap_->Release_node(parent);
    const std::string_view wanted = Without_slash(path);
    const size_t last = wanted.rfind('/');
    const std::string_view dir_part = last == std::string_view::npos ? std::string_view() : wanted.substr(0, last);
    if (parent_path.empty() || Without_slash(parent_path) != dir_part) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Got create request for path=(" << path
                                      << ") with unstable parent record: state=" << State{parent_state} << ",path=("
                                      << parent_path << ")";
        return refuse_unstable();
    }
    // A receiving side of a one-way pair whose own change took a folder on
    // the way away (its record still says both sides hold it): made again
    // for this node alone, the folder would stay without the rest of the
    // sending side's entries for good, as that side holds them as sent. The
    // node is refused, and the answer names the outermost folder gone here,
    // which the sending side then offers again whole, this node with it.
    if (!bidi_) {
        const std::string gone = Outermost_absent_folder(std::string(dir_part));
        if (!gone.empty()) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Refusing " << path << ": folder " << gone << " is not here";
            const int rc = refuse_unstable();
            f.resp_meta = Sync_meta(FT_DIR, 0, gone);
            return rc;
        }
    }

    if (Check_filelock(newmeta, rec, FILELOCK_OP_PEER_CREATE) != 0) return Helper_reply_error(rec, ofn, item, false, f);

    // A one-way session may replace a local file it holds in error or
    // conflict. The old file stays until the peer's content is placed over
    // it: the record only forgets the local node and waits for the content.
    if (!bidi_ && ofn->type == FT_FILE && newmeta.type == FT_FILE &&
        (old == SS_ERROR || old == SS_CONFLICT || old == SS_POTENTIAL_CONFLICT)) {
        std::string skip, overwrite;
        Figure_overwrite(overwrite_policy_, static_cast<uint64_t>(newmeta.mtime), static_cast<uint64_t>(ofn->mtime),
                         skip, overwrite);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": overwrite: skip_reason=" << skip << " ovr_reason=" << overwrite;
        if (!overwrite.empty()) {
            rec->Set_nodeid(0);
            const Sync_meta meta(newmeta.type, parent_recid, path, newmeta.attrs, newmeta.xattrs);
            rec->Set_c_meta(meta);
            rec->Set_f_meta(meta);
            take_peer_ids(rec);
            rec->Set_message(Message_state_reason("overwritten", overwrite));
            return Helper_reply_ack(rec, ofn, item, f);
        }
    }

    if (old == SS_NIL) {
        if (!present && newmeta.type == FT_DIR) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": Creating directory (" << path << ")"
                                          << " attr " << newmeta.attrs;
            // The file system puts a new directory's mode through the
            // configuration's directory mode itself.
            const int rc =
                fs_->Create_directory_node(Fs_path(path), Peer_mode_to_apply(newmeta.attrs, false),
                                           Sync_xattrs(newmeta.xattrs), newmeta.uid, newmeta.gid, newmeta.mtime);
            OS_file_system_node* made = rc == 0 ? Find_os_node(path) : nullptr;
            if (!Is_present(made)) {
                if (made) fs_->Release_node(made);
                SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Dir creation failed";
                rec->Set_nodeid(0);
                // The parent folder went here (a change of this side the
                // session has not taken up yet): not placed, like under a
                // parent that is not settled.
                OS_file_system_node* up = Find_os_node(Get_parent_path(path));
                const bool gone = up && up->type == FT_ABSENT;
                if (up) fs_->Release_node(up);
                if (gone && bidi_) return refuse_unstable();
                return Helper_reply_error(rec, ofn, item, true, f);
            }
            fs_->Apply_write_owner(made->full_path);
            Sync_content oscont;
            Sync_meta osmeta;
            Node_to_meta(made, parent_recid, oscont, osmeta);
            rec->Set_nodeid(made->id);
            fs_->Release_node(made);
            rec->Set_c_meta(osmeta);
            rec->Set_f_meta(osmeta);
            rec->Set_c_content(oscont);
            rec->Set_f_content(oscont);
            return Helper_reply_syncd_meta(rec, ofn, item, false, true, REPORT_SYNCD, f);
        }
        if (!present) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": Acking request with local nid 0";
            Sync_meta meta = newmeta;
            meta.parentrid = parent_recid;
            rec->Set_nodeid(0);
            rec->Set_c_meta(meta);
            rec->Set_f_meta(meta);
            rec->Set_p_meta(meta);
            rec->Set_peer_rid(item->peer_recid);
            return Helper_reply_ack(rec, ofn, item, f);
        }
        Sync_content oscont;
        Sync_meta osmeta;
        Node_to_meta(ofn, parent_recid, oscont, osmeta);
        if (ofn->type == newmeta.type) {
            rec->Set_nodeid(ofn->id);
            rec->Set_c_meta(osmeta);
            rec->Set_f_meta(osmeta);
            rec->Set_f_content(oscont);
            if (ofn->type == FT_DIR) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": Got create request for existing "
                                              << "directory that does not have a snapshot. "
                                              << "Create the record and commit as syncd.";
                rec->Set_c_content(oscont);
                return Helper_reply_syncd_meta(rec, ofn, item, false, true, REPORT_SYNCD, f);
            }
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kCreate << ": Acking request with local nid " << ofn->id << " for file " << ofn->full_path;
            return Helper_reply_ack(rec, ofn, item, f);
        }
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": Type mismatch in create request. Peer requested "
                                      << Type_name(newmeta.type) << " while local node found of type "
                                      << Type_name(ofn->type);
        rec->Set_nodeid(ofn->id);
        rec->Set_peer_rid(item->peer_recid);
        rec->Set_state(SS_CONFLICT);
        rec->Set_f_meta(osmeta);
        answer(rec, SMSG_FLAG_CONFLICT);
        f.resp_meta = newmeta;
        Report_sync_result(path, ofn->id, rec->c_meta.type, "CONFLICT", oscont, rec->message, REPORT_CONFLICT);
        const int rc = Commit_record_with_journal(entry, rec, SMSG_RESP_META, SMSG_FLAG_CONFLICT, item->mrs);
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Commit_node() failed";
            f.recid = 0;
            f.resp_flag = SMSG_FLAG_ERROR;
        } else {
            f.recid = rec->record_id;
        }
        Release(rec, ofn);
        return rc;
    }

    // A record of the path exists.
    int rc = 0;
    answer(rec, SMSG_FLAG_CONFLICT);
    f.resp_meta = newmeta;
    if (!present) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": Snapshot record exists but file system "
                                      << "does not have the path. Potential conflict?";
        Report_sync_result(path, 0, rec->c_meta.type, "POTENTIALCONFLICT", rec->c_cont, rec->message, REPORT_POTCONFL);
        rec->Set_peer_rid(item->peer_recid);
        rec->Set_state(SS_POTENTIAL_CONFLICT);
        f.resp_flag = SMSG_FLAG_POTCONFL;
        rc = Commit_record_with_journal(entry, rec, SMSG_RESP_META, f.resp_flag, item->mrs);
    } else if (old == W_META_RESP_CR && rec->peer_rid == 0) {
        // Both sides created the path at once.
        take_peer_ids(rec);
        if (ofn->type != newmeta.type) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Peer requested node type does "
                                          << "not match local node";
            Report_sync_result(path, ofn->id, rec->c_meta.type, "CONFLICT", rec->c_cont, "", REPORT_CONFLICT);
            f.resp_flag = SMSG_FLAG_CONFLICT;
            rec->Set_state(SS_CONFLICT);
            rc = Commit_record_with_journal(entry, rec, SMSG_RESP_META, f.resp_flag, item->mrs);
        } else if (ofn->type == FT_DIR) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": Got create request for "
                                          << "existing directory while waiting for "
                                          << "W_META_RESP_CR. Commiting peernid and "
                                          << "stay in W_META_RESP_CR";
            f.resp_flag = SMSG_FLAG_SYNCD;
            rc = Commit_record_with_journal(entry, rec, SMSG_RESP_META, f.resp_flag, item->mrs);
        } else {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kCreate << ": Got create request while "
                                          << "waiting for W_META_RESP_CR. Making state "
                                          << "W_META_RESP_CR_W_CONT_REQ";
            f.resp_flag = SMSG_FLAG_CREATEACK;
            rec->Set_state(W_META_RESP_CR_W_CONT_REQ);
            rc = Commit_record(entry, rec);
        }
    } else {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Unexpected state. Marking conflict";
        Report_sync_result(path, ofn->id, rec->c_meta.type, "CONFLICT", rec->c_cont, "", REPORT_CONFLICT);
        rec->Set_peer_rid(item->peer_recid);
        rec->Set_state(SS_CONFLICT);
        f.resp_flag = SMSG_FLAG_CONFLICT;
        rc = Commit_record_with_journal(entry, rec, SMSG_RESP_META, f.resp_flag, item->mrs);
    }
    if (rc != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kCreate << ": Commit_node() failed";
        f.resp_flag = SMSG_FLAG_ERROR;
    }
    Release(rec, ofn);
    return rc;
}
