/* Metadata collections, their block codec and companion files (see
 * tv_meta.h). */
#include "tv_meta.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_tlv.h"

/* Debug lines of this module are written only when the runtime's level asks
 * for detail. */
#define META_DBG(...)                                        \
    do {                                                     \
        if (tv_log_get_level() > 0) tv_log_dbg(__VA_ARGS__); \
    } while (0)

/* Bytes of the count that leads a chunk or value element. */
#define META_COUNT_SIZE 4u
/* First buffer size of a companion file's block. */
#define META_FILE_FIRST 4096u

static uint32_t key_hash(const void* key) { return tv_hash_string((const char*)key); }

static int key_compare(const void* a, const void* b) { return strcmp((const char*)a, (const char*)b); }

static void* key_copy(const void* key) { return strdup((const char*)key); }

/* A value and its bytes in one allocation. */
static void* value_copy(const void* item) {
    const tv_meta_value* v = (const tv_meta_value*)item;
    if (!v) return NULL;
    tv_meta_value* copy = malloc(sizeof *copy + (v->len ? v->len : 1));
    if (!copy) return NULL;
    copy->len = v->len;
    copy->data = (uint8_t*)(copy + 1);
    if (v->len) memcpy(copy->data, v->data, v->len);
    return copy;
}

tv_meta_coll* tv_meta_new(void) { return tv_hash_create(10, key_hash, key_compare, key_copy, value_copy, free, free); }

tv_err_t tv_meta_get(tv_meta_coll* coll, const char* key, const tv_meta_value** out) {
    if (out) *out = NULL;
    if (!coll || !key) return TV_EINVAL;
    tv_hash_iter it;
    if (!tv_hash_find(&it, coll, key)) {
        META_DBG("Key[\"%s\"] not found in collection", key);
        return TV_ENOENT;
    }
    if (out) *out = (const tv_meta_value*)tv_hash_iterator_value(&it);
    return TV_OK;
}

/* Stores a copy; *inserted tells whether the key was new. */
static tv_err_t meta_add(tv_meta_coll* coll, const char* key, const tv_meta_value* value, int* inserted) {
    *inserted = 0;
    if (!tv_hash_add(coll, key, value, inserted)) return TV_ENOMEM;
    return TV_OK;
}

tv_err_t tv_meta_set(tv_meta_coll* coll, const char* key, const tv_meta_value* value) {
    if (!coll || !key || !value || (value->len && !value->data)) return TV_EINVAL;
    int inserted = 0;
    tv_err_t rc = meta_add(coll, key, value, &inserted);
    if (rc == TV_OK) META_DBG("Key[\"%s\"]-val pair %s", key, inserted ? "inserted" : "existent already");
    return rc;
}

static void put_count(uint8_t out[META_COUNT_SIZE], uint32_t n) {
    out[0] = (uint8_t)(n >> 24);
    out[1] = (uint8_t)(n >> 16);
    out[2] = (uint8_t)(n >> 8);
    out[3] = (uint8_t)n;
}

static uint32_t get_count(const uint8_t* in) {
    return ((uint32_t)in[0] << 24) | ((uint32_t)in[1] << 16) | ((uint32_t)in[2] << 8) | (uint32_t)in[3];
}

/* One element of count and bytes. */
static tv_err_t write_piece(tv_tlv_state* st, uint32_t type, const char* name, const uint8_t* bytes, uint32_t n) {
    uint8_t count[META_COUNT_SIZE];
    put_count(count, n);
    tv_err_t rc = tv_tlv_begin(st, type, name, META_COUNT_SIZE + n);
    if (rc == TV_OK) rc = tv_tlv_append(st, count, META_COUNT_SIZE);
    if (rc == TV_OK && n) rc = tv_tlv_append(st, bytes, n);
    if (rc == TV_OK) rc = tv_tlv_end(st);
    return rc;
}

static tv_err_t write_entry(tv_tlv_state* st, const char* key, const tv_meta_value* value) {
    if (!value) {
        META_DBG("Nil xattr['%s']", key);
        return TV_ENOENT;
    }
    const size_t key_len = strlen(key) + 1;
    if (key_len > TV_TLV_MAX_LEN) return TV_ERANGE;
    tv_err_t rc = tv_tlv_put_general(st, TV_META_KEY, "TV_META_KEY", (uint32_t)key_len, key);
    const uint8_t* p = value->data;
    uint32_t left = value->len;
    while (rc == TV_OK && left > TV_META_CHUNK) {
        rc = write_piece(st, TV_META_VCHUNK, "TV_META_VCHUNK", p, TV_META_CHUNK);
        p += TV_META_CHUNK;
        left -= TV_META_CHUNK;
    }
    if (rc == TV_OK) rc = write_piece(st, TV_META_VALUE, "TV_META_VALUE", p, left);
    return rc;
}

tv_err_t tv_meta_serialize(tv_meta_coll* coll, const char* const* keys, uint8_t* buf, uint32_t size,
                           uint32_t* out_len) {
    if (out_len) *out_len = 0;
    if (!coll || (!buf && size)) return TV_EINVAL;
    tv_tlv_state st;
    tv_tlv_init(&st, buf, size);
    tv_err_t rc = TV_OK;
    if (keys) {
        for (; rc == TV_OK && *keys; ++keys) {
            tv_hash_iter it;
            if (!tv_hash_find(&it, coll, *keys)) {
                META_DBG("Key[\"%s\"] not found in collection", *keys);
                return TV_ENOENT;
            }
            rc = write_entry(&st, *keys, (const tv_meta_value*)tv_hash_iterator_value(&it));
        }
    } else {
        tv_hash_iter it;
        for (int more = tv_hash_begin(&it, coll); rc == TV_OK && more; more = tv_hash_iter_advance(&it))
            rc = write_entry(&st, (const char*)tv_hash_iterator_key(&it),
                             (const tv_meta_value*)tv_hash_iterator_value(&it));
    }
    if (rc != TV_OK) {
        if (st.msg[0]) META_DBG("Error writing meta data to TLV seqs: %s", st.msg);
        return rc;
    }
    if (out_len) *out_len = st.offset;
    return TV_OK;
}

/* The value being built from chunk and value elements. */
typedef struct {
    uint8_t* data;
    uint32_t len, cap;
} build_buf;

static tv_err_t build_append(build_buf* b, const uint8_t* bytes, uint32_t n) {
    if (n == 0) return TV_OK;
    if (b->cap - b->len < n) {
        /* Never beyond the block's own size: each byte comes from it. */
        uint64_t cap = b->cap ? b->cap : 256;
        while (cap - b->len < n) cap *= 2;
        if (cap > UINT32_MAX) cap = UINT32_MAX;
        uint8_t* grown = realloc(b->data, (size_t)cap);
        if (!grown) return TV_ENOMEM;
        b->data = grown;
        b->cap = (uint32_t)cap;
    }
    memcpy(b->data + b->len, bytes, n);
    b->len += n;
    return TV_OK;
}

tv_err_t tv_meta_deserialize(const uint8_t* buf, uint32_t len, void* unused, tv_meta_coll** out) {
    (void)unused;
    if (!out) return TV_EINVAL;
    *out = NULL;
    if (!buf && len) return TV_EINVAL;
    tv_meta_coll* coll = tv_meta_new();
    if (!coll) return TV_ENOMEM;
    if (len == 0) {
        *out = coll;
        return TV_OK;
    }

    char key[TV_META_KEY_MAX];
    key[0] = '\0';
    build_buf value = {NULL, 0, 0};
    char msg[TV_TLV_MSG_SIZE];
    msg[0] = '\0';
    int last = TV_META_VALUE; /* as if after a complete entry */
    uint32_t off = 0;
    tv_err_t rc = TV_OK;
    for (;;) {
        uint16_t type = 0, vlen = 0;
        const uint8_t* v = NULL;
        /* The TLV reader checks every header against the data left. */
        rc = tv_tlv_read(buf, len, &off, &type, &vlen, &v, msg, sizeof msg);
        if (rc == TV_EEND) {
            rc = TV_OK; /* an entry cut off after its key or a chunk is dropped */
            break;
        }
        if (rc != TV_OK) break;
        const int expect_key = last == TV_META_VALUE;
        if (expect_key ? type != TV_META_KEY : (type != TV_META_VCHUNK && type != TV_META_VALUE)) {
            tv_log_err("TLV type=%hu unexpected, last=%d", type, last);
            rc = TV_EINVAL;
            break;
        }
        last = type;
        if (type == TV_META_KEY) {
            /* A writer always ends a key with its NUL, so an empty key
             * element cannot be a key. */
            if (vlen == 0) {
                rc = TV_EINVAL;
                break;
            }
            const uint32_t n = vlen < TV_META_KEY_MAX ? vlen : TV_META_KEY_MAX;
            memcpy(key, v, n);
            key[n - 1] = '\0';
            value.len = 0;
            continue;
        }
        if (vlen < META_COUNT_SIZE) {
            tv_log_err("In TLV, meta value struct %u bytes long, but at least %u expected", (unsigned)vlen,
                       META_COUNT_SIZE);
        } else {
            const uint32_t n = get_count(v);
            /* The count must stay inside its element. */
            if (n > (uint32_t)vlen - META_COUNT_SIZE) {
                rc = TV_EINVAL;
                break;
            }
            rc = build_append(&value, v + META_COUNT_SIZE, n);
            if (rc != TV_OK) break;
        }
        if (type == TV_META_VALUE) {
            const tv_meta_value entry = {value.len, value.data};
            int inserted = 0;
            rc = meta_add(coll, key, &entry, &inserted);
            if (rc != TV_OK) break;
            META_DBG("Key[\"%s\"]-val pair %s", key, inserted ? "inserted" : "existent already");
            value.len = 0;
        }
    }
    free(value.data);
    if (rc != TV_OK) {
        if (msg[0]) META_DBG("Error reading meta data from TLV seqs: %s", msg);
        tv_hash_destroy(coll);
        return rc;
    }
    *out = coll;
    return TV_OK;
}

tv_err_t tv_meta_path(char* out, size_t size, const char* path) {
    if (!out || !path) return TV_EINVAL;
    const size_t n = strlen(path);
    if (size < n + sizeof TV_META_SUFFIX) return TV_EBUFFER;
    memcpy(out, path, n);
    memcpy(out + n, TV_META_SUFFIX, sizeof TV_META_SUFFIX);
    return TV_OK;
}

/* The companion file's path into buf: meta_path when given. */
static tv_err_t companion_path(char* buf, size_t size, const char* path, const char* meta_path) {
    if (meta_path) {
        const size_t n = strlen(meta_path);
        if (n >= size) return TV_EBUFFER;
        memcpy(buf, meta_path, n + 1);
        return TV_OK;
    }
    tv_err_t rc = tv_meta_path(buf, size, path);
    if (rc != TV_OK) META_DBG("Failed[%d] to make meta file path from '%s'", rc, path ? path : "");
    return rc;
}

tv_err_t tv_meta_read_file(const char* path, const char* meta_path, void* unused, tv_meta_coll** out) {
    (void)unused;
    if (!out) return TV_EINVAL;
    *out = NULL;
    char file[TV_PATH_MAX];
    tv_err_t rc = companion_path(file, sizeof file, path, meta_path);
    if (rc != TV_OK) return rc;
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        rc = tv_err_from_errno(errno);
        META_DBG("Failed[%d] to open file '%s' for read", rc, file);
        return rc;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        rc = tv_err_from_errno(errno);
        META_DBG("Failed[%d] to stat file '%s'", rc, file);
        close(fd);
        return rc;
    }
    /* The block's length is a 32-bit count. */
    if (st.st_size < 0 || (uint64_t)st.st_size > UINT32_MAX) {
        close(fd);
        return TV_EBUFFER;
    }
    const uint32_t size = (uint32_t)st.st_size;
    uint8_t* data = calloc(1, size ? size : 1);
    if (!data) {
        META_DBG("Failed to allocate memory for loading from meta file");
        close(fd);
        return TV_ENOMEM;
    }
    uint32_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (uint32_t)n;
    }
    close(fd);
    /* A file cut while it was read is read as far as it goes. */
    rc = tv_meta_deserialize(data, got, NULL, out);
    free(data);
    return rc;
}

tv_err_t tv_meta_write_file(const char* path, const char* meta_path, void* unused, tv_meta_coll* coll) {
    (void)unused;
    if (!coll) return TV_EINVAL;
    char file[TV_PATH_MAX];
    tv_err_t rc = companion_path(file, sizeof file, path, meta_path);
    if (rc != TV_OK) return rc;
    /* The block is built before the file is touched, so a block that cannot
     * be built leaves the old companion as it was. */
    uint8_t* buf = NULL;
    uint32_t size = META_FILE_FIRST, len = 0;
    for (;;) {
        uint8_t* grown = realloc(buf, size);
        if (!grown) {
            META_DBG("Failed to (re)allocate memory for writing to meta file");
            free(buf);
            return TV_ENOMEM;
        }
        buf = grown;
        rc = tv_meta_serialize(coll, NULL, buf, size, &len);
        if (rc != TV_EBUFFER || size >= TV_META_FILE_MAX) break;
        size *= 2;
    }
    if (rc != TV_OK) {
        free(buf);
        return rc;
    }
    int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        rc = tv_err_from_errno(errno);
        META_DBG("Failed[%d] to open file '%s' for write", rc, file);
        free(buf);
        return rc;
    }
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            rc = n < 0 ? tv_err_from_errno(errno) : TV_EIO;
            break;
        }
        done += (uint32_t)n;
    }
    if (close(fd) != 0 && rc == TV_OK) rc = tv_err_from_errno(errno);
    free(buf);
    return rc;
}

tv_err_t tv_meta_ntfs_read(const char* path, void* unused, tv_meta_coll** out) {
    (void)path;
    (void)unused;
    if (out) *out = NULL;
    return TV_ENOENT;
}

tv_err_t tv_meta_ntfs_apply(const char* path, void* unused, tv_meta_coll* coll) {
    (void)path;
    (void)unused;
    (void)coll;
    return TV_ENOENT;
}
