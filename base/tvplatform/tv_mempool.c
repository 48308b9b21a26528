/* The memory pool. Free-list links are 32-bit item numbers (chunk position
 * times items per chunk plus the item's place, plus one; 0 ends the list), so
 * 4-byte items can hold them whatever the pointer size. */
#include "tv_mempool.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tv_log.h"
#include "tv_mutex.h"

/* Hands out items of one fixed size from larger chunks and takes them back individually. An
   allocation pops a free list threaded through the freed items themselves, and carves from the
   newest chunk only when that list is empty. A free finds the chunk of an address through hash
   buckets, derives the item number from the offset and pushes it. In checked pools a bitmap at the
   start of each chunk is updated on both paths. With TV_POOL_THREADSAFE both run between lock and
   unlock, because they share the free list, the cursor and the chunk table. */
enum { TABLE_STEP = 256, BUCKETS = 256, MAX_GRANULARITY = 0x1000000 };

struct tv_memory_pool {
    unsigned flags;
    /* A chunk is bitmap_bytes of bitmap followed by per_chunk items without gaps; chunk_size is
       the sum of both parts. */
    size_t item_size, per_chunk, bitmap_bytes, chunk_size;
    uint32_t free_head;       /* item number + 1 of the first free item */
    unsigned char* cursor;    /* next item to carve */
    unsigned char* chunk_end; /* end of the current chunk */
    unsigned char** chunks;   /* chunk table */
    /* Runs parallel to chunks: chain[i] continues the bucket that holds chunks[i], and -1 ends it. */
    int* chain;               /* next table position in a bucket of chunk addresses */
    size_t count, table_size;
    int buckets[BUCKETS];
    tv_mutex mutex;
};

static int checked(const tv_memory_pool* p) { return !(p->flags & TV_POOL_UNCHECKED); }

tv_memory_pool* tv_memory_pool_create(size_t item_size, size_t items_per_chunk, unsigned flags, tv_err_t* err) {
    tv_err_t dummy;
    if (!err) err = &dummy;
    /* The three flags fill bits 0 to 2, so 7 is the largest valid combination. */
    if (flags >= 8) {
        tv_log_err("Invalid flags 0x%X sent to tv_memory_pool_create", flags);
        *err = TV_EINVAL;
        return NULL;
    }
    if (items_per_chunk == 0 || items_per_chunk >= MAX_GRANULARITY) {
        tv_log_err("tv_memory_pool_create:  Invalid granularity");
        *err = TV_EINVAL;
        return NULL;
    }
    tv_memory_pool* p = calloc(1, sizeof *p);
    if (!p) goto nomem;
    p->flags = flags;
    /* A freed item stores the 4-byte link to the next free one, so a smaller item could not join
       the list. */
    p->item_size = item_size < 4 ? 4 : item_size;
    p->per_chunk = (items_per_chunk + 31) / 32 * 32;
    /* One bit per item, padded to 8 bytes: 100 requested items become 128 and need 16 bytes, while
       20 become 32, whose 4 bytes are padded to 8. */
    p->bitmap_bytes = checked(p) ? (p->per_chunk / 8 + 7) / 8 * 8 : 0;
    p->chunk_size = p->per_chunk * p->item_size + p->bitmap_bytes;
    p->table_size = TABLE_STEP;
    p->chunks = calloc(TABLE_STEP, sizeof *p->chunks);
    if (!p->chunks) goto nomem;
    /* Every pool finds an item's chunk through the buckets, so that a free
     * never walks the chunk table. */
    p->chain = malloc(TABLE_STEP * sizeof *p->chain);
    if (!p->chain) goto nomem;
    /* Zero is the position of the first chunk, so an empty bucket needs -1. */
    for (int i = 0; i < BUCKETS; i++) p->buckets[i] = -1;
    if (flags & TV_POOL_THREADSAFE) {
        tv_err_t rc = tv_mutex_init(&p->mutex);
        if (rc) {
            free(p->chain);
            free(p->chunks);
            free(p);
            *err = rc;
            return NULL;
        }
    }
    *err = TV_OK;
    return p;
nomem:
    /* calloc left both pointers null, so freeing one that was not yet allocated does nothing. */
    if (p) {
        free(p->chain);
        free(p->chunks);
        free(p);
    }
    *err = TV_ENOMEM;
    return NULL;
}

static tv_err_t lock(tv_memory_pool* p) {
    if (!(p->flags & TV_POOL_THREADSAFE)) return TV_OK;
    tv_err_t rc = tv_mutex_acquire(&p->mutex);
    if (rc) tv_log_err("Unable to acquire memory pool mutex!");
    return rc;
}

static tv_err_t unlock(tv_memory_pool* p) {
    if (!(p->flags & TV_POOL_THREADSAFE)) return TV_OK;
    tv_err_t rc = tv_mutex_release(&p->mutex);
    if (rc) tv_log_err("Unable to release memory pool mutex!");
    return rc;
}

static size_t bucket_of(const tv_memory_pool* p, uintptr_t addr) { return (addr / p->chunk_size) % BUCKETS; }

/* Reverses the numbering done on free. With 64 items per chunk, item 3 of chunk 2 has number 2 *
   64 + 3 + 1 = 132; here n is 131, which gives chunk 131 / 64 = 2 and place 131 % 64 = 3. The
   number must not be 0, the end of the list. */
static unsigned char* item_at(const tv_memory_pool* p, uint32_t number) {
    size_t n = number - 1;
    return p->chunks[n / p->per_chunk] + p->bitmap_bytes + n % p->per_chunk * p->item_size;
}

/* A new chunk becomes the carving chunk. */
static tv_err_t add_chunk(tv_memory_pool* p) {
    if (p->count == p->table_size) {
        tv_log_dbg("Enlarging memory pool chunk table size.  Pool item leak?  Granularity too small?");
        size_t size = p->table_size + TABLE_STEP;
        unsigned char** t = realloc(p->chunks, size * sizeof *t);
        if (!t) return TV_ENOMEM;
        p->chunks = t;
        /* table_size changes only after both arrays have grown. If this call fails, chunks is
           merely larger than recorded, and the next attempt resizes it again. */
        int* c = realloc(p->chain, size * sizeof *c);
        if (!c) return TV_ENOMEM;
        p->chain = c;
        p->table_size = size;
    }
    unsigned char* chunk = (p->flags & TV_POOL_ZERO) ? calloc(1, p->chunk_size) : malloc(p->chunk_size);
    if (!chunk) return TV_ENOMEM;
    if (p->bitmap_bytes) memset(chunk, 0, p->bitmap_bytes);
    p->chunks[p->count] = chunk;
    /* A chunk is filed once, under its start address; find_chunk relies on that. */
    size_t b = bucket_of(p, (uintptr_t)chunk);
    p->chain[p->count] = p->buckets[b];
    p->buckets[b] = (int)p->count;
    p->count++;
    p->cursor = chunk + p->bitmap_bytes;
    p->chunk_end = chunk + p->chunk_size;
    return TV_OK;
}

/* Table position of the chunk holding addr, or -1. */
static int find_chunk(const tv_memory_pool* p, uintptr_t addr) {
    /* A chunk rarely starts on a multiple of chunk_size, so it can span two address ranges. With
       chunk_size 1000, a chunk at 5300 is filed under 5 but also holds 6100, whose base is 6.
       Looking under base - 1 and base covers both cases, and the range test below rejects other
       chunks that share the bucket. */
    size_t base = addr / p->chunk_size;
    size_t tries[2] = {(base + BUCKETS - 1) % BUCKETS, base % BUCKETS};
    for (int t = 0; t < 2; t++)
        for (int i = p->buckets[tries[t]]; i >= 0; i = p->chain[i]) {
            uintptr_t start = (uintptr_t)p->chunks[i];
            if (addr >= start && addr < start + p->chunk_size) return i;
        }
    return -1;
}

static void set_bit(unsigned char* chunk, size_t index, int on) {
    if (on)
        chunk[index / 8] |= (unsigned char)(1u << (index % 8));
    else
        chunk[index / 8] &= (unsigned char)~(1u << (index % 8));
}

void* tv_memory_pool_alloc(tv_memory_pool* p, tv_err_t* err) {
    tv_err_t dummy;
    if (!err) err = &dummy;
    if (!p) {
        *err = TV_EINVAL;
        return NULL;
    }
    tv_err_t rc = lock(p);
    if (rc) {
        *err = rc;
        return NULL;
    }
    unsigned char* item = NULL;
    if (p->free_head) {
        uint32_t number = p->free_head;
        item = item_at(p, number);
        /* The link lies in the item's own first bytes, so it has to be read before the item is
           zeroed below. */
        memcpy(&p->free_head, item, sizeof p->free_head);
        if (checked(p)) set_bit(p->chunks[(number - 1) / p->per_chunk], (number - 1) % p->per_chunk, 1);
        if (p->flags & TV_POOL_ZERO) memset(item, 0, p->item_size);
    } else {
        /* A null cursor means there is no chunk yet. A chunk holds a whole number of items, so the
           cursor ends exactly at chunk_end and switching to a new chunk wastes nothing. */
        if (!p->cursor || p->cursor + p->item_size > p->chunk_end) rc = add_chunk(p);
        if (rc) {
            tv_log_err("Unable to allocate memory for pool!");
        } else {
            item = p->cursor;
            p->cursor += p->item_size;
            if (checked(p)) {
                /* The cursor belongs to the chunk added last, so no bucket search is needed. */
                unsigned char* chunk = p->chunks[p->count - 1];
                set_bit(chunk, (size_t)(item - chunk - p->bitmap_bytes) / p->item_size, 1);
            }
            if (p->flags & TV_POOL_ZERO) memset(item, 0, p->item_size);
        }
    }
    unlock(p);
    *err = rc;
    return item;
}

tv_err_t tv_memory_pool_free(tv_memory_pool* p, void* item) {
    if (!p || !item) return TV_EINVAL;
    tv_err_t rc = lock(p);
    if (rc) return rc;
    uintptr_t addr = (uintptr_t)item;
    int pos = -1;
    size_t index = 0;
    if (checked(p)) {
        pos = find_chunk(p, addr);
        uintptr_t items = pos < 0 ? 0 : (uintptr_t)p->chunks[pos] + p->bitmap_bytes;
        /* Refuses an address outside the chunks, inside a bitmap, or off an item boundary. The
           comparison with items comes before the subtraction, which would wrap for a lower
           address. */
        if (pos < 0 || addr < items || (addr - items) % p->item_size) {
            tv_log_err("Attempt to free an invalid pool member");
            rc = TV_EINVAL;
            goto out;
        }
        index = (addr - items) / p->item_size;
        unsigned char* chunk = p->chunks[pos];
        /* A clear bit means the item was already freed or never carved. Pushing it a second time
           would let two allocations return the same memory. */
        if (!(chunk[index / 8] & (1u << (index % 8)))) {
            tv_log_err("Attempt to free an unallocated pool member");
            rc = TV_EINVAL;
            goto out;
        }
        set_bit(chunk, index, 0);
    } else {
        /* Unchecked: the chunk comes from the buckets, nothing else is tested. */
        pos = find_chunk(p, addr);
        uintptr_t items = pos < 0 ? 0 : (uintptr_t)p->chunks[pos] + p->bitmap_bytes;
        if (pos < 0 || addr < items) {
            rc = TV_EINVAL;
            goto out;
        }
        index = (addr - items) / p->item_size;
    }
    uint32_t number = (uint32_t)((size_t)pos * p->per_chunk + index + 1);
    /* From here the first 4 bytes of the item belong to the free list. */
    memcpy(item, &p->free_head, sizeof p->free_head);
    p->free_head = number;
out:;
    /* Refusals come through here too, so the lock is released on every path taken after it was
       acquired. An earlier error wins over one from unlocking. */
    tv_err_t urc = unlock(p);
    return rc ? rc : urc;
}

/* Frees whole chunks, so items still in use become invalid with the pool. A failure to destroy the
   mutex is only logged and does not keep the memory. */
tv_err_t tv_memory_pool_destroy(tv_memory_pool* p) {
    if (!p) return TV_EINVAL;
    if ((p->flags & TV_POOL_THREADSAFE) && tv_mutex_destroy(&p->mutex))
        tv_log_err("Unable to destroy memory pool mutex!");
    for (size_t i = 0; i < p->count; i++) free(p->chunks[i]);
    free(p->chain);
    free(p->chunks);
    free(p);
    return TV_OK;
}

size_t tv_memory_pool_item_size(const tv_memory_pool* p) { return p ? p->item_size : 0; }
size_t tv_memory_pool_items_per_chunk(const tv_memory_pool* p) { return p ? p->per_chunk : 0; }
size_t tv_memory_pool_chunk_count(const tv_memory_pool* p) { return p ? p->count : 0; }
size_t tv_memory_pool_table_size(const tv_memory_pool* p) { return p ? p->table_size : 0; }
