// The algorithm object over a real temporary pair: settings taken from the
// session and the instance, the snapshot's root record, the dedup index of
// the snapshot view, the action printer, the test-point hook, own changes
// with their expiry, and the file result report.
#include <gtest/gtest.h>

#include <sstream>

#include "LogCapture.h"
#include "algo_harness.h"
#include "sync_step.h"
#include "sync_validate.h"

using Tavela::Testing::Algo_harness;

namespace {

std::string Printed(uint32_t action) {
    std::ostringstream out;
    Print_sync_action(out, action);
    return out.str();
}

}  // namespace

TEST(AlgoSetup, SettingsComeFromSessionOverInstance) {
    struct Case {
        std::vector<std::string> params;
        int32_t cooloff, cooloff_max, retry;
        bool bidi, push, continuous_direction, trust, scan_free;
        int32_t detail;
    } cases[] = {
        {{}, 3, 0, 3, false, true, false, true, false, 1},
        {{"cooloff="}, 3, 0, 3, false, true, false, true, false, 1},
        {{"cooloff=0"}, 0, 0, 3, false, true, false, true, false, 1},
        {{"instance.cooloff=7", "cooloff="}, 7, 0, 3, false, true, false, true, false, 1},
        {{"instance.cooloff=7", "cooloff=0", "instance.cooloff_max=9"}, 0, 9, 3, false, true, false, true, false, 1},
        {{"cooloff_max=4", "sharing_retry_max=5"}, 3, 4, 5, false, true, false, true, false, 1},
        {{"direction=bidi"}, 3, 0, 3, true, false, false, true, false, 1},
        {{"direction=BiDi", "continuous=1"}, 3, 0, 3, true, false, true, true, false, 1},
        {{"direction=pull", "continuous=1"}, 3, 0, 3, false, false, false, true, false, 1},
        {{"direction=PUSH", "continuous=1"}, 3, 0, 3, false, true, true, true, false, 1},
        {{"scan_file_rename=1"}, 3, 0, 3, false, true, false, false, false, 1},
        {{"no_scan_dir_rename=0"}, 3, 0, 3, false, true, false, false, false, 1},
        {{"no_scan=1"}, 3, 0, 3, false, true, false, true, true, 1},
        {{"harness.monitor_no_scan=1", "instance.dbglevel=2"}, 3, 0, 3, false, true, false, true, true, 2},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& p : c.params) label += p + " ";
        SCOPED_TRACE(label);
        Algo_harness h(c.params);
        Sync_algo& a = h.Algo();
        EXPECT_EQ(c.cooloff, a.Cooloff());
        EXPECT_EQ(c.cooloff_max, a.Cooloff_max());
        EXPECT_EQ(c.retry, a.Sharing_retry_max());
        EXPECT_EQ(c.bidi, a.Bidi());
        EXPECT_EQ(c.push, a.Push());
        EXPECT_EQ(c.continuous_direction, a.Continuous_direction());
        EXPECT_EQ(c.trust, a.Trust_paths());
        EXPECT_EQ(c.scan_free, a.Scan_free());
        EXPECT_EQ(c.detail, a.Detail_level());
    }
}

TEST(AlgoSetup, FlagsSuffixesAndTheSettingsLine) {
    Algo_harness plain;
    EXPECT_EQ(".tavx", plain.Algo().Resume_suffix());
    EXPECT_EQ("", plain.Algo().Partial_suffix());
    EXPECT_TRUE(plain.Algo().Peer_fs());
    EXPECT_TRUE(plain.Algo().Preserve_root_attrs());
    EXPECT_FALSE(plain.Algo().Server_mode());

    Algo_harness h({"preserveuid=1", "preserve_modification_time=1", "ignore_delete=1", "remove_after_xfer=1",
                    "remote-cache=0", "preserve_root_attrs=0", "instance.servermode=1", "preserve_xattrs=metafile",
                    "harness.resume_suffix=.part", "harness.partial_suffix=.tmp~"});
    Sync_algo& a = h.Algo();
    EXPECT_TRUE(a.Preserve_uid());
    EXPECT_FALSE(a.Preserve_gid());
    EXPECT_TRUE(a.Preserve_mtime());
    EXPECT_TRUE(a.Ignore_delete());
    EXPECT_TRUE(a.Remove_after_xfer());
    EXPECT_FALSE(a.Peer_fs());
    EXPECT_FALSE(a.Preserve_root_attrs());
    EXPECT_TRUE(a.Server_mode());
    EXPECT_EQ(".part", a.Resume_suffix());
    EXPECT_EQ(".tmp~", a.Partial_suffix());
    EXPECT_NE(std::string::npos,
              h.Log().find("Sync_algo::Sync_algo: preserve_uid=1 preserve_gid=0 preserve_modification_time=1 "
                           "preserve_access_time=0 preserve_creation_time=0 preserve_acls=0 preserve_xattrs=2 "
                           "preserve_root_attrs=0"));
}

TEST(AlgoSetup, RootFoundOnlyWhenTheSnapshotHasTheRoot) {
    Algo_harness h;
    EXPECT_FALSE(h.Algo().Root_found());  // a new pair initialises without it
    ASSERT_EQ(0, h.Make_synced("/"));
    ASSERT_EQ(0, h.Reopen());
    EXPECT_TRUE(h.Algo().Root_found());
    EXPECT_NE(std::string::npos, h.Log().find("Snapshot database open and ready to reconcile"));
}

TEST(AlgoSetup, ContentDedupModesBuildTheChecksumIndex) {
    const struct {
        const char* mode;
        bool index;
    } cases[] = {{"dedup=hardlink", true}, {"dedup=copy", true}, {"dedup=inode", false}, {"dedup=", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Algo_harness h({c.mode});
        std::string out;
        ASSERT_EQ(0, h.Snap().Database()->Execute_generic_cmd(
                         "SELECT count(*) FROM sqlite_master WHERE name='i2state_c_cont_csum';", out));
        EXPECT_EQ(c.index, out.find("=1") != std::string::npos) << out;
    }
}

TEST(AlgoSetup, PrintSyncActionNamesEachBitOnce) {
    const struct {
        uint32_t action;
        const char* text;
    } cases[] = {{0, "SA_NOP "},
                 {SA_CANCEL, "SA_CANCEL "},
                 {6, "SA_PROCEED SA_COOLOFF "},
                 {7, "SA_CANCEL SA_PROCEED SA_COOLOFF "},
                 {8, ""},
                 {SA_POSTPONE | SA_PROCEED, "SA_PROCEED "}};
    for (const auto& c : cases) EXPECT_EQ(c.text, Printed(c.action)) << c.action;
}

TEST(AlgoSetup, TestPointsActOnlyOnTheirBit) {
    Sync_logger logger("Sync_algo/tp");
    {
        LogCapture log(2, 1);
        Sync_algo::Dispatch_state(&logger, 0, STEP_SCANNED_PATH, "Sync_algo::Process_scanned_path");
        Sync_algo::Dispatch_state(&logger, 1u << STEP_LOCL_NEW_NODE, STEP_SCANNED_PATH,
                                  "Sync_algo::Process_scanned_path");
        // Step 35 shares bit 3 but has no action.
        Sync_algo::Dispatch_state(&logger, 1u << 3, 35, "Sync_algo::Nothing");
        EXPECT_FALSE(log.Has("reached"));
    }
    // The exiting steps end the process with 100 + step.
    EXPECT_EXIT(Sync_algo::Dispatch_state(&logger, 1u << 1, STEP_PEER_RESP_CONT_SYNCD_EXIT, "x"),
                ::testing::ExitedWithCode(101), "");
    EXPECT_EXIT(Sync_algo::Dispatch_state(&logger, 1u << 2, STEP_PEER_RESULT_XFER_OK_EXIT, "x"),
                ::testing::ExitedWithCode(102), "");
    // A pausing step logs, pauses and returns (checked in a child, whose
    // sleep is replaced).
    EXPECT_EXIT(
        {
            static bool slept = false;
            Sync_step_set_sleep([](uint32_t ms) { slept = ms == SYNC_STEP_PAUSE_MS; });
            LogCapture log(2, 1);
            Sync_algo::Dispatch_state(&logger, 1u << STEP_SCANNED_PATH, STEP_SCANNED_PATH,
                                      "Sync_algo::Process_scanned_path");
            const bool logged = log.Has("[Sync_algo/tp] reached Sync_algo::Process_scanned_path, pausing");
            std::exit(slept && logged ? 42 : 1);
        },
        ::testing::ExitedWithCode(42), "");
}

TEST(AlgoSetup, OwnChangesMatchAnyQueuedEntryOnceAndExpire) {
    Algo_harness h({"continuous=1"});
    Sync_algo& a = h.Algo();
    int64_t now = 1000;
    a.Set_clock([&now] { return now; });
    a.Note_own_removal("/a");
    a.Note_own_removal("/b");
    a.Note_own_removal("/a");
    a.Note_own_move("/m");
    // Not only the first entry matches; each match takes one entry.
    EXPECT_TRUE(a.Take_own_removal("/b"));
    EXPECT_FALSE(a.Take_own_removal("/b"));
    EXPECT_TRUE(a.Take_own_removal("/a"));
    EXPECT_EQ(1u, a.Own_removals_queued());
    EXPECT_FALSE(a.Take_own_removal("/m"));  // the two queues are apart
    EXPECT_TRUE(a.Take_own_move("/m"));

    // An entry a minute old no longer hides a genuine change of the path.
    now += Sync_algo::OWN_CHANGE_EXPIRY_MS - 1;
    a.Note_own_move("/late");
    EXPECT_EQ(1u, a.Own_removals_queued());
    now += 1;
    EXPECT_FALSE(a.Take_own_removal("/a"));
    EXPECT_EQ(0u, a.Own_removals_queued());
    EXPECT_TRUE(a.Take_own_move("/late"));

    // Without a continuous direction nothing is queued.
    Algo_harness pull({"continuous=1", "direction=pull"});
    pull.Algo().Note_own_removal("/a");
    EXPECT_EQ(0u, pull.Algo().Own_removals_queued());
    EXPECT_FALSE(pull.Algo().Take_own_removal("/a"));
}

TEST(AlgoSetup, FileResultsAreCountedAndReportedWithTheSessionTexts) {
    Algo_harness h;
    const Sync_content content(12, "c0ffee", 1700000000, 5);
    h.Algo().Report_sync_result("/dir", 7, FT_DIR, "SYNCHRONIZED", content, "", REPORT_SYNCD);
    h.Algo().Report_sync_result("", 8, FT_FILE, "ERROR", content, "{}", REPORT_ERROR);
    h.Algo().Report_sync_result("<uninitialized path>", 8, FT_FILE, "ERROR", content, "{}", REPORT_ERROR);
    const uint8_t saved = Sync_no_checksum;
    Sync_no_checksum = 1;
    h.Algo().Report_sync_result("/f", 9, FT_FILE, "SYNCHRONIZED(ddp)", content, "m", REPORT_DEDUPED);
    Sync_no_checksum = saved;

    const auto& s = h.Session();
    ASSERT_EQ(2u, s.results.size());
    EXPECT_EQ("/dir", s.results[0].path);
    EXPECT_EQ("dir", s.results[0].kind);
    EXPECT_EQ("c0ffee", s.results[0].checksum);
    EXPECT_EQ(12u, s.results[0].size);
    EXPECT_EQ(1700000000u, s.results[0].mtime);
    EXPECT_EQ("pair-id", s.results[0].pair_id);
    EXPECT_EQ("session-id", s.results[0].session_id);
    EXPECT_EQ("pair", s.results[0].pair_name);
    EXPECT_EQ("file", s.results[1].kind);
    EXPECT_EQ("", s.results[1].checksum);  // the engine runs without checksums
    EXPECT_EQ(REPORT_DEDUPED, s.results[1].code);
    // Code 0 is not counted; a report without a path is counted, not queued.
    const std::vector<std::pair<int32_t, uint64_t>> counted = {
        {REPORT_ERROR, 12}, {REPORT_ERROR, 12}, {REPORT_DEDUPED, 12}};
    EXPECT_EQ(counted, s.counted);
}

TEST(AlgoSetup, ContainmentRefusesPathsOutsideTheLocalFolder) {
    Algo_harness h;
    const struct {
        const char* path;
        int rc;
    } cases[] = {{"/a", 0},
                 {"/a/b/c", 0},
                 {"/a/../b", 0},
                 {"/../x", ALGO_ERR_FILE_MISSING},
                 {"/a/../../x", ALGO_ERR_FILE_MISSING},
                 {"", ALGO_ERR_FILE_MISSING}};
    for (const auto& c : cases) EXPECT_EQ(c.rc, h.Algo().Check_contained(c.path, "delete")) << c.path;
    EXPECT_NE(std::string::npos, h.Log().find("Refusing to delete " + h.Local_dir() + "/../x"));
}
