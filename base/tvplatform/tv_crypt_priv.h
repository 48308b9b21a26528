/* The decryption handle's layout, shared by the format code and the core. */
#ifndef TV_CRYPT_PRIV_H
#define TV_CRYPT_PRIV_H

#include "tv_crypt.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif
