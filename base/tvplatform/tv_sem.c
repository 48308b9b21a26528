/* Counting semaphores on a pthread mutex and condition (monotonic clock), so
 * the maximum count is exact and timed waits ignore wall-clock changes. */
#include "tv_sem.h"

#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include "tv_log.h"
#include "tv_time.h"
#include "tv_wait_priv.h"

/* Makes the mutex, then the condition, and sets valid to 1 last, so the calls that test valid
   accept the semaphore only once both exist. A refused argument leaves s untouched; a failed
   pthread call marks it -1. */
tv_err_t tv_sem_init(tv_sem* s, int initial) {
    if (!s || initial < 0 || initial > TV_SEM_MAX_COUNT) {
        tv_log_msg("tv_sem_init failed, err=%d", TV_EINVAL);
        return TV_EINVAL;
    }
    int rc = pthread_mutex_init(&s->lock, NULL);
    if (rc == 0) {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        /* pthread_cond_timedwait reads its deadline on the condition's own clock, which is the
           wall clock unless it is set here. */
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        rc = pthread_cond_init(&s->posted, &attr);
        pthread_condattr_destroy(&attr);
        /* A failed set-up keeps nothing, so the caller has no semaphore to destroy. */
        if (rc) pthread_mutex_destroy(&s->lock);
    }
    if (rc) {
        tv_err_t err = tv_err_from_errno(rc);
        tv_log_msg("tv_sem_init failed, err=%d", err);
        s->valid = -1;
        return err;
    }
    s->count = initial;
    s->valid = 1;
    return TV_OK;
}

/* A second destroy finds valid at -1 and gets TV_EBADF instead of destroying the pthread objects
   twice. No thread may still be waiting or posting. The memory of s stays with the caller. */
tv_err_t tv_sem_destroy(tv_sem* s) {
    if (!s) return TV_EINVAL;
    if (s->valid != 1) {
        tv_log_msg("tv_sem_destroy, CloseHandle failed, err=%d", TV_EBADF);
        return TV_EBADF;
    }
    pthread_cond_destroy(&s->posted);
    pthread_mutex_destroy(&s->lock);
    s->valid = -1;
    return TV_OK;
}

tv_err_t tv_sem_post(tv_sem* s) {
    tv_err_t err = TV_OK;
    if (!s || s->valid != 1) {
        err = TV_EBADF;
    } else {
        pthread_mutex_lock(&s->lock);
        /* At 32767 the post is refused and the count stays; at 32766 it still goes through. */
        if (s->count >= TV_SEM_MAX_COUNT) {
            err = TV_ERANGE;
        } else {
            s->count++;
            pthread_cond_signal(&s->posted);
        }
        pthread_mutex_unlock(&s->lock);
    }
    if (err) tv_log_msg("tv_sem_post, ReleaseSemaphore failed, err=%d", err);
    return err;
}

/* Takes one unit: 0, 10060 when ms ran out (ms < 0 waits without limit;
 * 0 only tries), or 6 for a semaphore that is not initialised. */
static tv_err_t sem_wait_ms(tv_sem* s, long ms) {
    if (!s || s->valid != 1) return TV_EBADF;
    struct timespec until;
    /* The deadline is fixed once, before the loop, so repeated wake-ups do not lengthen the wait. */
    if (ms > 0) tv_wait_deadline(&until, ms);
    tv_err_t err = TV_OK;
    pthread_mutex_lock(&s->lock);
    /* A wake-up proves nothing by itself: it may be spurious, or another thread may have taken the
       unit first, so the count is tested again under the lock. */
    while (s->count == 0) {
        if (ms == 0) {
            err = TV_ETIMEDOUT;
            break;
        }
        int rc =
            ms < 0 ? pthread_cond_wait(&s->posted, &s->lock) : pthread_cond_timedwait(&s->posted, &s->lock, &until);
        /* A unit posted just as the time ran out still counts: the loop then ends on its own
           condition and the unit is taken. */
        if (rc == ETIMEDOUT && s->count == 0) {
            err = TV_ETIMEDOUT;
            break;
        }
        if (rc && rc != ETIMEDOUT) {
            err = tv_err_from_errno(rc);
            break;
        }
    }
    if (!err) s->count--;
    pthread_mutex_unlock(&s->lock);
    return err;
}

/* All n units share one time budget measured from start. With 500 ms and a first unit that arrives
   after 200 ms, the second is waited for at most 300 ms. n = 0 takes nothing and returns TV_OK. */
tv_err_t tv_sem_ntrywait(tv_sem* s, int n, long timeout_ms) {
    if (!s || n < 0) return TV_EINVAL;
    tv_timeval start;
    tv_err_t err = tv_clock_get_usec(&start);
    if (err) {
        tv_log_msg("tv_sem_ntrywait get current time failed, err%d", err);
        return err;
    }
    for (int i = 0; i < n; i++) {
        int64_t elapsed = 0;
        err = get_usec_since(&start, &elapsed);
        if (err) {
            tv_log_msg("tv_sem_ntrywait get time diff failed, err%d", err);
            return err;
        }
        /* elapsed is in microseconds. A negative timeout_ms makes left negative, which is passed
           on as 0, so here it means "only try" and not the endless wait that sem_wait_ms gives a
           negative value. */
        int64_t left = (int64_t)timeout_ms - elapsed / 1000;
        /* Once the time is used up a unit that is already there is still
         * taken; only waiting for one is refused. */
        err = sem_wait_ms(s, left > 0 ? (long)left : 0);
        if (err == TV_ETIMEDOUT) return TV_EWOULDBLOCK;
        if (err) {
            tv_log_msg("tv_sem_wait, not signalled, err=%d", err);
            return err;
        }
    }
    return TV_OK;
}

/* The lock is held during the item wait, so takers queue on the lock and one at a time waits for
   an item. tv_sem_set_put leaves the lock alone and can therefore post while a taker waits. */
tv_err_t tv_sem_set_take(tv_sem_set* set) {
    if (!set || !set->lock || !set->item) return TV_EINVAL;
    tv_err_t locked = sem_wait_ms(set->lock, -1);
    if (locked) tv_log_msg("tv_sem_wait, not signalled, err=%d", locked);
    tv_err_t taken = sem_wait_ms(set->item, -1);
    if (taken) tv_log_msg("tv_sem_wait, not signalled, err=%d", taken);
    /* Give back only what was taken, or the lock would gain a unit. */
    if (!locked) TV_IGNORE_RESULT(tv_sem_post(set->lock), "waking waiters on a live object cannot fail");
    tv_err_t err = locked ? locked : taken;
    return err == TV_ETIMEDOUT ? TV_EWOULDBLOCK : err;
}

tv_err_t tv_sem_set_put(tv_sem_set* set) {
    if (!set || !set->item) return TV_EINVAL;
    return tv_sem_post(set->item);
}

/* A semaphore whose valid is not 1 has no live pthread objects to destroy, so only its memory is
   freed. */
static void free_sem(tv_sem** s) {
    if (!*s) return;
    if ((*s)->valid == 1) TV_IGNORE_RESULT(tv_sem_destroy(*s), "tear-down: nothing is left to do if it fails");
    free(*s);
    *s = NULL;
}

/* Null members are skipped, so a partly built set can be freed if its missing members are null. */
void tv_sem_free_set(tv_sem_set** set) {
    if (!set || !*set) return;
    free_sem(&(*set)->lock);
    free_sem(&(*set)->spare);
    free_sem(&(*set)->item);
    free(*set);
    *set = NULL;
}
