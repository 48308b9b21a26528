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

// ---- end of content requests and responses ----

// ---- transfer results and finished transfers ----

// ---- end of transfer results ----

// ---- metadata requests and responses ----

int Sync_algo::Process_peer_req_meta_create(Meta_req_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_req_meta_create", item);
}

int Sync_algo::Process_peer_req_meta_update(Meta_req_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_req_meta_update", item);
}

int Sync_algo::Process_peer_req_meta_rm(Meta_req_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_req_meta_rm", item);
}

int Sync_algo::Process_peer_resp_meta_create(Meta_resp_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_resp_meta_create", item);
}

int Sync_algo::Process_peer_resp_meta_syncd(Meta_resp_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_resp_meta_syncd", item,
                    item ? " mrs=" + std::to_string(item->mrs) : std::string());
}

int Sync_algo::Process_peer_resp_meta_err(Meta_resp_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_resp_meta_err", item);
}

int Sync_algo::Process_peer_resp_meta_conf(Meta_resp_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_resp_meta_conf", item);
}

// ---- end of metadata requests and responses ----
