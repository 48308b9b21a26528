// The Consumer's processing: each function hands one item to the algorithm's
// handler, reads the followup and turns it into routed items (update items
// for the peer, cool-off elements, checksum work, transfers), rescans and
// reports. All run on the Consumer's thread with the algorithm's lock held,
// except Process_deferred_candidates, which takes it itself.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "candidates.h"
#include "consumer.h"
#include "cool_off.h"
#include "drex_transport.h"
#include "file_event_log.h"
#include "os_file_system.h"
#include "scanner.h"
#include "sync_algo.h"
#include "sync_engine.h"
#include "sync_session_base.h"
#include "update_items.h"

namespace {

const char* const kLocal = "Consumer::Process_local_candidate: ";
const char* const kCksum = "Consumer::Process_cksum_complete: ";
const char* const kPeer = "Consumer::Process_peer_message: ";
const char* const kXfer = "Consumer::Process_xfer_complete: ";
const char* const kDeferred = "Consumer::Process_deferred_candidates: ";
const char* const kPull = "Consumer::Initiate_xfer_pull: ";

template <class T>
std::string Consumer_dumped(const T& item) {
    std::ostringstream out;
    item.Dump(out);
    return out.str();
}

std::string Action_names(uint32_t action) {
    std::ostringstream out;
    Print_sync_action(out, action);
    return out.str();
}

std::string Flag_name(int32_t flag) {
    std::ostringstream out;
    Print_smsg_flag(out, flag);
    return out.str();
}

char* Dup(const std::string& text) { return strdup(text.c_str()); }

}  // namespace

// ------------------------------------------------------------ helpers

uint64_t Consumer::Cv() { return algo_ && algo_->Snap() ? algo_->Snap()->Last_commit_version() : 0; }

uint64_t Consumer::Pcv() { return algo_ && algo_->Snap() ? algo_->Snap()->Max_peer_commit_version() : 0; }

void Consumer::Release_node(OS_file_system_node* node) {
    if (!node) return;
    if (fs_)
        fs_->Release_node(node);
    else
        delete node;
}

void Consumer::Meta_request(const Candidate_item& candidate, Algo_followup& f, int32_t flag, const char* handler,
                            Routing_list& list) {
    if (handler && f.recid == 0) SYNC_LOG(&logger_, SYNC_LOG_ERROR) << handler << " returned recid 0";
    auto* item = new Meta_req_update_item(EVI_OUTQ, SMSG_REQ_META, session_->Next_request_number(), flag, f.recid,
                                          f.peer_recid, Cv(), Pcv(), candidate.seq_no, f.old_meta, f.new_meta);
    list.emplace_back(item, CONS_TGT_OUTQ);
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << kLocal << "new outQ item " << Consumer_dumped(list.back());
    if (stats_) stats_->Count_sent_meta_req();
}

void Consumer::Cooloff_step(OS_file_system_node* node, bool child, Routing_list& list) {
    if (!node) return;
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << (child ? "need cooloff for child (" : "need cooloff for (")
                                       << node->relative_path << ")";
    list.emplace_back(new Sync_cool_off_item(algo_, node, cooloff_), CONS_TGT_COOLOFF);
}

void Consumer::Rescan_step(Algo_followup& f, uint64_t nodeid, const char* text) {
    for (const std::string& path : f.rescan_paths) {
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << text << path << " for rescan";
        if (scanner_) scanner_->Add_dir_to_scan_list(local_dir_ + path, nodeid, false);
    }
    f.rescan_paths.clear();
}

void Consumer::Cancel_request(Algo_followup& f, uint64_t pcv, Routing_list& list) {
    auto* item = new Cancel_req_update_item(EVI_OUTQ, SMSG_REQ_CANCEL, session_->Next_request_number(), f.msg_flag,
                                            f.recid, f.peer_recid, Cv(), pcv);
    list.emplace_back(item, CONS_TGT_OUTQ);
    if (stats_) stats_->Count_sent_cancel_req();
}

void Consumer::Release_followup(Algo_followup& f) {
    Release_node(f.cooloff_element);
    f.cooloff_element = nullptr;
    for (OS_file_system_node* node : f.cooloff_children) Release_node(node);
    f.cooloff_children.clear();
}

void Consumer::Report_candidate(const Candidate_item& candidate, uint32_t action) {
    const bool is_dir = candidate.ftype == FT_DIR;
    const bool admitted = (action & SA_PROCEED) != 0 || action == SA_COOLOFF;
    if (action == SA_NOP) {
        if (stats_) is_dir ? stats_->Count_dir_candidate_discarded() : stats_->Count_file_candidate_discarded();
        if (report_detail_ != 2) return;
    } else if (admitted) {
        if (stats_) is_dir ? stats_->Count_dir_candidate_admitted() : stats_->Count_file_candidate_admitted();
    } else {
        return;
    }
    std::ostringstream change;
    Print_change_type(change, static_cast<int32_t>(candidate.change));
    auto* info = new Sync_file_path_info{};
    info->event = Dup(change.str());
    info->path = Dup(candidate.path);
    info->nid = candidate.nodeid;
    info->type = Dup(is_dir ? "dir" : "file");
    if (admitted) {
        info->mtime = static_cast<uint64_t>(candidate.mtime);
        info->size = candidate.size;
    }
    auto* record = new File_report_data(nullptr, pair_id_.c_str(), session_id_.c_str(), pair_name_.c_str(), info);
    const int32_t type = admitted ? SYNC_EVENT_FILE_ADMIT_CANDIDATE : SYNC_EVENT_FILE_DISCARD_CANDIDATE;
    // Inside a commit group the report waits for the group's commit, as
    // the algorithm's results do.
    if (group_db_)
        held_reports_.emplace_back(type, std::unique_ptr<Report_data>(record));
    else
        session_->Queue_session_report(type, record);
}

// ------------------------------------------------------------ local candidates

int Consumer::Process_local_candidate(Event_item* item, Routing_list& list) {
    auto* candidate = dynamic_cast<Candidate_item*>(item);
    if (!candidate) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kLocal << "invalid pointer";
        delete item;
        return CONSUMER_ERR_INVALID;
    }
    std::unique_ptr<Candidate_item> owned(candidate);
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << kLocal << "FS_CONSUME: " << Consumer_dumped(*candidate);
    Write_file_event_timestamp("yy:cs:lc:%s\n", candidate->path.c_str());
    if (candidate->ftype != FT_DIR && candidate->ftype != FT_FILE) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Unsupported candidate type";
        return CONSUMER_ERR_INVALID;
    }

    Algo_followup f, r;
    int rc = 0;
    auto invalid = [this] { SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kLocal << "invalid followup from Sync_algo"; };
    switch (candidate->change) {
    case C_CREATE:
        rc = algo_->Process_locl_new_node(candidate, f, r);
        if (rc == 0) {
            // The removal of what stood at the path goes first.
            if (r.action == SA_PROCEED) Meta_request(*candidate, r, r.msg_flag, "Process_locl_new_node", list);
            if (f.action == SA_PROCEED) {
                if (candidate->path == "/" && wait_root_attrs_) f.new_meta.attrs = root_attrs_;
                Meta_request(*candidate, f, SMSG_FLAG_CREATE, "Process_locl_new_node", list);
            } else if (f.action != SA_NOP) {
                invalid();
            }
        }
        Rescan_step(f, candidate->nodeid, "On processing new node, adding ");
        break;
    case C_MODIFY:
        rc = algo_->Process_locl_mod_node(candidate, f);
        if (rc == 0) {
            if (f.action == SA_PROCEED) {
                Meta_request(*candidate, f, SMSG_FLAG_CREATE, "Process_locl_mod_node", list);
            } else if (f.action == SA_COOLOFF) {
                Cooloff_step(f.cooloff_element, false, list);
                f.cooloff_element = nullptr;
            } else if (f.action == SA_CANCEL) {
                if (f.msg_flag == SMSG_FLAG_ERROR) {
                    Cancel_request(f, Pcv(), list);
                    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << kLocal << "new outQ item " << Consumer_dumped(list.back());
                }
            } else if (f.action != SA_NOP) {
                invalid();
            }
        }
        Rescan_step(f, candidate->nodeid, "On processing mod, adding ");
        break;
    case C_REMOVE:
        rc = algo_->Process_locl_del_node(candidate, f);
        if (rc == 0) {
            if (f.action == SA_PROCEED)
                Meta_request(*candidate, f, SMSG_FLAG_REMOVE, "Process_locl_del_node", list);
            else if (f.action != SA_NOP)
                invalid();
        }
        break;
    case C_MOVE:
        rc = algo_->Process_locl_mv_node(candidate, f, r);
        if (rc == 0) {
            if (r.action == SA_PROCEED) Meta_request(*candidate, r, r.msg_flag, "Process_locl_mv_node", list);
            if (f.action & SA_PROCEED) {
                Meta_request(*candidate, f, f.msg_flag, "Process_locl_mv_node", list);
                if (f.action == (SA_PROCEED | SA_COOLOFF)) {
                    Cooloff_step(f.cooloff_element, false, list);
                    f.cooloff_element = nullptr;
                }
            } else if (f.action == SA_COOLOFF) {
                invalid();
            }
        }
        while (!f.cooloff_children.empty()) {
            Cooloff_step(f.cooloff_children.front(), true, list);
            f.cooloff_children.pop_front();
        }
        Rescan_step(f, candidate->nodeid, "On processing move, adding ");
        break;
    case C_SCANFAIL:
        rc = algo_->Process_locl_scf_node(candidate, f);
        if (rc == 0) Rescan_step(f, candidate->nodeid, "On processing scanfailed, adding ");
        break;
    case C_METACHANGE:
        rc = algo_->Process_locl_metachange_node(candidate, f);
        if (rc == 0) {
            if (f.action == SA_PROCEED)
                Meta_request(*candidate, f, SMSG_FLAG_UPDATE, nullptr, list);
            else if (f.action != SA_NOP)
                SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kLocal << "invalid followup " << Action_names(f.action);
        } else {
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to process local metachange, error=" << rc;
        }
        break;
    default: {
        std::ostringstream name;
        Print_change_type(name, static_cast<int32_t>(candidate->change));
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Unknown change type " << name.str();
        break;
    }
    }

    Report_candidate(*candidate, f.action);
    // Nodes the followups hand on have been taken; the rest go back.
    Release_followup(f);
    Release_followup(r);
    if (rc != 0)
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kLocal << "Error processing local "
                                           << "candidate (" << candidate->path << ")";
    else if (f.action == SA_NOP)
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << kLocal << "Not processing (" << candidate->path << "), due to SA_NOP. ";
    return rc;
}

// ------------------------------------------------------------ checksum results

int Consumer::Process_cksum_complete(Event_item* item, Routing_list& list) {
    auto* node = dynamic_cast<OS_file_system_node*>(item);
    if (!node) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kCksum << "invalid pointer";
        delete item;
        return CONSUMER_ERR_INVALID;
    }
    const std::string path = node->relative_path;
    Algo_followup f;
    Candidate_item* candidate = nullptr;
    const int rc = algo_->Process_cksum_complete(node, f, candidate);
    // The followup's element may be the node itself: it is then handed on
    // or released once, as the element.
    auto release_node = [&] {
        if (node != f.cooloff_element) Release_node(node);
        node = nullptr;
    };
    if (rc != 0) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kCksum << "Error processing local "
                                           << " checksummed node (" << path << ")";
        release_node();
        Release_followup(f);
        delete candidate;
        return rc;
    }

    int result = 0;
    switch (f.action) {
    case SA_NOP:
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << kCksum << "Not processing (" << path << "), due to SA_NOP";
        release_node();
        break;
    case SA_COOLOFF:
        release_node();
        Cooloff_step(f.cooloff_element, false, list);
        f.cooloff_element = nullptr;
        break;
    case SA_PROCEED:
        if (candidate) {
            release_node();
            const int added = candidates_ ? candidates_->Add(candidate) : CONSUMER_ERR_INVALID;
            if (added != 0) {
                SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kCksum << "Failed to add candidate (" << added << ")";
                delete candidate;
                result = added;
            }
            candidate = nullptr;
            break;
        }
        if (f.recid == 0 || f.peer_recid == 0)
            SYNC_LOG(&logger_, SYNC_LOG_ERROR)
                << "Process_cksum_done returned locl_recid " << f.recid << ", peer_recid " << f.peer_recid;
        if (f.resp_flag != 0) {
            // The record answers a content request of the peer.
            if (f.resp_flag == SMSG_FLAG_XFER && session_->Is_initiator()) {
                if (f.cooloff_element) {
                    TV_IGNORE_RESULT(Initiate_xfer_pull(f, f.resp_rq_no, Pcv()),
                                     "a refusal is carried in the followup's resp_flag");
                } else {
                    // Without the local file no transfer can be set up; the
                    // peer still gets its answer.
                    SYNC_LOG(&logger_, SYNC_LOG_ERROR)
                        << kCksum << "No local node to transfer for (" << path << "); answering with an error";
                    f.resp_flag = SMSG_FLAG_ERROR;
                }
            }
            release_node();
            Release_node(f.cooloff_element);
            f.cooloff_element = nullptr;
            list.emplace_back(new Cont_resp_update_item(EVI_OUTQ, SMSG_RESP_CONT, f.resp_rq_no, f.resp_flag, f.recid,
                                                        f.peer_recid, Cv(), Pcv(), f.deduped),
                              CONS_TGT_OUTQ);
            SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << kCksum << "Resp update item created for (" << path << ")";
            if (stats_) stats_->Count_sent_cont_resp();
        } else {
            list.emplace_back(new Cont_req_update_item(EVI_OUTQ, SMSG_REQ_CONT, session_->Next_request_number(),
                                                       SMSG_FLAG_MODIFY, f.recid, f.peer_recid, Cv(), Pcv(), f.old_cont,
                                                       f.new_cont, f.old_xattrs, f.new_xattrs, f.nodeid),
                              CONS_TGT_OUTQ);
            SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << kCksum << "Req update item created for (" << path << ")";
            if (stats_) stats_->Count_sent_cont_req();
            release_node();
        }
        break;
    case SA_CANCEL:
        if (f.msg_flag == SMSG_FLAG_ERROR) {
            Cancel_request(f, Pcv(), list);
            SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << kCksum << "Cancel req created for (" << path << "), due to SS_ERROR";
        }
        release_node();
        break;
    default:
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kCksum << "invalid followup from Sync_algo";
        release_node();
        break;
    }
    delete candidate;
    Release_followup(f);
    return result;
}

// ------------------------------------------------------------ peer messages

int Consumer::Process_peer_message(Event_item* item, Routing_list& list) {
    auto* message = dynamic_cast<Update_item*>(item);
    if (!message) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kPeer << "Invalid Update_item pointer";
        delete item;
        return CONSUMER_ERR_INVALID;
    }
    std::unique_ptr<Update_item> owned(message);
    if (algo_->Snap()) algo_->Snap()->Raise_commit_versions(message->cv);

    auto wrong_class = [&] {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kPeer << "invalid updateitem pointer";
        return CONSUMER_ERR_INVALID;
    };
    Algo_followup f;
    int rc = 0;
    bool handled = true;  // the type and flag have a handler (or need none)
    switch (message->type) {
    case SMSG_REQ_META: {
        auto* request = dynamic_cast<Meta_req_update_item*>(message);
        if (!request) return wrong_class();
        if (stats_) stats_->Count_recv_meta_req();
        if (request->flag == SMSG_FLAG_CREATE) {
            if (request->pm.path == "/") {
                root_attrs_ = request->pm.attrs;
                root_attrs_received_ = true;
            }
            rc = algo_->Process_peer_req_meta_create(request, f);
        } else if (request->flag == SMSG_FLAG_REMOVE) {
            rc = algo_->Process_peer_req_meta_rm(request, f);
        } else if (request->flag == SMSG_FLAG_UPDATE) {
            rc = algo_->Process_peer_req_meta_update(request, f);
        } else {
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Unknown flag in SMSG_REQ_META " << Flag_name(request->flag);
            handled = false;
        }
        if (handled && rc != 0)
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to process SMSG_REQ_META " << Consumer_dumped(*request);
        break;
    }
    case SMSG_REQ_CONT: {
        auto* request = dynamic_cast<Cont_req_update_item*>(message);
        if (!request) return wrong_class();
        if (stats_) stats_->Count_recv_cont_req();
        rc = algo_->Process_peer_req_cont(request, f);
        if (rc != 0)
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to process SMSG_REQ_CONT " << Consumer_dumped(*request);
        break;
    }
    case SMSG_REQ_CANCEL: {
        auto* request = dynamic_cast<Cancel_req_update_item*>(message);
        if (!request) return wrong_class();
        if (stats_) stats_->Count_recv_cancel_req();
        if (request->flag == SMSG_FLAG_ERROR) rc = algo_->Process_peer_req_cancel_err(request, f);
        if (rc != 0) SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to process SMSG_REQ_CANCEL";
        break;
    }
    case SMSG_RESP_META: {
        auto* response = dynamic_cast<Meta_resp_update_item*>(message);
        if (!response) return wrong_class();
        if (stats_) stats_->Count_recv_meta_resp();
        switch (response->flag) {
        case SMSG_FLAG_CREATEACK: rc = algo_->Process_peer_resp_meta_create(response, f); break;
        case SMSG_FLAG_SYNCD: rc = algo_->Process_peer_resp_meta_syncd(response, f); break;
        case SMSG_FLAG_ERROR: rc = algo_->Process_peer_resp_meta_err(response, f); break;
        case SMSG_FLAG_CONFLICT:
        case SMSG_FLAG_POTCONFL: rc = algo_->Process_peer_resp_meta_conf(response, f); break;
        default:
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Unknown flag in meta resp" << Flag_name(response->flag);
            handled = false;
        }
        if (handled && rc != 0) SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to process SMSG_RESP_META";
        break;
    }
    case SMSG_RESP_CONT: {
        auto* response = dynamic_cast<Cont_resp_update_item*>(message);
        if (!response) return wrong_class();
        if (stats_) stats_->Count_recv_cont_resp();
        switch (response->flag) {
        case SMSG_FLAG_XFER: rc = algo_->Process_peer_resp_cont_xfer(response, f); break;
        case SMSG_FLAG_SYNCD: rc = algo_->Process_peer_resp_cont_syncd(response, f); break;
        case SMSG_FLAG_ERROR: rc = algo_->Process_peer_resp_cont_err(response, f); break;
        case SMSG_FLAG_CONFLICT:
        case SMSG_FLAG_POTCONFL: rc = algo_->Process_peer_resp_cont_conf(response, f); break;
        default:
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Unknown flag in cont resp" << Flag_name(response->flag);
            handled = false;
        }
        if (handled && rc != 0) SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to process SMSG_RESP_CONT";
        break;
    }
    case SMSG_RESULT_CONT: {
        auto* result = dynamic_cast<Result_update_item*>(message);
        if (!result) return wrong_class();
        if (stats_) stats_->Count_recv_result();
        switch (result->flag) {
        case SMSG_FLAG_SYNCD: rc = algo_->Process_peer_result_xfer_ok(result, f); break;
        case SMSG_FLAG_ERROR: rc = algo_->Process_peer_result_xfer_err(result, f); break;
        case SMSG_FLAG_CONFLICT:
        case SMSG_FLAG_POTCONFL: rc = algo_->Process_peer_result_xfer_conf(result, f); break;
        case SMSG_FLAG_NOP: break;  // the peer's journal prune: nothing to do here
        default:
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Unknown flag in meta rslt" << Flag_name(result->flag);
            handled = false;
        }
        if (handled && rc != 0) SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to process SMSG_RESULT_CONT";
        break;
    }
    default: {
        std::ostringstream name;
        Print_smsg_type(name, message->type);
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Invalid Msg Type " << name.str();
        handled = false;
    }
    }

    int status = rc;
    if (handled && rc == 0) status = Act_on_peer_followup(*message, f, owned, list);
    Rescan_step(f, f.nodeid, "On processing peer request, adding ");
    Release_followup(f);
    if (status == CONSUMER_ERR_INVALID_RPC) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Invalid message RPC";
        session_->Mark_local_term(CONSUMER_ERR_INVALID_RPC, "Invalid message RPC", false);
    }
    return status;
}

int Consumer::Act_on_peer_followup(Update_item& message, Algo_followup& f, std::unique_ptr<Update_item>& owned,
                                   Routing_list& list) {
    auto unsupported = [&] {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "sync algo returned "
                                           << "unsupported followup " << Action_names(f.action);
        return CONSUMER_ERR_INVALID;
    };
    switch (message.type) {
    case SMSG_REQ_META: {
        auto& request = static_cast<Meta_req_update_item&>(message);
        if (f.action == SA_PROCEED) {
            if (f.peer_recid == 0) {
                // The peer waits for an answer to every request: a reply
                // without a record to name is sent as an error.
                SYNC_LOG(&logger_, SYNC_LOG_ERROR)
                    << "Process_peer_req_meta returned locl_recid " << f.recid << ", peer_recid " << f.peer_recid;
                f.resp_flag = SMSG_FLAG_ERROR;
                f.peer_recid = request.recid;
            }
            list.emplace_back(new Meta_resp_update_item(EVI_OUTQ, SMSG_RESP_META, request.rq_no, f.resp_flag, f.recid,
                                                        f.peer_recid, Cv(), request.pcv, request.mrs, f.resp_meta),
                              CONS_TGT_OUTQ);
            if (stats_) stats_->Count_sent_meta_resp();
            return 0;
        }
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to process SMSG_REQ_META " << Consumer_dumped(request);
        return 0;
    }
    case SMSG_REQ_CONT: {
        auto& request = static_cast<Cont_req_update_item&>(message);
        switch (f.action) {
        case SA_NOP: return 0;
        case SA_PROCEED:
            // A conflict for a record this side does not hold names none of
            // its own; the peer still waits for it.
            if ((f.recid == 0 && f.resp_flag != SMSG_FLAG_CONFLICT) || f.peer_recid == 0) {
                SYNC_LOG(&logger_, SYNC_LOG_ERROR)
                    << "Process_peer_req_cont returned locl_recid " << f.recid << ", peer_recid " << f.peer_recid;
                return 0;
            }
            if (f.resp_flag == SMSG_FLAG_XFER && session_->Is_initiator()) {
                if (f.cooloff_element) {
                    TV_IGNORE_RESULT(Initiate_xfer_pull(f, request.rq_no, request.pcv),
                                     "a refusal is carried in the followup's resp_flag");
                } else {
                    SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kPeer << "No local node to transfer for request "
                                                       << request.rq_no << "; answering with an error";
                    f.resp_flag = SMSG_FLAG_ERROR;
                }
            }
            Release_node(f.cooloff_element);
            f.cooloff_element = nullptr;
            list.emplace_back(new Cont_resp_update_item(EVI_OUTQ, SMSG_RESP_CONT, request.rq_no, f.resp_flag, f.recid,
                                                        f.peer_recid, Cv(), request.pcv, f.deduped),
                              CONS_TGT_OUTQ);
            if (stats_) stats_->Count_sent_cont_resp();
            return 0;
        case SA_COOLOFF:
            if (f.cooloff_element) {
                list.emplace_back(new Sync_cool_off_item(algo_, f.cooloff_element, cooloff_), CONS_TGT_CSUM);
                f.cooloff_element = nullptr;
            }
            return 0;
        case SA_POSTPONE:
            // The postpone item owns the request from now on.
            list.emplace_back(new Postpone_item(owned.release(), cooloff_), CONS_TGT_POSTPONE);
            return 0;
        default: return CONSUMER_ERR_INVALID;
        }
    }
    case SMSG_REQ_CANCEL:
        if (f.action == SA_NOP) return 0;
        return unsupported();
    default:  // responses and results
        switch (f.action) {
        case SA_NOP: return 0;
        case SA_CANCEL:
            if (f.msg_flag == SMSG_FLAG_ERROR) {
                Cancel_request(f, message.pcv, list);
                SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << kPeer << "new outQ item " << Consumer_dumped(list.back());
            }
            return 0;
        case SA_COOLOFF:
            Cooloff_step(f.cooloff_element, false, list);
            f.cooloff_element = nullptr;
            return 0;
        case SA_PROCEED:
            if (message.type != SMSG_RESP_CONT || !session_->Is_initiator()) return 0;
            if (f.recid == 0 || f.peer_recid == 0)
                SYNC_LOG(&logger_, SYNC_LOG_ERROR)
                    << "Process_peer_resp_cont returned locl_recid " << f.recid << ", peer_recid " << f.peer_recid;
            if (f.cooloff_element) {
                OS_file_system_node* node = f.cooloff_element;
                list.emplace_back(new Transfer_item(static_cast<int64_t>(f.recid), static_cast<int64_t>(f.peer_recid),
                                                    static_cast<int64_t>(message.rq_no), static_cast<int64_t>(Cv()),
                                                    static_cast<int64_t>(message.pcv), node->relative_path,
                                                    node->full_path, static_cast<int64_t>(node->size)),
                                  CONS_TGT_XFERCACHE);
                Release_node(node);
                f.cooloff_element = nullptr;
            } else {
                SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kPeer << "No local node to send for response " << message.rq_no;
            }
            return 0;
        default: return unsupported();
        }
    }
}

// ------------------------------------------------------------ finished transfers

int Consumer::Process_xfer_complete(Event_item* item, Routing_list& list) {
    auto* transfer = dynamic_cast<Transfer_item*>(item);
    if (!transfer) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kXfer << "Invalid Transfer_item pointer";
        delete item;
        return CONSUMER_ERR_INVALID;
    }
    std::unique_ptr<Transfer_item> owned(transfer);
    const uint64_t pcv = transfer->pcmtver != 0 ? static_cast<uint64_t>(transfer->pcmtver) : Pcv();
    Algo_followup f;
    const int rc = algo_->Process_xfer_complete(transfer, f);
    if (rc != 0)
        SYNC_LOG(&logger_, SYNC_LOG_ERROR)
            << kXfer << "Error processing completed transfer: path=" << transfer->relpath << " error=" << rc;
    if (f.action == SA_PROCEED) {
        if (rc == 0 && (f.recid == 0 || f.peer_recid == 0))
            SYNC_LOG(&logger_, SYNC_LOG_ERROR)
                << "Process_xfer_complete returned locl_recid " << f.recid << ", peer_recid " << f.peer_recid;
        list.emplace_back(new Result_update_item(EVI_OUTQ, SMSG_RESULT_CONT, 0, f.resp_flag, f.recid, f.peer_recid,
                                                 Cv(), pcv, transfer->ferr, transfer->err),
                          CONS_TGT_OUTQ);
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << kXfer << "new outQ item " << Consumer_dumped(list.back());
        if (stats_) stats_->Count_sent_result();
    }
    Release_followup(f);
    return 0;
}

// ------------------------------------------------------------ deferred deletions

bool Consumer::Process_deferred_candidates() {
    if (!pushing_) return true;
    std::deque<Candidate_item*> deferred;
    {
        Scoped_mutex lock(algo_->Mutex());
        TV_IGNORE_RESULT(
            algo_->Retrieve_delayed_deletions(deferred),
            "deletions it cannot read are looked for again on the next round; the store logs its own failure");
    }
    if (deferred.empty()) return true;
    for (Candidate_item* candidate : deferred) {
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << kDeferred << "Adding deferred candidate " << Consumer_dumped(*candidate);
        if (!candidates_ || candidates_->Add(candidate) != 0) {
            SYNC_LOG(&logger_, SYNC_LOG_DEBUG)
                << kDeferred << "Discarding deferred candidate " << Consumer_dumped(*candidate);
            delete candidate;
        }
    }
    return false;
}

// ------------------------------------------------------------ transfers from the peer

int Consumer::Initiate_xfer_pull(Algo_followup& f, uint64_t rq_no, uint64_t pcv) {
    OS_file_system_node* node = f.cooloff_element;
    auto* transfer = new Transfer_item(static_cast<int64_t>(f.peer_recid), static_cast<int64_t>(f.recid),
                                       static_cast<int64_t>(rq_no), static_cast<int64_t>(Cv()),
                                       static_cast<int64_t>(pcv), node ? node->relative_path : std::string(),
                                       node ? node->full_path : std::string(), static_cast<int64_t>(f.new_cont.size));
    // The channel's report thread takes the snapshot while it holds the
    // channel's lock, so a hand-over never happens inside a commit group:
    // the transfer waits until the group is committed, and is handed over
    // with the group's other pulls before the group's answers go out.
    if (group_db_) {
        deferred_pulls_.emplace_back(std::unique_ptr<Event_item>(transfer), rq_no);
        return 0;
    }
    const int rc = Accept_pull(transfer);
    if (rc != 0) f.resp_flag = SMSG_FLAG_ERROR;
    return rc;
}

int Consumer::Accept_pull(Transfer_item* transfer) {
    std::vector<Event_item*> one{transfer};
    std::vector<int> rcs;
    Accept_pulls(one, rcs);
    return rcs[0];
}

void Consumer::Accept_pulls(const std::vector<Event_item*>& transfers, std::vector<int>& rcs) {
    if (xfer_)
        xfer_->Hand_over_batch(transfers, true, rcs);
    else
        rcs.assign(transfers.size(), CONSUMER_ERR_INVALID);
    for (size_t i = 0; i < transfers.size(); ++i) {
        const int rc = rcs[i];
        if (rc == 0) continue;
        auto* transfer = static_cast<Transfer_item*>(transfers[i]);
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << kPull << "Internal error " << rc << " setting up Accept for transfer for "
                                           << Consumer_dumped(*transfer) << " (" << rc << ")";
        delete transfer;
    }
}

void Consumer::Hand_over_deferred_pulls(Routing_list& answers) {
    std::vector<Event_item*> transfers;
    for (auto& entry : deferred_pulls_) transfers.push_back(entry.first.release());
    std::vector<int> rcs;
    if (!transfers.empty()) Accept_pulls(transfers, rcs);
    for (size_t i = 0; i < rcs.size(); ++i) {
        if (rcs[i] == 0) continue;
        const uint64_t rq_no = deferred_pulls_[i].second;
        // The answer to the request (unless its message failed and took its
        // answers with it) carries the refusal.
        for (Routed_item& entry : answers) {
            auto* answer = dynamic_cast<Cont_resp_update_item*>(entry.ei_next.get());
            if (answer && answer->type == SMSG_RESP_CONT && answer->rq_no == rq_no) answer->flag = SMSG_FLAG_ERROR;
        }
    }
    deferred_pulls_.clear();
}
