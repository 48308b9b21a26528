/* Crypto stream filters over the encrypted-file format: push-style
 * transformers that encrypt, decrypt, copy unchanged, move the trailer from
 * the back of an encrypted stream to its front, decrypt such a flipped
 * stream, and add or change a passphrase. The caller pushes the stream (null
 * data ends it) and reads the result from the filter's output ring; a
 * one-shot runner does it all for one buffer. */
#ifndef TV_CRYPT_FILTER_H
#define TV_CRYPT_FILTER_H

#include <stddef.h>
#include <stdint.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tv_crypto_mode {
    TV_CRYPTO_VERBATIM = 0,
    TV_CRYPTO_BLOB_FLIP = 1,
    TV_CRYPTO_DECRYPT_FLIPPED = 2,
    TV_CRYPTO_DECRYPT = 3,
    TV_CRYPTO_ENCRYPT = 4,
    TV_CRYPTO_ADD_PASSPHRASE = 5,
    TV_CRYPTO_CHANGE_PASSPHRASE = 6,
    TV_CRYPTO_MODE_COUNT = 7
} tv_crypto_mode;

/* Declared size meaning "not given". */
#define TV_CRYPTO_SIZE_UNKNOWN UINT64_MAX
/* Start offset of the runner meaning "no seek". */
#define TV_CRYPTO_NO_SEEK UINT64_MAX

enum {
    TV_CRYPTO_RING_START = 8192,
    TV_CRYPTO_PENDING_MAX = 10240,
    TV_CRYPTO_TAIL = 8192 /* the stream tail that holds a trailer */
};

typedef struct tv_crypto_filter tv_crypto_filter;

/* The mode's name ("VERBATIM", ...), description, and the mode of a name or
 * alias ("ADD", "CHANGE"); -1 for an unknown name, null for an unknown mode. */
const char* tv_crypto_mode_name(int mode);
const char* tv_crypto_mode_description(int mode);
int tv_crypto_mode_from_name(const char* name);

/* Creates a filter. pass1 is the encryption passphrase (ENCRYPT) or the
 * current one (ADD, CHANGE); pass2 the decryption passphrase (DECRYPT,
 * DECRYPT_FLIPPED) or the new one (ADD, CHANGE). position and declared_size
 * (either may be null) are read and written back. context is an existing
 * trailer or resume context. The variable list that follows is ended by a
 * null: "name=value" items, a name followed by its value, or "string_list"
 * followed by a packed list of "name=value" texts ended by "\x1a". */
TV_NODISCARD tv_err_t tv_crypto_filter_create(int mode, const unsigned char* initial, size_t initial_len,
                                              const char* pass1, const char* pass2, uint64_t* position,
                                              uint64_t* declared_size, const unsigned char* context, size_t context_len,
                                              tv_crypto_filter** out, ...);

/* Pushes stream bytes; data null ends the stream. */
TV_NODISCARD tv_err_t tv_crypto_filter_push(tv_crypto_filter* filter, const void* data, size_t len);
TV_NODISCARD tv_err_t tv_crypto_filter_seek(tv_crypto_filter* filter, uint64_t offset, int force);
/* Takes up to capacity bytes of output. */
TV_NODISCARD tv_err_t tv_crypto_filter_read(tv_crypto_filter* filter, void* dst, size_t capacity, size_t* count);
/* Bytes of output waiting to be read. */
size_t tv_crypto_filter_available(const tv_crypto_filter* filter);
/* The stream offset of the next byte the filter emits. */
uint64_t tv_crypto_filter_position(const tv_crypto_filter* filter);
/* The trailer bytes that belong to this stream (see the modes). */
const unsigned char* tv_crypto_filter_trailer(const tv_crypto_filter* filter, size_t* len);
/* Copies the mode state of filter into other, a filter of the same mode. */
TV_NODISCARD tv_err_t tv_crypto_filter_clone(tv_crypto_filter* filter, tv_crypto_filter* other);
/* Destroys *filter and nulls it: TV_EINVAL for a null address, TV_ENOENT for a null
 * filter. */
TV_NODISCARD tv_err_t tv_crypto_filter_destroy(tv_crypto_filter** filter);

/* One-shot: creates a filter for mode, seeks to start_offset unless it is 0 or
 * TV_CRYPTO_NO_SEEK, pushes input and ends it. *out (to free()) and *out_count
 * receive the output. context (may be null): on entry *context_len bytes of an
 * existing trailer (0: none); for ENCRYPT the new trailer is written there
 * instead of after the ciphertext (context_cap bytes of room, else EBUFFER)
 * and *context_len set to its length. */
TV_NODISCARD tv_err_t tv_crypto_filter_run(int mode, uint64_t start_offset, const char* pass1, const char* pass2,
                                           const unsigned char* input, size_t input_len, unsigned char** out,
                                           size_t* out_count, unsigned char* context, size_t* context_len,
                                           size_t context_cap);

/* Decodes len bytes of a file kept encrypted at rest, read from offset (a
 * multiple of 128 unless the mode is VERBATIM), into out: *out_len gives the
 * room of out and receives the bytes written. meta is the file's trailer kept
 * apart from its data (meta_len bytes). TV_CRYPTO_VERBATIM, or no password,
 * copies the data as it is. TV_EINVAL for a mode other than VERBATIM and
 * DECRYPT, an unaligned offset, or DECRYPT without a trailer; TV_EBUFFER when
 * out is too small. */
TV_NODISCARD tv_err_t tv_crypto_decode_buffer(int mode, uint64_t offset, const char* password, const void* data,
                                              size_t len, void* out, size_t* out_len, const void* meta,
                                              size_t meta_len);

#ifdef __cplusplus
}
#endif

#endif
