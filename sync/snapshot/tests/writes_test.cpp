// Record writes on a real file, read back through a second connection: the
// record-id blocks across close and reopen, the insert's column binding, the
// update text and the recursive times of the ancestors, a full write after a
// pending state (of only the columns unlike the row, leaving the row as a
// write of every column would), the breadth-first cascade delete with its counts, the
// journal's pruning, and failed commits that leave no transaction open and
// the cache as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "LogCapture.h"
#include "store_fixture.h"

namespace {

class WritesTest : public Store_fixture {};

// A query of one row's every column as its type and its quoted value, so
// that 5, '5' and NULL read apart.
std::string Typed_row_query(Second_connection& c, uint64_t record_id) {
    const std::string names = c.Query("SELECT name FROM pragma_table_info('sync_snapdb_table');");
    std::string list;
    size_t start = 0;
    for (size_t end = names.find(';'); end != std::string::npos; start = end + 1, end = names.find(';', start)) {
        const std::string name = names.substr(start, end - start);
        list += (list.empty() ? "" : "||'|'||") + ("typeof(" + name + ")||quote(" + name + ")");
    }
    return "SELECT " + list + " FROM sync_snapdb_table WHERE record_id=" + std::to_string(record_id) + ";";
}

// Counts the commits of a connection while it lives; with fail set, the
// next commit is turned into a rollback.
class Commit_counter {
public:
    explicit Commit_counter(sqlite3* db) : db_(db) { sqlite3_commit_hook(db_, Hook, this); }
    ~Commit_counter() { sqlite3_commit_hook(db_, nullptr, nullptr); }
    Commit_counter(const Commit_counter&) = delete;
    Commit_counter& operator=(const Commit_counter&) = delete;
    int commits = 0;
    bool fail = false;

private:
    static int Hook(void* data) {
        auto* self = static_cast<Commit_counter*>(data);
        if (self->fail) return 1;
        ++self->commits;
        return 0;
    }
    sqlite3* db_;
};

TEST_F(WritesTest, RecordIdsComeInStoredBlocksAndNeverRepeat) {
    {
        auto db = Opened();
        // A fresh database: the first insert stores the whole first block.
        Sdr root = Rec("/", SS_SYNCD, FT_DIR, 0);
        ASSERT_EQ(0, db->Insert_record(&root));
        EXPECT_EQ(1u, root.record_id);
        EXPECT_EQ("10000;", Query("SELECT max_recid FROM sync_snapmeta_table;"));
        // Pending records take ids without rows; the 10001st insert stores
        // the next block.
        for (int i = 2; i <= 10000; ++i) {
            Sdr r = Rec("/p" + std::to_string(i), W_CSUM);
            ASSERT_EQ(0, db->Insert_record(&r));
        }
        EXPECT_EQ("10000;", Query("SELECT max_recid FROM sync_snapmeta_table;"));
        Sdr next = Rec("/n", SS_SYNCD);
        ASSERT_EQ(0, db->Insert_record(&next));
        EXPECT_EQ(10001u, next.record_id);
        EXPECT_EQ("20000;", Query("SELECT max_recid FROM sync_snapmeta_table;"));
    }
    // The unused part of the block was given back at close.
    EXPECT_EQ("10001;", Query("SELECT max_recid FROM sync_snapmeta_table;"));

    Second_connection c(D());
    ASSERT_TRUE(c.Exec("UPDATE sync_snapmeta_table SET max_recid=25000;"));
    {
        auto db = Opened();
        for (uint64_t expected = 25001; expected <= 25003; ++expected) {
            Sdr r = Rec("/r" + std::to_string(expected), SS_SYNCD);
            ASSERT_EQ(0, db->Insert_record(&r));
            EXPECT_EQ(expected, r.record_id);
        }
        EXPECT_EQ("35000;", c.Query("SELECT max_recid FROM sync_snapmeta_table;"));
    }
    EXPECT_EQ("25003;", c.Query("SELECT max_recid FROM sync_snapmeta_table;"));
    { auto db = Opened(); }  // no insert: nothing changes
    EXPECT_EQ("25003;", c.Query("SELECT max_recid FROM sync_snapmeta_table;"));
    auto db = Opened();
    Sdr after = Rec("/after", SS_SYNCD);
    ASSERT_EQ(0, db->Insert_record(&after));
    EXPECT_EQ(25004u, after.record_id);
}

TEST_F(WritesTest, InsertBindsItsOwnColumnList) {
    auto db = Opened();
    const uint64_t s = db->Scan_value();
    const uint64_t cv = db->Candidate_value();
    const struct {
        bool scn_required;
        bool candidate;
        std::string expected;  // scn_required|candidate_in_prog
    } cases[] = {
        {true, false, std::to_string(s) + "|0;"},
        {false, true, std::to_string(s - 1) + "|" + std::to_string(cv) + ";"},
    };
    for (const auto& c : cases) {
        Sdr r = Rec("/f", SS_SYNCD);
        r.scn_required = c.scn_required;
        r.candidate_in_prog = c.candidate;
        r.message = "it's";
        ASSERT_EQ(0, db->Insert_record(&r));
        EXPECT_TRUE(r.in_db);
        EXPECT_EQ(c.expected, Column(r.record_id, "scn_required, candidate_in_prog"));
        EXPECT_EQ("it's|0|0;", Column(r.record_id, "message, c_meta_xattrs, f_meta_xattrs"));
    }
}

// The nanoseconds of a file's time are stored where known and read back as
// they were; unknown ones (-1) are NULL, never 0, a time of its own.
TEST_F(WritesTest, FileTimeNanosecondsRoundTripAndUnknownOnesStayNull) {
    auto db = Opened();
    Sdr r = Rec("/f", SS_SYNCD);
    Sync_content seen(3, "abc", 1700000000, 0);
    seen.mtime_ns = 300000000;
    r.Set_f_content(seen);
    seen.mtime_ns = 0;
    r.Set_c_content(seen);
    ASSERT_EQ(0, db->Insert_record(&r));
    EXPECT_EQ("300000000|0;", Column(r.record_id, "f_cont_mtime_ns, c_cont_mtime_ns"));
    Sdr scanned;
    ASSERT_EQ(0, db->Select_scan_fields_by_fs_path("/f", scanned));
    EXPECT_EQ(300000000, scanned.f_cont.mtime_ns);
    EXPECT_EQ(0, scanned.c_cont.mtime_ns);

    r.changed_field = 0;
    seen.mtime_ns = -1;
    r.Set_f_content(seen);
    r.Set_c_content(seen);
    ASSERT_EQ(0, db->Update_record(SS_SYNCD, &r, false));
    EXPECT_EQ("NULL|NULL;", Query("SELECT quote(f_cont_mtime_ns), quote(c_cont_mtime_ns) FROM sync_snapdb_table "
                                  "WHERE record_id=" +
                                  std::to_string(r.record_id) + ";"));
    Sdr full;
    ASSERT_EQ(0, db->Select_record(r.record_id, 1, full));
    EXPECT_EQ(-1, full.f_cont.mtime_ns);
    EXPECT_EQ(-1, full.c_cont.mtime_ns);
}

TEST_F(WritesTest, PendingInsertIsCachedOnly) {
    auto db = Opened();
    Sdr r = Rec("/p", W_CSUM, FT_FILE, 1, 77);
    ASSERT_EQ(0, db->Insert_record(&r));
    EXPECT_FALSE(r.in_db);
    EXPECT_TRUE(db->Cache().Contains(r.record_id));
    EXPECT_EQ("0;", Query("SELECT count(*) FROM sync_snapdb_table;"));
    EXPECT_EQ(1u, db->Path_count(W_CSUM));
}

TEST_F(WritesTest, UpdateOfContentTimeRaisesTheAncestorsInOneTransaction) {
    Pair_config config;
    config.exclude_dirs_older_than = 0;
    auto db = Opened(config);
    // / (1) > /a (2) > /a/b (3) > /a/b/c (4), directories with time 10.
    uint64_t parent = 0;
    std::vector<Sdr> dirs;
    for (const char* path : {"/", "/a", "/a/b", "/a/b/c"}) {
        Sdr d = Rec(path, SS_SYNCD, FT_DIR, parent);
        d.c_cont.mtime = 10;
        ASSERT_EQ(0, db->Insert_record(&d));
        parent = d.record_id;
        dirs.push_back(d);
    }
    EXPECT_EQ("10;10;10;10;", Query("SELECT recursive_mtime FROM sync_snapdb_table ORDER BY record_id;"));
    Sdr& leaf = dirs[3];
    leaf.changed_field = Sdr_bit(SDR_BIT_STATE) | Sdr_bit(SDR_BIT_C_CONT_MTIME);
    leaf.c_cont.mtime = 500;
    {
        Debug_level_scope debug(2);
        LogCapture log(2, 1);
        Commit_counter commits(db->Connection());
        ASSERT_EQ(0, db->Update_record(SS_SYNCD, &leaf, false));
        EXPECT_EQ(1, commits.commits);
        EXPECT_TRUE(
            log.Has("Preparing [UPDATE sync_snapdb_table SET state=?,c_cont_mtime=?,recursive_mtime="
                    "MAX(IFNULL(recursive_mtime,-1),?2) WHERE record_id = ?;]"));
    }
    // The ancestors below the root follow; the root never does.
    EXPECT_EQ("10;500;500;500;", Query("SELECT recursive_mtime FROM sync_snapdb_table ORDER BY record_id;"));

    // Only the state changed: no transaction and no ancestor touched.
    leaf.changed_field = Sdr_bit(SDR_BIT_STATE);
    leaf.c_cont.mtime = 900;
    Commit_counter commits(db->Connection());
    ASSERT_EQ(0, db->Update_record(SS_SYNCD, &leaf, false));
    EXPECT_EQ(1, commits.commits);
    EXPECT_EQ("10;500;500;500;", Query("SELECT recursive_mtime FROM sync_snapdb_table ORDER BY record_id;"));
}

TEST_F(WritesTest, SettlingAfterAPendingStateWritesEveryColumn) {
    auto db = Opened();
    Sdr r = Rec("/f", SS_SYNCD, FT_FILE, 1, 5);
    r.message = "old";
    ASSERT_EQ(0, db->Insert_record(&r));
    // Pending: cached, the row stays as it was.
    r.state = W_CSUM;
    r.changed_field = Sdr_bit(SDR_BIT_STATE);
    ASSERT_EQ(0, db->Update_record(SS_SYNCD, &r, false));
    EXPECT_TRUE(db->Cache().Contains(r.record_id));
    EXPECT_EQ("19|old;", Column(r.record_id, "state, message"));
    // Fields changed without their bits, then settled with only the state
    // bit: the row may be stale, so everything is written.
    r.message = "new";
    r.c_cont.size = 42;
    r.state = SS_SYNCD;
    r.changed_field = Sdr_bit(SDR_BIT_STATE);
    ASSERT_EQ(0, db->Update_record(W_CSUM, &r, false));
    EXPECT_FALSE(db->Cache().Contains(r.record_id));
    EXPECT_EQ("19|new|42;", Column(r.record_id, "state, message, c_cont_size"));
}

// Settling after a pending state writes only the columns unlike the row,
// and leaves the row exactly as a write of every column would: each history
// ends with a full rewrite of the same record, which must change nothing.
TEST_F(WritesTest, SettlingWritesOnlyWhatDiffersAndEndsAsAFullWrite) {
    struct History {
        const char* name;
        int32_t type;
        int64_t exclude;  // the pair's exclude_dirs_older_than
        // Applied while the record is pending (cached, the row untouched).
        std::function<void(Sqlite3_SSDB&, Sdr&)> pending;
        // The UPDATE prepared for the settling write ("" not checked).
        const char* update;
    };
    const History histories[] = {
        {"back to the stored state, one column changed", FT_FILE, -1,
         [](Sqlite3_SSDB&, Sdr& r) { r.Set_c_content(Sync_content(42, "abc", 10, 11)); },
         "UPDATE sync_snapdb_table SET c_cont_size=? WHERE record_id = ?;"},
        {"nothing changed but the pending state", FT_FILE, -1, [](Sqlite3_SSDB&, Sdr&) {},
         "UPDATE sync_snapdb_table SET commit_version=? WHERE record_id = ?;"},
        {"fields changed without their bits", FT_FILE, -1,
         [](Sqlite3_SSDB&, Sdr& r) {
             r.message = "new";
             r.f_meta.path = "/g";
             r.nodeid = 99;
             r.changed_field = Sdr_bit(SDR_BIT_STATE);
         },
         ""},
        {"a new scan while pending", FT_FILE, -1, [](Sqlite3_SSDB& db, Sdr&) { ASSERT_EQ(0, db.Store_scan_value()); },
         ""},
        {"flags marked under a folder while pending", FT_FILE, -1,
         [](Sqlite3_SSDB& db, Sdr&) {
             ASSERT_EQ(0, db.Mark_flag_under({{MARK_SCN_REQUIRED, true}, {MARK_CANDIDATE_IN_PROG, true}}, "/"));
         },
         ""},
        {"a file row gains its recursive time", FT_FILE, 0, [](Sqlite3_SSDB&, Sdr&) {}, ""},
        {"a folder's content time goes back", FT_DIR, 0,
         [](Sqlite3_SSDB&, Sdr& r) { r.Set_c_content(Sync_content(0, "", 3, 0)); }, ""},
        {"text emptied and an id to zero", FT_FILE, -1,
         [](Sqlite3_SSDB&, Sdr& r) {
             r.Set_message("");
             r.Set_peer_nodeid(0);
         },
         ""},
    };
    for (const History& h : histories) {
        SCOPED_TRACE(h.name);
        TempDir own("snap_settle");
        ASSERT_EQ(0, mkdir((own.path() + "/priv").c_str(), 0700));
        Pair_config config;
        config.exclude_dirs_older_than = h.exclude;
        auto db = Make_db(own.path(), &handler, config);
        ASSERT_EQ(0, db->Open());
        ASSERT_EQ(0, db->Cleanup_db());
        Sdr r = Rec("/f", SS_SYNCD, h.type, 1, 5);
        r.message = "old";
        r.peer_nodeid = 7;
        r.c_cont = Sync_content(1, "abc", 10, 11);
        ASSERT_EQ(0, db->Insert_record(&r));
        r.changed_field = 0;
        r.Set_state(W_CSUM);
        ASSERT_EQ(0, db->Update_record(SS_SYNCD, &r, false));
        r.changed_field = 0;
        h.pending(*db, r);
        if (r.changed_field != 0) {
            ASSERT_EQ(0, db->Update_record(W_CSUM, &r, false));
        }
        // The cache's own copy carries what the bulk changes did to it.
        Sdr settled;
        ASSERT_EQ(0, db->Select_record(r.record_id, 1, settled));
        settled.Set_state(SS_SYNCD);
        {
            Debug_level_scope debug(2);
            LogCapture log(2, 1);
            ASSERT_EQ(0, db->Update_record(W_CSUM, &settled, false));
            if (*h.update) {
                EXPECT_TRUE(log.Has(std::string("Preparing [") + h.update + "]")) << log.Text();
            }
        }
        EXPECT_FALSE(db->Cache().Contains(r.record_id));
        Second_connection c(Db_file(own.path()));
        const std::string typed = Typed_row_query(c, r.record_id);
        const std::string after_settling = c.Query(typed);
        Sdr full = settled;
        full.changed_field = SDR_ALL_FIELDS;
        ASSERT_EQ(0, db->Update_record(SS_SYNCD, &full, false));
        EXPECT_EQ(after_settling, c.Query(typed));
    }
}

TEST_F(WritesTest, CascadeDeleteWalksBreadthFirstAndCountsEveryRecord) {
    auto db = Opened();
    Sdr root = Rec("/", SS_SYNCD, FT_DIR, 0);
    ASSERT_EQ(0, db->Insert_record(&root));
    Sdr d = Rec("/d", SS_SYNCD, FT_DIR, root.record_id);
    ASSERT_EQ(0, db->Insert_record(&d));
    Sdr e = Rec("/d/e", SS_SYNCD, FT_DIR, d.record_id);
    ASSERT_EQ(0, db->Insert_record(&e));
    Sdr f = Rec("/d/e/f", SS_SYNCD, FT_DIR, e.record_id);
    ASSERT_EQ(0, db->Insert_record(&f));
    Sdr x = Rec("/d/e/f/x", SS_SYNCD, FT_FILE, f.record_id);
    x.c_cont = Sync_content(30, "", 1, 0);
    ASSERT_EQ(0, db->Insert_record(&x));
    Sdr y = Rec("/d/y", SS_SYNCD, FT_FILE, d.record_id);
    ASSERT_EQ(0, db->Insert_record(&y));
    // Cached: a pending child without a row, and a row whose cached record
    // has moved out of /d (its row stays).
    Sdr pending = Rec("/d/e/p", W_CSUM, FT_FILE, e.record_id);
    ASSERT_EQ(0, db->Insert_record(&pending));
    Sdr moved = Rec("/d/m", SS_SYNCD, FT_FILE, d.record_id);
    ASSERT_EQ(0, db->Insert_record(&moved));
    moved.state = W_CSUM;
    moved.f_meta.parentrid = root.record_id;
    moved.changed_field = Sdr_bit(SDR_BIT_STATE) | Sdr_bit(SDR_BIT_F_META_PARENTRID);
    ASSERT_EQ(0, db->Update_record(SS_SYNCD, &moved, false));
    ASSERT_EQ(6u, db->Path_count(SS_SYNCD));
    ASSERT_EQ(2u, db->Path_count(W_CSUM));
    ASSERT_EQ(30u, db->Byte_count(SS_SYNCD));

    Debug_level_scope debug(1);
    LogCapture log(2, 1);
    ASSERT_EQ(0, db->Delete_record_by_rec_id(&d));
    // One queue line per directory: d (e queued), e (f queued), f.
    EXPECT_EQ(3, log.Count("Records pending deletion in the queue: "));
    EXPECT_EQ(2, log.Count("Records pending deletion in the queue: 1"));
    EXPECT_EQ(1, log.Count("Records pending deletion in the queue: 0"));
    EXPECT_EQ(std::to_string(root.record_id) + ";" + std::to_string(moved.record_id) + ";",
              Query("SELECT record_id FROM sync_snapdb_table ORDER BY record_id;"));
    EXPECT_FALSE(db->Cache().Contains(pending.record_id));
    EXPECT_TRUE(db->Cache().Contains(moved.record_id));
    // d, e, f, x and y were synced rows; the pending child leaves W_CSUM.
    EXPECT_EQ(1u, db->Path_count(SS_SYNCD));
    EXPECT_EQ(0u, db->Byte_count(SS_SYNCD));
    EXPECT_EQ(1u, db->Path_count(W_CSUM));  // the moved record
    EXPECT_EQ(0, db->Transaction_depth());
}

TEST_F(WritesTest, ZeroIdDeleteIsRefusedAndChangesNothing) {
    auto db = Opened();
    Sdr r = Rec("/f", SS_SYNCD);
    ASSERT_EQ(0, db->Insert_record(&r));
    Sdr zero;
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, db->Delete_record_by_rec_id(&zero));
    EXPECT_EQ("1;", Query("SELECT count(*) FROM sync_snapdb_table;"));
}

TEST_F(WritesTest, AppendJournalPrunesBelowTheRecordsCommitVersion) {
    auto db = Opened();
    const struct {
        uint64_t record_commit_version;
        uint64_t new_version;
    } appends[] = {{0, 5}, {3, 6}, {6, 7}, {7, 8}};
    for (const auto& a : appends) {
        Sdr r = Rec("/j", SS_SYNCD);
        r.record_id = a.new_version;
        r.commit_version = a.record_commit_version;
        r.p_meta = Sync_meta(FT_FILE, 4, "/peer's");
        ASSERT_EQ(0, db->Append_journal(&r, SMSG_RESP_META, SMSG_FLAG_SYNCD, 11, a.new_version));
    }
    // The last append had commit version 7: every row below 7 went, of any
    // record.
    EXPECT_EQ("7|7;8|8;", Query("SELECT record_id, commit_version FROM sync_snapdb_journal ORDER BY journal_seqno;"));
    Snap_journal journal;
    ASSERT_EQ(0, db->Read_journal(journal));
    ASSERT_EQ(2u, journal.entries.size());
    EXPECT_EQ("/peer's", journal.entries[1].meta_path);
    EXPECT_EQ(11u, journal.entries[1].meta_seq_no);
    EXPECT_EQ(SMSG_FLAG_SYNCD, journal.entries[1].flag);
}

TEST_F(WritesTest, JournalPruneUsesTheCommitVersionIndexAlsoOnOlderFiles) {
    {
        auto db = Opened();
        ASSERT_EQ(0, db->Close());
    }
    // A file written before the index existed.
    Query("DROP INDEX i2journal_cv;");
    ASSERT_EQ("0;", Query("SELECT count(*) FROM sqlite_master WHERE name='i2journal_cv';"));
    auto db = Opened();
    EXPECT_EQ("1;", Query("SELECT count(*) FROM sqlite_master WHERE name='i2journal_cv';"));
    std::string prune = Sqlite3_SSDB::Statement_text(Sqlite3_SSDB::STMT_JOURNAL_PRUNE);
    prune.replace(prune.find('?'), 1, "0");
    const std::string plan = Query("EXPLAIN QUERY PLAN " + prune);
    EXPECT_NE(std::string::npos, plan.find("i2journal_cv")) << plan;
}

TEST_F(WritesTest, FailedCommitsRollBackTheTransactionAndTheCache) {
    auto db = Opened();
    Sdr root = Rec("/", SS_SYNCD, FT_DIR, 0);
    ASSERT_EQ(0, db->Insert_record(&root));
    Sdr d = Rec("/d", SS_SYNCD, FT_DIR, root.record_id);
    ASSERT_EQ(0, db->Insert_record(&d));
    Sdr child = Rec("/d/c", SS_SYNCD, FT_FILE, d.record_id);
    ASSERT_EQ(0, db->Insert_record(&child));
    Sdr pending = Rec("/d/p", W_CSUM, FT_FILE, d.record_id);
    ASSERT_EQ(0, db->Insert_record(&pending));
    const std::string rows = Query("SELECT record_id FROM sync_snapdb_table ORDER BY record_id;");

    Commit_counter commits(db->Connection());
    commits.fail = true;
    EXPECT_EQ(SSDB_DB_ERROR, db->Delete_record_by_rec_id(&d));
    EXPECT_EQ(0, db->Transaction_depth());
    EXPECT_NE(0, sqlite3_get_autocommit(db->Connection()));  // no transaction left open
    EXPECT_EQ(rows, Query("SELECT record_id FROM sync_snapdb_table ORDER BY record_id;"));
    EXPECT_TRUE(db->Cache().Contains(pending.record_id));
    Sdr by_path;  // back in the path index too
    ASSERT_EQ(0, db->Select_record_by_fs_path("/d/p", by_path));
    EXPECT_EQ(pending.record_id, by_path.record_id);
    Sdr_list found;
    ASSERT_EQ(0, db->Select_children_records(d.record_id, found));
    EXPECT_EQ(2u, found.size());  // the row and the restored cached record
    for (Sdr* r : found) db->Release_record(r);
    EXPECT_EQ(3u, db->Path_count(SS_SYNCD));
    EXPECT_EQ(1u, db->Path_count(W_CSUM));

    Sdr j = Rec("/j", SS_SYNCD);
    EXPECT_EQ(SSDB_DB_ERROR, db->Append_journal(&j, SMSG_RESP_META, 0, 0, 1));
    EXPECT_EQ(0, db->Transaction_depth());
    EXPECT_EQ("0;", Query("SELECT count(*) FROM sync_snapdb_journal;"));

    // Once commits work again, so does everything else.
    commits.fail = false;
    EXPECT_EQ(0, db->Delete_record_by_rec_id(&d));
    EXPECT_EQ(std::to_string(root.record_id) + ";", Query("SELECT record_id FROM sync_snapdb_table;"));
}

TEST_F(WritesTest, CommitGroupsNestAndOnlyTheOutermostEndCommits) {
    auto db = Opened();
    Sdr root = Rec("/", SS_SYNCD, FT_DIR, 0);
    ASSERT_EQ(0, db->Insert_record(&root));
    auto insert = [&](const std::string& path) {
        Sdr r = Rec(path, SS_SYNCD, FT_FILE, root.record_id);
        return db->Insert_record(&r);
    };
    const std::string paths = "SELECT c_meta_path FROM sync_snapdb_table ORDER BY record_id;";

    ASSERT_EQ(0, db->Begin_commit_group());
    ASSERT_EQ(0, insert("/a"));
    // A nested group kept, then one rolled back: only its own write goes.
    ASSERT_EQ(0, db->Begin_commit_group());
    ASSERT_EQ(0, insert("/b"));
    ASSERT_EQ(0, db->End_commit_group(true));
    ASSERT_EQ(0, db->Begin_commit_group());
    ASSERT_EQ(0, insert("/c"));
    ASSERT_EQ(0, db->End_commit_group(false));
    // Nothing is committed before the outermost group ends.
    EXPECT_EQ("/;", Query(paths));
    ASSERT_EQ(0, db->End_commit_group(true));
    EXPECT_EQ("/;/a;/b;", Query(paths));
    EXPECT_EQ(0, db->Transaction_depth());

    // An outer group rolled back takes its kept nested group along.
    ASSERT_EQ(0, db->Begin_commit_group());
    ASSERT_EQ(0, db->Begin_commit_group());
    ASSERT_EQ(0, insert("/d"));
    ASSERT_EQ(0, db->End_commit_group(true));
    ASSERT_EQ(0, db->End_commit_group(false));
    EXPECT_EQ("/;/a;/b;", Query(paths));
    EXPECT_EQ(0, db->Transaction_depth());
    EXPECT_NE(0, sqlite3_get_autocommit(db->Connection()));

    // An end without a group is refused; writes commit on their own again.
    EXPECT_EQ(SSDB_DB_ERROR, db->End_commit_group(true));
    ASSERT_EQ(0, insert("/e"));
    EXPECT_EQ("/;/a;/b;/e;", Query(paths));
}

// A look-up by record id from a thread that is not the open group's owner
// is answered by the owner between its items, with what the group wrote so
// far; one still waiting when the group ends is answered after it. The
// answer comes whether the caller still looks for it or has gone to sleep.
TEST_F(WritesTest, OtherThreadsLookUpsAreAnsweredBetweenTheGroupsItems) {
    auto db = Opened();
    Sdr root = Rec("/", SS_SYNCD, FT_DIR, 0);
    ASSERT_EQ(0, db->Insert_record(&root));
    Sdr a = Rec("/a", SS_SYNCD, FT_FILE, root.record_id);
    ASSERT_EQ(0, db->Insert_record(&a));
    using Answer = std::pair<int, std::string>;
    auto look_up = [&db](uint64_t id) {
        return std::async(std::launch::async, [&db, id] {
            Sdr r;
            const int rc = db->Select_record_between_items(id, r);
            return Answer(rc, r.f_meta.path);
        });
    };
    auto wait_until_waiting = [&db](size_t n) {
        while (db->Waiting_reads() != n) std::this_thread::yield();
    };
    // Bounds a failure only: a look-up that is never answered hangs.
    const auto kBound = std::chrono::seconds(60);

    // Without a group: straight through.
    EXPECT_EQ(Answer(0, "/a"), look_up(a.record_id).get());

    const struct {
        std::chrono::microseconds look;
        const char* name;
    } rounds[] = {{std::chrono::microseconds(0), "/b"},
                  {std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::hours(1)), "/c"}};
    std::string rows = "/;/a;";
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.name);
        db->Set_answer_look(round.look);
        ASSERT_EQ(0, db->Begin_commit_group());
        Sdr b = Rec(round.name, SS_SYNCD, FT_FILE, root.record_id);
        ASSERT_EQ(0, db->Insert_record(&b));
        // The owner's own look-up does not wait for anybody.
        Sdr own;
        ASSERT_EQ(0, db->Select_record_between_items(b.record_id, own));
        EXPECT_EQ(round.name, own.f_meta.path);

        auto found = look_up(b.record_id);
        auto missing = look_up(b.record_id + 100);
        wait_until_waiting(2);
        // Only the owner answers.
        std::async(std::launch::async, [&db] { db->Serve_waiting_reads(); }).get();
        EXPECT_EQ(2u, db->Waiting_reads());
        db->Serve_waiting_reads();
        ASSERT_EQ(std::future_status::ready, found.wait_for(kBound));
        ASSERT_EQ(std::future_status::ready, missing.wait_for(kBound));
        EXPECT_EQ(Answer(0, round.name), found.get());  // not committed yet
        EXPECT_EQ(SSDB_NOT_FOUND, missing.get().first);
        EXPECT_EQ(0u, db->Waiting_reads());

        auto late = look_up(a.record_id);
        wait_until_waiting(1);
        ASSERT_EQ(0, db->End_commit_group(true));
        ASSERT_EQ(std::future_status::ready, late.wait_for(kBound));
        EXPECT_EQ(Answer(0, "/a"), late.get());
        EXPECT_EQ(0u, db->Waiting_reads());
        rows += std::string(round.name) + ";";
        EXPECT_EQ(rows, Query("SELECT c_meta_path FROM sync_snapdb_table ORDER BY record_id;"));
    }
}

TEST_F(WritesTest, StopTimeAndCounterTotals) {
    auto db = Opened();
    Second_connection c(D());
    ASSERT_TRUE(c.Exec("UPDATE sync_snapmeta_table SET stop_time=NULL;"));
    ASSERT_EQ(0, db->Update_stop_time());
    EXPECT_EQ("1;", c.Query("SELECT stop_time IS NOT NULL FROM sync_snapmeta_table;"));
    for (uint8_t state : {static_cast<uint8_t>(SS_NIL), static_cast<uint8_t>(SS_HALF_SYNCD),
                          static_cast<uint8_t>(SS_HALF_CONFLICT), static_cast<uint8_t>(SS_SYNCD)}) {
        Sdr r = Rec("/s" + std::to_string(state), state);
        ASSERT_EQ(0, db->Insert_record(&r));
    }
    Snap_counters t;
    ASSERT_EQ(0, db->Read_counters(t));
    EXPECT_EQ(4u, t.all_paths);
    EXPECT_EQ(2u, t.syncd_paths);  // SS_NIL counts with the synced
    EXPECT_EQ(2u, t.pending_paths);
}

}  // namespace
