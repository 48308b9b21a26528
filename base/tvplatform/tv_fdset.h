/* Socket descriptor sets that remember their registered sockets, so a wait
 * can be repeated without rebuilding them, and a wait over up to three sets.
 *
 * A set holds at most TV_FDSET_MAX distinct sockets; further ones are
 * silently not added. Before a wait the set's wait list holds every
 * registered socket; after a wait it holds only the ready ones, which is what
 * tv_fdset_isset reports. Any descriptor number can be registered: the wait
 * does not use a fixed-size system bitmap. */
#ifndef TV_FDSET_H
#define TV_FDSET_H

#include "tv_err.h"
#include "tv_sock.h"
#include "tv_time.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TV_FDSET_MAX 64

typedef struct tv_fdset {
    int last;       /* registered count - 1; -1 when empty */
    int ready_last; /* ready count - 1 after a wait; -1 after a time-out or clear */
    int socks[TV_FDSET_MAX];
    int nwait; /* sockets in the wait list */
    int wait[TV_FDSET_MAX];
} tv_fdset;

/* Empties both lists and sets both indices to -1. */
TV_NODISCARD tv_err_t tv_fdset_clear(tv_fdset* set);

/* Registers sock once (and puts it in the wait list); a 65th distinct socket
 * is not added. TV_EINVAL for a null set. */
TV_NODISCARD tv_err_t tv_fdset_add(tv_sock sock, tv_fdset* set);

/* Non-zero when sock is in the wait list (after a wait: when it is ready). */
int tv_fdset_isset(tv_sock sock, const tv_fdset* set);

/* Takes sock out of both lists (the feed channels' wait steers directions
 * this way). */
TV_NODISCARD tv_err_t tv_fdset_remove(tv_sock sock, tv_fdset* set);

/* Puts sock into the wait list only, reporting it ready without registering
 * it. */
TV_NODISCARD tv_err_t tv_fdset_mark(tv_sock sock, tv_fdset* set);

/* Waits until a socket of the given sets is ready or the time-out passes
 * (null: no limit). Sets without registered sockets count as not given; with
 * none given the call sleeps the time-out. *ready gets the number of ready
 * sockets over all sets. TV_EINVAL without a ready pointer. */
TV_NODISCARD tv_err_t tv_select(tv_fdset* rs, tv_fdset* ws, tv_fdset* es, const tv_timeval* timeout, int* ready);

#ifdef __cplusplus
}
#endif

#endif
