/* The stream providers: "stdio" reads one file from standard input and
 * writes to standard output, "stdio-tar" writes a sequence of files to
 * standard output each behind a small text header, and "faux" discards what
 * is written and reads zeros. Directory and item operations answer ENOENT.
 *
 * Thread rule: one reading stream per context; the provider data is written
 * during initialisation and by the first open for reading. */
#define _GNU_SOURCE
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "raza.h"
#include "raza_file_priv.h"
#include "raza_priv.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_url.h"

/* Stands for a position that must not be compared or advanced. No chunk offset from 0 up can equal
   it, so a write after it is set goes through lseek first. */
#define POS_UNKNOWN UINT64_MAX

/* Numbering starts at 1, so a freshly zeroed stream_data has no valid kind until stream_init sets
   one. */
enum { KIND_STDIO = 1, KIND_TAR = 2, KIND_FAUX = 3 };

/* Per-context state, allocated by stream_init, hung on ctx->pdata and freed by stream_destroy. The
   open, stat and read functions share it, so a handle is only usable while its context lives. */
typedef struct stream_data {
    char docroot[RAZA_PATH_SIZE];
    int docroot_len;
    int docroot_set;
    int dir_mode;
    int file_mode;
    void* owner; /* none on this platform */
    tv_stat st;  /* synthesised; size holds the declared length */
    /* Set once the three times in st have been filled, so later stats repeat the first answer. */
    int stat_timed;
    /* Set by the stdio and faux openread and cleared nowhere, so closing the handle does not allow
       a second read on the same context. The tar openread neither checks nor sets it. */
    int input_taken;
    int kind;
} stream_data;

/* One open stream. It owns its name but not its descriptor, which is the process's standard input
   or output, or -1 for faux. */
typedef struct stream_handle {
    char* name;
    int fd;
    /* Offset at which the next byte is due. It starts at 0 from calloc; handles opened for reading
       by tar and faux start at POS_UNKNOWN instead, and so do writes that have failed. */
    uint64_t pos;
    /* Bytes still due from the input, counted down by stream_read. It is signed because input
       longer than declared takes it below zero, which is how the excess is noticed. */
    int64_t expected;
} stream_handle;

/* Valid only between a successful stream_init and stream_destroy; pdata is null outside that span. */
#define SD(ctx) ((stream_data*)(ctx)->pdata)

static const char* scheme_of(int kind) {
    return kind == KIND_STDIO ? "stdio://" : kind == KIND_TAR ? "stdio-tar://" : "faux://";
}

/* ---- the declared length ---- */

static tv_err_t bad_length(raza_ctx* ctx, int kind, const char* text, const char* rest) {
    if (kind == KIND_FAUX)
        RAZA_LOG(ctx, 0, "Invalid faux scheme length parameter %s, eptr = %s", text, rest);
    else if (kind == KIND_STDIO)
        RAZA_LOG(ctx, 0, "Invalid stdio stdin file length parameter %s, eptr = %s", text, rest);
    else
        RAZA_LOG(ctx, 0, "Invalid stdiotar stdin file length parameter %s, eptr = %s", text, rest);
    /* Returned rather than just logged, so parse_length can log and set its result in one
       assignment. */
    return TV_EINVAL;
}

/* The configuration text (or a URL query) as the declared length. */
static tv_err_t parse_length(raza_ctx* ctx, int kind, const char* text, size_t len, int64_t* out) {
    *out = 0;
    /* An absent or empty text is valid and means a length of 0. */
    if (!text || !len) return TV_OK;
    /* The text is taken with an explicit length and is then unescaped in place, so the work is
       done on a terminated private copy. */
    char* copy = strndup(text, len);
    if (!copy) return TV_ENOMEM;
    TV_IGNORE_RESULT(tv_url_unescape(copy), "fails only for a null text, never passed here");
    tv_err_t rc = TV_OK;
    if (*copy) {
        /* strtoll reports overflow only through errno and never clears it, so an old ERANGE would
           otherwise reject a good number. */
        errno = 0;
        char* end = NULL;
        long long n = strtoll(copy, &end, 10);
        if (end == copy || errno == ERANGE) {
            rc = bad_length(ctx, kind, copy, end ? end : "");
        } else if (kind != KIND_FAUX) {
            /* Stream lengths take no unit: "4096" passes, while "4K" and "-1" are refused. */
            if (*end || n < 0) rc = bad_length(ctx, kind, copy, end);
        } else {
            static const char units[] = "KMGTPE";
            int shift = 0;
            /* Clearing bit 0x20 folds lower case to upper, so "k" and "K" both match. A space
               folds to NUL, for which strchr returns the terminator of units, not null; the
               single-space case must therefore be tested before u is used. */
            const char* u = *end ? strchr(units, (char)(*end & ~0x20)) : NULL;
            if (*end == ' ' && !end[1]) {
                shift = 0;
            } else if (*end && (!u || end[1])) {
                rc = bad_length(ctx, kind, copy, end);
            } else if (u) {
                /* The index in units gives the power of 1024: K is index 0 and shifts by 10, M by
                   20, E by 60. "4K" thus becomes 4 << 10 = 4096. */
                shift = 10 * (int)(u - units + 1);
            }
            /* a negative length means nothing, with a unit or without */
            if (!rc && n < 0) rc = bad_length(ctx, kind, copy, end);
            /* Keeps the shifted value inside a signed 64-bit number. For E the shift is 60 and the
               bound is 1 << 3 = 8, so "7E" passes and "8E", which would be 2 to the 63rd, is
               refused. The cast relies on the negative check having run first. */
            if (!rc && shift && (unsigned long long)n >= (1ULL << (63 - shift))) rc = bad_length(ctx, kind, copy, end);
            if (!rc) n = (long long)((unsigned long long)n << shift);
        }
        if (!rc) *out = (int64_t)n;
    }
    free(copy);
    return rc;
}

/* ---- operations that do not apply ---- */

static tv_err_t none_dir_open(raza_ctx* c, const char* p, void** h, int f) {
    (void)c, (void)p, (void)h, (void)f;
    /* The handle output is left unwritten, as in the other stubs here: on ENOENT a caller must not
       read any output argument. */
    return TV_ENOENT;
}
static tv_err_t none_dir_close(raza_ctx* c, void* h) {
    (void)c, (void)h;
    /* No directory handle is ever given out by none_dir_open, so there is nothing to release. */
    return TV_ENOENT;
}
static tv_err_t none_dir_next(raza_ctx* c, void* h, const char** n) {
    (void)c, (void)h, (void)n;
    return TV_ENOENT;
}
static tv_err_t none_dir_create(raza_ctx* c, const char* p, const int* m, int f) {
    (void)c, (void)p, (void)m, (void)f;
    return TV_ENOENT;
}
static tv_err_t none_dir_stat(raza_ctx* c, void* h, tv_stat* st, int f, char* t, size_t ts, int tf, tv_stat* tst) {
    (void)c, (void)h, (void)st, (void)f, (void)t, (void)ts, (void)tf, (void)tst;
    return TV_ENOENT;
}
static tv_err_t none_item_delete(raza_ctx* c, const char* p, int f) {
    (void)c, (void)p, (void)f;
    return TV_ENOENT;
}
static tv_err_t none_file_create(raza_ctx* c, const char* p, const int* m, const void* d, size_t l) {
    (void)c, (void)p, (void)m, (void)d, (void)l;
    /* Data reaches these providers through openwrite and write, not through whole-file creation. */
    return TV_ENOENT;
}
static tv_err_t none_browse_info(raza_ctx* c, raza_host_info* i) {
    (void)c, (void)i;
    return TV_ENOENT;
}
static tv_err_t none_browse_ls(raza_ctx* c, const char* p, void* a, void* b, const char* const* pt, uint32_t pc,
                               raza_node*** n, uint32_t* cnt) {
    (void)c, (void)p, (void)a, (void)b, (void)pt, (void)pc, (void)n, (void)cnt;
    /* Neither the node list nor the count is set, so the caller has nothing to free. */
    return TV_ENOENT;
}
static tv_err_t none_browse_du(raza_ctx* c, const char* p, void* a, void* b, int nf, const char* const* pt, uint32_t pc,
                               const char* sa, const char* sb, const char* r, raza_du* du) {
    (void)c, (void)p, (void)a, (void)b, (void)nf, (void)pt, (void)pc, (void)sa, (void)sb, (void)r, (void)du;
    return TV_ENOENT;
}
static tv_err_t none_browse_df(raza_ctx* c, const char* p, raza_df** e, uint32_t* n) {
    (void)c, (void)p, (void)e, (void)n;
    return TV_ENOENT;
}
static tv_err_t none_file_md5(raza_ctx* c, const char* p, int f, char*** t, uint32_t* n) {
    (void)c, (void)p, (void)f, (void)t, (void)n;
    return TV_ENOENT;
}
static tv_err_t none_item_copy(raza_ctx* c, const char* s, const char* d, int f, const int* m) {
    (void)c, (void)s, (void)d, (void)f, (void)m;
    return TV_ENOENT;
}
static tv_err_t none_item_rename(raza_ctx* c, const char* s, const char* d) {
    (void)c, (void)s, (void)d;
    return TV_ENOENT;
}

/* ---- shared pieces ---- */

static stream_handle* stream_handle_new(const char* name, int fd, int64_t expected) {
    /* Returns null when either allocation fails, with nothing leaked. The name is copied, so the
       caller's path need not outlive the call, and a null name becomes "" so that log lines can
       print it. */
    stream_handle* h = calloc(1, sizeof *h);
    if (!h) return NULL;
    h->name = strdup(name ? name : "");
    if (!h->name) {
        free(h);
        return NULL;
    }
    h->fd = fd;
    h->expected = expected;
    return h;
}

/* Frees the memory only and leaves the descriptor alone; null is accepted. */
static void stream_handle_free(stream_handle* h) {
    if (!h) return;
    free(h->name);
    free(h);
}

/* Asks the event callback for a display name first and falls back to the handle's own. The result
   is borrowed and used only for logging. */
static const char* stream_vio_name(raza_ctx* ctx, raza_vio* vio, const stream_handle* h) {
    const char* name = NULL;
    if (vio && ctx->event) ctx->event(ctx, pvclp_cb_name, 0, NULL, vio, &name);
    return name ? name : (h ? h->name : "");
}

static tv_err_t stream_resolve(raza_ctx* ctx, const char* path, char* buf) {
    return raza_path_join(SD(ctx)->docroot, path, buf, RAZA_PATH_SIZE);
}

/* write may accept only part of the data, so the loop advances by what was taken until nothing is
   left. An interrupted call is repeated; on another error some bytes may already be out, so the
   caller can no longer rely on its position. */
static tv_err_t stream_write_all(int fd, const void* data, size_t len) {
    const char* p = data;
    while (len) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tv_err_last();
        p += n;
        len -= (size_t)n;
    }
    return TV_OK;
}

static tv_err_t stream_file_stat(raza_ctx* ctx, const char* path, tv_stat* st, int flags, char* t, size_t ts, int tf,
                                 tv_stat* tst, int option) {
    (void)flags, (void)t, (void)ts, (void)tf, (void)tst, (void)option;
    stream_data* sd = SD(ctx);
    if (!st) return TV_EINVAL;
    /* The joined path is thrown away: the join matters only for its error, so a path that cannot
       be resolved fails here as it does in openread. Faux takes whatever path it is given. */
    if (sd->kind != KIND_FAUX) {
        char full[RAZA_PATH_SIZE];
        tv_err_t rc = stream_resolve(ctx, path, full);
        if (rc) return rc;
    }
    /* The times are those of the first stat, not of each call, so repeated stats of one stream
       agree with each other. */
    if (!sd->stat_timed) {
        int64_t now = (int64_t)time(NULL);
        sd->st.change_time = sd->st.mod_time = sd->st.access_time = now;
        sd->stat_timed = 1;
    }
    *st = sd->st;
    return TV_OK;
}

/* Succeeds without touching the size or the buffer, so a caller sees whatever values it put there
   beforehand. */
static tv_err_t faux_file_contents(raza_ctx* c, const char* p, uint64_t* s, void* b, int64_t o) {
    (void)c, (void)p, (void)s, (void)b, (void)o;
    return TV_OK;
}

/* As with the contents, success here leaves the three outputs as the caller set them. */
static tv_err_t faux_disk_free(raza_ctx* c, const char* p, uint64_t* a, uint64_t* b, uint64_t* d) {
    (void)c, (void)p, (void)a, (void)b, (void)d;
    return TV_OK;
}

static tv_err_t stream_contents(raza_ctx* ctx, const char* path, uint64_t* size, void* buf, int64_t offset) {
    return raza_local_contents(SD(ctx)->docroot, path, size, buf, offset);
}

static tv_err_t stream_disk_free(raza_ctx* ctx, const char* path, uint64_t* bpc, uint64_t* freec, uint64_t* total) {
    return raza_local_disk_free(SD(ctx)->docroot, path, bpc, freec, total);
}

/* Serves as startread for all three kinds and as startwrite for stdio and faux. It ignores the
   offset, so a stdio write that begins past 0 is positioned by the seek in stream_write. */
static tv_err_t nothing_start(raza_ctx* c, raza_vio* v, void* h, int64_t o) {
    (void)c, (void)v, (void)h, (void)o;
    return TV_OK;
}

/* Releases the handle without closing its descriptor, because standard input and output belong to
   the process and a tar output is used again for the next file. */
static tv_err_t free_close(raza_ctx* ctx, raza_vio* vio, void* handle) {
    (void)vio;
    stream_handle* h = handle;
    if (h && SD(ctx)->kind == KIND_TAR) RAZA_LOG(ctx, 2, "close() relpath:\"%s\"", h->name);
    stream_handle_free(h);
    return TV_OK;
}

/* ---- "stdio" ---- */

static tv_err_t stdio_openread(raza_ctx* ctx, raza_vio* vio, void** out, const char* path, int64_t limit) {
    (void)vio;
    (void)limit;
    stream_data* sd = SD(ctx);
    RAZA_LOG(ctx, 2, "openread() relpath:\"%s\"", path);
    if (sd->input_taken) {
        RAZA_LOG(ctx, 0, "openread() relpath:\"%s\" FAILED, multiple requests from stdin specified", path);
        return TV_EINVAL;
    }
    char full[RAZA_PATH_SIZE];
    /* The path is resolved for validation and the log only; the bytes come from standard input
       whatever it says. */
    tv_err_t rc = stream_resolve(ctx, path, full);
    if (rc) return rc;
    /* Set after the path has resolved, so a request with a bad path does not use up the single
       read. */
    sd->input_taken = 1;
    RAZA_LOG(ctx, 2, "openread() fullpath:%s", full);
    /* The declared length from stream_init becomes the countdown that stream_read checks against. */
    stream_handle* h = stream_handle_new(path, STDIN_FILENO, (int64_t)sd->st.size);
    if (!h) return TV_ENOMEM;
    RAZA_LOG(ctx, 2, "OK openread() relpath:\"%s\" succeeded", path);
    *out = h;
    return TV_OK;
}

static tv_err_t stdio_openwrite(raza_ctx* ctx, raza_vio* vio, void** out, const char* path, int64_t size, int resume,
                                uint64_t* low, void* unused, const raza_range* range) {
    (void)ctx, (void)vio, (void)size, (void)resume, (void)low, (void)unused, (void)range;
    stream_handle* h = stream_handle_new(path, STDOUT_FILENO, 0);
    if (!h) return TV_ENOMEM;
    *out = h;
    return TV_OK;
}

/* Reads standard input into the record; tar streams never ask past the
 * declared length. */
static tv_err_t stream_read(raza_ctx* ctx, raza_vio* vio, void* handle, int discard, int64_t offset, uint32_t len,
                            raza_buf* buf) {
    (void)len;
    stream_handle* h = handle;
    if (!h || !buf) return TV_EINVAL;
    if (discard) return TV_OK;
    int tar = SD(ctx)->kind == KIND_TAR;
    const char* name = stream_vio_name(ctx, vio, h);
    /* Standard input is consumed strictly in order with no seeking, so a stdio read must ask for
       exactly the next offset. Tar handles carry POS_UNKNOWN and are not compared. */
    if (!tar && (uint64_t)offset != h->pos) {
        RAZA_LOG(ctx, 0, "wrong offset %llu  pos %llu", (unsigned long long)offset, (unsigned long long)h->pos);
        buf->len = 0;
        return TV_EINVAL;
    }
    uint32_t want = buf->len, got = 0;
    while (got < want) {
        size_t ask = want - got;
        /* Caps the request at what is still declared, leaving later bytes on standard input
           unread. At zero remaining, read is not called at all and n = 0 leads to the
           end-of-stream branch below. */
        if (tar && (int64_t)ask > h->expected) ask = h->expected > 0 ? (size_t)h->expected : 0;
        ssize_t n = ask ? read(h->fd, buf->data + got, ask) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            tv_err_t rc = tv_err_last();
            RAZA_LOG(ctx, 0, "read() path=\"%s\" error:%d %u/%u", name, rc, got, want);
            return rc;
        }
        /* Both counters move on every partial read, so a retry after EINTR or a short read carries
           on from the right place. */
        h->expected -= n;
        if (h->pos != POS_UNKNOWN) h->pos += (uint64_t)n;
        got += (uint32_t)n;
        /* With 10 bytes declared and an 8-byte buffer, the first call returns 8 with TV_OK. The
           second gets 2, then a zero-length read, and returns TV_EEND with buf->len = 2, so data
           can accompany the end code. Input that stops early leaves expected above zero, extra
           stdio input takes it below; both give TV_EINVAL. */
        if (n == 0 || h->expected < 0) {
            buf->len = got;
            if (h->expected == 0) return TV_EEND;
            RAZA_LOG(ctx, 0,
                     tar ? "read() stdiotar input length did not match length specified"
                         : "read() stdio input length did not match length specified");
            return TV_EINVAL;
        }
    }
    buf->len = got;
    return TV_OK;
}

/* Writes a chunk to standard output; the position moves by the bytes
 * written, so consecutive chunks need no seek. */
static tv_err_t stream_write(raza_ctx* ctx, raza_vio* vio, void* handle, int discard, int64_t offset, raza_buf* buf) {
    stream_handle* h = handle;
    if (!h) return TV_EINVAL;
    if (discard) return TV_OK;
    int tar = SD(ctx)->kind == KIND_TAR;
    const char* name = stream_vio_name(ctx, vio, h);
    /* A null buffer marks the end of the file. TV_EEND is the normal answer to it, not a failure,
       and is returned after the flushed event has been raised. */
    if (!buf) {
        RAZA_LOG(ctx, 2,
                 tar ? "write() relpath:\"%s\" Received EOF, closing." : "write() path:\"%s\" Received EOF, closing.",
                 name);
        /* a tar stream stays open for the next file's header */
        if (!tar && h->fd >= 0) {
            close(h->fd);
            h->fd = -1;
        }
        if (ctx->event) ctx->event(ctx, pvclp_cb_write_flushed, 0, NULL, vio);
        return TV_EEND;
    }
    /* Seeking only on a mismatch lets sequential output go to a pipe, where lseek fails. Chunks of
       100 bytes at offsets 0 and 100 need no seek; a jump to 300 does. */
    if ((uint64_t)offset != h->pos) {
        if (lseek(h->fd, offset, SEEK_SET) < 0) {
            h->pos = POS_UNKNOWN;
            return tv_err_last();
        }
    }
    RAZA_LOG(ctx, 2, tar ? "write() relpath:\"%s\" off:%llu, len:%u" : "write() path:\"%s\" off:%llu, len:%u", name,
             (unsigned long long)offset, buf->len);
    tv_err_t rc = stream_write_all(h->fd, buf->data, buf->len);
    if (rc) {
        RAZA_LOG(ctx, 0, tar ? "write() ERROR relpath:\"%s\" error:%d" : "write() ERROR path:\"%s\" error:%d", name,
                 rc);
        /* An unknown part of the chunk may have been written, so the next write is made to seek
           instead of trusting the old position. */
        h->pos = POS_UNKNOWN;
        return rc;
    }
    RAZA_LOG(ctx, 2,
             tar ? "write() SUCCESS relpath:\"%s\" off:%llu, len:%u" : "write() SUCCESS path:\"%s\" off:%llu, len:%u",
             name, (unsigned long long)offset, buf->len);
    h->pos = (uint64_t)offset + buf->len;
    return TV_OK;
}

/* ---- "stdio-tar" ---- */

static tv_err_t tar_openread(raza_ctx* ctx, raza_vio* vio, void** out, const char* path, int64_t limit) {
    (void)vio;
    (void)limit;
    RAZA_LOG(ctx, 2, "openread() file:\"%s\"", path);
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = stream_resolve(ctx, path, full);
    if (rc) return rc;
    RAZA_LOG(ctx, 2, "openread() fullpath:%s", full);
    stream_handle* h = stream_handle_new(path, STDIN_FILENO, (int64_t)SD(ctx)->st.size);
    if (!h) return TV_ENOMEM;
    /* Turns off position tracking in stream_read, which leaves the declared length as the only
       limit on a tar input. */
    h->pos = POS_UNKNOWN;
    RAZA_LOG(ctx, 2, "OK openread() file:\"%s\" succeeded", path);
    *out = h;
    return TV_OK;
}

/* Decodes one base64 name into a buffer of RAZA_PATH_SIZE bytes. One byte is held back from the
   decoder so that the terminator at out[n] always fits. */
static tv_err_t decode_name(const char* text, size_t len, char* out) {
    size_t n = 0;
    tv_err_t rc = tv_base64_decode_std(text, len, out, RAZA_PATH_SIZE - 1, &n);
    if (rc) return rc;
    out[n] = '\0';
    if (strlen(out) != n) return TV_EINVAL; /* a NUL inside a name */
    return TV_OK;
}

static tv_err_t tar_openwrite(raza_ctx* ctx, raza_vio* vio, void** out, const char* encoded, int64_t size, int resume,
                              uint64_t* low, void* unused, const raza_range* range) {
    (void)vio, (void)resume, (void)low, (void)unused, (void)range;
    if (!encoded) return TV_EINVAL;
    /* The argument is a base64 name, optionally followed by '?' and a second base64 text for a
       pipe target. '?' is not in the standard base64 alphabet, so the first one is always the
       separator. */
    const char* q = strchr(encoded, '?');
    char path[RAZA_PATH_SIZE], pipe_target[RAZA_PATH_SIZE] = "";
    tv_err_t rc = decode_name(encoded, q ? (size_t)(q - encoded) : strlen(encoded), path);
    if (!rc && q) rc = decode_name(q + 1, strlen(q + 1), pipe_target);
    if (rc) return rc;
    char full[RAZA_PATH_SIZE];
    rc = stream_resolve(ctx, path, full);
    if (rc) return rc;
    /* Refused before anything is written, so a rejected entry leaves no partial header on the
       output. */
    if (pipe_target[0]) {
        RAZA_LOG(ctx, 0, "openwrite(): named pipes not supported in Windows");
        return TV_EINVAL;
    }
    char header[2 * RAZA_PATH_SIZE];
    /* Only the first part of the header goes out here. tar_startwrite must follow to add the
       optional offset line and the blank line that ends it, before any file data is written. */
    int n = snprintf(header, sizeof header, "File: %s\nSize: %" PRId64 "\n", path, size);
    if (n < 0 || (size_t)n >= sizeof header) return TV_EBADPATHNAME;
    rc = stream_write_all(STDOUT_FILENO, header, (size_t)n);
    if (rc) return rc;
    stream_handle* h = stream_handle_new(path, STDOUT_FILENO, 0);
    if (!h) return TV_ENOMEM;
    *out = h;
    return TV_OK;
}

static tv_err_t tar_startwrite(raza_ctx* ctx, raza_vio* vio, void* handle, int64_t offset) {
    (void)ctx, (void)vio;
    stream_handle* h = handle;
    if (!h) return TV_EINVAL;
    char line[64];
    /* Offset 0 writes just the blank line; offset 512 writes "Offset: 512" and then the blank
       line. The longest int64_t text fits easily in 64 bytes, so n can be used as the length
       unchecked. */
    int n = offset ? snprintf(line, sizeof line, "Offset: %" PRId64 "\n\n", offset) : snprintf(line, sizeof line, "\n");
    tv_err_t rc = stream_write_all(h->fd, line, (size_t)n);
    /* the file's bytes follow from the offset on */
    if (!rc) h->pos = (uint64_t)offset;
    return rc;
}

/* ---- "faux" ---- */

static tv_err_t faux_openread(raza_ctx* ctx, raza_vio* vio, void** out, const char* path, int64_t limit) {
    (void)vio;
    (void)limit;
    stream_data* sd = SD(ctx);
    if (sd->input_taken) {
        RAZA_LOG(ctx, 0, "openread() relpath:\"%s\" FAILED, multiple requests from stdin specified", path);
        return TV_EINVAL;
    }
    sd->input_taken = 1;
    /* The descriptor is -1 because faux_read and faux_write never use one. */
    stream_handle* h = stream_handle_new(path, -1, (int64_t)sd->st.size);
    if (!h) return TV_ENOMEM;
    h->pos = POS_UNKNOWN;
    *out = h;
    return TV_OK;
}

static tv_err_t faux_read(raza_ctx* ctx, raza_vio* vio, void* handle, int discard, int64_t offset, uint32_t len,
                          raza_buf* buf) {
    (void)ctx, (void)vio, (void)offset, (void)len;
    stream_handle* h = handle;
    if (!h || !buf) return TV_EINVAL;
    if (discard) return TV_OK;
    /* Fills the whole requested length every time and never returns TV_EEND. The declared length
       is visible only as the size given by stream_file_stat, so the caller has to decide when to
       stop. */
    memset(buf->data, 0, buf->len);
    h->expected = 0;
    return TV_OK;
}

static tv_err_t faux_openwrite(raza_ctx* ctx, raza_vio* vio, void** out, const char* path, int64_t size, int resume,
                               uint64_t* low, void* unused, const raza_range* range) {
    (void)ctx, (void)vio, (void)size, (void)resume, (void)low, (void)unused, (void)range;
    stream_handle* h = stream_handle_new(path, -1, 0);
    if (!h) return TV_ENOMEM;
    *out = h;
    return TV_OK;
}

static tv_err_t faux_write(raza_ctx* ctx, raza_vio* vio, void* handle, int discard, int64_t offset, raza_buf* buf) {
    stream_handle* h = handle;
    if (!h) return TV_EINVAL;
    if (discard) return TV_OK;
    if (!buf) {
        if (ctx->event) ctx->event(ctx, pvclp_cb_write_flushed, 0, NULL, vio);
        return TV_EEND;
    }
    /* Any offset is accepted, since nothing is stored and no seek is needed. */
    h->pos = (uint64_t)offset + buf->len;
    return TV_OK;
}

/* ---- initialisation ---- */

static void stream_destroy(raza_ctx* ctx) {
    free(ctx->pdata);
    ctx->pdata = NULL;
}

static tv_err_t stream_init(raza_ctx* ctx, size_t ctx_size, const raza_init_params* params, const char* config,
                            size_t config_len, int kind) {
    /* The size check keeps the later writes to ops, caps and destroy inside the caller's record. */
    if (!ctx || ctx_size < sizeof *ctx) return TV_EINVAL;
    stream_data* sd = calloc(1, sizeof *sd);
    if (!sd) return TV_ENOMEM;
    ctx->pdata = sd;
    sd->kind = kind;
    /* umask can only be read by replacing it, so the second call puts the process's value back. A
       mask of 022 gives 0755 in the next line. */
    mode_t m = umask(0);
    umask(m);
    sd->dir_mode = sd->file_mode = (int)(~m & 0777);
    int64_t length = 0;
    /* The configuration text supplies the length first; a query in the docroot URL, parsed further
       down, replaces it. A configuration of "100" with a query of "5" ends as 5. */
    tv_err_t rc = parse_length(ctx, kind, config, config_len, &length);
    const char* docroot = params ? params->docroot : NULL;
    if (!rc && docroot && *docroot) {
        const char* scheme = scheme_of(kind);
        /* Only the provider's own scheme is treated as a URL. Text with another scheme falls
           through to the plain path branches. */
        if (strncmp(docroot, scheme, strlen(scheme)) == 0) {
            tv_url url;
            tv_url_init(&url);
            rc = tv_url_parse(&url, docroot);
            char* path = NULL;
            if (!rc && tv_url_has_path(&url) && !(path = tv_url_get_path(&url))) rc = TV_ENOMEM;
            /* The extra 1 accounts for the '/' put in front of the path when it is stored. */
            if (!rc && path && strlen(path) + 1 > TV_PATH_MAX) rc = TV_EINVAL;
            if (!rc && path) snprintf(sd->docroot, sizeof sd->docroot, "/%s", path);
            if (!rc && tv_url_has_query(&url)) {
                char* query = tv_url_get_query(&url);
                rc = query ? parse_length(ctx, kind, query, strlen(query), &length) : TV_ENOMEM;
                free(query);
            }
            /* Each step above is skipped once rc is set, instead of returning, so the path and the
               URL are released on success and failure alike. */
            free(path);
            tv_url_clear(&url);
        } else if (strlen(docroot) > TV_PATH_MAX) {
            rc = TV_EINVAL;
        } else {
            snprintf(sd->docroot, sizeof sd->docroot, "%s", docroot);
            tv_path_backslash_to_slash(sd->docroot, strlen(sd->docroot));
        }
        sd->docroot_set = 1;
    }
    /* All failures meet here, before ops and destroy are filled in, so a failed context keeps
       neither provider data nor pointers to these functions. */
    if (rc) {
        stream_destroy(ctx);
        return rc;
    }
    sd->docroot_len = (int)strlen(sd->docroot);
    sd->st.size = (uint64_t)length;
    /* The octal modes carry the POSIX file type: 040000 marks a directory and 0100000 a regular
       file. A tar stream, which holds many files, is therefore reported as a directory, the other
       two as one file. */
    if (kind == KIND_TAR) {
        sd->st.type = 1;
        sd->st.mode = 040666;
    } else {
        sd->st.type = 2;
        sd->st.mode = 0100666;
    }

    /* Nothing from here on can fail, so the table is filled completely or not at all. */
    raza_ops* o = &ctx->ops;
    o->dir_open = none_dir_open;
    o->dir_close = none_dir_close;
    o->dir_next = none_dir_next;
    o->dir_create = none_dir_create;
    o->dir_stat = none_dir_stat;
    o->item_delete = none_item_delete;
    o->file_create = none_file_create;
    o->browse_info = none_browse_info;
    o->browse_ls = none_browse_ls;
    o->browse_du = none_browse_du;
    o->browse_df = none_browse_df;
    o->file_md5 = none_file_md5;
    o->item_copy = none_item_copy;
    o->item_rename = none_item_rename;
    o->file_stat = stream_file_stat;
    o->startread = nothing_start;
    if (kind == KIND_FAUX) {
        o->file_contents = faux_file_contents;
        o->disk_free = faux_disk_free;
        o->openread = faux_openread;
        o->openwrite = faux_openwrite;
        o->startwrite = nothing_start;
        o->write = faux_write;
        o->read = faux_read;
        o->close = free_close;
    } else {
        o->file_contents = stream_contents;
        o->disk_free = stream_disk_free;
        o->read = stream_read;
        o->write = stream_write;
        o->close = free_close;
        if (kind == KIND_STDIO) {
            o->openread = stdio_openread;
            o->openwrite = stdio_openwrite;
            o->startwrite = nothing_start;
        } else {
            o->openread = tar_openread;
            o->openwrite = tar_openwrite;
            o->startwrite = tar_startwrite;
        }
    }
    /* Added with OR so that capability bits already set on the context survive. */
    ctx->caps |= RAZA_CAP_NO_SYMLINK;
    ctx->destroy = stream_destroy;
    return TV_OK;
}

/* The three entry points differ only in the kind they pass; config is the declared length as text,
   and params may be null, which leaves the docroot empty. */
tv_err_t raza_stdio_provider_init(raza_ctx* ctx, size_t ctx_size, const raza_init_params* params, const char* config,
                                  size_t config_len) {
    return stream_init(ctx, ctx_size, params, config, config_len, KIND_STDIO);
}

tv_err_t raza_stdio_tar_provider_init(raza_ctx* ctx, size_t ctx_size, const raza_init_params* params,
                                      const char* config, size_t config_len) {
    return stream_init(ctx, ctx_size, params, config, config_len, KIND_TAR);
}

tv_err_t raza_faux_provider_init(raza_ctx* ctx, size_t ctx_size, const raza_init_params* params, const char* config,
                                 size_t config_len) {
    return stream_init(ctx, ctx_size, params, config, config_len, KIND_FAUX);
}
