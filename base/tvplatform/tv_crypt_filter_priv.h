/* The filter record and the per-mode operation tables, shared by the files
 * that implement the modes. */
#ifndef TV_CRYPT_FILTER_PRIV_H
#define TV_CRYPT_FILTER_PRIV_H

#include "tv_crypt_filter.h"
#include "tv_tree.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tv_crypto_filter_ops {
    /* EUNIMPL for a mode that is not the table's own */
    tv_err_t (*open)(tv_crypto_filter* f, int mode, const unsigned char* initial, size_t initial_len, const char* pass1,
                     const char* pass2, const unsigned char* context, size_t context_len);
    tv_err_t (*push)(tv_crypto_filter* f, const unsigned char* data, size_t len); /* data null: end */
    tv_err_t (*seek)(tv_crypto_filter* f, uint64_t offset, int force);
    tv_err_t (*clone)(tv_crypto_filter* f, tv_crypto_filter* other);
    tv_err_t (*destroy)(tv_crypto_filter* f);
} tv_crypto_filter_ops;

struct tv_crypto_filter {
    const tv_crypto_filter_ops* ops;
    int mode;
    unsigned char* ring; /* output, bytes [rd, wr) unread */
    size_t ring_cap, rd, wr;
    uint64_t position;
    unsigned char* pending;
    size_t pending_len;
    uint64_t declared;
    unsigned char* trailer; /* trailer-out area */
    size_t trailer_len;
    void* state;
    tv_tree* vars;
    int ended;
};

/* Room for n bytes of output at the end of the ring (null without memory);
 * commit then makes n bytes written there output, advance moving the
 * position on by n. */
unsigned char* tv_crypto_filter_reserve(tv_crypto_filter* f, size_t n);
void tv_crypto_filter_commit(tv_crypto_filter* f, size_t n, int advance);
/* Appends n bytes of output; advance moves the position on by n. */
TV_NODISCARD tv_err_t tv_crypto_filter_emit(tv_crypto_filter* f, const void* data, size_t n, int advance);
/* Keeps a copy as the pending remainder; EBUFFER above the pending limit. */
TV_NODISCARD tv_err_t tv_crypto_filter_set_pending(tv_crypto_filter* f, const unsigned char* data, size_t n);
void tv_crypto_filter_drop_pending(tv_crypto_filter* f);
TV_NODISCARD tv_err_t tv_crypto_filter_set_trailer(tv_crypto_filter* f, const unsigned char* data, size_t n);
/* Passphrase copies the modes keep; freeing overwrites them with 0xAA. */
char* tv_crypto_pass_dup(const char* pass);
void tv_crypto_pass_free(char** pass);

extern const tv_crypto_filter_ops tv_crypto_ops_verbatim;
extern const tv_crypto_filter_ops tv_crypto_ops_flip;
extern const tv_crypto_filter_ops tv_crypto_ops_decrypt_flipped;
extern const tv_crypto_filter_ops tv_crypto_ops_decrypt;
extern const tv_crypto_filter_ops tv_crypto_ops_encrypt;
extern const tv_crypto_filter_ops tv_crypto_ops_pass_initial;
extern const tv_crypto_filter_ops tv_crypto_ops_pass_stream;

#ifdef __cplusplus
}
#endif

#endif
