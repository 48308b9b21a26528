/* Data protection stand-in: AES-256-GCM under a per-user or per-machine key
 * file (see plat_dataprotect.h). */
#define _GNU_SOURCE
#include "plat_dataprotect.h"
#include "plat_textfile.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#define DP_VERSION 1
#define DP_HEADER 2
#define DP_NONCE 12
#define DP_TAG 16
#define DP_KEY 32
#define DP_PATH_MAX 4096

#define DP_DEFAULT_MACHINE_DIR "/var/lib/tavela/dataprotect"
#define DP_USER_KEY_NAME "user.key"
#define DP_MACHINE_KEY_NAME "machine.key"

_Static_assert(DP_HEADER + DP_NONCE + DP_TAG == PLAT_DP_OVERHEAD, "blob overhead");

/* ---- key folder and key file ---- */

int plat_data_protect_dir(int machine_scope, char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    int n;
    if (machine_scope) {
        const char* env = getenv("TV_DATAPROTECT_MACHINE_DIR");
        n = snprintf(out, size, "%s", env && *env ? env : DP_DEFAULT_MACHINE_DIR);
    } else {
        const char* env = getenv("TV_DATAPROTECT_DIR");
        const char* xdg = getenv("XDG_CONFIG_HOME");
        const char* home = getenv("HOME");
        if (env && *env)
            n = snprintf(out, size, "%s", env);
        else if (xdg && *xdg)
            n = snprintf(out, size, "%s/tavela/dataprotect", xdg);
        else if (home && *home)
            n = snprintf(out, size, "%s/.config/tavela/dataprotect", home);
        else
            return ENOENT;
    }
    if (n < 0 || (size_t)n >= size) return ERANGE;
    return 0;
}

/* A permission refusal is reported as EPERM so that it never reads as the
 * invalid-data code, which shares its number with EACCES. */
static int access_code(int err) { return err == EACCES ? EPERM : err; }

/* A key file must be a regular file of ours that nobody else can read or
 * change; anything else may have been planted or copied and is refused. */
static int check_key_stat(const struct stat* st) {
    if (!S_ISREG(st->st_mode)) return EPERM;
    if (st->st_uid != geteuid()) return EPERM;
    if ((st->st_mode & 077) != 0) return EPERM;
    if (st->st_size != DP_KEY) return PLAT_DP_INVALID_DATA;
    return 0;
}

/* The last key read per scope, with the identity of the file it came from:
 * sealing many values (a batch of secrets) then costs one lstat per value
 * instead of opening and reading the key file each time. The file is read
 * again when anything about it changed: another file in its place, new
 * content or mode (mtime, ctime), or another key folder. The checks on the
 * file's owner and mode hold for the cached key as for a read one. */
struct key_cache {
    int valid;
    char path[DP_PATH_MAX];
    dev_t dev;
    ino_t ino;
    struct timespec mtime;
    struct timespec ctime;
    unsigned char key[DP_KEY];
};
static struct key_cache g_key_cache[2]; /* [0] user, [1] machine */
static pthread_mutex_t g_key_cache_lock = PTHREAD_MUTEX_INITIALIZER;

static int same_time(const struct timespec* a, const struct timespec* b) {
    return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

/* Whether st describes the very file the cache entry was read from, still
 * passing the key file's checks. */
static int cache_matches(const struct key_cache* c, const char* path, const struct stat* st) {
    return c->valid && strcmp(c->path, path) == 0 && check_key_stat(st) == 0 && st->st_dev == c->dev &&
           st->st_ino == c->ino && same_time(&st->st_mtim, &c->mtime) && same_time(&st->st_ctim, &c->ctime);
}

static int cached_key(int scope, const char* path, unsigned char key[DP_KEY]) {
    struct stat st;
    if (lstat(path, &st) != 0) return 0;
    int hit = 0;
    pthread_mutex_lock(&g_key_cache_lock);
    if (cache_matches(&g_key_cache[scope], path, &st)) {
        memcpy(key, g_key_cache[scope].key, DP_KEY);
        hit = 1;
    }
    pthread_mutex_unlock(&g_key_cache_lock);
    return hit;
}

static void remember_key(int scope, const char* path, const struct stat* st, const unsigned char key[DP_KEY]) {
    pthread_mutex_lock(&g_key_cache_lock);
    struct key_cache* c = &g_key_cache[scope];
    c->valid = snprintf(c->path, sizeof c->path, "%s", path) < (int)sizeof c->path;
    c->dev = st->st_dev;
    c->ino = st->st_ino;
    c->mtime = st->st_mtim;
    c->ctime = st->st_ctim;
    memcpy(c->key, key, DP_KEY);
    if (!c->valid) OPENSSL_cleanse(c->key, DP_KEY);
    pthread_mutex_unlock(&g_key_cache_lock);
}

/* Reads the key file; on success st (when given) holds the identity of the
 * file read. */
static int read_key(const char* path, unsigned char key[DP_KEY], struct stat* st) {
    /* O_NOFOLLOW: a link in the key's place is refused, never followed. */
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? EPERM : access_code(errno);
    struct stat own;
    if (!st) st = &own;
    int rc = fstat(fd, st) != 0 ? errno : check_key_stat(st);
    if (rc == 0) {
        size_t got = 0;
        while (got < DP_KEY) {
            ssize_t n = read(fd, key + got, DP_KEY - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                rc = n < 0 ? errno : PLAT_DP_INVALID_DATA;
                break;
            }
            got += (size_t)n;
        }
    }
    close(fd);
    if (rc != 0) OPENSSL_cleanse(key, DP_KEY);
    return rc;
}

/* Writes a fresh key beside the final name and links it into place, so a
 * reader never sees a partial key and two first users agree on one key. */
static int create_key(const char* dir, const char* path, unsigned char key[DP_KEY]) {
    char tmp[DP_PATH_MAX];
    if (snprintf(tmp, sizeof tmp, "%s/.key-XXXXXX", dir) >= (int)sizeof tmp) return ERANGE;
    if (RAND_bytes(key, DP_KEY) != 1) return EIO;
    int fd = mkostemp(tmp, O_CLOEXEC); /* mode 0600 */
    if (fd < 0) {
        OPENSSL_cleanse(key, DP_KEY);
        return access_code(errno);
    }
    int rc = 0;
    size_t put = 0;
    while (put < DP_KEY) {
        ssize_t n = write(fd, key + put, DP_KEY - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            rc = n < 0 ? errno : EIO;
            break;
        }
        put += (size_t)n;
    }
    if (rc == 0 && fchmod(fd, 0600) != 0) rc = errno;
    if (rc == 0 && fsync(fd) != 0) rc = errno;
    close(fd);
    if (rc == 0 && link(tmp, path) != 0) rc = errno;
    unlink(tmp);
    if (rc == EEXIST) {
        /* Someone else made the key first: theirs is the key. */
        rc = read_key(path, key, NULL);
    } else if (rc != 0) {
        OPENSSL_cleanse(key, DP_KEY);
    }
    return rc;
}

/* The scope's key; created with its folder when create is set and it is missing. */
static int load_key(int machine_scope, int create, unsigned char key[DP_KEY]) {
    char dir[DP_PATH_MAX];
    int rc = plat_data_protect_dir(machine_scope, dir, sizeof dir);
    if (rc != 0) return rc;
    char path[DP_PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%s", dir, machine_scope ? DP_MACHINE_KEY_NAME : DP_USER_KEY_NAME) >=
        (int)sizeof path)
        return ERANGE;
    const int scope = machine_scope ? 1 : 0;
    if (cached_key(scope, path, key)) return 0;
    struct stat st;
    rc = read_key(path, key, &st);
    if (rc == 0) remember_key(scope, path, &st, key);
    if (rc != ENOENT) return rc;
    if (!create) return PLAT_DP_INVALID_DATA; /* no key yet: nothing sealed here can open */
    rc = access_code(plat_make_dirs(dir, 0700));
    if (rc != 0) return rc;
    return create_key(dir, path, key);
}

/* ---- key ring ---- */

/* One scope's key and the two ciphers set up with it. */
struct dp_scope_keys {
    int loaded;
    unsigned char key[DP_KEY];
    EVP_CIPHER_CTX* seal; /* keyed for sealing; only the nonce changes per value */
    EVP_CIPHER_CTX* open; /* keyed for opening */
};

/* Nonces drawn ahead for a batch: one call to the random source per this
 * many values instead of one per value. */
#define DP_NONCES_AHEAD 32

struct plat_dp_ring {
    struct dp_scope_keys scopes[2]; /* [0] user, [1] machine */
    int batch;                      /* draws nonces ahead; a one-value ring does not */
    size_t nonces_left;
    unsigned char nonces[DP_NONCE * DP_NONCES_AHEAD];
};

static plat_dp_ring* ring_new(int batch) {
    plat_dp_ring* ring = calloc(1, sizeof(plat_dp_ring));
    if (ring) ring->batch = batch;
    return ring;
}

plat_dp_ring* plat_dp_ring_new(void) { return ring_new(1); }

void plat_dp_ring_free(plat_dp_ring* ring) {
    if (!ring) return;
    for (int i = 0; i < 2; ++i) {
        EVP_CIPHER_CTX_free(ring->scopes[i].seal);
        EVP_CIPHER_CTX_free(ring->scopes[i].open);
    }
    OPENSSL_cleanse(ring, sizeof *ring);
    free(ring);
}

/* The scope's keys in the ring, read on first use; create as for load_key. */
static int ring_scope(plat_dp_ring* ring, int scope, int create, struct dp_scope_keys** out) {
    struct dp_scope_keys* k = &ring->scopes[scope];
    if (!k->loaded) {
        int rc = load_key(scope, create, k->key);
        if (rc != 0) return rc;
        k->loaded = 1;
    }
    *out = k;
    return 0;
}

/* The cipher of the scope for sealing (or opening), keyed once; only the
 * nonce is set per value. */
static EVP_CIPHER_CTX* keyed_cipher(struct dp_scope_keys* k, int seal) {
    EVP_CIPHER_CTX** slot = seal ? &k->seal : &k->open;
    if (*slot) return *slot;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return NULL;
    if (EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), NULL, k->key, NULL, seal ? 1 : 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return NULL;
    }
    *slot = ctx;
    return ctx;
}

/* ---- sealing and opening ---- */

/* A fresh random nonce; each drawn-ahead one is handed out once and wiped. */
static int next_nonce(plat_dp_ring* ring, unsigned char nonce[DP_NONCE]) {
    if (!ring->batch) return RAND_bytes(nonce, DP_NONCE) == 1;
    if (ring->nonces_left == 0) {
        if (RAND_bytes(ring->nonces, sizeof ring->nonces) != 1) return 0;
        ring->nonces_left = DP_NONCES_AHEAD;
    }
    unsigned char* taken = ring->nonces + DP_NONCE * --ring->nonces_left;
    memcpy(nonce, taken, DP_NONCE);
    OPENSSL_cleanse(taken, DP_NONCE);
    return 1;
}

/* Seals with a keyed cipher: fresh nonce, header as associated data, tag. */
static int seal_with(plat_dp_ring* ring, EVP_CIPHER_CTX* ctx, unsigned char* blob, const void* in, size_t in_len) {
    unsigned char* nonce = blob + DP_HEADER;
    unsigned char* body = nonce + DP_NONCE;
    unsigned char* tag = body + in_len;
    int n = 0;
    return next_nonce(ring, nonce) && EVP_EncryptInit_ex(ctx, NULL, NULL, NULL, nonce) == 1 &&
                   EVP_EncryptUpdate(ctx, NULL, &n, blob, DP_HEADER) == 1 &&
                   (in_len == 0 || EVP_EncryptUpdate(ctx, body, &n, in, (int)in_len) == 1) &&
                   EVP_EncryptFinal_ex(ctx, body + (in_len == 0 ? 0 : n), &n) == 1 &&
                   EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, DP_TAG, tag) == 1
               ? 0
               : EIO;
}

/* Opens with a keyed cipher; the tag decides. */
static int open_with(EVP_CIPHER_CTX* ctx, const unsigned char* blob, size_t plain, void* out) {
    const unsigned char* nonce = blob + DP_HEADER;
    const unsigned char* body = nonce + DP_NONCE;
    unsigned char tag[DP_TAG];
    memcpy(tag, body + plain, DP_TAG);
    int n = 0;
    int total = 0;
    return EVP_DecryptInit_ex(ctx, NULL, NULL, NULL, nonce) == 1 &&
                   EVP_DecryptUpdate(ctx, NULL, &n, blob, DP_HEADER) == 1 &&
                   (plain == 0 || EVP_DecryptUpdate(ctx, out, &total, body, (int)plain) == 1) &&
                   EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, DP_TAG, tag) == 1 &&
                   EVP_DecryptFinal_ex(ctx, (unsigned char*)out + total, &n) == 1
               ? 0
               : PLAT_DP_INVALID_DATA;
}

/* Runs one value through a ring: the caller's, or one made for it alone. */
static int with_ring(plat_dp_ring* given, int scope, int seal, plat_dp_ring** used, EVP_CIPHER_CTX** ctx) {
    *used = given ? given : ring_new(0);
    if (!*used) return ENOMEM;
    struct dp_scope_keys* k = NULL;
    int rc = ring_scope(*used, scope, seal, &k);
    if (rc != 0) return rc;
    *ctx = keyed_cipher(k, seal);
    return *ctx ? 0 : (seal ? EIO : PLAT_DP_INVALID_DATA);
}

int plat_data_protect_in(plat_dp_ring* ring, const void* in, size_t in_len, int machine_scope, void* out,
                         size_t* out_len) {
    if (!out_len || (!in && in_len > 0)) return EINVAL;
    if (in_len > (size_t)INT32_MAX - PLAT_DP_OVERHEAD) return EINVAL;
    size_t need = in_len + PLAT_DP_OVERHEAD;
    if (!out) {
        *out_len = need;
        return 0;
    }
    if (*out_len < need) {
        *out_len = need;
        return ERANGE;
    }
    const int scope = machine_scope ? 1 : 0;
    plat_dp_ring* used = NULL;
    EVP_CIPHER_CTX* ctx = NULL;
    int rc = with_ring(ring, scope, 1, &used, &ctx);
    if (rc == 0) {
        unsigned char* blob = out;
        blob[0] = DP_VERSION;
        blob[1] = scope ? PLAT_DP_SCOPE_MACHINE : PLAT_DP_SCOPE_USER;
        rc = seal_with(used, ctx, blob, in, in_len);
    }
    if (used != ring) plat_dp_ring_free(used);
    if (rc == 0)
        *out_len = need;
    else
        OPENSSL_cleanse(out, need);
    return rc;
}

int plat_data_unprotect_in(plat_dp_ring* ring, const void* blob_in, size_t blob_len, void* out, size_t* out_len,
                           int* scope) {
    if (!out_len || !blob_in) return EINVAL;
    const unsigned char* blob = blob_in;
    /* The shape is checked before any key is touched: a short or foreign blob
     * is invalid data whatever the keys. */
    if (blob_len < PLAT_DP_OVERHEAD || blob_len > (size_t)INT32_MAX) return PLAT_DP_INVALID_DATA;
    if (blob[0] != DP_VERSION || (blob[1] != PLAT_DP_SCOPE_USER && blob[1] != PLAT_DP_SCOPE_MACHINE))
        return PLAT_DP_INVALID_DATA;
    size_t plain = blob_len - PLAT_DP_OVERHEAD;
    if (scope) *scope = blob[1];
    if (!out) {
        *out_len = plain;
        return 0;
    }
    if (*out_len < plain) {
        *out_len = plain;
        return ERANGE;
    }
    plat_dp_ring* used = NULL;
    EVP_CIPHER_CTX* ctx = NULL;
    int rc = with_ring(ring, blob[1], 0, &used, &ctx);
    if (rc == 0) rc = open_with(ctx, blob, plain, out);
    if (used != ring) plat_dp_ring_free(used);
    if (rc == 0)
        *out_len = plain;
    else if (rc == PLAT_DP_INVALID_DATA)
        /* A failed tag check leaves unauthenticated bytes behind: wipe them. */
        OPENSSL_cleanse(out, plain);
    return rc;
}

int plat_data_protect(const void* in, size_t in_len, int machine_scope, void* out, size_t* out_len) {
    return plat_data_protect_in(NULL, in, in_len, machine_scope, out, out_len);
}

int plat_data_unprotect(const void* blob, size_t blob_len, void* out, size_t* out_len, int* scope) {
    return plat_data_unprotect_in(NULL, blob, blob_len, out, out_len, scope);
}

const char* plat_data_protect_error_text(int code, char* buf, size_t size) {
    if (!buf || size == 0) return "";
    if (code == PLAT_DP_INVALID_DATA)
        snprintf(buf, size, "The data is invalid.");
    else if (code == EPERM)
        snprintf(buf, size, "The key file or its folder is not safe to use or may not be used.");
    else
        snprintf(buf, size, "%s", strerror(code));
    return buf;
}
