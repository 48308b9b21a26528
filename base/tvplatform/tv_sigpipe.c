/* The self-pipe of a process's stop signals (see tv_sigpipe.h). */
#include "tv_sigpipe.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* The write end the handlers use; -1 while no pipe is open. */
static volatile sig_atomic_t g_write = -1;

static void on_signal(int signal) {
    const int fd = g_write;
    const int saved = errno;
    unsigned char byte = (unsigned char)signal;
    if (fd < 0) return;
    /* Nothing else is safe here; a full socket means a wake-up is pending. */
    TV_IGNORE_RESULT(write(fd, &byte, 1), "a full socket already holds a wake-up");
    errno = saved;
}

void tv_sigpipe_init(tv_sigpipe* pipe) {
    if (!pipe) return;
    memset(pipe, 0, sizeof *pipe);
    pipe->fds[0] = pipe->fds[1] = -1;
}

tv_err_t tv_sigpipe_open(tv_sigpipe* pipe, const int* numbers, int count) {
    struct sigaction action;
    int i;
    if (!pipe) return TV_EINVAL;
    tv_sigpipe_init(pipe);
    if (!numbers || count < 1 || count > TV_SIGPIPE_MAX) return TV_EINVAL;
    if (g_write >= 0) return TV_EEXIST;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe->fds) != 0) {
        const tv_err_t e = tv_err_last();
        tv_sigpipe_init(pipe);
        return e;
    }
    /* Neither end may block: the handler on a full socket, the loop on an
     * empty one. */
    for (i = 0; i < 2; ++i) fcntl(pipe->fds[i], F_SETFL, fcntl(pipe->fds[i], F_GETFL) | O_NONBLOCK);
    g_write = pipe->fds[1];
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (i = 0; i < count; ++i) {
        pipe->numbers[i] = numbers[i];
        if (sigaction(numbers[i], &action, &pipe->previous[i]) != 0) {
            const tv_err_t e = tv_err_last();
            pipe->count = i;
            tv_sigpipe_close(pipe);
            return e;
        }
    }
    pipe->count = count;
    return TV_OK;
}

int tv_sigpipe_fd(const tv_sigpipe* pipe) { return pipe ? pipe->fds[0] : -1; }

int tv_sigpipe_take(tv_sigpipe* pipe) {
    unsigned char byte = 0;
    if (!pipe || pipe->fds[0] < 0) return 0;
    return read(pipe->fds[0], &byte, 1) == 1 ? byte : 0;
}

void tv_sigpipe_close(tv_sigpipe* pipe) {
    int i;
    if (!pipe || pipe->fds[1] < 0) return;
    for (i = 0; i < pipe->count; ++i) sigaction(pipe->numbers[i], &pipe->previous[i], NULL);
    g_write = -1;
    for (i = 0; i < 2; ++i) close(pipe->fds[i]);
    tv_sigpipe_init(pipe);
}
