// The update items' dumps and constructors, and the session's two update
// queues: order, the waiter wake-up of the in queue only, the statistics and
// the discarding of what is left.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>

#include "LogCapture.h"
#include "Stub_session.h"
#include "SyncDebugLevel.h"
#include "snap_journal.h"
#include "sync_result_codes.h"
#include "sync_updates.h"
#include "update_items.h"

namespace {

std::string Dumped(const Event_item& item) {
    std::ostringstream out;
    item.Dump(out);
    return out.str();
}

Sync_meta Meta(const std::string& path) { return Sync_meta(FT_FILE, 3, path, "420", Xattrs_ref(), 1, 2, 30, 40, 50); }

std::string Meta_text(const Sync_meta& meta) {
    std::ostringstream out;
    Print_meta(out, meta);
    return out.str();
}

std::string Content_text(const Sync_content& content) {
    std::ostringstream out;
    Print_content(out, content);
    return out.str();
}

}  // namespace

TEST(UpdateItems, DumpOfEveryClass) {
    const std::string head = "[(rq_no=4)(EVI_OUTQ)(";
    const std::string tail = ")r(11)pr(22)cv(33)pcv(44";
    const Sync_meta cm = Meta("/a"), pm = Meta("/b");
    const Sync_content cc(5, "abc", 6, 7), pc(8, "def", 9, 10);
    struct Case {
        std::unique_ptr<Update_item> item;
        std::string expected;
    };
    Case cases[] = {
        {std::make_unique<Update_item>(EVI_OUTQ, SMSG_REQ_CANCEL, 4, SMSG_FLAG_REMOVE, 11, 22, 33, 44),
         head + "SMSG_REQ_CANCEL)f(SMSG_FLAG_REMOVE" + tail + ")]"},
        {std::make_unique<Cancel_req_update_item>(EVI_OUTQ, SMSG_REQ_CANCEL, 4, SMSG_FLAG_NOP, 11, 22, 33, 44),
         head + "SMSG_REQ_CANCEL)f(SMSG_FLAG_NOP" + tail + ")]"},
        {std::make_unique<Meta_req_update_item>(EVI_OUTQ, SMSG_REQ_META, 4, SMSG_FLAG_CREATE, 11, 22, 33, 44, 9, cm,
                                                pm),
         head + "SMSG_REQ_META)f(SMSG_FLAG_CREATE" + tail + ")mrs(9)cm(" + Meta_text(cm) + ")pm(" + Meta_text(pm) +
             ")]"},
        {std::make_unique<Cont_req_update_item>(EVI_OUTQ, SMSG_REQ_CONT, 4, SMSG_FLAG_MODIFY, 11, 22, 33, 44, cc, pc,
                                                Xattrs_ref(), Xattrs_ref(), 99),
         head + "SMSG_REQ_CONT)f(SMSG_FLAG_MODIFY" + tail + ")cc(" + Content_text(cc) + ")pc(" + Content_text(pc) +
             ")snid(99)]"},
        {std::make_unique<Meta_resp_update_item>(EVI_OUTQ, SMSG_RESP_META, 4, SMSG_FLAG_CREATEACK, 11, 22, 33, 44, 9,
                                                 cm),
         head + "SMSG_RESP_META)f(SMSG_FLAG_CREATEACK" + tail + ")mrs(9)ncm(" + Meta_text(cm) + ")]"},
        {std::make_unique<Cont_resp_update_item>(EVI_OUTQ, SMSG_RESP_CONT, 4, SMSG_FLAG_XFER, 11, 22, 33, 44, 2),
         head + "SMSG_RESP_CONT)f(SMSG_FLAG_XFER" + tail + ")]"},
        {std::make_unique<Result_update_item>(EVI_OUTQ, SMSG_RESULT_CONT, 4, SMSG_FLAG_SYNCD, 11, 22, 33, 44, 12, 13),
         head + "SMSG_RESULT_CONT)f(SMSG_FLAG_SYNCD" + tail + ")fe(12)re(13)]"},
        {std::make_unique<Update_item>(EVI_INQ, 99, 4, 42, 11, 22, 33, 44),
         "[(rq_no=4)(EVI_INQ)(99?\?\?)f(42?\?\?" + tail + ")]"},
        {std::make_unique<Update_item>(8, SMSG_JOURNAL, 4, SMSG_FLAG_SYNCD, 11, 22, 33, 44),
         "[(rq_no=4)(Unknown)(SMSG_JOURNAL)f(SMSG_FLAG_SYNCD" + tail + ")]"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, Dumped(*c.item));
}

TEST(UpdateItems, JournalItems) {
    Snap_journal local;
    Snap_journal_entry entry;
    entry.meta_path = "/x";
    local.Add(entry);
    local.Add(entry);
    Send_journal_update_item send(&local);
    EXPECT_EQ(EVI_OUTQ, send.place);
    EXPECT_EQ(SMSG_JOURNAL, send.type);
    EXPECT_EQ(SMSG_FLAG_SYNCD, send.flag);
    EXPECT_EQ(0u, send.rq_no);
    EXPECT_EQ("[jrnl(size=2)]", Dumped(send));

    // The replay item owns its journal; a leak checker sees it freed.
    Half_final_commit_replay_update_item replay(new Snap_journal);
    EXPECT_EQ(EVI_INQ, replay.place);
    EXPECT_EQ(SMSG_JOURNAL, replay.type);
    EXPECT_EQ(SMSG_FLAG_SYNCD, replay.flag);
    EXPECT_EQ("[jrnl(size=0)]", Dumped(replay));
}

TEST(UpdateItems, ReceiveConstructorCopiesTheTemplate) {
    const Update_item tmpl(EVI_INQ, SMSG_RESULT_CONT, 5, SMSG_FLAG_ERROR, 1, 2, 3, 4);
    const Result_update_item result(tmpl, 7, 8);
    EXPECT_EQ("[(rq_no=5)(EVI_INQ)(SMSG_RESULT_CONT)f(SMSG_FLAG_ERROR)r(1)pr(2)cv(3)pcv(4)fe(7)re(8)]", Dumped(result));
}

TEST(UpdateItems, FirstRequestOfASessionIsNumberOne) {
    Stub_session session;
    const uint64_t first = session.Next_request_number();
    Meta_req_update_item request(EVI_OUTQ, SMSG_REQ_META, first, SMSG_FLAG_CREATE, 1, 0, 0, 0, 1, Sync_meta(),
                                 Meta("/n"));
    EXPECT_EQ(1u, request.rq_no);
    // A response carries the request's number.
    Cont_resp_update_item response(EVI_OUTQ, SMSG_RESP_CONT, request.rq_no, SMSG_FLAG_XFER, 0, 1, 0, 0, 1);
    EXPECT_EQ(1u, response.rq_no);
    EXPECT_EQ(2u, session.Next_request_number());
}

TEST(SyncUpdates, FirstInFirstOutWithLengthsPublished) {
    Stub_session session;
    Sync_updates outq(&session, "outQ/1", SYNC_UPDATES_OUT);
    auto* a = new Cancel_req_update_item(EVI_OUTQ, SMSG_REQ_CANCEL, 1, 0, 0, 0, 0, 0);
    auto* b = new Cancel_req_update_item(EVI_OUTQ, SMSG_REQ_CANCEL, 2, 0, 0, 0, 0, 0);
    EXPECT_EQ(0, outq.Add(a));
    EXPECT_EQ(0, outq.Add(b));
    EXPECT_EQ(2u, outq.Count());
    EXPECT_EQ(2u, session.stats.outq_length);
    EXPECT_EQ(0u, session.stats.inq_length);
    Event_item* out = nullptr;
    ASSERT_EQ(0, outq.Get_next(&out));
    EXPECT_EQ(a, out);
    delete out;
    ASSERT_EQ(0, outq.Get_next(&out));
    EXPECT_EQ(b, out);
    delete out;
    EXPECT_EQ(0u, session.stats.outq_length);
    out = a;  // any value: an empty queue sets it to none
    EXPECT_EQ(SYNC_ERR_NOTHING, outq.Get_next(&out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, outq.Add(nullptr));
}

TEST(SyncUpdates, HandlePeerItemsFillsTheInQueue) {
    Stub_session session;
    std::list<Update_item*> items = {new Update_item(EVI_INQ, SMSG_REQ_CANCEL, 1, 0, 0, 0, 0, 0),
                                     new Update_item(EVI_INQ, SMSG_REQ_CANCEL, 2, 0, 0, 0, 0, 0)};
    EXPECT_EQ(0, session.Handle_peer_update_items(items));
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(2u, session.inq.Count());
    EXPECT_EQ(2u, session.stats.inq_length);
}

TEST(SyncUpdates, DestructionDiscardsEachItemOnce) {
    ScopedSyncDebugLevel engine(2);
    LogCapture log(2, 1);
    {
        Sync_updates inq(nullptr, "inQ/7", SYNC_UPDATES_IN);
        for (uint64_t n = 1; n <= 3; ++n)
            EXPECT_EQ(0, inq.Add(new Update_item(EVI_INQ, SMSG_REQ_CANCEL, n, 0, 0, 0, 0, 0)));
    }
    EXPECT_EQ(3, log.Count("[inQ/7] Sync_updates::~Sync_updates: Discarding event item [(rq_no="));
    EXPECT_TRUE(log.Has("Discarding event item [(rq_no=3)(EVI_INQ)")) << log.Text();
}

namespace {

// A consumer-like waiter that counts its wake-ups.
class Counting_waiter {
public:
    Counting_waiter() {
        EXPECT_EQ(0, tv_mutex_init(&mutex_));
        EXPECT_EQ(0, tv_cond_init(&cond_, &mutex_));
    }
    ~Counting_waiter() {
        EXPECT_EQ(0, tv_mutex_acquire(&mutex_));
        done_ = true;
        EXPECT_EQ(0, tv_cond_signal(&cond_));
        EXPECT_EQ(0, tv_mutex_release(&mutex_));
        if (thread_.joinable()) thread_.join();
        EXPECT_EQ(0, tv_cond_destroy(&cond_));
        EXPECT_EQ(0, tv_mutex_destroy(&mutex_));
    }
    void Serve(Event_item_container& a, Event_item_container& b) {
        a.Set_waiter(&mutex_, &cond_, &waiting_);
        b.Set_waiter(&mutex_, &cond_, &waiting_);
        thread_ = std::thread([this] {
            EXPECT_EQ(0, tv_mutex_acquire(&mutex_));
            while (!done_) {
                waiting_ = true;
                EXPECT_EQ(0, tv_cond_wait(&cond_));
                waiting_ = false;
                ++wakeups_;
            }
            EXPECT_EQ(0, tv_mutex_release(&mutex_));
        });
    }
    // Waits (with a bound that only keeps a broken build from hanging) until
    // the waiter sleeps, and tells how often it has woken.
    int Wakeups_when_asleep() {
        for (int i = 0; i < 60000; ++i) {
            EXPECT_EQ(0, tv_mutex_acquire(&mutex_));
            const bool asleep = waiting_;
            const int n = wakeups_;
            EXPECT_EQ(0, tv_mutex_release(&mutex_));
            if (asleep) return n;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }

private:
    tv_mutex mutex_;
    tv_cond cond_;
    bool waiting_ = false;
    bool done_ = false;
    int wakeups_ = 0;
    std::thread thread_;
};

}  // namespace

TEST(SyncUpdates, OnlyTheInQueueWakesItsWaiter) {
    Sync_updates outq(nullptr, "outQ/2", SYNC_UPDATES_OUT);
    Sync_updates inq(nullptr, "inQ/2", SYNC_UPDATES_IN);
    Counting_waiter waiter;
    waiter.Serve(outq, inq);
    ASSERT_EQ(0, waiter.Wakeups_when_asleep());
    for (uint64_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(0, outq.Add(new Update_item(EVI_OUTQ, SMSG_REQ_CANCEL, n, 0, 0, 0, 0, 0)));
        EXPECT_EQ(0, waiter.Wakeups_when_asleep());
    }
    EXPECT_EQ(0, inq.Add(new Update_item(EVI_INQ, SMSG_REQ_CANCEL, 9, 0, 0, 0, 0, 0)));
    int woken = 0;
    for (int i = 0; i < 60000 && (woken = waiter.Wakeups_when_asleep()) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(woken, 1);
}

// The out queue's taker (the peer endpoint's thread) hears of every item
// added, once it is queued, so nothing waits out the taker's idle wait.
TEST(SyncUpdates, TheOutQueueTellsItsTakerOfEachItem) {
    Sync_updates outq(nullptr, "outQ/3", SYNC_UPDATES_OUT);
    size_t told = 0, queued_when_told = 0;
    outq.Set_on_add([&] {
        ++told;
        queued_when_told = outq.Count();
    });
    for (uint64_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(0, outq.Add(new Update_item(EVI_OUTQ, SMSG_REQ_CANCEL, n, 0, 0, 0, 0, 0)));
        EXPECT_EQ(n, told);
        // The item is in the queue by the time the taker is told.
        EXPECT_EQ(n, queued_when_told);
    }
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, outq.Add(nullptr));
    EXPECT_EQ(3u, told);
}

// The session's start awaits the peer's journal in the in queue before any
// waiter is registered: an add ends that wait at once, an item already
// queued ends it before it begins, and an empty queue ends it at the bound.
TEST(SyncUpdates, AWaitForAnItemEndsWithTheAdd) {
    Sync_updates inq(nullptr, "inQ/4", SYNC_UPDATES_IN);
    EXPECT_FALSE(inq.Wait_for_item(std::chrono::milliseconds(0)));
    // The bound is far beyond ctest's limit: without the add's wake-up the
    // test hangs there and fails.
    bool held = false;
    std::thread waiter([&] { held = inq.Wait_for_item(std::chrono::hours(1)); });
    // Only gives the waiter a moment to begin its wait; an add before that
    // ends it just the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, inq.Add(new Update_item(EVI_INQ, SMSG_REQ_CANCEL, 1, 0, 0, 0, 0, 0)));
    waiter.join();
    EXPECT_TRUE(held);
    EXPECT_TRUE(inq.Wait_for_item(std::chrono::milliseconds(0)));
    EXPECT_EQ(1u, inq.Count());
}
