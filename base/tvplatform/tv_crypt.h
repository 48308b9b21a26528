/* The client-side encrypted-file format: the trailer ("blob") of a main record
 * and passphrase records, the file key with its wrapping and verifier, the
 * chunked stream cipher, and the decryption core that turns ciphertext into
 * plaintext from a blob and a passphrase.
 *
 * The layout is shared with other writers and readers of these files and is
 * kept byte for byte, weaknesses included: the stream nonce is the salt with
 * the passphrase XORed into it (both stored), so the blob gives the passphrase
 * away; the key-encryption key is one unstretched digest of salt and
 * passphrase; and nothing authenticates the ciphertext. Code here never logs a
 * passphrase or key and wipes key material when it is done with it.
 *
 * Functions of the decryption core return its own result codes (TV_CRYPT_*),
 * with a text left in the handle; the others return tv_err_t. */
#ifndef TV_CRYPT_H
#define TV_CRYPT_H

#include <stddef.h>
#include <stdint.h>

#include <openssl/evp.h>

#include "tv_err.h"
#include "tv_file.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TV_CRYPT_CHUNK = 128,            /* cipher chunk; seeks land on multiples of it */
    TV_CRYPT_BLOCK = 16,             /* AES block */
    TV_CRYPT_MAIN_RECORD = 120,      /* main record of the blob */
    TV_CRYPT_PASS_RECORD = 26,       /* one added passphrase */
    TV_CRYPT_MAX_PASS_RECORDS = 320, /* more than an 8 KiB trailer can hold */
    TV_CRYPT_REC_MAIN = 0x8106,
    TV_CRYPT_REC_PASS = 0x8107
};

/* Result codes of the decryption core. */
enum {
    TV_CRYPT_OK = 0,
    TV_CRYPT_EPASSPHRASE = 1, /* no record matches the passphrase */
    TV_CRYPT_ECORRUPT = 2,    /* trailer missing, inconsistent or of a kind that cannot be opened */
    TV_CRYPT_ESMALL = 6,      /* output buffer too small, or no handle */
    TV_CRYPT_ENOMEM = 7,      /* pending copy could not be allocated */
    TV_CRYPT_EEOF = 8         /* data pushed after the end of the plaintext */
};

/* One row of the digest table: hash type, name, digest (null: none) and the
 * blob magic as stored. Type 0 uses the MD5 row. */
typedef struct tv_crypt_digest_row {
    int type;
    const char* name;
    const EVP_MD* (*md)(void);
    unsigned char magic[4];
} tv_crypt_digest_row;

/* The row of a hash type; type 0 gives row 1; null above 6. */
const tv_crypt_digest_row* tv_crypt_digest_entry(int type);

/* Hash types a file can be encrypted with such that it can be decrypted
 * again: 0 (MD5), 1 (MD5) and 4 (SHA-256). */
int tv_crypt_hash_type_usable(int type);

/* The FIPS-mode query, replaceable so that tests can see its effects; null
 * restores libcrypto's own query. */
typedef int (*tv_crypt_fips_query_fn)(void);
void tv_crypt_set_fips_query(tv_crypt_fips_query_fn fn);
int tv_crypt_fips_mode(void);

/* What encryption keeps of a file key. Cleared by tv_crypt_key_state_clear. */
typedef struct tv_crypt_key_state {
    int hash_type;
    unsigned char file_key[16];
    unsigned char salt[16];
    unsigned char verifier[16];
    unsigned char wrapped[16];
    unsigned char nonce[16];
    EVP_CIPHER_CTX* cipher; /* AES-128-ECB, padding off, keyed with file_key */
} tv_crypt_key_state;

/* Fills state for encryption. salt null: a new UUID's bytes; file_key null: 16
 * random bytes. TV_EINVAL for a missing passphrase or a hash type outside
 * tv_crypt_hash_type_usable, TV_ENOMEM when memory runs out, TV_EHASHSUM when
 * the library fails. */
TV_NODISCARD tv_err_t tv_crypt_key_setup(const char* passphrase, const unsigned char* salt, tv_crypt_key_state* state,
                                         const unsigned char* file_key, int hash_type);
void tv_crypt_key_state_clear(tv_crypt_key_state* state);

/* out16 = AES-128-ECB(first 16 bytes of H(salt, passphrase), file_key). */
TV_NODISCARD tv_err_t tv_crypt_key_wrap(const char* passphrase, const unsigned char salt[16],
                                        const unsigned char file_key[16], unsigned char out16[16], int hash_type);

/* 0 and the file key in key_out when the passphrase unwraps wrapped to a key
 * whose digest with salt equals verifier (MD5, then SHA-256; MD5 is skipped in
 * FIPS mode); 1 otherwise. */
int tv_crypt_passphrase_check(const char* passphrase, const unsigned char salt[16], const unsigned char wrapped[16],
                              const unsigned char verifier[16], unsigned char key_out[16]);

/* Writes the 120-byte main record for plaintext_len at *cursor and advances it. */
TV_NODISCARD tv_err_t tv_crypt_blob_write(const tv_crypt_key_state* state, uint64_t plaintext_len,
                                          unsigned char** cursor);

typedef struct tv_decrypt_handle tv_decrypt_handle;

/* Locates the trailer at the end of buf. blob_start receives its offset;
 * records (TV_CRYPT_MAX_PASS_RECORDS entries) the offsets of the passphrase
 * records, nearest the main record first, and record_count their number.
 * With a handle, the main record is checked and the passphrase tried against
 * the main record's wrapped key (index 0) and then every passphrase record
 * (index 1 on); the matching index goes to matched and the file key into the
 * handle. Core codes. Any out pointer may be null. */
int tv_crypt_blob_parse(tv_decrypt_handle* handle, const unsigned char* buf, size_t len, int skip_min_check,
                        const char* passphrase, size_t* blob_start, size_t* records, int* record_count, int* matched);

/* Locates the trailer only: length = bytes from its start to the end of buf,
 * plaintext_len = the main record's length field. Core codes. */
int tv_crypt_blob_length(const unsigned char* buf, size_t len, int skip_min_check, size_t* length,
                         uint64_t* plaintext_len);

/* Adds (change 0) or changes (change 1) a passphrase in the trailer at the end
 * of buf's first *len bytes; buf holds capacity bytes. An added passphrase
 * that finds no emptied slot appends a record of TV_CRYPT_PASS_RECORD bytes:
 * TV_CRYPT_ESMALL, with nothing changed, when it would not fit. A change
 * without a new passphrase removes the current one (its slot becomes zero).
 * Core codes. */
int tv_crypt_blob_rekey_in(const char* current, const char* new_passphrase, int change, unsigned char* buf, size_t* len,
                           size_t capacity);
/* The same for a buf with exactly TV_CRYPT_PASS_RECORD bytes of room behind
 * *len. */
int tv_crypt_blob_rekey(const char* current, const char* new_passphrase, int change, unsigned char* buf, size_t* len);

/* The stream cipher over len bytes at stream offset (a multiple of 128); in
 * and out may be the same buffer. A final partial block keeps only its real
 * bytes. TV_EINVAL for an unaligned offset, TV_EHASHSUM when the block cipher
 * fails. */
TV_NODISCARD tv_err_t tv_crypt_encrypt_chunks(EVP_CIPHER_CTX* cipher, const unsigned char nonce[16], uint64_t offset,
                                              const unsigned char* in, unsigned char* out, size_t len);
TV_NODISCARD tv_err_t tv_crypt_decrypt_chunks(EVP_CIPHER_CTX* cipher, const unsigned char nonce[16], uint64_t offset,
                                              const unsigned char* in, unsigned char* out, size_t len);

/* --- decryption core --- */
tv_decrypt_handle* tv_decrypt_handle_new(void);
/* A copy with its own cipher context and pending data; null when memory runs out. */
tv_decrypt_handle* tv_decrypt_handle_clone(const tv_decrypt_handle* handle);
/* Closes the first file slot when open, wipes the key material and frees. */
void tv_decrypt_handle_free(tv_decrypt_handle* handle);

/* Opens from the blob at the end of buf; the ciphertext in front of it stays
 * pending and is decrypted by a push without data. */
int tv_decrypt_open(const char* passphrase, const unsigned char* buf, size_t len, tv_decrypt_handle* handle);
/* Decrypts in (null or empty: the pending ciphertext) at the handle's stream
 * position; *out_len receives the plaintext produced. out_capacity must hold
 * all of it and be at least 128. */
int tv_decrypt_push(tv_decrypt_handle* handle, const unsigned char* in, size_t in_len, unsigned char* out,
                    size_t out_capacity, size_t* out_len);
/* Moves to a multiple of 128, dropping staged input. */
int tv_decrypt_seek(tv_decrypt_handle* handle, uint64_t offset);
uint64_t tv_decrypt_size(const tv_decrypt_handle* handle);
uint64_t tv_decrypt_remaining(const tv_decrypt_handle* handle);
uint64_t tv_decrypt_offset(const tv_decrypt_handle* handle);
/* Input bytes held back until their chunk is complete. */
size_t tv_decrypt_staged(const tv_decrypt_handle* handle);
const char* tv_decrypt_error(const tv_decrypt_handle* handle);
/* The two file slots (index 0 or 1) a caller may keep with the handle. */
tv_handle* tv_decrypt_file_slot(tv_decrypt_handle* handle, int index);
/* Records a failure of work done with the handle and returns code: stores
 * error_number through error_out when both are given (not 0, not null), and,
 * with a handle, replaces its error text with text directly followed by the
 * system's text for error_number when that is not 0. */
int tv_crypto_fail(int code, tv_err_t error_number, tv_err_t* error_out, tv_decrypt_handle* handle, const char* text);

#ifdef __cplusplus
}
#endif

#endif
