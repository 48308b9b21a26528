/* Lock files (see tv_lockfile.h). */
#define _GNU_SOURCE
#include "tv_lockfile.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "tv_dir.h"
#include "tv_file.h"
#include "tv_log.h"
#include "tv_path.h"
#include "tv_str.h"
#include "tv_sysinfo.h"
#include "tv_time.h"

#define WORKER_MAX_FAILURES 10
#define STALE_FINDINGS 3
#define STALE_PROBE_SLEEP_MS 1000
#define REFRESH_PERIOD_MS 1000
#define PARENT_PATH_MAX 514
/* The most of the computer's name a holder's line carries. */
#define LINE_HOST_MAX 120
/* Decimal digits of a process id in a holder's line. */
#define LINE_PID_DIGITS_MAX 9

static tv_lockfile_hook_fn g_takeover_hook;

void tv_lockfile_set_takeover_hook(tv_lockfile_hook_fn fn) { g_takeover_hook = fn; }

static int flag_get(int* f) { return __atomic_load_n(f, __ATOMIC_SEQ_CST); }

static void flag_set(int* f, int v) { __atomic_store_n(f, v, __ATOMIC_SEQ_CST); }

static int lockfile_debug_on(void) { return tv_log_get_level() > 1; }

/* Reads at most TV_LOCKFILE_LINE_MAX bytes of path into text (terminated):
 * 0, 28702 for an empty file, or the open or read error. */
static tv_err_t read_lock(const char* path, char* text) {
    text[0] = '\0';
    tv_handle h;
    TV_IGNORE_RESULT(tv_handle_init(&h), "fails only for a null argument, never passed here");
    tv_err_t rc = tv_file_open_read(path, &h);
    if (rc) return rc;
    size_t got = 0;
    rc = tv_fileread(&h, text, TV_LOCKFILE_LINE_MAX, &got);
    TV_IGNORE_RESULT(tv_handle_close(&h), "closing a handle only read from, or on clean-up: nothing to recover");
    if (rc) return rc;
    text[got] = '\0';
    return got ? TV_OK : TV_ELOCKINVAL;
}

/* Creates path exclusively and writes text into it: 0, 183 when it exists,
 * 14 (ENOSPC) for a short write, or the system's error. */
static tv_err_t create_exclusive(const char* path, const char* text) {
    char sys[TV_PATH_MAX];
    if (tv_path_to_system(path, sys, sizeof sys) != TV_OK) return TV_EINVAL;
    int fd = open(sys, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return tv_err_last();
    size_t len = strlen(text);
    ssize_t n = write(fd, text, len);
    tv_err_t rc = n < 0 ? tv_err_last() : ((size_t)n != len ? TV_ENOSPC : TV_OK);
    if (close(fd) != 0 && rc == TV_OK) rc = tv_err_last();
    if (rc) unlink(sys);
    return rc;
}

static void new_uuid_text(char* text) {
    tv_uuid u;
    TV_IGNORE_RESULT(tv_uuid_generate(&u), "fails only for a null argument, never passed here");
    TV_IGNORE_RESULT(tv_uuid_to_str(&u, text), "fails only for a null argument, never passed here");
}

/* The file system's present time: the modification time of a fresh probe
 * file next to the lock. */
static tv_err_t fs_now(const char* path, int64_t* now) {
    char uuid[TV_UUID_STR_SIZE];
    char probe[TV_LOCKFILE_PATH_MAX + TV_UUID_STR_SIZE + 1];
    new_uuid_text(uuid);
    unsigned pos = 0;
    tv_err_t rc = tv_str_concat(probe, sizeof probe, &pos, path, ".", uuid, (const char*)NULL);
    if (rc) return rc;
    rc = create_exclusive(probe, "tmp");
    if (rc) return rc;
    tv_stat st;
    rc = tv_file_stat(probe, &st, 0);
    TV_IGNORE_RESULT(tv_file_delete(probe), "best-effort removal of a temporary or stale file");
    if (rc == TV_OK) *now = st.mod_time;
    return rc;
}

/* One staleness finding: *age the seconds since the lock file changed, with
 * its identity and time in *seen. */
static tv_err_t age_once(const char* path, tv_stat* seen, int64_t* now, int64_t* age) {
    tv_err_t rc = tv_file_stat(path, seen, TV_STAT_ID);
    if (rc == TV_OK) rc = fs_now(path, now);
    if (rc) return rc;
    if (seen->mod_time > *now) return TV_ELOCKSKEW;
    *age = *now - seen->mod_time;
    return TV_OK;
}

static void pace_sleep(const tv_lockfile_pace* pace, unsigned long ms) {
    if (pace->sleep)
        pace->sleep(pace->user, ms);
    else
        TV_IGNORE_RESULT(tv_sleep_ms(ms), "an interrupted sleep only shortens the wait");
}

/* Whether the lock file is stale: older than the limit at three findings in
 * a row, a second apart. */
static tv_err_t fs_age_stale(const char* path, int limit, const tv_lockfile_pace* pace, int* stale, tv_stat* seen,
                             int64_t* now) {
    *stale = 0;
    for (int finding = 1;; finding++) {
        int64_t age = 0;
        tv_err_t rc = age_once(path, seen, now, &age);
        if (rc) {
            if (lockfile_debug_on()) tv_log_dbg("_fs_age_stale: Unable to determine age (error %d)", rc);
            return rc;
        }
        if (age <= limit) {
            if (lockfile_debug_on()) tv_log_dbg("_fs_age_stale: File has changed recently (%d <= %d)", (int)age, limit);
            return TV_OK;
        }
        if (lockfile_debug_on()) tv_log_dbg("_fs_age_stale: File appears to be stale");
        if (finding >= STALE_FINDINGS) break;
        pace_sleep(pace, STALE_PROBE_SLEEP_MS);
    }
    if (lockfile_debug_on()) tv_log_dbg("_fs_age_stale: File is stale");
    *stale = 1;
    return TV_OK;
}

/* Removes the lock file found as *seen carrying judged, under the takeover
 * guard. 0 when it is gone (or was already), 28701 when another process is
 * taking over or the file changed since it was judged. The line is compared
 * too: a takeover can free the old file's inode for the next holder's file
 * within the same second, so identity and time alone do not tell them apart. */
static tv_err_t take_over(tv_lockfile* lock, const char* judged, const tv_stat* seen, int64_t now, int limit) {
    char guard[TV_LOCKFILE_PATH_MAX + 16];
    unsigned pos = 0;
    tv_err_t rc = tv_str_concat(guard, sizeof guard, &pos, lock->path, ".takeover", (const char*)NULL);
    if (rc) return rc;
    rc = create_exclusive(guard, "");
    if (rc == TV_EEXIST) {
        /* A guard is held for milliseconds; one older than the limit was
         * left by a process that died during its takeover. */
        tv_stat gst;
        if (tv_file_stat(guard, &gst, 0) == TV_OK && now - gst.mod_time > limit)
            TV_IGNORE_RESULT(tv_file_delete(guard), "best-effort removal of a temporary or stale file");
        return TV_ELOCKED;
    }
    if (rc) return rc;

    tv_stat cur;
    rc = tv_file_stat(lock->path, &cur, TV_STAT_ID);
    if (rc == TV_ENOENT) {
        rc = TV_OK;
    } else if (rc == TV_OK) {
        char text[TV_LOCKFILE_LINE_MAX + 1];
        tv_err_t rrc = read_lock(lock->path, text);
        int same_line = (rrc == TV_OK || rrc == TV_ELOCKINVAL) && strcmp(text, judged) == 0;
        if (cur.file_id != seen->file_id || cur.mod_time != seen->mod_time || !same_line) {
            TV_IGNORE_RESULT(tv_str_to(lock->other, text, sizeof lock->other),
                             "an error or display text may be cut to its buffer");
            tv_log_msg("Lockfile valid: %s", lock->other);
            rc = TV_ELOCKED;
        } else {
            char uuid[TV_UUID_STR_SIZE];
            char aside[TV_LOCKFILE_PATH_MAX + TV_UUID_STR_SIZE + 1];
            new_uuid_text(uuid);
            pos = 0;
            rc = tv_str_concat(aside, sizeof aside, &pos, lock->path, ".", uuid, (const char*)NULL);
            if (rc == TV_OK) rc = tv_file_rename(lock->path, aside);
            if (rc == TV_OK) rc = tv_file_delete(aside);
            if (rc) tv_log_err("Failed to delete lockfile %s err=%d", lock->path, rc);
        }
    }
    TV_IGNORE_RESULT(tv_file_delete(guard), "best-effort removal of a temporary or stale file");
    return rc;
}

/* The process id a holder's line "pid:uuid:computer\n" names when the
 * computer is this one, as this layer writes it; 0 for another computer's
 * line, an unknown own name or a line that does not parse. */
static int local_holder_pid(const char* text) {
    const char* host = NULL;
    if (tv_hostname_ptr(&host) != TV_OK || !host || !*host) return 0;
    const char* p = text;
    int pid = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (++digits > LINE_PID_DIGITS_MAX) return 0;
        pid = pid * 10 + (*p - '0');
    }
    /* kill() with 0 or a negative id would address process groups */
    if (!digits || pid <= 0 || *p++ != ':') return 0;
    tv_uuid u;
    if (strnlen(p, TV_UUID_STR_SIZE) < TV_UUID_STR_SIZE || p[TV_UUID_STR_SIZE - 1] != ':') return 0;
    if (tv_uuid_from_str(p, &u) != TV_OK) return 0;
    p += TV_UUID_STR_SIZE;
    char mine[LINE_HOST_MAX + 2];
    snprintf(mine, sizeof mine, "%.*s\n", LINE_HOST_MAX, host);
    return strcmp(p, mine) == 0 ? pid : 0;
}

/* Whether the line names a process of this computer that no longer exists:
 * such a holder crashed and its lock can be taken at once. A live process
 * (or one we may not signal) still holds it. */
static int holder_gone(const char* text, int* pid) {
    *pid = local_holder_pid(text);
    return *pid > 0 && kill((pid_t)*pid, 0) != 0 && errno == ESRCH;
}

static tv_err_t dir_created(const char* path, int created, void* arg) {
    (void)path;
    (void)created;
    (void)arg;
    return TV_OK;
}

static tv_err_t make_parent(const char* path) {
    if (strlen(path) > PARENT_PATH_MAX) return TV_ENOBUFS;
    char parent[TV_PATH_MAX];
    if (tv_path_parent(path, parent, sizeof parent) < 0) return TV_EINVAL;
    if (!parent[0]) return TV_OK;
    tv_err_t rc = tv_dir_create_recursive(parent, 0775, 1, dir_created, NULL);
    if (rc == TV_EEXIST) rc = TV_OK;
    if (rc) tv_log_err("Failed to create parent directory for %s err=%d", path, rc);
    return rc;
}

tv_err_t tv_lockfile_acquire_once(tv_lockfile* lock, const char* name, int stale_seconds) {
    return tv_lockfile_acquire_once_paced(lock, name, stale_seconds, NULL);
}

tv_err_t tv_lockfile_acquire_once_paced(tv_lockfile* lock, const char* name, int stale_seconds,
                                        const tv_lockfile_pace* pace) {
    if (!lock || !name || !*name || stale_seconds < 2) return TV_EINVAL;
    memset(lock, 0, sizeof *lock);
    if (pace) lock->pace = *pace;
    unsigned pos = 0;
    tv_err_t rc = tv_str_concat(lock->path, sizeof lock->path, &pos, name, ".lck", (const char*)NULL);
    if (rc) return TV_ENOBUFS;

    rc = read_lock(lock->path, lock->other);
    if (rc == TV_OK || rc == TV_ELOCKINVAL) {
        int stale = 0;
        tv_stat seen;
        int64_t now = 0;
        int64_t age = 0;
        int pid = 0;
        /* A holder on this computer whose process has ended (a crash) is
         * replaced at once; its file is identified now, and the takeover
         * checks under its guard that the file still carries this line. */
        if (rc == TV_OK && holder_gone(lock->other, &pid) && age_once(lock->path, &seen, &now, &age) == TV_OK) {
            tv_log_msg("Lock holder process %d on this computer has ended, taking over.", pid);
        } else {
            rc = fs_age_stale(lock->path, stale_seconds, &lock->pace, &stale, &seen, &now);
            if (rc) {
                tv_log_err("Failed to determine age of lockfile %s err=%d", lock->path, rc);
                return rc;
            }
            if (!stale) {
                tv_log_msg("Lockfile valid: %s", lock->other);
                return TV_ELOCKED;
            }
            tv_log_msg("Lock file is stale, taking over.");
        }
        if (g_takeover_hook) g_takeover_hook(lock->path);
        rc = take_over(lock, lock->other, &seen, now, stale_seconds);
        if (rc) return rc;
    } else if (rc == TV_ENOENT || rc == TV_ESRCH) {
        rc = make_parent(lock->path);
        if (rc) {
            tv_log_err("Failed to make lockfile parent directory %s err=%d", lock->path, rc);
            return rc;
        }
    } else {
        tv_log_err("Failed to read lock file err=%d", rc);
        return rc;
    }

    lock->pid = (int)getpid();
    new_uuid_text(lock->uuid);
    const char* host = "";
    TV_IGNORE_RESULT(tv_hostname_ptr(&host), "on failure host keeps its empty default");
    snprintf(lock->line, sizeof lock->line, "%d:%s:%.*s\n", lock->pid, lock->uuid, LINE_HOST_MAX, host ? host : "");
    rc = create_exclusive(lock->path, lock->line);
    if (rc) {
        tv_log_err("Failed to write lock file err=%d", rc);
        return rc;
    }
    lock->other[0] = '\0';
    flag_set(&lock->locked, 1);
    return TV_OK;
}

/* One refresh round: 0, or the failing step's code; *taken set when the file
 * no longer carries the holder's line. */
static tv_err_t refresh_round(tv_lockfile* lock, int* taken) {
    *taken = 0;
    tv_handle h;
    TV_IGNORE_RESULT(tv_handle_init(&h), "fails only for a null argument, never passed here");
    tv_err_t rc = tv_file_open(lock->path, &h, TV_FILE_READ | TV_FILE_WRITE);
    if (rc) {
        tv_log_err("Failed to read lockfile %s (e=%d)", lock->path, rc);
        return rc;
    }
    char text[TV_LOCKFILE_LINE_MAX + 1];
    size_t got = 0;
    rc = tv_fileread(&h, text, TV_LOCKFILE_LINE_MAX, &got);
    text[rc ? 0 : got] = '\0';
    if (rc) {
        tv_log_err("Failed to read lockfile %s (e=%d)", lock->path, rc);
    } else if (got == 0) {
        tv_log_err("Read invalid lockfile %s", lock->path);
        rc = TV_ELOCKINVAL;
    } else {
        size_t wrote = 0;
        tv_err_t wrc = tv_file_seek(&h, 0, 0);
        if (wrc == TV_OK) wrc = tv_file_write(&h, text, 1, &wrote);
        if (wrc) tv_log_err("Failed to update lockfile %s (e=%d)", lock->path, wrc);
    }
    tv_err_t crc = tv_handle_close(&h);
    if (crc) {
        tv_log_err("Failed to close lockfile %s (e=%d)", lock->path, crc);
        if (!rc) rc = crc;
    }
    if (rc == TV_OK && strcmp(text, lock->line) != 0) {
        TV_IGNORE_RESULT(tv_str_to(lock->other, text, sizeof lock->other),
                         "an error or display text may be cut to its buffer");
        *taken = 1;
    }
    return rc;
}

static void* worker_main(void* arg) {
    tv_lockfile* lock = arg;
    if (tv_log_get_level() > 0) tv_log_msg("Lockfile worker thread started");
    TV_IGNORE_RESULT(tv_mutex_acquire(&lock->mutex), "locking an initialised default mutex cannot fail");
    int failures = 0;
    while (!flag_get(&lock->stop) && failures < WORKER_MAX_FAILURES) {
        int taken = 0;
        tv_err_t rc = refresh_round(lock, &taken);
        if (taken) {
            tv_log_err("Lockfile was taken over by another process: %s", lock->other);
            flag_set(&lock->lost, 1);
            break;
        }
        if (rc == TV_OK) {
            failures = 0;
        } else {
            failures++;
            tv_log_err("Unable to update lock file %s err=%d count=%d", lock->path, rc, failures);
        }
        if (failures < WORKER_MAX_FAILURES && !flag_get(&lock->stop))
            TV_IGNORE_RESULT(tv_cond_timedwait_ms(
                                 &lock->cond, lock->pace.refresh_ms > 0 ? lock->pace.refresh_ms : REFRESH_PERIOD_MS),
                             "a time-out and a wake-up both lead to the next round");
    }
    if (failures >= WORKER_MAX_FAILURES) {
        tv_log_err("Unable to update lock file");
        flag_set(&lock->lost, 1);
    }
    TV_IGNORE_RESULT(tv_mutex_release(&lock->mutex), "releasing a mutex this thread holds cannot fail");
    if (tv_log_get_level() > 0) tv_log_msg("Lockfile worker thread finished");
    return NULL;
}

tv_err_t tv_lockfile_start_worker(tv_lockfile* lock) {
    if (!lock) {
        tv_log_err("Invalid lock structure");
        return TV_EINVAL;
    }
    if (!flag_get(&lock->locked)) {
        tv_log_err("Lockfile is not locked by me");
        return TV_EINVAL;
    }
    if (flag_get(&lock->running)) {
        tv_log_err("Lockfile worker is already running");
        return TV_EINVAL;
    }
    tv_err_t rc = tv_mutex_init(&lock->mutex);
    if (rc == TV_OK) rc = tv_cond_init(&lock->cond, &lock->mutex);
    if (rc == TV_OK) {
        flag_set(&lock->stop, 0);
        flag_set(&lock->running, 1);
        rc = tv_thread_create(&lock->thread, worker_main, lock);
        if (rc) flag_set(&lock->running, 0);
    }
    if (rc) {
        tv_log_err("Failed to spawn thread for lock file updating err=%d", rc);
        TV_IGNORE_RESULT(tv_file_delete(lock->path), "best-effort removal of a temporary or stale file");
        flag_set(&lock->locked, 0);
    }
    return rc;
}

tv_err_t tv_lockfile_acquire(tv_lockfile* lock, const char* name, int stale_seconds) {
    return tv_lockfile_acquire_paced(lock, name, stale_seconds, NULL);
}

tv_err_t tv_lockfile_acquire_paced(tv_lockfile* lock, const char* name, int stale_seconds,
                                   const tv_lockfile_pace* pace) {
    tv_err_t rc = tv_lockfile_acquire_once_paced(lock, name, stale_seconds, pace);
    if (rc) {
        tv_log_err("Unable to acquire lockfile (err=%d)", rc);
        return rc;
    }
    rc = tv_lockfile_start_worker(lock);
    if (rc) tv_log_err("Unable to acquire continuous lock (err=%d)", rc);
    return rc;
}

int tv_lockfile_is_lost(tv_lockfile* lock) { return lock ? flag_get(&lock->lost) : 0; }

tv_err_t tv_lockfile_release(tv_lockfile* lock) {
    if (!lock) return TV_EINVAL;
    if (flag_get(&lock->running)) {
        flag_set(&lock->running, 0);
        TV_IGNORE_RESULT(tv_mutex_acquire(&lock->mutex), "locking an initialised default mutex cannot fail");
        flag_set(&lock->stop, 1);
        TV_IGNORE_RESULT(tv_cond_signal(&lock->cond), "waking waiters on a live object cannot fail");
        TV_IGNORE_RESULT(tv_mutex_release(&lock->mutex), "releasing a mutex this thread holds cannot fail");
        TV_IGNORE_RESULT(tv_thread_join(&lock->thread), "shutting down: the thread is gone either way");
        TV_IGNORE_RESULT(tv_cond_destroy(&lock->cond), "tear-down: nothing is left to do if it fails");
        TV_IGNORE_RESULT(tv_mutex_destroy(&lock->mutex), "tear-down: nothing is left to do if it fails");
    }
    /* Released already, or never taken: there is no file of ours to delete,
     * and a caller that thinks otherwise is told so. */
    if (!flag_get(&lock->locked)) {
        tv_log_err("Lockfile is not locked by me");
        return TV_EINVAL;
    }

    char text[TV_LOCKFILE_LINE_MAX + 1];
    tv_err_t rc = read_lock(lock->path, text);
    if (rc == TV_ELOCKINVAL) {
        tv_log_err("Read invalid lockfile %s", lock->path);
        return rc;
    }
    if (rc) {
        tv_log_err("Unable to check lock file before release %s err=%d", lock->path, rc);
        return rc;
    }
    if (strcmp(text, lock->line) != 0) {
        TV_IGNORE_RESULT(tv_str_to(lock->other, text, sizeof lock->other),
                         "an error or display text may be cut to its buffer");
        tv_log_err("Lockfile was taken over by another process: %s", text);
        return TV_ELOCKED;
    }
    rc = tv_file_delete(lock->path);
    if (rc) {
        tv_log_err("Failed to delete lockfile %s err=%d", lock->path, rc);
        return rc;
    }
    flag_set(&lock->locked, 0);
    return TV_OK;
}

const char* tv_lockfile_strerror(tv_err_t code, char* buf, size_t size) {
    const char* text = NULL;
    switch (code) {
    case TV_EPERM: text = "permission denied"; break;
    case TV_EACCES: text = "access denied"; break;
    case TV_ENOMEM: text = "out of memory"; break;
    case TV_ENOSPC: text = "out of disk space"; break;
    case TV_EIO: text = "I/O error"; break;
    case TV_ELOCKED: text = "locked by another process"; break;
    case TV_ELOCKINVAL: text = "invalid lock file"; break;
    case TV_ELOCKSKEW: text = "clock skew detected"; break;
    default: return tv_err_desc(code, buf, size);
    }
    if (buf && size)
        TV_IGNORE_RESULT(tv_str_to(buf, text, (unsigned)size), "an error or display text may be cut to its buffer");
    return buf;
}
