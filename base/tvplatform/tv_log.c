/* The process-wide log: setup, the line writer with folding of repeated
 * lines, and the ring of ten numbered files with the base name hard-linked to
 * the one in use.
 *
 * A line is formed whole (stamp, ids, text and line end) on the writer's own
 * stack before any lock is taken, and goes to the file in one append write,
 * so lines of other threads and processes never interleave with it. Three
 * locks:
 * - the writer lock keeps the folding check and the byte count in step; it is
 *   held only for that decision, not for the write;
 * - the file lock is held shared by each write and exclusively to switch
 *   files, to write a line that follows folded repeats (so the count lands
 *   after the line it counts) and to close, so no write is in flight on a
 *   file being switched or closed; it is taken inside the writer lock;
 * - the log mutex guards only the size check and the switch of files, taken
 *   inside both (and by setup). */
#define _GNU_SOURCE
#include "tv_log.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tv_dir.h"
#include "tv_file.h"
#include "tv_mutex.h"
#include "tv_path.h"
#include "tv_str.h"
#include "tv_thread.h"
#include "tv_time.h"

#define LOG_PATH_MAX 520
#define LOG_TAG_MAX 4          /* "ERR " */
#define LOG_MSG_MAX 4089       /* message characters kept */
#define LOG_TEXT_MAX 4093      /* tag and message, before the line end */
#define LOG_LINE_MAX 4096      /* text, "\r\n" and the terminator */
#define LOG_PREFIX_MAX 256     /* time prefix, terminator included */
#define LOG_CHECK_BYTES 65536u /* the file size is read once per this many bytes */
#define LOG_DEFAULT_LIMIT (10ull << 20)
#define LOG_MAX_LIMIT_MIB (1ull << 29)
#define LOG_RING 10

static const char* const k_tags[] = {"ERR", "LOG", "DBG"};

static struct {
    int sink; /* 0 none, 2 file or standard error */
    int stderr_only;
    int echo_level;
    uint64_t size_limit;
    char path[LOG_PATH_MAX];
    tv_handle cur, prev; /* prev stays open until the next switch */
    uint64_t since_check;
    char last[LOG_LINE_MAX]; /* tag and message of the last line written */
    int repeat;
    unsigned pid;
    tv_mutex mutex;      /* the size check and the switch of files */
    tv_mutex writer;     /* folding state and byte count */
    pthread_rwlock_t io; /* shared while a line is written, exclusive to switch or close files */
    tv_log_hook_fn crash_install, crash_remove;
    tv_log_dir_fn dir_fn;
} g = {
    .echo_level = -1,
    .size_limit = LOG_DEFAULT_LIMIT,
    .cur = {-1},
    .prev = {-1},
};

/* The locks are made once per process and never destroyed, so that a thread
 * that passed the "started" check just before a close (or a close and a new
 * start) waits on a lock that still exists and then finds the log as it now
 * is, instead of taking a lock torn down under it. */
static pthread_once_t g_locks_once = PTHREAD_ONCE_INIT;
static int g_locks_ready = 0;
static void init_locks(void) {
    if (pthread_rwlock_init(&g.io, NULL) != 0) return;
    TV_IGNORE_RESULT(tv_mutex_init(&g.mutex), "a default mutex initialises without failure on this platform");
    TV_IGNORE_RESULT(tv_mutex_init(&g.writer), "a default mutex initialises without failure on this platform");
    g_locks_ready = 1;
}

/* The switches are plain process-wide integers that any thread may change. */
static int g_enabled = 1, g_debug = 0, g_level = 0, g_errors_only = 0;

/* Set while this thread holds the log's locks (writing, opening, closing). A
 * helper called there (a file or lock function reporting a failure) may log;
 * that line is dropped rather than re-entering the writer lock. */
static __thread int t_in_writer;

#define LOAD(v) __atomic_load_n(&(v), __ATOMIC_RELAXED)
#define STORE(v, x) __atomic_store_n(&(v), (x), __ATOMIC_RELAXED)

void tv_log_set_enabled(int on) { STORE(g_enabled, on); }
void tv_log_set_debug(int on) { STORE(g_debug, on); }
void tv_log_set_errors_only(int on) { STORE(g_errors_only, on); }
void tv_log_set_level(int level) { STORE(g_level, level); }
int tv_log_get_level(void) { return LOAD(g_level); }
int tv_log_get_debug(void) { return LOAD(g_debug); }
void tv_log_set_echo_level(int level) { STORE(g.echo_level, level); }

void tv_log_set_crash_hooks(tv_log_hook_fn install, tv_log_hook_fn remove) {
    g.crash_install = install;
    g.crash_remove = remove;
}

void tv_log_set_dir_fn(tv_log_dir_fn fn) { g.dir_fn = fn; }

uint64_t tv_log_get_size_limit(void) { return g.size_limit; }

tv_err_t tv_log_set_size_limit(uint64_t bytes) {
    if (bytes == 0) return TV_EINVAL;
    g.size_limit = bytes;
    return TV_OK;
}

/* ---- opening the ring of files ---------------------------------------- */

/* The built-in folder for a bare file name: the running program's folder. */
static tv_err_t program_dir(char* out, size_t size) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return tv_err_last();
    exe[n] = '\0';
    char* slash = strrchr(exe, '/');
    if (!slash) return TV_ENOENT;
    if (slash == exe) slash++; /* the program sits in "/" */
    *slash = '\0';
    return tv_str_to(out, exe, (unsigned)size);
}

/* Opens the file of the ring that should take the next lines: continues the
 * newest file when it has room, otherwise moves on to the next digit and
 * deletes the one after it, so a gap always follows the file in use. Called
 * with the log mutex held (or during setup). */
static tv_err_t open_log(void) {
    char dir[LOG_PATH_MAX], name[LOG_PATH_MAX], file[LOG_PATH_MAX];
    const char* slash = strrchr(g.path, '/');
    if (slash) {
        size_t dlen = (size_t)(slash - g.path);
        if (dlen == 0) dlen = 1; /* the root folder */
        memcpy(dir, g.path, dlen);
        dir[dlen] = '\0';
        TV_IGNORE_RESULT(tv_str_to(name, slash + 1, sizeof name), "the path length was checked against this buffer");
    } else {
        strcpy(dir, ".");
        TV_IGNORE_RESULT(tv_str_to(name, g.path, sizeof name), "the path length was checked against this buffer");
    }

    /* STEM.EXT becomes STEM.0.EXT; a name without a dot gets ".0". */
    size_t nlen = strlen(name);
    if (nlen + 3 > sizeof name) return TV_EPATHMAX;
    char* dot = strrchr(name, '.');
    size_t pos;
    if (dot) {
        pos = (size_t)(dot - name) + 1;
        memmove(name + pos + 2, name + pos, nlen - pos + 1);
        name[pos] = '0';
        name[pos + 1] = '.';
    } else {
        pos = nlen + 1;
        memcpy(name + nlen, ".0", 3);
    }
    nlen += 2;

    tv_dir d;
    TV_IGNORE_RESULT(tv_dir_init(&d), "fails only for a null argument, never passed here");
    tv_err_t rc = tv_dir_open(dir, &d);
    if (rc != TV_OK) {
        fprintf(stderr, "Error opening log directory %s\n", dir);
        return rc;
    }
    unsigned bits = 0;
    tv_dir_entry e;
    while (tv_dir_read(&d, &e) == TV_OK) {
        if (strlen(e.name) != nlen || !isdigit((unsigned char)e.name[pos])) continue;
        if (memcmp(e.name, name, pos) != 0 || strcmp(e.name + pos + 1, name + pos + 1) != 0) continue;
        bits |= 1u << (e.name[pos] - '0');
    }
    TV_IGNORE_RESULT(tv_dir_close(&d), "closing after use or on a failure path: nothing to recover");

    /* Continue the last file of the run that starts at the lowest one
     * present: with 0, 1, 2 present that is 2; with 3, 4 and 7 it is 4. */
    int digit = 0, relink = 1;
    if (bits) {
        digit = __builtin_ctz(bits);
        while (digit < LOG_RING - 1 && (bits & (1u << (digit + 1)))) digit++;
        relink = 0;
    }

    tv_handle h;
    for (int tries = 0;; tries++) {
        name[pos] = (char)('0' + digit);
        if (tv_path_concat(dir, name, file, sizeof file) != TV_OK) return TV_EPATHMAX;
        TV_IGNORE_RESULT(tv_handle_init(&h), "fails only for a null argument, never passed here");
        /* A log may hold what the user did and where: the owner's alone. */
        TV_IGNORE_RESULT(tv_file_make_private(file, 0600), "the open below reports a file that cannot be made");
        if (tv_file_open_append(file, &h, 0) != TV_OK) {
            fprintf(stderr, "Cannot open log file: %s\n", file);
            return TV_EINVAL;
        }
        tv_stat st;
        rc = tv_file_handle_stat(&h, &st);
        if (rc == TV_OK && st.size < g.size_limit) break;
        TV_IGNORE_RESULT(tv_handle_close(&h), "a log file's close error has no one left to be told");
        /* Every file of the ring tried once: the status cannot be read. */
        if (tries >= LOG_RING) return rc != TV_OK ? rc : TV_ELOG;
        digit = (digit + 1) % LOG_RING;
        name[pos] = (char)('0' + (digit + 1) % LOG_RING);
        if (tv_path_concat(dir, name, file, sizeof file) == TV_OK)
            TV_IGNORE_RESULT(tv_file_delete(file), "best-effort removal of a temporary or stale file");
        relink = 1;
    }

    if (relink) {
        /* name[pos] still holds the chosen digit, file its path. */
        TV_IGNORE_RESULT(tv_file_delete(g.path), "best-effort removal of a temporary or stale file");
        TV_IGNORE_RESULT(tv_file_link(file, g.path),
                         "relinking the log name is best-effort; the ring file is written either way");
    }
    g.cur = h;
    return TV_OK;
}

/* Opens the log when no file is open, or switches to the next file once the
 * current one has reached the size limit. Called with the log mutex held. */
static tv_err_t size_check(void) {
    if (!tv_handle_is_valid(&g.cur)) return open_log();
    tv_stat st;
    tv_err_t rc = tv_file_handle_stat(&g.cur, &st);
    if (rc != TV_OK) return rc;
    if (st.size < g.size_limit) return TV_OK;
    if (tv_handle_is_valid(&g.prev)) {
        TV_IGNORE_RESULT(tv_file_flush(&g.prev), "a log file's flush error has no one left to be told");
        TV_IGNORE_RESULT(tv_handle_close(&g.prev), "a log file's close error has no one left to be told");
    }
    g.prev = g.cur;
    TV_IGNORE_RESULT(tv_handle_init(&g.cur), "fails only for a null argument, never passed here");
    return open_log();
}

/* ---- setup ------------------------------------------------------------- */

/* Takes a ":N" size suffix (N MiB) off the path. A colon right after a
 * leading drive letter is part of the path, not a suffix. */
static void take_size_suffix(char* path) {
    char* colon = strrchr(path, ':');
    if (!colon) return;
    if (colon == path + 1 && isalpha((unsigned char)path[0])) return;
    if (!isdigit((unsigned char)colon[1])) return;
    char* end;
    errno = 0;
    unsigned long long n = strtoull(colon + 1, &end, 10);
    int overflow = errno == ERANGE;
    memmove(colon, end, strlen(end) + 1);
    if (!overflow && n >= 1 && n < LOG_MAX_LIMIT_MIB) g.size_limit = (uint64_t)n << 20;
}

/* A bare file name goes into the default log folder, which is created. */
static tv_err_t place_bare_name(void) {
    char dir[LOG_PATH_MAX], joined[LOG_PATH_MAX];
    tv_err_t rc = (g.dir_fn ? g.dir_fn : program_dir)(dir, sizeof dir);
    if (rc != TV_OK) return rc;
    if (tv_path_join(dir, g.path, joined, sizeof joined) != 0) return TV_ERANGE;
    TV_IGNORE_RESULT(tv_str_to(g.path, joined, sizeof g.path), "joined has the size of g.path");
    /* A failure shows when the folder is enumerated, with its own message. */
    TV_IGNORE_RESULT(tv_dir_create(dir, 0755, 1),
                     "a failure shows when the folder is enumerated, with its own message");
    return TV_OK;
}

/* Back to the not-started state: nothing open, nothing to fold, the default
 * limit. Called with the locks held (close) or before the log is published
 * (a failed start). */
static void reset_state(void) {
    if (tv_handle_is_valid(&g.cur))
        TV_IGNORE_RESULT(tv_file_flush(&g.cur), "a log file's flush error has no one left to be told");
    TV_IGNORE_RESULT(tv_handle_close(&g.cur), "a log file's close error has no one left to be told");
    TV_IGNORE_RESULT(tv_handle_close(&g.prev), "a log file's close error has no one left to be told");
    g.stderr_only = 0;
    STORE(g.echo_level, -1);
    g.size_limit = LOG_DEFAULT_LIMIT;
    g.path[0] = '\0';
    g.last[0] = '\0';
    g.repeat = 0;
    g.since_check = 0;
}

tv_err_t tv_log_init(int kind, const char* path) {
    if (LOAD(g.sink)) return TV_OK;
    if (kind != TV_LOG_KIND_DEFAULT && kind != TV_LOG_KIND_FILE) return TV_EINVAL;
    if (!path) return TV_EINVAL;
    if (strlen(path) >= LOG_PATH_MAX) return TV_EPATHMAX;
    pthread_once(&g_locks_once, init_locks);
    if (!g_locks_ready) return TV_ENOMEM;
    /* A writer of an earlier start that is only now taking its turn waits
     * until this one is set up. */
    t_in_writer = 1;
    TV_IGNORE_RESULT(tv_mutex_acquire(&g.writer), "locking an initialised default mutex cannot fail");

    tv_err_t rc = TV_OK;
    if (strcmp(path, "-") == 0) {
        g.stderr_only = 1;
    } else {
        TV_IGNORE_RESULT(tv_str_to(g.path, path, sizeof g.path), "the path length was checked against this buffer");
        take_size_suffix(g.path);
        if (!strchr(g.path, '/')) rc = place_bare_name();
        if (rc == TV_OK) {
            TV_IGNORE_RESULT(tv_mutex_acquire(&g.mutex), "locking an initialised default mutex cannot fail");
            rc = size_check();
            TV_IGNORE_RESULT(tv_mutex_release(&g.mutex), "releasing a mutex this thread holds cannot fail");
        }
    }
    if (rc != TV_OK) {
        /* A start that failed leaves the log not started, so that a later
         * start begins afresh instead of reporting success with no file. */
        reset_state();
        TV_IGNORE_RESULT(tv_mutex_release(&g.writer), "releasing a mutex this thread holds cannot fail");
        t_in_writer = 0;
        return rc;
    }
    g.pid = (unsigned)getpid();
    STORE(g.sink, 2);
    TV_IGNORE_RESULT(tv_mutex_release(&g.writer), "releasing a mutex this thread holds cannot fail");
    t_in_writer = 0;
    if (g.crash_install) g.crash_install();
    return TV_OK;
}

void tv_log_close(void) {
    if (!LOAD(g.sink)) return;
    t_in_writer = 1;
    TV_IGNORE_RESULT(tv_mutex_acquire(&g.writer), "locking an initialised default mutex cannot fail");
    pthread_rwlock_wrlock(&g.io); /* waits for the writes in flight */
    TV_IGNORE_RESULT(tv_mutex_acquire(&g.mutex), "locking an initialised default mutex cannot fail");
    STORE(g.sink, 0);
    /* A later tv_log_init starts afresh: its own limit, nothing to fold. */
    reset_state();
    TV_IGNORE_RESULT(tv_mutex_release(&g.mutex), "releasing a mutex this thread holds cannot fail");
    pthread_rwlock_unlock(&g.io);
    TV_IGNORE_RESULT(tv_mutex_release(&g.writer), "releasing a mutex this thread holds cannot fail");
    /* The locks stay: another thread may be on its way into them, and
     * finds the log closed once it has its turn. */
    t_in_writer = 0;
    if (g.crash_remove) g.crash_remove();
}

/* ---- writing ----------------------------------------------------------- */

/* The file is opened for appending: one write puts a whole line at the end
 * of the file, whoever else writes to it. */
static tv_err_t write_all(tv_handle* file, const char* data, size_t len) {
    size_t off = 0;
    while (off < len) {
        size_t n = 0;
        tv_err_t rc = tv_file_write(file, data + off, len - off, &n);
        if (rc != TV_OK) return rc;
        if (n == 0) return TV_EIO;
        off += n;
    }
    return TV_OK;
}

/* A line echoed to standard error goes out in one write of its own: the
 * stdio stream's lock would make every thread that logs wait for the others'
 * writes. A failed echo is not the log's failure. */
static void echo_line(const char* text, size_t len) {
    tv_handle err = {STDERR_FILENO};
    TV_IGNORE_RESULT(write_all(&err, text, len), "an echo that fails leaves the log as it is");
}

/* The parts of a line's prefix, formed before the writer lock is taken:
 * "date time.ms [pid-" and the thread id with and without padding to eight
 * digits (the form after a fold line has no padding). */
typedef struct line_stamp {
    char head[96];
    size_t head_len;
    char tid_padded[16], tid_plain[16];
    size_t padded_len, plain_len;
    int ok;
} line_stamp;

static size_t put_hex(char* out, unsigned v, int width) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    size_t o = 0;
    for (int pad = width - n; pad > 0; pad--) out[o++] = '0';
    while (n) out[o++] = digits[--n];
    return o;
}

static size_t put_dec(char* out, unsigned v, int width) {
    for (int i = width - 1; i >= 0; i--) {
        out[i] = (char)('0' + v % 10);
        v /= 10;
    }
    return (size_t)width;
}

/* The calendar part of the stamp is the same for a whole second: each thread
 * keeps the last one it formed. */
static __thread int64_t t_stamp_sec = INT64_MIN;
static __thread char t_stamp_date[20]; /* "YYYY-MM-DD HH:MM:SS" */

static void form_stamp(line_stamp* st) {
    st->ok = 0;
    tv_timeval now;
    if (tv_time_now(&now) != TV_OK) return;
    if (now.tv_sec != t_stamp_sec) {
        struct tm tm;
        if (tv_time_localtime(&now.tv_sec, &tm) != TV_OK) return;
        /* The year as %04d would print it: a sign and more digits are rare
         * enough to leave to the formatter. */
        if (tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) {
            snprintf(st->head, sizeof st->head, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
            t_stamp_sec = INT64_MIN;
        } else {
            char* d = t_stamp_date;
            d += put_dec(d, (unsigned)(tm.tm_year + 1900), 4);
            *d++ = '-';
            d += put_dec(d, (unsigned)(tm.tm_mon + 1), 2);
            *d++ = '-';
            d += put_dec(d, (unsigned)tm.tm_mday, 2);
            *d++ = ' ';
            d += put_dec(d, (unsigned)tm.tm_hour, 2);
            *d++ = ':';
            d += put_dec(d, (unsigned)tm.tm_min, 2);
            *d++ = ':';
            d += put_dec(d, (unsigned)tm.tm_sec, 2);
            *d = '\0';
            t_stamp_sec = now.tv_sec;
        }
    }
    size_t o;
    if (t_stamp_sec == INT64_MIN) {
        o = strlen(st->head);
    } else {
        memcpy(st->head, t_stamp_date, 19);
        o = 19;
    }
    st->head[o++] = '.';
    o += put_dec(st->head + o, (unsigned)(now.tv_usec / 1000), 3);
    st->head[o++] = ' ';
    st->head[o++] = '[';
    o += put_hex(st->head + o, g.pid, 0);
    st->head[o++] = '-';
    st->head_len = o;
    uint32_t tid = tv_thread_self_id();
    st->padded_len = put_hex(st->tid_padded, tid, 8);
    st->plain_len = put_hex(st->tid_plain, tid, 0);
    memcpy(st->tid_padded + st->padded_len, "] ", 2);
    memcpy(st->tid_plain + st->plain_len, "] ", 2);
    st->padded_len += 2;
    st->plain_len += 2;
    st->ok = 1;
}

/* A line on its way to the file: the text (tag and message) sits at a fixed
 * place in the buffer, with room before it for the prefix and after it for
 * the line end, so either prefix goes in front without moving the text. */
typedef struct line_buf {
    char bytes[LOG_PREFIX_MAX + LOG_LINE_MAX];
    size_t start; /* the line begins here once a prefix is in place */
} line_buf;

#define LINE_TEXT(b) ((b)->bytes + LOG_PREFIX_MAX)

static void put_front(line_buf* b, const char* part, size_t n) {
    b->start -= n;
    memcpy(b->bytes + b->start, part, n);
}

/* Writes the line after the count of folded repeats, with the file lock held
 * exclusively and the writer lock still held, so the count lands after every
 * line decided before it and the fold state stays the writer's. */
static tv_err_t write_after_fold(line_buf* b, size_t text_end, const line_stamp* st) {
    /* The prefix the lock-free path put in front gives way to the unpadded form. */
    b->start = LOG_PREFIX_MAX;
    put_front(b, st->tid_plain, st->plain_len);
    put_front(b, st->head, st->head_len);
    char count[LOG_PREFIX_MAX / 2];
    int n = snprintf(count, sizeof count, "Last message repeated %d times\r\n", g.repeat);
    if (n < 0 || (size_t)n >= sizeof count) return TV_ELOG;
    put_front(b, count, (size_t)n);
    size_t len = text_end - b->start;
    g.since_check += (uint64_t)n;
    tv_err_t rc = write_all(&g.cur, b->bytes + b->start, len);
    if (rc == TV_OK) g.repeat = 0;
    return rc;
}

/* Decides what becomes of one line and writes it; called with the writer
 * lock held and releases it. b holds the line with the padded prefix in
 * front and room for the line end. */
static tv_err_t put_line(int level, line_buf* b, size_t len, const line_stamp* st) {
    char* text = LINE_TEXT(b);
    if (!tv_handle_is_valid(&g.cur) && !g.stderr_only) {
        TV_IGNORE_RESULT(tv_mutex_release(&g.writer), "releasing a mutex this thread holds cannot fail");
        return TV_EINVAL;
    }
    if (strcmp(text, g.last) == 0) {
        g.repeat++;
        TV_IGNORE_RESULT(tv_mutex_release(&g.writer), "releasing a mutex this thread holds cannot fail");
        return TV_OK;
    }
    memcpy(g.last, text, len + 1);
    memcpy(text + len, "\r\n", 3);
    size_t text_end = LOG_PREFIX_MAX + len + 2;
    int echo = g.stderr_only || level <= LOAD(g.echo_level);

    if (g.stderr_only || !st->ok) {
        TV_IGNORE_RESULT(tv_mutex_release(&g.writer), "releasing a mutex this thread holds cannot fail");
        if (echo) echo_line(text, len + 2);
        return g.stderr_only ? TV_OK : TV_ELOG;
    }

    size_t line_len = text_end - b->start;
    g.since_check += line_len;
    if (!g.repeat && g.since_check < LOG_CHECK_BYTES) {
        /* The common case: nothing to fold in front, no size check due.
         * Holding the file lock shared keeps this file open until the write
         * is done; the other writers go on meanwhile. */
        pthread_rwlock_rdlock(&g.io);
        tv_handle file = g.cur;
        TV_IGNORE_RESULT(tv_mutex_release(&g.writer), "releasing a mutex this thread holds cannot fail");
        if (echo) echo_line(text, len + 2);
        tv_err_t rc = write_all(&file, b->bytes + b->start, line_len);
        pthread_rwlock_unlock(&g.io);
        return rc;
    }

    pthread_rwlock_wrlock(&g.io);
    if (echo) echo_line(text, len + 2);
    tv_err_t rc = g.repeat ? write_after_fold(b, text_end, st) : write_all(&g.cur, b->bytes + b->start, line_len);
    if (rc == TV_OK && g.since_check >= LOG_CHECK_BYTES) {
        g.since_check = 0;
        TV_IGNORE_RESULT(tv_mutex_acquire(&g.mutex), "locking an initialised default mutex cannot fail");
        size_check();
        TV_IGNORE_RESULT(tv_mutex_release(&g.mutex), "releasing a mutex this thread holds cannot fail");
    }
    pthread_rwlock_unlock(&g.io);
    TV_IGNORE_RESULT(tv_mutex_release(&g.writer), "releasing a mutex this thread holds cannot fail");
    return rc;
}

static tv_err_t write_line(int level, const char* fmt, va_list ap) {
    if (t_in_writer) return TV_OK;
    /* Everything that does not depend on the shared state is formed before
     * any lock: the text, the stamp and the usual prefix in front of it. */
    line_buf b;
    char* text = LINE_TEXT(&b);
    const char* tag = k_tags[level < 0 ? 0 : level > 2 ? 2 : level];
    int n = snprintf(text, LOG_TAG_MAX + 1, "%s ", tag);
    size_t len = n < 0 ? 0 : (size_t)n;
    n = vsnprintf(text + len, LOG_MSG_MAX + 1, fmt, ap);
    if (n > 0) len += (size_t)n < LOG_MSG_MAX ? (size_t)n : LOG_MSG_MAX;
    if (len > LOG_TEXT_MAX) len = LOG_TEXT_MAX;
    text[len] = '\0';
    line_stamp st;
    form_stamp(&st);
    b.start = LOG_PREFIX_MAX;
    if (st.ok) {
        put_front(&b, st.tid_padded, st.padded_len);
        put_front(&b, st.head, st.head_len);
    }

    t_in_writer = 1;
    tv_err_t rc = tv_mutex_acquire(&g.writer);
    if (rc == TV_OK) rc = put_line(level, &b, len, &st);
    t_in_writer = 0;
    return rc;
}

tv_err_t tv_log_vprintf(int level, const char* fmt, va_list ap) {
    if (!LOAD(g_enabled)) return TV_OK;
    if (level > TV_LOG_ERR && LOAD(g_errors_only)) return TV_OK;
    if (level >= TV_LOG_DBG && !LOAD(g_debug)) return TV_OK;
    if (!fmt) return TV_EINVAL;
    int saved = errno;
    tv_err_t rc = LOAD(g.sink) == 0 ? TV_EINVAL : write_line(level, fmt, ap);
    errno = saved;
    return rc;
}

#define TV_LOG_FORWARD(level)       \
    va_list ap;                     \
    va_start(ap, fmt);              \
    tv_log_vprintf(level, fmt, ap); \
    va_end(ap)

tv_err_t tv_log_err(const char* fmt, ...) {
    TV_LOG_FORWARD(TV_LOG_ERR);
    return TV_OK;
}

tv_err_t tv_log_msg(const char* fmt, ...) {
    if (!LOAD(g_enabled)) return TV_OK;
    TV_LOG_FORWARD(TV_LOG_MSG);
    return TV_OK;
}

tv_err_t tv_log_dbg(const char* fmt, ...) {
    if (!LOAD(g_debug)) return TV_OK;
    TV_LOG_FORWARD(TV_LOG_DBG);
    return TV_OK;
}

tv_err_t tv_log_printf(int level, const char* fmt, ...) {
    if (!LOAD(g_enabled)) return TV_OK;
    va_list ap;
    va_start(ap, fmt);
    tv_log_vprintf(level, fmt, ap);
    va_end(ap);
    return TV_OK;
}

void tv_log_flush(void) {
    /* No lock: the crash handler calls this from a failing thread. */
    if (LOAD(g.sink) && !g.stderr_only && tv_handle_is_valid(&g.cur))
        TV_IGNORE_RESULT(tv_file_flush(&g.cur), "a log file's flush error has no one left to be told");
}
