/* The program's event pipe on this system: a local socket of kind
 * SOCK_SEQPACKET, so every message arrives whole and on its own, in a
 * folder only its user can enter. The server only writes; clients only
 * read. Both ends check who the other runs for through the socket's peer
 * credentials.
 *
 * Where it lives: "$XDG_RUNTIME_DIR/tavela/" when that variable names an
 * absolute folder, else "<data root>/var/run/ipc/"; the folder is made with
 * mode 0700 and must belong to this user. The socket is named
 * "tavela_drive_ipc" followed by the session number (plat_session.h) in
 * decimal.
 *
 * A client reads one message at a time into a buffer of its own size; it
 * learns the whole message's size first (MSG_PEEK | MSG_TRUNC), so a
 * message longer than its buffer is reported as such, never cut silently.
 *
 * Thread rule: the functions keep no state of their own; a descriptor is
 * used by one thread at a time, except plat_pipe_cancel, which any thread
 * may call to wake a thread blocked in plat_pipe_accept. */
#ifndef PLAT_PIPE_H
#define PLAT_PIPE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_PIPE_BASE_NAME "tavela_drive_ipc"
/* The readers' buffer: a longer message cannot be read whole. */
#define PLAT_PIPE_MESSAGE_MAX 2048

enum {
    PLAT_PIPE_OK = 0,
    PLAT_PIPE_ERROR = -1,     /* a system call failed; errno tells which way */
    PLAT_PIPE_FOREIGN = -2,   /* the other end (or the folder) belongs to another user */
    PLAT_PIPE_CANCELLED = -3, /* the listener was shut down */
    PLAT_PIPE_TOO_LONG = -4,  /* the message did not fit the buffer and was taken off the socket */
    PLAT_PIPE_CLOSED = -5,    /* the other end has gone */
    PLAT_PIPE_TIMEOUT = -6,   /* nothing arrived in time */
    PLAT_PIPE_AGAIN = -7,     /* no room to write without waiting */
    PLAT_PIPE_BUSY = -8,      /* a live server already listens under that name */
    PLAT_PIPE_BAD_PATH = -9   /* the path is too long for a socket name, or not a socket */
};

/* The text of a result code. */
const char* plat_pipe_strerror(int code);

/* Picks the folder (see above), makes it with mode 0700 where missing and
 * checks it: a folder of another user is PLAT_PIPE_FOREIGN; one of ours
 * that others may enter has its mode narrowed to 0700. data_root may be
 * NULL when only the runtime folder is acceptable. */
int plat_pipe_folder(const char* data_root, char* out, size_t cap);

/* Makes path (and missing parents) with mode 0700 and checks it as above. */
int plat_pipe_make_folder(const char* path);

/* "<folder>/tavela_drive_ipc<session>"; PLAT_PIPE_BAD_PATH when it does
 * not fit cap or a socket name. */
int plat_pipe_path(const char* folder, unsigned long session, char* out, size_t cap);

/* ---- server ---- */

/* Binds and listens on path (mode 0600). A socket file left by a server
 * that is gone is replaced; one with a live server behind it is
 * PLAT_PIPE_BUSY; any other kind of file there is PLAT_PIPE_BAD_PATH. */
int plat_pipe_listen(const char* path, int* listener);

/* Blocks until a client connects. A client running for another uid than
 * expected_uid is closed at once (PLAT_PIPE_FOREIGN); after plat_pipe_cancel
 * the answer is PLAT_PIPE_CANCELLED. The accepted descriptor is in
 * non-blocking mode. */
int plat_pipe_accept(int listener, unsigned expected_uid, int* client);

/* Wakes plat_pipe_accept (now and later) with PLAT_PIPE_CANCELLED. */
void plat_pipe_cancel(int listener);

/* Closes the listener and removes its socket file. */
void plat_pipe_close_listener(int listener, const char* path);

/* Writes one message without waiting: PLAT_PIPE_OK when the whole message
 * was queued, PLAT_PIPE_AGAIN when there is no room yet, PLAT_PIPE_CLOSED
 * when the client has gone. */
int plat_pipe_send(int fd, const void* data, size_t len);

/* ---- both ends ---- */

/* The uid the other end of a connected socket runs for. */
int plat_pipe_peer_uid(int fd, unsigned* uid);

/* Installs a replacement for the peer-credential look-up of both ends (for
 * tests: a server of another user); NULL restores the real one. */
typedef int (*plat_pipe_uid_fn)(int fd, unsigned* uid);
void plat_pipe_set_uid_resolver(plat_pipe_uid_fn fn);

/* ---- client ---- */

/* Connects to the server at path and refuses one that runs for another uid
 * than expected_uid (PLAT_PIPE_FOREIGN, nothing left open). */
int plat_pipe_connect(const char* path, unsigned expected_uid, int* fd);

/* Reads the next message into buf, waiting up to timeout_ms (negative:
 * without limit). *len is the message's whole size, also when it did not
 * fit (PLAT_PIPE_TOO_LONG, the first cap bytes in buf, the message gone). */
int plat_pipe_receive(int fd, void* buf, size_t cap, size_t* len, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
