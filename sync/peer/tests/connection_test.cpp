// The peer connection on real sockets: the close and its flush, the state
// after a vanished peer, the creator's channel left open, the endpoints, the
// peer address of a socket and the SSH client from the environment.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "connection.h"

namespace {

// A connected loopback TCP pair: the connection's end and the peer's end.
struct Tcp_pair {
    tv_sock listener{-1}, near{-1}, far{-1};
    int port = 0;

    // On failure it returns early with the sockets not yet made still at -1, so callers assert on
    // the result before using the pair.
    bool Open() {
        // Port "0" lets the kernel pick a free port, so parallel runs don't collide; getsockname
        // below then reads back the number, in network byte order.
        if (tv_sock_listen("127.0.0.1", "0", TV_AF_INET, TV_SOCK_STREAM, &listener) != TV_OK) return false;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
        port = ntohs(address.sin_port);
        // Connecting before accept works on one thread, because the kernel completes the handshake
        // for a listening socket and keeps the connection waiting until accept takes it.
        if (tv_sock_connect("127.0.0.1", std::to_string(port).c_str(), TV_AF_INET, TV_SOCK_STREAM, &near) != TV_OK)
            return false;
        far.fd = accept(listener.fd, nullptr, nullptr);
        return far.fd >= 0;
    }
    // The pair owns all three sockets. Expecting 0 here also checks that nothing a test did with
    // them, such as closing a connection built over near, has closed them already.
    ~Tcp_pair() {
        EXPECT_EQ(0, tv_sock_close(&near));
        EXPECT_EQ(0, tv_sock_close(&far));
        EXPECT_EQ(0, tv_sock_close(&listener));
    }
};

// F_GETFD only reads the descriptor flags, so the probe changes nothing. It fails for a number
// that is not open, but cannot tell whether an open number still means the same file.
bool Is_open_descriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Sets the four SSH variables for one test and puts the old values back.
class Scoped_ssh_env {
public:
    // Starts the test with none of the four set, so a run from within an SSH login doesn't see its
    // own client.
    Scoped_ssh_env() {
        for (size_t i = 0; i < kNames.size(); ++i) {
            const char* value = getenv(kNames[i]);
            // The value is copied before unsetenv, since the pointer from getenv may not outlive a
            // change to the environment. The separate flag keeps a variable that was set but empty
            // apart from one that was unset.
            saved_[i] = value ? value : "";
            had_[i] = value != nullptr;
            unsetenv(kNames[i]);
        }
    }
    ~Scoped_ssh_env() {
        for (size_t i = 0; i < kNames.size(); ++i) {
            if (had_[i])
                setenv(kNames[i], saved_[i].c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    static constexpr std::array<const char*, 4> kNames = {"SSH_CLIENT", "SSH2_CLIENT", "SSH_CONNECTION",
                                                          "SSH2_CONNECTION"};

private:
    std::array<std::string, 4> saved_;
    std::array<bool, 4> had_{};
};
// Before C++17 a static constexpr member that is indexed at run time also needs this definition
// outside the class, or linking can fail.
constexpr std::array<const char*, 4> Scoped_ssh_env::kNames;

}  // namespace

TEST(Connection, CloseWithAVanishedPeerAndASecondClose) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    // The connection takes over sv[0], so the test closes only sv[1]. The endpoints are mere
    // labels here: a socketpair has no such addresses, yet the log text must show them.
    Connection connection(tv_sock{sv[0]}, Connection_endpoint{"10.0.0.1", 33001}, Connection_endpoint{"10.0.0.2", 22});
    close(sv[1]);
    LogCapture log;
    connection.Close();
    EXPECT_EQ(Connection::STATE_FLUSH_FAILED, connection.State());
    EXPECT_TRUE(log.Has("[Connection] peer connection may be already closed. [10.0.0.1/33001<-->10.0.0.2/22]: "))
        << log.Text();
    // Its own socket is closed even so.
    EXPECT_EQ(nullptr, connection.Feed());
    EXPECT_FALSE(connection.Is_usable());
    LogCapture again;
    // A second close must neither change the state nor try the flush again: it logs the invalid
    // state once and the vanished peer not at all.
    connection.Close();
    EXPECT_EQ(Connection::STATE_FLUSH_FAILED, connection.State());
    EXPECT_EQ(1, again.Count("[Connection] Invalid socket state while closing connection"));
    EXPECT_EQ(0, again.Count("peer connection may be already closed"));
}

TEST(Connection, OrderlyCloseWaitsForThePeerToTakeWhatIsQueued) {
    ScopedSyncDebugLevel level(1);
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    Connection connection(tv_sock{sv[0]}, Connection_endpoint{"a", 1}, Connection_endpoint{"b", 2});
    size_t n = 0;
    ASSERT_EQ(TV_OK, tv_feed_write_tmout(connection.Feed(), "queued", 6, &n, 1000));
    // The peer takes the bytes a little later; the close waits for it.
    std::thread peer([&] {
        // The delay lets Close() begin while the six bytes are still unread.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char sink[16];
        EXPECT_EQ(6, read(sv[1], sink, sizeof sink));
    });
    LogCapture log(1, 1);
    connection.Close();
    // Joined before the main thread reads sv[1], so the two reads can't compete for the bytes and
    // the read below can meet only the end of the stream.
    peer.join();
    EXPECT_EQ(Connection::STATE_CLOSED, connection.State());
    EXPECT_TRUE(log.Has("[Connection] Closed peer connection: [a/1<-->b/2]")) << log.Text();
    // The peer sees the end of the stream.
    char byte;
    EXPECT_EQ(0, read(sv[1], &byte, 1));
    close(sv[1]);
}

TEST(Connection, TheCreatorsChannelIsLeftOpen) {
    Tcp_pair pair;
    ASSERT_TRUE(pair.Open());
    tv_feed feed;
    ASSERT_EQ(TV_OK, tv_feed_init_socket(&feed, pair.near, pair.near));
    {
        // Only the remote endpoint is passed in, so the local one has to come from the socket
        // beneath the feed.
        Connection connection(&feed, Connection_endpoint{"peer", 9});
        // The local end is read from the channel's socket.
        EXPECT_EQ("127.0.0.1", connection.Local().host);
        EXPECT_NE(-1, connection.Local().port);
        // near is the connecting side and has a port of its own, while pair.port is the
        // listener's. Equal numbers would mean the remote address was taken for the local one.
        EXPECT_NE(pair.port, connection.Local().port);
        connection.Close();
        EXPECT_EQ(Connection::STATE_CLOSED, connection.State());
        // Unlike a connection with its own socket, whose Feed() is null after Close(), this one
        // still hands back the creator's feed.
        EXPECT_EQ(&feed, connection.Feed());
    }
    // Closed and destroyed, the channel still carries bytes.
    EXPECT_TRUE(Is_open_descriptor(pair.near.fd));
    size_t n = 0;
    ASSERT_EQ(TV_OK, tv_feed_write_tmout(&feed, "still", 5, &n, 1000));
    char got[5];
    ASSERT_EQ(5, read(pair.far.fd, got, sizeof got));
    // Destroying the feed leaves near open for the pair's destructor to close, and frees the
    // variable to be set up again over the pipe.
    EXPECT_EQ(0, tv_feed_destroy(&feed));

    // A channel over pipes has no socket address: the local end is unknown.
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(TV_OK, tv_feed_init_fds(&feed, fds[0], fds[1]));
    {
        // Close() is not called here, so the destructor alone is tested for leaving the pipe's
        // descriptors open.
        Connection connection(&feed, Connection_endpoint{"peer", 9});
        EXPECT_EQ("", connection.Local().host);
        EXPECT_EQ(-1, connection.Local().port);
        EXPECT_EQ("[/-1<-->peer/9]", connection.Endpoint_text());
    }
    EXPECT_TRUE(Is_open_descriptor(fds[0]));
    EXPECT_TRUE(Is_open_descriptor(fds[1]));
    EXPECT_EQ(0, tv_feed_destroy(&feed));
    close(fds[0]);
    close(fds[1]);
}

TEST(Connection, DestroyingAnOpenConnectionClosesItsOwnSocket) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    { Connection connection(tv_sock{sv[0]}, Connection_endpoint{}, Connection_endpoint{}); }
    char byte;
    // If the socket stayed open, this read would block, so a failure shows as a hang and not as a
    // wrong count.
    EXPECT_EQ(0, read(sv[1], &byte, 1));  // end of stream: the peer's side closed
    close(sv[1]);
}

TEST(Connection, PeerAddressOfASocket) {
    Tcp_pair pair;
    ASSERT_TRUE(pair.Open());
    // The stale text proves that the address is overwritten on success and emptied on failure.
    std::string address = "stale";
    EXPECT_EQ(0, Get_peer_address(pair.far, address));
    EXPECT_EQ("127.0.0.1", address);

    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    address = "stale";
    EXPECT_NE(0, Get_peer_address(tv_sock{sv[0]}, address));  // no numeric address
    EXPECT_EQ("", address);
    close(sv[0]);
    close(sv[1]);

    address = "stale";
    EXPECT_EQ(TV_EBADF, Get_peer_address(tv_sock{-1}, address));
    EXPECT_EQ("", address);
    // Standard error serves as a descriptor that is open but no socket, in contrast to -1, which
    // is no descriptor at all.
    EXPECT_EQ(TV_ENOTSOCK, Get_peer_address(tv_sock{STDERR_FILENO}, address));
}

TEST(Connection, SshClientFromTheEnvironment) {
    struct Case {
        const char* what;
        // A null entry leaves that variable unset.
        std::array<const char*, 4> values;  // SSH_CLIENT, SSH2_CLIENT, SSH_CONNECTION, SSH2_CONNECTION
        int result;
        const char* address;
        int port;
    };
    const Case cases[] = {
        {"only SSH_CONNECTION", {nullptr, nullptr, "10.1.2.3 52100 10.0.0.1 22", nullptr}, 0, "10.1.2.3", 52100},
        {"SSH_CLIENT comes first",
         {"192.168.1.9 40000 22", nullptr, "10.1.2.3 52100 10.0.0.1 22", nullptr},
         0,
         "192.168.1.9",
         40000},
        {"SSH2_CLIENT before SSH_CONNECTION",
         {nullptr, "fe80::1 4000 22", "10.1.2.3 52100 10.0.0.1 22", nullptr},
         0,
         "fe80::1",
         4000},
        {"only SSH2_CONNECTION", {nullptr, nullptr, nullptr, "10.9.9.9 7 10.0.0.1 22"}, 0, "10.9.9.9", 7},
        {"none set", {nullptr, nullptr, nullptr, nullptr}, 2, "untouched", -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each row; otherwise SSH_CLIENT from the second row would still be set in
        // the third and win over SSH2_CLIENT.
        Scoped_ssh_env env;
        for (size_t i = 0; i < c.values.size(); ++i)
            if (c.values[i]) setenv(Scoped_ssh_env::kNames[i], c.values[i], 1);
        // With no variable set the call returns 2 and must leave both outputs alone, which these
        // starting values make visible.
        std::string address = "untouched";
        int port = -5;
        EXPECT_EQ(c.result, Get_ssh_client(address, port));
        EXPECT_EQ(c.address, address);
        EXPECT_EQ(c.port, port);
    }
}
