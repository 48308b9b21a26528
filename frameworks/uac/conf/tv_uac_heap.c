/* The configuration heap: an arena handing out pieces of 64 KiB chunks and
 * freeing everything at once, with process-wide free lists of chunks and
 * controllers that are reused before new memory is asked for; and the
 * allocation wrappers that name the source file, the line and a reason when
 * memory runs out. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tv_uac_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_mutex.h"
#include "tvplatform/tv_str.h"

/* The chunk header padded so that a chunk's data starts 16-aligned. */
#define CHUNK_HEADER ((sizeof(tv_uac_heap_chunk) + 15) & ~(size_t)15)
#define MAX_ALIGN 16

/* The free lists are shared by every thread; each has its own lock. */
static pthread_mutex_t g_chunks_lock = PTHREAD_MUTEX_INITIALIZER;
static tv_uac_heap_chunk* g_free_chunks;
static size_t g_free_chunk_count;
static pthread_mutex_t g_controllers_lock = PTHREAD_MUTEX_INITIALIZER;
static tv_uac_heap* g_free_controllers;
static size_t g_free_controller_count;

static char g_empty_text[1];

const char* tv_uac_source_name(const char* file) {
    if (!file) return "";
    const char* slash = strrchr(file, '/');
    return slash ? slash + 1 : file;
}

static void format_reason(char* out, size_t size, const char* reason) {
    out[0] = '\0';
    if (reason && *reason) tv_snprintf(out, size, " (%s)", reason);
}

void* tv_uac_malloc(size_t size, const char* reason, const char* file, int line) {
    void* p = malloc(size ? size : 1);
    if (!p) {
        char why[300];
        format_reason(why, sizeof why, reason);
        tv_log_err("malloc failed.  file: %s  line: %d  bytes: %u%s", file ? file : "", line, (unsigned)size, why);
    }
    return p;
}

void* tv_uac_calloc(size_t size, const char* reason, const char* file, int line) {
    void* p = calloc(1, size ? size : 1);
    if (!p) {
        char why[300];
        format_reason(why, sizeof why, reason);
        tv_log_err("calloc failed.  file: %s  line: %d  bytes: %u%s", file ? file : "", line, (unsigned)size, why);
    }
    return p;
}

char* tv_uac_strdup(const char* text, const char* reason, const char* file, int line) {
    char why[300];
    if (!text) {
        format_reason(why, sizeof why, reason);
        tv_log_err("strdup failed.  file: %s  line: %d  src: <NULL>%s", file ? file : "", line, why);
        return NULL;
    }
    char* copy = strdup(text);
    if (!copy) {
        format_reason(why, sizeof why, reason);
        tv_log_err("strdup failed.  file: %s  line: %d  src: %s%s", file ? file : "", line, text, why);
    }
    return copy;
}

void* tv_uac_heap_chunk_data(tv_uac_heap_chunk* chunk) { return (char*)chunk + CHUNK_HEADER; }

tv_uac_heap_chunk* tv_uac_heap_chunk_alloc(size_t size) {
    if (size > SIZE_MAX - CHUNK_HEADER) return NULL; /* a size no chunk can have */
    return TV_UAC_MALLOC(CHUNK_HEADER + size, "Memory Heap Chunk");
}

tv_err_t tv_uac_heap_create(tv_uac_heap** heap, void* owner, tv_uac_heap_failure_fn on_failure) {
    if (!heap) return TV_OK;
    tv_uac_heap* h = NULL;
    pthread_mutex_lock(&g_controllers_lock);
    if (g_free_controllers) {
        h = g_free_controllers;
        g_free_controllers = (tv_uac_heap*)h->owner; /* the free list links through owner */
        g_free_controller_count--;
    }
    pthread_mutex_unlock(&g_controllers_lock);
    if (!h) {
        h = TV_UAC_CALLOC(sizeof *h, "Memory heap controller");
        if (!h) {
            if (on_failure) on_failure(12, owner);
            *heap = NULL;
            return TV_OK;
        }
    }
    h->owner = owner;
    h->on_failure = on_failure;
    h->chunks = NULL;
    *heap = h;
    return TV_OK;
}

static tv_uac_heap_chunk* take_ordinary_chunk(void) {
    tv_uac_heap_chunk* c = NULL;
    pthread_mutex_lock(&g_chunks_lock);
    if (g_free_chunks) {
        c = g_free_chunks;
        g_free_chunks = c->next;
        g_free_chunk_count--;
    }
    pthread_mutex_unlock(&g_chunks_lock);
    return c ? c : tv_uac_heap_chunk_alloc(TV_UAC_HEAP_CHUNK_SIZE);
}

void* tv_uac_heap_alloc(tv_uac_heap* heap, size_t size, size_t align) {
    if (!heap) return NULL;
    if (align == 0) align = 8;
    if (align > MAX_ALIGN) align = MAX_ALIGN;
    if (size < TV_UAC_HEAP_CHUNK_SIZE) {
        tv_uac_heap_chunk* c = heap->chunks;
        if (c && c->used <= TV_UAC_HEAP_CHUNK_SIZE) {
            size_t at = (c->used + align - 1) / align * align;
            if (at + size <= TV_UAC_HEAP_CHUNK_SIZE) {
                void* p = (char*)tv_uac_heap_chunk_data(c) + at;
                c->used = at + size;
                c->last = p;
                return p;
            }
        }
        c = take_ordinary_chunk();
        if (!c) {
            if (heap->on_failure) heap->on_failure(TV_UAC_HEAP_CHUNK_SIZE, heap->owner);
            return NULL;
        }
        c->next = heap->chunks;
        heap->chunks = c;
        c->used = size;
        c->last = tv_uac_heap_chunk_data(c);
        return c->last;
    }
    tv_uac_heap_chunk* d = tv_uac_heap_chunk_alloc(size);
    if (!d) {
        if (heap->on_failure) heap->on_failure(size, heap->owner);
        return NULL;
    }
    /* A dedicated chunk goes behind the current one, which stays in use for
     * later small pieces; it counts as full. */
    d->used = size;
    d->last = tv_uac_heap_chunk_data(d);
    if (heap->chunks) {
        d->next = heap->chunks->next;
        heap->chunks->next = d;
    } else {
        d->next = NULL;
        heap->chunks = d;
    }
    return d->last;
}

void* tv_uac_heap_zalloc(tv_uac_heap* heap, size_t size, size_t align) {
    void* p = tv_uac_heap_alloc(heap, size, align);
    if (p) memset(p, 0, size);
    return p;
}

char* tv_uac_heap_strdup(tv_uac_heap* heap, const char* text) {
    if (!text) return NULL;
    if (!*text) return g_empty_text;
    size_t len = strlen(text);
    char* copy = tv_uac_heap_alloc(heap, len + 1, 1);
    if (copy) memcpy(copy, text, len + 1);
    return copy;
}

tv_err_t tv_uac_heap_destroy(tv_uac_heap** slot) {
    if (!slot || !*slot) return TV_OK;
    tv_uac_heap* h = *slot;
    *slot = NULL;
    tv_uac_heap_chunk* c = h->chunks;
    while (c) {
        tv_uac_heap_chunk* next = c->next;
        if (c->used <= TV_UAC_HEAP_CHUNK_SIZE) {
            pthread_mutex_lock(&g_chunks_lock);
            c->next = g_free_chunks;
            g_free_chunks = c;
            g_free_chunk_count++;
            pthread_mutex_unlock(&g_chunks_lock);
        } else {
            free(c);
        }
        c = next;
    }
    h->chunks = NULL;
    h->on_failure = NULL;
    pthread_mutex_lock(&g_controllers_lock);
    h->owner = g_free_controllers;
    g_free_controllers = h;
    g_free_controller_count++;
    pthread_mutex_unlock(&g_controllers_lock);
    return TV_OK;
}

size_t tv_uac_heap_chunk_count(const tv_uac_heap* heap) {
    size_t n = 0;
    for (const tv_uac_heap_chunk* c = heap ? heap->chunks : NULL; c; c = c->next) n++;
    return n;
}

size_t tv_uac_heap_free_chunk_count(void) {
    pthread_mutex_lock(&g_chunks_lock);
    size_t n = g_free_chunk_count;
    pthread_mutex_unlock(&g_chunks_lock);
    return n;
}

size_t tv_uac_heap_free_controller_count(void) {
    pthread_mutex_lock(&g_controllers_lock);
    size_t n = g_free_controller_count;
    pthread_mutex_unlock(&g_controllers_lock);
    return n;
}
