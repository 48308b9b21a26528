// The harness builds a usable pair: candidates carry what lstat shows (and,
// for a path that is gone, the type of its record), synced records land in
// the snapshot file, Run dispatches by change type under the lock, and the
// log collects the engine's lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "algo_harness.h"

using Tavela::Testing::Algo_harness;

TEST(AlgoHarness, CandidatesComeFromLstatAndGoneOnesFromTheRecord) {
    Algo_harness h;
    h.Mkdir("/d", 0750);
    h.Write("/d/f", "hello");
    struct stat st {};
    ASSERT_EQ(0, lstat((h.Local_dir() + "/d/f").c_str(), &st));

    std::unique_ptr<Candidate_item> file(h.Candidate(C_CREATE, "/d/f"));
    EXPECT_EQ(st.st_ino, file->nodeid);
    EXPECT_EQ(uint32_t(FT_FILE), file->ftype);
    EXPECT_EQ(5u, file->size);
    EXPECT_EQ("/d", file->parent_path);
    EXPECT_EQ(int64_t(st.st_mtime), file->mtime);
    EXPECT_FALSE(file->from_scan);
    std::unique_ptr<Candidate_item> dir(h.Candidate(C_CREATE, "/d"));
    EXPECT_EQ(uint32_t(FT_DIR), dir->ftype);
    EXPECT_EQ(uint32_t(S_IFDIR | 0750), dir->mode);
    EXPECT_EQ("/", dir->parent_path);
    EXPECT_EQ(file->seq_no + 1, dir->seq_no);

    ASSERT_EQ(0, h.Make_synced("/d"));
    EXPECT_EQ(SS_SYNCD, h.State("/d"));
    EXPECT_EQ(-1, h.State("/d/f"));
    EXPECT_EQ(std::to_string(S_IFDIR | 0750), h.Attrs("/d"));
    // The file's parent has a record now; a gone directory keeps its type.
    ASSERT_EQ(0, h.Make_synced("/d/f", "sum"));
    ASSERT_EQ(0, unlink((h.Local_dir() + "/d/f").c_str()));
    ASSERT_EQ(0, rmdir((h.Local_dir() + "/d").c_str()));
    std::unique_ptr<Candidate_item> gone(h.Candidate(C_REMOVE, "/d"));
    EXPECT_EQ(0u, gone->nodeid);
    EXPECT_EQ(0, gone->mtime);
    EXPECT_EQ(uint32_t(FT_DIR), gone->ftype);

    // The record carries what Make_synced was given, in the database file.
    Snap_file_system_node* node = h.Record("/d/f");
    ASSERT_NE(nullptr, node);
    EXPECT_EQ("sum", node->c_cont.checksum);
    EXPECT_NE(0u, node->peer_rid);
    h.Snap().Release_node(node);
    EXPECT_TRUE(std::ifstream(h.Db_file()).good());
}

TEST(AlgoHarness, RunRefusesUnknownChangeTypesAndLogsCollectEngineLines) {
    Algo_harness h({"name=logpair"});
    Algo_followup f, r;
    EXPECT_EQ(ALGO_ERR_INVALID, h.Run(h.Candidate(C_SCANFAIL, "/x"), f, r));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_EQ("logpair", h.Algo().Pair_name());
    // The constructor's settings line is a debug line of the algorithm's logger.
    const std::string log = h.Log();
    EXPECT_NE(std::string::npos, log.find("[Sync_algo/logpair] Sync_algo::Sync_algo: preserve_uid=0"));
    EXPECT_EQ(log, h.Log().substr(0, log.size()));
}
