/* Threads on pthreads. The system identifier is the kernel thread id, which
 * the new thread reports back before tv_thread_create returns. */
#define _GNU_SOURCE
#include "tv_thread.h"

#include <errno.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

/* Starts threads through a handshake: the creator passes this record from its own stack, the new
   thread copies what it needs, stores its id and posts the semaphore, and the creator waits for
   that post before it returns. The handle of a joinable thread is kept in the caller's tv_thread
   for one successful join. Waits and sleeps that a signal interrupts are resumed. */
struct thread_start {
    tv_thread_fn fn;
    void* arg;
    uint32_t id;
    sem_t ready;
};

static void* thread_main(void* p) {
    struct thread_start* start = p;
    tv_thread_fn fn = start->fn;
    void* arg = start->arg;
    start->id = tv_thread_self_id();
    /* The creator's record lives on its stack: not touched after this post. */
    sem_post(&start->ready);
    return fn(arg);
}

tv_err_t tv_thread_create(tv_thread* t, tv_thread_fn fn, void* arg) {
    if (!fn) return TV_EINVAL;
    struct thread_start start = {fn, arg, 0, {{0}}};
    if (sem_init(&start.ready, 0, 0) != 0) return tv_err_last();
    pthread_t handle;
    int rc = pthread_create(&handle, NULL, thread_main, &start);
    if (rc) {
        sem_destroy(&start.ready);
        return tv_err_from_errno(rc);
    }
    /* Leaving early on a signal would end the life of start while the new thread may still be
       using it. */
    while (sem_wait(&start.ready) != 0 && errno == EINTR) {
    }
    sem_destroy(&start.ready);
    if (t) {
        t->handle = handle;
        t->state = 1;
        t->id = start.id;
    } else {
        pthread_detach(handle);
    }
    return TV_OK;
}

tv_err_t tv_thread_join(tv_thread* t) {
    if (!t || t->state != 1) return TV_EINVAL;
    int rc = pthread_join(t->handle, NULL);
    if (rc) return tv_err_from_errno(rc);
    /* Changed after success, so a failed join leaves the record joinable and a second join is
       refused. */
    t->state = -1;
    return TV_OK;
}

uint32_t tv_thread_self_id(void) {
    static __thread uint32_t id;
    if (!id) id = (uint32_t)gettid();
    return id;
}

tv_err_t tv_sleep_ms(unsigned long ms) {
    struct timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    /* nanosleep writes the remaining time back into left, so an interruption does not restart the
       full wait. */
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return TV_OK;
}
