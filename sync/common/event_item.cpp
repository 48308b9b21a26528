/*
 * Gives items an empty default dump and lets a container wake its one waiting thread, using
 * pointers that the waiter registers and keeps owning.
 */
#include "event_item.h"

void Event_item::Dump(std::ostream&) const {}

std::ostream& Print_event_item(std::ostream& out, const Event_item& item) {
    item.Dump(out);
    return out;
}

void Event_item_container::Set_waiter(tv_mutex* mutex, tv_cond* condition, bool* running) {
    waiter_mutex_ = mutex;
    waiter_condition_ = condition;
    waiter_running_ = running;
    registered_.store(true, std::memory_order_release);
}

void Event_item_container::Signal() {
    if (!registered_.load(std::memory_order_acquire) || !waiter_mutex_ || !waiter_condition_ || !waiter_running_)
        return;
    if (tv_mutex_acquire(waiter_mutex_) != TV_OK) return;
    // Signalled with the mutex still held, so a waiter that has cleared its flag under that mutex
    // gets no later signal.
    if (*waiter_running_)
        TV_IGNORE_RESULT(tv_cond_signal(waiter_condition_), "waking waiters on a live object cannot fail");
    TV_IGNORE_RESULT(tv_mutex_release(waiter_mutex_), "releasing a mutex this thread holds cannot fail");
}
