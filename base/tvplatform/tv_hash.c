/* Separate-chaining hash table (see tv_hash.h). */
#include "tv_hash.h"

#include <stdlib.h>

static const uint32_t k_small_primes[] = {
    2,  3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,  71,  73,  79,  83, 89,
    97, 101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211};

static int is_prime(uint32_t n) {
    if (n < 2) return 0;
    for (uint32_t d = 2; (uint64_t)d * d <= n; d++)
        if (n % d == 0) return 0;
    return 1;
}

static uint32_t gcd(uint32_t a, uint32_t b) {
    while (b) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

uint32_t tv_next_prime(uint32_t n) {
    if (n == 0 || n >= 0xFFFFFFFCu) return 0;
    if (n <= 211) {
        for (size_t i = 0; i < sizeof k_small_primes / sizeof k_small_primes[0]; i++)
            if (k_small_primes[i] >= n) return k_small_primes[i];
    }
    /* Every prime above 7 is coprime to 2*3*5*7 = 210, so only those
     * candidates need the trial division. */
    for (uint32_t c = n;; c++) {
        if (gcd(c, 210) == 1 && is_prime(c)) return c;
        if (c == 0xFFFFFFFFu) return 0;
    }
}

uint32_t tv_hash_string(const char* text) {
    uint32_t h = 0x811C9DC5u;
    if (!text) return h;
    for (const signed char* p = (const signed char*)text; *p; p++) {
        h ^= (uint32_t)(int32_t)*p;
        h *= 16777619u;
    }
    return h;
}

void* tv_hash_identity(const void* item) { return (void*)item; }

tv_err_t tv_hash_create_ex(tv_hash** out, size_t hint, tv_hash_fn hash, tv_hash_compare_fn compare,
                           tv_hash_copy_fn key_copy, tv_hash_copy_fn value_copy, tv_hash_free_fn key_free,
                           tv_hash_free_fn value_free) {
    if (!out) return TV_EINVAL;
    *out = NULL;
    if (!hash || !compare) return TV_EINVAL;
    uint32_t want = hint < 2 ? 1 : (hint - 1 > 0xFFFFFFF0u ? 0xFFFFFFF0u : (uint32_t)(hint - 1));
    uint32_t size = tv_next_prime(want);
    if (size == 0) return TV_ENOMEM;
    tv_hash* t = calloc(1, sizeof *t);
    if (!t) return TV_ENOMEM;
    t->buckets = calloc(size, sizeof *t->buckets);
    if (!t->buckets) {
        free(t);
        return TV_ENOMEM;
    }
    t->size = size;
    t->hash = hash;
    t->compare = compare;
    t->key_copy = key_copy ? key_copy : tv_hash_identity;
    t->value_copy = value_copy ? value_copy : tv_hash_identity;
    t->key_free = key_free;
    t->value_free = value_free;
    *out = t;
    return TV_OK;
}

tv_hash* tv_hash_create(size_t hint, tv_hash_fn hash, tv_hash_compare_fn compare, tv_hash_copy_fn key_copy,
                        tv_hash_copy_fn value_copy, tv_hash_free_fn key_free, tv_hash_free_fn value_free) {
    tv_hash* t = NULL;
    TV_IGNORE_RESULT(tv_hash_create_ex(&t, hint, hash, compare, key_copy, value_copy, key_free, value_free),
                     "a failure leaves t null, the caller is told by that");
    return t;
}

static void free_node(tv_hash* t, tv_hash_node* n) {
    if (t->value_free && n->value) t->value_free(n->value);
    if (t->key_free && n->key) t->key_free(n->key);
    free(n);
}

void tv_hash_clear(tv_hash* table) {
    if (!table) return;
    for (uint32_t b = 0; b < table->size; b++) {
        tv_hash_node* n = table->buckets[b].head;
        while (n) {
            tv_hash_node* next = n->next;
            free_node(table, n);
            n = next;
        }
        table->buckets[b].head = NULL;
        table->buckets[b].count = 0;
    }
    table->count = 0;
    table->cursor_bucket = 0;
    table->cursor_node = NULL;
}

void tv_hash_destroy(tv_hash* table) {
    if (!table) return;
    tv_hash_clear(table);
    free(table->buckets);
    free(table);
}

static tv_hash_node* find_node(tv_hash* t, const void* key) {
    uint32_t b = t->hash(key) % t->size;
    for (tv_hash_node* n = t->buckets[b].head; n; n = n->next)
        if (t->compare(n->key, key) == 0) return n;
    return NULL;
}

void* tv_hash_get(tv_hash* table, const void* key) {
    if (!table) return NULL;
    tv_hash_node* n = find_node(table, key);
    return n ? n->value : NULL;
}

int tv_hash_get_int(tv_hash* table, const void* key) {
    const int* v = tv_hash_get(table, key);
    return v ? *v : 0;
}

/* Re-links every node into a table of the new size. Nodes move in cursor
 * order and go to the front of their new bucket, as re-inserting each entry
 * would place them; nothing is copied or freed, so identity-stored items are
 * safe. A failed allocation leaves the table as it was. */
static void grow(tv_hash* t, uint32_t target) {
    uint32_t size = tv_next_prime(target - 1);
    if (size <= t->size) return;
    tv_hash_bucket* nb = calloc(size, sizeof *nb);
    if (!nb) return;
    for (uint32_t b = 0; b < t->size; b++) {
        tv_hash_node* n = t->buckets[b].head;
        while (n) {
            tv_hash_node* next = n->next;
            tv_hash_bucket* to = &nb[t->hash(n->key) % size];
            n->next = to->head;
            to->head = n;
            to->count++;
            n = next;
        }
    }
    free(t->buckets);
    t->buckets = nb;
    t->size = size;
    t->cursor_bucket = 0;
    t->cursor_node = NULL;
}

static void maybe_grow(tv_hash* t) {
    if ((double)t->count / (double)t->size > 0.7 && t->size <= 0x7FFFFFFFu) grow(t, t->size * 2);
}

/* A new node at the front of the key's bucket; null when a copy fails. */
static tv_hash_node* push_node(tv_hash* t, const void* key, const void* value) {
    tv_hash_node* n = calloc(1, sizeof *n);
    if (!n) return NULL;
    n->key = t->key_copy(key);
    if (!n->key && key) {
        free(n);
        return NULL;
    }
    if (value) {
        n->value = t->value_copy(value);
        if (!n->value) {
            /* A key stored as given still belongs to the caller. */
            if (t->key_free && t->key_copy != tv_hash_identity) t->key_free(n->key);
            free(n);
            return NULL;
        }
    }
    tv_hash_bucket* b = &t->buckets[t->hash(key) % t->size];
    n->next = b->head;
    b->head = n;
    b->count++;
    t->count++;
    return n;
}

/* Puts a copy of value (or null) into an existing node; 0 when the copy fails. */
static int replace_value(tv_hash* t, tv_hash_node* n, const void* value) {
    void* copy = NULL;
    if (value) {
        copy = t->value_copy(value);
        if (!copy) return 0;
    }
    /* Storing the very pointer that is already stored must not free it. */
    if (n->value && n->value != copy && t->value_free) t->value_free(n->value);
    n->value = copy;
    return 1;
}

void* tv_hash_put(tv_hash* table, const void* key, const void* value, int* stored) {
    if (stored) *stored = 0;
    if (!table) return NULL;
    tv_hash_node* n = find_node(table, key);
    if (n) {
        if (!replace_value(table, n, value)) return n->value;
        if (stored) *stored = 1;
        return n->value;
    }
    n = push_node(table, key, value);
    if (!n) return NULL;
    if (stored) *stored = 1;
    void* v = n->value;
    maybe_grow(table);
    return v;
}

void* tv_hash_add(tv_hash* table, const void* key, const void* value, int* inserted) {
    if (inserted) *inserted = 0;
    if (!table) return NULL;
    tv_hash_node* n = find_node(table, key);
    if (n && n->value) return n->value;
    if (inserted) *inserted = 1;
    if (n) {
        /* The key is there without a value: fill that entry rather than
         * shadowing it with a second one. */
        if (!replace_value(table, n, value)) return NULL;
        return n->value;
    }
    n = push_node(table, key, value);
    if (!n) return NULL;
    void* v = n->value;
    if (v) maybe_grow(table);
    return v;
}

size_t tv_hash_count(const tv_hash* table) { return table ? table->count : 0; }

int tv_hash_is_empty(const tv_hash* table) { return !table || table->count == 0; }

/* The first node at or after bucket b, with its bucket in *at. */
static tv_hash_node* first_from(const tv_hash* t, uint32_t b, uint32_t* at) {
    for (; b < t->size; b++) {
        if (t->buckets[b].head) {
            *at = b;
            return t->buckets[b].head;
        }
    }
    *at = t->size;
    return NULL;
}

int tv_hash_first(tv_hash* table) {
    if (!table) return 0;
    table->cursor_node = first_from(table, 0, &table->cursor_bucket);
    return table->cursor_node != NULL;
}

int tv_hash_next(tv_hash* table) {
    if (!table || !table->cursor_node) return 0;
    if (table->cursor_node->next)
        table->cursor_node = table->cursor_node->next;
    else
        table->cursor_node = first_from(table, table->cursor_bucket + 1, &table->cursor_bucket);
    return table->cursor_node != NULL;
}

void* tv_hash_iter_key(const tv_hash* table) { return table && table->cursor_node ? table->cursor_node->key : NULL; }

void* tv_hash_iter_value(const tv_hash* table) {
    return table && table->cursor_node ? table->cursor_node->value : NULL;
}

void tv_hash_iter_init(tv_hash_iter* it, tv_hash* table) {
    if (!it) return;
    it->table = table;
    it->bucket = 0;
    it->node = NULL;
}

int tv_hash_begin(tv_hash_iter* it, tv_hash* table) {
    tv_hash_iter_init(it, table);
    if (!it || !table) return 0;
    it->node = first_from(table, 0, &it->bucket);
    return it->node != NULL;
}

int tv_hash_find(tv_hash_iter* it, tv_hash* table, const void* key) {
    tv_hash_iter_init(it, table);
    if (!it || !table) return 0;
    it->bucket = table->hash(key) % table->size;
    it->node = find_node(table, key);
    return it->node != NULL;
}

int tv_hash_iter_advance(tv_hash_iter* it) {
    if (!it || !it->table || !it->node) return 0;
    if (it->node->next)
        it->node = it->node->next;
    else
        it->node = first_from(it->table, it->bucket + 1, &it->bucket);
    return it->node != NULL;
}

void* tv_hash_iterator_key(const tv_hash_iter* it) { return it && it->node ? it->node->key : NULL; }

void* tv_hash_iterator_value(const tv_hash_iter* it) { return it && it->node ? it->node->value : NULL; }
