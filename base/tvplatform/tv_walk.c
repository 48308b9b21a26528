/* The depth-first tree walker: a stack of open directory levels, or a single
 * file. Each directory is reported before its contents and its end after
 * them (as ".."), so callers can keep their own depth. */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "tv_dir.h"
#include "tv_file.h"
#include "tv_str.h"

typedef struct walk_level {
    tv_dir dir;
    char path[TV_PATH_MAX];
    struct walk_level* below;
} walk_level;

struct tv_walk {
    walk_level* top;
    int single;      /* walking one regular file */
    int single_done; /* it has been reported */
    char single_path[TV_PATH_MAX];
};

static tv_err_t push_level(tv_walk* w, const char* path) {
    walk_level* l = calloc(1, sizeof *l);
    if (!l) return TV_ENOMEM;
    TV_IGNORE_RESULT(tv_dir_init(&l->dir), "fails only for a null argument, never passed here");
    if (tv_str_to(l->path, path, sizeof l->path) != TV_OK) {
        free(l);
        return TV_EBUFFER;
    }
    tv_err_t rc = tv_dir_open(path, &l->dir);
    if (rc != TV_OK) {
        free(l);
        return rc;
    }
    l->below = w->top;
    w->top = l;
    return TV_OK;
}

static void pop_level(tv_walk* w) {
    walk_level* l = w->top;
    w->top = l->below;
    TV_IGNORE_RESULT(tv_dir_close(&l->dir), "closing after use or on a failure path: nothing to recover");
    free(l);
}

tv_err_t tv_walk_open(tv_walk** walker, const char* path) {
    if (!walker || !path) return TV_EINVAL;
    *walker = NULL;
    tv_walk* w = calloc(1, sizeof *w);
    if (!w) return TV_ENOMEM;
    tv_stat st;
    tv_err_t rc = tv_file_stat(path, &st, 0);
    if (rc == TV_OK) {
        if (st.type == TV_FILE_TYPE_REG) {
            w->single = 1;
            rc = tv_str_to(w->single_path, path, sizeof w->single_path);
        } else if (st.type == TV_FILE_TYPE_DIR) {
            rc = push_level(w, path);
        } else {
            rc = TV_ENOTDIR;
        }
    }
    if (rc != TV_OK) {
        free(w);
        return rc;
    }
    *walker = w;
    return TV_OK;
}

tv_err_t tv_walk_next(tv_walk* w, char* buf, size_t size, int* kind) {
    if (!w || !buf || size == 0) return TV_EINVAL;
    if (w->single) {
        if (w->single_done) return TV_EDIREND;
        w->single_done = 1;
        if (kind) *kind = TV_WALK_FILE;
        return tv_str_to(buf, w->single_path, (unsigned)(size > TV_PATH_MAX ? TV_PATH_MAX : size));
    }
    if (!w->top) return TV_EDIREND;

    tv_dir_entry entry;
    tv_err_t rc;
    do {
        rc = tv_dir_read(&w->top->dir, &entry);
    } while (rc == TV_OK && (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0));
    if (rc == TV_EDIREND) {
        pop_level(w);
        if (kind) *kind = TV_WALK_DIR_END;
        return tv_str_to(buf, "..", (unsigned)(size > TV_PATH_MAX ? TV_PATH_MAX : size));
    }
    if (rc != TV_OK) return rc;

    if (tv_path_join(w->top->path, entry.name, buf, size) != 0) return TV_EBUFFER;
    tv_stat st;
    rc = tv_file_stat_wide(buf, &entry, &st, 0);
    if (rc != TV_OK) return rc;
    if (S_ISDIR((mode_t)st.mode)) {
        if (kind) *kind = TV_WALK_DIR;
        return push_level(w, buf);
    }
    if (kind) *kind = S_ISREG((mode_t)st.mode) ? TV_WALK_FILE : TV_WALK_OTHER;
    return TV_OK;
}

tv_err_t tv_walk_close(tv_walk** walker) {
    if (!walker || !*walker) return TV_EINVAL;
    tv_walk* w = *walker;
    while (w->top) pop_level(w);
    free(w);
    *walker = NULL;
    return TV_OK;
}
