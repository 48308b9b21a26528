/* The session number from procfs, else the uid. */
#define _GNU_SOURCE
#include "plat_session.h"

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

enum { SESSION_PATH_MAX = 512 };

/* The kernel's value for "no audit session": (u32)-1. */
#define SESSION_UNSET 4294967295UL

static _Atomic(unsigned long (*)(void)) g_source; /* null: the real source */

/* Reads a sessionid file: 1 and *out when it holds a set session. */
static int session_read(const char* path, unsigned long* out) {
    FILE* f = fopen(path, "re");
    unsigned long long id = 0;
    int ok = 0;
    if (f) {
        /* The file holds one decimal number; anything else is not trusted. */
        char text[32];
        if (fgets(text, sizeof text, f)) {
            char* end = NULL;
            id = strtoull(text, &end, 10);
            ok = end != text && (*end == '\0' || *end == '\n');
        }
        fclose(f);
    }
    if (!ok || id >= SESSION_UNSET) return 0;
    *out = (unsigned long)id;
    return 1;
}

unsigned long plat_session_id_in(const char* proc_root) {
    char path[SESSION_PATH_MAX];
    snprintf(path, sizeof path, "%s/self/sessionid", proc_root);
    unsigned long id;
    return session_read(path, &id) ? id : (unsigned long)getuid();
}

unsigned long plat_session_id_of(const char* proc_dir) {
    char path[SESSION_PATH_MAX];
    snprintf(path, sizeof path, "%s/sessionid", proc_dir);
    unsigned long id;
    if (session_read(path, &id)) return id;
    /* The process's owner stands in, as the uid does for this process. */
    struct stat st;
    return stat(proc_dir, &st) == 0 ? (unsigned long)st.st_uid : (unsigned long)-1;
}

static unsigned long real_source(void) { return plat_session_id_in("/proc"); }

unsigned long plat_session_id(void) {
    unsigned long (*fn)(void) = atomic_load(&g_source);
    return fn ? fn() : real_source();
}

void plat_session_set_source(unsigned long (*fn)(void)) { atomic_store(&g_source, fn); }
