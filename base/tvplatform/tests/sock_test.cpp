// Sockets on loopback: the buffered transfer's time-outs and short reads,
// scatter/gather calls, connect and listen failures, address resolution,
// parsing and printing, and the local-machine tests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "elapsed_ms.h"
#include "loopback_pair.h"
#include "tvplatform/tv_sock.h"

namespace {

using Clock = std::chrono::steady_clock;

// A failure becomes a text that no expected host equals, so it shows up in the caller's
// comparison.
std::string Host(const tv_sockaddr& a) {
    char buf[TV_SOCK_HOST_BUF];
    if (tv_sock_addr_to_host(&a, buf, sizeof buf) != TV_OK) return "<err>";
    return buf;
}

}  // namespace

TEST(SockBufIo, SilentPeerTimesOut) {
    LoopbackPair p;
    ASSERT_TRUE(p.Open());
    char buf[16];
    // Starts at 99 so that the 0 checked below must have been written by the call.
    size_t n = 99;
    auto t0 = Clock::now();
    EXPECT_EQ(TV_ETIMEDOUT, tv_buf_io(TV_BUF_IO_READ, &p.client, buf, nullptr, sizeof buf, &n, 1));
    long ms = MsSince(t0);
    EXPECT_EQ(0u, n);
    EXPECT_GE(ms, 950);  // 100 polls of 10 ms
    // The upper bound is loose on purpose: a busy machine may stretch the polls, and only a wait
    // that does not end near its limit should fail.
    EXPECT_LT(ms, 3000);
}

TEST(SockBufIo, PeerClosesEarlyGivesShortCount) {
    // Time-out 0 and a real time-out must agree: the end of the data is a success with a short
    // count, not an error.
    for (int timeout : {0, 2}) {
        LoopbackPair p;
        ASSERT_TRUE(p.Open());
        char data[40];
        memset(data, 'x', sizeof data);
        size_t n = 0;
        ASSERT_EQ(TV_OK, tv_buf_write(&p.server, data, sizeof data, &n));
        ASSERT_EQ(40u, n);
        // The 40 bytes are already sent when the socket closes, so the reader gets them first and
        // then the end of data, well short of the 100 it asked for.
        EXPECT_EQ(0, tv_sock_close(&p.server));
        char buf[100];
        EXPECT_EQ(TV_OK, tv_buf_io(TV_BUF_IO_READ, &p.client, buf, nullptr, sizeof buf, &n, timeout)) << timeout;
        EXPECT_EQ(40u, n) << timeout;
    }
}

TEST(SockBufIo, ExactTransferAcrossPieces) {
    LoopbackPair p;
    ASSERT_TRUE(p.Open());
    std::thread writer([&] {
        size_t n;
        // Five pieces of 4 bytes, 20 ms apart, arrive over about 100 ms. A single read would
        // return too early; the call has to keep collecting until all 20 bytes are in, far inside
        // its 2 seconds.
        for (int i = 0; i < 5; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(0, tv_buf_write(&p.server, "abcd", 4, &n));
        }
    });
    char buf[20];
    size_t n = 0;
    EXPECT_EQ(TV_OK, tv_buf_io(TV_BUF_IO_READ, &p.client, buf, nullptr, sizeof buf, &n, 2));
    // The thread uses p by reference, so it has to be finished before p goes out of scope.
    writer.join();
    EXPECT_EQ(20u, n);
    EXPECT_EQ(0, memcmp(buf, "abcdabcdabcdabcdabcd", 20));
}

TEST(SockBufIo, ArgumentsAndNonBlockingWithoutTimeout) {
    LoopbackPair p;
    ASSERT_TRUE(p.Open());
    char buf[8];
    size_t n = 7;
    EXPECT_EQ(TV_EINVAL, tv_buf_io(TV_BUF_IO_READ, &p.client, buf, nullptr, sizeof buf, &n, -1));
    // A request for no bytes succeeds at once although the peer has sent nothing, and it sets the
    // count to 0.
    EXPECT_EQ(TV_OK, tv_buf_io(TV_BUF_IO_READ, &p.client, buf, nullptr, 0, &n, 1));
    EXPECT_EQ(0u, n);
    ASSERT_EQ(TV_OK, tv_sock_set_nonblocking(&p.client));
    // With no data waiting and nothing moved yet, a non-blocking read reports would-block instead
    // of an empty success.
    EXPECT_EQ(TV_EWOULDBLOCK, tv_buf_read(&p.client, buf, sizeof buf, &n));
    // something moved, then would-block: success with the short count
    EXPECT_EQ(0, tv_buf_write(&p.server, "xyz", 3, &n));
    // Gives loopback time to deliver the three bytes; a read made too soon would see would-block
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(TV_OK, tv_buf_read(&p.client, buf, sizeof buf, &n));
    EXPECT_EQ(3u, n);
    ASSERT_EQ(TV_OK, tv_sock_set_blocking(&p.client));
}

TEST(SockIo, ScatterGatherAndWriteToClosedPeer) {
    LoopbackPair p;
    ASSERT_TRUE(p.Open());
    char a[] = "head-", b[] = "body";
    tv_iovec out[2] = {{a, 5}, {b, 4}};
    size_t n = 0;
    ASSERT_EQ(TV_OK, tv_sock_sendv(&p.client, out, 2, &n));
    EXPECT_EQ(9u, n);
    char x[3], y[16] = {};
    // The 9 bytes "head-body" are cut by the receiver's own sizes, 3 and then the rest, not by the
    // sender's 5 and 4. One byte of y is held back so that its zero fill still ends the text for
    // EXPECT_STREQ.
    tv_iovec in[2] = {{x, 3}, {y, sizeof y - 1}};
    ASSERT_EQ(TV_OK, tv_sock_recvv(&p.server, in, 2, &n));
    EXPECT_EQ(9u, n);
    EXPECT_EQ(0, memcmp(x, "hea", 3));
    EXPECT_STREQ("d-body", y);

    // a vanished peer comes back as a code, never as a signal
    EXPECT_EQ(0, tv_sock_close(&p.server));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tv_err_t rc = TV_OK;
    // The first sends after the peer's close can still succeed, because the system takes the bytes
    // before the peer's reset comes back. The loop therefore repeats until a code appears, at most
    // 50 times.
    for (int i = 0; i < 50 && rc == TV_OK; i++) rc = tv_sock_sendv(&p.client, out, 2, &n);
    EXPECT_EQ(TV_ECONNRESET, rc);
}

TEST(SockSetup, ConnectListenShutdownClose) {
    LoopbackPair p;
    ASSERT_TRUE(p.Open());
    std::string port = std::to_string(p.port);

    // A number other than -1 shows that a failed call itself marks the socket as unused.
    tv_sock s{123};
    // the port is taken by a listening socket: address reuse does not steal it
    EXPECT_EQ(TV_EADDRINUSE, tv_sock_listen("127.0.0.1", port.c_str(), TV_AF_INET, TV_SOCK_STREAM, &s));
    EXPECT_EQ(-1, s.fd);
    // nothing listens any more once the listener is closed
    EXPECT_EQ(0, tv_sock_close(&p.listener));
    s.fd = 123;
    EXPECT_EQ(TV_ECONNREFUSED, tv_sock_connect("127.0.0.1", port.c_str(), TV_AF_INET, TV_SOCK_STREAM, &s));
    EXPECT_EQ(-1, s.fd);
    // The service name is looked up before any connection is tried, so the failure is one of
    // resolving, not of connecting.
    EXPECT_EQ(TV_ETYPENOTFOUND, tv_sock_connect("127.0.0.1", "no-such-service", TV_AF_INET, TV_SOCK_STREAM, &s));

    // a listener is not connected: shutting it down still succeeds
    tv_sock l{-1};
    // No host and port "0" let the system pick a free port, so the test cannot collide with
    // another listener.
    ASSERT_EQ(TV_OK, tv_sock_listen(nullptr, "0", TV_AF_INET, TV_SOCK_STREAM, &l));
    EXPECT_EQ(TV_OK, tv_sock_shutdown(&l, TV_SHUT_RDWR));
    EXPECT_EQ(TV_OK, tv_sock_close(&l));
    EXPECT_EQ(-1, l.fd);

    // shutting the send side down shows as end of data at the peer
    EXPECT_EQ(TV_OK, tv_sock_shutdown(&p.client, TV_SHUT_WR));
    char c;
    // The end of data is TV_OK with a count of 0. A peer that was merely silent would give
    // TV_ETIMEDOUT after the second allowed here.
    size_t n = 9;
    EXPECT_EQ(TV_OK, tv_buf_io(TV_BUF_IO_READ, &p.server, &c, nullptr, 1, &n, 1));
    EXPECT_EQ(0u, n);
}

TEST(SockResolve, HostPortForms) {
    // Brackets or a single ":" separate a port; without one the port is 0. An empty host is
    // refused even with a good port, and a port that is neither a number nor a known service has
    // its own code.
    struct {
        const char* text;
        tv_err_t rc;
        int family;
        const char* host;
        unsigned port;
    } cases[] = {
        {"[::1]:8080", TV_OK, TV_AF_INET6, "::1", 8080},
        {"127.0.0.1:80", TV_OK, TV_AF_INET, "127.0.0.1", 80},
        {"10.9.8.7", TV_OK, TV_AF_INET, "10.9.8.7", 0},
        {"::1", TV_OK, TV_AF_INET6, "::1", 0},  // several ":" make the whole text the host
        {"fe80::1:2", TV_OK, TV_AF_INET6, "fe80::1:2", 0},
        {":80", TV_EHOSTNOTFOUND, 0, nullptr, 0},
        {"[]:80", TV_EHOSTNOTFOUND, 0, nullptr, 0},
        {"", TV_EHOSTNOTFOUND, 0, nullptr, 0},
        {"127.0.0.1:notaport", TV_ETYPENOTFOUND, 0, nullptr, 0},
    };
    for (auto& c : cases) {
        tv_sockaddr a;
        memset(&a, 0, sizeof a);
        EXPECT_EQ(c.rc, tv_sock_resolve(c.text, &a)) << c.text;
        // Rows that fail carry no family, host or port to compare.
        if (c.rc) continue;
        EXPECT_EQ(c.family, a.family) << c.text;
        EXPECT_EQ(c.host, Host(a)) << c.text;
        // tv_sock_addr_port returns the port in network byte order, hence htons: 8080 is 0x1F90
        // and is stored as the bytes 1F 90.
        EXPECT_EQ(htons((uint16_t)c.port), tv_sock_addr_port(&a)) << c.text;
    }
    tv_sockaddr a;
    EXPECT_EQ(TV_EHOSTNOTFOUND, tv_sock_resolve(nullptr, &a));
}

TEST(SockAddr, ParseNumericForms) {
    // Only complete numeric addresses pass: three-part "1.2.3" and host names are refused without
    // a look-up. A zone after "%", given as a number or as an interface name, is accepted but not
    // printed back. The last row has 21 groups where IPv6 allows 8.
    struct {
        const char* text;
        tv_err_t rc;
        int family;
        const char* host;
    } cases[] = {
        {"10.1.2.3", TV_OK, TV_AF_INET, "10.1.2.3"},
        {"fe80::1%12", TV_OK, TV_AF_INET6, "fe80::1"},
        {"fe80::1%eth0", TV_OK, TV_AF_INET6, "fe80::1"},
        {"::ffff:1.2.3.4", TV_OK, TV_AF_INET6, "::ffff:1.2.3.4"},
        {"1.2.3", TV_EINVAL, 0, nullptr},
        {"host.example", TV_EINVAL, 0, nullptr},
        {"", TV_EINVAL, 0, nullptr},
        {"1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17:18:19:20:21", TV_EINVAL, 0, nullptr},
    };
    for (auto& c : cases) {
        tv_sockaddr a;
        int v6 = -1;
        EXPECT_EQ(c.rc, tv_addr_parse(c.text, &a, &v6)) << c.text;
        if (c.rc) continue;
        EXPECT_EQ(c.family, a.family) << c.text;
        // Compares two truths, so an IPv4 address must leave the flag at something other than 1,
        // just as an IPv6 one must set it to 1.
        EXPECT_EQ(c.family == TV_AF_INET6, v6 == 1) << c.text;
        EXPECT_EQ(c.host, Host(a)) << c.text;
        int flag = -1;
        EXPECT_EQ(TV_OK, tv_addr_is_ipv6_literal(c.text, &flag));
        EXPECT_EQ(c.family == TV_AF_INET6, flag == 1) << c.text;
    }
    uint8_t raw[16];
    // The result follows inet_pton: 1 for a parsed address, 0 for text that is not IPv6.
    EXPECT_EQ(1, tv_inet6_pton("::2", raw));
    EXPECT_EQ(2, raw[15]);
    EXPECT_EQ(0, tv_inet6_pton("1.2.3.4", raw));
}

TEST(SockAddr, PrintingBuffersAndFamilies) {
    tv_sockaddr a;
    ASSERT_EQ(TV_OK, tv_addr_parse("2001:db8::5", &a, nullptr));
    char buf[128];
    int v6 = 0;
    // The size is checked against a fixed minimum of 65, not against the text: 64 bytes are
    // refused although "2001:db8::5" needs only 12.
    EXPECT_EQ(TV_ERANGE, tv_sock_addr_to_host(&a, buf, 64));
    EXPECT_EQ(TV_OK, tv_sock_addr_to_host_ex(&a, buf, 65, &v6));
    EXPECT_STREQ("2001:db8::5", buf);
    EXPECT_EQ(1, v6);
    a.family = 7;
    EXPECT_EQ(TV_EINVAL, tv_sock_addr_to_host(&a, buf, sizeof buf));
    a.port = 99;
    // With an unknown family the stored port does not count, so 99 is not returned.
    EXPECT_EQ(0, tv_sock_addr_port(&a));
}

TEST(SockLocal, LoopbackAndInterfaces) {
    struct {
        const char* addr;
        int loopback;
        int local;
    } cases[] = {
        {"127.1.2.3", 1, 1}, {"127.0.0.1", 1, 1}, {"128.0.0.1", 0, 0}, {"126.255.255.255", 0, 0},
        {"::1", 1, 1},       {"::2", 0, 0},       {"192.0.2.1", 0, 0},  // documentation range
    };
    for (auto& c : cases) {
        tv_sockaddr a;
        ASSERT_EQ(TV_OK, tv_addr_parse(c.addr, &a, nullptr));
        EXPECT_EQ(c.loopback, tv_addr_is_loopback(&a)) << c.addr;
        // Preset to a value that is neither answer, so a flag left unwritten fails the comparison.
        int flag = -1;
        EXPECT_EQ(TV_OK, tv_addr_is_local_interface(&a, &flag)) << c.addr;
        EXPECT_EQ(c.local, flag) << c.addr;
    }
    tv_sockaddr other;
    memset(&other, 0, sizeof other);
    EXPECT_EQ(0, tv_addr_is_loopback(&other));

    struct {
        // Here the input is a host text instead of a parsed address, and names such as "localhost"
        // have to be resolved first.
        const char* host;
        int local;
    } hosts[] = {{"localhost", 1}, {"127.0.0.1", 1}, {"::1", 1}, {"127.9.9.9", 1}, {"192.0.2.1", 0}};
    for (auto& h : hosts) {
        int flag = -1;
        EXPECT_EQ(TV_OK, tv_host_is_local(h.host, &flag)) << h.host;
        EXPECT_EQ(h.local, flag) << h.host;
    }
    int flag;
    EXPECT_EQ(TV_EINVAL, tv_host_is_local(nullptr, &flag));
}

TEST(SockResolve, LookupFailuresKeepTheSocketLibraryNumbers) {
    // every code a lookup returns has a name for the log lines that print it
    struct {
        int gai;
        tv_err_t code;
        const char* name;
    } cases[] = {
        {0, TV_OK, "OK"},
        {EAI_MEMORY, TV_ENOMEM, "ENOMEM"},
        {EAI_BADFLAGS, TV_ESOCKINVAL, "ESOCKINVAL"},
        {EAI_FAMILY, TV_EAFNOSUPPORT, "EAFNOSUPPORT"},
        {EAI_SOCKTYPE, TV_ESOCKTNOSUPPORT, "ESOCKTNOSUPPORT"},
        {EAI_SERVICE, TV_ETYPENOTFOUND, "ETYPENOTFOUND"},
        {EAI_NONAME, TV_EHOSTNOTFOUND, "EHOSTNOTFOUND"},
        {EAI_AGAIN, TV_ETRYAGAIN, "ETRYAGAIN"},
        {EAI_FAIL, TV_ENORECOVERY, "ENORECOVERY"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.code, tv_err_from_gai(c.gai)) << c.gai;
        EXPECT_STREQ(c.name, tv_err_name(c.code)) << c.gai;
    }
    EXPECT_STREQ("ENODATA", tv_err_name(TV_ENODATA));
    // anything else is the last system error, or an internal error without one
    errno = 0;
    // EAI_SYSTEM means that the real cause is in errno. With errno at 0 there is none to pass on,
    // which is why it is set before each of these two calls.
    EXPECT_EQ(TV_EINTERNAL1, tv_err_from_gai(EAI_SYSTEM));
    errno = ECONNREFUSED;
    EXPECT_EQ(TV_ECONNREFUSED, tv_err_from_gai(EAI_SYSTEM));
    // errno outlives the test, so the made-up failure is cleared again.
    errno = 0;
}
