/* The general DREXMGR reader (socket and buffer mode), the writer, the
 * sender and the record listing. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tv_mgmt.h"
#include "tvplatform/tv_log.h"

#define HEADER_NAME "DREXMGR"
#define DEFAULT_VERSION 2
/* One byte past the longest message: storing it proves the message too long. */
#define WORK_SIZE (TV_MGMT_MAX_MESSAGE + 3)
#define LISTING_SIZE (TV_MGMT_MAX_MESSAGE + 2)
#define MAX_VALUE (TV_MGMT_VALUE_SIZE - 1)

/* ---- reader ------------------------------------------------------------ */

/* How much one receive of a connection's reader may take. The reader's
 * allocation holds its work buffer after that, so that a connection's
 * messages cost no allocation each. */
#define READER_SIZE 16384
#define READER_ALLOCATION (READER_SIZE + WORK_SIZE)

/* Where the reader's bytes come from: a socket (one byte per receive), a
 * connection's reader (as much per receive as there is) or a stretch of
 * memory. */
typedef struct source {
    tv_sock* sock;
    tv_mgmt_reader* reader;
    const char* text;
    size_t len;
    size_t* consumed;
} source;

enum { TAKE_BYTE = 0, TAKE_END = 1 };

/* One receive into buffer, which has room bytes: the count in *got, or a
 * reader result for a failed or closed socket. */
static int receive(tv_sock* sock, char* buffer, size_t room, size_t* got) {
    for (;;) {
        tv_iovec io = {buffer, room};
        *got = 0;
        tv_err_t rc = tv_sock_recvv(sock, &io, 1, got);
        if (rc == TV_EINTR) continue;
        if (rc != TV_OK) {
            tv_log_msg("DREX management: error reading message (%u)", (unsigned)rc);
            return TV_MGMT_READ_ERROR;
        }
        if (*got == 0) return TV_MGMT_READ_CLOSED;
        return TAKE_BYTE;
    }
}

/* One byte into *out: TAKE_BYTE, TAKE_END (buffer mode: no data left), or a
 * reader result for a failed or closed socket. */
static int take_byte(source* src, char* out) {
    if (src->reader) {
        tv_mgmt_reader* r = src->reader;
        if (r->start == r->len) {
            size_t got = 0;
            int rc = receive(&r->sock, r->data, READER_SIZE, &got);
            if (rc != TAKE_BYTE) return rc;
            r->start = 0;
            r->len = got;
        }
        *out = r->data[r->start++];
        return TAKE_BYTE;
    }
    if (!src->sock) {
        if (*src->consumed >= src->len) return TAKE_END;
        *out = src->text[(*src->consumed)++];
        return TAKE_BYTE;
    }
    size_t got = 0;
    return receive(src->sock, out, 1, &got);
}

static void clear_record(tv_mgmt_args* args) {
    args->version = 0;
    args->command = 0;
    for (int i = 0; i < TV_MGMT_NUM_FIELDS; ++i) args->values[i][0] = '\0';
}

/* Leading decimal digits after blanks, cut to 16 bits; 0 when there are none. */
static uint16_t parse_version(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    unsigned int v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) v = (v * 10u + (unsigned)(*text - '0')) & 0xFFFFu;
    return (uint16_t)v;
}

/* Looks for the header line in buf[0, n) starting at *at. 1 with the
 * version set and *at after the header line; 0 when the bytes ran out. */
static int find_header(char* buf, size_t n, size_t* at, tv_mgmt_args* args) {
    while (*at < n) {
        char* line = buf + *at;
        char* nl = memchr(line, '\n', n - *at);
        size_t line_len = nl ? (size_t)(nl - line) : n - *at;
        size_t next = *at + line_len + (nl ? 1 : 0);
        line[line_len] = '\0'; /* the work buffer has room past the data */
        *at = next;
        if (line_len == 0) {
            tv_log_err("Protocol mismatch: empty message");
            /* An empty line followed by another (or by nothing) ends a
             * message without header: go on with the next message. */
            if (*at >= n || buf[*at] == '\n') return 0;
            continue;
        }
        char* space = strchr(line, ' ');
        if (space) {
            *space = '\0';
            if (strcmp(line, HEADER_NAME) != 0) {
                tv_log_err("Protocol mismatch: %s != %s.  Checking next line", line, HEADER_NAME);
                continue;
            }
            const char* rest = space + 1;
            if (tv_log_get_level() >= 2) tv_log_dbg("Version: %s", rest);
            args->version = parse_version(rest);
            if (args->version == 0) {
                tv_log_err("Invalid version: %s; Defaulting to 2.", rest);
                args->version = DEFAULT_VERSION;
            }
            return 1;
        }
        if (strcmp(line, HEADER_NAME) == 0) {
            tv_log_err("Protocol mismatch: No version.  Defaulting to 2");
            args->version = DEFAULT_VERSION;
            return 1;
        }
        tv_log_err("Protocol mismatch: No version header.  Checking next line");
    }
    return 0;
}

/* Field lines from *at to the first empty line or line without a colon. */
static int read_fields(char* buf, size_t n, size_t at, tv_mgmt_args* args) {
    while (at < n) {
        char* line = buf + at;
        char* nl = memchr(line, '\n', n - at);
        size_t line_len = nl ? (size_t)(nl - line) : n - at;
        at += line_len + (nl ? 1 : 0);
        line[line_len] = '\0';
        if (line_len == 0) break;
        char* colon = strchr(line, ':');
        if (!colon) break; /* the rest of the message is ignored */
        const char* value = colon + 1;
        if (*value == ' ') {
            ++value;
        } else {
            tv_log_err("Expected space after ':', instead of %c", *value ? *value : '\n');
        }
        int field = tv_mgmt_str2field(line, (size_t)(colon - line));
        if (field < 0) {
            if (tv_log_get_level() >= 2) {
                *colon = '\0';
                tv_log_dbg("Unknown field name: %s", line);
            }
            continue;
        }
        size_t value_len = line_len - (size_t)(value - line);
        if (value_len > MAX_VALUE) {
            tv_log_err("MGMT Message field too long.  Rejecting message");
            return TV_MGMT_READ_INVALID;
        }
        /* A repeated field replaces the earlier value. */
        memcpy(args->values[field], value, value_len + 1);
    }
    args->command = tv_mgmt_str2cmd(args->values[TV_MGMT_F_Type]);
    if (args->command == TV_MGMT_NOP) {
        tv_log_err("Unrecognized command %s", args->values[TV_MGMT_F_Type]);
        return TV_MGMT_READ_INVALID;
    }
    return TV_MGMT_READ_OK;
}

/* buf: WORK_SIZE bytes of work space. */
static int read_message(source* src, tv_mgmt_args* args, char* buf) {
    int rc = TV_MGMT_READ_INVALID;
    int prev = -1; /* no previous byte; carries over into a restart */
    for (;;) {
        clear_record(args);
        if (!src->sock && !src->reader && *src->consumed >= src->len) {
            tv_log_err("Protocol mismatch: empty message");
            break;
        }
        size_t n = 0;
        int complete = 0, failed = 0;
        while (!complete) {
            char c;
            int got = take_byte(src, &c);
            if (got == TAKE_END) {
                complete = 1; /* buffer mode: the data's end ends the message */
                break;
            }
            if (got != TAKE_BYTE) {
                rc = got;
                failed = 1;
                break;
            }
            if (c == '\r') continue; /* dropped, and not the previous byte */
            if (n == TV_MGMT_MAX_MESSAGE) {
                tv_log_err("MGMT Message too long.  Rejecting");
                failed = 1;
                break;
            }
            buf[n++] = c;
            if (c == '\n' && prev == '\n') complete = 1;
            prev = (unsigned char)c;
        }
        if (failed) break;
        size_t at = 0;
        if (!find_header(buf, n, &at, args)) continue; /* no header: on to the next message */
        rc = read_fields(buf, n, at, args);
        break;
    }
    return rc;
}

/* read_message with work space of its own. */
static int read_message_alone(source* src, tv_mgmt_args* args) {
    char* buf = malloc(WORK_SIZE);
    if (!buf) return TV_MGMT_READ_INVALID;
    int rc = read_message(src, args, buf);
    free(buf);
    return rc;
}

int tv_mgmt_read_msg(tv_sock* sock, tv_mgmt_args* args) {
    if (!sock || !args) return TV_MGMT_READ_INVALID;
    size_t consumed = 0;
    source src = {sock, NULL, NULL, 0, &consumed};
    return read_message_alone(&src, args);
}

void tv_mgmt_reader_init(tv_mgmt_reader* reader, tv_sock sock) {
    reader->sock = sock;
    reader->data = NULL;
    reader->start = reader->len = 0;
}

void tv_mgmt_reader_free(tv_mgmt_reader* reader) {
    free(reader->data);
    reader->data = NULL;
    reader->start = reader->len = 0;
}

int tv_mgmt_reader_read(tv_mgmt_reader* reader, tv_mgmt_args* args) {
    if (!reader || !args) return TV_MGMT_READ_INVALID;
    if (!reader->data) {
        reader->data = malloc(READER_ALLOCATION);
        if (!reader->data) return TV_MGMT_READ_INVALID;
        reader->start = reader->len = 0;
    }
    size_t consumed = 0;
    source src = {NULL, reader, NULL, 0, &consumed};
    return read_message(&src, args, reader->data + READER_SIZE);
}

size_t tv_mgmt_reader_pending(const tv_mgmt_reader* reader) { return reader ? reader->len - reader->start : 0; }

int tv_mgmt_read_msg_buf_to(tv_mgmt_args* args, const char* text, size_t len, size_t* pos) {
    if (!args || !text) return TV_MGMT_READ_INVALID;
    size_t local = 0;
    size_t* consumed = pos ? pos : &local;
    if (len == 0) len = strlen(text);
    /* Past the end: nothing left to read. */
    if (*consumed > len) *consumed = len;
    source src = {NULL, NULL, text, len, consumed};
    return read_message_alone(&src, args);
}

int tv_mgmt_read_msg_buf(const char* text, size_t len, tv_mgmt_args* args) {
    return tv_mgmt_read_msg_buf_to(args, text, len, NULL);
}

/* ---- writer ------------------------------------------------------------ */

/* Appends into a fixed buffer; appends past its end are dropped, so an
 * over-long message shows in its final length check. */
typedef struct outbuf {
    char* data;
    size_t cap; /* bytes usable for text; one more holds the terminator */
    size_t len;
    int cut;
} outbuf;

static void put_n(outbuf* o, const char* text, size_t n) {
    size_t room = o->cap - o->len;
    if (n > room) {
        n = room;
        o->cut = 1;
    }
    memcpy(o->data + o->len, text, n);
    o->len += n;
    o->data[o->len] = '\0';
}

static void put(outbuf* o, const char* text) { put_n(o, text, strlen(text)); }

/* Writes the message into dst of capacity bytes; *len gets its length. */
static int write_message(char* dst, int capacity, const tv_mgmt_args* args, int* len) {
    if (!dst || !args) return TV_MGMT_WRITE_BAD_COMMAND;
    if (capacity < 0) capacity = 0;
    outbuf o = {malloc((size_t)capacity + 2), (size_t)capacity + 1, 0, 0};
    if (!o.data) return TV_MGMT_WRITE_NO_MEMORY;
    int command = args->command == -1 ? tv_mgmt_str2cmd(args->values[TV_MGMT_F_Type]) : args->command;
    if (command < 0 || command >= TV_MGMT_NUM_COMMANDS) {
        free(o.data);
        printf("Invalid command %d\n", command);
        return TV_MGMT_WRITE_BAD_COMMAND;
    }
    char header[32];
    snprintf(header, sizeof header, HEADER_NAME " %hu\n", args->version);
    if (strlen(header) >= o.cap) {
        free(o.data);
        tv_log_err("DREX management error: Overflow");
        return TV_MGMT_WRITE_OVERFLOW;
    }
    put(&o, header);
    const char* name = tv_mgmt_cmd2str((unsigned)command);
    if (args->values[TV_MGMT_F_Type][0] && tv_mgmt_str2cmd(args->values[TV_MGMT_F_Type]) != command)
        tv_log_err("Command type mismatch: %s != %s", args->values[TV_MGMT_F_Type], name);
    put(&o, "Type: ");
    put(&o, name);
    put(&o, "\n");
    for (int f = 1; f < TV_MGMT_NUM_FIELDS; ++f) {
        const char* value = args->values[f];
        if (!value[0]) continue;
        put(&o, tv_mgmt_field2str((unsigned)f));
        put(&o, ": ");
        /* A record filled by hand may lack the terminator: never read past its slot. */
        put_n(&o, value, strnlen(value, TV_MGMT_VALUE_SIZE));
        put(&o, "\n");
    }
    put(&o, "\n");
    /* The message and its terminating zero must fit the caller's capacity. */
    if (o.cut || o.len + 1 > (size_t)capacity) {
        free(o.data);
        *len = -1;
        return TV_MGMT_WRITE_OVERFLOW;
    }
    memcpy(dst, o.data, o.len + 1);
    *len = (int)o.len;
    free(o.data);
    return TV_MGMT_WRITE_OK;
}

int tv_mgmt_write_msg_buf(char* out, int* size, const tv_mgmt_args* args) {
    if (!size) return TV_MGMT_WRITE_BAD_COMMAND;
    int len = 0;
    int rc = write_message(out, *size, args, &len);
    if (rc == TV_MGMT_WRITE_OK || len == -1) *size = len;
    return rc;
}

int tv_mgmt_write_msg_buf_to(char* out, const tv_mgmt_args* args, int capacity, int* pos) {
    int at = pos ? *pos : 0;
    if (!out) return TV_MGMT_WRITE_BAD_COMMAND;
    if (at < 0 || at > capacity) return TV_MGMT_WRITE_OVERFLOW;
    int len = 0;
    int rc = write_message(out + at, capacity - at, args, &len);
    if (rc == TV_MGMT_WRITE_OK && pos) *pos = at + len;
    return rc;
}

int tv_mgmt_send_msg(tv_sock* sock, const tv_mgmt_args* args) {
    if (!sock) return TV_MGMT_WRITE_BAD_COMMAND;
    char* buf = malloc(TV_MGMT_MAX_MESSAGE);
    if (!buf) return TV_MGMT_WRITE_NO_MEMORY;
    int len = TV_MGMT_MAX_MESSAGE;
    int rc = tv_mgmt_write_msg_buf(buf, &len, args);
    if (rc != TV_MGMT_WRITE_OK) {
        free(buf);
        return rc;
    }
    tv_iovec all = {buf, (size_t)len};
    size_t sent = 0;
    tv_err_t err = tv_sock_sendv(sock, &all, 1, &sent);
    free(buf);
    if (err != TV_OK || sent != (size_t)len) {
        tv_log_msg("DREX management error: can't send %d bytes (%d)", len, (int)err);
        return TV_MGMT_WRITE_OVERFLOW;
    }
    if (tv_log_get_level() >= 2) tv_log_dbg("DREX management sent %d bytes", len);
    return TV_MGMT_WRITE_OK;
}

int tv_mgmt_send_bytes(tv_sock* sock, const char* data, size_t len, size_t* sent) {
    if (!sock || !data || !sent) return TV_MGMT_WRITE_BAD_COMMAND;
    *sent = 0;
    while (*sent < len) {
        tv_iovec rest = {(char*)data + *sent, len - *sent};
        size_t moved = 0;
        tv_err_t err = tv_sock_sendv(sock, &rest, 1, &moved);
        /* No progress is as final as an error: the peer takes no more. */
        if (err != TV_OK || moved == 0) {
            tv_log_msg("DREX management error: can't send %d bytes (%d)", (int)len, (int)err);
            return TV_MGMT_WRITE_OVERFLOW;
        }
        *sent += moved;
    }
    if (tv_log_get_level() >= 2) tv_log_dbg("DREX management sent %d bytes", (int)len);
    return TV_MGMT_WRITE_OK;
}

/* ---- listing ----------------------------------------------------------- */

char* tv_mgmt_args2str(const tv_mgmt_args* args) {
    if (!args) return NULL;
    char* work = malloc(LISTING_SIZE);
    if (!work) return NULL;
    outbuf o = {work, LISTING_SIZE - 1, 0, 0};
    work[0] = '\0';
    for (int f = 0; f < TV_MGMT_NUM_FIELDS && !o.cut; ++f) {
        if (!args->values[f][0]) continue;
        put(&o, tv_mgmt_field2str((unsigned)f));
        put(&o, " ");
        put_n(&o, args->values[f], strnlen(args->values[f], TV_MGMT_VALUE_SIZE));
        put(&o, " | ");
    }
    if (o.cut || o.len > TV_MGMT_MAX_MESSAGE) {
        free(work);
        tv_log_msg("DREX management error: oversized message string (%d)", (int)tv_err_last());
        return NULL;
    }
    char* out = malloc(o.len + 1);
    if (!out) {
        tv_log_err("DREX management error: Out of memory allocating %u bytes", (unsigned)(o.len + 1));
        free(work);
        return NULL;
    }
    memcpy(out, work, o.len + 1);
    free(work);
    return out;
}
