/* Named events between processes of one user, as the program's start-up
 * announcement needs them: a launcher waits on the event, the program sets
 * it once it is ready. An event is a POSIX named semaphore whose name is
 * the program's event name with its "Local\" scope taken off, any further
 * "\" or "/" turned into "_", and the uid appended after a dot
 * ("Local\TvDrive_AppStartup" for uid 1000 is "/TvDrive_AppStartup.1000"),
 * so each user has an event of their own. It is made with mode 0600 and an
 * event found under that name belonging to another user is refused.
 *
 * Auto-reset: setting an event that is already set leaves it set once; one
 * wait that sees it set takes it back to unset.
 *
 * Thread rule: the functions keep no state; any thread, any process. */
#ifndef PLAT_STARTUP_EVENT_H
#define PLAT_STARTUP_EVENT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The program's start-up announcement. */
#define PLAT_STARTUP_EVENT_NAME "Local\\TvDrive_AppStartup"

enum {
    PLAT_EVENT_OK = 0,
    PLAT_EVENT_TIMEOUT = 1,  /* the wait ended without the event */
    PLAT_EVENT_ERROR = -1,   /* a system call failed; errno tells which way */
    PLAT_EVENT_FOREIGN = -2, /* the semaphore under that name is another user's */
    PLAT_EVENT_BAD_NAME = -3 /* empty, or too long for a semaphore name */
};

/* The semaphore name of an event name for a uid. */
int plat_event_system_name(const char* name, unsigned uid, char* out, size_t cap);

/* Opens the event (made unset when missing), sets it, closes it again. */
int plat_event_set(const char* name);

/* Opens the event (made unset when missing) and waits up to timeout_ms
 * (negative: without limit) for it to be set: PLAT_EVENT_OK, having taken
 * it, or PLAT_EVENT_TIMEOUT. */
int plat_event_wait(const char* name, int timeout_ms);

/* Removes the event's name (waiters already holding it keep it). */
int plat_event_remove(const char* name);

#ifdef __cplusplus
}
#endif

#endif
