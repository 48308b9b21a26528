// The local candidates of a turn are taken as a batch in one commit group:
// the hold-back rule is asked before each candidate, with the pending count
// the ones before it left; every candidate of the batch is handled inside
// the group's transaction; its admit reports and metadata requests wait for
// the commit and keep the candidates' order. A real pair (snapshot file on
// disk) under the Consumer's thread; each candidate's handler turns its
// file's synchronised record into one that waits for the peer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "candidates.h"
#include "consumer.h"
#include "consumer_harness.h"
#include "snap_file_system.h"
#include "sqlite3_ssdb.h"
#include "sync_engine.h"
#include "sync_types.h"
#include "sync_updates.h"
#include "update_items.h"

namespace {

using Tavela::Testing::Algo_harness;
using Tavela::Testing::Consumer_harness;

constexpr int kFiles = 10;
static_assert(kFiles <= Consumer::kCandidatesPerTurn, "one turn may take every candidate");

std::string Path_of(int i) { return "/f" + std::to_string(i); }

Candidate_item* Candidate(const std::string& path) {
    return new Candidate_item(C_CREATE, 77, 1, "/", 0, FT_FILE, 0644, 0, 0, 1234, 0, 0, 5, Xattrs_ref(), path, "",
                              false, false);
}

bool In_transaction(Sync_algo& algo) {
    auto* db = dynamic_cast<Sqlite3_SSDB*>(algo.Snap()->Database());
    return db && db->Connection() && sqlite3_get_autocommit(db->Connection()) == 0;
}

// What the handler saw of each candidate, in call order.
struct Seen {
    std::string path;
    bool in_transaction = false;
    size_t reports = 0;  // reports queued before this candidate's handler ran
};

// kFiles synchronised files, a candidate for each queued before the
// Consumer starts, and a handler that makes each file's record wait for the
// peer (one more pending record) and asks for a metadata request.
struct Batch {
    explicit Batch(const std::vector<std::string>& params) : h(params) {
        Algo_harness& pair = h.Pair();
        EXPECT_EQ(pair.Make_synced("/"), 0);
        for (int i = 0; i < kFiles; ++i) {
            pair.Write(Path_of(i));
            EXPECT_EQ(pair.Make_synced(Path_of(i)), 0);
        }
        Sync_algo& algo = h.Script();
        // A session's start counts the records by state, as here.
        EXPECT_EQ(algo.Snap()->Database()->Cleanup_db(), 0);
        h.Script().local = [this, &algo](Candidate_item* c, Algo_followup& f, Algo_followup&) {
            seen.push_back({c->path, In_transaction(algo), h.Reports().size()});
            Snap_file_system_node* n = algo.Snap()->Find_live_node_by_path(c->path);
            if (!n) return -1;
            const uint8_t before = n->state;
            n->Set_state(W_META_RESP_UP);
            const int rc = algo.Commit_record(before, n);
            f.action = SA_PROCEED;
            f.recid = n->record_id;
            f.new_meta = Sync_meta(FT_FILE, 0, c->path);
            algo.Snap()->Release_node(n);
            return rc;
        };
        for (int i = 0; i < kFiles; ++i) EXPECT_EQ(h.Candidate_q().Add(Candidate(Path_of(i))), 0);
    }

    // The paths of the metadata requests in outQ, oldest first.
    std::vector<std::string> Requested() {
        std::vector<std::string> paths;
        for (auto& item : h.Take_outq())
            if (auto* req = dynamic_cast<Meta_req_update_item*>(item.get())) paths.push_back(req->pm.path);
        return paths;
    }

    Consumer_harness h;
    std::vector<Seen> seen;  // written by the Consumer's thread, read once it stopped
};

}  // namespace

TEST(ConsumerCandidateGroup, OneBatchInOneTransactionReportedAndRequestedAfterItsCommitInOrder) {
    Batch b({"direction=push", "continuous=1"});
    b.h.Cons().Scanner_idle();
    b.h.Start();
    ASSERT_TRUE(Consumer_harness::Wait_for([&] { return b.h.Outq().Count() == static_cast<size_t>(kFiles); }));
    b.h.Stop();

    ASSERT_EQ(b.seen.size(), static_cast<size_t>(kFiles));
    std::vector<std::string> expected;
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(Path_of(i));
        expected.push_back(Path_of(i));
        EXPECT_TRUE(b.seen[i].in_transaction);
        // The batch's reports wait for its commit: none had been queued
        // when the later candidates were handled.
        EXPECT_EQ(b.seen[i].reports, b.seen[0].reports);
    }
    std::vector<std::string> admitted;
    for (const auto& r : b.h.Reports())
        if (r.type == SYNC_EVENT_FILE_ADMIT_CANDIDATE) admitted.push_back(r.path);
    EXPECT_EQ(admitted, expected);
    EXPECT_EQ(b.Requested(), expected);
    EXPECT_EQ(b.h.Cons().Counters().c, static_cast<uint32_t>(kFiles));
    // Every record was committed.
    Snap_counters counters;
    ASSERT_EQ(b.h.Script().Snap()->Read_counters(counters), 0);
    EXPECT_EQ(counters.pending_paths, static_cast<uint64_t>(kFiles));
}

TEST(ConsumerCandidateGroup, HoldBackRuleAskedBeforeEachCandidateOfTheBatch) {
    // pendingmax, whether the scan still runs, and how many candidates the
    // turns take before the scan ends.
    const struct {
        int pending_max;
        bool scanning;
        int taken;
    } cases[] = {
        {3, true, 3},            // stops inside the batch, at the maximum
        {1, true, 1},            // the first candidate reaches it
        {0, true, 0},            // at the maximum before the first
        {kFiles, true, kFiles},  // reached by the last
        {3, false, kFiles},      // no scan runs: no bound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("pendingmax=" + std::to_string(c.pending_max) + (c.scanning ? " scanning" : ""));
        Batch b({"direction=push", "continuous=1", "pendingmax=" + std::to_string(c.pending_max)});
        if (!c.scanning) b.h.Cons().Scanner_idle();
        b.h.Start();
        ASSERT_TRUE(Consumer_harness::Wait_for([&] { return b.h.Outq().Count() == static_cast<size_t>(c.taken); }));
        // A further turn takes nothing more while the scan runs.
        const int before = b.h.Counts().Get("recv_result");
        ASSERT_EQ(b.h.Inq().Add(new Result_update_item(EVI_INQ, SMSG_RESULT_CONT, 0, SMSG_FLAG_NOP, 0, 0, 0, 0, 0, 0)),
                  0);
        ASSERT_TRUE(Consumer_harness::Wait_for([&] { return b.h.Counts().Get("recv_result") > before; }));
        EXPECT_EQ(b.h.Outq().Count(), static_cast<size_t>(c.taken));
        EXPECT_EQ(b.h.Candidate_q().Count(), static_cast<size_t>(kFiles - c.taken));

        // The scan ends: the rest is taken, in order.
        b.h.Cons().Scanner_idle();
        ASSERT_TRUE(Consumer_harness::Wait_for([&] { return b.h.Outq().Count() == static_cast<size_t>(kFiles); }));
        b.h.Stop();
        std::vector<std::string> expected;
        for (int i = 0; i < kFiles; ++i) expected.push_back(Path_of(i));
        EXPECT_EQ(b.Requested(), expected);
    }
}
