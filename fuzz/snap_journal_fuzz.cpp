// The snapshot journal decoder fed arbitrary bytes, as a peer's journal would
// arrive: it never reads outside the buffer, an accepted journal encodes into
// exactly its encoded size, and decoding those bytes swaps the sides back.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "snap_journal.h"
#include "sync_result_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 1000000) return 0;
    // A heap copy of exactly the input, so that any read past it is caught.
    std::vector<uint8_t> buf(data, data + size);
    const uint32_t len = static_cast<uint32_t>(buf.size());

    Snap_journal journal;
    const int rc = journal.Decode(buf.empty() ? nullptr : buf.data(), len);
    if (rc != 0) {
        FUZZ_CHECK(rc == SYNC_ERR_BUFFER);
        return 0;
    }
    FUZZ_CHECK(journal.encoded_size <= len);
    std::vector<uint8_t> out(journal.encoded_size);
    FUZZ_CHECK(journal.Encode(out.data(), static_cast<uint32_t>(out.size()), nullptr) == 0);
    if (journal.encoded_size > 0) {
        FUZZ_CHECK(journal.Encode(out.data(), journal.encoded_size - 1, nullptr) == SYNC_ERR_BUFFER);
    }

    Snap_journal back;
    FUZZ_CHECK(back.Decode(out.data(), static_cast<uint32_t>(out.size())) == 0);
    FUZZ_CHECK(back.entries.size() == journal.entries.size());
    FUZZ_CHECK(back.encoded_size == journal.encoded_size);
    FUZZ_CHECK(back.max_commit_version == journal.max_peer_commit_version);
    FUZZ_CHECK(back.max_peer_commit_version == journal.max_commit_version);
    for (size_t i = 0; i < back.entries.size(); ++i) {
        Snap_journal_entry e = back.entries[i];
        std::swap(e.record_id, e.peer_record_id);
        std::swap(e.commit_version, e.peer_commit_version);
        FUZZ_CHECK(e == journal.entries[i]);
    }
    return 0;
}
