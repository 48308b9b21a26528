/* Starting child processes (see tv_process.h). */
#define _GNU_SOURCE
#include "tv_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tv_cmdline.h"
#include "tv_env.h"
#include "tv_log.h"
#include "tv_str.h"
#include "tv_thread.h"

#define CMDLINE_STACK_BYTES 8192
#define CMDLINE_HEAP_BYTES 65536
#define ENV_BLOCK_BYTES 32768 /* 32766 bytes of entries and the final empty entry */
#define RUN_WAIT_MS 500
/* The child and the caller's "started" are looked at this often during the
 * wait: a program that reports at once is not kept waiting a long step. */
#define RUN_WAIT_STEP_MS 1

extern char** environ;

tv_err_t tv_utf8_to_wide_alloc(const char* text, char16_t* buf, size_t size, char16_t** heap) {
    if (!heap) return TV_EINVAL;
    *heap = NULL;
    size_t sz = size;
    tv_err_t rc = tv_utf8_to_wide(text, buf, &sz);
    if (rc != TV_ERANGE) return rc;
    char16_t* big = malloc(CMDLINE_HEAP_BYTES);
    if (!big) return TV_ENOMEM;
    sz = CMDLINE_HEAP_BYTES;
    rc = tv_utf8_to_wide(text, big, &sz);
    if (rc) {
        free(big);
        return rc;
    }
    *heap = big;
    return TV_OK;
}

static int cmp_bytes(const void* a, const void* b) { return strcmp(*(const char* const*)a, *(const char* const*)b); }

tv_err_t tv_env_block_build(const char* const* entries, int count, char16_t** block) {
    if (!block) return TV_EINVAL;
    *block = NULL;
    if (count < 0 || (count > 0 && !entries)) return TV_EINVAL;
    const char** sorted = malloc(((size_t)count + 1) * sizeof *sorted);
    char16_t* out = malloc(ENV_BLOCK_BYTES);
    if (!sorted || !out) {
        free(sorted);
        free(out);
        return TV_ENOMEM;
    }
    /* An empty entry would read as the block's end and hide every entry after
     * it (all of them, as it sorts first): it carries nothing, so it is left out. */
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (entries[i] && entries[i][0]) sorted[kept++] = entries[i];
    qsort(sorted, (size_t)kept, sizeof *sorted, cmp_bytes);
    size_t used = 0; /* bytes */
    for (int i = 0; i < kept; ++i) {
        size_t room = ENV_BLOCK_BYTES - sizeof(char16_t) - used;
        if (tv_utf8_to_wide(sorted[i], out + used / sizeof(char16_t), &room) != TV_OK) {
            free(sorted);
            free(out);
            return TV_ENOMEM;
        }
        used += room;
    }
    out[used / sizeof(char16_t)] = 0;
    if (kept == 0) out[1] = 0; /* one empty entry, and the end */
    free(sorted);
    *block = out;
    return TV_OK;
}

static void free_strv(char** v) {
    if (!v) return;
    for (size_t i = 0; v[i]; ++i) free(v[i]);
    free(v);
}

/* The program to run: the name itself when it holds a "/", otherwise the
 * first executable of that name in the parent's PATH. A heap text, or NULL. */
static char* find_program(const char* name, tv_err_t* err) {
    if (strchr(name, '/')) {
        char* p = strdup(name);
        *err = p ? TV_OK : TV_ENOMEM;
        return p;
    }
    const char* path = getenv("PATH");
    if (!path || !*path) path = "/usr/local/bin:/usr/bin:/bin";
    size_t nlen = strlen(name);
    for (const char* dir = path; *dir;) {
        const char* end = strchr(dir, ':');
        size_t dlen = end ? (size_t)(end - dir) : strlen(dir);
        char* cand = malloc(dlen + nlen + 3);
        if (!cand) {
            *err = TV_ENOMEM;
            return NULL;
        }
        if (dlen == 0)
            memcpy(cand, ".", 2);
        else {
            memcpy(cand, dir, dlen);
            cand[dlen] = '\0';
        }
        strcat(cand, "/");
        strcat(cand, name);
        if (access(cand, X_OK) == 0) {
            *err = TV_OK;
            return cand;
        }
        free(cand);
        if (!end) break;
        dir = end + 1;
    }
    *err = TV_ENOENT;
    return NULL;
}

/* Starts the program without copying this process: posix_spawn runs the
 * child in the parent's memory until it executes (the parent is suspended
 * meanwhile), so a start costs the same however large the parent is. The
 * child gets an empty signal mask and no descriptor beyond the standard
 * three; an exec failure is posix_spawn's own result. */
static tv_err_t spawn(const char16_t* wcmd, char* const* envp, pid_t* out_pid) {
    tv_err_t rc;
    char** argv = tv_cmdline_split(wcmd, NULL, &rc);
    if (!argv) return rc;
    char* program = find_program(argv[0], &rc);
    if (!program) {
        free_strv(argv);
        return rc;
    }
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    int err = posix_spawnattr_init(&attr);
    if (err == 0) {
        err = posix_spawn_file_actions_init(&actions);
        if (err != 0) posix_spawnattr_destroy(&attr);
    }
    if (err != 0) {
        free(program);
        free_strv(argv);
        return tv_err_from_errno(err);
    }
    sigset_t none;
    sigemptyset(&none);
    err = posix_spawnattr_setsigmask(&attr, &none);
    if (err == 0) err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    if (err == 0) err = posix_spawn(&pid, program, &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    free(program);
    free_strv(argv);
    if (err != 0) return tv_err_from_errno(err);
    *out_pid = pid;
    return TV_OK;
}

static int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        fcntl((int)fd, F_SETFD, FD_CLOEXEC);
        return (int)fd;
    }
#endif
    (void)pid;
    return -1;
}

static void clear_record(tv_process* proc) {
    memset(proc, 0, sizeof *proc);
    proc->process_handle = -1;
    proc->thread_handle = -1;
    proc->extra_handle = -1;
}

tv_err_t tv_process_create(tv_process* proc, const char* cmdline) {
    if (!proc || !cmdline) return TV_EINVAL;
    clear_record(proc);
    char16_t small[CMDLINE_STACK_BYTES / sizeof(char16_t)];
    char16_t* heap = NULL;
    tv_err_t rc = tv_utf8_to_wide_alloc(cmdline, small, sizeof small, &heap);
    if (rc) return rc;
    pid_t pid = 0;
    rc = spawn(heap ? heap : small, environ, &pid);
    free(heap);
    if (rc) {
        tv_log_dbg("tv_process_create(): error starting process (errno=%d)", rc);
        return rc;
    }
    proc->pid = pid;
    proc->tid = pid;
    proc->process_handle = open_pidfd(pid);
    return TV_OK;
}

/* Reaps a child that outlived the start's wait, so it leaves no zombie. */
static void* reap(void* arg) {
    pid_t pid = (pid_t)(intptr_t)arg;
    while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
    }
    return NULL;
}

/* The block's entries as a null-ended UTF-8 array (heap), or NULL. */
static char** block_to_envp(const char16_t* block, tv_err_t* err) {
    size_t n = 0;
    for (const char16_t* p = block; *p; ++n)
        while (*p++) {
        }
    char** envp = calloc(n + 1, sizeof *envp);
    *err = TV_ENOMEM;
    if (!envp) return NULL;
    const char16_t* p = block;
    for (size_t i = 0; i < n; ++i) {
        size_t need = 0;
        if (tv_wide_to_utf8(p, NULL, &need) != TV_ERANGE || !(envp[i] = malloc(need)) ||
            tv_wide_to_utf8(p, envp[i], &need) != TV_OK) {
            free_strv(envp);
            return NULL;
        }
        while (*p++) {
        }
    }
    *err = TV_OK;
    return envp;
}

tv_err_t tv_process_run_env(const char* cmdline, const char* const* entries, int count) {
    return tv_process_run_env_until(cmdline, entries, count, NULL, NULL);
}

tv_err_t tv_process_run_env_until(const char* cmdline, const char* const* entries, int count,
                                  tv_process_started_fn started, void* arg) {
    if (!cmdline || count < 0 || count > TV_PROCESS_ENV_MAX || (count > 0 && !entries)) return TV_EINVAL;
    char root[501];
    char first[sizeof "SystemRoot=" + sizeof root];
    if (tv_getenv("SystemRoot", root, sizeof root) == TV_EINVAL) root[0] = '\0';
    strcpy(first, "SystemRoot=");
    strcat(first, root);

    const char** all = malloc(((size_t)count + 1) * sizeof *all);
    if (!all) return TV_ENOMEM;
    all[0] = first;
    for (int i = 0; i < count; ++i) all[i + 1] = entries[i];
    char16_t* block = NULL;
    tv_err_t rc = tv_env_block_build(all, count + 1, &block);
    free(all);
    if (rc) return rc;
    char** envp = block_to_envp(block, &rc);
    free(block);
    if (!envp) return rc;

    char16_t small[CMDLINE_STACK_BYTES / sizeof(char16_t)];
    char16_t* heap = NULL;
    rc = tv_utf8_to_wide_alloc(cmdline, small, sizeof small, &heap);
    pid_t pid = 0;
    if (rc == TV_OK) rc = spawn(heap ? heap : small, envp, &pid);
    free(heap);
    free_strv(envp);
    if (rc) return rc;

    struct timespec step = {0, RUN_WAIT_STEP_MS * 1000 * 1000};
    for (int waited = 0; waited < RUN_WAIT_MS; waited += RUN_WAIT_STEP_MS) {
        pid_t r = waitpid(pid, NULL, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return TV_OK;
        if (started && started(arg)) break;
        nanosleep(&step, NULL);
    }
    if (tv_thread_create(NULL, reap, (void*)(intptr_t)pid) != TV_OK)
        tv_log_err("tv_process_run_env(): cannot watch process %d; it stays a zombie when it ends", (int)pid);
    return TV_OK;
}

tv_err_t tv_process_run(const char* cmdline, const char* const* entries, int count) {
    return tv_process_run_env_until(cmdline, entries, count, NULL, NULL);
}
