// Feeds over plain descriptors: two pipes, and a process whose standard
// input and output are the two ends it serves. Reads and writes never wait
// on a blocking descriptor beyond their time-out, a vanished reader is a
// code and not a signal, and the flush tells a live connection from a dead
// one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tvplatform/tv_feed.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two blocking pipes: the feed reads the first and writes the second; the
// test plays the peer on the other ends.
struct PipePair {
    int to_feed[2] = {-1, -1};
    int from_feed[2] = {-1, -1};
    tv_feed feed{};
    bool ok = false;

    PipePair() {
        ok = pipe(to_feed) == 0 && pipe(from_feed) == 0 && tv_feed_init_fds(&feed, to_feed[0], from_feed[1]) == TV_OK;
    }
    ~PipePair() {
        EXPECT_EQ(0, tv_feed_destroy(&feed));
        for (int fd : {to_feed[0], to_feed[1], from_feed[0], from_feed[1]})
            if (fd >= 0) close(fd);
    }
    void Close_end(int& fd) {
        close(fd);
        fd = -1;
    }
};

bool Sigpipe_pending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

TEST(FeedFds, ReadsWithoutWaitingAndAssemblesAcrossPieces) {
    PipePair p;
    ASSERT_TRUE(p.ok);
    EXPECT_NE(p.feed.rd.fd, p.feed.wr.fd);

    // Nothing there on a blocking pipe: the single attempt answers at once.
    uint8_t buf[16] = {};
    size_t n = 99;
    EXPECT_EQ(TV_EWOULDBLOCK, tv_feed_read(&p.feed, buf, sizeof buf, &n));
    EXPECT_EQ(0u, n);
    EXPECT_TRUE(p.feed.flags & TV_FEED_WANT_READ);
    EXPECT_STREQ("would block", p.feed.err_text);

    // An exact read over two pieces written by another thread.
    std::thread peer([&] {
        ASSERT_EQ(3, write(p.to_feed[1], "abc", 3));
        usleep(50 * 1000);
        ASSERT_EQ(4, write(p.to_feed[1], "defg", 4));
    });
    n = 0;
    EXPECT_EQ(TV_OK, tv_feed_read_timeout(&p.feed, buf, 7, &n, 5000));
    peer.join();
    EXPECT_EQ(7u, n);
    EXPECT_EQ("abcdefg", std::string(reinterpret_cast<char*>(buf), 7));
    EXPECT_FALSE(p.feed.flags & TV_FEED_WANT_READ);

    // The writer closes: a read of 0 bytes.
    p.Close_end(p.to_feed[1]);
    n = 99;
    EXPECT_EQ(TV_OK, tv_feed_read(&p.feed, buf, sizeof buf, &n));
    EXPECT_EQ(0u, n);
}

TEST(FeedFds, LargeWriteReachesAReaderWholeAndInOrder) {
    PipePair p;
    ASSERT_TRUE(p.ok);
    Bytes data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    Bytes got;
    std::thread reader([&] {
        uint8_t chunk[3000];
        while (got.size() < data.size()) {
            ssize_t r = read(p.from_feed[0], chunk, sizeof chunk);
            if (r <= 0) break;
            got.insert(got.end(), chunk, chunk + r);
        }
    });
    size_t n = 0;
    EXPECT_EQ(TV_OK, tv_feed_write_tmout(&p.feed, data.data(), data.size(), &n, 10000));
    reader.join();
    EXPECT_EQ(data.size(), n);
    EXPECT_TRUE(got == data);
}

TEST(FeedFds, FullPipeTimesOutInsteadOfBlocking) {
    PipePair p;
    ASSERT_TRUE(p.ok);
    // Nobody reads: the pipe fills, and the write gives up after its
    // time-out with what it got rid of, instead of waiting for ever.
    // Its waits for the pipe to take more are answered as timed out at once.
    int waits = 0;
    p.feed.wait_user = &waits;
    p.feed.wait_fn = [](tv_feed* feed, int write, unsigned) {
        EXPECT_EQ(1, write);
        ++*static_cast<int*>(feed->wait_user);
        return 0;
    };
    Bytes data(4 << 20, 0x5A);
    size_t n = 0;
    EXPECT_EQ(TV_OK, tv_feed_write_tmout(&p.feed, data.data(), data.size(), &n, 400));
    EXPECT_EQ(2, waits);  // two 200 ms waits without progress
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, data.size());
    EXPECT_TRUE(p.feed.flags & TV_FEED_WANT_WRITE);
}

TEST(FeedFds, VanishedReaderIsACodeNotASignal) {
    PipePair p;
    ASSERT_TRUE(p.ok);
    ASSERT_FALSE(Sigpipe_pending());
    p.Close_end(p.from_feed[0]);
    size_t n = 0;
    EXPECT_EQ(TV_ECONNRESET, tv_feed_write_tmout(&p.feed, "hello", 5, &n, 1000));
    EXPECT_EQ(0u, n);
    EXPECT_FALSE(Sigpipe_pending());
    EXPECT_STRNE("", p.feed.err_text);
    // The flush of the same feed says the peer has gone.
    EXPECT_EQ(TV_ECONNRESET, tv_feed_flush(&p.feed));
}

TEST(FeedFds, FlushTellsQueuedLiveAndDeadConnections) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    tv_feed feed;
    ASSERT_EQ(TV_OK, tv_feed_init_fds(&feed, sv[0], sv[0]));
    EXPECT_EQ(TV_OK, tv_feed_flush(&feed));

    // Bytes the peer has not taken yet keep the flush waiting.
    size_t n = 0;
    ASSERT_EQ(TV_OK, tv_feed_write_tmout(&feed, "0123456789", 10, &n, 1000));
    EXPECT_EQ(TV_EWOULDBLOCK, tv_feed_flush(&feed));
    char sink[16];
    ASSERT_EQ(10, read(sv[1], sink, sizeof sink));
    EXPECT_EQ(TV_OK, tv_feed_flush(&feed));

    close(sv[1]);
    EXPECT_EQ(TV_ECONNRESET, tv_feed_flush(&feed));
    EXPECT_STRNE("", feed.err_text);
    EXPECT_EQ(0, tv_feed_destroy(&feed));
    close(sv[0]);

    tv_feed none;
    ASSERT_EQ(TV_EINVAL, tv_feed_init_fds(&none, -1, 1));
    EXPECT_EQ(TV_EINVAL, tv_feed_flush(nullptr));
}

// A child whose standard input and output are the two ends of a socket pair,
// as a program that an SSH server starts: it serves a feed on descriptors 0
// and 1 and echoes every message back with its bytes reversed.
TEST(FeedFds, StandardStreamsOfAChild) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(sv[0]);
        if (dup2(sv[1], 0) < 0 || dup2(sv[1], 1) < 0) _exit(2);
        close(sv[1]);
        tv_feed feed;
        if (tv_feed_init_fds(&feed, 0, 1) != TV_OK) _exit(3);
        for (;;) {
            uint8_t len = 0;
            size_t n = 0;
            if (tv_feed_read_timeout(&feed, &len, 1, &n, 5000) != TV_OK || n != 1) _exit(0);
            char text[256];
            if (tv_feed_read_timeout(&feed, text, len, &n, 5000) != TV_OK || n != len) _exit(4);
            for (size_t i = 0; i < len / 2u; ++i) std::swap(text[i], text[len - 1 - i]);
            if (tv_feed_write_tmout(&feed, text, len, &n, 5000) != TV_OK || n != len) _exit(5);
        }
    }
    close(sv[1]);
    tv_feed peer;
    ASSERT_EQ(TV_OK, tv_feed_init_fds(&peer, sv[0], sv[0]));
    for (const std::string text : {"stream", "a", "standard input and output"}) {
        const uint8_t len = static_cast<uint8_t>(text.size());
        size_t n = 0;
        ASSERT_EQ(TV_OK, tv_feed_write_tmout(&peer, &len, 1, &n, 5000));
        ASSERT_EQ(TV_OK, tv_feed_write_tmout(&peer, text.data(), text.size(), &n, 5000));
        std::string back(text.size(), '\0');
        ASSERT_EQ(TV_OK, tv_feed_read_timeout(&peer, &back[0], back.size(), &n, 5000));
        EXPECT_EQ(std::string(text.rbegin(), text.rend()), back);
    }
    EXPECT_EQ(0, tv_feed_destroy(&peer));
    close(sv[0]);  // the child reads end of input and leaves
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}
