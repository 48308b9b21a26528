/* Metadata collections, their block codec and companion files (see
 * tv_meta.h). */
#include "tv_meta.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_ntsec.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_str.h"
#include "tvplatform/tv_tlv.h"

/* Debug lines of this module are written only when the runtime's level asks
 * for detail. */
#define META_DBG(...)                                        \
    do {                                                     \
        if (tv_log_get_level() > 0) tv_log_dbg(__VA_ARGS__); \
    } while (0)
/* The most detailed lines. */
#define META_DBG2(...)                                       \
    do {                                                     \
        if (tv_log_get_level() > 1) tv_log_dbg(__VA_ARGS__); \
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

tv_err_t tv_meta_set_wide(tv_meta_coll* coll, const char* key, const char16_t* text) {
    if (!coll || !key) return TV_EINVAL;
    if (!text) {
        const tv_meta_value empty = {0, NULL};
        return tv_meta_set(coll, key, &empty);
    }
    size_t units = 0;
    while (text[units]) ++units;
    ++units; /* the terminator is part of the value */
    if (units > UINT32_MAX / 2) return TV_ERANGE;
    uint8_t* bytes = malloc(units * 2);
    if (!bytes) return TV_ENOMEM;
    /* Little-endian whatever the machine's order, as the peers read it. */
    for (size_t i = 0; i < units; ++i) {
        bytes[2 * i] = (uint8_t)(text[i] & 0xFF);
        bytes[2 * i + 1] = (uint8_t)(text[i] >> 8);
    }
    const tv_meta_value v = {(uint32_t)(units * 2), bytes};
    tv_err_t rc = tv_meta_set(coll, key, &v);
    free(bytes);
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
    TV_IGNORE_RESULT(tv_tlv_init(&st, buf, size), "fails only for a null argument, never passed here");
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

/* ------------------------------------------------------------------
 * File security in a collection. The platform keeps a descriptor per file
 * (plat_ntsec.h); here it travels as three UTF-16LE texts with their
 * terminators. Every platform failure is reported as TV_EACCES after the
 * platform's own number is logged. */

#define NTSEC_WHAT "security info"
#define NTSEC_KEY_FULL "acl.ntfs.full_security_info"
#define NTSEC_KEY_OWNER "acl.ntfs.owner_sid"
#define NTSEC_KEY_GROUP "acl.ntfs.group_sid"
/* What a moved item gets so that its folder's inheritable rights flow in:
 * an auto-inherited list with one inherited entry for the creator owner. */
#define NTSEC_INHERIT_TEXT "D:AI(A;ID;FA;;;S-1-3-0)"

/* The path in the form the platform takes; logs a failure. */
static tv_err_t ntsec_path(const char* path, char* out, size_t size) {
    tv_err_t rc = path ? tv_path_to_system(path, out, size) : TV_EINVAL;
    if (rc != TV_OK) META_DBG("Failed[%d] to widen path '%s'", rc, path ? path : "");
    return rc;
}

/* UTF-8 text into the collection as a wide value. */
static tv_err_t set_wide_utf8(tv_meta_coll* coll, const char* key, const char* text) {
    size_t size = 0;
    tv_err_t rc = tv_utf8_to_wide(text, NULL, &size);
    if (rc != TV_OK && rc != TV_ERANGE) return rc;
    char16_t* wide = malloc(size ? size : sizeof(char16_t));
    if (!wide) return TV_ENOMEM;
    rc = tv_utf8_to_wide(text, wide, &size);
    if (rc == TV_OK) rc = tv_meta_set_wide(coll, key, wide);
    free(wide);
    return rc;
}

/* A wide value (little-endian, ending in its terminator) as a new UTF-8
 * text; null when the value is not such a text. An empty value or a lone
 * terminator gives "". */
static char* wide_value_to_utf8(const tv_meta_value* v) {
    if (v->len == 0) return strdup("");
    /* The value comes from a peer or a file: whole units, terminated, and
     * no terminator before the end. */
    if (v->len % 2 || v->data[v->len - 1] || v->data[v->len - 2]) return NULL;
    const size_t units = v->len / 2;
    char16_t* wide = malloc(units * sizeof(char16_t));
    if (!wide) return NULL;
    for (size_t i = 0; i < units; ++i) wide[i] = (char16_t)(v->data[2 * i] | (v->data[2 * i + 1] << 8));
    char* text = NULL;
    size_t size = 0;
    int inner_nul = 0;
    for (size_t i = 0; i + 1 < units; ++i)
        if (!wide[i]) inner_nul = 1;
    /* A broken surrogate pair fails the size query with TV_EINVAL. */
    if (!inner_nul && tv_wide_to_utf8(wide, NULL, &size) == TV_ERANGE) {
        text = malloc(size);
        if (text && tv_wide_to_utf8(wide, text, &size) != TV_OK) {
            free(text);
            text = NULL;
        }
    }
    free(wide);
    return text;
}

/* Stores one SID of the descriptor: an absent SID is an empty value. */
static tv_err_t capture_sid(tv_meta_coll* coll, const char* key, const char* sid) {
    if (!sid) {
        META_DBG2("Nil %s sid", key);
        const tv_meta_value empty = {0, NULL};
        return tv_meta_set(coll, key, &empty);
    }
    char text[PLAT_NTSEC_SID_MAX];
    const unsigned long w = plat_ntsec_sid_parse(sid, text, sizeof text);
    if (w != PLAT_NTSEC_OK) {
        META_DBG("Failed[w:%lu] to convert %s sid to str", w, key);
        return TV_EACCES;
    }
    return set_wide_utf8(coll, key, text);
}

static tv_err_t ntsec_capture(const char* sys, tv_meta_coll* coll) {
    plat_ntsec_desc* desc = NULL;
    unsigned long w = plat_ntsec_get_named(sys, PLAT_NTSEC_OWNER | PLAT_NTSEC_GROUP | PLAT_NTSEC_DACL, &desc);
    if (w != PLAT_NTSEC_OK) {
        META_DBG("Failed[w:%lu] to get %s", w, NTSEC_WHAT);
        return TV_EACCES;
    }
    char* text = NULL;
    w = plat_ntsec_to_text(desc, PLAT_NTSEC_OWNER | PLAT_NTSEC_GROUP | PLAT_NTSEC_DACL, &text);
    tv_err_t rc = TV_OK;
    if (w != PLAT_NTSEC_OK) {
        META_DBG("Failed[w:%lu] to convert sec desc to str", w);
        rc = TV_EACCES;
    }
    if (rc == TV_OK) rc = set_wide_utf8(coll, NTSEC_KEY_FULL, text);
    if (rc == TV_OK) rc = capture_sid(coll, NTSEC_KEY_OWNER, plat_ntsec_owner(desc));
    if (rc == TV_OK) rc = capture_sid(coll, NTSEC_KEY_GROUP, plat_ntsec_group(desc));
    free(text);
    plat_ntsec_free(desc);
    return rc;
}

tv_err_t tv_meta_ntfs_read(const char* path, void* unused, tv_meta_coll** out) {
    (void)unused;
    if (!out) return TV_EINVAL;
    *out = NULL;
    char sys[TV_PATH_MAX];
    tv_err_t rc = ntsec_path(path, sys, sizeof sys);
    if (rc != TV_OK) return rc;
    tv_meta_coll* coll = tv_meta_new();
    if (!coll) return TV_ENOMEM;
    rc = ntsec_capture(sys, coll);
    if (rc != TV_OK) {
        tv_hash_destroy(coll);
        return rc;
    }
    *out = coll;
    return TV_OK;
}

/* What a caller has just seen of an item with lstat, for ntsec_set. */
enum { SEEN_NOTHING, SEEN_FILE, SEEN_DIR };

/* Sets the parts by name; a refusal for want of access is tried once more
 * through a handle opened on the existing item. Links are not followed. */
static tv_err_t ntsec_set(const char* sys, int seen, unsigned parts, const char* owner, const char* group,
                          const plat_ntsec_desc* dacl) {
    unsigned long w = seen == SEEN_NOTHING
                          ? plat_ntsec_set_named(sys, parts, owner, group, dacl)
                          : plat_ntsec_set_named_seen(sys, seen == SEEN_DIR, parts, owner, group, dacl);
    if (w == PLAT_NTSEC_ACCESS_DENIED) {
        const int fd = open(sys, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            w = plat_ntsec_set_handle(fd, parts, owner, group, dacl);
            close(fd);
        }
    }
    if (w != PLAT_NTSEC_OK) {
        META_DBG("Failed[w:%lu] to set %s", w, NTSEC_WHAT);
        return w == PLAT_NTSEC_NOT_SUPPORTED ? TV_ENOTSUP : TV_EACCES;
    }
    return TV_OK;
}

/* The protection of a list as it is set: 0 no list, 1 protected, 2 open to
 * the parent's inheritable entries (the list is then marked as asking for
 * them). */
static unsigned ntsec_protection(plat_ntsec_desc* dacl) {
    if (!dacl) return 0;
    if (plat_ntsec_control(dacl) & PLAT_NTSEC_DACL_PROTECTED) return 1;
    plat_ntsec_set_control(dacl, PLAT_NTSEC_DACL_AUTO_INHERIT_REQ, PLAT_NTSEC_DACL_AUTO_INHERIT_REQ);
    return 2;
}

static unsigned ntsec_parts(unsigned protection, const char* owner, const char* group) {
    unsigned parts = 0;
    if (owner) parts |= PLAT_NTSEC_OWNER;
    if (group) parts |= PLAT_NTSEC_GROUP;
    if (protection) parts |= PLAT_NTSEC_DACL;
    if (protection == 1) parts |= PLAT_NTSEC_PROTECTED_DACL;
    if (protection == 2) parts |= PLAT_NTSEC_UNPROTECTED_DACL;
    return parts;
}

/* One SID of the collection into out (empty for none): 0 or TV_EACCES. */
static tv_err_t apply_sid(const tv_meta_value* v, const char* what, char* out, size_t size) {
    out[0] = '\0';
    char* text = wide_value_to_utf8(v);
    tv_err_t rc = TV_OK;
    if (text && !text[0]) {
        META_DBG("Nil %s sid str", what);
    } else {
        const unsigned long w = text ? plat_ntsec_sid_parse(text, out, size) : PLAT_NTSEC_INVALID_SID;
        if (w != PLAT_NTSEC_OK) {
            META_DBG("Failed[w:%lu] to convert %s str to sid", w, what);
            out[0] = '\0';
            rc = TV_EACCES;
        }
    }
    free(text);
    return rc;
}

tv_err_t tv_meta_ntfs_apply(const char* path, void* unused, tv_meta_coll* coll) {
    (void)unused;
    if (!coll) return TV_EINVAL;
    char sys[TV_PATH_MAX];
    tv_err_t rc = ntsec_path(path, sys, sizeof sys);
    if (rc != TV_OK) return rc;

    const tv_meta_value *full = NULL, *owner = NULL, *group = NULL;
    const tv_err_t err = tv_meta_get(coll, NTSEC_KEY_FULL, &full);
    tv_err_t eos = tv_meta_get(coll, NTSEC_KEY_OWNER, &owner);
    tv_err_t egs = tv_meta_get(coll, NTSEC_KEY_GROUP, &group);
    if (err && eos && egs) {
        META_DBG("None can be found of the %s components", NTSEC_WHAT);
        return TV_ENOENT;
    }
    META_DBG2("In locating %s in meta coll: err=%d, eos=%d, egs=%d", NTSEC_WHAT, err, eos, egs);

    tv_err_t esd = TV_OK;
    plat_ntsec_desc* desc = NULL;
    const plat_ntsec_desc* dacl = NULL;
    if (!full) {
        META_DBG("Nil sec desc str");
    } else {
        char* text = wide_value_to_utf8(full);
        const unsigned long w = text ? plat_ntsec_from_text(text, &desc) : PLAT_NTSEC_INVALID_SECURITY_DESCR;
        free(text);
        if (w != PLAT_NTSEC_OK) {
            META_DBG("Failed[w:%lu] to convert str to sec desc", w);
            esd = TV_EACCES;
        } else if (!(plat_ntsec_control(desc) & PLAT_NTSEC_DACL_PRESENT)) {
            META_DBG("Dacl not present in sec desc");
        } else {
            dacl = desc;
        }
    }
    char osid[PLAT_NTSEC_SID_MAX] = "", gsid[PLAT_NTSEC_SID_MAX] = "";
    if (owner) eos = apply_sid(owner, "owner", osid, sizeof osid);
    if (group) egs = apply_sid(group, "group", gsid, sizeof gsid);
    META_DBG("In unstringizing %s: esd=%d, err=%d, eos=%d, egs=%d", NTSEC_WHAT, esd, err, eos, egs);

    if (!dacl && !osid[0] && !gsid[0]) {
        /* Nothing to set: the first failure, if any. */
        rc = esd ? esd : owner && eos ? eos : group && egs ? egs : TV_OK;
    } else {
        const unsigned protection = ntsec_protection(dacl ? desc : NULL);
        const char* o = osid[0] ? osid : NULL;
        const char* g = gsid[0] ? gsid : NULL;
        rc = ntsec_set(sys, SEEN_NOTHING, ntsec_parts(protection, o, g), o, g, dacl);
        if (rc == TV_ENOTSUP) rc = TV_EACCES;
    }
    plat_ntsec_free(desc);
    return rc;
}

/* The list every moved item gets, parsed on first use and kept (with its
 * protection) for the life of the process; null when it cannot be made,
 * and then tried again on the next call. */
static pthread_mutex_t inherit_lock = PTHREAD_MUTEX_INITIALIZER;
static plat_ntsec_desc* inherit_desc;
static unsigned inherit_protection;

static const plat_ntsec_desc* inherit_list(unsigned* protection) {
    pthread_mutex_lock(&inherit_lock);
    if (!inherit_desc && plat_ntsec_from_text(NTSEC_INHERIT_TEXT, &inherit_desc) == PLAT_NTSEC_OK)
        inherit_protection = ntsec_protection(inherit_desc);
    const plat_ntsec_desc* list = inherit_desc;
    *protection = inherit_protection;
    pthread_mutex_unlock(&inherit_lock);
    return list;
}

/* The step after a rename: to's access list takes the inheritable entries
 * of its new folder. seen: SEEN_FILE when the caller renamed a regular file
 * it made itself (nothing to look at first), else SEEN_NOTHING. */
static tv_err_t inherit_after_rename(const char* to, int seen) {
    char sys[TV_PATH_MAX];
    tv_err_t rc = ntsec_path(to, sys, sizeof sys);
    if (rc != TV_OK) return rc;
    if (seen == SEEN_NOTHING) {
        /* A symbolic link keeps no rights of its own here, and its target
         * is not what moved. */
        struct stat st;
        seen = lstat(sys, &st) != 0 ? SEEN_NOTHING : S_ISDIR(st.st_mode) ? SEEN_DIR : SEEN_FILE;
        if (seen != SEEN_NOTHING && S_ISLNK(st.st_mode)) return TV_OK;
    }
    unsigned protection = 0;
    const plat_ntsec_desc* inherit = inherit_list(&protection);
    if (!inherit) return TV_EACCES;
    /* The item just seen is not looked at a second time. */
    rc = ntsec_set(sys, seen, ntsec_parts(protection, NULL, NULL), NULL, NULL, inherit);
    /* A file system that keeps no extended attributes keeps no rights
     * either: the move itself is all there is to do. */
    return rc == TV_ENOTSUP ? TV_OK : rc;
}

tv_err_t tv_file_rename_inherit_acl(const char* from, const char* to) {
    const tv_err_t rc = tv_file_rename(from, to);
    return rc != TV_OK ? rc : inherit_after_rename(to, SEEN_NOTHING);
}

tv_err_t tv_file_rename_own_file_inherit_acl(const char* from, const char* to) {
    const tv_err_t rc = tv_file_rename(from, to);
    return rc != TV_OK ? rc : inherit_after_rename(to, SEEN_FILE);
}

/* --- renames that never replace a target --- */
tv_err_t tv_file_rename_noreplace_inherit_acl(const char* from, const char* to) {
    if (!from || !to) return TV_EINVAL;
    tv_err_t rc = tv_file_rename_noreplace(from, to);
    return rc != TV_OK ? rc : inherit_after_rename(to, SEEN_NOTHING);
}
