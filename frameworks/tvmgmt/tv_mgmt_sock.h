/* Management sockets: the client side of the management channel for a
 * program that reports to management listeners. A context holds up to 32
 * TCP connections, each required or optional, and moves DREXMGR messages
 * over all of them at once. Writes never block: what a socket cannot take is
 * queued once in a backlog chain shared by every socket and sent later. Reads
 * collect whole messages from every socket. Listening ports are found through
 * port files (".port" required, ".optport" optional) in a folder.
 *
 * Thread rule: a context and its sockets belong to one thread at a time; no
 * locks are taken. Different contexts are independent. */
#ifndef TV_MGMT_SOCK_H
#define TV_MGMT_SOCK_H

#include <stddef.h>
#include <stdint.h>

#include "tvplatform/tv_fdset.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TV_MGMT_MAX_SOCKETS 32
#define TV_MGMT_BLOCK_SIZE 65536
#define TV_MGMT_ERROR_TEXT 256
#define TV_MGMT_PORT_FILE_MAX 255
#define TV_MGMT_FLUSH_PERIOD_MS 10000
#define TV_MGMT_FLUSH_QUIET_PERIODS 6

/* One listening port, from a port file or the caller. */
typedef struct tv_mgmt_port {
    char* host; /* owned; null: the loopback address ("localhost") */
    uint16_t port;
    int optional; /* 1 optional, 0 required */
    int filtered; /* 1: marked "s"; receives filtered writes */
} tv_mgmt_port;

/* One block of the shared backlog chain. */
typedef struct tv_mgmt_block {
    struct tv_mgmt_block* next;
    int refs; /* socket heads on it, the link from its predecessor, the writer */
    size_t used;
    char data[];
} tv_mgmt_block;

typedef struct tv_mgmt_socket {
    char* host; /* owned copy; "localhost" when none was given */
    uint16_t port;
    int fd;                      /* -1 when closed */
    tv_mgmt_block* backlog_head; /* null: nothing pending */
    size_t backlog_offset;
    char* recv_buffer; /* allocated on the first read */
    size_t recv_len;
    int closed;
    int optional;
    int filtered;
} tv_mgmt_socket;

/* Zeroed by its owner (or made by tv_mgmt_create_context), then
 * tv_mgmt_init'ed; tv_mgmt_close frees the tables, so it must be initialised
 * again before reuse. */
typedef struct tv_mgmt_context {
    int error; /* code of the last failure of a required operation */
    char error_text[TV_MGMT_ERROR_TEXT];
    size_t block_size;
    tv_mgmt_socket* sockets;
    int count;
    tv_mgmt_block* backlog_tail;
    int64_t* pending; /* per socket: bytes waiting in its backlog */
    int raw_enabled;
    size_t raw_size;
    char* raw_buffer;
    int raw_socket; /* the socket whose message a read returned last */
    size_t raw_filled;
    /* A read failed after it had copied whole messages: those were returned,
     * the failure is reported by the next read. */
    int read_failure_pending;
    /* The quiet period of tv_mgmt_flush; 0 means TV_MGMT_FLUSH_PERIOD_MS. */
    int flush_period_ms;
} tv_mgmt_context;

/* 0; -1 when the tables cannot be allocated. Leaves the raw-mode fields. */
int tv_mgmt_init(tv_mgmt_context* ctx);
/* A new context with every entry (up to the first with port 0, at most 32)
 * connected as optional; null when the first entry has port 0 or memory
 * runs out. Free it with tv_mgmt_close and free(). */
tv_mgmt_context* tv_mgmt_create_context(const tv_mgmt_port* ports);
/* The socket handle, or -1 (texts in error_text only for a required one). */
int tv_mgmt_connect(tv_mgmt_context* ctx, const char* host, uint16_t port, int optional, int filtered);
/* Appends the entries of dir's port files after *count: 0; -1 when the
 * folder cannot be opened; -2 when a required port file is unusable. */
int tv_mgmt_read_port_files(const char* dir, tv_mgmt_port* ports, int* count);
/* Frees the host copies of count entries. */
void tv_mgmt_free_ports(tv_mgmt_port* ports, int count);
/* 0; 8 out of memory; 22 port files unreadable; 10061 a required
 * connection failed. quiet suppresses raw mode and the error text. ctx is
 * zeroed (it is set up here) or already set up by tv_mgmt_init (it keeps
 * its connections and gains the new ones). */
int tv_mgmt_connect_context(tv_mgmt_context* ctx, const char* dir, tv_mgmt_port* ports, int* count, size_t raw_size,
                            int quiet);
int tv_mgmt_close(tv_mgmt_context* ctx);

/* Bytes of complete messages copied into out (at most room); -1 on a failure. */
int tv_mgmt_read(tv_mgmt_context* ctx, char* out, size_t room);
/* Raw mode: the payload of len bytes after the message read last. 1 with
 * *payload set when complete; 0 when more bytes are needed; -1 on a failure. */
int tv_mgmt_read_raw(tv_mgmt_context* ctx, size_t len, char** payload);
/* Add the open sockets (readable: not closed; writable: with a backlog) to
 * the set; the highest handle added, 0 when none. */
int tv_mgmt_readable(tv_mgmt_context* ctx, tv_fdset* set);
int tv_mgmt_writable(tv_mgmt_context* ctx, tv_fdset* set);
/* The number of sockets that still hold part of these bytes; -1 on a failure. */
int tv_mgmt_write(tv_mgmt_context* ctx, const char* data, size_t len);
int tv_mgmt_write_filter(tv_mgmt_context* ctx, const char* data, size_t len, int filter);
/* Sends the backlogs of the sockets in set; the number still with a backlog, or -1. */
int tv_mgmt_do_backlog(tv_mgmt_context* ctx, tv_fdset* set);
/* Blocks until every backlog is sent or given up after six quiet periods. */
int tv_mgmt_flush(tv_mgmt_context* ctx);
/* For tests and impatient callers: the flush's quiet period in ms (0: 10 s). */
void tv_mgmt_set_flush_period_ms(tv_mgmt_context* ctx, int ms);
/* "mgmt backlog i/s/n =" and " index/handle/pending" per socket; 0, or
 * TV_EBUFFER when the text was cut. */
int tv_mgmt_backlog_status(const tv_mgmt_context* ctx, char* buf, size_t size);
int tv_mgmt_drexmgr_io_init(tv_mgmt_context* ctx, size_t size);
void tv_mgmt_drexmgr_io_free(tv_mgmt_context* ctx);

#ifdef __cplusplus
}
#endif

#endif
