// Measures commits and lookups through the snapshot view beside raw SQLite in
// the same run, and prints ours, the reference and their ratio (for rates,
// ours divided by the reference: 1.0 is as fast):
//   - settled inserts, two-column updates and journal commits per second on
//     a snapshot of 100k rows, one transaction per commit, beside prepared
//     INSERTs of the same rows in autocommit mode (WAL, synchronous NORMAL);
//   - for information: inserts grouped 1000 to a transaction through the
//     store, beside raw INSERTs in one transaction;
//   - lookups by node id, path and record id on 1M rows beside a raw indexed
//     SELECT, and transient updates (cache only).
// Usage: commit_bench [commits] [rows] (defaults 20000 and 1000000).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "TempDir.h"
#include "snap_file_system.h"
#include "sqlite3_ssdb.h"

namespace {

// Times the snapshot store against hand-written SQLite work on similar data and prints both rates.
// For commits, two temporary databases are filled alike, one driven through Snap_file_system and
// the other through raw statements; lookups use a single database, first through the store and
// then through a raw connection. Records and statements are prepared outside the timed lambdas, so
// that mostly the database work is measured. Row numbers advance from one stage to the next so
// that inserts do not meet existing rows. A checked step that fails ends the program.
double Seconds(const std::function<void()>& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes seconds, not rates: 20000 operations in 2 s against 1 s print 10000/s, 20000/s and a ratio
// of 0.50. A time of zero gives a rate of 0, which also avoids dividing by it.
void Rate(const char* what, long n, double ours, double reference) {
    const double a = ours > 0 ? n / ours : 0;
    const double b = reference > 0 ? n / reference : 0;
    std::printf("%-52s ours %10.0f/s   reference %10.0f/s   ratio %5.2f\n", what, a, b, b > 0 ? a / b : 0.0);
}

// Exits with status 1 from wherever it is called, so the helpers need no error returns. std::exit
// does not destroy the callers' local objects.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "commit_bench: %s\n", what);
    std::exit(1);
}

// Integer division picks the directory: 12345 gives /d12/file-12345.dat. Fill, the new records and
// the lookups all use this, so a row's path can be rebuilt from its number.
std::string Path_of(long i) { return "/d" + std::to_string(i / 1000) + "/file-" + std::to_string(i) + ".dat"; }

// Rows 1..rows, synced files under directories of 1000, straight into the
// file (the setup, not measured).
void Fill(const std::string& path, long rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("cannot open the snapshot to fill it");
    // A single transaction for the whole fill; without it each row would be a commit of its own.
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // Parameter 1 is used for the record id, node id and peer id, and parameter 2 for both paths.
    // One number therefore finds a row by any of the three lookups measured later.
    sqlite3_prepare_v2(db,
                       "INSERT INTO sync_snapdb_table (record_id, nodeid, peer_rid, state, c_meta_type, "
                       "c_meta_parentrid, c_meta_path, c_cont_size, c_cont_csum, c_cont_mtime, f_meta_type, "
                       "f_meta_parentrid, f_meta_path, tobe_deleted, scn_not_visited, scn_required, "
                       "candidate_in_prog) VALUES (?1, ?1, ?1, 19, 2, 1, ?2, 100, 'c', 1700000000, 2, 1, ?2, 0, 1, 0, "
                       "0);",
                       -1, &insert, nullptr);
    for (long i = 1; i <= rows; ++i) {
        const std::string p = Path_of(i);
        sqlite3_bind_int64(insert, 1, i);
        // The string dies at the end of the iteration, so SQLite is told to make its own copy.
        sqlite3_bind_text(insert, 2, p.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) Fail("fill failed");
        // A statement that has been stepped must be reset before it can be bound again.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // Sets the stored maximum to the last record id written, in the same transaction as the rows,
    // so that the two agree.
    sqlite3_exec(db, ("UPDATE sync_snapmeta_table SET max_recid=" + std::to_string(rows) + "; COMMIT;").c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Returns a store that is already open. The folder must contain the priv directory, which Snapshot
// creates.
std::unique_ptr<Snap_file_system> Open_fs(const std::string& dir) {
    // db_sync_on "0": WAL with synchronous NORMAL, the reference's settings.
    auto fs = std::make_unique<Snap_file_system>("bench", "bench", "/local", "priv", "host", "/remote", "bidi", "md5",
                                                 "0", dir, false, nullptr, nullptr, -1, false);
    // Clean_up runs only if Open succeeded.
    if (fs->Open() != 0 || fs->Clean_up() != 0) Fail("open failed");
    return fs;
}

// A snapshot of rows rows in its own folder, ready to open.
std::string Snapshot(TempDir& dir, long rows) {
    // Fails if the directory exists, so a TempDir can be used for one snapshot only.
    if (mkdir((dir.path() + "/priv").c_str(), 0700) != 0) Fail("mkdir failed");
    { Open_fs(dir.path())->Close(); }
    // Fill expects the tables to exist, so it has to follow the open and close above, which create
    // them. The store is closed again by now and does not have the file open during the fill.
    Fill(dir.path() + "/priv/snap.db", rows);
    return dir.path() + "/priv/snap.db";
}

// Builds a synchronized file record with the same size, checksum and time as the filled rows, and
// the same metadata on both sides. The record id is left unset; i supplies the node id, peer id
// and path.
Sdr New_record(long i) {
    Sdr r;
    r.state = SS_SYNCD;
    r.nodeid = static_cast<uint64_t>(i);
    r.peer_rid = static_cast<uint64_t>(i);
    r.c_meta = Sync_meta(FT_FILE, 1, Path_of(i));
    r.f_meta = Sync_meta(FT_FILE, 1, Path_of(i));
    r.c_cont = Sync_content(100, "c", 1700000000, 0);
    return r;
}

// What a journal commit asks of SQLite, by hand: in one transaction the
// prune, the journal row and the record.
double Raw_journal_commits(const std::string& path, long first, long n) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("raw open failed");
    // The same journal and synchronous modes as the store, so that commits cost alike. A positive
    // cache_size is a number of pages.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=16000;", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* prune = nullptr;
    sqlite3_stmt* journal = nullptr;
    // Takes the SQL text from the store itself, so the reference follows when those statements
    // change.
    if (sqlite3_prepare_v2(db, Sqlite3_SSDB::Statement_text(Sqlite3_SSDB::STMT_INSERT).c_str(), -1, &insert, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(db, Sqlite3_SSDB::Statement_text(Sqlite3_SSDB::STMT_JOURNAL_PRUNE).c_str(), -1, &prune,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, Sqlite3_SSDB::Statement_text(Sqlite3_SSDB::STMT_JOURNAL_COMMIT).c_str(), -1, &journal,
                           nullptr) != SQLITE_OK)
        Fail("raw prepare failed");
    // Opening and preparing stay outside the timing; BEGIN and COMMIT are inside, as the commit is
    // part of what is compared.
    const double t = Seconds([&] {
        for (long i = first; i < first + n; ++i) {
            const std::string p = Path_of(i);
            sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
            sqlite3_bind_int64(prune, 1, 0);
            if (sqlite3_step(prune) != SQLITE_DONE) Fail("raw prune failed");
            sqlite3_reset(prune);
            // Bindings survive a reset, so all twelve are set to 0 first and then the row number
            // and path replace two of them.
            for (int k = 1; k <= 12; ++k) sqlite3_bind_int64(journal, k, 0);
            sqlite3_bind_int64(journal, 2, i);
            sqlite3_bind_text(journal, 10, p.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(journal) != SQLITE_DONE) Fail("raw journal insert failed");
            sqlite3_reset(journal);
            // The same pattern for the record: 53 zeros, then the columns that carry a value.
            for (int k = 1; k <= 53; ++k) sqlite3_bind_int64(insert, k, 0);
            sqlite3_bind_int64(insert, 1, i);
            sqlite3_bind_int(insert, 4, SS_SYNCD);
            sqlite3_bind_text(insert, 8, p.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 20, p.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) Fail("raw insert failed");
            sqlite3_reset(insert);
            sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        }
    });
    // Statements are finalized before the close, because sqlite3_close refuses a connection that
    // still has some.
    sqlite3_finalize(insert);
    sqlite3_finalize(prune);
    sqlite3_finalize(journal);
    sqlite3_close(db);
    return t;
}

// The same rows through the store's own insert text, prepared once, one
// statement per transaction or all in one.
double Raw_inserts(const std::string& path, long first, long n, bool one_transaction) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("raw open failed");
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=16000;", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, Sqlite3_SSDB::Statement_text(Sqlite3_SSDB::STMT_INSERT).c_str(), -1, &insert, nullptr) !=
        SQLITE_OK)
        Fail("raw prepare failed");
    const double t = Seconds([&] {
        // Without this BEGIN the connection is in autocommit mode and each INSERT is a transaction
        // of its own.
        if (one_transaction) sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
        for (long i = first; i < first + n; ++i) {
            const std::string p = Path_of(i);
            for (int k = 1; k <= 53; ++k) sqlite3_bind_int64(insert, k, 0);
            sqlite3_bind_int64(insert, 1, i);
            sqlite3_bind_int64(insert, 2, i);
            sqlite3_bind_int64(insert, 3, i);
            sqlite3_bind_int(insert, 4, SS_SYNCD);
            sqlite3_bind_text(insert, 8, p.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 20, p.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) Fail("raw insert failed");
            sqlite3_reset(insert);
        }
        // Still inside the timed part, so the grouped run also pays for its commit.
        if (one_transaction) sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    });
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return t;
}

void Bench_commits(long commits, long rows) {
    // Separate folders keep the raw inserts out of the store's database, where they would change
    // its size and could clash with its rows.
    TempDir ours_dir("commit_bench"), raw_dir("commit_bench_raw");
    Snapshot(ours_dir, rows);
    const std::string raw_path = Snapshot(raw_dir, rows);
    std::printf("commits on a snapshot of %ld rows\n", rows);

    auto fs = Open_fs(ours_dir.path());
    std::vector<Sdr> records;
    records.reserve(static_cast<size_t>(commits));
    // Built before the clock starts. Numbers begin after the filled rows: with 100000 rows and
    // 20000 commits they run from 100001 to 120000.
    for (long i = 0; i < commits; ++i) records.push_back(New_record(rows + 1 + i));
    // SS_NIL is passed for records that are new; the updates below pass the state the record
    // already has.
    const double inserts = Seconds([&] {
        for (Sdr& r : records)
            if (fs->Commit_node(SS_NIL, &r, false) != 0) Fail("insert failed");
    });
    const double raw = Raw_inserts(raw_path, rows + 1, commits, false);
    Rate("settled insert (Commit_node), one per transaction", commits, inserts, raw);

    // Updates the records inserted just above, so this stage depends on that one having run.
    const double updates = Seconds([&] {
        for (Sdr& r : records) {
            r.message = "x";
            r.changed_field = Sdr_bit(SDR_BIT_MESSAGE);  // with commit_version: two columns
            if (fs->Commit_node(SS_SYNCD, &r, false) != 0) Fail("update failed");
        }
    });
    // The reference is the raw insert time from above, so the ratio compares an update with
    // inserting a whole row.
    Rate("two-column update (Commit_node)", commits, updates, raw);

    std::vector<Sdr> journaled;
    journaled.reserve(static_cast<size_t>(commits));
    // The next free range, 120001 to 140000 with the default commits.
    for (long i = 0; i < commits; ++i) journaled.push_back(New_record(rows + commits + 1 + i));
    const double journal = Seconds([&] {
        for (Sdr& r : journaled)
            if (fs->Commit_journal(SS_NIL, &r, SMSG_RESP_META, SMSG_FLAG_SYNCD, 0, false) != 0)
                Fail("journal commit failed");
    });
    // Measured again, on the same row numbers as the journal commits, so that both sides work on
    // tables of about the same size.
    const double raw_again = Raw_inserts(raw_path, rows + commits + 1, commits, false);
    Rate("journal commit (journal row + record)", commits, journal, raw_again);
    // A second reference for the same journal time, this one doing all three statements per
    // commit. Its rows start at 200001 with the default commits, clear of the other ranges used in
    // this database.
    const double raw_pairs = Raw_journal_commits(raw_path, rows + 5 * commits + 1, commits);
    Rate("journal commit (reference: the same SQL by hand)", commits, journal, raw_pairs);

    std::vector<Sdr> batched;
    for (long i = 0; i < commits; ++i) batched.push_back(New_record(rows + 2 * commits + 1 + i));
    SSDB* db = fs->Database();
    const double grouped = Seconds([&] {
        // The inner loop also stops at the end of the records, so 2500 of them make groups of
        // 1000, 1000 and 500.
        for (size_t i = 0; i < batched.size(); i += 1000) {
            if (db->Begin_commit_group() != 0) Fail("group failed");
            for (size_t k = i; k < i + 1000 && k < batched.size(); ++k)
                if (fs->Commit_node(SS_NIL, &batched[k], false) != 0) Fail("grouped insert failed");
            if (db->End_commit_group(true) != 0) Fail("group end failed");
        }
    });
    // The reference puts all rows in one transaction, while the store needs 20 for 20000 rows.
    const double raw_batched = Raw_inserts(raw_path, rows + 2 * commits + 1, commits, true);
    Rate("(info) inserts, 1000 per transaction", commits, grouped, raw_batched);

    // Transient updates never reach SQLite.
    std::vector<Sdr> pending;
    for (long i = 0; i < 1000; ++i) {
        Sdr r = New_record(rows + 3 * commits + 1 + i);
        r.state = W_CSUM;
        // The 1000 records must exist before they can be updated; adding them is not timed.
        if (fs->Commit_node(SS_NIL, &r, false) != 0) Fail("pending insert failed");
        pending.push_back(r);
    }
    // With 20000 commits this is 100000 updates, 100 for each of the 1000 records.
    const long transient_n = commits * 5;
    const double transient = Seconds([&] {
        for (long i = 0; i < transient_n; ++i) {
            Sdr& r = pending[static_cast<size_t>(i % 1000)];
            // A new text each time, so that no update repeats the message before it.
            r.message = std::to_string(i);
            r.changed_field = Sdr_bit(SDR_BIT_MESSAGE);
            if (fs->Commit_node(W_CSUM, &r, false) != 0) Fail("transient update failed");
        }
    });
    Rate("(info) transient update (cache only)", transient_n, transient, raw);
    fs->Close();
}

void Bench_lookups(long rows) {
    TempDir dir("commit_bench_find");
    const std::string path = Snapshot(dir, rows);
    std::printf("lookups on a snapshot of %ld rows\n", rows);
    auto fs = Open_fs(dir.path());
    const long n = 100000;
    // Steps through the table in large strides instead of row by row, and stays within 1..rows.
    // With 1000000 rows, i = 0, 1 and 127 give 1, 7920 and 5714.
    auto key = [rows](long i) { return 1 + (i * 7919) % rows; };
    const double by_node = Seconds([&] {
        // The node found is handed back in the same step, so the time covers making and releasing
        // it.
        for (long i = 0; i < n; ++i) fs->Release_node(fs->Find_live_node_by_node_id(static_cast<uint64_t>(key(i)), 1));
    });
    const double by_path = Seconds([&] {
        // Building the path string is part of the measured time here.
        for (long i = 0; i < n; ++i) fs->Release_node(fs->Find_live_node_by_path(Path_of(key(i))));
    });
    const double by_id = Seconds([&] {
        for (long i = 0; i < n; ++i) fs->Release_node(fs->Find_node_by_locl_rec_id(static_cast<uint64_t>(key(i))));
    });
    // The store is closed before the raw connection opens the same file.
    fs->Close();

    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA cache_size=16000;", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM sync_snapdb_table WHERE nodeid = ?;", -1, &select, nullptr);
    const double raw = Seconds([&] {
        for (long i = 0; i < n; ++i) {
            sqlite3_bind_int64(select, 1, key(i));
            // Steps until no row is left, so the statement runs to its end whatever the number of
            // matches.
            while (sqlite3_step(select) == SQLITE_ROW) {
                // Reading the columns makes SQLite deliver their values as text; stepping alone
                // would leave that work out of the reference.
                for (int c = 0; c < sqlite3_column_count(select); ++c) sqlite3_column_text(select, c);
            }
            sqlite3_reset(select);
        }
    });
    sqlite3_finalize(select);
    sqlite3_close(db);
    // All three lookups are set against the same raw SELECT by node id, also those by path and
    // record id.
    Rate("lookup by node id (node made)", n, by_node, raw);
    Rate("lookup by path (node made)", n, by_path, raw);
    Rate("lookup by record id (node made)", n, by_id, raw);
}

}  // namespace

int main(int argc, char** argv) {
    // A text that is not a number becomes 0 through atol; no message is printed.
    const long commits = argc > 1 ? std::atol(argv[1]) : 20000;
    const long rows = argc > 2 ? std::atol(argv[2]) : 1000000;
    Sync_debug_level = -1;  // errors only: logging is not what is measured
    // The size here is fixed. The rows argument affects the lookups alone: arguments 1000 and 5000
    // time 1000 commits on 100000 rows and lookups on 5000.
    Bench_commits(commits, 100000);
    Bench_lookups(rows);
    return 0;
}
