/* Descriptor sets and the wait over them, on poll() so that descriptor
 * numbers are not limited by a fixed-size bitmap. */
#include "tv_fdset.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <string.h>

#include "tv_thread.h"

static int find(const int* list, int n, int fd) {
    for (int i = 0; i < n; i++)
        if (list[i] == fd) return i;
    return -1;
}

static void drop(int* list, int* n, int at) {
    memmove(list + at, list + at + 1, (size_t)(*n - at - 1) * sizeof *list);
    (*n)--;
}

tv_err_t tv_fdset_clear(tv_fdset* set) {
    if (!set) return TV_EINVAL;
    set->last = -1;
    set->ready_last = -1;
    set->nwait = 0;
    return TV_OK;
}

tv_err_t tv_fdset_add(tv_sock sock, tv_fdset* set) {
    if (!set) return TV_EINVAL;
    int n = set->last + 1;
    if (find(set->socks, n, sock.fd) < 0 && n < TV_FDSET_MAX) {
        set->socks[n] = sock.fd;
        set->last = n;
    }
    return tv_fdset_mark(sock, set);
}

tv_err_t tv_fdset_mark(tv_sock sock, tv_fdset* set) {
    if (!set) return TV_EINVAL;
    if (find(set->wait, set->nwait, sock.fd) < 0 && set->nwait < TV_FDSET_MAX) set->wait[set->nwait++] = sock.fd;
    return TV_OK;
}

tv_err_t tv_fdset_remove(tv_sock sock, tv_fdset* set) {
    if (!set) return TV_EINVAL;
    int n = set->last + 1;
    int at = find(set->socks, n, sock.fd);
    if (at >= 0) {
        drop(set->socks, &n, at);
        set->last = n - 1;
    }
    at = find(set->wait, set->nwait, sock.fd);
    if (at >= 0) drop(set->wait, &set->nwait, at);
    return TV_OK;
}

int tv_fdset_isset(tv_sock sock, const tv_fdset* set) { return set && find(set->wait, set->nwait, sock.fd) >= 0; }

/* What counts as ready for each kind of set, as select() reports it. */
static const short kind_events[3] = {POLLIN, POLLOUT, POLLPRI};
static const short kind_ready[3] = {POLLIN | POLLHUP | POLLERR, POLLOUT | POLLHUP | POLLERR, POLLPRI | POLLERR};

static int timeout_ms(const tv_timeval* t) {
    if (!t) return -1;
    if (t->tv_sec < 0 || t->tv_usec < 0) return 0;
    int64_t ms = t->tv_sec * 1000 + (t->tv_usec + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : (int)ms;
}

tv_err_t tv_select(tv_fdset* rs, tv_fdset* ws, tv_fdset* es, const tv_timeval* timeout, int* ready) {
    if (!ready) return TV_EINVAL;
    *ready = 0;
    tv_fdset* sets[3] = {rs, ws, es};
    struct pollfd fds[3 * TV_FDSET_MAX];
    int nfds = 0, given = 0;
    for (int k = 0; k < 3; k++) {
        tv_fdset* s = sets[k];
        if (!s || s->last < 0) {
            sets[k] = NULL;
            continue;
        }
        given++;
        s->nwait = s->last + 1;
        memcpy(s->wait, s->socks, (size_t)s->nwait * sizeof *s->wait);
        for (int i = 0; i < s->nwait; i++) {
            int at = -1;
            for (int j = 0; j < nfds; j++)
                if (fds[j].fd == s->wait[i]) at = j;
            if (at < 0) {
                at = nfds++;
                fds[at].fd = s->wait[i];
                fds[at].events = 0;
            }
            fds[at].events |= kind_events[k];
        }
    }
    if (!given) {
        TV_IGNORE_RESULT(tv_sleep_ms((unsigned long)(timeout ? timeout_ms(timeout) : 0)),
                         "an interrupted sleep only shortens the wait");
        return TV_OK;
    }
    int r = poll(fds, (nfds_t)nfds, timeout_ms(timeout));
    if (r < 0) return tv_err_last();
    /* select() refuses a set holding a descriptor that is not open */
    for (int j = 0; j < nfds; j++)
        if (fds[j].revents & POLLNVAL) return TV_EBADF;
    int total = 0;
    for (int k = 0; k < 3; k++) {
        tv_fdset* s = sets[k];
        if (!s) continue;
        int kept = 0;
        for (int i = 0; i < s->nwait && r > 0; i++) {
            for (int j = 0; j < nfds; j++) {
                if (fds[j].fd != s->wait[i]) continue;
                if (fds[j].revents & kind_ready[k]) s->wait[kept++] = s->wait[i];
                break;
            }
        }
        s->nwait = kept;
        s->ready_last = r == 0 ? -1 : kept - 1;
        total += kept;
    }
    *ready = total;
    return TV_OK;
}
