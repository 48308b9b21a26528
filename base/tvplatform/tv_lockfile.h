/* Cross-process locks held as a file next to the protected object: whoever
 * creates "<name>.lck" holds the lock. The holder writes one line
 * "pid:uuid:computer\n"; a worker thread rewrites one byte of it every
 * second so its modification time stays fresh. Another process takes a lock
 * over when the file has not changed for longer than a staleness limit,
 * measured against the file system's own clock, or at once when the line
 * names this computer and a process that no longer exists (its holder
 * crashed). A live holder, a line of another computer or one that does not
 * parse wait for the staleness limit. Release deletes the file only while it
 * still carries the holder's line.
 *
 * Takeovers are serialised through a short-lived "<name>.lck.takeover" file
 * created exclusively: under it the judged file is checked again (same file,
 * same modification time, same line) before it is removed, so two processes
 * that both found the same lock stale or abandoned can never both end up
 * holding it. */
#ifndef TV_LOCKFILE_H
#define TV_LOCKFILE_H

#include <stddef.h>

#include "tv_err.h"
#include "tv_mutex.h"
#include "tv_thread.h"
#include "tv_uuid.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest lock-file line, and how much of a lock file is ever read. */
#define TV_LOCKFILE_LINE_MAX 186
#define TV_LOCKFILE_PATH_MAX 520

/* The waits a lock makes: between its staleness findings and between the
 * worker's refresh rounds. A caller that must not spend them (a test driving
 * the lock) passes its own; zeroed members mean the real ones. */
typedef void (*tv_lockfile_sleep_fn)(void* user, unsigned long ms);
typedef struct tv_lockfile_pace {
    tv_lockfile_sleep_fn sleep; /* between staleness findings; null: tv_sleep_ms */
    void* user;
    long refresh_ms; /* between refresh rounds; 0: one second */
} tv_lockfile_pace;

typedef struct tv_lockfile {
    char path[TV_LOCKFILE_PATH_MAX]; /* name + ".lck" */
    int stop;                        /* asks the worker to end */
    int running;                     /* the worker runs */
    int locked;                      /* locked by me */
    int lost;                        /* the worker found the lock taken over or could not refresh it */
    int pid;
    char uuid[TV_UUID_STR_SIZE];
    char line[TV_LOCKFILE_LINE_MAX + 1];  /* the holder's line */
    char other[TV_LOCKFILE_LINE_MAX + 1]; /* last read from someone else's lock file */
    tv_thread thread;
    tv_mutex mutex;
    tv_cond cond;
    tv_lockfile_pace pace;
} tv_lockfile;

/* Takes the lock without a refresh worker. TV_EINVAL for a null lock, an empty name
 * or a staleness limit below 2 seconds; TV_ELOCKED while another
 * process holds it; TV_ELOCKSKEW when the lock file is dated in the
 * future; otherwise 0 or the failing operation's code. */
TV_NODISCARD tv_err_t tv_lockfile_acquire_once(tv_lockfile* lock, const char* name, int stale_seconds);
/* tv_lockfile_acquire_once waiting as pace says (null: the real waits); the
 * lock keeps the pace for its worker. */
TV_NODISCARD tv_err_t tv_lockfile_acquire_once_paced(tv_lockfile* lock, const char* name, int stale_seconds,
                                                     const tv_lockfile_pace* pace);
/* tv_lockfile_acquire_once, then the refresh worker. */
TV_NODISCARD tv_err_t tv_lockfile_acquire(tv_lockfile* lock, const char* name, int stale_seconds);
TV_NODISCARD tv_err_t tv_lockfile_acquire_paced(tv_lockfile* lock, const char* name, int stale_seconds,
                                                const tv_lockfile_pace* pace);
TV_NODISCARD tv_err_t tv_lockfile_start_worker(tv_lockfile* lock);
/* Stops the worker and deletes the lock file when it still carries the
 * holder's line: 0; TV_ELOCKED when another process has taken it over (the file
 * is left alone); TV_ELOCKINVAL for an emptied file; TV_EINVAL when the lock is
 * not held (released already, or never acquired), changing nothing. */
TV_NODISCARD tv_err_t tv_lockfile_release(tv_lockfile* lock);
/* 1 once the worker found the lock taken over or could not refresh it. */
int tv_lockfile_is_lost(tv_lockfile* lock);

/* Called with the lock path after a lock file was judged stale or abandoned and before it
 * is taken over, so that tests can line several contenders up at that point;
 * null (the default) removes it. Not for production use. */
typedef void (*tv_lockfile_hook_fn)(const char* path);
void tv_lockfile_set_takeover_hook(tv_lockfile_hook_fn fn);

/* The text for a code, written into buf and returned. */
const char* tv_lockfile_strerror(tv_err_t code, char* buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
