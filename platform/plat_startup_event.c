/* Named events as POSIX named semaphores. */
#define _GNU_SOURCE
#include "plat_startup_event.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { EVENT_MODE = 0600, EVENT_NAME_MAX = NAME_MAX - 4 /* the system's "sem." prefix */ };

static const char kLocalScope[] = "Local\\";

int plat_event_system_name(const char* name, unsigned uid, char* out, size_t cap) {
    if (!name) return PLAT_EVENT_BAD_NAME;
    if (strncmp(name, kLocalScope, sizeof kLocalScope - 1) == 0) name += sizeof kLocalScope - 1;
    if (!name[0]) return PLAT_EVENT_BAD_NAME;
    int n = snprintf(out, cap, "/%s.%u", name, uid);
    if (n < 0 || (size_t)n >= cap || n > EVENT_NAME_MAX) return PLAT_EVENT_BAD_NAME;
    /* One leading "/" is the whole of a semaphore name's path. */
    for (char* p = out + 1; *p; ++p)
        if (*p == '/' || *p == '\\') *p = '_';
    return PLAT_EVENT_OK;
}

/* Opens or makes the semaphore and refuses one that another user made
 * first under our name: it could be set or drained by them. */
static int open_event(const char* name, sem_t** out) {
    char system_name[NAME_MAX + 1];
    int rc = plat_event_system_name(name, (unsigned)geteuid(), system_name, sizeof system_name);
    if (rc != PLAT_EVENT_OK) return rc;
    sem_t* sem = sem_open(system_name, O_CREAT, EVENT_MODE, 0);
    if (sem == SEM_FAILED) return errno == EACCES ? PLAT_EVENT_FOREIGN : PLAT_EVENT_ERROR;
    /* Where the system keeps named semaphores as files, check the owner. */
    char path[NAME_MAX + 16];
    struct stat st;
    snprintf(path, sizeof path, "/dev/shm/sem.%s", system_name + 1);
    if (stat(path, &st) == 0 && st.st_uid != geteuid()) {
        sem_close(sem);
        return PLAT_EVENT_FOREIGN;
    }
    *out = sem;
    return PLAT_EVENT_OK;
}

int plat_event_set(const char* name) {
    sem_t* sem = NULL;
    int rc = open_event(name, &sem);
    if (rc != PLAT_EVENT_OK) return rc;
    int value = 0;
    /* An event that is set stays set once, however often it is set. */
    if (sem_getvalue(sem, &value) == 0 && value > 0) {
        sem_close(sem);
        return PLAT_EVENT_OK;
    }
    rc = sem_post(sem) == 0 ? PLAT_EVENT_OK : PLAT_EVENT_ERROR;
    sem_close(sem);
    return rc;
}

int plat_event_wait(const char* name, int timeout_ms) {
    sem_t* sem = NULL;
    int rc = open_event(name, &sem);
    if (rc != PLAT_EVENT_OK) return rc;
    struct timespec until;
    if (timeout_ms >= 0) {
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += timeout_ms / 1000;
        until.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
    }
    for (;;) {
        int r = timeout_ms >= 0 ? sem_clockwait(sem, CLOCK_MONOTONIC, &until) : sem_wait(sem);
        if (r == 0) {
            rc = PLAT_EVENT_OK;
            break;
        }
        if (errno == EINTR) continue;
        rc = errno == ETIMEDOUT ? PLAT_EVENT_TIMEOUT : PLAT_EVENT_ERROR;
        break;
    }
    sem_close(sem);
    return rc;
}

int plat_event_remove(const char* name) {
    char system_name[NAME_MAX + 1];
    int rc = plat_event_system_name(name, (unsigned)geteuid(), system_name, sizeof system_name);
    if (rc != PLAT_EVENT_OK) return rc;
    if (sem_unlink(system_name) != 0 && errno != ENOENT) return PLAT_EVENT_ERROR;
    return PLAT_EVENT_OK;
}
