/* Multi-channel feeds: framing writes as TLV messages, reading frames,
 * queuing data that arrived for another channel, and channel 0's raw stream.
 * Every length read from the peer is checked before it is used. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tv_feed.h"
#include "tv_feed_priv.h"
#include "tv_log.h"
#include "tv_tlv.h"

#define FRAME_HDR 4u
/* Frame header, channel entry and a long data entry header: what precedes
 * the data of a frame whose data takes the long header. */
#define DIRECT_PREFIX (FRAME_HDR + TV_TLV_SHORT_HDR + 1u + TV_TLV_LONG_HDR)
/* Where its fields lie in that prefix. */
enum {
    AT_MAGIC = 0,
    AT_PAYLOAD_LEN = 2,
    AT_NUMBER_TYPE = FRAME_HDR,
    AT_NUMBER_TOTAL = FRAME_HDR + 1,
    AT_NUMBER = FRAME_HDR + TV_TLV_SHORT_HDR,
    AT_DATA_TYPE = AT_NUMBER + 1,
    AT_DATA_TOTAL = AT_DATA_TYPE + 2
};
#define TLV_LONG_FORM 0x80u /* high bit of an entry's first byte: the long header */

/* Data waiting for a read of its channel. */
typedef struct feed_block {
    tv_dlist_node node; /* first member: a node is its block */
    uint32_t total;
    uint32_t delivered;
    uint8_t data[];
} feed_block;

static int debug_on(void) { return tv_log_get_level() > 1; }

tv_err_t tv_feed_enable_channels(tv_feed* feed) {
    if (!feed) return TV_EINVAL;
    for (int i = 0; i < TV_FEED_CHANNELS; i++) {
        if (feed->queues[i]) continue;
        feed->queues[i] = malloc(sizeof(tv_dlist));
        if (!feed->queues[i]) return TV_ENOMEM;
        TV_IGNORE_RESULT(tv_dlist_init(feed->queues[i]), "fails only for a null argument, never passed here");
    }
    /* Frames are read through a buffer a frame and its header long. */
    if (!feed->ahead && !(feed->ahead = malloc(TV_FEED_AHEAD_SIZE))) return TV_ENOMEM;
    feed->flags |= TV_FEED_MULTI;
    return TV_OK;
}

tv_err_t tv_feed_destroy(tv_feed* feed) {
    if (!feed) return TV_EINVAL;
    for (int i = 0; i < TV_FEED_CHANNELS; i++) {
        tv_dlist* q = feed->queues[i];
        if (!q) continue;
        tv_dlist_node* n;
        while ((n = tv_dlist_first(q))) {
            TV_IGNORE_RESULT(tv_dlist_remove(q, n), "the node is in the list; fails only for null arguments");
            free(n);
        }
        free(q);
        feed->queues[i] = NULL;
    }
    free(feed->ahead);
    feed->ahead = NULL;
    feed->ahead_pos = feed->ahead_len = 0;
    feed->flags &= ~TV_FEED_MULTI;
    return tv_mutex_destroy(&feed->lock);
}

/* Copies data onto the channel's queue; `delivered` bytes of it count as
 * already handed out. */
static tv_err_t queue_data(tv_feed* feed, int channel, const uint8_t* data, uint32_t len, uint32_t delivered) {
    tv_dlist* q = feed->queues[channel];
    if (!q) {
        tv_log_err("failed to get list for channel %d ", channel);
        return TV_EINVAL;
    }
    feed_block* b = malloc(sizeof *b + len);
    if (!b) {
        tv_log_err("Failed to allocate data len %u for tlv feed channel %d", len, channel);
        return TV_ENOMEM;
    }
    b->total = len;
    b->delivered = delivered;
    memcpy(b->data, data, len);
    tv_err_t rc = tv_dlist_append(q, &b->node);
    if (rc) {
        tv_log_err("Failed to store data for channel %d error %d", channel, rc);
        free(b);
    }
    return rc;
}

/* Hands out queued data of the channel, oldest first, as much as fits. */
static size_t deliver_queued(tv_feed* feed, int channel, uint8_t* buf, size_t len) {
    tv_dlist* q = feed->queues[channel];
    size_t done = 0;
    tv_dlist_node* n = tv_dlist_first(q);
    while (n && done < len) {
        tv_dlist_node* next = tv_dlist_next(n);
        feed_block* b = (feed_block*)n;
        size_t take = b->total - b->delivered;
        if (take > len - done) take = len - done;
        memcpy(buf + done, b->data + b->delivered, take);
        b->delivered += (uint32_t)take;
        done += take;
        if (b->delivered == b->total) {
            TV_IGNORE_RESULT(tv_dlist_remove(q, n), "the node is in the list; fails only for null arguments");
            free(b);
        }
        n = next;
    }
    return done;
}

/* ---- writing ---- */

tv_err_t tv_feed_write_channel(tv_feed* feed, const void* data, size_t len, size_t* count, unsigned timeout_ms,
                               int channel) {
    if (!feed || !count || (len && !data)) return TV_EINVAL;
    *count = 0;
    if (debug_on()) tv_log_dbg("feed write channel %d requested %u bytes to write", channel, (unsigned)len);
    if (timeout_ms == 0) return TV_EINVAL;
    if (channel == 0) {
        TV_IGNORE_RESULT(tv_mutex_acquire(&feed->lock), "locking an initialised default mutex cannot fail");
        tv_err_t rc = tv_feed_write_all(feed, data, len, count, timeout_ms);
        TV_IGNORE_RESULT(tv_mutex_release(&feed->lock), "releasing a mutex this thread holds cannot fail");
        if (debug_on()) tv_log_dbg("feed write channel %d wrote %u bytes err %d", channel, (unsigned)*count, rc);
        return rc;
    }
    if (channel < 0 || channel >= TV_FEED_CHANNELS) {
        tv_log_err("channel to large %d, max channels %d", channel, TV_FEED_CHANNELS);
        return TV_ERANGE;
    }
    if (len >= TV_FEED_FRAME_MAX - 1) {
        tv_log_err("data larger than buffer, can't write to tlv");
        return TV_EBUFFER;
    }
    if (!(feed->flags & TV_FEED_MULTI)) {
        tv_log_err("Multi-channel flag not set on feed. Flags %x when writing to channel %d", feed->flags, channel);
        return TV_EINVAL;
    }

    /* The usual frame goes out as its header and the caller's data in one
     * gather call, without copying the data. */
    uint32_t data_hdr = TV_TLV_HDR_SIZE(TV_FEED_TLV_T_CHANNEL_DATA, (uint32_t)len);
    uint32_t frame_payload = TV_TLV_SHORT_HDR + 1 + data_hdr + (uint32_t)len;
    if (frame_payload <= TV_FEED_PAYLOAD_AREA) {
        uint8_t head[FRAME_HDR + TV_TLV_SHORT_HDR + 1 + TV_TLV_LONG_HDR];
        head[0] = TV_FEED_FRAME_MAGIC;
        head[1] = 0;
        head[2] = (uint8_t)(frame_payload >> 8);
        head[3] = (uint8_t)frame_payload;
        uint32_t at = FRAME_HDR;
        TV_IGNORE_RESULT(tv_tlv_encode_header(head, &at, TV_FEED_TLV_T_CHANNEL_NUMBER, 1),
                         "fails only for a null buffer; room was made by the caller");
        head[at++] = (uint8_t)channel;
        TV_IGNORE_RESULT(tv_tlv_encode_header(head, &at, TV_FEED_TLV_T_CHANNEL_DATA, (uint16_t)len),
                         "fails only for a null buffer; room was made by the caller");
        tv_iovec bufs[2] = {{head, at}, {(void*)(uintptr_t)data, len}};
        size_t sent = 0;
        TV_IGNORE_RESULT(tv_mutex_acquire(&feed->lock), "locking an initialised default mutex cannot fail");
        tv_err_t rc = tv_feed_write_all_v(feed, bufs, len ? 2 : 1, &sent, timeout_ms);
        TV_IGNORE_RESULT(tv_mutex_release(&feed->lock), "releasing a mutex this thread holds cannot fail");
        if (!rc && sent < FRAME_HDR + frame_payload) rc = TV_ETIMEDOUT;
        if (rc) {
            tv_log_err("failed to write message to channel %d, err: %s (errno=%d)", channel, feed->err_text, rc);
            return rc;
        }
        if (debug_on()) tv_log_dbg("feed write channel %d wrote %u bytes err %d", channel, (unsigned)len, rc);
        *count = len;
        return TV_OK;
    }

    uint8_t frame[FRAME_HDR + TV_FEED_PAYLOAD_AREA];
    tv_tlv_state st;
    TV_IGNORE_RESULT(tv_tlv_init(&st, frame + FRAME_HDR, TV_FEED_PAYLOAD_AREA),
                     "fails only for a null argument, never passed here");
    uint8_t ch = (uint8_t)channel;
    tv_err_t rc = tv_tlv_put(&st, TV_FEED_TLV_T_CHANNEL_NUMBER, "FEED_TLV_T_CHANNEL_NUMBER", 1, &ch);
    if (rc) {
        tv_log_err("feed error %d %s writting channel number %d", rc, st.msg, channel);
        return rc;
    }
    rc = tv_tlv_put(&st, TV_FEED_TLV_T_CHANNEL_DATA, "FEED_TLV_T_CHANNEL_DATA", (uint32_t)len, data);
    if (rc) {
        tv_log_err("fed error %d %s written channel %d data", rc, st.msg, channel);
        return rc;
    }
    uint32_t payload = st.offset;
    if (payload < 1 && debug_on()) tv_log_dbg("tlv less than 1, why?");
    frame[0] = TV_FEED_FRAME_MAGIC;
    frame[1] = 0;
    frame[2] = (uint8_t)(payload >> 8);
    frame[3] = (uint8_t)payload;

    size_t sent = 0;
    TV_IGNORE_RESULT(tv_mutex_acquire(&feed->lock), "locking an initialised default mutex cannot fail");
    rc = tv_feed_write_all(feed, frame, FRAME_HDR + payload, &sent, timeout_ms);
    TV_IGNORE_RESULT(tv_mutex_release(&feed->lock), "releasing a mutex this thread holds cannot fail");
    if (!rc && sent < FRAME_HDR + payload) rc = TV_ETIMEDOUT;
    if (rc) {
        tv_log_err("failed to write message to channel %d, err: %s (errno=%d)", channel, feed->err_text, rc);
        return rc;
    }
    if (debug_on()) tv_log_dbg("feed write channel %d wrote %u bytes err %d", channel, (unsigned)len, rc);
    *count = len;
    return TV_OK;
}

/* ---- reading ---- */

/* Reads the payload of a frame whose header is in hdr and hands its data to
 * the requested channel (copied into buf) or queues it on its own channel.
 * *count gets the bytes copied to buf. */
static tv_err_t take_frame(tv_feed* feed, const uint8_t* hdr, int channel, uint8_t* buf, size_t len, size_t* count,
                           unsigned timeout_ms) {
    uint32_t plen = ((uint32_t)hdr[2] << 8) | hdr[3];
    if (plen > TV_FEED_FRAME_MAX) {
        tv_log_err("Feed message too large.");
        return TV_EINVAL;
    }
    if (plen == 0) return TV_OK;
    /* A payload already read ahead is taken where it lies. */
    const uint8_t* payload = tv_feed_take_ahead(feed, plen);
    uint8_t copy[TV_FEED_FRAME_MAX];
    tv_err_t rc;
    if (!payload) {
        size_t got = 0;
        rc = tv_feed_read_min(feed, copy, plen, plen, &got, timeout_ms);
        if (rc || got < plen) {
            tv_log_err("Failed to read message from feed (errno=%d), %s", rc, feed->err_text);
            return rc ? rc : TV_EINVAL;
        }
        payload = copy;
    }

    uint32_t off = 0;
    uint16_t type, vlen;
    const uint8_t* value;
    char msg[TV_TLV_MSG_SIZE] = "";
    rc = tv_tlv_read(payload, plen, &off, &type, &vlen, &value, msg, sizeof msg);
    if (rc || type != TV_FEED_TLV_T_CHANNEL_NUMBER || vlen != 1 || value[0] >= TV_FEED_CHANNELS) {
        tv_log_err("Feed message without a valid channel number (errno=%d) %s", rc, msg);
        return TV_EINVAL;
    }
    int from = value[0];
    rc = tv_tlv_read(payload, plen, &off, &type, &vlen, &value, msg, sizeof msg);
    if (rc || type != TV_FEED_TLV_T_CHANNEL_DATA) {
        tv_log_err("Feed message without channel data (errno=%d) %s", rc, msg);
        return TV_EINVAL;
    }
    if (from != channel) {
        rc = queue_data(feed, from, value, vlen, 0);
        return rc ? rc : TV_EWRONGCHANNEL;
    }
    size_t n = vlen < len ? vlen : len;
    memcpy(buf, value, n);
    *count = n;
    if (n < vlen) return queue_data(feed, from, value, vlen, (uint32_t)n);
    return TV_OK;
}

/* The frame's data lands in the caller's buffer without passing through the
 * read-ahead buffer: one receive puts the bytes before the data at the start
 * of the read-ahead buffer, the data into buf and what follows behind them.
 * Answers 1 when the frame was handled here (result and count set), 0 when
 * the bytes received are not such a frame for this channel: they then lie in
 * order in the read-ahead buffer for the usual path, and buf holds a copy of
 * some of them. Taken only with nothing read ahead and a buffer large enough
 * for data with the long header. */
static int read_frame_direct(tv_feed* feed, int channel, uint8_t* buf, size_t len, size_t* count, unsigned timeout_ms,
                             tv_err_t* result) {
    if (!feed->ahead || feed->ahead_len || len <= 253u || len > TV_FEED_AHEAD_SIZE - DIRECT_PREFIX) return 0;
    uint8_t* ahead = feed->ahead;
    uint8_t* tail = ahead + DIRECT_PREFIX + len;
    tv_iovec v[3] = {{ahead, DIRECT_PREFIX}, {buf, len}, {tail, TV_FEED_AHEAD_SIZE - DIRECT_PREFIX - len}};
    size_t n = 0;
    tv_err_t rc = tv_feed_read_some_v(feed, v, v[2].iov_len ? 3 : 2, &n, timeout_ms);
    if (rc || n == 0) {
        /* a time-out, a failure or the peer's close, as the header read
         * reports them */
        if (rc && rc != TV_ETIMEDOUT)
            tv_log_err("failed to read header from channel %d err: %s requested: 4 read: %u (errno=%d)", channel,
                       feed->err_text, 0u, rc);
        *result = rc;
        return 1;
    }
    size_t in_buf = n > DIRECT_PREFIX ? n - DIRECT_PREFIX : 0;
    if (in_buf > len) in_buf = len;
    size_t behind = n > DIRECT_PREFIX + len ? n - DIRECT_PREFIX - len : 0;

    /* The frame must be this channel's data entry in the long form, all of
     * the payload, and fit the buffer; the usual path judges anything else. */
    uint32_t plen = 0, total = 0;
    int ours = n >= DIRECT_PREFIX && ahead[AT_MAGIC] == TV_FEED_FRAME_MAGIC;
    if (ours) {
        plen = ((uint32_t)ahead[AT_PAYLOAD_LEN] << 8) | ahead[AT_PAYLOAD_LEN + 1];
        total = ((uint32_t)ahead[AT_DATA_TOTAL] << 8) | ahead[AT_DATA_TOTAL + 1];
        ours = ahead[AT_NUMBER_TYPE] == TV_FEED_TLV_T_CHANNEL_NUMBER &&
               ahead[AT_NUMBER_TOTAL] == TV_TLV_SHORT_HDR + 1u && ahead[AT_NUMBER] == (uint8_t)channel &&
               ahead[AT_DATA_TYPE] == TLV_LONG_FORM && ahead[AT_DATA_TYPE + 1] == TV_FEED_TLV_T_CHANNEL_DATA &&
               total >= TV_TLV_LONG_HDR && total - TV_TLV_LONG_HDR <= len && plen == TV_TLV_SHORT_HDR + 1u + total &&
               plen <= TV_FEED_FRAME_MAX;
    }
    if (!ours) {
        /* Put the bytes back together in the read-ahead buffer. */
        memcpy(ahead + DIRECT_PREFIX, buf, in_buf);
        feed->ahead_pos = 0;
        feed->ahead_len = n;
        return 0;
    }
    size_t data = total - TV_TLV_LONG_HDR;
    if (in_buf >= data) {
        /* Bytes past the frame's end are the next frames': they go to the
         * front of the read-ahead buffer, in order. */
        size_t spill = in_buf - data;
        if (behind) memmove(ahead + spill, tail, behind);
        memcpy(ahead, buf + data, spill);
        feed->ahead_pos = 0;
        feed->ahead_len = spill + behind;
        *count = data;
        *result = TV_OK;
        return 1;
    }
    /* Only part of the data is here; the rest follows straight into buf. */
    size_t more = 0;
    rc = tv_feed_read_min(feed, buf + in_buf, data - in_buf, data - in_buf, &more, timeout_ms);
    if (rc || in_buf + more < data) {
        tv_log_err("Failed to read message from feed (errno=%d), %s", rc, feed->err_text);
        *result = rc ? rc : TV_EINVAL;
        return 1;
    }
    *count = data;
    *result = TV_OK;
    return 1;
}

/* Channel 0 of a multi-channel feed: queued bytes, then the raw stream. Raw
 * data that starts a frame is a frame for some channel and is queued. */
static tv_err_t read_channel0(tv_feed* feed, uint8_t* buf, size_t len, size_t* count, unsigned timeout_ms) {
    size_t done = deliver_queued(feed, 0, buf, len);
    *count = done;
    if (done == len) return TV_OK;

    tv_err_t rc;
    size_t got = 0;
    if (done == 0) {
        /* The first bytes decide between raw data and a frame; a frame is
         * never read past its end, so what follows it stays in the socket. */
        uint8_t hdr[FRAME_HDR];
        size_t want = len < FRAME_HDR ? len : FRAME_HDR;
        rc = tv_feed_read_min(feed, hdr, want, want, &got, timeout_ms);
        if (rc || got == 0) return rc;
        if (hdr[0] == TV_FEED_FRAME_MAGIC) {
            size_t more = 0;
            if (got < FRAME_HDR) {
                rc = tv_feed_read_min(feed, hdr + got, FRAME_HDR - got, FRAME_HDR - got, &more, timeout_ms);
                if (rc || got + more < FRAME_HDR) {
                    tv_log_err("Failed to read %d bytes extra data from feed", (int)(FRAME_HDR - got));
                    return rc ? rc : TV_EINVAL;
                }
            }
            /* no channel matches -1: the frame's data is queued on its own */
            size_t ignored = 0;
            rc = take_frame(feed, hdr, -1, NULL, 0, &ignored, timeout_ms);
            return rc ? rc : TV_EWRONGCHANNEL;
        }
        memcpy(buf, hdr, got);
        done = got;
        *count = done;
        if (done == len || got < want) return TV_OK;
    }
    rc = tv_feed_read_min(feed, buf + done, len - done, len - done, &got, timeout_ms);
    *count = done + got;
    /* bytes already handed over make a time-out a short read, not a failure */
    if (rc == TV_ETIMEDOUT && *count) return TV_OK;
    return rc;
}

tv_err_t tv_feed_read_channel(tv_feed* feed, void* buf, size_t len, size_t* count, unsigned timeout_ms, int channel) {
    if (!feed || !count || (len && !buf)) return TV_EINVAL;
    *count = 0;
    if (debug_on()) tv_log_dbg("feed read channel %d request", channel);
    if (len > TV_FEED_FRAME_MAX) {
        tv_log_err("Feed read buffer length too large. Buffer len %u tlv len %u", (unsigned)len, TV_FEED_FRAME_MAX);
        return TV_EBUFFER;
    }
    if (channel < 0 || channel >= TV_FEED_CHANNELS) {
        tv_log_err("Specified channel %d is not in the range of channels.", channel);
        return TV_ERANGE;
    }
    if (!(feed->flags & TV_FEED_MULTI)) {
        tv_log_err("Multi-channel flag not set on feed. Flags %x when reading from channel %d", feed->flags, channel);
        return TV_EINVAL;
    }
    if (timeout_ms == 0) return TV_EINVAL;
    if (!feed->queues[channel]) {
        tv_log_err("failed to get list for channel %d ", channel);
        return TV_EINVAL;
    }

    TV_IGNORE_RESULT(tv_mutex_acquire(&feed->lock), "locking an initialised default mutex cannot fail");
    tv_err_t rc;
    if (channel == 0) {
        rc = read_channel0(feed, buf, len, count, timeout_ms);
    } else if ((*count = deliver_queued(feed, channel, buf, len)) > 0) {
        rc = TV_OK;
    } else if (!read_frame_direct(feed, channel, buf, len, count, timeout_ms, &rc)) {
        uint8_t hdr[FRAME_HDR];
        size_t got = 0;
        rc = tv_feed_read_min(feed, hdr, FRAME_HDR, FRAME_HDR, &got, timeout_ms);
        if (rc == TV_OK && got > 0 && got < FRAME_HDR) rc = TV_ECONNRESET; /* closed inside a header */
        if (rc && rc != TV_ETIMEDOUT)
            tv_log_err("failed to read header from channel %d err: %s requested: 4 read: %u (errno=%d)", channel,
                       feed->err_text, (unsigned)got, rc);
        if (rc == TV_OK && got == FRAME_HDR) {
            if (hdr[0] != TV_FEED_FRAME_MAGIC) {
                tv_log_msg("invalid header read %u, store in channel 0",
                           ((unsigned)hdr[0] << 24) | ((unsigned)hdr[1] << 16) | ((unsigned)hdr[2] << 8) | hdr[3]);
                rc = queue_data(feed, 0, hdr, FRAME_HDR, 0);
                if (!rc) rc = TV_EWRONGCHANNEL;
            } else {
                rc = take_frame(feed, hdr, channel, buf, len, count, timeout_ms);
            }
        }
    }
    TV_IGNORE_RESULT(tv_mutex_release(&feed->lock), "releasing a mutex this thread holds cannot fail");
    return rc;
}
