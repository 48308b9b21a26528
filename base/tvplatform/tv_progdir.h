/* The product's folders found from the running program's location: the
 * program's path and folder, the install root (marked by "product-info.mf"),
 * the configuration folder (the one holding "tavela.conf", normally "etc"),
 * the library folder, the user's profile folder and the current directory.
 *
 * Paths are UTF-8 with "/" separators; sizes are buffer sizes in bytes.
 * Callers pass the program's path as the start path. */
#ifndef TV_PROGDIR_H
#define TV_PROGDIR_H

#include <stddef.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The running program's full path, normalised: its length, or -1. */
int tv_get_module_path(char* out, size_t size);

/* The same, computed once per process: length, -1, or TV_EINVAL for a null out. */
int tv_get_module_path_cached(char* out, size_t size);

/* The folder of the cached program path: length, or -1. */
int tv_get_module_dir(char* out, size_t size);

/* The first of the null-ended dirs that holds name: 0 with out set to the
 * folder, "/" and the name; -1 otherwise (also for an empty name, and when a
 * candidate's joined path does not fit, which ends the search). */
int tv_find_in_dirs(const char* name, const char* const* dirs, char* out, size_t size);

/* Looks for name in the folder D of start, D/etc, D/.., D/../etc, D/../..
 * and D/../../etc, in that order: the length of the found path, or -1. */
int tv_path_resolve_in_dir(const char* name, const char* start, char* out, size_t size);

/* The install root: the first of D, D/.. and D/../.. holding
 * "product-info.mf", otherwise D/..: the length, or -1. */
int tv_install_root(const char* start, char* out, size_t size);

/* The configuration folder: the folder holding "tavela.conf" near the
 * program, otherwise the install root's "etc": the length, or -1. */
int tv_conf_file_path(const char* start, char* out, size_t size);

/* The library folder: the parent of the configuration folder when
 * "tavela.conf" was found, otherwise the install root, with "/lib": the
 * length, or -1. */
int tv_lib_dir_path(const char* start, char* out, size_t size);

/* The user's profile folder ($USERPROFILE, or $HOME where that is not set),
 * normalised: the length, or -1. */
int tv_user_profile_dir(char* out, size_t size);

/* The current directory into buf (the C runtime's getcwd): buf, or NULL. */
char* tv_getcwd(char* buf, size_t size);

/* For the log: the install root's var/log folder when it exists, otherwise
 * the running program's folder. 0, or a code. */
TV_NODISCARD tv_err_t tv_progdir_log_dir(char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
