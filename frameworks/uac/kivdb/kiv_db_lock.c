/* File locks of the file and permission layer: the lock side file beside a
 * file (".<name>.tav-lck"), read locally or through a storage provider, the
 * file record and its ancestors' locked sets kept in step with it, and the
 * decision whether a lock blocks an operation.
 *
 * A local side file is believed only when it is a regular file (not a link),
 * at most KIV_DB_LOCK_FILE_MAX bytes and owned by this process's effective
 * user or by root: anyone else able to write into the folder could otherwise
 * lock files in another user's name. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kiv_db.h"
#include "kiv_db_priv.h"

static const char k_lock_layer[] = "kiv_db_fp";
#define FP_DEPTH_MAX 256u
/* Level masks a lock restriction covers: write (write, delete, rename) and
 * all (read, write, delete, rename). */
#define MASK_WRITE (KIV_DB_LEVEL_WRITE | KIV_DB_LEVEL_DELETE | KIV_DB_LEVEL_RENAME)
#define MASK_ALL (KIV_DB_LEVEL_READ | MASK_WRITE)

static kiv_db_file_reader_fn s_reader;

void kiv_db_fp_set_file_reader(kiv_db_file_reader_fn fn) { s_reader = fn; }

/* ".<name>.tav-lck" beside path. */
static tv_err_t side_path(const char* path, char* out, size_t size) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    if (!*name) return TV_EINVAL;
    int dir_len = slash ? (int)(slash - path) + 1 : 0;
    return kiv_db_key(out, size, "%.*s.%s.tav-lck", dir_len, path, name);
}

/* Reads the local side file; TV_ENOENT when there is none. */
static tv_err_t read_local(const char* side, char* buf, size_t* len) {
    int fd = open(side, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return TV_ENOENT;
        if (errno == ELOOP) {
            kiv_db_log(TV_DB_LOG_ERR, k_lock_layer, "lock file '%s' is a link; ignored", side);
            return TV_EINVAL;
        }
        return TV_EACCES;
    }
    struct stat st;
    tv_err_t rc = TV_OK;
    if (fstat(fd, &st) != 0)
        rc = TV_EIO;
    else if (!S_ISREG(st.st_mode) || st.st_size > KIV_DB_LOCK_FILE_MAX || (st.st_uid != geteuid() && st.st_uid != 0)) {
        kiv_db_log(TV_DB_LOG_ERR, k_lock_layer, "lock file '%s' is not a regular file of this user; ignored", side);
        rc = TV_EINVAL;
    }
    size_t have = 0;
    while (!rc && have < KIV_DB_LOCK_FILE_MAX) {
        ssize_t n = read(fd, buf + have, KIV_DB_LOCK_FILE_MAX - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) rc = TV_EIO;
        if (n <= 0) break;
        have += (size_t)n;
    }
    close(fd);
    *len = have;
    return rc;
}

static int type_of(char c) {
    if (c == 'n') return KIV_DB_USER_NODE;
    if (c == 'b') return KIV_DB_USER_BEARER;
    kiv_db_log(TV_DB_LOG_ERR, k_lock_layer, "Invalid user_type('%c').", c);
    return 0;
}

static char char_of(int type) { return type == KIV_DB_USER_NODE ? 'n' : 'b'; }

static tv_err_t parent_of(tv_db_ctx* h, const char* tenant, const char* file, char** parent) {
    *parent = NULL;
    char key[KIV_DB_KEY_SIZE];
    tv_err_t rc = kiv_db_key(key, sizeof key, "%s:ffs:%s", tenant, file);
    return rc ? rc : tv_db_hget_str(h, key, "parent_nid", parent);
}

tv_err_t kiv_db_fp_lock_mark(tv_db_ctx* h, const char* tenant, const char* file, const char* member, int add) {
    if (!h || !tenant || !file || !member) return TV_EINVAL;
    double score = (double)kiv_db_parse_i64(member);
    char* cur = strdup(file);
    kiv_db_string_list visited = {0};
    tv_err_t rc = cur ? TV_OK : TV_ENOMEM;
    while (!rc) {
        if (visited.count >= FP_DEPTH_MAX) {
            rc = TV_EINVAL;
            break;
        }
        for (uint32_t i = 0; i < visited.count && !rc; i++)
            if (strcmp(visited.items[i], cur) == 0) rc = TV_EINVAL; /* a parent cycle */
        if (!rc) rc = kiv_db_string_list_add(&visited, cur);
        char set[KIV_DB_KEY_SIZE];
        if (!rc) rc = kiv_db_key(set, sizeof set, "%s:file:locked:{zset}:%s", tenant, cur);
        if (!rc) rc = add ? tv_db_zadd(h, set, score, member) : tv_db_zrem(h, set, member);
        char* parent = NULL;
        if (!rc) rc = parent_of(h, tenant, cur, &parent);
        if (!rc && !parent) rc = TV_EINVAL;
        if (rc || strcmp(parent, "(NULL)") == 0) {
            free(parent);
            break;
        }
        free(cur);
        cur = parent;
    }
    free(cur);
    kiv_db_string_list_clear(&visited);
    return rc;
}

/* Brings the file record in line with the lock just read (owner null: no
 * lock file). */
static tv_err_t sync_record(tv_db_ctx* h, const char* tenant, const char* file, int type, const char* owner,
                            int have_lock) {
    char key[KIV_DB_KEY_SIZE];
    tv_err_t rc = kiv_db_key(key, sizeof key, "%s:ffs:%s", tenant, file);
    char* parent = NULL;
    if (!rc) rc = parent_of(h, tenant, file, &parent);
    if (rc) return rc;
    int has_parent = parent && strcmp(parent, "(NULL)") != 0;
    if (have_lock && owner && *owner) {
        size_t n = strlen(owner) + 3;
        char* value = (char*)malloc(n);
        if (!value)
            rc = TV_ENOMEM;
        else {
            snprintf(value, n, "%c:%s", char_of(type), owner);
            rc = tv_db_hset(h, key, "lock_created_by", value);
            free(value);
        }
    } else if (have_lock) {
        rc = tv_db_command(h, "HSETNX %s %s %s", key, "lock_created_by", "");
    } else {
        rc = tv_db_hdel(h, key, "lock_created_by");
    }
    if (!rc && has_parent) rc = kiv_db_fp_lock_mark(h, tenant, parent, file, have_lock);
    free(parent);
    return rc;
}

tv_err_t kiv_db_fp_lock_read(tv_db_ctx* h, const char* tenant, void* provider, const char* file, const char* path,
                             int* owner_type, char** owner, int64_t* lock_time, char** comment) {
    if (!path || !*path) return TV_EINVAL;
    if (owner) *owner = NULL;
    if (comment) *comment = NULL;
    char side[KIV_DB_PATH_MAX + 16];
    tv_err_t rc = side_path(path, side, sizeof side);
    if (rc) return rc;
    char buf[KIV_DB_LOCK_FILE_MAX + 1];
    size_t len = 0;
    if (provider && s_reader) {
        /* one byte more than a side file may hold tells a larger one */
        uint64_t size = sizeof buf;
        rc = s_reader(provider, side, &size, buf, 0);
        if (rc == TV_ESRCH) rc = TV_ENOENT;
        if (!rc && size > KIV_DB_LOCK_FILE_MAX) {
            kiv_db_log(TV_DB_LOG_ERR, k_lock_layer, "lock file '%s' is larger than %d bytes; ignored", side,
                       KIV_DB_LOCK_FILE_MAX);
            rc = TV_EINVAL;
        }
        len = rc ? 0 : (size_t)size;
    } else {
        rc = read_local(side, buf, &len);
    }
    int sync = h && tenant && file;
    if (rc == TV_ENOENT) return sync ? sync_record(h, tenant, file, 0, NULL, 0) : TV_OK;
    if (rc) return rc;
    buf[len] = '\0';
    /* optional "c:" user type, the owner, a line feed, the time, a line feed,
     * the comment */
    const char* p = buf;
    int type = KIV_DB_USER_BEARER;
    if (len >= 2 && buf[1] == ':') {
        type = type_of(buf[0]);
        p += 2;
    }
    const char* lf1 = strchr(p, '\n');
    const char* lf2 = lf1 ? strchr(lf1 + 1, '\n') : NULL;
    if (!lf2) {
        kiv_db_log(TV_DB_LOG_ERR, k_lock_layer, "lock file '%s' is incomplete", side);
        return TV_EINVAL;
    }
    char* who = strndup(p, (size_t)(lf1 - p));
    char* time_text = strndup(lf1 + 1, (size_t)(lf2 - lf1 - 1));
    const char* note = lf2 + 1;
    size_t note_len = strcspn(note, "\r\n");
    char* what = note_len && strncmp(note, "(NULL)", note_len) != 0 ? strndup(note, note_len) : NULL;
    if (!who || !time_text || (note_len && strncmp(note, "(NULL)", note_len) != 0 && !what)) {
        free(who);
        free(time_text);
        free(what);
        return TV_ENOMEM;
    }
    rc = sync ? sync_record(h, tenant, file, type, who, 1) : TV_OK;
    if (!rc) {
        if (owner_type) *owner_type = type;
        if (lock_time) *lock_time = kiv_db_parse_i64(time_text);
        if (owner) {
            *owner = who;
            who = NULL;
        }
        if (comment) {
            *comment = what;
            what = NULL;
        }
    }
    free(who);
    free(time_text);
    free(what);
    return rc;
}

tv_err_t kiv_db_fp_lock_check(tv_db_ctx* h, const char* tenant, void* provider, const char* file, const char* path,
                              int user_type, const char* user, int required, int restriction, int* owner_type,
                              char** owner) {
    int needs = required & MASK_ALL;
    int restricted = needs && (restriction == KIV_DB_LOCK_ALL || (required & MASK_WRITE));
    if (owner) *owner = NULL;
    if (!restricted && !owner_type && !owner) return TV_OK;
    int type = 0;
    char* who = NULL;
    tv_err_t rc = kiv_db_fp_lock_read(h, tenant, provider, file, path, &type, &who, NULL, NULL);
    if (rc) return rc;
    int held = who && *who;
    if (restricted) {
        if (held) {
            if (type != user_type || !user || strcmp(who, user) != 0) rc = TV_ELOCKED;
        } else {
            int mask = restriction == KIV_DB_LOCK_ALL ? MASK_ALL : restriction == KIV_DB_LOCK_WRITE ? MASK_WRITE : 0;
            if (required & mask) rc = TV_ELOCKINVAL;
        }
    }
    if (held) {
        if (owner_type) *owner_type = type;
        if (owner) {
            *owner = who;
            who = NULL;
        }
    }
    free(who);
    return rc;
}
