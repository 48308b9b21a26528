/* The encrypted-file format: digest table, file keys, the blob's records and
 * the chunked stream cipher. The decryption handle lives in tv_decrypt.c. */
#include "tv_crypt.h"

#include <stdatomic.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "tv_crypt_priv.h"
#include "tv_log.h"
#include "tv_time.h"
#include "tv_uuid.h"

/* After every 16-byte block each byte of the running mask M grows by this
 * step, modulo 256, with no carry between bytes. It is one fixed constant of
 * the format, the same for every file and both directions. */
#define TV_CRYPT_MASK_STEP 0x35

static const tv_crypt_digest_row k_rows[7] = {
    {0, "NONE", EVP_md5, {0xB1, 0x0B, 0xB1, 0x0B}},        {1, "MD5", EVP_md5, {0xB1, 0x0B, 0xB1, 0x0B}},
    {2, "SHA1", EVP_sha1, {0xB2, 0x0B, 0xB2, 0x0B}},       {3, "VERBOTEN", NULL, {0xB2, 0x0B, 0xB2, 0x0B}},
    {4, "SHA2_256", EVP_sha256, {0xB2, 0x0B, 0xB2, 0x0B}}, {5, "SHA2_384", EVP_sha384, {0xB2, 0x0B, 0xB2, 0x0B}},
    {6, "SHA2_512", EVP_sha512, {0xB2, 0x0B, 0xB2, 0x0B}},
};

const tv_crypt_digest_row* tv_crypt_digest_entry(int type) {
    if (type < 0 || type > 6) return NULL;
    return &k_rows[type == 0 ? 1 : type];
}

/* Decryption tries MD5 and SHA-256 only, so nothing else may be written. */
int tv_crypt_hash_type_usable(int type) { return type == 0 || type == 1 || type == 4; }

static int library_fips_query(void) { return EVP_default_properties_is_fips_enabled(NULL); }
static tv_crypt_fips_query_fn g_fips_query = library_fips_query;

void tv_crypt_set_fips_query(tv_crypt_fips_query_fn fn) { g_fips_query = fn ? fn : library_fips_query; }
int tv_crypt_fips_mode(void) { return g_fips_query() != 0; }

static void put16(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

/* The footer that ends a record at end. */
static void write_footer(unsigned char* end, unsigned type, unsigned length, const unsigned char* magic) {
    put16(end - TV_CRYPT_FOOTER_TYPE_BACK, type);
    put16(end - TV_CRYPT_FOOTER_LENGTH_BACK, TV_CRYPT_RECORD_LENGTH_FLAG + length);
    memcpy(end - TV_CRYPT_FOOTER_MAGIC_BACK, magic, TV_CRYPT_MAGIC_SIZE);
}
static unsigned get16(const unsigned char* p) { return (unsigned)p[0] << 8 | p[1]; }
static uint64_t get64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | p[i];
    return v;
}
static int is_magic(const unsigned char* p) {
    return (p[0] == 0xB1 && p[1] == 0x0B && p[2] == 0xB1 && p[3] == 0x0B) ||
           (p[0] == 0xB2 && p[1] == 0x0B && p[2] == 0xB2 && p[3] == 0x0B);
}
static int all_zero(const unsigned char* p, size_t n) {
    unsigned char acc = 0;
    for (size_t i = 0; i < n; i++) acc |= p[i];
    return acc == 0;
}

/* First 16 bytes of md(a, b). */
static int h16(const EVP_MD* md, const unsigned char* a, size_t alen, const void* b, size_t blen,
               unsigned char out[16]) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    int ok = ctx && EVP_DigestInit_ex(ctx, md, NULL) && EVP_DigestUpdate(ctx, a, alen) &&
             EVP_DigestUpdate(ctx, b, blen) && EVP_DigestFinal_ex(ctx, d, &n) && n >= 16;
    EVP_MD_CTX_free(ctx);
    if (ok) memcpy(out, d, 16);
    OPENSSL_cleanse(d, sizeof d);
    return ok;
}

static EVP_CIPHER_CTX* aes_ecb(const unsigned char key[16], int encrypt) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    if (!c) return NULL;
    if (!EVP_CipherInit_ex(c, EVP_aes_128_ecb(), NULL, key, NULL, encrypt) || !EVP_CIPHER_CTX_set_padding(c, 0)) {
        EVP_CIPHER_CTX_free(c);
        return NULL;
    }
    return c;
}

static int aes_block(EVP_CIPHER_CTX* c, const unsigned char in[16], unsigned char out[16]) {
    int n = 0;
    return EVP_CipherUpdate(c, out, &n, in, 16) && n == 16;
}

/* One block under a one-off key, in either direction. */
static int aes_once(const unsigned char key[16], int encrypt, const unsigned char in[16], unsigned char out[16]) {
    EVP_CIPHER_CTX* c = aes_ecb(key, encrypt);
    int ok = c && aes_block(c, in, out);
    EVP_CIPHER_CTX_free(c);
    return ok;
}

static void make_nonce(const char* passphrase, const unsigned char salt[16], unsigned char nonce[16]) {
    memcpy(nonce, salt, 16);
    for (size_t i = 0; passphrase[i]; i++) nonce[i % 16] ^= (unsigned char)passphrase[i];
}

tv_err_t tv_crypt_key_wrap(const char* passphrase, const unsigned char salt[16], const unsigned char file_key[16],
                           unsigned char out16[16], int hash_type) {
    const tv_crypt_digest_row* row = tv_crypt_digest_entry(hash_type);
    if (!passphrase || !salt || !file_key || !out16 || !row || !row->md) return TV_EINVAL;
    unsigned char kek[16];
    int ok = h16(row->md(), salt, 16, passphrase, strlen(passphrase), kek) && aes_once(kek, 1, file_key, out16);
    OPENSSL_cleanse(kek, sizeof kek);
    return ok ? TV_OK : TV_EHASHSUM;
}

int tv_crypt_passphrase_check(const char* passphrase, const unsigned char salt[16], const unsigned char wrapped[16],
                              const unsigned char verifier[16], unsigned char key_out[16]) {
    if (!passphrase || !salt || !wrapped || !verifier || !key_out) return 1;
    const EVP_MD* mds[2] = {tv_crypt_fips_mode() ? NULL : EVP_md5(), EVP_sha256()};
    int match = 0;
    for (int i = 0; i < 2 && !match; i++) {
        if (!mds[i]) continue;
        unsigned char kek[16], key[16], check[16];
        if (h16(mds[i], salt, 16, passphrase, strlen(passphrase), kek) && aes_once(kek, 0, wrapped, key) &&
            h16(mds[i], salt, 16, key, 16, check) && CRYPTO_memcmp(check, verifier, 16) == 0) {
            memcpy(key_out, key, 16);
            match = 1;
        }
        OPENSSL_cleanse(kek, sizeof kek);
        OPENSSL_cleanse(key, sizeof key);
    }
    return match ? 0 : 1;
}

tv_err_t tv_crypt_key_setup(const char* passphrase, const unsigned char* salt, tv_crypt_key_state* state,
                            const unsigned char* file_key, int hash_type) {
    if (!passphrase || !state || !tv_crypt_hash_type_usable(hash_type)) return TV_EINVAL;
    memset(state, 0, sizeof *state);
    state->hash_type = hash_type;

    /* Mix a clock reading and the passphrase into the generator's pool. */
    tv_timeval now = {0, 0};
    TV_IGNORE_RESULT(tv_clock_get_usec(&now), "the monotonic clock does not fail on this platform");
    uint32_t tick = (uint32_t)now.tv_usec ^ ((uint32_t)now.tv_sec << 24);
    RAND_add(&tick, sizeof tick, 2.0);
    RAND_add(passphrase, (int)strlen(passphrase), 4.0);
    RAND_add(passphrase, (int)strlen(passphrase), 4.0);

    if (salt) {
        memcpy(state->salt, salt, 16);
    } else {
        tv_uuid id;
        TV_IGNORE_RESULT(tv_uuid_init(&id), "fails only for a null argument, never passed here");
        TV_IGNORE_RESULT(tv_uuid_generate(&id), "fails only for a null argument, never passed here");
        memcpy(state->salt, id.bytes, 16);
    }
    if (file_key) {
        memcpy(state->file_key, file_key, 16);
    } else if (RAND_bytes(state->file_key, 16) != 1) {
        tv_crypt_key_state_clear(state);
        return TV_EHASHSUM;
    }
    make_nonce(passphrase, state->salt, state->nonce);
    state->cipher = aes_ecb(state->file_key, 1);
    const tv_crypt_digest_row* row = tv_crypt_digest_entry(hash_type);
    if (!state->cipher || !h16(row->md(), state->salt, 16, state->file_key, 16, state->verifier) ||
        tv_crypt_key_wrap(passphrase, state->salt, state->file_key, state->wrapped, hash_type)) {
        tv_err_t rc = state->cipher ? TV_EHASHSUM : TV_ENOMEM;
        tv_crypt_key_state_clear(state);
        return rc;
    }
    return TV_OK;
}

void tv_crypt_key_state_clear(tv_crypt_key_state* state) {
    if (!state) return;
    EVP_CIPHER_CTX_free(state->cipher);
    OPENSSL_cleanse(state, sizeof *state);
}

tv_err_t tv_crypt_blob_write(const tv_crypt_key_state* state, uint64_t plaintext_len, unsigned char** cursor) {
    if (!state || !cursor || !*cursor) return TV_EINVAL;
    const tv_crypt_digest_row* row = tv_crypt_digest_entry(state->hash_type);
    if (!row) return TV_EINVAL;
    unsigned char* p = *cursor;
    for (int i = 0; i < TV_CRYPT_MAIN_LENGTH_SIZE; i++)
        p[TV_CRYPT_MAIN_LENGTH_AT + i] = (unsigned char)(plaintext_len >> (56 - 8 * i));
    memcpy(p + TV_CRYPT_MAIN_NONCE_AT, state->nonce, TV_CRYPT_KEY_SIZE);
    memcpy(p + TV_CRYPT_MAIN_WRAPPED_AT, state->wrapped, TV_CRYPT_KEY_SIZE);
    memcpy(p + TV_CRYPT_MAIN_VERIFIER_AT, state->verifier, TV_CRYPT_KEY_SIZE);
    memcpy(p + TV_CRYPT_MAIN_SALT_AT, state->salt, TV_CRYPT_KEY_SIZE);
    memset(p + TV_CRYPT_MAIN_RESERVED_AT, 0, TV_CRYPT_MAIN_RESERVED_SIZE);
    int t = state->hash_type;
    put16(p + TV_CRYPT_MAIN_HASH_AT, t == 0 || t == 1 ? 0 : (unsigned)t);
    put16(p + TV_CRYPT_MAIN_FIELD106_AT, t == 1 ? 0 : 4);
    put16(p + TV_CRYPT_MAIN_FIELD108_AT, 1);
    put16(p + TV_CRYPT_MAIN_FIELD110_AT, 1);
    write_footer(p + TV_CRYPT_MAIN_RECORD, TV_CRYPT_REC_MAIN, TV_CRYPT_MAIN_RECORD, row->magic);
    *cursor = p + TV_CRYPT_MAIN_RECORD;
    return TV_OK;
}

/* Walks the footers back from the end. Returns a core code; start and the
 * passphrase records (in walk order, last record first) on success. */
static int walk_trailer(const unsigned char* buf, size_t len, int skip_min_check, size_t* start, size_t* recs,
                        int* count) {
    if (!buf || (!skip_min_check && len < TV_CRYPT_MAIN_RECORD)) return TV_CRYPT_ECORRUPT;
    size_t pos = len;
    int stepped = 0, n = 0;
    while (pos > TV_CRYPT_FOOTER_SIZE) {
        if (!is_magic(buf + pos - TV_CRYPT_FOOTER_MAGIC_BACK)) break;
        size_t rlen = get16(buf + pos - TV_CRYPT_FOOTER_LENGTH_BACK) & TV_CRYPT_RECORD_LENGTH_MASK;
        unsigned type = get16(buf + pos - TV_CRYPT_FOOTER_TYPE_BACK);
        /* A record is at least its own footer; anything shorter would never
         * move the walk on. */
        if (rlen > pos || rlen < TV_CRYPT_FOOTER_SIZE) return TV_CRYPT_ECORRUPT;
        /* A passphrase record is read and rewritten as a whole: one shorter
         * than that would reach past the buffer. */
        if (type == TV_CRYPT_REC_PASS && rlen < TV_CRYPT_PASS_RECORD) return TV_CRYPT_ECORRUPT;
        pos -= rlen;
        stepped = 1;
        if (type == TV_CRYPT_REC_PASS) {
            if (n >= TV_CRYPT_MAX_PASS_RECORDS) return TV_CRYPT_ECORRUPT;
            recs[n++] = pos;
        }
        if (type == TV_CRYPT_REC_MAIN) break;
    }
    if (!stepped) return TV_CRYPT_ECORRUPT;
    *start = pos;
    *count = n;
    return TV_CRYPT_OK;
}

int tv_crypt_blob_length(const unsigned char* buf, size_t len, int skip_min_check, size_t* length,
                         uint64_t* plaintext_len) {
    size_t recs[TV_CRYPT_MAX_PASS_RECORDS], start = 0;
    int n = 0;
    int rc = walk_trailer(buf, len, skip_min_check, &start, recs, &n);
    if (rc) return rc;
    if (length) *length = len - start;
    if (plaintext_len)
        *plaintext_len = len - start >= TV_CRYPT_MAIN_LENGTH_SIZE ? get64(buf + start + TV_CRYPT_MAIN_LENGTH_AT) : 0;
    return TV_CRYPT_OK;
}

int tv_crypt_blob_parse(tv_decrypt_handle* h, const unsigned char* buf, size_t len, int skip_min_check,
                        const char* passphrase, size_t* blob_start, size_t* records, int* record_count, int* matched) {
    size_t walk[TV_CRYPT_MAX_PASS_RECORDS], start = 0;
    int n = 0;
    int rc = walk_trailer(buf, len, skip_min_check, &start, walk, &n);
    if (rc) {
        set_error(h, "Input file is corrupt");
        return rc;
    }
    if (blob_start) *blob_start = start;
    if (records)
        for (int i = 0; i < n; i++) records[i] = walk[n - 1 - i];
    if (record_count) *record_count = n;
    if (!h) return TV_CRYPT_OK;

    const unsigned char* m = buf + start;
    const unsigned char* m_end = m + TV_CRYPT_MAIN_RECORD;
    if (len - start < TV_CRYPT_MAIN_RECORD || get16(m_end - TV_CRYPT_FOOTER_TYPE_BACK) != TV_CRYPT_REC_MAIN ||
        (get16(m_end - TV_CRYPT_FOOTER_LENGTH_BACK) & TV_CRYPT_RECORD_LENGTH_MASK) != TV_CRYPT_MAIN_RECORD ||
        !is_magic(m_end - TV_CRYPT_FOOTER_MAGIC_BACK)) {
        set_error(h, "Input file is corrupt");
        return TV_CRYPT_ECORRUPT;
    }
    h->plaintext_len = get64(m + TV_CRYPT_MAIN_LENGTH_AT);
    memcpy(h->nonce, m + TV_CRYPT_MAIN_NONCE_AT, TV_CRYPT_KEY_SIZE);
    memcpy(h->wrapped, m + TV_CRYPT_MAIN_WRAPPED_AT, TV_CRYPT_KEY_SIZE);
    memcpy(h->verifier, m + TV_CRYPT_MAIN_VERIFIER_AT, TV_CRYPT_KEY_SIZE);
    memcpy(h->salt, m + TV_CRYPT_MAIN_SALT_AT, TV_CRYPT_KEY_SIZE);
    memcpy(h->reserved, m + TV_CRYPT_MAIN_RESERVED_AT, TV_CRYPT_MAIN_RESERVED_SIZE);
    h->hash_code = (uint16_t)get16(m + TV_CRYPT_MAIN_HASH_AT);
    h->field106 = (uint16_t)get16(m + TV_CRYPT_MAIN_FIELD106_AT);
    h->field108 = (uint16_t)get16(m + TV_CRYPT_MAIN_FIELD108_AT);
    h->field110 = (uint16_t)get16(m + TV_CRYPT_MAIN_FIELD110_AT);

    if (passphrase) {
        for (int i = 0; i <= n; i++) {
            const unsigned char* wrapped =
                i == 0 ? m + TV_CRYPT_MAIN_WRAPPED_AT : buf + walk[n - i] + TV_CRYPT_PASS_WRAPPED_AT;
            if (all_zero(wrapped, TV_CRYPT_KEY_SIZE)) continue; /* an emptied slot */
            if (tv_crypt_passphrase_check(passphrase, h->salt, wrapped, h->verifier, h->key) == 0) {
                if (matched) *matched = i;
                return TV_CRYPT_OK;
            }
        }
    }
    set_error(h, tv_crypt_fips_mode() ? "Passphrase doesn't match or file was encrypted using out of date software"
                                      : "Passphrase doesn't match");
    return TV_CRYPT_EPASSPHRASE;
}

int tv_crypt_blob_rekey_in(const char* current, const char* new_passphrase, int change, unsigned char* buf, size_t* len,
                           size_t capacity) {
    if (!current || !buf || !len) return TV_CRYPT_ECORRUPT;
    if (*len > capacity) return TV_CRYPT_ESMALL;
    tv_decrypt_handle h;
    memset(&h, 0, sizeof h);
    size_t start = 0, recs[TV_CRYPT_MAX_PASS_RECORDS];
    int n = 0, matched = -1;
    unsigned char wrapped[TV_CRYPT_KEY_SIZE];
    int rc = tv_crypt_blob_parse(&h, buf, *len, 0, current, &start, recs, &n, &matched);
    if (rc) goto out;
    int hash_type = h.hash_code == 0 ? 1 : h.hash_code;
    if (!tv_crypt_hash_type_usable(hash_type)) {
        rc = TV_CRYPT_ECORRUPT;
        goto out;
    }
    unsigned char* main_wrapped = buf + start + TV_CRYPT_MAIN_WRAPPED_AT;
    unsigned char* matched_slot = matched == 0 ? main_wrapped : buf + recs[matched - 1] + TV_CRYPT_PASS_WRAPPED_AT;
    unsigned char* slot = NULL;
    if (new_passphrase) {
        if (tv_crypt_key_wrap(new_passphrase, h.salt, h.key, wrapped, hash_type)) {
            rc = TV_CRYPT_ECORRUPT;
            goto out;
        }
        if (change) {
            slot = matched_slot;
        } else {
            /* Reuse an emptied slot, searching from the end of the trailer. */
            for (int i = n - 1; i >= 0 && !slot; i--)
                if (all_zero(buf + recs[i] + TV_CRYPT_PASS_WRAPPED_AT, TV_CRYPT_KEY_SIZE))
                    slot = buf + recs[i] + TV_CRYPT_PASS_WRAPPED_AT;
            if (!slot && all_zero(main_wrapped, TV_CRYPT_KEY_SIZE)) slot = main_wrapped;
        }
        /* No slot to reuse: a new record after the trailer, when it fits. */
        if (!slot && capacity - *len < TV_CRYPT_PASS_RECORD) {
            rc = TV_CRYPT_ESMALL;
            goto out;
        }
    }
    if (change) memset(matched_slot, 0, TV_CRYPT_KEY_SIZE);
    if (new_passphrase) {
        if (!slot) {
            unsigned char* r = buf + *len;
            put16(r + TV_CRYPT_PASS_FIELD16_AT, 1);
            write_footer(r + TV_CRYPT_PASS_RECORD, TV_CRYPT_REC_PASS, TV_CRYPT_PASS_RECORD,
                         buf + start + TV_CRYPT_MAIN_RECORD - TV_CRYPT_FOOTER_MAGIC_BACK);
            slot = r + TV_CRYPT_PASS_WRAPPED_AT;
            *len += TV_CRYPT_PASS_RECORD;
        }
        memcpy(slot, wrapped, TV_CRYPT_KEY_SIZE);
    }
out:
    OPENSSL_cleanse(&h, sizeof h);
    OPENSSL_cleanse(wrapped, sizeof wrapped);
    return rc;
}

int tv_crypt_blob_rekey(const char* current, const char* new_passphrase, int change, unsigned char* buf, size_t* len) {
    if (!len) return TV_CRYPT_ECORRUPT;
    return tv_crypt_blob_rekey_in(current, new_passphrase, change, buf, len, *len + TV_CRYPT_PASS_RECORD);
}

/* The stream cipher. Within a chunk, block j is combined with a running mask
 * M: M ^= AES(x_j), out = in ^ M, then every byte of M grows by the step. x_0
 * is the chunk number (big-endian) XORed into the nonce; x_j for j > 0 is the
 * previous block's ciphertext. Chunks do not depend on each other.
 *
 * Decryption knows every x in advance (the ciphertext is its input), so a
 * batch of chunks goes through the block cipher straight from the ciphertext
 * in one call (the chunks' first blocks in a second) and is combined in a
 * pass after. Encryption needs block j's output before block j + 1's
 * input, so it takes one call per block position across the batch's chunks. */

/* A batch (8 KiB of data, in and out) and the next one, asked for while it
 * is worked on, together stay in a 32 KiB first-level cache while the batch
 * is passed over a few times. */
enum { BATCH_CHUNKS = 64, BLOCKS_PER_CHUNK = TV_CRYPT_CHUNK / TV_CRYPT_BLOCK };

/* A 16-byte mask as one vector: byte lanes add modulo 256 on their own and
 * the whole mask stays in a register. */
typedef unsigned char mask16 __attribute__((vector_size(16)));

static mask16 load16(const unsigned char* p) {
    mask16 v;
    memcpy(&v, p, sizeof v);
    return v;
}
static void store16(unsigned char* p, mask16 v) { memcpy(p, &v, sizeof v); }

/* M ^= k, then out = in ^ M over n bytes (16 for all but the stream's last
 * block), then M grows by the step. in and out may be the same block. */
static inline mask16 combine_block(mask16 m, const unsigned char* k, const unsigned char* in, unsigned char* out,
                                   size_t n) {
    m ^= load16(k);
    if (n == TV_CRYPT_BLOCK) {
        store16(out, load16(in) ^ m);
    } else {
        unsigned char mb[16];
        store16(mb, m);
        for (size_t i = 0; i < n; i++) out[i] = in[i] ^ mb[i];
        OPENSSL_cleanse(mb, sizeof mb);
    }
    return m + (unsigned char)TV_CRYPT_MASK_STEP;
}

static void chunk_x0(const unsigned char nonce[16], uint64_t chunk, unsigned char x[16]) {
    uint64_t head, number; /* the chunk number as its big-endian bytes */
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    number = __builtin_bswap64(chunk);
#else
    number = chunk;
#endif
    memcpy(&head, nonce, 8);
    head ^= number;
    memcpy(x, &head, 8);
    memcpy(x + 8, nonce + 8, 8);
}

static int aes_blocks(EVP_CIPHER_CTX* c, const unsigned char* in, unsigned char* out, size_t blocks) {
    int n = 0;
    return EVP_CipherUpdate(c, out, &n, in, (int)(blocks * TV_CRYPT_BLOCK)) && (size_t)n == blocks * TV_CRYPT_BLOCK;
}

/* Where the batch after this one lies. Its bytes are asked for while this
 * batch is worked on, a chunk at a time between the cipher calls, so that
 * memory is read while the cipher runs rather than in a burst the passes
 * below would wait for. */
typedef struct batch_ahead {
    const unsigned char* in;
    unsigned char* out;
    size_t len;
} batch_ahead;

enum { CACHE_LINE = 64 };

/* Ask for the lines of chunk k of the next batch, its input or its output.
 * Always inlined: as functions of their own they have no visible effect,
 * and the compiler drops calls to them. */
static inline __attribute__((always_inline)) void fetch_in_ahead(const batch_ahead* a, size_t k) {
    size_t at = k * TV_CRYPT_CHUNK;
    if (at >= a->len) return;
    __builtin_prefetch(a->in + at, 0);
    if (a->len - at > CACHE_LINE) __builtin_prefetch(a->in + at + CACHE_LINE, 0);
}

static inline __attribute__((always_inline)) void fetch_out_ahead(const batch_ahead* a, size_t k) {
    size_t at = k * TV_CRYPT_CHUNK;
    if (at >= a->len) return;
    __builtin_prefetch(a->out + at, 1);
    if (a->len - at > CACHE_LINE) __builtin_prefetch(a->out + at + CACHE_LINE, 1);
}

/* Decrypts len bytes (at most one batch) starting at chunk b. firsts has
 * room for a block per chunk. */
static int decrypt_batch(EVP_CIPHER_CTX* c, const unsigned char nonce[16], uint64_t b, const unsigned char* in,
                         unsigned char* out, size_t len, unsigned char* keys, unsigned char* firsts,
                         const batch_ahead* ahead) {
    size_t blocks = (len + TV_CRYPT_BLOCK - 1) / TV_CRYPT_BLOCK;
    size_t chunks = (len + TV_CRYPT_CHUNK - 1) / TV_CRYPT_CHUNK;
    /* Every block but a chunk's first takes the ciphertext block before it:
     * the cipher reads the ciphertext where it lies, one block behind, and
     * the chunk ends it wrongly fills in are replaced by the first blocks,
     * made from the chunk numbers in a call of their own. */
    if (blocks > 1 && !aes_blocks(c, in, keys + TV_CRYPT_BLOCK, blocks - 1)) return 0;
    for (size_t k = 0; k < chunks; k++) chunk_x0(nonce, b + k, firsts + k * TV_CRYPT_BLOCK);
    if (!aes_blocks(c, firsts, firsts, chunks)) return 0;
    for (size_t k = 0; k < chunks; k++) memcpy(keys + k * TV_CRYPT_CHUNK, firsts + k * TV_CRYPT_BLOCK, TV_CRYPT_BLOCK);
    size_t whole = len / TV_CRYPT_CHUNK;
    for (size_t k = 0; k < whole; k++) {
        size_t at = k * TV_CRYPT_CHUNK;
        fetch_in_ahead(ahead, k);
        fetch_out_ahead(ahead, k);
        mask16 m = {0};
        for (size_t j = 0; j < BLOCKS_PER_CHUNK; j++, at += TV_CRYPT_BLOCK)
            m = combine_block(m, keys + at, in + at, out + at, TV_CRYPT_BLOCK);
    }
    /* A last chunk that the stream's end cuts short. */
    mask16 m = {0};
    for (size_t at = whole * TV_CRYPT_CHUNK; at < len; at += TV_CRYPT_BLOCK)
        m = combine_block(m, keys + at, in + at, out + at, len - at < TV_CRYPT_BLOCK ? len - at : TV_CRYPT_BLOCK);
    return 1;
}

/* One whole block of a chunk: M ^= AES(x), out = in ^ M, M grows by the
 * step. The ciphertext block is also the chunk's next cipher input: it goes
 * straight back into the key buffer for the next call. */
static inline __attribute__((always_inline)) void encrypt_block(mask16* mask, unsigned char* x, const unsigned char* in,
                                                                unsigned char* out) {
    mask16 m = *mask ^ load16(x);
    mask16 ct = load16(in) ^ m;
    store16(out, ct);
    store16(x, ct);
    *mask = m + (unsigned char)TV_CRYPT_MASK_STEP;
}

/* Encrypts len bytes (at most one batch) starting at chunk b. */
static int encrypt_batch(EVP_CIPHER_CTX* c, const unsigned char nonce[16], uint64_t b, const unsigned char* in,
                         unsigned char* out, size_t len, unsigned char* keys, mask16* masks, const batch_ahead* ahead) {
    size_t chunks = (len + TV_CRYPT_CHUNK - 1) / TV_CRYPT_CHUNK;
    size_t whole = len / TV_CRYPT_CHUNK;
    for (size_t k = 0; k < chunks; k++) {
        chunk_x0(nonce, b + k, keys + k * TV_CRYPT_BLOCK);
        masks[k] = (mask16){0};
    }
    for (size_t j = 0; j < BLOCKS_PER_CHUNK; j++) {
        /* The chunks that have block j: all but possibly the last. */
        size_t at = j * TV_CRYPT_BLOCK;
        size_t with = chunks;
        if (with && (with - 1) * TV_CRYPT_CHUNK + at >= len) with--;
        if (!with) break;
        if (!aes_blocks(c, keys, keys, with)) return 0;
        /* Whole chunks go in groups with no test per block; each pass asks
         * for its share of the next batch, one chunk per group. */
        size_t k = 0;
        for (; k + BLOCKS_PER_CHUNK <= whole; k += BLOCKS_PER_CHUNK) {
            fetch_in_ahead(ahead, k + j);
            fetch_out_ahead(ahead, k + j);
            for (size_t i = k; i < k + BLOCKS_PER_CHUNK; i++)
                encrypt_block(masks + i, keys + i * TV_CRYPT_BLOCK, in + i * TV_CRYPT_CHUNK + at,
                              out + i * TV_CRYPT_CHUNK + at);
        }
        for (; k < with; k++) {
            size_t pos = k * TV_CRYPT_CHUNK + at;
            if (k % BLOCKS_PER_CHUNK == j) {
                fetch_in_ahead(ahead, k);
                fetch_out_ahead(ahead, k);
            }
            unsigned char* x = keys + k * TV_CRYPT_BLOCK;
            if (len - pos >= TV_CRYPT_BLOCK)
                encrypt_block(masks + k, x, in + pos, out + pos);
            else
                masks[k] = combine_block(masks[k], x, in + pos, out + pos, len - pos);
        }
    }
    return 1;
}

static tv_err_t run_chunks(EVP_CIPHER_CTX* c, const unsigned char nonce[16], uint64_t offset, const unsigned char* in,
                           unsigned char* out, size_t len, int encrypt) {
    if (!c || !nonce || (len && (!in || !out)) || offset % TV_CRYPT_CHUNK) return TV_EINVAL;
    unsigned char keys[BATCH_CHUNKS * TV_CRYPT_CHUNK];
    mask16 masks[BATCH_CHUNKS];
    size_t used = 0, used_masks = 0; /* what holds key stream, wiped at the end */
    tv_err_t rc = TV_OK;
    uint64_t b = offset / TV_CRYPT_CHUNK;
    for (size_t pos = 0; pos < len;) {
        size_t n = len - pos < sizeof keys ? len - pos : sizeof keys;
        size_t rest = len - pos - n;
        batch_ahead ahead = {in + pos + n, out + pos + n, rest < sizeof keys ? rest : sizeof keys};
        size_t chunks = (n + TV_CRYPT_CHUNK - 1) / TV_CRYPT_CHUNK;
        size_t touched = encrypt ? chunks * TV_CRYPT_BLOCK : (n + TV_CRYPT_BLOCK - 1) / TV_CRYPT_BLOCK * TV_CRYPT_BLOCK;
        if (touched > used) used = touched;
        if (chunks > used_masks) used_masks = chunks;
        int ok = encrypt ? encrypt_batch(c, nonce, b, in + pos, out + pos, n, keys, masks, &ahead)
                         : decrypt_batch(c, nonce, b, in + pos, out + pos, n, keys, (unsigned char*)masks, &ahead);
        if (!ok) {
            rc = TV_EHASHSUM;
            break;
        }
        pos += n;
        b += chunks;
    }
    OPENSSL_cleanse(keys, used);
    OPENSSL_cleanse(masks, used_masks * sizeof *masks);
    return rc;
}

tv_err_t tv_crypt_encrypt_chunks(EVP_CIPHER_CTX* cipher, const unsigned char nonce[16], uint64_t offset,
                                 const unsigned char* in, unsigned char* out, size_t len) {
    return run_chunks(cipher, nonce, offset, in, out, len, 1);
}

tv_err_t tv_crypt_decrypt_chunks(EVP_CIPHER_CTX* cipher, const unsigned char nonce[16], uint64_t offset,
                                 const unsigned char* in, unsigned char* out, size_t len) {
    /* Blocks are copied one at a time anyway; the line tells a caller that
     * its buffers are not laid out for the cipher. Once per process. */
    static atomic_flag warned = ATOMIC_FLAG_INIT;
    if (len && ((uintptr_t)in % 8) && !atomic_flag_test_and_set(&warned))
        tv_log_msg("Efficiency warning: non-aligned decryption");
    return run_chunks(cipher, nonce, offset, in, out, len, 0);
}
