// Journal payloads through Extract_journal: the replay item and its
// swapped journal, and the refusals, with every allocation of the decoding
// held under a limit that a reservation for an announced count would pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <new>
#include <vector>

#include "LogCapture.h"
#include "snap_journal.h"
#include "sync_rpc.h"
#include "update_items.h"

namespace {

// Allocations above this many bytes fail while a limit is set on the
// thread; 0 means no limit.
thread_local size_t g_allocation_limit = 0;

class Allocation_limit {
public:
    explicit Allocation_limit(size_t bytes) : saved_(g_allocation_limit) { g_allocation_limit = bytes; }
    ~Allocation_limit() { g_allocation_limit = saved_; }
    Allocation_limit(const Allocation_limit&) = delete;
    Allocation_limit& operator=(const Allocation_limit&) = delete;

private:
    size_t saved_;
};

}  // namespace

// The replacements pair malloc with free throughout; the compiler cannot see
// that once it inlines them into the library's allocators.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size) {
    if (g_allocation_limit != 0 && size > g_allocation_limit) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using Bytes = std::vector<uint8_t>;

void Put64(Bytes& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void Put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

Bytes Head(uint32_t count, uint64_t max_cv, uint64_t max_pcv) {
    Bytes out;
    Put32(out, count);
    Put64(out, max_cv);
    Put64(out, max_pcv);
    return out;
}

struct Items {
    std::list<Update_item*> list;
    ~Items() {
        for (Update_item* item : list) delete item;
    }
};

int Extract(const Bytes& payload, Items& items) {
    return Sync_rpc::Extract_journal(payload.data(), Rpc_header{1, SMSG_JOURNAL, static_cast<uint32_t>(payload.size())},
                                     items.list);
}

// The bytes a journal of the given entries encodes to.
Bytes Encoded(const std::vector<Snap_journal_entry>& entries) {
    Snap_journal journal;
    for (const Snap_journal_entry& e : entries) journal.Add(e);
    Bytes out(journal.encoded_size);
    EXPECT_EQ(0, journal.Encode(out.data(), static_cast<uint32_t>(out.size()), nullptr));
    return out;
}

}  // namespace

TEST(JournalCodec, EmptyJournalGivesOneReplayItem) {
    Items items;
    {
        Allocation_limit limit(4096);
        ASSERT_EQ(1, Extract(Head(0, 5, 6), items));
    }
    ASSERT_EQ(1u, items.list.size());
    auto* replay = dynamic_cast<Half_final_commit_replay_update_item*>(items.list.front());
    ASSERT_NE(nullptr, replay);
    EXPECT_EQ(EVI_INQ, replay->place);
    EXPECT_EQ(SMSG_JOURNAL, replay->type);
    EXPECT_EQ(SMSG_FLAG_SYNCD, replay->flag);
    ASSERT_NE(nullptr, replay->journal);
    EXPECT_TRUE(replay->journal->entries.empty());
    EXPECT_EQ(6u, replay->journal->max_commit_version);
    EXPECT_EQ(5u, replay->journal->max_peer_commit_version);
}

TEST(JournalCodec, EntriesArriveWithSidesSwapped) {
    Snap_journal_entry a;
    a.record_id = 1;
    a.commit_version = 9;
    a.peer_record_id = 2;
    a.peer_commit_version = 8;
    a.meta_seq_no = 3;
    a.op = SMSG_REQ_META;
    a.flag = SMSG_FLAG_CREATE;
    a.meta_ftype = FT_FILE;
    a.meta_parentrid = 4;
    a.meta_path = "/a";
    a.meta_attrs = "420";
    a.errmsg = "";
    Snap_journal_entry b = a;
    b.record_id = 5;
    b.peer_record_id = 6;
    b.meta_path = "/d";
    b.errmsg = "failed";
    Items items;
    LogCapture log;
    ASSERT_EQ(1, Extract(Encoded({a, b}), items));
    const Snap_journal* journal = dynamic_cast<Half_final_commit_replay_update_item*>(items.list.front())->journal;
    ASSERT_EQ(2u, journal->entries.size());
    EXPECT_EQ(2u, journal->entries[0].record_id);
    EXPECT_EQ(1u, journal->entries[0].peer_record_id);
    EXPECT_EQ(8u, journal->entries[0].commit_version);
    EXPECT_EQ(9u, journal->entries[0].peer_commit_version);
    EXPECT_EQ("/a", journal->entries[0].meta_path);
    EXPECT_EQ("failed", journal->entries[1].errmsg);
    EXPECT_EQ(6u, journal->entries[1].record_id);
}

TEST(JournalCodec, RefusedPayloads) {
    Bytes one_entry = Head(1, 0, 0);
    one_entry.resize(20 + 51, 0);
    Put32(one_entry, 1000);  // a path far past the end
    one_entry.resize(one_entry.size() + 8, 0);
    Bytes huge_count = Head(0xFFFFFFFFu, 0, 0);
    huge_count.resize(20 + 63 * 4, 0);
    Bytes fitting_count = Head(5, 0, 0);
    fitting_count.resize(20 + 63 * 4, 0);  // room for four entries only
    struct Case {
        const char* what;
        Bytes payload;
    };
    const Case cases[] = {
        {"19 bytes", Bytes(19, 0)},
        {"count the bytes cannot hold", huge_count},
        {"count one beyond the bytes", fitting_count},
        {"text length past the end", one_entry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Items items;
        LogCapture log;
        {
            // A reservation for the announced count would need far more.
            Allocation_limit limit(64 * 1024);
            EXPECT_EQ(0, Extract(c.payload, items));
        }
        EXPECT_TRUE(items.list.empty());
        EXPECT_TRUE(log.Has("Failed extracting journal")) << log.Text();
    }
}
