/* The library's counted start and stop, its process-wide state (global
 * variables, fitness registry, group providers, clean-up callbacks, the
 * process and current configuration sets) and the exit-time release. Callers
 * start and stop the library explicitly; nothing runs before main. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "tv_uac_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_sysinfo.h"

/* Highest initialisation count; further calls are ignored. */
#define MAX_INIT_COUNT 1000000
#define HOSTNAME_SIZE 1024

typedef struct cleanup_entry {
    struct cleanup_entry* next;
    tv_uac_cleanup_fn fn;
    void* arg;
} cleanup_entry;

/* Start, stop and the state below are guarded by this lock. */
static pthread_mutex_t g_lifecycle_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_count;
static tv_tree* g_vars;
static tv_uac_group_provider* g_providers;
static cleanup_entry* g_cleanups;
static tv_uac_conf_set* g_process_set;
static tv_uac_conf_set* g_current_set;
static tv_uac_set_change_fn g_change_hook;

static void set_global_vars(void) {
    if (tv_strtree_create(&g_vars) != TV_OK) {
        g_vars = NULL;
        return;
    }
    char host[HOSTNAME_SIZE];
    if (tv_hostname(host, sizeof host) != TV_OK) {
        tv_log_err("Unable to determine hostname for configuration use");
        return;
    }
    TV_IGNORE_RESULT(tv_strtree_set(g_vars, "hostname", host),
                     "a variable that cannot be stored is simply not expanded");
    char* dot = strchr(host, '.');
    if (dot) *dot = '\0';
    TV_IGNORE_RESULT(tv_strtree_set(g_vars, "short_hostname", host),
                     "a variable that cannot be stored is simply not expanded");
}

tv_err_t tv_uac_initialize_once(tv_uac_group_installer installer) {
    pthread_mutex_lock(&g_lifecycle_lock);
    if (g_count >= MAX_INIT_COUNT || g_count++ > 0) {
        pthread_mutex_unlock(&g_lifecycle_lock);
        return TV_OK;
    }
    parse_xml_initialize();
    set_global_vars();
    /* Sockets need no start on this platform. */
    tv_uac_fitness_register_builtins();
    if (installer) {
        tv_uac_group_provider** tail = &g_providers;
        while (*tail) tail = &(*tail)->next;
        installer(tail);
    }
    pthread_mutex_unlock(&g_lifecycle_lock);
    return TV_OK;
}

tv_err_t tv_uac_initialize(void) { return tv_uac_initialize_once(tv_uac_install_windows_groups); }

void tv_uac_deinitialize(void) {
    pthread_mutex_lock(&g_lifecycle_lock);
    if (g_count == 0 || --g_count > 0) {
        pthread_mutex_unlock(&g_lifecycle_lock);
        return;
    }
    if (g_vars) TV_IGNORE_RESULT(tv_tree_free(g_vars, NULL), "releasing memory or a library: nothing to recover");
    g_vars = NULL;
    tv_uac_free_group_providers(&g_providers);
    tv_uac_fitness_free_process();
    cleanup_entry* c = g_cleanups;
    g_cleanups = NULL;
    pthread_mutex_unlock(&g_lifecycle_lock);
    /* Callbacks run outside the lock: they may use the library's calls. */
    while (c) {
        cleanup_entry* next = c->next;
        c->fn(c->arg);
        free(c);
        c = next;
    }
    parse_xml_deinitialize();
}

void tv_uac_mgr(void) {
    pthread_mutex_lock(&g_lifecycle_lock);
    tv_uac_conf_set* set = g_process_set;
    if (g_current_set == set) g_current_set = NULL;
    g_process_set = NULL;
    tv_uac_set_change_fn hook = g_change_hook;
    pthread_mutex_unlock(&g_lifecycle_lock);
    if (set) {
        tv_log_dbg("tv_uac_mgr: tv_uac_release_conf_file_set");
        if (hook) hook();
        tv_uac_release_conf_file_set(set);
    }
    tv_log_dbg("tv_uac_mgr: tv_uac_deinitialize");
    tv_uac_deinitialize();
}

int tv_uac_init_count(void) {
    pthread_mutex_lock(&g_lifecycle_lock);
    int n = g_count;
    pthread_mutex_unlock(&g_lifecycle_lock);
    return n;
}

void tv_uac_register_cleanup(tv_uac_cleanup_fn fn, void* arg) {
    if (!fn) return;
    cleanup_entry* e = TV_UAC_MALLOC(sizeof *e, "Cleanup callback");
    if (!e) return;
    e->fn = fn;
    e->arg = arg;
    pthread_mutex_lock(&g_lifecycle_lock);
    e->next = g_cleanups;
    g_cleanups = e;
    pthread_mutex_unlock(&g_lifecycle_lock);
}

const tv_tree* tv_uac_global_vars(void) { return g_vars; }

tv_err_t tv_uac_copy_global_vars(tv_tree** out) {
    if (!out) return TV_EINVAL;
    tv_err_t rc = tv_strtree_create(out);
    if (rc != TV_OK) return rc;
    pthread_mutex_lock(&g_lifecycle_lock);
    if (g_vars) rc = tv_strtree_merge(*out, g_vars);
    pthread_mutex_unlock(&g_lifecycle_lock);
    return rc;
}

tv_uac_group_provider* tv_uac_group_providers(void) {
    pthread_mutex_lock(&g_lifecycle_lock);
    tv_uac_group_provider* head = g_providers;
    pthread_mutex_unlock(&g_lifecycle_lock);
    return head;
}

void tv_uac_install_conf_set(tv_uac_conf_set* set) {
    pthread_mutex_lock(&g_lifecycle_lock);
    tv_uac_conf_set* old = g_process_set;
    g_process_set = set;
    g_current_set = set;
    tv_uac_set_change_fn hook = g_change_hook;
    pthread_mutex_unlock(&g_lifecycle_lock);
    if (hook) hook();
    if (old && old != set) tv_uac_release_conf_file_set(old);
}

tv_uac_conf_set* tv_uac_process_conf_set(void) {
    pthread_mutex_lock(&g_lifecycle_lock);
    tv_uac_conf_set* s = g_process_set;
    pthread_mutex_unlock(&g_lifecycle_lock);
    return s;
}

tv_uac_conf_set* tv_uac_current_conf_set(void) {
    pthread_mutex_lock(&g_lifecycle_lock);
    tv_uac_conf_set* s = g_current_set;
    pthread_mutex_unlock(&g_lifecycle_lock);
    return s;
}

void tv_uac_set_change_hook(tv_uac_set_change_fn fn) {
    pthread_mutex_lock(&g_lifecycle_lock);
    g_change_hook = fn;
    pthread_mutex_unlock(&g_lifecycle_lock);
}
