/* Small text files of the shell layer (see plat_shellfile.h). */
#define _GNU_SOURCE
#include "plat_shellfile.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Checks snprintf results for truncation, and builds a terminated text whose first failure sticks,
   so a caller can append many pieces and test err once. */
int shellfile_fit(int n, size_t size) { return n < 0 || (size_t)n >= size ? ERANGE : 0; }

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
    /* The extra 1 is the terminator, so a text holds at most SHELLFILE_MAX - 1 bytes. */
    if (b->len + n + 1 > SHELLFILE_MAX) {
        b->err = EFBIG;
        return;
    }
    if (b->len + n + 1 > b->cap) {
        /* Needing 600 bytes from empty doubles 256 to 512, then 1024. */
        size_t cap = b->cap ? b->cap : 256;
        while (cap < b->len + n + 1) cap *= 2;
        /* A separate pointer keeps the old text owned by b when realloc fails. */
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
