/* Variable substitution in configuration values and the docroot containment
 * test.
 *
 * Values name variables as $(name); names are looked up in a string tree
 * (tv_tree.h), with "home" falling back to the home folder of the tree's
 * "user" or of the current user. Expansion is repeated while substitutions
 * keep appearing, at most five passes deep. "|" makes the next character
 * literal, outside names and inside them. */
#ifndef TV_VARS_H
#define TV_VARS_H

#include <stddef.h>

#include "tv_err.h"
#include "tv_tree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Passes of expansion after the first before the value counts as runaway. */
#define TV_VARS_MAX_DEPTH 5

/* Expands source into dest (dest_size bytes). length (optional) receives the
 * bytes written including the terminator. TV_OK; TV_ERANGE when dest is too
 * small; TV_EINVAL for an unterminated "$(" or runaway recursion; TV_ENOENT
 * (or the look-up's code) for a variable without a value. dest is written
 * only on success. */
TV_NODISCARD tv_err_t tv_parse_variables_into_string(const char* source, char* dest, size_t dest_size,
                                                     const tv_tree* vars, int depth, size_t* length);
/* The same from depth 0. */
TV_NODISCARD tv_err_t tv_expand_variables(const char* source, char* dest, size_t size, const tv_tree* vars,
                                          size_t* length);

/* TV_OK when path lies inside docroot (or there is no docroot), else
 * TV_EDOCROOT. The test is on the text, case-sensitive, with "\\" read as "/"
 * as the file layer reads it; ".." segments of the path are followed, so a
 * path that climbs back out of the docroot is outside even when it starts
 * with the docroot's text, and the form the file layer opens
 * (tv_path_to_system) must lie inside the docroot's too. A path of
 * TV_PATH_MAX bytes or more is outside. */
TV_NODISCARD tv_err_t tv_path_in_docroot(const char* docroot, const char* path);

#ifdef __cplusplus
}
#endif

#endif
