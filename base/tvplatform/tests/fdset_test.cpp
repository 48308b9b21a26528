// Descriptor sets: registration without duplicates and with a cap, and the
// wait over real loopback sockets (ready, timed out, empty, bad descriptor).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "elapsed_ms.h"
#include "loopback_pair.h"
#include "tvplatform/tv_fdset.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

TEST(FdSet, RegistrationDeduplicatesAndCaps) {
    tv_fdset set;
    ASSERT_EQ(TV_OK, tv_fdset_clear(&set));
    EXPECT_EQ(-1, set.last);
    EXPECT_EQ(-1, set.ready_last);
    EXPECT_EQ(0, tv_fdset_add(tv_sock{5}, &set));
    EXPECT_EQ(0, tv_fdset_add(tv_sock{5}, &set));
    EXPECT_EQ(0, set.last);
    EXPECT_TRUE(tv_fdset_isset(tv_sock{5}, &set));
    EXPECT_FALSE(tv_fdset_isset(tv_sock{6}, &set));

    for (int fd = 100; fd < 200; fd++) {
        EXPECT_EQ(0, tv_fdset_add(tv_sock{fd}, &set));
    }
    EXPECT_EQ(TV_FDSET_MAX - 1, set.last);
    EXPECT_TRUE(tv_fdset_isset(tv_sock{162}, &set));   // the 64th distinct socket
    EXPECT_FALSE(tv_fdset_isset(tv_sock{163}, &set));  // the 65th is not taken
    EXPECT_EQ(0, tv_fdset_add(tv_sock{5}, &set));      // a known one is still fine
    EXPECT_EQ(TV_FDSET_MAX - 1, set.last);

    EXPECT_EQ(TV_EINVAL, tv_fdset_clear(nullptr));
    EXPECT_EQ(TV_EINVAL, tv_fdset_add(tv_sock{1}, nullptr));
    EXPECT_FALSE(tv_fdset_isset(tv_sock{1}, nullptr));
}

TEST(FdSet, WaitReportsReadySockets) {
    LoopbackPair a, b;
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open());
    tv_fdset rs, ws;
    EXPECT_EQ(0, tv_fdset_clear(&rs));
    EXPECT_EQ(0, tv_fdset_clear(&ws));
    EXPECT_EQ(0, tv_fdset_add(a.client, &rs));
    EXPECT_EQ(0, tv_fdset_add(b.client, &rs));
    EXPECT_EQ(0, tv_fdset_add(a.server, &ws));
    size_t n;
    ASSERT_EQ(TV_OK, tv_buf_write(&b.server, "x", 1, &n));
    tv_timeval t = {2, 0};
    int ready = -1;
    ASSERT_EQ(TV_OK, tv_select(&rs, &ws, nullptr, &t, &ready));
    EXPECT_EQ(2, ready);  // b.client readable, a.server writable
    EXPECT_TRUE(tv_fdset_isset(b.client, &rs));
    EXPECT_FALSE(tv_fdset_isset(a.client, &rs));
    EXPECT_EQ(0, rs.ready_last);
    EXPECT_TRUE(tv_fdset_isset(a.server, &ws));
    EXPECT_EQ(0, ws.ready_last);

    // the registered sockets survive the wait: the next one needs no rebuild
    EXPECT_EQ(1, rs.last);
    char c;
    ASSERT_EQ(TV_OK, tv_buf_read(&b.client, &c, 1, &n));
    ASSERT_EQ(TV_OK, tv_buf_write(&a.server, "y", 1, &n));
    ASSERT_EQ(TV_OK, tv_select(&rs, nullptr, nullptr, &t, &ready));
    EXPECT_EQ(1, ready);
    EXPECT_TRUE(tv_fdset_isset(a.client, &rs));
    EXPECT_FALSE(tv_fdset_isset(b.client, &rs));
}

TEST(FdSet, TimeoutEmptySetsAndErrors) {
    LoopbackPair p;
    ASSERT_TRUE(p.Open());
    tv_fdset rs, empty;
    EXPECT_EQ(0, tv_fdset_clear(&rs));
    EXPECT_EQ(0, tv_fdset_clear(&empty));
    EXPECT_EQ(0, tv_fdset_add(p.client, &rs));
    tv_timeval t = {0, 100000};
    int ready = -1;
    auto t0 = Clock::now();
    ASSERT_EQ(TV_OK, tv_select(&rs, &empty, nullptr, &t, &ready));
    EXPECT_GE(MsSince(t0), 90);
    EXPECT_EQ(0, ready);
    EXPECT_EQ(-1, rs.ready_last);
    EXPECT_FALSE(tv_fdset_isset(p.client, &rs));

    // no registered socket anywhere: the wait is a sleep
    ready = -1;
    t0 = Clock::now();
    ASSERT_EQ(TV_OK, tv_select(&empty, nullptr, &empty, &t, &ready));
    EXPECT_GE(MsSince(t0), 90);
    EXPECT_EQ(0, ready);

    EXPECT_EQ(TV_EINVAL, tv_select(&rs, nullptr, nullptr, &t, nullptr));

    // a descriptor that is not open is refused like select() refuses it
    int fd = dup(p.client.fd);
    close(fd);
    tv_fdset bad;
    EXPECT_EQ(0, tv_fdset_clear(&bad));
    EXPECT_EQ(0, tv_fdset_add(tv_sock{fd}, &bad));
    EXPECT_EQ(TV_EBADF, tv_select(&bad, nullptr, nullptr, &t, &ready));
}
