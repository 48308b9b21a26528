/* Service controller stand-in: the small state machine a service entry talks
 * to. A dispatcher runs the service's main function; the main function
 * registers a control handler and reports its states; the controller side
 * sends controls (stop, shutdown) to that handler and keeps every reported
 * status, so a test or a supervising program can follow the service's life.
 *
 * One service per process, as the system's own-process services have.
 * Results are 0 or a POSIX errno value. */
#ifndef PLAT_SERVICE_H
#define PLAT_SERVICE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* States, controls and accepted-control bits, numbered as the system numbers them. */
enum {
    PLAT_SVC_STOPPED = 1,
    PLAT_SVC_START_PENDING = 2,
    PLAT_SVC_STOP_PENDING = 3,
    PLAT_SVC_RUNNING = 4,
    PLAT_SVC_CONTINUE_PENDING = 5,
    PLAT_SVC_PAUSE_PENDING = 6,
    PLAT_SVC_PAUSED = 7
};
enum { PLAT_SVC_CONTROL_STOP = 1, PLAT_SVC_CONTROL_INTERROGATE = 4, PLAT_SVC_CONTROL_SHUTDOWN = 5 };
enum { PLAT_SVC_ACCEPT_STOP = 1, PLAT_SVC_ACCEPT_SHUTDOWN = 4 };
enum { PLAT_SVC_WIN32_OWN_PROCESS = 16 };

typedef struct {
    uint32_t service_type;
    uint32_t current_state;
    uint32_t controls_accepted;
    uint32_t win32_exit_code;
    uint32_t service_exit_code;
    uint32_t check_point;
    uint32_t wait_hint;
} plat_svc_status;

typedef void (*plat_svc_main_fn)(unsigned argc, char** argv);
typedef void (*plat_svc_handler_fn)(unsigned control);

typedef struct {
    const char* name; /* an own-process service may leave it empty */
    plat_svc_main_fn main;
} plat_svc_table_entry;

typedef uintptr_t plat_svc_handle; /* 0 is no handle */

/* Runs the first entry's main function on the calling thread with argc/argv
 * and returns when it returns. EBUSY when a dispatcher already runs, EINVAL
 * for an empty table. */
int plat_svc_start_dispatcher(const plat_svc_table_entry* table, unsigned argc, char** argv);

/* Registers the control handler of the running service. ESRCH when no
 * dispatcher runs (the program was not started as a service). */
int plat_svc_register_handler(const char* name, plat_svc_handler_fn handler, plat_svc_handle* out);

/* Reports a status. EINVAL for a stale handle or an unknown state. */
int plat_svc_set_status(plat_svc_handle handle, const plat_svc_status* status);

/* Controller side: sends a control to the registered handler on the calling
 * thread. ESRCH without a handler; EPERM for stop or shutdown while the last
 * reported status does not accept it. */
int plat_svc_control(unsigned control);

/* Controller side: copies up to max reported statuses, oldest first, and
 * returns how many were reported since the last dispatcher start (at most 64
 * are kept). */
size_t plat_svc_history(plat_svc_status* out, size_t max);

#ifdef __cplusplus
}
#endif

#endif
