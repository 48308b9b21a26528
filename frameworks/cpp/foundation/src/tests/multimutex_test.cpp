// The keyed multi-mutex: misuse on one thread, per-key exclusion across
// threads, clean-up of unused keys and the destructor waiting for holders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppError.h"
#include "MultiMutex.h"

using Tavela::Foundation::AppError;
using Tavela::Foundation::MultiLock;
using Tavela::Foundation::MultiMutex;
using namespace std::chrono_literals;

TEST(MultiMutex, RelockingAHeldKeyOnOneThread) {
    struct Case {
        const char* first;
        const char* second;
        bool refused;
    } cases[] = {{"a", "a", true}, {"a", "b", false}, {"", "", true}, {"a", "A", false}};
    for (const auto& c : cases) {
        MultiMutex mm;
        MultiLock h1 = mm.lock(c.first);
        h1.lock();
        MultiLock h2 = mm.lock(c.second);
        if (c.refused) {
            try {
                h2.lock();
                ADD_FAILURE() << "no error for " << c.first << "/" << c.second;
            } catch (const AppError& e) {
                EXPECT_EQ(22, e.code());
                EXPECT_STREQ("Invalid use. Mutex is already held on this thread.", e.what());
            }
            // The refused holder still counts as a user until released.
            EXPECT_EQ(2, mm.UserCount(c.first));
            h2.unlock();
            EXPECT_EQ(1, mm.UserCount(c.first));
        } else {
            EXPECT_NO_THROW(h2.lock());
        }
        // Locking the same holder twice is the same misuse.
        EXPECT_THROW(h1.lock(), AppError);
    }
}

TEST(MultiMutex, ReleasedAndMovedFromHoldersCannotLockAgain) {
    MultiMutex mm;
    MultiLock released = mm.lock("k");
    released.lock();
    released.unlock();
    MultiLock source = mm.lock("k");
    MultiLock moved = std::move(source);
    for (MultiLock* h : {&released, &source}) {
        try {
            h->lock();
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(22, e.code());
            EXPECT_STREQ("Invalid use. The lock holder was already released.", e.what());
        }
    }
    // The key stays free for its remaining holder, on this thread and others.
    moved.lock();
    moved.unlock();
    auto other = std::async(std::launch::async, [&mm] {
        MultiLock h = mm.lock("k");
        h.lock();
        return true;
    });
    EXPECT_EQ(std::future_status::ready, other.wait_for(5s));
    EXPECT_EQ(0, mm.UserCount("k"));
}

TEST(MultiMutex, SameKeyBlocksDifferentKeysDoNot) {
    MultiMutex mm;
    auto holder = std::make_unique<MultiLock>(mm.lock("k"));
    holder->lock();

    std::atomic<bool> sameAcquired{false};
    std::thread same([&] {
        MultiLock h = mm.lock("k");
        h.lock();
        sameAcquired = true;
    });
    auto other = std::async(std::launch::async, [&] {
        MultiLock h = mm.lock("other");
        h.lock();
        return true;
    });
    ASSERT_EQ(std::future_status::ready, other.wait_for(5s)) << "a different key waited for a held one";
    EXPECT_TRUE(other.get());

    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(sameAcquired) << "the same key was locked twice at once";
    EXPECT_EQ(2, mm.UserCount("k"));
    holder.reset();
    same.join();
    EXPECT_TRUE(sameAcquired);
    EXPECT_EQ(0, mm.UserCount("k"));
}

TEST(MultiMutex, CountersSerialisedPerKey) {
    // Unsynchronised increments under the key lock; lost updates show a fault.
    MultiMutex mm;
    const char* keys[] = {"x", "y"};
    long counters[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                MultiLock h = mm.lock(keys[t % 2]);
                h.lock();
                long v = counters[t % 2];
                if (i % 256 == 0) std::this_thread::yield();
                counters[t % 2] = v + 1;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(4000, counters[0]);
    EXPECT_EQ(4000, counters[1]);
    EXPECT_EQ(0, mm.UserCount("x"));
    EXPECT_EQ(0, mm.UserCount("y"));
}

TEST(MultiMutex, UnusedKeysAreForgotten) {
    MultiMutex mm;
    {
        MultiLock never = mm.lock("a");  // never locked: still removes its user
        EXPECT_EQ(1, mm.UserCount("a"));
    }
    EXPECT_EQ(0, mm.UserCount("a"));

    MultiLock h1 = mm.lock("a");
    h1.lock();
    MultiLock moved = std::move(h1);  // a moved holder is one user, released once
    EXPECT_EQ(1, mm.UserCount("a"));
    moved.unlock();
    moved.unlock();  // a second release changes nothing
    EXPECT_EQ(0, mm.UserCount("a"));

    // A fresh per-key lock after clean-up: locking again does not see the old owner.
    MultiLock h2 = mm.lock("a");
    EXPECT_NO_THROW(h2.lock());
    MultiLock h3 = mm.lock("a");
    EXPECT_EQ(2, mm.UserCount("a"));
    h2 = std::move(h3);  // releases the locked holder first, then takes over the other
    EXPECT_EQ(1, mm.UserCount("a"));
    EXPECT_NO_THROW(h2.lock());
}

TEST(MultiMutex, DestructorWaitsForHolders) {
    auto mm = std::make_unique<MultiMutex>();
    auto holder = std::make_unique<MultiLock>(mm->lock("k"));
    holder->lock();
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        released = true;
        holder.reset();
    });
    mm.reset();
    EXPECT_TRUE(released);
    releaser.join();
}
