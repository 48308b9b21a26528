/* Directories of the plain layers: enumeration behind a small state machine,
 * creation with all missing parents (with a per-directory callback), removal
 * of a whole tree, and a depth-first tree walker that reports files,
 * directories and the end of each directory.
 *
 * Paths are UTF-8 with "/" separators, at most TV_PATH_MAX bytes. */
#ifndef TV_DIR_H
#define TV_DIR_H

#include <stddef.h>
#include <stdint.h>

#include "tv_err.h"
#include "tv_path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* States of a directory record. */
enum { TV_DIR_READING = 5, TV_DIR_FIRST_PENDING = 6, TV_DIR_EMPTY = 7 };

/* One entry of an enumeration: its name and the kind the system reported for
 * it (a DT_* value; DT_UNKNOWN when the file system does not say). */
typedef struct tv_dir_entry {
    char name[TV_PATH_MAX];
    unsigned char d_type;
    uint64_t ino;
} tv_dir_entry;

typedef struct tv_dir {
    void* handle; /* the system's directory stream; NULL when closed */
    int state;
    tv_dir_entry pending; /* the entry the open already fetched */
} tv_dir;

TV_NODISCARD tv_err_t tv_dir_init(tv_dir* d);
/* TV_ENOENT when the directory is missing; TV_ERANGE when the path is too long. */
TV_NODISCARD tv_err_t tv_dir_open(const char* path, tv_dir* d);
/* TV_EDIREND at the end; "." and ".." are returned like any entry. */
TV_NODISCARD tv_err_t tv_dir_read(tv_dir* d, tv_dir_entry* entry);
TV_NODISCARD tv_err_t tv_dir_close(tv_dir* d);

/* Receives each directory's path and 1 when it was created, 0 when it
 * already existed; its result is returned. */
typedef tv_err_t (*tv_dir_create_cb)(const char* path, int created, void* arg);

/* The mode is accepted and not used. TV_ENOTDIR when the path is something other
 * than a directory. */
TV_NODISCARD tv_err_t tv_dir_create(const char* path, int mode, int recursive);
TV_NODISCARD tv_err_t tv_dir_create_recursive(const char* path, int mode, int recursive, tv_dir_create_cb cb,
                                              void* arg);

/* Removes a directory (recursive: with everything in it). *count (when given)
 * is raised for every file and directory removed. Symbolic links inside the
 * tree are removed themselves; what they point to is never touched. */
TV_NODISCARD tv_err_t tv_dir_remove(const char* path, int recursive);
TV_NODISCARD tv_err_t tv_dir_remove_recursive(const char* path, int recursive, int* count);

/* Walk kinds. */
enum { TV_WALK_FILE = 1, TV_WALK_DIR = 2, TV_WALK_DIR_END = 3, TV_WALK_OTHER = 6 };

typedef struct tv_walk tv_walk;

/* A walker over a directory tree (or a single file). TV_ENOMEM when memory is short,
 * TV_ENOTDIR for a path that is neither a file nor a directory. */
TV_NODISCARD tv_err_t tv_walk_open(tv_walk** walker, const char* path);
/* Next path into buf, its kind into *kind (when given); a directory's end is
 * reported as ".." with TV_WALK_DIR_END; TV_EDIREND when the walk is over. */
TV_NODISCARD tv_err_t tv_walk_next(tv_walk* walker, char* buf, size_t size, int* kind);
/* Frees the walker and every level still open; TV_EINVAL for a null walker. */
TV_NODISCARD tv_err_t tv_walk_close(tv_walk** walker);

#ifdef __cplusplus
}
#endif

#endif
