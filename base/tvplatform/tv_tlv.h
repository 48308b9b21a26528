/* Type-length-value codec for binary messages and files.
 *
 * An entry is a header followed by its value. The short header (2 bytes:
 * type, total length) serves types 0-127 with values up to 253 bytes; the
 * long header (4 bytes: 0x8000|type, total length, both big-endian) serves
 * everything else up to type 32767 and 65531 value bytes. Entries follow each
 * other without padding.
 *
 * Two forms: one-shot calls that read or write one entry at an offset, and a
 * stateful writer/reader (tv_tlv_state) that walks a buffer entry by entry and
 * can write or read a value in several pieces. The state's status is sticky:
 * after an error every call returns that error and does nothing, and the
 * state's message tells why. Bytes handed to the reader may come from a peer;
 * no call reads or writes outside the buffer, the open entry or the
 * destination, whatever the bytes say. */
#ifndef TV_TLV_H
#define TV_TLV_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TV_TLV_MAX_TYPE 0x7FFFu
#define TV_TLV_MAX_LEN 65531u
#define TV_TLV_SHORT_HDR 2u
#define TV_TLV_LONG_HDR 4u
#define TV_TLV_MSG_SIZE 256

/* The state's status while an entry is open. It shares TV_EINPROGRESS's
 * value, which callers see from the calls made while it is open; the state's
 * own `open` flag, not this value, tells the code that an entry is open. */
#define TV_TLV_ENTRY_OPEN TV_EINPROGRESS

/* Header size needed to write an entry of this type and value length. */
#define TV_TLV_HDR_SIZE(type, len) (((type) >= 128u || (len) > 253u) ? TV_TLV_LONG_HDR : TV_TLV_SHORT_HDR)

typedef struct tv_tlv_state {
    uint8_t* buf;
    uint32_t buf_len;
    uint32_t offset;    /* next byte to write or read */
    uint32_t entry_end; /* where the open entry ends */
    tv_err_t status;    /* TV_OK idle, TV_TLV_ENTRY_OPEN while an entry is open, else the error that
                           stopped the state */
    uint8_t open;       /* 1 while an entry is open (begun by the writer, or its header read) */
    uint16_t type;      /* of the open entry (writer) */
    uint32_t put_end;   /* buf_len while the status is TV_OK, else 0: the one limit tv_tlv_put checks
                           inline; kept by the calls, never set by hand */
    const char* type_name;
    char msg[TV_TLV_MSG_SIZE];
} tv_tlv_state;

/* Writes the header for type and value length at buf + *offset and advances
 * *offset. No checks: the caller has made room. */
TV_NODISCARD tv_err_t tv_tlv_encode_header(uint8_t* buf, uint32_t* offset, uint16_t type, uint16_t len);

/* Decodes the header at bytes (either form). TV_EINVAL when the total is below the
 * header size. The caller has checked that the header bytes are there; the
 * value pointer is where the value would start. Outputs may be null. */
TV_NODISCARD tv_err_t tv_tlv_decode_header(const uint8_t* bytes, uint16_t* type, uint16_t* len, const uint8_t** value);

/* Writes one whole entry at *offset. TV_ERANGE for a type above 32767 or a
 * value above 65531 bytes, TV_EBUFFER when the entry does not fit. msg
 * (optional) gets the reason. */
TV_NODISCARD tv_err_t tv_tlv_write(uint8_t* buf, uint32_t buf_len, uint32_t* offset, uint32_t type,
                                   const char* type_name, uint32_t len, const void* value, char* msg, size_t msg_size);

/* Writes only the header, but requires room for the whole entry. */
TV_NODISCARD tv_err_t tv_tlv_write_header(uint8_t* buf, uint32_t buf_len, uint32_t* offset, uint32_t type,
                                          const char* type_name, uint32_t len, char* msg, size_t msg_size);

/* Reads one entry at *offset, pointing *value into buf. TV_EEND at the end of
 * the buffer, TV_EINVAL for a truncated or malformed entry. */
TV_NODISCARD tv_err_t tv_tlv_read(const uint8_t* buf, uint32_t buf_len, uint32_t* offset, uint16_t* type, uint16_t* len,
                                  const uint8_t** value, char* msg, size_t msg_size);

/* Reads one entry and copies its value into dst, which must be exactly the
 * value's size (TV_EINVAL otherwise). *offset moves only on success. */
TV_NODISCARD tv_err_t tv_tlv_read_into(const uint8_t* buf, uint32_t buf_len, uint32_t* offset, void* dst,
                                       uint32_t dst_size, char* msg, size_t msg_size);

/* Clears the state and attaches the buffer (read or written). */
TV_NODISCARD tv_err_t tv_tlv_init(tv_tlv_state* st, void* buf, uint32_t buf_len);

/* Stateful writer. */
/* tv_tlv_put and tv_tlv_get handle the common short entry inline, where
 * the caller's constant sizes make the copy a few moves; everything else,
 * errors included, goes to these general forms. */
TV_NODISCARD tv_err_t tv_tlv_put_general(tv_tlv_state* st, uint32_t type, const char* type_name, uint32_t len,
                                         const void* value);
TV_NODISCARD tv_err_t tv_tlv_get_general(tv_tlv_state* st, void* dst, uint32_t size);

TV_NODISCARD static inline tv_err_t tv_tlv_put(tv_tlv_state* st, uint32_t type, const char* type_name, uint32_t len,
                                               const void* value) {
    /* One limit stands for both the status and the room, and the offset is
     * read once and the new one stored from that copy: the value's bytes may
     * alias the state as far as the compiler knows, so every field read here
     * is a load for every entry. */
    if (st && type < 128u && len <= 253u && (value || !len)) {
        uint32_t off = st->offset;
        if ((uint64_t)off + TV_TLV_SHORT_HDR + len <= st->put_end) {
            uint8_t* p = st->buf + off;
            p[0] = (uint8_t)type;
            p[1] = (uint8_t)(len + TV_TLV_SHORT_HDR);
            if (len) memcpy(p + TV_TLV_SHORT_HDR, value, len);
            st->offset = off + TV_TLV_SHORT_HDR + len;
            return TV_OK;
        }
    }
    return tv_tlv_put_general(st, type, type_name, len, value);
}
TV_NODISCARD tv_err_t tv_tlv_begin(tv_tlv_state* st, uint32_t type, const char* type_name, uint32_t len);
TV_NODISCARD tv_err_t tv_tlv_append(tv_tlv_state* st, const void* bytes, uint32_t len);
TV_NODISCARD tv_err_t tv_tlv_end(tv_tlv_state* st);

/* Stateful reader. After tv_tlv_get_header the value is read with
 * tv_tlv_get_value (in pieces if wanted) and the entry left with tv_tlv_skip. */
TV_NODISCARD tv_err_t tv_tlv_get_header(tv_tlv_state* st, uint16_t* type, uint16_t* len);
TV_NODISCARD tv_err_t tv_tlv_get_value(tv_tlv_state* st, void* dst, uint32_t len);
TV_NODISCARD tv_err_t tv_tlv_skip(tv_tlv_state* st);
TV_NODISCARD tv_err_t tv_tlv_peek_header(tv_tlv_state* st, uint16_t* type, uint16_t* len);
TV_NODISCARD static inline tv_err_t tv_tlv_get(tv_tlv_state* st, void* dst, uint32_t size) {
    if (st && st->status == TV_OK && st->offset < st->buf_len && st->buf_len - st->offset >= TV_TLV_SHORT_HDR &&
        !(st->buf[st->offset] & 0x80u) && (dst || !size)) {
        uint32_t off = st->offset, total = st->buf[off + 1];
        if (total >= TV_TLV_SHORT_HDR && total - TV_TLV_SHORT_HDR == size && total <= st->buf_len - off) {
            if (size) memcpy(dst, st->buf + off + TV_TLV_SHORT_HDR, size);
            st->offset = st->entry_end = off + total;
            return TV_OK;
        }
    }
    return tv_tlv_get_general(st, dst, size);
}

#ifdef __cplusplus
}
#endif

#endif
