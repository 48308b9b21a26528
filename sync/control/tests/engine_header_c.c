/* The public header compiled as C: its declarations, constants and the size
 * of the statistics block must hold in a C translation unit. */
#include "sync_engine.h"

#include <stddef.h>

_Static_assert(sizeof(Sync_session_stats_t) == 808, "the statistics block is 101 64-bit slots");
_Static_assert(SYNC_STAT_SLOTS == 101, "slot count");

static void c_callback(int32_t event, void* record, void* context) {
    (void)event;
    (void)record;
    (void)context;
}

/* What a C host sees: answered to the C++ test. */
size_t engine_header_c_stats_size(void) { return sizeof(Sync_session_stats_t); }

int32_t engine_header_c_event(void) { return SYNC_EVENT_FILE_SYNC_RESULT; }

Sync_callback_fn engine_header_c_callback(void) { return c_callback; }

/* The entry points are declared with their C types. */
void* engine_header_c_entry_points(void) {
    int32_t (*init)(void**, const char*, int32_t, tv_feed*, const char*, char*, int32_t) = sync_initialize;
    int32_t (*stop)(void*, void*, int32_t, const char*, int32_t) = sync_stop;
    void (*reg)(void*, Sync_callback_fn, void*) = register_callback;
    const char* (*text)(int32_t, const char*) = sync_error_text;
    (void)init;
    (void)stop;
    (void)reg;
    (void)text;
    return NULL;
}
