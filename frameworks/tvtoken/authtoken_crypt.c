/* Token cryptography: key derivation with its cache, the symmetric block
 * decryption, the issuer's RSA public key and authtoken_decrypt_token. */
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "authtoken_priv.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_mutex.h"
#include "tvplatform/tv_str.h"

/* Derived-key cache */

#define CACHE_ENTRIES 16
/* A text is cached only if it fits here together with its terminator, so 255 characters is the
   longest one kept. */
#define CACHE_TEXT_MAX 256

/* One slot of the derived-key cache. The key text itself is stored next to its key, because a hit
   is decided by comparing the whole text and not a hash of it. */
typedef struct {
    char text[CACHE_TEXT_MAX];
    unsigned long stamp; /* 0: empty */
    unsigned char key[AUTHTOKEN_CHUNK_KEY_SIZE];
} cache_entry;

/* Each function that takes g_cache_lock must pass through this first, since cache_start is what
   makes the mutex usable. */
static pthread_once_t g_cache_once = PTHREAD_ONCE_INIT;
static tv_mutex g_cache_lock;
static cache_entry g_cache[CACHE_ENTRIES];
/* Counts up on every hit and every store, and is raised before it is copied into a stamp. The
   first stamp is therefore 1, which keeps 0 free to mark an empty slot. Guarded by g_cache_lock,
   like the table and the hit counter. */
static unsigned long g_cache_clock;
static unsigned long g_cache_hits;
/* Holds the masked form until cache_start has run. derive reads it without a check, so it may be
   reached only after pthread_once, as at_derive_key does. */
static unsigned char g_salt[AUTHTOKEN_SALT_LEN] = AUTHTOKEN_SALT_STORED;

static void cache_start(void) {
    TV_IGNORE_RESULT(tv_mutex_init(&g_cache_lock), "a default mutex initialises without failure on this platform");
    /* The salt is stored with every top bit set; clear them once. */
    for (size_t i = 0; i < sizeof g_salt; i++) g_salt[i] &= 0x7F;
}

unsigned long authtoken_key_cache_hits(void) {
    /* This may be the first call into the cache, before any key was derived, so the mutex has to
       be set up here too. */
    pthread_once(&g_cache_once, cache_start);
    TV_IGNORE_RESULT(tv_mutex_acquire(&g_cache_lock), "locking an initialised default mutex cannot fail");
    unsigned long hits = g_cache_hits;
    TV_IGNORE_RESULT(tv_mutex_release(&g_cache_lock), "releasing a mutex this thread holds cannot fail");
    return hits;
}

static tv_err_t derive(const char* text, unsigned char key[AUTHTOKEN_CHUNK_KEY_SIZE]) {
    /* PBKDF2 fills just the first AUTHTOKEN_DERIVED_LEN (16) bytes of the 32-byte buffer. Clearing
       it first gives the other 16 a defined value, which matters because the cache copies all 32. */
    memset(key, 0, AUTHTOKEN_CHUNK_KEY_SIZE);
    if (PKCS5_PBKDF2_HMAC(text, (int)strlen(text), g_salt, (int)sizeof g_salt, AUTHTOKEN_KDF_ITERATIONS, EVP_sha1(),
                          AUTHTOKEN_DERIVED_LEN, key) != 1)
        return TV_ELIBERR;
    return TV_OK;
}

/* Returns the key for a text from a 16-slot cache that replaces the least recently used entry. A
   null text is refused with TV_EINVAL before the lock is taken. The caller receives its own copy
   of the key and should wipe it after use. */
tv_err_t at_derive_key(const char* text, unsigned char key[AUTHTOKEN_CHUNK_KEY_SIZE]) {
    if (!text) return TV_EINVAL;
    pthread_once(&g_cache_once, cache_start);
    size_t len = strlen(text);
    /* Held from the look-up to the store, so one text is derived once. */
    TV_IGNORE_RESULT(tv_mutex_acquire(&g_cache_lock), "locking an initialised default mutex cannot fail");
    tv_err_t rc = TV_OK;
    if (len >= CACHE_TEXT_MAX) {
        rc = derive(text, key); /* too long to keep: derived, cache unchanged */
    } else {
        /* The scan looks for a hit and for the slot to replace in one pass. Empty slots have stamp
           0, lower than any used one, so they are taken first: with stamps 5, 0, 3 the second slot
           is chosen, and with 5, 4, 3 the third. */
        cache_entry* oldest = &g_cache[0];
        cache_entry* hit = NULL;
        for (int i = 0; i < CACHE_ENTRIES; i++) {
            cache_entry* e = &g_cache[i];
            /* The stamp is tested first so that the text of an empty slot can't match. Without
               that test an empty key text would equal the zeroed text of an unused slot and return
               a key that was never derived. */
            if (e->stamp && strcmp(e->text, text) == 0) {
                hit = e;
                break;
            }
            if (e->stamp < oldest->stamp) oldest = e;
        }
        if (hit) {
            /* A fresh stamp on a hit is what makes the replacement order "least recently used" and
               not "first stored". */
            hit->stamp = ++g_cache_clock;
            g_cache_hits++;
            memcpy(key, hit->key, AUTHTOKEN_CHUNK_KEY_SIZE);
        } else {
            rc = derive(text, key);
            /* A failed derivation leaves the chosen slot as it was, so its older entry can still
               be found. */
            if (rc == TV_OK) {
                memcpy(oldest->text, text, len + 1);
                memcpy(oldest->key, key, AUTHTOKEN_CHUNK_KEY_SIZE);
                oldest->stamp = ++g_cache_clock;
            }
        }
    }
    TV_IGNORE_RESULT(tv_mutex_release(&g_cache_lock), "releasing a mutex this thread holds cannot fail");
    return rc;
}

/* Messages and log lines */

tv_err_t at_fail(char* message, tv_err_t rc, const char* fmt, ...) {
    /* The text is formatted here in full before message is written, so an argument may point into
       message itself. Returning rc unchanged lets callers fail with a single return statement. */
    char text[AUTHTOKEN_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    tv_vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (message)
        TV_IGNORE_RESULT(tv_str_to(message, text, AUTHTOKEN_MESSAGE_SIZE),
                         "an error or display text may be cut to its buffer");
    tv_log_msg("(token authentication) %s (rc=%d %s)", text, rc, tv_err_name(rc));
    return rc;
}

/* Describes a secret for the log by its length and the first four bytes of its SHA-256, enough to
   compare two log lines without printing the secret. The longest result is 20 digits, 15 fixed
   characters, 8 hex digits and three dots, 46 in all, which fits the 48 bytes with its terminator. */
void at_secret_tag(const void* data, size_t len, char out[48]) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned md_len = 0;
    if (EVP_Digest(data, len, md, &md_len, EVP_sha256(), NULL) != 1 || md_len < 4) {
        snprintf(out, 48, "%zu bytes", len);
        return;
    }
    snprintf(out, 48, "%zu bytes, sha256 %02x%02x%02x%02x...", len, md[0], md[1], md[2], md[3]);
}

/* Symmetric decryption */

tv_err_t at_sym_decrypt(const unsigned char* key, size_t key_len, uint32_t flags, const unsigned char* in, size_t len,
                        unsigned char* out, size_t cap, size_t* out_len, char* message) {
    static const char* const prefix = "Token decryption failed:  ";
    /* Doubles as the error state: as long as it stays empty no step has failed, and the end of the
       function decides by that. */
    char text[AUTHTOKEN_MESSAGE_SIZE] = "";
    *out_len = 0;
    if (!key) {
        snprintf(text, sizeof text, "%sNULL decryption key", prefix);
        goto fail;
    }
    const EVP_CIPHER* cipher = authtoken_cipher(flags, key_len);
    if (!cipher) {
        snprintf(text, sizeof text, "%sKey is not 128, 192 or 256 bits", prefix);
        goto fail;
    }
    size_t whole = len;
    if (len % AUTHTOKEN_CIPHER_BLOCK) {
        /* Rounds up to the next block: 20 bytes become 20 + 16 - 4 = 32. On success *out_len then
           counts the rounded size, so it can be larger than the input. */
        whole = len + AUTHTOKEN_CIPHER_BLOCK - len % AUTHTOKEN_CIPHER_BLOCK;
        /* The bytes added past the data are whatever out already holds. */
        if (whole > cap) {
            snprintf(text, sizeof text, "%sData is not a whole number of blocks", prefix);
            goto fail;
        }
        /* Input and output may be the same buffer, as in the second pass of
           authtoken_decrypt_token, or may overlap, hence memmove. Later steps read from out,
           because only there are the extra bytes available. The note written to message below is
           no error, so callers must judge by the return value. */
        if (in != out) memmove(out, in, len);
        in = out;
        if (message)
            TV_IGNORE_RESULT(tv_str_to(message, "Padding added", AUTHTOKEN_MESSAGE_SIZE),
                             "an error or display text may be cut to its buffer");
    }
    if (whole > cap) {
        snprintf(text, sizeof text, "%sOutput buffer too small", prefix);
        goto fail;
    }
    /* The level is tested first so that the digest is computed only when the line will be logged. */
    if (tv_log_get_level() > 1) {
        char tag[48];
        at_secret_tag(key, key_len, tag);
        tv_log_dbg("Token decryption: key is %s", tag);
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    /* The IV argument is null because ECB mode takes none. */
    if (!ctx || EVP_DecryptInit_ex(ctx, cipher, NULL, key, NULL) != 1) {
        /* The failures from here on don't jump to the label but fall through to the free below, so
           the context is released on each path. The jumps above happen before it exists. */
        snprintf(text, sizeof text, "%sInternal init failure", prefix);
    } else if (EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        /* Padding is switched off, so OpenSSL strips nothing and every decrypted byte is handed
           back. The final call then adds no bytes for whole blocks but still reports an incomplete
           one. */
        snprintf(text, sizeof text, "%sInternal padding failure", prefix);
    } else if (EVP_DecryptUpdate(ctx, out, &n, in, (int)whole) != 1) {
        snprintf(text, sizeof text, "%sInternal updating failure", prefix);
    } else if (EVP_DecryptFinal_ex(ctx, out + n, &m) != 1) {
        snprintf(text, sizeof text, "%sInternal finalizing failure", prefix);
    }
    EVP_CIPHER_CTX_free(ctx);
    if (!text[0]) {
        *out_len = (size_t)n + (size_t)m;
        return TV_OK;
    }
fail:
    tv_log_err("%s", text);
    if (message)
        TV_IGNORE_RESULT(tv_str_to(message, text, AUTHTOKEN_MESSAGE_SIZE),
                         "an error or display text may be cut to its buffer");
    return TV_EINVAL;
}

/* The issuer's public key */

static void log_ssl_errors(const char* fmt) {
    unsigned long e;
    char buf[256];
    /* Empties the thread's OpenSSL error queue, so old entries don't turn up in the log of a later
       failure. fmt must hold exactly one %s. */
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        tv_log_msg(fmt, buf);
    }
}

/* Reads a PEM file whole into a new terminated buffer (wiped by the caller). */
static char* read_pem_file(const char* path) {
    char desc[128];
    FILE* f = fopen(path, "rb");
    if (!f) {
        tv_err_t rc = tv_err_last();
        if (tv_log_get_level() > 0)
            tv_log_dbg("authtoken: Unable to open pem file %s, rc=%d (%s)", path, rc,
                       tv_err_desc(rc, desc, sizeof desc));
        return NULL;
    }
    struct stat st;
    /* The size limit of 1 MiB is applied before the allocation, so a wrong path to a huge file
       costs no memory. */
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0 || st.st_size > 1024 * 1024) {
        tv_err_t rc = tv_err_last();
        if (tv_log_get_level() > 0)
            tv_log_dbg("authtoken: Unable to stat pem file %s, rc=%d (%s)", path, rc,
                       tv_err_desc(rc, desc, sizeof desc));
        fclose(f);
        return NULL;
    }
    size_t size = (size_t)st.st_size;
    /* Two spare bytes: one for the terminator set below, one for the line feed that
       at_load_public_key may append in place. */
    char* buf = malloc(size + 2);
    if (!buf) {
        if (tv_log_get_level() > 0) tv_log_dbg("authtoken: Unable to allocate key buffer, size=%u", (unsigned)size);
        fclose(f);
        return NULL;
    }
    size_t got = fread(buf, 1, size, f);
    /* A file that delivers fewer bytes than fstat reported counts as a failure, so no partly read
       key is returned. An empty file passes and yields an empty string. */
    if (got != size) {
        tv_err_t rc = tv_err_last();
        if (tv_log_get_level() > 0)
            tv_log_dbg("authtoken: Unable to read pem file %s, rc=%d (%s)", path, rc,
                       tv_err_desc(rc, desc, sizeof desc));
        OPENSSL_cleanse(buf, size + 2);
        free(buf);
        fclose(f);
        return NULL;
    }
    fclose(f);
    buf[size] = '\0';
    return buf;
}

tv_err_t at_load_public_key(const char* key, const char* keyFile, EVP_PKEY** out, char* message) {
    /* keyFile wins when both are given. Either one may hold PEM text or a path; the leading dashes
       of a PEM header tell them apart. */
    const char* source = keyFile ? keyFile : key;
    if (!source) return at_fail(message, TV_EINVAL, "Unable to load key data");
    char* pem = NULL;
    if (strncmp(source, "----", 4) == 0) {
        size_t len = strlen(source);
        pem = malloc(len + 2);
        if (pem) memcpy(pem, source, len + 1);
    } else {
        pem = read_pem_file(source);
    }
    if (!pem) return at_fail(message, TV_EINVAL, "Unable to load key data");
    size_t len = strlen(pem);
    /* The length test must come first, as an empty text has no last character to look at. */
    if (len == 0 || pem[len - 1] != '\n') {
        /* room for the line feed was reserved above */
        pem[len++] = '\n';
        pem[len] = '\0';
    }
    BIO* bio = BIO_new_mem_buf(pem, (int)len);
    EVP_PKEY* pkey = bio ? PEM_read_bio_PUBKEY(bio, NULL, NULL, NULL) : NULL;
    /* The memory BIO reads straight from pem without copying it, so it is freed before that buffer
       is wiped and released. */
    BIO_free(bio);
    OPENSSL_cleanse(pem, len);
    free(pem);
    /* Only RSA keys are accepted, because at_rsa_decrypt sets RSA padding on whatever it is given.
       *out is written on success alone and the caller then owns the key. */
    if (!pkey || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
        log_ssl_errors("Public key read error: %s");
        EVP_PKEY_free(pkey);
        return at_fail(message, TV_EINVAL, "Unable to read public key");
    }
    *out = pkey;
    return TV_OK;
}

tv_err_t at_rsa_decrypt(EVP_PKEY* pkey, const unsigned char* in, size_t len, unsigned char* out, size_t cap,
                        size_t* out_len, char* message) {
    *out_len = 0;
    /* The block size comes from the key, 128 bytes for a 1024-bit one, and the input must be a
       whole number of such blocks. Empty input passes and produces nothing. */
    size_t block = (size_t)EVP_PKEY_get_size(pkey);
    if (block == 0 || len % block) return at_fail(message, TV_EINVAL, "Unable to decrypt public key");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, NULL);
    /* Recovering a signature is the public-key operation that undoes an encryption with the
       private key, which is how the issuer produces these blocks. */
    if (!ctx || EVP_PKEY_verify_recover_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1) {
        log_ssl_errors("Public key decryption error: %s");
        EVP_PKEY_CTX_free(ctx);
        return at_fail(message, TV_EINVAL, "Unable to decrypt public key");
    }
    unsigned char plain[1024];
    for (size_t at = 0; at < len; at += block) {
        /* Reset on each pass, since the call takes the buffer size in n and overwrites it with the
           number of bytes produced. */
        size_t n = sizeof plain;
        /* Each block must yield exactly AUTHTOKEN_RSA_PLAIN bytes, so two 128-byte blocks give
           224. The check on the block size comes first and refuses keys beyond 8192 bits, whose
           output would not fit plain. */
        if (block > sizeof plain || EVP_PKEY_verify_recover(ctx, plain, &n, in + at, block) != 1 ||
            n != AUTHTOKEN_RSA_PLAIN || *out_len + n > cap) {
            log_ssl_errors("Public key decryption error: %s");
            EVP_PKEY_CTX_free(ctx);
            OPENSSL_cleanse(plain, sizeof plain);
            return at_fail(message, TV_EINVAL, "Unable to decrypt public key");
        }
        memcpy(out + *out_len, plain, n);
        *out_len += n;
    }
    OPENSSL_cleanse(plain, sizeof plain);
    EVP_PKEY_CTX_free(ctx);
    return TV_OK;
}

/* authtoken_decrypt_token */

tv_err_t authtoken_decrypt_token(const char* key, const char* keyFile, uint32_t flags, EVP_PKEY** rsa, const char* text,
                                 size_t len, unsigned char* out, size_t* outLen, char* message) {
    /* Both outputs are cleared up front, so a caller that frees *rsa after an error frees null. */
    if (rsa) *rsa = NULL;
    *outLen = 0;
    /* The decoded bytes are at most 3/4 of the text; the work buffer holds
     * the text's length so that rounding up to whole blocks still fits. */
    size_t work_size = len + AUTHTOKEN_CIPHER_BLOCK;
    unsigned char* work = malloc(work_size);
    if (!work)
        return at_fail(message, TV_ENOMEM, "Unable to allocate stack space for token decryption (%u bytes)",
                       (unsigned)work_size);
    size_t n = 0;
    tv_err_t rc = tv_base64_decode(text, len, work, work_size, &n);
    if (rc != TV_OK) {
        free(work);
        return at_fail(message, TV_EINVAL, "Unable to convert token from base64.  Token corrupt?");
    }
    size_t produced = 0;
    const unsigned char* rest = work;
    size_t rest_len = n;
    unsigned char* dest = out;
    if (flags & AUTHTOKEN_FLAG_PUBKEY) {
        EVP_PKEY* pkey = NULL;
        rc = at_load_public_key(key, keyFile, &pkey, message);
        /* The lower function has already put its reason into message, so the error is returned
           below without another at_fail. */
        if (rc == TV_OK) rc = at_rsa_decrypt(pkey, work, n, out, len, &produced, message);
        if (rc != TV_OK) {
            EVP_PKEY_free(pkey);
            OPENSSL_cleanse(work, work_size);
            free(work);
            return rc;
        }
        if (rsa)
            *rsa = pkey;
        else
            EVP_PKEY_free(pkey);
        /* Past the first block the issuer encrypted once more with the
         * symmetric key: decrypt those bytes again, in place. */
        rest = out + AUTHTOKEN_RSA_PLAIN;
        /* With 256 decoded bytes RSA yields 224: the first 112 are final, and the other 112, seven
           cipher blocks, get the symmetric pass. A single RSA block leaves nothing over and skips
           that pass. */
        rest_len = produced > AUTHTOKEN_RSA_PLAIN ? produced - AUTHTOKEN_RSA_PLAIN : 0;
        dest = out + AUTHTOKEN_RSA_PLAIN;
        produced = produced < AUTHTOKEN_RSA_PLAIN ? produced : AUTHTOKEN_RSA_PLAIN;
    }
    if (rest_len > 0) {
        unsigned char dk[AUTHTOKEN_CHUNK_KEY_SIZE];
        /* key may be null when keyFile supplies the RSA key, but at_derive_key refuses null, so an
           empty text stands in for it. */
        rc = at_derive_key(key ? key : "", dk);
        if (rc != TV_OK) {
            OPENSSL_cleanse(work, work_size);
            free(work);
            /* The RSA key was already handed to the caller above. It is taken back on failure, so
               a caller owns a key only after success. */
            if (rsa && *rsa) {
                EVP_PKEY_free(*rsa);
                *rsa = NULL;
            }
            return at_fail(message, TV_EINVAL, "Error %d generating decryption key", rc);
        }
        size_t m = 0;
        /* out holds len bytes in total, so after the RSA part only the space behind dest remains. */
        size_t cap = len - (size_t)(dest - out);
        /* A buffer of its own, so the reason can be quoted inside the longer message and a mere
           padding note never reaches the caller. */
        char why[AUTHTOKEN_MESSAGE_SIZE] = "";
        rc = at_sym_decrypt(dk, AUTHTOKEN_DERIVED_LEN, flags, rest, rest_len, dest, cap, &m, why);
        OPENSSL_cleanse(dk, sizeof dk);
        if (rc != TV_OK) {
            OPENSSL_cleanse(work, work_size);
            free(work);
            if (rsa && *rsa) {
                EVP_PKEY_free(*rsa);
                *rsa = NULL;
            }
            return at_fail(message, TV_EINVAL, "Unable to decrypt buffer - %s", why);
        }
        produced += m;
    }
    OPENSSL_cleanse(work, work_size);
    free(work);
    *outLen = produced;
    return TV_OK;
}
