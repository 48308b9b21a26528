/* Feeds: the socket and plain-descriptor read and write functions, the
 * time-out loops of plain reads and writes, the wait steered by the
 * would-block flags, flush and shutdown. */
/* POLLRDHUP, a peer that has shut its sending side. */
#define _GNU_SOURCE
#include "tv_feed.h"
#include "tv_feed_priv.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "tv_log.h"
#include "tv_str.h"

#define WAIT_MS 200

static void set_text(tv_feed* feed, const char* text) {
    TV_IGNORE_RESULT(tv_str_to(feed->err_text, text, sizeof feed->err_text),
                     "an error or display text may be cut to its buffer");
}

/* Records the outcome of one socket call in the flags and the error text. */
static void note_result(tv_feed* feed, tv_err_t rc, unsigned flag) {
    if (rc == TV_OK) {
        feed->flags &= ~flag;
        feed->err_text[0] = '\0';
    } else if (rc == TV_EWOULDBLOCK) {
        feed->flags |= flag;
        set_text(feed, "would block");
    } else {
        tv_err_desc(rc, feed->err_text, sizeof feed->err_text);
    }
}

/* Hands out read-ahead bytes into the buffers; the count moved. */
static size_t take_ahead(tv_feed* feed, tv_iovec* bufs, size_t nbufs) {
    size_t moved = 0;
    for (size_t i = 0; i < nbufs && feed->ahead_pos < feed->ahead_len; i++) {
        size_t n = feed->ahead_len - feed->ahead_pos;
        if (n > bufs[i].iov_len) n = bufs[i].iov_len;
        memcpy(bufs[i].iov_base, feed->ahead + feed->ahead_pos, n);
        feed->ahead_pos += n;
        moved += n;
    }
    if (feed->ahead_pos == feed->ahead_len) feed->ahead_pos = feed->ahead_len = 0;
    return moved;
}

enum { AHEAD_SIZE = TV_FEED_AHEAD_SIZE, AHEAD_MAX_BUFS = 8 };

const unsigned char* tv_feed_take_ahead(tv_feed* feed, size_t n) {
    if (!n || feed->ahead_len - feed->ahead_pos < n) return NULL;
    const unsigned char* at = feed->ahead + feed->ahead_pos;
    feed->ahead_pos += n;
    if (feed->ahead_pos == feed->ahead_len) feed->ahead_pos = feed->ahead_len = 0;
    note_result(feed, TV_OK, TV_FEED_WANT_READ); /* as a read that succeeded */
    return at;
}

/* One buffer goes through the plain receive and send, which cost the kernel
 * less than the message forms; several through the scatter/gather calls. */
static tv_err_t recv_bufs(tv_sock* sock, tv_iovec* bufs, size_t nbufs, size_t* count) {
    if (nbufs != 1) return tv_sock_recvv(sock, bufs, nbufs, count);
    ssize_t n = recv(sock->fd, bufs[0].iov_base, bufs[0].iov_len, 0);
    if (n < 0) return tv_err_last();
    *count = (size_t)n;
    return TV_OK;
}

static tv_err_t send_bufs(tv_sock* sock, tv_iovec* bufs, size_t nbufs, size_t* count) {
    if (nbufs != 1) return tv_sock_sendv(sock, bufs, nbufs, count);
    /* A vanished peer must come back as a code, not as a process signal. */
    ssize_t n = send(sock->fd, bufs[0].iov_base, bufs[0].iov_len, MSG_NOSIGNAL);
    if (n < 0) return tv_err_last();
    *count = (size_t)n;
    return TV_OK;
}

static tv_err_t sock_read(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count) {
    *count = 0;
    if (nbufs == 0) return TV_OK;
    if (feed->ahead_len) {
        *count = take_ahead(feed, bufs, nbufs);
        note_result(feed, TV_OK, TV_FEED_WANT_READ);
        return TV_OK;
    }
    /* A caller reading into the read-ahead buffer itself gets one plain
     * receive. */
    if (!feed->ahead || nbufs >= AHEAD_MAX_BUFS || bufs[0].iov_base == feed->ahead) {
        tv_err_t rc = recv_bufs(&feed->rd, bufs, nbufs, count);
        note_result(feed, rc, TV_FEED_WANT_READ);
        return rc;
    }
    /* One receive fills the caller's buffers and then the read-ahead buffer,
     * so a frame's header and payload usually take one call. */
    tv_iovec v[AHEAD_MAX_BUFS];
    size_t wanted = 0;
    for (size_t i = 0; i < nbufs; i++) {
        v[i] = bufs[i];
        wanted += bufs[i].iov_len;
    }
    v[nbufs].iov_base = feed->ahead;
    v[nbufs].iov_len = AHEAD_SIZE;
    size_t n = 0;
    tv_err_t rc = tv_sock_recvv(&feed->rd, v, nbufs + 1, &n);
    note_result(feed, rc, TV_FEED_WANT_READ);
    if (rc) return rc;
    if (n > wanted) {
        feed->ahead_pos = 0;
        feed->ahead_len = n - wanted;
        n = wanted;
    }
    *count = n;
    return TV_OK;
}

static tv_err_t sock_write(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count) {
    *count = 0;
    if (nbufs == 0 || (nbufs == 1 && bufs[0].iov_len == 0)) return tv_sock_shutdown(&feed->wr, TV_SHUT_WR);
    tv_err_t rc = send_bufs(&feed->wr, bufs, nbufs, count);
    note_result(feed, rc, TV_FEED_WANT_WRITE);
    return rc;
}

tv_err_t tv_feed_init_socket(tv_feed* feed, tv_sock rd, tv_sock wr) {
    if (!feed) return TV_EINVAL;
    memset(feed, 0, sizeof *feed);
    feed->rd = rd;
    feed->wr = wr;
    feed->read_fn = sock_read;
    feed->write_fn = sock_write;
    return tv_mutex_init(&feed->lock);
}

/* Plain descriptors. They keep the blocking mode their owner gave them (the
 * standard streams are shared with other processes), so a poll that does not
 * wait decides first whether the call can go ahead; a hang-up or an error
 * counts as ready and the call itself then reports it. */
static tv_err_t fd_ready(int fd, short events, int* ready) {
    struct pollfd p = {fd, events, 0};
    int r;
    do {
        r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return tv_err_last();
    *ready = r > 0;
    return TV_OK;
}

static tv_err_t fd_read(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count) {
    *count = 0;
    if (nbufs == 0) return TV_OK;
    int ready = 0;
    tv_err_t rc = fd_ready(feed->rd.fd, POLLIN, &ready);
    if (rc == TV_OK && !ready) rc = TV_EWOULDBLOCK;
    if (rc == TV_OK) {
        ssize_t n = readv(feed->rd.fd, bufs, nbufs > IOV_MAX ? IOV_MAX : (int)nbufs);
        if (n < 0)
            rc = tv_err_last();
        else
            *count = (size_t)n;
    }
    note_result(feed, rc, TV_FEED_WANT_READ);
    return rc;
}

/* A write to a pipe whose reader has gone raises SIGPIPE, which would end the
 * process: the signal is held for the calling thread during the write, and a
 * SIGPIPE the write raised itself is taken off again. */
static ssize_t writev_nosignal(int fd, const tv_iovec* bufs, int nbufs) {
    sigset_t pipe_only, saved, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigpending(&pending);
    const int was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);
    ssize_t n = writev(fd, bufs, nbufs);
    const int saved_errno = errno;
    if (n < 0 && saved_errno == EPIPE && !was_pending) {
        const struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_only, NULL, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, NULL);
    errno = saved_errno;
    return n;
}

static tv_err_t fd_write(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count) {
    *count = 0;
    /* A write of nothing has nothing to shut down on a descriptor pair. */
    if (nbufs == 0 || (nbufs == 1 && bufs[0].iov_len == 0)) return TV_OK;
    int ready = 0;
    tv_err_t rc = fd_ready(feed->wr.fd, POLLOUT, &ready);
    if (rc == TV_OK && !ready) rc = TV_EWOULDBLOCK;
    if (rc == TV_OK) {
        /* A blocking pipe reported writable takes PIPE_BUF bytes without
         * waiting for its reader; more could block until the reader comes. */
        const int flags = fcntl(feed->wr.fd, F_GETFL);
        size_t cap = (flags >= 0 && (flags & O_NONBLOCK)) ? (size_t)SSIZE_MAX : (size_t)PIPE_BUF;
        tv_iovec capped[16];
        int n = 0;
        for (size_t i = 0; i < nbufs && n < 16 && cap > 0; i++) {
            if (bufs[i].iov_len == 0) continue;
            capped[n] = bufs[i];
            if (capped[n].iov_len > cap) capped[n].iov_len = cap;
            cap -= capped[n].iov_len;
            n++;
        }
        ssize_t wrote = writev_nosignal(feed->wr.fd, capped, n);
        if (wrote < 0)
            rc = tv_err_last();
        else
            *count = (size_t)wrote;
    }
    note_result(feed, rc, TV_FEED_WANT_WRITE);
    return rc;
}

tv_err_t tv_feed_init_fds(tv_feed* feed, int in_fd, int out_fd) {
    if (!feed || in_fd < 0 || out_fd < 0) return TV_EINVAL;
    memset(feed, 0, sizeof *feed);
    feed->rd.fd = in_fd;
    feed->wr.fd = out_fd;
    feed->read_fn = fd_read;
    feed->write_fn = fd_write;
    return tv_mutex_init(&feed->lock);
}

tv_err_t tv_feed_flush(tv_feed* feed) {
    if (!feed || feed->wr.fd < 0) return TV_EINVAL;
    struct pollfd p = {feed->wr.fd, POLLOUT | POLLRDHUP, 0};
    int r;
    do {
        r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    int pending_error = 0;
    socklen_t len = sizeof pending_error;
    const int is_socket = getsockopt(feed->wr.fd, SOL_SOCKET, SO_ERROR, &pending_error, &len) == 0;
    int queued = 0;
    tv_err_t rc = TV_OK;
    if (r < 0) {
        rc = tv_err_last();
    } else if (is_socket && pending_error) {
        rc = tv_err_from_errno(pending_error);
    } else if (p.revents & POLLNVAL) {
        rc = TV_EBADF;
    } else if (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) {
        /* The peer has gone: what is still queued will never be taken. */
        rc = TV_ECONNRESET;
    } else if (is_socket && ioctl(feed->wr.fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        /* Pipes answer the same request with what their reader has not read
         * yet, which is no business of the writer's flush: sockets only. */
        set_text(feed, "would block");
        return TV_EWOULDBLOCK;
    }
    if (rc != TV_OK) tv_err_desc(rc, feed->err_text, sizeof feed->err_text);
    return rc;
}

tv_err_t tv_feed_read(tv_feed* feed, void* buf, size_t len, size_t* count) {
    if (!feed || !count || (len && !buf)) return TV_EINVAL;
    tv_iovec v = {buf, len};
    tv_err_t rc = feed->read_fn(feed, &v, 1, count);
    if (tv_log_get_level() > 1) tv_log_dbg("feed read %u bytes err %d", (unsigned)*count, rc);
    return rc;
}

tv_err_t tv_feed_shutdown(tv_feed* feed) {
    if (!feed || !feed->write_fn) return TV_EINVAL;
    size_t n = 0;
    return feed->write_fn(feed, NULL, 0, &n);
}

/* One 200 ms wait for a direction; 1 ready, 0 timed out, or -code. */
static int wait_dir(tv_feed* feed, int write) {
    if (feed->wait_fn) return feed->wait_fn(feed, write, WAIT_MS);
    tv_fdset set;
    TV_IGNORE_RESULT(tv_fdset_clear(&set), "fails only for a null set, never passed here");
    TV_IGNORE_RESULT(tv_fdset_add(write ? feed->wr : feed->rd, &set), "fails only for a null set, never passed here");
    tv_timeval t = {0, WAIT_MS * 1000};
    return write ? tv_feed_select(feed, 0, NULL, &set, NULL, &t) : tv_feed_select(feed, 0, &set, NULL, NULL, &t);
}

/* Moves the first n bytes of the buffers out of them: *first skips the
 * buffers done, the next one starts later. */
static void advance_bufs(tv_iovec* bufs, size_t nbufs, size_t* first, size_t n) {
    while (*first < nbufs && (n || bufs[*first].iov_len == 0)) {
        tv_iovec* b = &bufs[*first];
        if (n >= b->iov_len) {
            n -= b->iov_len;
            b->iov_len = 0;
            (*first)++;
        } else {
            b->iov_base = (char*)b->iov_base + n;
            b->iov_len -= n;
            n = 0;
        }
    }
}

/* The shared time-out loop over max bytes in the buffers: the count of
 * waits is given back in full on every progress, so the time-out bounds
 * inactivity, not the whole call. */
static tv_err_t io_loop_v(tv_feed* feed, int write, tv_iovec* bufs, size_t nbufs, size_t max, size_t min, size_t* count,
                          unsigned timeout_ms) {
    const unsigned waits = (timeout_ms + WAIT_MS - 1) / WAIT_MS;
    unsigned left = waits;
    size_t done = 0, first = 0;
    advance_bufs(bufs, nbufs, &first, 0);
    while (done < max) {
        size_t n = 0;
        tv_err_t rc = write ? feed->write_fn(feed, bufs + first, nbufs - first, &n)
                            : feed->read_fn(feed, bufs + first, nbufs - first, &n);
        if (rc == TV_OK) {
            if (n == 0) return TV_OK; /* the peer closed */
            done += n;
            *count = done;
            left = waits;
            if (!write && done >= min) return TV_OK;
            advance_bufs(bufs, nbufs, &first, n);
            continue;
        }
        /* interruptions arrive as 10004 only: 4 is a real failure here */
        if (rc == TV_EINTR) continue;
        if (rc != TV_EWOULDBLOCK) return rc;
        int r = wait_dir(feed, write);
        if (r < 0) {
            if (-r == TV_EINTR) continue;
            return -r;
        }
        if (r == 0 && --left == 0) break;
    }
    if (done) return TV_OK;
    set_text(feed, write ? "write timed out" : "read timed out");
    return TV_ETIMEDOUT;
}

static tv_err_t io_loop(tv_feed* feed, int write, char* buf, size_t max, size_t min, size_t* count,
                        unsigned timeout_ms) {
    if (!feed || !count || (max && !buf)) return TV_EINVAL;
    *count = 0;
    if (timeout_ms == 0 || max < min) return TV_EINVAL;
    if (max == 0) return TV_OK; /* nothing asked for: no wait, no time-out */
    tv_iovec v = {buf, max};
    return io_loop_v(feed, write, &v, 1, max, min, count, timeout_ms);
}

tv_err_t tv_feed_write_all_v(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count, unsigned timeout_ms) {
    if (!feed || !count || (nbufs && !bufs)) return TV_EINVAL;
    *count = 0;
    if (timeout_ms == 0) return TV_EINVAL;
    size_t total = 0;
    for (size_t i = 0; i < nbufs; i++) total += bufs[i].iov_len;
    if (total == 0) return TV_OK;
    return io_loop_v(feed, 1, bufs, nbufs, total, 0, count, timeout_ms);
}

tv_err_t tv_feed_read_some_v(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count, unsigned timeout_ms) {
    if (!feed || !count || (nbufs && !bufs)) return TV_EINVAL;
    *count = 0;
    if (timeout_ms == 0) return TV_EINVAL;
    size_t total = 0;
    for (size_t i = 0; i < nbufs; i++) total += bufs[i].iov_len;
    if (total == 0) return TV_OK;
    return io_loop_v(feed, 0, bufs, nbufs, total, 1, count, timeout_ms);
}

tv_err_t tv_feed_read_min(tv_feed* feed, void* buf, size_t max, size_t min, size_t* count, unsigned timeout_ms) {
    return io_loop(feed, 0, (char*)buf, max, min, count, timeout_ms);
}

tv_err_t tv_feed_write_all(tv_feed* feed, const void* data, size_t len, size_t* count, unsigned timeout_ms) {
    return io_loop(feed, 1, (char*)(uintptr_t)data, len, 0, count, timeout_ms);
}

tv_err_t tv_feed_read_timeout(tv_feed* feed, void* buf, size_t len, size_t* count, unsigned timeout_ms) {
    if (!feed) return TV_EINVAL;
    tv_err_t rc = (feed->flags & TV_FEED_MULTI) ? tv_feed_read_channel(feed, buf, len, count, timeout_ms, 0)
                                                : tv_feed_read_min(feed, buf, len, len, count, timeout_ms);
    if (tv_log_get_level() > 1) tv_log_dbg("feed tmout read %u bytes err %d", count ? (unsigned)*count : 0u, rc);
    return rc;
}

tv_err_t tv_feed_write_tmout(tv_feed* feed, const void* data, size_t len, size_t* count, unsigned timeout_ms) {
    if (!feed) return TV_EINVAL;
    tv_err_t rc = (feed->flags & TV_FEED_MULTI) ? tv_feed_write_channel(feed, data, len, count, timeout_ms, 0)
                                                : tv_feed_write_all(feed, data, len, count, timeout_ms);
    if (tv_log_get_level() > 1) tv_log_dbg("feed tmout wrote %u bytes err %d", count ? (unsigned)*count : 0u, rc);
    return rc;
}

int tv_feed_select(tv_feed* feed, int nfds, tv_fdset* rs, tv_fdset* ws, tv_fdset* es, const tv_timeval* timeout) {
    (void)nfds;
    if (!feed || feed->rd.fd < 0 || feed->wr.fd < 0) return -TV_EINVAL;
    int want_read = rs && tv_fdset_isset(feed->rd, rs);
    int want_write = ws && tv_fdset_isset(feed->wr, ws);
    int read_blocked = (feed->flags & TV_FEED_WANT_READ) != 0;
    int write_blocked = (feed->flags & TV_FEED_WANT_WRITE) != 0;
    int steer = want_read || want_write;
    /* A read that last blocked may be waiting for the other direction (as
     * an encrypted channel's renegotiation does) and the other way round, so
     * the flags, not the caller's sets, decide what is waited for. */
    if (steer) {
        if (want_read && !read_blocked)
            TV_IGNORE_RESULT(tv_fdset_remove(feed->rd, rs), "fails only for a null set, never passed here");
        if (!want_read && read_blocked && rs)
            TV_IGNORE_RESULT(tv_fdset_add(feed->rd, rs), "fails only for a null set, never passed here");
        if (want_write && !write_blocked)
            TV_IGNORE_RESULT(tv_fdset_remove(feed->wr, ws), "fails only for a null set, never passed here");
        if (!want_write && write_blocked && ws)
            TV_IGNORE_RESULT(tv_fdset_add(feed->wr, ws), "fails only for a null set, never passed here");
    }
    int ready = 0;
    tv_err_t rc = tv_select(rs, ws, es, timeout, &ready);
    if (rc) return -rc;
    if (ready <= 0 || !steer) return ready;
    if (want_read && !read_blocked && ws && tv_fdset_isset(feed->wr, ws)) {
        TV_IGNORE_RESULT(tv_fdset_mark(feed->rd, rs), "fails only for a null set, never passed here");
        ready++;
    }
    if (want_write && !write_blocked && rs && tv_fdset_isset(feed->rd, rs)) {
        TV_IGNORE_RESULT(tv_fdset_mark(feed->wr, ws), "fails only for a null set, never passed here");
        ready++;
    }
    return ready;
}
