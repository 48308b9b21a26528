// The cool-off part of a sync session: local changes wait here until they
// have settled, so that a file still being written is neither checksummed
// nor sent half-finished. Elements are parked in a Time_line; the cool-off
// thread wakes twice a second, takes every element whose slot has come up
// and, when the element says it has settled, moves it to the due queue, from
// which the Consumer takes it; an element that has not settled is parked
// again one delay later. Postponed work (Postpone_item) always leaves as
// soon as its delay has run out.
//
// Thread rule: Add and Get_next run on the Consumer's thread, the passes on
// the cool-off thread. The cool-off mutex guards the timeline and the due
// queue and is never held while an element is asked whether it has settled,
// while statistics are published or while the thread waits. The thread
// holds the thread base's mutex outside its timed wait, so Stop is seen
// within one wait.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cool_off_item.h"
#include "event_item.h"
#include "sync_cool_off_item.h"
#include "sync_logger.h"
#include "sync_types.h"
#include "thread_base.h"
#include "time_line.h"

class OS_file_system_node;
class Sync_algo;
class Sync_session_base;
struct tv_sem;

// The item is not a cool-off element.
constexpr int32_t COOLOFF_ERR_NOT_ITEM = 0xB000;  // 45056
// The timeline refused the element.
constexpr int32_t COOLOFF_ERR_TIMELINE = 0xB027;  // 45095
// The due queue is empty.
constexpr int32_t COOLOFF_ERR_EMPTY = 10035;

class Cool_off : public Event_item_container, public Thread_base {
public:
    // The thread's longest wait between passes.
    static constexpr int32_t PASS_WAIT_USEC = 500000;
    // The cool-off time when neither the session nor the engine sets one.
    static constexpr int DEFAULT_COOLOFF = 3;

    // The cool-off time is the session's "cooloff" parameter when set, else
    // engine_cooloff when not empty, else DEFAULT_COOLOFF; the timeline has
    // that many seconds + 2 slots. session may be null (no parameters, no
    // statistics).
    Cool_off(const std::string& logger_name, Sync_session_base* session, const std::string& engine_cooloff = "");
    // Stops a thread still running (logged), then deletes every element still
    // parked or due (a file's element gives its node back).
    ~Cool_off() override;

    // 0 with the element parked at now + its delay; COOLOFF_ERR_NOT_ITEM for
    // anything but a Cool_off_item, COOLOFF_ERR_TIMELINE when the timeline
    // refuses it. On any result but 0 the caller keeps the item.
    [[nodiscard]] int Add(Event_item* item) override;
    // 0 with the oldest due element (the caller owns it), COOLOFF_ERR_EMPTY
    // when none is due; SYNC_ERR_INVALID_ARG for a null out-pointer.
    [[nodiscard]] int Get_next(Event_item** out) override;

    // One pass as the thread runs it: takes every element due by the clock's
    // now and moves or re-parks it. False after an internal timeline error
    // (the thread then ends).
    bool Run_pass();

    // The calendar clock in seconds (tests inject one); set before Start and
    // before the first Add: the timeline's base moves to the clock's now.
    void Set_clock(std::function<int64_t()> clock);
    // Posted once when the thread starts.
    void Set_start_gate(tv_sem* gate) { start_gate_ = gate; }

    int Cooloff_seconds() const { return cooloff_; }
    int Timeline_count();
    int Due_count();
    const Time_line& Timeline() const { return *timeline_; }

protected:
    void Run() override;

private:
    void Publish_lengths(uint64_t timeline, uint64_t due);

    Sync_logger logger_;
    tv_sem* start_gate_ = nullptr;
    int cooloff_;
    std::function<int64_t()> clock_;
    std::unique_ptr<Time_line> timeline_;
    std::mutex cooloff_mutex_;  // guards timeline_ and due_
    std::deque<Cool_off_item*> due_;
    Sync_session_base* session_;
};
