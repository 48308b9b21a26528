// Benchmark of the journal replay a session start runs (built, not run by
// ctest): a snapshot of settled rows on disk, and the peer's journal naming
// existing records, applied through the algorithm's Load_snapshot_state over
// the real snapshot store, as a session does between receiving the peer's
// journal and its ready report. Beside it, in the same run on the same
// database file (WAL, the store's page cache size), raw SQLite looking up the
// same record ids by primary key in the same order.
//
// The snapshot is what an earlier session left: rows written in one
// transaction into the store's own schema (a store built by a session, then
// closed), then opened again as the next session opens it.
//
// Rows measured:
//   1. Replay of entries the records already hold (the peer's commit version
//      equals the record's): every entry is a lookup and a skip. Only the
//      replay loop (Replay_journal with the algorithm's entry callback, under
//      the algorithm's lock) and the whole Load_snapshot_state (the replay,
//      the start-up clean-up and the counters) are timed; best of 3.
//   2. Replay of fresh entries: the peer reports each record in conflict, so
//      every entry commits its record and reports a result. Runs once (it
//      changes the records; the start-up clean-up then drops the records in
//      conflict). Beside the lookups, and beside raw SQLite updating the same
//      rows' message just before, one autocommit statement each, with the
//      synchronous setting the store runs with. Then its parts: the replay
//      of the files' entries, of the directories' entries (a directory
//      entering conflict marks the directories below it), and the clean-up.
//
// The engine parameter db_sync_on is left unset by default as an engine
// started without it runs (synchronous NORMAL after the open); a third
// argument gives it ("1": synchronous ON).
//
// Usage: synccontrol_journal_replay_bench [rows (default 1000000)]
//        [entries (default 100000)] [db_sync_on]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "algo_harness.h"
#include "snap_journal.h"
#include "sqlite3_ssdb.h"
#include "sync_logger.h"
#include "sync_types.h"

using Tavela::Testing::Algo_harness;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& fn) {
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Fail(const char* what) {
    std::fprintf(stderr, "journal_replay_bench: %s\n", what);
    std::exit(1);
}

void Report(const char* what, double ours, double reference) {
    std::printf("%-56s ours %8.4f s   reference %8.4f s   ratio %6.2f\n", what, ours, reference,
                reference > 0 ? ours / reference : 0.0);
}

// The peer's commit version of row i, so a journal entry can name it exactly.
uint64_t Peer_cv(long i) { return static_cast<uint64_t>(i) * 2 + 1; }

// Settled rows 1..rows in one transaction: files in folders of 1000, each
// folder's first row the folder itself.
void Fill(const std::string& path, long rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("cannot open the snapshot to fill it");
    if (sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) Fail("cannot begin the fill");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(
            db,
            "INSERT INTO sync_snapdb_table (record_id, nodeid, peer_rid, state, version, c_meta_type, "
            "c_meta_parentrid, c_meta_path, c_meta_attrs, c_cont_size, c_cont_csum, c_cont_mtime, c_cont_timestamp, "
            "p_cont_size, p_cont_csum, p_cont_mtime, p_cont_timestamp, f_meta_type, f_meta_parentrid, f_meta_path, "
            "f_meta_attrs, f_cont_size, f_cont_csum, f_cont_mtime, f_cont_timestamp, tobe_deleted, scn_not_visited, "
            "scn_required, candidate_in_prog, meta_lastreq_no, meta_lastresp_no, commit_version, peer_commit_version, "
            "message, c_meta_mtime, f_meta_mtime, peer_nodeid) VALUES (?1, ?2, ?3, 19, 1, ?4, ?5, ?6, '33188', ?7, "
            "'0123456789abcdef0123456789abcdef', 1700000000, 1700000000, ?7, '0123456789abcdef0123456789abcdef', "
            "1700000000, 1700000000, ?4, ?5, ?6, '33188', ?7, '0123456789abcdef0123456789abcdef', 1700000000, "
            "1700000000, 0, 0, 0, 0, 1, 1, ?8, ?9, '', 1700000000, 1700000000, ?10);",
            -1, &insert, nullptr) != SQLITE_OK)
        Fail(sqlite3_errmsg(db));
    for (long i = 1; i <= rows; ++i) {
        const bool dir = i % 1000 == 1;
        const long folder = (i - 1) / 1000;
        const std::string p =
            dir ? "/d" + std::to_string(folder) : "/d" + std::to_string(folder) + "/file-" + std::to_string(i) + ".dat";
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_int64(insert, 2, i + 1000);
        sqlite3_bind_int64(insert, 3, i + 5000000);
        sqlite3_bind_int(insert, 4, dir ? FT_DIR : FT_FILE);
        sqlite3_bind_int64(insert, 5, dir ? 0 : folder * 1000 + 1);
        sqlite3_bind_text(insert, 6, p.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 7, dir ? 0 : i % 100000);
        sqlite3_bind_int64(insert, 8, i);
        sqlite3_bind_int64(insert, 9, static_cast<sqlite3_int64>(Peer_cv(i)));
        sqlite3_bind_int64(insert, 10, i + 9000000);
        if (sqlite3_step(insert) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) Fail("cannot commit the fill");
    sqlite3_close(db);
}

// Record ids spread over the whole snapshot in an order unrelated to the ids,
// as commits of a session come.
std::vector<uint64_t> Pick_ids(long rows, long entries) {
    std::vector<uint64_t> ids(static_cast<size_t>(rows));
    for (long i = 0; i < rows; ++i) ids[static_cast<size_t>(i)] = static_cast<uint64_t>(i + 1);
    std::mt19937_64 gen(64);
    std::shuffle(ids.begin(), ids.end(), gen);
    ids.resize(static_cast<size_t>(std::min(rows, entries)));
    return ids;
}

// The peer's journal as this side decodes it: this side's record ids, the
// peer's ids and commit versions. fresh: one commit version above the
// record's, reporting a conflict; otherwise the version the record holds.
Snap_journal Make_journal(const std::vector<uint64_t>& ids, bool fresh) {
    Snap_journal journal;
    for (uint64_t id : ids) {
        Snap_journal_entry e;
        e.record_id = id;
        e.commit_version = id;
        e.peer_record_id = id + 5000000;
        e.peer_commit_version = Peer_cv(static_cast<long>(id)) + (fresh ? 1 : 0);
        e.meta_seq_no = 1;
        e.op = SMSG_RESP_META;
        e.flag = fresh ? SMSG_FLAG_CONFLICT : SMSG_FLAG_SYNCD;
        e.meta_ftype = FT_FILE;
        e.errmsg = fresh ? "both changed" : "";
        journal.Add(e);
    }
    return journal;
}

// Raw SQLite on the same file: the same ids by primary key, each row read
// whole as the store reads it.
struct Reference {
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;

    explicit Reference(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("cannot open the reference connection");
        sqlite3_exec(db, "PRAGMA cache_size=16000; PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
        if (sqlite3_prepare_v2(db, "SELECT * FROM sync_snapdb_table WHERE record_id = ?;", -1, &select, nullptr) !=
            SQLITE_OK)
            Fail(sqlite3_errmsg(db));
    }
    ~Reference() {
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // Autocommit updates of the rows' message (their state stays, so the store
    // still finds them settled); the number changed.
    long Update(const std::vector<uint64_t>& ids, bool synchronous_on) {
        sqlite3_exec(db, synchronous_on ? "PRAGMA synchronous=ON;" : "PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                     nullptr);
        sqlite3_stmt* update = nullptr;
        if (sqlite3_prepare_v2(db, "UPDATE sync_snapdb_table SET message = ? WHERE record_id = ?;", -1, &update,
                               nullptr) != SQLITE_OK)
            Fail(sqlite3_errmsg(db));
        long changed = 0;
        for (uint64_t id : ids) {
            sqlite3_bind_text(update, 1, "{\"errmsg\":\"both changed\"}", -1, SQLITE_STATIC);
            sqlite3_bind_int64(update, 2, static_cast<sqlite3_int64>(id));
            const int rc = sqlite3_step(update);
            if (rc != SQLITE_DONE) {
                std::fprintf(stderr, "reference update: %s\n", sqlite3_errmsg(db));
                break;
            }
            changed += sqlite3_changes(db);
            sqlite3_reset(update);
        }
        sqlite3_finalize(update);
        return changed;
    }

    // The number of ids found.
    long Lookup(const std::vector<uint64_t>& ids) {
        long found = 0;
        uint64_t sum = 0;
        const int columns = sqlite3_column_count(select);
        for (uint64_t id : ids) {
            sqlite3_bind_int64(select, 1, static_cast<sqlite3_int64>(id));
            if (sqlite3_step(select) == SQLITE_ROW) {
                ++found;
                for (int c = 0; c < columns; ++c) {
                    if (sqlite3_column_type(select, c) == SQLITE_TEXT)
                        sum += static_cast<uint64_t>(sqlite3_column_bytes(select, c));
                    else
                        sum += static_cast<uint64_t>(sqlite3_column_int64(select, c));
                }
            }
            sqlite3_reset(select);
        }
        if (sum == 0) Fail("reference read nothing");
        return found;
    }
};

int Replay(Algo_harness& h, Snap_journal& journal) {
    Scoped_mutex hold(h.Algo().Mutex());
    return h.Snap().Replay_journal(journal, Apply_journal_entry_callback, &h.Algo(), Journal_entry_settled_callback);
}

// Untimed: the store finds every record the journal names.
long Count_found(Algo_harness& h, Snap_journal& journal) {
    long found = 0;
    auto count = [](void* context, Snap_file_system_node* record, const Snap_journal_entry&) {
        if (record && record->state == SS_SYNCD) ++*static_cast<long*>(context);
        return 0;
    };
    if (h.Snap().Replay_journal(journal, count, &found) != 0) Fail("counting replay failed");
    return found;
}

int Load(Algo_harness& h, Snap_journal& journal) {
    Scoped_mutex hold(h.Algo().Mutex());
    return h.Algo().Load_snapshot_state(journal);
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long entries = argc > 2 ? std::atol(argv[2]) : 100000;
    const std::string sync_on = argc > 3 ? argv[3] : "";
    if (rows < 1 || entries < 1) Fail("usage: synccontrol_journal_replay_bench [rows] [entries] [db_sync_on]");

    // Engine logging off, as a session at its default level writes none of
    // the per-entry lines.
    Algo_harness h({"harness.log=0", "instance.db_sync_on=" + sync_on});
    h.Algo().Close_snapshot();
    const double fill = Seconds([&] { Fill(h.Db_file(), rows); });
    // The next session opens the snapshot as it finds it.
    if (h.Reopen() != 0) Fail("the snapshot does not open again");
    const std::vector<uint64_t> ids = Pick_ids(rows, entries);
    std::printf("snapshot of %ld settled rows (filled in %.1f s), peer journal of %zu entries, db_sync_on \"%s\"\n",
                rows, fill, ids.size(), sync_on.c_str());

    Reference reference(h.Db_file());
    Snap_journal stale = Make_journal(ids, false);
    if (Count_found(h, stale) != static_cast<long>(ids.size())) Fail("the store misses records the journal names");
    double ours_replay = 1e30, ours_load = 1e30, raw = 1e30;
    for (int round = 0; round < 3; ++round) {
        long found = 0;
        raw = std::min(raw, Seconds([&] { found = reference.Lookup(ids); }));
        if (found != static_cast<long>(ids.size())) Fail("the reference misses ids");
        ours_replay = std::min(ours_replay, Seconds([&] {
                                   if (Replay(h, stale) != 0) Fail("replay failed");
                               }));
        ours_load = std::min(ours_load, Seconds([&] {
                                 if (Load(h, stale) != 0) Fail("Load_snapshot_state failed");
                             }));
    }
    Report("replay, entries already applied (lookup + skip)", ours_replay, raw);
    Report("Load_snapshot_state, entries already applied", ours_load, raw);

    // The fresh entries in two journals, the files' and the directories':
    // a directory entering conflict also marks the directories below it, a
    // statement over the whole table, so the two costs are shown apart.
    std::vector<uint64_t> file_ids, dir_ids;
    for (uint64_t id : ids) (id % 1000 == 1 ? dir_ids : file_ids).push_back(id);
    long changed = 0;
    const double raw_files = Seconds([&] { changed = reference.Update(file_ids, sync_on == "1"); });
    const double raw_dirs = Seconds([&] { changed += reference.Update(dir_ids, sync_on == "1"); });
    if (changed != static_cast<long>(ids.size())) Fail("the reference update misses rows");
    Snap_journal fresh_files = Make_journal(file_ids, true);
    Snap_journal fresh_dirs = Make_journal(dir_ids, true);
    // The steps of Load_snapshot_state timed apart: the replay, then the
    // start-up clean-up (which drops the records now in conflict) and the
    // counters.
    double replay_files = 0, replay_dirs = 0, cleanup = 0;
    {
        Scoped_mutex hold(h.Algo().Mutex());
        replay_files = Seconds([&] {
            if (h.Snap().Replay_journal(fresh_files, Apply_journal_entry_callback, &h.Algo()) != 0)
                Fail("replay of fresh file entries failed");
        });
        replay_dirs = Seconds([&] {
            if (h.Snap().Replay_journal(fresh_dirs, Apply_journal_entry_callback, &h.Algo()) != 0)
                Fail("replay of fresh directory entries failed");
        });
        cleanup = Seconds([&] {
            Snap_counters counters;
            if (h.Snap().Clean_up() != 0 || h.Snap().Read_counters(counters) != 0) Fail("clean-up failed");
        });
    }
    if (h.Session().results.size() != ids.size()) Fail("not every fresh entry reported its conflict");
    const double ours_fresh = replay_files + replay_dirs + cleanup;
    const double raw_update = raw_files + raw_dirs;
    Report("Load_snapshot_state, fresh conflicts", ours_fresh, raw);
    Report("  (reference: raw autocommit UPDATE by primary key)", ours_fresh, raw_update);
    std::printf("  of which (beside the raw UPDATE of the same rows):\n");
    Report(("  replay, " + std::to_string(file_ids.size()) + " files").c_str(), replay_files, raw_files);
    Report(("  replay, " + std::to_string(dir_ids.size()) + " directories").c_str(), replay_dirs, raw_dirs);
    Report("  start-up clean-up dropping the conflicts", cleanup, raw_update);
    return 0;
}
