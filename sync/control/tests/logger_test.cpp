// The engine logger: which lines each debug level lets through, the line's
// form, a line's operands taking locks while other lines are written, and the
// scoped mutex holder.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "sync_logger.h"
#include "tvplatform/tv_log.h"

namespace {

// Writes one line of each level through the macro; returns what reached the
// runtime log.
std::string Write_all_levels(int32_t debug_level, int runtime_level, int runtime_debug) {
    ScopedSyncDebugLevel engine(debug_level);
    LogCapture log(runtime_level, runtime_debug);
    tv_log_set_enabled(1);
    Sync_logger logger("Gate");
    SYNC_LOG(&logger, SYNC_LOG_NORMAL) << "normal line";
    SYNC_LOG(&logger, SYNC_LOG_ERROR) << "error line";
    SYNC_LOG(&logger, SYNC_LOG_DEBUG) << "debug line";
    SYNC_LOG(&logger, SYNC_LOG_TRACE) << "trace line";
    return log.Text();
}

bool Has(const std::string& text, const char* needle) { return text.find(needle) != std::string::npos; }

}  // namespace

TEST(SyncLogger, LevelGates) {
    struct Case {
        int32_t debug_level;
        int runtime_level;
        int runtime_debug;
        bool normal, error, debug, trace;
    };
    const Case cases[] = {
        {-1, 2, 1, false, true, false, false},  // only errors
        {0, 2, 1, true, true, false, false},    // the start value
        {1, 2, 1, true, true, true, false},    {2, 2, 1, true, true, true, true},
        {2, 1, 1, true, true, true, false},   // trace composed, but the runtime is at level 1
        {2, 2, 0, true, true, false, false},  // the runtime's debug switch is off
        {2, 0, 1, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "engine " << c.debug_level << " runtime " << c.runtime_level << "/"
                                        << c.runtime_debug);
        const std::string text = Write_all_levels(c.debug_level, c.runtime_level, c.runtime_debug);
        EXPECT_EQ(c.normal, Has(text, "[Gate] normal line"));
        EXPECT_EQ(c.error, Has(text, "[Gate] error line"));
        EXPECT_EQ(c.debug, Has(text, "[Gate] debug line"));
        EXPECT_EQ(c.trace, Has(text, "[Gate] trace line"));
    }
}

TEST(SyncLogger, DisabledLinesAreNotComposed) {
    ScopedSyncDebugLevel engine(0);
    Sync_logger logger("Lazy");
    int evaluated = 0;
    auto piece = [&] {
        ++evaluated;
        return "x";
    };
    SYNC_LOG(&logger, SYNC_LOG_DEBUG) << piece();
    SYNC_LOG(static_cast<Sync_logger*>(nullptr), SYNC_LOG_ERROR) << piece();
    SYNC_LOG(&logger, 7) << piece();
    EXPECT_EQ(0, evaluated);
    SYNC_LOG(&logger, SYNC_LOG_NORMAL) << piece();
    EXPECT_EQ(1, evaluated);
}

TEST(SyncLogger, SessionLoggerNamesItsSession) {
    ScopedSyncDebugLevel engine(0);
    LogCapture log;
    tv_log_set_enabled(1);
    Sync_logger logger("Sync_session/" + Uint32_to_text(12));
    SYNC_LOG(&logger, SYNC_LOG_NORMAL) << "Starting";
    logger.Log("complete text");
    EXPECT_TRUE(log.Has("[Sync_session/12] Starting\r\n"));
    EXPECT_TRUE(log.Has("[Sync_session/12] complete text\r\n"));
}

TEST(SyncLogger, LineOutsideTheLevelsWritesNothing) {
    ScopedSyncDebugLevel engine(0);
    LogCapture log;
    tv_log_set_enabled(1);
    Sync_logger logger("Flush");
    for (int32_t level : {0, 5}) {
        Sync_log_line line(&logger, level);
        line.Stream() << "dropped" << level;
    }
    {
        Sync_log_line line(&logger, SYNC_LOG_ERROR);
        line.Stream() << "kept";
    }
    EXPECT_FALSE(log.Has("dropped"));
    EXPECT_TRUE(log.Has("[Flush] kept\r\n"));
}

// The order that once stopped a session for good: one thread writes a line
// while it holds a queue's lock (the consumer taking a finished checksum),
// another composes a line of the same logger that asks that queue for its
// length (the checksum job's last line). The second line's operand waits for
// the first thread's lock; the first thread's line must not wait for the
// second line. The bound only ends the wait of a logger that does make it
// wait, so that the test fails instead of hanging.
TEST(SyncLogger, AnOperandThatWaitsForALockDoesNotHoldBackOtherLines) {
    ScopedSyncDebugLevel engine(0);
    LogCapture log;
    tv_log_set_enabled(1);
    Sync_logger logger("Cksmer/1");
    std::timed_mutex queue;
    std::promise<void> queue_held, composing;
    std::thread taker([&] {
        std::lock_guard<std::timed_mutex> hold(queue);
        queue_held.set_value();
        composing.get_future().wait();
        SYNC_LOG(&logger, SYNC_LOG_NORMAL) << "Get: taken under the queue's lock";
    });
    queue_held.get_future().wait();
    bool counted = false;
    SYNC_LOG(&logger, SYNC_LOG_NORMAL) << "at end, done-list size = " << [&] {
        composing.set_value();
        counted = queue.try_lock_for(std::chrono::seconds(20));
        if (counted) queue.unlock();
        return counted ? "counted" : "never counted";
    }();
    taker.join();
    EXPECT_TRUE(counted) << "the line under the queue's lock waited for the line composed meanwhile";
    EXPECT_TRUE(log.Has("[Cksmer/1] Get: taken under the queue's lock\r\n"));
    EXPECT_TRUE(log.Has("[Cksmer/1] at end, done-list size = counted\r\n"));
}

TEST(SyncLogger, UintToText) {
    EXPECT_EQ("0", Uint32_to_text(0));
    EXPECT_EQ("4294967295", Uint32_to_text(4294967295u));
}

TEST(ScopedMutex, ReleaseTwiceReleasesOnce) {
    tv_mutex mutex;
    ASSERT_EQ(TV_OK, tv_mutex_init(&mutex));
    {
        Scoped_mutex held(&mutex);
        EXPECT_EQ(TV_OK, held.Release());
        EXPECT_EQ(0, held.Release());
        // Released for real: this thread can take it again.
        ASSERT_EQ(TV_OK, tv_mutex_acquire(&mutex));
        ASSERT_EQ(TV_OK, tv_mutex_release(&mutex));
    }
    {
        Scoped_mutex held(&mutex);  // the end of scope releases it
    }
    ASSERT_EQ(TV_OK, tv_mutex_acquire(&mutex));
    ASSERT_EQ(TV_OK, tv_mutex_release(&mutex));
    EXPECT_EQ(0, tv_mutex_destroy(&mutex));
}
