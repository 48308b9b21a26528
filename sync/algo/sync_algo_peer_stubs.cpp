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

// ---- end of metadata requests and responses ----
