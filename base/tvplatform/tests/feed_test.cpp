// Feeds on loopback sockets: inactivity time-outs, the multi-channel frame
// bytes, frames of other channels queued for later, raw channel-0 data,
// hostile frame headers, argument errors and concurrent channel writers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "elapsed_ms.h"
#include "loopback_pair.h"
#include "tvplatform/tv_feed.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// A feed on the client end of a loopback pair; the test plays the peer on
// the server end with plain socket calls.
struct FeedPair {
    LoopbackPair p;
    tv_feed feed;
    bool ok = false;
    explicit FeedPair(bool multi) {
        ok = p.Open() && tv_sock_set_nonblocking(&p.client) == TV_OK &&
             tv_feed_init_socket(&feed, p.client, p.client) == TV_OK &&
             (!multi || tv_feed_enable_channels(&feed) == TV_OK);
    }
    ~FeedPair() { EXPECT_EQ(0, tv_feed_destroy(&feed)); }
    void PeerSend(const Bytes& b) {
        size_t n;
        ASSERT_EQ(TV_OK, tv_buf_write(&p.server, b.data(), b.size(), &n));
    }
    Bytes PeerRecv(size_t len) {
        Bytes b(len);
        size_t n = 0;
        EXPECT_EQ(TV_OK, tv_buf_io(TV_BUF_IO_READ, &p.server, b.data(), nullptr, len, &n, 2));
        b.resize(n);
        return b;
    }
};

Bytes Frame(int channel, const std::string& data) {
    size_t payload = 3 + 2 + data.size();
    const uint8_t head[] = {0xAF,
                            0x00,
                            (uint8_t)(payload >> 8),
                            (uint8_t)payload,
                            0x01,
                            0x03,
                            (uint8_t)channel,
                            0x02,
                            (uint8_t)(2 + data.size())};
    Bytes b(sizeof head + data.size());
    memcpy(b.data(), head, sizeof head);
    if (!data.empty()) memcpy(b.data() + sizeof head, data.data(), data.size());
    return b;
}

// A frame whose data entry takes the long header (type 0x8002), as data of
// 254 bytes or more always does.
Bytes LongFrame(int channel, const std::string& data) {
    size_t payload = 3 + 4 + data.size();
    const uint8_t head[] = {
        0xAF, 0x00, (uint8_t)(payload >> 8),           (uint8_t)payload,          0x01, 0x03, (uint8_t)channel,
        0x80, 0x02, (uint8_t)((4 + data.size()) >> 8), (uint8_t)(4 + data.size())};
    Bytes b(sizeof head + data.size());
    memcpy(b.data(), head, sizeof head);
    if (!data.empty()) memcpy(b.data() + sizeof head, data.data(), data.size());
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& b : parts) all.insert(all.end(), b.begin(), b.end());
    return all;
}

std::string Str(const char* buf, size_t n) { return std::string(buf, n); }

// Stands in for the feed's waits and spends none of them: time is a count of
// milliseconds that each wait moves on, by its full length when it times out
// or up to the moment the test's scheduled action (on_time, every at_ms)
// runs, which makes the feed ready.
struct FakeWaits {
    explicit FakeWaits(FeedPair& pair) : f(pair) {
        f.feed.wait_fn = &FakeWaits::Wait;
        f.feed.wait_user = this;
    }
    static int Wait(tv_feed* feed, int, unsigned ms) {
        auto* self = static_cast<FakeWaits*>(feed->wait_user);
        self->waits++;
        if (!self->at_ms || self->now_ms + ms < self->next_ms) {
            self->now_ms += ms;
            return 0;
        }
        self->now_ms = self->next_ms;
        self->next_ms += self->at_ms;
        self->on_time();
        return 1;
    }
    FeedPair& f;
    int waits = 0;
    unsigned long now_ms = 0;
    unsigned long at_ms = 0, next_ms = 0;  // on_time runs every at_ms
    std::function<void()> on_time;
};

}  // namespace

TEST(FeedTimeout, SilentPeerTimesOutAfterItsWaits) {
    FeedPair f(false);
    ASSERT_TRUE(f.ok);
    FakeWaits clock(f);
    char buf[8];
    size_t n = 5;
    EXPECT_EQ(TV_ETIMEDOUT, tv_feed_read_timeout(&f.feed, buf, sizeof buf, &n, 1000));
    EXPECT_EQ(5, clock.waits);  // five 200 ms waits
    EXPECT_EQ(1000u, clock.now_ms);
    EXPECT_EQ(0u, n);
    EXPECT_STREQ("read timed out", f.feed.err_text);
    EXPECT_TRUE(f.feed.flags & TV_FEED_WANT_READ);
}

TEST(FeedTimeout, ProgressResetsTheTimeout) {
    FeedPair f(false);
    ASSERT_TRUE(f.ok);
    // the peer sends a byte every 250 ms: each gap uses up one of the three
    // 200 ms waits; only the reset on progress lets the read outlast them
    FakeWaits clock(f);
    int sent = 0;
    clock.at_ms = clock.next_ms = 250;
    clock.on_time = [&] { f.PeerSend({(uint8_t) "abcdef"[sent++]}); };
    char buf[6];
    size_t n = 0;
    tv_err_t rc = tv_feed_read_min(&f.feed, buf, sizeof buf, sizeof buf, &n, 600);
    EXPECT_EQ(TV_OK, rc);
    EXPECT_EQ("abcdef", Str(buf, n));
    EXPECT_GE(clock.now_ms, 1400u);  // far beyond 600 ms in all, never 600 ms idle
    EXPECT_EQ('\0', f.feed.err_text[0]);
}

TEST(FeedTimeout, PartialDataBeforeTimeoutAndPeerClose) {
    FeedPair f(false);
    ASSERT_TRUE(f.ok);
    f.PeerSend({'w', 'x', 'y', 'z'});
    char buf[10];
    size_t n = 0;
    EXPECT_EQ(TV_OK, tv_feed_read_timeout(&f.feed, buf, sizeof buf, &n, 400));
    EXPECT_EQ("wxyz", Str(buf, n));

    // a minimum below the length stops once it is met
    f.PeerSend({'1', '2', '3'});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(TV_OK, tv_feed_read_min(&f.feed, buf, sizeof buf, 2, &n, 400));
    EXPECT_EQ("123", Str(buf, n));

    EXPECT_EQ(0, tv_sock_close(&f.p.server));
    auto t0 = Clock::now();
    EXPECT_EQ(TV_OK, tv_feed_read_timeout(&f.feed, buf, sizeof buf, &n, 5000));
    EXPECT_EQ(0u, n);
    EXPECT_LT(MsSince(t0), 1000);  // a closed peer ends the read at once
}

TEST(FeedTimeout, WritesAndArgumentErrors) {
    FeedPair f(false);
    ASSERT_TRUE(f.ok);
    size_t n = 0;
    EXPECT_EQ(TV_OK, tv_feed_write_tmout(&f.feed, "hello", 5, &n, 400));
    EXPECT_EQ(5u, n);
    EXPECT_EQ(Bytes({'h', 'e', 'l', 'l', 'o'}), f.PeerRecv(5));

    char buf[4];
    EXPECT_EQ(TV_EINVAL, tv_feed_read_min(&f.feed, buf, 4, 1, &n, 0));
    EXPECT_EQ(TV_EINVAL, tv_feed_read_min(&f.feed, buf, 2, 3, &n, 100));
    EXPECT_EQ(TV_EINVAL, tv_feed_write_all(&f.feed, "x", 1, &n, 0));

    // nothing asked for is done at once: no wait, no time-out, no shutdown
    FakeWaits clock(f);
    n = 9;
    EXPECT_EQ(TV_OK, tv_feed_read_timeout(&f.feed, buf, 0, &n, 1000));
    EXPECT_EQ(0u, n);
    n = 9;
    EXPECT_EQ(TV_OK, tv_feed_write_tmout(&f.feed, "", 0, &n, 1000));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0, clock.waits);
    EXPECT_EQ(TV_OK, tv_feed_write_tmout(&f.feed, "!", 1, &n, 400));
    EXPECT_EQ(Bytes({'!'}), f.PeerRecv(1));

    // shutting the feed down ends the peer's stream
    EXPECT_EQ(TV_OK, tv_feed_shutdown(&f.feed));
    EXPECT_TRUE(f.PeerRecv(1).empty());
}

TEST(FeedChannel, WriteFrameBytes) {
    FeedPair f(true);
    ASSERT_TRUE(f.ok);
    size_t n = 0;
    ASSERT_EQ(TV_OK, tv_feed_write_channel(&f.feed, "12345", 5, &n, 1000, 3));
    EXPECT_EQ(5u, n);
    Bytes want = {0xAF, 0x00, 0x00, 0x0A, 0x01, 0x03, 0x03, 0x02, 0x07, '1', '2', '3', '4', '5'};
    EXPECT_EQ(want, f.PeerRecv(want.size()));

    // long data takes the long TLV header
    std::string big(300, 'b');
    ASSERT_EQ(TV_OK, tv_feed_write_channel(&f.feed, big.data(), big.size(), &n, 1000, 15));
    Bytes got = f.PeerRecv(4 + 3 + 4 + 300);
    ASSERT_EQ(311u, got.size());
    EXPECT_EQ(Bytes({0xAF, 0x00, 0x01, 0x33, 0x01, 0x03, 0x0F, 0x80, 0x02, 0x01, 0x30}),
              Bytes(got.begin(), got.begin() + 11));

    // channel 0 is the raw stream, also in multi-channel mode
    ASSERT_EQ(TV_OK, tv_feed_write_tmout(&f.feed, "raw", 3, &n, 1000));
    EXPECT_EQ(Bytes({'r', 'a', 'w'}), f.PeerRecv(3));
}

TEST(FeedChannel, ArgumentErrors) {
    FeedPair plain(false), multi(true);
    ASSERT_TRUE(plain.ok && multi.ok);
    char buf[32];
    size_t n = 9;
    std::string huge(16383, 'h');
    struct {
        const char* what;
        tv_feed* feed;
        bool write;
        size_t len;
        unsigned timeout;
        int channel;
        tv_err_t rc;
    } cases[] = {
        {"read channel 16", &multi.feed, false, 8, 100, 16, TV_ERANGE},
        {"write channel 16", &multi.feed, true, 8, 100, 16, TV_ERANGE},
        {"negative channel", &multi.feed, false, 8, 100, -1, TV_ERANGE},
        {"read time-out 0", &multi.feed, false, 8, 0, 1, TV_EINVAL},
        {"write time-out 0", &multi.feed, true, 8, 0, 1, TV_EINVAL},
        {"read without multi flag", &plain.feed, false, 8, 100, 1, TV_EINVAL},
        {"write without multi flag", &plain.feed, true, 8, 100, 1, TV_EINVAL},
        {"read length over 16384", &multi.feed, false, 16385, 100, 1, TV_EBUFFER},
        {"write 16383 bytes", &multi.feed, true, 16383, 100, 1, TV_EBUFFER},
        {"write too big for the payload area", &multi.feed, true, 16374, 100, 1, TV_EBUFFER},
    };
    for (auto& c : cases) {
        n = 9;
        tv_err_t rc = c.write ? tv_feed_write_channel(c.feed, huge.data(), c.len, &n, c.timeout, c.channel)
                              : tv_feed_read_channel(c.feed, huge.data(), c.len, &n, c.timeout, c.channel);
        EXPECT_EQ(c.rc, rc) << c.what;
        EXPECT_EQ(0u, n) << c.what;
    }
    // the largest write that fits goes through
    EXPECT_EQ(TV_OK, tv_feed_write_channel(&multi.feed, huge.data(), 16373, &n, 1000, 1));
    (void)buf;
}

TEST(FeedChannel, OtherChannelIsQueuedForLater) {
    FeedPair f(true);
    ASSERT_TRUE(f.ok);
    f.PeerSend(Frame(5, "for-five"));
    char buf[32];
    size_t n = 9;
    EXPECT_EQ(TV_EWRONGCHANNEL, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 2));
    EXPECT_EQ(0u, n);

    // the queued data comes without touching the socket
    int fd = f.feed.rd.fd;
    f.feed.rd.fd = -1;
    EXPECT_EQ(TV_OK, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 5));
    EXPECT_EQ("for-five", Str(buf, n));
    f.feed.rd.fd = fd;

    // the requested channel's own frame is delivered directly
    f.PeerSend(Frame(2, "two"));
    EXPECT_EQ(TV_OK, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 2));
    EXPECT_EQ("two", Str(buf, n));
}

TEST(FeedChannel, DataLargerThanTheBufferIsHandedOutInPieces) {
    FeedPair f(true);
    ASSERT_TRUE(f.ok);
    f.PeerSend(Frame(4, "0123456789"));
    f.PeerSend(Frame(4, "ab"));
    char buf[4];
    size_t n;
    std::string got;
    std::vector<size_t> sizes;
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(TV_OK, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 4)) << i;
        got += Str(buf, n);
        sizes.push_back(n);
    }
    // queued rest first (4, 2), then the next frame
    EXPECT_EQ("0123456789ab", got);
    EXPECT_EQ(std::vector<size_t>({4, 4, 2, 2}), sizes);
}

TEST(FeedChannel, RawDataAndChannelZero) {
    FeedPair f(true);
    ASSERT_TRUE(f.ok);
    char buf[32];
    size_t n = 9;

    // raw bytes where a frame was expected go to channel 0
    f.PeerSend({'r', 'a', 'w', '!'});
    EXPECT_EQ(TV_EWRONGCHANNEL, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 1));
    EXPECT_EQ(0u, n);
    f.PeerSend({'m', 'o', 'r', 'e'});
    EXPECT_EQ(TV_OK, tv_feed_read_timeout(&f.feed, buf, 8, &n, 1000));
    EXPECT_EQ("raw!more", Str(buf, n));

    // a frame found on channel 0 is queued on its own channel
    f.PeerSend(Frame(7, "seven"));
    EXPECT_EQ(TV_EWRONGCHANNEL, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 0));
    EXPECT_EQ(0u, n);
    f.PeerSend({'t', 'a', 'i', 'l'});
    EXPECT_EQ(TV_OK, tv_feed_read_channel(&f.feed, buf, 4, &n, 1000, 0));
    EXPECT_EQ("tail", Str(buf, n));
    EXPECT_EQ(TV_OK, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 7));
    EXPECT_EQ("seven", Str(buf, n));

    // queued bytes and a short raw read both reach the caller
    f.PeerSend({'a', 'b', 'c', 'd'});
    EXPECT_EQ(TV_EWRONGCHANNEL, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 3));
    f.PeerSend({'e', 'f'});
    EXPECT_EQ(0, tv_sock_close(&f.p.server));
    EXPECT_EQ(TV_OK, tv_feed_read_channel(&f.feed, buf, 10, &n, 1000, 0));
    EXPECT_EQ("abcdef", Str(buf, n));
}

// Frames and raw bytes that arrive together are taken in one receive; what
// was read ahead of a frame's end reaches later reads in order, for every
// channel, and the socket is not asked again while read-ahead bytes remain.
TEST(FeedChannel, BytesReadAheadKeepTheirOrder) {
    FeedPair f(true);
    ASSERT_TRUE(f.ok);
    Bytes all = Frame(3, "three");
    for (const Bytes& b : {Frame(5, "five"), Bytes{'r', 'a', 'w', '!'}, Frame(3, "again")})
        all.insert(all.end(), b.begin(), b.end());
    f.PeerSend(all);
    char buf[32];
    size_t n = 0;
    ASSERT_EQ(TV_OK, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 3));
    EXPECT_EQ("three", Str(buf, n));

    // Everything else is already here: the socket is not needed.
    int fd = f.feed.rd.fd;
    f.feed.rd.fd = -1;
    EXPECT_EQ(TV_EWRONGCHANNEL, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 0));  // frame for 5
    ASSERT_EQ(TV_OK, tv_feed_read_channel(&f.feed, buf, 4, &n, 1000, 0));
    EXPECT_EQ("raw!", Str(buf, n));
    ASSERT_EQ(TV_OK, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 3));
    EXPECT_EQ("again", Str(buf, n));
    ASSERT_EQ(TV_OK, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 5));
    EXPECT_EQ("five", Str(buf, n));
    f.feed.rd.fd = fd;

    // Used up: the next read waits for the peer again.
    f.PeerSend(Frame(3, "later"));
    ASSERT_EQ(TV_OK, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 3));
    EXPECT_EQ("later", Str(buf, n));
}

// Reads with buffers large enough for long data entries: frames whose data
// fits are read straight into the buffer, and whatever else arrives with them
// (the next frames, other channels' frames, raw bytes, short entries, data
// larger than the buffer) reaches later reads whole and in order.
TEST(FeedChannel, LargeBuffersGetWholeFramesAndKeepWhatFollows) {
    struct Read {
        int channel;
        size_t len;
        tv_err_t rc;
        std::string data;
    };
    const std::string a(300, 'a'), b(400, 'b'), c(500, 'c'), g(700, 'g');
    Bytes cut = LongFrame(3, a);
    cut.resize(60);
    struct {
        const char* what;
        Bytes bytes;
        bool close_after;
        std::vector<Read> reads;
    } cases[] = {
        {"frame filling the buffer", LongFrame(3, a), false, {{3, 300, TV_OK, a}}},
        {"two frames in one receive",
         Cat({LongFrame(3, a), LongFrame(3, b)}),
         false,
         {{3, 400, TV_OK, a}, {3, 400, TV_OK, b}}},
        {"frames of two channels and a short entry behind",
         Cat({LongFrame(3, a), Frame(5, "five"), LongFrame(3, c)}),
         false,
         {{3, 600, TV_OK, a}, {3, 600, TV_EWRONGCHANNEL, ""}, {3, 600, TV_OK, c}, {5, 600, TV_OK, "five"}}},
        {"short data entry first",
         Cat({Frame(3, "small"), LongFrame(3, b)}),
         false,
         {{3, 1000, TV_OK, "small"}, {3, 1000, TV_OK, b}}},
        {"another channel's long frame first",
         Cat({LongFrame(6, b), LongFrame(3, a)}),
         false,
         {{3, 1000, TV_EWRONGCHANNEL, ""}, {3, 1000, TV_OK, a}, {6, 1000, TV_OK, b}}},
        {"data larger than the buffer",
         LongFrame(3, g),
         false,
         {{3, 300, TV_OK, g.substr(0, 300)}, {3, 300, TV_OK, g.substr(300, 300)}, {3, 300, TV_OK, g.substr(600)}}},
        {"raw bytes first",
         Cat({{'r', 'a', 'w', '!'}, LongFrame(3, a)}),
         false,
         {{3, 1000, TV_EWRONGCHANNEL, ""}, {3, 1000, TV_OK, a}, {0, 4, TV_OK, "raw!"}}},
        {"long header for small data", LongFrame(3, "tiny"), false, {{3, 1000, TV_OK, "tiny"}}},
        {"payload cut by close", cut, true, {{3, 1000, TV_EINVAL, ""}}},
        {"close inside the frame header", {0xAF, 0x00}, true, {{3, 1000, TV_ECONNRESET, ""}}},
        {"close before anything", {}, true, {{3, 1000, TV_OK, ""}}},
    };
    for (auto& tc : cases) {
        FeedPair f(true);
        ASSERT_TRUE(f.ok);
        if (!tc.bytes.empty()) f.PeerSend(tc.bytes);
        if (tc.close_after) {
            EXPECT_EQ(0, tv_sock_close(&f.p.server));
        }
        std::vector<char> buf(1000);
        for (size_t i = 0; i < tc.reads.size(); i++) {
            const Read& r = tc.reads[i];
            size_t n = 99;
            EXPECT_EQ(r.rc, tv_feed_read_channel(&f.feed, buf.data(), r.len, &n, 1000, r.channel))
                << tc.what << " read " << i;
            EXPECT_EQ(r.data, Str(buf.data(), n)) << tc.what << " read " << i;
        }
    }
}

// A frame whose data arrives in two parts: the part that came with the header
// and the rest, read later, make up the data.
TEST(FeedChannel, FrameDataArrivingInParts) {
    FeedPair f(true);
    ASSERT_TRUE(f.ok);
    std::string data(3000, 'x');
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)('a' + i % 26);
    Bytes frame = Cat({LongFrame(2, data), LongFrame(2, "next frame")});
    f.PeerSend(Bytes(frame.begin(), frame.begin() + 111));
    // The rest comes from another thread once the read is under way (or
    // before it; either order gives the same result).
    std::thread rest([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        f.PeerSend(Bytes(frame.begin() + 111, frame.end()));
    });
    std::vector<char> buf(4000);
    size_t n = 0;
    EXPECT_EQ(TV_OK, tv_feed_read_channel(&f.feed, buf.data(), buf.size(), &n, 10000, 2));
    EXPECT_EQ(data, Str(buf.data(), n));
    rest.join();
    EXPECT_EQ(TV_OK, tv_feed_read_channel(&f.feed, buf.data(), buf.size(), &n, 10000, 2));
    EXPECT_EQ("next frame", Str(buf.data(), n));
}

TEST(FeedChannel, HostileFrameHeaders) {
    struct {
        const char* what;
        Bytes bytes;
        tv_err_t rc;
    } cases[] = {
        {"length over 16384", {0xAF, 0x00, 0x40, 0x01}, TV_EINVAL},
        {"length 65535", {0xAF, 0x00, 0xFF, 0xFF}, TV_EINVAL},
        {"empty payload", {0xAF, 0x00, 0x00, 0x00}, TV_OK},
        {"channel number out of range", {0xAF, 0x00, 0x00, 0x05, 0x01, 0x03, 0x10, 0x02, 0x02}, TV_EINVAL},
        {"data entry longer than the payload", {0xAF, 0x00, 0x00, 0x06, 0x01, 0x03, 0x01, 0x02, 0x40, 'x'}, TV_EINVAL},
        {"channel entry missing", {0xAF, 0x00, 0x00, 0x03, 0x02, 0x03, 'x'}, TV_EINVAL},
        {"payload cut by close", {0xAF, 0x00, 0x00, 0x10, 0x01, 0x03}, TV_EINVAL},
    };
    for (auto& c : cases) {
        FeedPair f(true);
        ASSERT_TRUE(f.ok);
        f.PeerSend(c.bytes);
        EXPECT_EQ(0, tv_sock_close(&f.p.server));
        char buf[64];
        size_t n = 9;
        EXPECT_EQ(c.rc, tv_feed_read_channel(&f.feed, buf, sizeof buf, &n, 1000, 1)) << c.what;
        EXPECT_EQ(0u, n) << c.what;
    }
}

TEST(FeedChannel, ConcurrentWritersNeverInterleaveFrames) {
    FeedPair f(true);
    ASSERT_TRUE(f.ok);
    // the peer reads everything as another multi-channel feed
    tv_sock peer_sock = f.p.server;
    ASSERT_EQ(TV_OK, tv_sock_set_nonblocking(&peer_sock));
    tv_feed peer;
    ASSERT_EQ(TV_OK, tv_feed_init_socket(&peer, peer_sock, peer_sock));
    ASSERT_EQ(TV_OK, tv_feed_enable_channels(&peer));

    const int kFrames = 400;
    auto writer = [&](int channel) {
        std::string data(4000, (char)('a' + channel));
        size_t n;
        for (int i = 0; i < kFrames; i++)
            ASSERT_EQ(TV_OK, tv_feed_write_channel(&f.feed, data.data(), data.size(), &n, 2000, channel));
    };
    std::thread t1(writer, 1), t2(writer, 2);
    int seen[3] = {0, 0, 0};
    char buf[4000];
    for (int ch = 1; seen[1] + seen[2] < 2 * kFrames; ch = 3 - ch) {
        size_t n = 0;
        tv_err_t rc = tv_feed_read_channel(&peer, buf, sizeof buf, &n, 2000, ch);
        if (rc == TV_EWRONGCHANNEL) continue;
        // a torn frame shows as a bad header, a short block or foreign bytes;
        // stop reading then, so the writers give up and can be joined
        bool whole = rc == TV_OK && n == sizeof buf;
        for (size_t i = 0; whole && i < n; i++) whole = buf[i] == 'a' + ch;
        EXPECT_TRUE(whole) << "rc " << rc << " n " << n << " after " << seen[1] + seen[2] << " frames";
        if (!whole) break;
        seen[ch]++;
    }
    t1.join();
    t2.join();
    EXPECT_EQ(kFrames, seen[1]);
    EXPECT_EQ(kFrames, seen[2]);
    EXPECT_EQ(0, tv_feed_destroy(&peer));
}

TEST(FeedSelect, WouldBlockFlagsSteerTheWait) {
    FeedPair f(false);
    ASSERT_TRUE(f.ok);
    tv_timeval t = {0, 100000};
    EXPECT_EQ(-TV_EINVAL, tv_feed_select(nullptr, 0, nullptr, nullptr, nullptr, &t));

    // readability asked for while the last read did not block: the wait turns
    // to the write side, and a writable socket reports the read side ready
    tv_fdset rs;
    EXPECT_EQ(0, tv_fdset_clear(&rs));
    EXPECT_EQ(0, tv_fdset_add(f.feed.rd, &rs));
    tv_fdset ws;
    EXPECT_EQ(0, tv_fdset_clear(&ws));
    f.feed.flags = TV_FEED_WANT_WRITE;
    EXPECT_EQ(2, tv_feed_select(&f.feed, 0, &rs, &ws, nullptr, &t));
    EXPECT_TRUE(tv_fdset_isset(f.feed.rd, &rs));

    // writability asked for after a read blocked: the wait is for the read
    // side, and a readable socket reports the write side ready
    f.feed.flags = TV_FEED_WANT_READ;
    EXPECT_EQ(0, tv_fdset_clear(&rs));
    EXPECT_EQ(0, tv_fdset_clear(&ws));
    EXPECT_EQ(0, tv_fdset_add(f.feed.wr, &ws));
    EXPECT_EQ(0, tv_feed_select(&f.feed, 0, &rs, &ws, nullptr, &t));  // nothing to read yet
    f.PeerSend({'x'});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, tv_fdset_clear(&rs));
    EXPECT_EQ(0, tv_fdset_clear(&ws));
    EXPECT_EQ(0, tv_fdset_add(f.feed.wr, &ws));
    EXPECT_EQ(2, tv_feed_select(&f.feed, 0, &rs, &ws, nullptr, &t));
    EXPECT_TRUE(tv_fdset_isset(f.feed.rd, &rs));
    EXPECT_TRUE(tv_fdset_isset(f.feed.wr, &ws));

    // ... and a read that blocked on silence times out
    char c;
    size_t n;
    ASSERT_EQ(TV_OK, tv_feed_read(&f.feed, &c, 1, &n));
    EXPECT_EQ(TV_EWOULDBLOCK, tv_feed_read(&f.feed, &c, 1, &n));
    EXPECT_STREQ("would block", f.feed.err_text);
    EXPECT_EQ(0, tv_fdset_clear(&rs));
    EXPECT_EQ(0, tv_fdset_add(f.feed.rd, &rs));
    EXPECT_EQ(0, tv_feed_select(&f.feed, 0, &rs, nullptr, nullptr, &t));
}
