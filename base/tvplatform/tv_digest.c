/* Checksum names, file digests, SHA-1 text, two-buffer digests, RSA
 * verification and the secret check. */
#include "tv_digest.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "tv_base64.h"
#include "tv_log.h"
#include "tv_str.h"

/* The position in this table is the type number, both for the name lookup below and for turning a
   name back into a type, so the order has to follow the type constants. An entry left null matches
   no name. */
static const char* const k_names[TV_CHECKSUM_COUNT] = {"NONE",     "MD5",      "SHA1",    "VERBOTEN",
                                                       "SHA2_256", "SHA2_384", "SHA2_512"};

const char* tv_checksum_type_name(int type) { return type >= 0 && type < TV_CHECKSUM_COUNT ? k_names[type] : NULL; }

/* Null for a type that has no digest here; evpsum answers a null digest with TV_EINVAL. */
const EVP_MD* tv_checksum_evp(int type) {
    switch (type) {
    case TV_CHECKSUM_MD5: return EVP_md5();
    case TV_CHECKSUM_SHA1: return EVP_sha1();
    case TV_CHECKSUM_SHA2_256: return EVP_sha256();
    case TV_CHECKSUM_SHA2_384: return EVP_sha384();
    case TV_CHECKSUM_SHA2_512: return EVP_sha512();
    default: return NULL;
    }
}

/* Upper-cased copy of name without "_", "-" and a "2" right after a kept "A".
 * Names longer than the buffer never compare equal. */
static int squeeze(const char* name, char* out, size_t size) {
    size_t n = 0;
    for (const char* p = name; *p; p++) {
        char c = (char)toupper((unsigned char)*p);
        if (c == '_' || c == '-') continue;
        /* The test looks at the last kept character, so each "2" in a run after "A" goes,
           separators between them included. "SHA2_256", "sha-256" and "SHA256" all become "SHA56",
           while "SHA2_384" and "sha384" both become "SHA384". */
        if (c == '2' && n > 0 && out[n - 1] == 'A') continue;
        /* Keeps one byte for the terminator: a 64-byte buffer takes 63 kept characters, and
           dropped ones do not count. */
        if (n + 1 >= size) return -1;
        out[n++] = c;
    }
    out[n] = '\0';
    return 0;
}

/* Follows strcmp: 0 means equal, 1 different. A null name equals nothing, not even another null. */
int tv_checksum_name_equal(const char* a, const char* b) {
    if (!a || !b) return 1;
    /* Comes before the squeezing, so names too long for the buffers below still match when they
       differ only in case. */
    if (strcasecmp(a, b) == 0) return 0;
    char sa[64], sb[64];
    if (squeeze(a, sa, sizeof sa) || squeeze(b, sb, sizeof sb)) return 1;
    return strcmp(sa, sb) == 0 ? 0 : 1;
}

/* Leaves *type alone unless a name matches. A match does not promise a digest, since
   tv_checksum_evp can still return null for the type found. */
tv_err_t tv_checksum_type_from_name(const char* name, int* type) {
    if (!name || !type) return TV_EINVAL;
    for (int i = 0; i < TV_CHECKSUM_COUNT; i++) {
        if (tv_checksum_name_equal(name, k_names[i]) == 0) {
            *type = i;
            return TV_OK;
        }
    }
    return TV_ENOENT;
}

/* Writes 2 * len + 1 characters including the terminator, so out needs 33 for 16 bytes and 41 for
   20. */
static void hex_lower(char* out, const unsigned char* bytes, size_t len) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < len; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * len] = '\0';
}

/* Whole ranges are read in large pieces (a few system calls per megabyte
 * cost more than the digest saves); sparse sampling keeps its 64 KiB pieces. */
enum {
    EVPSUM_BUFFER = 1048576,
    EVPSUM_PIECE = 65536,
    /* Equals 80 pieces of 65536 bytes (5242880), so a sparse range up to this size is read
       completely, and the three values have to change together. */
    SPARSE_FULL_LIMIT = 0x500000,
    SPARSE_PIECES = 80,
    MD5SUM_BUFFER = 1048576,
    MD5SUM_FALLBACK = 16384
};

/* Digests the bytes from start up to but not including end; both are file offsets, not lengths. An
   empty range gives the digest of no data. The handle stays open, with its position wherever the
   last read or seek left it. Once the arguments pass the first check, any failure leaves result
   zeroed. */
tv_err_t evpsum(tv_handle* file, const EVP_MD* md, tv_digest_result* result, int mode, uint64_t start, uint64_t end) {
    if (!file || !md || !result) return TV_EINVAL;
    tv_err_t rc = TV_OK;
    EVP_MD_CTX* ctx = NULL;
    unsigned char* buf = malloc(EVPSUM_BUFFER);
    if (!buf) {
        rc = TV_ENOMEM;
        tv_log_err("Checksum error: Unable to allocate chunk buffer (error=%d)", rc);
        goto out;
    }
    if (end == TV_EVPSUM_TO_END) {
        tv_stat st;
        rc = tv_file_handle_stat(file, &st);
        if (rc) {
            tv_log_err("Checksum error: Unable to stat input file for length (error=%d)", rc);
            goto out;
        }
        end = st.size;
    }
    ctx = EVP_MD_CTX_new();
    if (!ctx || !EVP_DigestInit_ex(ctx, md, NULL)) {
        rc = TV_EHASHSUM;
        goto out;
    }
    rc = tv_file_seek(file, (int64_t)start, 0);
    if (rc) {
        tv_log_err("Checksum error: can't seek to beginning of file (error=%d)", rc);
        goto out;
    }

    /* The gap skipped between two sparse pieces; 0 means the pieces follow one another. The 79
       gaps share what 80 pieces leave unread: for 10485760 bytes that is 5242880 / 79 = 66365, and
       the last piece ends 45 bytes before the end because of the rounding. */
    uint64_t step = 0;
    if (mode == TV_EVPSUM_SPARSE && end > start && end - start > SPARSE_FULL_LIMIT)
        step = (end - start - SPARSE_FULL_LIMIT) / (SPARSE_PIECES - 1);
    uint64_t pos = start;
    int pieces = 0;
    while (pos < end) {
        size_t piece = mode == TV_EVPSUM_SPARSE ? EVPSUM_PIECE : EVPSUM_BUFFER;
        size_t want = end - pos < piece ? (size_t)(end - pos) : piece;
        size_t got = 0;
        /* A read may return less than asked for, so it is repeated until the piece is full; a read
           of 0 bytes means the end of the file. */
        while (got < want) {
            size_t n = 0;
            rc = tv_fileread(file, buf + got, want - got, &n);
            if (rc) {
                tv_log_err("Checksum error: can't read file (error=%d)", rc);
                goto out;
            }
            if (n == 0) break;
            got += n;
        }
        if (got && !EVP_DigestUpdate(ctx, buf, got)) {
            rc = TV_EHASHSUM;
            goto out;
        }
        pos += got;
        /* The file ended before the requested range did. This is logged, but rc stays 0, so the
           result is the digest of the bytes that were there. */
        if (got < want) {
            tv_log_err("Checksum calculation error: requested size is larger than the file %llu>%llu",
                       (unsigned long long)end, (unsigned long long)pos);
            break;
        }
        /* The count ends the sampling, so the few bytes that rounding leaves after the last piece
           are not read as an extra one. */
        if (mode == TV_EVPSUM_SPARSE && ++pieces >= SPARSE_PIECES) break;
        if (step) {
            uint64_t next = pos + step;
            if (next > end) {
                if (end - pos < EVPSUM_PIECE) break;
                next = end - EVPSUM_PIECE;
            }
            rc = tv_file_seek(file, (int64_t)next, 0);
            if (rc) {
                tv_log_err("Checksum error: can't seek to %llu (error=%d)", (unsigned long long)next, rc);
                goto out;
            }
            pos = next;
        }
    }
    if (!EVP_DigestFinal_ex(ctx, result->digest, &result->len)) rc = TV_EHASHSUM;

/* Reached on success too. ctx may still be null here, which EVP_MD_CTX_free accepts. */
out:
    EVP_MD_CTX_free(ctx);
    free(buf);
    if (rc) {
        memset(result, 0, sizeof *result);
        tv_log_err("ERROR : evpsum error [%d]", rc);
        return rc;
    }
    hex_lower(result->hex, result->digest, result->len);
    if (tv_log_get_level() > 1) tv_log_dbg("evpsum : [%s]", result->hex);
    return TV_OK;
}

/* Writes three parts into result: the 16 raw digest bytes, a zero byte, then 32 hex digits with
   their terminator from index 17, 50 bytes in all. With a file given, path is ignored and the
   handle is rewound and read to its end; otherwise path is opened here. */
tv_err_t md5sum(tv_handle* file, const char* path, unsigned char result[TV_MD5SUM_SIZE]) {
    if (!result) return TV_EINVAL;
    tv_err_t rc = TV_OK;
    /* Initialised before the first jump to the clean-up, which tests this handle to decide whether
       there is anything to close. */
    tv_handle own;
    TV_IGNORE_RESULT(tv_handle_init(&own), "fails only for a null argument, never passed here");
    EVP_MD_CTX* ctx = NULL;
    unsigned char* heap = NULL;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned dlen = 0;
    if (!file) {
        if (!path) {
            rc = TV_EINVAL;
            goto out;
        }
        rc = tv_file_open_read(path, &own);
        if (rc) goto out;
        file = &own;
    }
    rc = tv_file_seek(file, 0, 0);
    if (rc) goto out;
    ctx = EVP_MD_CTX_new();
    if (!ctx || !EVP_DigestInit_ex(ctx, EVP_md5(), NULL)) {
        rc = TV_EMD5SUM;
        goto out;
    }
    /* One large buffer; without memory for it a small one still works. */
    unsigned char fallback[MD5SUM_FALLBACK];
    heap = malloc(MD5SUM_BUFFER);
    unsigned char* piece = heap ? heap : fallback;
    size_t piece_size = heap ? MD5SUM_BUFFER : sizeof fallback;
    for (;;) {
        size_t n = 0;
        rc = tv_fileread(file, piece, piece_size, &n);
        if (rc) goto out;
        if (n == 0) break;
        if (!EVP_DigestUpdate(ctx, piece, n)) {
            rc = TV_EMD5SUM;
            goto out;
        }
    }
    if (!EVP_DigestFinal_ex(ctx, digest, &dlen) || dlen != 16) rc = TV_EMD5SUM;

out:
    EVP_MD_CTX_free(ctx);
    free(heap);
    /* Valid only when the file was opened from path, so a handle passed in by the caller is never
       closed here. */
    if (tv_handle_is_valid(&own))
        TV_IGNORE_RESULT(tv_handle_close(&own), "closing a handle only read from, or on clean-up: nothing to recover");
    if (rc) {
        /* The digest went to a local buffer first, so a failure leaves only zeros in result and no
           partial value. */
        memset(result, 0, TV_MD5SUM_SIZE);
        tv_log_err("ERROR : md5sum error [%d]", rc);
        return rc;
    }
    memcpy(result, digest, 16);
    result[16] = 0;
    hex_lower((char*)result + 17, digest, 16);
    if (tv_log_get_level() > 1) tv_log_dbg("md5sum : [%s]", (char*)result + 17);
    return TV_OK;
}

tv_err_t tv_sha1(unsigned char digest[20], const void* data, size_t len) {
    if (!digest || (!data && len)) return TV_EINVAL;
    unsigned n = 0;
    /* Null data with length 0 is accepted and hashed as empty input; the "" merely supplies a
       pointer that is not null. */
    return EVP_Digest(data ? data : "", len, digest, &n, EVP_sha1(), NULL) && n == 20 ? TV_OK : TV_EHASHSUM;
}

void tv_hex20(char out[41], const unsigned char bytes[20]) { hex_lower(out, bytes, 20); }

/* Hashes the text without its terminator and returns out, or null on failure, so the call can be
   used directly as a string argument once checked. */
char* tv_sha1_hex(const char* text, char out[41]) {
    if (!text || !out) return NULL;
    unsigned char d[20];
    if (tv_sha1(d, text, strlen(text))) return NULL;
    tv_hex20(out, d);
    return out;
}

/* The library's most recent error text, when there is one and a buffer. */
static void library_error(char* err, size_t err_size) {
    /* Peeking leaves the queue as it is, so it is emptied below even when there is no buffer to
       copy into. With no error queued, err keeps what it held. */
    unsigned long e = ERR_peek_last_error();
    if (err && err_size && e) ERR_error_string_n(e, err, err_size);
    ERR_clear_error();
}

/* The digest of both buffers joined: "ab" with "c" gives the same as "abc" alone. A null or empty
   second buffer is skipped. out needs room for the digest size of md, and *out_len is set only on
   success. Library failures also come back as TV_EINVAL, with the detail in err. */
tv_err_t tv_digest2(const void* data, size_t len, const void* data2, size_t len2, const EVP_MD* md, unsigned char* out,
                    unsigned* out_len, char* err, size_t err_size) {
    if ((!data && len) || !md || !out) return TV_EINVAL;
    unsigned n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    int ok = ctx && EVP_DigestInit_ex(ctx, md, NULL) && EVP_DigestUpdate(ctx, data ? data : "", len) &&
             (!data2 || !len2 || EVP_DigestUpdate(ctx, data2, len2)) && EVP_DigestFinal_ex(ctx, out, &n);
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        library_error(err, err_size);
        return TV_EINVAL;
    }
    if (out_len) *out_len = n;
    return TV_OK;
}

/* Checks a PKCS#1 v1.5 signature over data against a PEM public key. rc starts as TV_EINVAL and
   turns to TV_OK at one place only, so each early exit counts as not verified. Unlike tv_digest2,
   null data is refused even with length 0. */
tv_err_t tv_rsa_verify(const void* data, size_t len, const char* pem_key, const unsigned char* sig, size_t sig_len,
                       const EVP_MD* md, char* err, size_t err_size) {
    if (err && err_size) err[0] = '\0';
    if (!data || !pem_key || !sig || !md) {
        if (err && err_size)
            TV_IGNORE_RESULT(tv_str_to(err, "Parameters are NULL when they should be defined.", (unsigned)err_size),
                             "an error or display text may be cut to its buffer");
        return TV_EINVAL;
    }
    tv_err_t rc = TV_EINVAL;
    BIO* bio = NULL;
    EVP_PKEY* key = NULL;
    EVP_PKEY_CTX* pctx = NULL;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned dlen = 0;
    if (tv_digest2(data, len, NULL, 0, md, digest, &dlen, err, err_size)) {
        if (err && err_size && !err[0])
            TV_IGNORE_RESULT(tv_str_to(err, "Unable to generate digest hash.", (unsigned)err_size),
                             "an error or display text may be cut to its buffer");
        return TV_EINVAL;
    }
    /* A length of -1 makes the library measure the key with strlen, so it has to be terminated.
       The BIO reads the caller's memory in place, and the key must outlive it. */
    bio = BIO_new_mem_buf(pem_key, -1);
    if (!bio) {
        if (err && err_size)
            TV_IGNORE_RESULT(tv_str_to(err, "Could not allocate memory.", (unsigned)err_size),
                             "an error or display text may be cut to its buffer");
        goto out;
    }
    key = PEM_read_bio_PUBKEY(bio, NULL, NULL, NULL);
    /* A key of another type adds no library error, so err can stay empty although the call fails. */
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) goto out;
    pctx = EVP_PKEY_CTX_new(key, NULL);
    /* The verify call below takes the finished digest, not the data. The digest type has to be set
       as well, because the signature's padding names the algorithm and is compared with it. */
    if (!pctx || EVP_PKEY_verify_init(pctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(pctx, md) <= 0)
        goto out;
    /* Only 1 means a valid signature; 0 is a mismatch and negative values are errors, so a plain
       truth test would accept failures. */
    if (EVP_PKEY_verify(pctx, sig, sig_len, digest, dlen) == 1) rc = TV_OK;

out:
    /* The text has to be fetched before the queue is cleared on the next line, and only when no
       earlier message is in err. */
    if (rc && err && err_size && !err[0]) library_error(err, err_size);
    ERR_clear_error();
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(key);
    BIO_free(bio);
    return rc;
}

/* The return value tells whether the check could be carried out, *match whether the secret fits: a
   wrong secret gives TV_OK with *match 0. The stored value is the base64 form of the SHA-512
   digest of secret followed by second. */
tv_err_t tv_secret_check(const void* secret, size_t len, const void* second, size_t len2, const char* base64,
                         int* match) {
    if (!secret || !base64 || !match) return TV_EINVAL;
    *match = 0;
    unsigned char stored[4096];
    size_t stored_len = 0;
    if (tv_str_base64_to_buf(base64, strlen(base64), stored, sizeof stored, &stored_len)) return TV_EINVAL;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned dlen = 0;
    if (tv_digest2(secret, len, second, len2, EVP_sha512(), digest, &dlen, NULL, 0)) return TV_EINVAL;
    /* A stored value shorter than the digest can never match. */
    if (stored_len >= 64 && CRYPTO_memcmp(digest, stored, 64) == 0) *match = 1;
    /* The digest is derived from the secret, so it is wiped with a call the compiler does not
       optimise away, as it may a memset before return. */
    OPENSSL_cleanse(digest, sizeof digest);
    return TV_OK;
}
