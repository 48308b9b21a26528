/* Peer resolver: the client end of a loopback connection is the TCP socket
 * whose local pair is our peer and whose remote pair is our own end. The
 * kernel is asked for exactly that socket over a socket-diagnostics netlink
 * socket; where that cannot be asked, the procfs TCP tables are read. */
#define _GNU_SOURCE
#include "plat_peer.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* One end of a connection, IPv4 written as its v4-mapped IPv6 form so rows
 * of both tables compare alike. */
typedef struct {
    unsigned char addr[16];
    unsigned port;
} peer_end;

enum {
    PEER_PATH_MAX = 512,
    PEER_LINE_MAX = 512,
    PEER_DIAG_BUFFER = 8192, /* one answer message with room for its attributes */
    PEER_DIAG_ANSWER = 512,  /* room for one answer in an exchange of several (the socket and its few attributes) */
    PEER_DIAG_TIMEOUT_S = 2, /* the kernel answers at once; a bound all the same */
    PEER_BATCH_MAX = 64,     /* connections decided in one pass over the processes */
    PEER_SERVER_FDS = 4096,  /* server ends known below this number are looked at last */
    PEER_NEAR_REACH = 3      /* misses allowed near the accepted ends beyond the ends looked for */
};

/* The client end's socket: its inode, and the device of the socket file
 * system when known (0: look this process's descriptors up as links). */
typedef struct {
    unsigned long inode;
    dev_t dev;
} peer_socket;

static const char kProcRoot[] = "/proc";
enum { PEER_SESSION_UNREAD = -2 }; /* read_session gives -1 or a session id */

static _Atomic(int (*)(int)) g_resolver; /* null: the real resolver */

static void map_v4(peer_end* end, const void* v4) {
    memset(end->addr, 0, 10);
    end->addr[10] = 0xff;
    end->addr[11] = 0xff;
    memcpy(end->addr + 12, v4, 4);
}

static int end_from_sockaddr(const struct sockaddr_storage* ss, peer_end* end) {
    if (ss->ss_family == AF_INET) {
        const struct sockaddr_in* in = (const struct sockaddr_in*)ss;
        map_v4(end, &in->sin_addr);
        end->port = ntohs(in->sin_port);
        return 0;
    }
    if (ss->ss_family == AF_INET6) {
        const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)ss;
        memcpy(end->addr, &in6->sin6_addr, 16);
        end->port = ntohs(in6->sin6_port);
        return 0;
    }
    return -1;
}

/* The kernel prints each 32-bit word of an address as it lies in memory,
 * so parsing a word and copying it back gives the address bytes again. */
static int parse_word(const char* hex, unsigned char* out) {
    char buf[9];
    memcpy(buf, hex, 8);
    buf[8] = '\0';
    for (int i = 0; i < 8; ++i)
        if (!isxdigit((unsigned char)buf[i])) return -1;
    uint32_t word = (uint32_t)strtoul(buf, NULL, 16);
    memcpy(out, &word, 4);
    return 0;
}

/* "0100007F:1F90" (net/tcp) or 32 hex digits and a port (net/tcp6). */
static int parse_end(const char* text, int v6, peer_end* end) {
    const size_t digits = v6 ? 32 : 8;
    if (strlen(text) < digits + 2 || text[digits] != ':') return -1;
    if (v6) {
        for (int w = 0; w < 4; ++w)
            if (parse_word(text + 8 * w, end->addr + 4 * w) != 0) return -1;
    } else {
        unsigned char v4[4];
        if (parse_word(text, v4) != 0) return -1;
        map_v4(end, v4);
    }
    char* stop = NULL;
    unsigned long port = strtoul(text + digits + 1, &stop, 16);
    if (stop == text + digits + 1 || port > 0xffff) return -1;
    end->port = (unsigned)port;
    return 0;
}

static int same_end(const peer_end* a, const peer_end* b) {
    return a->port == b->port && memcmp(a->addr, b->addr, 16) == 0;
}

/* Finds the row of the client end in one table: 1 found, 0 not there, -1
 * table unreadable. */
static int find_row(const char* path, int v6, const peer_end* client, const peer_end* server, unsigned long* uid,
                    unsigned long* inode) {
    FILE* f = fopen(path, "re");
    if (!f) return -1;
    char line[PEER_LINE_MAX];
    int found = 0;
    if (!fgets(line, sizeof line, f)) { /* the title line */
        fclose(f);
        return -1;
    }
    while (!found && fgets(line, sizeof line, f)) {
        char local[64], remote[64];
        unsigned long row_uid = 0, row_inode = 0;
        /* sl local remote st tx:rx tr:when retrnsmt uid timeout inode */
        if (sscanf(line, " %*[^:]: %63s %63s %*s %*s %*s %*s %lu %*s %lu", local, remote, &row_uid, &row_inode) != 4)
            continue;
        peer_end l, r;
        if (parse_end(local, v6, &l) != 0 || parse_end(remote, v6, &r) != 0) continue;
        if (same_end(&l, client) && same_end(&r, server)) {
            *uid = row_uid;
            *inode = row_inode;
            found = 1;
        }
    }
    fclose(f);
    return found;
}

/* The login session id of a process (procfs "sessionid"); -1 when unreadable. */
static long long read_session(const char* proc_root, const char* pid) {
    char path[PEER_PATH_MAX];
    snprintf(path, sizeof path, "%s/%s/sessionid", proc_root, pid);
    FILE* f = fopen(path, "re");
    if (!f) return -1;
    unsigned long long id = 0;
    int ok = fscanf(f, "%llu", &id) == 1;
    fclose(f);
    return ok ? (long long)id : -1;
}

/* One connection whose holder is looked for: the client end's socket, and
 * once a process holding it is found, that process's login session. */
typedef struct {
    int resolved; /* the client end was found: uid and sock hold its owner and socket */
    int near;     /* the server's end of the connection, -1 when none */
    unsigned long uid;
    peer_socket sock;
    int found;         /* a process holding the socket was found, or none is looked for */
    int hit;           /* found by the scan under way (its holder's session is read next) */
    long long session; /* the holder's login session, -1 when unreadable */
} peer_probe;

/* Marks the probes not yet found whose socket a descriptor link names, or
 * (mark_stat) a descriptor stat'ed through its link is; the number marked. */
static size_t mark_link(const char* link, peer_probe* probes, size_t count) {
    static const char kSocketLink[] = "socket:[";
    if (strncmp(link, kSocketLink, sizeof kSocketLink - 1) != 0) return 0;
    char* stop = NULL;
    const unsigned long inode = strtoul(link + sizeof kSocketLink - 1, &stop, 10);
    if (stop == link + sizeof kSocketLink - 1 || strcmp(stop, "]") != 0) return 0;
    size_t marked = 0;
    for (size_t i = 0; i < count; ++i) {
        if (probes[i].found || probes[i].hit || probes[i].sock.inode != inode) continue;
        probes[i].hit = 1;
        ++marked;
    }
    return marked;
}

static size_t mark_stat(const struct stat* st, peer_probe* probes, size_t count) {
    if (!S_ISSOCK(st->st_mode)) return 0;
    size_t marked = 0;
    for (size_t i = 0; i < count; ++i) {
        if (probes[i].found || probes[i].hit || probes[i].sock.dev != st->st_dev || probes[i].sock.inode != st->st_ino)
            continue;
        probes[i].hit = 1;
        ++marked;
    }
    return marked;
}

/* Marks the probes whose socket the process holds, reading each descriptor
 * link relative to the open folder (a whole path per entry would walk
 * procfs from its root again for every descriptor); stops once `left` are
 * marked. The number marked. */
static size_t process_holds(const char* proc_root, const char* pid, peer_probe* probes, size_t count, size_t left) {
    char path[PEER_PATH_MAX];
    snprintf(path, sizeof path, "%s/%s/fd", proc_root, pid);
    DIR* d = opendir(path);
    if (!d) return 0;
    const int dir = dirfd(d);
    size_t marked = 0;
    struct dirent* e;
    while (marked < left && (e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue;
        char dest[64];
        ssize_t n = readlinkat(dir, e->d_name, dest, sizeof dest - 1);
        /* Every descriptor of a process passes the same access check: one
         * refused means the rest are too, however many it holds. */
        if (n < 0 && (errno == EACCES || errno == EPERM)) break;
        if (n <= 0) continue;
        dest[n] = '\0';
        marked += mark_link(dest, probes, count);
    }
    closedir(d);
    return marked;
}

/* Sets of descriptor numbers below PEER_SERVER_FDS, a bit each; numbers
 * above are never in one. */
static int fd_in(const unsigned char* set, int fd) {
    return set && fd >= 0 && fd < PEER_SERVER_FDS && (set[fd / 8] & (1u << (fd % 8)));
}

static void fd_add(unsigned char* set, int fd) {
    if (fd >= 0 && fd < PEER_SERVER_FDS) set[fd / 8] |= (unsigned char)(1u << (fd % 8));
}

/* A descriptor of this process, keyed by how soon it is looked at. */
typedef struct {
    unsigned long key;
    int fd;
} peer_candidate;

static int by_key(const void* a, const void* b) {
    const unsigned long ka = ((const peer_candidate*)a)->key, kb = ((const peer_candidate*)b)->key;
    return ka < kb ? -1 : ka > kb;
}

/* How soon a descriptor is looked at: a client of this process opened its
 * end just before the server's end was accepted, and both ends got the
 * lowest numbers free, so the numbers nearest an accepted end come first
 * (the lower of two as near). Known server ends come last: each is the
 * server's end of its own connection, so none of them holds a client end,
 * and a burst of accepted ends lies right where the others are looked for
 * first. */
static unsigned long candidate_key(int fd, const peer_probe* probes, size_t count, const unsigned char* servers) {
    if (fd_in(servers, fd)) return ~0ul;
    unsigned long best = ~0ul - 1;
    for (size_t i = 0; i < count; ++i) {
        if (probes[i].found || probes[i].near < 0) continue;
        const long d = (long)fd - probes[i].near;
        const unsigned long key = d < 0 ? (unsigned long)(-d) * 2 : (unsigned long)d * 2 + 1;
        if (key < best) best = key;
    }
    return best;
}

/* Marks the probes not yet found whose socket the descriptor is; the number
 * marked. The descriptor is asked itself: other threads close and open
 * descriptors all the time, so a number may already name another file of
 * theirs when it is looked at, but only the socket file system's device
 * and the client end's inode together make a match, and those name that
 * one socket and nothing else. A match means this process held the socket
 * at that moment, whatever the number named before or after. */
static size_t mark_descriptor(int fd, peer_probe* probes, size_t count) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0; /* no descriptor by that number (closed, or never opened) */
    return mark_stat(&st, probes, count);
}

/* Marks the probes whose socket lies near the accepted ends, without
 * listing the descriptors: a client of this process opens its end just
 * before the server's end is accepted and both get the lowest numbers
 * free, so the client ends of a burst lie side by side, among and beside
 * its accepted ends. Numbers are looked at nearest an accepted end first,
 * skipping known server ends, and a hit is followed the same way while
 * the next number hits too. A few more misses than the ends looked for
 * end the search: what it missed is left to the listing. Every number
 * looked at goes into `tried`. The number marked. */
static size_t near_holds(peer_probe* probes, size_t count, size_t left, const unsigned char* servers,
                         unsigned char* tried) {
    const int reach = (int)left + PEER_NEAR_REACH;
    size_t misses = left + PEER_NEAR_REACH, marked = 0;
    for (int d = 1; d <= reach && misses > 0 && marked < left; ++d)
        for (size_t i = 0; i < count && misses > 0 && marked < left; ++i) {
            if (probes[i].found || probes[i].near < 0) continue;
            for (int step = -1; step <= 1 && misses > 0 && marked < left; step += 2)
                for (int fd = probes[i].near + step * d; fd >= 0 && fd < PEER_SERVER_FDS && marked < left; fd += step) {
                    if (fd_in(servers, fd)) continue;
                    if (fd_in(tried, fd)) break;
                    fd_add(tried, fd);
                    const size_t hits = mark_descriptor(fd, probes, count);
                    marked += hits;
                    if (hits == 0) {
                        --misses;
                        break;
                    }
                }
        }
    return marked;
}

/* Marks the probes whose socket this process holds: first the numbers
 * near the accepted ends, then, for what is still not found, every other
 * descriptor listed in procfs, nearest the accepted ends first. The device
 * of the socket file system tells sockets from files that happen to carry
 * the same inode number. */
static size_t self_holds(peer_probe* probes, size_t count, size_t left, const unsigned char* servers) {
    unsigned char tried[PEER_SERVER_FDS / 8];
    memset(tried, 0, sizeof tried);
    size_t marked = near_holds(probes, count, left, servers, tried);
    if (marked == left) return marked;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return marked;
    const int dir = dirfd(d);
    peer_candidate* candidates = NULL;
    size_t listed = 0, room = 0;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        if (!isdigit((unsigned char)e->d_name[0])) continue;
        const int fd = (int)strtol(e->d_name, NULL, 10);
        if (fd == dir || fd_in(tried, fd)) continue; /* the listing itself, or looked at already */
        if (listed == room) {
            const size_t more = room ? room * 2 : 256;
            peer_candidate* grown = realloc(candidates, more * sizeof *grown);
            if (!grown) break; /* what is listed is still looked at */
            candidates = grown;
            room = more;
        }
        candidates[listed].fd = fd;
        candidates[listed].key = candidate_key(fd, probes, count, servers);
        ++listed;
    }
    closedir(d);
    qsort(candidates, listed, sizeof *candidates, by_key);
    for (size_t i = 0; i < listed && marked < left; ++i) marked += mark_descriptor(candidates[i].fd, probes, count);
    free(candidates);
    return marked;
}

/* Gives the probes marked by the last scan the session, as found. */
static size_t settle_hits(peer_probe* probes, size_t count, long long session) {
    size_t settled = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!probes[i].hit) continue;
        probes[i].hit = 0;
        probes[i].found = 1;
        probes[i].session = session;
        ++settled;
    }
    return settled;
}

static int by_pid(const void* a, const void* b) {
    const long pa = *(const long*)a, pb = *(const long*)b;
    return pa < pb ? -1 : pa > pb;
}

/* The process ids under proc_root in ascending order (heap, *listed of
 * them); NULL when none could be listed. */
static long* list_processes(const char* proc_root, size_t* listed) {
    *listed = 0;
    DIR* d = opendir(proc_root);
    if (!d) return NULL;
    long* pids = NULL;
    size_t room = 0;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        if (!isdigit((unsigned char)e->d_name[0])) continue;
        if (*listed == room) {
            const size_t more = room ? room * 2 : 512;
            long* grown = realloc(pids, more * sizeof *grown);
            if (!grown) break; /* what is listed is still looked into */
            pids = grown;
            room = more;
        }
        pids[(*listed)++] = strtol(e->d_name, NULL, 10);
    }
    closedir(d);
    if (*listed > 0) qsort(pids, *listed, sizeof *pids, by_pid);
    return pids;
}

/* The process that held the last peer found outside this one: callers come
 * back (the extension, a browser), so it is looked into first, before this
 * process and the rest. Only a hint: what it holds is checked each time. */
static _Atomic long g_last_owner;

/* Finds the processes holding the probes' sockets, all in one pass over
 * the processes however many there are, and their login sessions. A probe
 * no readable process holds (another user's processes cannot be looked
 * into) stays not found. The sockets of this process get `own`; with a
 * device known, this process's descriptors are stat'ed, else read as
 * links like any other process's. */
static void find_holders(const char* proc_root, peer_probe* probes, size_t count, long long own,
                         const unsigned char* servers) {
    size_t left = 0;
    for (size_t i = 0; i < count; ++i) left += !probes[i].found;
    if (left == 0) return;
    const long last = atomic_load(&g_last_owner);
    if (last > 0) {
        char pid[32];
        snprintf(pid, sizeof pid, "%ld", last);
        if (process_holds(proc_root, pid, probes, count, left) > 0)
            left -= settle_hits(probes, count, read_session(proc_root, pid));
        if (left == 0) return;
    }
    const int by_device = probes[0].sock.dev != 0;
    if ((by_device ? self_holds(probes, count, left, servers) : process_holds(proc_root, "self", probes, count, left)) >
        0)
        left -= settle_hits(probes, count, own);
    if (left == 0) return;
    /* Newest first: a client usually connects just after it was started
     * (a program this one launched, or its helper), and the oldest
     * processes (the system's own) often hold the most descriptors. */
    size_t listed = 0;
    long* pids = list_processes(proc_root, &listed);
    for (size_t i = listed; left > 0 && i > 0; --i) {
        char pid[32];
        snprintf(pid, sizeof pid, "%ld", pids[i - 1]);
        if (process_holds(proc_root, pid, probes, count, left) == 0) continue;
        left -= settle_hits(probes, count, read_session(proc_root, pid));
        atomic_store(&g_last_owner, pids[i - 1]);
    }
    free(pids);
}

/* Both ends of the accepted connection; -1 when the socket cannot say. */
static int ends_of(int fd, peer_end* server, peer_end* client) {
    struct sockaddr_storage mine, theirs;
    socklen_t mine_len = sizeof mine, theirs_len = sizeof theirs;
    if (getsockname(fd, (struct sockaddr*)&mine, &mine_len) != 0) return -1;
    if (getpeername(fd, (struct sockaddr*)&theirs, &theirs_len) != 0) return -1;
    if (end_from_sockaddr(&mine, server) != 0 || end_from_sockaddr(&theirs, client) != 0) return -1;
    return 0;
}

/* The owner of the client end from the procfs tables: 1 found, else 0. A
 * v4 client of a dual-stack listener is in net/tcp, a v6 one (or a
 * v4-mapped v6 socket) in net/tcp6: look in both. */
static int owner_from_tables(const char* proc_root, const peer_end* client, const peer_end* server, unsigned long* uid,
                             unsigned long* inode) {
    char path[PEER_PATH_MAX];
    snprintf(path, sizeof path, "%s/net/tcp", proc_root);
    if (find_row(path, 0, client, server, uid, inode) == 1) return 1;
    snprintf(path, sizeof path, "%s/net/tcp6", proc_root);
    return find_row(path, 1, client, server, uid, inode) == 1;
}

static _Atomic unsigned g_diag_seq; /* numbers the questions of the kept netlink socket */

static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

/* Both ends IPv4 (as their v4-mapped form): asked as an AF_INET socket first. */
static int is_v4_pair(const peer_end* client, const peer_end* server) {
    return memcmp(client->addr, kMappedPrefix, 12) == 0 && memcmp(server->addr, kMappedPrefix, 12) == 0;
}

/* The question about the one TCP socket of the family whose own pair is
 * the client end and whose other pair is the server end. */
typedef struct {
    struct nlmsghdr head;
    struct inet_diag_req_v2 req;
} diag_question;

static void fill_question(diag_question* q, unsigned seq, int family, const peer_end* client, const peer_end* server) {
    memset(q, 0, sizeof *q);
    q->head.nlmsg_len = sizeof *q;
    q->head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    q->head.nlmsg_flags = NLM_F_REQUEST;
    q->head.nlmsg_seq = seq;
    q->req.sdiag_family = (unsigned char)family;
    q->req.sdiag_protocol = IPPROTO_TCP;
    q->req.idiag_states = ~0u;
    q->req.id.idiag_sport = htons((uint16_t)client->port);
    q->req.id.idiag_dport = htons((uint16_t)server->port);
    q->req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    q->req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (family == AF_INET) {
        memcpy(q->req.id.idiag_src, client->addr + 12, 4);
        memcpy(q->req.id.idiag_dst, server->addr + 12, 4);
    } else {
        memcpy(q->req.id.idiag_src, client->addr, 16);
        memcpy(q->req.id.idiag_dst, server->addr, 16);
    }
}

/* Reads the answer (got bytes) to question seq: 1 found (owner and inode
 * set), 0 no such socket, -1 no answer to trust. */
static int read_answer(const void* answer, ssize_t got, unsigned seq, const peer_end* client, const peer_end* server,
                       unsigned long* uid, unsigned long* inode) {
    for (const struct nlmsghdr* h = answer; NLMSG_OK(h, (size_t)got); h = NLMSG_NEXT(h, got)) {
        /* An answer to another question: the socket cannot be trusted. */
        if (h->nlmsg_seq != seq) return -1;
        if (h->nlmsg_type == NLMSG_ERROR) {
            const struct nlmsgerr* e = (const struct nlmsgerr*)NLMSG_DATA(h);
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof *e)) return -1;
            return e->error == -ENOENT ? 0 : -1;
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(struct inet_diag_msg))) continue;
        const struct inet_diag_msg* m = (const struct inet_diag_msg*)NLMSG_DATA(h);
        /* The kernel answers for the pair asked; checked again all the same. */
        if (ntohs(m->id.idiag_sport) != client->port || ntohs(m->id.idiag_dport) != server->port) return 0;
        *uid = m->idiag_uid;
        *inode = m->idiag_inode;
        return 1;
    }
    return -1;
}

static int send_questions(int nl, const diag_question* q, size_t n) {
    struct sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = sendto(nl, q, n * sizeof *q, 0, (struct sockaddr*)&kernel, sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    return sent == (ssize_t)(n * sizeof *q) ? 0 : -1;
}

/* Asks the kernel for the client end's socket in the family: 1 found
 * (owner and inode set), 0 no such socket, -1 the question could not be
 * asked. */
static int ask_sock_diag(int nl, int family, const peer_end* client, const peer_end* server, unsigned long* uid,
                         unsigned long* inode) {
    diag_question q;
    fill_question(&q, atomic_fetch_add(&g_diag_seq, 1) + 1, family, client, server);
    if (send_questions(nl, &q, 1) != 0) return -1;
    /* The answer: one socket message, or an error message (ENOENT: none). */
    long buf[PEER_DIAG_BUFFER / sizeof(long)];
    ssize_t got;
    do {
        got = recv(nl, buf, sizeof buf, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    return read_answer(buf, got, q.head.nlmsg_seq, client, server, uid, inode);
}

/* One netlink socket is kept between checks: making, bounding and closing
 * one per check cost three system calls. A check takes it (another check
 * running meanwhile makes its own) and gives it back only after a whole
 * exchange, so a late answer to an abandoned question never meets the next
 * one; the sequence number checks that all the same. */
static _Atomic int g_diag_socket = -1;

static int take_diag_socket(void) {
    int nl = atomic_exchange(&g_diag_socket, -1);
    if (nl >= 0) return nl;
    nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return -1;
    const struct timeval bound = {PEER_DIAG_TIMEOUT_S, 0};
    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return nl;
}

static void give_back_diag_socket(int nl, int whole_exchange) {
    int none = -1;
    if (!whole_exchange || !atomic_compare_exchange_strong(&g_diag_socket, &none, nl)) close(nl);
}

/* The owner of the client end from the kernel's socket diagnostics: 1
 * found, 0 not there, -1 the kernel could not be asked. A v4 client (or
 * one a dual-stack listener sees v4-mapped) is an AF_INET socket. */
static int owner_from_sock_diag(const peer_end* client, const peer_end* server, unsigned long* uid,
                                unsigned long* inode) {
    const int nl = take_diag_socket();
    if (nl < 0) return -1;
    const int v4 = is_v4_pair(client, server);
    int found = ask_sock_diag(nl, v4 ? AF_INET : AF_INET6, client, server, uid, inode);
    /* A v6 socket may hold a v4-mapped pair itself. */
    if (found == 0 && v4) found = ask_sock_diag(nl, AF_INET6, client, server, uid, inode);
    give_back_diag_socket(nl, found >= 0);
    return found;
}

/* owner_from_sock_diag for several connections: all questions leave in
 * one message and their answers come back in one call, where one each
 * cost a send and a receive. found[i] as owner_from_sock_diag gives it; a
 * pair the exchange did not settle stays -1, and so does every pair when
 * an answer is missing, cut or to another question. */
static void owners_from_sock_diag(const peer_end* clients, const peer_end* servers, size_t n, unsigned long* uids,
                                  unsigned long* inodes, int* found) {
    for (size_t i = 0; i < n; ++i) found[i] = -1;
    if (n == 0 || n > PEER_BATCH_MAX) return;
    const int nl = take_diag_socket();
    if (nl < 0) return;
    diag_question questions[PEER_BATCH_MAX];
    const unsigned first = atomic_fetch_add(&g_diag_seq, (unsigned)n) + 1;
    for (size_t i = 0; i < n; ++i)
        fill_question(&questions[i], first + (unsigned)i, is_v4_pair(&clients[i], &servers[i]) ? AF_INET : AF_INET6,
                      &clients[i], &servers[i]);
    int whole = send_questions(nl, questions, n) == 0;
    /* The kernel answers each question as it reads it, so all answers wait
     * once the send is back: the first is waited for (within the socket's
     * bound), the rest taken as they are. Their room is on the stack: a
     * block this size from the heap would have the allocator tidy all its
     * freed small blocks first, every time. */
    long room[PEER_BATCH_MAX * PEER_DIAG_ANSWER / sizeof(long)];
    char* space = (char*)room;
    size_t answered = 0;
    while (whole && answered < n) {
        struct mmsghdr msgs[PEER_BATCH_MAX];
        struct iovec iov[PEER_BATCH_MAX];
        const size_t want = n - answered;
        memset(msgs, 0, want * sizeof msgs[0]);
        for (size_t k = 0; k < want; ++k) {
            iov[k].iov_base = space + (answered + k) * PEER_DIAG_ANSWER;
            iov[k].iov_len = PEER_DIAG_ANSWER;
            msgs[k].msg_hdr.msg_iov = &iov[k];
            msgs[k].msg_hdr.msg_iovlen = 1;
        }
        int got;
        do {
            got = recvmmsg(nl, msgs, (unsigned)want, MSG_WAITFORONE, NULL);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            whole = 0;
            break;
        }
        for (int k = 0; k < got && whole; ++k) {
            const struct nlmsghdr* h = (const struct nlmsghdr*)iov[k].iov_base;
            const ssize_t len = (ssize_t)msgs[k].msg_len;
            /* A cut answer, or one to no question of this exchange (or one
             * answered already): the socket cannot be trusted. */
            if ((msgs[k].msg_hdr.msg_flags & MSG_TRUNC) || len < (ssize_t)sizeof *h) {
                whole = 0;
                break;
            }
            const unsigned at = h->nlmsg_seq - first;
            if (at >= n || found[at] != -1) {
                whole = 0;
                break;
            }
            found[at] = read_answer(h, len, h->nlmsg_seq, &clients[at], &servers[at], &uids[at], &inodes[at]);
        }
        answered += (size_t)got;
    }
    if (!whole) {
        for (size_t i = 0; i < n; ++i) found[i] = -1;
        give_back_diag_socket(nl, 0);
        return;
    }
    /* A v6 socket may hold a v4-mapped pair itself. */
    for (size_t i = 0; i < n && whole; ++i)
        if (found[i] == 0 && is_v4_pair(&clients[i], &servers[i])) {
            found[i] = ask_sock_diag(nl, AF_INET6, &clients[i], &servers[i], &uids[i], &inodes[i]);
            whole = found[i] >= 0;
        }
    give_back_diag_socket(nl, whole);
}

/* This process's own login session under the real procfs: it is set when
 * a login starts and kept for the life of the process, so once read it is
 * kept. A failed read (no descriptor free, say) is tried again next time:
 * kept, it would leave every later check to the uid alone. */
static _Atomic long long g_own_session = PEER_SESSION_UNREAD;

static long long own_session(const char* proc_root) {
    if (strcmp(proc_root, kProcRoot) != 0) return read_session(proc_root, "self");
    long long own = atomic_load(&g_own_session);
    if (own == PEER_SESSION_UNREAD) {
        own = read_session(proc_root, "self");
        if (own >= 0) atomic_store(&g_own_session, own);
    }
    return own;
}

/* Same user, then (where both can be read) the same login session; an
 * unresolved connection is UNKNOWN. The holders of all connections that
 * need one are looked for together. */
static void decide(const char* proc_root, peer_probe* probes, int* verdicts, size_t count,
                   const unsigned char* servers) {
    const unsigned long me = (unsigned long)geteuid();
    long long own = PEER_SESSION_UNREAD;
    size_t wanted = 0;
    for (size_t i = 0; i < count; ++i) {
        peer_probe* p = &probes[i];
        p->found = 1; /* not looked for unless wanted below */
        p->hit = 0;
        p->session = -1;
        if (!p->resolved) {
            verdicts[i] = PLAT_PEER_UNKNOWN;
            continue;
        }
        if (p->uid != me) {
            verdicts[i] = PLAT_PEER_OTHER;
            continue;
        }
        /* Login sessions only where both can be read; the uid decided the rest. */
        verdicts[i] = PLAT_PEER_SAME;
        if (p->sock.inode == 0) continue;
        if (own == PEER_SESSION_UNREAD) own = own_session(proc_root);
        if (own < 0) continue;
        p->found = 0;
        ++wanted;
    }
    if (wanted == 0) return;
    find_holders(proc_root, probes, count, own, servers);
    for (size_t i = 0; i < count; ++i)
        if (verdicts[i] == PLAT_PEER_SAME && probes[i].session >= 0 && probes[i].session != own)
            verdicts[i] = PLAT_PEER_OTHER;
}

void plat_peer_check_all_in(const int* fds, int* verdicts, size_t count, const char* proc_root) {
    for (size_t at = 0; at < count; at += PEER_BATCH_MAX) {
        const size_t n = count - at < PEER_BATCH_MAX ? count - at : PEER_BATCH_MAX;
        peer_probe probes[PEER_BATCH_MAX];
        memset(probes, 0, n * sizeof probes[0]); /* laid-out tables: own descriptors are looked up as links */
        for (size_t i = 0; i < n; ++i) {
            peer_end server, client;
            probes[i].near = fds[at + i];
            probes[i].resolved = ends_of(fds[at + i], &server, &client) == 0 &&
                                 owner_from_tables(proc_root, &client, &server, &probes[i].uid, &probes[i].sock.inode);
        }
        decide(proc_root, probes, verdicts + at, n, NULL);
    }
}

int plat_peer_check_in(int fd, const char* proc_root) {
    int verdict = PLAT_PEER_UNKNOWN;
    plat_peer_check_all_in(&fd, &verdict, 1, proc_root);
    return verdict;
}

/* Every socket lies on the one socket file system: its device is read once,
 * from the first socket checked. 0 when it cannot be read. */
static _Atomic dev_t g_socket_dev;

static dev_t socket_device(int fd) {
    dev_t dev = atomic_load(&g_socket_dev);
    if (dev != 0) return dev;
    struct stat own_end;
    if (fstat(fd, &own_end) != 0 || !S_ISSOCK(own_end.st_mode)) return 0;
    atomic_store(&g_socket_dev, own_end.st_dev);
    return own_end.st_dev;
}

/* The owner and socket of each connection's client end (resolved set), or
 * resolved 0 when they cannot be told. Not found is final (fail closed);
 * the tables only stand in where the kernel could not be asked at all. The
 * ends the caller gives are taken as they are; missing ones are asked of
 * the socket. */
static void resolve_all(const int* fds, const struct sockaddr_storage* own, const struct sockaddr_storage* peer,
                        peer_probe* probes, size_t n) {
    peer_end servers[PEER_BATCH_MAX], clients[PEER_BATCH_MAX];
    unsigned long uids[PEER_BATCH_MAX], inodes[PEER_BATCH_MAX];
    int found[PEER_BATCH_MAX];
    size_t at[PEER_BATCH_MAX], asked = 0;
    for (size_t i = 0; i < n; ++i) {
        probes[i].resolved = 0;
        const int given = own && peer && end_from_sockaddr(&own[i], &servers[asked]) == 0 &&
                          end_from_sockaddr(&peer[i], &clients[asked]) == 0;
        if (!given && ends_of(fds[i], &servers[asked], &clients[asked]) != 0) continue;
        probes[i].sock.dev = socket_device(fds[i]);
        uids[asked] = 0;
        inodes[asked] = 0;
        at[asked++] = i;
    }
    if (asked == 1)
        found[0] = owner_from_sock_diag(&clients[0], &servers[0], &uids[0], &inodes[0]);
    else
        owners_from_sock_diag(clients, servers, asked, uids, inodes, found);
    for (size_t k = 0; k < asked; ++k) {
        peer_probe* p = &probes[at[k]];
        /* An exchange that failed as a whole is asked again one by one. */
        if (found[k] < 0 && asked > 1) found[k] = owner_from_sock_diag(&clients[k], &servers[k], &uids[k], &inodes[k]);
        if (found[k] == 0) continue;
        p->uid = uids[k];
        p->sock.inode = inodes[k];
        p->resolved = found[k] > 0 || owner_from_tables(kProcRoot, &clients[k], &servers[k], &p->uid, &p->sock.inode);
    }
}

void plat_peer_check_all_ends(const int* fds, const struct sockaddr_storage* own, const struct sockaddr_storage* peer,
                              int* verdicts, size_t count, const int* servers, size_t server_count) {
    int (*fn)(int) = atomic_load(&g_resolver);
    if (fn) {
        for (size_t i = 0; i < count; ++i) verdicts[i] = fn(fds[i]);
        return;
    }
    /* The accepted ends, and the caller's other server ends: each belongs to
     * a connection of its own, so none holds a client end. */
    unsigned char server_ends[PEER_SERVER_FDS / 8];
    memset(server_ends, 0, sizeof server_ends);
    for (size_t i = 0; i < count; ++i) fd_add(server_ends, fds[i]);
    for (size_t i = 0; i < server_count; ++i) fd_add(server_ends, servers[i]);
    for (size_t at = 0; at < count; at += PEER_BATCH_MAX) {
        const size_t n = count - at < PEER_BATCH_MAX ? count - at : PEER_BATCH_MAX;
        peer_probe probes[PEER_BATCH_MAX];
        memset(probes, 0, n * sizeof probes[0]);
        for (size_t i = 0; i < n; ++i) probes[i].near = fds[at + i];
        resolve_all(fds + at, own ? own + at : NULL, peer ? peer + at : NULL, probes, n);
        decide(kProcRoot, probes, verdicts + at, n, server_ends);
    }
}

void plat_peer_check_all(const int* fds, int* verdicts, size_t count) {
    plat_peer_check_all_ends(fds, NULL, NULL, verdicts, count, NULL, 0);
}

int plat_peer_check(int fd) {
    int verdict = PLAT_PEER_UNKNOWN;
    plat_peer_check_all(&fd, &verdict, 1);
    return verdict;
}

void plat_peer_set_resolver(int (*fn)(int fd)) { atomic_store(&g_resolver, fn); }
