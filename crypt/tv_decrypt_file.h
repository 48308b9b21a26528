/* The decryption tool's reader of encrypted files: opens a file with its
 * passphrase, finds its trailer (at the end of the file or in the side file
 * named by the path followed by ".tav-meta"), and hands out the plaintext in
 * pieces of the caller's size; and the probe that tells whether a file is
 * encrypted at all, without a passphrase.
 *
 * The decryption itself is the runtime's core (tv_crypt.h); this reader owns
 * only the file, the 64 KiB chunk of ciphertext it reads ahead and the
 * counts around it. Each function returns a result code (TV_DFILE_*), leaves
 * a readable message in the context and writes an operating-system error
 * number through the optional out pointer.
 *
 * Use: tv_decrypt_file_new, tv_decrypt_file_open, tv_decrypt_file_read until
 * it delivers 0 bytes or fails (tv_decrypt_file_message then says why),
 * tv_decrypt_file_free in every case. A context serves one thread at a time. */
#ifndef TV_DECRYPT_FILE_H
#define TV_DECRYPT_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "tvplatform/tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the reader. */
enum {
    TV_DFILE_OK = 0,
    TV_DFILE_EPASSPHRASE = 1, /* the passphrase does not match */
    TV_DFILE_ECORRUPT = 2,    /* not an intact encrypted file */
    TV_DFILE_EIO = 3,         /* a system call failed; the error number goes out */
    TV_DFILE_ENOTRAILER = 5,  /* probe: neither the file nor its side file has a trailer */
    TV_DFILE_EARG = 6         /* no context, or an output buffer under TV_DFILE_MIN_READ */
};

enum {
    TV_DFILE_CHUNK = 65536,  /* ciphertext read from the file at a time */
    TV_DFILE_TAIL = 8192,    /* the end of the file searched for the trailer */
    TV_DFILE_MIN_FILE = 120, /* shorter files cannot hold a trailer */
    TV_DFILE_MIN_READ = 128  /* the smallest output buffer a read takes */
};

/* The side file's name: the file's path followed by this. */
#define TV_DFILE_SIDE_SUFFIX ".tav-meta"

typedef struct tv_decrypt_file tv_decrypt_file;

/* A closed context; null when memory runs out. */
tv_decrypt_file* tv_decrypt_file_new(void);
/* Closes the file, wipes the key material and frees; nulls *ctx. Nothing
 * happens for a null address or context. */
void tv_decrypt_file_free(tv_decrypt_file** ctx);

/* Opens path (UTF-8) with passphrase and checks its trailer; on success the
 * next read delivers the first plaintext byte. */
int tv_decrypt_file_open(const char* passphrase, const char* path, tv_decrypt_file* ctx, tv_err_t* error_number);
/* Fills out (capacity at least TV_DFILE_MIN_READ) with the next plaintext
 * bytes; *length 0 with result 0 is the end of the content, for this and
 * every later read. */
int tv_decrypt_file_read(tv_decrypt_file* ctx, unsigned char* out, size_t capacity, size_t* length);
/* The last failure's text; valid until the context is freed. */
const char* tv_decrypt_file_message(const tv_decrypt_file* ctx);
/* The plaintext length the open file's trailer states (0: not known). */
uint64_t tv_decrypt_file_size(const tv_decrypt_file* ctx);

/* 0 when path or its side file carries a trailer the core accepts as far as
 * it can without the passphrase; TV_DFILE_EIO when the file cannot be opened
 * or read; TV_DFILE_ENOTRAILER when no valid trailer was found. */
int tv_decrypt_file_probe(const char* path, tv_err_t* error_number);
/* The same for the file's own trailer only, its side file left out. */
int tv_decrypt_file_probe_own(const char* path, tv_err_t* error_number);

#ifdef __cplusplus
}
#endif

#endif
