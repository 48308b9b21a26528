/* Small text files of the shell layer: the size bound, and a growable text
 * to build a file's new content in (read and written with plat_textfile.h).
 * Internal to platform/shell. */
#ifndef PLAT_SHELLFILE_H
#define PLAT_SHELLFILE_H

#include <stddef.h>
#include <sys/types.h>

#include "plat_textfile.h"

/* The files this layer rewrites are small; a bigger one is not ours to
 * rewrite. */
#define SHELLFILE_MAX (1024 * 1024)

int shellfile_fit(int n, size_t size);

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
