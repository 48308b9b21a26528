/* Management sockets: contexts, connections, the shared write backlog, the
 * message reader over all sockets, raw payloads and the blocking flush. */
#include "tv_mgmt_sock.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tv_mgmt.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_sock.h"

#define RECV_BUFFER_SIZE (TV_MGMT_MAX_MESSAGE + 3)
#define STATUS_TEXT 512
#define TOO_MANY_FILES 4 /* the system's code for too many open files */
#define CONNECTION_RESET 10054

static void set_error(tv_mgmt_context* ctx, int code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
static void set_error(tv_mgmt_context* ctx, int code, const char* fmt, ...) {
    ctx->error = code;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(ctx->error_text, sizeof ctx->error_text, fmt, ap);
    va_end(ap);
}

static const char* err_text(int code, char* buf, size_t size) { return tv_err_desc((tv_err_t)code, buf, size); }

static const char* host_or_localhost(const char* host) { return host ? host : "localhost"; }

/* ---- backlog chain ------------------------------------------------------ */

static void free_block(tv_mgmt_context* ctx, tv_mgmt_block* b) {
    while (b) {
        tv_mgmt_block* next = b->next;
        if (ctx->backlog_tail == b) ctx->backlog_tail = NULL;
        free(b);
        /* The link from the freed block to its successor goes with it. */
        if (!next || --next->refs > 0) break;
        b = next;
    }
}

static void release_block(tv_mgmt_context* ctx, tv_mgmt_block* b) {
    if (b && --b->refs <= 0) free_block(ctx, b);
}

static void drop_backlog(tv_mgmt_context* ctx, tv_mgmt_socket* s) {
    release_block(ctx, s->backlog_head);
    s->backlog_head = NULL;
    s->backlog_offset = 0;
}

static void recompute_pending(tv_mgmt_context* ctx) {
    if (!ctx->pending) return;
    for (int i = 0; i < ctx->count; ++i) {
        const tv_mgmt_socket* s = &ctx->sockets[i];
        int64_t n = 0;
        for (const tv_mgmt_block* b = s->backlog_head; b; b = b->next)
            n += (int64_t)(b == s->backlog_head ? b->used - s->backlog_offset : b->used);
        ctx->pending[i] = n;
    }
}

static tv_mgmt_block* new_block(tv_mgmt_context* ctx) {
    tv_mgmt_block* b = malloc(sizeof *b + ctx->block_size);
    if (!b) return NULL;
    b->next = NULL;
    b->refs = 0;
    b->used = 0;
    return b;
}

/* Non-blocking send of what the socket takes: bytes taken, or -1 with *code. */
static long send_some(int fd, const char* data, size_t len, int* code) {
    for (;;) {
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return (long)n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        *code = (int)tv_err_from_errno(errno);
        return -1;
    }
}

static void close_socket(tv_mgmt_socket* s) {
    tv_sock sock = {s->fd};
    if (s->fd >= 0)
        TV_IGNORE_RESULT(tv_sock_close(&sock), "closing after use or on a failure path: nothing to recover");
    s->fd = -1;
    s->closed = 1;
}

/* Sends what the socket takes of its backlog: 0, or -1 for a required socket. */
static int send_backlog(tv_mgmt_context* ctx, int i) {
    tv_mgmt_socket* s = &ctx->sockets[i];
    while (s->backlog_head) {
        tv_mgmt_block* b = s->backlog_head;
        size_t avail = b->used - s->backlog_offset;
        if (avail == 0) {
            /* This block is done; move on, or leave the chain at its end. */
            if (b->next) b->next->refs++;
            s->backlog_head = b->next;
            s->backlog_offset = 0;
            release_block(ctx, b);
            continue;
        }
        int code = 0;
        long n = send_some(s->fd, b->data + s->backlog_offset, avail, &code);
        if (n < 0) {
            char t[128];
            if (s->optional) {
                tv_log_err("Could not write back log to optional management socket (err=%d)", code);
                close_socket(s);
                drop_backlog(ctx, s); /* what it still had counts as delivered */
                return 0;
            }
            set_error(ctx, code, "Cannot write to management socket %s:%d, %s", s->host, s->port,
                      err_text(code, t, sizeof t));
            return -1;
        }
        s->backlog_offset += (size_t)n;
        if ((size_t)n < avail) break;
    }
    return 0;
}

/* Appends the bytes once to the chain; *start and *start_off: where they begin.
 * The caller holds a writer reference on *start, released with release_block. */
static int append_backlog(tv_mgmt_context* ctx, const char* data, size_t len, tv_mgmt_block** start,
                          size_t* start_off) {
    tv_mgmt_block* tail = ctx->backlog_tail;
    if (!tail || tail->used == ctx->block_size) {
        tv_mgmt_block* b = new_block(ctx);
        if (!b) return -1;
        if (tail) {
            tail->next = b;
            b->refs = 1; /* the link from its predecessor */
        }
        ctx->backlog_tail = b;
        tail = b;
    }
    tail->refs++; /* the writer's */
    *start = tail;
    *start_off = tail->used;
    while (len > 0) {
        if (tail->used == ctx->block_size) {
            tv_mgmt_block* b = new_block(ctx);
            if (!b) return -1;
            tail->next = b;
            b->refs = 1;
            ctx->backlog_tail = b;
            tail = b;
        }
        size_t take = ctx->block_size - tail->used;
        if (take > len) take = len;
        memcpy(tail->data + tail->used, data, take);
        tail->used += take;
        data += take;
        len -= take;
    }
    return 0;
}

/* ---- set-up ------------------------------------------------------------- */

int tv_mgmt_init(tv_mgmt_context* ctx) {
    if (!ctx) return -1;
    ctx->sockets = calloc(TV_MGMT_MAX_SOCKETS, sizeof *ctx->sockets);
    ctx->pending = calloc(TV_MGMT_MAX_SOCKETS, sizeof *ctx->pending);
    if (!ctx->sockets || !ctx->pending) {
        char t[128];
        free(ctx->sockets);
        free(ctx->pending);
        ctx->sockets = NULL;
        ctx->pending = NULL;
        set_error(ctx, TV_ENOMEM, "Cannot initialize management sockets, %s", err_text(TV_ENOMEM, t, sizeof t));
        return -1;
    }
    for (int i = 0; i < TV_MGMT_MAX_SOCKETS; ++i) ctx->sockets[i].fd = -1;
    ctx->block_size = TV_MGMT_BLOCK_SIZE;
    ctx->count = 0;
    ctx->backlog_tail = NULL;
    ctx->error = 0;
    ctx->error_text[0] = '\0';
    ctx->read_failure_pending = 0;
    return 0;
}

int tv_mgmt_connect(tv_mgmt_context* ctx, const char* host, uint16_t port, int optional, int filtered) {
    if (!ctx || !ctx->sockets) return -1;
    char t[128];
    const char* shown = host_or_localhost(host);
    if (ctx->count >= TV_MGMT_MAX_SOCKETS) {
        if (!optional)
            set_error(ctx, TOO_MANY_FILES, "Cannot open more than %d management sockets, %s", TV_MGMT_MAX_SOCKETS,
                      err_text(TV_ENFILE, t, sizeof t));
        return -1;
    }
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (host) {
        tv_sockaddr addr;
        tv_err_t rc = tv_sock_resolve(host, &addr);
        if (rc == TV_OK && addr.family != TV_AF_INET) rc = TV_EAFNOSUPPORT; /* IPv4 only */
        if (rc != TV_OK) {
            if (!optional)
                set_error(ctx, rc, "Cannot resolve management host name %s, %s", host, err_text(rc, t, sizeof t));
            tv_log_err("Cannot resolve management host name %s, errno = %d", host, (int)rc);
            return -1;
        }
        sin.sin_addr.s_addr = addr.ipv4;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int rc = (int)tv_err_last();
        if (!optional) set_error(ctx, rc, "Cannot create management socket, %s", err_text(rc, t, sizeof t));
        tv_log_err("Cannot create management socket, errno = %d", rc);
        return -1;
    }
    tv_sock sock = {fd};
    if (connect(fd, (struct sockaddr*)&sin, sizeof sin) != 0) {
        int rc = (int)tv_err_last();
        if (!optional) {
            set_error(ctx, rc, "Cannot connect to management port %s:%d, %s", shown, port, err_text(rc, t, sizeof t));
            tv_log_err("%s", ctx->error_text);
        }
        tv_log_err("Cannot connect to management port %s:%d", shown, port);
        TV_IGNORE_RESULT(tv_sock_close(&sock), "closing after use or on a failure path: nothing to recover");
        return -1;
    }
    tv_err_t rc = tv_sock_set_nonblocking(&sock);
    if (rc != TV_OK) {
        tv_log_err("Cannot set mgmt socket non-blocking, errno = %d", (int)rc);
        if (!optional)
            set_error(ctx, rc, "Cannot set management socket non-blocking, %s", err_text(rc, t, sizeof t));
        else
            ctx->error = 0;
        TV_IGNORE_RESULT(tv_sock_close(&sock), "closing after use or on a failure path: nothing to recover");
        return -1;
    }
    int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        tv_log_err("Cannot set mgmt socket TCP_NODELAY, errno = %d, non-fatal", (int)tv_err_last());
    char* copy = strdup(shown);
    if (!copy) {
        if (!optional)
            set_error(ctx, TV_ENOMEM, "Cannot allocate memory for management socket, %s",
                      err_text(TV_ENOMEM, t, sizeof t));
        tv_log_err("Cannot malloc storage to queue management messages");
        TV_IGNORE_RESULT(tv_sock_close(&sock), "closing after use or on a failure path: nothing to recover");
        return -1;
    }
    tv_mgmt_socket* s = &ctx->sockets[ctx->count];
    memset(s, 0, sizeof *s);
    s->host = copy;
    s->port = port;
    s->fd = fd;
    s->optional = optional ? 1 : 0;
    s->filtered = filtered ? 1 : 0;
    ctx->pending[ctx->count] = 0;
    ctx->count++;
    if (tv_log_get_level() >= 1) tv_log_dbg("Zerozoz to management port=%d, is_optional=%d", port, s->optional);
    return fd;
}

tv_mgmt_context* tv_mgmt_create_context(const tv_mgmt_port* ports) {
    tv_mgmt_context* ctx = calloc(1, sizeof *ctx);
    if (!ctx) {
        fprintf(stderr, "memory allocation failed\n");
        return NULL;
    }
    ctx->raw_socket = -1;
    if (tv_mgmt_init(ctx) != 0) {
        fprintf(stderr, "mgmt initialization failed %s\n", ctx->error_text);
        free(ctx);
        return NULL;
    }
    if (!ports || ports[0].port == 0) {
        tv_mgmt_close(ctx);
        free(ctx);
        return NULL;
    }
    for (int i = 0; i < TV_MGMT_MAX_SOCKETS && ports[i].port != 0; ++i)
        tv_mgmt_connect(ctx, ports[i].host, ports[i].port, 1, ports[i].filtered);
    return ctx;
}

int tv_mgmt_close(tv_mgmt_context* ctx) {
    if (!ctx) return 0;
    for (int i = 0; i < ctx->count; ++i) {
        tv_mgmt_socket* s = &ctx->sockets[i];
        if (s->fd >= 0) {
            send_backlog(ctx, i); /* one last attempt; the result does not matter */
            close_socket(s);
        }
        drop_backlog(ctx, s);
        free(s->recv_buffer);
        free(s->host);
        s->recv_buffer = NULL;
        s->host = NULL;
    }
    free(ctx->sockets);
    free(ctx->pending);
    ctx->sockets = NULL;
    ctx->pending = NULL;
    ctx->count = 0;
    return 0;
}

int tv_mgmt_drexmgr_io_init(tv_mgmt_context* ctx, size_t size) {
    if (!ctx || size == 0) {
        tv_log_err("Internal error initializing for drexmgr_io");
        return -1;
    }
    free(ctx->raw_buffer);
    ctx->raw_enabled = 1;
    ctx->raw_size = size;
    ctx->raw_filled = 0;
    ctx->raw_buffer = malloc(size);
    if (!ctx->raw_buffer) {
        tv_log_err("Unable to allocate management raw data buffer");
        return -1;
    }
    return 0;
}

void tv_mgmt_drexmgr_io_free(tv_mgmt_context* ctx) {
    if (!ctx) return;
    free(ctx->raw_buffer);
    ctx->raw_buffer = NULL;
}

void tv_mgmt_set_flush_period_ms(tv_mgmt_context* ctx, int ms) {
    if (ctx) ctx->flush_period_ms = ms > 0 ? ms : 0;
}

/* ---- reading ------------------------------------------------------------ */

/* Index just past the end of a complete message in buf[0, len) whose end lies
 * at or after from and whose length fits room: the first such end (first) or
 * the last one; 0 when none. */
static size_t find_end(const char* buf, size_t len, size_t from, size_t room, int first) {
    size_t found = 0;
    for (size_t e = from; e < len && e + 1 <= room; ++e) {
        if (buf[e] != '\n' || e == 0) continue;
        int end = buf[e - 1] == '\n' || (e >= 2 && buf[e - 1] == '\r' && buf[e - 2] == '\n');
        if (!end) continue;
        found = e + 1;
        if (first) break;
    }
    return found;
}

int tv_mgmt_read(tv_mgmt_context* ctx, char* out, size_t room) {
    if (!ctx || !ctx->sockets || !out) return -1;
    if (ctx->read_failure_pending) {
        ctx->read_failure_pending = 0;
        return -1;
    }
    size_t total = 0;
    int failed = 0;
    char t[128];
    for (int i = 0; i < ctx->count && !failed; ++i) {
        tv_mgmt_socket* s = &ctx->sockets[i];
        if (s->closed || s->fd < 0) continue;
        if (!s->recv_buffer) {
            s->recv_buffer = malloc(RECV_BUFFER_SIZE);
            if (!s->recv_buffer) {
                set_error(ctx, TV_ENOMEM, "Cannot allocate memory for management, %s",
                          err_text(TV_ENOMEM, t, sizeof t));
                failed = 1;
                break;
            }
        }
        size_t old_len = s->recv_len;
        size_t want = TV_MGMT_MAX_MESSAGE - s->recv_len;
        if (want > 0) {
            ssize_t n = recv(s->fd, s->recv_buffer + s->recv_len, want, MSG_DONTWAIT);
            if (n < 0) {
                int e = errno;
                if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == EINPROGRESS) {
                    if (!ctx->raw_enabled) continue;
                } else {
                    int code = (int)tv_err_from_errno(e);
                    if (s->optional) {
                        close_socket(s);
                        continue;
                    }
                    set_error(ctx, code, "Cannot read from management socket %s:%d, %s", s->host, s->port,
                              err_text(code, t, sizeof t));
                    failed = 1;
                    break;
                }
            } else if (n == 0) {
                if (!ctx->raw_enabled) {
                    s->closed = 1;
                    if (s->optional) continue;
                    set_error(ctx, CONNECTION_RESET, "Mandatory management socket %s:%d, %s", s->host, s->port,
                              err_text(CONNECTION_RESET, t, sizeof t));
                    failed = 1;
                    break;
                }
            } else {
                s->recv_len += (size_t)n;
            }
        }
        size_t left = room - total;
        /* Without raw mode every complete message that fits leaves at once; a
         * message end may straddle the old and new bytes. */
        size_t from = ctx->raw_enabled ? 0 : (old_len >= 2 ? old_len - 2 : 0);
        size_t end = find_end(s->recv_buffer, s->recv_len, from, left, ctx->raw_enabled);
        if (end > 0) {
            memcpy(out + total, s->recv_buffer, end);
            memmove(s->recv_buffer, s->recv_buffer + end, s->recv_len - end);
            s->recv_len -= end;
            total += end;
            ctx->raw_socket = i;
        } else if (s->recv_len >= TV_MGMT_MAX_MESSAGE && total == 0) {
            set_error(ctx, TV_EINVAL, "Corrupt input from management socket %s:%d, %s", s->host, s->port,
                      err_text(TV_EINVAL, t, sizeof t));
            failed = 1;
            break;
        }
    }
    recompute_pending(ctx);
    if (failed) {
        /* Messages already copied in this call are handed over; the failure
         * waits for the next call instead of losing them. */
        if (total > 0) {
            ctx->read_failure_pending = 1;
            return (int)total;
        }
        return -1;
    }
    return (int)total;
}

int tv_mgmt_read_raw(tv_mgmt_context* ctx, size_t len, char** payload) {
    if (!ctx || !payload || !ctx->raw_enabled || ctx->raw_socket < 0 || ctx->raw_socket >= ctx->count ||
        len <= ctx->raw_filled) {
        tv_log_err("Internal error reading from management");
        return -1;
    }
    if (!ctx->raw_buffer || ctx->raw_size == 0) {
        tv_log_err("Internal error, raw data buffer not initialized");
        return -1;
    }
    if (len > ctx->raw_size) {
        tv_log_err("Write exceeds configured size");
        return -1;
    }
    tv_mgmt_socket* s = &ctx->sockets[ctx->raw_socket];
    size_t need = len - ctx->raw_filled;
    size_t take = s->recv_len < need ? s->recv_len : need;
    if (take > 0) {
        memcpy(ctx->raw_buffer + ctx->raw_filled, s->recv_buffer, take);
        memmove(s->recv_buffer, s->recv_buffer + take, s->recv_len - take);
        s->recv_len -= take;
        ctx->raw_filled += take;
        need -= take;
    }
    if (need > 0 && s->fd >= 0) {
        ssize_t n = recv(s->fd, ctx->raw_buffer + ctx->raw_filled, need, MSG_DONTWAIT);
        if (n < 0) {
            int e = errno;
            if (e != EAGAIN && e != EWOULDBLOCK && e != EINTR) {
                char t[128];
                int code = (int)tv_err_from_errno(e);
                set_error(ctx, code, "Cannot read from management socket %s:%d, %s", s->host, s->port,
                          err_text(code, t, sizeof t));
                return -1;
            }
        } else {
            ctx->raw_filled += (size_t)n;
        }
    }
    if (ctx->raw_filled < len) return 0;
    ctx->raw_filled = 0;
    *payload = ctx->raw_buffer;
    return 1;
}

int tv_mgmt_readable(tv_mgmt_context* ctx, tv_fdset* set) {
    int highest = 0;
    if (!ctx || !set) return 0;
    for (int i = 0; i < ctx->count; ++i) {
        tv_mgmt_socket* s = &ctx->sockets[i];
        if (s->fd < 0 || s->closed) continue;
        tv_sock sock = {s->fd};
        TV_IGNORE_RESULT(tv_fdset_add(sock, set), "fails only for a null set, never passed here");
        if (s->fd > highest) highest = s->fd;
    }
    return highest;
}

int tv_mgmt_writable(tv_mgmt_context* ctx, tv_fdset* set) {
    int highest = 0;
    if (!ctx || !set) return 0;
    for (int i = 0; i < ctx->count; ++i) {
        tv_mgmt_socket* s = &ctx->sockets[i];
        if (s->fd < 0 || !s->backlog_head) continue;
        tv_sock sock = {s->fd};
        TV_IGNORE_RESULT(tv_fdset_add(sock, set), "fails only for a null set, never passed here");
        if (s->fd > highest) highest = s->fd;
    }
    return highest;
}

/* ---- writing ------------------------------------------------------------ */

int tv_mgmt_write_filter(tv_mgmt_context* ctx, const char* data, size_t len, int filter) {
    if (!ctx || !ctx->sockets || (!data && len)) return -1;
    for (int i = 0; i < ctx->count; ++i)
        if (ctx->sockets[i].backlog_head && ctx->sockets[i].fd >= 0 && send_backlog(ctx, i) != 0) return -1;

    size_t taken[TV_MGMT_MAX_SOCKETS];
    int queue[TV_MGMT_MAX_SOCKETS];
    int queued = 0;
    char t[128];
    for (int i = 0; i < ctx->count; ++i) {
        tv_mgmt_socket* s = &ctx->sockets[i];
        queue[i] = 0;
        if (s->backlog_head) {
            /* Reaches the new bytes through the chain, after what it owes. */
            queue[i] = 1;
            taken[i] = 0;
            queued++;
            continue;
        }
        if (filter && !s->filtered) continue;
        if (s->fd < 0 || s->closed) {
            if (s->optional) continue;
            tv_log_err("Mgmt tried to write to closed socket.");
            recompute_pending(ctx);
            return -1;
        }
        int code = 0;
        long n = send_some(s->fd, data, len, &code);
        if (n < 0) {
            if (s->optional) {
                tv_log_err("Could not write to optional management socket (err=%d)", code);
                close_socket(s);
                continue;
            }
            set_error(ctx, code, "Cannot write to management socket %s:%d, %s", s->host, s->port,
                      err_text(code, t, sizeof t));
            recompute_pending(ctx);
            return -1;
        }
        if ((size_t)n < len) {
            queue[i] = 2;
            taken[i] = (size_t)n;
            queued++;
        }
    }
    if (queued == 0) {
        recompute_pending(ctx);
        return 0;
    }
    tv_mgmt_block* start = NULL;
    size_t start_off = 0;
    if (append_backlog(ctx, data, len, &start, &start_off) != 0) {
        int code = (int)tv_err_last();
        set_error(ctx, code, "Cannot allocate memory for management socket, %s", err_text(code, t, sizeof t));
        tv_log_err("Cannot malloc storage to queue management messages");
        if (start) release_block(ctx, start);
        recompute_pending(ctx);
        return -1;
    }
    for (int i = 0; i < ctx->count; ++i) {
        if (queue[i] != 2) continue;
        /* Point at the first byte this socket did not take. */
        tv_mgmt_block* b = start;
        size_t off = start_off + taken[i];
        while (off >= b->used && b->next) {
            off -= b->used;
            b = b->next;
        }
        b->refs++;
        ctx->sockets[i].backlog_head = b;
        ctx->sockets[i].backlog_offset = off;
    }
    release_block(ctx, start); /* the writer's reference */
    recompute_pending(ctx);
    return queued;
}

int tv_mgmt_write(tv_mgmt_context* ctx, const char* data, size_t len) {
    return tv_mgmt_write_filter(ctx, data, len, 0);
}

int tv_mgmt_do_backlog(tv_mgmt_context* ctx, tv_fdset* set) {
    if (!ctx || !ctx->sockets) return -1;
    int left = 0;
    for (int i = 0; i < ctx->count; ++i) {
        tv_mgmt_socket* s = &ctx->sockets[i];
        if (s->fd < 0 || !s->backlog_head) continue;
        tv_sock sock = {s->fd};
        if (set && !tv_fdset_isset(sock, set)) {
            left++;
            continue;
        }
        if (send_backlog(ctx, i) != 0) {
            recompute_pending(ctx);
            return -1;
        }
        if (s->backlog_head) left++;
    }
    recompute_pending(ctx);
    return left;
}

int tv_mgmt_backlog_status(const tv_mgmt_context* ctx, char* buf, size_t size) {
    if (!ctx || !buf || size == 0) return TV_EINVAL;
    int n = snprintf(buf, size, "mgmt backlog i/s/n =");
    if (n < 0 || (size_t)n >= size) return TV_EBUFFER;
    size_t len = (size_t)n;
    for (int i = 0; i < ctx->count; ++i) {
        char piece[64];
        int p = snprintf(piece, sizeof piece, " %d/%d/%lld", i, ctx->sockets[i].fd,
                         (long long)(ctx->pending ? ctx->pending[i] : 0));
        if (len + (size_t)p >= size) return TV_EBUFFER; /* the text stays whole up to here */
        memcpy(buf + len, piece, (size_t)p + 1);
        len += (size_t)p;
    }
    return 0;
}

int tv_mgmt_flush(tv_mgmt_context* ctx) {
    if (!ctx || !ctx->sockets) return -1;
    int period = ctx->flush_period_ms > 0 ? ctx->flush_period_ms : TV_MGMT_FLUSH_PERIOD_MS;
    int quiet = 0;
    int rc = 0;
    for (;;) {
        char status[STATUS_TEXT];
        tv_mgmt_backlog_status(ctx, status, sizeof status);
        if (tv_log_get_level() >= 1) tv_log_dbg("tv_mgmt_flush: %s", status);
        tv_fdset ws;
        TV_IGNORE_RESULT(tv_fdset_clear(&ws), "fails only for a null set, never passed here");
        if (tv_mgmt_writable(ctx, &ws) == 0 && ws.last < 0) {
            if (tv_log_get_level() >= 1) tv_log_dbg("tv_mgmt_flush: No sockets to flush");
            return 0;
        }
        tv_timeval timeout = {period / 1000, (period % 1000) * 1000};
        int ready = 0;
        tv_err_t wait = tv_select(NULL, &ws, NULL, &timeout, &ready);
        if (wait != TV_OK) {
            tv_log_err("tv_mgmt_flush: select error %d", (int)wait);
            rc = -(int)wait;
            break;
        }
        if (ready > 0) {
            int left = tv_mgmt_do_backlog(ctx, &ws);
            if (left < 0) {
                tv_log_err("tv_mgmt_flush: backlog error %d", left);
                rc = -1;
                break;
            }
            if (left == 0) {
                rc = 0;
                break;
            }
            quiet = 0;
            continue;
        }
        quiet++;
        tv_log_msg("WARNING: could not write to management sockets for %d sec(s)", quiet * period / 1000);
        if (quiet >= TV_MGMT_FLUSH_QUIET_PERIODS) {
            tv_log_msg("Giving up on management backlog after %d attempts", quiet);
            rc = 0;
            break;
        }
    }
    tv_log_msg("Flushed management stream: num_sockets=%d, rc=%d", ctx->count, rc);
    return rc;
}
