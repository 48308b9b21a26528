/* The shell-service stand-ins and the per-user temporary folder (see
 * plat_shellsvc.h). */
#define _GNU_SOURCE
#include "plat_shellsvc.h"

#include <errno.h>
#include <ftw.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "plat_shellfile.h"

/* Keeps two bounded lists of requests in memory, one for shown items and one for opened windows,
   and manages a private temporary folder on disk. The public recorder functions take g_lock and
   then call the list helpers, which do no locking themselves. Waiting for a window is polling: it
   looks in the list, sleeps and looks again until a request for that root turns up. The folder
   functions share none of this state and pass on system call errors as errno values. */
#define SHELL_ENTRY_MAX 4096

/* A bounded list of texts: the oldest goes when it is full. */
typedef struct {
    char* items[PLAT_SHELL_RECORD_MAX];
    size_t count;
} record_list;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_showitem_on;
static record_list g_shown;
static record_list g_browsed;

static void list_clear(record_list* l) {
    for (size_t i = 0; i < l->count; ++i) free(l->items[i]);
    l->count = 0;
}

/* Copies the text before touching the list, so a failed allocation loses no older entry. When 64
   are held, the first is freed, the other 63 move down one place and the new one lands at index
   63; equal texts are kept as separate entries. */
static int list_add(record_list* l, const char* text) {
    char* copy = strdup(text);
    if (!copy) return ENOMEM;
    if (l->count == PLAT_SHELL_RECORD_MAX) {
        free(l->items[0]);
        memmove(l->items, l->items + 1, (PLAT_SHELL_RECORD_MAX - 1) * sizeof l->items[0]);
        --l->count;
    }
    l->items[l->count++] = copy;
    return 0;
}

static int list_get(const record_list* l, size_t i, char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    if (i >= l->count) return ERANGE;
    return shellfile_fit(snprintf(out, size, "%s", l->items[i]), size);
}

void plat_showitem_set_recording(int on) {
    pthread_mutex_lock(&g_lock);
    g_showitem_on = on != 0;
    /* Only turning on clears the list; after turning off, the recorded requests can still be read. */
    if (on) list_clear(&g_shown);
    pthread_mutex_unlock(&g_lock);
}

int plat_showitem_recording(void) {
    pthread_mutex_lock(&g_lock);
    int on = g_showitem_on;
    pthread_mutex_unlock(&g_lock);
    return on;
}

int plat_showitem_show(const char* path) {
    if (!path || !*path) return EINVAL;
    pthread_mutex_lock(&g_lock);
    int rc = g_showitem_on ? list_add(&g_shown, path) : ENOTCONN;
    pthread_mutex_unlock(&g_lock);
    return rc;
}

size_t plat_showitem_count(void) {
    pthread_mutex_lock(&g_lock);
    size_t n = g_shown.count;
    pthread_mutex_unlock(&g_lock);
    return n;
}

int plat_showitem_get(size_t i, char* out, size_t size) {
    pthread_mutex_lock(&g_lock);
    int rc = list_get(&g_shown, i, out, size);
    pthread_mutex_unlock(&g_lock);
    return rc;
}

int plat_shellwin_browse(const char* root_id) {
    if (!root_id || !*root_id) return EINVAL;
    pthread_mutex_lock(&g_lock);
    int rc = list_add(&g_browsed, root_id);
    pthread_mutex_unlock(&g_lock);
    return rc;
}

int plat_shellwin_has_window(const char* root_id) {
    if (!root_id) return 0;
    pthread_mutex_lock(&g_lock);
    int found = 0;
    for (size_t i = 0; i < g_browsed.count && !found; ++i) found = strcmp(g_browsed.items[i], root_id) == 0;
    pthread_mutex_unlock(&g_lock);
    return found;
}

void plat_shellwin_reset(void) {
    pthread_mutex_lock(&g_lock);
    list_clear(&g_browsed);
    pthread_mutex_unlock(&g_lock);
}

size_t plat_shellwin_count(void) {
    pthread_mutex_lock(&g_lock);
    size_t n = g_browsed.count;
    pthread_mutex_unlock(&g_lock);
    return n;
}

int plat_shellwin_get(size_t i, char* out, size_t size) {
    pthread_mutex_lock(&g_lock);
    int rc = list_get(&g_browsed, i, out, size);
    pthread_mutex_unlock(&g_lock);
    return rc;
}

static void real_sleep(unsigned ms, void* ctx) {
    (void)ctx;
    struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    /* nanosleep writes the time left back into t, so a signal resumes the wait instead of
       restarting it. */
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

/* The lock is held only within a look, so another thread can record the window during a sleep. No
   sleep follows the last look: 20 tries 500 ms apart sleep 9.5 seconds in total, and tries of 0 or
   less returns 0 without looking. */
int plat_shellwin_wait(const char* root_id, int tries, unsigned interval_ms, plat_sleep_fn sleep, void* ctx) {
    if (!sleep) sleep = real_sleep;
    for (int i = 1; i <= tries; ++i) {
        if (plat_shellwin_has_window(root_id)) return i;
        if (i < tries) sleep(interval_ms, ctx);
    }
    return 0;
}

int plat_shell_temp_dir(char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    const char* base = getenv("TMPDIR");
    /* A relative TMPDIR would depend on the current directory, so it is ignored. */
    if (!base || *base != '/') base = "/tmp";
    int rc = shellfile_fit(snprintf(out, size, "%s/tavela-%lu", base, (unsigned long)getuid()), size);
    if (rc) return rc;
    if (mkdir(out, 0700) != 0 && errno != EEXIST) return errno;
    /* In a shared folder the name may already be taken by someone else's
     * folder or link: only a real folder of ours is used. */
    struct stat st;
    if (lstat(out, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return EPERM;
    /* Reached only for our own folder: one found with mode 0755 has 055 left under the mask and is
       set to 0700. */
    if ((st.st_mode & 077) != 0 && chmod(out, 0700) != 0) return errno;
    return 0;
}

int plat_shell_copy_dir(char* out, size_t size) {
    char dir[SHELL_ENTRY_MAX];
    int rc = plat_shell_temp_dir(dir, sizeof dir);
    if (rc) return rc;
    return shellfile_fit(snprintf(out, size, "%s/%s", dir, PLAT_SHELL_COPY_FOLDER), size);
}

static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
    (void)st;
    (void)ftw;
    int rc = flag == FTW_DP ? rmdir(path) : unlink(path);
    /* A nonzero result stops the walk and becomes nftw's own return value; an entry already gone
       counts as deleted. */
    return rc != 0 && errno != ENOENT ? errno : 0;
}

int plat_shell_delete_tree(const char* path) {
    if (!path || !*path) return EINVAL;
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : errno;
    /* FTW_PHYS: links are entries of their own, never followed; FTW_MOUNT:
     * a file system mounted inside is not entered. */
    int rc = nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    /* -1 is a failure of nftw itself, with errno set; a positive value is the errno from
       remove_entry. */
    return rc < 0 ? errno : rc;
}
