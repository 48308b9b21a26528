/* Socket input and output: one scatter/gather call, and the buffered loop
 * that moves an exact byte count with a time-out made of 10 ms polls, waited
 * only after the socket answered "would block". */
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include "tv_log.h"
#include "tv_sock.h"

#define POLL_MS 10

#ifndef IOV_MAX
#define IOV_MAX 1024 /* the Linux limit; limits.h shows it only to X/Open builds */
#endif

/* The socket library takes at most this many buffers in one call. */
static size_t cap_bufs(size_t n) { return n > IOV_MAX ? IOV_MAX : n; }

tv_err_t tv_sock_recvv(tv_sock* sock, tv_iovec* bufs, size_t nbufs, size_t* count) {
    if (!sock || !count || (nbufs && !bufs)) return TV_EINVAL;
    *count = 0;
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_iov = bufs;
    m.msg_iovlen = cap_bufs(nbufs);
    ssize_t n = recvmsg(sock->fd, &m, 0);
    if (n < 0) return tv_err_last();
    *count = (size_t)n;
    return TV_OK;
}

tv_err_t tv_sock_sendv(tv_sock* sock, const tv_iovec* bufs, size_t nbufs, size_t* count) {
    if (!sock || !count || (nbufs && !bufs)) return TV_EINVAL;
    *count = 0;
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_iov = (struct iovec*)bufs;
    m.msg_iovlen = cap_bufs(nbufs);
    /* A vanished peer must come back as a code, not as a process signal. */
    ssize_t n = sendmsg(sock->fd, &m, MSG_NOSIGNAL);
    if (n < 0) return tv_err_last();
    *count = (size_t)n;
    return TV_OK;
}

/* Waits one poll for the direction; 1 ready, 0 not yet, or a code. */
static tv_err_t wait_one(int fd, int direction, int* ready) {
    struct pollfd p = {.fd = fd, .events = direction == TV_BUF_IO_READ ? POLLIN : POLLOUT, .revents = 0};
    for (;;) {
        int r = poll(&p, 1, POLL_MS);
        if (r < 0) {
            if (errno == EINTR) continue;
            return tv_err_last();
        }
        *ready = r > 0;
        return TV_OK;
    }
}

tv_err_t tv_buf_io(int direction, tv_sock* sock, void* rbuf, const void* wbuf, size_t len, size_t* count,
                   int timeout_sec) {
    if (timeout_sec < 0 || !sock || !count) return TV_EINVAL;
    if (direction != TV_BUF_IO_READ && direction != TV_BUF_IO_WRITE) return TV_EINVAL;
    *count = 0;
    if (len == 0) return TV_OK;
    if ((direction == TV_BUF_IO_READ && !rbuf) || (direction == TV_BUF_IO_WRITE && !wbuf)) return TV_EINVAL;

    const char* what = direction == TV_BUF_IO_READ ? "read" : "write";
    long polls = (long)timeout_sec * 100;
    /* With a time-out the transfer itself never blocks: it is tried at once
     * and waited for only after the socket answered "would block". */
    int flags = timeout_sec > 0 ? MSG_DONTWAIT : 0;
    size_t done = 0;
    while (done < len) {
        ssize_t n;
        if (direction == TV_BUF_IO_READ)
            n = recv(sock->fd, (char*)rbuf + done, len - done, flags);
        else
            n = send(sock->fd, (const char*)wbuf + done, len - done, MSG_NOSIGNAL | flags);
        if (n == 0) {
            if (tv_log_get_level() > 1) tv_log_dbg("tv_buf_io: IO closed, pending %s buf %d", what, (int)(len - done));
            return TV_OK;
        }
        if (n < 0) {
            tv_err_t rc = tv_err_last();
            if (rc == TV_EINTR) continue;
            if (rc != TV_EWOULDBLOCK) {
                tv_log_err("tv_buf_io: IO error %d (%s)", rc, tv_err_name(rc));
                return rc;
            }
            if (timeout_sec == 0) return done ? TV_OK : TV_EWOULDBLOCK;
            /* Once the polls are used up by waits, one more wait decides
             * between going on and timing out, so a slow trickle cannot turn
             * into a blocking call without limit. */
            for (;;) {
                int ready = 0;
                rc = wait_one(sock->fd, direction, &ready);
                if (rc) return rc;
                if (polls > 0) polls--;
                if (ready) break;
                if (polls == 0) return TV_ETIMEDOUT;
            }
            continue;
        }
        done += (size_t)n;
        *count = done;
    }
    if (tv_log_get_level() > 1) tv_log_dbg("tv_buf_io: successful completion bytes %u", (unsigned)done);
    return TV_OK;
}

tv_err_t tv_buf_read(tv_sock* sock, void* buf, size_t len, size_t* count) {
    return tv_buf_io(TV_BUF_IO_READ, sock, buf, NULL, len, count, 0);
}

tv_err_t tv_buf_write(tv_sock* sock, const void* data, size_t len, size_t* count) {
    return tv_buf_io(TV_BUF_IO_WRITE, sock, NULL, data, len, count, 0);
}
