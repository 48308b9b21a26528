// The stop signals' self-pipe: what a raised signal leaves on the socket,
// the one pipe per process, and the handlers put back at close.
#include <gtest/gtest.h>

#include <signal.h>

#include "tvplatform/tv_sigpipe.h"

namespace {

volatile sig_atomic_t g_earlierSeen = 0;
void earlierHandler(int signal) { g_earlierSeen = signal; }

// Installs earlierHandler for SIGHUP for the test's length, so that what
// the pipe puts back can be seen; the one before that comes back after.
class EarlierHandler {
public:
    EarlierHandler() {
        struct sigaction action = {};
        action.sa_handler = earlierHandler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGHUP, &action, &saved_);
        g_earlierSeen = 0;
    }
    ~EarlierHandler() { sigaction(SIGHUP, &saved_, nullptr); }

private:
    struct sigaction saved_ = {};
};

TEST(SigPipe, ARaisedSignalIsTakenInOrderThenTheEarlierHandlerIsBack) {
    EarlierHandler earlier;
    tv_sigpipe pipe;
    const int signals[] = {SIGHUP, SIGUSR2};
    ASSERT_EQ(TV_OK, tv_sigpipe_open(&pipe, signals, 2));
    EXPECT_GE(tv_sigpipe_fd(&pipe), 0);
    EXPECT_EQ(0, tv_sigpipe_take(&pipe));  // nothing waiting: no block

    raise(SIGUSR2);
    raise(SIGHUP);
    EXPECT_EQ(SIGUSR2, tv_sigpipe_take(&pipe));
    EXPECT_EQ(SIGHUP, tv_sigpipe_take(&pipe));
    EXPECT_EQ(0, tv_sigpipe_take(&pipe));
    EXPECT_EQ(0, g_earlierSeen);

    tv_sigpipe_close(&pipe);
    EXPECT_EQ(-1, tv_sigpipe_fd(&pipe));
    raise(SIGHUP);
    EXPECT_EQ(SIGHUP, g_earlierSeen);
    tv_sigpipe_close(&pipe);  // closed again: nothing happens
}

TEST(SigPipe, OnePipeAtATimeAndBadArgumentsAreRefused) {
    EarlierHandler earlier;
    const int hup[] = {SIGHUP};
    tv_sigpipe first, second;
    ASSERT_EQ(TV_OK, tv_sigpipe_open(&first, hup, 1));
    EXPECT_EQ(TV_EEXIST, tv_sigpipe_open(&second, hup, 1));
    tv_sigpipe_close(&second);  // refused: the first keeps its handlers
    raise(SIGHUP);
    EXPECT_EQ(SIGHUP, tv_sigpipe_take(&first));
    tv_sigpipe_close(&first);

    const int many[TV_SIGPIPE_MAX + 1] = {};
    struct Case {
        const int* numbers;
        int count;
    };
    for (const Case& c : {Case{nullptr, 1}, Case{hup, 0}, Case{many, TV_SIGPIPE_MAX + 1}}) {
        tv_sigpipe p;
        EXPECT_EQ(TV_EINVAL, tv_sigpipe_open(&p, c.numbers, c.count)) << c.count;
    }
    EXPECT_EQ(TV_EINVAL, tv_sigpipe_open(nullptr, hup, 1));
    // A signal the system refuses to hand over leaves nothing installed.
    const int killAndHup[] = {SIGHUP, SIGKILL};
    tv_sigpipe p;
    EXPECT_NE(TV_OK, tv_sigpipe_open(&p, killAndHup, 2));
    raise(SIGHUP);
    EXPECT_EQ(SIGHUP, g_earlierSeen);
    ASSERT_EQ(TV_OK, tv_sigpipe_open(&p, hup, 1));  // and the slot is free again
    tv_sigpipe_close(&p);
}

}  // namespace
