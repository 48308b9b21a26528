/* Shared inside the token library: header checks, the flags field, the
 * chunk table's layout, key derivation and the two decryptions. */
#ifndef AUTHTOKEN_PRIV_H
#define AUTHTOKEN_PRIV_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "authtoken.h"
#include "authtoken_format.h"

#ifdef __cplusplus
extern "C" {
#endif

struct authtoken_chunks {
    unsigned char* data; /* the decoded table */
    size_t len;
    unsigned count;
    unsigned chunkSize; /* data bytes per fixed-size chunk: 128 or 16 */
    unsigned plainSize; /* what one decrypts to: 112 or 16 */
    uint32_t flags;
};

/* Fixed part of a chunk: the 2-byte file count, and with path lists the
 * 4-byte length word whose top bit marks compressed data. */
#define AUTHTOKEN_CHUNK_COUNT_LEN 2
#define AUTHTOKEN_CHUNK_VARHEAD_LEN 6
#define AUTHTOKEN_CHUNK_COMPRESSED 0x80000000u

static inline uint32_t at_be32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
static inline unsigned at_be16(const unsigned char* p) { return ((unsigned)p[0] << 8) | p[1]; }

/* The kind that the first three characters name, 0 for none. */
int at_kind_of(const char* token);
/* The letters of a kind. */
const char* at_letters_of(int kind);

/* The header check every operation runs: 0, or 22 with "Token is too short"
 * or "Token header does not match token footer" in text (when given). */
tv_err_t at_header_check(const char* token, size_t len, const char** text);

/* Decodes a version-4 flags field at p (6 characters): 0 or 22. */
tv_err_t at_read_flags(const char* p, size_t avail, uint32_t* flags);

/* Formats into message (AUTHTOKEN_MESSAGE_SIZE bytes) and logs the normal
 * line "(token authentication) %s (rc=%d %s)"; returns rc. */
tv_err_t at_fail(char* message, tv_err_t rc, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

/* Derives the 32-byte key area for a key text through the cache. 0 or the
 * library's failure code. */
tv_err_t at_derive_key(const char* text, unsigned char key[AUTHTOKEN_CHUNK_KEY_SIZE]);

/* Symmetric decryption of len bytes with a key of key_len bytes into out
 * (cap bytes): 0 with *out_len; 22 with the reason in message. A length that
 * is not a whole number of blocks is rounded up when cap allows ("Padding
 * added" in message). in and out may be the same buffer. */
tv_err_t at_sym_decrypt(const unsigned char* key, size_t key_len, uint32_t flags, const unsigned char* in, size_t len,
                        unsigned char* out, size_t cap, size_t* out_len, char* message);

/* Reads the issuer's RSA public key from PEM text or a PEM file: 0 or 22. */
tv_err_t at_load_public_key(const char* key, const char* keyFile, EVP_PKEY** out, char* message);

/* Decrypts whole key blocks with the public key, each into
 * AUTHTOKEN_RSA_PLAIN bytes: 0 or 22. */
tv_err_t at_rsa_decrypt(EVP_PKEY* pkey, const unsigned char* in, size_t len, unsigned char* out, size_t cap,
                        size_t* out_len, char* message);

/* A short printable fingerprint of secret text for log lines: its length and
 * the first 8 hex digits of its SHA-256, never the text. */
void at_secret_tag(const void* data, size_t len, char out[48]);

/* Test seam: the clock that expiry is checked against (null: the system's). */
void authtoken_set_time_source(long long (*now)(void));

/* Count of derived-key cache hits since start, for tests. */
unsigned long authtoken_key_cache_hits(void);

#ifdef __cplusplus
}
#endif

#endif
