/* A loadable module for the registry's tests. The build makes several copies
 * under different file names; TV_TEST_PROBE names the probe symbol, and
 * TV_TEST_PROBE_EMPTY makes the probe hand back no entries. */
#include <stdlib.h>

#include "tvplatform/tv_modules.h"

static const char magic[] = "storage-v1";
static int value = 42;

static void free_entry(tv_module_entry* e) { free(e); }

__attribute__((unused)) static tv_module_entry* make(const char* name, tv_module_entry* next) {
    tv_module_entry* e = calloc(1, sizeof *e);
    e->iface = "storage";
    e->name = name;
    e->version = "1.0";
    e->magic = magic;
    e->value = &value;
    e->free_fn = free_entry;
    e->next = next;
    return e;
}

#ifndef TV_TEST_PROBE_NOSYMBOL
tv_err_t TV_TEST_PROBE(tv_module_entry** head, const char* config) {
    (void)config;
#ifdef TV_TEST_PROBE_EMPTY
    *head = NULL;
#else
    *head = make("local", make("remote", NULL));
#endif
    return 0;
}
#else
int tv_test_module_without_probe = 1;
#endif
