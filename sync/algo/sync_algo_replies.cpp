// Answers to the peer's requests (acknowledge a create, synchronised, error,
// agree to receive content), content produced here by deduplication (a copy
// or hard link of a file that already has the content, or a hard link to
// another name of the same peer file), and the apply of the peer's journal
// of final outcomes at session start.
#include <sstream>

#include "raza.h"
#include "sync_algo.h"
#include "update_items.h"

namespace {

std::string Replies_dump(const OS_file_system_node& node) {
    std::ostringstream out;
    node.Dump(out);
    return out.str();
}

std::string Parent_of(const std::string& path) {
    const size_t at = path.rfind('/');
    if (at == std::string::npos || at == 0) return "/";
    return path.substr(0, at);
}

uint64_t Meta_seq_no(const Update_item* request) {
    if (const auto* meta = dynamic_cast<const Meta_req_update_item*>(request)) return meta->mrs;
    return 0;
}

}  // namespace

void Sync_algo::Release(Snap_file_system_node* record, OS_file_system_node* item) {
    if (record) snap_->Release_node(record);
    if (item) fs_->Release_node(item);
}

// ------------------------------------------------------------ replies

int Sync_algo::Helper_reply_ack(Snap_file_system_node* record, OS_file_system_node* item, Meta_req_update_item* request,
                                Algo_followup& followup) {
    const uint8_t before = record->state;
    record->Set_peer_rid(request->peer_recid);
    Sdr_set_commit_version(*record, request->cv);
    record->Set_peer_commit_version(request->pcv);
    record->Set_state(W_CONT_REQ);
    followup.action = SA_PROCEED;
    followup.recid = record->record_id;
    followup.peer_recid = request->peer_recid;
    followup.resp_flag = SMSG_FLAG_CREATEACK;
    followup.resp_meta = request->pm;
    // The later content request compares its mtime with this meta.
    if (overwrite_policy_ == 2) request_metas_[request->peer_recid] = request->pm;
    const int rc = Commit_record(before, record);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Helper_reply_ack: Commit_node() failed";
        followup.resp_flag = SMSG_FLAG_ERROR;
        followup.recid = 0;
    } else {
        followup.recid = record->record_id;
    }
    Release(record, item);
    return rc;
}

int Sync_algo::Helper_reply_error(Snap_file_system_node* record, OS_file_system_node* item, Update_item* request,
                                  bool clear_ids, Algo_followup& followup) {
    const uint8_t before = record->state;
    record->Set_peer_rid(request->peer_recid);
    record->Set_state(SS_ERROR);
    followup.action = SA_PROCEED;
    followup.recid = record->record_id;
    followup.peer_recid = record->peer_rid;
    followup.resp_flag = SMSG_FLAG_ERROR;
    Report_sync_result(Report_path(record->c_meta.path, record->f_meta.path), record->nodeid, record->c_meta.type,
                       "ERROR", record->c_cont, record->message, REPORT_ERROR);
    const int rc = Commit_record_with_journal(before, record, SMSG_RESP_META, SMSG_FLAG_ERROR, Meta_seq_no(request));
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Helper_reply_error: Commit_node() failed";
        if (clear_ids) followup.recid = 0;
    } else {
        followup.recid = record->record_id;
    }
    Release(record, item);
    return rc;
}

int Sync_algo::Helper_reply_syncd_cont(Snap_file_system_node* record, OS_file_system_node* item, Update_item* request,
                                       Algo_followup& followup) {
    const uint8_t before = record->state;
    record->Set_state(SS_SYNCD);
    followup.action = SA_PROCEED;
    followup.recid = record->record_id;
    followup.peer_recid = record->peer_rid;
    followup.resp_flag = SMSG_FLAG_SYNCD;
    (void)request;
    Report_sync_result(Report_path(record->c_meta.path, record->f_meta.path), record->nodeid, record->c_meta.type,
                       "SYNCHRONIZED(skp)", record->c_cont, record->message, REPORT_SKIPPED);
    const int rc = Commit_record_with_journal(before, record, SMSG_RESP_CONT, SMSG_FLAG_SYNCD, 0);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Helper_reply_syncd_cont: Commit_node() failed";
        followup.resp_flag = SMSG_FLAG_ERROR;
    }
    Release(record, item);
    return rc;
}

int Sync_algo::Helper_reply_syncd_meta(Snap_file_system_node* record, OS_file_system_node* item,
                                       Meta_req_update_item* request, bool clear_ids, bool journal, int32_t report_code,
                                       Algo_followup& followup) {
    const uint8_t before = record->state;
    record->Set_peer_rid(request->peer_recid);
    Sdr_set_commit_version(*record, request->cv);
    record->Set_peer_commit_version(request->pcv);
    record->Set_state(SS_SYNCD);
    followup.action = SA_PROCEED;
    followup.recid = report_code == REPORT_DELETED ? 0 : record->record_id;
    followup.peer_recid = record->peer_rid;
    followup.resp_flag = SMSG_FLAG_SYNCD;
    followup.resp_meta = request->pm;
    if (journal) {
        const char* state = report_code == REPORT_DELETED   ? "SYNCHRONIZED(del)"
                            : report_code == REPORT_SKIPPED ? "SYNCHRONIZED(skp)"
                                                            : "SYNCHRONIZED";
        Report_sync_result(Report_path(record->c_meta.path, request->pm.path), record->nodeid, record->c_meta.type,
                           state, record->c_cont, record->message, report_code);
    }
    int rc = 0;
    if (!journal) {
        rc = Commit_record(before, record);
    } else if (report_code != REPORT_DELETED) {
        rc = Commit_record_with_journal(before, record, SMSG_RESP_META, SMSG_FLAG_SYNCD, request->mrs);
    } else {
        rc = snap_->Append_journal(record, SMSG_RESP_META, SMSG_FLAG_SYNCD);
        if (rc == 0) rc = Delete_record(record);
    }
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Helper_reply_syncd_meta: Commit_node() failed";
        followup.resp_flag = SMSG_FLAG_ERROR;
        if (clear_ids) followup.recid = 0;
    } else if (report_code != REPORT_DELETED) {
        // A new record has its id only once it is stored: the answer names it.
        followup.recid = record->record_id;
    }
    Release(record, item);
    return rc;
}

int Sync_algo::Helper_reply_xfer(Snap_file_system_node* record, OS_file_system_node* item,
                                 Cont_req_update_item* request, Algo_followup& followup) {
    const uint8_t before = record->state;
    const Sync_content requested(request->pc.size, request->pc.checksum, 0, 0);
    if (item) {
        Sync_content content;
        Sync_meta meta;
        Node_to_meta(item, record->f_meta.parentrid, content, meta);
        record->Set_f_meta(meta);
    }
    followup.recid = record->record_id;
    followup.peer_recid = request->peer_recid;
    const int result = Helper_xfer_dedup(record, item, requested, request->pxattrs, request->snid, followup);
    int rc = 0;
    if (result == DEDUP_DONE) {
        rc = Commit_record_with_journal(before, record, SMSG_RESP_CONT, followup.resp_flag, 0);
    } else if (result == DEDUP_TRANSFER) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Helper_reply_xfer transfer file";
        rc = Commit_record(before, record);
    } else if (result == DEDUP_POSTPONE) {
        Release(record, item);
        return 0;
    } else {
        rc = Commit_record(before, record);
    }
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Helper_reply_xfer: Commit_node() failed";
        followup.resp_flag = SMSG_FLAG_ERROR;
    }
    Release(record, item);
    return rc;
}

int Sync_algo::Helper_reply_overwrite(Snap_file_system_node* record, OS_file_system_node* item,
                                      Cont_req_update_item* request, Algo_followup& followup) {
    std::string skip, overwrite;
    Figure_overwrite(overwrite_policy_, static_cast<uint64_t>(request->pc.mtime),
                     item ? static_cast<uint64_t>(item->mtime) : 0, skip, overwrite);
    if (!overwrite.empty()) return Helper_reply_xfer(record, item, request, followup);
    if (!skip.empty()) {
        if (item) {
            Sync_content content;
            Sync_meta meta;
            Node_to_meta(item, record->f_meta.parentrid, content, meta);
            record->Set_f_meta(meta);
        }
        record->Set_message(Message_state_reason("skipped", skip));
        return Helper_reply_syncd_cont(record, item, request, followup);
    }
    Release(record, item);
    return ALGO_ERR_INVALID;
}

// ------------------------------------------------------------ deduplication

int Sync_algo::Helper_xfer_dedup(Snap_file_system_node* record, OS_file_system_node*& item,
                                 const Sync_content& requested, const Xattrs_ref& requested_xattrs,
                                 uint64_t peer_nodeid, Algo_followup& followup) {
    int result = DEDUP_TRANSFER;
    if (dedup_ == "inode")
        result = Helper_xfer_hardlink(record, item, requested, peer_nodeid, followup);
    else if (dedup_ == "hardlink" || dedup_ == "copy")
        result = Helper_xfer_dedup_cksum(record, item, requested, followup);
    if (result == DEDUP_DONE) {
        record->Set_peer_nodeid(peer_nodeid);
    } else if (result == DEDUP_TRANSFER) {
        record->Set_p_content(requested);
        record->Set_p_xattrs(requested_xattrs);
        record->Set_state(W_PEER_XFER);
        record->Set_peer_nodeid(peer_nodeid);
        if (item) {
            item->record_id = record->record_id;
            followup.cooloff_element = item;
            item = nullptr;
        }
        followup.action = SA_PROCEED;
        followup.resp_flag = SMSG_FLAG_XFER;
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sync_algo::Helper_xfer_dedup: Agree to transfer -> SMSG_FLAG_XFER";
    }
    return result;
}

OS_file_system_node* Sync_algo::Find_source(const std::string& path) {
    OS_file_system_node* node = Find_os_node(path);
    if (node && node->type != FT_FILE && node->type != FT_DIR) {
        fs_->Release_node(node);
        return nullptr;
    }
    return node;
}

namespace {

// A source may stand in for the requested content only when its size is the
// requested one and it still holds what its record says it holds.
bool Source_current(const OS_file_system_node& node, const Sync_content& recorded, const Sync_content& requested) {
    return node.size == requested.size && node.size == recorded.size && node.mtime == recorded.mtime;
}

}  // namespace

int Sync_algo::Settle_deduped(Snap_file_system_node* record, OS_file_system_node*& item, const Sync_content& requested,
                              Algo_followup& followup, const char* prefix, int32_t missing_code) {
    OS_file_system_node* node = fs_->Find_node(item->relative_path);
    uint64_t parent_id = 0;
    if (!node || node->type == FT_ABSENT ||
        !Get_recid_from_path(Parent_of(Algo_path(item->relative_path)), parent_id)) {
        if (node) fs_->Release_node(node);
        return missing_code;
    }
    fs_->Release_node(item);
    item = node;
    record->Set_state(SS_SYNCD);
    record->Set_nodeid(node->id);
    Sync_content current = requested;
    current.mtime = node->mtime;
    current.mtime_ns = node->mtime_ns;
    current.timestamp = node->stat_time;
    record->Set_c_content(current);
    Sync_content content;
    Sync_meta meta;
    Node_to_meta(node, parent_id, content, meta);
    record->Set_c_meta(meta);
    record->Set_f_meta(meta);
    record->Set_f_content(content);
    followup.action = SA_PROCEED;
    followup.resp_flag = SMSG_FLAG_SYNCD;
    followup.deduped = 1;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << prefix << " a hard link created " << Replies_dump(*node);
    Report_sync_result(Report_path(meta.path, record->f_meta.path), record->nodeid, meta.type, "SYNCHRONIZED(ddp)",
                       current, record->message, REPORT_DEDUPED);
    return 0;
}

int Sync_algo::Helper_xfer_dedup_cksum(Snap_file_system_node* record, OS_file_system_node*& item,
                                       const Sync_content& requested, Algo_followup& followup) {
    if (requested.checksum.empty() || !item) return DEDUP_TRANSFER;
    std::string path;
    if (snap_->Find_current_path_by_cksum_for_dedup(requested.checksum, path) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "Helper_xfer_dedup: no record with the same cksum (" << requested.checksum << ") found";
        return DEDUP_TRANSFER;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Helper_xfer_dedup: found a node for dedup, path: " << path;
    OS_file_system_node* source = Find_source(path);
    if (!source || source->type == FT_ABSENT) {
        if (source) fs_->Release_node(source);
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Helper_xfer_dedup: a dedup source file does not exist, transfer";
        return DEDUP_TRANSFER;
    }
    Snap_file_system_node* source_record = snap_->Find_live_node_by_path(path);
    const bool current = source_record && Source_current(*source, source_record->c_cont, requested);
    if (source_record) snap_->Release_node(source_record);
    if (!current) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "Helper_xfer_dedup: the dedup source " << path << " no longer holds the content, transfer";
        fs_->Release_node(source);
        return DEDUP_TRANSFER;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Helper_xfer_dedup: found a dedup source file " << Replies_dump(*source);
    if (Check_contained(item->relative_path, dedup_ == "copy" ? "copy to" : "link") != 0 ||
        Check_contained(path, dedup_ == "copy" ? "copy from" : "link from") != 0) {
        fs_->Release_node(source);
        return DEDUP_TRANSFER;
    }
    if (item->type == FT_FILE && raza_item_delete(provider_.ctx, item->full_path.c_str(), 1) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Helper_xfer_dedup: deletion of an old file failed";
        fs_->Release_node(source);
        return DEDUP_TRANSFER;
    }
    if (fs_->Dedup_node(source, item, dedup_) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Helper_xfer_dedup: "
                                                << "deduping files " << source->full_path << " "
                                                << "and " << item->full_path << " failed";
        fs_->Release_node(source);
        return DEDUP_TRANSFER;
    }
    fs_->Release_node(source);
    return Settle_deduped(record, item, requested, followup, "Helper_xfer_dedup:", DEDUP_TRANSFER);
}

int Sync_algo::Helper_xfer_hardlink(Snap_file_system_node* record, OS_file_system_node*& item,
                                    const Sync_content& requested, uint64_t peer_nodeid, Algo_followup& followup) {
    if (peer_nodeid == 0 || !item) return DEDUP_TRANSFER;
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
        << "Hardlink: Checking pnid=" << peer_nodeid << ", path=" << Algo_path(item->relative_path)
        << ", pcsum=" << requested.checksum;
    Node_list records;
    if (snap_->Find_nodes_by_peer_node_id(peer_nodeid, records) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Unable to find all live node for peer ino=" << peer_nodeid << " path=" << item->relative_path;
        snap_->Release_nodes(records);
        return DEDUP_TRANSFER;
    }
    int result = DEDUP_TRANSFER;
    for (Snap_file_system_node* other : records) {
        if (result != DEDUP_TRANSFER || other->f_meta.path == Algo_path(item->relative_path)) continue;
        const uint8_t s = other->state;
        if (s == SS_SYNCD && other->c_cont.checksum == requested.checksum) {
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                << "Hardlink: found a node for hardlink, link name: " << item->relative_path
                << ", target: " << other->c_meta.path;
            if (Create_hardlink(record, item, requested, followup, other) == 0) result = DEDUP_DONE;
        } else if ((s < SS_SYNCD || s == SS_HALF_SYNCD || s == SS_HALF_CONFLICT) &&
                   other->p_cont.checksum == requested.checksum) {
            // Another name of the same peer file is still arriving.
            followup.action = SA_POSTPONE;
            result = DEDUP_POSTPONE;
        }
    }
    snap_->Release_nodes(records);
    return result;
}

int Sync_algo::Create_hardlink(Snap_file_system_node* record, OS_file_system_node*& item, const Sync_content& requested,
                               Algo_followup& followup, Snap_file_system_node* source) {
    OS_file_system_node* node = Find_source(source->c_meta.path);
    if (!node || node->type == FT_ABSENT) {
        if (node) fs_->Release_node(node);
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Create_hardlink: a source file does not exist";
        return ALGO_ERR_FILE_MISSING;
    }
    if (!Source_current(*node, source->c_cont, requested)) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "Create_hardlink: the source " << source->c_meta.path << " no longer holds the content";
        fs_->Release_node(node);
        return ALGO_ERR_FILE_MISSING;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Create_hardlink: found a source file " << Replies_dump(*node);
    if (Check_contained(item->relative_path, "link") != 0 || Check_contained(source->c_meta.path, "link from") != 0) {
        fs_->Release_node(node);
        return ALGO_ERR_FILE_MISSING;
    }
    if (item->type == FT_FILE && raza_item_delete(provider_.ctx, item->full_path.c_str(), 1) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "Create_hardlink: deletion of an old file failed, path:" << item->full_path;
        fs_->Release_node(node);
        return ALGO_ERR_FILE_MISSING;
    }
    const int rc = fs_->Hardlink_node(node->full_path, item->full_path);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "Create_hardlink: "
            << "linking files " << node->full_path << " and " << item->full_path << " failed";
        fs_->Release_node(node);
        return rc;
    }
    fs_->Release_node(node);
    return Settle_deduped(record, item, requested, followup, "Create_hardlink:", ALGO_ERR_FILE_MISSING);
}

// ------------------------------------------------------------ journal apply

namespace {
const char* const kApplyJournalEntry = "Sync_algo::Apply_journal_entry: ";
}  // namespace

bool Sync_algo::Journal_entry_settled(const Sdr_versions& record, const Snap_journal_entry& entry) {
    const char* const kName = kApplyJournalEntry;
    if (record.state == SS_NIL) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kName << "Record " << entry.record_id << " in journal entry absent";
        return true;
    }
    if (entry.peer_commit_version <= record.peer_commit_version) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << kName << "Skipping stale journal entry,  flag=" << static_cast<int>(entry.flag)
            << " op=" << static_cast<int>(entry.op) << " state=" << static_cast<int>(record.state)
            << " recid=" << record.record_id;
        return true;
    }
    return false;
}

int Sync_algo::Apply_journal_entry(Snap_file_system_node* record, const Snap_journal_entry& entry) {
    if (Journal_entry_settled(record ? Versions_of(*record) : Sdr_versions(), entry)) return 0;
    const char* const kName = kApplyJournalEntry;
    Algo_followup followup;
    int rc = 0;
    const uint8_t before = record->state;
    switch (entry.flag) {
    case SMSG_FLAG_SYNCD: {
        if (before == SS_SYNCD && !(entry.op == SMSG_RESP_META && record->f_meta.path == "/")) {
            // The answer (to a metadata or content request, or a transfer's
            // result) for a step whose wait this side lost when it was
            // killed: the peer has settled it, and this side's scan finds the
            // change again and asks once more, which the peer answers from
            // what it now holds. Taken as a conflict it would mark a node
            // only one side changed, and as a failure it would keep every
            // later session from starting.
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                << kName << "Answer for a request not waited for, versions taken, recid=" << record->record_id;
            Sdr_set_commit_version(*record, entry.commit_version);
            record->Set_peer_commit_version(entry.peer_commit_version);
            rc = snap_->Commit_node(before, record, false);
            break;
        }
        const Update_item base(EVI_INQ, entry.op, entry.meta_seq_no, entry.flag, entry.record_id, entry.peer_record_id,
                               entry.commit_version, entry.peer_commit_version);
        if (entry.op == SMSG_RESP_META) {
            Meta_resp_update_item item(base, entry.meta_seq_no, record->p_meta);
            rc = Process_peer_resp_meta_syncd(&item, followup);
        } else if (entry.op == SMSG_RESP_CONT) {
            Cont_resp_update_item item(base, 0);
            rc = Process_peer_resp_cont_syncd(&item, followup);
        } else if (entry.op == SMSG_RESULT_CONT) {
            Result_update_item item(base, 0, 0);
            rc = Process_peer_result_xfer_ok(&item, followup);
        }
        break;
    }
    case SMSG_FLAG_ERROR:
    case SMSG_FLAG_CONFLICT:
    case SMSG_FLAG_POTCONFL: {
        const uint8_t state = entry.flag == SMSG_FLAG_ERROR      ? SS_ERROR
                              : entry.flag == SMSG_FLAG_CONFLICT ? SS_CONFLICT
                                                                 : SS_POTENTIAL_CONFLICT;
        // An error answer to a removal or move found here after a kill: not
        // made there either, and asked again.
        if (state == SS_ERROR && entry.op == SMSG_RESP_META) Take_back_refused_change(record, before);
        record->Set_state(state);
        // The peer's text is outside input: escaped, it cannot break the
        // message's JSON.
        record->Set_message(Message_errmsg(entry.errmsg));
        rc = Commit_record(before, record);
        const char* text = state == SS_ERROR ? "ERROR" : state == SS_CONFLICT ? "CONFLICT" : "POTENTIALCONFLICT";
        const int32_t code = state == SS_ERROR      ? REPORT_ERROR
                             : state == SS_CONFLICT ? REPORT_CONFLICT
                                                    : REPORT_POTCONFL;
        Report_sync_result(Report_path(record->c_meta.path, record->f_meta.path), record->nodeid, record->c_meta.type,
                           text, record->c_cont, record->message, code);
        break;
    }
    case SMSG_FLAG_CREATE:
    case SMSG_FLAG_MODIFY:
    case SMSG_FLAG_REMOVE:
    case SMSG_FLAG_UPDATE:
    case SMSG_FLAG_CREATEACK:
    case SMSG_FLAG_XFER:
        Log_journal_patch_error(logger_.get(), *record, entry);
        rc = ALGO_ERR_UNRESOLVED;
        break;
    default: break;
    }
    if (followup.cooloff_element) fs_->Release_node(followup.cooloff_element);
    for (OS_file_system_node* node : followup.cooloff_children) fs_->Release_node(node);
    std::ostringstream text;
    Snap_journal_entry_dump(text, entry);
    if (rc != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "Failed applying journal entry" << text.str();
    else
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << kName << "Applied journal entry" << text.str();
    return rc;
}
