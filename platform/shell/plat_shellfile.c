/* Small text files of the shell layer (see plat_shellfile.h). */
#define _GNU_SOURCE
#include "plat_shellfile.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int shellfile_fit(int n, size_t size) { return n < 0 || (size_t)n >= size ? ERANGE : 0; }

int shellfile_read(const char* path, char** out, size_t* len) {
    *out = NULL;
    *len = 0;
    FILE* f = fopen(path, "rb");
    if (!f) return errno;
    char* buf = malloc(SHELLFILE_MAX + 1);
    if (!buf) {
        fclose(f);
        return ENOMEM;
    }
    size_t n = fread(buf, 1, SHELLFILE_MAX + 1, f);
    int err = ferror(f) ? EIO : 0;
    fclose(f);
    if (!err && n > SHELLFILE_MAX) err = EFBIG;
    if (err) {
        free(buf);
        return err;
    }
    buf[n] = '\0';
    *out = buf;
    *len = n;
    return 0;
}

int shellfile_write(const char* path, const char* text, size_t len, mode_t mode) {
    char tmp[4096];
    if (shellfile_fit(snprintf(tmp, sizeof tmp, "%s.XXXXXX", path), sizeof tmp)) return ERANGE;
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

int shellfile_make_dirs(const char* dir, mode_t mode) {
    char tmp[4096];
    if (!dir || !*dir) return EINVAL;
    if (shellfile_fit(snprintf(tmp, sizeof tmp, "%s", dir), sizeof tmp)) return ERANGE;
    for (char* p = tmp + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        if (mkdir(tmp, mode) != 0 && errno != EEXIST) return errno;
        *p = '/';
    }
    if (mkdir(tmp, mode) != 0 && errno != EEXIST) return errno;
    return 0;
}

void shellfile_buf_init(shellfile_buf* b) {
    b->data = NULL;
    b->len = 0;
    b->cap = 0;
    b->err = 0;
}

void shellfile_buf_free(shellfile_buf* b) {
    free(b->data);
    shellfile_buf_init(b);
}

void shellfile_buf_add(shellfile_buf* b, const char* s, size_t n) {
    if (b->err) return;
    if (b->len + n + 1 > SHELLFILE_MAX) {
        b->err = EFBIG;
        return;
    }
    if (b->len + n + 1 > b->cap) {
        size_t cap = b->cap ? b->cap : 256;
        while (cap < b->len + n + 1) cap *= 2;
        char* data = realloc(b->data, cap);
        if (!data) {
            b->err = ENOMEM;
            return;
        }
        b->data = data;
        b->cap = cap;
    }
    memcpy(b->data + b->len, s, n);
    b->len += n;
    b->data[b->len] = '\0';
}

void shellfile_buf_adds(shellfile_buf* b, const char* s) { shellfile_buf_add(b, s, strlen(s)); }
