/* Service controller stand-in (see plat_service.h). */
#include "plat_service.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>

#define SVC_HISTORY_MAX 64

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_dispatching;
static plat_svc_handler_fn g_handler;
static plat_svc_handle g_handle; /* changes with every registration so stale handles fail */
static uintptr_t g_generation = 0x5e0;
static plat_svc_status g_history[SVC_HISTORY_MAX];
static size_t g_count;

int plat_svc_start_dispatcher(const plat_svc_table_entry* table, unsigned argc, char** argv) {
    if (!table || !table->main) return EINVAL;
    pthread_mutex_lock(&g_lock);
    if (g_dispatching) {
        pthread_mutex_unlock(&g_lock);
        return EBUSY;
    }
    g_dispatching = 1;
    g_handler = NULL;
    g_handle = 0;
    g_count = 0;
    pthread_mutex_unlock(&g_lock);

    table->main(argc, argv);

    pthread_mutex_lock(&g_lock);
    g_dispatching = 0;
    g_handler = NULL;
    g_handle = 0;
    pthread_mutex_unlock(&g_lock);
    return 0;
}

int plat_svc_register_handler(const char* name, plat_svc_handler_fn handler, plat_svc_handle* out) {
    if (!name || !handler || !out) return EINVAL;
    pthread_mutex_lock(&g_lock);
    int rc = 0;
    if (!g_dispatching) {
        rc = ESRCH;
        *out = 0;
    } else {
        g_handler = handler;
        g_handle = ++g_generation;
        *out = g_handle;
    }
    pthread_mutex_unlock(&g_lock);
    return rc;
}

int plat_svc_set_status(plat_svc_handle handle, const plat_svc_status* status) {
    if (!status || status->current_state < PLAT_SVC_STOPPED || status->current_state > PLAT_SVC_PAUSED) return EINVAL;
    pthread_mutex_lock(&g_lock);
    int rc = 0;
    if (handle == 0 || handle != g_handle) {
        rc = EINVAL;
    } else {
        if (g_count < SVC_HISTORY_MAX) g_history[g_count] = *status;
        g_count++;
    }
    pthread_mutex_unlock(&g_lock);
    return rc;
}

int plat_svc_control(unsigned control) {
    pthread_mutex_lock(&g_lock);
    plat_svc_handler_fn fn = g_handler;
    uint32_t accepted = 0;
    if (g_count > 0)
        accepted = g_history[(g_count <= SVC_HISTORY_MAX ? g_count : SVC_HISTORY_MAX) - 1].controls_accepted;
    pthread_mutex_unlock(&g_lock);
    if (!fn) return ESRCH;
    if (control == PLAT_SVC_CONTROL_STOP && !(accepted & PLAT_SVC_ACCEPT_STOP)) return EPERM;
    if (control == PLAT_SVC_CONTROL_SHUTDOWN && !(accepted & PLAT_SVC_ACCEPT_SHUTDOWN)) return EPERM;
    fn(control);
    return 0;
}

size_t plat_svc_history(plat_svc_status* out, size_t max) {
    pthread_mutex_lock(&g_lock);
    size_t kept = g_count < SVC_HISTORY_MAX ? g_count : SVC_HISTORY_MAX;
    if (out)
        for (size_t i = 0; i < kept && i < max; ++i) out[i] = g_history[i];
    size_t n = g_count;
    pthread_mutex_unlock(&g_lock);
    return n;
}
