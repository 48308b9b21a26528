/* Balanced (AVL) binary search trees keyed by text, with nodes and value slots
 * from memory pools, in three flavours: the pool tree (keys kept by
 * reference, pointer-sized zeroed value slots), the sized tree (keys copied,
 * values of a given size) and the string tree (keys copied, each value one
 * owned text). Keys compare as unsigned bytes. A tree has no lock. */
#ifndef TV_TREE_H
#define TV_TREE_H

#include <stddef.h>

#include "tv_err.h"
#include "tv_mempool.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tv_tree tv_tree;
typedef struct tv_tree_node tv_tree_node;

struct tv_tree_node {
    const char* key;
    void* value; /* the value slot */
    tv_tree_node* left;
    tv_tree_node* right;
    int height; /* of the subtree rooted here, 1 for a leaf */
};

typedef void* (*tv_tree_value_alloc_fn)(tv_memory_pool* pool, tv_err_t* err);
typedef void (*tv_tree_value_free_fn)(tv_memory_pool* pool, void* slot);
typedef char* (*tv_tree_key_copy_fn)(const char* key);
typedef void (*tv_tree_key_free_fn)(char* key);
typedef int (*tv_tree_compare_fn)(const char* a, const char* b);

struct tv_tree {
    tv_tree_value_alloc_fn value_alloc;
    tv_tree_value_free_fn value_free;
    tv_tree_key_copy_fn key_copy;
    tv_tree_key_free_fn key_free;
    tv_tree_compare_fn compare;
    tv_memory_pool* node_pool;
    tv_memory_pool* value_pool;
    int owns_value_pool;
    tv_tree_node* root;
};

/* The general constructor; null callbacks mean "nothing to do" (keys kept by
 * reference, values left alone), a null compare the unsigned byte order. The
 * value pool is not owned. */
TV_NODISCARD tv_err_t tv_tree_create(tv_tree** out, tv_tree_value_alloc_fn value_alloc,
                                     tv_tree_value_free_fn value_free, tv_tree_key_copy_fn key_copy,
                                     tv_tree_key_free_fn key_free, tv_tree_compare_fn compare,
                                     tv_memory_pool* value_pool);
TV_NODISCARD tv_err_t tv_ptree_create(tv_tree** out);
/* value_free, when given, takes the place of returning a slot to the pool. */
TV_NODISCARD tv_err_t tv_tree_create_sized(tv_tree** out, size_t value_size, tv_tree_value_free_fn value_free);
TV_NODISCARD tv_err_t tv_strtree_create(tv_tree** out);

/* The link at which key is, or would be inserted (null compare: byte order).
 * For look-ups: nodes are inserted with tv_tree_insert, which keeps the tree
 * balanced. */
tv_tree_node** tv_tree_find_link(tv_tree_node** root, const char* key, tv_tree_compare_fn compare);
/* Inserts key when absent; *slot receives its value slot, *created 1 when new. */
TV_NODISCARD tv_err_t tv_tree_insert(tv_tree* tree, const char* key, void** slot, int* created);
/* The value slot of key, or null. */
void* tv_tree_find(const tv_tree* tree, const char* key);
/* TV_OK, or TV_ENOENT when the key is absent. */
TV_NODISCARD tv_err_t tv_tree_delete(tv_tree* tree, const char* key);
/* Frees every node, key and value, the pools and the tree; count receives the
 * number of nodes. */
TV_NODISCARD tv_err_t tv_tree_free(tv_tree* tree, size_t* count);
/* Visits every entry in key order; stops at the first non-zero answer. */
int tv_tree_walk(const tv_tree* tree, int (*fn)(const char* key, void* slot, void* arg), void* arg);

/* String trees. get: TV_OK with the stored text (still owned by the tree),
 * TV_ENOENT with null when absent or empty. set: replaces a different text
 * (an equal one changes nothing). add: TV_ENOTEMPTY when the key already holds
 * a text. */
TV_NODISCARD tv_err_t tv_strtree_get(const tv_tree* tree, const char* key, const char** text);
TV_NODISCARD tv_err_t tv_strtree_set(tv_tree* tree, const char* key, const char* text);
TV_NODISCARD tv_err_t tv_strtree_add(tv_tree* tree, const char* key, const char* text);
/* Sets every entry of source into destination. */
TV_NODISCARD tv_err_t tv_strtree_merge(tv_tree* destination, const tv_tree* source);

#ifdef __cplusplus
}
#endif

#endif
