/* Permitted-path lists: the front-coded form they travel in, and a tree of
 * path components that answers whether a requested path lies at or below one
 * of the listed paths.
 *
 * A front-coded entry is NUL-terminated: zero or more digit bytes (each its
 * value minus 32, least significant first, base 223) giving how many bytes
 * of the previous path to keep, a marker (0x1A, or 0x19 followed by one byte
 * giving how many bytes of the previous path's end to append: its value
 * minus 32, a blank meaning 223), then the new characters. An empty entry
 * ends the list. */
#ifndef TV_PATHTREE_H
#define TV_PATHTREE_H

#include <stddef.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decoded paths are at most this long, terminator included. */
#define TV_PATHLIST_MAX 520

/* One node per path component. Siblings are kept in descending byte order;
 * a node without children permits everything at or below it. Each level
 * also keeps its nodes in a balanced search tree, rooted at the level's
 * first node, so that a look-up among many siblings is logarithmic; nodes
 * are entered with tv_pathtree_add only. */
typedef struct tv_pathtree {
    char* name;
    struct tv_pathtree* next;  /* next sibling */
    struct tv_pathtree* child; /* first child */
    struct tv_pathtree* index; /* first sibling only: the root of the level's search tree */
    struct tv_pathtree* left;  /* search-tree links */
    struct tv_pathtree* right;
    int height;
} tv_pathtree;

/* Decodes one entry against the previous decoded path (null for the first):
 * TV_OK; TV_EEND for the empty entry that ends a list; TV_EINVAL for an entry
 * without a marker; TV_EBUFFER when the result does not fit size or is longer
 * than TV_PATHLIST_MAX - 1 bytes. */
TV_NODISCARD tv_err_t tv_pathlist_decode_entry(const char* entry, const char* previous, char* out, size_t size);

/* Enters a permitted path. With keep_shorter, a path already covered by a
 * shorter permitted path leaves the tree unchanged; otherwise a path that
 * ends at an existing node makes that node a leaf. "\\" separates components
 * as "/" does (as the file layer reads it); "." and ".." segments are resolved
 * first; one that climbs above the root gives TV_EINVAL. TV_OK or
 * TV_ENOMEM. */
TV_NODISCARD tv_err_t tv_pathtree_add(const char* path, tv_pathtree** root, int keep_shorter);

/* Non-zero when path is permitted: it reaches a leaf, and then either
 * allow_below is set or the path ends there (or with a single "/"). "\\"
 * separates as "/" does, and "." and ".." segments are resolved first, so a
 * path can never climb out of a permitted prefix with either separator; one
 * that climbs above the root is not permitted. */
int tv_pathtree_allows(const char* path, const tv_pathtree* root, int allow_below);

/* Frees the tree (children before siblings) and clears *root. */
void tv_tree_destroy(tv_pathtree** root);

#ifdef __cplusplus
}
#endif

#endif
