/* Small whole-file reads and replacements (see plat_textfile.h). */
#define _GNU_SOURCE
#include "plat_textfile.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int plat_make_dirs(const char* dir, mode_t mode) {
    char tmp[PATH_MAX];
    if (!dir || !*dir) return EINVAL;
    int n = snprintf(tmp, sizeof tmp, "%s", dir);
    if (n < 0 || (size_t)n >= sizeof tmp) return ERANGE;
    for (char* p = tmp + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        if (mkdir(tmp, mode) != 0 && errno != EEXIST) return errno;
        *p = '/';
    }
    if (mkdir(tmp, mode) != 0 && errno != EEXIST) return errno;
    return 0;
}

int plat_textfile_read(const char* path, size_t max, char** out, size_t* len) {
    *out = NULL;
    *len = 0;
    FILE* f = fopen(path, "rb");
    if (!f) return errno;
    char* buf = malloc(max + 1);
    if (!buf) {
        fclose(f);
        return ENOMEM;
    }
    /* One byte past the bound tells a file of exactly max bytes from a
     * bigger one. */
    size_t n = fread(buf, 1, max + 1, f);
    int err = ferror(f) ? EIO : 0;
    fclose(f);
    if (!err && n > max) err = EFBIG;
    if (err) {
        free(buf);
        return err;
    }
    buf[n] = '\0';
    *out = buf;
    *len = n;
    return 0;
}

int plat_textfile_replace(const char* path, const char* text, size_t len, mode_t mode) {
    char tmp[PATH_MAX];
    int n = snprintf(tmp, sizeof tmp, "%s.XXXXXX", path);
    if (n < 0 || (size_t)n >= sizeof tmp) return ERANGE;
    int fd = mkstemp(tmp);
    if (fd < 0) return errno;
    int err = 0;
    size_t done = 0;
    while (done < len) {
        ssize_t w = write(fd, text + done, len - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += (size_t)w;
    }
    if (!err && fchmod(fd, mode) != 0) err = errno;
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(tmp, path) != 0) err = errno;
    if (err) unlink(tmp);
    return err;
}
