/* A separate-chaining hash table with caller-supplied callbacks for hashing,
 * comparing, copying and freeing keys and values. Bucket counts are primes;
 * the table doubles when the load passes 0.7. Two ways to iterate: a cursor
 * kept inside the table, and iterator values held by the caller. A table has
 * no lock; callers serialise access. */
#ifndef TV_HASH_H
#define TV_HASH_H

#include <stddef.h>
#include <stdint.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*tv_hash_fn)(const void* key);
/* 0 when the two keys are equal. */
typedef int (*tv_hash_compare_fn)(const void* a, const void* b);
/* The stored form of a key or value; null when memory is short. */
typedef void* (*tv_hash_copy_fn)(const void* item);
typedef void (*tv_hash_free_fn)(void* item);

typedef struct tv_hash_node {
    void* key;
    void* value;
    struct tv_hash_node* next;
} tv_hash_node;

typedef struct tv_hash_bucket {
    tv_hash_node* head; /* newest first */
    size_t count;
} tv_hash_bucket;

typedef struct tv_hash {
    tv_hash_bucket* buckets;
    uint32_t size; /* bucket count, a prime */
    size_t count;  /* entries */
    uint32_t cursor_bucket;
    tv_hash_node* cursor_node;
    tv_hash_fn hash;
    tv_hash_compare_fn compare;
    tv_hash_copy_fn key_copy;
    tv_hash_copy_fn value_copy;
    tv_hash_free_fn key_free; /* null: nothing to free */
    tv_hash_free_fn value_free;
} tv_hash;

/* A caller-held position: a null node is the end. */
typedef struct tv_hash_iter {
    tv_hash* table;
    uint32_t bucket;
    tv_hash_node* node;
} tv_hash_iter;

/* Returns its argument: the copy callback for items stored as given. */
void* tv_hash_identity(const void* item);

/* A table with tv_next_prime(hint - 1) buckets (at least 2); null when memory
 * is short. Null copy callbacks mean tv_hash_identity. */
tv_hash* tv_hash_create(size_t hint, tv_hash_fn hash, tv_hash_compare_fn compare, tv_hash_copy_fn key_copy,
                        tv_hash_copy_fn value_copy, tv_hash_free_fn key_free, tv_hash_free_fn value_free);
/* The same with an out parameter: TV_OK, TV_ENOMEM when memory is short, TV_EINVAL without hash
 * or compare. */
TV_NODISCARD tv_err_t tv_hash_create_ex(tv_hash** out, size_t hint, tv_hash_fn hash, tv_hash_compare_fn compare,
                                        tv_hash_copy_fn key_copy, tv_hash_copy_fn value_copy, tv_hash_free_fn key_free,
                                        tv_hash_free_fn value_free);
/* Frees every entry (value, then key) through the callbacks, and the table. */
void tv_hash_destroy(tv_hash* table);
/* Frees every entry and leaves an empty table of the same size. */
void tv_hash_clear(tv_hash* table);

void* tv_hash_get(tv_hash* table, const void* key);
/* The int the stored value points to, or 0. */
int tv_hash_get_int(tv_hash* table, const void* key);

/* Insert or replace. Returns the stored value; *stored (optional) is 1 when
 * the table now holds the new value, 0 when nothing changed. */
void* tv_hash_put(tv_hash* table, const void* key, const void* value, int* stored);
/* Insert only when the key holds no value. Returns the stored value;
 * *inserted (optional) is 1 when the given value went in, 0 when the key
 * already held one (which is returned). */
void* tv_hash_add(tv_hash* table, const void* key, const void* value, int* inserted);

size_t tv_hash_count(const tv_hash* table);
int tv_hash_is_empty(const tv_hash* table);

/* The cursor: first puts it on the first entry; next moves it on. Both give
 * 1 while an entry is current and 0 at the end. Order: bucket by bucket,
 * newest first within a bucket. */
int tv_hash_first(tv_hash* table);
int tv_hash_next(tv_hash* table);
void* tv_hash_iter_key(const tv_hash* table);
void* tv_hash_iter_value(const tv_hash* table);

/* Iterator values. */
void tv_hash_iter_init(tv_hash_iter* it, tv_hash* table);
/* On the first entry; 1 when there is one. */
int tv_hash_begin(tv_hash_iter* it, tv_hash* table);
/* On the entry of key; 1 when found. */
int tv_hash_find(tv_hash_iter* it, tv_hash* table, const void* key);
/* On the next entry; 1 while not at the end. */
int tv_hash_iter_advance(tv_hash_iter* it);
void* tv_hash_iterator_key(const tv_hash_iter* it);
void* tv_hash_iterator_value(const tv_hash_iter* it);

/* 32-bit FNV-1a over the text's bytes taken as signed (sign-extended). */
uint32_t tv_hash_string(const char* text);
/* The smallest prime not below n; 0 for 0 and for n of 0xFFFFFFFC and up. */
uint32_t tv_next_prime(uint32_t n);

#ifdef __cplusplus
}
#endif

#endif
