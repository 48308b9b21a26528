/* Deadlines for the timed waits of the lock primitives (mutex conditions and
 * semaphores), which wait on the monotonic clock so wall-clock changes do not
 * stretch or cut a time-out. */
#ifndef TV_WAIT_PRIV_H
#define TV_WAIT_PRIV_H

#include <time.h>

/* The monotonic time ms milliseconds from now. */
static inline void tv_wait_deadline(struct timespec* until, long ms) {
    clock_gettime(CLOCK_MONOTONIC, until);
    until->tv_sec += ms / 1000;
    until->tv_nsec += (ms % 1000) * 1000000L;
    if (until->tv_nsec >= 1000000000L) {
        until->tv_sec += 1;
        until->tv_nsec -= 1000000000L;
    }
}

#endif
