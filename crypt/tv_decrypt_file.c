/* The encrypted-file reader over the runtime's decryption core: the file, its
 * trailer (in the file or its side file) and the 64 KiB chunk read ahead. */
#include "tv_decrypt_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "tvplatform/tv_crypt.h"
#include "tvplatform/tv_file.h"

/* Room for a side file's name; a longer path has no side file rather than
 * a cut name that could name another file. */
enum { SIDE_NAME_MAX = 4096 + sizeof TV_DFILE_SIDE_SUFFIX };

/* Opens path for reading into h, its bytes as they are: the runtime's opens
 * rewrite a path (a backslash becomes a separator, a line feed is refused)
 * and bound it at 520 bytes, but a file name here may hold any byte but "/"
 * and NUL, and a path is as long as the system allows. */
static tv_err_t open_exactly(const char* path, tv_handle* h) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tv_err_from_errno(errno);
    h->fd = fd;
    return TV_OK;
}

/* The core's file slots: the encrypted file stays in the first, which the
 * core closes when it is freed; the side file is open in the second only
 * while its trailer is read. */
enum { FILE_SLOT = 0, SIDE_SLOT = 1 };

struct tv_decrypt_file {
    tv_decrypt_handle* core;
    uint64_t remaining;   /* payload bytes not yet read from the file */
    unsigned char* chunk; /* ciphertext, or plaintext once decrypted in place */
    uint32_t filled;      /* valid bytes in chunk */
    uint32_t consumed;    /* plaintext bytes of chunk handed out; 0 while it is ciphertext */
};

tv_decrypt_file* tv_decrypt_file_new(void) {
    tv_decrypt_file* ctx = calloc(1, sizeof *ctx);
    if (!ctx) return NULL;
    ctx->core = tv_decrypt_handle_new();
    /* malloc aligns for any type: the core decrypts aligned input in place. */
    ctx->chunk = malloc(TV_DFILE_CHUNK);
    if (!ctx->core || !ctx->chunk) tv_decrypt_file_free(&ctx);
    return ctx;
}

void tv_decrypt_file_free(tv_decrypt_file** ctx) {
    if (!ctx || !*ctx) return;
    tv_decrypt_file* c = *ctx;
    if (c->chunk) {
        /* The chunk may hold plaintext. */
        OPENSSL_cleanse(c->chunk, TV_DFILE_CHUNK);
        free(c->chunk);
    }
    tv_decrypt_handle_free(c->core);
    free(c);
    *ctx = NULL;
}

const char* tv_decrypt_file_message(const tv_decrypt_file* ctx) { return ctx ? tv_decrypt_error(ctx->core) : ""; }

uint64_t tv_decrypt_file_size(const tv_decrypt_file* ctx) { return ctx ? tv_decrypt_size(ctx->core) : 0; }

/* Reads until size bytes or the end of the file; a short count means the end. */
static tv_err_t read_full(tv_handle* h, unsigned char* buf, size_t size, size_t* got) {
    *got = 0;
    while (*got < size) {
        size_t n = 0;
        tv_err_t e = tv_fileread(h, buf + *got, size - *got, &n);
        if (e) return e;
        if (n == 0) break;
        *got += n;
    }
    return TV_OK;
}

/* Finds and checks the trailer in the last TV_DFILE_TAIL bytes of the file
 * open in h; on success the core holds the key and the payload length. */
static int read_trailer(tv_decrypt_file* ctx, tv_handle* h, const char* passphrase, tv_err_t* error_number) {
    tv_stat st;
    tv_err_t e = tv_file_handle_stat(h, &st);
    if (e) return tv_crypto_fail(TV_DFILE_EIO, e, error_number, ctx->core, "Cannot examine file: ");
    /* Shorter than the main record: no trailer can be there. */
    if (st.size < TV_DFILE_MIN_FILE)
        return tv_crypto_fail(TV_DFILE_ECORRUPT, 0, NULL, ctx->core, "Input file is corrupt");
    uint64_t start = st.size > TV_DFILE_TAIL ? st.size - TV_DFILE_TAIL : 0;
    size_t tail = (size_t)(st.size - start);
    if ((e = tv_file_seek(h, (int64_t)start, 0)))
        return tv_crypto_fail(TV_DFILE_EIO, e, error_number, ctx->core, "Cannot seek in file: ");
    size_t got = 0;
    if ((e = read_full(h, ctx->chunk, tail, &got)))
        return tv_crypto_fail(TV_DFILE_EIO, e, error_number, ctx->core, "Cannot read file: ");
    /* The file shrank under us: what is there is not what the size said. */
    if (got < tail) return tv_crypto_fail(TV_DFILE_ECORRUPT, 0, NULL, ctx->core, "Input file is corrupt");
    int rc = tv_decrypt_open(passphrase, ctx->chunk, tail, ctx->core);
    if (rc == TV_CRYPT_ENOMEM)
        return tv_crypto_fail(TV_DFILE_EIO, TV_ENOMEM, error_number, ctx->core, "Cannot read file: ");
    return rc;
}

/* path followed by the side-file suffix in buf; 0 when it does not fit. */
static int side_name(const char* path, char* buf, size_t size) {
    int n = snprintf(buf, size, "%s%s", path, TV_DFILE_SIDE_SUFFIX);
    return n > 0 && (size_t)n < size;
}

int tv_decrypt_file_open(const char* passphrase, const char* path, tv_decrypt_file* ctx, tv_err_t* error_number) {
    if (!ctx) return TV_DFILE_EARG;
    if (!passphrase || !path) return tv_crypto_fail(TV_DFILE_EARG, 0, NULL, ctx->core, "Invalid argument");
    tv_handle* file = tv_decrypt_file_slot(ctx->core, FILE_SLOT);
    TV_IGNORE_RESULT(tv_handle_close(file), "an earlier file of this slot was only read");
    TV_IGNORE_RESULT(tv_handle_init(file), "a slot is made empty; the open below reports any fault");
    tv_err_t e = open_exactly(path, file);
    if (e) return tv_crypto_fail(TV_DFILE_EIO, e, error_number, ctx->core, "Cannot open file: ");

    tv_err_t own_error = 0;
    int rc = read_trailer(ctx, file, passphrase, &own_error);
    if (rc) {
        /* The file's own trailer is not final: a side file may carry it. */
        char side[SIDE_NAME_MAX];
        tv_handle* meta = tv_decrypt_file_slot(ctx->core, SIDE_SLOT);
        TV_IGNORE_RESULT(tv_handle_init(meta), "a slot is made empty; the open below reports any fault");
        if (!side_name(path, side, sizeof side) || open_exactly(side, meta)) {
            if (own_error && error_number) *error_number = own_error;
            return rc;
        }
        rc = read_trailer(ctx, meta, passphrase, error_number);
        TV_IGNORE_RESULT(tv_handle_close(meta), "the side file was only read");
        if (rc) return rc;
    }
    ctx->remaining = tv_decrypt_size(ctx->core);
    ctx->filled = 0;
    ctx->consumed = 0;
    if ((e = tv_file_seek(file, 0, 0)))
        return tv_crypto_fail(TV_DFILE_EIO, e, error_number, ctx->core, "Cannot seek in file: ");
    return TV_DFILE_OK;
}

/* A failure of the core while decrypting: its text stays in the handle. */
static int core_failure(int rc) { return rc == TV_CRYPT_ESMALL ? TV_DFILE_EARG : TV_DFILE_ECORRUPT; }

int tv_decrypt_file_read(tv_decrypt_file* ctx, unsigned char* out, size_t capacity, size_t* length) {
    if (length) *length = 0;
    if (!ctx) return TV_DFILE_EARG;
    if (!out || !length || capacity < TV_DFILE_MIN_READ)
        return tv_crypto_fail(TV_DFILE_EARG, 0, NULL, ctx->core, "Output buffer too small");
    tv_handle* file = tv_decrypt_file_slot(ctx->core, FILE_SLOT);

    if (ctx->filled == ctx->consumed) {
        if (ctx->remaining == 0) return TV_DFILE_OK;
        size_t got = 0;
        tv_err_t e = read_full(file, ctx->chunk, TV_DFILE_CHUNK, &got);
        if (e) return tv_crypto_fail(TV_DFILE_EIO, e, NULL, ctx->core, "Cannot read file");
        /* The file ends before the payload the trailer states. */
        if (got < TV_DFILE_CHUNK && got < ctx->remaining)
            return tv_crypto_fail(TV_DFILE_EIO, 0, NULL, ctx->core, "Read failed");
        /* The trailer behind the payload is not content. */
        if (got > ctx->remaining) got = (size_t)ctx->remaining;
        ctx->filled = (uint32_t)got;
        ctx->consumed = 0;
        ctx->remaining -= got;
    }

    if (ctx->consumed) {
        size_t n = ctx->filled - ctx->consumed;
        if (n > capacity) n = capacity;
        memcpy(out, ctx->chunk + ctx->consumed, n);
        ctx->consumed += (uint32_t)n;
        *length = n;
        return TV_DFILE_OK;
    }

    size_t produced = 0;
    size_t whole_blocks = (ctx->filled + TV_CRYPT_BLOCK - 1) / TV_CRYPT_BLOCK * TV_CRYPT_BLOCK;
    if (whole_blocks <= capacity) {
        /* The chunk fits: decrypt it straight into the caller's buffer. */
        int rc = tv_decrypt_push(ctx->core, ctx->chunk, ctx->filled, out, capacity, &produced);
        if (rc) return core_failure(rc);
        if (produced != ctx->filled)
            return tv_crypto_fail(TV_DFILE_ECORRUPT, 0, NULL, ctx->core, "Input file is corrupt");
        ctx->filled = 0;
        *length = produced;
        return TV_DFILE_OK;
    }
    /* Decrypt the chunk once, in place, and hand it out piece by piece. */
    int rc = tv_decrypt_push(ctx->core, ctx->chunk, ctx->filled, ctx->chunk, TV_DFILE_CHUNK, &produced);
    if (rc) return core_failure(rc);
    if (produced != ctx->filled) return tv_crypto_fail(TV_DFILE_ECORRUPT, 0, NULL, ctx->core, "Input file is corrupt");
    size_t n = capacity < ctx->filled ? capacity : ctx->filled;
    memcpy(out, ctx->chunk, n);
    ctx->consumed = (uint32_t)n;
    *length = n;
    return TV_DFILE_OK;
}

/* 0 or 1 when path holds a trailer (the empty passphrase matched or not),
 * otherwise the reader's code. */
static int probe_one(const char* path, tv_err_t* error_number) {
    tv_decrypt_file* ctx = tv_decrypt_file_new();
    if (!ctx) {
        if (error_number) *error_number = TV_ENOMEM;
        return TV_DFILE_EIO;
    }
    tv_handle* file = tv_decrypt_file_slot(ctx->core, FILE_SLOT);
    tv_err_t e = open_exactly(path, file);
    int rc = e ? tv_crypto_fail(TV_DFILE_EIO, e, error_number, ctx->core, "Cannot open file: ")
               : read_trailer(ctx, file, "", error_number);
    tv_decrypt_file_free(&ctx);
    return rc;
}

int tv_decrypt_file_probe_own(const char* path, tv_err_t* error_number) {
    if (!path) return TV_DFILE_EIO;
    int rc = probe_one(path, error_number);
    if (rc == TV_DFILE_OK || rc == TV_DFILE_EPASSPHRASE) return TV_DFILE_OK;
    return rc == TV_DFILE_ECORRUPT || rc == TV_DFILE_ENOTRAILER ? TV_DFILE_ENOTRAILER : TV_DFILE_EIO;
}

int tv_decrypt_file_probe(const char* path, tv_err_t* error_number) {
    int rc = tv_decrypt_file_probe_own(path, error_number);
    if (rc != TV_DFILE_ENOTRAILER) return rc;
    /* Only the side file itself is tried: no side file of a side file. */
    char side[SIDE_NAME_MAX];
    if (!side_name(path, side, sizeof side)) return TV_DFILE_ENOTRAILER;
    rc = probe_one(side, NULL);
    return rc == TV_DFILE_OK || rc == TV_DFILE_EPASSPHRASE ? TV_DFILE_OK : TV_DFILE_ENOTRAILER;
}
