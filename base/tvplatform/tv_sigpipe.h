/* A process's stop signals as bytes on a socket, for a main loop to read
 * (the self-pipe): the handlers only write the signal's number into one end
 * of a socket pair, and the loop watches the other end, where anything may
 * run. Opening installs the handlers; closing puts back the ones that were
 * installed before.
 *
 * One open pipe at a time per process: a second open while one is open is
 * refused, and that pipe's owner keeps the handlers.
 *
 * Thread rule: open, take and close from the thread of the loop that reads
 * it; the handlers run on whichever thread the system picks and touch
 * nothing but the socket. */
#ifndef TV_SIGPIPE_H
#define TV_SIGPIPE_H

#include <signal.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most signals one pipe takes. */
#define TV_SIGPIPE_MAX 8

typedef struct tv_sigpipe {
    int fds[2]; /* [0] read by the loop, [1] written by the handlers; -1 when closed */
    int count;
    int numbers[TV_SIGPIPE_MAX];
    struct sigaction previous[TV_SIGPIPE_MAX];
} tv_sigpipe;

/* Sets the pipe up to closed, so that closing one never opened is harmless. */
void tv_sigpipe_init(tv_sigpipe* pipe);

/* Makes the socket pair and installs the handlers of the count signals
 * (the pipe is set up closed first, whatever the answer).
 * TV_EINVAL for a null pipe or signals, or a count outside 1 and
 * TV_SIGPIPE_MAX; TV_EEXIST while another pipe of this process is open;
 * otherwise 0 or the failing call's code (nothing installed then). */
TV_NODISCARD tv_err_t tv_sigpipe_open(tv_sigpipe* pipe, const int* numbers, int count);

/* The descriptor the loop watches for reading; -1 when closed. */
int tv_sigpipe_fd(const tv_sigpipe* pipe);

/* Takes one signal's number off the socket; 0 when none is waiting. */
int tv_sigpipe_take(tv_sigpipe* pipe);

/* Puts back the earlier handlers and closes the sockets; closed again is a no-op. */
void tv_sigpipe_close(tv_sigpipe* pipe);

#ifdef __cplusplus
}
#endif

#endif
