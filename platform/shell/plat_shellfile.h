/* Small text files of the shell layer: read whole, replaced through a temp
 * file and a rename, and walked line by line. Internal to platform/shell. */
#ifndef PLAT_SHELLFILE_H
#define PLAT_SHELLFILE_H

#include <stddef.h>
#include <sys/types.h>

/* The files this layer rewrites are small; a bigger one is not ours to
 * rewrite. */
#define SHELLFILE_MAX (1024 * 1024)

int shellfile_fit(int n, size_t size);
/* The whole file into a new buffer, NUL-terminated (*out null and ENOENT
 * when missing, EFBIG beyond SHELLFILE_MAX). */
int shellfile_read(const char* path, char** out, size_t* len);
/* Replaces path with text through a temp file beside it and a rename. */
int shellfile_write(const char* path, const char* text, size_t len, mode_t mode);
/* Makes dir and its missing parents with mode. */
int shellfile_make_dirs(const char* dir, mode_t mode);

/* A growable text with a cap. */
typedef struct {
    char* data;
    size_t len;
    size_t cap;
    int err; /* sticky: the first failure; later appends do nothing */
} shellfile_buf;

void shellfile_buf_init(shellfile_buf* b);
void shellfile_buf_free(shellfile_buf* b);
void shellfile_buf_add(shellfile_buf* b, const char* s, size_t n);
void shellfile_buf_adds(shellfile_buf* b, const char* s);

#endif
