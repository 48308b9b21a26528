// Benchmark of the peer's metadata messages through the algorithm's
// handlers (built, not run by ctest), over a pair on disk whose snapshot
// (WAL, synchronous NORMAL) is seeded with synchronised records first:
//
//   create requests of new files (a record acknowledged, nothing on disk),
//   move requests (a file renamed within its folder),
//   remove requests (a file deleted, its record deleted, a journal row),
//   error responses (a record settled in error),
//
// each in messages per second, beside, in alternating slices of the same
// run, raw SQLite single-row autocommit INSERTs and indexed single-row
// SELECTs by path on a table of the same width in the same mode (WAL,
// synchronous NORMAL) holding as many rows as the seeded snapshot.
//
// Usage: peer_msg_bench [seeded records (default 20000)] [messages of each
// kind (default 5000)]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "TempDir.h"
#include "algo_harness.h"
#include "update_items.h"

using Tavela::Testing::Algo_harness;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr long kSlice = 500;

// The reference: one table of the snapshot's width, WAL and NORMAL.
struct Reference {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* select = nullptr;
    long next = 0;

    explicit Reference(const std::string& path) {
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=16000;", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(db,
                     "CREATE TABLE t (record_id INTEGER PRIMARY KEY, nodeid INTEGER, peer_rid INTEGER, state INTEGER, "
                     "c_meta_type INTEGER, c_meta_parentrid INTEGER, c_meta_path TEXT, c_meta_attrs TEXT, "
                     "f_meta_type INTEGER, f_meta_parentrid INTEGER, f_meta_path TEXT, f_meta_attrs TEXT, "
                     "c_cont_size INTEGER, c_cont_csum TEXT, c_cont_mtime INTEGER, commit_version INTEGER, "
                     "peer_commit_version INTEGER, message TEXT);"
                     "CREATE INDEX t_path ON t (f_meta_path); CREATE INDEX t_node ON t (nodeid);"
                     "CREATE INDEX t_peer ON t (peer_rid);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (NULL,?,?,19,1,1,?,'33188',1,1,?,'33188',7,'',1700000000,?,?,'')",
                           -1, &insert, nullptr);
        sqlite3_prepare_v2(db, "SELECT * FROM t WHERE f_meta_path = ?", -1, &select, nullptr);
    }
    ~Reference() {
        sqlite3_finalize(insert);
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    bool Insert() {
        ++next;
        const std::string path = "/r" + std::to_string(next);
        sqlite3_bind_int64(insert, 1, next + 100);
        sqlite3_bind_int64(insert, 2, next + 1000);
        sqlite3_bind_text(insert, 3, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, next);
        sqlite3_bind_int64(insert, 6, next);
        const bool ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        return ok;
    }
    bool Select(long i) {
        const std::string path = "/r" + std::to_string(1 + i % std::max(next, 1L));
        sqlite3_bind_text(select, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(select) == SQLITE_ROW;
        sqlite3_reset(select);
        return ok;
    }
};

struct Figures {
    double ours = 0, insert = 0, select = 0;
    long failed = 0;
};

// Runs count messages made by make(i) in slices, alternating with the
// reference's inserts and selects.
Figures Measure(Algo_harness& h, Reference& ref, long count, const std::function<Update_item*(long)>& make,
                uint32_t wanted_action) {
    Figures out;
    long done = 0;
    while (done < count) {
        const long n = std::min(kSlice, count - done);
        auto t0 = Clock::now();
        for (long i = 0; i < n; ++i) out.failed += ref.Insert() ? 0 : 1;
        out.insert += Seconds(t0);
        t0 = Clock::now();
        for (long i = 0; i < n; ++i) out.failed += ref.Select(done + i) ? 0 : 1;
        out.select += Seconds(t0);
        std::vector<Update_item*> items;
        items.reserve(n);
        for (long i = 0; i < n; ++i) items.push_back(make(done + i));
        t0 = Clock::now();
        for (Update_item* item : items) {
            Algo_followup f;
            if (h.Run_peer(item, f) != 0 || f.action != wanted_action) ++out.failed;
            h.Release(f);
        }
        out.ours += Seconds(t0);
        done += n;
    }
    return out;
}

void Print(const char* what, long count, const Figures& f) {
    std::printf("%-28s ours %8.0f msg/s | reference: INSERT %8.0f/s, indexed SELECT %8.0f/s | ours/INSERT %.2f%s\n",
                what, count / f.ours, count / f.insert, count / f.select, f.insert / f.ours,
                f.failed ? "  (some messages were not handled as expected)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const long seeded = argc > 1 ? std::atol(argv[1]) : 20000;
    const long count = std::min(argc > 2 ? std::atol(argv[2]) : 5000, seeded);

    Algo_harness h({"harness.log=0", "instance.db_sync_on=0"});
    TempDir ref_dir("peer_msg_bench_ref");
    Reference ref(ref_dir.file("ref.db"));
    if (h.Make_synced("/") != 0) std::printf("root record failed\n");
    const uint64_t root_peer = [&h] {
        Snap_file_system_node* r = h.Record("/");
        const uint64_t id = r ? r->peer_rid : 0;
        h.Snap().Release_node(r);
        return id;
    }();
    auto t0 = Clock::now();
    std::vector<uint64_t> ids(seeded), peer_ids(seeded);
    for (long i = 0; i < seeded; ++i) {
        const std::string path = "/s" + std::to_string(i);
        h.Write(path, "content");
        h.Make_synced(path);
        Snap_file_system_node* r = h.Record(path);
        ids[i] = r ? r->record_id : 0;
        peer_ids[i] = r ? r->peer_rid : 0;
        h.Snap().Release_node(r);
        ref.Insert();
    }
    std::printf("seeded %ld records in %.1f s (and %ld reference rows)\n", seeded, Seconds(t0), ref.next);

    Print("create requests (files)", count,
          Measure(
              h, ref, count,
              [&](long i) {
                  const Sync_meta pm(FT_FILE, root_peer, "/n" + std::to_string(i), "33188", Xattrs_ref(), 0, 0,
                                     1700000000, 1700000000, 1700000000);
                  return h.Meta_req(SMSG_FLAG_CREATE, {0, 900000000 + static_cast<uint64_t>(i), 1, 1, 1}, Sync_meta(),
                                    pm);
              },
              SA_PROCEED));
    Print("move requests (renames)", count,
          Measure(
              h, ref, count,
              [&](long i) {
                  const std::string from = "/s" + std::to_string(i);
                  const Sync_meta cm(FT_FILE, root_peer, from);
                  Sync_meta pm = h.Meta(from);
                  pm.parentrid = root_peer;
                  pm.path = "/m" + std::to_string(i);
                  return h.Meta_req(SMSG_FLAG_UPDATE, {ids[i], peer_ids[i], 1, 1, 1}, cm, pm);
              },
              SA_PROCEED));
    Print("remove requests", count,
          Measure(
              h, ref, count,
              [&](long i) {
                  const std::string path = "/m" + std::to_string(i);
                  const Sync_meta cm(FT_FILE, root_peer, path);
                  return h.Meta_req(SMSG_FLAG_REMOVE, {ids[i], peer_ids[i], 1, 1, 1}, cm, Sync_meta());
              },
              SA_PROCEED));
    const long left = std::min(count, seeded - count);
    if (left > 0)
        Print("error responses", left,
              Measure(
                  h, ref, left,
                  [&](long i) {
                      const long k = count + i;
                      return h.Meta_resp(SMSG_FLAG_ERROR, {ids[k], peer_ids[k], 1, 1, 1},
                                         Sync_meta(FT_FILE, root_peer, "/s" + std::to_string(k)));
                  },
                  SA_NOP));
    return 0;
}
