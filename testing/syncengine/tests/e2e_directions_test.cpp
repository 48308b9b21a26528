// Directions and settings as a table: push, pull and bidi of a small mixed
// tree with compression none and zlib and checksum none and sha1 (and the
// sparse SHA-1 without compression), times preserved. Each file gets
// exactly one FILE_SYNC_RESULT with the direction it travelled, the trees end
// equal, and nothing but the snapshot files is left in either private cache.
// Built twice: a sample of three rows for the quick label, the whole table
// for the long one. Beside the table, the roots' times when they differ at
// the first session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_support.h"
#include "sync_engine.h"
#include "sync_pair.h"

namespace {

using e2e::kResponderEndMs;
using e2e::kSessionMs;
using Tavela::Testing::SyncPair;

// Above the size from which the sparse checksum samples a file.
constexpr size_t kSampledSize = 6 * 1024 * 1024;

// direction, compression, checksum
using Row = std::tuple<std::string, std::string, std::string>;

class Directions : public testing::TestWithParam<Row> {};

// A file's path as the result names it, relative to the root.
std::string Relative(const std::string& path) { return path.rfind('/', 0) == 0 ? path.substr(1) : path; }

// Whether a private-cache file is part of the snapshot (the database and its
// journal or lock companions).
bool Is_snapshot_file(const std::string& path) { return path.find("snap.db") != std::string::npos; }

// A file's modification time in whole seconds (-1 when it cannot be read).
long long Mtime_seconds(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtim.tv_sec) : -1;
}

TEST_P(Directions, OneShotOfMixedTree) {
    const auto& [direction, compression, checksum] = GetParam();
    SyncPair pair(SyncPair::Transport::SocketPair);
    // What each file should do: "L" files start on the initiator's side, "R"
    // files on the responder's.
    std::map<std::string, int32_t> expected;
    if (direction != "pull")
        for (const std::string& f : SyncPair::Write_mixed_tree(pair.Local(), "L")) expected[f] = SYNC_DIRECTION_SENT;
    if (direction != "push")
        for (const std::string& f : SyncPair::Write_mixed_tree(pair.Remote(), "R"))
            expected[f] = SYNC_DIRECTION_RECEIVED;
    // The sparse checksum samples only files above 5 MiB: each side that
    // writes a tree also gets one such file.
    if (checksum == "sha1-sparse") {
        std::string sampled(kSampledSize, '\0');
        for (size_t i = 0; i < sampled.size(); ++i) sampled[i] = static_cast<char>((i * 7 + i / 65536) & 0xff);
        if (direction != "pull") {
            std::ofstream(pair.Local() + "/Lsampled.bin", std::ios::binary) << sampled;
            expected["Lsampled.bin"] = SYNC_DIRECTION_SENT;
        }
        if (direction != "push") {
            std::ofstream(pair.Remote() + "/Rsampled.bin", std::ios::binary) << sampled;
            expected["Rsampled.bin"] = SYNC_DIRECTION_RECEIVED;
        }
    }

    ASSERT_EQ("", pair.Run_session({"direction=" + direction, "compression=" + compression, "checksum=" + checksum,
                                    "preserve_modification_time=1", "cooloff=0"},
                                   kSessionMs));
    EXPECT_EQ(0u, pair.Reports_of(SYNC_EVENT_SESSION_ERROR).size()) << pair.Logs();

    std::map<std::string, int> results;
    for (const auto& r : pair.Reports_of(SYNC_EVENT_FILE_SYNC_RESULT)) {
        const std::string path = Relative(r.path);
        const auto want = expected.find(path);
        if (want == expected.end()) continue;  // a folder's result
        ++results[path];
        EXPECT_EQ(want->second, r.direction) << path << " " << r.status << " " << r.text;
        EXPECT_EQ(SYNC_RESULT_SYNCHRONIZED, r.code) << path << " " << r.status << " " << r.text;
    }
    for (const auto& [path, direction_wanted] : expected) EXPECT_EQ(1, results[path]) << path << "\n" << pair.Logs();

    EXPECT_NE(-1, pair.Stop_responder(kResponderEndMs)) << pair.Logs();
    pair.Stop_initiator();
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote()));
    // Times are preserved to the second, the unit of the engine's records (a
    // compressed copy is given its time from the record, so the fraction of
    // a second is not kept there).
    for (const auto& [path, direction_wanted] : expected)
        EXPECT_EQ(Mtime_seconds(pair.Local() + "/" + path), Mtime_seconds(pair.Remote() + "/" + path)) << path;
    for (const std::string& root : {pair.Local(), pair.Remote()})
        for (const std::string& f : SyncPair::Private_cache(root))
            EXPECT_TRUE(Is_snapshot_file(f)) << root << ": " << f;
}

// The two roots' times apart when the first session compares them (their
// private folders made before, so that the session's setup leaves the roots
// as they are), times kept: the receiving side takes the sending side's root
// time once and the next session has nothing to do for either root. A pull's
// responder once took the initiator's root time as well: the roots swapped
// their times and the root was reported again in every session. Built into
// the quick binary only: the long one repeats the table alone.
#ifdef TV_E2E_DIRECTIONS_SAMPLE
TEST(RootTimes, TheReceivingSideTakesTheSendersRootOnce) {
    struct Row {
        const char* direction;
        bool local_sends;
    };
    const Row rows[] = {{"push", true}, {"pull", false}, {"bidi", true}};
    const long long kLocalTime = 1700000000, kRemoteTime = 1700005000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.direction);
        SyncPair pair(SyncPair::Transport::SocketPair);
        for (const auto& [root, time] : {std::pair{pair.Local(), kLocalTime}, std::pair{pair.Remote(), kRemoteTime}}) {
            ASSERT_EQ(0, mkdir((root + "/~private-tav").c_str(), 0700));
            const struct timespec times[2] = {{time, 0}, {time, 0}};
            ASSERT_EQ(0, utimensat(AT_FDCWD, root.c_str(), times, 0));
        }
        const long long sent = row.local_sends ? kLocalTime : kRemoteTime;
        const std::vector<std::string> settings = {std::string("direction=") + row.direction,
                                                   "preserve_modification_time=1", "cooloff=0"};
        for (int session = 1; session <= 3; ++session) {
            SCOPED_TRACE("session " + std::to_string(session));
            pair.Clear_reports();
            ASSERT_EQ("", pair.Run_session(settings, kSessionMs));
            EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
            pair.Close_channel();
            EXPECT_NE(-1, pair.Stop_responder(kResponderEndMs)) << pair.Logs();
            EXPECT_EQ(sent, Mtime_seconds(pair.Local())) << pair.Logs();
            EXPECT_EQ(sent, Mtime_seconds(pair.Remote())) << pair.Logs();
            if (session == 1) continue;
            for (const auto& r : pair.Reports_of(SYNC_EVENT_FILE_SYNC_RESULT))
                EXPECT_NE("/", r.path) << r.status << "\n" << pair.Logs();
            EXPECT_EQ(std::string::npos, pair.Responder_log().find("SYNC FILE STOP")) << pair.Responder_log();
        }
        pair.Stop_initiator();
    }
}
#endif

std::string Row_name(const testing::TestParamInfo<Row>& info) {
    std::string name = std::get<0>(info.param) + "_" + std::get<1>(info.param) + "_" + std::get<2>(info.param);
    for (char& c : name)
        if (c == '-') c = '_';  // a test name has no dashes
    return name;
}

#ifdef TV_E2E_DIRECTIONS_SAMPLE
// The quick label's sample: each direction once, between them every
// compression and checksum. The whole table runs under the long label.
INSTANTIATE_TEST_SUITE_P(Sample, Directions,
                         testing::Values(Row{"push", "zlib", "sha1"}, Row{"pull", "none", "sha1-sparse"},
                                         Row{"bidi", "zlib", "none"}),
                         Row_name);
#else
INSTANTIATE_TEST_SUITE_P(Rows, Directions,
                         testing::Combine(testing::Values("push", "pull", "bidi"), testing::Values("none", "zlib"),
                                          testing::Values("none", "sha1")),
                         Row_name);

// The sparse SHA-1 in each direction; compression is covered by the rows
// above.
INSTANTIATE_TEST_SUITE_P(SparseChecksum, Directions,
                         testing::Combine(testing::Values("push", "pull", "bidi"), testing::Values("none"),
                                          testing::Values("sha1-sparse")),
                         Row_name);
#endif

}  // namespace
