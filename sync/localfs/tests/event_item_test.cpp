// The queue base: a small queue built on it, a real consumer thread that
// sleeps on its condition until the queue's Signal wakes it, and Signal
// without a waiter or with a waiter that is not running.
#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <thread>
#include <vector>

#include "event_item.h"
#include "sync_result_codes.h"
#include "sync_types.h"
#include "tvplatform/tv_mutex.h"

namespace {

class Numbered_item : public Event_item {
public:
    explicit Numbered_item(int n) : Event_item(EVI_CANDIDATE), number(n) {}
    void Dump(std::ostream& out) const override { out << "item " << number; }
    int number;
};

// A first-in first-out queue the way every engine queue is built: its own
// storage and lock, Signal after each Add.
class Fifo : public Event_item_container {
public:
    ~Fifo() override {
        for (Event_item* item : items_) delete item;
        EXPECT_EQ(0, tv_mutex_destroy(&lock_));
    }
    Fifo() { EXPECT_EQ(0, tv_mutex_init(&lock_)); }
    int Add(Event_item* item) override {
        EXPECT_EQ(0, tv_mutex_acquire(&lock_));
        items_.push_back(item);
        EXPECT_EQ(0, tv_mutex_release(&lock_));
        Signal();
        return 0;
    }
    int Get_next(Event_item** out) override {
        EXPECT_EQ(0, tv_mutex_acquire(&lock_));
        int rc = SYNC_ERR_NOTHING;
        if (!items_.empty()) {
            *out = items_.front();
            items_.pop_front();
            rc = 0;
        }
        EXPECT_EQ(0, tv_mutex_release(&lock_));
        return rc;
    }

private:
    tv_mutex lock_;
    std::deque<Event_item*> items_;
};

// The consumer's side: a mutex, a condition on it and the running flag.
struct Waiter {
    Waiter() {
        EXPECT_EQ(0, tv_mutex_init(&mutex));
        EXPECT_EQ(0, tv_cond_init(&condition, &mutex));
    }
    ~Waiter() {
        EXPECT_EQ(0, tv_cond_destroy(&condition));
        EXPECT_EQ(0, tv_mutex_destroy(&mutex));
    }
    tv_mutex mutex;
    tv_cond condition;
    bool running = false;
};

TEST(EventItem, BaseStartsAtPlaceZeroAndDumpsThroughTheSubclass) {
    Event_item plain;
    EXPECT_EQ(0, plain.place);
    std::ostringstream empty;
    Print_event_item(empty, plain);
    EXPECT_EQ("", empty.str());

    Numbered_item item(7);
    std::ostringstream out;
    Print_event_item(out, item);
    EXPECT_EQ("item 7", out.str());
    EXPECT_EQ(EVI_CANDIDATE, item.place);
}

TEST(EventItemContainer, EmptyQueueAnswersNothingThere) {
    Fifo queue;
    Event_item* out = reinterpret_cast<Event_item*>(&queue);
    EXPECT_EQ(SYNC_ERR_NOTHING, queue.Get_next(&out));
    EXPECT_EQ(reinterpret_cast<Event_item*>(&queue), out);  // untouched
    queue.Add(new Numbered_item(1));
    queue.Add(new Numbered_item(2));
    ASSERT_EQ(0, queue.Get_next(&out));
    EXPECT_EQ(1, static_cast<Numbered_item*>(out)->number);
    delete out;
}

TEST(EventItemContainer, SignalWithoutWaiterOrNotRunningDoesNothing) {
    Fifo queue;
    EXPECT_FALSE(queue.Has_waiter());
    queue.Signal();  // no waiter registered: returns at once

    Waiter waiter;
    queue.Set_waiter(&waiter.mutex, &waiter.condition, &waiter.running);
    EXPECT_TRUE(queue.Has_waiter());
    waiter.running = false;
    queue.Signal();
    // The waiter's mutex is free again and usable by its owner.
    ASSERT_EQ(TV_OK, tv_mutex_acquire(&waiter.mutex));
    EXPECT_EQ(TV_OK, tv_mutex_release(&waiter.mutex));
}

// The consumer sleeps with no time limit; the test ends only when every
// item's Signal has reached it, however the threads interleave.
TEST(EventItemContainer, SignalWakesTheRunningConsumerForEveryItem) {
    Fifo queue;
    Waiter waiter;
    queue.Set_waiter(&waiter.mutex, &waiter.condition, &waiter.running);
    constexpr int count = 200;
    std::vector<int> seen;
    std::thread consumer([&] {
        EXPECT_EQ(0, tv_mutex_acquire(&waiter.mutex));
        waiter.running = true;
        while (static_cast<int>(seen.size()) < count) {
            Event_item* item = nullptr;
            if (queue.Get_next(&item) == 0) {
                seen.push_back(static_cast<Numbered_item*>(item)->number);
                delete item;
                continue;
            }
            EXPECT_EQ(0, tv_cond_wait(&waiter.condition));
        }
        waiter.running = false;
        EXPECT_EQ(0, tv_mutex_release(&waiter.mutex));
    });
    for (int i = 0; i < count; ++i) queue.Add(new Numbered_item(i));
    consumer.join();
    ASSERT_EQ(static_cast<size_t>(count), seen.size());
    for (int i = 0; i < count; ++i) EXPECT_EQ(i, seen[i]);
}

}  // namespace
