// Benchmark of the algorithm's local side (built, not run by ctest).
//
// 1. Local creates handled per second: a candidate for a new file taken to
//    its followup, with the record's commit, over a pair on disk, with
//    db_sync_on "1" and "0". Beside it, in alternating slices of the same
//    run, raw SQLite autocommit INSERTs of a row of the same width into a
//    WAL database with synchronous=NORMAL (the goal: ours >= 0.8x), and for
//    information the same INSERTs batched in one transaction.
// 2. The rename of a directory holding 10k records, in milliseconds.
//
// Usage: algo_bench [files (default 100000)] [records under the renamed
// directory (default 10000)]
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "algo_harness.h"

using Tavela::Testing::Algo_harness;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kSlice = 1000;

struct Reference {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    long next = 0;

    explicit Reference(const std::string& path) {
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
        sqlite3_exec(db,
                     "CREATE TABLE t (record_id INTEGER PRIMARY KEY, nodeid INTEGER, peer_rid INTEGER, state INTEGER, "
                     "f_meta_type INTEGER, f_meta_parentrid INTEGER, f_meta_path TEXT, f_meta_attrs TEXT, "
                     "p_cont_size INTEGER, p_cont_mtime INTEGER, p_cont_timestamp INTEGER, meta_lastreq_no INTEGER, "
                     "commit_version INTEGER);"
                     "CREATE INDEX t_path ON t (f_meta_path); CREATE INDEX t_node ON t (nodeid);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (NULL,?,0,1,2,1,?,'33188',5,1700000000,1700000000,?,?)", -1,
                           &insert, nullptr);
    }
    ~Reference() {
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    bool Insert() {
        ++next;
        const std::string path = "/f" + std::to_string(next);
        sqlite3_bind_int64(insert, 1, next + 100);
        sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, next);
        sqlite3_bind_int64(insert, 4, next);
        const bool ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        return ok;
    }
};

void Creates(const char* sync_on, long files) {
    Algo_harness h({"harness.log=0", std::string("instance.db_sync_on=") + sync_on});
    if (h.Make_synced("/") != 0) std::printf("root record failed\n");
    for (long i = 0; i < files; ++i) h.Write("/f" + std::to_string(i), "hello");
    TempDir ref_dir("algo_bench_ref");
    Reference ref(ref_dir.file("ref.db"));

    double ours = 0, reference = 0;
    long done = 0, failed = 0;
    while (done < files) {
        const long n = std::min<long>(kSlice, files - done);
        auto t0 = Clock::now();
        for (long i = 0; i < n; ++i) ref.Insert();
        reference += Seconds(t0);
        t0 = Clock::now();
        for (long i = 0; i < n; ++i) {
            Algo_followup f, r;
            if (h.Run(h.Candidate(C_CREATE, "/f" + std::to_string(done + i)), f, r) != 0 || f.action != SA_PROCEED)
                ++failed;
            h.Release(f);
            h.Release(r);
        }
        ours += Seconds(t0);
        done += n;
    }
    std::printf(
        "creates, db_sync_on=%s: ours %.0f/s, reference (autocommit INSERT, WAL, NORMAL) %.0f/s, "
        "ratio %.2f%s\n",
        sync_on, files / ours, files / reference, reference / ours, failed ? " (some creates were not handled)" : "");
    if (failed) std::printf("  %ld of %ld creates were not handled\n", failed, files);

    // For information: the same INSERTs in one transaction.
    auto t0 = Clock::now();
    sqlite3_exec(ref.db, "BEGIN", nullptr, nullptr, nullptr);
    for (long i = 0; i < files; ++i) ref.Insert();
    sqlite3_exec(ref.db, "COMMIT", nullptr, nullptr, nullptr);
    std::printf("  batched INSERTs in one transaction: %.0f/s\n", files / Seconds(t0));
}

void Rename(long records) {
    Algo_harness h({"harness.log=0", "instance.db_sync_on=0"});
    h.Mkdir("/d");
    if (h.Make_synced("/") != 0 || h.Make_synced("/d") != 0) std::printf("records failed\n");
    for (long i = 0; i < records; ++i) {
        const std::string path = "/d/f" + std::to_string(i);
        h.Write(path, "x");
        h.Make_synced(path);
    }
    const std::string from = h.Local_dir() + "/d", to = h.Local_dir() + "/e";
    std::rename(from.c_str(), to.c_str());
    Algo_followup f, r;
    auto t0 = Clock::now();
    const int rc = h.Run(h.Candidate(C_MOVE, "/d", "/e"), f, r);
    const double ms = Seconds(t0) * 1000;
    h.Release(f);
    h.Release(r);
    std::printf("rename of a directory holding %ld records: %.1f ms (handler result %d)\n", records, ms, rc);
}

}  // namespace

int main(int argc, char** argv) {
    const long files = argc > 1 ? std::atol(argv[1]) : 100000;
    const long records = argc > 2 ? std::atol(argv[2]) : 10000;
    Creates("1", files);
    Creates("0", files);
    Rename(records);
    return 0;
}
