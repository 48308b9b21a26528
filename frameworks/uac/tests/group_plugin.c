/* A small group plug-in for the tests: appends one provider that answers
 * every user with group 0 and counts how often it was freed. */
#include <stdlib.h>

#include "tv_uac.h"

static int find_first(void* reserved, const char* user, uint32_t* bits, tv_uac_group_provider* self) {
    (void)reserved;
    (void)user;
    (void)self;
    bits[0] |= 1u;
    return 1;
}

static void release(tv_uac_group_provider* self) { free(self); }

__attribute__((visibility("default"))) void get_external_group_objects(tv_uac_group_provider** tail) {
    tv_uac_group_provider* p = calloc(1, sizeof *p);
    if (!p) return;
    p->find = find_first;
    p->free = release;
    *tail = p;
}
