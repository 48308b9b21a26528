// A session's update queue: outQ (kind 1), which the Consumer fills and the
// peer RPC thread polls, and inQ (kind 2), which the peer RPC thread fills
// and whose adds wake the Consumer. Unbounded; the queue owns what it holds.
//
// Thread rule: Add, Get_next, Count and Wait_for_item may be called from any
// thread; the queue's mutex guards only its list, and the statistics and the
// waiters' signals happen after it is released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "event_item.h"
#include "sync_logger.h"

class Sync_session_base;
class Sync_stats_base;

enum Sync_updates_kind : int {
    SYNC_UPDATES_OUT = 1,
    SYNC_UPDATES_IN = 2,
};

class Sync_updates : public Event_item_container {
public:
    // session may be null: no statistics then. name is the logger's
    // ("outQ/" or "inQ/" and the session's number).
    Sync_updates(Sync_session_base* session, const std::string& name, int kind);
    // Logs and deletes every item still queued.
    ~Sync_updates() override;

    // 0 with the item queued at the back; SYNC_ERR_INVALID_ARG for none.
    [[nodiscard]] int Add(Event_item* item) override;
    // 0 with the oldest item, which the caller then owns; SYNC_ERR_NOTHING
    // with *out set to null when empty. Never waits.
    [[nodiscard]] int Get_next(Event_item** out) override;
    virtual size_t Count();
    // Waits until the queue holds an item or bound has passed; true when it
    // holds one. For a thread that awaits one item before any waiter is
    // registered (the session's start awaiting the peer's journal).
    bool Wait_for_item(std::chrono::milliseconds bound);

    int Kind() const { return kind_; }

    // Who takes the out queue's items is told of each added one (the peer
    // endpoint's wake-up); set before items flow.
    void Set_on_add(std::function<void()> on_add) { on_add_ = std::move(on_add); }

private:
    void Publish_length(size_t length);

    Sync_logger logger_;
    int kind_;
    std::deque<Event_item*> queue_;
    std::mutex mutex_;
    std::condition_variable arrived_;  // notified after each add
    Sync_stats_base* stats_;
    std::function<void()> on_add_;
};
