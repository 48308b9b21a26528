// The scanner's precedence at the algorithm's lock, with real threads: an
// announced taker has the lock before the frequent taker takes it again; the
// frequent taker does not wait when nobody announced; and a taker that never
// gets the lock holds it up for no longer than the bound.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lock_precedence.h"
#include "tvplatform/tv_mutex.h"

namespace {

// Far longer than any test here waits: reached only when the precedence is
// broken, and then the test hangs instead of passing by chance.
constexpr std::chrono::microseconds kNoBound = std::chrono::hours(1);

class LockPrecedence : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tv_mutex_init(&lock_), TV_OK); }
    void TearDown() override { EXPECT_EQ(tv_mutex_destroy(&lock_), TV_OK); }

    void Wait_until_announced(int count) {
        while (precedence_.Waiting() != count) std::this_thread::yield();
    }
    void Record(const std::string& who) {
        std::lock_guard<std::mutex> hold(order_mutex_);
        order_.push_back(who);
    }

    tv_mutex lock_{};
    Lock_precedence precedence_;
    std::mutex order_mutex_;
    std::vector<std::string> order_;
};

TEST_F(LockPrecedence, AnAnnouncedTakerHasTheLockBeforeTheFrequentTakerTakesItAgain) {
    // Round after round the frequent taker releases the lock and at once
    // wants it back; the occasional one waits for it meanwhile.
    for (int round = 0; round < 20; ++round) {
        order_.clear();
        ASSERT_EQ(tv_mutex_acquire(&lock_), TV_OK);
        std::thread scanner([this] {
            Lock_precedence::Hold hold(precedence_, &lock_);
            Record("scanner");
        });
        Wait_until_announced(1);
        ASSERT_EQ(tv_mutex_release(&lock_), TV_OK);
        precedence_.Let_announced_go_first(kNoBound);
        ASSERT_EQ(tv_mutex_acquire(&lock_), TV_OK);
        Record("consumer");
        ASSERT_EQ(tv_mutex_release(&lock_), TV_OK);
        scanner.join();
        EXPECT_EQ(order_, (std::vector<std::string>{"scanner", "consumer"})) << "round " << round;
        EXPECT_EQ(precedence_.Waiting(), 0);
    }
}

TEST_F(LockPrecedence, NobodyAnnouncedMeansNoWait) {
    precedence_.Let_announced_go_first(kNoBound);
    {
        Lock_precedence::Hold hold(precedence_, &lock_);
        EXPECT_EQ(precedence_.Waiting(), 0);
    }
    // A taker that has had the lock and left is no longer waited for.
    precedence_.Let_announced_go_first(kNoBound);
    ASSERT_EQ(tv_mutex_acquire(&lock_), TV_OK);
    ASSERT_EQ(tv_mutex_release(&lock_), TV_OK);
}

TEST_F(LockPrecedence, ATakerThatCannotGetTheLockHoldsTheOtherUpOnlyForTheBound) {
    // The lock stays held here, so the announced taker cannot have it: the
    // wait ends with the bound, and the taker still waits.
    ASSERT_EQ(tv_mutex_acquire(&lock_), TV_OK);
    std::thread scanner([this] { Lock_precedence::Hold hold(precedence_, &lock_); });
    Wait_until_announced(1);
    precedence_.Let_announced_go_first(std::chrono::milliseconds(1));
    EXPECT_EQ(precedence_.Waiting(), 1);
    ASSERT_EQ(tv_mutex_release(&lock_), TV_OK);
    scanner.join();
    EXPECT_EQ(precedence_.Waiting(), 0);
}

}  // namespace
