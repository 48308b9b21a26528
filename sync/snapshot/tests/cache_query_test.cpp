// The write-back cache and the record queries on a real file: a transient
// record shadows its row in every lookup until it settles, the cache's
// indexes follow node-id and path changes, the two selectors, which selects
// see records marked to be deleted, the page size of the not-visited select,
// the flag selects, the child lookups as records move between folders, one
// write that refiles a record under a new peer id and folder, a nested
// rollback's reach, the record id of a folder by path as the folder
// changes, the folder found by peer record id or record id as the rows and
// the cache change, and the result handlers' checks.
#include <gtest/gtest.h>

#include <functional>

#include "LogCapture.h"
#include "commit_group_scope.h"
#include "store_fixture.h"

namespace {

class CacheQueryTest : public Store_fixture {
protected:
    // The record id found for a peer record id (negative: the error).
    static int64_t Id_by_peer(Sqlite3_SSDB& db, uint64_t peer_rid) {
        Sdr out;
        const int rc = db.Select_record(peer_rid, 0, out);
        return rc == 0 ? static_cast<int64_t>(out.record_id) : -static_cast<int64_t>(rc);
    }
    // Two settled folders, "/a" and "/b", under a settled root.
    static void Insert_folders(Sqlite3_SSDB& db, Sdr& a, Sdr& b) {
        Sdr root = Rec("/", SS_SYNCD, FT_DIR, 0);
        ASSERT_EQ(0, db.Insert_record(&root));
        a = Rec("/a", SS_SYNCD, FT_DIR, root.record_id);
        ASSERT_EQ(0, db.Insert_record(&a));
        b = Rec("/b", SS_SYNCD, FT_DIR, root.record_id);
        ASSERT_EQ(0, db.Insert_record(&b));
    }
};

// The journal passes read a record's versions alone: what they read is what
// the whole record says, wherever the record comes from.
TEST_F(CacheQueryTest, VersionsAreTheWholeRecordsWhereverItIsFound) {
    auto db = Opened();
    Sdr row = Rec("/row", SS_SYNCD, FT_FILE, 1, 7);
    row.commit_version = 11;
    row.peer_commit_version = 12;
    ASSERT_EQ(0, db->Insert_record(&row));
    Sdr cached = Rec("/cached", SS_SYNCD, FT_FILE, 1, 8);
    ASSERT_EQ(0, db->Insert_record(&cached));
    // Held by the write-back cache, newer than its row.
    cached.state = W_CSUM;
    cached.commit_version = 21;
    cached.peer_commit_version = 22;
    cached.changed_field =
        Sdr_bit(SDR_BIT_STATE) | Sdr_bit(SDR_BIT_COMMIT_VERSION) | Sdr_bit(SDR_BIT_PEER_COMMIT_VERSION);
    ASSERT_EQ(0, db->Update_record(SS_SYNCD, &cached, false));
    ASSERT_TRUE(db->Cache().Contains(cached.record_id));

    const struct {
        const char* what;
        uint64_t id;
    } cases[] = {{"a row", row.record_id},
                 {"the row just read", row.record_id},
                 {"a cached record", cached.record_id},
                 {"a missing id", cached.record_id + 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Versions first: the whole read that follows is remembered, and
        // the next case finds the row there.
        Sdr_versions versions;
        const int rc = db->Select_record_versions(c.id, versions);
        Sdr whole;
        ASSERT_EQ(db->Select_record(c.id, 1, whole), rc);
        if (rc != 0) continue;
        EXPECT_EQ(whole.record_id, versions.record_id);
        EXPECT_EQ(whole.state, versions.state);
        EXPECT_EQ(whole.commit_version, versions.commit_version);
        EXPECT_EQ(whole.peer_commit_version, versions.peer_commit_version);
    }
    Sdr_versions versions;
    ASSERT_EQ(0, db->Select_record_versions(cached.record_id, versions));
    EXPECT_EQ(W_CSUM, versions.state);
    EXPECT_EQ(22u, versions.peer_commit_version);
    EXPECT_EQ(SSDB_NOT_FOUND, db->Select_record_versions(cached.record_id + 100, versions));
}

// A scan reads a file's record by path for the fields it compares and
// writes: they are the whole record's, wherever the record is found, and the
// visited mark written through them leaves the row as a whole record's write
// leaves it.
TEST_F(CacheQueryTest, ScanFieldsAreTheWholeRecordsAndWriteTheSameRow) {
    auto db = Opened();
    // Every field set apart from its default, in two rows alike but for the path.
    auto filled = [](const std::string& path) {
        Sdr r = Rec(path, SS_CONFLICT, FT_FILE, 5, 7);
        r.c_meta.attrs = "33188";
        r.f_meta.attrs = "33261";
        r.c_cont = Sync_content(11, "c-sum", 12, 13);
        r.p_cont = Sync_content(21, "p-sum", 22, 23);
        r.f_cont = Sync_content(31, "f-sum", 32, 33);
        r.pp_cont = Sync_content(41, "pp-sum", 42, 43);
        r.f_meta.uid = 51;
        r.f_meta.gid = 52;
        r.f_meta.mtime = 53;
        r.f_meta.atime = 54;
        r.f_meta.ctime = 55;
        r.c_meta.uid = 61;
        r.commit_version = 71;
        r.peer_commit_version = 72;
        r.meta_lastreq_no = 73;
        r.message = "kept";
        r.peer_nodeid = 74;
        return r;
    };
    Sdr a = filled("/a");
    Sdr b = filled("/b");
    ASSERT_EQ(0, db->Insert_record(&a));
    ASSERT_EQ(0, db->Insert_record(&b));
    Sdr cached = filled("/cached");
    ASSERT_EQ(0, db->Insert_record(&cached));
    cached.state = W_CSUM;
    cached.changed_field = Sdr_bit(SDR_BIT_STATE);
    ASSERT_EQ(0, db->Update_record(SS_CONFLICT, &cached, false));
    ASSERT_TRUE(db->Cache().Contains(cached.record_id));
    Sdr gone = filled("/gone");
    gone.tobe_deleted = true;
    ASSERT_EQ(0, db->Insert_record(&gone));
    // A new scan: every row not visited yet.
    ASSERT_EQ(0, db->Store_scan_value());

    for (const char* path : {"/a", "/cached", "/gone", "/missing"}) {
        SCOPED_TRACE(path);
        Sdr scan, whole;
        const int rc = db->Select_scan_fields_by_fs_path(path, scan);
        ASSERT_EQ(db->Select_record_by_fs_path(path, whole), rc);
        if (rc != 0) continue;
        EXPECT_EQ(whole.record_id, scan.record_id);
        EXPECT_EQ(whole.nodeid, scan.nodeid);
        EXPECT_EQ(whole.peer_rid, scan.peer_rid);
        EXPECT_EQ(whole.state, scan.state);
        EXPECT_EQ(whole.c_meta.type, scan.c_meta.type);
        EXPECT_EQ(whole.f_meta.type, scan.f_meta.type);
        EXPECT_EQ(whole.f_meta.parentrid, scan.f_meta.parentrid);
        EXPECT_EQ(whole.f_meta.path, scan.f_meta.path);
        EXPECT_EQ(whole.f_meta.attrs, scan.f_meta.attrs);
        EXPECT_EQ(whole.f_meta.Mode(), scan.f_meta.Mode());
        for (auto part : {&Sdr::c_cont, &Sdr::p_cont, &Sdr::f_cont}) {
            EXPECT_EQ((whole.*part).size, (scan.*part).size);
            EXPECT_EQ((whole.*part).mtime, (scan.*part).mtime);
        }
        EXPECT_EQ(Sdr_counting_type(whole), Sdr_counting_type(scan));
        EXPECT_EQ(Sdr_counting_size(whole), Sdr_counting_size(scan));
        EXPECT_EQ(whole.f_meta.uid, scan.f_meta.uid);
        EXPECT_EQ(whole.f_meta.gid, scan.f_meta.gid);
        EXPECT_EQ(whole.f_meta.mtime, scan.f_meta.mtime);
        EXPECT_EQ(whole.f_meta.atime, scan.f_meta.atime);
        EXPECT_EQ(whole.f_meta.ctime, scan.f_meta.ctime);
        EXPECT_EQ(whole.tobe_deleted, scan.tobe_deleted);
        EXPECT_EQ(whole.scn_not_visited, scan.scn_not_visited);
        EXPECT_EQ(whole.candidate_in_prog, scan.candidate_in_prog);
        EXPECT_EQ(whole.commit_version, scan.commit_version);
        EXPECT_EQ(whole.peer_commit_version, scan.peer_commit_version);
        EXPECT_EQ(whole.in_db, scan.in_db);
    }

    // The scan's visited mark and candidate flag, through the scan fields of
    // "/a" and through the whole record of "/b".
    Sdr through_fields, through_whole;
    ASSERT_EQ(0, db->Select_scan_fields_by_fs_path("/a", through_fields));
    ASSERT_EQ(0, db->Select_record_by_fs_path("/b", through_whole));
    ASSERT_TRUE(through_fields.scn_not_visited);
    Snap_counters before, after;
    ASSERT_EQ(0, db->Read_counters(before));
    for (Sdr* r : {&through_fields, &through_whole}) {
        r->counted_state = r->state;
        r->counted_type = Sdr_counting_type(*r);
        r->counted_size = Sdr_counting_size(*r);
        r->Set_flag(SDR_FLAG_SCN_NOT_VISITED, false);
        r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, true);
        Sdr_set_commit_version(*r, 81);
        ASSERT_EQ(0, db->Update_record(r->state, r, false));
    }
    ASSERT_EQ(0, db->Read_counters(after));
    EXPECT_EQ(before.all_paths, after.all_paths);
    EXPECT_EQ(before.all_bytes, after.all_bytes);
    const std::string columns = "SELECT * FROM sync_snapdb_table WHERE record_id=";
    std::string row_a = Query(columns + std::to_string(a.record_id) + ";");
    std::string row_b = Query(columns + std::to_string(b.record_id) + ";");
    // Alike but for the record id and the paths.
    for (std::string* row : {&row_a, &row_b}) row->erase(0, row->find('|'));
    auto unpathed = [](std::string row, const std::string& path) {
        for (size_t at; (at = row.find("|" + path + "|")) != std::string::npos;)
            row.replace(at, path.size() + 2, "|P|");
        return row;
    };
    EXPECT_EQ(unpathed(row_b, "/b"), unpathed(row_a, "/a"));
    EXPECT_NE(std::string::npos, row_a.find("|81|")) << row_a;
    EXPECT_NE(std::string::npos, row_a.find("|kept|")) << row_a;
}

TEST_F(CacheQueryTest, TransientRecordShadowsItsRowUntilItSettles) {
    auto db = Opened();
    Sdr r = Rec("/f", SS_SYNCD, FT_FILE, 1, 7);
    r.message = "row";
    ASSERT_EQ(0, db->Insert_record(&r));

    r.state = W_CSUM;
    r.message = "cached";
    r.changed_field = Sdr_bit(SDR_BIT_STATE) | Sdr_bit(SDR_BIT_MESSAGE);
    ASSERT_EQ(0, db->Update_record(SS_SYNCD, &r, false));
    EXPECT_EQ("19|row;", Column(r.record_id, "state, message"));
    const struct {
        const char* what;
        std::function<int(Sdr&)> select;
    } lookups[] = {
        {"node id", [&](Sdr& out) { return db->Select_record(7, out, 1); }},
        {"path", [&](Sdr& out) { return db->Select_record_by_fs_path("/f", out); }},
        {"record id", [&](Sdr& out) { return db->Select_record(r.record_id, 1, out); }},
        {"peer record id", [&](Sdr& out) { return db->Select_record(1000, 0, out); }},
    };
    for (const auto& l : lookups) {
        SCOPED_TRACE(l.what);
        Sdr out;
        ASSERT_EQ(0, l.select(out));
        EXPECT_EQ("cached", out.message);
        EXPECT_EQ(W_CSUM, out.state);
        EXPECT_FALSE(out.cache_mark.cached);  // a copy is the caller's
    }
    uint64_t id = 0;
    ASSERT_EQ(0, db->Select_record_ids(7, id, 1));
    EXPECT_EQ(r.record_id, id);

    r.state = SS_SYNCD;
    r.message = "settled";
    ASSERT_EQ(0, db->Update_record(W_CSUM, &r, false));
    EXPECT_FALSE(db->Cache().Contains(r.record_id));
    EXPECT_EQ("19|settled;", Column(r.record_id, "state, message"));
    Sdr out;
    ASSERT_EQ(0, db->Select_record(7, out, 1));
    EXPECT_EQ("settled", out.message);
    EXPECT_TRUE(out.in_db);
}

TEST_F(CacheQueryTest, CacheIndexesFollowNodeIdAndPathChanges) {
    auto db = Opened();
    Sdr r = Rec("/old", W_CSUM, FT_FILE, 1, 7);
    ASSERT_EQ(0, db->Insert_record(&r));
    r.nodeid = 8;
    r.f_meta.path = "/new";
    r.changed_field = Sdr_bit(SDR_BIT_NODEID) | Sdr_bit(SDR_BIT_F_META_PATH);
    ASSERT_EQ(0, db->Update_record(W_CSUM, &r, false));
    Sdr out;
    EXPECT_EQ(SSDB_NOT_FOUND, db->Select_record(7, out, 1));
    EXPECT_EQ(SSDB_NOT_FOUND, db->Select_record_by_fs_path("/old", out));
    ASSERT_EQ(0, db->Select_record(8, out, 1));
    EXPECT_EQ(r.record_id, out.record_id);
    uint64_t id = 0;
    ASSERT_EQ(0, db->Select_record_id_by_fs_path("/new", id));
    EXPECT_EQ(r.record_id, id);
    ASSERT_EQ(0, db->Select_node_id_by_fs_path("/new", id));
    EXPECT_EQ(8u, id);
}

// A peer record id reaches the cached record through a copy written back,
// through the cached object itself changed by a caller and written back, and
// not after it settled into its row; two records of one peer id stay an
// error.
TEST_F(CacheQueryTest, PeerRecordIdLookupFollowsEveryChangeOfTheId) {
    auto db = Opened();
    Sdr parent = Rec("/", SS_SYNCD, FT_DIR, 0);
    parent.peer_rid = 1;
    ASSERT_EQ(0, db->Insert_record(&parent));
    Sdr r = Rec("/f", W_CSUM, FT_FILE, parent.record_id, 7);
    ASSERT_EQ(0, db->Insert_record(&r));
    auto found = [&](uint64_t peer_rid) { return Id_by_peer(*db, peer_rid); };
    const int64_t id = static_cast<int64_t>(r.record_id);
    EXPECT_EQ(id, found(1000));

    r.Set_peer_rid(2000);
    ASSERT_EQ(0, db->Update_record(W_CSUM, &r, false));
    EXPECT_EQ(-SSDB_NOT_FOUND, found(1000));
    EXPECT_EQ(id, found(2000));

    Sdr_list list;
    ASSERT_EQ(0, db->Select_children_records(parent.record_id, list));
    ASSERT_EQ(1u, list.size());
    ASSERT_TRUE(list.front()->cache_mark.cached);  // the cache's own object
    list.front()->Set_peer_rid(3000);
    ASSERT_EQ(0, db->Update_record(W_CSUM, list.front(), false));
    for (Sdr* x : list) db->Release_record(x);
    EXPECT_EQ(-SSDB_NOT_FOUND, found(2000));
    EXPECT_EQ(id, found(3000));

    Sdr twin = Rec("/g", W_CSUM, FT_FILE, parent.record_id, 8);
    twin.peer_rid = 3000;
    ASSERT_EQ(0, db->Insert_record(&twin));
    {
        LogCapture log;
        EXPECT_EQ(-SSDB_DB_ERROR, found(3000));
        EXPECT_TRUE(log.Has("Too many matches, 2"));
    }
    ASSERT_EQ(0, db->Delete_record(twin));

    Sdr settled;
    ASSERT_EQ(0, db->Select_record(r.record_id, 1, settled));
    settled.state = SS_SYNCD;
    ASSERT_EQ(0, db->Update_record(W_CSUM, &settled, false));
    EXPECT_FALSE(db->Cache().Contains(r.record_id));
    EXPECT_EQ(id, found(3000));  // now from its row
    EXPECT_EQ("3000;", Column(r.record_id, "peer_rid"));
}

TEST_F(CacheQueryTest, SelectorsDecideBetweenTwoLiveRecordsOfOneNodeId) {
    auto db = Opened();
    Sdr first = Rec("/a", SS_SYNCD, FT_FILE, 1, 7);
    ASSERT_EQ(0, db->Insert_record(&first));
    Sdr second = Rec("/b", W_CSUM, FT_FILE, 1, 7);
    ASSERT_EQ(0, db->Insert_record(&second));
    Sdr out;
    uint64_t id = 0;
    {
        LogCapture log;
        EXPECT_EQ(SSDB_DB_ERROR, db->Select_record(7, out, 1));
        EXPECT_EQ(SSDB_DB_ERROR, db->Select_record_ids(7, id, 1));
        EXPECT_TRUE(log.Has("Select_record(by node id), Too many matches, 2"));
        EXPECT_TRUE(log.Has("Select_record_ids(by node id), Too many matches, 2"));
        EXPECT_EQ(2, log.Count("Record 0 is "));
    }
    EXPECT_EQ(0u, out.record_id);  // untouched on failure
    ASSERT_EQ(0, db->Select_record(7, out, 2));
    EXPECT_EQ(second.record_id, out.record_id);
    ASSERT_EQ(0, db->Select_record_ids(7, id, 2));
    EXPECT_EQ(second.record_id, id);
}

TEST_F(CacheQueryTest, RecordsMarkedToBeDeletedAreSeenOnlyByTheirIds) {
    auto db = Opened();
    Sdr parent = Rec("/", SS_SYNCD, FT_DIR, 0);
    ASSERT_EQ(0, db->Insert_record(&parent));
    Sdr r = Rec("/t", SS_SYNCD, FT_DIR, parent.record_id, 9);
    r.peer_nodeid = 8;
    r.peer_rid = 5;
    r.c_cont.checksum = "abc";
    r.tobe_deleted = true;
    r.scn_required = true;
    r.scn_not_visited = true;
    ASSERT_EQ(0, db->Insert_record(&r));
    Sdr out;
    uint64_t id = 0;
    std::string path;
    Sdr_list list;
    Text_list names;
    auto release = [&] {
        for (Sdr* x : list) db->Release_record(x);
        list.clear();
    };
    const struct {
        const char* what;
        std::function<int()> select;
        int expected;
    } cases[] = {
        // Before the child-name lookup, which marks the children visited.
        {"by flag", [&] { return db->Select_records(MARK_SCN_REQUIRED, list); }, SSDB_NOT_FOUND},
        {"not visited", [&] { return db->Select_records(list); }, SSDB_NOT_FOUND},
        {"by record id", [&] { return db->Select_record(r.record_id, 1, out); }, 0},
        {"by peer record id", [&] { return db->Select_record(5, 0, out); }, 0},
        {"by peer node id",
         [&] { return db->Select_records_by_peer_node_id(8, list) == 0 && list.size() == 1 ? 0 : 1; }, 0},
        {"as a child", [&] { return db->Select_children_records(parent.record_id, list); }, 0},
        {"as a child name",
         [&] { return db->Select_child_names(parent.record_id, names) == 0 && names.size() == 1 ? 0 : 1; }, 0},
        {"by checksum", [&] { return db->Select_current_path_by_cksum("abc", path); }, 0},
        {"by node id", [&] { return db->Select_record(9, out, 1); }, SSDB_NOT_FOUND},
        {"record ids by node id", [&] { return db->Select_record_ids(9, id, 1); }, SSDB_NOT_FOUND},
        {"by path", [&] { return db->Select_record_by_fs_path("/t", out); }, SSDB_NOT_FOUND},
        {"record id by path", [&] { return db->Select_record_id_by_fs_path("/t", id); }, SSDB_NOT_FOUND},
        {"node id by path", [&] { return db->Select_node_id_by_fs_path("/t", id); }, SSDB_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.select());
        release();
    }
    EXPECT_EQ("/t", path);
}

TEST_F(CacheQueryTest, NotVisitedSelectPagesTheRowsButNotTheCache) {
    { Opened(); }
    {
        Second_connection c(D());
        ASSERT_TRUE(c.Exec("BEGIN;"));
        for (int i = 1; i <= 25000; ++i)
            ASSERT_TRUE(
                c.Exec("INSERT INTO sync_snapdb_table (record_id, state, tobe_deleted, scn_not_visited, "
                       "f_meta_parentrid, f_meta_path) VALUES (" +
                       std::to_string(i) + ", 19, 0, 0, 1, '/r" + std::to_string(i) + "');"));
        ASSERT_TRUE(c.Exec("UPDATE sync_snapmeta_table SET max_recid=25000; COMMIT;"));
    }
    auto db = Opened();
    for (int i = 0; i < 3; ++i) {
        Sdr r = Rec("/c" + std::to_string(i), W_CSUM);
        r.scn_not_visited = true;
        ASSERT_EQ(0, db->Insert_record(&r));
    }
    Sdr_list list;
    ASSERT_EQ(0, db->Select_records(list));
    EXPECT_EQ(10003u, list.size());
    size_t cached = 0;
    for (Sdr* r : list) {
        cached += r->cache_mark.cached ? 1 : 0;
        db->Release_record(r);
    }
    EXPECT_EQ(3u, cached);

    // A child-name lookup marks the children visited; after the scan value
    // advances everything is not visited again.
    Text_list names;
    ASSERT_EQ(0, db->Select_child_names(1, names));
    EXPECT_TRUE(names.empty());  // no child directories
    list.clear();
    EXPECT_EQ(SSDB_NOT_FOUND, db->Select_records(list));
    ASSERT_EQ(0, db->Store_scan_value());
    ASSERT_EQ(0, db->Select_records(list));
    EXPECT_EQ(10003u, list.size());
    for (Sdr* r : list) db->Release_record(r);
}

TEST_F(CacheQueryTest, FlagSelects) {
    auto db = Opened();
    Sdr row = Rec("/row", SS_SYNCD);
    row.scn_required = true;
    ASSERT_EQ(0, db->Insert_record(&row));
    Sdr cached = Rec("/cached", W_CSUM);
    cached.scn_required = true;
    cached.deferred_csum = true;
    ASSERT_EQ(0, db->Insert_record(&cached));
    Sdr_list list;
    ASSERT_EQ(0, db->Select_records(MARK_SCN_REQUIRED, list));
    EXPECT_EQ(2u, list.size());
    for (Sdr* r : list) db->Release_record(r);
    list.clear();
    // The deferred checksum has no column: the cache answers alone.
    const uint64_t finds = db->Histogram_count(1);
    ASSERT_EQ(0, db->Select_records(MARK_DEFERRED_CSUM, list));
    EXPECT_EQ(finds, db->Histogram_count(1));
    ASSERT_EQ(1u, list.size());
    EXPECT_TRUE(list.front()->cache_mark.cached);
    list.clear();
    for (int flag : {int{MARK_TOBE_DELETED}, int{MARK_SCN_NOT_VISITED}, 0, 6}) {
        SCOPED_TRACE(flag);
        EXPECT_EQ(SSDB_DB_ERROR, db->Select_records(flag, list));
        EXPECT_TRUE(list.empty());
    }
}

// The child lookups find cached records through their parents: a record
// moved to another folder by a copy written back, or by the cached object
// itself changed and written back, is a child of its new folder only, on
// each side; a tree deleted from its top takes the cached records below it.
TEST_F(CacheQueryTest, ChildLookupsFollowEveryMoveBetweenFolders) {
    auto db = Opened();
    Sdr a, b;
    ASSERT_NO_FATAL_FAILURE(Insert_folders(*db, a, b));
    Sdr dir = Rec("/a/d", W_CSUM, FT_DIR, a.record_id);
    ASSERT_EQ(0, db->Insert_record(&dir));
    Sdr file = Rec("/a/f", W_CSUM, FT_FILE, a.record_id);
    ASSERT_EQ(0, db->Insert_record(&file));
    Sdr below = Rec("/a/d/g", W_CSUM, FT_FILE, dir.record_id);
    ASSERT_EQ(0, db->Insert_record(&below));
    // Each folder's children as "f: record ids | c: child folder names".
    auto children = [&](uint64_t parent) {
        std::string text = "f:";
        Sdr_list list;
        const int rc = db->Select_children_records(parent, list);
        EXPECT_TRUE(rc == 0 || rc == SSDB_NOT_FOUND);
        for (Sdr* r : list) {
            text += " " + std::to_string(r->record_id);
            db->Release_record(r);
        }
        Text_list names;
        EXPECT_EQ(0, db->Select_child_names(parent, names));
        text += " | c:";
        for (const auto& n : names) text += " " + n;
        return text;
    };
    const std::string d = std::to_string(dir.record_id);
    const std::string f = std::to_string(file.record_id);
    EXPECT_EQ("f: " + d + " " + f + " | c: /a/d", children(a.record_id));
    EXPECT_EQ("f: | c:", children(b.record_id));

    // The folder moves on the file-system side only, by a copy.
    dir.f_meta = Sync_meta(FT_DIR, b.record_id, "/b/d");
    dir.changed_field = Sdr_bit(SDR_BIT_F_META_PATH);
    ASSERT_EQ(0, db->Update_record(W_CSUM, &dir, false));
    EXPECT_EQ("f: " + f + " | c: /a/d", children(a.record_id));
    EXPECT_EQ("f: " + d + " | c:", children(b.record_id));

    // Its current side follows through the cached object itself.
    Sdr_list list;
    ASSERT_EQ(0, db->Select_children_records(b.record_id, list));
    ASSERT_EQ(1u, list.size());
    ASSERT_TRUE(list.front()->cache_mark.cached);
    list.front()->c_meta = Sync_meta(FT_DIR, b.record_id, "/b/d");
    ASSERT_EQ(0, db->Update_record(W_CSUM, list.front(), false));
    db->Release_record(list.front());
    EXPECT_EQ("f: " + f + " | c:", children(a.record_id));
    EXPECT_EQ("f: " + d + " | c: /b/d", children(b.record_id));

    // Deleting /b takes the moved folder and the file below it.
    ASSERT_EQ(0, db->Delete_record_by_rec_id(&b));
    for (uint64_t id : {b.record_id, dir.record_id, below.record_id}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(db->Cache().Contains(id));
        Sdr out;
        EXPECT_EQ(SSDB_NOT_FOUND, db->Select_record(id, 1, out));
    }
    EXPECT_TRUE(db->Cache().Contains(file.record_id));
    EXPECT_EQ("f: | c:", children(dir.record_id));
}

TEST_F(CacheQueryTest, OneWriteThatChangesThePeerIdAndTheFolderRefilesBoth) {
    auto db = Opened();
    Sdr a, b;
    ASSERT_NO_FATAL_FAILURE(Insert_folders(*db, a, b));
    Sdr r = Rec("/a/f", W_CSUM, FT_FILE, a.record_id, 7);
    r.peer_rid = 5000;
    ASSERT_EQ(0, db->Insert_record(&r));
    auto by_peer = [&](uint64_t peer_rid) { return Id_by_peer(*db, peer_rid); };
    // The record ids of a folder's children.
    auto children = [&](uint64_t parent) {
        std::string text;
        Sdr_list list;
        const int rc = db->Select_children_records(parent, list);
        EXPECT_TRUE(rc == 0 || rc == SSDB_NOT_FOUND);
        for (Sdr* x : list) {
            text += std::to_string(x->record_id) + ";";
            db->Release_record(x);
        }
        return text;
    };
    const int64_t id = static_cast<int64_t>(r.record_id);
    const std::string listed = std::to_string(r.record_id) + ";";
    EXPECT_EQ(id, by_peer(5000));
    EXPECT_EQ(listed, children(a.record_id));

    // The peer id and both sides' folder change in one write; the peer's
    // node id keeps its value.
    r.Set_peer_rid(6000);
    r.Set_parent_rids(b.record_id);
    r.Set_f_meta(Sync_meta(FT_FILE, b.record_id, "/b/f"));
    ASSERT_EQ(0, db->Update_record(W_CSUM, &r, false));
    EXPECT_EQ(-SSDB_NOT_FOUND, by_peer(5000));
    EXPECT_EQ(id, by_peer(6000));
    EXPECT_EQ("", children(a.record_id));
    EXPECT_EQ(listed, children(b.record_id));

    // Settled, the record leaves the cache and every index: its row answers,
    // and a new record under the old peer id is the only one found by it.
    r.Set_state(SS_SYNCD);
    ASSERT_EQ(0, db->Update_record(W_CSUM, &r, false));
    EXPECT_FALSE(db->Cache().Contains(r.record_id));
    EXPECT_EQ(id, by_peer(6000));
    EXPECT_EQ(listed, children(b.record_id));
    Sdr other = Rec("/a/g", W_CSUM, FT_FILE, a.record_id, 8);
    other.peer_rid = 5000;
    ASSERT_EQ(0, db->Insert_record(&other));
    EXPECT_EQ(static_cast<int64_t>(other.record_id), by_peer(5000));
    EXPECT_EQ(std::to_string(other.record_id) + ";", children(a.record_id));
}

TEST_F(CacheQueryTest, CachedRecordsHandedOutSurviveTheirRelease) {
    auto db = Opened();
    Sdr parent = Rec("/", SS_SYNCD, FT_DIR, 0);
    ASSERT_EQ(0, db->Insert_record(&parent));
    Sdr child = Rec("/c", W_CSUM, FT_DIR, parent.record_id);
    ASSERT_EQ(0, db->Insert_record(&child));
    Sdr_list list;
    ASSERT_EQ(0, db->Select_children_records(parent.record_id, list));
    ASSERT_EQ(1u, list.size());
    Sdr* handed = list.front();
    handed->state = SS_CONFLICT;  // what a conflict mark does inside a transaction
    db->Release_record(handed);
    list.clear();
    ASSERT_EQ(0, db->Select_children_records(parent.record_id, list));
    EXPECT_EQ(handed, list.front());  // still the cache's object
}

TEST_F(CacheQueryTest, UndoListsLeftOutsideATransactionAreDiscarded) {
    auto db = Opened();
    for (const char* p : {"/a/x", "/a/y"}) {
        Sdr r = Rec(p, W_CSUM, FT_DIR);
        ASSERT_EQ(0, db->Insert_record(&r));
    }
    // A conflict mark made outside any transaction leaves its undo list.
    ASSERT_TRUE(db->Cache().Set_child_dirs_conflict("/a"));
    ASSERT_EQ(2u, db->Cache().Old_state_size());
    Debug_level_scope debug(2);
    LogCapture log(2, 1);
    db->Cache().Begin_transaction();
    EXPECT_TRUE(log.Has("Sync_cache::Begin_transaction: Discard 2 entries in old state list"));
    EXPECT_EQ(0u, db->Cache().Old_state_size());
    db->Cache().Rollback_transaction();  // nothing left to restore
    Sdr_list list;
    ASSERT_EQ(0, db->Select_children_records(1, list));
    for (Sdr* r : list) EXPECT_EQ(SS_CONFLICT, r->state);
    EXPECT_EQ(2u, list.size());
}

// A commit group nested in another and rolled back undoes only its own
// writes, in the cache as in the rows: a cached record the outer group
// deleted before it stays deleted, one the nested group deleted comes back.
TEST_F(CacheQueryTest, ANestedRollbackUndoesOnlyItsOwnPart) {
    auto db = Opened();
    Sdr outer = Rec("/outer", W_CSUM);
    ASSERT_EQ(0, db->Insert_record(&outer));
    Sdr inner = Rec("/inner", W_CSUM);
    ASSERT_EQ(0, db->Insert_record(&inner));
    Sdr conflicted = Rec("/d/x", W_CSUM, FT_DIR);
    ASSERT_EQ(0, db->Insert_record(&conflicted));

    ASSERT_EQ(0, db->Begin_commit_group());
    ASSERT_EQ(0, db->Delete_record(outer));
    ASSERT_EQ(0, db->Begin_commit_group());
    ASSERT_EQ(0, db->Delete_record(inner));
    ASSERT_TRUE(db->Cache().Set_child_dirs_conflict("/d"));
    ASSERT_EQ(0, db->End_commit_group(false));
    EXPECT_FALSE(db->Cache().Contains(outer.record_id));
    EXPECT_TRUE(db->Cache().Contains(inner.record_id));
    ASSERT_EQ(0, db->End_commit_group(true));

    EXPECT_FALSE(db->Cache().Contains(outer.record_id));
    Sdr out;
    EXPECT_EQ(SSDB_NOT_FOUND, db->Select_record(outer.record_id, 1, out));
    ASSERT_EQ(0, db->Select_record(inner.record_id, 1, out));
    EXPECT_EQ(W_CSUM, out.state);
    ASSERT_EQ(0, db->Select_record(conflicted.record_id, 1, out));
    EXPECT_EQ(W_CSUM, out.state);  // the conflict mark was undone with its group
}

// A commit-group scope: the rows written while it lives reach the file
// together when it commits, by Commit() or by its end; a scope without a
// database is no group, and its Commit() is 0.
TEST_F(CacheQueryTest, ACommitGroupScopeWritesItsRowsTogether) {
    auto db = Opened();
    Second_connection other(D());
    ASSERT_TRUE(other.Ok());
    auto rows = [&] { return std::stoi(other.Query("SELECT count(*) FROM sync_snapdb_table;")); };
    uint64_t node = 100;
    for (const bool by_commit : {true, false}) {
        SCOPED_TRACE(by_commit ? "Commit()" : "the scope's end");
        const int before = rows();
        {
            Commit_group_scope group(db.get());
            for (int i = 0; i < 2; ++i) {
                ++node;
                Sdr r = Rec("/f" + std::to_string(node), SS_SYNCD, FT_FILE, 1, node);
                ASSERT_EQ(0, db->Insert_record(&r));
            }
            EXPECT_EQ(before, rows()) << "nothing reaches the file before the group commits";
            if (by_commit) {
                EXPECT_EQ(0, group.Commit());
                EXPECT_EQ(before + 2, rows());
                EXPECT_EQ(0, group.Commit()) << "a second commit is nothing";
            }
        }
        EXPECT_EQ(before + 2, rows());
    }
    Commit_group_scope no_group(nullptr);
    EXPECT_EQ(0, no_group.Commit());
}

// A folder's record id by path is what a placed file's record takes as its
// parent: after each change of the folder's row, the lookups that came
// before it do not decide the next one.
TEST_F(CacheQueryTest, FolderIdByPathFollowsEveryChangeOfTheFolder) {
    auto db = Opened();
    auto id_of = [&](const std::string& path) -> int64_t {
        uint64_t id = 0;
        const int rc = db->Select_record_id_by_fs_path(path, id);
        return rc == 0 ? static_cast<int64_t>(id) : -static_cast<int64_t>(rc);
    };
    auto rename = [&](Sdr& dir, const std::string& to) {
        dir.f_meta.path = to;
        dir.c_meta.path = to;
        dir.changed_field = Sdr_bit(SDR_BIT_F_META_PATH) | Sdr_bit(SDR_BIT_C_META_PATH);
        return db->Update_record(dir.state, &dir, false);
    };
    const int64_t none = -static_cast<int64_t>(SSDB_NOT_FOUND);
    constexpr int64_t kOld = -1000, kNewRecord = -1001;  // stand for ids known only in the case
    const struct {
        const char* what;
        // The folder's path, the path looked up after the change, and
        // what the change does.
        std::string path, other;
        std::function<int(Sdr& dir, Sdr& made)> change;
        int64_t at_path, at_other;
    } cases[] = {
        {"renamed", "/r", "/r2", [&](Sdr& dir, Sdr&) { return rename(dir, "/r2"); }, none, kOld},
        {"moved with its parent", "/p/d", "/p2/d", [&](Sdr&, Sdr&) { return db->Replace_fs_paths("/p", "/p2"); }, none,
         kOld},
        {"removed", "/x", "/x2", [&](Sdr& dir, Sdr&) { return db->Delete_record(dir); }, none, none},
        {"removed and made again", "/y", "/y2",
         [&](Sdr& dir, Sdr& made) {
             const int rc = db->Delete_record(dir);
             made = Rec("/y", SS_SYNCD, FT_DIR);
             return rc != 0 ? rc : db->Insert_record(&made);
         },
         kNewRecord, none},
        {"marked to be deleted", "/t", "/t2",
         [&](Sdr& dir, Sdr&) {
             dir.tobe_deleted = true;
             dir.changed_field = Sdr_bit(SDR_BIT_TOBE_DELETED);
             return db->Update_record(dir.state, &dir, false);
         },
         none, none},
        {"renamed while it waits in the write-back cache", "/w", "/w2",
         [&](Sdr& dir, Sdr&) {
             const uint8_t before = dir.state;
             dir.state = W_CSUM;
             dir.f_meta.path = "/w2";
             dir.changed_field = Sdr_bit(SDR_BIT_STATE) | Sdr_bit(SDR_BIT_F_META_PATH);
             return db->Update_record(before, &dir, false);
         },
         none, kOld},
        {"renamed in a nested group that is rolled back, after a lookup inside it", "/g", "/g2",
         [&](Sdr& dir, Sdr&) {
             if (db->Begin_commit_group() != 0) return -1;
             int rc = db->Begin_commit_group();
             if (rc == 0) rc = rename(dir, "/g2");
             if (rc == 0 && id_of("/g2") != static_cast<int64_t>(dir.record_id)) rc = -1;
             const int inner = db->End_commit_group(false);
             if (rc == 0 && id_of("/g") != static_cast<int64_t>(dir.record_id)) rc = -1;
             const int outer = db->End_commit_group(true);
             return rc != 0 ? rc : inner != 0 ? inner : outer;
         },
         kOld, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string parent = c.path.substr(0, c.path.rfind('/'));
        Sdr up = Rec(parent.empty() ? "/" : parent, SS_SYNCD, FT_DIR);
        if (!parent.empty()) {
            ASSERT_EQ(0, db->Insert_record(&up));
        }
        Sdr dir = Rec(c.path, SS_SYNCD, FT_DIR, parent.empty() ? 1 : up.record_id);
        ASSERT_EQ(0, db->Insert_record(&dir));
        const int64_t old_id = static_cast<int64_t>(dir.record_id);
        // Looked up twice, as a folder's files are placed one after another.
        ASSERT_EQ(old_id, id_of(c.path));
        ASSERT_EQ(old_id, id_of(c.path));
        ASSERT_EQ(none, id_of(c.other));
        Sdr made;
        ASSERT_EQ(0, c.change(dir, made));
        auto expected = [&](int64_t e) {
            return e == kOld ? old_id : e == kNewRecord ? static_cast<int64_t>(made.record_id) : e;
        };
        EXPECT_EQ(expected(c.at_path), id_of(c.path));
        EXPECT_EQ(expected(c.at_other), id_of(c.other));
    }
}

// A folder found by its peer record id or by its record id is the parent of
// each of a peer's new files, looked up once per file: after each change of
// the folder's row, of another row or of the write-back cache, the lookups
// that came before it do not decide the next one.
TEST_F(CacheQueryTest, FolderByPeerRecordIdOrRecordIdFollowsEveryChangeOfTheRows) {
    auto db = Opened();
    constexpr uint64_t kPeer = 500;
    // What the rows and the cache answer: the record's id, message, path,
    // scan-required flag and peer record id, or the error.
    auto answer = [](int rc, const Sdr& out) -> std::string {
        if (rc != 0) return "error " + std::to_string(rc);
        return std::to_string(out.record_id) + "|" + out.message + "|" + out.f_meta.path + "|" +
               (out.scn_required ? "required" : "-") + "|" + std::to_string(out.peer_rid);
    };
    auto by_peer = [&]() {
        Sdr out;
        const int rc = db->Select_record(kPeer, 0, out);
        return answer(rc, out);
    };
    auto by_id = [&](const Sdr& r) {
        Sdr out;
        const int rc = db->Select_record(r.record_id, 1, out);
        return answer(rc, out);
    };
    auto write = [&](Sdr& r, uint8_t before, uint64_t bits) {
        r.changed_field |= bits;
        return db->Update_record(before, &r, false);
    };
    const std::string none = "error " + std::to_string(SSDB_NOT_FOUND);
    const std::string many = "error " + std::to_string(SSDB_DB_ERROR);
    const std::string old = "old";  // the answer before the change
    const struct {
        const char* what;
        std::string path;
        std::function<int(Sdr& dir, Sdr& other)> change;
        // The answers after the change by kPeer and by the folder's record
        // id; "id" at the start stands for the folder's record id.
        std::string by_peer, by_id;
    } cases[] = {
        {"its row rewritten", "/m",
         [&](Sdr& dir, Sdr&) {
             dir.message = "new";
             return write(dir, dir.state, Sdr_bit(SDR_BIT_MESSAGE));
         },
         "id|new|/m|required|500", "id|new|/m|required|500"},
        {"given another peer id", "/p",
         [&](Sdr& dir, Sdr&) {
             dir.Set_peer_rid(kPeer + 1);
             return write(dir, dir.state, 0);
         },
         none, "id||/p|required|501"},
        {"removed", "/x", [&](Sdr& dir, Sdr&) { return db->Delete_record(dir); }, none, none},
        {"a new row of the same peer id", "/n",
         [&](Sdr&, Sdr& other) {
             other.peer_rid = kPeer;
             return db->Insert_record(&other);
         },
         many, old},
        {"another row given the same peer id", "/o",
         [&](Sdr&, Sdr& other) {
             const int rc = db->Insert_record(&other);
             other.Set_peer_rid(kPeer);
             return rc != 0 ? rc : write(other, other.state, 0);
         },
         many, old},
        {"a cached record of the same peer id", "/c",
         [&](Sdr&, Sdr& other) {
             other.state = W_CSUM;
             other.peer_rid = kPeer;
             return db->Insert_record(&other);
         },
         many, old},
        {"changed while it waits in the write-back cache", "/w",
         [&](Sdr& dir, Sdr&) {
             const uint8_t before = dir.state;
             dir.state = W_CSUM;
             dir.message = "cached";
             return write(dir, before, Sdr_bit(SDR_BIT_STATE) | Sdr_bit(SDR_BIT_MESSAGE));
         },
         "id|cached|/w|required|500", "id|cached|/w|required|500"},
        {"given another peer id while it waits in the write-back cache", "/q",
         [&](Sdr& dir, Sdr&) {
             const uint8_t before = dir.state;
             dir.state = W_CSUM;
             dir.Set_peer_rid(kPeer + 1);
             return write(dir, before, Sdr_bit(SDR_BIT_STATE));
         },
         none, "id||/q|required|501"},
        {"another row given the same peer id by a statement of its own", "/e",
         [&](Sdr&, Sdr& other) {
             int rc = db->Insert_record(&other);
             std::string unused;
             if (rc == 0)
                 rc = db->Execute_generic_cmd("UPDATE sync_snapdb_table SET peer_rid = " + std::to_string(kPeer) +
                                                  " WHERE record_id = " + std::to_string(other.record_id) + ";",
                                              unused);
             return rc;
         },
         many, old},
        {"moved with many rows at once", "/r/d", [&](Sdr&, Sdr&) { return db->Replace_fs_paths("/r", "/r2"); },
         "id||/r2/d|required|500", "id||/r2/d|required|500"},
        {"a new scan begun", "/s", [&](Sdr&, Sdr&) { return db->Store_scan_value(); }, "id||/s|-|500", "id||/s|-|500"},
        {"changed in a nested group that is rolled back, after lookups inside it", "/g",
         [&](Sdr& dir, Sdr&) {
             if (db->Begin_commit_group() != 0) return -1;
             int rc = db->Begin_commit_group();
             dir.message = "rolled back";
             if (rc == 0) rc = write(dir, dir.state, Sdr_bit(SDR_BIT_MESSAGE));
             const std::string inside = "|rolled back|";
             if (rc == 0 &&
                 (by_peer().find(inside) == std::string::npos || by_id(dir).find(inside) == std::string::npos))
                 rc = -1;
             const int inner = db->End_commit_group(false);
             const int outer = db->End_commit_group(true);
             return rc != 0 ? rc : inner != 0 ? inner : outer;
         },
         old, old},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sdr dir = Rec(c.path, SS_SYNCD, FT_DIR);
        dir.peer_rid = kPeer;
        dir.scn_required = true;
        ASSERT_EQ(0, db->Insert_record(&dir));
        const std::string before = by_peer();
        ASSERT_EQ(std::to_string(dir.record_id) + "||" + c.path + "|required|500", before);
        // Looked up again, as a folder's files are placed one after another.
        ASSERT_EQ(before, by_peer());
        ASSERT_EQ(before, by_id(dir));
        ASSERT_EQ(before, by_id(dir));
        Sdr other = Rec(c.path + "-other", SS_SYNCD, FT_FILE);
        other.peer_rid = kPeer + 2;
        {
            LogCapture quiet;
            ASSERT_EQ(0, c.change(dir, other));
        }
        auto expected = [&](const std::string& e) {
            if (e == old) return before;
            return e.compare(0, 3, "id|") == 0 ? std::to_string(dir.record_id) + e.substr(2) : e;
        };
        {
            LogCapture log;
            EXPECT_EQ(expected(c.by_peer), by_peer());
            if (c.by_peer == many) {
                EXPECT_TRUE(log.Has("Select_record(by recid), Too many matches, 2"));
            }
        }
        EXPECT_EQ(expected(c.by_id), by_id(dir));
        // Whatever is left of the case leaves kPeer to the next one.
        for (Sdr* r : {&dir, &other}) {
            if (r->record_id != 0) {
                ASSERT_EQ(0, db->Delete_record(*r));
            }
        }
        ASSERT_EQ(none, by_peer());
    }
}

TEST_F(CacheQueryTest, ReopenForgetsTheCache) {
    uint64_t with_row = 0;
    uint64_t without_row = 0;
    {
        auto db = Opened();
        Sdr a = Rec("/a", SS_SYNCD, FT_FILE, 1, 1);
        a.message = "row";
        ASSERT_EQ(0, db->Insert_record(&a));
        a.state = W_CSUM;
        a.message = "cached";
        a.changed_field = Sdr_bit(SDR_BIT_STATE) | Sdr_bit(SDR_BIT_MESSAGE);
        ASSERT_EQ(0, db->Update_record(SS_SYNCD, &a, false));
        Sdr b = Rec("/b", W_CSUM, FT_FILE, 1, 2);
        ASSERT_EQ(0, db->Insert_record(&b));
        with_row = a.record_id;
        without_row = b.record_id;
    }
    auto db = Make_db(dir.path(), &handler);
    ASSERT_EQ(0, db->Open());
    Sdr out;
    ASSERT_EQ(0, db->Select_record(with_row, 1, out));
    EXPECT_EQ("row", out.message);
    EXPECT_EQ(SSDB_NOT_FOUND, db->Select_record(without_row, 1, out));
}

TEST_F(CacheQueryTest, ResultHandlersCheckTheirColumns) {
    auto db = Opened();
    std::string text;
    ASSERT_EQ(0, db->Execute_generic_cmd("SELECT 1 AS a, NULL AS b UNION ALL SELECT 2, 3;", text));
    EXPECT_EQ("(a=1)#(a=2)(b=3)#", text);

    const struct {
        const char* table;
        const char* message;
    } cases[] = {
        {"CREATE TABLE sync_snapdb_journal (journal_seqno INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, "
         "commit_version INTEGER, peer_record_id INTEGER, peer_commit_version INTEGER, meta_seq_no INTEGER, op "
         "INTEGER, flag INTEGER, meta_ftype INTEGER, meta_parentrid INTEGER, meta_path TEXT, meta_attrs TEXT);",
         "Bad snapshot database format, 12 columns"},
        {"CREATE TABLE sync_snapdb_journal (journal_seqno INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, "
         "commit_version INTEGER, peer_record_id INTEGER, peer_commit_version INTEGER, meta_seq_no INTEGER, op "
         "INTEGER, flags INTEGER, meta_ftype INTEGER, meta_parentrid INTEGER, meta_path TEXT, meta_attrs TEXT, "
         "errmsg TEXT);",
         "Bad snapshot database format, got column flags, expected flag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        {
            Second_connection other(D());
            ASSERT_TRUE(other.Exec(std::string("DROP TABLE sync_snapdb_journal;") + c.table +
                                   "INSERT INTO sync_snapdb_journal (record_id) VALUES (1);"));
        }
        LogCapture log;
        Snap_journal journal;
        EXPECT_EQ(SSDB_DB_ERROR, db->Read_journal(journal));
        EXPECT_TRUE(journal.entries.empty());
        EXPECT_TRUE(log.Has(c.message));
    }

    // NULL texts read as empty, NULL numbers as 0.
    {
        Second_connection other(D());
        ASSERT_TRUE(
            other.Exec("INSERT INTO sync_snapdb_table (record_id, state, f_meta_parentrid, c_meta_xattrs) "
                       "VALUES (50, 19, 49, 123);"));
    }
    Sdr_list list;
    ASSERT_EQ(0, db->Select_children_records(49, list));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("", list.front()->c_meta.path);
    EXPECT_EQ(0u, list.front()->nodeid);
    EXPECT_EQ(-1, list.front()->recursive_mtime);
    EXPECT_TRUE(list.front()->in_db);
    db->Release_record(list.front());
}

}  // namespace
