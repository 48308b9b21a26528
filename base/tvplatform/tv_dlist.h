/* A minimal doubly linked list of caller-owned nodes, oldest first.
 *
 * Nodes are embedded in the caller's records (the list never allocates), so
 * appending cannot fail and removing never frees. The feed channels keep
 * their per-channel queues in these lists; the transfer control library
 * reuses them. */
#ifndef TV_DLIST_H
#define TV_DLIST_H

#include <stddef.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tv_dlist_node {
    struct tv_dlist_node* prev; /* older */
    struct tv_dlist_node* next; /* newer */
} tv_dlist_node;

typedef struct tv_dlist {
    tv_dlist_node* first;
    tv_dlist_node* last;
    size_t count;
} tv_dlist;

/* Empties the record (nodes still linked are forgotten, not freed). */
TV_NODISCARD tv_err_t tv_dlist_init(tv_dlist* list);

/* Links node as the newest entry. TV_EINVAL for null arguments. */
TV_NODISCARD tv_err_t tv_dlist_append(tv_dlist* list, tv_dlist_node* node);

/* Unlinks node, which must be in list. TV_EINVAL for null arguments. */
TV_NODISCARD tv_err_t tv_dlist_remove(tv_dlist* list, tv_dlist_node* node);

/* The oldest node, or null for a null or empty list. */
tv_dlist_node* tv_dlist_first(const tv_dlist* list);

/* The node after node (the next newer one), or null for a null or last node. */
tv_dlist_node* tv_dlist_next(const tv_dlist_node* node);

#ifdef __cplusplus
}
#endif

#endif
