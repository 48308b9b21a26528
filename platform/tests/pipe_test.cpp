// The event pipe's sockets: where the folder goes and how it is guarded,
// the socket's name, whole messages in order with their exact bytes, a
// message longer than the reader's buffer, a cancelled accept, the owner
// checks at both ends, a socket file left behind, and writes that never
// wait.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "file_mode.h"
#include "plat_pipe.h"

namespace {

const unsigned kOwnUid = static_cast<unsigned>(geteuid());
const unsigned kOtherUid = kOwnUid + 1;

// A listening server in a fresh folder, with helpers for clients.
class PipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_path(dir.path().c_str(), 7, path, sizeof path));
        ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_listen(path, &listener));
    }
    void TearDown() override {
        for (int fd : fds) close(fd);
        plat_pipe_close_listener(listener, path);
    }
    int track(int fd) {
        fds.push_back(fd);
        return fd;
    }
    // A client and the server's end of it.
    void pair(int& client, int& server) {
        client = server = -1;
        ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_connect(path, kOwnUid, &client));
        track(client);
        ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_accept(listener, kOwnUid, &server));
        track(server);
    }
    std::string receive(int fd, size_t cap, int* rc, size_t* size = nullptr) {
        std::vector<char> buf(cap + 1, '\0');
        size_t len = 0;
        *rc = plat_pipe_receive(fd, buf.data(), cap, &len, 30000);
        if (size) *size = len;
        return std::string(buf.data(), std::min(len, cap));
    }

    TempDir dir{"pipe"};
    char path[256] = "";
    int listener = -1;
    std::vector<int> fds;
};

TEST(PipeFolder, RuntimeFolderElseDataRootEachMadePrivate) {
    TempDir tmp("pipefolder");
    const std::string runtime = tmp.file("runtime"), root = tmp.file("root");
    struct Case {
        const char* runtimeValue;  // null: unset
        std::string expected;
    } cases[] = {
        {runtime.c_str(), runtime + "/tavela"},
        {nullptr, root + "/var/run/ipc"},
        {"", root + "/var/run/ipc"},
        {"relative/run", root + "/var/run/ipc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runtimeValue ? c.runtimeValue : "<unset>");
        ScopedEnv env("XDG_RUNTIME_DIR", c.runtimeValue);
        char out[512];
        ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_folder(root.c_str(), out, sizeof out));
        EXPECT_EQ(c.expected, out);
        EXPECT_EQ(0700u, modeOf(out));
    }
    ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
    char out[512];
    EXPECT_EQ(PLAT_PIPE_BAD_PATH, plat_pipe_folder(nullptr, out, sizeof out));
    EXPECT_EQ(PLAT_PIPE_BAD_PATH, plat_pipe_folder(root.c_str(), out, 8));
}

TEST(PipeFolder, AnExistingFolderIsCheckedNotTrusted) {
    TempDir tmp("pipefolder");
    const std::string open = tmp.file("open");
    ASSERT_EQ(0, mkdir(open.c_str(), 0777));
    ASSERT_EQ(0, chmod(open.c_str(), 0777));
    EXPECT_EQ(PLAT_PIPE_OK, plat_pipe_make_folder(open.c_str()));
    EXPECT_EQ(0700u, modeOf(open));  // others could have entered: narrowed

    const std::string file = tmp.file("file");
    std::ofstream(file) << "x";
    EXPECT_EQ(PLAT_PIPE_BAD_PATH, plat_pipe_make_folder(file.c_str()));
    const std::string link = tmp.file("link");
    ASSERT_EQ(0, symlink(open.c_str(), link.c_str()));
    EXPECT_EQ(PLAT_PIPE_BAD_PATH, plat_pipe_make_folder(link.c_str()));
    EXPECT_EQ(PLAT_PIPE_BAD_PATH, plat_pipe_make_folder("relative"));

    if (geteuid() == 0) {
        const std::string theirs = tmp.file("theirs");
        ASSERT_EQ(0, mkdir(theirs.c_str(), 0700));
        ASSERT_EQ(0, chown(theirs.c_str(), 65534, 65534));
        EXPECT_EQ(PLAT_PIPE_FOREIGN, plat_pipe_make_folder(theirs.c_str()));
    }
}

TEST(PipePath, NameCarriesTheSessionAndFitsASocketName) {
    char out[512];
    ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_path("/run/user/1000/tavela", 1, out, sizeof out));
    EXPECT_STREQ("/run/user/1000/tavela/tavela_drive_ipc1", out);
    ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_path("/r", 4294967294ul, out, sizeof out));
    EXPECT_STREQ("/r/tavela_drive_ipc4294967294", out);
    const std::string deep = "/" + std::string(sizeof(sockaddr_un::sun_path), 'd');
    EXPECT_EQ(PLAT_PIPE_BAD_PATH, plat_pipe_path(deep.c_str(), 1, out, sizeof out));
}

TEST_F(PipeTest, MessagesArriveWholeInOrderWithTheirExactBytes) {
    int client, server;
    pair(client, server);
    EXPECT_EQ(0600u, modeOf(path) & 0777u);
    const std::string messages[] = {"{ \"data\" : \"a\", \"type\" : \"x\" }", std::string("nul\0inside", 10),
                                    std::string(PLAT_PIPE_MESSAGE_MAX, 'm'), "z"};
    for (const std::string& m : messages) ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_send(server, m.data(), m.size()));
    for (const std::string& m : messages) {
        int rc;
        EXPECT_EQ(m, receive(client, PLAT_PIPE_MESSAGE_MAX, &rc));
        EXPECT_EQ(PLAT_PIPE_OK, rc);
    }
}

TEST_F(PipeTest, AMessageLongerThanTheBufferIsReportedWithItsSize) {
    int client, server;
    pair(client, server);
    const std::string longer(PLAT_PIPE_MESSAGE_MAX + 1, 'L');
    ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_send(server, longer.data(), longer.size()));
    ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_send(server, "next", 4));
    int rc;
    size_t size = 0;
    EXPECT_EQ(longer.substr(0, PLAT_PIPE_MESSAGE_MAX), receive(client, PLAT_PIPE_MESSAGE_MAX, &rc, &size));
    EXPECT_EQ(PLAT_PIPE_TOO_LONG, rc);
    EXPECT_EQ(longer.size(), size);
    // The long one is gone whole: the next read is the next message.
    EXPECT_EQ("next", receive(client, PLAT_PIPE_MESSAGE_MAX, &rc, &size));
    EXPECT_EQ(PLAT_PIPE_OK, rc);
    EXPECT_EQ(4u, size);
}

TEST_F(PipeTest, ReceiveTimesOutAndSeesTheServerGo) {
    int client, server;
    pair(client, server);
    char buf[16];
    size_t len = 0;
    EXPECT_EQ(PLAT_PIPE_TIMEOUT, plat_pipe_receive(client, buf, sizeof buf, &len, 20));
    close(server);
    fds.erase(std::find(fds.begin(), fds.end(), server));
    EXPECT_EQ(PLAT_PIPE_CLOSED, plat_pipe_receive(client, buf, sizeof buf, &len, 30000));
}

TEST_F(PipeTest, CancelWakesABlockedAccept) {
    int rc = PLAT_PIPE_OK;
    std::thread acceptor([&] {
        int fd = -1;
        rc = plat_pipe_accept(listener, kOwnUid, &fd);
        if (rc == PLAT_PIPE_OK) close(fd);
    });
    plat_pipe_cancel(listener);
    acceptor.join();
    EXPECT_EQ(PLAT_PIPE_CANCELLED, rc);
    int fd = -1;
    EXPECT_EQ(PLAT_PIPE_CANCELLED, plat_pipe_accept(listener, kOwnUid, &fd));  // and stays cancelled
}

TEST_F(PipeTest, EachEndRefusesAnotherUser) {
    // The server expects someone else: our client is dropped.
    int client = -1;
    ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_connect(path, kOwnUid, &client));
    track(client);
    int server = -1;
    EXPECT_EQ(PLAT_PIPE_FOREIGN, plat_pipe_accept(listener, kOtherUid, &server));
    char buf[16];
    size_t len;
    EXPECT_EQ(PLAT_PIPE_CLOSED, plat_pipe_receive(client, buf, sizeof buf, &len, 30000));

    // The client expects someone else: it refuses our server.
    int refused = -1;
    EXPECT_EQ(PLAT_PIPE_FOREIGN, plat_pipe_connect(path, kOtherUid, &refused));
    EXPECT_EQ(-1, refused);
    unsigned uid = 0;
    int c2, s2;
    pair(c2, s2);
    ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_peer_uid(s2, &uid));
    EXPECT_EQ(kOwnUid, uid);
}

TEST_F(PipeTest, AClientProcessOfAnotherUserIsDropped) {
    if (geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
    // Every folder above ours must let that user through, or its client
    // never connects and the accept below waits for ever.
    for (std::filesystem::path above = std::filesystem::path(dir.path()).parent_path();; above = above.parent_path()) {
        struct stat st {};
        if (stat(above.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            GTEST_SKIP() << above.string() << " does not let another user through";
        if (above == above.root_path()) break;
    }
    // The folder must let that user reach the socket for this test.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    ASSERT_EQ(0, chmod(path, 0777));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        int fd = -1;
        // It may connect; what it reads is the end of the connection.
        if (plat_pipe_connect(path, 0, &fd) != PLAT_PIPE_OK) _exit(4);
        char buf[16];
        size_t len;
        _exit(plat_pipe_receive(fd, buf, sizeof buf, &len, 30000) == PLAT_PIPE_CLOSED ? 0 : 5);
    }
    int server = -1;
    EXPECT_EQ(PLAT_PIPE_FOREIGN, plat_pipe_accept(listener, kOwnUid, &server));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(PipeTest, ASocketFileLeftBehindIsReplacedALiveOneIsNot) {
    int again = -1;
    EXPECT_EQ(PLAT_PIPE_BUSY, plat_pipe_listen(path, &again));  // ours still listens

    // A server that died without cleaning up leaves its socket file.
    close(listener);
    listener = -1;
    struct stat st {};
    ASSERT_EQ(0, lstat(path, &st));
    ASSERT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_listen(path, &listener));
    int client, server;
    pair(client, server);

    // Anything other than a socket is not ours to remove.
    char other[256];
    ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_path(dir.path().c_str(), 8, other, sizeof other));
    std::ofstream(other) << "keep";
    int fd = -1;
    EXPECT_EQ(PLAT_PIPE_BAD_PATH, plat_pipe_listen(other, &fd));
    std::ifstream in(other);
    std::string kept;
    in >> kept;
    EXPECT_EQ("keep", kept);
}

TEST_F(PipeTest, WritesNeverWaitForAClientThatDoesNotRead) {
    int client, server;
    pair(client, server);
    const std::string m(1000, 'q');
    int rc = PLAT_PIPE_OK, sent = 0;
    // Bounded: a socket buffer holds far fewer than this many messages.
    while (sent < 1000000 && (rc = plat_pipe_send(server, m.data(), m.size())) == PLAT_PIPE_OK) ++sent;
    EXPECT_EQ(PLAT_PIPE_AGAIN, rc);
    EXPECT_GT(sent, 0);
    close(client);
    fds.erase(std::find(fds.begin(), fds.end(), client));
    EXPECT_EQ(PLAT_PIPE_CLOSED, plat_pipe_send(server, m.data(), m.size()));
}

}  // namespace
