/* Doubly linked list of embedded nodes. */
#include "tv_dlist.h"

/* Keeps first, last and count in step as nodes embedded in caller records are linked and unlinked,
   each in constant time. A null prev or next marks an end of the chain. */
tv_err_t tv_dlist_init(tv_dlist* list) {
    if (!list) return TV_EINVAL;
    list->first = list->last = NULL;
    list->count = 0;
    return TV_OK;
}

tv_err_t tv_dlist_append(tv_dlist* list, tv_dlist_node* node) {
    if (!list || !node) return TV_EINVAL;
    node->next = NULL;
    node->prev = list->last;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    list->count++;
    return TV_OK;
}

tv_err_t tv_dlist_remove(tv_dlist* list, tv_dlist_node* node) {
    if (!list || !node || list->count == 0) return TV_EINVAL;
    /* Without an older neighbour node was the head, so first moves on; removing a sole node leaves
       both ends null. */
    if (node->prev)
        node->prev->next = node->next;
    else
        list->first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->last = node->prev;
    /* After this tv_dlist_next gives null for node, so a loop that removes must fetch the next
       node first. */
    node->prev = node->next = NULL;
    list->count--;
    return TV_OK;
}

tv_dlist_node* tv_dlist_first(const tv_dlist* list) { return list ? list->first : NULL; }

tv_dlist_node* tv_dlist_next(const tv_dlist_node* node) { return node ? node->next : NULL; }
