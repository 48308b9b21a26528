/* The key-bearing crypto filter modes: DECRYPT, DECRYPT_FLIPPED, ENCRYPT and
 * the two passphrase modes. Passphrase copies are overwritten with 0xAA
 * before they are freed; key material is wiped. */
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "tv_crypt.h"
#include "tv_crypt_filter_priv.h"
#include "tv_crypt_priv.h"
#include "tv_digest.h"
#include "tv_log.h"

/* DECRYPT_SLICE: the output room for draining held ciphertext and for the
 * end. Pushed data goes through the cipher in pieces of up to PUSH_SLICE
 * (decryption) and ENCRYPT_BATCH (encryption) bytes: the larger the piece,
 * the more of it the cipher reads ahead while it works. */
enum { DECRYPT_SLICE = 65536, PUSH_SLICE = 262144, ENCRYPT_BATCH = 262144, FLIP_TRAILER_MAX = 8192 };

/* ---- DECRYPT and DECRYPT_FLIPPED ---- */

typedef struct decrypt_state {
    tv_decrypt_handle* handle;
    unsigned char* out; /* DECRYPT_SLICE plus one chunk */
    uint64_t in_count, out_count;
    /* flipped streams, until the front trailer is complete */
    char* pass;
    unsigned char head[2];
    size_t head_len;
    unsigned char* trailer;
    size_t trailer_len, trailer_got;
} decrypt_state;

static decrypt_state* decrypt_state_new(tv_crypto_filter* f) {
    decrypt_state* s = calloc(1, sizeof *s);
    if (!s) return NULL;
    s->out = malloc(DECRYPT_SLICE + TV_CRYPT_CHUNK);
    if (!s->out) {
        free(s);
        return NULL;
    }
    f->state = s;
    return s;
}

static tv_err_t decrypt_destroy(tv_crypto_filter* f) {
    decrypt_state* s = f->state;
    if (!s) return TV_OK;
    tv_decrypt_handle_free(s->handle);
    tv_crypto_pass_free(&s->pass);
    if (s->trailer) OPENSSL_cleanse(s->trailer, s->trailer_len);
    free(s->trailer);
    OPENSSL_cleanse(s->out, DECRYPT_SLICE + TV_CRYPT_CHUNK);
    free(s->out);
    free(s);
    f->state = NULL;
    return TV_OK;
}

/* Opens the core from a trailer and moves it to the filter's position. */
static tv_err_t decrypt_start(tv_crypto_filter* f, decrypt_state* s, const char* pass, const unsigned char* trailer,
                              size_t trailer_len, int trailer_is_context) {
    s->handle = tv_decrypt_handle_new();
    if (!s->handle) return TV_ENOMEM;
    int crc = tv_decrypt_open(pass, trailer, trailer_len, s->handle);
    if (crc) {
        tv_log_msg("Unable to open decrypt handle: %d", crc);
        return TV_EINVAL;
    }
    if (tv_decrypt_seek(s->handle, f->position)) return TV_ENOTSUP;
    f->declared = tv_decrypt_size(s->handle);
    size_t blob = 0;
    if (trailer_is_context || tv_crypt_blob_length(trailer, trailer_len, 0, &blob, NULL)) blob = trailer_len;
    return tv_crypto_filter_set_trailer(f, trailer + trailer_len - blob, blob);
}

static tv_err_t decrypt_open(tv_crypto_filter* f, int mode, const unsigned char* initial, size_t initial_len,
                             const char* pass1, const char* pass2, const unsigned char* context, size_t context_len) {
    int flipped_with_context = mode == TV_CRYPTO_DECRYPT_FLIPPED && context;
    if (mode != TV_CRYPTO_DECRYPT && !flipped_with_context) return TV_EUNIMPL;
    if (!pass2) {
        tv_log_msg("Decryption requires a passphrase");
        return TV_EINVAL;
    }
    if (pass1) tv_log_msg("Encryption passphrase ignored.  Not used in decryption mode.");
    if (context && context_len < TV_CRYPT_MAIN_RECORD) {
        tv_log_err("Invalid context sent to a decrypt filter.  Should be at least %d bytes, got %u",
                   TV_CRYPT_MAIN_RECORD, (unsigned)context_len);
        return TV_EINVAL;
    }
    decrypt_state* s = decrypt_state_new(f);
    if (!s) return TV_ENOMEM;
    f->ops = &tv_crypto_ops_decrypt;
    return context ? decrypt_start(f, s, pass2, context, context_len, 1)
                   : decrypt_start(f, s, pass2, initial, initial_len, 0);
}

/* Decrypts data in slices; data null drains the ciphertext the core holds
 * from open, which comes out one output buffer at a time. */
static tv_err_t decrypt_feed(tv_crypto_filter* f, decrypt_state* s, const unsigned char* data, size_t len) {
    for (;;) {
        size_t slice = len < PUSH_SLICE ? len : PUSH_SLICE;
        /* A piece of data gives at most itself and a staged chunk. */
        size_t room = (data ? slice : DECRYPT_SLICE) + TV_CRYPT_CHUNK;
        size_t produced = 0;
        /* Straight into the output ring: no copy in between. */
        unsigned char* at = tv_crypto_filter_reserve(f, room);
        if (!at) return TV_ENOMEM;
        int crc = tv_decrypt_push(s->handle, data, slice, at, room, &produced);
        if (crc && !(crc == TV_CRYPT_EEOF && tv_decrypt_remaining(s->handle) == 0)) {
            tv_log_msg("Unable to push decrypt buffer: %d", crc);
            return TV_EINVAL;
        }
        s->in_count += slice;
        s->out_count += produced;
        tv_crypto_filter_commit(f, produced, 1);
        if (!data) {
            if (!produced) return TV_OK;
            continue;
        }
        data += slice;
        len -= slice;
        if (!len) return TV_OK;
    }
}

static tv_err_t decrypt_end(tv_crypto_filter* f, decrypt_state* s) {
    tv_err_t rc = decrypt_feed(f, s, NULL, 0); /* the ciphertext held at open */
    if (rc || tv_decrypt_remaining(s->handle) == 0) return rc;
    /* The input ended inside the plaintext. Staged bytes still decrypt (the
     * zeros only complete their chunk), but the rest is missing: an error,
     * never padding. */
    size_t staged = tv_decrypt_staged(s->handle);
    uint64_t missing = tv_decrypt_remaining(s->handle) - staged;
    if (staged) {
        unsigned char zeros[TV_CRYPT_CHUNK] = {0};
        size_t produced = 0;
        if (tv_decrypt_push(s->handle, zeros, sizeof zeros, s->out, DECRYPT_SLICE + TV_CRYPT_CHUNK, &produced) ==
            TV_CRYPT_OK) {
            rc = tv_crypto_filter_emit(f, s->out, staged < produced ? staged : produced, 1);
            if (rc) return rc;
        }
    }
    tv_log_msg("Decryption input ended %llu bytes early.", (unsigned long long)missing);
    return TV_EINVAL;
}

static tv_err_t decrypt_push(tv_crypto_filter* f, const unsigned char* data, size_t len) {
    decrypt_state* s = f->state;
    if (!data) {
        tv_err_t rc = TV_OK;
        if (f->pending_len) {
            rc = decrypt_feed(f, s, f->pending, f->pending_len);
            tv_crypto_filter_drop_pending(f);
        }
        return rc ? rc : decrypt_end(f, s);
    }
    if (tv_decrypt_remaining(s->handle) == 0) return TV_EEND;
    if (!len) return TV_OK;
    return decrypt_feed(f, s, data, len);
}

static tv_err_t decrypt_seek(tv_crypto_filter* f, uint64_t offset, int force) {
    decrypt_state* s = f->state;
    if ((tv_decrypt_staged(s->handle) && !force) || offset > tv_decrypt_size(s->handle)) return TV_EINVAL;
    if (tv_decrypt_seek(s->handle, offset)) return TV_ENOTSUP;
    f->position = offset;
    return TV_OK;
}

static tv_err_t decrypt_clone(tv_crypto_filter* f, tv_crypto_filter* other) {
    decrypt_state* s = f->state;
    decrypt_state* o = other->state;
    if (!s || !o || !s->handle) return TV_EINVAL;
    tv_decrypt_handle* copy = tv_decrypt_handle_clone(s->handle);
    if (!copy) return TV_ENOMEM;
    tv_decrypt_handle_free(o->handle);
    o->handle = copy;
    o->in_count = s->in_count;
    o->out_count = s->out_count;
    return TV_OK;
}

const tv_crypto_filter_ops tv_crypto_ops_decrypt = {decrypt_open, decrypt_push, decrypt_seek, decrypt_clone,
                                                    decrypt_destroy};

static tv_err_t flipped_open(tv_crypto_filter* f, int mode, const unsigned char* initial, size_t initial_len,
                             const char* pass1, const char* pass2, const unsigned char* context, size_t context_len) {
    (void)context_len;
    if (mode != TV_CRYPTO_DECRYPT_FLIPPED || context) return TV_EUNIMPL;
    if (!pass2) {
        tv_log_msg("Decryption requires a passphrase");
        return TV_EINVAL;
    }
    if (pass1) tv_log_msg("Encryption passphrase ignored.  Not used in flipped decrypt mode.");
    decrypt_state* s = decrypt_state_new(f);
    if (!s) return TV_ENOMEM;
    if (!(s->pass = tv_crypto_pass_dup(pass2))) return TV_ENOMEM;
    f->declared = TV_CRYPTO_SIZE_UNKNOWN;
    return tv_crypto_filter_set_pending(f, initial, initial_len);
}

/* Collects the front length and trailer; the rest goes to the core. */
static tv_err_t flipped_feed(tv_crypto_filter* f, const unsigned char* data, size_t len) {
    decrypt_state* s = f->state;
    while (len && !s->handle) {
        if (s->head_len < 2) {
            s->head[s->head_len++] = *data++;
            len--;
            if (s->head_len == 2) {
                s->trailer_len = (size_t)s->head[0] << 8 | s->head[1];
                if (s->trailer_len > FLIP_TRAILER_MAX) {
                    tv_log_err("Blob too big.  Corrupted source data?");
                    return TV_EINVAL;
                }
                if (!(s->trailer = malloc(s->trailer_len ? s->trailer_len : 1))) return TV_ENOMEM;
            }
            continue;
        }
        size_t take = s->trailer_len - s->trailer_got;
        if (take > len) take = len;
        memcpy(s->trailer + s->trailer_got, data, take);
        s->trailer_got += take;
        data += take;
        len -= take;
        if (s->trailer_got == s->trailer_len) {
            if (s->trailer_len < TV_CRYPT_MAIN_RECORD) {
                tv_log_err("Invalid context sent to a decrypt filter.  Should be at least %d bytes, got %u",
                           TV_CRYPT_MAIN_RECORD, (unsigned)s->trailer_len);
                return TV_EINVAL;
            }
            tv_err_t rc = decrypt_start(f, s, s->pass, s->trailer, s->trailer_len, 1);
            tv_crypto_pass_free(&s->pass);
            if (rc) return rc;
        }
    }
    return len ? decrypt_feed(f, s, data, len) : TV_OK;
}

static tv_err_t flipped_push(tv_crypto_filter* f, const unsigned char* data, size_t len) {
    decrypt_state* s = f->state;
    /* The initial data is the front of the stream: it goes first. */
    if (f->pending_len) {
        unsigned char* front = f->pending;
        size_t front_len = f->pending_len;
        f->pending = NULL;
        f->pending_len = 0;
        tv_err_t rc = flipped_feed(f, front, front_len);
        OPENSSL_cleanse(front, front_len);
        free(front);
        if (rc) return rc;
    }
    tv_err_t rc = TV_OK;
    if (data && len) rc = flipped_feed(f, data, len);
    if (rc) return rc;
    if (s->handle) f->ops = &tv_crypto_ops_decrypt;
    if (!data) {
        if (!s->handle) {
            tv_log_msg("Decryption input ended before the blob was complete.");
            return TV_EINVAL;
        }
        return decrypt_end(f, s);
    }
    return TV_OK;
}

const tv_crypto_filter_ops tv_crypto_ops_decrypt_flipped = {flipped_open, flipped_push, NULL, decrypt_clone,
                                                            decrypt_destroy};

/* ---- ENCRYPT ---- */

typedef struct encrypt_state {
    tv_crypt_key_state key;
    uint64_t plain_size; /* the declared plaintext size when known */
    int size_known;
    unsigned char stage[TV_CRYPT_CHUNK];
    size_t staged;
    int record_emitted;
} encrypt_state;

static tv_err_t encrypt_destroy(tv_crypto_filter* f) {
    encrypt_state* s = f->state;
    if (!s) return TV_OK;
    tv_crypt_key_state_clear(&s->key);
    OPENSSL_cleanse(s->stage, sizeof s->stage);
    free(s);
    f->state = NULL;
    return TV_OK;
}

static tv_err_t hash_type_of(tv_crypto_filter* f, int* type) {
    const char* name = NULL;
    *type = TV_CHECKSUM_SHA2_256;
    if (tv_strtree_get(f->vars, "hash", &name)) return TV_OK;
    if (strcmp(name, "md5") == 0)
        *type = TV_CHECKSUM_MD5;
    else if (strcmp(name, "sha128") == 0 || strcmp(name, "sha256128") == 0)
        *type = TV_CHECKSUM_SHA2_256;
    else if (strcmp(name, "none") == 0)
        *type = TV_CHECKSUM_NONE;
    else if (tv_checksum_type_from_name(name, type))
        *type = -1;
    /* Only digests the decrypting side tries may be written. */
    if (!tv_crypt_hash_type_usable(*type)) {
        tv_log_err("Unrecognized or unsupported hash type: %s", name);
        return TV_EINVAL;
    }
    return TV_OK;
}

static tv_err_t encrypt_open(tv_crypto_filter* f, int mode, const unsigned char* initial, size_t initial_len,
                             const char* pass1, const char* pass2, const unsigned char* context, size_t context_len) {
    (void)pass2;
    if (mode != TV_CRYPTO_ENCRYPT) return TV_EUNIMPL;
    int type;
    tv_err_t rc = hash_type_of(f, &type);
    if (rc) return rc;
    if (!pass1) {
        tv_log_msg("Crypto filter: Encryption requires a passphrase");
        return TV_EINVAL;
    }
    if ((rc = tv_crypto_filter_set_pending(f, initial, initial_len))) return rc;
    encrypt_state* s = calloc(1, sizeof *s);
    if (!s) return TV_ENOMEM;
    f->state = s;
    /* A size of all ones is what a filter made without one gets: unknown,
     * like 0, rather than a length that cannot be reached. */
    s->size_known = f->declared != 0 && f->declared != TV_CRYPTO_SIZE_UNKNOWN;
    s->plain_size = s->size_known ? f->declared : 0;

    if (context) {
        tv_decrypt_handle* h = tv_decrypt_handle_new();
        if (!h) return TV_ENOMEM;
        int crc = tv_decrypt_open(pass1, context, context_len, h);
        if (crc) {
            tv_log_msg("Unable to open decrypt handle: %d", crc);
            tv_decrypt_handle_free(h);
            return TV_EINVAL;
        }
        /* Same salt and file key: the same plaintext encrypts to the same bytes. */
        rc = tv_crypt_key_setup(pass1, h->salt, &s->key, h->key, type);
        tv_decrypt_handle_free(h);
        if (!rc) rc = tv_crypto_filter_set_trailer(f, context, context_len);
    } else {
        rc = tv_crypt_key_setup(pass1, NULL, &s->key, NULL, type);
        if (!rc) {
            unsigned char record[TV_CRYPT_MAIN_RECORD], *cursor = record;
            rc = tv_crypt_blob_write(&s->key, s->plain_size, &cursor);
            if (!rc) rc = tv_crypto_filter_set_trailer(f, record, sizeof record);
        }
    }
    if (rc) return rc;
    if (f->declared != TV_CRYPTO_SIZE_UNKNOWN) f->declared += TV_CRYPT_MAIN_RECORD;
    return TV_OK;
}

/* Encrypts straight into the output ring: no copy in between. */
static tv_err_t encrypt_emit(tv_crypto_filter* f, encrypt_state* s, const unsigned char* in, size_t n) {
    unsigned char* at = tv_crypto_filter_reserve(f, n);
    if (!at) return TV_ENOMEM;
    if (tv_crypt_encrypt_chunks(s->key.cipher, s->key.nonce, f->position, in, at, n)) return TV_EHASHSUM;
    tv_crypto_filter_commit(f, n, 1);
    return TV_OK;
}

static tv_err_t encrypt_data(tv_crypto_filter* f, encrypt_state* s, const unsigned char* data, size_t len) {
    tv_err_t result = TV_OK;
    /* The line tells a caller that its buffers are not laid out for the
     * cipher. */
    static atomic_flag warned = ATOMIC_FLAG_INIT;
    if (len && ((uintptr_t)data % 8) && !atomic_flag_test_and_set(&warned))
        tv_log_msg("Unaligned data sent to be encrypted");
    if (s->size_known) {
        uint64_t at = f->position + s->staged;
        uint64_t room = at < s->plain_size ? s->plain_size - at : 0;
        if (len > room) {
            tv_log_msg("Encryption filter:  Too much plaintext.  Discarding %u bytes of excess",
                       (unsigned)(len - room));
            len = (size_t)room;
            result = TV_EBUFFER; /* the caller's data did not all make it */
        }
    }
    tv_err_t rc;
    if (s->staged) {
        size_t fill = TV_CRYPT_CHUNK - s->staged;
        if (fill > len) fill = len;
        memcpy(s->stage + s->staged, data, fill);
        s->staged += fill;
        data += fill;
        len -= fill;
        if (s->staged == TV_CRYPT_CHUNK) {
            s->staged = 0;
            if ((rc = encrypt_emit(f, s, s->stage, TV_CRYPT_CHUNK))) return rc;
        }
    }
    while (len >= TV_CRYPT_CHUNK) {
        size_t n = len / TV_CRYPT_CHUNK * TV_CRYPT_CHUNK;
        if (n > ENCRYPT_BATCH) n = ENCRYPT_BATCH;
        if ((rc = encrypt_emit(f, s, data, n))) return rc;
        data += n;
        len -= n;
    }
    if (len) {
        memcpy(s->stage + s->staged, data, len);
        s->staged += len;
    }
    return result;
}

static tv_err_t encrypt_emit_record(tv_crypto_filter* f, encrypt_state* s, uint64_t size, size_t from) {
    unsigned char record[TV_CRYPT_MAIN_RECORD], *cursor = record;
    tv_err_t rc = tv_crypt_blob_write(&s->key, size, &cursor);
    if (!rc) rc = tv_crypto_filter_emit(f, record + from, sizeof record - from, 1);
    if (!rc) s->record_emitted = 1;
    return rc;
}

static tv_err_t encrypt_push(tv_crypto_filter* f, const unsigned char* data, size_t len) {
    encrypt_state* s = f->state;
    if (data) return encrypt_data(f, s, data, len);
    tv_err_t rc = TV_OK;
    if (f->pending_len) {
        rc = encrypt_data(f, s, f->pending, f->pending_len);
        tv_crypto_filter_drop_pending(f);
        if (rc) return rc;
    }
    uint64_t end = f->position + s->staged;
    if (s->size_known && end < s->plain_size) {
        /* The trailer would promise plaintext that is not there. */
        tv_log_msg("Encryption terminated %llu bytes early.", (unsigned long long)(s->plain_size - end));
        return TV_EINVAL;
    }
    if (s->staged) {
        size_t n = s->staged;
        s->staged = 0;
        if ((rc = encrypt_emit(f, s, s->stage, n))) return rc;
    }
    if (s->record_emitted) return TV_OK;
    return encrypt_emit_record(f, s, s->size_known ? s->plain_size : end, 0);
}

static tv_err_t encrypt_seek(tv_crypto_filter* f, uint64_t offset, int force) {
    encrypt_state* s = f->state;
    if (offset == f->position) return TV_OK;
    if (s->staged && !force) {
        tv_log_msg("Encryption filter: Seek would orphan unread data");
        return TV_EINVAL;
    }
    if (offset % TV_CRYPT_CHUNK) {
        tv_log_msg("Encryption filter: Unaligned seek.  %lld does not fall on a 128 byte boundary", (long long)offset);
        return TV_EINVAL;
    }
    uint64_t size = s->size_known ? s->plain_size : f->position + s->staged;
    if (offset >= size + TV_CRYPT_MAIN_RECORD) return TV_ERANGE;
    s->staged = 0;
    f->position = offset;
    if (offset < size) {
        s->record_emitted = 0;
        return TV_OK;
    }
    return encrypt_emit_record(f, s, size, (size_t)(offset - size));
}

static tv_err_t encrypt_clone(tv_crypto_filter* f, tv_crypto_filter* other) {
    encrypt_state* s = f->state;
    encrypt_state* o = other->state;
    if (!s || !o) return TV_EINVAL;
    tv_crypt_key_state copy;
    tv_err_t rc = tv_crypt_key_setup("", s->key.salt, &copy, s->key.file_key, s->key.hash_type);
    if (rc) return rc;
    /* The key state follows the source; the nonce, wrapping and verifier too. */
    memcpy(copy.nonce, s->key.nonce, 16);
    memcpy(copy.wrapped, s->key.wrapped, 16);
    tv_crypt_key_state_clear(&o->key);
    o->key = copy;
    o->plain_size = s->plain_size;
    o->size_known = s->size_known;
    memcpy(o->stage, s->stage, s->staged);
    o->staged = s->staged;
    o->record_emitted = s->record_emitted;
    return TV_OK;
}

const tv_crypto_filter_ops tv_crypto_ops_encrypt = {encrypt_open, encrypt_push, encrypt_seek, encrypt_clone,
                                                    encrypt_destroy};

/* ---- ADD_PASSPHRASE and CHANGE_PASSPHRASE ---- */

typedef struct pass_state {
    char* current;
    char* next;
    int change;
    unsigned char* hold; /* the last TV_CRYPTO_TAIL bytes, plus room for a record */
    size_t hold_len;
} pass_state;

static const char* pass_label(int mode) {
    return mode == TV_CRYPTO_ADD_PASSPHRASE ? "Add passphrase" : "Change passphrase";
}

static tv_err_t pass_destroy(tv_crypto_filter* f) {
    pass_state* s = f->state;
    if (!s) return TV_OK;
    tv_crypto_pass_free(&s->current);
    tv_crypto_pass_free(&s->next);
    free(s->hold);
    free(s);
    f->state = NULL;
    return TV_OK;
}

static tv_err_t pass_check(int mode, const char* pass1) {
    if (mode != TV_CRYPTO_ADD_PASSPHRASE && mode != TV_CRYPTO_CHANGE_PASSPHRASE) return TV_EUNIMPL;
    if (!pass1) {
        tv_log_msg("Crypto filter: %s requires a current passphrase", pass_label(mode));
        return TV_EINVAL;
    }
    return TV_OK;
}

static tv_err_t pass_initial_open(tv_crypto_filter* f, int mode, const unsigned char* initial, size_t initial_len,
                                  const char* pass1, const char* pass2, const unsigned char* context,
                                  size_t context_len) {
    (void)context;
    (void)context_len;
    if (!initial_len) return TV_EUNIMPL;
    tv_err_t rc = pass_check(mode, pass1);
    if (rc) return rc;
    unsigned char* buf = malloc(initial_len + TV_CRYPT_PASS_RECORD);
    if (!buf) return TV_ENOMEM;
    memcpy(buf, initial, initial_len);
    size_t len = initial_len;
    if (tv_crypt_blob_rekey_in(pass1, pass2, mode == TV_CRYPTO_CHANGE_PASSPHRASE, buf, &len,
                               initial_len + TV_CRYPT_PASS_RECORD)) {
        tv_log_msg("Crypto filter: Unable to process blob.  Bad passphrase?");
        free(buf);
        return TV_EINVAL;
    }
    rc = tv_crypto_filter_set_pending(f, buf, len);
    if (!rc) rc = tv_crypto_filter_set_trailer(f, buf + initial_len, len - initial_len);
    if (!rc && f->declared != TV_CRYPTO_SIZE_UNKNOWN) f->declared += len - initial_len;
    free(buf);
    return rc;
}

static tv_err_t pass_initial_push(tv_crypto_filter* f, const unsigned char* data, size_t len) {
    if (data) return tv_crypto_filter_emit(f, data, len, 1);
    tv_err_t rc = tv_crypto_filter_emit(f, f->pending, f->pending_len, 1);
    if (!rc) tv_crypto_filter_drop_pending(f);
    return rc;
}

static tv_err_t pass_noop_seek(tv_crypto_filter* f, uint64_t offset, int force) {
    (void)f;
    (void)offset;
    (void)force;
    return TV_OK;
}

static tv_err_t pass_noop_clone(tv_crypto_filter* f, tv_crypto_filter* other) {
    (void)f;
    (void)other;
    return TV_OK;
}

const tv_crypto_filter_ops tv_crypto_ops_pass_initial = {pass_initial_open, pass_initial_push, pass_noop_seek,
                                                         pass_noop_clone, NULL};

static tv_err_t pass_stream_open(tv_crypto_filter* f, int mode, const unsigned char* initial, size_t initial_len,
                                 const char* pass1, const char* pass2, const unsigned char* context,
                                 size_t context_len) {
    (void)initial;
    (void)initial_len;
    (void)context;
    (void)context_len;
    tv_err_t rc = pass_check(mode, pass1);
    if (rc) return rc;
    pass_state* s = calloc(1, sizeof *s);
    if (!s) return TV_ENOMEM;
    f->state = s;
    s->change = mode == TV_CRYPTO_CHANGE_PASSPHRASE;
    s->hold = malloc(TV_CRYPTO_TAIL + TV_CRYPT_PASS_RECORD);
    if (!s->hold || !(s->current = tv_crypto_pass_dup(pass1)) || (pass2 && !(s->next = tv_crypto_pass_dup(pass2))))
        return TV_ENOMEM;
    if (!s->change && f->declared != TV_CRYPTO_SIZE_UNKNOWN) f->declared += TV_CRYPT_PASS_RECORD;
    return TV_OK;
}

static tv_err_t pass_stream_push(tv_crypto_filter* f, const unsigned char* data, size_t len) {
    pass_state* s = f->state;
    tv_err_t rc;
    if (!data) {
        size_t n = s->hold_len;
        if (tv_crypt_blob_rekey_in(s->current, s->next, s->change, s->hold, &n,
                                   TV_CRYPTO_TAIL + TV_CRYPT_PASS_RECORD)) {
            tv_log_msg("Crypto filter: Unable to process blob.  Bad passphrase?");
            return TV_EINVAL;
        }
        rc = tv_crypto_filter_emit(f, s->hold, n, 1);
        s->hold_len = 0;
        return rc;
    }
    /* Keep the last TV_CRYPTO_TAIL bytes; everything older goes out. */
    if (len >= TV_CRYPTO_TAIL) {
        if ((rc = tv_crypto_filter_emit(f, s->hold, s->hold_len, 1)) ||
            (rc = tv_crypto_filter_emit(f, data, len - TV_CRYPTO_TAIL, 1)))
            return rc;
        memcpy(s->hold, data + len - TV_CRYPTO_TAIL, TV_CRYPTO_TAIL);
        s->hold_len = TV_CRYPTO_TAIL;
        return TV_OK;
    }
    size_t over = s->hold_len + len > TV_CRYPTO_TAIL ? s->hold_len + len - TV_CRYPTO_TAIL : 0;
    if (over) {
        if ((rc = tv_crypto_filter_emit(f, s->hold, over, 1))) return rc;
        memmove(s->hold, s->hold + over, s->hold_len - over);
        s->hold_len -= over;
    }
    memcpy(s->hold + s->hold_len, data, len);
    s->hold_len += len;
    return TV_OK;
}

static tv_err_t pass_stream_clone(tv_crypto_filter* f, tv_crypto_filter* other) {
    pass_state* s = f->state;
    pass_state* o = other->state;
    if (!s || !o) return TV_EINVAL;
    memcpy(o->hold, s->hold, s->hold_len);
    o->hold_len = s->hold_len;
    return TV_OK;
}

const tv_crypto_filter_ops tv_crypto_ops_pass_stream = {pass_stream_open, pass_stream_push, NULL, pass_stream_clone,
                                                        pass_destroy};
