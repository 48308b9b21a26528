/* Front-coded path lists and path-prefix trees (see tv_pathtree.h). */
#define _GNU_SOURCE
#include "tv_pathtree.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tv_avl_priv.h"
#include "tv_str.h"

#define MARK_NO_SUFFIX 0x1A
#define MARK_SUFFIX 0x19

tv_err_t tv_pathlist_decode_entry(const char* entry, const char* previous, char* out, size_t size) {
    if (!entry || !out || size == 0) return TV_EINVAL;
    out[0] = '\0';
    if (!*entry) return TV_EEND;
    const unsigned char* p = (const unsigned char*)entry;
    uint64_t prefix = 0, scale = 1;
    while (*p && *p != MARK_NO_SUFFIX && *p != MARK_SUFFIX) {
        if (scale <= UINT32_MAX) prefix += (uint64_t)(*p - 32) * scale;
        scale *= 223;
        p++;
    }
    if (!*p) return TV_EINVAL;
    size_t suffix = 0;
    if (*p++ == MARK_SUFFIX) {
        if (!*p) return TV_EINVAL;
        suffix = *p == 32 ? 223 : (size_t)(*p - 32);
        p++;
    }
    /* The first entry has no previous path; lengths beyond the previous
     * path keep all of it. */
    const char* prev = previous ? previous : "";
    size_t plen = strlen(prev);
    if (!previous) prefix = suffix = 0;
    if (prefix > plen) prefix = plen;
    if (suffix > plen) suffix = plen;

    size_t lit = strlen((const char*)p);
    size_t total = (size_t)prefix + lit + suffix;
    unsigned cap = size < TV_PATHLIST_MAX ? (unsigned)size : TV_PATHLIST_MAX;
    unsigned pos = 0;
    tv_err_t rc = tv_str_ncat_at(out, prev, (int)prefix, cap, &pos);
    if (rc == TV_OK) rc = tv_str_ncat_at(out, (const char*)p, -1, cap, &pos);
    if (rc == TV_OK) rc = tv_str_ncat_at(out, prev + plen - suffix, -1, cap, &pos);
    if (rc == TV_OK && total >= cap) rc = TV_EBUFFER;
    return rc;
}

/* The file layer reads "\\" as "/"; so does every decision here. */
static int is_sep(char c) { return c == '/' || c == '\\'; }

/* Resolves "." and ".." segments and repeated separators of path into out as
 * "a/b/c" (no leading "/"); *trailing receives the number of separators that
 * ended the path. -1 when a ".." climbs above the root or the result is too
 * long. */
static int resolve(const char* path, char* out, size_t size, int* trailing) {
    size_t len = 0;
    const char* p = path;
    *trailing = 0;
    out[0] = '\0';
    while (*p) {
        int slashes = 0;
        while (is_sep(*p)) {
            p++;
            slashes++;
        }
        if (!*p) {
            *trailing = len ? slashes : 0;
            break;
        }
        const char* seg = p;
        while (*p && !is_sep(*p)) p++;
        size_t n = (size_t)(p - seg);
        if (n == 1 && seg[0] == '.') {
            if (!*p) *trailing = 0;
            continue;
        }
        if (n == 2 && seg[0] == '.' && seg[1] == '.') {
            if (len == 0) return -1;
            char* cut = memrchr(out, '/', len);
            len = cut ? (size_t)(cut - out) : 0;
            out[len] = '\0';
            continue;
        }
        if (len + (len ? 1 : 0) + n + 1 > size) return -1;
        if (len) out[len++] = '/';
        memcpy(out + len, seg, n);
        len += n;
        out[len] = '\0';
    }
    return 0;
}

/* The length of the component at *rest; *rest moves past it and its "/". */
static size_t component(const char** rest) {
    const char* p = *rest;
    const char* slash = strchr(p, '/');
    size_t n = slash ? (size_t)(slash - p) : strlen(p);
    *rest = slash ? slash + 1 : p + n;
    return n;
}

void tv_tree_destroy(tv_pathtree** root) {
    if (!root) return;
    tv_pathtree* n = *root;
    while (n) {
        tv_pathtree* next = n->next;
        tv_tree_destroy(&n->child);
        free(n->name);
        free(n);
        n = next;
    }
    *root = NULL;
}

/* strcmp over the first n bytes of comp against a NUL-terminated name. */
static int comp_cmp(const char* comp, size_t n, const char* name) {
    int r = strncmp(comp, name, n);
    if (r) return r;
    return name[n] ? -1 : 0;
}

/* ---- the per-level search tree (AVL, by byte order of the names) ---- */

TV_AVL_DEFINE(tv_pathtree)

static tv_pathtree* index_insert(tv_pathtree* root, tv_pathtree* fresh) {
    if (!root) {
        fresh->left = fresh->right = NULL;
        fresh->height = 1;
        return fresh;
    }
    if (strcmp(fresh->name, root->name) < 0)
        root->left = index_insert(root->left, fresh);
    else
        root->right = index_insert(root->right, fresh);
    return avl_rebalance(root);
}

/* The node named by the component, or null; *above (when given) receives the
 * node with the smallest name greater than it: its predecessor in the
 * descending sibling list. */
static tv_pathtree* index_find(tv_pathtree* root, const char* comp, size_t n, tv_pathtree** above) {
    if (above) *above = NULL;
    while (root) {
        int c = comp_cmp(comp, n, root->name);
        if (c == 0) return root;
        if (c < 0) {
            if (above) *above = root;
            root = root->left;
        } else {
            root = root->right;
        }
    }
    return NULL;
}

static const tv_pathtree* index_lookup(const tv_pathtree* root, const char* comp, size_t n) {
    while (root) {
        int c = comp_cmp(comp, n, root->name);
        if (c == 0) return root;
        root = c < 0 ? root->left : root->right;
    }
    return NULL;
}

tv_err_t tv_pathtree_add(const char* path, tv_pathtree** root, int keep_shorter) {
    if (!path || !root) return TV_EINVAL;
    char norm[TV_PATHLIST_MAX];
    int trailing;
    if (resolve(path, norm, sizeof norm, &trailing) != 0) return TV_EINVAL;
    if (!norm[0]) return TV_OK;

    tv_pathtree** level = root;
    tv_pathtree* node = NULL;
    for (const char* rest = norm; *rest;) {
        const char* comp = rest;
        size_t n = component(&rest);
        tv_pathtree* head = *level;
        tv_pathtree* above = NULL;
        tv_pathtree* found = head ? index_find(head->index, comp, n, &above) : NULL;
        if (found) {
            if (keep_shorter && !found->child) return TV_OK;
        } else {
            tv_pathtree* fresh = calloc(1, sizeof *fresh);
            if (!fresh || !(fresh->name = strndup(comp, n))) {
                free(fresh);
                return TV_ENOMEM;
            }
            if (above) {
                /* Into the list right after the next greater name. */
                fresh->next = above->next;
                above->next = fresh;
                head->index = index_insert(head->index, fresh);
            } else {
                /* The greatest name leads the level and keeps its index. */
                fresh->next = head;
                fresh->index = index_insert(head ? head->index : NULL, fresh);
                if (head) head->index = NULL;
                *level = fresh;
            }
            found = fresh;
        }
        node = found;
        level = &node->child;
    }
    /* The path ends here: everything below it is now permitted. */
    if (node) tv_tree_destroy(&node->child);
    return TV_OK;
}

int tv_pathtree_allows(const char* path, const tv_pathtree* root, int allow_below) {
    if (!path || !root) return 0;
    char norm[TV_PATHLIST_MAX];
    int trailing;
    if (resolve(path, norm, sizeof norm, &trailing) != 0) return 0;
    const tv_pathtree* level = root;
    const char* rest = norm;
    while (level) {
        if (!*rest) return 0; /* used up above a permitted path */
        const char* comp = rest;
        size_t n = component(&rest);
        const tv_pathtree* node = index_lookup(level->index, comp, n);
        if (!node) return 0;
        level = node->child;
    }
    if (allow_below) return 1;
    return !*rest && trailing <= 1;
}
