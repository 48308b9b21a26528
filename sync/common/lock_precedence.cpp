/*
 * Counts the threads announced for a shared lock, so that its frequent taker can wait, within a
 * bound, until they have had it.
 */
#include "lock_precedence.h"

// Members are initialized in declaration order, so Announce runs before lock_ can block; swapping
// the two would announce too late.
Lock_precedence::Hold::Hold(Lock_precedence& precedence, tv_mutex* lock)
    : precedence_(precedence.Announce()), lock_(lock) {
    precedence_.Arrived();
}

Lock_precedence& Lock_precedence::Announce() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++waiting_;
    return *this;
}

void Lock_precedence::Arrived() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        --waiting_;
    }
    arrived_.notify_all();
}

void Lock_precedence::Let_announced_go_first(std::chrono::microseconds bound) {
    // The common case, nobody announced: no lock and no wait.
    if (waiting_.load() == 0) return;
    std::unique_lock<std::mutex> hold(mutex_);
    arrived_.wait_for(hold, bound, [this] { return waiting_.load() == 0; });
}
