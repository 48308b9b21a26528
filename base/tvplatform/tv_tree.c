/* Binary trees and string trees over memory pools. */
#include "tv_tree.h"

#include <stdlib.h>
#include <string.h>

#include "tv_avl_priv.h"
#include "tv_log.h"

enum { TREE_GRANULARITY = 32 };

static int byte_compare(const char* a, const char* b) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    while (*x && *x == *y) x++, y++;
    return (int)*x - (int)*y;
}

static void* pool_value_alloc(tv_memory_pool* pool, tv_err_t* err) { return tv_memory_pool_alloc(pool, err); }
static void pool_value_free(tv_memory_pool* pool, void* slot) {
    TV_IGNORE_RESULT(tv_memory_pool_free(pool, slot), "releasing memory or a library: nothing to recover");
}
static char* key_dup(const char* key) { return strdup(key); }
static void key_release(char* key) { free(key); }

tv_err_t tv_tree_create(tv_tree** out, tv_tree_value_alloc_fn value_alloc, tv_tree_value_free_fn value_free,
                        tv_tree_key_copy_fn key_copy, tv_tree_key_free_fn key_free, tv_tree_compare_fn compare,
                        tv_memory_pool* value_pool) {
    if (!out) return TV_EINVAL;
    *out = NULL;
    tv_tree* t = calloc(1, sizeof *t);
    if (!t) {
        tv_log_err("Unable to allocate memory for binary tree");
        return TV_ENOMEM;
    }
    tv_err_t rc = TV_OK;
    t->node_pool = tv_memory_pool_create(sizeof(tv_tree_node), TREE_GRANULARITY, 0, &rc);
    if (!t->node_pool) {
        tv_log_err("Unable to allocate pool memory for binary tree: %d", rc);
        free(t);
        return rc;
    }
    t->value_alloc = value_alloc;
    t->value_free = value_free;
    t->key_copy = key_copy;
    t->key_free = key_free;
    t->compare = compare ? compare : byte_compare;
    t->value_pool = value_pool;
    *out = t;
    return TV_OK;
}

/* A flavour: a tree owning a zeroing value pool of slot_size items. */
static tv_err_t create_flavour(tv_tree** out, size_t slot_size, tv_tree_value_free_fn value_free, int copy_keys) {
    if (!out) return TV_EINVAL;
    tv_err_t rc = TV_OK;
    tv_memory_pool* values = tv_memory_pool_create(slot_size, TREE_GRANULARITY, TV_POOL_ZERO, &rc);
    if (!values) {
        tv_log_err("Unable to allocate pool for binary tree: %d", rc);
        return rc;
    }
    rc = tv_tree_create(out, pool_value_alloc, value_free, copy_keys ? key_dup : NULL, copy_keys ? key_release : NULL,
                        byte_compare, values);
    if (rc) {
        TV_IGNORE_RESULT(tv_memory_pool_destroy(values), "releasing memory or a library: nothing to recover");
        return rc;
    }
    (*out)->owns_value_pool = 1;
    return TV_OK;
}

tv_err_t tv_ptree_create(tv_tree** out) { return create_flavour(out, sizeof(void*), pool_value_free, 0); }

tv_err_t tv_tree_create_sized(tv_tree** out, size_t value_size, tv_tree_value_free_fn value_free) {
    return create_flavour(out, value_size, value_free ? value_free : pool_value_free, 1);
}

static void string_value_free(tv_memory_pool* pool, void* slot) {
    char* text;
    memcpy(&text, slot, sizeof text);
    free(text);
    TV_IGNORE_RESULT(tv_memory_pool_free(pool, slot), "releasing memory or a library: nothing to recover");
}

tv_err_t tv_strtree_create(tv_tree** out) { return create_flavour(out, sizeof(char*), string_value_free, 1); }

tv_tree_node** tv_tree_find_link(tv_tree_node** root, const char* key, tv_tree_compare_fn compare) {
    if (!compare) compare = byte_compare;
    tv_tree_node** link = root;
    while (*link) {
        int c = compare(key, (*link)->key);
        if (c == 0) break;
        link = c < 0 ? &(*link)->left : &(*link)->right;
    }
    return link;
}

/* ---- balancing: heights differ by at most one between siblings ---- */

TV_AVL_DEFINE(tv_tree_node)

static tv_err_t new_node(tv_tree* t, const char* key, tv_tree_node** out) {
    tv_err_t rc = TV_OK;
    tv_tree_node* n = tv_memory_pool_alloc(t->node_pool, &rc);
    if (!n) return TV_ENOMEM;
    n->left = n->right = NULL;
    n->height = 1;
    n->key = t->key_copy ? t->key_copy(key) : key;
    n->value = t->value_alloc ? t->value_alloc(t->value_pool, &rc) : NULL;
    if (!n->key || (t->value_alloc && !n->value)) {
        if (n->value && t->value_pool)
            TV_IGNORE_RESULT(tv_memory_pool_free(t->value_pool, n->value),
                             "releasing memory or a library: nothing to recover");
        if (t->key_free && n->key) t->key_free((char*)n->key);
        TV_IGNORE_RESULT(tv_memory_pool_free(t->node_pool, n), "releasing memory or a library: nothing to recover");
        return TV_ENOMEM;
    }
    *out = n;
    return TV_OK;
}

/* Finds or inserts key below *link; *found receives its node. Rotations move
 * nodes, never their contents, so the node (and its value slot) stays. */
static tv_err_t insert_below(tv_tree* t, tv_tree_node** link, const char* key, tv_tree_node** found, int* created) {
    tv_tree_node* n = *link;
    if (!n) {
        tv_err_t rc = new_node(t, key, found);
        if (rc) return rc;
        *link = *found;
        *created = 1;
        return TV_OK;
    }
    int c = t->compare(key, n->key);
    if (c == 0) {
        *found = n;
        return TV_OK;
    }
    tv_err_t rc = insert_below(t, c < 0 ? &n->left : &n->right, key, found, created);
    if (rc == TV_OK && *created) *link = avl_rebalance(n);
    return rc;
}

tv_err_t tv_tree_insert(tv_tree* t, const char* key, void** slot, int* created) {
    if (!t || !key) return TV_EINVAL;
    if (created) *created = 0;
    tv_tree_node* found = NULL;
    int made = 0;
    tv_err_t rc = insert_below(t, &t->root, key, &found, &made);
    if (rc) return rc;
    if (created) *created = made;
    if (slot) *slot = found->value;
    return TV_OK;
}

void* tv_tree_find(const tv_tree* t, const char* key) {
    if (!t || !key) return NULL;
    for (const tv_tree_node* n = t->root; n;) {
        int c = t->compare(key, n->key);
        if (c == 0) return n->value;
        n = c < 0 ? n->left : n->right;
    }
    return NULL;
}

static void release_entry(tv_tree* t, tv_tree_node* n) {
    if (t->value_free && n->value) t->value_free(t->value_pool, n->value);
    if (t->key_free) t->key_free((char*)n->key);
}

/* Unlinks the greatest node below *link into *max and rebalances the path. */
static tv_tree_node* take_max(tv_tree_node* n, tv_tree_node** max) {
    if (!n->right) {
        *max = n;
        return n->left;
    }
    n->right = take_max(n->right, max);
    return avl_rebalance(n);
}

static tv_err_t delete_below(tv_tree* t, tv_tree_node** link, const char* key) {
    tv_tree_node* n = *link;
    if (!n) return TV_ENOENT;
    int c = t->compare(key, n->key);
    if (c != 0) {
        tv_err_t rc = delete_below(t, c < 0 ? &n->left : &n->right, key);
        if (rc == TV_OK) *link = avl_rebalance(n);
        return rc;
    }
    release_entry(t, n);
    tv_tree_node* replacement;
    if (!n->left) {
        replacement = n->right;
    } else if (!n->right) {
        replacement = n->left;
    } else {
        /* The rightmost entry of the left subtree takes the node's place. */
        tv_tree_node* m = NULL;
        tv_tree_node* left = take_max(n->left, &m);
        m->left = left;
        m->right = n->right;
        replacement = avl_rebalance(m);
    }
    TV_IGNORE_RESULT(tv_memory_pool_free(t->node_pool, n), "releasing memory or a library: nothing to recover");
    *link = replacement;
    return TV_OK;
}

tv_err_t tv_tree_delete(tv_tree* t, const char* key) {
    if (!t || !key) return TV_EINVAL;
    return delete_below(t, &t->root, key);
}

static size_t free_nodes(tv_tree* t, tv_tree_node* n) {
    if (!n) return 0;
    size_t c = free_nodes(t, n->left) + free_nodes(t, n->right) + 1;
    release_entry(t, n);
    return c;
}

tv_err_t tv_tree_free(tv_tree* t, size_t* count) {
    if (!t) return TV_EINVAL;
    size_t c = free_nodes(t, t->root);
    if (count) *count = c;
    TV_IGNORE_RESULT(tv_memory_pool_destroy(t->node_pool), "releasing memory or a library: nothing to recover");
    if (t->owns_value_pool)
        TV_IGNORE_RESULT(tv_memory_pool_destroy(t->value_pool), "releasing memory or a library: nothing to recover");
    free(t);
    return TV_OK;
}

static int walk(tv_tree_node* n, int (*fn)(const char*, void*, void*), void* arg) {
    if (!n) return 0;
    int r = walk(n->left, fn, arg);
    if (!r) r = fn(n->key, n->value, arg);
    if (!r) r = walk(n->right, fn, arg);
    return r;
}

int tv_tree_walk(const tv_tree* t, int (*fn)(const char* key, void* slot, void* arg), void* arg) {
    return t && fn ? walk(t->root, fn, arg) : 0;
}

static char* slot_text(void* slot) {
    char* text;
    memcpy(&text, slot, sizeof text);
    return text;
}

tv_err_t tv_strtree_get(const tv_tree* t, const char* key, const char** text) {
    if (text) *text = NULL;
    if (!t || !key || !text) return TV_EINVAL;
    void* slot = tv_tree_find(t, key);
    if (!slot || !slot_text(slot)) return TV_ENOENT;
    *text = slot_text(slot);
    return TV_OK;
}

static tv_err_t strtree_store(tv_tree* t, const char* key, const char* text, int add) {
    if (!t || !key || !text) return TV_EINVAL;
    void* slot = NULL;
    tv_err_t rc = tv_tree_insert(t, key, &slot, NULL);
    if (rc) return rc;
    char* old = slot_text(slot);
    if (old && add) return TV_ENOTEMPTY;
    if (old && strcmp(old, text) == 0) return TV_OK;
    char* copy = strdup(text);
    if (!copy) return TV_ENOMEM;
    free(old);
    memcpy(slot, &copy, sizeof copy);
    return TV_OK;
}

tv_err_t tv_strtree_set(tv_tree* t, const char* key, const char* text) { return strtree_store(t, key, text, 0); }
tv_err_t tv_strtree_add(tv_tree* t, const char* key, const char* text) { return strtree_store(t, key, text, 1); }

static tv_err_t merge(tv_tree* dst, const tv_tree_node* n) {
    if (!n) return TV_OK;
    const char* text = slot_text(n->value);
    tv_err_t rc = text ? tv_strtree_set(dst, n->key, text) : TV_OK;
    if (!rc) rc = merge(dst, n->left);
    if (!rc) rc = merge(dst, n->right);
    return rc;
}

tv_err_t tv_strtree_merge(tv_tree* destination, const tv_tree* source) {
    if (!destination || !source) return TV_EINVAL;
    return merge(destination, source->root);
}
