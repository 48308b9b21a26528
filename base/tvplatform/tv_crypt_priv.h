/* The decryption handle's layout, shared by the format code and the core. */
#ifndef TV_CRYPT_PRIV_H
#define TV_CRYPT_PRIV_H

#include <string.h>

#include "tv_crypt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The trailer's layout: where each field of a record starts and how long it
 * is. Numbers are big-endian. Every record ends with the same footer, read
 * backwards from the record's end. */
enum {
    /* main record (TV_CRYPT_MAIN_RECORD bytes) */
    TV_CRYPT_MAIN_LENGTH_AT = 0, /* plaintext length */
    TV_CRYPT_MAIN_LENGTH_SIZE = 8,
    TV_CRYPT_MAIN_NONCE_AT = 8,
    TV_CRYPT_MAIN_WRAPPED_AT = 24, /* the file key wrapped by the first passphrase */
    TV_CRYPT_MAIN_VERIFIER_AT = 40,
    TV_CRYPT_MAIN_SALT_AT = 56,
    TV_CRYPT_MAIN_RESERVED_AT = 72,
    TV_CRYPT_MAIN_RESERVED_SIZE = 32,
    TV_CRYPT_MAIN_HASH_AT = 104, /* 0 for MD5, else the hash type */
    TV_CRYPT_MAIN_FIELD106_AT = 106,
    TV_CRYPT_MAIN_FIELD108_AT = 108,
    TV_CRYPT_MAIN_FIELD110_AT = 110,
    TV_CRYPT_KEY_SIZE = 16, /* nonce, wrapped key, verifier and salt alike */
    TV_CRYPT_FIELD16_SIZE = 2,
    /* passphrase record (TV_CRYPT_PASS_RECORD bytes) */
    TV_CRYPT_PASS_WRAPPED_AT = 0,
    TV_CRYPT_PASS_FIELD16_AT = 16, /* always 1 */
    /* the footer of every record: type, 0x8000 | record length, magic */
    TV_CRYPT_FOOTER_SIZE = 8,
    TV_CRYPT_FOOTER_TYPE_BACK = 8, /* bytes before the record's end */
    TV_CRYPT_FOOTER_LENGTH_BACK = 6,
    TV_CRYPT_FOOTER_MAGIC_BACK = 4,
    TV_CRYPT_MAGIC_SIZE = 4,
    TV_CRYPT_RECORD_LENGTH_FLAG = 0x8000,
    TV_CRYPT_RECORD_LENGTH_MASK = 0x7FFF
};

struct tv_decrypt_handle {
    unsigned char key[16];
    EVP_CIPHER_CTX* cipher;
    /* blob fields as parsed */
    uint64_t plaintext_len;
    unsigned char nonce[16];
    unsigned char wrapped[16];
    unsigned char verifier[16];
    unsigned char salt[16];
    unsigned char reserved[32];
    uint16_t hash_code, field106, field108, field110;
    /* stream state */
    uint64_t remaining;
    uint64_t offset;
    unsigned char stage[TV_CRYPT_CHUNK];
    size_t stage_len;
    unsigned char* pending; /* ciphertext in front of the blob at open */
    size_t pending_len;
    char error[256];
    tv_handle files[2];
};

/* Keeps a failure's text in the handle for its caller to read; nothing
 * without a handle. */
static inline void set_error(tv_decrypt_handle* h, const char* text) {
    if (!h) return;
    strncpy(h->error, text, sizeof h->error - 1);
    h->error[sizeof h->error - 1] = '\0';
}

#ifdef __cplusplus
}
#endif

#endif
