/* Directory enumeration, creation with missing parents, and removal of a
 * whole tree. The tree walker lives in tv_walk.c. */
#define _GNU_SOURCE
#include "tv_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tv_log.h"
#include "tv_str.h"

tv_err_t tv_dir_init(tv_dir* d) {
    if (!d) return TV_EINVAL;
    memset(d, 0, sizeof *d);
    d->handle = NULL;
    return TV_OK;
}

static void fill_entry(tv_dir_entry* e, const struct dirent* de) {
    TV_IGNORE_RESULT(tv_str_to(e->name, de->d_name, sizeof e->name), "a directory entry name always fits TV_PATH_MAX");
    e->d_type = de->d_type;
    e->ino = (uint64_t)de->d_ino;
}

tv_err_t tv_dir_open(const char* path, tv_dir* d) {
    if (!path || !d) return TV_EINVAL;
    /* Room for the path, a separator and the pattern the enumeration is
     * defined by, as on the platforms that enumerate by pattern. */
    if (strlen(path) + 2 >= TV_PATH_MAX) return TV_ERANGE;
    char sys[TV_PATH_MAX];
    tv_err_t rc = tv_path_to_system(path, sys, sizeof sys);
    if (rc != TV_OK) return rc;
    DIR* dir = opendir(sys);
    if (!dir) return tv_err_last();
    errno = 0;
    struct dirent* de = readdir(dir);
    if (!de && errno != 0) {
        rc = tv_err_last();
        closedir(dir);
        return rc;
    }
    d->handle = dir;
    if (de) {
        fill_entry(&d->pending, de);
        d->state = TV_DIR_FIRST_PENDING;
    } else {
        d->state = TV_DIR_EMPTY;
    }
    return TV_OK;
}

tv_err_t tv_dir_read(tv_dir* d, tv_dir_entry* entry) {
    if (!d || !entry) return TV_EINVAL;
    if (d->state == TV_DIR_EMPTY) return TV_EDIREND;
    if (!d->handle) return TV_EBADF;
    if (d->state == TV_DIR_FIRST_PENDING) {
        d->state = TV_DIR_READING;
        *entry = d->pending;
        return TV_OK;
    }
    errno = 0;
    struct dirent* de = readdir((DIR*)d->handle);
    if (!de) return errno ? tv_err_last() : TV_EDIREND;
    fill_entry(entry, de);
    return TV_OK;
}

tv_err_t tv_dir_close(tv_dir* d) {
    if (!d) return TV_EINVAL;
    /* Unlike a pattern search, an empty directory still holds an open stream
     * here, so every state is closed. */
    if (d->handle) closedir((DIR*)d->handle);
    d->handle = NULL;
    return TV_OK;
}

/* Creates the directory sys (a normalised path); when recursive, its missing
 * parents first, each by this same procedure without recursion. */
static tv_err_t create_dir(const char* sys, int recursive, tv_dir_create_cb cb, void* arg) {
    struct stat s;
    if (stat(sys, &s) == 0) {
        if (!S_ISDIR(s.st_mode)) return TV_ENOTDIR;
        return cb ? cb(sys, 0, arg) : TV_OK;
    }
    tv_err_t rc = tv_err_last();
    if (rc != TV_ENOENT && rc != TV_ESRCH) return rc;
    if (recursive) {
        /* The path is normalised, so separators are single past the root. */
        for (const char* sep = tv_path_next_sep(sys); sep; sep = strchr(sep + 1, '/')) {
            size_t n = (size_t)(sep - sys);
            if (n == 0 || n >= TV_PATH_MAX) return TV_ERANGE;
            char prefix[TV_PATH_MAX];
            memcpy(prefix, sys, n);
            prefix[n] = '\0';
            rc = create_dir(prefix, 0, cb, arg);
            if (rc != TV_OK) return rc;
        }
    }
    if (mkdir(sys, 0777) != 0) return tv_err_last();
    return cb ? cb(sys, 1, arg) : TV_OK;
}

tv_err_t tv_dir_create_recursive(const char* path, int mode, int recursive, tv_dir_create_cb cb, void* arg) {
    (void)mode;
    if (!path) return TV_EINVAL;
    char sys[TV_PATH_MAX];
    tv_err_t rc = tv_path_to_system(path, sys, sizeof sys);
    if (rc != TV_OK) return rc;
    return create_dir(sys, recursive, cb, arg);
}

tv_err_t tv_dir_create(const char* path, int mode, int recursive) {
    return tv_dir_create_recursive(path, mode, recursive, NULL, NULL);
}

typedef struct name_list {
    char** names;
    size_t count, cap;
} name_list;

static tv_err_t list_push(name_list* l, const char* name) {
    if (l->count == l->cap) {
        size_t cap = l->cap ? l->cap * 2 : 8;
        char** grown = realloc(l->names, cap * sizeof *grown);
        if (!grown) return TV_ENOMEM;
        l->names = grown;
        l->cap = cap;
    }
    char* copy = strdup(name);
    if (!copy) return TV_ENOMEM;
    l->names[l->count++] = copy;
    return TV_OK;
}

static void list_free(name_list* l) {
    for (size_t i = 0; i < l->count; ++i) free(l->names[i]);
    free(l->names);
}

/* Removes the directory sys (a system path) with everything below it. The
 * status of each entry is its own (lstat), and directories are opened with
 * O_NOFOLLOW: a symbolic link is removed as a link, and what it points to,
 * inside the tree or outside it, is never entered. */
static tv_err_t remove_tree(const char* sys, int* count) {
    int fd = open(sys, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return tv_err_last();
    DIR* dir = fdopendir(fd);
    if (!dir) {
        tv_err_t rc = tv_err_last();
        close(fd);
        return rc;
    }
    name_list subdirs = {0};
    /* On the heap: one per level of a tree that may be as deep as a path
     * can name, too many for a thread's stack. */
    char* child = malloc(TV_PATH_MAX);
    tv_err_t rc = child ? TV_OK : TV_ENOMEM;
    for (; rc == TV_OK;) {
        errno = 0;
        struct dirent* de = readdir(dir);
        if (!de) {
            if (errno) rc = tv_err_last();
            break;
        }
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
        rc = tv_path_concat(sys, de->d_name, child, TV_PATH_MAX);
        if (rc != TV_OK) break;
        struct stat s;
        if (lstat(child, &s) != 0) {
            rc = tv_err_last();
            break;
        }
        if (S_ISDIR(s.st_mode)) {
            rc = list_push(&subdirs, de->d_name);
        } else if (unlink(child) != 0) {
            rc = tv_err_last();
        } else if (count) {
            ++*count;
        }
        if (rc != TV_OK) break;
    }
    closedir(dir);
    for (size_t i = 0; rc == TV_OK && i < subdirs.count; ++i) {
        if (strchr(subdirs.names[i], '\\')) {
            tv_log_err("Does not support removing files or directories when path='\\'.");
            rc = TV_EINVAL;
            break;
        }
        rc = tv_path_concat(sys, subdirs.names[i], child, TV_PATH_MAX);
        if (rc == TV_OK) rc = remove_tree(child, count);
    }
    free(child);
    list_free(&subdirs);
    if (rc != TV_OK) return rc;
    if (rmdir(sys) != 0) return tv_err_last();
    if (count) ++*count;
    return TV_OK;
}

tv_err_t tv_dir_remove_recursive(const char* path, int recursive, int* count) {
    if (!path) return TV_EINVAL;
    char sys[TV_PATH_MAX];
    tv_err_t rc = tv_path_to_system(path, sys, sizeof sys);
    if (rc != TV_OK) return rc;
    if (!recursive) {
        if (rmdir(sys) != 0) return tv_err_last();
        if (count) ++*count;
        return TV_OK;
    }
    return remove_tree(sys, count);
}

tv_err_t tv_dir_remove(const char* path, int recursive) { return tv_dir_remove_recursive(path, recursive, NULL); }
