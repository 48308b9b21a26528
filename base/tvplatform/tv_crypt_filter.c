/* Crypto filters: creation with its variables, the output ring, reading,
 * destruction, the one-shot runner, and the two modes that do not touch keys
 * (VERBATIM and BLOB_FLIP). The key-bearing modes are in
 * tv_crypt_filter_modes.c. */
#include "tv_crypt_filter.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "tv_crypt.h"
#include "tv_crypt_filter_priv.h"
#include "tv_log.h"

/* Each filter is driven through an ops table: create asks the tables in turn until one accepts the
   mode, then push, seek, clone and destroy forward to it. Output collects in the ring between rd
   and wr, where modes add with reserve and commit or with emit, and tv_crypto_filter_read takes it
   out. Bytes that must come out last wait in pending, and trailer holds what a caller fetches to
   resume later. Callers create, push data, push a null pointer to mark the end, read and destroy;
   the runner and tv_crypto_decode_buffer perform that whole sequence on memory buffers. */
static const struct {
    const char* name;
    const char* alias;
    const char* description;
} k_modes[TV_CRYPTO_MODE_COUNT] = {
    {"VERBATIM", NULL, "Leave data as is"},
    {"BLOB_FLIP", NULL, "Move the blob from the back to the front on an encrypted stream"},
    {"DECRYPT_FLIPPED", NULL, "Decrypt a stream that has the blob in the front"},
    {"DECRYPT", NULL, "Decrypt a stream that has the blob in the back (normal)"},
    {"ENCRYPT", NULL, "Encrypt a stream"},
    {"ADD_PASSPHRASE", "ADD", "Add a passphrase to a stream"},
    {"CHANGE_PASSPHRASE", "CHANGE", "Change an existing passphrase on a stream"},
};

/* The mode number is the index into k_modes, so the rows must stay in the order of the mode
   constants. A number out of range gives null. */
const char* tv_crypto_mode_name(int mode) {
    return mode >= 0 && mode < TV_CRYPTO_MODE_COUNT ? k_modes[mode].name : NULL;
}
const char* tv_crypto_mode_description(int mode) {
    return mode >= 0 && mode < TV_CRYPTO_MODE_COUNT ? k_modes[mode].description : NULL;
}
/* The match is exact and case-sensitive, against the name or the alias. A null or unknown name
   gives -1, which the two lookups above answer with null. */
int tv_crypto_mode_from_name(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < TV_CRYPTO_MODE_COUNT; i++)
        if (strcmp(name, k_modes[i].name) == 0 || (k_modes[i].alias && strcmp(name, k_modes[i].alias) == 0)) return i;
    return -1;
}

/* ---- shared helpers ---- */

unsigned char* tv_crypto_filter_reserve(tv_crypto_filter* f, size_t n) {
    size_t used = f->wr - f->rd;
    /* One byte beyond the request is kept free, so used stays below ring_cap and this unsigned
       subtraction cannot wrap. With a capacity of 2048, 2000 bytes unread and n = 100, 47 < 100
       makes the ring grow: 3072 covers the 2101 needed and is rounded up to 4096. */
    if (f->ring_cap - used - 1 < n) {
        /* Grow at least by half, so a stream that is read only at its end
         * costs a few moves rather than one per push. */
        size_t need = used + n + 1;
        size_t cap = f->ring_cap + f->ring_cap / 2;
        if (cap < need) cap = need;
        cap = (cap + 2047) / 2048 * 2048;
        unsigned char* r = realloc(f->ring, cap);
        if (!r) return NULL;
        f->ring = r;
        f->ring_cap = cap;
    }
    /* The total room suffices here, but part of it may lie in front of rd, where bytes were
       already read. Sliding the unread bytes to the front joins the free parts; memmove is needed
       because the two ranges can overlap. */
    if (f->wr + n > f->ring_cap) {
        memmove(f->ring, f->ring + f->rd, used);
        f->rd = 0;
        f->wr = used;
    }
    return f->ring + f->wr;
}

/* n must not exceed what was last reserved. With advance 0 the bytes are output but do not move
   the stream position, as for the header that BLOB_FLIP puts in front. */
void tv_crypto_filter_commit(tv_crypto_filter* f, size_t n, int advance) {
    f->wr += n;
    if (advance) f->position += n;
}

/* data must not point into the ring, since the reserve may move it before the copy. The early
   return also lets a caller pass null with length 0, as passthru_push does when nothing is
   pending. */
tv_err_t tv_crypto_filter_emit(tv_crypto_filter* f, const void* data, size_t n, int advance) {
    if (!n) return TV_OK;
    unsigned char* at = tv_crypto_filter_reserve(f, n);
    if (!at) return TV_ENOMEM;
    memcpy(at, data, n);
    tv_crypto_filter_commit(f, n, advance);
    return TV_OK;
}

/* Replaces the held-back bytes with a copy. The old ones are wiped first, so data must not point
   into them, and on failure nothing is left pending. */
tv_err_t tv_crypto_filter_set_pending(tv_crypto_filter* f, const unsigned char* data, size_t n) {
    tv_crypto_filter_drop_pending(f);
    if (!n) return TV_OK;
    if (n > TV_CRYPTO_PENDING_MAX) return TV_EBUFFER;
    f->pending = malloc(n);
    if (!f->pending) return TV_ENOMEM;
    memcpy(f->pending, data, n);
    f->pending_len = n;
    return TV_OK;
}

/* Can be called repeatedly: with nothing pending it leaves the fields null and 0. */
void tv_crypto_filter_drop_pending(tv_crypto_filter* f) {
    if (f->pending) OPENSSL_cleanse(f->pending, f->pending_len);
    free(f->pending);
    f->pending = NULL;
    f->pending_len = 0;
}

/* Replaces the stored trailer with a copy, so data must not point into the old one. Pointers
   obtained earlier from tv_crypto_filter_trailer become invalid. */
tv_err_t tv_crypto_filter_set_trailer(tv_crypto_filter* f, const unsigned char* data, size_t n) {
    free(f->trailer);
    f->trailer = NULL;
    f->trailer_len = 0;
    if (!n) return TV_OK;
    f->trailer = malloc(n);
    if (!f->trailer) return TV_ENOMEM;
    memcpy(f->trailer, data, n);
    f->trailer_len = n;
    return TV_OK;
}

char* tv_crypto_pass_dup(const char* pass) { return pass ? strdup(pass) : NULL; }

/* Overwrites the string up to its terminator, then frees it and clears the caller's pointer, so a
   second call does nothing. The string must be writable and come from malloc or strdup. */
void tv_crypto_pass_free(char** pass) {
    if (!pass || !*pass) return;
    /* volatile keeps the fill from being dropped as a dead store */
    for (volatile char* p = *pass; *p; p++) *p = (char)0xAA;
    free(*pass);
    *pass = NULL;
}

/* ---- variables ---- */

static tv_err_t set_var(tv_tree* vars, const char* name, size_t name_len, const char* value) {
    char key[255];
    /* Names are cut to 254 bytes to fit key, so longer names that agree in their first 254 bytes
       set the same variable. */
    if (name_len > sizeof key - 1) name_len = sizeof key - 1;
    memcpy(key, name, name_len);
    key[name_len] = '\0';
    return tv_strtree_set(vars, key, value ? value : "");
}

static tv_err_t set_pair(tv_tree* vars, const char* item, const char* next_value, int* used_next) {
    /* The first '=' splits, so "a=b=c" sets a to "b=c". */
    const char* eq = strchr(item, '=');
    if (eq) return set_var(vars, item, (size_t)(eq - item), eq + 1);
    *used_next = 1;
    return set_var(vars, item, strlen(item), next_value);
}

/* Reads variables in three forms: "NAME=value" in one argument, NAME followed by its value, or
   "string_list" followed by a pointer to a packed list. A null where an item is expected ends the
   arguments. Every argument must be a char pointer, as the va_arg type demands. */
static tv_err_t read_vars(tv_tree* vars, va_list ap) {
    const char* item = va_arg(ap, const char*);
    while (item) {
        tv_err_t rc;
        if (strcmp(item, "string_list") == 0) {
            const char* list = va_arg(ap, const char*);
            /* The list is a run of null-terminated strings, ended by a string holding the single
               byte 0x1A. An empty string does not end it: it has no '=' and is skipped, and the
               walk goes on. Without the end entry the loop would run past the list. A null list
               counts as empty. */
            for (const char* p = list; p && !(p[0] == 0x1A && p[1] == '\0'); p += strlen(p) + 1) {
                const char* eq = strchr(p, '=');
                if (!eq) continue;
                if ((rc = set_var(vars, p, (size_t)(eq - p), eq + 1))) return rc;
            }
            item = va_arg(ap, const char*);
            continue;
        }
        if (strchr(item, '=')) {
            int unused = 0;
            if ((rc = set_pair(vars, item, NULL, &unused))) return rc;
            item = va_arg(ap, const char*);
            continue;
        }
        const char* value = va_arg(ap, const char*);
        if ((rc = set_var(vars, item, strlen(item), value))) return rc;
        /* A null value is also the end of the arguments: NAME followed by null sets NAME to an
           empty string, and reading on would go past what the caller passed. */
        if (!value) break;
        item = va_arg(ap, const char*);
    }
    return TV_OK;
}

/* ---- the filter ---- */

static const tv_crypto_filter_ops* const k_open_order[] = {
    &tv_crypto_ops_verbatim, &tv_crypto_ops_flip,         &tv_crypto_ops_decrypt_flipped, &tv_crypto_ops_decrypt,
    &tv_crypto_ops_encrypt,  &tv_crypto_ops_pass_initial, &tv_crypto_ops_pass_stream,
};

/* Frees what the filter itself owns and copes with a half-built one, whose fields calloc left
   null. State belonging to a mode is not touched, so ops->destroy has to run before this. */
static void filter_release(tv_crypto_filter* f) {
    tv_crypto_filter_drop_pending(f);
    if (f->vars) TV_IGNORE_RESULT(tv_tree_free(f->vars, NULL), "releasing memory or a library: nothing to recover");
    if (f->ring) OPENSSL_cleanse(f->ring, f->ring_cap);
    free(f->ring);
    free(f->trailer);
    free(f);
}

/* Arguments after out are variables for read_vars and must end with a null. On success position
   and declared_size are updated to what the mode settled on; on failure they keep their values and
   *out is null. */
tv_err_t tv_crypto_filter_create(int mode, const unsigned char* initial, size_t initial_len, const char* pass1,
                                 const char* pass2, uint64_t* position, uint64_t* declared_size,
                                 const unsigned char* context, size_t context_len, tv_crypto_filter** out, ...) {
    if (!out || (initial_len && !initial) || (context_len && !context)) return TV_EINVAL;
    *out = NULL;
    tv_crypto_filter* f = calloc(1, sizeof *f);
    if (!f) return TV_ENOMEM;
    tv_err_t rc = tv_strtree_create(&f->vars);
    if (!rc) {
        va_list ap;
        va_start(ap, out);
        rc = read_vars(f->vars, ap);
        /* read_vars has consumed ap, so va_end is the one thing still allowed with it. */
        va_end(ap);
    }
    if (!rc && !(f->ring = malloc(TV_CRYPTO_RING_START))) rc = TV_ENOMEM;
    if (rc) {
        filter_release(f);
        return rc;
    }
    f->ring_cap = TV_CRYPTO_RING_START;
    f->mode = mode;
    f->position = position ? *position : 0;
    f->declared = declared_size ? *declared_size : TV_CRYPTO_SIZE_UNKNOWN;
    /* These modes work in whole cipher chunks, so the position is rounded down to one: 300 becomes
       256. The caller learns the result through position and must supply data from there. */
    if (mode >= TV_CRYPTO_BLOB_FLIP && mode <= TV_CRYPTO_ENCRYPT) f->position -= f->position % TV_CRYPT_CHUNK;

    /* An open function answers TV_EUNIMPL to say the mode is not its own, which moves the loop on.
       It must do so before allocating anything, because destroy is not called for that code. Any
       other result ends the search. */
    rc = TV_EUNIMPL;
    for (size_t i = 0; i < sizeof k_open_order / sizeof *k_open_order && rc == TV_EUNIMPL; i++) {
        f->ops = k_open_order[i];
        rc = f->ops->open(f, mode, initial, initial_len, pass1, pass2, context, context_len);
    }
    if (rc) {
        /* The mode accepted but failed part-way, so its destroy must cope with state that is only
           partly set up. */
        if (rc != TV_EUNIMPL && f->ops->destroy) f->ops->destroy(f);
        filter_release(f);
        return rc;
    }
    if (declared_size) *declared_size = f->declared;
    if (position) *position = f->position;
    *out = f;
    return TV_OK;
}

/* The end is marked by a null data pointer, not by a length of 0. Marking it again is harmless,
   while data after it gives TV_EEND. */
tv_err_t tv_crypto_filter_push(tv_crypto_filter* f, const void* data, size_t len) {
    if (!f) return TV_EINVAL;
    if (!data) {
        if (f->ended) return TV_OK;
        f->ended = 1;
    } else if (f->ended) {
        return TV_EEND;
    }
    return f->ops->push(f, data, len);
}

tv_err_t tv_crypto_filter_seek(tv_crypto_filter* f, uint64_t offset, int force) {
    if (!f) return TV_EINVAL;
    return f->ops->seek ? f->ops->seek(f, offset, force) : TV_EUNIMPL;
}

/* Hands out at most capacity bytes and keeps the rest for the next call. A count of 0 means that
   no output is waiting, not that the stream has ended. */
tv_err_t tv_crypto_filter_read(tv_crypto_filter* f, void* dst, size_t capacity, size_t* count) {
    if (!f || (!dst && capacity) || !count) return TV_EINVAL;
    size_t n = f->wr - f->rd;
    if (n > capacity) n = capacity;
    /* No buffer may come with no room, and no ring before any output. */
    if (n) memcpy(dst, f->ring + f->rd, n);
    f->rd += n;
    /* Restarting an empty ring at the front gives later reserves the full capacity without moving
       bytes. */
    if (f->rd == f->wr) f->rd = f->wr = 0;
    *count = n;
    return TV_OK;
}

size_t tv_crypto_filter_available(const tv_crypto_filter* f) { return f ? f->wr - f->rd : 0; }
uint64_t tv_crypto_filter_position(const tv_crypto_filter* f) { return f ? f->position : 0; }

/* The pointer is borrowed: it lasts until the trailer is replaced or the filter destroyed. */
const unsigned char* tv_crypto_filter_trailer(const tv_crypto_filter* f, size_t* len) {
    if (len) *len = f ? f->trailer_len : 0;
    return f ? f->trailer : NULL;
}

/* Both filters must already exist and share one ops table; what is carried over is up to the mode. */
tv_err_t tv_crypto_filter_clone(tv_crypto_filter* f, tv_crypto_filter* other) {
    if (!f || !other || f->ops != other->ops) return TV_EINVAL;
    return f->ops->clone ? f->ops->clone(f, other) : TV_EUNIMPL;
}

/* Unread output and pending bytes are logged but are not an error. The filter is freed and *pf
   cleared even when the mode's destroy reports a failure, so the call must not be repeated on that
   account. */
tv_err_t tv_crypto_filter_destroy(tv_crypto_filter** pf) {
    if (!pf) return TV_EINVAL;
    tv_crypto_filter* f = *pf;
    if (!f) return TV_ENOENT;
    if (f->wr - f->rd) tv_log_msg("%u bytes left in crypto filter", (unsigned)(f->wr - f->rd));
    if (f->pending_len) tv_log_msg("%u bytes left in crypto filter trailer", (unsigned)f->pending_len);
    tv_err_t rc = f->ops->destroy ? f->ops->destroy(f) : TV_OK;
    filter_release(f);
    *pf = NULL;
    return rc;
}

/* ---- VERBATIM ---- */

static tv_err_t verbatim_open(tv_crypto_filter* f, int mode, const unsigned char* initial, size_t initial_len,
                              const char* pass1, const char* pass2, const unsigned char* context, size_t context_len) {
    (void)context;
    (void)context_len;
    if (mode != TV_CRYPTO_VERBATIM) return TV_EUNIMPL;
    /* Initial bytes are held back and come out when the end is pushed, after all pushed data. */
    tv_err_t rc = tv_crypto_filter_set_pending(f, initial, initial_len);
    if (rc) return rc;
    if (pass1) tv_log_msg("Encryption passphrase ignored.  Not used in passthru mode.");
    if (pass2) tv_log_msg("Decryption passphrase ignored.  Not used in passthru mode.");
    return TV_OK;
}

/* Pass-through push shared by the modes that only move bytes. */
static tv_err_t passthru_push(tv_crypto_filter* f, const unsigned char* data, size_t len) {
    if (data) return tv_crypto_filter_emit(f, data, len, 1);
    tv_err_t rc = tv_crypto_filter_emit(f, f->pending, f->pending_len, 1);
    if (!rc) tv_crypto_filter_drop_pending(f);
    return rc;
}

static tv_err_t no_seek(tv_crypto_filter* f, uint64_t offset, int force) {
    (void)f;
    (void)offset;
    (void)force;
    return TV_OK;
}

/* Reports success without copying anything: ring, pending bytes and position of both filters stay
   as they are. */
static tv_err_t stateless_clone(tv_crypto_filter* f, tv_crypto_filter* other) {
    (void)f;
    (void)other;
    return TV_OK;
}

const tv_crypto_filter_ops tv_crypto_ops_verbatim = {verbatim_open, passthru_push, no_seek, stateless_clone, NULL};

/* ---- BLOB_FLIP: 2-byte big-endian trailer length, trailer, ciphertext ---- */

static tv_err_t flip_open(tv_crypto_filter* f, int mode, const unsigned char* initial, size_t initial_len,
                          const char* pass1, const char* pass2, const unsigned char* context, size_t context_len) {
    if (mode != TV_CRYPTO_BLOB_FLIP) return TV_EUNIMPL;
    uint64_t tlen = 0;
    if (context) {
        if (context_len != 8) {
            tv_log_err("Invalid blob flip context");
            return TV_EINVAL;
        }
        /* The context is the trailer length as 8 big-endian bytes, the form stored by an earlier
           open through tv_crypto_filter_set_trailer; a last pair of 01 2C after zeros gives 300. */
        for (int i = 0; i < 8; i++) tlen = tlen << 8 | context[i];
        /* The trailer comes first in the flipped stream, so a resume position below its length
           falls inside it. The output then restarts at 0, which needs the initial data again;
           otherwise the trailer length is taken off the position. */
        if (f->position < tlen) {
            if (!initial_len) {
                tv_log_err("Unsufficient context for a blob flip resume");
                return TV_EINVAL;
            }
            f->position = 0;
        } else {
            f->position -= tlen;
        }
    } else if (f->position == 0) {
        size_t found = 0;
        int crc = tv_crypt_blob_length(initial, initial_len, 0, &found, NULL);
        if (crc) {
            tv_log_msg("Error %d getting blob size.  Corrupted blob?  File not encrypted?", crc);
            return TV_EINVAL;
        }
        tlen = found;
    }
    /* A context may state more than initial holds; without this limit the trailer's start below
       would lie in front of the buffer. */
    if (tlen > initial_len) tlen = initial_len;
    /* The front carries the length in two bytes; a longer trailer cannot be
     * described there. */
    if (tlen > 0xFFFF) {
        tv_log_err("Invalid blob flip context");
        return TV_EINVAL;
    }
    if (pass1) tv_log_msg("Encryption passphrase ignored.  Not used in blob flip mode.");
    if (pass2) tv_log_msg("Decryption passphrase ignored.  Not used in blob flip mode.");

    unsigned char ctx8[8];
    for (int i = 0; i < 8; i++) ctx8[i] = (unsigned char)(tlen >> (56 - 8 * i));
    tv_err_t rc = tv_crypto_filter_set_trailer(f, ctx8, sizeof ctx8);
    if (rc) return rc;
    if (f->position == 0) {
        /* The length goes out high byte first, so 300 is written as 01 2C. Neither it nor the
           trailer advances the position. */
        unsigned char be[2] = {(unsigned char)(tlen >> 8), (unsigned char)tlen};
        if ((rc = tv_crypto_filter_emit(f, be, 2, 0)) ||
            (rc = tv_crypto_filter_emit(f, initial + initial_len - tlen, (size_t)tlen, 0)))
            return rc;
        /* The trailer was already part of the declared size and merely moves; the two length bytes
           are new. */
        if (f->declared != TV_CRYPTO_SIZE_UNKNOWN) f->declared += 2;
    }
    /* The ciphertext in front of the trailer belongs after everything still to be pushed, so it
       waits for the end. */
    return tv_crypto_filter_set_pending(f, initial, initial_len - (size_t)tlen);
}

static tv_err_t unsupported_seek(tv_crypto_filter* f, uint64_t offset, int force) {
    (void)f;
    (void)offset;
    (void)force;
    return TV_EUNIMPL;
}

const tv_crypto_filter_ops tv_crypto_ops_flip = {flip_open, passthru_push, unsupported_seek, stateless_clone, NULL};

/* ---- the one-shot runner ---- */

/* Room the runner gives its ring beyond the input: the largest piece a mode
 * reserves on top of its output while draining, with the trailer records. */
enum { RUN_HEADROOM = 65536 + 2 * TV_CRYPTO_TAIL };

/* Runs a whole filter over one buffer. On success the caller owns *out and frees it; on failure
   *out is null and *out_count 0. For ENCRYPT, context carries saved state in and receives the
   bytes beyond the input length; in other modes its content serves as the initial data. */
tv_err_t tv_crypto_filter_run(int mode, uint64_t start_offset, const char* pass1, const char* pass2,
                              const unsigned char* input, size_t input_len, unsigned char** out, size_t* out_count,
                              unsigned char* context, size_t* context_len, size_t context_cap) {
    if (!out || !out_count || (input_len && !input) || mode < 0 || mode >= TV_CRYPTO_MODE_COUNT) return TV_EINVAL;
    *out = NULL;
    *out_count = 0;
    size_t given = context && context_len ? *context_len : 0;
    const unsigned char* initial = NULL;
    const unsigned char* ctx = NULL;
    size_t initial_len = 0, ctx_len = 0;
    /* The part of the input pushed: the initial data is never pushed twice. */
    const unsigned char* push_from = input;
    size_t push_len = input_len;
    size_t tail = input_len < TV_CRYPTO_TAIL ? input_len : TV_CRYPTO_TAIL;
    if (given && mode == TV_CRYPTO_ENCRYPT) {
        ctx = context;
        ctx_len = given;
    } else if (given) {
        initial = context;
        initial_len = given;
    } else if (mode == TV_CRYPTO_DECRYPT_FLIPPED) {
        /* Here the blob leads, so the head of the input opens the filter and the rest is pushed.
           Input no longer than TV_CRYPTO_TAIL goes in whole as initial data, leaving nothing to
           push. */
        initial = input;
        initial_len = tail;
        push_from = input + tail;
        push_len = input_len - tail;
    } else if (mode != TV_CRYPTO_VERBATIM && mode != TV_CRYPTO_ENCRYPT) {
        initial = input + input_len - tail;
        initial_len = tail;
        /* DECRYPT trims the overlap itself; the other modes must not see it. */
        if (mode != TV_CRYPTO_DECRYPT) push_len = input_len - tail;
    }

    uint64_t position = 0, declared = input_len;
    tv_crypto_filter* f = NULL;
    tv_err_t rc =
        tv_crypto_filter_create(mode, initial, initial_len, pass1, pass2, &position, &declared, ctx, ctx_len, &f, NULL);
    if (rc) return rc;
    /* All the output stays in the ring until the end: give it room for the
     * whole input (and what a mode asks for on top while it drains) at once,
     * rather than growing it step by step under a large input. */
    if (!rc && input_len > TV_CRYPTO_RING_START && input_len <= SIZE_MAX - RUN_HEADROOM &&
        !tv_crypto_filter_reserve(f, input_len + RUN_HEADROOM))
        rc = TV_ENOMEM;
    if (!rc && start_offset != 0 && start_offset != TV_CRYPTO_NO_SEEK) {
        /* Output already made at open belongs to the start of the stream and would be wrong in
           front of data from another offset, so such a run is refused. */
        rc = tv_crypto_filter_available(f) ? TV_EINVAL : tv_crypto_filter_seek(f, start_offset, 0);
    }
    if (!rc && mode == TV_CRYPTO_DECRYPT && !given) {
        /* The input is the stream from the start offset to its end, trailer
         * included: the trailer's plaintext length and the trailer itself
         * must account for all of it, or trailer bytes would be decrypted as
         * data. */
        size_t tlen = 0;
        tv_crypto_filter_trailer(f, &tlen);
        uint64_t whole = (uint64_t)input_len + (start_offset == TV_CRYPTO_NO_SEEK ? 0 : start_offset);
        /* The first test keeps the subtraction from wrapping. For example, 1144 bytes of input
           from offset 256 make a whole of 1400; with a trailer of 120 bytes the declared plaintext
           must be 1280. */
        if (whole < tlen || declared != whole - tlen) {
            tv_log_msg("Trailer does not fit the stream: %llu bytes of plaintext and %u of trailer in %llu bytes",
                       (unsigned long long)declared, (unsigned)tlen, (unsigned long long)whole);
            rc = TV_EINVAL;
        }
    }
    if (!rc && push_len) {
        rc = tv_crypto_filter_push(f, push_from, push_len);
        /* The filter has not been ended yet, so this code comes from the mode itself, which has
           taken all it wants; the remaining input is ignored. */
        if (rc == TV_EEND) rc = TV_OK;
    }
    /* The end must be pushed even when push_len is 0, since pending bytes come out only then. */
    if (!rc) rc = tv_crypto_filter_push(f, NULL, 0);

    unsigned char* buf = NULL;
    size_t total = tv_crypto_filter_available(f), n = 0;
    if (!rc && f->rd == 0 && total) {
        /* The output is the front of the ring: hand the ring over instead of
         * copying it out. */
        buf = f->ring;
        total = f->ring_cap;
        n = f->wr;
        /* The filter must forget the ring, or destroying it would wipe and free the buffer now
           held in buf. Zeroing rd and wr also keeps destroy from logging the output as unread.
           total became the full capacity so that a later failure wipes the whole buffer. */
        f->ring = NULL;
        f->ring_cap = f->rd = f->wr = 0;
    } else {
        /* Allocating at least one byte makes *out non-null on success even when there is no
           output. */
        if (!rc && !(buf = malloc(total ? total : 1))) rc = TV_ENOMEM;
        if (!rc) rc = tv_crypto_filter_read(f, buf, total, &n);
    }
    if (!rc && mode == TV_CRYPTO_ENCRYPT && context && context_len) {
        /* What exceeds the input length is moved to context: 1120 bytes of output for 1000 of
           input leave 1000 in the buffer and put 120 in context. Without a context those bytes
           stay at the end of the output. */
        size_t body = n < input_len ? n : input_len;
        if (n - body > context_cap) {
            rc = TV_EBUFFER;
        } else {
            memcpy(context, buf + body, n - body);
            *context_len = n - body;
            n = body;
        }
    }
    /* An error found earlier takes precedence over the one from destroy, but destroy runs either
       way. */
    tv_err_t drc = tv_crypto_filter_destroy(&f);
    if (!rc) rc = drc;
    if (rc) {
        if (buf) OPENSSL_cleanse(buf, total);
        free(buf);
        return rc;
    }
    *out = buf;
    *out_count = n;
    return TV_OK;
}

/* Decodes one piece of a file, with meta as the context from which DECRYPT opens. *out_len is the
   room in out on entry and len on success. A call yields len bytes or an error. */
tv_err_t tv_crypto_decode_buffer(int mode, uint64_t offset, const char* password, const void* data, size_t len,
                                 void* out, size_t* out_len, const void* meta, size_t meta_len) {
    if (!out_len || (len && (!data || !out))) return TV_EINVAL;
    if (mode != TV_CRYPTO_VERBATIM && mode != TV_CRYPTO_DECRYPT) return TV_EINVAL;
    /* Without a password the bytes are copied as they are, even for DECRYPT. memmove allows data
       and out to overlap. */
    if (mode == TV_CRYPTO_VERBATIM || !password) {
        if (len > *out_len) return TV_EBUFFER;
        if (len) memmove(out, data, len);
        *out_len = len;
        return TV_OK;
    }
    /* the cipher works on chunks: a read must start on one */
    if (offset % TV_CRYPT_CHUNK != 0 || !meta || !meta_len) return TV_EINVAL;
    if (len > *out_len) return TV_EBUFFER;
    uint64_t position = offset;
    tv_crypto_filter* f = NULL;
    tv_err_t rc =
        tv_crypto_filter_create(TV_CRYPTO_DECRYPT, NULL, 0, NULL, password, &position, NULL, meta, meta_len, &f, NULL);
    if (rc) return rc;
    /* Opening may settle on another position than the one requested, so the filter is moved back
       before any data goes in. */
    if (position != offset) rc = tv_crypto_filter_seek(f, offset, 0);
    if (!rc && len) {
        rc = tv_crypto_filter_push(f, data, len);
        if (rc == TV_EEND) rc = TV_OK;
    }
    /* A range that ends inside a chunk leaves its bytes staged: filler
     * completes the chunk, and only the bytes of the range are kept. This
     * is a piece of the file, so its end is never pushed (that would ask
     * for the rest of the file). */
    if (!rc && tv_crypto_filter_available(f) < len) {
        static const unsigned char filler[TV_CRYPT_CHUNK];
        rc = tv_crypto_filter_push(f, filler, sizeof filler);
        if (rc == TV_EEND) rc = TV_OK;
    }
    size_t avail = tv_crypto_filter_available(f);
    unsigned char* plain = NULL;
    size_t n = 0;
    /* The filler can make more output than len, perhaps more than out can hold, so it is read into
       a buffer of its own first. */
    if (!rc && !(plain = malloc(avail ? avail : 1))) rc = TV_ENOMEM;
    if (!rc) rc = tv_crypto_filter_read(f, plain, avail, &n);
    /* A shorter result, as when the range reaches past the plaintext, is an error, and out is left
       unwritten. */
    if (!rc && n < len) rc = TV_EINVAL;
    if (!rc) {
        memcpy(out, plain, len);
        *out_len = len;
    }
    if (plain) {
        /* The whole buffer held plaintext, including the surplus beyond len, so it is wiped on
           success and failure alike. */
        OPENSSL_cleanse(plain, avail);
        free(plain);
    }
    tv_err_t drc = tv_crypto_filter_destroy(&f);
    return rc ? rc : drc;
}
