/* Counting semaphores with a multi-unit timed wait, and the three-semaphore
 * set that hands out items one at a time. */
#ifndef TV_SEM_H
#define TV_SEM_H

#include <pthread.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { TV_SEM_MAX_COUNT = 0x7fff };

typedef struct tv_sem {
    pthread_mutex_t lock;
    pthread_cond_t posted; /* waits on the monotonic clock */
    int count;
    int valid; /* 1 between init and destroy, -1 after destroy */
} tv_sem;

/* lock guards the item wait, item counts the items; spare is carried for
 * callers that need a second gate. tv_sem_free_set frees all three. */
typedef struct tv_sem_set {
    tv_sem* lock;
    tv_sem* spare;
    tv_sem* item;
} tv_sem_set;

/* initial: 0 .. TV_SEM_MAX_COUNT, else TV_EINVAL. */
TV_NODISCARD tv_err_t tv_sem_init(tv_sem* s, int initial);
TV_NODISCARD tv_err_t tv_sem_destroy(tv_sem* s);
/* TV_ERANGE when the count is already TV_SEM_MAX_COUNT. */
TV_NODISCARD tv_err_t tv_sem_post(tv_sem* s);
/* Takes n units within timeout_ms in total: 0, TV_EWOULDBLOCK when not
 * all were obtained in time (units already taken stay taken), or an error. */
TV_NODISCARD tv_err_t tv_sem_ntrywait(tv_sem* s, int n, long timeout_ms);

TV_NODISCARD tv_err_t tv_sem_set_take(tv_sem_set* set);
TV_NODISCARD tv_err_t tv_sem_set_put(tv_sem_set* set);
/* Destroys and frees the three semaphores (each malloc'ed) and the set
 * (malloc'ed), and nulls the pointer. */
void tv_sem_free_set(tv_sem_set** set);

#ifdef __cplusplus
}
#endif

#endif
