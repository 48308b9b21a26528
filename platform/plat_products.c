/* Installed-products list (see plat_products.h). */
#define _GNU_SOURCE
#include "plat_products.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PRODUCTS_PATH_MAX 4096
/* A desktop entry line longer than this is not a name we could match. */
#define PRODUCTS_LINE_MAX 1024

static int has_suffix(const char* s, const char* suffix) {
    size_t n = strlen(s), m = strlen(suffix);
    return n >= m && strcmp(s + n - m, suffix) == 0;
}

/* The plain "Name=" of the [Desktop Entry] group into out; 0 when found. */
static int read_name(const char* file, char* out, size_t size) {
    FILE* f = fopen(file, "r");
    if (!f) return errno;
    char line[PRODUCTS_LINE_MAX];
    int in_entry = 0, rc = ENOENT;
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '[') {
            in_entry = strcmp(line, "[Desktop Entry]") == 0;
            continue;
        }
        if (in_entry && strncmp(line, "Name=", 5) == 0) {
            snprintf(out, size, "%s", line + 5);
            rc = 0;
            break;
        }
    }
    fclose(f);
    return rc;
}

static int visit_folder(const char* folder, int (*fn)(const char*, void*), void* ctx, int* stop) {
    struct dirent** entries = NULL;
    int n = scandir(folder, &entries, NULL, alphasort);
    if (n < 0) return errno;
    for (int i = 0; i < n; ++i) {
        if (!*stop && has_suffix(entries[i]->d_name, ".desktop")) {
            char path[PRODUCTS_PATH_MAX];
            char name[PRODUCTS_LINE_MAX];
            if (snprintf(path, sizeof path, "%s/%s", folder, entries[i]->d_name) < (int)sizeof path &&
                read_name(path, name, sizeof name) == 0)
                *stop = fn(name, ctx) != 0;
        }
        free(entries[i]);
    }
    free(entries);
    return 0;
}

int plat_products_each(int (*fn)(const char* name, void* ctx), void* ctx) {
    if (!fn) return EINVAL;
    const char* dirs = getenv("XDG_DATA_DIRS");
    if (!dirs || !*dirs) dirs = "/usr/local/share:/usr/share";
    int stop = 0, any = 0, last_err = ENOENT;
    const char* p = dirs;
    while (*p && !stop) {
        size_t len = strcspn(p, ":");
        if (len > 0) {
            char folder[PRODUCTS_PATH_MAX];
            if (snprintf(folder, sizeof folder, "%.*s/applications", (int)len, p) < (int)sizeof folder) {
                int rc = visit_folder(folder, fn, ctx, &stop);
                if (rc == 0)
                    any = 1;
                else
                    last_err = rc;
            }
        }
        p += len;
        if (*p == ':') ++p;
    }
    return any ? 0 : last_err;
}
