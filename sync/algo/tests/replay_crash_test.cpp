// A session start killed while it replays the peer's journal: a child
// process replays a journal that puts every record of a settled snapshot in
// conflict and is killed (SIGKILL) in the middle of it. Afterwards the file
// passes SQLite's integrity check, every record is either untouched or
// holds the whole change of its entry, the changed records are the first
// entries of the journal, and the next start replays the journal again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo_harness.h"
#include "snap_file_system.h"
#include "snap_journal.h"
#include "sync_types.h"

namespace {

using Tavela::Testing::Algo_harness;

const char* const kMessage = "{\"errmsg\":\"both changed\"}";

// The peer's journal: every record in conflict, one commit version above
// what the record holds, in the order of the records.
Snap_journal Conflict_journal(Algo_harness& h, const std::vector<std::string>& paths) {
    Snap_journal journal;
    for (const std::string& path : paths) {
        Snap_file_system_node* r = h.Record(path);
        if (!r) return Snap_journal();
        Snap_journal_entry e;
        e.record_id = r->record_id;
        e.peer_record_id = r->peer_rid;
        e.peer_commit_version = r->peer_commit_version + 1;
        e.op = SMSG_RESP_META;
        e.flag = SMSG_FLAG_CONFLICT;
        e.meta_ftype = FT_FILE;
        e.errmsg = "both changed";
        journal.Add(e);
        h.Snap().Release_node(r);
    }
    return journal;
}

struct Row {
    int state = -1;
    std::string message;
};

// The rows by record id, read with SQLite itself; false when the file fails
// its integrity check.
bool Read_rows(const std::string& file, std::map<uint64_t, Row>& rows, std::string& problem) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        problem = "cannot open";
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &st, nullptr);
    const bool sound = st && sqlite3_step(st) == SQLITE_ROW &&
                       std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
    sqlite3_finalize(st);
    if (!sound) problem = "integrity check failed";
    if (sound && sqlite3_prepare_v2(db, "SELECT record_id, state, message FROM sync_snapdb_table;", -1, &st, nullptr) ==
                     SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* message = sqlite3_column_text(st, 2);
            rows[static_cast<uint64_t>(sqlite3_column_int64(st, 0))] =
                Row{sqlite3_column_int(st, 1), message ? reinterpret_cast<const char*>(message) : ""};
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return sound;
}

TEST(ReplayCrash, KilledDuringTheReplayLeavesAPrefixAndTheNextStartReplaysAgain) {
    // Enough entries for several commits of the replay, the kill in the
    // middle of one.
    const size_t group = Snap_file_system::kReplayGroupEntries;
    const size_t entries = 2 * group + group / 2;
    const size_t kill_after = group + group / 2 + 1;

    Algo_harness h({"harness.log=0"});
    ASSERT_EQ(0, h.Make_synced("/"));
    std::vector<std::string> paths;
    for (size_t i = 0; i < entries; ++i) {
        paths.push_back("/f" + std::to_string(i));
        h.Write(paths.back());
        ASSERT_EQ(0, h.Make_synced(paths.back()));
    }
    Snap_journal journal = Conflict_journal(h, paths);
    ASSERT_EQ(entries, journal.entries.size());
    // No connection crosses the fork.
    h.Algo().Close_snapshot();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The session start: open, then the replay, killed after an entry.
        if (h.Reopen() != 0) _exit(2);
        struct Context {
            Sync_algo* algo;
            size_t applied;
            size_t kill_after;
        } context{&h.Algo(), 0, kill_after};
        auto apply = [](void* c, Snap_file_system_node* node, const Snap_journal_entry& entry) {
            auto* ctx = static_cast<Context*>(c);
            const int rc = Apply_journal_entry_callback(ctx->algo, node, entry);
            if (++ctx->applied == ctx->kill_after) raise(SIGKILL);
            return rc;
        };
        Scoped_mutex hold(h.Algo().Mutex());
        TV_IGNORE_RESULT(h.Snap().Replay_journal(journal, apply, &context),
                         "the child is killed inside the replay; reaching the end is the failure");
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);

    std::map<uint64_t, Row> rows;
    std::string problem;
    ASSERT_TRUE(Read_rows(h.Db_file(), rows, problem)) << problem;
    // Each record holds its entry's change whole or not at all, and the
    // changed ones lead the journal.
    size_t changed = 0;
    for (size_t i = 0; i < journal.entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const auto it = rows.find(journal.entries[i].record_id);
        ASSERT_NE(rows.end(), it);
        const bool in_conflict = it->second.state == SS_CONFLICT;
        if (in_conflict) {
            EXPECT_EQ(kMessage, it->second.message);
            EXPECT_EQ(i, changed) << "a record changed after one that was not";
            ++changed;
        } else {
            EXPECT_EQ(SS_SYNCD, it->second.state);
            EXPECT_EQ("", it->second.message);
        }
    }
    EXPECT_LT(changed, kill_after);

    // The next start: the records left in conflict go with its clean-up,
    // the replay applies every entry whose record is still there, and the
    // clean-up after it keeps only the root.
    ASSERT_EQ(0, h.Reopen());
    const size_t reported_before = h.Session().results.size();
    {
        Scoped_mutex hold(h.Algo().Mutex());
        ASSERT_EQ(0, h.Algo().Load_snapshot_state(journal));
    }
    ASSERT_EQ(entries - changed, h.Session().results.size() - reported_before);
    for (size_t i = reported_before; i < h.Session().results.size(); ++i)
        EXPECT_EQ("CONFLICT", h.Session().results[i].state);
    for (const std::string& path : paths) EXPECT_EQ(-1, h.State(path)) << path;
    EXPECT_EQ(SS_SYNCD, h.State("/"));
}

}  // namespace
