// A side's folder that is a file system of its own (a tmpfs), swapped for a
// fresh empty one at the same place between two bidi sessions. The fresh
// root takes the device number the old one freed and the same inode, so
// only the folder's mark tells them apart: the next session fails with
// "not the folder this sync synced before" and the other side keeps every
// file. With the old content back, the mark with it, the sessions go on.
// Mounting needs a mount namespace of the test's own: ctest runs these rows
// so (synce2e_tmpfs_tests); elsewhere they skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "SmallDisk.h"
#include "e2e_support.h"
#include "sync_engine.h"
#include "sync_pair.h"

namespace {

using Tavela::Testing::SyncPair;
using Tavela::Testing::SyncReport;
namespace fs = std::filesystem;

using e2e::kResponderEndMs;
using e2e::kSessionMs;
using e2e::Put;

// Ends a session's channel, and the socket pair's responder with it (which
// ends with a failure after a failed session): the responder's status.
int End_session(SyncPair& pair) {
    pair.Close_channel();
    return pair.Stop_responder(kResponderEndMs);
}

// Whether any report of the session's errors, at its start or later, names
// the folder as another one.
bool Reports_another_folder(const SyncPair& pair) {
    for (const int32_t type : {SYNC_EVENT_SESSION_STARTUP_ERROR, SYNC_EVENT_SESSION_ERROR})
        for (const SyncReport& r : pair.Reports_of(type))
            if (r.text.find("is not the folder this sync synced before") != std::string::npos) return true;
    return false;
}

class TmpfsSwap : public testing::TestWithParam<bool> {};

// The parameter: the initiator's folder is the tmpfs (else the responder's).
TEST_P(TmpfsSwap, AFreshTmpfsInTheFoldersPlaceIsAnotherFolderAndNothingIsRemoved) {
    if (!SmallDisk::inOwnNamespace())
        GTEST_SKIP() << "mounts only in a mount namespace of its own (" << SmallDisk::kOwnNamespace
                     << " unset): ctest runs it so as synce2e_tmpfs_tests";
    SyncPair pair(SyncPair::Transport::SocketPair);
    const std::string db = pair.Root() + "/var/db";
    const std::vector<std::string> settings = e2e::State_outside_folders(pair, db);
    const std::string swapped = GetParam() ? pair.Local() : pair.Remote();
    const std::string other = GetParam() ? pair.Remote() : pair.Local();
    SmallDisk tmpfs(swapped);
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs at " << swapped << ": " << tmpfs.error();
    Put(pair.Local() + "/a.txt", "a\n");
    Put(pair.Remote() + "/d/b.txt", "b\n");
    ASSERT_EQ("", pair.Run_session(settings, kSessionMs));
    EXPECT_EQ(0, End_session(pair)) << pair.Logs();
    ASSERT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();
    const std::vector<std::string> synced = SyncPair::Tree(other);

    const std::string saved = pair.Root() + "/saved";
    ASSERT_TRUE(SyncPair::Copy_tree(swapped, saved));
    const std::pair<uint64_t, uint64_t> before{SyncPair::Device(swapped), SyncPair::Inode(swapped)};
    ASSERT_TRUE(tmpfs.mountFresh()) << tmpfs.error();
    const std::pair<uint64_t, uint64_t> after{SyncPair::Device(swapped), SyncPair::Inode(swapped)};
    // Another mount on the machine meanwhile can take the freed number: the
    // mark tells the folders apart all the same, but the old content put
    // back is then on another device and stays another folder.
    const bool reused = before == after;
    if (!reused)
        std::cout << "the fresh tmpfs is device " << after.first << " inode " << after.second << ", the synced one was "
                  << before.first << " inode " << before.second << "\n";

    pair.Clear_reports();
    pair.Run_session(settings, kSessionMs);
    End_session(pair);
    EXPECT_TRUE(Reports_another_folder(pair)) << pair.Logs();
    EXPECT_EQ(synced, SyncPair::Tree(other)) << pair.Logs();
    EXPECT_EQ("b\n", tvtest::readWhole(other + "/d/b.txt"));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_FILE_SYNC_RESULT).empty()) << pair.Logs();

    if (!reused) return;
    ASSERT_TRUE(SyncPair::Copy_tree(saved, swapped));
    Put(swapped + "/back.txt", "back\n");
    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session(settings, kSessionMs));
    EXPECT_EQ(0, End_session(pair)) << pair.Logs();
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();
    EXPECT_EQ("back\n", tvtest::readWhole(other + "/back.txt"));
}

INSTANTIATE_TEST_SUITE_P(Sides, TmpfsSwap, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? std::string("Initiator") : std::string("Responder");
});

}  // namespace
