// Precedence at a lock that one thread takes again and again and another
// takes now and then: the Consumer's turns and the scanner's batches share
// the algorithm's lock. The runtime's mutex is not fair. The Consumer takes
// it again a moment after a turn released it, sooner than the scanner, woken
// by that release, can run; so a batch waited a whole turn for the lock, the
// candidate queue ran dry, and every pause of the scan stopped the pipeline.
// With precedence the occasional taker announces itself before it waits, and
// the frequent one, before it takes the lock, lets every announced taker have
// it first (for at most a bound, so a taker that never comes cannot hold it
// up for long).
//
// Thread rule: any thread; an internal mutex guards the count of announced
// takers. A thread does not hold the shared lock when it calls
// Let_announced_go_first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "sync_logger.h"
#include "tvplatform/tv_mutex.h"

class Lock_precedence {
public:
    Lock_precedence() = default;
    Lock_precedence(const Lock_precedence&) = delete;
    Lock_precedence& operator=(const Lock_precedence&) = delete;

    // The shared lock held by an occasional taker from construction to the
    // end of scope (or Release): announced, then taken.
    class Hold {
    public:
        Hold(Lock_precedence& precedence, tv_mutex* lock);
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        [[nodiscard]] tv_err_t Release() { return lock_.Release(); }

    private:
        Lock_precedence& precedence_;
        Scoped_mutex lock_;  // taken after precedence_ announced this taker
    };

    // For the frequent taker, just before it takes the lock: returns once no
    // announced taker still waits for it, or once bound has passed.
    void Let_announced_go_first(std::chrono::microseconds bound);

    // Takers announced and not yet holding the lock.
    int Waiting() const { return waiting_.load(); }

private:
    // Hold's steps: before its wait for the lock, and once it has it.
    Lock_precedence& Announce();
    void Arrived();

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::atomic<int> waiting_{0};  // changed under mutex_; read without it to skip the wait
};
