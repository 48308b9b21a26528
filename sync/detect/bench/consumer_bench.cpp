// Benchmark of the Consumer (built, not run by ctest): local candidates per
// second from the candidate queue to outQ.
//
// 1. Real: N new files of a temporary pair, each a C_CREATE candidate that
//    the real create handler turns into a snapshot record and the Consumer
//    into a metadata request in outQ (one snapshot commit and the loop's
//    counter read per candidate).
// 2. Scripted: the same candidates with the handler scripted to answer at
//    once, so the figure is the Consumer's own cost (routing, reports,
//    counters, its per-turn snapshot counter read).
// References measured in the same run:
//   a. SQLite single-row inserts (one transaction each) into a table on
//      disk, in the snapshot's journal mode (WAL, synchronous NORMAL);
//   b. a bare queue loop: each candidate through Candidates::Add/Get_next
//      and an update item through Sync_updates::Add/Get_next.
//
// Usage: consumer_bench [candidates (default 2000)] [rounds (default 3)]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PairedBench.h"
#include "TempDir.h"
#include "candidates.h"
#include "consumer.h"
#include "consumer_harness.h"
#include "sync_updates.h"
#include "update_items.h"

using Tavela::Testing::Consumer_harness;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Items per second through the Consumer; 0 when it did not finish.
double Consumer_rate(int n, bool scripted) {
    Consumer_harness h({"direction=push", "continuous=1", "harness.log=0"});
    // The root's record, written before the harness's algorithm opens.
    if (h.Pair().Make_synced("/") != 0) return 0;
    if (scripted) {
        h.Script().local = [](Candidate_item*, Algo_followup& f, Algo_followup&) {
            f.action = SA_PROCEED;
            f.recid = 7;
            return 0;
        };
    }
    for (int i = 0; i < n; ++i) {
        const std::string path = "/f" + std::to_string(i);
        h.Pair().Write(path, "x");
        if (h.Candidate_q().Add(h.Pair().Candidate(C_CREATE, path)) != 0) return 0;
    }
    const auto t0 = Clock::now();
    h.Start();
    h.Cons().Scanner_idle();
    const bool done = Consumer_harness::Wait_for([&] { return h.Outq().Count() >= static_cast<size_t>(n); }, 120000);
    const double took = Seconds(t0);
    h.Stop();
    if (!done)
        std::fprintf(stderr, "  (%s: %zu of %d in outQ, %zu candidates left, %u turns)\n",
                     scripted ? "scripted" : "real", h.Outq().Count(), n, h.Candidate_q().Count(),
                     static_cast<unsigned>(h.Cons().Counters().l));
    return done ? n / took : 0;
}

double Sqlite_rate(int n) {
    TempDir dir("consumer_bench");
    sqlite3* db = nullptr;
    if (sqlite3_open((dir.path() + "/ref.db").c_str(), &db) != SQLITE_OK) return 0;
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, path TEXT, state INTEGER, size INTEGER)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(path, state, size) VALUES(?, 1, 1)", -1, &insert, nullptr);
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        const std::string path = "/f" + std::to_string(i);
        sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    const double took = Seconds(t0);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return n / took;
}

double Queue_rate(int n) {
    Candidates candidates("Candidates/bench", nullptr);
    Sync_updates outq(nullptr, "outQ/bench", SYNC_UPDATES_OUT);
    const Sync_meta meta(FT_FILE, 1, "/f");
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        TV_IGNORE_RESULT(candidates.Add(new Candidate_item(C_CREATE, i, 1, "/", 0, FT_FILE, 0644, 0, 0, 0, 0, 0, 1,
                                                           Xattrs_ref(), "/f" + std::to_string(i), "", false, false)),
                         "an unbounded queue takes every item");
        Event_item* c = nullptr;
        TV_IGNORE_RESULT(candidates.Get_next(&c), "the queue is filled by this loop, so an item is there");
        auto* cand = static_cast<Candidate_item*>(c);
        TV_IGNORE_RESULT(outq.Add(new Meta_req_update_item(EVI_OUTQ, SMSG_REQ_META, i, SMSG_FLAG_CREATE, 7, 0, 0, 0,
                                                           cand->seq_no, meta, meta)),
                         "an unbounded queue takes every item");
        delete cand;
        Event_item* out = nullptr;
        TV_IGNORE_RESULT(outq.Get_next(&out), "the queue is filled by this loop, so an item is there");
        delete out;
    }
    return n / Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<double> real, scripted, sqlite, queue;
    // Alternating rounds, so that a busy machine slows every figure alike.
    for (int r = 0; r < rounds; ++r) {
        real.push_back(Consumer_rate(n, false));
        scripted.push_back(Consumer_rate(n, true));
        sqlite.push_back(Sqlite_rate(n));
        queue.push_back(Queue_rate(n));
    }
    std::printf("Consumer, candidate to outQ, %d candidates, median of %d rounds:\n", n, rounds);
    std::printf("  real create handler (one snapshot commit each): %10.0f items/s\n", benchsupport::median(real));
    std::printf("  scripted handler (the Consumer's own cost):     %10.0f items/s\n", benchsupport::median(scripted));
    std::printf("reference: SQLite single-row inserts, WAL, synchronous NORMAL: %10.0f rows/s\n",
                benchsupport::median(sqlite));
    std::printf("reference: bare queue loop (Candidates + Sync_updates):        %10.0f items/s\n",
                benchsupport::median(queue));
    return 0;
}
