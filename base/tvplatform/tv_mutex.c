/* Mutexes with owner bookkeeping and condition variables, on pthreads.
 *
 * The owner field is written only by the thread holding the lock (set right
 * after locking, cleared right before unlocking), so a thread reading its own
 * id there knows it holds the mutex; no other thread can make that read true
 * or false under it. Accesses are atomic only to keep the reads well defined. */
#include "tv_mutex.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tv_crash.h"
#include "tv_log.h"
#include "tv_thread.h"
#include "tv_time.h"
#include "tv_wait_priv.h"

static uint32_t owner_of(const tv_mutex* m) { return __atomic_load_n(&m->owner, __ATOMIC_RELAXED); }
static void set_owner(tv_mutex* m, uint32_t id) { __atomic_store_n(&m->owner, id, __ATOMIC_RELAXED); }

static tv_err_t mutex_init(tv_mutex* m, int recursive) {
    if (!m) return TV_EINVAL;
    memset(m, 0, sizeof *m);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    /* A recursive pthread mutex also refuses an unlock by a thread that does
     * not hold it, which catches a last owner releasing once too often. */
    pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    int rc = pthread_mutex_init(&m->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc) return tv_err_from_errno(rc);
    m->recursive = recursive;
    return TV_OK;
}

tv_err_t tv_mutex_init(tv_mutex* m) { return mutex_init(m, 0); }

tv_err_t tv_mutex_init_recursive(tv_mutex* m) { return mutex_init(m, 1); }

tv_err_t tv_mutex_create(tv_mutex** out) {
    if (!out) return TV_EINVAL;
    *out = NULL;
    tv_mutex* m = malloc(sizeof *m);
    if (!m) return TV_ENOMEM;
    tv_err_t rc = tv_mutex_init(m);
    if (rc) {
        free(m);
        return rc;
    }
    *out = m;
    return TV_OK;
}

tv_err_t tv_mutex_acquire(tv_mutex* m) {
    if (!m) return TV_EINVAL;
    uint32_t self = tv_thread_self_id();
    if (!m->recursive && owner_of(m) == self) {
        tv_log_err("tv_mutex_acquire: attempt to reacquire non-recursive mutex.  Aborting.");
        tv_print_backtrace();
        return TV_EEXIST;
    }
    int rc = pthread_mutex_lock(&m->lock);
    if (rc) {
        tv_err_t err = tv_err_from_errno(rc);
        tv_log_msg("tv_mutex_acquire failed, err=%d", err);
        tv_print_backtrace();
        return err;
    }
    set_owner(m, self);
    return TV_OK;
}

tv_err_t tv_mutex_release(tv_mutex* m) {
    if (!m) return TV_EINVAL;
    uint32_t self = tv_thread_self_id();
    if (owner_of(m) != self) {
        tv_log_err("Attempt to release mutex by non-owner thread");
        return TV_EPERM;
    }
    /* A recursive mutex keeps its last owner: the lock may still be held
     * further down the caller's stack. */
    if (!m->recursive) set_owner(m, 0);
    int rc = pthread_mutex_unlock(&m->lock);
    if (rc) {
        tv_err_t err = tv_err_from_errno(rc);
        set_owner(m, self);
        unsigned long long word = 0;
        memcpy(&word, &m->lock, sizeof word < sizeof m->lock ? sizeof word : sizeof m->lock);
        tv_log_msg("tv_mutex_release failed. err=%d &m->mutex=0x%p, m->mutex=0x%llx", err, (void*)&m->lock, word);
        return err;
    }
    return TV_OK;
}

tv_err_t tv_mutex_switch_to_mutex(tv_mutex* m) {
    if (!m) return TV_EINVAL;
    /* pthread condition variables work on the same lock, so nothing has to
     * change hands: the flag only records that a condition is bound. */
    __atomic_store_n(&m->switched, 1, __ATOMIC_RELAXED);
    return TV_OK;
}

tv_err_t tv_mutex_destroy(tv_mutex* m) {
    if (!m) return TV_EINVAL;
    int rc = pthread_mutex_destroy(&m->lock);
    if (rc) {
        tv_err_t err = tv_err_from_errno(rc);
        tv_log_msg("tv_mutex_destroy, CloseHandle failed, err=%d", err);
        return err;
    }
    return TV_OK;
}

void tv_mutex_free(tv_mutex** m) {
    if (!m || !*m) return;
    TV_IGNORE_RESULT(tv_mutex_destroy(*m), "tear-down: nothing is left to do if it fails");
    free(*m);
    *m = NULL;
}

tv_err_t tv_cond_init(tv_cond* c, tv_mutex* m) {
    if (!c || !m) return TV_EINVAL;
    tv_err_t err = tv_mutex_switch_to_mutex(m);
    if (err) return err;
    c->mutex = m;
    c->waiters = 0;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&c->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc) {
        err = tv_err_from_errno(rc);
        tv_log_msg("tv_cond_init, CreateSemaphore failed, err=%d", err);
        return err;
    }
    return TV_OK;
}

tv_err_t tv_cond_destroy(tv_cond* c) {
    if (!c) return TV_EINVAL;
    pthread_cond_destroy(&c->cond);
    c->mutex = NULL;
    return TV_OK;
}

tv_err_t tv_cond_timedwait_ms(tv_cond* c, long ms) {
    if (!c || !c->mutex) return TV_EINVAL;
    tv_mutex* m = c->mutex;
    uint32_t self = tv_thread_self_id();
    /* Waiting on a lock the caller does not hold is undefined for pthreads. */
    if (owner_of(m) != self) return TV_EINVAL;

    struct timespec until;
    if (ms >= 0) tv_wait_deadline(&until, ms);
    __atomic_add_fetch(&c->waiters, 1, __ATOMIC_SEQ_CST);
    set_owner(m, 0);
    int rc = ms < 0 ? pthread_cond_wait(&c->cond, &m->lock) : pthread_cond_timedwait(&c->cond, &m->lock, &until);
    set_owner(m, self);
    __atomic_sub_fetch(&c->waiters, 1, __ATOMIC_SEQ_CST);
    if (rc == 0) return TV_OK;
    return rc == ETIMEDOUT ? TV_ETIMEDOUT : TV_EINVAL;
}

tv_err_t tv_cond_wait(tv_cond* c) { return tv_cond_timedwait_ms(c, -1); }

tv_err_t tv_cond_timedwait(tv_cond* c, const struct tv_timeval* timeout) {
    if (!timeout || tv_time_is_infinite(timeout)) return tv_cond_timedwait_ms(c, -1);
    const int64_t max_ms = 0x7fffffff;
    int64_t ms;
    /* A time-out already past is a poll, not a wait without limit; one too
     * large to count in milliseconds is the longest wait there is. */
    if (timeout->tv_sec < 0)
        ms = 0;
    else if (timeout->tv_sec > max_ms / 1000)
        ms = max_ms;
    else
        ms = timeout->tv_sec * 1000 + timeout->tv_usec / 1000;
    if (ms < 0) ms = 0;
    if (ms > max_ms) ms = max_ms;
    return tv_cond_timedwait_ms(c, (long)ms);
}

tv_err_t tv_cond_signal(tv_cond* c) {
    if (!c) return TV_EINVAL;
    if (__atomic_load_n(&c->waiters, __ATOMIC_SEQ_CST) > 0) pthread_cond_signal(&c->cond);
    return TV_OK;
}

tv_err_t tv_cond_broadcast(tv_cond* c) {
    if (!c) return TV_EINVAL;
    if (__atomic_load_n(&c->waiters, __ATOMIC_SEQ_CST) > 0) pthread_cond_broadcast(&c->cond);
    return TV_OK;
}
