// Bulk changes on a real file: the mark command's text, which paths a range
// reaches (rows and cached records alike), quotes in paths, path rewrites,
// and directories put into conflict under a directory, counted into
// SS_CONFLICT and undone by a failed transaction.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "store_fixture.h"

namespace {

// Each test opens a database and fills it with two kinds of record: SS_SYNCD ones, which get a row
// at once, and W_CSUM ones, which wait in the write-back cache without a row. A bulk change has to
// reach both, so the tests read rows through SQL and cached records through the selects. The
// insert assigns the record ids, which are kept for the later lookups.
class BulkTest : public Store_fixture {
protected:
    // Rows for every path, synced, children of the root.
    void Rows(std::unique_ptr<Sqlite3_SSDB>& db, std::initializer_list<const char*> paths, int32_t type = FT_FILE) {
        // A failed ASSERT returns from this helper only; the calling test runs on with the ids
        // stored so far.
        for (const char* p : paths) {
            Sdr r = Rec(p, SS_SYNCD, type);
            ASSERT_EQ(0, db->Insert_record(&r));
            ids[p] = r.record_id;
        }
    }
    // Keyed by the path at insertion. A later path rewrite does not change the key.
    std::map<std::string, uint64_t> ids;
};

// Assignments follow the order of the flag list. Flag 4 has no column and adds none, while 5 given
// twice adds two. A subtree becomes a half-open range: '0' is the character after '/', so "/docs/"
// up to "/docs0" holds whatever starts with "/docs/" but not "/docs" itself. The root needs no
// range. In SQLite the unary plus keeps a term from using an index, which leaves the path range
// free to use one.
TEST_F(BulkTest, MarkCommandText) {
    auto db = Opened();
    // The statement embeds the current scan and candidate values, so the expected texts are built
    // from them. A true "not visited" is written as the scan value less one.
    const uint64_t s = db->Scan_value();
    const uint64_t c = db->Candidate_value();
    const struct {
        Mark_flag_list flags;
        std::string path;
        std::string expected;
    } cases[] = {
        {{{3, true}, {1, false}},
         "/docs/",
         "UPDATE sync_snapdb_table SET scn_not_visited = " + std::to_string(s - 1) +
             ", tobe_deleted = 0 WHERE +tobe_deleted = 0 AND f_meta_path >= '/docs/' AND f_meta_path < '/docs0' AND 1 "
             "= callback_cache_filter_check(record_id);"},
        {{{2, true}, {4, true}, {5, true}, {5, false}},
         "/",
         "UPDATE sync_snapdb_table SET scn_required = " + std::to_string(s) +
             ", candidate_in_prog = " + std::to_string(c) +
             ", candidate_in_prog = 0 WHERE tobe_deleted = 0 AND 1 = callback_cache_filter_check(record_id);"},
        {{{1, true}},
         "/it's/",
         "UPDATE sync_snapdb_table SET tobe_deleted = 1 WHERE +tobe_deleted = 0 AND f_meta_path >= '/it''s/' AND "
         "f_meta_path < '/it''s0' AND 1 = callback_cache_filter_check(record_id);"},
    };
    for (const auto& k : cases) {
        std::string out;
        db->Make_mark_flag_cmd(k.flags, k.path, out);
        EXPECT_EQ(k.expected, out);
    }
    // Filled beforehand, so that an output left alone can be told from one that was cleared.
    std::string untouched = "x";
    LogCapture log;
    db->Make_mark_flag_cmd({}, "/", untouched);
    EXPECT_EQ("x", untouched);
    EXPECT_TRUE(log.Has("Empty flag in call to Make_mark_flag_cmd()"));
}

TEST_F(BulkTest, MarkReachesExactlyTheSubtreeInRowsAndCache) {
    auto db = Opened();
    // Neighbours of the range from "/a/" to "/a0": "/a" sorts before it, "/a0" equals the excluded
    // upper end and "/ab" sorts after it.
    Rows(db, {"/a", "/a/b", "/a/b/c", "/ab", "/a0", "/it's/x"});
    Sdr cached_in = Rec("/a/cached", W_CSUM);
    ASSERT_EQ(0, db->Insert_record(&cached_in));
    Sdr cached_out = Rec("/ab/cached", W_CSUM);
    ASSERT_EQ(0, db->Insert_record(&cached_out));

    ASSERT_EQ(0, db->Mark_flag_under({{MARK_TOBE_DELETED, true}}, "/a/"));
    // "/a/cached" is missing here because it has no row; its mark is checked on the cached record
    // below.
    EXPECT_EQ("/a/b;/a/b/c;", Query("SELECT f_meta_path FROM sync_snapdb_table WHERE tobe_deleted=1 ORDER BY 1;"));
    Sdr out;
    ASSERT_EQ(0, db->Select_record(cached_in.record_id, 1, out));
    EXPECT_TRUE(out.tobe_deleted);
    ASSERT_EQ(0, db->Select_record(cached_out.record_id, 1, out));
    EXPECT_FALSE(out.tobe_deleted);

    ASSERT_EQ(0, db->Mark_flag_under({{MARK_SCN_REQUIRED, true}}, "/it's/"));
    // The column holds the scan value at which the flag was set, not 1, so the flag lapses once
    // the scan value advances.
    EXPECT_EQ("/it's/x;", Query("SELECT f_meta_path FROM sync_snapdb_table WHERE scn_required=" +
                                std::to_string(db->Scan_value()) + ";"));

    // The root reaches every live row and every live cached record.
    ASSERT_EQ(0, db->Mark_flag_under({{MARK_CANDIDATE_IN_PROG, true}}, "/"));
    // Six rows less "/a/b" and "/a/b/c", marked to be deleted above, leave four.
    EXPECT_EQ("4;", Query("SELECT count(*) FROM sync_snapdb_table WHERE candidate_in_prog=" +
                          std::to_string(db->Candidate_value()) + ";"));
    ASSERT_EQ(0, db->Select_record(cached_out.record_id, 1, out));
    EXPECT_TRUE(out.candidate_in_prog);
    ASSERT_EQ(0, db->Select_record(cached_in.record_id, 1, out));
    EXPECT_FALSE(out.candidate_in_prog);  // marked to be deleted: not live
}

TEST_F(BulkTest, MarkListsWithoutAColumnAndWithBadNumbers) {
    auto db = Opened();
    Rows(db, {"/a/x"});
    Sdr cached = Rec("/a/c", W_CSUM);
    ASSERT_EQ(0, db->Insert_record(&cached));
    // Taken after the inserts, so that only the mark could move the sum.
    const uint64_t writes = db->Histogram_count(5) + db->Histogram_count(4);
    // Only the deferred checksum: no statement, the cache still marked.
    ASSERT_EQ(0, db->Mark_flag_under({{MARK_DEFERRED_CSUM, true}}, "/a/"));
    EXPECT_EQ(writes, db->Histogram_count(5) + db->Histogram_count(4));
    Sdr out;
    ASSERT_EQ(0, db->Select_record(cached.record_id, 1, out));
    EXPECT_TRUE(out.deferred_csum);
    // A number outside 1 to 5 alone: the statement fails, nothing changes.
    const std::string before = Query("SELECT * FROM sync_snapdb_table;");
    // Unlike the deferred checksum, which also has no column but succeeds, an unknown number on
    // its own is an error.
    EXPECT_EQ(SSDB_DB_ERROR, db->Mark_flag_under({{7, true}}, "/a/"));
    EXPECT_EQ(before, Query("SELECT * FROM sync_snapdb_table;"));
    // Beside a good one it is skipped.
    ASSERT_EQ(0, db->Mark_flag_under({{0, true}, {MARK_TOBE_DELETED, true}}, "/a/"));
    EXPECT_EQ("1;", Column(ids["/a/x"], "tobe_deleted"));
}

TEST_F(BulkTest, ReplacePathsRewritesThePrefixOnly) {
    auto db = Opened();
    Rows(db, {"/a", "/a/x/y", "/ab/x", "/a/it's"});
    Sdr cached = Rec("/a/c", W_CSUM);
    // Gives the record a peer-side path too, so that the rewrite of that side can be checked.
    cached.p_meta = Sync_meta(FT_FILE, 1, "/a/c");
    ASSERT_EQ(0, db->Insert_record(&cached));

    std::string command;
    // Both prefixes get a closing "/" before use. For "/a/x/y", LENGTH('/a/')+1 is 4, SUBSTR
    // yields "x/y" and the result is "/b/x/y". The row of "/a" itself lies outside the range and
    // keeps its path.
    Sqlite3_SSDB::Make_replace_path_cmd("/a", "/b", "f_meta_path", command);
    EXPECT_EQ(
        "UPDATE sync_snapdb_table SET f_meta_path = '/b/' || SUBSTR(f_meta_path, LENGTH('/a/')+1) WHERE "
        "+tobe_deleted = 0 AND f_meta_path >= '/a/' AND f_meta_path < '/a0' AND 1 = "
        "callback_cache_filter_check(record_id);",
        command);

    ASSERT_EQ(0, db->Replace_all_paths("/a", "/b"));
    EXPECT_EQ("/a|/a;/b/x/y|/b/x/y;/ab/x|/ab/x;/b/it's|/b/it's;",
              Query("SELECT c_meta_path, f_meta_path FROM sync_snapdb_table ORDER BY record_id;"));
    Sdr out;
    // The cached record is found under its new path and no longer under the old one, so the
    // cache's path index has to follow the rewrite.
    ASSERT_EQ(0, db->Select_record_by_fs_path("/b/c", out));
    EXPECT_EQ("/b/c", out.c_meta.path);
    EXPECT_EQ("/b/c", out.p_meta.path);
    EXPECT_EQ(SSDB_NOT_FOUND, db->Select_record_by_fs_path("/a/c", out));

    // The file-system side only, and a trailing "/" given by the caller.
    ASSERT_EQ(0, db->Replace_fs_paths("/b/", "/c/"));
    // The id is still looked up by the path the row was inserted with.
    EXPECT_EQ("/b/x/y|/c/x/y;", Column(ids["/a/x/y"], "c_meta_path, f_meta_path"));
    ASSERT_EQ(0, db->Select_record_by_fs_path("/c/c", out));
    EXPECT_EQ("/b/c", out.c_meta.path);
}

// The root is put into conflict along with the directories below it, whereas "/a" is left out of
// its own set. The file "/a/f" is never touched.
TEST_F(BulkTest, ChildDirectoriesGoIntoConflict) {
    const struct {
        const char* dir;
        std::vector<std::string> in_conflict;
    } cases[] = {
        {"/", {"/", "/a", "/a/d", "/a/d/e", "/ab"}},
        {"/a", {"/a/d", "/a/d/e"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        // Each case needs its own database, because the conflicts of the one before would change
        // the counts.
        TempDir fresh("snap_bulk");
        ASSERT_EQ(0, mkdir((fresh.path() + "/priv").c_str(), 0700));
        auto db = Make_db(fresh.path(), &handler);
        ASSERT_EQ(0, db->Open());
        ASSERT_EQ(0, db->Cleanup_db());
        std::map<std::string, uint64_t> id;
        for (const char* p : {"/", "/a", "/a/d", "/ab"}) {
            Sdr r = Rec(p, SS_SYNCD, FT_DIR);
            ASSERT_EQ(0, db->Insert_record(&r));
            id[p] = r.record_id;
        }
        Sdr file = Rec("/a/f", SS_SYNCD, FT_FILE);
        ASSERT_EQ(0, db->Insert_record(&file));
        Sdr cached = Rec("/a/d/e", W_CSUM, FT_DIR);  // no row yet
        ASSERT_EQ(0, db->Insert_record(&cached));
        id["/a/d/e"] = cached.record_id;

        Sdr owner;
        ASSERT_EQ(0, db->Select_record(id[c.dir], 1, owner));
        // No field is flagged as changed; the conflict marking comes from the last argument of the
        // update.
        owner.changed_field = 0;
        ASSERT_EQ(0, db->Update_record(SS_SYNCD, &owner, true));
        std::string expected;
        for (const auto& p : c.in_conflict) expected += p + ";";
        // A separate connection sees committed data only, so this also shows that the transaction
        // has ended.
        Second_connection other(Db_file(fresh.path()));
        EXPECT_EQ(expected, other.Query("SELECT c_meta_path FROM sync_snapdb_table WHERE state=21 ORDER BY 1;"));
        EXPECT_FALSE(db->Cache().Contains(cached.record_id));  // written and evicted at commit
        const uint64_t moved = c.in_conflict.size();
        EXPECT_EQ(moved, db->Path_count(SS_CONFLICT));
        // Five records start as synced. For "/", five move and four of them were synced, leaving
        // 1, the file; for "/a", two move and one was synced, leaving 4.
        EXPECT_EQ(5 - (moved - 1), db->Path_count(SS_SYNCD));  // the cached record came from W_CSUM
        EXPECT_EQ(0u, db->Path_count(W_CSUM));
    }
}

// The cached state changes in memory before its row is written, so a database rollback alone would
// not restore it. The state and both path counts have to return to their old values.
TEST_F(BulkTest, FailedConflictMarkRestoresTheCachedStates) {
    auto db = Opened();
    Sdr dir_a = Rec("/a", SS_SYNCD, FT_DIR);
    ASSERT_EQ(0, db->Insert_record(&dir_a));
    Sdr cached = Rec("/a/d", W_CSUM, FT_DIR);
    ASSERT_EQ(0, db->Insert_record(&cached));
    // The cached record's row write fails inside the transaction.
    {
        Second_connection c(D());
        // The WHEN clause limits the refusal to the new row of "/a/d"; the update of "/a" itself
        // is not affected.
        ASSERT_TRUE(
            c.Exec("CREATE TRIGGER refuse BEFORE INSERT ON sync_snapdb_table WHEN NEW.c_meta_path = '/a/d' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    dir_a.changed_field = 0;
    EXPECT_EQ(SSDB_DB_ERROR, db->Update_record(SS_SYNCD, &dir_a, true));
    // The failure must not leave a transaction open, or later writes would join it.
    EXPECT_EQ(0, db->Transaction_depth());
    Sdr out;
    ASSERT_EQ(0, db->Select_record(cached.record_id, 1, out));
    EXPECT_EQ(W_CSUM, out.state);
    EXPECT_EQ(1u, db->Path_count(W_CSUM));
    EXPECT_EQ(0u, db->Path_count(SS_CONFLICT));

    // A valid record id and in_db leave the empty path as the reason for the failure.
    Sdr pathless;
    pathless.record_id = dir_a.record_id;
    pathless.state = SS_SYNCD;
    pathless.in_db = true;
    LogCapture log;
    EXPECT_EQ(SSDB_DB_ERROR, db->Update_record(SS_SYNCD, &pathless, true));
    EXPECT_TRUE(log.Has("Trying to mark children of an empty path as in conflict"));
    // Called directly, the marking returns its own error code; through Update_record the same
    // failure appears as SSDB_DB_ERROR.
    EXPECT_EQ(SYNC_ERR_UNSUPPORTED, db->Set_child_dirs_conflict(pathless));
}

}  // namespace
