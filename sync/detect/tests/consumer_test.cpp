// The Consumer's thread over the harness session: the throttle while a scan
// runs, the completion of a one-time session and its sync-done call, the
// idle report of a continuous one, the journal-prune result, a postponed
// request coming back, the wait for the peer's root attributes, and the
// LOOP lines. The harness's clocks are moved by the tests; every wait here is
// for an event, bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "candidates.h"
#include "consumer.h"
#include "consumer_harness.h"
#include "cool_off.h"
#include "scanner.h"
#include "sync_engine.h"
#include "sync_updates.h"
#include "update_items.h"

using Tavela::Testing::Consumer_harness;

namespace {

Candidate_item* Candidate(uint32_t change, const std::string& path) {
    return new Candidate_item(change, 77, 1, "/", 0, FT_FILE, 0644, 0, 0, 1234, 0, 0, 5, Xattrs_ref(), path, "", false,
                              false);
}

bool Log_has(Consumer_harness& h, const std::string& text) { return h.Pair().Log().find(text) != std::string::npos; }

size_t Count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

int Reports_of(Consumer_harness& h, int32_t type) {
    const auto reports = h.Reports();
    return static_cast<int>(std::count_if(reports.begin(), reports.end(),
                                          [type](const Consumer_harness::Report& r) { return r.type == type; }));
}

// Scripts every local candidate into one metadata request.
void Proceed_locally(Consumer_harness& h) {
    h.Script().local = [](Candidate_item*, Algo_followup& f, Algo_followup&) {
        f.action = SA_PROCEED;
        f.recid = 7;
        return 0;
    };
}

// A turn of the loop: hands the Consumer a journal-prune result of the
// peer (which changes nothing) and waits until it has been processed. The
// loop only turns when there is work, so a test that needs a turn (a tick,
// the throttled candidate step) makes one this way.
void Kick(Consumer_harness& h) {
    const int before = h.Counts().Get("recv_result");
    ASSERT_EQ(h.Inq().Add(new Result_update_item(EVI_INQ, SMSG_RESULT_CONT, 0, SMSG_FLAG_NOP, 0, 0, 0, 0, 0, 0)), 0);
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Counts().Get("recv_result") > before; }));
}

}  // namespace

TEST(ConsumerLoop, ThrottledWhileScanningAtPendingMax) {
    // pendingmax 0: the snapshot's pending count (0) is at the maximum.
    Consumer_harness h({"direction=push", "continuous=1", "pendingmax=0"});
    Proceed_locally(h);
    h.Start();
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Cons().Counters().l > 0; }));
    EXPECT_TRUE(h.Cons().Scan_running());  // a pushing session starts in its scan
    ASSERT_EQ(h.Candidate_q().Add(Candidate(C_CREATE, "/f")), 0);
    EXPECT_FALSE(h.Cons().Has_work(0));
    // Each turn skips the candidate step and counts it.
    const uint32_t f0 = h.Cons().Counters().f;
    Kick(h);
    Kick(h);
    EXPECT_GE(h.Cons().Counters().f, f0 + 1);
    EXPECT_EQ(h.Candidate_q().Count(), 1u);
    EXPECT_FALSE(h.Cons().Has_work(0));
    EXPECT_EQ(h.Outq().Count(), 0u);

    // The scan ends: the candidate is taken.
    h.Cons().Scanner_idle();
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Outq().Count() == 1; }));
    EXPECT_EQ(h.Candidate_q().Count(), 0u);
    EXPECT_EQ(h.Cons().Counters().c, 1u);
    h.Stop();
}

TEST(ConsumerLoop, OneTimeCompletionComesAfterOneEmptyLookAtDeferredDeletions) {
    Consumer_harness h({"direction=push", "continuous=0", "harness.syncd=0"});
    int deferred_calls = 0;
    h.Script().deferred = [&](std::deque<Candidate_item*>& list) {
        // The first look finds one deferred deletion; the second none.
        if (++deferred_calls == 1) list.push_back(Candidate(C_REMOVE, "/gone"));
        return 0;
    };
    h.Script().local = [](Candidate_item*, Algo_followup&, Algo_followup&) { return 0; };
    h.Start();
    EXPECT_TRUE(h.Cons().One_time());
    h.Cons().Scanner_idle();
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Syncd_calls() > 0; }));
    h.Stop();

    EXPECT_EQ(deferred_calls, 2);
    const std::string log = h.Pair().Log();
    const size_t removed = log.find("Process_local_candidate: FS_CONSUME: [77:1:/:0:C_REMOVE:/gone");
    const size_t complete = log.find("Synchronization complete. Total=");
    ASSERT_NE(removed, std::string::npos);
    ASSERT_NE(complete, std::string::npos);
    EXPECT_LT(removed, complete);
    EXPECT_NE(log.find("Pending=0", complete), std::string::npos);
    // Both sides are done: this side started the session and ends it.
    EXPECT_TRUE(Log_has(h, "Local and peer agree on synchronized state. "));
    EXPECT_TRUE(Log_has(h, "Initiator starts termination"));
    const auto terms = h.Terms();
    ASSERT_FALSE(terms.empty());
    EXPECT_EQ(terms[0].first, 0);
    EXPECT_EQ(terms[0].second, "");
    EXPECT_GE(h.Pauses(), 1);
}

// A session with nothing to do can be done before its start has returned:
// the initiator ends it only after that, or its start would count as failed.
TEST(ConsumerLoop, InitiatorEndsTheSessionOnlyOnceItsStartReturned) {
    Consumer_harness h({"direction=push", "continuous=0", "harness.syncd=0"});
    h.Set_start_finished(false);
    h.Start();
    h.Cons().Scanner_idle();
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Syncd_calls() >= 2; }));
    EXPECT_TRUE(Log_has(h, "Waiting for the session's start to return"));
    EXPECT_FALSE(Log_has(h, "Initiator starts termination"));
    EXPECT_TRUE(h.Terms().empty());

    h.Set_start_finished(true);
    h.Cons().Wake();
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return !h.Terms().empty(); }));
    h.Stop();
    EXPECT_TRUE(Log_has(h, "Initiator starts termination"));
    EXPECT_EQ(h.Terms()[0].first, 0);
}

TEST(ConsumerLoop, OneTimeSessionWaitsForThePeersSyncDone) {
    Consumer_harness h({"direction=push", "continuous=0", "harness.initiator=0"});
    h.Start();
    h.Cons().Scanner_idle();
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Syncd_calls() >= 2; }));
    h.Stop();
    // Each turn repeats the completion line and the sync-done call.
    EXPECT_TRUE(Log_has(h, "Waiting for peer to settle down before finishing one time sync"));
    EXPECT_FALSE(Log_has(h, "Initiator starts termination"));
    EXPECT_TRUE(h.Terms().empty());
    EXPECT_GE(Count_of(h.Pair().Log(), "Synchronization complete. Total="), 2u);
}

// The session's endpoint may send the sync done message, and wake the
// Consumer, before the Consumer has begun its pause after the completion
// line: that wake still ends the pause, which is then not waited at all.
TEST(ConsumerLoop, AWakeBeforeTheCompletionPauseEndsIt) {
    for (const char* syncd : {"harness.syncd=45063", "harness.syncd=0"}) {
        SCOPED_TRACE(syncd);
        Consumer_harness h({"direction=push", "continuous=0", syncd, "harness.syncd_wakes=1"});
        h.Start();
        h.Cons().Scanner_idle();
        ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Syncd_calls() >= 2; }));
        h.Stop();
        EXPECT_EQ(h.Pauses(), 0);
    }
}

TEST(ConsumerLoop, ContinuousSessionReportsIdleOncePerIdlePeriod) {
    Consumer_harness h({"direction=push", "continuous=1"});
    Proceed_locally(h);
    h.Start();
    h.Cons().Scanner_idle();
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return Reports_of(h, SYNC_EVENT_SESSION_IDLE) == 1; }));
    // Several more waits pass: still one report.
    const uint32_t w = h.Cons().Counters().w;
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Cons().Counters().w >= w + 2; }));
    EXPECT_EQ(Reports_of(h, SYNC_EVENT_SESSION_IDLE), 1);
    const auto reports = h.Reports();
    EXPECT_EQ(reports[0].text, "success");
    EXPECT_EQ(reports[0].pair_id, "pair-id");
    EXPECT_EQ(h.Conditions().back(), 0);

    // Work comes back: the session runs again, then goes idle again.
    ASSERT_EQ(h.Candidate_q().Add(Candidate(C_CREATE, "/f")), 0);
    ASSERT_TRUE(Consumer_harness::Wait_for([&] {
        const auto c = h.Conditions();
        return c.size() >= 3 && c.back() == 2;
    }));
    EXPECT_EQ(h.Take_outq().size(), 1u);
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return Reports_of(h, SYNC_EVENT_SESSION_IDLE) == 2; }));
    h.Stop();
    EXPECT_EQ(h.Conditions().front(), 2);
    EXPECT_EQ(h.Conditions().back(), 3);
}

// The peer endpoint may send an out-queue item as soon as it is queued, so
// a turn's work can leave the queues before the turn's completion test: the
// turn still ends the idle period, and the next one is reported again (the
// results of the work come after the first report).
TEST(ConsumerLoop, WorkSentWithinItsTurnEndsTheIdlePeriod) {
    Consumer_harness h({"direction=push", "continuous=1"});
    Proceed_locally(h);
    std::atomic<int> sent{0};
    h.Outq().Set_on_add([&] {
        Event_item* item = nullptr;
        while (h.Outq().Get_next(&item) == 0 && item) {
            delete item;
            ++sent;
        }
    });
    h.Start();
    h.Cons().Scanner_idle();
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return Reports_of(h, SYNC_EVENT_SESSION_IDLE) == 1; }));

    ASSERT_EQ(h.Candidate_q().Add(Candidate(C_CREATE, "/f")), 0);
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return Reports_of(h, SYNC_EVENT_SESSION_IDLE) == 2; }))
        << "sent " << sent.load();
    h.Stop();
    EXPECT_EQ(1, sent.load());
    // idle, running again for the work, idle again.
    const std::vector<int32_t> c = h.Conditions();
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ((std::vector<int32_t>{0, 2, 0, 3}), std::vector<int32_t>(c.end() - 4, c.end()));
}

// A queue signals only a wait already begun. Work that comes after the
// turn looked, a wake or the scan's end is seen before the wait instead
// of after it: no wait begins while it is there.
TEST(ConsumerLoop, WhatCameBeforeTheWaitIsNotWaitedFor) {
    const struct {
        const char* what;
        std::function<void(Consumer_harness&)> arrive;
    } cases[] = {
        {"a peer message",
         [](Consumer_harness& h) {
             ASSERT_EQ(
                 h.Inq().Add(new Result_update_item(EVI_INQ, SMSG_RESULT_CONT, 0, SMSG_FLAG_NOP, 0, 0, 0, 0, 0, 0)), 0);
         }},
        {"a wake", [](Consumer_harness& h) { h.Cons().Wake(); }},
        {"the scan's end", [](Consumer_harness& h) { h.Cons().Scanner_idle(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Consumer_harness h({"direction=push", "continuous=1"});
        std::atomic<int> calls{0};
        std::atomic<uint32_t> waits_at_arrival{0}, waits_after{0};
        h.Cons().Set_before_wait([&] {
            const int n = ++calls;
            if (n == 1) {
                waits_at_arrival = h.Cons().Counters().w;
                c.arrive(h);
            } else if (n == 2) {
                waits_after = h.Cons().Counters().w;
            }
        });
        h.Start();
        ASSERT_TRUE(Consumer_harness::Wait_for([&] { return calls.load() >= 2; }));
        h.Stop();
        EXPECT_EQ(waits_at_arrival.load(), waits_after.load());
    }
}

TEST(ConsumerLoop, JournalPruneOncePerSecondAndPerChange) {
    Consumer_harness h({"direction=pull", "continuous=1"});
    h.Script().peer = [](Update_item*, Algo_followup&) { return 0; };
    h.Start();
    auto prunes = [&] {
        int n = 0;
        for (auto& item : h.Take_outq()) {
            if (item->type == SMSG_RESULT_CONT && item->flag == SMSG_FLAG_NOP) ++n;
        }
        return n;
    };
    // A peer message raises the snapshot's versions to its cv.
    auto raise_to = [&](uint64_t cv) {
        const int before = h.Counts().Get("recv_result");
        ASSERT_EQ(h.Inq().Add(new Result_update_item(EVI_INQ, SMSG_RESULT_CONT, 0, SMSG_FLAG_NOP, 0, 0, cv, 0, 0, 0)),
                  0);
        ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Counts().Get("recv_result") > before; }));
    };
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Cons().Counters().l > 0; }));
    // The first tick comes with the first turn after a second.
    h.Advance(1100000);
    Kick(h);
    Kick(h);
    EXPECT_EQ(prunes(), 0);  // nothing committed yet: nothing to prune
    raise_to(10);
    Kick(h);
    EXPECT_EQ(prunes(), 0);  // within the second
    h.Advance(1100000);
    Kick(h);
    Kick(h);
    auto out = h.Take_outq();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->type, SMSG_RESULT_CONT);
    EXPECT_EQ(out[0]->flag, SMSG_FLAG_NOP);
    EXPECT_EQ(out[0]->rq_no, 0u);
    EXPECT_EQ(out[0]->recid, 0u);
    EXPECT_EQ(out[0]->peer_recid, 0u);
    EXPECT_EQ(out[0]->cv, 10u);
    EXPECT_EQ(out[0]->pcv, 0u);
    EXPECT_EQ(h.Cons().Last_prune_sum(), 10u);
    // Another second without a change: nothing.
    h.Advance(1100000);
    Kick(h);
    Kick(h);
    EXPECT_EQ(prunes(), 0);
    // A change and a second: one more.
    raise_to(12);
    h.Advance(1100000);
    Kick(h);
    Kick(h);
    h.Stop();
    EXPECT_EQ(prunes(), 1);
    EXPECT_EQ(h.Cons().Last_prune_sum(), 12u);
    EXPECT_TRUE(Log_has(h, "Send SMSG_RESULT_CONT/SMSG_FLAG_NOP to prune peer journal, cv/pcv=10/0"));
}

TEST(ConsumerLoop, PostponedRequestComesBackToInQAfterCooloff) {
    Consumer_harness h({"direction=pull", "continuous=1", "cooloff=1"});
    int calls = 0;
    h.Script().peer = [&](Update_item*, Algo_followup& f) {
        f.action = ++calls == 1 ? SA_POSTPONE : SA_NOP;
        return 0;
    };
    h.Start_cooloff_thread();
    h.Start();
    auto* request = new Cont_req_update_item(EVI_INQ, SMSG_REQ_CONT, 9, SMSG_FLAG_MODIFY, 41, 0, 1, 1, Sync_content(),
                                             Sync_content(), Xattrs_ref(), Xattrs_ref(), 0);
    ASSERT_EQ(h.Inq().Add(request), 0);
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Cooloff().Timeline_count() == 1; }));
    EXPECT_EQ(calls, 1);
    // The cool-off clock moves past the delay: the request is processed
    // again, from inQ.
    h.Advance_seconds(2);
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return calls == 2; }));
    h.Stop();
    EXPECT_TRUE(Log_has(h, "Run(): Peer_msgs -> Postpone"));
    EXPECT_TRUE(Log_has(h, "Run(): Postpone -> inQ"));
    EXPECT_EQ(h.Counts().Get("recv_cont_req"), 2);
}

TEST(ConsumerLoop, CandidatesWaitForThePeersRootAttributes) {
    Consumer_harness h({"direction=push", "continuous=1", "wait_peer_root_attrs=1"});
    h.Script().peer = [](Update_item*, Algo_followup&) { return 0; };
    Proceed_locally(h);
    h.Start();
    h.Cons().Scanner_idle();
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Cons().Wait_root_attrs(); }));
    ASSERT_EQ(h.Candidate_q().Add(Candidate(C_CREATE, "/")), 0);
    Kick(h);
    Kick(h);
    EXPECT_EQ(h.Candidate_q().Count(), 1u);
    EXPECT_FALSE(h.Cons().Has_work(0));

    const Sync_meta root(FT_DIR, 0, "/", "16877", Xattrs_ref());
    ASSERT_EQ(
        h.Inq().Add(new Meta_req_update_item(EVI_INQ, SMSG_REQ_META, 1, SMSG_FLAG_CREATE, 3, 0, 1, 1, 1, root, root)),
        0);
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Outq().Count() == 1; }));
    h.Stop();
    auto out = h.Take_outq();
    auto* req = dynamic_cast<Meta_req_update_item*>(out[0].get());
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->pm.attrs, "16877");  // the peer's root attributes
    EXPECT_TRUE(Log_has(h, "Waiting for the peer root dir attributes"));
}

TEST(ConsumerLoop, WaitForRootAttributesEndsAtTheJournalTimeout) {
    Consumer_harness h({"direction=push", "continuous=1", "wait_peer_root_attrs=1", "harness.journal_timeout_ms=5000"});
    Proceed_locally(h);
    h.Start();
    h.Cons().Scanner_idle();
    ASSERT_EQ(h.Candidate_q().Add(Candidate(C_CREATE, "/")), 0);
    Kick(h);
    Kick(h);
    EXPECT_EQ(h.Candidate_q().Count(), 1u);
    EXPECT_FALSE(h.Cons().Has_work(0));
    // The time-out is noticed within one wait.
    h.Advance(5100000);
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Outq().Count() == 1; }));
    h.Stop();
    EXPECT_TRUE(Log_has(h, "Timed out after 5000 ms waiting for the peer root dir attributes"));
    EXPECT_FALSE(h.Cons().Wait_root_attrs());
}

TEST(ConsumerLoop, LoopLinesEveryTwentiethTickAndAtTheEnd) {
    Consumer_harness h({"direction=pull", "continuous=1"});
    h.Script().peer = [](Update_item*, Algo_followup&) { return 0; };
    h.Start();
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Cons().Counters().l > 0; }));
    const std::string line = "LOOP l/c/i/x/k/e/f/w=";
    // The first tick writes a LOOP line; the next nineteen do not.
    for (int tick = 0; tick < 20; ++tick) {
        h.Advance(1000001);
        Kick(h);
        Kick(h);
        if (tick == 0) {
            EXPECT_EQ(Count_of(h.Pair().Log(), line), 1u);
        }
    }
    EXPECT_EQ(Count_of(h.Pair().Log(), line), 1u);
    h.Advance(1000001);
    Kick(h);
    Kick(h);
    EXPECT_EQ(Count_of(h.Pair().Log(), line), 2u);
    h.Stop();
    EXPECT_TRUE(Log_has(h, "LOOP DONE l/c/i/x/k/e/f/w="));
    EXPECT_TRUE(Log_has(h, "Consumer thread ending. Total consumer time = "));
    EXPECT_EQ(h.Conditions().back(), 3);
}

TEST(ConsumerLoop, PeriodicRescanQueuesAFullScanOnceTheIntervalHasPassed) {
    Consumer_harness h({"direction=push", "continuous=1", "harness.scan_interval=5"});
    h.Start();
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Cons().Counters().l > 0; }));
    EXPECT_TRUE(h.Cons().Periodic_rescan());
    h.Cons().Scanner_idle();
    // Waits time out before the interval has passed: nothing is queued.
    const uint32_t w = h.Cons().Counters().w;
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Cons().Counters().w >= w + 2; }));
    EXPECT_TRUE(h.Scan().Queued().empty());
    h.Advance(5100000);
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return h.Scan().Queued().size() == 1; }));
    h.Stop();
    const auto queued = h.Scan().Queued();
    EXPECT_EQ(queued[0].path, "/");
    EXPECT_EQ(queued[0].nodeid, 0u);
    EXPECT_EQ(queued[0].kind, Scanner::SCAN_FULL);
}
