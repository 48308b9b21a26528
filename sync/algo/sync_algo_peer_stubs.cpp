// Stand-ins of the peer-side handlers that the journal apply runs for a
// synchronised outcome, until the peer side is written: each logs the item
// it was given and changes nothing.
#include <sstream>

#include "sync_algo.h"
#include "update_items.h"

namespace {

int Log_item(Sync_logger* logger, const char* name, const Update_item* item, uint64_t mrs) {
    if (!item) return ALGO_ERR_INVALID;
    std::ostringstream text;
    Print_event_item(text, *item);
    SYNC_LOG(logger, SYNC_LOG_NORMAL) << name << ": not built, item " << text.str() << " mrs=" << mrs;
    return 0;
}

}  // namespace

int Sync_algo::Process_peer_resp_meta_syncd(Meta_resp_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_resp_meta_syncd", item, item ? item->mrs : 0);
}

int Sync_algo::Process_peer_resp_cont_syncd(Cont_resp_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_resp_cont_syncd", item, 0);
}

int Sync_algo::Process_peer_result_xfer_ok(Result_update_item* item, Algo_followup&) {
    return Log_item(Logger(), "Sync_algo::Process_peer_result_xfer_ok", item, 0);
}

// The directory scan's comparison: until the peer side is written a
// directory scan finds nothing to report.
int Sync_algo::Process_scanned_path(const std::string& path, const tv_stat*, const tv_stat*, const std::string&,
                                    std::deque<Candidate_item*>&) {
    SYNC_LOG(Logger(), SYNC_LOG_DEBUG) << "Sync_algo::Process_scanned_path: not built, path " << path;
    return 0;
}
