// Management sockets: port files, connecting, the shared backlog with a
// stalled listener, reads over several sockets, raw payloads and the flush.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TempDir.h"
#include "tv_mgmt.h"
#include "tv_mgmt_sock.h"

namespace {

const int kWaitMs = 60000;

// A loopback listener and the one connection it accepts.
struct Peer {
    int listenFd = -1;
    int fd = -1;
    uint16_t port = 0;
    explicit Peer(int rcvbuf = 0) {
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf > 0) setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listenFd, (sockaddr*)&sin, sizeof sin);
        listen(listenFd, 4);
        socklen_t len = sizeof sin;
        getsockname(listenFd, (sockaddr*)&sin, &len);
        port = ntohs(sin.sin_port);
    }
    ~Peer() {
        if (fd >= 0) close(fd);
        if (listenFd >= 0) close(listenFd);
    }
    bool accept() {
        fd = ::accept(listenFd, nullptr, nullptr);
        return fd >= 0;
    }
    void send(const std::string& bytes) { ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }
    // Everything already waiting, without blocking.
    std::string drain() {
        std::string out;
        char buf[65536];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, n);
        return out;
    }
};

struct Context {
    tv_mgmt_context ctx{};
    Context() {
        ctx.raw_socket = -1;
        tv_mgmt_init(&ctx);
    }
    ~Context() {
        tv_mgmt_close(&ctx);
        tv_mgmt_drexmgr_io_free(&ctx);
    }
};

bool waitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kWaitMs) == 1;
}

std::string message(int n, size_t pad = 0) {
    return "DREXMGR 2\nType: STATS\nFile: m" + std::to_string(n) + "\nDescription: " + std::string(pad, 'p') + "\n\n";
}

struct PortCase {
    const char* name;
    std::map<std::string, std::string> files;
    int rc;
    std::vector<std::string> entries;  // "host|port|optional|filtered"
};

std::string describe(const tv_mgmt_port& p) {
    return std::string(p.host ? p.host : "-") + "|" + std::to_string(p.port) + "|" + std::to_string(p.optional) + "|" +
           std::to_string(p.filtered);
}

TEST(MgmtPortFiles, Table) {
    const std::vector<PortCase> cases = {
        {"port alone", {{"a.port", "5000\n"}}, 0, {"-|5000|0|0"}},
        {"host and filter mark", {{"b.optport", "relay.example:s6000"}}, 0, {"relay.example|6000|1|1"}},
        {"blank and sign", {{"c.port", "  +7000 trailing"}}, 0, {"-|7000|0|0"}},
        {"colon first", {{"d.port", ":S7001\r\n"}}, 0, {"-|7001|0|1"}},
        {"zero", {{"a.port", "0"}}, -2, {}},
        {"too big", {{"a.port", "65536"}}, -2, {}},
        {"letter after", {{"a.port", "5000x"}}, -2, {}},
        {"bad optional skipped", {{"a.optport", "5000x"}, {"b.port", "5001"}}, 0, {"-|5001|0|0"}},
        {"too long", {{"a.port", std::string(255, '1')}}, -2, {}},
        {"same port twice", {{"a.port", "5000"}, {"a.optport", "5000"}}, 0, {"-|5000|0|0"}},
        {"other names ignored", {{"port", "1"}, {"x.portx", "2"}, {".port", "3"}}, 0, {}},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& f : c.files) std::ofstream(dir.file(f.first)) << f.second;
        tv_mgmt_port ports[TV_MGMT_MAX_SOCKETS] = {};
        int count = 0;
        LogCapture log;
        testing::internal::CaptureStderr();
        EXPECT_EQ(tv_mgmt_read_port_files(dir.path().c_str(), ports, &count), c.rc);
        testing::internal::GetCapturedStderr();
        if (c.rc == 0) {
            std::vector<std::string> got;
            for (int i = 0; i < count; ++i) got.push_back(describe(ports[i]));
            EXPECT_EQ(got, c.entries);
        }
        tv_mgmt_free_ports(ports, count);
    }
}

TEST(MgmtPortFiles, CountLimitAndMissingFolder) {
    TempDir dir;
    for (int i = 0; i < 32; ++i) std::ofstream(dir.file("r" + std::to_string(i) + ".port")) << 1000 + i;
    std::ofstream(dir.file("o.optport")) << 3000;
    tv_mgmt_port ports[TV_MGMT_MAX_SOCKETS] = {};
    int count = 0;
    {
        LogCapture log;
        EXPECT_EQ(tv_mgmt_read_port_files(dir.path().c_str(), ports, &count), 0);
        EXPECT_TRUE(log.Has("Too many management channels requested (max 32)."));
    }
    EXPECT_EQ(count, 32);
    tv_mgmt_free_ports(ports, count);

    std::ofstream(dir.file("r32.port")) << 1032;
    count = 0;
    {
        LogCapture log;
        testing::internal::CaptureStderr();
        EXPECT_EQ(tv_mgmt_read_port_files(dir.path().c_str(), ports, &count), -2);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Too many management channels"), std::string::npos);
    }
    tv_mgmt_free_ports(ports, count);

    count = 0;
    const std::string missing = dir.file("nothing-here");
    EXPECT_EQ(tv_mgmt_read_port_files(missing.c_str(), ports, &count), -1);
    EXPECT_EQ(count, 0);
    Context c;
    EXPECT_EQ(tv_mgmt_connect_context(&c.ctx, missing.c_str(), ports, &count, 0, 0), 0);
    EXPECT_EQ(c.ctx.count, 0);
}

TEST(MgmtPortFiles, ConnectContextResults) {
    TempDir dir;
    Peer live;
    Peer gone;
    const uint16_t goneport = gone.port;
    close(gone.listenFd);
    gone.listenFd = -1;
    std::ofstream(dir.file("live.port")) << live.port;
    std::ofstream(dir.file("gone.optport")) << goneport;
    tv_mgmt_port ports[TV_MGMT_MAX_SOCKETS] = {};
    int count = 0;
    {
        Context c;
        LogCapture log;
        EXPECT_EQ(tv_mgmt_connect_context(&c.ctx, dir.path().c_str(), ports, &count, 0, 0), 0);
        EXPECT_EQ(c.ctx.count, 1);  // the optional one failed quietly
        EXPECT_TRUE(log.Has("optional management connection to localhost:" + std::to_string(goneport) + " failed"));
    }
    tv_mgmt_free_ports(ports, count);
    // A required port nobody listens on.
    std::ofstream(dir.file("gone.port")) << goneport;
    count = 0;
    Context c;
    LogCapture log;
    EXPECT_EQ(tv_mgmt_connect_context(&c.ctx, dir.path().c_str(), ports, &count, 0, 0), 10061);
    EXPECT_EQ(std::string(c.ctx.error_text),
              "required management connection to port localhost:" + std::to_string(goneport) + " failed.\n");
    tv_mgmt_free_ports(ports, count);
    // A bad required file.
    std::ofstream(dir.file("bad.port")) << "nope";
    count = 0;
    Context d;
    testing::internal::CaptureStderr();
    EXPECT_EQ(tv_mgmt_connect_context(&d.ctx, dir.path().c_str(), ports, &count, 0, 0), 22);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(d.ctx.error_text, "unable to read port files.");
    tv_mgmt_free_ports(ports, count);
}

TEST(MgmtPortFiles, ASetUpContextKeepsItsConnections) {
    TempDir dir;
    Peer first;
    Peer second;
    std::ofstream(dir.file("second.port")) << second.port;
    tv_mgmt_port ports[TV_MGMT_MAX_SOCKETS] = {};
    int count = 0;
    Context c;
    ASSERT_GE(tv_mgmt_connect(&c.ctx, nullptr, first.port, 0, 0), 0);
    EXPECT_EQ(tv_mgmt_connect_context(&c.ctx, dir.path().c_str(), ports, &count, 0, 0), 0);
    // Setting the context up again would have forgotten the first connection.
    EXPECT_EQ(c.ctx.count, 2);
    tv_mgmt_free_ports(ports, count);
}

TEST(MgmtSockets, StalledListenerGetsItsBacklogInOrder) {
    Peer good(400000);
    Peer stalled(2048);
    Context c;
    ASSERT_GE(tv_mgmt_connect(&c.ctx, nullptr, good.port, 0, 0), 0);
    int sfd = tv_mgmt_connect(&c.ctx, nullptr, stalled.port, 0, 0);
    ASSERT_GE(sfd, 0);
    int small = 2048;
    setsockopt(sfd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(good.accept());
    ASSERT_TRUE(stalled.accept());

    // 100 KB: the good path's buffers take it all at once; the stalled one's
    // few kilobytes do not.
    std::string all;
    for (int i = 0; i < 10; ++i) {
        std::string m = message(i, 10000);
        all += m;
        EXPECT_GE(tv_mgmt_write(&c.ctx, m.data(), m.size()), 0);
    }
    EXPECT_EQ(c.ctx.pending[0], 0);
    EXPECT_GT(c.ctx.pending[1], 0);
    std::string last = message(99);
    all += last;
    EXPECT_EQ(tv_mgmt_write(&c.ctx, last.data(), last.size()), 1);  // only the stalled socket queues it

    std::string atGood;
    while (atGood.size() < all.size() && waitReadable(good.fd)) atGood += good.drain();
    EXPECT_EQ(atGood, all);

    // The stalled listener starts reading: everything arrives, in order.
    std::string atStalled;
    for (int rounds = 0; atStalled.size() < all.size() && rounds < 100000; ++rounds) {
        atStalled += stalled.drain();
        tv_fdset ws;
        EXPECT_EQ(0, tv_fdset_clear(&ws));
        if (tv_mgmt_writable(&c.ctx, &ws) > 0) {
            tv_timeval tv{0, 10000};
            int ready = 0;
            EXPECT_EQ(0, tv_select(nullptr, &ws, nullptr, &tv, &ready));
            ASSERT_GE(tv_mgmt_do_backlog(&c.ctx, &ws), 0);
        } else if (atStalled.size() < all.size()) {
            ASSERT_TRUE(waitReadable(stalled.fd));
        }
    }
    EXPECT_EQ(atStalled.size(), all.size());
    EXPECT_TRUE(atStalled == all);
    EXPECT_EQ(c.ctx.pending[1], 0);
    EXPECT_EQ(c.ctx.backlog_tail, nullptr);  // every block released

    char status[128];
    EXPECT_EQ(tv_mgmt_backlog_status(&c.ctx, status, sizeof status), 0);
    EXPECT_EQ(std::string(status),
              "mgmt backlog i/s/n = 0/" + std::to_string(c.ctx.sockets[0].fd) + "/0 1/" + std::to_string(sfd) + "/0");
    EXPECT_EQ(tv_mgmt_backlog_status(&c.ctx, status, 24), TV_EBUFFER);
    EXPECT_STREQ(status, "mgmt backlog i/s/n =");
}

TEST(MgmtSockets, FlushGivesUpAfterQuietPeriods) {
    Peer stalled(2048);
    Context c;
    int sfd = tv_mgmt_connect(&c.ctx, nullptr, stalled.port, 0, 0);
    ASSERT_GE(sfd, 0);
    int small = 2048;
    setsockopt(sfd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(stalled.accept());
    std::string big = message(1, 200000);
    EXPECT_EQ(tv_mgmt_write(&c.ctx, big.data(), big.size()), 1);
    tv_mgmt_set_flush_period_ms(&c.ctx, 20);
    LogCapture log;
    EXPECT_EQ(tv_mgmt_flush(&c.ctx), 0);
    EXPECT_TRUE(log.Has("WARNING: could not write to management sockets for "));
    EXPECT_TRUE(log.Has("Giving up on management backlog after 6 attempts"));
    EXPECT_TRUE(log.Has("Flushed management stream: num_sockets=1, rc=0"));
}

TEST(MgmtSockets, ReadsWholeMessagesAndReportsClosedPeers) {
    Peer required, optional;
    Context c;
    ASSERT_GE(tv_mgmt_connect(&c.ctx, nullptr, required.port, 0, 0), 0);
    ASSERT_GE(tv_mgmt_connect(&c.ctx, nullptr, optional.port, 1, 0), 0);
    ASSERT_TRUE(required.accept());
    ASSERT_TRUE(optional.accept());
    char out[TV_MGMT_MAX_MESSAGE * 2];

    // Two messages and half of a third: the two leave together.
    required.send(message(1) + message(2) + "DREXMGR 2\nType: ST");
    ASSERT_TRUE(waitReadable(c.ctx.sockets[0].fd));
    int n = tv_mgmt_read(&c.ctx, out, sizeof out);
    EXPECT_EQ(std::string(out, n > 0 ? n : 0), message(1) + message(2));
    // A message that does not fit the room stays, and leaves with the next
    // message that arrives on its socket.
    required.send("ATS\n\n");
    ASSERT_TRUE(waitReadable(c.ctx.sockets[0].fd));
    EXPECT_EQ(tv_mgmt_read(&c.ctx, out, 10), 0);
    EXPECT_EQ(tv_mgmt_read(&c.ctx, out, sizeof out), 0);
    required.send(message(4));
    ASSERT_TRUE(waitReadable(c.ctx.sockets[0].fd));
    n = tv_mgmt_read(&c.ctx, out, sizeof out);
    EXPECT_EQ(std::string(out, n > 0 ? n : 0), "DREXMGR 2\nType: STATS\n\n" + message(4));

    // The optional peer goes away: dropped without an error.
    close(optional.fd);
    optional.fd = -1;
    ASSERT_TRUE(waitReadable(c.ctx.sockets[1].fd));
    EXPECT_EQ(tv_mgmt_read(&c.ctx, out, sizeof out), 0);
    EXPECT_EQ(c.ctx.sockets[1].closed, 1);

    // The required peer sends one last message and goes away: the message is
    // delivered, the failure comes with the next call.
    required.send(message(3));
    close(required.fd);
    required.fd = -1;
    ASSERT_TRUE(waitReadable(c.ctx.sockets[0].fd));
    n = tv_mgmt_read(&c.ctx, out, sizeof out);
    if (n == (int)message(3).size()) n = tv_mgmt_read(&c.ctx, out, sizeof out);  // the close came separately
    EXPECT_EQ(n, -1);
    EXPECT_EQ(std::string(c.ctx.error_text)
                  .rfind("Mandatory management socket localhost:" + std::to_string(required.port) + ", ", 0),
              0u);
}

TEST(MgmtSockets, FailedReadStillDeliversWhatItCopied) {
    Peer first, second;
    Context c;
    ASSERT_GE(tv_mgmt_connect(&c.ctx, nullptr, first.port, 0, 0), 0);
    ASSERT_GE(tv_mgmt_connect(&c.ctx, nullptr, second.port, 0, 0), 0);
    ASSERT_TRUE(first.accept());
    ASSERT_TRUE(second.accept());
    first.send(message(7));
    close(second.fd);
    second.fd = -1;
    ASSERT_TRUE(waitReadable(c.ctx.sockets[0].fd));
    ASSERT_TRUE(waitReadable(c.ctx.sockets[1].fd));
    char out[TV_MGMT_MAX_MESSAGE];
    int n = tv_mgmt_read(&c.ctx, out, sizeof out);
    EXPECT_EQ(std::string(out, n > 0 ? n : 0), message(7));
    EXPECT_EQ(tv_mgmt_read(&c.ctx, out, sizeof out), -1);
    EXPECT_NE(std::string(c.ctx.error_text).find("Mandatory management socket"), std::string::npos);
}

TEST(MgmtSockets, CorruptInputWithoutMessageEnd) {
    Peer p;
    Context c;
    ASSERT_GE(tv_mgmt_connect(&c.ctx, nullptr, p.port, 0, 0), 0);
    ASSERT_TRUE(p.accept());
    p.send(std::string(TV_MGMT_MAX_MESSAGE, 'x'));
    char out[TV_MGMT_MAX_MESSAGE];
    int n = 0;
    for (int i = 0; i < 1000 && n == 0; ++i) {
        ASSERT_TRUE(waitReadable(c.ctx.sockets[0].fd));
        n = tv_mgmt_read(&c.ctx, out, sizeof out);
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(std::string(c.ctx.error_text).rfind("Corrupt input from management socket localhost:", 0), 0u);
}

TEST(MgmtSockets, RawPayloadAfterAMessage) {
    Peer p;
    Context c;
    ASSERT_EQ(tv_mgmt_drexmgr_io_init(&c.ctx, 64), 0);
    ASSERT_GE(tv_mgmt_connect(&c.ctx, nullptr, p.port, 0, 0), 0);
    ASSERT_TRUE(p.accept());
    const std::string head = "DREXMGR 2\nType: WRITE\nSize: 10\n\n";
    p.send(head + "0123456789" + message(2));
    char out[TV_MGMT_MAX_MESSAGE];
    int n = 0;
    while (n == 0 && waitReadable(c.ctx.sockets[0].fd)) n = tv_mgmt_read(&c.ctx, out, sizeof out);
    EXPECT_EQ(std::string(out, n > 0 ? n : 0), head);  // one message per call in raw mode
    char* payload = nullptr;
    EXPECT_EQ(tv_mgmt_read_raw(&c.ctx, 10, &payload), 1);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(std::string(payload, 10), "0123456789");
    n = tv_mgmt_read(&c.ctx, out, sizeof out);
    EXPECT_EQ(std::string(out, n > 0 ? n : 0), message(2));
    LogCapture log;
    EXPECT_EQ(tv_mgmt_read_raw(&c.ctx, 65, &payload), -1);
    EXPECT_TRUE(log.Has("Write exceeds configured size"));
}

TEST(MgmtSockets, ConnectFailuresAndContextCreation) {
    Peer gone;
    uint16_t port = gone.port;
    close(gone.listenFd);
    gone.listenFd = -1;
    Context c;
    {
        LogCapture log;
        EXPECT_EQ(tv_mgmt_connect(&c.ctx, nullptr, port, 1, 0), -1);
        EXPECT_STREQ(c.ctx.error_text, "");  // optional: no text
        EXPECT_EQ(tv_mgmt_connect(&c.ctx, "127.0.0.1", port, 0, 0), -1);
        EXPECT_EQ(std::string(c.ctx.error_text).rfind("Cannot connect to management port 127.0.0.1:", 0), 0u);
        EXPECT_TRUE(log.Has("Cannot connect to management port 127.0.0.1:" + std::to_string(port)));
    }
    Peer live;
    tv_mgmt_port table[] = {{nullptr, live.port, 0, 1}, {nullptr, port, 0, 0}, {nullptr, 0, 0, 0}};
    tv_mgmt_context* made = tv_mgmt_create_context(table);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->count, 1);
    EXPECT_EQ(made->sockets[0].optional, 1);  // always optional here
    EXPECT_EQ(made->sockets[0].filtered, 1);
    tv_mgmt_close(made);
    free(made);
    tv_mgmt_port empty[] = {{nullptr, 0, 0, 0}};
    EXPECT_EQ(tv_mgmt_create_context(empty), nullptr);
}

TEST(MgmtSockets, FilteredWriteReachesOnlyMarkedSockets) {
    Peer marked, plain;
    Context c;
    ASSERT_GE(tv_mgmt_connect(&c.ctx, nullptr, marked.port, 0, 1), 0);
    ASSERT_GE(tv_mgmt_connect(&c.ctx, nullptr, plain.port, 0, 0), 0);
    ASSERT_TRUE(marked.accept());
    ASSERT_TRUE(plain.accept());
    EXPECT_EQ(tv_mgmt_write_filter(&c.ctx, "F\n\n", 3, 1), 0);
    EXPECT_EQ(tv_mgmt_write(&c.ctx, "A\n\n", 3), 0);
    std::string m, p;
    while (m.size() < 6 && waitReadable(marked.fd)) m += marked.drain();
    while (p.size() < 3 && waitReadable(plain.fd)) p += plain.drain();
    EXPECT_EQ(m, "F\n\nA\n\n");
    EXPECT_EQ(p, "A\n\n");
}

}  // namespace
