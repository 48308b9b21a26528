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
