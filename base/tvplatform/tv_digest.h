/* Checksum types and their tolerant names, file digests over a byte range
 * (full or sparse), the MD5 of a whole file, SHA-1 text, one-shot digests of
 * two buffers, RSA signature verification and the stored-secret check. All
 * digests come from libcrypto's EVP interface. */
#ifndef TV_DIGEST_H
#define TV_DIGEST_H

#include <stddef.h>
#include <stdint.h>

#include <openssl/evp.h>

#include "tv_err.h"
#include "tv_file.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tv_checksum_type {
    TV_CHECKSUM_NONE = 0,
    TV_CHECKSUM_MD5 = 1,
    TV_CHECKSUM_SHA1 = 2,
    TV_CHECKSUM_VERBOTEN = 3,
    TV_CHECKSUM_SHA2_256 = 4,
    TV_CHECKSUM_SHA2_384 = 5,
    TV_CHECKSUM_SHA2_512 = 6,
    TV_CHECKSUM_COUNT = 7
} tv_checksum_type;

/* evpsum modes: the whole range, or 80 pieces sampled over a large range. */
enum { TV_EVPSUM_FULL = 0, TV_EVPSUM_SPARSE = 2 };

/* End offset meaning "to the end of the file". */
#define TV_EVPSUM_TO_END UINT64_MAX

typedef struct tv_digest_result {
    unsigned char digest[64];
    unsigned len;
    char hex[129]; /* lower case */
} tv_digest_result;

/* md5sum's result: the 16 digest bytes, a NUL, 32 lower-case hex digits, a NUL. */
#define TV_MD5SUM_SIZE 50

/* 0 and the type whose name equals name in the tolerant sense, else ENOENT
 * (type untouched). */
TV_NODISCARD tv_err_t tv_checksum_type_from_name(const char* name, int* type);
/* 0 when the names are equal ignoring case, or after removing "_", "-" and
 * every "2" right after a kept "a" (so SHA2_256, sha256 and SHA-256 agree). */
int tv_checksum_name_equal(const char* a, const char* b);
/* The table's name of a type, or null above 6. */
const char* tv_checksum_type_name(int type);
/* The EVP digest of a type, or null for NONE, VERBOTEN and unknown types. */
const EVP_MD* tv_checksum_evp(int type);

/* Digest of bytes [start, end) of an open file (end TV_EVPSUM_TO_END: to the
 * end). In sparse mode a range over 5 MiB is sampled as 80 pieces of 64 KiB. */
TV_NODISCARD tv_err_t evpsum(tv_handle* file, const EVP_MD* md, tv_digest_result* result, int mode, uint64_t start,
                             uint64_t end);

/* MD5 of a whole file, from the open file or, when file is null, from path. */
TV_NODISCARD tv_err_t md5sum(tv_handle* file, const char* path, unsigned char result[TV_MD5SUM_SIZE]);

/* 40 lower-case hex digits of the SHA-1 of text into out (41 bytes); returns
 * out, or null for a null text. */
char* tv_sha1_hex(const char* text, char out[41]);
TV_NODISCARD tv_err_t tv_sha1(unsigned char digest[20], const void* data, size_t len);
/* 40 lower-case hex digits of 20 bytes into out (41 bytes). */
void tv_hex20(char out[41], const unsigned char bytes[20]);

/* Digest of data followed by data2 (when given with a length) into out
 * (EVP_MAX_MD_SIZE bytes), its length into *out_len when given. TV_EINVAL on any
 * failure with the library's latest error text in err. */
TV_NODISCARD tv_err_t tv_digest2(const void* data, size_t len, const void* data2, size_t len2, const EVP_MD* md,
                                 unsigned char* out, unsigned* out_len, char* err, size_t err_size);

/* 0 when sig is a valid PKCS #1 RSA signature, under the PEM public key, over
 * the md digest of data; otherwise TV_EINVAL with a reason in err. */
TV_NODISCARD tv_err_t tv_rsa_verify(const void* data, size_t len, const char* pem_key, const unsigned char* sig,
                                    size_t sig_len, const EVP_MD* md, char* err, size_t err_size);

/* *match = 1 when SHA-512(secret, second) equals the first 64 bytes that the
 * Base64 text decodes to; left 0 otherwise. 0 in both cases. */
TV_NODISCARD tv_err_t tv_secret_check(const void* secret, size_t len, const void* second, size_t len2,
                                      const char* base64, int* match);

#ifdef __cplusplus
}
#endif

#endif
