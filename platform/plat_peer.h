/* Peer resolver for loopback listeners: tells whether the process at the
 * other end of an accepted loopback TCP connection runs for this process's
 * user (and, where the system keeps one, in the same login session).
 *
 * The connection's client end is looked up by its exact address pair,
 * both addresses and both ports: the kernel is asked for that one socket
 * over a socket-diagnostics netlink socket (NETLINK_SOCK_DIAG), or, where
 * that cannot be asked, the procfs TCP tables ("net/tcp", "net/tcp6") are
 * read. Either gives the owning uid and the socket inode, and the process
 * holding that inode gives the login session. A socket that is not found
 * is never taken as the same user's.
 *
 * Thread rule: any thread may call plat_peer_check; installing a resolver is
 * meant for test set-up and is not synchronised with checks in flight beyond
 * the atomic swap of the pointer. */
#ifndef PLAT_PEER_H
#define PLAT_PEER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PLAT_PEER_SAME = 0,   /* same user and, where readable, same login session */
    PLAT_PEER_OTHER = 1,  /* another user or another login session */
    PLAT_PEER_UNKNOWN = 2 /* the owner, or our own identity, cannot be determined */
};

/* fd: a connected loopback TCP socket (the server's end). */
int plat_peer_check(int fd);

/* verdicts[i] for fds[i], as plat_peer_check would give each: the processes
 * holding the client ends are looked for in one pass for all of them, so a
 * burst of connections costs about what one does. */
void plat_peer_check_all(const int* fds, int* verdicts, size_t count);

/* The same for connections whose two ends the caller has already read (as
 * getsockname and getpeername give them, or as its socket layer kept them
 * from there): own[i] and peer[i] are those of fds[i], and they are not
 * asked of the socket again. An end whose family is AF_UNSPEC is asked all
 * the same. They must be the ends of that very socket: they name the
 * connection whose client end the kernel is asked about. servers lists the
 * caller's other descriptors that are server ends of its connections
 * (server_count of them; NULL and 0 for none): like the accepted ends, they
 * hold no client end and are looked at last, a hint of order only. */
struct sockaddr_storage;
void plat_peer_check_all_ends(const int* fds, const struct sockaddr_storage* own, const struct sockaddr_storage* peer,
                              int* verdicts, size_t count, const int* servers, size_t server_count);

/* Installs a replacement resolver (for tests); NULL restores the real one. */
void plat_peer_set_resolver(int (*fn)(int fd));

/* The real resolver reading the tables under proc_root instead of "/proc"
 * (for tests that lay out their own tables), for one connection or several. */
int plat_peer_check_in(int fd, const char* proc_root);
void plat_peer_check_all_in(const int* fds, int* verdicts, size_t count, const char* proc_root);

#ifdef __cplusplus
}
#endif

#endif
