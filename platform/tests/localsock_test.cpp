// Named local sockets: the name's path in the per-user folder (runtime
// folder, else the data root), names that could leave the folder, paths
// too long for a socket, and the peer uid from the kernel and from a
// replacement resolver.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "file_mode.h"
#include "plat_localsock.h"
#include "plat_pipe.h"

namespace {

int answer4242(int, unsigned* uid) {
    *uid = 4242;
    return PLAT_PIPE_OK;
}

}  // namespace

TEST(LocalSocketName, MapsIntoThePerUserFolder) {
    TempDir dir("tv_localsock");
    char out[512];
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path() + "/run");
        ASSERT_EQ(PLAT_PIPE_OK, plat_localsock_path("/unused", "TAVELA_DRIVE", out, sizeof out));
        EXPECT_EQ(dir.path() + "/run/tavela/TAVELA_DRIVE", out);
        EXPECT_EQ(0700u, modeOf(dir.path() + "/run/tavela"));
    }
    {
        // Without a runtime folder: under the data root.
        ScopedEnv runtime("XDG_RUNTIME_DIR", "");
        const std::string root = dir.path() + "/data";
        ASSERT_EQ(PLAT_PIPE_OK, plat_localsock_path(root.c_str(), "TAVELA_DRIVE", out, sizeof out));
        EXPECT_EQ(root + "/var/run/ipc/TAVELA_DRIVE", out);
        EXPECT_EQ(0700u, modeOf(root + "/var/run/ipc"));
        EXPECT_EQ(PLAT_PIPE_BAD_PATH, plat_localsock_path(nullptr, "TAVELA_DRIVE", out, sizeof out));
    }
}

TEST(LocalSocketName, RefusesNamesThatLeaveTheFolderAndPathsTooLong) {
    TempDir dir("tv_localsock");
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
    char out[512];
    for (const char* name : {"", ".", "..", "../x", "a/b", "/abs"})
        EXPECT_EQ(PLAT_PIPE_BAD_PATH, plat_localsock_path(nullptr, name, out, sizeof out)) << name;
    EXPECT_EQ(PLAT_PIPE_BAD_PATH, plat_localsock_path(nullptr, nullptr, out, sizeof out));
    // Longer than a socket address can hold.
    EXPECT_EQ(PLAT_PIPE_BAD_PATH, plat_localsock_path(nullptr, std::string(200, 'n').c_str(), out, sizeof out));
    // Longer than the caller's buffer.
    char small[8];
    EXPECT_EQ(PLAT_PIPE_BAD_PATH, plat_localsock_path(nullptr, "TAVELA_DRIVE", small, sizeof small));
}

TEST(LocalSocketName, APerUserFolderOfAnotherModeIsNarrowed) {
    TempDir dir("tv_localsock");
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
    const std::string folder = dir.path() + "/tavela";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0777));
    ASSERT_EQ(0, chmod(folder.c_str(), 0777));
    char out[512];
    ASSERT_EQ(PLAT_PIPE_OK, plat_localsock_path(nullptr, "TAVELA_DRIVE", out, sizeof out));
    EXPECT_EQ(0700u, modeOf(folder));
}

TEST(LocalSocketPeer, KernelCredentialsAndTheReplacement) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    unsigned uid = 0;
    ASSERT_EQ(PLAT_PIPE_OK, plat_localsock_peer_uid(fds[0], &uid));
    EXPECT_EQ(static_cast<unsigned>(geteuid()), uid);

    plat_localsock_set_uid_resolver(&answer4242);
    ASSERT_EQ(PLAT_PIPE_OK, plat_localsock_peer_uid(fds[0], &uid));
    EXPECT_EQ(4242u, uid);
    plat_localsock_set_uid_resolver(nullptr);
    ASSERT_EQ(PLAT_PIPE_OK, plat_localsock_peer_uid(fds[0], &uid));
    EXPECT_EQ(static_cast<unsigned>(geteuid()), uid);

    // Not a socket: an error, never a made-up uid.
    EXPECT_EQ(PLAT_PIPE_ERROR, plat_localsock_peer_uid(-1, &uid));
    close(fds[0]);
    close(fds[1]);
}
