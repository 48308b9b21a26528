// The cool-off timeline: a ring of one-second slots covering the window
// [base time, base time + size - 1] of the calendar clock. Every pending
// cool-off element sits in exactly one slot, in arrival order within it;
// Pop_due hands out what has come due, oldest slot first, and moves the
// window on to the current time.
//
// Thread rule: no lock of its own; the owner (Cool_off) guards every call
// with its cool-off mutex. The timeline owns the elements in its slots.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sync_logger.h"

class Cool_off_item;

class Time_line {
public:
    // Fewer slots cannot keep every element through a rebase.
    static constexpr int MIN_SLOTS = 2;
    // Results of the timeline's own operations.
    static constexpr int NOTHING_DUE = -1;  // nothing due, or the time lies before the base
    static constexpr int NO_SLOTS = -2;     // the timeline was built without slots

    // owner_logger: the owner's logger name; the timeline's logger is
    // "Time_line" followed by that name's part from its last "/" on. A size
    // below MIN_SLOTS builds a timeline without slots (logged), on which
    // every operation fails with NO_SLOTS.
    Time_line(const std::string& owner_logger, int size, int64_t base_time);
    // Deletes the elements still in the slots.
    ~Time_line();
    Time_line(const Time_line&) = delete;
    Time_line& operator=(const Time_line&) = delete;

    // Parks the element at its due time, clamped into the window: 0 (the
    // timeline owns it) or NO_SLOTS (the caller keeps it).
    [[nodiscard]] int Add(Cool_off_item* item, int64_t due);
    // 0 with the first element of the oldest slot due by now in *out (the
    // caller owns it), NOTHING_DUE, or NO_SLOTS.
    [[nodiscard]] int Pop_due(Cool_off_item** out, int64_t now);
    // Moves the window's base to now; every element due by now lands in the
    // new base slot, oldest slot first.
    void Rebase(int64_t now);
    // The elements in all slots (0 without slots).
    int Count() const;
    // The number of slots (0 when refused).
    int Size() const { return static_cast<int>(slots_.size()); }
    int64_t Base_time() const { return base_time_; }
    int Base_index() const { return base_index_; }

private:
    bool Check_slots() const;
    int Slot_of(int64_t t) const;

    std::unique_ptr<Sync_logger> logger_;
    int64_t base_time_;
    int base_index_ = 0;
    std::vector<std::deque<Cool_off_item*>> slots_;
};
