/* File status, changing files (delete, rename, copy, link, times, mask), the
 * ownership and link answers of this library, and the C runtime's streams. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tv_file.h"
#include "tv_log.h"
#include "tv_path.h"

static int type_from_mode(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return TV_FILE_TYPE_REG;
    case S_IFDIR: return TV_FILE_TYPE_DIR;
    case S_IFCHR: return TV_FILE_TYPE_CHR;
    default: return TV_FILE_TYPE_OTHER;
    }
}

tv_err_t tv_file_setstat(tv_stat* st, const struct stat* sys) {
    if (!st || !sys) {
        if (tv_log_get_level() > 1) tv_log_dbg("tv_file_setstat called with null pointer.");
        return TV_EINVAL;
    }
    st->file_id = (uint64_t)sys->st_ino;
    st->size = (uint64_t)sys->st_size;
    st->mode = (int)sys->st_mode;
    st->uid = (int)sys->st_uid;
    st->gid = (int)sys->st_gid;
    st->change_time = (int64_t)sys->st_ctim.tv_sec;
    st->mod_time = (int64_t)sys->st_mtim.tv_sec;
    st->mod_time_ns = (int32_t)sys->st_mtim.tv_nsec;
    st->access_time = (int64_t)sys->st_atim.tv_sec;
    st->nlink = (int)sys->st_nlink;
    st->type = type_from_mode(sys->st_mode);
    return TV_OK;
}

/* A directory entry carries only the kind of the entry here, not its sizes
 * and times, so the system is always asked. An entry always has a status of
 * its own, though: a symbolic link among the entries whose target is gone
 * (or which loops) is reported as the link itself rather than failing, so
 * that one broken link does not stop an enumeration or a walk. */
tv_err_t tv_file_stat_wide(const char* path, const struct tv_dir_entry* entry, tv_stat* st, int flags) {
    if (!path || !st) return TV_EINVAL;
    char sys[TV_PATH_MAX];
    tv_err_t rc = tv_path_to_system(path, sys, sizeof sys);
    if (rc != TV_OK) return rc;
    memset(st, 0, sizeof *st);
    struct stat s;
    if (stat(sys, &s) != 0) {
        rc = tv_err_last();
        if (!entry || lstat(sys, &s) != 0) return rc;
    }
    TV_IGNORE_RESULT(tv_file_setstat(st, &s), "fails only for a null argument, never passed here");
    if (!(flags & TV_STAT_ID)) {
        st->file_id = 0;
        st->nlink = 0;
    }
    return TV_OK;
}

tv_err_t tv_file_stat(const char* path, tv_stat* st, int flags) { return tv_file_stat_wide(path, NULL, st, flags); }

tv_err_t tv_file_handle_stat(tv_handle* h, tv_stat* st) {
    if (!h || !st) return TV_EINVAL;
    struct stat s;
    if (fstat(h->fd, &s) != 0) return tv_err_last();
    memset(st, 0, sizeof *st);
    TV_IGNORE_RESULT(tv_file_setstat(st, &s), "fails only for a null argument, never passed here");
    return TV_OK;
}

int tv_file_exists(const char* path) {
    tv_stat st;
    return path && tv_file_stat(path, &st, 0) == TV_OK;
}

#define TV_TO_SYSTEM(path, buf)                                      \
    char buf[TV_PATH_MAX];                                           \
    do {                                                             \
        if (!(path)) return TV_EINVAL;                               \
        tv_err_t conv_ = tv_path_to_system((path), buf, sizeof buf); \
        if (conv_ != TV_OK) return conv_;                            \
    } while (0)

/* Fault injection for tests of renames and deletes (see tv_file.h). */
static tv_file_fault_fn g_fault_fn = NULL;
static void* g_fault_ctx = NULL;

void tv_file_set_fault_fn(tv_file_fault_fn fn, void* ctx) {
    g_fault_fn = fn;
    g_fault_ctx = fn ? ctx : NULL;
}

static tv_err_t injected_fault(int op, const char* path, const char* path2) {
    return g_fault_fn ? g_fault_fn(op, path, path2, g_fault_ctx) : TV_OK;
}

tv_err_t tv_file_delete(const char* path) {
    TV_TO_SYSTEM(path, sys);
    tv_err_t fault = injected_fault(TV_FILE_FAULT_DELETE, path, NULL);
    if (fault != TV_OK) return fault;
    return unlink(sys) == 0 ? TV_OK : tv_err_last();
}

tv_err_t tv_file_rename(const char* from, const char* to) {
    TV_TO_SYSTEM(from, a);
    TV_TO_SYSTEM(to, b);
    tv_err_t fault = injected_fault(TV_FILE_FAULT_RENAME, from, to);
    if (fault != TV_OK) return fault;
    return rename(a, b) == 0 ? TV_OK : tv_err_last();
}

/* renameat2's flag: fail with EEXIST instead of replacing the target. */
#define TV_RENAME_NOREPLACE 1u

tv_err_t tv_file_rename_noreplace(const char* from, const char* to) {
    TV_TO_SYSTEM(from, a);
    TV_TO_SYSTEM(to, b);
    tv_err_t fault = injected_fault(TV_FILE_FAULT_RENAME, from, to);
    if (fault != TV_OK) return fault;
    /* The kernel refuses the rename when the target exists, in the same step. */
    return syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, TV_RENAME_NOREPLACE) == 0 ? TV_OK : tv_err_last();
}

tv_err_t tv_file_link(const char* existing, const char* link_path) {
    TV_TO_SYSTEM(existing, a);
    TV_TO_SYSTEM(link_path, b);
    return link(a, b) == 0 ? TV_OK : tv_err_last();
}

tv_err_t tv_file_copy(const char* from, const char* to) {
    TV_TO_SYSTEM(from, a);
    TV_TO_SYSTEM(to, b);
    int in = open(a, O_RDONLY | O_CLOEXEC);
    if (in < 0) return tv_err_last();
    struct stat src, dst;
    tv_err_t rc = TV_OK;
    if (fstat(in, &src) != 0) {
        rc = tv_err_last();
    } else if (S_ISDIR(src.st_mode)) {
        rc = TV_EACCES;
    } else if (stat(b, &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
        /* Opening the target for writing would empty the source itself. */
        rc = TV_EINVAL;
    }
    if (rc != TV_OK) {
        close(in);
        return rc;
    }
    int out = open(b, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, src.st_mode & 07777);
    if (out < 0) {
        rc = tv_err_last();
        close(in);
        return rc;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rc = tv_err_last();
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                rc = tv_err_last();
                break;
            }
            done += w;
        }
        if (rc != TV_OK) break;
    }
    close(in);
    if (close(out) != 0 && rc == TV_OK) rc = tv_err_last();
    return rc;
}

tv_err_t tv_file_set_times(const char* path, int64_t mod_time, int64_t access_time, int64_t change_time) {
    if (mod_time == -2 && access_time == -2 && change_time == -2) return TV_OK;
    TV_TO_SYSTEM(path, sys);
    if ((mod_time == -1 || access_time == -1) && change_time < 0)
        return utimensat(AT_FDCWD, sys, NULL, 0) == 0 ? TV_OK : tv_err_last();
    struct stat s;
    if (stat(sys, &s) != 0) return tv_err_last();
    /* The creation time cannot be set on this platform; the change time is
     * therefore left as the system keeps it. */
    struct timespec ts[2];
    ts[0].tv_sec = access_time >= 0 ? (time_t)access_time : 0;
    ts[0].tv_nsec = access_time >= 0 ? 0 : UTIME_OMIT;
    ts[1].tv_sec = mod_time >= 0 ? (time_t)mod_time : 0;
    ts[1].tv_nsec = mod_time >= 0 ? 0 : UTIME_OMIT;
    if (access_time < 0 && mod_time < 0) return TV_OK;
    return utimensat(AT_FDCWD, sys, ts, 0) == 0 ? TV_OK : tv_err_last();
}

tv_err_t tv_umask(int mask, int* old_mask) {
    mode_t old = umask((mode_t)mask);
    if (old_mask) *old_mask = (int)old;
    return TV_OK;
}

tv_err_t tv_file_chown(tv_handle* h, const char* path) {
    if (!h || !path) return TV_EINVAL;
    if (tv_log_get_level() > 0) tv_log_dbg("chown of %s ignored.  Disabled on this platform.", path);
    return TV_OK;
}

tv_err_t tv_chown_names(const char* path, const char* user, const char* group) {
    if (tv_log_get_level() > 0)
        tv_log_dbg("chown of %s to %s/%s ignored.  Disabled on this platform.", path ? path : "",
                   user ? user : "(no change)", group ? group : "(no change)");
    return TV_OK;
}

tv_err_t tv_user_group_to_ids(const char* user, const char* group, int* id) {
    (void)user;
    (void)group;
    if (id) *id = 0;
    return TV_OK;
}

tv_err_t tv_file_symlink(const char* target, const char* link_path) {
    TV_TO_SYSTEM(target, a);
    TV_TO_SYSTEM(link_path, b);
    (void)a;
    (void)b;
    return TV_EINVAL;
}

tv_err_t tv_op_not_supported(tv_handle* h, const char* path, int flag) {
    (void)h;
    (void)path;
    return flag ? TV_EINVAL : TV_EBUFFER;
}

tv_err_t tv_op_invalid(void) { return TV_EINVAL; }

static tv_err_t open_stream(const char* path, FILE** out, const char* how) {
    if (!out) return TV_EINVAL;
    TV_TO_SYSTEM(path, sys);
    FILE* f = fopen(sys, how);
    if (!f) return tv_err_last();
    *out = f;
    return TV_OK;
}

tv_err_t tv_fopen_read(const char* path, FILE** out) { return open_stream(path, out, "re"); }
tv_err_t tv_fopen_write(const char* path, FILE** out) { return open_stream(path, out, "we"); }

tv_err_t tv_fclose(FILE** stream) {
    if (!stream) return TV_EINVAL;
    if (!*stream) return TV_EBADF;
    int rc = fclose(*stream);
    /* The stream is released even when the close reports a failure; keeping
     * the pointer would invite a second close of freed memory. */
    *stream = NULL;
    return rc == 0 ? TV_OK : TV_EBADF;
}
