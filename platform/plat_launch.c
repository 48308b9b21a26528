/* Detached start (see plat_launch.h): a double fork, so the program is
 * adopted by init and never becomes our zombie, with a close-on-exec pipe on
 * which the grandchild reports a failed exec. */
#define _GNU_SOURCE
#include "plat_launch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/* Arguments beyond this are refused: an installer takes a handful. */
#define LAUNCH_MAX_ARGS 64

static void report_and_exit(int fd, int err) {
    ssize_t unused = write(fd, &err, sizeof err);
    (void)unused;
    _exit(127);
}

int plat_launch_detached(const char* program, const char* const* args, size_t count) {
    if (!program || !*program || count > LAUNCH_MAX_ARGS || (count > 0 && !args)) return EINVAL;
    char* argv[LAUNCH_MAX_ARGS + 2];
    argv[0] = (char*)program;
    for (size_t i = 0; i < count; ++i) {
        if (!args[i]) return EINVAL;
        argv[i + 1] = (char*)args[i];
    }
    argv[count + 1] = NULL;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    pid_t child = fork();
    if (child < 0) {
        int err = errno;
        close(fds[0]);
        close(fds[1]);
        return err;
    }
    if (child == 0) {
        /* Only async-signal-safe calls from here on. */
        close(fds[0]);
        if (setsid() < 0) report_and_exit(fds[1], errno);
        pid_t grandchild = fork();
        if (grandchild < 0) report_and_exit(fds[1], errno);
        if (grandchild > 0) _exit(0);
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            if (null_fd > 2) close(null_fd);
        }
        execv(program, argv);
        report_and_exit(fds[1], errno);
    }
    close(fds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    /* The pipe closes without data when exec succeeded (close-on-exec), or
     * carries the errno of the step that failed. */
    int err = 0;
    ssize_t got;
    do {
        got = read(fds[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(fds[0]);
    if (got == (ssize_t)sizeof err) return err ? err : ECHILD;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ECHILD;
    return 0;
}
