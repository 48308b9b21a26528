// A local metadata change and a directory that could not be scanned, over the
// algorithm harness: the full scan's C_METACHANGE turned into one metadata
// update request, the states in which it is ignored, and the scan-required
// mark that keeps a directory from being taken as unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <memory>
#include <string>

#include "candidates.h"
#include "local_change_support.h"
#include "sync_algo.h"

namespace {

using namespace local_change;

// The path is relative to the pair, with "/" as its root. A failed stat is reported but does not
// stop the test, and the caller then gets a zeroed structure.
tv_stat Local_stat(Algo_harness& h, const std::string& path) {
    tv_stat st{};
    EXPECT_EQ(0, h.Fs().sync_stat_file(h.Algo().Local_path(path), &st, nullptr)) << path;
    return st;
}

// The full scan's candidate for a path in the root folder (null for none).
std::unique_ptr<Candidate_item> Scanned(Algo_harness& h, const std::string& path, uint32_t seq_no) {
    const tv_stat st = Local_stat(h, path);
    const tv_stat root = Local_stat(h, "/");
    std::deque<Candidate_item*> list;
    {
        // The lock covers both the start of the scan and the path's processing, and is released
        // before the candidate is looked at.
        Scoped_mutex lock(h.Algo().Mutex());
        h.Algo().Start_scan();
        // The parent is fixed to "/" here, so this helper suits only entries directly below the
        // root.
        EXPECT_EQ(0, h.Algo().Process_initial_scanned_path(path, &st, &root, "/", list));
    }
    EXPECT_LE(list.size(), 1u);
    // The list holds raw pointers that the caller owns; the unique_ptr takes over the only one.
    std::unique_ptr<Candidate_item> c(list.empty() ? nullptr : list.front());
    // The number is set by hand so that a test can find it again in the record: 42 here comes back
    // as meta_lastreq_no 42.
    if (c) c->seq_no = seq_no;
    return c;
}

// The candidate stays with the caller, which is why tests can pass one that lives on the stack.
int Metachange(Algo_harness& h, Candidate_item* c, Algo_followup& f) {
    Scoped_mutex lock(h.Algo().Mutex());
    return h.Algo().Process_locl_metachange_node(c, f);
}

// The candidate says FT_DIR whatever the path really is, so passing a file's path produces the
// type mismatch that is tested below.
int Scan_failed(Algo_harness& h, const std::string& path, Algo_followup& f) {
    Candidate_item c(C_SCANFAIL, 0, 0, "", 0, FT_DIR, 0, 0, 0, 0, 0, 0, 0, Xattrs_ref(), path, "", false, true);
    Scoped_mutex lock(h.Algo().Mutex());
    return h.Algo().Process_locl_scf_node(&c, f);
}

TEST(LocalMetachange, AScannedModeChangeBecomesOneUpdateRequest) {
    Algo_harness h;
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/f", "abc");
    // The mode is fixed before the record is made. Under a umask of 077 the new file would already
    // be 0600, and the later chmod would change nothing.
    ASSERT_EQ(0, chmod(Full(h, "/f").c_str(), 0644));
    ASSERT_EQ(0, h.Make_synced("/f"));
    const Sdr before = Live(h, "/f");
    ASSERT_EQ(0, chmod(Full(h, "/f").c_str(), 0600));

    std::unique_ptr<Candidate_item> c = Scanned(h, "/f", 42);
    ASSERT_TRUE(c);
    ASSERT_EQ(static_cast<uint32_t>(C_METACHANGE), c->change);
    Algo_followup f;
    ASSERT_EQ(0, Metachange(h, c.get(), f));

    EXPECT_EQ(SA_PROCEED, f.action) << "one metadata update request";
    EXPECT_EQ(before.record_id, f.recid);
    EXPECT_EQ(before.peer_rid, f.peer_recid);
    EXPECT_EQ(nullptr, f.cooloff_element);
    EXPECT_EQ(before.c_meta.attrs, f.old_meta.attrs) << "the request's current metadata";
    // Attributes are the whole mode as decimal text, file type bits included: S_IFREG | 0600 is
    // octal 0100600, so "33152".
    EXPECT_EQ(std::to_string(S_IFREG | 0600), f.new_meta.attrs);
    EXPECT_EQ("/f", f.new_meta.path);
    EXPECT_EQ(Live(h, "/").record_id, f.new_meta.parentrid);
    EXPECT_EQ(FT_FILE, f.new_meta.type);

    const Sdr after = Live(h, "/f");
    EXPECT_EQ(W_META_RESP_UP, after.state);
    EXPECT_EQ(std::to_string(S_IFREG | 0600), after.f_meta.attrs);
    EXPECT_EQ(42u, after.meta_lastreq_no);
    EXPECT_FALSE(after.candidate_in_prog);
    EXPECT_EQ(before.c_meta.attrs, after.c_meta.attrs) << "current metadata waits for the peer";
}

// An empty parent path is no error, unlike a named parent that has no record: the request goes out
// with parent id 0.
TEST(LocalMetachange, AFileOfTheRootFolderWithoutParentPathGetsParentZero) {
    Algo_harness h;
    Write(h, "/f", "x");
    ASSERT_EQ(0, h.Make_synced("/f"));
    Candidate_item c(C_METACHANGE, Live(h, "/f").nodeid, 0, "", 0, FT_FILE, S_IFREG | 0640, 0, 0, 5, 6, 7, 1,
                     Xattrs_ref(), "/f", "", false, false);
    Algo_followup f;
    ASSERT_EQ(0, Metachange(h, &c, f));
    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_EQ(0u, f.new_meta.parentrid);
    // The 5 comes from the candidate, not from the file just written, so the request is built from
    // what the scan saw.
    EXPECT_EQ(5, f.new_meta.mtime);
}

TEST(LocalMetachange, OtherStatesAreIgnoredAndLetTheNextScanIn) {
    Algo_harness h;
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/f", "abc");
    ASSERT_EQ(0, h.Make_synced("/f"));
    ASSERT_EQ(0, chmod(Full(h, "/f").c_str(), 0600));
    std::unique_ptr<Candidate_item> c = Scanned(h, "/f", 7);
    ASSERT_TRUE(c);
    ASSERT_TRUE(Live(h, "/f").candidate_in_prog);
    // The record moved on before the Consumer took the candidate.
    Put(h, "/f", Shape{W_CSUM, false, 0, false, true});

    Algo_followup f;
    // Ignoring the candidate counts as success: the code is 0 and only SA_NOP tells that nothing
    // is to be sent.
    EXPECT_EQ(0, Metachange(h, c.get(), f));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_NE(std::string::npos, h.Log().find("Ignoring metachange for state W_CSUM"));
    const Sdr after = Live(h, "/f");
    EXPECT_EQ(W_CSUM, after.state);
    EXPECT_FALSE(after.candidate_in_prog) << "a later full scan must not wait on it";

    // The next full scan looks at the path at once.
    std::deque<Candidate_item*> list;
    const tv_stat st = Local_stat(h, "/f");
    const tv_stat root = Local_stat(h, "/");
    Scoped_mutex lock(h.Algo().Mutex());
    // Called directly because Scanned() insists on code 0, while here only the answer for a
    // candidate still in progress is ruled out.
    EXPECT_NE(ALGO_ERR_IN_CANDIDATE, h.Algo().Process_initial_scanned_path("/f", &st, &root, "/", list));
    for (Candidate_item* item : list) delete item;
}

TEST(LocalMetachange, MissingRecordsAndParentsAreErrors) {
    Algo_harness h;
    Write(h, "/f", "x");
    // The file is on disk but was never made synchronised, so the lookup by path finds no record.
    Candidate_item lone(C_METACHANGE, 1, 0, "", 0, FT_FILE, 0600, 0, 0, 0, 0, 0, 1, Xattrs_ref(), "/f", "", false,
                        true);
    Algo_followup f;
    EXPECT_EQ(ALGO_ERR_UNRESOLVED, Metachange(h, &lone, f));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_NE(std::string::npos, h.Log().find("Can't find live node by path /f"));

    ASSERT_EQ(0, h.Make_synced("/f"));
    Put(h, "/f", Shape{SS_SYNCD, false, 0, false, true});
    // This parent path is not empty and has no record, so the update cannot name a parent id and
    // fails.
    Candidate_item orphan(C_METACHANGE, 1, 0, "/nowhere", 0, FT_FILE, 0600, 0, 0, 0, 0, 0, 1, Xattrs_ref(), "/f", "",
                          false, true);
    Algo_followup g;
    EXPECT_EQ(ALGO_ERR_UNRESOLVED, Metachange(h, &orphan, g));
    EXPECT_EQ(SA_NOP, g.action);
    EXPECT_NE(std::string::npos, h.Log().find("Can't find parent recid by path /nowhere"));
    const Sdr after = Live(h, "/f");
    // The failed parent lookup must not leave the record in W_META_RESP_UP, where it would wait
    // for the answer to a request that was never sent.
    EXPECT_EQ(SS_SYNCD, after.state);
    EXPECT_FALSE(after.candidate_in_prog);
}

TEST(LocalScanFailure, ADirectoryIsMarkedScanRequiredAndIsNoLongerTakenAsUnchanged) {
    Algo_harness h({"assume_no_mods=1"});
    ASSERT_EQ(0, h.Make_synced("/"));
    Make_dir(h, "/d");
    ASSERT_EQ(0, h.Make_synced("/d"));
    // The same stat serves both checks, so the changed answer comes from the mark and not from the
    // disk.
    const tv_stat st = Local_stat(h, "/d");
    std::deque<std::string> dirs;
    ASSERT_TRUE(h.Algo().Is_dir_unchanged("/d", &st, dirs));

    Algo_followup f;
    EXPECT_EQ(0, Scan_failed(h, "/d", f));
    EXPECT_EQ(SA_NOP, f.action) << "nothing goes to the peer";
    EXPECT_TRUE(Live(h, "/d").scn_required);
    // The mark is kept beside the state: the directory needs another listing but still counts as
    // synchronised.
    EXPECT_EQ(SS_SYNCD, Live(h, "/d").state);
    EXPECT_FALSE(h.Algo().Is_dir_unchanged("/d", &st, dirs)) << "the next scan lists it";
}

TEST(LocalScanFailure, FilesAndMissingRecordsOnlyLog) {
    Algo_harness h;
    Write(h, "/f", "x");
    ASSERT_EQ(0, h.Make_synced("/f"));
    Algo_followup f;
    EXPECT_EQ(0, Scan_failed(h, "/f", f));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_FALSE(Live(h, "/f").scn_required);
    EXPECT_NE(std::string::npos,
              h.Log().find("Expected to see FT_DIR but fs meta shows FT_FILE. Ignoring this candidate"));

    // A missing record is no error here, whereas a metadata change for one returns
    // ALGO_ERR_UNRESOLVED.
    Algo_followup g;
    EXPECT_EQ(0, Scan_failed(h, "/absent", g));
    EXPECT_EQ(SA_NOP, g.action);
    EXPECT_NE(std::string::npos, h.Log().find("Ignoring scan-failed for deleted record"));
}

}  // namespace
