// Measures the snapshot store beside references run on the same machine in
// the same run, and prints ours, the reference and their ratio:
//   - open and clean-up of a large snapshot, once with a recount of the synced
//     rows and once reusing the counts a clean stop stored, beside the bare
//     aggregate query over the rows;
//   - loading the file into memory and saving it back, beside "cp";
//   - encoding and decoding a journal of 100k entries, beside memcpy of the
//     same bytes;
//   - compressing a file, beside "gzip -6".
// Usage: snapshot_bench [rows] (default 1000000).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "snap_journal.h"
#include "sqlite3_ssdb.h"
#include "sync_file_helpers.h"

namespace {

double Seconds(const std::function<void()>& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of n runs, so one slow run of a busy machine does not decide.
double Best(int n, const std::function<void()>& fn) {
    double best = 1e30;
    for (int i = 0; i < n; ++i) best = std::min(best, Seconds(fn));
    return best;
}

void Report(const char* what, double ours, double reference) {
    std::printf("%-50s ours %9.4f s   reference %9.4f s   ratio %6.2f\n", what, ours, reference,
                reference > 0 ? ours / reference : 0.0);
}

void Fail(const char* what) {
    std::fprintf(stderr, "snapshot_bench: %s\n", what);
    std::exit(1);
}

std::unique_ptr<Sqlite3_SSDB> Make(const std::string& dir) {
    return std::make_unique<Sqlite3_SSDB>("bench", "bench", "/local", "priv", "host", "/remote", "bidi", "md5", "1",
                                          dir, false, nullptr, nullptr, -1);
}

void Fill(const std::string& path, long rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("cannot open the snapshot to fill it");
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO sync_snapdb_table (record_id, nodeid, state, c_meta_type, c_meta_parentrid, "
                       "c_meta_path, c_cont_size, c_cont_csum, c_cont_mtime, f_meta_type, f_meta_path, tobe_deleted, "
                       "scn_not_visited, scn_required, candidate_in_prog) VALUES (?, ?, 19, ?, ?, ?, ?, "
                       "'0123456789abcdef0123456789abcdef', 1700000000, ?, ?, 0, 1, 0, 0);",
                       -1, &insert, nullptr);
    for (long i = 1; i <= rows; ++i) {
        const bool dir = i % 20 == 1;
        const std::string p = "/d" + std::to_string(i / 1000) + "/file-" + std::to_string(i) + ".dat";
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_int64(insert, 2, i * 7);
        sqlite3_bind_int(insert, 3, dir ? 1 : 2);
        sqlite3_bind_int64(insert, 4, 1 + i / 1000);
        sqlite3_bind_text(insert, 5, p.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 6, dir ? 0 : (i % 100000));
        sqlite3_bind_int(insert, 7, dir ? 1 : 2);
        sqlite3_bind_text(insert, 8, p.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert failed");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void Bench_open_and_cleanup(const std::string& dir, long rows) {
    {
        auto db = Make(dir);
        if (db->Open() != 0) Fail("first open failed");
    }
    const std::string path = dir + "/priv/snap.db";
    Fill(path, rows);
    std::printf("snapshot of %ld rows\n", rows);

    auto count_query = [&](const char* setup) {
        return Best(3, [&] {
            sqlite3* db = nullptr;
            sqlite3_open(path.c_str(), &db);
            sqlite3_exec(db, setup, nullptr, nullptr, nullptr);
            sqlite3_exec(db,
                         "SELECT count(*), sum(CASE WHEN c_meta_type = 2 THEN c_cont_size ELSE 0 END) FROM "
                         "sync_snapdb_table;",
                         nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
    };
    const double reference = count_query("");
    // The store keeps a page cache of 16000 pages; filling it costs on its own.
    const double reference_cache = count_query("PRAGMA cache_size=16000;");
    // Each open stores condition "starting", so without a clean stop the
    // clean-up counts again.
    const double recount = Best(3, [&] {
        auto db = Make(dir);
        if (db->Open() != 0 || db->Cleanup_db() != 0) Fail("open with recount failed");
        db->Close();
    });
    // A clean stop stores the counts the next clean-up takes over.
    {
        auto db = Make(dir);
        if (db->Open() != 0 || db->Cleanup_db() != 0) Fail("open before the clean stop failed");
        db->Record_condition(SESSION_STOPPED);
    }
    const double reuse_open = Best(3, [&] {
        auto db = Make(dir);
        if (db->Open() != 0 || db->Cleanup_db() != 0) Fail("open reusing counts failed");
        db->Record_condition(SESSION_STOPPED);
    });
    Report("open + clean-up, recount", recount, reference);
    Report("open + clean-up, recount (reference: same cache)", recount, reference_cache);
    Report("open + clean-up, stored counts reused", reuse_open, reference);
}

void Bench_memory_load_and_save(const std::string& dir) {
    const std::string path = dir + "/priv/snap.db";
    struct stat st {};
    stat(path.c_str(), &st);
    std::printf("database file of %.1f MB\n", st.st_size / 1e6);
    const std::string copy = "cp '" + path + "' '" + path + ".copy'";
    const double cp = Best(3, [&] {
        if (std::system(copy.c_str()) != 0) Fail("cp failed");
    });
    Sqlite3_SSDB::Set_storage(SSDB_STORAGE_LMS, "");
    double load = 1e30, save = 1e30;
    for (int i = 0; i < 3; ++i) {
        auto db = Make(dir);
        load = std::min(load, Seconds([&] {
                            if (db->Open() != 0) Fail("load failed");
                        }));
        save = std::min(save, Seconds([&] {
                            if (db->Close() != 0) Fail("save failed");
                        }));
    }
    Sqlite3_SSDB::Set_storage(SSDB_STORAGE_DISK, "");
    Report("load into memory (open)", load, cp);
    Report("save back to the file (close)", save, cp);
    std::remove((path + ".copy").c_str());
}

void Bench_journal() {
    Snap_journal journal;
    for (uint64_t i = 0; i < 100000; ++i) {
        Snap_journal_entry e;
        e.record_id = i;
        e.commit_version = i + 10;
        e.peer_record_id = i * 3;
        e.peer_commit_version = i + 5;
        e.meta_seq_no = i;
        e.op = 7;
        e.flag = 4;
        e.meta_ftype = 2;
        e.meta_parentrid = i / 100;
        e.meta_path = "/projects/d" + std::to_string(i / 100) + "/file-" + std::to_string(i) + ".dat";
        e.meta_attrs = "33188";
        journal.Add(e);
    }
    std::vector<uint8_t> buffer(journal.encoded_size);
    std::vector<uint8_t> target(journal.encoded_size);
    std::printf("journal of 100000 entries, %.1f MB encoded\n", journal.encoded_size / 1e6);
    const double encode = Best(5, [&] {
        if (journal.Encode(buffer.data(), journal.encoded_size, nullptr) != 0) Fail("encode failed");
    });
    const double decode = Best(5, [&] {
        Snap_journal back;
        if (back.Decode(buffer.data(), static_cast<uint32_t>(buffer.size())) != 0) Fail("decode failed");
    });
    const double copy = Best(5, [&] {
        std::memcpy(target.data(), buffer.data(), buffer.size());
        if (target[0] != buffer[0]) Fail("copy failed");
    });
    Report("journal encode", encode, copy);
    Report("journal decode", decode, copy);
}

void Bench_compression(const std::string& dir) {
    const std::string in = dir + "/plain";
    {
        std::mt19937 gen(1);
        std::string block;
        for (int i = 0; i < 4000; ++i)
            block += "line " + std::to_string(i) + " of a log with value " + std::to_string(gen() % 1000) + "\n";
        FILE* f = std::fopen(in.c_str(), "wb");
        for (int i = 0; i < 200; ++i) std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    struct stat st {};
    stat(in.c_str(), &st);
    std::printf("file of %.1f MB to compress\n", st.st_size / 1e6);
    const std::string gzip = "gzip -6 -c '" + in + "' > '" + dir + "/plain.gz'";
    const double reference = Best(3, [&] {
        if (std::system(gzip.c_str()) != 0) Fail("gzip failed");
    });
    const double ours = Best(3, [&] {
        if (Sync_compress_file(in, dir + "/plain.z") != TV_OK) Fail("compress failed");
    });
    const double back = Best(3, [&] {
        if (Sync_decompress_file(dir + "/plain.z", dir + "/plain.out") != TV_OK) Fail("decompress failed");
    });
    Report("compress", ours, reference);
    Report("decompress (beside gzip -6 compressing)", back, reference);
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    char tmpl[] = "/tmp/snapshot_bench_XXXXXX";
    if (!mkdtemp(tmpl)) Fail("cannot make a temporary folder");
    const std::string dir = tmpl;
    mkdir((dir + "/priv").c_str(), 0700);
    Bench_open_and_cleanup(dir, rows);
    Bench_memory_load_and_save(dir);
    Bench_journal();
    Bench_compression(dir);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
