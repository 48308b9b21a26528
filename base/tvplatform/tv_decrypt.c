/* The decryption core: a handle opened from a blob and a passphrase that turns
 * ciphertext into plaintext chunk by chunk, with 128-byte-aligned seeks. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "tv_crypt.h"
#include "tv_crypt_priv.h"
#include "tv_err.h"
#include "tv_log.h"

static EVP_CIPHER_CTX* keyed_cipher(const unsigned char key[16]) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    if (c && (!EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), NULL, key, NULL) || !EVP_CIPHER_CTX_set_padding(c, 0))) {
        EVP_CIPHER_CTX_free(c);
        c = NULL;
    }
    return c;
}

tv_decrypt_handle* tv_decrypt_handle_new(void) {
    tv_decrypt_handle* h = calloc(1, sizeof *h);
    if (!h) return NULL;
    TV_IGNORE_RESULT(tv_handle_init(&h->files[0]), "fails only for a null argument, never passed here");
    TV_IGNORE_RESULT(tv_handle_init(&h->files[1]), "fails only for a null argument, never passed here");
    return h;
}

tv_decrypt_handle* tv_decrypt_handle_clone(const tv_decrypt_handle* src) {
    if (!src) return NULL;
    tv_decrypt_handle* h = malloc(sizeof *h);
    if (!h) return NULL;
    memcpy(h, src, sizeof *h);
    h->cipher = NULL;
    h->pending = NULL;
    TV_IGNORE_RESULT(tv_handle_init(&h->files[0]), "fails only for a null argument, never passed here");
    TV_IGNORE_RESULT(tv_handle_init(&h->files[1]), "fails only for a null argument, never passed here");
    if (src->cipher && !(h->cipher = keyed_cipher(src->key))) goto fail;
    if (src->pending_len) {
        if (!(h->pending = malloc(src->pending_len))) goto fail;
        memcpy(h->pending, src->pending, src->pending_len);
    }
    return h;
fail:
    tv_decrypt_handle_free(h);
    return NULL;
}

void tv_decrypt_handle_free(tv_decrypt_handle* h) {
    if (!h) return;
    if (tv_handle_is_valid(&h->files[0]))
        TV_IGNORE_RESULT(tv_handle_close(&h->files[0]),
                         "closing a handle only read from, or on clean-up: nothing to recover");
    EVP_CIPHER_CTX_free(h->cipher);
    if (h->pending) {
        OPENSSL_cleanse(h->pending, h->pending_len);
        free(h->pending);
    }
    OPENSSL_cleanse(h, sizeof *h);
    free(h);
}

int tv_decrypt_open(const char* passphrase, const unsigned char* buf, size_t len, tv_decrypt_handle* h) {
    if (!h) return TV_CRYPT_ESMALL;
    size_t start = 0;
    int rc = tv_crypt_blob_parse(h, buf, len, 0, passphrase, &start, NULL, NULL, NULL);
    if (rc) return rc;
    if (start > h->plaintext_len) {
        /* More ciphertext in front of the blob than the plaintext is long. */
        set_error(h, "Input file is corrupt");
        return TV_CRYPT_ECORRUPT;
    }
    EVP_CIPHER_CTX_free(h->cipher);
    if (!(h->cipher = keyed_cipher(h->key))) return TV_CRYPT_ENOMEM;
    free(h->pending);
    h->pending = NULL;
    h->pending_len = 0;
    if (start) {
        if (!(h->pending = malloc(start))) return TV_CRYPT_ENOMEM;
        memcpy(h->pending, buf, start);
        h->pending_len = start;
    }
    h->remaining = h->plaintext_len;
    h->offset = 0;
    h->stage_len = 0;
    h->error[0] = '\0';
    return TV_CRYPT_OK;
}

/* Drops the first n bytes of the pending ciphertext. */
static void pending_drop(tv_decrypt_handle* h, size_t n) {
    if (n >= h->pending_len) {
        free(h->pending);
        h->pending = NULL;
        h->pending_len = 0;
        return;
    }
    memmove(h->pending, h->pending + n, h->pending_len - n);
    h->pending_len -= n;
}

static int decrypt_at(tv_decrypt_handle* h, const unsigned char* in, unsigned char* out, size_t n) {
    if (tv_crypt_decrypt_chunks(h->cipher, h->nonce, h->offset, in, out, n)) {
        set_error(h, "Decryption failed");
        return TV_CRYPT_ECORRUPT;
    }
    h->offset += n;
    h->remaining -= n;
    if (h->offset >= h->plaintext_len) h->remaining = 0;
    return TV_CRYPT_OK;
}

int tv_decrypt_push(tv_decrypt_handle* h, const unsigned char* in, size_t in_len, unsigned char* out,
                    size_t out_capacity, size_t* out_len) {
    if (out_len) *out_len = 0;
    if (!h || !out || !out_len || out_capacity < TV_CRYPT_CHUNK) {
        if (h) set_error(h, "Output buffer too small");
        return TV_CRYPT_ESMALL;
    }
    if (!h->cipher) {
        set_error(h, "Input file is corrupt");
        return TV_CRYPT_ECORRUPT;
    }
    uint64_t pos = h->offset + h->stage_len; /* stream position of the next input byte */
    uint64_t pend_start = h->plaintext_len - h->pending_len;
    if (!in || !in_len) {
        if (!h->pending_len || pos < pend_start || pos >= h->plaintext_len) return TV_CRYPT_OK;
        pending_drop(h, (size_t)(pos - pend_start));
        pend_start = pos;
        /* Take only what the output can hold; the rest stays pending for the
         * next push, so a small buffer never loses ciphertext. */
        in = h->pending;
        in_len = h->pending_len;
        size_t room = out_capacity / TV_CRYPT_CHUNK * TV_CRYPT_CHUNK - h->stage_len;
        if (in_len > room) in_len = room;
    }
    if (h->remaining == 0) {
        set_error(h, "EOF reached");
        return TV_CRYPT_EEOF;
    }
    uint64_t wanted = h->remaining - h->stage_len;
    size_t n = in_len < wanted ? in_len : (size_t)wanted;

    /* Output is whole chunks, or everything when this input ends the plaintext.
     * Nothing changes before the room is known to suffice. */
    size_t total = h->stage_len + n;
    size_t produce = total == h->remaining ? total : total / TV_CRYPT_CHUNK * TV_CRYPT_CHUNK;
    if (produce > out_capacity) {
        set_error(h, "Output buffer too small");
        return TV_CRYPT_ESMALL;
    }
    /* Pending ciphertext this input covers is no longer needed; it is dropped
     * only at the end because in may point into it. */
    size_t covered = h->pending_len && pos + n > pend_start ? (size_t)(pos + n - pend_start) : 0;
    /* The pending bytes are the ciphertext just before the trailer, placed by
     * the trailer's plaintext length. Input reaching them must carry the same
     * bytes; other bytes there mean that length does not fit the stream, and
     * decrypting on would turn trailer bytes into "plaintext". */
    if (covered && in != h->pending) {
        uint64_t from = pos > pend_start ? pos : pend_start;
        if (memcmp(in + (from - pos), h->pending + (from - pend_start), (size_t)(pos + n - from)) != 0) {
            set_error(h, "Input file is corrupt");
            return TV_CRYPT_ECORRUPT;
        }
    }
    int rc = TV_CRYPT_OK;
    size_t o = 0;
    if (h->stage_len) {
        size_t fill = TV_CRYPT_CHUNK - h->stage_len;
        if (fill > n) fill = n;
        memcpy(h->stage + h->stage_len, in, fill);
        h->stage_len += fill;
        in += fill;
        n -= fill;
        if (h->stage_len == TV_CRYPT_CHUNK || h->stage_len == h->remaining) {
            size_t s = h->stage_len;
            h->stage_len = 0;
            if ((rc = decrypt_at(h, h->stage, out, s))) return rc;
            o += s;
        }
    }
    size_t direct = n == h->remaining ? n : n / TV_CRYPT_CHUNK * TV_CRYPT_CHUNK;
    if (direct) {
        if ((rc = decrypt_at(h, in, out + o, direct))) return rc;
        o += direct;
        in += direct;
        n -= direct;
    }
    if (n) {
        memcpy(h->stage, in, n);
        h->stage_len = n;
    }
    if (covered) pending_drop(h, covered);
    *out_len = o;
    return TV_CRYPT_OK;
}

int tv_decrypt_seek(tv_decrypt_handle* h, uint64_t offset) {
    if (!h) return TV_CRYPT_ESMALL;
    if (offset % TV_CRYPT_CHUNK) {
        tv_log_err("Crypto seeks can only be to 128 byte boundaries");
        return TV_CRYPT_ECORRUPT;
    }
    h->offset = offset;
    h->stage_len = 0;
    h->remaining = offset < h->plaintext_len ? h->plaintext_len - offset : 0;
    return TV_CRYPT_OK;
}

uint64_t tv_decrypt_size(const tv_decrypt_handle* h) { return h ? h->plaintext_len : 0; }
uint64_t tv_decrypt_remaining(const tv_decrypt_handle* h) { return h ? h->remaining : 0; }
uint64_t tv_decrypt_offset(const tv_decrypt_handle* h) { return h ? h->offset : 0; }
size_t tv_decrypt_staged(const tv_decrypt_handle* h) { return h ? h->stage_len : 0; }
const char* tv_decrypt_error(const tv_decrypt_handle* h) { return h ? h->error : ""; }
tv_handle* tv_decrypt_file_slot(tv_decrypt_handle* h, int index) {
    return h && (index == 0 || index == 1) ? &h->files[index] : NULL;
}

int tv_crypto_fail(int code, tv_err_t error_number, tv_err_t* error_out, tv_decrypt_handle* h, const char* text) {
    if (error_number && error_out) *error_out = error_number;
    if (!h) return code;
    char buf[sizeof h->error];
    const char* system = error_number ? tv_err_desc(error_number, buf, sizeof buf) : "";
    snprintf(h->error, sizeof h->error, "%s%s", text ? text : "", system);
    return code;
}
