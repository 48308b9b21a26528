/* Checking requested paths against a subchunk token: digest chunks, and
 * path-list chunks collected into the handle's path tree. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <zlib.h>

#include "authtoken_priv.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_str.h"

#define VERIFY_MIN_LEN 11
/* Digest bytes a chunk may hold at most. */
#define HASH_HOLD_MAX 256
/* Paths whose digest input is logged at debug level 2. */
#define LOGGED_PATHS 10

static tv_err_t verdict(authtoken_handle* h, tv_err_t rc, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
static tv_err_t verdict(authtoken_handle* h, tv_err_t rc, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tv_vsnprintf(h->verdict, sizeof h->verdict, fmt, ap);
    va_end(ap);
    if (tv_log_get_level() > 1) tv_log_dbg("Chunk verifier: %s", h->verdict);
    return rc;
}

/* Inflates into a new buffer of at most AUTHTOKEN_INFLATE_MAX bytes. */
static tv_err_t inflate_data(const unsigned char* in, size_t len, unsigned char** out, size_t* out_len) {
    size_t cap = AUTHTOKEN_INFLATE_MAX;
    unsigned char* buf = malloc(cap);
    if (!buf) return TV_ENOMEM;
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) {
        free(buf);
        return TV_ENOMEM;
    }
    zs.next_in = (Bytef*)(uintptr_t)in;
    zs.avail_in = (uInt)len;
    zs.next_out = buf;
    zs.avail_out = (uInt)cap;
    int z = inflate(&zs, Z_FINISH);
    size_t produced = cap - zs.avail_out;
    inflateEnd(&zs);
    tv_err_t rc = TV_OK;
    if (z == Z_STREAM_END) {
        *out = buf;
        *out_len = produced;
        return TV_OK;
    }
    /* output full before the stream ended: too large; anything else is corrupt
     * (the block padding after the stream's end is ignored) */
    if (z == Z_MEM_ERROR)
        rc = TV_ENOMEM;
    else if ((z == Z_BUF_ERROR || z == Z_OK) && zs.avail_out == 0)
        rc = TV_EBUFFER;
    else
        rc = TV_EINVAL;
    free(buf);
    return rc;
}

/* Collects a decrypted path list into the handle's tree. */
static tv_err_t collect_paths(authtoken_handle* h, const unsigned char* data, size_t len) {
    char prev[TV_PATHLIST_MAX] = "";
    char path[TV_PATHLIST_MAX];
    int have_prev = 0;
    size_t pos = 0;
    int keep_shorter = !(h->flags & AUTHTOKEN_FLAG_EXACT);
    while (pos < len) {
        /* every entry ends inside the data */
        const unsigned char* end = memchr(data + pos, 0, len - pos);
        if (!end) return verdict(h, TV_EINVAL, "Corrupt path list");
        tv_err_t rc = tv_pathlist_decode_entry((const char*)data + pos, have_prev ? prev : NULL, path, sizeof path);
        if (rc == TV_EEND) return TV_OK;
        if (rc != TV_OK) return verdict(h, rc == TV_EBUFFER ? TV_EBUFFER : TV_EINVAL, "Corrupt path list");
        rc = tv_pathtree_add(path, &h->pathTree, keep_shorter);
        if (rc != TV_OK) return verdict(h, rc, "Unable to add path to the path tree");
        memcpy(prev, path, sizeof prev);
        have_prev = 1;
        pos = (size_t)(end - data) + 1;
    }
    return verdict(h, TV_EINVAL, "Corrupt path list");
}

static tv_err_t check_tree(authtoken_handle* h, const char* const* paths, int n) {
    int below = !(h->flags & AUTHTOKEN_FLAG_EXACT);
    for (int i = 0; i < n; i++) {
        if (!paths[i]) return verdict(h, TV_EINVAL, "Missing file");
        if (!tv_pathtree_allows(paths[i], h->pathTree, below)) return verdict(h, TV_EINVAL, "Path not authorized");
    }
    return verdict(h, TV_OK, "Approved");
}

/* The handle's digest over n paths (the first replaced by first when given),
 * compared with the chunk's held bytes. */
static tv_err_t check_digest(authtoken_handle* h, const char* const* paths, int n, const char* first,
                             const unsigned char* held, size_t held_len) {
    if (held_len > HASH_HOLD_MAX)
        return verdict(h, TV_EINVAL, "Bad hash size.  %u bytes submitted, but the buffer can only hold %u",
                       (unsigned)held_len, HASH_HOLD_MAX);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, h->digest, NULL) != 1) {
        EVP_MD_CTX_free(ctx);
        return verdict(h, TV_EINVAL, "Error initializing hash");
    }
    tv_err_t rc = TV_OK;
    for (int i = 0; i < n && rc == TV_OK; i++) {
        const char* p = i == 0 && first ? first : paths[i];
        char full[TV_PATH_MAX];
        if (!p) {
            rc = verdict(h, TV_EINVAL, "Missing file");
            break;
        }
        int w = h->root[0] ? tv_path_join(h->root, p, full, sizeof full) : tv_path_normalize(p, full, sizeof full);
        if (w < 0) {
            rc = verdict(h, TV_EINVAL, "Overflow building hash");
            break;
        }
        tv_path_to_slashes(full);
        if (tv_log_get_level() > 1 && i < LOGGED_PATHS) {
            char hex[2 * TV_PATH_MAX + 1];
            tv_log_dbg("%s added to the hash", full);
            if (tv_hex_encode(full, strlen(full) + 1, hex, sizeof hex) == TV_OK) tv_log_dbg("Path in hex: %s", hex);
        }
        if (EVP_DigestUpdate(ctx, full, strlen(full) + 1) != 1) rc = verdict(h, TV_EINVAL, "Error building hash");
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned md_len = 0;
    if (rc == TV_OK && EVP_DigestFinal_ex(ctx, md, &md_len) != 1) rc = verdict(h, TV_EINVAL, "Error finalizing hash");
    EVP_MD_CTX_free(ctx);
    if (rc != TV_OK) return rc;
    size_t cmp = held_len < md_len ? held_len : md_len;
    if (CRYPTO_memcmp(md, held, cmp) != 0) return verdict(h, TV_EINVAL, "Hash mismatch");
    return verdict(h, TV_OK, "Approved");
}

/* The longest leading part ending at "/" that all n paths share, or 22. */
static tv_err_t shared_root(const char* const* paths, int n, char* out, size_t size) {
    if (n < 1 || !paths[0]) return TV_EINVAL;
    size_t common = strlen(paths[0]);
    for (int i = 1; i < n; i++) {
        if (!paths[i]) return TV_EINVAL;
        size_t k = 0;
        while (k < common && paths[i][k] && paths[i][k] == paths[0][k]) k++;
        common = k;
    }
    while (common > 0 && paths[0][common - 1] != '/') common--;
    if (common == 0 || common >= size) return TV_EINVAL;
    memcpy(out, paths[0], common);
    out[common] = '\0';
    return TV_OK;
}

/* Decrypts the chunk data in place and gives the bytes to check. */
static tv_err_t decrypt_chunk(authtoken_handle* h, unsigned char* data, size_t len, size_t* plain_len) {
    char why[AUTHTOKEN_MESSAGE_SIZE] = "";
    size_t produced = 0;
    tv_err_t rc;
    if (h->publicKey) {
        rc = at_rsa_decrypt(h->publicKey, data, len, data, len, &produced, why);
        if (rc != TV_OK) return verdict(h, rc, "%s", why);
        if (produced > AUTHTOKEN_RSA_PLAIN) {
            size_t m = 0;
            rc = at_sym_decrypt(h->chunkKey, AUTHTOKEN_DERIVED_LEN, h->flags, data + AUTHTOKEN_RSA_PLAIN,
                                produced - AUTHTOKEN_RSA_PLAIN, data + AUTHTOKEN_RSA_PLAIN,
                                produced - AUTHTOKEN_RSA_PLAIN, &m, why);
            if (rc != TV_OK) return verdict(h, rc, "%s", why);
        }
        size_t x = produced < AUTHTOKEN_CHUNK_KEY_SIZE ? produced : AUTHTOKEN_CHUNK_KEY_SIZE;
        for (size_t i = 0; i < x; i++) data[i] ^= h->chunkKey[i];
        size_t want = (h->flags & AUTHTOKEN_FLAG_PATHLIST) ? len / AUTHTOKEN_RSA_BLOCK * AUTHTOKEN_RSA_PLAIN
                                                           : AUTHTOKEN_RSA_PLAIN;
        if (produced != want) return verdict(h, TV_EINVAL, "Unable to decrypt public key");
    } else {
        rc = at_sym_decrypt(h->chunkKey, AUTHTOKEN_DERIVED_LEN, h->flags, data, len, data, len, &produced, why);
        if (rc != TV_OK) return verdict(h, rc, "%s", why);
        if (produced != len) return verdict(h, TV_EINVAL, "Token decryption failed:  Short decryption");
    }
    *plain_len = produced;
    return TV_OK;
}

tv_err_t authtoken_verify_chunk(authtoken_handle* h, const char* subchunk, unsigned* fileCount,
                                const char* const* paths, int count) {
    if (!h) return TV_EINVAL;
    int n = count;
    if (paths && n < 0) {
        n = 0;
        while (paths[n]) n++;
    }
    if (!paths) n = 0;
    if (!subchunk) {
        if (!(h->flags & AUTHTOKEN_FLAG_PATHLIST))
            return verdict(h, TV_EINVAL, "No chunk given, and digest chunks cannot be checked without one");
        return check_tree(h, paths, n);
    }
    size_t len = strlen(subchunk);
    if (tv_log_get_level() > 1)
        tv_log_dbg("Token chunk verifier:  Checking chunk %.5s... (%u characters) against %d files (first path = %s)",
                   subchunk, (unsigned)len, n, paths && n > 0 && paths[0] ? paths[0] : "none");
    TV_IGNORE_RESULT(tv_str_to(h->verdict, "Approved", sizeof h->verdict),
                     "an error or display text may be cut to its buffer");
    if (len < VERIFY_MIN_LEN) return verdict(h, TV_EINVAL, "Too short");
    if (at_kind_of(subchunk) != AUTHTOKEN_KIND_SUBCHUNK || subchunk[3] != '1' || subchunk[4] != '_')
        return verdict(h, TV_EINVAL, "Not a subchunk token.  Expected a header of %s1_", AUTHTOKEN_LETTERS_SUBCHUNK);
    if (at_header_check(subchunk, len, NULL) != TV_OK)
        return verdict(h, TV_EINVAL, "Footer does not match header.  Token cut off early?");

    size_t body_len = len - 2 * AUTHTOKEN_HEADER_LEN;
    size_t cap = (body_len + 2) / 4 * 3 + 3;
    unsigned char* chunk = malloc(cap);
    if (!chunk) return verdict(h, TV_ENOMEM, "Out of memory");
    size_t chunk_len = 0;
    tv_err_t rc = tv_base64_decode(subchunk + AUTHTOKEN_HEADER_LEN, body_len, chunk, cap, &chunk_len);
    if (rc != TV_OK || chunk_len < AUTHTOKEN_CHUNK_COUNT_LEN) {
        free(chunk);
        return verdict(h, TV_EINVAL, "Error %d decoding file count", rc ? rc : TV_EINVAL);
    }
    unsigned files = at_be16(chunk);
    if (fileCount) *fileCount = files;

    /* The data's length: fixed by the flags, or given by the chunk itself
     * and required to match what the token holds. */
    size_t data_at, data_len;
    int compressed = 0;
    if (h->flags & AUTHTOKEN_FLAG_PATHLIST) {
        if (chunk_len < AUTHTOKEN_CHUNK_VARHEAD_LEN) {
            free(chunk);
            return verdict(h, TV_EINVAL, "Corrupt chunk length");
        }
        uint32_t word = at_be32(chunk + AUTHTOKEN_CHUNK_COUNT_LEN);
        compressed = (word & AUTHTOKEN_CHUNK_COMPRESSED) != 0;
        data_at = AUTHTOKEN_CHUNK_VARHEAD_LEN;
        data_len = word & ~AUTHTOKEN_CHUNK_COMPRESSED;
        if (data_len != chunk_len - AUTHTOKEN_CHUNK_VARHEAD_LEN) {
            free(chunk);
            return verdict(h, TV_EINVAL, "Corrupt chunk length");
        }
    } else {
        data_at = AUTHTOKEN_CHUNK_COUNT_LEN;
        data_len = h->publicKey ? AUTHTOKEN_RSA_BLOCK : AUTHTOKEN_DIGEST_CHUNK;
        if (chunk_len != data_at + data_len) {
            free(chunk);
            return verdict(h, TV_EINVAL, "Corrupt chunk length");
        }
    }

    /* Paths to check and how many. */
    int chunk_files = (int)files;
    if (count < 0 && paths && chunk_files > 1 && n > chunk_files) n = chunk_files;
    const char* first = NULL;
    char root[TV_PATH_MAX];
    if (!(h->flags & AUTHTOKEN_FLAG_PATHLIST) && paths && n != chunk_files) {
        if (chunk_files != 1 || (h->flags & AUTHTOKEN_FLAG_EXACT)) {
            free(chunk);
            return verdict(h, TV_EINVAL, "Wrong file count.  Expecting %d, got %d", chunk_files, n);
        }
        if (shared_root(paths, n, root, sizeof root) != TV_OK) {
            free(chunk);
            return verdict(h, TV_EINVAL, "Unable to figure shared root");
        }
        first = root;
        n = 1;
    }

    size_t plain_len = 0;
    rc = decrypt_chunk(h, chunk + data_at, data_len, &plain_len);
    if (rc != TV_OK) {
        free(chunk);
        return rc;
    }
    const unsigned char* plain = chunk + data_at;
    if (h->flags & AUTHTOKEN_FLAG_PATHLIST) {
        unsigned char* inflated = NULL;
        size_t inflated_len = 0;
        if (compressed) {
            rc = inflate_data(plain, plain_len, &inflated, &inflated_len);
            if (rc != TV_OK) {
                OPENSSL_cleanse(chunk, cap);
                free(chunk);
                return verdict(h, rc, rc == TV_EBUFFER ? "Path list too large" : "Corrupt compressed path list");
            }
            plain = inflated;
            plain_len = inflated_len;
        }
        rc = collect_paths(h, plain, plain_len);
        free(inflated);
        OPENSSL_cleanse(chunk, cap);
        free(chunk);
        if (rc != TV_OK) return rc;
        if (!paths) return verdict(h, TV_OK, "Approved");
        return check_tree(h, paths, n);
    }

    if (!paths) {
        OPENSSL_cleanse(chunk, cap);
        free(chunk);
        return verdict(h, TV_OK, "Approved");
    }
    rc = check_digest(h, paths, n, first, plain, plain_len);
    if (rc != TV_OK && chunk_files == 1 && !(h->flags & AUTHTOKEN_FLAG_EXACT) && n >= 1) {
        /* A chunk that names a folder covers everything below it. */
        char cur[TV_PATH_MAX], parent[TV_PATH_MAX];
        if (tv_str_to(cur,
                      first      ? first
                      : paths[0] ? paths[0]
                                 : "",
                      sizeof cur) == TV_OK &&
            tv_path_fix_separators(cur, sizeof cur) == TV_OK) {
            while (tv_path_parent(cur, parent, sizeof parent) >= 0 && strcmp(parent, cur) != 0) {
                memcpy(cur, parent, sizeof cur);
                rc = check_digest(h, paths, 1, cur, plain, plain_len);
                if (rc == TV_OK) break;
            }
        }
    }
    OPENSSL_cleanse(chunk, cap);
    free(chunk);
    return rc;
}
