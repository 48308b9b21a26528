// The base of every item that travels through the engine's queues, and the
// base of those queues with the registration of the one thread that waits
// for their items.
//
// Thread rule: an item has one owner at a time (the queue holding it, then the
// thread that took it out) and is deleted through its virtual destructor by
// the last. A container's waiter is registered once, before the waiter starts
// waiting; Signal may then be called from any thread. The waiter changes its
// running flag only while it holds its own mutex, and Signal reads the flag
// under that mutex, so a wake-up between the waiter's last look at its queues
// and its wait is never lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>

#include "tvplatform/tv_mutex.h"

class Event_item {
public:
    Event_item() = default;
    explicit Event_item(int32_t place_) : place(place_) {}
    virtual ~Event_item() = default;
    Event_item(const Event_item&) = default;
    Event_item& operator=(const Event_item&) = default;

    // Writes the item for the logs; the base writes nothing.
    virtual void Dump(std::ostream& out) const;

    // The pipeline stage the item is in (Sync_event_item_place), 0 until a
    // subclass or a queue sets it.
    int32_t place = 0;
};

// Writes the item through its Dump; returns the stream.
std::ostream& Print_event_item(std::ostream& out, const Event_item& item);

class Event_item_container {
public:
    Event_item_container() = default;
    virtual ~Event_item_container() = default;
    Event_item_container(const Event_item_container&) = delete;
    Event_item_container& operator=(const Event_item_container&) = delete;

    // Takes the item over; 0 or an engine code.
    [[nodiscard]] virtual int Add(Event_item* item) = 0;
    // Hands out the next item and gives up ownership; SYNC_ERR_NOTHING
    // (45090) with *out untouched when the queue holds none.
    [[nodiscard]] virtual int Get_next(Event_item** out) = 0;

    // Registers the waiter: its mutex, its condition (bound to that mutex)
    // and the flag it keeps true while it is running and may sleep.
    void Set_waiter(tv_mutex* mutex, tv_cond* condition, bool* running);
    // Wakes the registered waiter once when it is running; does nothing
    // without a waiter. Subclasses call it after adding an item.
    void Signal();

    bool Has_waiter() const { return registered_.load(std::memory_order_acquire); }

private:
    // The waiter is registered by its own thread and signalled from
    // others: the three pointers are published by the release store of
    // registered_, and read only after its acquire load.
    tv_mutex* waiter_mutex_ = nullptr;
    tv_cond* waiter_condition_ = nullptr;
    std::atomic<bool> registered_{false};
    bool* waiter_running_ = nullptr;
};
