/* The event pipe over SOCK_SEQPACKET local sockets. */
#define _GNU_SOURCE
#include "plat_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

enum { PIPE_FOLDER_MODE = 0700, PIPE_SOCKET_MODE = 0600, PIPE_PATH_MAX = 4096 };

const char* plat_pipe_strerror(int code) {
    switch (code) {
    case PLAT_PIPE_OK: return "ok";
    case PLAT_PIPE_ERROR: return "system error";
    case PLAT_PIPE_FOREIGN: return "belongs to another user";
    case PLAT_PIPE_CANCELLED: return "cancelled";
    case PLAT_PIPE_TOO_LONG: return "message too long for the buffer";
    case PLAT_PIPE_CLOSED: return "the other end has gone";
    case PLAT_PIPE_TIMEOUT: return "timed out";
    case PLAT_PIPE_AGAIN: return "no room to write";
    case PLAT_PIPE_BUSY: return "a server already listens there";
    case PLAT_PIPE_BAD_PATH: return "unusable socket path";
    default: return "unknown";
    }
}

/* The final folder must be a real folder of ours that nobody else can
 * enter: the socket's only access control is the folder around it. */
static int check_folder(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return PLAT_PIPE_ERROR;
    if (!S_ISDIR(st.st_mode)) return PLAT_PIPE_BAD_PATH;
    if (st.st_uid != geteuid()) return PLAT_PIPE_FOREIGN;
    if ((st.st_mode & 077) != 0 && chmod(path, PIPE_FOLDER_MODE) != 0) return PLAT_PIPE_ERROR;
    return PLAT_PIPE_OK;
}

int plat_pipe_make_folder(const char* path) {
    if (!path || path[0] != '/') return PLAT_PIPE_BAD_PATH;
    char buf[PIPE_PATH_MAX];
    size_t n = strlen(path);
    if (n >= sizeof buf) return PLAT_PIPE_BAD_PATH;
    memcpy(buf, path, n + 1);
    while (n > 1 && buf[n - 1] == '/') buf[--n] = '\0';
    for (char* p = buf + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        if (mkdir(buf, PIPE_FOLDER_MODE) != 0 && errno != EEXIST) return PLAT_PIPE_ERROR;
        *p = '/';
    }
    if (mkdir(buf, PIPE_FOLDER_MODE) != 0 && errno != EEXIST) return PLAT_PIPE_ERROR;
    return check_folder(buf);
}

int plat_pipe_folder(const char* data_root, char* out, size_t cap) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    int n;
    /* A relative or empty value is not a usable runtime folder. */
    if (runtime && runtime[0] == '/')
        n = snprintf(out, cap, "%s/tavela", runtime);
    else if (data_root && data_root[0] == '/')
        n = snprintf(out, cap, "%s/var/run/ipc", data_root);
    else
        return PLAT_PIPE_BAD_PATH;
    if (n < 0 || (size_t)n >= cap) return PLAT_PIPE_BAD_PATH;
    return plat_pipe_make_folder(out);
}

int plat_pipe_path(const char* folder, unsigned long session, char* out, size_t cap) {
    struct sockaddr_un addr;
    int n = snprintf(out, cap, "%s/%s%lu", folder, PLAT_PIPE_BASE_NAME, session);
    if (n < 0 || (size_t)n >= cap || (size_t)n >= sizeof addr.sun_path) return PLAT_PIPE_BAD_PATH;
    return PLAT_PIPE_OK;
}

static int fill_address(const char* path, struct sockaddr_un* addr) {
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    size_t n = strlen(path);
    if (n == 0 || n >= sizeof addr->sun_path) return PLAT_PIPE_BAD_PATH;
    memcpy(addr->sun_path, path, n + 1);
    return PLAT_PIPE_OK;
}

/* A stand-in for the peer-credential look-up (tests present another user). */
static _Atomic(plat_pipe_uid_fn) g_uid_resolver; /* zero: none */

void plat_pipe_set_uid_resolver(plat_pipe_uid_fn fn) { atomic_store(&g_uid_resolver, fn); }

int plat_pipe_peer_uid(int fd, unsigned* uid) {
    plat_pipe_uid_fn resolver = atomic_load(&g_uid_resolver);
    if (!uid) return PLAT_PIPE_ERROR;
    if (resolver) return resolver(fd, uid);
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return PLAT_PIPE_ERROR;
    *uid = (unsigned)cred.uid;
    return PLAT_PIPE_OK;
}

/* Whether a server answers at path (a connection is made and dropped). */
static int server_alive(const struct sockaddr_un* addr) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int alive = connect(fd, (const struct sockaddr*)addr, sizeof *addr) == 0;
    close(fd);
    return alive;
}

int plat_pipe_listen(const char* path, int* listener) {
    struct sockaddr_un addr;
    if (fill_address(path, &addr) != PLAT_PIPE_OK) return PLAT_PIPE_BAD_PATH;
    struct stat st;
    if (lstat(path, &st) == 0) {
        /* Only a socket file is ours to replace; anything else stays. */
        if (!S_ISSOCK(st.st_mode)) return PLAT_PIPE_BAD_PATH;
        if (server_alive(&addr)) return PLAT_PIPE_BUSY;
        if (unlink(path) != 0) return PLAT_PIPE_ERROR;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return PLAT_PIPE_ERROR;
    if (bind(fd, (const struct sockaddr*)&addr, sizeof addr) != 0 || chmod(path, PIPE_SOCKET_MODE) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return PLAT_PIPE_ERROR;
    }
    *listener = fd;
    return PLAT_PIPE_OK;
}

int plat_pipe_accept(int listener, unsigned expected_uid, int* client) {
    for (;;) {
        int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            /* A listener shut down answers EINVAL to accept. */
            return errno == EINVAL ? PLAT_PIPE_CANCELLED : PLAT_PIPE_ERROR;
        }
        unsigned uid = 0;
        if (plat_pipe_peer_uid(fd, &uid) != PLAT_PIPE_OK || uid != expected_uid) {
            close(fd);
            return PLAT_PIPE_FOREIGN;
        }
        *client = fd;
        return PLAT_PIPE_OK;
    }
}

void plat_pipe_cancel(int listener) { (void)shutdown(listener, SHUT_RDWR); }

void plat_pipe_close_listener(int listener, const char* path) {
    if (listener >= 0) close(listener);
    if (path && path[0]) (void)unlink(path);
}

int plat_pipe_send(int fd, const void* data, size_t len) {
    for (;;) {
        ssize_t n = send(fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return (size_t)n == len ? PLAT_PIPE_OK : PLAT_PIPE_ERROR;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return PLAT_PIPE_AGAIN;
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return PLAT_PIPE_CLOSED;
        return PLAT_PIPE_ERROR;
    }
}

int plat_pipe_connect(const char* path, unsigned expected_uid, int* out) {
    struct sockaddr_un addr;
    if (fill_address(path, &addr) != PLAT_PIPE_OK) return PLAT_PIPE_BAD_PATH;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return PLAT_PIPE_ERROR;
    if (connect(fd, (const struct sockaddr*)&addr, sizeof addr) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return PLAT_PIPE_ERROR;
    }
    /* The credentials are the server's from when it began to listen. */
    unsigned uid = 0;
    if (plat_pipe_peer_uid(fd, &uid) != PLAT_PIPE_OK || uid != expected_uid) {
        close(fd);
        return PLAT_PIPE_FOREIGN;
    }
    *out = fd;
    return PLAT_PIPE_OK;
}

int plat_pipe_receive(int fd, void* buf, size_t cap, size_t* len, int timeout_ms) {
    struct pollfd p = {.fd = fd, .events = POLLIN};
    for (;;) {
        int ready = poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return PLAT_PIPE_ERROR;
        if (ready == 0) return PLAT_PIPE_TIMEOUT;
        break;
    }
    ssize_t size;
    do {
        size = recv(fd, NULL, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    } while (size < 0 && errno == EINTR);
    if (size < 0) {
        if (errno == ECONNRESET) return PLAT_PIPE_CLOSED;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return PLAT_PIPE_TIMEOUT;
        return PLAT_PIPE_ERROR;
    }
    /* The server never sends an empty message: zero is the end. */
    if (size == 0) return PLAT_PIPE_CLOSED;
    ssize_t got;
    do {
        got = recv(fd, buf, cap, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return PLAT_PIPE_ERROR;
    *len = (size_t)size;
    return (size_t)size > cap ? PLAT_PIPE_TOO_LONG : PLAT_PIPE_OK;
}
