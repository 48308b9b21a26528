/* The service entry (see tv_service.h). */
#include "tv_service.h"

#include <stdatomic.h>
#include <string.h>

#include "plat_service.h"
#include "tv_log.h"
#include "tv_str.h"

/* The service main and the control handler are given no context pointer, so tv_service_setup
   leaves the service here for them. This allows one service per process. */
static struct {
    plat_svc_status status;
    plat_svc_handle handle;
    char name[256];
    tv_service_body_fn body;
    void* arg1;
    void* arg2;
} g_svc;

/* Atomic, because the handler may set it on another thread than the one where the body polls it. */
static atomic_int g_stop;

/* Call it before tv_service_run. The name is copied, and one that cannot be copied leaves the body
   and arguments as they were; arg1 and arg2 are kept as plain pointers and must stay valid until
   the body returns. */
tv_err_t tv_service_setup(const char* name, tv_service_body_fn body, void* arg1, void* arg2) {
    if (!name || !body) return TV_EINVAL;
    tv_err_t rc = tv_str_to(g_svc.name, name, sizeof g_svc.name);
    if (rc) return rc;
    g_svc.body = body;
    g_svc.arg1 = arg1;
    g_svc.arg2 = arg2;
    return TV_OK;
}

int tv_service_stop_requested(void) { return atomic_load(&g_stop); }

static void report(uint32_t state, uint32_t controls) {
    g_svc.status.service_type = PLAT_SVC_WIN32_OWN_PROCESS;
    g_svc.status.current_state = state;
    g_svc.status.controls_accepted = controls;
    g_svc.status.win32_exit_code = 0;
    g_svc.status.service_exit_code = 0;
    g_svc.status.check_point = 0;
    g_svc.status.wait_hint = 0;
    plat_svc_set_status(g_svc.handle, &g_svc.status);
}

/* Stopping is cooperative: the handler sets the flag and reports the pending stop, but the body
   has to poll and return before tv_service_main reports the stopped state. Other controls are only
   logged. */
void tv_service_handler(unsigned control) {
    tv_log_msg("Process handler called (%u)", control);
    if (control == PLAT_SVC_CONTROL_STOP || control == PLAT_SVC_CONTROL_SHUTDOWN) {
        tv_log_msg("received SERVICE_CONTROL_STOP setting SERVICE_STOP_PENDING\n");
        atomic_store(&g_stop, 1);
        report(PLAT_SVC_STOP_PENDING, 0);
    }
}

void tv_service_main(unsigned argc, char** argv) {
    (void)argc;
    (void)argv;
    tv_log_msg("Service main called");
    /* Cleared before the handler is registered, so a stop that arrives early is not wiped out. */
    atomic_store(&g_stop, 0);
    memset(&g_svc.status, 0, sizeof g_svc.status);
    g_svc.status.service_type = PLAT_SVC_WIN32_OWN_PROCESS;
    g_svc.status.current_state = PLAT_SVC_START_PENDING;
    /* Every report needs the handle filled in here; without it the body is not run. */
    if (plat_svc_register_handler(g_svc.name, tv_service_handler, &g_svc.handle) != 0) return;
    report(PLAT_SVC_START_PENDING, 0);
    /* Stop and shutdown are accepted from this report on; the pending states accept no controls. */
    report(PLAT_SVC_RUNNING, PLAT_SVC_ACCEPT_STOP | PLAT_SVC_ACCEPT_SHUTDOWN);
    if (g_svc.body) g_svc.body(g_svc.arg1, g_svc.arg2);
    report(PLAT_SVC_STOPPED, 0);
    tv_log_msg("Service main: updated_status to SERVICE_STOPPED\n");
}

tv_err_t tv_service_run(unsigned argc, char** argv) {
    /* An own-process service: one entry, without a name. */
    static char empty[] = "";
    /* The null pair marks the end of the table. */
    plat_svc_table_entry table[] = {{empty, tv_service_main}, {NULL, NULL}};
    int e = plat_svc_start_dispatcher(table, argc, argv);
    return e ? tv_err_from_errno(e) : TV_OK;
}
