/* The AVL balancing of the runtime's search trees (tv_tree.c's trees and the
 * per-level index of tv_pathtree.c), private to the runtime. The node types
 * differ, so the functions are written once here and defined for a type by
 * TV_AVL_DEFINE(node_type): a node type has the members left, right (links
 * to its own type) and height (of the subtree rooted there, 1 for a leaf).
 * It defines, static in the including file:
 *   avl_height(n)     the height of a subtree, 0 for null;
 *   avl_rebalance(n)  restores the balance at n after one of its subtrees
 *                     changed by one level and answers the subtree's new
 *                     root (heights of siblings then differ by at most one). */
#ifndef TV_AVL_PRIV_H
#define TV_AVL_PRIV_H

#define TV_AVL_DEFINE(node_type)                                                                                 \
    static int avl_height(const node_type* n) { return n ? n->height : 0; }                                      \
                                                                                                                 \
    static void avl_update_height(node_type* n) {                                                                \
        int l = avl_height(n->left), r = avl_height(n->right);                                                   \
        n->height = 1 + (l > r ? l : r);                                                                         \
    }                                                                                                            \
                                                                                                                 \
    static node_type* avl_rotate_right(node_type* y) {                                                           \
        node_type* x = y->left;                                                                                  \
        y->left = x->right;                                                                                      \
        x->right = y;                                                                                            \
        avl_update_height(y);                                                                                    \
        avl_update_height(x);                                                                                    \
        return x;                                                                                                \
    }                                                                                                            \
                                                                                                                 \
    static node_type* avl_rotate_left(node_type* x) {                                                            \
        node_type* y = x->right;                                                                                 \
        x->right = y->left;                                                                                      \
        y->left = x;                                                                                             \
        avl_update_height(x);                                                                                    \
        avl_update_height(y);                                                                                    \
        return y;                                                                                                \
    }                                                                                                            \
                                                                                                                 \
    static node_type* avl_rebalance(node_type* n) {                                                              \
        avl_update_height(n);                                                                                    \
        int diff = avl_height(n->left) - avl_height(n->right);                                                   \
        if (diff > 1) {                                                                                          \
            if (avl_height(n->left->left) < avl_height(n->left->right)) n->left = avl_rotate_left(n->left);      \
            return avl_rotate_right(n);                                                                          \
        }                                                                                                        \
        if (diff < -1) {                                                                                         \
            if (avl_height(n->right->right) < avl_height(n->right->left)) n->right = avl_rotate_right(n->right); \
            return avl_rotate_left(n);                                                                           \
        }                                                                                                        \
        return n;                                                                                                \
    }

#endif
