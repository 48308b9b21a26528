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

/* ---- sealing and opening ---- */

int plat_data_protect(const void* in, size_t in_len, int machine_scope, void* out, size_t* out_len) {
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
    unsigned char key[DP_KEY];
    int rc = load_key(machine_scope ? 1 : 0, 1, key);
    if (rc != 0) return rc;

    unsigned char* blob = out;
    blob[0] = DP_VERSION;
    blob[1] = machine_scope ? PLAT_DP_SCOPE_MACHINE : PLAT_DP_SCOPE_USER;
    unsigned char* nonce = blob + DP_HEADER;
    unsigned char* body = nonce + DP_NONCE;
    unsigned char* tag = body + in_len;
    rc = EIO;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    if (ctx && RAND_bytes(nonce, DP_NONCE) == 1 && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), NULL, key, nonce) == 1 &&
        EVP_EncryptUpdate(ctx, NULL, &n, blob, DP_HEADER) == 1 &&
        (in_len == 0 || EVP_EncryptUpdate(ctx, body, &n, in, (int)in_len) == 1) &&
        EVP_EncryptFinal_ex(ctx, body + (in_len == 0 ? 0 : n), &n) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, DP_TAG, tag) == 1) {
        *out_len = need;
        rc = 0;
    }
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (rc != 0) OPENSSL_cleanse(out, need);
    return rc;
}

int plat_data_unprotect(const void* blob_in, size_t blob_len, void* out, size_t* out_len, int* scope) {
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
    unsigned char key[DP_KEY];
    int rc = load_key(blob[1], 0, key);
    if (rc != 0) return rc;

    const unsigned char* nonce = blob + DP_HEADER;
    const unsigned char* body = nonce + DP_NONCE;
    unsigned char tag[DP_TAG];
    memcpy(tag, body + plain, DP_TAG);
    rc = PLAT_DP_INVALID_DATA;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    int total = 0;
    if (ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), NULL, key, nonce) == 1 &&
        EVP_DecryptUpdate(ctx, NULL, &n, blob, DP_HEADER) == 1 &&
        (plain == 0 || EVP_DecryptUpdate(ctx, out, &total, body, (int)plain) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, DP_TAG, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx, (unsigned char*)out + total, &n) == 1) {
        *out_len = plain;
        rc = 0;
    }
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    /* A failed tag check leaves unauthenticated bytes behind: wipe them. */
    if (rc != 0) OPENSSL_cleanse(out, plain);
    return rc;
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
