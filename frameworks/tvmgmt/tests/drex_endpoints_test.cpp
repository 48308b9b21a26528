// The transfer-manager library's endpoints (file lists on disk), job
// statistics fed with parsed messages, the exception family and the guard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "DrexEndpoints.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "read_file.h"

using namespace Tavela::DrexManager;

namespace {

std::string taken(char* text) {
    std::string s = text ? text : "(null)";
    free(text);
    return s;
}

// A parsed message built from its text with the management reader.
struct Message {
    std::unique_ptr<tv_mgmt_args> args{new tv_mgmt_args};
    explicit Message(const std::string& text) {
        tv_mgmt_init_args(args.get());
        EXPECT_EQ(tv_mgmt_read_msg_buf(text.c_str(), 0, args.get()), 0) << text;
    }
    const tv_mgmt_args* get() const { return args.get(); }
};

TEST(DrexLocation, FileListsInSourceOrder) {
    TempDir dir;
    ScopedEnv tmpdir("TMPDIR", dir.path());
    ScopedEnv temp("TEMP", nullptr);
    ScopedEnv tmp("TMP", nullptr);
    LocationImpl loc;
    EXPECT_EQ(loc.GetFileListArg(), "");  // no paths: no file either
    EXPECT_EQ(loc.listFile, "");

    loc.AddPathPair("b", "y");
    loc.AddPathPair("a", "x");
    loc.AddPathPair("a", "other");  // the first destination stays
    loc.AddPathPair("c", "");       // nothing without a destination
    loc.AddPathPair("", "z");
    loc.AddPath("");
    EXPECT_EQ(loc.GetPathCount(), 2u);
    EXPECT_EQ(loc.GetFirstPath(), "a");
    std::string arg = loc.GetFileListArg();
    EXPECT_EQ(arg, "\"--file-pair-list=" + loc.listFile + "\"");
    EXPECT_EQ(loc.listFile.rfind(dir.path() + "/", 0), 0u);
    EXPECT_EQ(readFile(loc.listFile), "a\nx\nb\ny\n");
    const std::string pairList = loc.listFile;

    loc.AddPath("aa");
    arg = loc.GetFileListArg();
    EXPECT_EQ(arg, "\"--file-list=" + loc.listFile + "\"");
    EXPECT_NE(loc.listFile, pairList);  // written anew; the earlier file stays
    EXPECT_EQ(readFile(loc.listFile), "a\naa\nb\n");
    EXPECT_EQ(readFile(pairList), "a\nx\nb\ny\n");

    // A copy (as jobs keep) names the same list; deleting it removes the file.
    LocationImpl copy(loc);
    EXPECT_EQ(copy.listFile, loc.listFile);
    copy.DeleteFileList();
    EXPECT_FALSE(std::ifstream(loc.listFile).good());
}

TEST(DrexLocation, TempFolderRuleAndUnwritableFolder) {
    TempDir a, b;
    {
        ScopedEnv temp("TEMP", a.path());
        ScopedEnv tmp("TMP", nullptr);
        ScopedEnv tmpdir("TMPDIR", b.path());
        EXPECT_EQ(TempListFolder(), b.path());  // the last that qualifies wins
    }
    {
        ScopedEnv temp("TEMP", a.path());
        ScopedEnv tmp("TMP", nullptr);
        ScopedEnv tmpdir("TMPDIR", std::string(300, 'x'));  // too long: passed over
        EXPECT_EQ(TempListFolder(), a.path());
    }
    {
        ScopedEnv temp("TEMP", nullptr);
        ScopedEnv tmp("TMP", nullptr);
        ScopedEnv tmpdir("TMPDIR", nullptr);
        EXPECT_EQ(TempListFolder(), "/tmp");
    }
    ScopedEnv temp("TEMP", nullptr);
    ScopedEnv tmp("TMP", nullptr);
    ScopedEnv tmpdir("TMPDIR", a.file("missing"));
    LocationImpl loc;
    loc.AddPath("/x");
    try {
        loc.WriteFileList();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, "Unable to create temp file (" + loc.listFile + ") for transfer, transfer aborted.");
    }
}

TEST(DrexLocation, RemoteValuesRangesAndIPv6) {
    std::unique_ptr<Location> remote(CreateRemoteLocationWithKeys("fe80::1%eth0", "bob", {"/k1", "/k2"}, "pw"));
    EXPECT_TRUE(remote->IsRemote());
    EXPECT_EQ(taken(remote->GetHost()), "fe80::1%eth0");
    EXPECT_EQ(taken(remote->GetUser()), "bob");
    EXPECT_EQ(taken(remote->GetPassword()), "pw");
    EXPECT_EQ(taken(remote->GetKeyFile(1)), "/k2");
    EXPECT_EQ(remote->GetKeyFile(2), nullptr);
    EXPECT_TRUE(static_cast<LocationImpl*>(remote.get())->IsIPv6());

    struct Case {
        const char* host;
        bool ipv6;
    };
    for (const Case& c : {Case{"::1", true}, Case{"2001:db8::5", true}, Case{"10.0.0.1", false},
                          Case{"localhost", false}, Case{"ip6-localhost", false}}) {
        LocationImpl loc(c.host, "u", "p");
        EXPECT_EQ(loc.IsIPv6(), c.ipv6) << c.host;
    }
    LocationImpl local;
    local.host = "::1";
    EXPECT_FALSE(local.IsIPv6());  // a local location never is

    EXPECT_EQ(taken(local.GetRangeArg()), "");
    local.rangeSet = true;
    EXPECT_EQ(taken(local.GetRangeArg()), "-@: ");
    local.rangeStart = 5;
    local.rangeEnd = 10;
    EXPECT_EQ(taken(local.GetRangeArg()), "-@5:10 ");
    DeleteLocation(CreateLocalLocation());
    DeleteLocation(nullptr);
}

const std::string kStats = "DREXMGR 2\nType: STATS\nFile: /f1\nSize: 100\nWritten: 40\nTransferBytes: 40\nLoss: 2\n\n";

TEST(DrexStats, FilesInProgressAndNewFile) {
    Stats s;
    s.UpdateProgress(Message(kStats).get());
    EXPECT_TRUE(s.newFile);
    EXPECT_EQ(s.fileState, FileStateInProgress);
    EXPECT_EQ(s.transferBytes, 40u);
    EXPECT_EQ(s.lostBytes, 2u);
    EXPECT_EQ(s.get_total_bytes_written(), 40u);  // the file in progress counts
    s.UpdateProgress(Message(kStats).get());
    EXPECT_FALSE(s.newFile);
    s.UpdateProgress(Message("DREXMGR 2\nType: STOP\nFile: /f1\nSize: 100\nWritten: 100\nTransferBytes: 100\n"
                             "FileChecksum: ab\nFileChecksumType: md5\n\n")
                         .get());
    EXPECT_EQ(s.fileState, FileStateStopped);
    EXPECT_EQ(s.filesFinished, 1u);
    EXPECT_EQ(s.bytesWritten, 100u);
    EXPECT_EQ(s.get_total_bytes_written(), 100u);
    EXPECT_EQ(s.fileChecksum, "ab");
    EXPECT_TRUE(s.filesInProgress.empty());
    s.UpdateProgress(Message(kStats).get());
    EXPECT_TRUE(s.newFile);  // the same name again after its STOP

    // An ERROR while the file is in progress fails it; after a STOP it counts nothing.
    s.UpdateError(Message("DREXMGR 2\nType: ERROR\nCode: 16\nDescription: Connection lost\nWritten: 40\n\n").get());
    EXPECT_EQ(s.fileState, FileStateFailed);
    EXPECT_EQ(s.filesFailed, 1u);
    EXPECT_EQ(s.errorCode, 16);
    EXPECT_EQ(s.errorText, "Connection lost");
    EXPECT_EQ(s.fileErrorCode, 16);
    EXPECT_EQ(s.bytesWritten, 140u);
    Stats t;
    t.UpdateProgress(Message("DREXMGR 2\nType: STOP\nFile: /g\nWritten: 5\n\n").get());
    t.UpdateError(Message("DREXMGR 2\nType: ERROR\nCode: 16\n\n").get());
    EXPECT_EQ(t.filesFailed, 0u);
    EXPECT_EQ(t.fileState, FileStateStopped);
}

TEST(DrexStats, VersionOneBytesFileErrorAndCounters) {
    Stats s;
    s.UpdateProgress(
        Message("DREXMGR 1\nType: STATS\nFile: /v1\nWritten: 100\nStartByte: 40\nBlockInfo: 10/20/30\n\n").get());
    EXPECT_EQ(s.transferBytes, 60u);
    EXPECT_EQ(s.lostBytes, 30u);
    s.UpdateProgress(
        Message("DREXMGR 1\nType: STOP\nFile: /v1\nWritten: 100\nStartByte: 40\nBlockInfo: 10/20/30\n\n").get());
    // The next file counts on top of the bases; a start past the written count
    // adds nothing; with one slash, what follows it is the lost count.
    s.UpdateProgress(
        Message("DREXMGR 1\nType: STATS\nFile: /v2\nWritten: 10\nStartByte: 50\nBlockInfo: 1/2\n\n").get());
    EXPECT_EQ(s.transferBytes, 60u);
    EXPECT_EQ(s.lostBytes, 32u);

    s.UpdateError(Message("DREXMGR 2\nType: FILEERROR\nFile: /bad\nSize: 9\nWritten: 3\nCode: 36\nDescription: disk\n"
                          "DrexFileID: id7\nDrexFileArgIndex: 2\n\n")
                      .get());
    EXPECT_EQ(s.fileName, "/bad");
    EXPECT_EQ(s.fileState, FileStateFailed);
    EXPECT_EQ(s.fileErrorCode, 36);
    EXPECT_EQ(s.fileArgIndex, 2u);
    EXPECT_EQ(s.filesFailed, 0u);  // no counter of files changes

    s.UpdateCounters(Message("DREXMGR 2\nType: DONE\nTransfersAttempted: 3\nTransfersPassed: 2\nPathScansFailed: 1\n"
                             "ManifestFile: /m.txt\n\n")
                         .get());
    EXPECT_EQ(s.transfersAttempted, 3u);
    EXPECT_EQ(s.transfersPassed, 2u);
    EXPECT_EQ(s.pathScansFailed, 1u);
    EXPECT_EQ(s.manifestFile, "/m.txt");
    s.UpdateCounters(Message("DREXMGR 2\nType: SESSION\n\n").get());
    EXPECT_EQ(s.transfersAttempted, 0u);
    EXPECT_EQ(s.manifestFile, "");

    FileStats fs;
    s.FillFileStats(fs, 777);
    EXPECT_STREQ(fs.fileName, "/bad");
    EXPECT_STREQ(fs.fileId, "id7");
    EXPECT_STREQ(fs.errorText, "disk");
    EXPECT_EQ(fs.rateCap, 777u);
    EXPECT_EQ(fs.written, 3u);
    FreeFileStats(fs);
    EXPECT_EQ(fs.fileName, nullptr);

    EXPECT_EQ(MessageNumber("12ab"), 12u);
    EXPECT_EQ(MessageNumber("x12"), 0u);
    EXPECT_EQ(MessageNumber(""), 0u);
}

TEST(DrexExceptions, FamilyCarriesItsText) {
    try {
        throw StateException("can't add source in current state");
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, "can't add source in current state");
        EXPECT_NE(dynamic_cast<const StateException*>(&e), nullptr);
    }
    ValidationException v("bad");
    ValidationException copy(v);
    EXPECT_EQ(copy.message, "bad");
}

TEST(DrexMutexGuard, AcquiresForItsScopeAndLogsFailures) {
    tv_mutex m;
    ASSERT_EQ(tv_mutex_init(&m), TV_OK);
    { MutexGuard g(&m); }
    {
        MutexGuard again(&m);  // released by the first guard, so it can be taken again
    }
    EXPECT_EQ(0, tv_mutex_destroy(&m));
    LogCapture log;
    { MutexGuard none(nullptr); }
    EXPECT_TRUE(log.Has("DREX Utils: can't acquire mutex, error="));
    EXPECT_TRUE(log.Has("DREX Utils: can't release mutex (not owner)"));
}

}  // namespace
