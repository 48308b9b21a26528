// The peer resolver: real loopback clients of this process (IPv4, and IPv4
// reaching a dual-stack listener), laid-out tables for another owner, another
// login session and a connection the tables do not know, and the test seam.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "plat_peer.h"

namespace {

// A listener, one connected client and the server's accepted end.
struct LoopbackPair {
    int listener = -1, client = -1, accepted = -1;
    bool ok = false;

    explicit LoopbackPair(bool dualStack) {
        if (dualStack) {
            listener = socket(AF_INET6, SOCK_STREAM, 0);
            int off = 0;
            setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        } else {
            listener = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        }
        if (listen(listener, 4) != 0) return;
        int port = localPort(listener);
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        accepted = accept(listener, nullptr, nullptr);
        ok = accepted >= 0;
    }
    ~LoopbackPair() {
        for (int fd : {accepted, client, listener})
            if (fd >= 0) close(fd);
    }
    static int localPort(int fd) {
        sockaddr_storage s{};
        socklen_t len = sizeof s;
        getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
        if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
        return ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
    }
};

// 127.0.0.1 as net/tcp prints it on this (little- or big-endian) machine.
std::string loopbackHex() {
    uint32_t word;
    in_addr a{};
    a.s_addr = htonl(INADDR_LOOPBACK);
    memcpy(&word, &a, 4);
    char buf[16];
    snprintf(buf, sizeof buf, "%08X", word);
    return buf;
}

// A procfs look-alike holding one net/tcp row for the client end.
void writeTable(const std::string& root, int clientPort, int serverPort, unsigned long uid, unsigned long inode) {
    std::filesystem::create_directories(root + "/net");
    std::ofstream t(root + "/net/tcp");
    t << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    char row[256];
    snprintf(row, sizeof row,
             "   0: %s:%04X %s:%04X 01 00000000:00000000 00:00000000 00000000 %5lu        0 %lu 1 0 20 4 30 10 -1\n",
             loopbackHex().c_str(), clientPort, loopbackHex().c_str(), serverPort, uid, inode);
    t << row;
}

void writeProcess(const std::string& root, const std::string& pid, int session, unsigned long inode) {
    std::filesystem::create_directories(root + "/" + pid + "/fd");
    std::ofstream(root + "/" + pid + "/sessionid") << session;
    std::filesystem::create_symlink("socket:[" + std::to_string(inode) + "]", root + "/" + pid + "/fd/7");
}

int alwaysOther(int) { return PLAT_PEER_OTHER; }

}  // namespace

TEST(PlatPeer, RealClientsOfThisProcessAreTheSameSession) {
    for (bool dualStack : {false, true}) {
        SCOPED_TRACE(dualStack ? "v4 client of a dual-stack listener" : "v4 listener");
        LoopbackPair pair(dualStack);
        ASSERT_TRUE(pair.ok);
        EXPECT_EQ(PLAT_PEER_SAME, plat_peer_check(pair.accepted));
    }
}

TEST(PlatPeer, LaidOutTablesDecideByOwnerAndSession) {
    LoopbackPair pair(false);
    ASSERT_TRUE(pair.ok);
    const int clientPort = LoopbackPair::localPort(pair.client);
    const int serverPort = LoopbackPair::localPort(pair.listener);
    const unsigned long me = geteuid();
    struct Case {
        const char* name;
        unsigned long uid;
        int rowClientPort;  // a row for another connection when it differs
        int ownSession;     // -1: no readable session of our own
        int peerSession;    // -1: the owning process is not readable
        int expected;
    } cases[] = {
        {"same uid, sessions unreadable", me, clientPort, -1, -1, PLAT_PEER_SAME},
        {"another uid", me + 1, clientPort, 3, 3, PLAT_PEER_OTHER},
        {"same uid, same session", me, clientPort, 3, 3, PLAT_PEER_SAME},
        {"same uid, another session", me, clientPort, 3, 4, PLAT_PEER_OTHER},
        {"same uid, owner not readable", me, clientPort, 3, -1, PLAT_PEER_SAME},
        {"no row for the connection", me, clientPort + 1, 3, 3, PLAT_PEER_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root("peer");
        const unsigned long inode = 4242;
        writeTable(root.path(), c.rowClientPort, serverPort, c.uid, inode);
        if (c.ownSession >= 0) writeProcess(root.path(), "self", c.ownSession, 1);
        if (c.peerSession >= 0) writeProcess(root.path(), "999", c.peerSession, inode);
        EXPECT_EQ(c.expected, plat_peer_check_in(pair.accepted, root.path().c_str()));
    }
    TempDir empty("peer");
    EXPECT_EQ(PLAT_PEER_UNKNOWN, plat_peer_check_in(pair.accepted, empty.path().c_str())) << "no tables at all";
    EXPECT_EQ(PLAT_PEER_UNKNOWN, plat_peer_check_in(pair.listener, "/proc")) << "not a connected socket";
}

// The process that held the last peer is looked into first, but only what
// it holds now counts: when it no longer holds the connection, the process
// that does decides.
TEST(PlatPeer, TheLastOwnerIsOnlyAHint) {
    LoopbackPair pair(false);
    ASSERT_TRUE(pair.ok);
    const int clientPort = LoopbackPair::localPort(pair.client);
    const int serverPort = LoopbackPair::localPort(pair.listener);
    const unsigned long inode = 4343;

    TempDir first("peer");
    writeTable(first.path(), clientPort, serverPort, geteuid(), inode);
    writeProcess(first.path(), "self", 3, 1);
    writeProcess(first.path(), "999", 3, inode);
    ASSERT_EQ(PLAT_PEER_SAME, plat_peer_check_in(pair.accepted, first.path().c_str()));

    TempDir next("peer");
    writeTable(next.path(), clientPort, serverPort, geteuid(), inode);
    writeProcess(next.path(), "self", 3, 1);
    writeProcess(next.path(), "999", 3, inode + 1);  // the last owner, now holding another socket
    writeProcess(next.path(), "1000", 4, inode);
    EXPECT_EQ(PLAT_PEER_OTHER, plat_peer_check_in(pair.accepted, next.path().c_str()));
    // And the new owner is the hint from now on, still checked.
    EXPECT_EQ(PLAT_PEER_OTHER, plat_peer_check_in(pair.accepted, next.path().c_str()));
}

// Several connections decided in one call: each gets the session of the
// process that holds its own client end, and one that cannot be told is
// refused without touching the others' answers.
TEST(PlatPeer, ABatchGivesEachConnectionItsOwnHolder) {
    LoopbackPair a(false), b(false), c(false), d(false), e(false);
    for (const LoopbackPair* p : {&a, &b, &c, &d, &e}) ASSERT_TRUE(p->ok);
    const unsigned long me = geteuid();
    TempDir root("peer");
    std::filesystem::create_directories(root.path() + "/net");
    std::ofstream table(root.path() + "/net/tcp");
    table << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    struct Row {
        const LoopbackPair* pair;
        unsigned long uid;
        unsigned long inode;
    } rows[] = {{&a, me, 501}, {&b, me, 502}, {&c, me, 503}, {&d, me + 1, 504}};  // none for e
    for (const Row& r : rows) {
        char line[256];
        snprintf(
            line, sizeof line,
            "   0: %s:%04X %s:%04X 01 00000000:00000000 00:00000000 00000000 %5lu        0 %lu 1 0 20 4 30 10 -1\n",
            loopbackHex().c_str(), LoopbackPair::localPort(r.pair->client), loopbackHex().c_str(),
            LoopbackPair::localPort(r.pair->listener), r.uid, r.inode);
        table << line;
    }
    table.close();
    writeProcess(root.path(), "self", 3, 1);
    writeProcess(root.path(), "900", 3, 501);                                    // our session: a
    writeProcess(root.path(), "901", 4, 502);                                    // another session: b
    std::filesystem::create_symlink("socket:[503]", root.path() + "/900/fd/8");  // c, with a
    // The batch twice, in two orders: a holder found for one connection
    // must not lend its session to another.
    const int fds[] = {a.accepted, b.accepted, c.accepted, d.accepted, e.accepted, -1};
    const int expected[] = {PLAT_PEER_SAME,  PLAT_PEER_OTHER,   PLAT_PEER_SAME,
                            PLAT_PEER_OTHER, PLAT_PEER_UNKNOWN, PLAT_PEER_UNKNOWN};
    const size_t n = sizeof fds / sizeof fds[0];
    int verdicts[n];
    plat_peer_check_all_in(fds, verdicts, n, root.path().c_str());
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(expected[i], verdicts[i]) << "connection " << i;
    int reversedFds[n], reversed[n];
    for (size_t i = 0; i < n; ++i) reversedFds[i] = fds[n - 1 - i];
    plat_peer_check_all_in(reversedFds, reversed, n, root.path().c_str());
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(expected[n - 1 - i], reversed[i]) << "connection " << n - 1 - i;

    // The real resolver on the same connections: all are clients of this
    // process; the descriptor that is no socket is refused.
    int real[n];
    plat_peer_check_all(fds, real, n);
    for (size_t i = 0; i + 1 < n; ++i) EXPECT_EQ(PLAT_PEER_SAME, real[i]) << "connection " << i;
    EXPECT_EQ(PLAT_PEER_UNKNOWN, real[n - 1]);
}

// Ends the caller already read stand in for asking the socket: the kernel
// is asked about the connection they name, an end left AF_UNSPEC is asked
// of the socket, and ends no connection has are refused.
TEST(PlatPeer, GivenEndsNameTheConnection) {
    LoopbackPair v4(false), dual(true);
    ASSERT_TRUE(v4.ok && dual.ok);
    auto ends = [](int fd, sockaddr_storage* own, sockaddr_storage* peer) {
        socklen_t len = sizeof *own;
        getsockname(fd, reinterpret_cast<sockaddr*>(own), &len);
        len = sizeof *peer;
        getpeername(fd, reinterpret_cast<sockaddr*>(peer), &len);
    };
    sockaddr_storage own[4], peer[4];
    ends(v4.accepted, &own[0], &peer[0]);
    ends(dual.accepted, &own[1], &peer[1]);
    ends(v4.accepted, &own[2], &peer[2]);
    own[2].ss_family = AF_UNSPEC;  // asked of the socket
    ends(v4.accepted, &own[3], &peer[3]);
    reinterpret_cast<sockaddr_in*>(&peer[3])->sin_port = htons(1);  // a client end nobody has
    const int fds[] = {v4.accepted, dual.accepted, v4.accepted, v4.accepted};
    const int expected[] = {PLAT_PEER_SAME, PLAT_PEER_SAME, PLAT_PEER_SAME, PLAT_PEER_UNKNOWN};
    int verdicts[4];
    // Known server ends are only an order: a client end listed among them
    // by mistake is still found.
    const int servers[] = {dual.accepted, v4.client};
    plat_peer_check_all_ends(fds, own, peer, verdicts, 4, servers, 2);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(expected[i], verdicts[i]) << "connection " << i;
}

TEST(PlatPeer, AnInstalledResolverAnswersUntilRemoved) {
    LoopbackPair pair(false);
    ASSERT_TRUE(pair.ok);
    plat_peer_set_resolver(&alwaysOther);
    EXPECT_EQ(PLAT_PEER_OTHER, plat_peer_check(pair.accepted));
    plat_peer_set_resolver(nullptr);
    EXPECT_EQ(PLAT_PEER_SAME, plat_peer_check(pair.accepted));
}
