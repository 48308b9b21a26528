// The directory scan's comparison of one entry, the end-of-scan sweep, the
// recreation of missing parent directories from their records and the text
// and error-code helpers, over the algorithm harness (real snapshot file,
// real local folder).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "candidates.h"
#include "local_change_support.h"
#include "sync_algo.h"

namespace {

using namespace local_change;

// Cuts the path at its last slash, so "/d/gone" gives "/d". A slash at position 0 is kept, so "/f"
// and "/" both give "/" and not an empty string. The path must contain a slash; without one the
// whole path would come back.
std::string Parent_of(const std::string& path) {
    const size_t at = path.rfind('/');
    return at == 0 ? "/" : path.substr(0, at);
}

// Goes through the harness's own file system layer, so the scan gets the same kind of stat
// structure that layer fills. A failure is reported with EXPECT because ASSERT cannot be used in a
// function that returns a value; the caller then goes on with whatever the structure holds.
tv_stat Stat(Algo_harness& h, const std::string& path) {
    tv_stat st{};
    EXPECT_EQ(0, h.Fs().sync_stat_file(h.Algo().Local_path(path), &st, nullptr)) << path;
    return st;
}

// Uses lstat, so a symbolic link would yield its own inode and not that of its target. The return
// code is not checked; callers pass paths they have just created.
uint64_t Ino(Algo_harness& h, const std::string& path) {
    struct stat st {};
    lstat(Full(h, path).c_str(), &st);
    return st.st_ino;
}

// The result code of one scan call with the candidates it produced. The candidates are owned here,
// so they are freed even when a failing ASSERT leaves the test early.
struct Scanned {
    int rc = 0;
    std::vector<std::unique_ptr<Candidate_item>> candidates;
};

// One entry of a directory scan, as the scanner hands it over.
Scanned Scan(Algo_harness& h, const std::string& path, bool start = true) {
    // With start set to false the same call is made without Start_scan, which is how the refusal
    // outside a scan is provoked.
    Scanned out;
    const tv_stat st = Stat(h, path);
    const std::string parent = Parent_of(path);
    const tv_stat parent_st = Stat(h, parent);
    std::deque<Candidate_item*> list;
    {
        // The algorithm's mutex is held across both calls, so nothing else that takes it can come
        // between starting the scan and handing over the entry.
        Scoped_mutex lock(h.Algo().Mutex());
        if (start) h.Algo().Start_scan();
        out.rc = h.Algo().Process_scanned_path(path, &st, &parent_st, parent, list);
    }
    // The list carries raw pointers that the receiver has to free; ownership moves into the unique
    // pointers here.
    for (Candidate_item* c : list) out.candidates.emplace_back(c);
    return out;
}

// The sweep at the end of a full scan: its candidates as "<change>:<path>".
std::vector<std::string> Sweep(Algo_harness& h) {
    // Runs its own Start_scan before the sweep. The visited marks on the records are left to the
    // caller, which resets them beforehand and may mark some paths as visited in between.
    std::deque<Candidate_item*> list;
    {
        Scoped_mutex lock(h.Algo().Mutex());
        h.Algo().Start_scan();
        EXPECT_EQ(0, h.Algo().Act_on_scan_done(&list, true));
    }
    std::vector<std::string> out;
    // Each candidate is reduced to text and freed at once, so nothing is left for the caller to
    // own.
    for (Candidate_item* c : list) {
        EXPECT_TRUE(c->from_scan);
        out.push_back(std::to_string(c->change) + ":" + c->path);
        delete c;
    }
    // Sorted so that the expected lists do not depend on the order in which the sweep finds the
    // records.
    std::sort(out.begin(), out.end());
    return out;
}

// Builds the same text as Sweep does for a candidate, so expected and actual lists compare as
// plain strings.
std::string C(int change, const std::string& path) { return std::to_string(change) + ":" + path; }

// A pair with a synchronised root.
void Rooted(Algo_harness& h) { ASSERT_EQ(0, h.Make_synced("/")); }

// ------------------------------------------------------------ scanned path

TEST(ScanRecovery, ScannedPathTable) {
    // What one scanned entry turns into: a candidate of a change type or
    // none, and a record marked as waiting for its candidate.
    enum Setup { NEW_FILE, UNCHANGED, GREW, TOUCHED, SAME_SIZE_AND_MTIME, DIR_TOUCHED, NEW_DIR };
    const struct {
        const char* name;
        Setup setup;
        int change;  // 0: no candidate
    } rows[] = {
        {"a new file is a create", NEW_FILE, C_CREATE},
        {"an unchanged file gives nothing", UNCHANGED, 0},
        {"a file that grew is a modify", GREW, C_MODIFY},
        {"a file with a new mtime is a modify", TOUCHED, C_MODIFY},
        {"new content of the same size and mtime goes unnoticed", SAME_SIZE_AND_MTIME, 0},
        {"a directory never gives a modify", DIR_TOUCHED, 0},
        {"a new directory is a create", NEW_DIR, C_CREATE},
    };
    // Each row gets a fresh harness, so no record, flag or log line of one case reaches the next.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h;
        Rooted(h);
        const bool dir = row.setup == DIR_TOUCHED || row.setup == NEW_DIR;
        const std::string path = dir ? "/d" : "/f";
        if (dir)
            Make_dir(h, path);
        else
            Write(h, path, "abc");
        // The time is pinned before the record is made. The cases below then differ from the
        // record in exactly what they change, whatever the clock says.
        Touch(h, path, 1000000);
        // The two "new" rows skip this, so the scan meets a path without a record; the others
        // start from a settled record with a checksum.
        if (row.setup != NEW_FILE && row.setup != NEW_DIR) {
            ASSERT_EQ(0, h.Make_synced(path, "sum-1"));
        }
        switch (row.setup) {
        case GREW:
            // From 3 to 6 bytes, with the time put back afterwards because writing moves it. The
            // size is then the one difference.
            Write(h, path, "abcdef");
            Touch(h, path, 1000000);
            break;
        case TOUCHED: Touch(h, path, 1000100); break;
        case SAME_SIZE_AND_MTIME:
            // Again 3 bytes and the old time, but other content. The scan compares size and time,
            // so no candidate is expected even though the content behind the recorded checksum is
            // gone.
            Write(h, path, "xyz");
            Touch(h, path, 1000000);
            break;
        case DIR_TOUCHED:
            // A new child changes the directory's own time as well; the explicit Touch makes that
            // change certain, however fast the test runs.
            Write(h, "/d/inner", "x");
            Touch(h, path, 1000100);
            break;
        default: break;
        }
        // Taken before the scan, so the candidate's record id is compared with the record as it
        // was then. For a new path the record id in it is 0.
        const Sdr before = Live(h, path);
        const Scanned r = Scan(h, path);
        ASSERT_EQ(0, r.rc);
        if (row.change == 0) {
            EXPECT_TRUE(r.candidates.empty());
            EXPECT_FALSE(Live(h, path).candidate_in_prog);
            continue;
        }
        // Has to be an ASSERT, because the next line takes the first element.
        ASSERT_EQ(1u, r.candidates.size());
        const Candidate_item& c = *r.candidates[0];
        EXPECT_EQ(static_cast<uint32_t>(row.change), c.change);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(Ino(h, path), c.nodeid);
        EXPECT_EQ(Ino(h, "/"), c.parent_nid);
        EXPECT_EQ("/", c.parent_path);
        EXPECT_EQ(static_cast<uint32_t>(dir ? FT_DIR : FT_FILE), c.ftype);
        EXPECT_TRUE(c.from_scan);
        EXPECT_TRUE(c.dst_path.empty());
        if (row.change == C_CREATE) {
            // A record id of 0 says that no record exists yet for this path.
            EXPECT_EQ(0u, c.recid);
            EXPECT_EQ(0u, before.record_id);
        } else {
            // The modify carries the record; the record waits for it.
            EXPECT_EQ(before.record_id, c.recid);
            // The candidate carries the size found on disk: 6 for "abcdef" in the GREW row, 3 for
            // the touched file that still holds "abc".
            EXPECT_EQ(row.setup == GREW ? 6u : 3u, c.size);
            // Waiting is a flag beside the state. The record stays settled while its modify is on
            // the way.
            EXPECT_TRUE(Live(h, path).candidate_in_prog);
            EXPECT_EQ(SS_SYNCD, Live(h, path).state);
            EXPECT_NE(std::string::npos, h.Log().find("modified time or size has changed. Adding a modify entry"));
        }
    }
}

TEST(ScanRecovery, ScannedPathRefusals) {
    {
        // Outside a scan nothing is looked at or changed.
        Algo_harness h;
        Rooted(h);
        Write(h, "/f", "abc");
        ASSERT_EQ(0, h.Make_synced("/f"));
        // The file is grown on purpose: inside a scan this would be a modify, as in the GREW row
        // above. An empty list therefore shows that the call refused before acting on the
        // difference.
        Write(h, "/f", "abcdef");
        const Scanned r = Scan(h, "/f", false);
        EXPECT_EQ(ALGO_ERR_WRONG_CONTEXT, r.rc);
        EXPECT_TRUE(r.candidates.empty());
        EXPECT_FALSE(Live(h, "/f").candidate_in_prog);
        EXPECT_NE(std::string::npos, h.Log().find("Sync_algo::Process_scanned_path: called while not running scan"));
    }
    {
        Algo_harness h;
        // A named pipe is neither a regular file nor a directory, yet it can be stat'ed without
        // blocking, so the refusal comes from the type check.
        ASSERT_EQ(0, mkfifo(Full(h, "/pipe").c_str(), 0644));
        const Scanned r = Scan(h, "/pipe");
        EXPECT_EQ(ALGO_ERR_INVALID, r.rc);
        EXPECT_TRUE(r.candidates.empty());
        EXPECT_NE(std::string::npos, h.Log().find("Unsupported path type: "));
    }
    {
        // Excluded by a rule or by a private suffix: no line, no candidate.
        Algo_harness h({"exclude=*.tmp"});
        Rooted(h);
        Write(h, "/x.tmp", "x");
        Write(h, "/y.tav-lck", "x");
        // The first name matches the exclude rule passed to the harness. The second does not match
        // it and is refused for its suffix alone.
        for (const char* path : {"/x.tmp", "/y.tav-lck"}) {
            const Scanned r = Scan(h, path);
            EXPECT_EQ(ALGO_ERR_EXCLUDED, r.rc) << path;
            EXPECT_TRUE(r.candidates.empty()) << path;
        }
        EXPECT_EQ(std::string::npos, h.Log().find("File name filter reports bad path"));
    }
}

// ------------------------------------------------------------ the sweep

TEST(ScanRecovery, SweepMakesRemovalsOfGoneRecordsOnly) {
    Algo_harness h({"exclude=*.skip"});
    Rooted(h);
    Make_dir(h, "/d");
    Write(h, "/d/gone", "x");
    Write(h, "/d/stays", "x");
    Write(h, "/old.skip", "x");
    Write(h, "/lost", "x");
    // The records must exist before the files are unlinked, since a removal is derived from a
    // record whose path is gone.
    for (const char* p : {"/d", "/d/gone", "/d/stays", "/old.skip", "/lost"}) ASSERT_EQ(0, h.Make_synced(p)) << p;
    ASSERT_EQ(0, unlink(Full(h, "/d/gone").c_str()));
    ASSERT_EQ(0, unlink(Full(h, "/old.skip").c_str()));
    ASSERT_EQ(0, unlink(Full(h, "/lost").c_str()));
    // Puts the records back to "not visited". Without it, records that still count as visited
    // would not be looked at by the sweep.
    ASSERT_EQ(0, h.Algo().Reset_scan_flags());
    // The full scan reached "/d" but failed below it: "/d/stays" was never
    // visited although it is there.
    {
        Scoped_mutex lock(h.Algo().Mutex());
        h.Algo().Start_scan();
        std::deque<Candidate_item*> list;
        const tv_stat st = Stat(h, "/d");
        const tv_stat root = Stat(h, "/");
        // Marks "/d" as visited without producing a candidate, which leaves its two children for
        // the sweep to decide by looking at the disk.
        ASSERT_EQ(0, h.Algo().Process_initial_scanned_path("/d", &st, &root, "/", list));
        EXPECT_TRUE(list.empty());
    }
    // Neither the root, nor an excluded path, nor a path still there.
    EXPECT_EQ((std::vector<std::string>{C(C_REMOVE, "/d/gone"), C(C_REMOVE, "/lost")}), Sweep(h));
    // Every record left counts as visited again, the one below the failed
    // directory included; only the root and the excluded one do not.
    Node_list left;
    ASSERT_EQ(0, h.Snap().Find_not_visited_nodes(left));
    // The paths are copied out first, because the nodes must not be used once Release_nodes has
    // given them back.
    std::vector<std::string> unvisited;
    for (auto* n : left) unvisited.push_back(n->f_meta.path);
    h.Snap().Release_nodes(left);
    std::sort(unvisited.begin(), unvisited.end());
    EXPECT_EQ((std::vector<std::string>{"/", "/old.skip"}), unvisited);
    EXPECT_EQ(SS_SYNCD, Live(h, "/d/stays").state);
}

TEST(ScanRecovery, SweepLogsSettledRecordsWithoutANode) {
    Algo_harness h;
    Rooted(h);
    Write(h, "/a", "x");
    Write(h, "/b", "x");
    ASSERT_EQ(0, h.Make_synced("/a"));
    ASSERT_EQ(0, h.Make_synced("/b"));
    ASSERT_EQ(0, unlink(Full(h, "/a").c_str()));
    ASSERT_EQ(0, unlink(Full(h, "/b").c_str()));
    // "/a" settled without a node id (known from the peer only).
    ASSERT_EQ(0, h.Edit("/a", [](Sdr& r) { r.Set_nodeid(0); }));
    ASSERT_EQ(0, h.Algo().Reset_scan_flags());
    // Both files are gone, but "/a" has no node id, so it yields a log line in place of a removal;
    // "/b" takes the normal way.
    EXPECT_EQ((std::vector<std::string>{C(C_REMOVE, "/b")}), Sweep(h));
    const std::string log = h.Log();
    EXPECT_NE(std::string::npos, log.find("found SCANVISITED record with path (/a) but node is 0"));
    EXPECT_EQ(std::string::npos, log.find("found SCANVISITED record with path (/b)"));
    // The record is counted as visited even though no candidate came of it.
    EXPECT_FALSE(Live(h, "/a").scn_not_visited);
}

// ------------------------------------------------------------ parents

TEST(ScanRecovery, RecreateParentRebuildsTheChainTopDown) {
    Algo_harness h;
    Rooted(h);
    Make_dir(h, "/a");
    // A mode set explicitly before the record is made, so the check on the recreated directory
    // cannot pass merely through the default mode.
    ASSERT_EQ(0, chmod(Full(h, "/a").c_str(), 0750));
    Make_dir(h, "/a/b");
    Make_dir(h, "/a/b/c");
    Touch(h, "/a/b/c", 1200000);
    for (const char* p : {"/a", "/a/b", "/a/b/c"}) ASSERT_EQ(0, h.Make_synced(p)) << p;
    // Deepest first, because rmdir refuses a directory that is not empty.
    ASSERT_EQ(0, rmdir(Full(h, "/a/b/c").c_str()));
    ASSERT_EQ(0, rmdir(Full(h, "/a/b").c_str()));
    ASSERT_EQ(0, rmdir(Full(h, "/a").c_str()));
    h.Log();

    // One call with the id of the deepest record has to bring back all three levels.
    ASSERT_EQ(0, h.Algo().Recreate_parent(Live(h, "/a/b/c").record_id));
    for (const char* p : {"/a", "/a/b", "/a/b/c"}) {
        struct stat st {};
        ASSERT_EQ(0, lstat(Full(h, p).c_str(), &st)) << p;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
        // Each record now names the new directory.
        EXPECT_EQ(st.st_ino, Live(h, p).nodeid) << p;
    }
    struct stat st {};
    ASSERT_EQ(0, lstat(Full(h, "/a").c_str(), &st));
    // The mask drops the file type bits, leaving the permissions taken from the record.
    EXPECT_EQ(0750u, st.st_mode & 0777);
    ASSERT_EQ(0, lstat(Full(h, "/a/b/c").c_str(), &st));
    EXPECT_EQ(1200000, st.st_mtime);
    // Asked for the deepest, the walk goes up first and creates downwards.
    const std::string log = h.Log();
    const size_t c_line = log.find("parent_rec_id=" + std::to_string(Live(h, "/a/b/c").record_id));
    const size_t a_line = log.find("parent_rec_id=" + std::to_string(Live(h, "/a").record_id));
    ASSERT_NE(std::string::npos, c_line);
    ASSERT_NE(std::string::npos, a_line);
    EXPECT_LT(c_line, a_line);
    // The closing bracket belongs to the search text: "(a)" does not match the line for "(a/b/c)",
    // so the two positions are those of different directories.
    const size_t a_made = log.find("Create_directory_node() called with (a)");
    const size_t c_made = log.find("Create_directory_node() called with (a/b/c)");
    ASSERT_NE(std::string::npos, a_made);
    ASSERT_NE(std::string::npos, c_made);
    EXPECT_LT(a_made, c_made);
}

TEST(ScanRecovery, RecreateParentRefusals) {
    Algo_harness h;
    Rooted(h);
    Make_dir(h, "/a");
    Make_dir(h, "/a/b");
    Write(h, "/f", "x");
    for (const char* p : {"/a", "/a/b", "/f"}) ASSERT_EQ(0, h.Make_synced(p)) << p;
    // Id and node id are read while the directory still stands; the node id is compared again
    // after the refusal to show that the record was not pointed at the file.
    const uint64_t b = Live(h, "/a/b").record_id;
    const uint64_t b_node = Live(h, "/a/b").nodeid;
    // A file stands where the directory was.
    ASSERT_EQ(0, rmdir(Full(h, "/a/b").c_str()));
    Write(h, "/a/b", "in the way");
    EXPECT_EQ(ALGO_ERR_CHILD_CHANGED, h.Algo().Recreate_parent(b));
    EXPECT_NE(std::string::npos,
              h.Log().find("parent on record /a/b exists in the file system, but is not a directory"));
    struct stat st {};
    // The refusal must leave the file in place and not clear it away for the directory.
    ASSERT_EQ(0, lstat(Full(h, "/a/b").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(b_node, Live(h, "/a/b").nodeid);

    // A record of a file is no parent.
    EXPECT_EQ(ALGO_ERR_FILE_MISSING, h.Algo().Recreate_parent(Live(h, "/f").record_id));
    EXPECT_NE(std::string::npos, h.Log().find("Parent path /f is not a directory"));
    // An id the store does not hold, and no id at all.
    EXPECT_EQ(ALGO_ERR_UNRESOLVED, h.Algo().Recreate_parent(987654));
    EXPECT_NE(std::string::npos, h.Log().find("Parent record 987654 not found in snapshot"));
    EXPECT_EQ(ALGO_ERR_FILE_MISSING, h.Algo().Recreate_parent(0));
    EXPECT_NE(std::string::npos, h.Log().find("Unable to find parent node by local recid 0"));
    // A directory that is there already is left alone.
    EXPECT_EQ(0, h.Algo().Recreate_parent(Live(h, "/a").record_id));
}

TEST(ScanRecovery, RecreateParentStaysInsideThePair) {
    // Record paths may come from the peer: none of them creates anything
    // outside the local folder.
    for (const char* bad : {"/../escape", "/a/../../escape"}) {
        // Seen from the local folder, both paths end one level above it: the second goes into
        // "/a", up to the folder and up once more.
        SCOPED_TRACE(bad);
        Algo_harness h;
        Rooted(h);
        Make_dir(h, "/a");
        ASSERT_EQ(0, h.Make_synced("/a"));
        ASSERT_EQ(0, rmdir(Full(h, "/a").c_str()));
        // The id has to be fetched before the edit, because afterwards the record no longer
        // carries the path "/a" to look it up by.
        const uint64_t id = Live(h, "/a").record_id;
        ASSERT_EQ(0, h.Edit("/a", [bad](Sdr& r) {
            Sync_meta m = r.c_meta;
            m.path = bad;
            r.Set_c_meta(m);
        }));
        EXPECT_EQ(ALGO_ERR_FILE_MISSING, h.Algo().Recreate_parent(id));
        struct stat st {};
        EXPECT_NE(0, lstat((h.Pair_root() + "/escape").c_str(), &st));
        EXPECT_NE(0, lstat((h.Local_dir() + "/../escape").c_str(), &st));
    }
}

// ------------------------------------------------------------ helpers

TEST(ScanRecovery, TextFieldEquals) {
    // n counts the separators before the field, starting at 0: in "1;2;3;z" field 3 is "z". The
    // field ends at the next separator or at the end of the text and must match as a whole, so
    // "zz" is not "z". A separator may be longer than one character; an empty one matches nothing.
    const struct {
        const char* text;
        const char* separator;
        size_t n;
        const char* value;
        bool equal;
    } rows[] = {
        {"1;2;3;z", ";", 3, "z", true},
        {"/12;34;56;z;;dir;file.txt", ";", 3, "z", true},
        {"/12;34;56;n;;dir;file.txt", ";", 3, "z", false},
        {"1;2;z", ";", 3, "z", false},  // two separators only
        {"1;2;3;zz", ";", 3, "z", false},
        {"1;2;3;", ";", 3, "", true},  // the last field runs to the end
        {"a", ";", 0, "a", true},
        {"", ";", 0, "", true},
        {"a::b::c", "::", 2, "c", true},
        {"a;b", "", 1, "b", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.equal, Text_field_equals(row.text, row.separator, row.n, row.value))
            << row.text << " field " << row.n;
    }
    std::string field;
    ASSERT_TRUE(Text_field(field, "a;b;c", ";", 1));
    EXPECT_EQ("b", field);
}

// The suffix has to follow at least one character of the last path component, so "/a/.tavx" does
// not count, nor does a suffix on a directory further up. An empty suffix is refused too.
TEST(ScanRecovery, PathHasSuffix) {
    const struct {
        const char* path;
        const char* suffix;
        bool has;
    } rows[] = {
        {"/a/b.tavx", ".tavx", true},  {"b.tavx", ".tavx", true},
        {"/a/.tavx", ".tavx", false},  {".tavx", ".tavx", false},
        {"x", ".tavx", false},         {"/a/b.tav", ".tavx", false},
        {"/a.tavx/b", ".tavx", false}, {"/a/b.tav-lck", ".tav-lck", true},
        {"/a/b", "", false},
    };
    for (const auto& row : rows) EXPECT_EQ(row.has, Path_has_suffix(row.path, row.suffix)) << row.path;
}

// Walks the whole range from 0 to 299, so a code that is wrongly accepted fails the test just as a
// missing one does. The two sets overlap in 32 and 33 but are not interchangeable: 5 is retryable
// for a move and not transient for a delete, 21 the other way round.
TEST(ScanRecovery, RetryableMoveAndTransientDeleteCodes) {
    for (int32_t code = 0; code < 300; ++code) {
        const bool move = code == 5 || code == 32 || code == 33 || code == 80 || code == 183;
        const bool del = code == 21 || code == 32 || code == 33 || code == 54;
        EXPECT_EQ(move, Move_error_retryable(code)) << code;
        EXPECT_EQ(del, Delete_error_transient(code)) << code;
    }
}

TEST(ScanRecovery, ContentChangedByChecksumWhereBothCarryOne) {
    // Size 3, checksum "sum-1", time 1000. A different size decides even when the checksums agree.
    // With a checksum missing on either side the time is compared, so the last line finds no
    // change although a checksum is offered.
    const Sync_content known(3, "sum-1", 1000, 0);
    EXPECT_FALSE(Content_changed(known, 3, 1000, ""));
    EXPECT_FALSE(Content_changed(known, 3, 1000, "sum-1"));
    EXPECT_TRUE(Content_changed(known, 3, 1000, "sum-2"));
    EXPECT_TRUE(Content_changed(known, 4, 1000, "sum-1"));
    EXPECT_TRUE(Content_changed(known, 3, 1001, ""));
    EXPECT_FALSE(Content_changed(Sync_content(3, "", 1000, 0), 3, 1000, "sum-2"));
}

// Whether the peer's new content is the one here: with no checksum kept,
// size and time, to the nanosecond where both sides know it; with
// checksums, size and checksum.
TEST(ScanRecovery, SameNewContentWithoutChecksumsTakesTheTimeToTheNanosecond) {
    // The size is fixed at 3, so the cases turn on checksum and time alone. A nanosecond value of
    // -1 stands for a time known to the second.
    auto content = [](const char* checksum, int64_t mtime, int32_t ns) {
        Sync_content c(3, checksum, mtime, 0);
        c.mtime_ns = ns;
        return c;
    };
    // Nanoseconds count when both sides have them: 300 against 600 differs, while 300 against -1
    // falls back to the equal second. In the last row the equal checksums win over 300 against
    // 600.
    const struct {
        const char* what;
        Sync_content here, other;
        bool same;
    } cases[] = {
        {"the same time", content("", 1000, 300), content("", 1000, 300), true},
        {"another time within the second", content("", 1000, 300), content("", 1000, 600), false},
        {"the peer sends whole seconds only", content("", 1000, 300), content("", 1000, -1), true},
        {"a record of whole seconds only", content("", 1000, -1), content("", 1000, 600), true},
        {"another second", content("", 1000, 300), content("", 1001, 300), false},
        {"checksums decide", content("sum-1", 1000, 300), content("sum-1", 1000, 600), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.same, Same_new_content(c.here, c.other)) << c.what;
}

}  // namespace
