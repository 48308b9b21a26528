/* Feeds: byte channels with pluggable read and write functions (sockets by
 * default), reads and writes whose time-outs measure inactivity, a wait that
 * knows which direction last reported "would block", and an optional
 * multi-channel mode carrying up to 16 logical channels over one feed.
 *
 * In multi-channel mode channel 0 is the raw stream; channels 1-15 travel as
 * frames: 0xAF, 0x00, the payload length (big-endian, at most 16384), then a
 * TLV payload of type 1 (channel number, 1 byte) and type 2 (the data). Data
 * that arrives for another channel than the one being read is queued on its
 * channel and delivered by a later read of that channel.
 *
 * Time-outs are in milliseconds and must not be 0. They apply to sockets in
 * non-blocking mode: a blocking socket waits inside the read function. */
#ifndef TV_FEED_H
#define TV_FEED_H

#include <stddef.h>
#include <stdint.h>

#include "tv_dlist.h"
#include "tv_err.h"
#include "tv_fdset.h"
#include "tv_mutex.h"
#include "tv_sock.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TV_FEED_WANT_READ 0x1u  /* the last read would block */
#define TV_FEED_WANT_WRITE 0x2u /* the last write would block */
#define TV_FEED_MULTI 0x10u     /* multi-channel mode */

#define TV_FEED_CHANNELS 16
#define TV_FEED_FRAME_MAX 16384u    /* largest payload a frame header may announce */
#define TV_FEED_PAYLOAD_AREA 16380u /* room for the TLV payload of one write */
#define TV_FEED_FRAME_MAGIC 0xAFu

#define TV_FEED_TLV_T_CHANNEL_NUMBER 1
#define TV_FEED_TLV_T_CHANNEL_DATA 2

typedef struct tv_feed tv_feed;

/* Reads into / writes from the buffers; *count gets the bytes moved. A read
 * with no buffers reports 0 and does nothing; a write with no buffers (or one
 * empty buffer) shuts the send side down. */
typedef tv_err_t (*tv_feed_io_fn)(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count);
/* One wait of the time-out loops for a direction (write 1: writable, 0:
 * readable), at most ms long: 1 ready, 0 timed out, or -code. */
typedef int (*tv_feed_wait_fn)(tv_feed* feed, int write, unsigned ms);

struct tv_feed {
    tv_sock rd, wr;
    tv_feed_io_fn read_fn, write_fn;
    unsigned flags;
    char err_text[256]; /* "would block" or the text of the last failure */
    tv_mutex lock;      /* serialises channel reads and writes */
    tv_dlist* queues[TV_FEED_CHANNELS];
    /* Multi-channel feeds read ahead: bytes received past what a read asked
     * for wait here for the next read, in order ([ahead_pos, ahead_len)). */
    unsigned char* ahead;
    size_t ahead_pos, ahead_len;
    /* Null after init: the loops wait with tv_feed_select. A caller that
     * drives time itself (a test) sets its own, with wait_user for it. */
    tv_feed_wait_fn wait_fn;
    void* wait_user;
};

/* Clears the feed and installs the socket read and write functions. */
TV_NODISCARD tv_err_t tv_feed_init_socket(tv_feed* feed, tv_sock rd, tv_sock wr);

/* Clears the feed and installs read and write functions for plain
 * descriptors (pipes, the standard streams, or a socket used as a file): in_fd
 * is read, out_fd written, and they may differ. The descriptors keep their
 * blocking mode; a read or write that would wait reports TV_EWOULDBLOCK, so
 * the time-out loops and tv_feed_select work as on non-blocking sockets. A
 * write of nothing does nothing (tv_feed_shutdown included): the descriptors
 * stay their owner's. A reader that has gone is a code, never SIGPIPE. */
TV_NODISCARD tv_err_t tv_feed_init_fds(tv_feed* feed, int in_fd, int out_fd);

/* Pushes out what is still queued for the peer: TV_OK when nothing is,
 * TV_EWOULDBLOCK while a socket still holds unsent bytes, or a code (with the
 * feed's error text) when the connection is broken or the peer has gone. */
TV_NODISCARD tv_err_t tv_feed_flush(tv_feed* feed);

/* Creates the 16 channel queues and the read-ahead buffer and turns
 * multi-channel mode on. */
TV_NODISCARD tv_err_t tv_feed_enable_channels(tv_feed* feed);

/* Frees queued data, the queues, the read-ahead buffer and the lock. The
 * sockets stay open. */
TV_NODISCARD tv_err_t tv_feed_destroy(tv_feed* feed);

/* One call of the read function. */
TV_NODISCARD tv_err_t tv_feed_read(tv_feed* feed, void* buf, size_t len, size_t* count);

/* Reads until at least min bytes (at most max) arrived, the peer closed or
 * timeout_ms passed without progress. Something received gives TV_OK (the
 * count tells how much); nothing gives TV_ETIMEDOUT and "read timed out". */
TV_NODISCARD tv_err_t tv_feed_read_min(tv_feed* feed, void* buf, size_t max, size_t min, size_t* count,
                                       unsigned timeout_ms);

/* Writes all of data unless the peer stops taking it for timeout_ms. */
TV_NODISCARD tv_err_t tv_feed_write_all(tv_feed* feed, const void* data, size_t len, size_t* count,
                                        unsigned timeout_ms);

/* Exact-length read / write; channel 0 in multi-channel mode. */
TV_NODISCARD tv_err_t tv_feed_read_timeout(tv_feed* feed, void* buf, size_t len, size_t* count, unsigned timeout_ms);
TV_NODISCARD tv_err_t tv_feed_write_tmout(tv_feed* feed, const void* data, size_t len, size_t* count,
                                          unsigned timeout_ms);

/* Channel reads and writes (channel 0-15). A read answers TV_EWRONGCHANNEL
 * with a count of 0 when what arrived belonged to another channel (it is
 * queued there). */
TV_NODISCARD tv_err_t tv_feed_read_channel(tv_feed* feed, void* buf, size_t len, size_t* count, unsigned timeout_ms,
                                           int channel);
TV_NODISCARD tv_err_t tv_feed_write_channel(tv_feed* feed, const void* data, size_t len, size_t* count,
                                            unsigned timeout_ms, int channel);

/* Shuts the send side down. */
TV_NODISCARD tv_err_t tv_feed_shutdown(tv_feed* feed);

/* Waits on the sets, steering the feed's own sockets by its would-block
 * flags. Returns the number of ready sockets, 0 on time-out, or a negative
 * code (-TV_EINVAL for a null feed or a feed without sockets). nfds is not
 * used. */
int tv_feed_select(tv_feed* feed, int nfds, tv_fdset* rs, tv_fdset* ws, tv_fdset* es, const tv_timeval* timeout);

#ifdef __cplusplus
}
#endif

#endif
