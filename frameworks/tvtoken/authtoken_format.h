/* The constants that this library and the token issuer share: the type
 * letters, the kind tags of decrypted heads, the key-derivation salt, the
 * derivation's iteration count and the two block ciphers.
 *
 * They are fixed once here: tokens of an issuer that uses other values cannot
 * be checked by this library. The format keeps its known weak points on
 * purpose, because the issuer speaks it: the head is decrypted without
 * authentication and only the kind tag tells a wrong key, the salt is fixed,
 * the ciphers run without an initialisation vector (ECB), and the key
 * derivation uses few iterations. */
#ifndef AUTHTOKEN_FORMAT_H
#define AUTHTOKEN_FORMAT_H

#include <stdint.h>

#include <openssl/evp.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every type's letters begin with this character. */
#define AUTHTOKEN_LEAD 'T'
#define AUTHTOKEN_LETTERS_MASTER "TMP"
#define AUTHTOKEN_LETTERS_AK_MASTER "TMA"
#define AUTHTOKEN_LETTERS_HEAD "THP"
#define AUTHTOKEN_LETTERS_AK_HEAD "THA"
#define AUTHTOKEN_LETTERS_SUBCHUNK "TSC"

#define AUTHTOKEN_HEADER_LEN 5
/* Version-4 flags field: 6 Base64 characters of a 32-bit big-endian word. */
#define AUTHTOKEN_FLAGS_FIELD_LEN 6
/* Master head size: 3 Base64 characters of a 16-bit big-endian number. */
#define AUTHTOKEN_HEADSIZE_FIELD_LEN 3
/* A subchunk token of a 16-byte digest chunk: header, 24 Base64 characters, footer. */
#define AUTHTOKEN_SUBCHUNK_LEN 34

/* Kind tags that open a decrypted head (big-endian); the second of each
 * family adds AUTHTOKEN_FLAG_SHA256. */
#define AUTHTOKEN_TAG_PLAIN_1 0x54564831u /* "TVH1" */
#define AUTHTOKEN_TAG_PLAIN_2 0x54564832u /* "TVH2" */
#define AUTHTOKEN_TAG_AK_1 0x54564131u    /* "TVA1" */
#define AUTHTOKEN_TAG_AK_2 0x54564132u    /* "TVA2" */

/* Head layout: tag, creation seconds, creation microseconds, action and user
 * value, expiry, then the user name, the source root and the extra data. */
#define AUTHTOKEN_HEAD_FIXED 20

/* Key derivation: PBKDF2 with HMAC-SHA1 over the key text, this salt (the
 * bytes below with their top bit cleared) and this iteration count. */
#define AUTHTOKEN_SALT_LEN 23
#define AUTHTOKEN_KDF_ITERATIONS 1000
#define AUTHTOKEN_DERIVED_LEN 16
/* "tavela-transfer-token-1", each byte with its top bit set. */
#define AUTHTOKEN_SALT_STORED                                                                                       \
    {                                                                                                               \
        0xF4, 0xE1, 0xF6, 0xE5, 0xEC, 0xE1, 0xAD, 0xF4, 0xF2, 0xE1, 0xEE, 0xF3, 0xE6, 0xE5, 0xF2, 0xAD, 0xF4, 0xEF, \
            0xEB, 0xE5, 0xEE, 0xAD, 0xB1                                                                            \
    }

/* Public-key tokens: 1024-bit RSA blocks, each decrypting to this many bytes. */
#define AUTHTOKEN_RSA_BLOCK 128
#define AUTHTOKEN_RSA_PLAIN 112
/* Digest chunks of symmetric tokens hold this many digest bytes. */
#define AUTHTOKEN_DIGEST_CHUNK 16
#define AUTHTOKEN_CIPHER_BLOCK 16

/* The block cipher for a key of key_len bytes (16, 24 or 32): AES in ECB
 * mode, or Camellia in ECB mode when the flags carry AUTHTOKEN_FLAG_CIPHER2
 * (8). Null for another length. */
static inline const EVP_CIPHER* authtoken_cipher(uint32_t flags, size_t key_len) {
    int second = (flags & 8u) != 0;
    switch (key_len) {
    case 16: return second ? EVP_camellia_128_ecb() : EVP_aes_128_ecb();
    case 24: return second ? EVP_camellia_192_ecb() : EVP_aes_192_ecb();
    case 32: return second ? EVP_camellia_256_ecb() : EVP_aes_256_ecb();
    default: return NULL;
    }
}

#ifdef __cplusplus
}
#endif

#endif
