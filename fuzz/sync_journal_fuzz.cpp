// The peer's journal payloads: the count is checked against the bytes
// before anything is reserved, a refused payload adds no item, and an
// accepted journal encodes to bytes that decode to it with own and peer
// values swapped back.
#include <list>
#include <vector>

#include "fuzz_support.h"
#include "snap_journal.h"
#include "sync_rpc.h"
#include "sync_types.h"
#include "update_items.h"

namespace {

// The returned journal still belongs to the item in the list, so it is valid only until Free runs
// on that list. The list must come in empty, because its size is compared with the count this one
// call reports. Null means that the payload was refused and no item was added.
Snap_journal* Decoded(const std::vector<uint8_t>& bytes, std::list<Update_item*>& items) {
    const int n = Sync_rpc::Extract_journal(
        bytes.data(), Rpc_header{1, SMSG_JOURNAL, static_cast<uint32_t>(bytes.size())}, items, nullptr);
    FUZZ_CHECK(n == 0 || n == 1);
    FUZZ_CHECK(items.size() == static_cast<size_t>(n));
    if (n == 0) return nullptr;
    auto* replay = dynamic_cast<Half_final_commit_replay_update_item*>(items.front());
    FUZZ_CHECK(replay != nullptr && replay->journal != nullptr);
    return replay->journal;
}

// Relies on encoded_size as the decoder left it: the buffer has exactly that many bytes, so a
// journal needing more would fail the check.
std::vector<uint8_t> Encoded(const Snap_journal& journal) {
    std::vector<uint8_t> out(journal.encoded_size);
    FUZZ_CHECK(journal.Encode(out.data(), static_cast<uint32_t>(out.size()), nullptr) == 0);
    return out;
}

void Free(std::list<Update_item*>& items) {
    for (Update_item* item : items) delete item;
    items.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > Sync_rpc::kMaxPayload) return 0;
    const std::vector<uint8_t> payload(data, data + size);
    // Two lists, so that both journals stay alive while they are compared.
    std::list<Update_item*> first, second;
    const Snap_journal* journal = Decoded(payload, first);
    if (journal) {
        // Each entry takes at least its fixed part, so a claimed count larger than the payload
        // could hold fails here.
        FUZZ_CHECK(journal->entries.size() * Sync_rpc::kJournalEntryFixed + Sync_rpc::kJournalHead <= size);
        // The encoded bytes are a temporary, gone after this statement; the comparisons below use
        // only what the decoder stored.
        const Snap_journal* back = Decoded(Encoded(*journal), second);
        FUZZ_CHECK(back != nullptr);
        FUZZ_CHECK(back->entries.size() == journal->entries.size());
        FUZZ_CHECK(back->max_commit_version == journal->max_peer_commit_version);
        FUZZ_CHECK(back->max_peer_commit_version == journal->max_commit_version);
        for (size_t i = 0; i < journal->entries.size(); ++i) {
            const Snap_journal_entry& a = journal->entries[i];
            const Snap_journal_entry& b = back->entries[i];
            // An entry with record_id 5 and peer_record_id 9 must come back with 9 and 5.
            FUZZ_CHECK(b.record_id == a.peer_record_id && b.peer_record_id == a.record_id);
            FUZZ_CHECK(b.commit_version == a.peer_commit_version && b.peer_commit_version == a.commit_version);
            // These fields have no own and peer side, so they come back unswapped.
            FUZZ_CHECK(b.meta_seq_no == a.meta_seq_no && b.op == a.op && b.flag == a.flag);
            FUZZ_CHECK(b.meta_ftype == a.meta_ftype && b.meta_parentrid == a.meta_parentrid);
            FUZZ_CHECK(b.meta_path == a.meta_path && b.meta_attrs == a.meta_attrs && b.errmsg == a.errmsg);
        }
    }
    // Only now, since journal and back point into these items.
    Free(first);
    Free(second);
    return 0;
}
