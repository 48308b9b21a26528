/* Peer resolver over procfs: the client end of a loopback connection is the
 * TCP table row whose local pair is our peer and whose remote pair is our
 * own end. */
#define _GNU_SOURCE
#include "plat_peer.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

/* One end of a connection, IPv4 written as its v4-mapped IPv6 form so rows
 * of both tables compare alike. */
typedef struct {
    unsigned char addr[16];
    unsigned port;
} peer_end;

enum { PEER_PATH_MAX = 512, PEER_LINE_MAX = 512 };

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

static int process_holds(const char* proc_root, const char* pid, const char* target) {
    char path[PEER_PATH_MAX];
    snprintf(path, sizeof path, "%s/%s/fd", proc_root, pid);
    DIR* d = opendir(path);
    if (!d) return 0;
    int held = 0;
    struct dirent* e;
    while (!held && (e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue;
        char link[PEER_PATH_MAX + 256], dest[64]; /* room for the folder and any entry name */
        snprintf(link, sizeof link, "%s/%s", path, e->d_name);
        ssize_t n = readlink(link, dest, sizeof dest - 1);
        if (n <= 0) continue;
        dest[n] = '\0';
        held = strcmp(dest, target) == 0;
    }
    closedir(d);
    return held;
}

/* The session of the process holding the socket inode; -1 when no readable
 * process holds it (another user's processes cannot be looked into). */
static long long owner_session(const char* proc_root, unsigned long inode) {
    char target[64];
    snprintf(target, sizeof target, "socket:[%lu]", inode);
    if (process_holds(proc_root, "self", target)) return read_session(proc_root, "self");
    DIR* d = opendir(proc_root);
    if (!d) return -1;
    long long session = -1;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        if (!isdigit((unsigned char)e->d_name[0])) continue;
        if (process_holds(proc_root, e->d_name, target)) {
            session = read_session(proc_root, e->d_name);
            break;
        }
    }
    closedir(d);
    return session;
}

int plat_peer_check_in(int fd, const char* proc_root) {
    struct sockaddr_storage mine, theirs;
    socklen_t mine_len = sizeof mine, theirs_len = sizeof theirs;
    if (getsockname(fd, (struct sockaddr*)&mine, &mine_len) != 0) return PLAT_PEER_UNKNOWN;
    if (getpeername(fd, (struct sockaddr*)&theirs, &theirs_len) != 0) return PLAT_PEER_UNKNOWN;
    peer_end server, client;
    if (end_from_sockaddr(&mine, &server) != 0 || end_from_sockaddr(&theirs, &client) != 0) return PLAT_PEER_UNKNOWN;

    /* A v4 client of a dual-stack listener is in net/tcp, a v6 one (or a
     * v4-mapped v6 socket) in net/tcp6: look in both. */
    char path[PEER_PATH_MAX];
    unsigned long uid = 0, inode = 0;
    snprintf(path, sizeof path, "%s/net/tcp", proc_root);
    int found = find_row(path, 0, &client, &server, &uid, &inode);
    if (found != 1) {
        snprintf(path, sizeof path, "%s/net/tcp6", proc_root);
        found = find_row(path, 1, &client, &server, &uid, &inode);
    }
    if (found != 1) return PLAT_PEER_UNKNOWN;
    if (uid != (unsigned long)geteuid()) return PLAT_PEER_OTHER;

    /* Login sessions only where both can be read; the uid decided the rest. */
    long long own = read_session(proc_root, "self");
    if (own < 0 || inode == 0) return PLAT_PEER_SAME;
    long long theirs_session = owner_session(proc_root, inode);
    if (theirs_session < 0) return PLAT_PEER_SAME;
    return theirs_session == own ? PLAT_PEER_SAME : PLAT_PEER_OTHER;
}

static int real_check(int fd) { return plat_peer_check_in(fd, "/proc"); }

int plat_peer_check(int fd) {
    int (*fn)(int) = atomic_load(&g_resolver);
    return fn ? fn(fd) : real_check(fd);
}

void plat_peer_set_resolver(int (*fn)(int fd)) { atomic_store(&g_resolver, fn); }
