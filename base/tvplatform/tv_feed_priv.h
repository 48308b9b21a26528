/* What the feed files share beyond the public interface. */
#ifndef TV_FEED_PRIV_H
#define TV_FEED_PRIV_H

#include "tv_feed.h"

#ifdef __cplusplus
extern "C" {
#endif

/* tv_feed_write_all over several buffers, sent together (one gather call
 * whenever the socket takes them at once). The buffers are used up: their
 * bases and lengths are changed. */
TV_NODISCARD tv_err_t tv_feed_write_all_v(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count,
                                          unsigned timeout_ms);

/* Size of a multi-channel feed's read-ahead buffer: a frame and its header. */
#define TV_FEED_AHEAD_SIZE (TV_FEED_FRAME_MAX + 4u)

/* The time-out loop of reads over several buffers, returning once at least
 * one byte has arrived (*count bytes, in buffer order). When the first buffer
 * starts the read-ahead buffer, the caller reads into that buffer itself:
 * nothing is read ahead on top and the caller keeps its account. */
TV_NODISCARD tv_err_t tv_feed_read_some_v(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count,
                                          unsigned timeout_ms);

/* When n bytes are waiting in the read-ahead buffer: takes them and answers
 * where they are (valid until the next read); otherwise null, nothing taken. */
const unsigned char* tv_feed_take_ahead(tv_feed* feed, size_t n);

#ifdef __cplusplus
}
#endif

#endif
