/* Named local sockets of the program (the pub-sub exchange and its
 * clients): a name such as "TAVELA_DRIVE" maps to a socket file of that
 * name in the event pipe's per-user 0700 folder (plat_pipe_folder), the
 * same path for the server and every client, so another user can neither
 * take the name first nor reach the socket. The server also learns the uid
 * of each connected client from the socket's peer credentials; tests may
 * put their own answer in place of the kernel's.
 *
 * Thread rule: the functions keep no state of their own except the
 * replaceable uid resolver, which is meant for test set-up (an atomic swap
 * of the pointer, not synchronised with look-ups in flight). */
#ifndef PLAT_LOCALSOCK_H
#define PLAT_LOCALSOCK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "<per-user folder>/<name>", the folder made and checked as for the event
 * pipe. The name must be one plain path component (not empty, no "/", not
 * "." or ".."): PLAT_PIPE_BAD_PATH otherwise, and when the path does not
 * fit cap or a socket name. Other codes as plat_pipe_folder. */
int plat_localsock_path(const char* data_root, const char* name, char* out, size_t cap);

/* The uid the other end of a connected local socket runs for: PLAT_PIPE_OK
 * and *uid, or PLAT_PIPE_ERROR. */
int plat_localsock_peer_uid(int fd, unsigned* uid);

/* Installs a replacement for the peer-credential look-up (for tests); NULL
 * restores the real one. */
void plat_localsock_set_uid_resolver(int (*fn)(int fd, unsigned* uid));

#ifdef __cplusplus
}
#endif

#endif
