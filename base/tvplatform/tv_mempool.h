/* A fixed-size-item allocator: items are carved from chunks of a fixed count,
 * freed items are reused first (last in, first out), and memory goes back to
 * the system only when the pool is destroyed. By default each chunk carries a
 * bitmap of live items so that a double free or a foreign pointer is refused. */
#ifndef TV_MEMPOOL_H
#define TV_MEMPOOL_H

#include <stddef.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TV_POOL_ZERO = 1,       /* every item handed out is zeroed */
    TV_POOL_THREADSAFE = 2, /* a mutex guards every operation */
    TV_POOL_UNCHECKED = 4   /* no bitmaps and no checks on free */
};

typedef struct tv_memory_pool tv_memory_pool;

/* Items of item_size bytes (at least 4), items_per_chunk rounded up to a
 * multiple of 32. Null with *err set on failure. */
tv_memory_pool* tv_memory_pool_create(size_t item_size, size_t items_per_chunk, unsigned flags, tv_err_t* err);
void* tv_memory_pool_alloc(tv_memory_pool* pool, tv_err_t* err);
TV_NODISCARD tv_err_t tv_memory_pool_free(tv_memory_pool* pool, void* item);
TV_NODISCARD tv_err_t tv_memory_pool_destroy(tv_memory_pool* pool);

/* The pool's shape after rounding, and how many chunks and chunk-table
 * entries it holds now. */
size_t tv_memory_pool_item_size(const tv_memory_pool* pool);
size_t tv_memory_pool_items_per_chunk(const tv_memory_pool* pool);
size_t tv_memory_pool_chunk_count(const tv_memory_pool* pool);
size_t tv_memory_pool_table_size(const tv_memory_pool* pool);

#ifdef __cplusplus
}
#endif

#endif
