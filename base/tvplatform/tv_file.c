/* File handles: opening with the portable flags, reads that retry a
 * transient system shortage, writes, seeks, truncation and flushing. */
#define _GNU_SOURCE
#include "tv_file.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "tv_log.h"
#include "tv_path.h"

tv_err_t tv_handle_init(tv_handle* h) {
    if (!h) return TV_EINVAL;
    h->fd = -1;
    return TV_OK;
}

int tv_handle_is_valid(const tv_handle* h) { return h && h->fd != -1; }

tv_err_t tv_handle_close(tv_handle* h) {
    if (!h) return TV_EINVAL;
    if (h->fd == -1) return TV_OK;
    if (close(h->fd) != 0 && errno != EINTR) return tv_err_last();
    /* After EINTR the descriptor is gone on this platform; keeping it would
     * let a later close hit a descriptor reused by someone else. */
    h->fd = -1;
    return TV_OK;
}

tv_err_t tv_file_open(const char* path, tv_handle* h, int flags) {
    if (!path || !h) return TV_EINVAL;
    if (!(flags & (TV_FILE_READ | TV_FILE_WRITE | TV_FILE_APPEND))) return TV_EINVAL;
    char sys[TV_PATH_MAX];
    tv_err_t rc = tv_path_to_system(path, sys, sizeof sys);
    if (rc != TV_OK) return rc;

    /* Handles are not inherited by child processes, as on the other
     * platforms; sharing flags have no counterpart here (no mandatory locks). */
    int oflags = O_CLOEXEC;
    if (flags & TV_FILE_APPEND)
        oflags |= O_WRONLY | O_APPEND;
    else if ((flags & TV_FILE_READ) && (flags & TV_FILE_WRITE))
        oflags |= O_RDWR;
    else if (flags & TV_FILE_WRITE)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & TV_FILE_CREATE) oflags |= O_CREAT;
    if (flags & TV_FILE_NO_BUFFERING) oflags |= O_DIRECT;
    if (flags & TV_FILE_WRITE_THROUGH) oflags |= O_DSYNC;

    int fd = open(sys, oflags, 0666);
    if (fd < 0) return tv_err_last();
    if (flags & TV_FILE_TRUNCATE) {
        if (ftruncate(fd, 0) != 0) {
            rc = tv_err_last();
            close(fd);
            return rc;
        }
    }
    h->fd = fd;
    return TV_OK;
}

tv_err_t tv_file_open_read(const char* path, tv_handle* h) {
    return tv_file_open(path, h, TV_FILE_READ | TV_FILE_SHARE_READ);
}

tv_err_t tv_file_open_write(const char* path, tv_handle* h) {
    return tv_file_open(path, h,
                        TV_FILE_WRITE | TV_FILE_SHARE_READ | TV_FILE_SHARE_WRITE | TV_FILE_CREATE | TV_FILE_TRUNCATE);
}

tv_err_t tv_file_open_append(const char* path, tv_handle* h, int mode) {
    (void)mode;
    return tv_file_open(path, h, TV_FILE_APPEND | TV_FILE_SHARE_READ | TV_FILE_SHARE_WRITE | TV_FILE_CREATE);
}

tv_err_t tv_file_open_rw(const char* path, tv_handle* h, int mode) {
    int flags = TV_FILE_READ | TV_FILE_WRITE | TV_FILE_SHARE_READ | TV_FILE_SHARE_WRITE;
    if (mode != 7) flags |= TV_FILE_CREATE;
    return tv_file_open(path, h, flags);
}

tv_err_t tv_file_make_private(const char* path, mode_t mode) {
    if (!path || !*path) return TV_EINVAL;
    /* Only a file made here is opened: no one can have it open yet. */
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
        close(fd);
        return TV_OK;
    }
    if (errno != EEXIST) return tv_err_from_errno(errno);
    struct stat st;
    if (lstat(path, &st) != 0) return tv_err_from_errno(errno);
    if (!S_ISREG(st.st_mode)) return TV_EEXIST;
    if ((st.st_mode & 07777) == mode) return TV_OK;
    return chmod(path, mode) == 0 ? TV_OK : tv_err_from_errno(errno);
}

static tv_file_read_fn g_read_fn = read;

void tv_file_set_read_fn(tv_file_read_fn fn) { g_read_fn = fn ? fn : read; }

/* The system's answers that mean "short of resources (or interrupted), try
 * again": a read failing this way is retried along the delay table. */
static int is_transient(int e) { return e == ENOMEM || e == ENOBUFS || e == EINTR; }

static const int k_retry_delays_ms[] = {0, 0, 0, 0, 0, 10, 10, 10, 10, 10};
#define TV_READ_RETRIES ((int)(sizeof k_retry_delays_ms / sizeof k_retry_delays_ms[0]))

tv_err_t tv_fileread(tv_handle* h, void* buf, size_t size, size_t* count) {
    if (!h || !count || (!buf && size)) return TV_EINVAL;
    *count = 0;
    for (int attempt = 0;; ++attempt) {
        ssize_t n = g_read_fn(h->fd, buf, size);
        if (n >= 0) {
            *count += (size_t)n;
            return TV_OK;
        }
        int e = errno;
        tv_err_t rc = tv_err_from_errno(e);
        if (is_transient(e) && attempt < TV_READ_RETRIES) {
            int delay = k_retry_delays_ms[attempt];
            tv_log_err("tv_fileread: resource error %d, retrying after %d ms", rc, delay);
            if (delay) {
                struct timespec ts = {0, (long)delay * 1000000L};
                while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
                }
            }
            continue;
        }
        tv_log_err("tv_fileread: ReadFile failed. error=%d", rc);
        return rc;
    }
}

tv_err_t tv_file_write(tv_handle* h, const void* data, size_t size, size_t* count) {
    if (!h || !count || (!data && size)) return TV_EINVAL;
    *count = 0;
    ssize_t n = write(h->fd, data, size);
    if (n < 0) return tv_err_last();
    *count = (size_t)n;
    return TV_OK;
}

tv_err_t tv_file_seek(tv_handle* h, int64_t offset, int whence) {
    if (!h || whence < 0 || whence > 2) return TV_EINVAL;
    static const int k_whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (lseek(h->fd, (off_t)offset, k_whence[whence]) == (off_t)-1) {
        tv_err_t rc = tv_err_last();
        tv_log_err("tv_file_seek: SetFilePointerEx failed, error=%d", rc);
        return rc;
    }
    return TV_OK;
}

tv_err_t tv_filetruncate(tv_handle* h, uint64_t length) {
    if (!h || length > (uint64_t)INT64_MAX) return TV_EINVAL;
    if (lseek(h->fd, (off_t)length, SEEK_SET) == (off_t)-1) {
        tv_err_t rc = tv_err_last();
        tv_log_err("tv_filetruncate: SetFilePointerEx failed, error=%d", rc);
        return rc;
    }
    if (ftruncate(h->fd, (off_t)length) != 0) {
        tv_err_t rc = tv_err_last();
        tv_log_err("tv_filetruncate: SetFileEnd failed, error=%d", rc);
        return rc;
    }
    return TV_OK;
}

tv_err_t tv_file_flush(tv_handle* h) {
    if (!h || h->fd == -1) return TV_EINVAL;
    return fsync(h->fd) == 0 ? TV_OK : tv_err_last();
}

tv_err_t tv_file_block_size(tv_handle* h, uint64_t* size) {
    (void)h;
    if (size) *size = 65536;
    return TV_OK;
}
