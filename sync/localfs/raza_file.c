/* The local file-system provider "file": configuration, path resolution
 * below its docroot, directories and items, copy and rename, and reading and
 * writing files in chunks with resume, direct and synchronous I/O and the
 * partial-file suffix.
 *
 * Thread rule: no lock. The provider data is written during initialisation
 * only; each open handle belongs to one caller at a time. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "raza.h"
#include "raza_file_priv.h"
#include "raza_priv.h"
#include "tvplatform/tv_dir.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_sysinfo.h"
#include "tvplatform/tv_url.h"

/* Marks a file position that is not known. Offsets are non-negative signed 64-bit values, so none
   equals it and the next buffered write has to seek. */
#define POS_UNKNOWN UINT64_MAX

/* Alignment in bytes of the memory given to direct writes. */
enum { MEM_ALIGN = 4096 };

/* ---- status ---- */

void raza_stat_from_sys(tv_stat* st, const void* sys_v) {
    const struct stat* sys = sys_v;
    memset(st, 0, sizeof *st);
    TV_IGNORE_RESULT(tv_file_setstat(st, sys), "fails only for a null argument, never passed here");
    /* Set after tv_file_setstat so that it overrides the type found there. A link is seen here
       when the status came from lstat or a no-follow fstatat. */
    if (S_ISLNK(sys->st_mode)) st->type = RAZA_TYPE_LINK;
}

/* Without RAZA_STAT_FOLLOW a link is described itself and a dangling one still succeeds; with the
   flag the dangling link is an error. */
tv_err_t raza_sys_stat(const char* path, tv_stat* st, int flags) {
    struct stat s;
    int r = (flags & RAZA_STAT_FOLLOW) ? stat(path, &s) : lstat(path, &s);
    if (r != 0) return tv_err_last();
    raza_stat_from_sys(st, &s);
    return TV_OK;
}

/* ---- configuration ---- */

static int default_mode(void) {
    /* umask can be read only by replacing it, so it is set to 0 and put back at once. A umask of
       022 gives the mode 0755. */
    mode_t m = umask(0);
    umask(m);
    return (int)(~m & 0777);
}

/* text need not be terminated; len counts its characters without the terminator. docroot_len is
   not updated here, so callers must compute it afterwards, as parse_config and
   raza_file_provider_init do. */
static tv_err_t set_docroot(raza_file_data* pd, const char* text, size_t len) {
    if (len > TV_PATH_MAX) return TV_EINVAL;
    memcpy(pd->docroot, text, len);
    pd->docroot[len] = '\0';
    tv_path_backslash_to_slash(pd->docroot, len);
    pd->docroot_set = 1;
    return TV_OK;
}

/* The comparison is exact and case-sensitive: "YES" and "1" count as no, and so does null. */
static int yes_text(const char* v) { return v && (strcmp(v, "yes") == 0 || strcmp(v, "true") == 0); }

/* Pairs "key=value" separated by "&" or ";". A docroot longer than a path
 * buffer is refused rather than cut. */
static tv_err_t parse_config(raza_ctx* ctx, raza_file_data* pd, const char* text, size_t len) {
    pd->exit_on_error = 0;
    pd->dir_mode = pd->file_mode = default_mode();
    int docroot_given = 0;
    tv_err_t rc = TV_OK;
    /* strtok_r writes into its text, so it works on a private copy. A null text has no pairs and
       leaves the defaults in place. */
    char* copy = text ? strndup(text, len) : NULL;
    if (text && !copy) return TV_ENOMEM;
    char* save = NULL;
    /* strtok_r skips empty pieces, so "a=1&&b=2" holds two pairs and a trailing separator does no
       harm. */
    for (char* pair = copy ? strtok_r(copy, "&;", &save) : NULL; pair; pair = strtok_r(NULL, "&;", &save)) {
        char* eq = strchr(pair, '=');
        if (!eq) {
            RAZA_LOG(ctx, 0, "Malformed config string");
            rc = TV_EINVAL;
            break;
        }
        *eq = '\0';
        char* key = pair;
        char* value = eq + 1;
        /* Unescaping comes after the text was split, so an escaped separator can be part of a
           value: "docroot=/a%26b" gives "/a&b". */
        TV_IGNORE_RESULT(tv_url_unescape(key), "fails only for a null text, never passed here");
        TV_IGNORE_RESULT(tv_url_unescape(value), "fails only for a null text, never passed here");
        if (strcmp(key, "docroot") == 0) {
            /* An empty docroot value counts as not given. */
            if (*value) {
                rc = set_docroot(pd, value, strlen(value));
                if (rc) {
                    RAZA_LOG(ctx, 0, "docroot too long in config: %zu characters", strlen(value));
                    break;
                }
                docroot_given = 1;
            }
        } else if (strcmp(key, "exit_on_error") == 0) {
            pd->exit_on_error = yes_text(value);
        } else if (strcmp(key, "dir_creation_mode") == 0) {
            /* The number is decimal: mode 0755 is written 493. Text without leading digits gives
               0. */
            pd->dir_mode = atoi(value);
        } else if (strcmp(key, "file_creation_mode") == 0) {
            pd->file_mode = atoi(value);
        } else if (strcmp(key, "user") == 0 || strcmp(key, "group") == 0) {
            /* owners are not changed on this platform */
        } else if (strcmp(key, "fail_on_attr_error") == 0) {
            pd->fail_on_attr_error = yes_text(value);
        } else {
            RAZA_LOG(ctx, 1, "Warning: Unsupported key in config: %s", key);
        }
    }
    free(copy);
    if (rc) return rc;
    /* Without a docroot key one set by an earlier run is cleared, which lets take_record_docroot
       fall back to the path of its URL. */
    if (!docroot_given) {
        pd->docroot[0] = '\0';
        pd->docroot_set = 0;
    }
    pd->docroot_len = (int)strlen(pd->docroot);
    return TV_OK;
}

/* The docroot of the initialisation record: a "file://" URL (its query is a
 * further configuration text) or a plain path. */
static tv_err_t take_record_docroot(raza_ctx* ctx, raza_file_data* pd, const char* docroot) {
    /* A plain path replaces whatever docroot the configuration text gave. */
    if (strncmp(docroot, "file://", 7) != 0) return set_docroot(pd, docroot, strlen(docroot));
    tv_url url;
    tv_url_init(&url);
    tv_err_t rc = tv_url_parse(&url, docroot);
    char* path = NULL;
    if (!rc) rc = tv_url_normalize(&url, TV_URL_ALL);
    if (!rc && tv_url_has_path(&url) && !(path = tv_url_get_path(&url))) rc = TV_ENOMEM;
    if (!rc && path) TV_IGNORE_RESULT(tv_url_unescape(path), "fails only for a null text, never passed here");
    /* Stays empty when the URL has no path. */
    char root[RAZA_PATH_SIZE + 1] = "";
    /* The extra 1 leaves room for the leading slash that the next step may add. */
    if (!rc && path && strlen(path) + 1 > TV_PATH_MAX) rc = TV_EINVAL;
    if (!rc && path) snprintf(root, sizeof root, "%s%s", path[0] == '/' ? "" : "/", path);
    if (!rc && tv_url_has_query(&url)) {
        char* query = tv_url_get_query(&url);
        if (!query) rc = TV_ENOMEM;
        if (!rc) rc = parse_config(ctx, pd, query, strlen(query));
        free(query);
    }
    /* A docroot key in the query wins over the path of the URL. Without a query, a docroot from
       the configuration text wins in the same way, because docroot_set is then still 1. */
    if (!rc && !pd->docroot_set) rc = set_docroot(pd, root, strlen(root));
    pd->docroot_set = 1;
    free(path);
    tv_url_clear(&url);
    return rc;
}

/* ---- paths ---- */

#define PD(ctx) ((raza_file_data*)(ctx)->pdata)

/* Resolves a path below the provider's docroot into buf. */
static tv_err_t resolve(raza_ctx* ctx, const char* path, char* buf) {
    /* buf must have room for RAZA_PATH_SIZE bytes. The result can be empty, and file_dir_open and
       disk_free_below replace it with a directory of their own. */
    return raza_path_join(PD(ctx)->docroot, path, buf, RAZA_PATH_SIZE);
}

/* Owners are not offered on this platform: no owner is ever configured, so
 * there is nothing to set. */
static tv_err_t set_owner(raza_ctx* ctx, const char* path) {
    (void)ctx;
    (void)path;
    return TV_OK;
}

/* ---- directories ---- */

typedef struct dir_level {
    DIR* dir;
    size_t rel_len; /* length of the relative prefix of this level's entries */
} dir_level;

/* State of one listing. levels is a stack of open directories, the deepest last; a plain listing
   has one level, a recursive one gets a level for each directory it is inside. name holds the last
   entry's path relative to the listed directory and is built in place. */
typedef struct file_dir {
    raza_ctx* ctx;
    int recursive;
    char full[RAZA_PATH_SIZE]; /* the listed directory */
    char rel[RAZA_PATH_SIZE + 1];
    size_t rel_len;
    tv_stat st; /* the last entry's status (recursive listings) */
    char name[RAZA_PATH_SIZE + 1];
    dir_level* levels;
    size_t depth;
    size_t cap;
} file_dir;

/* Opens name relative to parent_fd and puts it on the stack. depth grows as the last step, so a
   failure leaves the stack as it was. levels may move in realloc, so pointers into it are stale
   after this call. */
static tv_err_t push_level(file_dir* d, int parent_fd, const char* name, size_t rel_len) {
    if (d->depth == d->cap) {
        size_t cap = d->cap ? d->cap * 2 : 8;
        dir_level* grown = realloc(d->levels, cap * sizeof *grown);
        if (!grown) return TV_ENOMEM;
        d->levels = grown;
        d->cap = cap;
    }
    int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return tv_err_last();
    DIR* dir = fdopendir(fd);
    if (!dir) {
        /* The error is read before close, which may change errno. After a successful fdopendir the
           descriptor belongs to dir and closedir closes it. */
        tv_err_t rc = tv_err_last();
        close(fd);
        return rc;
    }
    d->levels[d->depth].dir = dir;
    d->levels[d->depth].rel_len = rel_len;
    d->depth++;
    return TV_OK;
}

/* Needs a depth above 0. The level is gone even when closedir reports an error, so loops over the
   stack come to an end. */
static tv_err_t pop_level(file_dir* d) {
    d->depth--;
    return closedir(d->levels[d->depth].dir) == 0 ? TV_OK : tv_err_last();
}

/* The listing is recursive when flags equals RAZA_DIR_RECURSIVE exactly. The handle is released
   with file_dir_close. */
static tv_err_t file_dir_open(raza_ctx* ctx, const char* path, void** out, int flags) {
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = resolve(ctx, path, full);
    if (rc) return rc;
    file_dir* d = calloc(1, sizeof *d);
    if (!d) return TV_ENOMEM;
    d->ctx = ctx;
    d->recursive = flags == RAZA_DIR_RECURSIVE;
    memcpy(d->full, full, sizeof full);
    snprintf(d->rel, sizeof d->rel, "%s/", path ? path : "");
    /* An empty resolved path lists the current directory. */
    rc = push_level(d, AT_FDCWD, full[0] ? full : ".", 0);
    if (rc) {
        /* push_level may have allocated the stack before it failed to open the directory. */
        free(d->levels);
        free(d);
        return rc;
    }
    *out = d;
    return TV_OK;
}

/* Returns the next entry, a directory before its contents. The name points into the handle and is
   overwritten by the next call. Once the stack is empty, further calls keep returning TV_EDIREND. */
static tv_err_t file_dir_next(raza_ctx* ctx, void* handle, const char** name) {
    (void)ctx;
    file_dir* d = handle;
    for (;;) {
        if (!d->depth) return TV_EDIREND;
        dir_level* lv = &d->levels[d->depth - 1];
        errno = 0;
        struct dirent* e = readdir(lv->dir);
        if (!e) {
            /* The readdir error is taken before closedir can change errno, and it takes precedence
               over an error from closing. Without either, the listing goes on in the level above. */
            tv_err_t rc = errno ? tv_err_last() : TV_OK;
            tv_err_t crc = pop_level(d);
            if (rc) return rc;
            if (crc) return crc;
            continue;
        }
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        size_t nlen = strlen(e->d_name);
        if (lv->rel_len + nlen > TV_PATH_MAX) return TV_EBUFFER;
        /* Puts back the slash that ends this level's prefix. After directory "a" was returned,
           name is "a" with its terminator at index 1; its level has rel_len 2, so index 1 becomes
           the slash, "b" is copied to index 2 and the result is "a/b". */
        if (lv->rel_len) d->name[lv->rel_len - 1] = '/';
        memcpy(d->name + lv->rel_len, e->d_name, nlen + 1);
        *name = d->name;
        if (!d->recursive) return TV_OK;
        struct stat s;
        int fd = dirfd(lv->dir);
        /* The status is taken now, while the entry's own level is on top; file_dir_stat hands it
           out later. Links are not followed, so the walk does not descend into a linked directory. */
        if (fstatat(fd, e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) return tv_err_last();
        raza_stat_from_sys(&d->st, &s);
        if (S_ISDIR(s.st_mode)) {
            size_t rel = lv->rel_len + nlen + 1;
            if (rel > TV_PATH_MAX) return TV_EBUFFER;
            /* the directory's entries follow it, from "name/" on */
            tv_err_t rc = push_level(d, fd, e->d_name, rel);
            /* A directory that cannot be opened makes this call fail, but the stack is unchanged
               and the next call goes on with the entry after it. */
            if (rc) return rc;
        }
        return TV_OK;
    }
}

static tv_err_t file_dir_close(raza_ctx* ctx, void* handle) {
    (void)ctx;
    file_dir* d = handle;
    if (!d) return TV_EINVAL;
    /* All levels are closed even when one of them fails, and the first error is the one returned. */
    tv_err_t first = TV_OK;
    while (d->depth) {
        tv_err_t rc = pop_level(d);
        if (!first) first = rc;
    }
    free(d->levels);
    free(d);
    return first;
}

static tv_err_t file_dir_stat(raza_ctx* ctx, void* handle, tv_stat* st, int flags, char* target, size_t target_size,
                              int target_flags, tv_stat* target_st) {
    (void)target_size;
    (void)target_flags;
    file_dir* d = handle;
    /* An empty name means that file_dir_next has not returned an entry yet. */
    if (!d || !st || !d->name[0]) return TV_EINVAL;
    /* A recursive listing may already have moved into the entry's own directory, so the saved
       status is used and flags has no effect. */
    if (d->recursive) {
        *st = d->st;
    } else {
        /* In a plain listing the directory is closed once its end was reached, and the last entry
           can no longer be asked about. */
        if (!d->depth) return TV_EINVAL;
        struct stat s;
        int fd = dirfd(d->levels[d->depth - 1].dir);
        if (fstatat(fd, d->name, &s, (flags & RAZA_STAT_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return tv_err_last();
        raza_stat_from_sys(st, &s);
    }
    /* A request for a link's target does not fail the call: st is valid, target is left unwritten
       and target_st is zeroed. */
    if (target && st->type == RAZA_TYPE_LINK) {
        RAZA_LOG(ctx, 0, "Failed to retrieve symlink target info %s %d", d->name, TV_EINVAL);
        if (target_st) memset(target_st, 0, sizeof *target_st);
    }
    return TV_OK;
}

static tv_err_t file_stat(raza_ctx* ctx, const char* path, tv_stat* st, int flags, char* target, size_t target_size,
                          int target_flags, tv_stat* target_st, int option) {
    (void)target_size;
    (void)target_flags;
    (void)option;
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = resolve(ctx, path, full);
    if (rc) return rc;
    /* Without RAZA_STAT_FOLLOW a link is reported as such, and a wanted target is then answered
       with a zeroed target_st and TV_OK. */
    rc = raza_sys_stat(full, st, flags);
    if (rc) return rc;
    if (target && st->type == RAZA_TYPE_LINK) {
        /* reading a link's target is not offered */
        RAZA_LOG(ctx, 0, "Failed to retrieve symlink target info %s %d", full, TV_EINVAL);
        if (target_st) memset(target_st, 0, sizeof *target_st);
    }
    return TV_OK;
}

typedef struct mkdir_arg {
    raza_ctx* ctx;
    int mode;
} mkdir_arg;

/* Called for each directory on the way by tv_dir_create_recursive, and directly after a single
   mkdir. Directories that already existed keep their mode. */
static tv_err_t on_dir_made(const char* path, int created, void* arg) {
    mkdir_arg* a = arg;
    if (!created) return TV_OK;
    /* mkdir reduces the mode by the umask, so 0777 under umask 022 would become 0755; chmod sets
       the mode that was asked for. */
    if (chmod(path, (mode_t)a->mode) != 0) return tv_err_last();
    /* The owner step is left out for the docroot and the directories above it, whose paths are no
       longer than docroot_len. */
    if (strlen(path) > (size_t)PD(a->ctx)->docroot_len) return set_owner(a->ctx, path);
    return TV_OK;
}

static tv_err_t file_dir_create(raza_ctx* ctx, const char* path, const int* mode, int flags) {
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = resolve(ctx, path, full);
    if (rc) return rc;
    /* A null mode selects the configured dir_mode; a pointer is used so that 0 remains a value
       that can be asked for. */
    mkdir_arg a = {ctx, mode ? *mode : PD(ctx)->dir_mode};
    if (flags & RAZA_RECURSIVE) return tv_dir_create_recursive(full, a.mode, 1, on_dir_made, &a);
    /* Without RAZA_RECURSIVE an existing directory or a missing parent is an error from mkdir. */
    if (mkdir(full, (mode_t)a.mode) != 0) return tv_err_last();
    return on_dir_made(full, 1, &a);
}

static tv_err_t remove_tree(const char* path) {
    struct stat s;
    if (lstat(path, &s) != 0) return tv_err_last();
    /* Looks at the item once more without following it, so a link is unlinked and tv_dir_remove is
       given real directories. */
    if (!S_ISDIR(s.st_mode)) return unlink(path) == 0 ? TV_OK : tv_err_last();
    return tv_dir_remove(path, 1);
}

static tv_err_t file_item_delete(raza_ctx* ctx, const char* path, int flags) {
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = resolve(ctx, path, full);
    if (rc) return rc;
    /* The item itself: a symbolic link is removed, never followed, so a
     * recursive delete cannot reach what it points to. */
    struct stat s;
    if (lstat(full, &s) != 0) return tv_err_last();
    if (!S_ISDIR(s.st_mode)) return unlink(full) == 0 ? TV_OK : tv_err_last();
    if (flags & RAZA_RECURSIVE) return remove_tree(full);
    /* rmdir refuses a directory that still has entries, so without RAZA_RECURSIVE no contents are
       lost. */
    return rmdir(full) == 0 ? TV_OK : tv_err_last();
}

/* write may take less than it was given, so the loop goes on with the rest, and an interrupted
   call is repeated. After an error part of the data may already be in the file. */
static tv_err_t write_all(int fd, const void* data, size_t len) {
    const unsigned char* p = data;
    while (len) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tv_err_last();
        p += n;
        len -= (size_t)n;
    }
    return TV_OK;
}

/* Writes a whole file in one call and replaces an earlier one of that name. TV_OK means that the
   data went through fsync and that close succeeded as well. */
static tv_err_t file_create(raza_ctx* ctx, const char* path, const int* mode, const void* data, size_t len) {
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = resolve(ctx, path, full);
    if (rc) return rc;
    int fd = open(full, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, (mode_t)(mode ? *mode : PD(ctx)->file_mode));
    if (fd < 0) return tv_err_last();
    rc = set_owner(ctx, full);
    if (!rc && len) rc = write_all(fd, data, len);
    if (!rc && fsync(fd) != 0) rc = tv_err_last();
    if (close(fd) != 0 && !rc) rc = tv_err_last();
    /* No half-written file stays behind. O_TRUNC had already emptied an earlier file of that name,
       so there is nothing of it to keep. */
    if (rc) unlink(full);
    return rc;
}

/* size is the room in buf on entry and the number of bytes read on success. A 10-byte file read at
   offset 6 with a size of 8 gives 4. An offset at or past the end gives 0 and TV_OK; after an
   error size keeps its value. */
static tv_err_t contents_below(const char* docroot, const char* path, uint64_t* size, void* buf, int64_t offset) {
    if (offset < 0) return TV_ERANGE;
    if (!size) return TV_EINVAL;
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = raza_path_join(docroot, path, full, sizeof full);
    if (rc) return rc;
    int fd = open(full, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tv_err_last();
    struct stat s;
    if (fstat(fd, &s) != 0) {
        rc = tv_err_last();
    } else if (S_ISDIR(s.st_mode)) {
        /* Linux lets a directory be opened for reading, so it has to be refused here. */
        rc = TV_ENOTREADY;
    } else if (*size == 0 || (uint64_t)offset >= (uint64_t)s.st_size) {
        *size = 0;
    } else {
        uint64_t got = 0;
        while (got < *size) {
            ssize_t n = pread(fd, (char*)buf + got, (size_t)(*size - got), (off_t)(offset + (int64_t)got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                rc = tv_err_last();
                break;
            }
            /* The file ended before size was reached, for example because it shrank after fstat;
               the bytes read so far are still returned. */
            if (n == 0) break;
            got += (uint64_t)n;
        }
        if (!rc) *size = got;
    }
    close(fd);
    return rc;
}

static tv_err_t file_contents(raza_ctx* ctx, const char* path, uint64_t* size, void* buf, int64_t offset) {
    return contents_below(PD(ctx)->docroot, path, size, buf, offset);
}

/* Takes the file's length as the point up to which its data is present. With a null out the call
   merely checks that the item exists. */
static tv_err_t file_low_contig(raza_ctx* ctx, const char* path, uint64_t* out) {
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = resolve(ctx, path, full);
    if (rc) return rc;
    RAZA_LOG(ctx, 2, "get_low_contiguous_byte fullpath:%s", full);
    struct stat s;
    if (lstat(full, &s) != 0) return tv_err_last();
    if (out) *out = (uint64_t)s.st_size;
    return TV_OK;
}

static tv_err_t disk_free_below(const char* docroot, const char* path, uint64_t* bpc, uint64_t* freec,
                                uint64_t* total) {
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = raza_path_join(docroot, path, full, sizeof full);
    if (rc) return rc;
    return tv_disk_free(full[0] ? full : "/", bpc, freec, total);
}

static tv_err_t file_disk_free(raza_ctx* ctx, const char* path, uint64_t* bpc, uint64_t* freec, uint64_t* total) {
    return disk_free_below(PD(ctx)->docroot, path, bpc, freec, total);
}

/* ---- copy and rename ---- */

/* 1 when dst is src or lies below it. */
static int is_within(const char* src, const char* dst) {
    /* The comparison is by text and stops at a path boundary: "/a/bc" does not count as below
       "/a/b", while "/a/b/c" does. Links and "..", if present, are not resolved. */
    size_t n = strlen(src);
    return strncmp(src, dst, n) == 0 && (dst[n] == '\0' || dst[n] == '/');
}

/* With follow the target of a link is described, otherwise the link itself. Only when lstat finds
   nothing is stat tried as well; as_file then tells the caller to copy the item as a file, even if
   it looks like a directory. */
static tv_err_t stat_for_copy(const char* path, struct stat* s, int follow, int* as_file) {
    if (as_file) *as_file = 0;
    if (follow) return stat(path, s) == 0 ? TV_OK : tv_err_last();
    if (lstat(path, s) == 0) return TV_OK;
    tv_err_t rc = tv_err_last();
    if (rc != TV_ENOENT) return rc;
    if (stat(path, s) != 0) return tv_err_last();
    if (as_file) *as_file = 1;
    return TV_OK;
}

static tv_err_t copy_one_file(raza_ctx* ctx, const char* src, const char* dst, mode_t mode) {
    tv_err_t rc = tv_file_copy(src, dst);
    /* The mask strips the file type from st_mode and keeps the permission, set-id and sticky bits. */
    if (!rc && chmod(dst, mode & 07777) != 0) rc = tv_err_last();
    if (!rc) rc = set_owner(ctx, dst);
    return rc;
}

/* mode applies to parent directories created on the way; the file gets the mode of its source. */
static tv_err_t copy_file(raza_ctx* ctx, const char* src, const char* dst_in, const int* mode) {
    char dst[RAZA_PATH_SIZE];
    snprintf(dst, sizeof dst, "%s", dst_in);
    if (strcmp(src, dst) == 0) {
        RAZA_LOG(ctx, 2, "'%s' and '%s' are the same file", src, dst);
        return TV_EINVAL;
    }
    struct stat ss, ds;
    if (stat(src, &ss) != 0) return tv_err_last();
    /* A destination that cannot be examined counts as missing, and its parents are created first. */
    if (stat(dst, &ds) != 0) {
        char parent[RAZA_PATH_SIZE];
        if (tv_path_parent(dst, parent, sizeof parent) < 0) return TV_EBADPATHNAME;
        mkdir_arg a = {ctx, mode ? *mode : PD(ctx)->dir_mode};
        tv_err_t rc = tv_dir_create_recursive(parent, a.mode, 1, on_dir_made, &a);
        if (rc) return rc;
    } else if (S_ISDIR(ds.st_mode)) {
        const char* base = NULL;
        if (tv_path_basename(src, &base) != TV_OK) return TV_EINVAL;
        /* Copying "/r/f" to the existing directory "/r/d" writes "/r/d/f". dst_in is the input
           because dst is the output buffer. */
        if (tv_path_concat(dst_in, base, dst, sizeof dst) != TV_OK) return TV_EBADPATHNAME;
        /* Copying "/r/f" to "/r" arrives back at "/r/f", which the first comparison could not see. */
        if (strcmp(src, dst) == 0) return TV_EINVAL;
    }
    return copy_one_file(ctx, src, dst, ss.st_mode);
}

/* Copies the entries of src into dst, which must already exist, and calls itself for
   subdirectories. It stops at the first error and leaves what was copied until then. */
static tv_err_t rec_copy(raza_ctx* ctx, const char* src, const char* dst, int follow) {
    RAZA_LOG(ctx, 2, "[%s] src [%s], dst [%s]", "_rec_copy", src, dst);
    tv_dir dir;
    TV_IGNORE_RESULT(tv_dir_init(&dir), "fails only for a null argument, never passed here");
    tv_err_t rc = tv_dir_open(src, &dir);
    if (rc) return rc;
    tv_dir_entry e;
    while ((rc = tv_dir_read(&dir, &e)) == TV_OK) {
        if (strcmp(e.name, ".") == 0 || strcmp(e.name, "..") == 0) continue;
        char s[RAZA_PATH_SIZE], d[RAZA_PATH_SIZE];
        if (tv_path_concat(src, e.name, s, sizeof s) || tv_path_concat(dst, e.name, d, sizeof d)) {
            rc = TV_EBADPATHNAME;
            break;
        }
        struct stat st;
        int as_file = 0;
        rc = stat_for_copy(s, &st, follow, &as_file);
        if (rc) break;
        if (S_ISDIR(st.st_mode) && !as_file) {
            /* An existing directory is accepted, so the copy merges into a tree that is already
               there. */
            if (mkdir(d, st.st_mode & 07777) != 0 && errno != EEXIST) {
                rc = tv_err_last();
                break;
            }
            rc = rec_copy(ctx, s, d, follow);
        } else if (S_ISLNK(st.st_mode)) {
            /* links are not created on this platform */
            rc = tv_file_symlink(s, d);
            if (!rc) rc = TV_EINVAL;
        } else {
            rc = copy_one_file(ctx, s, d, st.st_mode);
        }
        if (rc) break;
    }
    TV_IGNORE_RESULT(tv_dir_close(&dir), "closing after use or on a failure path: nothing to recover");
    /* tv_dir_read ends the loop with TV_EDIREND, which is the normal end of a directory. */
    return rc == TV_EDIREND ? TV_OK : rc;
}

/* Files go to copy_file and directories to rec_copy. mode reaches the file case only; a
   directory's parents are not created, so they must exist. */
static tv_err_t file_item_copy(raza_ctx* ctx, const char* src_in, const char* dst_in, int follow, const int* mode) {
    char src[RAZA_PATH_SIZE], dst[RAZA_PATH_SIZE];
    tv_err_t rc = resolve(ctx, src_in, src);
    if (!rc) rc = resolve(ctx, dst_in, dst);
    if (rc) return rc;
    RAZA_LOG(ctx, 2, "[%s] src [%s], dst [%s]", "_item_copy", src, dst);
    struct stat ss;
    int as_file = 0;
    rc = stat_for_copy(src, &ss, follow, &as_file);
    if (rc) return rc;
    if (!S_ISDIR(ss.st_mode) || as_file) return copy_file(ctx, src, dst, mode);
    /* Otherwise the copy would keep finding its own output among the entries it reads. */
    if (is_within(src, dst)) {
        RAZA_LOG(ctx, 2, "Cannot copy a directory, '%s', into itself, '%s'", src, dst);
        return TV_EINVAL;
    }
    char target[RAZA_PATH_SIZE];
    struct stat ds;
    if (stat(dst, &ds) != 0) {
        if (mkdir(dst, ss.st_mode & 07777) != 0) return tv_err_last();
        /* A missing destination becomes the copy itself, an existing directory receives it: "/r/a"
           copied to a missing "/r/c" fills "/r/c", but copied to an existing "/r/b" it fills
           "/r/b/a". */
        snprintf(target, sizeof target, "%s", dst);
    } else if (S_ISDIR(ds.st_mode)) {
        const char* base = NULL;
        if (tv_path_basename(src, &base) != TV_OK) return TV_EINVAL;
        if (tv_path_concat(dst, base, target, sizeof target) != TV_OK) return TV_EBADPATHNAME;
        /* Copying "/r/a" to "/r" passes the first test but gives the target "/r/a", the source
           itself. */
        if (is_within(src, target)) return TV_EINVAL;
        if (mkdir(target, ds.st_mode & 07777) != 0 && errno != EEXIST) return tv_err_last();
    } else {
        return TV_EINVAL;
    }
    return rec_copy(ctx, src, target, follow);
}

static tv_err_t file_item_rename(raza_ctx* ctx, const char* src_in, const char* dst_in) {
    char src[RAZA_PATH_SIZE], dst[RAZA_PATH_SIZE];
    tv_err_t rc = resolve(ctx, src_in, src);
    if (!rc) rc = resolve(ctx, dst_in, dst);
    if (rc) return rc;
    /* Holds for files too: renaming an item to its own name is refused. */
    if (is_within(src, dst)) {
        RAZA_LOG(ctx, 2, "Cannot move '%s' to a subdirectory of itself, '%s'", src, dst);
        return TV_EINVAL;
    }
    /* rename replaces an existing file and fails across file systems; no copy is tried instead. */
    return rename(src, dst) == 0 ? TV_OK : tv_err_last();
}

/* ---- reading and writing ---- */

typedef struct open_file {
    /* The path as the caller gave it, used in log lines when no other name is known. */
    char* rel;
    int fd;
    /* Where the last transfer ended. A buffered write at this offset needs no seek. */
    uint64_t pos;
    uint64_t received;
    /* Highest offset to read up to; 0 or less means no limit. */
    int64_t size_limit;
    int truncate_at_start;
    /* Set for range transfers, not for a plain resume; it keeps file_startwrite from cutting data
       that lies beyond the offset. */
    int resume;
    int direct; /* the descriptor was opened with O_DIRECT */
    /* Full path with the partial-file suffix, set by file_openwrite and empty for a reader. */
    char full[RAZA_PATH_SIZE + 64];
    int oflags; /* the flags without O_DIRECT, for reopening */
} open_file;

static open_file* handle_new(const char* rel) {
    open_file* h = calloc(1, sizeof *h);
    if (!h) return NULL;
    h->rel = strdup(rel ? rel : "");
    if (!h->rel) {
        free(h);
        return NULL;
    }
    /* 0 is a valid descriptor, so calloc's value must be replaced before handle_free can see the
       handle. */
    h->fd = -1;
    return h;
}

static void handle_free(open_file* h) {
    if (!h) return;
    if (h->fd >= 0) close(h->fd);
    free(h->rel);
    free(h);
}

/* The event handler may supply a name for vio; without a handler or an answer the handle's own
   path is used. */
static const char* vio_name(raza_ctx* ctx, raza_vio* vio, const open_file* h) {
    const char* name = NULL;
    if (vio && ctx->event) ctx->event(ctx, pvclp_cb_name, 0, NULL, vio, &name);
    return name ? name : (h ? h->rel : "");
}

/* An empty suffix is treated as none, so callers need to test for null only. */
static const char* partial_suffix(raza_ctx* ctx) {
    const char* suffix = NULL;
    if (ctx->event) ctx->event(ctx, e_pvclp_cb_partial_file_suffix, 0, NULL, &suffix);
    return suffix && *suffix ? suffix : NULL;
}

static tv_err_t file_openread(raza_ctx* ctx, raza_vio* vio, void** out, const char* path, int64_t size_limit) {
    (void)vio;
    RAZA_LOG(ctx, 2, "openread() relpath:\"%s\"", path);
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = resolve(ctx, path, full);
    if (rc) {
        RAZA_LOG(ctx, 0, "openread() relpath:\"%s\" FAILED errno:%d", path, rc);
        return rc;
    }
    RAZA_LOG(ctx, 2, "openread() fullpath:%s", full);
    open_file* h = handle_new(path);
    if (!h) return TV_ENOMEM;
    /* Reads go through the page cache: a direct read needs the caller's
     * offsets and buffers aligned, which a chunked reader does not give. */
    int flags = O_RDONLY | O_CLOEXEC | (PD(ctx)->io_sync ? O_DSYNC : 0);
    h->fd = open(full, flags);
    if (h->fd < 0) {
        rc = tv_err_last();
        RAZA_LOG(ctx, 0, "openread() relpath:\"%s\" FAILED errno:%d", path, rc);
        handle_free(h);
        return rc;
    }
    /* Kept for file_read, which clips its requests to it. */
    h->size_limit = size_limit;
    RAZA_LOG(ctx, 2, "OK openread() relpath:\"%s\" succeeded", path);
    *out = h;
    return TV_OK;
}

/* With chunks of 4096, 10000 becomes 8192. A chunk size of 0 leaves the value as it is. */
static uint64_t round_down(uint64_t v, uint32_t chunk) { return chunk ? v - v % chunk : v; }

/* Opens the target under its partial name without truncating it; file_startwrite does that once
   the offset is known. low_contig receives the offset to restart from. It is left alone for a
   plain write and for a range that starts at 0. */
static tv_err_t file_openwrite(raza_ctx* ctx, raza_vio* vio, void** out, const char* path, int64_t file_size,
                               int resume, uint64_t* low_contig, void* unused, const raza_range* range) {
    (void)vio;
    (void)unused;
    raza_file_data* pd = PD(ctx);
    const char* suffix = partial_suffix(ctx);
    /* The restart offset is returned through low_contig, so these transfers cannot work without
       it. */
    if ((resume || range) && !low_contig) {
        RAZA_LOG(ctx, 0, "Bad arguments: resume and/or multi-session transfer requested but no low_contig pointer.");
        return TV_EINVAL;
    }
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = resolve(ctx, path, full);
    if (rc) return rc;
    open_file* h = handle_new(path);
    if (!h) return TV_ENOMEM;
    int n = snprintf(h->full, sizeof h->full, "%s%s", full, suffix ? suffix : "");
    if (n < 0 || (size_t)n > TV_PATH_MAX) {
        handle_free(h);
        return TV_EBADPATHNAME;
    }
    RAZA_LOG(ctx, 2, "openwrite fullpath:%s, chunk_size:%u", h->full, ctx->chunk_size);
    /* With a file_mode of 7 O_CREAT is left out, so the file must already exist. */
    int flags = O_RDWR | O_CLOEXEC | (pd->file_mode == 7 ? 0 : O_CREAT) | (pd->io_sync ? O_DSYNC : 0);
    h->oflags = flags;
    h->fd = open(h->full, flags | (pd->io_direct ? O_DIRECT : 0), (mode_t)pd->file_mode);
    if (h->fd < 0) {
        rc = tv_err_last();
        handle_free(h);
        return rc;
    }
    h->direct = pd->io_direct;
    if (range) {
        h->resume = 1;
        struct stat s;
        /* Applies to the range that reaches the end of the file. If the range ends at 10000 and
           the file on disk has 12000 bytes, the surplus has to go, and file_startwrite cuts it. */
        if (range->start + range->length == (uint64_t)file_size && fstat(h->fd, &s) == 0 &&
            (uint64_t)s.st_size > (uint64_t)file_size)
            h->truncate_at_start = 1;
        if (range->start) *low_contig = round_down(range->start, ctx->chunk_size);
    } else if (resume) {
        struct stat s;
        if (fstat(h->fd, &s) != 0) {
            rc = tv_err_last();
            handle_free(h);
            return rc;
        }
        /* A partial file of 10000 bytes with chunks of 4096 resumes at 8192, so the incomplete
           last chunk is sent again. A file longer than its source cannot be a beginning of it and
           starts over at 0. */
        if (s.st_size <= file_size) {
            *low_contig = round_down((uint64_t)s.st_size, ctx->chunk_size);
        } else {
            RAZA_LOG(ctx, 1, "File '%s' size=%lld can't be resumed from offset %llu. Retransferring entire file.",
                     h->full, (long long)file_size, (unsigned long long)s.st_size);
            *low_contig = 0;
        }
    }
    rc = set_owner(ctx, h->full);
    if (rc && pd->fail_on_attr_error) {
        handle_free(h);
        return rc;
    }
    *out = h;
    return TV_OK;
}

/* Prepares the file for data from offset on. A plain or resumed write is cut to offset, which
   empties it for 0 and otherwise drops what follows the restart point. */
static tv_err_t file_startwrite(raza_ctx* ctx, raza_vio* vio, void* handle, int64_t offset) {
    (void)ctx;
    (void)vio;
    open_file* h = handle;
    if (!h || offset < 0) return TV_EINVAL;
    if (h->resume) {
        /* Other ranges may already have written beyond this offset, so a range cuts the file only
           when file_openwrite asked for it. */
        if (h->truncate_at_start && ftruncate(h->fd, offset) != 0) return tv_err_last();
    } else if (ftruncate(h->fd, offset) != 0) {
        return tv_err_last();
    }
    if (lseek(h->fd, offset, SEEK_SET) < 0) return tv_err_last();
    h->pos = (uint64_t)offset;
    h->received = 0;
    return TV_OK;
}

static tv_err_t file_startread(raza_ctx* ctx, raza_vio* vio, void* handle, int64_t offset) {
    (void)ctx;
    (void)vio;
    (void)handle;
    (void)offset;
    /* Nothing to position: file_read passes its offset to pread. */
    return TV_OK;
}

/* One direct write of a chunk: whole blocks from an aligned buffer. A short
 * last block is padded, and the file is then reopened buffered and cut back
 * to the end of the data written, so the padding never stays in the file
 * (also when the transfer resumed at a later offset). */
static tv_err_t direct_write(raza_ctx* ctx, open_file* h, const char* name, int64_t offset, const raza_buf* buf,
                             uint64_t* written) {
    uint64_t block = 0;
    TV_IGNORE_RESULT(tv_file_block_size(NULL, &block), "the block stays 0 (no alignment) when its size cannot be had");
    size_t len = buf->len;
    size_t padded = (size_t)((len + block - 1) / block * block);
    const unsigned char* src = buf->data;
    unsigned char* bounce = NULL;
    /* Direct I/O needs aligned memory and whole blocks. A buffer that already meets both is
       written as it is, otherwise a zero-padded copy is used. */
    if (padded != len || ((uintptr_t)src % MEM_ALIGN) != 0) {
        if (posix_memalign((void**)&bounce, MEM_ALIGN, padded ? padded : MEM_ALIGN) != 0) return TV_ENOMEM;
        memcpy(bounce, src, len);
        memset(bounce + len, 0, padded - len);
        src = bounce;
    }
    tv_err_t rc = TV_OK;
    ssize_t n;
    do {
        n = pwrite(h->fd, src, padded, (off_t)offset);
    } while (n < 0 && errno == EINTR);
    free(bounce);
    if (n < 0) {
        rc = tv_err_last();
        RAZA_LOG(ctx, 0, "write() direct I/O ERROR relpath:\"%s\" error:%d", name, rc);
        return rc;
    }
    /* The remainder of a short write could start off a block boundary, so it is reported as an
       error and not continued. */
    if ((size_t)n != padded) {
        RAZA_LOG(ctx, 0, "write() direct I/O ERROR relpath:\"%s\" wrote %lld, wanted %lld", name, (long long)n,
                 (long long)padded);
        return TV_EIO;
    }
    /* With blocks of 4096, a chunk of 10000 bytes is written as 12288, and the file is then cut to
       offset plus 10000. */
    if (padded != len) {
        if (!h->full[0]) {
            RAZA_LOG(ctx, 0, "write() direct I/O internal error");
            return TV_EINVAL;
        }
        close(h->fd);
        h->fd = open(h->full, h->oflags & ~O_CREAT);
        /* Data after a short chunk starts at an unaligned offset, so the handle stays buffered
           from here on. This is also how file_write learns that the descriptor changed. */
        h->direct = 0;
        if (h->fd < 0 || ftruncate(h->fd, offset + (int64_t)len) != 0) {
            rc = tv_err_last();
            RAZA_LOG(ctx, 0, "write() direct I/O truncation ERROR relpath:\"%s\" error:%d", name, rc);
            return rc;
        }
    }
    *written = len;
    return TV_OK;
}

/* Writes one chunk at offset. A null buf marks the end of the data: the file is closed and gets
   its final name, and success is then TV_EEND, not TV_OK. With discard set nothing happens, at the
   end of the data either. */
static tv_err_t file_write(raza_ctx* ctx, raza_vio* vio, void* handle, int discard, int64_t offset, raza_buf* buf) {
    open_file* h = handle;
    if (!h) return TV_EINVAL;
    if (discard) return TV_OK;
    const char* name = vio_name(ctx, vio, h);
    if (!buf) {
        const char* suffix = partial_suffix(ctx);
        RAZA_LOG(ctx, 2, "write() relpath:\"%s\" Received EOF, closing.", name);
        tv_err_t rc = TV_OK;
        if (h->fd >= 0 && close(h->fd) != 0) rc = tv_err_last();
        /* Keeps handle_free from closing the descriptor a second time; a failed close is not
           repeated either. */
        h->fd = -1;
        if (!rc && suffix) {
            size_t n = strlen(h->full), s = strlen(suffix);
            char final[sizeof h->full];
            /* Cuts as many characters as the suffix has, so the handler must give the same suffix
               here as in file_openwrite. With ".part", "a.bin.part" becomes "a.bin". */
            memcpy(final, h->full, n - s);
            final[n - s] = '\0';
            if (rename(h->full, final) != 0) rc = tv_err_last();
        }
        if (rc) return rc;
        /* Sent after closing and renaming have succeeded, so the file is in place under its final
           name by then. */
        if (ctx->event) ctx->event(ctx, pvclp_cb_write_flushed, 0, NULL, vio);
        return TV_EEND;
    }
    if (offset < 0) return TV_EINVAL;
    /* Chunks that arrive in order need no seek. Direct writes carry their offset in pwrite and do
       not use the descriptor's position. */
    if ((uint64_t)offset != h->pos && !h->direct) {
        if (lseek(h->fd, offset, SEEK_SET) < 0) {
            h->pos = POS_UNKNOWN;
            return tv_err_last();
        }
    }
    h->received += buf->len;
    RAZA_LOG(ctx, 2, "write() path:\"%s\" off:%llu, len:%u", name, (unsigned long long)offset, buf->len);
    uint64_t written = 0;
    tv_err_t rc;
    if (h->direct) {
        rc = direct_write(ctx, h, name, offset, buf, &written);
        /* The descriptor reopened by direct_write stands at 0, so it is moved to the end of the
           written data, where the next buffered write expects it. */
        if (!rc && h->fd >= 0 && !h->direct && lseek(h->fd, offset + (int64_t)written, SEEK_SET) < 0)
            rc = tv_err_last();
    } else {
        rc = write_all(h->fd, buf->data, buf->len);
        if (rc) RAZA_LOG(ctx, 0, "write() ERROR relpath:\"%s\" error:%d", name, rc);
        written = buf->len;
    }
    if (rc) {
        /* Part of the chunk may have been written, so the descriptor's position can no longer be
           relied on. */
        h->pos = POS_UNKNOWN;
        return rc;
    }
    RAZA_LOG(ctx, 2, "write() SUCCESS path:\"%s\" off:%llu, len:%u", name, (unsigned long long)offset, buf->len);
    h->pos = (uint64_t)offset + written;
    return TV_OK;
}

/* buf->len is the room in the buffer on entry and the number of bytes read on return. TV_EEND can
   come with data: reading 4096 bytes at 8192 from a 10000-byte file gives 1808 bytes and TV_EEND,
   so callers must use buf->len in both cases. */
static tv_err_t file_read(raza_ctx* ctx, raza_vio* vio, void* handle, int discard, int64_t offset, uint32_t len,
                          raza_buf* buf) {
    open_file* h = handle;
    if (!h || !buf) return TV_EINVAL;
    if (discard) return TV_OK;
    const char* name = vio_name(ctx, vio, h);
    if (offset < 0) {
        RAZA_LOG(ctx, 0, "read() path=\"%s\" error seeking to %llu", name, (unsigned long long)offset);
        return TV_EINVAL;
    }
    if (h->size_limit > 0) {
        /* An offset equal to the limit is allowed and gives 0 bytes with TV_OK, not TV_EEND. */
        if (offset > h->size_limit) return TV_EINVAL;
        if ((uint64_t)offset + len > (uint64_t)h->size_limit) {
            len = (uint32_t)(h->size_limit - offset);
            if (buf->len > len) buf->len = len;
        }
    }
    if (len > buf->len) len = buf->len;
    uint32_t got = 0;
    while (got < len) {
        /* The destination moves on with got, so a short read is completed by the next turn of the
           loop. */
        ssize_t n = pread(h->fd, buf->data + got, len - got, (off_t)(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            tv_err_t rc = tv_err_last();
            RAZA_LOG(ctx, 0, "read() path=\"%s\" error:%d reading off:%llu,%u/%u", name, rc, (unsigned long long)offset,
                     got, len);
            return rc;
        }
        if (n == 0) {
            buf->len = got;
            return TV_EEND;
        }
        got += (uint32_t)n;
    }
    buf->len = got;
    h->pos = (uint64_t)offset + got;
    return TV_OK;
}

/* Does not rename: a transfer closed before its end was signalled leaves the file under its
   partial name. Errors from close are reported at the end of the data in file_write, not here. */
static tv_err_t file_close(raza_ctx* ctx, raza_vio* vio, void* handle) {
    (void)vio;
    open_file* h = handle;
    if (!h) return TV_OK;
    RAZA_LOG(ctx, 2, "close() relpath:\"%s\"", h->rel);
    handle_free(h);
    return TV_OK;
}

/* ---- initialisation ---- */

static void file_destroy(raza_ctx* ctx) {
    /* Clearing pdata makes a second call do nothing. */
    if (!ctx->pdata) return;
    memset(ctx->pdata, 0, sizeof(raza_file_data));
    free(ctx->pdata);
    ctx->pdata = NULL;
}

/* Applies the configuration text first and the docroot of params second, then reads the
   environment switches and fills the operation table. On a configuration error pdata is released
   and the table is left untouched. */
tv_err_t raza_file_provider_init(raza_ctx* ctx, size_t ctx_size, const raza_init_params* params, const char* config,
                                 size_t config_len) {
    if (!ctx || ctx_size < sizeof *ctx) return TV_EINVAL;
    raza_file_data* pd = calloc(1, sizeof *pd);
    if (!pd) return TV_ENOMEM;
    /* Stored before parsing because file_destroy finds the data through ctx on the failure path. */
    ctx->pdata = pd;
    tv_err_t rc = parse_config(ctx, pd, config, config_len);
    if (!rc && params && params->docroot && *params->docroot) rc = take_record_docroot(ctx, pd, params->docroot);
    if (rc) {
        file_destroy(ctx);
        return rc;
    }
    /* take_record_docroot may have changed the docroot after parse_config measured it. */
    pd->docroot_len = (int)strlen(pd->docroot);
    int flag = 0;
    /* If the variable cannot be read, the switch stays off, its value from calloc. */
    if (raza_env_bool(ctx, RAZA_ENV_IO_DIRECT, &flag) == TV_OK) pd->io_direct = flag;
    flag = 0;
    if (raza_env_bool(ctx, RAZA_ENV_IO_SYNC, &flag) == TV_OK) pd->io_sync = flag;
    if (ctx->log_level > 1) {
        RAZA_LOG(ctx, 2, "Direct I/O %s", pd->io_direct ? "enabled" : "disabled");
        RAZA_LOG(ctx, 2, "Synchronous I/O %s", pd->io_sync ? "enabled" : "disabled");
    }
    raza_ops* o = &ctx->ops;
    o->dir_open = file_dir_open;
    o->dir_close = file_dir_close;
    o->dir_next = file_dir_next;
    o->dir_create = file_dir_create;
    o->dir_stat = file_dir_stat;
    o->file_stat = file_stat;
    o->item_delete = file_item_delete;
    o->file_create = file_create;
    o->file_contents = file_contents;
    raza_file_browse_ops(o);
    o->item_copy = file_item_copy;
    o->item_rename = file_item_rename;
    o->startread = file_startread;
    o->startwrite = file_startwrite;
    o->close = file_close;
    o->openread = file_openread;
    o->openwrite = file_openwrite;
    o->write = file_write;
    o->read = file_read;
    o->disk_free = file_disk_free;
    o->get_low_contiguous_byte = file_low_contig;
    /* Tells users of the context that links are not offered, in line with the refusals in the
       copy, status and listing operations. */
    ctx->caps |= RAZA_CAP_NO_SYMLINK;
    ctx->destroy = file_destroy;
    return TV_OK;
}

/* Shared with the stream providers. */
tv_err_t raza_local_contents(const char* docroot, const char* path, uint64_t* size, void* buf, int64_t offset) {
    /* The docroot is passed in, so callers do not need a raza_file_data in their context. */
    return contents_below(docroot, path, size, buf, offset);
}

tv_err_t raza_local_disk_free(const char* docroot, const char* path, uint64_t* bpc, uint64_t* freec, uint64_t* total) {
    return disk_free_below(docroot, path, bpc, freec, total);
}
