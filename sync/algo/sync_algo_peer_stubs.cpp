// Stand-ins of the peer-side handlers until each is written: each logs the
// item it was given, asks for nothing and changes nothing. The journal apply
// runs three of them for a synchronised outcome.
#include <sstream>

#include "drex_transport.h"
#include "sync_algo.h"
#include "update_items.h"

namespace {

int Log_item(Sync_logger* logger, const char* name, const Event_item* item, const std::string& extra = "") {
    if (!item) return ALGO_ERR_INVALID;
    std::ostringstream text;
    Print_event_item(text, *item);
    SYNC_LOG(logger, SYNC_LOG_NORMAL) << name << ": not built, item " << text.str() << extra;
    return 0;
}

}  // namespace

// ---- content requests and responses, scans and record recovery ----

int Sync_algo::Process_peer_req_cont(Cont_req_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_req_cont", item);
}

int Sync_algo::Process_peer_req_cancel_err(Cancel_req_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_req_cancel_err", item);
}

int Sync_algo::Process_peer_resp_cont_xfer(Cont_resp_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_resp_cont_xfer", item);
}

int Sync_algo::Process_peer_resp_cont_syncd(Cont_resp_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_resp_cont_syncd", item);
}

int Sync_algo::Process_peer_resp_cont_err(Cont_resp_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_resp_cont_err", item);
}

int Sync_algo::Process_peer_resp_cont_conf(Cont_resp_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_resp_cont_conf", item);
}

int Sync_algo::Recreate_parent(uint64_t parent_recid) {
    SYNC_LOG(Logger(), SYNC_LOG_NORMAL) << "Sync_algo::Recreate_parent: not built, recid " << parent_recid;
    return ALGO_ERR_INVALID;
}

// The directory scan's comparison: until it is written a directory scan
// finds nothing to report.
int Sync_algo::Process_scanned_path(const std::string& path, const tv_stat*, const tv_stat*, const std::string&,
                                    std::deque<Candidate_item*>&) {
    SYNC_LOG(Logger(), SYNC_LOG_DEBUG) << "Sync_algo::Process_scanned_path: not built, path " << path;
    return 0;
}

// ---- end of content requests and responses ----

// ---- transfer results and finished transfers ----

int Sync_algo::Process_peer_result_xfer_ok(Result_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_result_xfer_ok", item);
}

int Sync_algo::Process_peer_result_xfer_err(Result_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_result_xfer_err", item);
}

int Sync_algo::Process_peer_result_xfer_conf(Result_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_result_xfer_conf", item);
}

int Sync_algo::Process_xfer_complete(Transfer_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_xfer_complete", item);
}

// ---- end of transfer results ----

// ---- metadata requests and responses ----

// ---- end of metadata requests and responses ----
