// The journal payload: the peer's journal becomes one replay item.
#include "peer_log.h"
#include "snap_journal.h"
#include "sync_rpc.h"
#include "update_items.h"

int Sync_rpc::Extract_journal(const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
                              Sync_logger* logger) {
    const size_t length = header.payld;
    // The announced count must fit in the bytes (63 at least per entry)
    // before the decoder may reserve room for it.
    bool fits = payload && length >= kJournalHead;
    if (fits) {
        const uint32_t count = static_cast<uint32_t>(payload[0]) << 24 | static_cast<uint32_t>(payload[1]) << 16 |
                               static_cast<uint32_t>(payload[2]) << 8 | payload[3];
        fits = static_cast<uint64_t>(count) * kJournalEntryFixed <= length - kJournalHead;
    }
    auto* journal = new Snap_journal;
    if (!fits || journal->Decode(payload, static_cast<uint32_t>(length)) != 0) {
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Failed extracting journal";
        delete journal;
        return 0;
    }
    PEER_LOG(logger, SYNC_LOG_DEBUG) << "Extracted peer journal, " << journal->entries.size() << " entries";
    items.push_back(new Half_final_commit_replay_update_item(journal));
    return 1;
}
