/* Path text of the plain layers: normalising ("." and ".." parts, repeated
 * separators, backslashes), joining and splitting, recognising drive, network
 * and URL forms, and the conversions applied just before a system call.
 *
 * Inside the library every path is UTF-8 with "/" separators. URLs (and so
 * "drex://" server paths) pass normalisation unchanged, so server-side paths
 * are never rewritten by local rules. Functions documented as returning
 * "0 or -1" or "length or -1" never write past the size they are given. */
#ifndef TV_PATH_H
#define TV_PATH_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of every path buffer of the library, in bytes (and of wide path
 * buffers, in UTF-16 units): the longest path this system's calls accept
 * (PATH_MAX), so that every path the file system holds can be named. Texts
 * whose length a stored or peer format fixes keep limits of their own. */
#define TV_PATH_MAX 4096

/* Normalises path into out: 0, or -1 when it does not fit or is malformed (a
 * line feed, a network path without a share). A null or empty path gives "". */
int tv_path_normalize(const char* path, char* out, size_t size);

/* As tv_path_normalize for a name of this system: a backslash is a
 * character of a file's name here and stays as it is. */
int tv_path_normalize_local(const char* path, char* out, size_t size);

/* Formats into a work buffer and normalises the result into buf. Returns buf,
 * or NULL on failure; *err (when given) receives TV_OK, TV_ERANGE when the
 * formatted text has TV_PATH_MAX characters or more, or TV_EINVAL. */
char* tv_path_build_canonical_path(char* buf, size_t size, tv_err_t* err, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

/* dir + "/" + name, normalised; leading "/" of name dropped. 0 or -1. */
int tv_path_join(const char* dir, const char* name, char* out, size_t size);
/* As tv_path_join for names of this system (tv_path_normalize_local). */
int tv_path_join_local(const char* dir, const char* name, char* out, size_t size);

/* As tv_path_join; drop_leading chooses whether leading "/" of name go. */
int tv_path_join_ex(const char* dir, const char* name, char* out, size_t size, int drop_leading);

/* dir, "/" unless dir is empty or ends in "/", then name; no normalisation.
 * TV_OK (also for size 0, nothing written), TV_EINVAL for nulls, TV_EBUFFER when
 * cut. */
TV_NODISCARD tv_err_t tv_path_concat(const char* dir, const char* name, char* out, size_t size);

/* The normalised parent of path: its length, or -1. */
int tv_path_parent(const char* path, char* out, size_t size);
/* As tv_path_parent for a name of this system (tv_path_normalize_local). */
int tv_path_parent_local(const char* path, char* out, size_t size);

/* Cuts path in place to its parent directory; always returns NULL. */
char* tv_path_cut_to_parent(char* path);

/* *base points into path after its last "/" (or at path itself).
 * TV_EBASENAME for an empty path or one ending in "/" (*base is then NULL),
 * TV_EINVAL for nulls. */
TV_NODISCARD tv_err_t tv_path_basename(const char* path, const char** base);

/* Copies path without trailing "/" (a lone "/" stays): length, or -1. */
int tv_path_strip_trailing_slashes(const char* path, char* out, size_t size);

/* Removes repeated "/" in place within the first len bytes (a leading "//" is
 * kept) and returns the new length. */
size_t tv_path_collapse_slashes(char* path, size_t len);

/* Replaces "\" by "/" within len bytes, or in the whole text. */
void tv_path_backslash_to_slash(char* path, size_t len);
void tv_path_to_slashes(char* path);

/* Skips leading white space and turns "\" into "/"; a drive path must go on
 * with X:/ (else TV_EINVAL); a relative path gets a leading "/" (TV_EPATHMAX
 * without room). */
TV_NODISCARD tv_err_t tv_path_fix_separators(char* path, size_t size);

int tv_path_is_relative(const char* path);
int tv_path_has_drive(const char* path);
int tv_path_is_unc(const char* path);
int tv_path_is_url(const char* text);
int tv_scheme_is_valid(const char* scheme, size_t len);
int tv_path_has_dotdot(const char* path);

/* 1 when the path exists / is a directory (following symbolic links), else 0. */
int tv_path_exists(const char* path);
int tv_path_is_dir(const char* path);

/* The next "/" that ends a creatable prefix of path, or NULL: leading
 * separators, the separator of a drive root and the host part of a network
 * path are passed over. */
const char* tv_path_next_sep(const char* path);

/* Copies "//host/share/" into out and points *rest past it: 0, or -1 when
 * path is not a network path with a share or out is too small. */
int tv_path_unc_root(const char* path, char* out, size_t size, const char** rest);

/* The system's long wide form of path (UTF-16), *size in bytes in and out:
 * TV_OK; TV_EINVAL when the path does not normalise; TV_ERANGE with the
 * needed size written back when the buffer is too small. */
TV_NODISCARD tv_err_t tv_path_to_wide_long(const char* path, char16_t* out, size_t* size);

/* The form handed to this platform's system calls: the path normalised as a
 * name of this system (tv_path_normalize_local), so a backslash in a file's
 * name reaches the system whole. TV_OK, or TV_EINVAL when the path does not
 * normalise into out. */
TV_NODISCARD tv_err_t tv_path_to_system(const char* path, char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
