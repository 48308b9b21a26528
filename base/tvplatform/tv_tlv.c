/* Type-length-value codec: one-shot entry reads and writes and the stateful
 * writer and reader. Every length taken from the bytes is checked against
 * the buffer (and the open entry) before anything is copied. */
#include "tv_tlv.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

static void set_msg(char* msg, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

static void set_msg(char* msg, size_t size, const char* fmt, ...) {
    if (!msg || size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, size, fmt, ap);
    va_end(ap);
}

static const char* name_of(const char* type_name) { return type_name ? type_name : ""; }

tv_err_t tv_tlv_encode_header(uint8_t* buf, uint32_t* offset, uint16_t type, uint16_t len) {
    if (!buf || !offset) return TV_EINVAL;
    uint8_t* p = buf + *offset;
    if (TV_TLV_HDR_SIZE(type, len) == TV_TLV_LONG_HDR) {
        uint16_t total = (uint16_t)(len + TV_TLV_LONG_HDR);
        p[0] = (uint8_t)(0x80u | ((type >> 8) & 0x7Fu));
        p[1] = (uint8_t)(type & 0xFFu);
        p[2] = (uint8_t)(total >> 8);
        p[3] = (uint8_t)(total & 0xFFu);
        *offset += TV_TLV_LONG_HDR;
    } else {
        p[0] = (uint8_t)type;
        p[1] = (uint8_t)(len + TV_TLV_SHORT_HDR);
        *offset += TV_TLV_SHORT_HDR;
    }
    return TV_OK;
}

tv_err_t tv_tlv_decode_header(const uint8_t* bytes, uint16_t* type, uint16_t* len, const uint8_t** value) {
    if (!bytes) return TV_EINVAL;
    uint16_t t, total;
    uint32_t hdr;
    if (bytes[0] & 0x80u) {
        hdr = TV_TLV_LONG_HDR;
        t = (uint16_t)(((bytes[0] & 0x7Fu) << 8) | bytes[1]);
        total = (uint16_t)((bytes[2] << 8) | bytes[3]);
    } else {
        hdr = TV_TLV_SHORT_HDR;
        t = bytes[0];
        total = bytes[1];
    }
    if (total < hdr) return TV_EINVAL;
    if (type) *type = t;
    if (len) *len = (uint16_t)(total - hdr);
    if (value) *value = bytes + hdr;
    return TV_OK;
}

/* Range checks shared by every writer entry point. */
static tv_err_t check_range(uint32_t type, const char* type_name, uint32_t len, char* msg, size_t msg_size) {
    if (type > TV_TLV_MAX_TYPE) {
        set_msg(msg, msg_size, "TLV Error (ERANGE) writing invalid type %s:%hx", name_of(type_name),
                (unsigned short)type);
        return TV_ERANGE;
    }
    if (len > TV_TLV_MAX_LEN) {
        set_msg(msg, msg_size, "TLV Error (ERANGE) writing type %s:%hx with invalid len %u", name_of(type_name),
                (unsigned short)type, len);
        return TV_ERANGE;
    }
    return TV_OK;
}

/* Writes header and, when value is given, the value; with_value only picks
 * the message text for an offset past the end. */
static tv_err_t write_entry(uint8_t* buf, uint32_t buf_len, uint32_t* offset, uint32_t type, const char* type_name,
                            uint32_t len, const void* value, int with_value, char* msg, size_t msg_size) {
    if (!buf || !offset || (with_value && len && !value)) return TV_EINVAL;
    tv_err_t rc = check_range(type, type_name, len, msg, msg_size);
    if (rc) return rc;
    uint32_t hdr = TV_TLV_HDR_SIZE(type, len);
    uint32_t off = *offset;
    if (off < buf_len && (uint64_t)hdr + len <= (uint64_t)(buf_len - off)) {
        TV_IGNORE_RESULT(tv_tlv_encode_header(buf, offset, (uint16_t)type, (uint16_t)len),
                         "fails only for a null buffer; room was made by the caller");
        if (with_value && len) {
            memcpy(buf + *offset, value, len);
            *offset += len;
        }
        return TV_OK;
    }
    if (off < buf_len)
        set_msg(msg, msg_size,
                "TLV Error (EBUFFER) insufficient space to write type %s:%hx with len %u at offset %u/%u",
                name_of(type_name), (unsigned short)type, len, off, buf_len);
    else if (with_value)
        set_msg(msg, msg_size,
                "TLV Error (EBUFFER) attempt to write type %s:%hx with len %u at past end of buffer at offset %u/%u",
                name_of(type_name), (unsigned short)type, len, off, buf_len);
    else
        set_msg(msg, msg_size,
                "TLV Error (EBUFFER) attempt to write type %s:%hx with len %u past end of buffer at offset %u/%u",
                name_of(type_name), (unsigned short)type, len, off, buf_len);
    return TV_EBUFFER;
}

tv_err_t tv_tlv_write(uint8_t* buf, uint32_t buf_len, uint32_t* offset, uint32_t type, const char* type_name,
                      uint32_t len, const void* value, char* msg, size_t msg_size) {
    return write_entry(buf, buf_len, offset, type, type_name, len, value, 1, msg, msg_size);
}

tv_err_t tv_tlv_write_header(uint8_t* buf, uint32_t buf_len, uint32_t* offset, uint32_t type, const char* type_name,
                             uint32_t len, char* msg, size_t msg_size) {
    return write_entry(buf, buf_len, offset, type, type_name, len, NULL, 0, msg, msg_size);
}

tv_err_t tv_tlv_read(const uint8_t* buf, uint32_t buf_len, uint32_t* offset, uint16_t* type, uint16_t* len,
                     const uint8_t** value, char* msg, size_t msg_size) {
    if (!buf || !offset) return TV_EINVAL;
    uint32_t off = *offset;
    if (off >= buf_len) return TV_EEND;
    uint32_t hdr = (buf[off] & 0x80u) ? TV_TLV_LONG_HDR : TV_TLV_SHORT_HDR;
    if (buf_len - off < hdr) {
        set_msg(msg, msg_size, "TLV Error (EINVAL) insufficient space to read hdr of len %u at offset %u/%u", hdr, off,
                buf_len);
        return TV_EINVAL;
    }
    uint16_t t, l;
    const uint8_t* v;
    if (tv_tlv_decode_header(buf + off, &t, &l, &v) != TV_OK) {
        set_msg(msg, msg_size, "TLV Error (EINVAL) invalid header at offset %u/%u", off, buf_len);
        return TV_EINVAL;
    }
    if ((uint32_t)l > buf_len - off - hdr) {
        set_msg(msg, msg_size,
                "TLV Error (EINVAL) insufficient space to read body of len %hu at offset %u/%u for type %hu", l, off,
                buf_len, t);
        return TV_EINVAL;
    }
    if (type) *type = t;
    if (len) *len = l;
    if (value) *value = v;
    *offset = off + hdr + l;
    return TV_OK;
}

tv_err_t tv_tlv_read_into(const uint8_t* buf, uint32_t buf_len, uint32_t* offset, void* dst, uint32_t dst_size,
                          char* msg, size_t msg_size) {
    if (!offset || (!dst && dst_size)) return TV_EINVAL;
    uint32_t off = *offset;
    uint16_t t, l;
    const uint8_t* v;
    tv_err_t rc = tv_tlv_read(buf, buf_len, &off, &t, &l, &v, msg, msg_size);
    if (rc) return rc;
    if (dst_size > l) {
        set_msg(msg, msg_size, "TLV Error (EINVAL) buffer supplied to large (%u>%hu) at offset %u/%u for type %hu",
                dst_size, l, *offset, buf_len, t);
        return TV_EINVAL;
    }
    /* A smaller destination would be overrun by the copy: refuse it too. */
    if (dst_size < l) {
        set_msg(msg, msg_size, "TLV Error (EINVAL) buffer supplied too small (%u<%hu) at offset %u/%u for type %hu",
                dst_size, l, *offset, buf_len, t);
        return TV_EINVAL;
    }
    if (l) memcpy(dst, v, l);
    *offset = off;
    return TV_OK;
}

tv_err_t tv_tlv_init(tv_tlv_state* st, void* buf, uint32_t buf_len) {
    if (!st) return TV_EINVAL;
    /* The message area is only ever read as a string: clearing its first
     * byte is enough and keeps a state for a few entries cheap to start. */
    memset(st, 0, offsetof(tv_tlv_state, msg));
    st->msg[0] = '\0';
    st->buf = (uint8_t*)buf;
    st->buf_len = buf ? buf_len : 0;
    st->put_end = st->buf_len;
    return TV_OK;
}

/* The state's status, with the open flag kept in step: an entry is open
 * exactly while the status says so. */
static tv_err_t set_status(tv_tlv_state* st, tv_err_t rc) {
    st->status = rc;
    st->open = rc == TV_TLV_ENTRY_OPEN;
    st->put_end = rc == TV_OK ? st->buf_len : 0;
    return rc;
}

/* ---- stateful writer ---- */

tv_err_t tv_tlv_put_general(tv_tlv_state* st, uint32_t type, const char* type_name, uint32_t len, const void* value) {
    if (!st) return TV_EINVAL;
    if (st->status != TV_OK) return st->status;
    return set_status(
        st, tv_tlv_write(st->buf, st->buf_len, &st->offset, type, type_name, len, value, st->msg, sizeof st->msg));
}

tv_err_t tv_tlv_begin(tv_tlv_state* st, uint32_t type, const char* type_name, uint32_t len) {
    if (!st) return TV_EINVAL;
    if (st->status != TV_OK) return st->status;
    tv_err_t rc = tv_tlv_write_header(st->buf, st->buf_len, &st->offset, type, type_name, len, st->msg, sizeof st->msg);
    if (rc) return set_status(st, rc);
    st->type = (uint16_t)type;
    st->type_name = type_name;
    st->entry_end = st->offset + len;
    set_status(st, TV_TLV_ENTRY_OPEN);
    return TV_OK;
}

tv_err_t tv_tlv_append(tv_tlv_state* st, const void* bytes, uint32_t len) {
    if (!st) return TV_EINVAL;
    if (st->status == TV_OK) {
        set_msg(st->msg, sizeof st->msg,
                "TLV Error (EINVAL) attempt to append value with len %u without writing header at offset %u/%u", len,
                st->offset, st->buf_len);
        return set_status(st, TV_EINVAL);
    }
    if (!st->open) return st->status;
    if (len == 0) return TV_OK;
    if (!bytes) return TV_EINVAL;
    if (st->offset < st->entry_end && len <= st->entry_end - st->offset) {
        memcpy(st->buf + st->offset, bytes, len);
        st->offset += len;
        return TV_OK;
    }
    if (st->offset < st->entry_end)
        set_msg(st->msg, sizeof st->msg,
                "TLV Error (EBUFFER) insufficient space to append with len %hu at offset %u/%u", (unsigned short)len,
                st->offset, st->entry_end);
    else
        set_msg(st->msg, sizeof st->msg,
                "TLV Error (EBUFFER) attempt to append len %hu past end of buffer at offset %u/%u", (unsigned short)len,
                st->offset, st->entry_end);
    return set_status(st, TV_EBUFFER);
}

tv_err_t tv_tlv_end(tv_tlv_state* st) {
    if (!st) return TV_EINVAL;
    if (st->open) {
        if (st->offset == st->entry_end) return set_status(st, TV_OK);
        set_msg(st->msg, sizeof st->msg,
                "TLV Error (TV_EINVAL) Trying to close a tlv entry when haven't written enough bytes.");
        return set_status(st, TV_EINVAL);
    }
    if (st->status == TV_OK) {
        set_msg(st->msg, sizeof st->msg, "TLV Error (EINVAL) Trying to close a tlv entry when not in progress.");
        set_status(st, TV_EINVAL);
    }
    return st->status;
}

/* ---- stateful reader ---- */

tv_err_t tv_tlv_get_header(tv_tlv_state* st, uint16_t* type, uint16_t* len) {
    if (!st) return TV_EINVAL;
    if (st->open) {
        set_msg(st->msg, sizeof st->msg, "TLV Error (EINVAL) Double header read.");
        return set_status(st, TV_EINVAL);
    }
    if (st->status != TV_OK) return st->status;
    if (st->offset >= st->buf_len) return TV_EEND;
    uint32_t hdr = (st->buf[st->offset] & 0x80u) ? TV_TLV_LONG_HDR : TV_TLV_SHORT_HDR;
    if (st->buf_len - st->offset < hdr) {
        set_msg(st->msg, sizeof st->msg, "TLV Error (EINVAL) Insufficient space in tlv to read header.");
        return set_status(st, TV_EINVAL);
    }
    uint16_t t, l;
    if (tv_tlv_decode_header(st->buf + st->offset, &t, &l, NULL) != TV_OK) {
        set_msg(st->msg, sizeof st->msg, "TLV Error (EINVAL) invalid header at offset %u/%u", st->offset, st->buf_len);
        return set_status(st, TV_EINVAL);
    }
    st->offset += hdr;
    st->entry_end = st->offset + l;
    set_status(st, TV_TLV_ENTRY_OPEN);
    if (type) *type = t;
    if (len) *len = l;
    return TV_OK;
}

tv_err_t tv_tlv_get_value(tv_tlv_state* st, void* dst, uint32_t len) {
    if (!st) return TV_EINVAL;
    if (st->status == TV_OK || st->status == TV_EEND) return TV_EINVAL;
    if (!st->open) return st->status;
    if (len == 0) return TV_OK;
    if (st->offset >= st->entry_end) {
        /* The value is used up; the entry stays to be left with skip. */
        st->status = TV_EEND;
        return st->status;
    }
    /* The header was not checked against the buffer: an entry claiming more
     * bytes than arrived is limited here to what the buffer holds. */
    uint32_t end = st->entry_end < st->buf_len ? st->entry_end : st->buf_len;
    uint32_t left = st->offset < end ? end - st->offset : 0;
    if (dst && len <= left) {
        memcpy(dst, st->buf + st->offset, len);
        st->offset += len;
        return TV_OK;
    }
    set_msg(st->msg, sizeof st->msg, "TLV Error (EINVAL) insufficient space to read value (%u>%u) at offset %u/%u", len,
            left, st->offset, st->entry_end);
    return set_status(st, TV_EINVAL);
}

tv_err_t tv_tlv_skip(tv_tlv_state* st) {
    if (!st) return TV_EINVAL;
    if (st->open) {
        if (st->entry_end > st->offset) st->offset = st->entry_end;
        set_status(st, TV_OK);
        return TV_OK;
    }
    return st->status == TV_OK ? TV_EINVAL : st->status;
}

tv_err_t tv_tlv_peek_header(tv_tlv_state* st, uint16_t* type, uint16_t* len) {
    if (!st) return TV_EINVAL;
    if (st->status != TV_OK) return st->status;
    if (st->offset >= st->buf_len) return TV_EEND;
    uint32_t hdr = (st->buf[st->offset] & 0x80u) ? TV_TLV_LONG_HDR : TV_TLV_SHORT_HDR;
    if (st->buf_len - st->offset < hdr) {
        set_msg(st->msg, sizeof st->msg,
                "TLV Error (EINVAL) insufficient space to peek header of len %u at offset %u/%u", hdr, st->offset,
                st->buf_len);
        return set_status(st, TV_EINVAL);
    }
    set_status(st, tv_tlv_decode_header(st->buf + st->offset, type, len, NULL));
    if (st->status)
        set_msg(st->msg, sizeof st->msg, "TLV Error (EINVAL) invalid header at offset %u/%u", st->offset, st->buf_len);
    return st->status;
}

tv_err_t tv_tlv_get_general(tv_tlv_state* st, void* dst, uint32_t size) {
    if (!st) return TV_EINVAL;
    if (st->status != TV_OK) return st->status;
    set_status(st, tv_tlv_read_into(st->buf, st->buf_len, &st->offset, dst, size, st->msg, sizeof st->msg));
    st->entry_end = st->offset;
    return st->status;
}
