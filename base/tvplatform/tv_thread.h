/* Thin thread functions: start, join, the calling thread's identifier, sleep. */
#ifndef TV_THREAD_H
#define TV_THREAD_H

#include <pthread.h>
#include <stdint.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*tv_thread_fn)(void* arg);

typedef struct tv_thread {
    pthread_t handle;
    int state;   /* 1 while joinable, -1 once joined */
    uint32_t id; /* the thread's system identifier (its kernel thread id) */
} tv_thread;

/* Starts fn(arg) on a new thread with the default stack. With t null the
 * thread is detached. TV_EINVAL for a null fn. */
TV_NODISCARD tv_err_t tv_thread_create(tv_thread* t, tv_thread_fn fn, void* arg);
/* Waits without limit; TV_EINVAL for a null or already joined record. */
TV_NODISCARD tv_err_t tv_thread_join(tv_thread* t);
/* The calling thread's system identifier; never 0. */
uint32_t tv_thread_self_id(void);
TV_NODISCARD tv_err_t tv_sleep_ms(unsigned long ms);

#ifdef __cplusplus
}
#endif

#endif
