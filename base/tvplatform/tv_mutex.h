/* Mutexes with owner checking and optional recursion, and condition variables
 * used with them.
 *
 * A tv_mutex keeps its own record of the owning thread so that misuse is
 * caught by this library rather than left to the platform: a non-recursive
 * mutex re-acquired by its owner is refused with TV_EEXIST, and a release by
 * a thread that does not own the mutex is refused with TV_EPERM. The owner record is
 * only written by the thread that holds the lock, so the checks are race-free.
 * Every failure is logged with a fixed message and returned as a tv_err_t. */
#ifndef TV_MUTEX_H
#define TV_MUTEX_H

#include <pthread.h>
#include <stdint.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tv_timeval;

/* Caller-allocated (tv_mutex_init*) or heap-allocated (tv_mutex_create). */
typedef struct tv_mutex {
    pthread_mutex_t lock;
    int recursive;  /* 1: the owner may acquire again */
    uint32_t owner; /* tv_thread_self_id() of the owner, 0 when free; a
                       recursive mutex keeps its last owner */
    int switched;   /* 1 once a condition variable has been bound to it */
} tv_mutex;

typedef struct tv_cond {
    tv_mutex* mutex;
    pthread_cond_t cond; /* waits on the monotonic clock */
    int waiters;         /* threads inside a wait; changed atomically */
} tv_cond;

TV_NODISCARD tv_err_t tv_mutex_init(tv_mutex* m);
TV_NODISCARD tv_err_t tv_mutex_init_recursive(tv_mutex* m);
/* Allocates and initialises a non-recursive mutex; TV_ENOMEM when memory is short. */
TV_NODISCARD tv_err_t tv_mutex_create(tv_mutex** out);
TV_NODISCARD tv_err_t tv_mutex_acquire(tv_mutex* m);
/* TV_EPERM when the caller does not own the mutex (nothing is released). */
TV_NODISCARD tv_err_t tv_mutex_release(tv_mutex* m);
/* Prepares the mutex for use with a condition variable; 0 when already done. */
TV_NODISCARD tv_err_t tv_mutex_switch_to_mutex(tv_mutex* m);
TV_NODISCARD tv_err_t tv_mutex_destroy(tv_mutex* m);
/* Destroys and frees a mutex from tv_mutex_create and nulls the pointer. */
void tv_mutex_free(tv_mutex** m);

TV_NODISCARD tv_err_t tv_cond_init(tv_cond* c, tv_mutex* m);
TV_NODISCARD tv_err_t tv_cond_destroy(tv_cond* c);
/* The waits are entered with the mutex held and return with it held again,
 * whatever the result. */
TV_NODISCARD tv_err_t tv_cond_wait(tv_cond* c);
/* timeout is a relative duration (seconds and microseconds, counted in whole
 * milliseconds), null for none. 0 when woken, TV_ETIMEDOUT on time-out,
 * TV_EINVAL for any other wait result. */
TV_NODISCARD tv_err_t tv_cond_timedwait(tv_cond* c, const struct tv_timeval* timeout);
/* ms < 0 waits without limit. */
TV_NODISCARD tv_err_t tv_cond_timedwait_ms(tv_cond* c, long ms);
/* Both do nothing when no thread waits. */
TV_NODISCARD tv_err_t tv_cond_signal(tv_cond* c);
TV_NODISCARD tv_err_t tv_cond_broadcast(tv_cond* c);

#ifdef __cplusplus
}
#endif

#endif
