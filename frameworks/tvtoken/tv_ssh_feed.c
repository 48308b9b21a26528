/* The SSH feed's read and write operations, its wait flags, standard error,
 * blocking mode and the orderly disconnect. */
#include <libssh2.h>
#include <stdlib.h>
#include <string.h>

#include "tv_ssh_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_str.h"
#include "tvplatform/tv_thread.h"

#define EXIT_NOT_STARTED 127
#define STDERR_TEXT_MAX 256
#define DISCONNECT_KEEPALIVE_SECONDS 10
#define DISCONNECT_BY_APPLICATION 11

static void keep_ssh_error(tv_ssh_feed_t* f, int code) {
    char* msg = NULL;
    int len = 0;
    f->last_ssh_error = code;
    libssh2_session_last_error(f->session, &msg, &len, 0);
    TV_IGNORE_RESULT(tv_str_to(f->feed.err_text, msg ? msg : "", sizeof f->feed.err_text),
                     "an error or display text may be cut to its buffer");
}

static void convert_wait_flags(tv_ssh_feed_t* f) {
    int next = 0;
    int rc = libssh2_keepalive_send(f->session, &next);
    if (rc != 0 && rc != LIBSSH2_ERROR_EAGAIN) tv_log_err("_convert_wait_flags() failed to send keep alive, rc %d", rc);
    int dirs = libssh2_session_block_directions(f->session);
    f->feed.flags &= ~(TV_FEED_WANT_READ | TV_FEED_WANT_WRITE);
    if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND) f->feed.flags |= TV_FEED_WANT_READ;
    if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) f->feed.flags |= TV_FEED_WANT_WRITE;
}

/* At the end of data: the command's exit status decides, once the channel
 * closed (the status arrives before the close). */
static tv_err_t end_of_data(tv_ssh_feed_t* f) {
    int was_blocking = libssh2_session_get_blocking(f->session);
    libssh2_session_set_blocking(f->session, 1);
    libssh2_channel_send_eof(f->channel);
    libssh2_channel_wait_closed(f->channel);
    libssh2_session_set_blocking(f->session, was_blocking);
    int status = libssh2_channel_get_exit_status(f->channel);
    if (status == 0) return TV_OK;
    if (!f->feed.err_text[0]) {
        if (status == EXIT_NOT_STARTED) {
            TV_IGNORE_RESULT(
                tv_str_to(f->feed.err_text, "Server process failed to start: permissions?", sizeof f->feed.err_text),
                "an error or display text may be cut to its buffer");
        } else {
            char text[STDERR_TEXT_MAX] = "";
            ssize_t n = libssh2_channel_read_stderr(f->channel, text, sizeof text - 1);
            if (n > 0) text[n] = '\0';
            unsigned pos = 0;
            f->feed.err_text[0] = '\0';
            TV_IGNORE_RESULT(tv_trimmed_str_to(f->feed.err_text, text, sizeof f->feed.err_text, &pos),
                             "an error or display text may be cut to its buffer");
        }
    }
    return TV_EIO;
}

tv_err_t tv_ssh_feed_read(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count) {
    tv_ssh_feed_t* f = (tv_ssh_feed_t*)feed;
    if (count) *count = 0;
    if (!f) return TV_EINVAL;
    if (!f->channel) return TV_ENOTCONN;
    size_t total = 0;
    tv_err_t rc = TV_OK;
    for (size_t i = 0; i < nbufs; i++) {
        if (bufs[i].iov_len == 0) continue;
        ssize_t n = libssh2_channel_read_ex(f->channel, f->stream_id, bufs[i].iov_base, bufs[i].iov_len);
        if (n > 0) {
            total += (size_t)n;
            if ((size_t)n == bufs[i].iov_len) continue;
            break;
        }
        if (total > 0) break; /* what arrived is reported; the rest waits for the next read */
        if (n == LIBSSH2_ERROR_EAGAIN) {
            f->feed.err_text[0] = '\0';
            rc = TV_EWOULDBLOCK;
        } else if (n == LIBSSH2_ERROR_CHANNEL_CLOSED) {
            rc = TV_OK;
        } else if (n == 0) {
            rc = end_of_data(f);
        } else {
            keep_ssh_error(f, (int)n);
            rc = TV_EIO;
        }
        break;
    }
    convert_wait_flags(f);
    if (count) *count = total;
    return rc;
}

tv_err_t tv_ssh_feed_write(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count) {
    tv_ssh_feed_t* f = (tv_ssh_feed_t*)feed;
    if (count) *count = 0;
    if (!f) return TV_EINVAL;
    if (!f->channel) return TV_ENOTCONN;
    if (nbufs == 0 || (nbufs == 1 && bufs[0].iov_len == 0)) {
        int rc = libssh2_channel_send_eof(f->channel);
        convert_wait_flags(f);
        if (rc == LIBSSH2_ERROR_EAGAIN) return TV_EWOULDBLOCK;
        if (rc != 0) {
            keep_ssh_error(f, rc);
            return TV_EIO;
        }
        return TV_OK;
    }
    size_t total = 0;
    tv_err_t rc = TV_OK;
    for (size_t i = 0; i < nbufs; i++) {
        if (bufs[i].iov_len == 0) continue;
        ssize_t n = libssh2_channel_write_ex(f->channel, f->stream_id, bufs[i].iov_base, bufs[i].iov_len);
        if (n > 0) {
            total += (size_t)n;
            if ((size_t)n == bufs[i].iov_len) continue;
            break;
        }
        if (n == LIBSSH2_ERROR_EAGAIN) {
            f->feed.err_text[0] = '\0';
            rc = TV_EWOULDBLOCK;
        } else if (n == LIBSSH2_ERROR_ALLOC) {
            keep_ssh_error(f, (int)n);
            rc = TV_ENOMEM;
        } else {
            keep_ssh_error(f, (int)n);
            rc = TV_EIO;
        }
        break;
    }
    convert_wait_flags(f);
    if (count) *count = total;
    return total > 0 ? TV_OK : rc;
}

void tv_ssh_read_stderr(tv_ssh_feed_t* feed, char* buf, size_t size) {
    if (!feed || !feed->channel || !buf || size < 2) return;
    ssize_t n = libssh2_channel_read_stderr(feed->channel, buf, size - 1);
    if (n <= 0) return;
    if (buf[n - 1] == '\n') n--;
    buf[n] = '\0';
}

void tv_ssh_set_blocking(tv_ssh_feed_t* feed) {
    if (!feed) return;
    TV_IGNORE_RESULT(tv_sock_set_blocking(&feed->sock), "a socket left in its mode shows in the next read or write");
    if (feed->session) libssh2_session_set_blocking(feed->session, 1);
}

void tv_ssh_set_nonblocking(tv_ssh_feed_t* feed) {
    if (!feed) return;
    TV_IGNORE_RESULT(tv_sock_set_nonblocking(&feed->sock), "a socket left in its mode shows in the next read or write");
    if (feed->session) libssh2_session_set_blocking(feed->session, 0);
}

tv_err_t tv_ssh_disconnect(tv_ssh_feed_t* feed, tv_err_t code, const char* text) {
    if (!feed) return TV_EINVAL;
    int debug = tv_log_get_level() > 0;
    if (debug)
        tv_log_dbg("[tvssh][feed %p][session %p][channel %p] disconnect", (void*)feed, (void*)feed->session,
                   (void*)feed->channel);
    if (feed->session) libssh2_session_set_blocking(feed->session, 1);
    if (feed->channel) {
        int rc = libssh2_channel_send_eof(feed->channel);
        if (rc != 0) tv_log_err("[tvssh] channel eof send rc=%d", rc);
        libssh2_keepalive_config(feed->session, 1, DISCONNECT_KEEPALIVE_SECONDS);
        rc = libssh2_channel_wait_eof(feed->channel);
        if (rc != 0) tv_log_err("[tvssh] channel eof wait rc=%d", rc);
        if (debug) tv_log_dbg("[tvssh][feed %p] disconnect channel eof", (void*)feed);
        rc = libssh2_channel_flush_ex(feed->channel, 0);
        if (rc < 0) tv_log_err("[tvssh] channel flush rc=%d", rc);
        rc = libssh2_channel_close(feed->channel);
        if (rc != 0) tv_log_err("[tvssh] channel close rc=%d", rc);
        rc = libssh2_channel_wait_closed(feed->channel);
        if (rc != 0) tv_log_err("[tvssh] channel wait close rc=%d", rc);
        if (debug) tv_log_dbg("[tvssh][feed %p] disconnect channel closed", (void*)feed);
        libssh2_channel_free(feed->channel);
        feed->channel = NULL;
    }
    if (feed->session) {
        int last = libssh2_session_last_errno(feed->session);
        if (last != LIBSSH2_ERROR_SOCKET_DISCONNECT && last != LIBSSH2_ERROR_KEX_FAILURE &&
            last != LIBSSH2_ERROR_KEY_EXCHANGE_FAILURE) {
            if (debug) tv_log_dbg("[tvssh][feed %p] session disconnect", (void*)feed);
            int rc = libssh2_session_disconnect_ex(feed->session, DISCONNECT_BY_APPLICATION, text ? text : "", "");
            if (rc != 0) tv_log_err("[tvssh] session disconnect rc=%d", rc);
        }
        if (debug) tv_log_dbg("[tvssh][feed %p] session free", (void*)feed);
        libssh2_session_free(feed->session);
        feed->session = NULL;
    }
    if (text)
        TV_IGNORE_RESULT(tv_str_to(feed->feed.err_text, text, sizeof feed->feed.err_text),
                         "an error or display text may be cut to its buffer");
    if (debug) tv_log_dbg("[tvssh][feed %p] disconnect done errcode=%d errstr=%s", (void*)feed, code, text ? text : "");
    return code;
}

static void* teardown(void* arg) {
    tv_ssh_feed_t* feed = arg;
    tv_ssh_disconnect(feed, TV_OK, "");
    if (feed->sock.fd >= 0) {
        tv_err_t rc = tv_sock_close(&feed->sock);
        if (rc != TV_OK) {
            char desc[128];
            tv_log_err("[tvssh][feed %p] error closing socket: %s (%d)", (void*)feed,
                       tv_err_desc(rc, desc, sizeof desc), rc);
        }
    }
    TV_IGNORE_RESULT(tv_feed_destroy(&feed->feed), "tear-down: nothing is left to do if it fails");
    free(feed);
    tv_ssh_teardown_ended();
    return NULL;
}

tv_err_t tv_ssh_disconnect_and_free(tv_ssh_feed_t* feed) {
    if (!feed) return TV_EINVAL;
    tv_ssh_teardown_began();
    tv_err_t rc = tv_thread_create(NULL, teardown, feed);
    if (rc != TV_OK) tv_ssh_teardown_ended();
    return rc;
}
